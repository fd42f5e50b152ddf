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

# COMMAND 2>&1 | show_progress LABEL LOG: keeps COMMAND's output in LOG and shows only how far it
# got, from its "[N/M]" (ninja) or "N/M Test" (ctest) lines: in place on a terminal, else one
# line at each tenth. Returns the status of COMMAND (with pipefail).
show_progress() {
  local label=$1 log=$2 line done total shown=-1 tenth
  : >"$log"
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\  ]] || [[ $line =~ ^\ *([0-9]+)/([0-9]+)\ Test ]]; then
      done=${BASH_REMATCH[1]}
      total=${BASH_REMATCH[2]}
      if [ -t 1 ]; then
        printf '\r  %s %s/%s' "$label" "$done" "$total"
      else
        tenth=$((done * 10 / total))
        if [ "$tenth" -ne "$shown" ]; then
          shown=$tenth
          echo "  $label $done/$total"
        fi
      fi
    fi
  done
  if [ -t 1 ] && [ -n "${done:-}" ]; then echo; fi
}
