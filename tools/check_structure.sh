#!/usr/bin/env bash
# Checks what the compiler does not: that no room of src/ includes a room above it, and that
# every code of foundation/error_codes.h is named once. Prints each fault; exits 1 on any.
#   tools/check_structure.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Lowest first; http and media share a rank and may not include each other.
ROOMS="platform:0 foundation:1 schema:2 engine:3 transport:4 core:5 http:6 media:6 call:7 events:8 api:9"

status=0
if ! awk -v rooms="$ROOMS" '
  BEGIN {
    n = split(rooms, list, " ")
    for (i = 1; i <= n; i++) { split(list[i], p, ":"); rank[p[1]] = p[2] + 0 }
  }
  FNR == 1 { split(FILENAME, parts, "/"); room = parts[2] }
  /^[ \t]*#[ \t]*include[ \t]*"/ {
    inc = $0
    sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
    # Generated schema headers are named by their .proto folder (login/, call/, ...).
    if (inc ~ /\.pb\.h$/ || index(inc, "/") == 0) next
    target = inc; sub(/\/.*/, "", target)
    if (!(target in rank) || target == room) next
    if (rank[target] > rank[room] || rank[target] == rank[room]) {
      printf "%s:%d: %s includes %s, a room not below it\n", FILENAME, FNR, room, inc
      bad = 1
    }
  }
  END { exit bad }
' $(find src -mindepth 2 \( -name '*.h' -o -name '*.cc' \) | sort); then
  echo "rooms, lowest first: platform < foundation < schema < engine < transport < core < (http, media) < call < events < api"
  status=1
fi

codes=src/foundation/error_codes.h
if [ -f "$codes" ]; then
  twice=$(grep -oE '= *1[0-9]{5};' "$codes" | tr -dc '0-9\n' | sort | uniq -d)
  if [ -n "$twice" ]; then
    echo "$codes: named more than once: $(echo $twice)"
    status=1
  fi
fi

[ $status -eq 0 ] && echo "structure: rooms and error codes in order"
exit $status
