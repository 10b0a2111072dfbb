#!/usr/bin/env bash
# Runs 32-bit Windows programs under the distribution's 32-bit Wine on a
# 64-bit-only Linux kernel. Takes the arguments of "wine":
#
#   scripts/wine32.sh <program.exe> [args...]   # or a Wine command: reg, cmd...
#   scripts/wine32.sh --boot <program.exe> [args...]
#   scripts/wine32.sh --session <command> [args...]
#
# The kernel cannot execute i386 programs, so each one (Wine's loader and
# every process it starts) goes through qemu's user-mode emulator: inside a
# private user and mount namespace, binfmt_misc (a namespace's own since
# Linux 6.7) hands i386 ELF programs to it. Nothing outside the namespace sees
# that. The 64-bit wineserver of the system serves the 32-bit processes when
# its version is the same (it runs natively); else the 32-bit one does.
#
# --boot starts Wine's service processes first, with their output away from
# the program's (a single run; they stop a few seconds after it).
# --session runs <command> (a test run) with the namespace, a persistent
# wineserver and Wine's service processes up for its whole length, so that
# every program it runs through this script costs about a second instead of
# ten; at the end everything of the prefix is stopped.
#
# Environment: WINEPREFIX (default: a prefix in the cache), WINEDEBUG
# (default -all), QAVORIN_CACHE (see scripts/wine32-setup.sh, which prepares
# the cache on first use). A new prefix is a copy of a pristine one kept in
# the cache, made once.
set -euo pipefail

script=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
cache=${QAVORIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qavorin}/wine32
sysroot="$cache/sysroot"
entry=qavorin-i386

if (($# == 0)); then
  echo "usage: scripts/wine32.sh <program> [args...] | --session <command> [args...]" >&2
  exit 2
fi

# Inside a namespace entered below (this script's children, such as the
# tests of a session and the programs they start): straight to Wine.
this_namespace=$(readlink /proc/self/ns/user)
if [[ "${QAVORIN_WINE32_NAMESPACE:-}" == "$this_namespace" && -e /proc/sys/fs/binfmt_misc/$entry ]]; then
  [[ -n "${WINEPREFIX:-}" ]] || export WINEPREFIX="$cache/default-prefix"
  case "$1" in
    --session) shift && exec "$@" ;; # already in one
    --boot) shift ;;
  esac
  exec "$sysroot/usr/lib/wine/wine" "$@"
fi

# Outside: prepare the cache, then run this script again in a new user and
# mount namespace (mapped to root inside, which mounting needs).
if [[ -z "${QAVORIN_WINE32_ENTERING:-}" ]]; then
  "$(dirname "$script")/wine32-setup.sh" >&2
  QAVORIN_WINE32_ENTERING=1 exec unshare -Urm --kill-child=TERM -- "$script" "$@"
fi
unset QAVORIN_WINE32_ENTERING

fail() {
  echo "wine32: $*" >&2
  exit 1
}

# i386 ELF programs (executables and shared objects) go to the emulator. The
# F flag opens the emulator now, so it runs whatever the program's root is.
mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null ||
  fail "cannot mount binfmt_misc in a user namespace (needs Linux 6.7 or later)"
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
echo ":$entry:M::$magic:$mask:$cache/qemu-i386:F" >/proc/sys/fs/binfmt_misc/register ||
  fail "cannot register the i386 emulator with binfmt_misc"
export QAVORIN_WINE32_NAMESPACE="$this_namespace"

# The emulator looks up the programs' absolute paths (the loader, libraries)
# in the sysroot first. Wine must not re-execute itself through its
# preloader, whose fixed address reservations the emulator does not honour.
export QEMU_LD_PREFIX="$sysroot"
export WINELOADERNOEXEC=1
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
[[ -n "${WINEPREFIX:-}" ]] || export WINEPREFIX="$cache/default-prefix"
WINESERVER="$sysroot/usr/lib/wine/wineserver32"
if [[ -x /usr/lib/wine/wineserver64 && -f "$cache/wine-version" ]] &&
  [[ "$(dpkg-query -W -f='${Version}' wine64 2>/dev/null)" == "$(cat "$cache/wine-version")" ]]; then
  WINESERVER=/usr/lib/wine/wineserver64
fi
export WINESERVER
wine="$sysroot/usr/lib/wine/wine"

# A new prefix is a copy of a pristine one, made once in the cache (about
# 40 s): Wine writes its registry when the server stops.
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  exec 8>"$cache/prefix.lock"
  flock 8
  if [[ ! -f "$cache/prefix/system.reg" ]]; then
    echo "wine32: creating the pristine 32-bit prefix $cache/prefix (once)" >&2
    rm -rf "$cache/prefix.new"
    WINEPREFIX="$cache/prefix.new" "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
    WINEPREFIX="$cache/prefix.new" "$WINESERVER" -w
    [[ -f "$cache/prefix.new/system.reg" ]] || fail "32-bit Wine could not create a prefix"
    mv "$cache/prefix.new" "$cache/prefix"
  fi
  echo "wine32: creating the prefix $WINEPREFIX" >&2
  mkdir -p "$WINEPREFIX"
  cp -a "$cache/prefix/." "$WINEPREFIX/"
  flock -u 8
  exec 8>&-
fi

case "$1" in
  --session) ;;
  --boot)
    shift
    "$wine" wineboot </dev/null >/dev/null 2>&1 || true
    exec "$wine" "$@"
    ;;
  *) exec "$wine" "$@" ;;
esac
shift
(($#)) || fail "--session needs a command"

# The session: a persistent server of our own for the prefix (one left from
# an earlier run is reused: "-p" then only says so) and the service
# processes, started now with output away from the command's: started later
# by a test they would inherit its output pipe and, living on, keep CTest
# waiting for it to close.
stop() {
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
}
child=""
trap '[[ -z "$child" ]] || kill -TERM "$child" 2>/dev/null; stop; exit 143' TERM INT HUP
"$WINESERVER" -p 2>/dev/null || true
"$wine" wineboot </dev/null >/dev/null 2>&1 || true
status=0
"$@" <&0 &
child=$!
wait "$child" || status=$?
stop
exit $status
