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
# cmake and ctest log their arguments; the build fails when FAKE_BUILD_FAILS is set. The build
# prints ninja's progress lines; ctest writes FAKE_JUNIT as its JUnit report when that is set.
for tool in cmake ctest; do
  cat >"$work/bin/$tool" <<FAKE
#!/bin/sh
echo "$tool \$*" >>"$work/log"
case "\$*" in
  *--build*)
    for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
      echo "[\$i/20] Building CXX object step\$i.o"
    done
    if [ -n "\${FAKE_BUILD_FAILS:-}" ]; then echo "main.cpp:1:1: error: boom"; exit 1; fi ;;
  *--output-junit*)
    echo "1/3 Test #1: a.passes ....   Passed   0.01 sec"
    echo "2/3 Test #2: a.fails  ....***Failed   0.01 sec"
    echo "3/3 Test #3: a.skips  ....***Skipped  0.01 sec"
    if [ -n "\${FAKE_JUNIT:-}" ]; then
      while [ "\$1" != "--output-junit" ]; do shift; done
      cp "\$FAKE_JUNIT" "\$2"
      exit 8
    fi ;;
esac
echo "$tool progress that a quiet step hides"
FAKE
done
cat >"$work/junit.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite tests="3" failures="1" skipped="1">
  <testcase name="a.passes" status="run"><system-out>fine</system-out></testcase>
  <testcase name="a.fails" status="fail"><system-out>first line of the failure
the expected value was 2</system-out></testcase>
  <testcase name="a.skips" status="notrun"><skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>x.cpp:3: Skipped
the check is an assertion of debug builds
</system-out></testcase>
</testsuite>
XML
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
  grep -q "^ctest --preset default -j $want " "$work/log" ||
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

# scripts/test: a short progress, not the build's own lines; a failed test in full, a skipped
# one with its reason, the counts; the test run's status passed on.
run JOBS=2 FAKE_JUNIT="$work/junit.xml" -- test
status=$?
[ "$status" -ne 0 ] || fail "scripts/test passed a failed test"
! grep -q "Building CXX object" "$work/out" || fail "scripts/test showed the build's lines"
[ "$(grep -c "build [0-9]*/20" "$work/out")" -le 11 ] ||
  fail "scripts/test showed more than a line per tenth of the build: $(cat "$work/out")"
grep -q "^  build 20/20$" "$work/out" || fail "scripts/test did not show the build's end"
grep -q "^  tests 3/3$" "$work/out" || fail "scripts/test did not show the tests' progress"
grep -qx "the expected value was 2" "$work/out" || fail "scripts/test cut a failure's output"
grep -qx "  a.skips: the check is an assertion of debug builds" "$work/out" ||
  fail "scripts/test did not say why a test was skipped: $(cat "$work/out")"
grep -qx "1 passed, 1 failed, 1 skipped" "$work/out" || fail "scripts/test gave no counts"
! grep -q "Passed   0.01 sec" "$work/out" || fail "scripts/test showed ctest's own lines"
run FAKE_BUILD_FAILS=1 JOBS=2 -- test
status=$?
[ "$status" -ne 0 ] || fail "scripts/test passed a failing build"
grep -q "main.cpp:1:1: error: boom" "$work/err" || fail "scripts/test hid the build's error"

[ "$failures" -eq 0 ] || exit 1
echo "scripts: parallel level, build errors and the test summary as documented"
