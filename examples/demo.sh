#!/usr/bin/env bash
# The demo: a devserver on loopback and two qxchat hosts. alice sends "hello from alice" to
# bob, then calls him; bob answers; each side's test microphone sends a tone (alice 440 Hz,
# bob 880 Hz) and its test speaker writes what it hears to a WAV file; alice hangs up. The
# demo succeeds only when bob received the text, each speaker file holds the other side's tone
# and each side saw the call released once.
#   examples/demo.sh <build-dir> [<config-file>]
# A configuration file ("scrambler.NAME = VALUE" lines) goes to both hosts, and its scrambler
# settings to the devserver, so that all three speak with the same keys and tables.
set -euo pipefail
source "$(dirname "$0")/demo_common.sh"
demo_setup "${1:?usage: examples/demo.sh <build-dir> [<config-file>]}" demo
tonefreq="$build/tools/tonefreq/tonefreq"
[ -x "$tonefreq" ] || { echo "demo: $tonefreq is missing; build first"; exit 2; }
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

# bob waits for the text, answers the call, listens until he has heard 1.5 s of alice, then
# tells her with a digit and stays until the call is released; alice logs in, sends the text
# once bob is online, calls, listens until she has heard 1.5 s of bob and his digit, and hangs
# up (a busy machine may take seconds for the first sound).
mkdir -p "$work/bob" "$work/alice"
printf '%s\n' 'wait answered 60' 'listen 1.5 60' 'dtmf 1' 'wait released 60' quit >"$work/bob.in"
"$qxchat" --server "127.0.0.1:$port" --user bob --data "$work/bob" "${host_args[@]}" --expect "hello from alice" --timeout 30 \
  --auto-answer 1 --mic-tone 880 --speaker-file "$work/bob.wav" <"$work/bob.in" >"$work/bob.out" 2>&1 &
bob=$!
pids+=($bob)
demo_wait_login "$bob" "$work/bob.out"

printf '%s\n' 'send bob hello from alice' 'call bob' 'wait answered 60' 'listen 1.5 60' 'wait dtmf 60' 'hangup' \
  'wait released 10' quit |
  "$qxchat" --server "127.0.0.1:$port" --user alice --data "$work/alice" "${host_args[@]}" --timeout 20 \
    --mic-tone 440 --speaker-file "$work/alice.wav" >"$work/alice.out" 2>&1 || true

status=0
wait "$bob" || status=$?
demo_show
if [ $status -eq 0 ]; then
  echo "demo: bob received \"hello from alice\""
else
  echo "demo: FAILED (bob did not receive the text)"
  exit 1
fi

# Each speaker file holds the other side's tone, and each side saw the call released once.
"$tonefreq" "$work/alice.wav" 880 || { echo "demo: FAILED (alice did not hear bob's 880 Hz)"; status=1; }
"$tonefreq" "$work/bob.wav" 440 || { echo "demo: FAILED (bob did not hear alice's 440 Hz)"; status=1; }
for who in alice bob; do
  released=$(grep -c 'pfnonCallEvents(event=released' "$work/$who.out" || true)
  if [ "$released" != 1 ]; then
    echo "demo: FAILED ($who saw $released releases of the call)"
    status=1
  fi
done
[ $status -eq 0 ] && echo "demo: the call carried both tones and was released once on each side"
exit $status
