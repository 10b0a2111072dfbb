#!/usr/bin/env bash
# The launch benchmark: Qavorin.exe (A) against a minimal loader of our own
# in C (B, bench/minimal_loader.c) that does the launcher's job at its
# physical minimum, both loading the same development Framework.dll.
#
#   scripts/bench.sh [pairs [group...]]   # default 100 pairs per row, every group
#
# Groups: beside, registry, args, path, wine, update.
#
# Builds the launcher and the module with release flags in build/bench, then
# for each row runs A and B alternately (A B A B ...) and prints the median
# wall-time ratio, the instruction ratio (one run of each under callgrind,
# when valgrind is installed; "-" otherwise or when a run exceeds its time
# limit) and the ratio of the median peak resident sets. Ratios are A / B:
# above 1 the launcher is slower. Rows:
#   beside           the module beside the launcher
#   registry         the module in a version directory named by "pv"
#   registry-1000    ... with 1,000 / 10,000 / 100,000 other values in the same
#   registry-10000       key
#   registry-100000
#   args-10000       the module beside, 10,000 / 100,000 arguments
#   args-100000
#   path-<n>         the module beside, the install directory <n> characters long
#   wine             the 64-bit Windows images under the system's 64-bit Wine:
#                    Qavorin.exe (release flags, stripped) against
#                    bench/minimal_loader_win.c, the module beside each. A
#                    prefix of its own in build/bench/wineprefix, its server
#                    kept up for the run; no instruction counts
#   update           not a launch: one value set by the program "reg" in a
#                    user store of about 60 MB as an installer writes one
#                    (paths with escaped backslashes, a subkey every 1,000
#                    values); its peak resident set against the file's size
# Wall times are noisy on a loaded machine; instruction counts are not.
set -euo pipefail
cd "$(dirname "$0")/.."

