#!/usr/bin/env bash
# The layering check on the source tree (it must pass), and on a copy of the libraries with one
# wrong include put into a low layer (it must fail and name the file and the include).
#   CheckLayers.sh <source dir> <scratch dir>
set -uo pipefail
source_dir=$1
work=$2
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"$source_dir/scripts/check-layers" "$source_dir" || fail "the source tree breaks its layering"

check_wrong_include() {  # <file in the copy> <include> <expected layer of the include>
  rm -rf "$work"
  mkdir -p "$work"
  cp -r "$source_dir/Kiv" "$source_dir/Brenvo" "$source_dir/HwEpoch" "$work/"
  printf '#include "%s"\n' "$2" >>"$work/$1"
  local out
  if out=$("$source_dir/scripts/check-layers" "$work" 2>&1); then
    fail "check-layers accepts $1 including $2"
  elif ! grep -q "^$1:[0-9]*: .* includes $2 of a higher layer ($3)" <<<"$out"; then
    fail "check-layers does not name $1 and $2: $out"
  fi
}
check_wrong_include Kiv/core/Entity.cpp Kiv/attrlog/NboAttrLog.h Kiv/attrlog
check_wrong_include Kiv/types/KivType.h Kiv/generic/GenericIf.h Kiv/generic
check_wrong_include HwEpoch/HwEpoch.h HwEpoch/replication/Replica.h HwEpoch/replication
check_wrong_include HwEpoch/prefdl/PrefdlReader.cpp HwEpoch/types/Types.h HwEpoch/types
check_wrong_include Brenvo/Cell.cpp HwEpoch/HwEpoch.h HwEpoch

# A file put right into Kiv/, outside every layer, is refused too.
rm -rf "$work" && mkdir -p "$work" && cp -r "$source_dir/Kiv" "$source_dir/Brenvo" "$source_dir/HwEpoch" "$work/"
echo '#pragma once' >"$work/Kiv/Loose.h"
"$source_dir/scripts/check-layers" "$work" 2>/dev/null && fail "check-layers accepts a file outside Kiv's layers"

rm -rf "$work"
[ "$failures" -eq 0 ] && echo "layering: all checks passed"
exit $((failures > 0))
