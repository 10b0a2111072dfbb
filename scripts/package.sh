#!/usr/bin/env bash
# Builds the release packages: for win32 and win64 a ZIP, a per-user and a
# per-machine Windows Installer package each; with --deb also the Debian
# package of the Linux build (--deb-only: that alone).
#
#   scripts/package.sh [options] [build-prefix]    # default prefix: build/
#
#   --module-win32 <Framework.dll> --module-win64 <Framework.dll> --version <v>
#       the application module of each target and its version (the version
#       directory and the value of "pv"). Default: the development module,
#       version <project version>.
#   --module-linux <Framework.dll>   the module the Debian package carries in
#       /opt/<folder>/<v> (with --version), "pv" set by the package.
#   --previous <folder>   the previous release's packages: the version each
#       installed stays until the next update, with the very files it
#       installed (the update replaces no file the running version holds).
#   --product-version a.b.c   the installer's product version, when --version
#       is no dotted number of up to three fields (it must grow with every
#       update).
#   Identity (default: Qavorin's own): --name, --manufacturer, --folder,
#       --version-key (built into the launcher too), --description (the
#       launcher's file description, the Debian package's summary); for the
#       Windows packages --guid-namespace, --icon (an .ico or a PNG: the
#       launcher's icon group in its eleven sizes, shown by the shortcut and
#       Add/Remove Programs), --help-link, --about-link (see packaging/msi.py);
#       for the Debian package --deb-package (its name, default: the name in
#       lower case) and --maintainer "Name <address>". The product's name,
#       manufacturer, description and version go into the launcher's
#       version record.
#   --failure-notice          the launcher shows a notice when it fails
#       (QAVORIN_FAILURE_NOTICE); a previous launcher built otherwise is not
#       carried over.
#   --no-zip                  no Windows ZIP (with a module of its own the
#       ZIP carries it in <version>/, not the development module).
#   --deb, --deb-only         also, or only, build the Debian package.
#   --dry-run                 check every input, print the settings each build
#       would get, build and write nothing.
#   An option that no package being built would use is refused.
#
# Signing: with QAVORIN_SIGN_CERT set (see packaging/sign.sh) Qavorin.exe,
# Framework.dll and the installer packages are signed.
#
# Every input is checked before anything is built; the packages are made in
# a new folder that replaces <prefix>packages/ only when all of them are
# made and signed. A failure leaves <prefix>packages/ as it was and exits
# non-zero with one line saying why.
#
# Uses the build directories <prefix>win32, <prefix>win64 and <prefix>linux
# (those of scripts/test.sh by default) and builds only the images there.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2; }
fail() { echo "package.sh: $*" >&2; exit 1; }

declare -A module=()
declare -A given=()
identity=()
version="" previous="" product_version="" version_key="" deb=0 windows=1 prefix=build/
name=Qavorin manufacturer="" folder="" description="" icon="" deb_package="" maintainer=""
failure_notice=OFF want_zip=1 dry_run=0
while (($#)); do
  case "$1" in
    --module) fail "--module: one DLL cannot serve both targets; give --module-win32 and --module-win64" ;;
    --module-win32 | --module-win64 | --module-linux)
      (($# > 1)) || fail "$1 needs a value"; module[${1#--module-}]=$2; given[$1]=1; shift 2 ;;
    --version) (($# > 1)) || fail "$1 needs a value"; version=$2; shift 2 ;;
    --previous) (($# > 1)) || fail "$1 needs a value"; previous=$2; given[$1]=1; shift 2 ;;
    --previous-module* | --previous-version)
      fail "$1: give --previous <folder of the previous release's packages>" ;;
    --product-version) (($# > 1)) || fail "$1 needs a value"; product_version=$2
      given[$1]=1; shift 2 ;;
    --version-key) (($# > 1)) || fail "$1 needs a value"; version_key=$2
      identity+=("$1" "$2"); shift 2 ;;
    --name | --manufacturer | --folder)
      (($# > 1)) || fail "$1 needs a value"; identity+=("$1" "$2")
      case "$1" in
        --name) name=$2 ;; --manufacturer) manufacturer=$2 ;; --folder) folder=$2 ;;
      esac
      given[$1]=1; shift 2 ;;
    --guid-namespace | --help-link | --about-link)
      (($# > 1)) || fail "$1 needs a value"; identity+=("$1" "$2"); given[$1]=1; shift 2 ;;
    --icon) (($# > 1)) || fail "$1 needs a value"; icon=$2; given[$1]=1; shift 2 ;;
    --description) (($# > 1)) || fail "$1 needs a value"; description=$2; shift 2 ;;
    --deb-package) (($# > 1)) || fail "$1 needs a value"; deb_package=$2; given[$1]=1; shift 2 ;;
    --maintainer) (($# > 1)) || fail "$1 needs a value"; maintainer=$2; given[$1]=1; shift 2 ;;
    --failure-notice) failure_notice=ON; shift ;;
    --no-zip) want_zip=0; given[$1]=1; shift ;;
    --dry-run) dry_run=1; shift ;;
    --deb) deb=1; shift ;;
    --deb-only) deb=1; windows=0; shift ;;
    -h | --help) usage ;;
    -*) echo "package.sh: unknown option $1" >&2; usage ;;
    *) prefix=$1; shift ;;
  esac
