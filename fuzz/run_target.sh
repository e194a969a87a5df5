#!/usr/bin/env bash
# run_target.sh EXE FUZZ_DIR NAME SECONDS
# Replays the regression inputs of NAME, then fuzzes it for SECONDS starting
# from its seed corpus. New inputs go to a scratch directory, so the
# committed corpus is never changed; a failing input is left in the scratch
# directory's parent as crash-*/leak-*/oom-*/timeout-* for keeping under
# fuzz/regressions/NAME.
set -euo pipefail
exe=$1 dir=$2 name=$3 seconds=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz_${name}.XXXXXX")
trap 'rm -rf "$work/corpus"' EXIT
mkdir -p "$work/corpus"
limits=(-rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10)
if compgen -G "$dir/regressions/$name/*" >/dev/null; then
  "$exe" "${limits[@]}" -runs=0 "$dir/regressions/$name"
fi
cd "$work"
"$exe" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
  "$work/corpus" "$dir/corpus/$name" 2>&1 | tail -n 12
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] && rm -rf "$work"
exit "$status"
