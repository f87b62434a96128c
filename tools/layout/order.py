#!/usr/bin/env python3
# order.py LIBRARY TRACE... > call_order.txt
# The functions of LIBRARY on the code pages the traces saw executed, in address order: the
# symbol order the Release link gives the linker, so that what a call runs shares few pages.
import subprocess
import sys

lib, traces = sys.argv[1], sys.argv[2:]
pages = set()
for trace in traces:
    with open(trace) as f:
        pages.update(int(line, 16) for line in f if line.strip())
symbols = subprocess.run(["nm", "-S", "--defined-only", lib], capture_output=True, text=True, check=True).stdout
touched = []
for line in symbols.splitlines():
    fields = line.split(" ", 3)
    if len(fields) != 4 or fields[2] not in "tTwW":
        continue
    start, size = int(fields[0], 16), max(int(fields[1], 16), 1)
    if any(p in pages for p in range(start // 4096 * 4096, start + size, 4096)):
        touched.append((start, fields[3]))
seen = set()
for _, name in sorted(touched):
    if name not in seen:
        seen.add(name)
        print(name)