done

# An option that no package being built uses is refused, not ignored.
if ((!windows)); then
  for option in --module-win32 --module-win64 --previous --product-version --guid-namespace \
      --icon --help-link --about-link --no-zip; do
    [[ -z "${given[$option]:-}" ]] ||
      fail "$option is for the Windows packages, which --deb-only does not build"
  done
fi
if ((!deb)); then
  for option in --module-linux --deb-package --maintainer; do
    [[ -z "${given[$option]:-}" ]] || fail "$option is for the Debian package: give --deb or --deb-only"
  done
fi
if [[ -n "$icon" ]]; then
  [[ -f "$icon" ]] || fail "--icon $icon: no such file"
  icon=$(cd "$(dirname "$icon")" && pwd)/$(basename "$icon")
fi
for text in "$name" "$manufacturer" "$description"; do
  [[ ! "$text" =~ [[:cntrl:]] ]] || fail "the name, manufacturer and description are one line each"
done
[[ -n "$description" ]] || description="$name application launcher"

# The Debian package's identity: its name, /opt/<folder>, the maintainer.
if ((deb)); then
  [[ -n "$deb_package" ]] || deb_package=${name,,}
  [[ "$deb_package" =~ ^[a-z0-9][a-z0-9+.-]+$ ]] ||
    fail "--deb-package $deb_package is no Debian package name (lower-case letters, digits, + . -)"
  deb_folder=${folder:-$deb_package}
  [[ "$deb_folder" =~ ^[A-Za-z0-9][A-Za-z0-9._+-]*$ ]] ||
    fail "--folder $deb_folder cannot name /opt/<folder> of the Debian package (letters, digits, . _ + -)"
  if [[ "$deb_package" != qavorin || "$deb_folder" != qavorin || -n "$version_key" ]]; then
    [[ "$deb_package" != qavorin && "$deb_folder" != qavorin && -n "$version_key" ]] ||
      fail "a Debian package of its own needs its own name, --folder and --version-key, or it replaces Qavorin's"
    [[ "$maintainer" =~ ^[^\<\>]+\ \<[^\<\>\ ]+@[^\<\>\ ]+\>$ ]] ||
      fail "a Debian package of its own needs --maintainer \"Name <address>\""
  fi
fi

scripts/setup.sh

