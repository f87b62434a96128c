#!/usr/bin/env bash
# record.sh BUILD: traces the code pages of libQXsdk.so that two qxchat hosts run up to the middle
# of a PCMU call (bench_call_cpu's case, where it measures their memory) and writes
# call_order.txt beside this script. BUILD is a Release tree with benchmarks configured with
# -DCMAKE_CXX_FLAGS=-falign-functions=4096 -DCMAKE_C_FLAGS=-falign-functions=4096, so that every
# function starts a page of its own and each page traced names the one function that ran.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -shared -fPIC -O2 -o "$work/trace_pages.so" "$here/trace_pages.c"
QX_LAYOUT_RECORDING=1 LD_AUDIT="$work/trace_pages.so" TRACE_LIB=libQXsdk.so TRACE_OUT="$work/trace" \
  "$build/bench/bench_call_cpu" --benchmark_filter=Qxchat >"$work/bench.out" 2>&1 &
bench=$!
pids=""
for _ in $(seq 1 900); do
  pids=$(pgrep -P $bench -x qxchat || true)
  [ "$(echo $pids | wc -w)" -ge 2 ] && break
  sleep 0.1
done
# The benchmark reads the memory 10.5 s after alice's host reports the answer, however long a
# busy machine took to get there: the traces are taken at the same moment.
alice=""
for p in $pids; do tr '\0' '\n' <"/proc/$p/cmdline" | grep -qx alice && alice=$p; done
data=$(tr '\0' '\n' <"/proc/$alice/cmdline" | sed -n '/^--data$/{n;p;}')
for _ in $(seq 1 1200); do
  grep -q "event=answered" "$data/alice.out" 2>/dev/null && break
  sleep 0.05
done
sleep 10.5
for p in $pids; do cp "$work/trace.$p" "$work/mid.$p"; done
wait $bench || { cat "$work/bench.out"; exit 1; }
python3 "$here/order.py" "$build/src/libQXsdk.so" "$work"/mid.* >"$here/call_order.txt"
wc -l "$here/call_order.txt"
