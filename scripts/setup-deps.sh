#!/usr/bin/env bash
# Installs the Debian packages the build, the programs and the tests need.
# Runs apt-get update only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins
  libgtest-dev libgmock-dev libbenchmark-dev
  xorriso genisoimage p7zip-full libarchive-tools python3-pycdlib
  fonts-dejavu-core xvfb xauth
  # bench/write_speed.sh: its timer and its arithmetic.
  time bc
  # The import fuzzer: clang, its sanitizer and libFuzzer runtimes, and the
  # symbolizer that puts file and line into a finding's stack.
  clang libclang-rt-14-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
