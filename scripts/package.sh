#!/usr/bin/env bash
# Builds the release packages: one ZIP for each Windows target, holding
# Qavorin.exe, development-module/Framework.dll and INSTALL.txt.
#
#   scripts/package.sh [build-prefix]    # default prefix: build/
#
# Uses the build directories <prefix>win32 and <prefix>win64 (those of
# scripts/test.sh by default), builds only the two images there, and writes
# the packages to <prefix>packages/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

prefix=${1:-build/}
out=$(mkdir -p "${prefix}packages" && cd "${prefix}packages" && pwd)

for preset in win32 win64; do
  dir=${prefix}$preset
  echo "=== $preset: build the images"
  cmake --preset "$preset" -B "$dir" >/dev/null
  cmake --build "$dir" --target qavorin_launcher framework_dev
  echo "=== $preset: package"
  rm -f "$out"/Qavorin-*-"$preset".zip
  cpack --config "$dir/CPackConfig.cmake" -B "$out" >/dev/null
  zip=$(ls "$out"/Qavorin-*-"$preset".zip)
  unzip -l "$zip"
done
rm -rf "$out/_CPack_Packages"