pairs=${1:-100}
shift $(($# > 0 ? 1 : 0))
groups=("$@")
((${#groups[@]})) || groups=(beside registry args path wine update)
wanted() {
  local group
  for group in "${groups[@]}"; do [[ $group == "$1" ]] && return 0; done
  return 1
}
build=build/bench
root=$build/launch

scripts/setup.sh
cmake --preset linux -B "$build" -DCMAKE_BUILD_TYPE=Release -DQAVORIN_BUILD_TESTS=OFF \
  -DQAVORIN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target qavorin_launcher framework_dev qavorin_reg >/dev/null
# The images as installed: run path $ORIGIN, the layer libwinapi.so beside.
stage=$build/stage
rm -rf "$stage"
cmake --install "$build" --component release --prefix "$stage" >/dev/null
cc -O2 -Wall -Wextra -Werror -o "$build/minimal_loader" bench/minimal_loader.c -ldl
cc -O2 -Wall -Wextra -Werror -o "$build/paired_runs" bench/paired_runs.c

# valgrind is for the instruction counts only: installed when it can be,
# and the rows go without counts when it cannot.
if ! command -v valgrind >/dev/null 2>&1; then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo -n"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends valgrind \
    >/dev/null 2>&1 || true
fi
have_callgrind=0
command -v valgrind >/dev/null 2>&1 && have_callgrind=1
[[ $have_callgrind == 1 ]] || echo "bench: valgrind not installed; no instruction counts"

rm -rf "$root"
mkdir -p "$root"
root=$(cd "$root" && pwd)

# install <dir> <module subdirectory or ""> : the launcher in <dir>/a, the
# minimal loader in <dir>/b, each with the module (stripped images, as
# shipped). The launcher has the layer beside it; the minimal loader links
# none, so the module finds it beside itself.
install_pair() {
  local dir=$1 sub=$2
  for side in a b; do
    mkdir -p "$dir/$side/$sub"
    cp "$stage/development-module/Framework.dll" "$dir/$side/$sub/"
  done
  install -s "$stage/Qavorin.exe" "$dir/a/Qavorin.exe"
  install -s "$stage/libwinapi.so" "$dir/a/libwinapi.so"
  install -s "$stage/libwinapi.so" "$dir/b/$sub/libwinapi.so"
  install -s "$build/minimal_loader" "$dir/b/Qavorin.exe"
}

# registry <dir> <other values> : a user registry file with "pv"="2.0" after
# <other values> values in the same key.
write_registry() {
  local dir=$1 count=$2
  mkdir -p "$dir"
  {
    printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER]\n'
    if ((count > 0)); then
      seq -f '"value%.0f"="some text for the value"' 1 "$count"
    fi
    printf '"pv"="2.0"\n\n'
  } >"$dir/user.reg"
}

# Instructions of one run of <program> [-a count], or "-".
instructions() {
  local program=$1 count=$2
  [[ $have_callgrind == 1 ]] || { echo -; return; }
  local args=()
  ((count > 0)) && mapfile -t args < <(seq 1 "$count")
  local out
  out=$(timeout 120 valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$program" "${args[@]}" 2>&1 >/dev/null) || { echo -; return; }
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' <<<"$out" | tail -1
}

printf '\n%-16s %6s %10s %10s %7s %14s %14s %7s %7s\n' row pairs "A ms" "B ms" wall \
  "A instr" "B instr" instr rss
row() {
  local name=$1 dir=$2 count=$3 budget=$4
  local result
  result=$("$build/paired_runs" -n "$pairs" -t "$budget" -a "$count" \
    "$dir/a/Qavorin.exe" "$dir/b/Qavorin.exe")
  local ia ib ratio=-
  ia=$(instructions "$dir/a/Qavorin.exe" "$count")
  ib=$(instructions "$dir/b/Qavorin.exe" "$count")
  if [[ $ia != - && $ib != - && -n $ia && -n $ib ]]; then
    ratio=$(awk -v a="$ia" -v b="$ib" 'BEGIN { printf "%.3f", a / b }')
  fi
  print_row "$name" "$dir" "$result" "${ia:--}" "${ib:--}" "$ratio"
}

# print_row <name> <dir> <paired_runs output> <A instr> <B instr> <ratio>
print_row() {
  local name=$1 dir=$2 result=$3
  local -A r
  for field in $result; do r[${field%%=*}]=${field#*=}; done
  printf '%-16s %6s %10s %10s %7s %14s %14s %7s %7s\n' "$name" "${r[pairs]}" "${r[wall_a_ms]}" \
    "${r[wall_b_ms]}" "${r[wall_ratio]}" "$4" "$5" "$6" "${r[rss_ratio]}"
  ((r[failures] == 0)) || echo "  ($name: ${r[failures]} runs did not exit with 0)"
  if [[ -s $dir/a/debug.log ]]; then
    echo "  ($name: the launcher logged: $(head -c 200 "$dir/a/debug.log" | tr '\n' ' '))"
  fi
}

# Every row reads its registry from a directory of its own.
export QAVORIN_REGISTRY_DIR
QAVORIN_REGISTRY_DIR=$root/registry-empty
write_registry "$QAVORIN_REGISTRY_DIR" 0

install_pair "$root/beside" ""
if wanted beside; then
  row beside "$root/beside" 0 60
fi

if wanted registry; then
  install_pair "$root/registry" 2.0
  for count in 0 1000 10000 100000; do
    QAVORIN_REGISTRY_DIR=$root/registry-values-$count
    write_registry "$QAVORIN_REGISTRY_DIR" "$count"
    name=registry
    ((count == 0)) || name=registry-$count
    row "$name" "$root/registry" 0 60
  done
  QAVORIN_REGISTRY_DIR=$root/registry-empty
fi

if wanted args; then
  for count in 10000 100000; do
    row "args-$count" "$root/beside" "$count" 60
  done
fi

if wanted path; then
  for length in 100 1000 3000; do
    dir=$root/path
    while ((${#dir} < length - 10)); do dir=$dir/$(printf 'd%.0s' {1..40}); done
    dir=${dir:0:length-2}x
    install_pair "$dir" ""
    row "path-$length" "$dir" 0 60
  done
fi

if wanted wine; then
  # The Windows images with release flags, stripped as the ZIP ships them.
  wbuild=build/bench-win64
  cmake --preset win64 -B "$wbuild" -DCMAKE_BUILD_TYPE=Release -DQAVORIN_BUILD_TESTS=OFF \
    -DQAVORIN_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$wbuild" --target qavorin_launcher framework_dev >/dev/null
  wstage=$wbuild/stage
  rm -rf "$wstage"
  cmake --install "$wbuild" --component release --prefix "$wstage" >/dev/null
  x86_64-w64-mingw32-gcc -O2 -Wall -Wextra -Werror -municode -mwindows \
    -o "$build/minimal_loader_win.exe" bench/minimal_loader_win.c -lole32
  dir=$root/wine
  for side in a b; do mkdir -p "$dir/$side"; done
  x86_64-w64-mingw32-strip -o "$dir/a/Qavorin.exe" "$wstage/Qavorin.exe"
  x86_64-w64-mingw32-strip -o "$dir/b/Qavorin.exe" "$build/minimal_loader_win.exe"
  for side in a b; do
    x86_64-w64-mingw32-strip -o "$dir/$side/Framework.dll" "$wstage/development-module/Framework.dll"
  done

  # A prefix of the bench's own, kept between runs; its server stays up
  # for the whole row so that every run pays for the program, not for
  # starting Wine's server and services.
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  WINEPREFIX=$(cd "$build" && pwd)/wineprefix
  wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
  [[ -f $WINEPREFIX/system.reg ]] || "$wine64" wineboot --init >/dev/null 2>&1 </dev/null || true
  wineserver -p 2>/dev/null || true
  trap 'wineserver -k 2>/dev/null || true' EXIT
  "$wine64" wineboot >/dev/null 2>&1 </dev/null || true
  # One run of each first: the first start of an image maps it cold.
  "$build/paired_runs" -n 1 -w "$wine64" "$dir/a/Qavorin.exe" "$dir/b/Qavorin.exe" >/dev/null
  result=$("$build/paired_runs" -n "$pairs" -t 300 -w "$wine64" \
    "$dir/a/Qavorin.exe" "$dir/b/Qavorin.exe")
  print_row wine "$dir" "$result" - - -
  wineserver -k 2>/dev/null || true
  trap - EXIT
fi

if wanted update; then
  dir=$root/update
  mkdir -p "$dir"
  python3 - "$dir/user.reg" <<'EOF'
import sys
with open(sys.argv[1], "w") as out:
    out.write("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Vendor]\n")
    size, i = 0, 0
    while size < 60 << 20:
        line = '"value%07d"="C:\\\\Program Files\\\\Vendor\\\\App\\\\%07d\\\\module.dll"\n' % (i, i)
        out.write(line)
        size += len(line)
        i += 1
        if i % 1000 == 0:
            out.write("\n[HKEY_CURRENT_USER\\Software\\Vendor\\k%05d]\n" % (i // 1000))
EOF
  bytes=$(stat -c %s "$dir/user.reg")
  rss_kib=$(QAVORIN_REGISTRY_DIR=$dir python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' \
    "$stage/reg" add 'HKCU\Software\Vendor' /v new /d value /f)
  awk -v rss="$rss_kib" -v bytes="$bytes" 'BEGIN {
    printf "\nupdate: one value set in a %.1f MB store: peak RSS %.0f MiB, %.2f x the file\n",
      bytes / 1e6, rss / 1024, rss * 1024 / bytes }'
fi
