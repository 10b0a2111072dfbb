# shellcheck shell=bash
# Sourced by the scripts that run Windows binaries: a Wine prefix inside the
# build tree and a persistent server of our own, stopped again on exit.
#
#   source scripts/wine.sh <build-dir>

wine_build_dir=$(cd "$1" && pwd)
export WINEPREFIX="$wine_build_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINE64=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINE64

wine_start() {
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "wine: creating the prefix $WINEPREFIX"
    "$WINE64" wineboot --init >/dev/null 2>&1 || true
  fi
  # A server left running for this prefix (by an earlier run) is reused:
  # "wineserver -p" then only says so and fails.
  wineserver -p 2>/dev/null || true
  wineserver_started=1
  # Start Wine's own service processes now, with output away from any pipe:
  # started later by a test, they would inherit the test's output pipe and,
  # living on with the persistent server, keep CTest waiting for it to close.
  "$WINE64" wineboot >/dev/null 2>&1 </dev/null || true
}

wine_stop() {
  if [[ -n "${wineserver_started:-}" ]]; then
    wineserver -k 2>/dev/null || true
    wineserver_started=
  fi
}
