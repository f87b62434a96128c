#!/usr/bin/env bash
# tools/check_structure.sh on copies of src/: the tree as it is passes; each seeded fault fails
# and is named.
set -euo pipefail
root=${1:?source dir}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh() {
  rm -rf "$work/tree"; mkdir -p "$work/tree/tools"
  cp -r "$root/src" "$work/tree/"
  cp "$root/tools/check_structure.sh" "$work/tree/tools/"
}
expect() { # pass|fail, text the output must hold (for fail), what was seeded
  local want=$1 text=$2 what=$3 out rc=0
  out=$("$work/tree/tools/check_structure.sh" "$work/tree" 2>&1) || rc=$?
  if [ "$want" = pass ] && [ $rc -ne 0 ]; then echo "FAIL: $what should pass: $out"; exit 1; fi
  if [ "$want" = fail ]; then
    [ $rc -ne 0 ] || { echo "FAIL: $what should fail"; exit 1; }
    grep -qF "$text" <<<"$out" || { echo "FAIL: $what: output lacks '$text': $out"; exit 1; }
  fi
  echo "ok: $what"
}

fresh; expect pass "" "the tree as it is"
fresh; echo '#include "api/inner.h"' >>"$work/tree/src/core/voq_client.h"
expect fail "src/core/voq_client.h" "core including api"
fresh; echo '#include "events/records.h"' >>"$work/tree/src/foundation/text.cc"
expect fail "src/foundation/text.cc" "foundation including events"
fresh; echo '#include "http/http_client.h"' >>"$work/tree/src/media/stun.h"
expect fail "src/media/stun.h" "media including its sibling http"
fresh; mkdir -p "$work/tree/src/engine" && echo '#include "engine/engine.h"' >>"$work/tree/src/transport/tcp_frame.h"
echo '#include "schema/coder.h"' >"$work/tree/src/engine/engine.h"
expect pass "" "transport including engine, engine including schema"
fresh; mkdir -p "$work/tree/src/engine" && echo '#include "transport/tcp_frame.h"' >"$work/tree/src/engine/x.h"
expect fail "src/engine/x.h" "engine including transport"
fresh; echo '#include "call/CallEventData.pb.h"' >>"$work/tree/src/transport/tcp_frame.h"
expect pass "" "a generated call/ schema header below the call room"
fresh; sed -i 's/= 171003;/= 171002;/' "$work/tree/src/foundation/error_codes.h"
expect fail "171002" "a result code named twice"