project_version=$(sed -n 's/^project(Qavorin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
platforms=()
((windows)) && platforms=(win32 win64)
if ((${#module[@]})) && [[ -z "$version" ]]; then
  fail "a module needs --version"
fi
if ((windows)); then
  for platform in win32 win64; do
    if [[ -n "$version" && -z "${module[$platform]:-}" ]]; then
      fail "--version needs --module-$platform"
    fi
  done
fi
ship_version=${version:-$project_version}
# What every launcher is built with: the version key, the identity its
# version record carries, the failure notice.
launcher_settings=(-DQAVORIN_VERSION_KEY="$version_key" -DQAVORIN_PRODUCT_NAME="$name"
                   -DQAVORIN_COMPANY_NAME="${manufacturer:-$name}"
                   -DQAVORIN_FILE_DESCRIPTION="$description"
                   -DQAVORIN_PRODUCT_VERSION="$ship_version" -DQAVORIN_ICON="$icon"
                   -DQAVORIN_FAILURE_NOTICE="$failure_notice")
# Signatures made in this run carry the time of the commit built, so that
# two runs of one release sign alike.
if [[ -z "${QAVORIN_SIGN_TIME:-}" ]]; then
  QAVORIN_SIGN_TIME=$(git log -1 --format=%ct 2>/dev/null || true)
  export QAVORIN_SIGN_TIME
fi

# Every input, before anything is built: the modules and the versions, the
# identity, the previous release's packages, the signing credentials.
declare -A previous_package=()
for platform in "${platforms[@]}"; do
  for scope in user machine; do
    extra=()
    [[ -z "$product_version" ]] || extra+=(--product-version "$product_version")
    if [[ -n "$previous" ]]; then
      [[ -d "$previous" ]] || fail "--previous $previous is no folder"
      shopt -s nullglob
      found=("$previous"/*-"$platform-$scope".msi)
      shopt -u nullglob
      ((${#found[@]} == 1)) ||
        fail "--previous $previous holds ${#found[@]} $platform $scope packages, expected one"
      previous_package[$platform-$scope]=${found[0]}
      extra+=(--previous-package "${found[0]}")
    fi
    # The development module is checked once it is built.
    if [[ -n "${module[$platform]:-}" ]]; then
      packaging/msi.py --check-only --platform "$platform" --scope "$scope" \
        --module "${module[$platform]}" --version "$ship_version" "${identity[@]}" \
        "${extra[@]}" || exit 1
    fi
  done
done
if ((deb)) && [[ -n "${module[linux]:-}" ]]; then
  [[ -f "${module[linux]}" ]] || fail "--module-linux ${module[linux]}: no such file"
  head -c 4 "${module[linux]}" | cmp -s - <(printf '\177ELF') ||
    fail "--module-linux ${module[linux]} is no ELF shared object"
fi
if ((deb)) && [[ -n "$version" && ! "$version" =~ ^[0-9][A-Za-z0-9.+~-]*$ ]]; then
  fail "--version $version is no Debian version (a digit first, then letters, digits, . + ~ -)"
fi
if [[ -n "${QAVORIN_SIGN_CERT:-}" ]] && ((windows)) && [[ -n "${module[win32]:-}" ]]; then
  packaging/sign.sh --check "${module[win32]}" >/dev/null || exit 1
fi

if ((dry_run)); then
  for platform in "${platforms[@]}"; do
    echo "$platform: ${launcher_settings[*]}"
  done
  if ((deb)); then
    echo "linux: ${launcher_settings[*]} -DQAVORIN_DEB_MODULE=${module[linux]:-}" \
      "-DQAVORIN_DEB_VERSION=$version -DQAVORIN_DEB_PACKAGE=$deb_package" \
      "-DQAVORIN_DEB_FOLDER=$deb_folder -DQAVORIN_DEB_MAINTAINER=$maintainer" \
      "-DQAVORIN_DEB_DESCRIPTION=$description"
  fi
  exit 0
fi

mkdir -p "$prefix"
out=$(cd "$prefix" && pwd)/packages
new=$(mktemp -d "$out.new.XXXXXX")
stage=$(mktemp -d)
trap 'rm -rf "$new" "$stage"' EXIT

for platform in "${platforms[@]}"; do
  dir=${prefix}$platform
  echo "=== $platform: build the images"
  { cmake --preset "$platform" -B "$dir" "${launcher_settings[@]}" >/dev/null &&
    cmake --build "$dir" --target qavorin_launcher framework_dev; } ||
    fail "building the $platform images failed"
  echo "=== $platform: ZIP (images signed when a certificate is set)"
  cpack --config "$dir/CPackConfig.cmake" -B "$new" >/dev/null || fail "cpack failed for $platform"
  rm -rf "$new/_CPack_Packages"
  zip=$(echo "$new"/Qavorin-*-"$platform".zip)
  [[ -f "$zip" ]] || fail "cpack made no ZIP for $platform"

  # The installer packages take their images from the ZIP: stripped, and
  # signed when the ZIP's are. The module is signed once, here, and the same
  # signed file goes into both packages and the ZIP.
  rm -rf "${stage:?}"/*
  unzip -q "$zip" -d "$stage"
  launcher=$(echo "$stage"/*/Qavorin.exe)
  ship=$(echo "$stage"/*/development-module/Framework.dll)
  if [[ -n "${module[$platform]:-}" ]]; then
    cp "${module[$platform]}" "$stage/Framework.dll"
    ship=$stage/Framework.dll
    packaging/sign.sh "$ship" || exit 1
    # The product's ZIP: what cpack packed, with the product's module in
    # <version>/ instead of the development module.
    rm -f "$zip"
    zip=$new/$name-$ship_version-$platform.zip
    python3 - "$stage" "$zip" "$name-$ship_version-$platform" "$ship_version" <<'ZIP' ||
import os, sys, zipfile
stage, out, top, version = sys.argv[1:]
(packed,) = [d for d in os.listdir(stage) if os.path.isdir(os.path.join(stage, d))]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for folder, dirs, files in os.walk(os.path.join(stage, packed)):
        dirs[:] = sorted(d for d in dirs if d != "development-module")
        for name in sorted(files):
            path = os.path.join(folder, name)
            z.write(path, top + "/" + os.path.relpath(path, os.path.join(stage, packed)))
    z.write(os.path.join(stage, "Framework.dll"), "%s/%s/Framework.dll" % (top, version))
ZIP
      fail "writing the ZIP for $platform failed"
  fi
  if ((want_zip)); then
    unzip -l "$zip"
  else
    rm -f "$zip"
  fi
  for scope in user machine; do
    extra=()
    [[ -z "$product_version" ]] || extra+=(--product-version "$product_version")
    [[ -z "${previous_package[$platform-$scope]:-}" ]] ||
      extra+=(--previous-package "${previous_package[$platform-$scope]}")
    msi=$new/$name-$ship_version-$platform-$scope.msi
    echo "=== $platform: $(basename "$msi")"
    packaging/msi.py --platform "$platform" --scope "$scope" --launcher "$launcher" \
      --module "$ship" --version "$ship_version" "${identity[@]}" "${extra[@]}" --out "$msi" ||
      exit 1
    packaging/sign.sh "$msi" || exit 1
  done
done

if ((deb)); then
  dir=${prefix}linux
  echo "=== linux: Debian package"
  deb_settings=("${launcher_settings[@]}" -DQAVORIN_DEB_MODULE="${module[linux]:-}"
                -DQAVORIN_DEB_VERSION="${version}" -DQAVORIN_DEB_PACKAGE="$deb_package"
                -DQAVORIN_DEB_FOLDER="$deb_folder" -DQAVORIN_DEB_MAINTAINER="$maintainer"
                -DQAVORIN_DEB_DESCRIPTION="$description")
  { cmake --preset linux -B "$dir" "${deb_settings[@]}" >/dev/null &&
    cmake --build "$dir" --target qavorin_launcher framework_dev qavorin_reg; } ||
    fail "building the Linux images failed"
  cpack -G DEB --config "$dir/CPackConfig.cmake" -B "$new" >/dev/null ||
    fail "cpack failed for the Debian package"
  rm -rf "$new/_CPack_Packages"
  debs=("$new"/*.deb)
  [[ -f "${debs[0]}" ]] || fail "cpack made no Debian package"
  dpkg-deb -I "${debs[0]}"
  dpkg-deb -c "${debs[0]}"
fi

# The Linux SDK as the package <name>-dev beside the runtime package, from
# the same build tree (its libraries are built with the launcher).
if ((deb)); then
  echo "=== linux: Debian package of the SDK"
  cpack --config "${prefix}linux/CPackConfig-dev.cmake" -B "$new" >/dev/null ||
    fail "cpack failed for the SDK's Debian package"
  rm -rf "$new/_CPack_Packages"
  dev_debs=("$new"/*-dev_*.deb)
  [[ -f "${dev_debs[0]}" ]] || fail "cpack made no Debian package of the SDK"
  dpkg-deb -I "${dev_debs[0]}"
fi

# All made and signed: the new folder replaces the old one.
rm -rf "$out.old"
[[ ! -e "$out" ]] || mv "$out" "$out.old"
mv "$new" "$out"
rm -rf "$out.old"
trap 'rm -rf "$stage"' EXIT
ls -l "$out"
