#!/usr/bin/env bash
# Builds the release packages for both Windows targets: a ZIP, a per-user and
# a per-machine Windows Installer package each; and, with --deb, the Debian
# package of the Linux build.
#
#   scripts/package.sh [options] [build-prefix]    # default prefix: build/
#
#   --module <Framework.dll> --version <v>   the application module to ship and
#       its version (the version directory and the value of "pv"); the same
#       file serves both targets unless --module-win32/--module-win64 name one
#       each. Default: the development module, version <project version>.
#   --previous-module <Framework.dll> --previous-version <v>   the module the
#       update replaces, as the previous packages installed it: its directory
#       stays until the next update (--previous-module-win32/-win64 likewise).
#   --product-version a.b.c   the installer's product version, when --version
#       is not a dotted number (it must grow with every update).
#   --deb                     also build the Debian package (preset linux).
#
# Signing: with QAVORIN_SIGN_CERT set (see packaging/sign.sh) Qavorin.exe,
# Framework.dll and the installer packages are signed.
#
# Uses the build directories <prefix>win32 and <prefix>win64 (those of
# scripts/test.sh by default), builds only the images there, and writes the
# packages to <prefix>packages/.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2; }

declare -A module=() previous=()
version="" previous_version="" product_version="" deb=0 prefix=build/
while (($#)); do
  case "$1" in
    --module) module[win32]=$2; module[win64]=$2; shift 2 ;;
    --module-win32 | --module-win64) module[${1#--module-}]=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --previous-module) previous[win32]=$2; previous[win64]=$2; shift 2 ;;
    --previous-module-win32 | --previous-module-win64) previous[${1#--previous-module-}]=$2; shift 2 ;;
    --previous-version) previous_version=$2; shift 2 ;;
    --product-version) product_version=$2; shift 2 ;;
    --deb) deb=1; shift ;;
    -h | --help) usage ;;
    -*) echo "package.sh: unknown option $1" >&2; usage ;;
    *) prefix=$1; shift ;;
  esac
done
if ((${#module[@]})) && [[ -z "$version" ]]; then
  echo "package.sh: --module needs --version" >&2; exit 2
fi
if { [[ -n "$previous_version" ]] && ((${#previous[@]} == 0)); } ||
   { [[ -z "$previous_version" ]] && ((${#previous[@]})); }; then
  echo "package.sh: give --previous-module and --previous-version together" >&2; exit 2
fi

scripts/setup.sh

out=$(mkdir -p "${prefix}packages" && cd "${prefix}packages" && pwd)
project_version=$(sed -n 's/^project(Qavorin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

for preset in win32 win64; do
  dir=${prefix}$preset
  echo "=== $preset: build the images"
  cmake --preset "$preset" -B "$dir" >/dev/null
  cmake --build "$dir" --target qavorin_launcher framework_dev
  echo "=== $preset: ZIP (images signed when a certificate is set)"
  rm -f "$out"/Qavorin-*-"$preset".zip "$out"/Qavorin-*-"$preset"-*.msi
  cpack --config "$dir/CPackConfig.cmake" -B "$out" >/dev/null
  zip=$(ls "$out"/Qavorin-*-"$preset".zip)
  unzip -l "$zip"

  # The installer packages take their images from the ZIP: stripped, and
  # signed when the ZIP's are.
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  unzip -q "$zip" -d "$stage"
  launcher=$(echo "$stage"/*/Qavorin.exe)
  ship=${module[$preset]:-$(echo "$stage"/*/development-module/Framework.dll)}
  ship_version=${version:-$project_version}
  if [[ -n "${module[$preset]:-}" ]]; then
    cp "${module[$preset]}" "$stage/Framework.dll"
    ship=$stage/Framework.dll
    packaging/sign.sh "$ship"
  fi
  extra=()
  [[ -z "$product_version" ]] || extra+=(--product-version "$product_version")
  [[ -z "$previous_version" ]] ||
    extra+=(--previous-version "$previous_version" --previous-module "${previous[$preset]}")
  for scope in user machine; do
    msi=$out/Qavorin-$ship_version-$preset-$scope.msi
    echo "=== $preset: $(basename "$msi")"
    packaging/msi.py --platform "$preset" --scope "$scope" --launcher "$launcher" \
      --module "$ship" --version "$ship_version" "${extra[@]}" --out "$msi"
    packaging/sign.sh "$msi"
  done
  rm -rf "$stage"
  trap - EXIT
done

if ((deb)); then
  dir=${prefix}linux
  echo "=== linux: Debian package"
  cmake --preset linux -B "$dir" >/dev/null
  cmake --build "$dir" --target qavorin_launcher framework_dev qavorin_reg
  rm -f "$out"/qavorin_*.deb
  cpack -G DEB --config "$dir/CPackConfig.cmake" -B "$out" >/dev/null
  dpkg-deb -I "$out"/qavorin_*.deb
  dpkg-deb -c "$out"/qavorin_*.deb
fi
rm -rf "$out/_CPack_Packages"
ls -l "$out"
