#!/usr/bin/env bash
# run_target.sh EXE FUZZ_DIR NAME SECONDS
# Replays the regression inputs of NAME, then fuzzes it for SECONDS starting
# from its seed corpus. New inputs go to a scratch directory, so the
# committed corpus is never changed. On failure the whole fuzzer log is
# printed, and the failing input (crash-*/leak-*/oom-*/timeout-*) stays in
# the scratch directory for keeping under fuzz/regressions/NAME.
set -uo pipefail
exe=$1 dir=$2 name=$3 seconds=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz_${name}.XXXXXX")
mkdir -p "$work/corpus"
limits=(-rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10)
cd "$work"
if compgen -G "$dir/regressions/$name/*" >/dev/null; then
  if ! "$exe" "${limits[@]}" -runs=0 "$dir/regressions/$name" >"$work/replay.log" 2>&1; then
    cat "$work/replay.log"
    echo "regression input of $name failed; scratch directory: $work"
    exit 1
  fi
fi
"$exe" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
  "$work/corpus" "$dir/corpus/$name" >"$work/fuzz.log" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/fuzz.log"
  echo "fuzzing $name failed (status $status); scratch directory: $work"
  exit "$status"
fi
tail -n 12 "$work/fuzz.log"
rm -rf "$work"
