#!/usr/bin/env bash
# Builds the launcher Qavorin.exe and the development Framework.dll, installs
# both in one directory (on Linux with the layer libwinapi.so, which they find
# beside them, and the program reg) and runs the launcher: the module prints
# that it ran, with the version text it received and its current directory;
# debug.log beside the launcher is shown afterwards.
#
#   scripts/run.sh          # native Linux build (preset "linux")
#   scripts/run.sh win64    # Windows x86_64 build, run under Wine
#   scripts/run.sh win32    # Windows i686 build, under 32-bit Wine (wine32.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-linux}
case "$preset" in
  linux | win64 | win32) ;;
  *)
    echo "usage: scripts/run.sh [linux|win64|win32]" >&2
    exit 2
    ;;
esac

scripts/setup.sh
cmake --preset "$preset" >/dev/null
build="build/$preset"
app="$build/run"
rm -rf "$app"
mkdir -p "$app"
if [[ "$preset" == linux ]]; then
  # Installed as the package installs it, so that the images find the layer
  # through their installed run path ($ORIGIN), not the build tree's.
  cmake --build --preset "$preset" --target qavorin_launcher framework_dev qavorin_reg
  cmake --install "$build" --component release --prefix "$app" >/dev/null
  mv "$app/development-module/Framework.dll" "$app/"
  rmdir "$app/development-module"
else
  cmake --build --preset "$preset" --target qavorin_launcher framework_dev
  cp "$build/launcher/Qavorin.exe" "$build/launcher/Framework.dll" "$app/"
fi

echo "=== $app/Qavorin.exe"
status=0
if [[ "$preset" == win64 ]]; then
  # The prefix inside the build tree. One run needs no persistent server of
  # its own (and must not stop one that a test run is using): Wine starts
  # one for as long as it is needed.
  source scripts/wine.sh "$build"
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "wine: creating the prefix $WINEPREFIX"
  fi
  # Wine's service processes, started here with their output away from ours.
  "$WINE64" wineboot >/dev/null 2>&1 </dev/null || true
  "$WINE64" "$app/Qavorin.exe" || status=$?
elif [[ "$preset" == win32 ]]; then
  # --boot: Wine's service processes first, with their output away from ours.
  WINEPREFIX="$PWD/$build/wineprefix" scripts/wine32.sh --boot "$app/Qavorin.exe" || status=$?
else
  "$app/Qavorin.exe" || status=$?
fi
echo "=== exit code $status"
echo "=== $app/debug.log"
if [[ -s "$app/debug.log" ]]; then
  cat "$app/debug.log"
else
  echo "(no messages)"
fi
