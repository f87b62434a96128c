#!/usr/bin/env bash
# The demo: a devserver on loopback and two qxchat hosts. alice sends "hello from alice" to
# bob; the demo succeeds only when bob's message callback received that text.
#   examples/demo.sh <build-dir> [<config-file>]
# A configuration file ("scrambler.NAME = VALUE" lines) goes to both hosts, and its scrambler
# settings to the devserver, so that all three speak with the same keys and tables.
set -euo pipefail
source "$(dirname "$0")/demo_common.sh"
demo_setup "${1:?usage: examples/demo.sh <build-dir> [<config-file>]}" demo
config=${2:-}
host_args=()
server_args=()
if [ -n "$config" ]; then
  host_args=(--config "$config")
  while read -r setting; do
    server_args+=(--scrambler "$setting")
  done < <(sed -n 's/^[[:space:]]*scrambler\.\([A-Za-z]*\)[[:space:]]*=[[:space:]]*\([^[:space:]]*\)[[:space:]]*$/\1=\2/p' "$config")
fi

demo_start_devserver "${server_args[@]}"
echo "demo: devserver on 127.0.0.1:$port"

# bob waits for the text; alice logs in, sends it once bob is online, and quits.
mkdir -p "$work/bob" "$work/alice"
"$qxchat" --server "127.0.0.1:$port" --user bob --data "$work/bob" "${host_args[@]}" --expect "hello from alice" \
  --timeout 30 >"$work/bob.out" 2>&1 &
bob=$!
pids+=($bob)
demo_wait_login "$bob" "$work/bob.out"

printf 'send bob hello from alice\nquit\n' |
  "$qxchat" --server "127.0.0.1:$port" --user alice --data "$work/alice" "${host_args[@]}" --timeout 20 \
  >"$work/alice.out" 2>&1 || true

status=0
wait "$bob" || status=$?
demo_show
if [ $status -eq 0 ]; then
  echo "demo: bob received \"hello from alice\""
else
  echo "demo: FAILED (bob did not receive the text)"
fi
exit $status
