#!/usr/bin/env bash
# The main job: builds everything (core, tests, benchmarks, the Python
# package), runs the C++ tests of that optimised build, then compresses
# TPC-H lineitem (6,001,215 rows, generated on the first run) end to end,
# checks the round trip and prints size, ratio and speed next to pyarrow's
# Parquet and Feather. Arguments go to bench/main_job.py (e.g. --table
# flights, --profiles speed,archive).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh bench
echo "== building"
bash scripts/build.sh release
echo "== C++ tests of the optimised build"
ctest --test-dir build/release --output-on-failure -j "$(nproc)"
CCACHE_BASEDIR="$root" .venv/bin/python -m pip install -q --no-build-isolation .
echo "== compressing a real table"
.venv/bin/python bench/main_job.py --repeat 3 "$@"
