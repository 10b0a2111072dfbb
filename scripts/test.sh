#!/usr/bin/env bash
# Checks the style (scripts/check-style.sh), then builds every preset and runs
# every test: Linux, Linux with AddressSanitizer and UndefinedBehaviorSanitizer,
# Linux with ThreadSanitizer (concurrency tests), Windows x86_64 under Wine,
# Windows i686 under 32-bit Wine (scripts/wine32.sh; prepared once in a cache
# outside the checkout), and the fuzz targets (clang, libFuzzer) for a few
# seconds each from their corpora.
#
#   scripts/test.sh [preset...]     # default: all of them
#
# Where 32-bit programs cannot run, the win32 preset fails, saying why;
# QAVORIN_SKIP_WIN32_RUN=1 then builds it and runs only the tests that
# inspect its images.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

presets=("$@")
((${#presets[@]})) || presets=(linux linux-sanitize linux-tsan win32 win64 fuzz)

failed=()
# The style first (scripts/check-style.sh): a finding fails the run, after the
# presets have run too.
echo "=== style"
scripts/check-style.sh || failed+=("style")

for preset in "${presets[@]}"; do
  echo "=== $preset: configure and build"
  start=$SECONDS
  if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; }; then
    failed+=("$preset (build)")
    continue
  fi
  case "$preset" in
    win32)
      if [[ "${QAVORIN_SKIP_WIN32_RUN:-}" == 1 ]]; then
        echo "=== $preset: QAVORIN_SKIP_WIN32_RUN=1: not run, only the image inspection"
        ctest --preset "$preset" -L image || failed+=("$preset")
      elif ! scripts/wine32-setup.sh; then
        echo "=== $preset: cannot run 32-bit programs here (QAVORIN_SKIP_WIN32_RUN=1 skips them)"
        failed+=("$preset (cannot run 32-bit programs)")
      else
        # One namespace, persistent server and set of Wine services for the
        # whole run; all stopped at its end.
        WINEPREFIX="$PWD/build/$preset/wineprefix" scripts/wine32.sh --session \
          ctest --preset "$preset" || failed+=("$preset")
      fi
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
