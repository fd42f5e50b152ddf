#!/usr/bin/env bash
# The build scripts as a developer runs them, with cmake, ctest and dpkg-query replaced by fakes
# that log their arguments: the parallel level they pass on, and a failing build that shows its
# errors instead of ending in silence.
#   CheckScripts.sh <source dir> <scratch dir>
set -uo pipefail
source_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work/bin"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Every package counts as installed, so install-deps does nothing.
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
printf 'install ok installed'
FAKE
# cmake and ctest log their arguments; the build fails when FAKE_BUILD_FAILS is set.
for tool in cmake ctest; do
  cat >"$work/bin/$tool" <<FAKE
#!/bin/sh
echo "$tool \$*" >>"$work/log"
case "\$*" in
  *--build*) if [ -n "\${FAKE_BUILD_FAILS:-}" ]; then echo "main.cpp:1:1: error: boom"; exit 1; fi ;;
esac
echo "$tool progress that a quiet step hides"
FAKE
done
chmod +x "$work/bin/"*

run() {  # run <env assignments...> -- <script> [args]: its status, output in $work/out, $work/err
  local assignments=()
  while [ "$1" != "--" ]; do assignments+=("$1"); shift; done
  shift
  rm -f "$work/log"
  env -u JOBS -u CMAKE_BUILD_PARALLEL_LEVEL PATH="$work/bin:$PATH" "${assignments[@]}" \
    "$source_dir/scripts/$@" >"$work/out" 2>"$work/err"
}

# The parallel level: JOBS, then CMAKE_BUILD_PARALLEL_LEVEL, then the processor count.
for case in "JOBS=3|3" "CMAKE_BUILD_PARALLEL_LEVEL=5|5" "JOBS=2 CMAKE_BUILD_PARALLEL_LEVEL=7|2" \
            "|$(nproc)"; do
  assignments=${case%|*}
  want=${case#*|}
  # shellcheck disable=SC2086
  run $assignments -- test
  status=$?
  [ "$status" -eq 0 ] || fail "scripts/test with '$assignments' exited $status: $(cat "$work/err")"
  grep -qx "cmake --build --preset default -j $want" "$work/log" ||
    fail "scripts/test with '$assignments' did not build with -j $want: $(cat "$work/log")"
  grep -qx "ctest --preset default -j $want" "$work/log" ||
    fail "scripts/test with '$assignments' did not test with -j $want"
done
run JOBS=0 -- test
status=$?
[ "$status" -ne 0 ] && grep -q "JOBS or CMAKE_BUILD_PARALLEL_LEVEL must be a positive number, not '0'" \
  "$work/err" || fail "scripts/test took JOBS=0"

# A failing build shows its errors and fails; the quiet configuration stays quiet.
run FAKE_BUILD_FAILS=1 JOBS=4 -- run-example
status=$?
[ "$status" -ne 0 ] || fail "run-example passed a failing build"
grep -q "main.cpp:1:1: error: boom" "$work/err" || fail "run-example hid the build's error: $(cat "$work/err")"
grep -qx "cmake --build --preset default -j 4 --target hwepoch" "$work/log" ||
  fail "run-example did not build with -j 4: $(cat "$work/log")"
! grep -q "progress that a quiet step hides" "$work/out" "$work/err" ||
  fail "run-example showed the output of the configuration, which worked"

[ "$failures" -eq 0 ] || exit 1
echo "scripts: parallel level and build errors as documented"
