#!/usr/bin/env bash
# The file demo: a devserver with its file service on loopback and two qxchat hosts. alice
# sends a file to bob; bob's callback carries its URL, bob downloads it, and the demo succeeds
# only when the downloaded bytes equal the sent ones.
#   examples/file_demo.sh <build-dir> [size-in-bytes]
set -euo pipefail
source "$(dirname "$0")/demo_common.sh"
demo_setup "${1:?usage: examples/file_demo.sh <build-dir> [size]}" "file demo"
size=${2:-300000}

mkdir -p "$work/files" "$work/bob" "$work/alice" "$work/inbox"
demo_start_devserver --file-root "$work/files"
[ -n "$file_port" ] || { echo "file demo: the devserver runs no file service"; exit 1; }
echo "file demo: devserver on 127.0.0.1:$port, files on 127.0.0.1:$file_port"

head -c "$size" /dev/urandom >"$work/alice/photo.bin"

"$qxchat" --server "127.0.0.1:$port" --file-server "127.0.0.1:$file_port" --user bob --data "$work/bob" \
  --fetch-to "$work/inbox" --timeout 40 >"$work/bob.out" 2>&1 &
bob=$!
pids+=($bob)
demo_wait_login "$bob" "$work/bob.out"

printf 'sendfile bob %s\nquit\n' "$work/alice/photo.bin" |
  "$qxchat" --server "127.0.0.1:$port" --file-server "127.0.0.1:$file_port" --user alice --data "$work/alice" \
    --timeout 30 >"$work/alice.out" 2>&1 || true

status=0
wait "$bob" || status=$?
demo_show
if [ $status -eq 0 ] && cmp -s "$work/alice/photo.bin" "$work/inbox/photo.bin"; then
  echo "file demo: bob downloaded alice's file, the bytes match"
  exit 0
fi
echo "file demo: FAILED"
exit 1
