#!/usr/bin/env bash
# The C host's demo: a devserver on loopback and examples/hello/hello.c, which logs in as alice,
# sends herself a text and shuts the SDK down once it came back.
#   examples/hello_demo.sh <build-dir>
set -euo pipefail
source "$(dirname "$0")/demo_common.sh"
demo_setup "${1:?usage: examples/hello_demo.sh <build-dir>}" hello
hello="$build/examples/hello"
[ -x "$hello" ] || { echo "hello: $hello is missing; build first"; exit 2; }

demo_start_devserver
echo "hello: devserver on 127.0.0.1:$port"
mkdir -p "$work/alice"
status=0
"$hello" "127.0.0.1:$port" alice qxchat-token "$work/alice" >"$work/alice.out" 2>&1 || status=$?
cat "$work/alice.out"
[ $status -eq 0 ] || { echo "hello: FAILED (exit status $status)"; exit 1; }
