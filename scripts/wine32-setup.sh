#!/usr/bin/env bash
# Prepares, once, what runs 32-bit Windows programs on a 64-bit-only Linux
# kernel, in a cache outside the checkout (see scripts/wine32.sh):
#
#   <cache>/sysroot   the distribution's 32-bit Wine and its libraries,
#                     unpacked (nothing is installed into the system)
#   <cache>/qemu-i386 a user-mode emulator for i386 programs (qemu 8 or newer;
#                     older ones take minutes to start each Wine process)
#   <cache>/prefix    a fresh 32-bit Wine prefix, copied for each build tree
#
#   scripts/wine32-setup.sh          # prepare when missing; silent when ready
#   scripts/wine32-setup.sh --check  # only say whether this machine can
#
# The cache is ${QAVORIN_CACHE:-${XDG_CACHE_HOME:-~/.cache}/qavorin}/wine32.
# Packages come from the mirrors apt is configured with, through a private apt
# state: no i386 package and no foreign architecture touches the system.
# Exit status 0 when ready, 1 with one line saying what is missing.
set -euo pipefail

cache=${QAVORIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qavorin}/wine32
# Bump when the layout of the cache changes: an older cache is rebuilt.
layout=1
stamp="$cache/ready-$layout"

fail() {
  echo "wine32: $*" >&2
  exit 1
}

# 32-bit programs run through the emulator, which this kernel must hand them
# to from inside a private user namespace (its own binfmt_misc: Linux 6.7+).
check_kernel() {
  command -v unshare >/dev/null || fail "cannot run 32-bit programs: 'unshare' (util-linux) is missing"
  if ! unshare -Urm sh -c 'mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc' 2>/dev/null; then
    fail "cannot run 32-bit programs: this kernel ($(uname -r)) gives a user namespace no binfmt_misc of its own (needs Linux 6.7 or later with unprivileged user namespaces)"
  fi
}

if [[ "${1:-}" == --check ]]; then
  check_kernel
  [[ -f "$stamp" ]] || fail "not prepared yet: run scripts/wine32-setup.sh"
  exit 0
fi

[[ -f "$stamp" ]] && exit 0
check_kernel
for tool in apt-get dpkg-deb ldconfig; do
  command -v "$tool" >/dev/null || fail "cannot prepare 32-bit Wine: '$tool' is missing (a Debian-based system is needed)"
done

echo "wine32: preparing 32-bit Wine in $cache (once; about 200 MB to download)"
mkdir -p "$cache"
work="$cache/work"
rm -rf "$work"
mkdir -p "$work"

# The distribution's mirrors and suites as apt knows them (main component).
# shellcheck disable=SC2016 # $(REPO_URI) is apt's own field syntax, not the shell's
mapfile -t targets < <(apt-get indextargets --format '$(REPO_URI) $(CODENAME)' \
  'Created-By: Packages' 'Component: main' 2>/dev/null | sort -u)
