#!/usr/bin/env bash
# Installs what building and testing need, and only what is missing:
# Debian packages, then the project venv (.venv) with the pinned pyarrow.
# `bootstrap.sh bench` also installs the generators of the real tables.
# Safe to run again; quick when everything is in place.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

apt_packages=(
  g++ cmake ninja-build pkg-config ccache
  libzstd-dev liblz4-dev libbrotli-dev libtbb-dev nlohmann-json3-dev libfmt-dev
  libdeflate-dev libgtest-dev libbenchmark-dev
  clang-19 libfuzzer-19-dev libclang-rt-19-dev
)
missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

venv="$root/.venv"
python=${PYTHON:-python3}
if [ ! -x "$venv/bin/python" ]; then
  echo "bootstrap: creating $venv"
  "$python" -m venv "$venv"
fi
# Installs a requirements file into the venv unless it is unchanged since
# the last time it was installed.
install_requirements() {
  local file=$1 stamp="$venv/.$(basename "$1").sha256" want
  want=$(sha256sum "$file" | cut -d' ' -f1)
  if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    echo "bootstrap: installing $(basename "$file")"
    "$venv/bin/python" -m pip install -q --upgrade pip
    "$venv/bin/python" -m pip install -q -r "$file"
    echo "$want" >"$stamp"
  fi
}
install_requirements "$root/requirements-dev.txt"
if [ "${1:-}" = bench ]; then
  install_requirements "$root/requirements-bench.txt"
fi
# Arrow's C++ libraries ship versioned (libarrow.so.2600); the linker wants
# the unversioned names.
"$venv/bin/python" -c "import pyarrow; pyarrow.create_library_symlinks()"
