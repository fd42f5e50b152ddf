# Shell functions the scripts share; sourced, not run.

# The number of parallel jobs for builds and test runs: JOBS, else CMAKE_BUILD_PARALLEL_LEVEL,
# else the number of processors. Fails, saying why, for a value that is not a positive number.
build_jobs() {
  local jobs=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
  if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
    echo "$(basename "$0"): JOBS or CMAKE_BUILD_PARALLEL_LEVEL must be a positive number, not '$jobs'" >&2
    return 2
  fi
  echo "$jobs"
}

# quietly COMMAND...: runs COMMAND with its output held back; prints nothing when it succeeds, and
# everything it printed (on standard error) when it fails, returning its status.
quietly() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$(basename "$0"): failed: $*" >&2
    cat "$log" >&2
  fi
  rm -f "$log"
  return "$status"
}
