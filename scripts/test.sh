#!/usr/bin/env bash
# Builds every preset and runs every test: Linux, Linux with AddressSanitizer
# and UndefinedBehaviorSanitizer, Linux with ThreadSanitizer (concurrency
# tests), Windows x86_64 under Wine, and the Windows i686 build (built and
# inspected, not run: this machine executes no 32-bit code), and the fuzz
# targets (clang, libFuzzer) for a few seconds each from their corpora.
#
#   scripts/test.sh [preset...]     # default: all of them
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

presets=("$@")
((${#presets[@]})) || presets=(linux linux-sanitize linux-tsan win32 win64 fuzz)

failed=()
for preset in "${presets[@]}"; do
  echo "=== $preset: configure and build"
  start=$SECONDS
  if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; }; then
    failed+=("$preset (build)")
    continue
  fi
  case "$preset" in
    win32)
      # Nothing of this build runs here; only the tests that inspect its
      # images (label "image").
      ctest --preset "$preset" || failed+=("$preset")
      ;;
    win64)
      source scripts/wine.sh "build/$preset"
      wine_start
      trap wine_stop EXIT
      ctest --preset "$preset" || failed+=("$preset")
      wine_stop
      trap - EXIT
      ;;
    fuzz)
      # The build preset builds the targets only; each runs a few seconds.
      fuzz/smoke.sh "${QAVORIN_FUZZ_SECONDS:-5}" || failed+=("$preset")
      ;;
    *)
      ctest --preset "$preset" || failed+=("$preset")
      ;;
  esac
  echo "=== $preset: $((SECONDS - start)) s"
done

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all presets passed"
