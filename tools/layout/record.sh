#!/usr/bin/env bash
# record.sh: traces the code pages of libQXsdk.so that qxchat hosts run through whole call lives
# (bench_call_cpu's hosts: log in, four PCMU calls with their hang-ups, an opus call, an SRTP
# call, log out) and writes call_order.txt beside this script, the symbol order the optimised
# link lays out first. It builds its own tree, build/layout, with every function starting a
# page of its own (-falign-functions=4096), so that each page traced names the one function
# that ran. ./run bench runs it when the benchmark finds the order stale.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build="$root/build/layout"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF -DQX_BENCH=ON \
  -DCMAKE_CXX_FLAGS=-falign-functions=4096 -DCMAKE_C_FLAGS=-falign-functions=4096 >/dev/null
cmake --build "$build" -j "${QX_JOBS:-$(nproc)}" --target bench_call_cpu >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -shared -fPIC -O2 -o "$work/trace_pages.so" "$here/trace_pages.c"
# Every process that loads the library writes its own trace; only qxchat's do.
# One round of each pair is a whole call life; the others would only run it again.
if ! env -u QX_LAYOUT_STALE QX_CALL_ROUNDS=1 LD_AUDIT="$work/trace_pages.so" TRACE_LIB=libQXsdk.so TRACE_OUT="$work/trace" \
  "$build/bench/bench_call_cpu" --benchmark_filter=Qxchat >"$work/bench.out" 2>&1; then
  cat "$work/bench.out"
  exit 1
fi
ls "$work"/trace.* >/dev/null
python3 "$here/order.py" "$build/src/libQXsdk.so" "$work"/trace.* >"$here/call_order.txt"
wc -l "$here/call_order.txt"