((${#targets[@]})) || fail "cannot prepare 32-bit Wine: apt knows no Debian mirror (run apt-get update)"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
signed=""
[[ -f "$keyring" ]] && signed="[signed-by=$keyring]"

# A private apt state: its own sources, lists, status and package cache.
private_apt() { # <dir> <architecture> <suite lines...>
  local dir=$1 arch=$2
  shift 2
  mkdir -p "$dir/lists/partial" "$dir/archives/partial" "$dir/parts"
  : >"$dir/status"
  printf '%s\n' "$@" >"$dir/sources.list"
  cat >"$dir/apt.conf" <<EOF
Dir::State "$dir";
Dir::State::Lists "$dir/lists";
Dir::State::status "$dir/status";
Dir::Cache "$dir";
Dir::Cache::archives "$dir/archives";
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/parts";
Dir::Etc::Preferences "$dir/preferences";
Dir::Etc::PreferencesParts "$dir/parts";
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
APT::Sandbox::User "root";
Acquire::Languages "none";
EOF
}

suites=()
backports=()
for target in "${targets[@]}"; do
  read -r uri codename <<<"$target"
  suites+=("deb $signed $uri $codename main")
  if [[ "$codename" != *-* ]]; then
    backports+=("deb $signed $uri $codename-backports main")
  fi
done
((${#backports[@]})) || fail "cannot prepare 32-bit Wine: no base suite among apt's mirrors"

private_apt "$work/apt-i386" i386 "${suites[@]}"
private_apt "$work/apt-bpo" amd64 "${backports[@]}"

download_log="$work/download.log"
run_apt() { # <dir> <apt-get arguments...>
  local dir=$1
  shift
  APT_CONFIG="$dir/apt.conf" apt-get -q -o Debug::NoLocking=1 "$@" >>"$download_log" 2>&1
}

echo "wine32: downloading the 32-bit Wine packages"
run_apt "$work/apt-i386" update ||
  fail "cannot download the i386 package lists (see $download_log)"
run_apt "$work/apt-i386" -y -d --no-install-recommends install wine32 libz-mingw-w64 ||
  fail "cannot download wine32 for i386 and what it needs (see $download_log)"
echo "wine32: downloading the emulator (qemu-user from the backports suite)"
run_apt "$work/apt-bpo" update ||
  fail "cannot download the backports package lists (see $download_log)"
(cd "$work/apt-bpo/archives" && APT_CONFIG="$work/apt-bpo/apt.conf" apt-get -q download qemu-user >>"$download_log" 2>&1) ||
  fail "cannot download qemu-user from the backports suite (see $download_log)"

echo "wine32: unpacking"
sysroot="$work/sysroot"
mkdir -p "$sysroot"
for deb in "$work/apt-i386/archives/"*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done
# The version decides whether the system's own (64-bit) wineserver can serve
# these 32-bit processes.
dpkg-deb -f "$(ls "$work/apt-i386/archives/"wine32_*.deb)" Version >"$work/wine-version"
qemu_dir="$work/qemu"
mkdir -p "$qemu_dir"
dpkg-deb -x "$work/apt-bpo/archives/"qemu-user_*.deb "$qemu_dir"
qemu=$(find "$qemu_dir" -name 'qemu-i386*' -type f | sort | head -n 1)
[[ -n "$qemu" ]] || fail "the qemu-user package holds no qemu-i386"
# The emulator runs before any 32-bit library is found: it must be static.
if ! file_out=$(LC_ALL=C readelf -l "$qemu" 2>/dev/null) || grep -q 'INTERP' <<<"$file_out"; then
  fail "the qemu-user package's qemu-i386 is not a static program (qemu 8 or newer, static, is needed)"
fi
mv "$qemu" "$work/qemu-i386"
rm -rf "$qemu_dir"

# As the libwine package's own install step does: the mingw zlib as one of
# Wine's builtin DLLs.
wine_dlls=$(find "$sysroot" -type d -name i386-windows -path '*wine*' | head -n 1)
zlib=$(find "$sysroot/usr/i686-w64-mingw32" -name zlib1.dll 2>/dev/null | head -n 1)
[[ -n "$wine_dlls" && -n "$zlib" ]] || fail "the unpacked 32-bit Wine lacks its DLL folder or zlib1.dll"
cp "$zlib" "$wine_dlls/zlib1.dll"
# Wine recognises its builtin DLLs by this mark (32 bytes after the DOS header).
printf 'Wine builtin DLL\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' | dd of="$wine_dlls/zlib1.dll" bs=1 seek=64 conv=notrunc status=none
ldconfig -r "$sysroot" 2>/dev/null || true

rm -rf "$work/apt-i386/archives" "$work/apt-bpo/archives" "$work/apt-i386/lists" "$work/apt-bpo/lists"
rm -rf "$cache/sysroot" "$cache/qemu-i386" "$cache/wine-version" "$cache/prefix" "$cache"/ready-*
mv "$sysroot" "$cache/sysroot"
mv "$work/qemu-i386" "$work/wine-version" "$cache/"
mv "$download_log" "$cache/download.log"
rm -rf "$work"
touch "$stamp"
echo "wine32: ready"
