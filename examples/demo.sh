#!/usr/bin/env bash
# The demo: a devserver on loopback and two qxchat hosts. alice sends "hello from alice" to
# bob; the demo succeeds only when bob's message callback received that text.
#   examples/demo.sh <build-dir> [<config-file>]
# A configuration file ("scrambler.NAME = VALUE" lines) goes to both hosts, and its scrambler
# settings to the devserver, so that all three speak with the same keys and tables.
set -euo pipefail

build=${1:?usage: examples/demo.sh <build-dir> [<config-file>]}
build=$(cd "$build" && pwd)
config=${2:-}
host_args=()
server_args=()
if [ -n "$config" ]; then
  host_args=(--config "$config")
  while read -r setting; do
    server_args+=(--scrambler "$setting")
  done < <(sed -n 's/^[[:space:]]*scrambler\.\([A-Za-z]*\)[[:space:]]*=[[:space:]]*\([^[:space:]]*\)[[:space:]]*$/\1=\2/p' "$config")
fi
devserver="$build/tools/devserver/devserver"
qxchat="$build/examples/qxchat"
for bin in "$devserver" "$qxchat"; do
  [ -x "$bin" ] || { echo "demo: $bin is missing; build first"; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The devserver picks a free loopback port and prints it.
: >"$work/devserver.out"  # exists before the loop below reads it
"$devserver" --port 0 "${server_args[@]}" >"$work/devserver.out" 2>"$work/devserver.err" &
pids+=($!)
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^devserver port=\([0-9]*\).*/\1/p' "$work/devserver.out")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "demo: devserver did not start"; cat "$work/devserver.err"; exit 1; }
echo "demo: devserver on 127.0.0.1:$port"

# bob waits for the text; alice logs in, sends it once bob is online, and quits.
mkdir -p "$work/bob" "$work/alice"
"$qxchat" --server "127.0.0.1:$port" --user bob --data "$work/bob" "${host_args[@]}" --expect "hello from alice" --timeout 30 \
  >"$work/bob.out" 2>&1 &
bob=$!
pids+=($bob)
for _ in $(seq 1 300); do
  grep -q "pfonConnectState(state=0" "$work/bob.out" 2>/dev/null && break
  kill -0 "$bob" 2>/dev/null || break
  sleep 0.05
done

printf 'send bob hello from alice\nquit\n' |
  "$qxchat" --server "127.0.0.1:$port" --user alice --data "$work/alice" "${host_args[@]}" --timeout 20 >"$work/alice.out" 2>&1 || true

status=0
wait "$bob" || status=$?
echo "---- alice"
cat "$work/alice.out"
echo "---- bob"
cat "$work/bob.out"
if [ $status -eq 0 ]; then
  echo "demo: bob received \"hello from alice\""
else
  echo "demo: FAILED (bob did not receive the text)"
fi
exit $status
