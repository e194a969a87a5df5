#!/usr/bin/env bash
# The main job: builds everything (core, tests, benchmarks).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh
bash scripts/build.sh release
echo "built: build/release"
