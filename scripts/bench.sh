#!/usr/bin/env bash
# The launch benchmark: Qavorin.exe (A) against a minimal loader of our own
# in C (B, bench/minimal_loader.c) that does the launcher's job at its
# physical minimum, both loading the same development Framework.dll.
#
#   scripts/bench.sh [pairs [group...]]   # default 100 pairs per row, every group
#
# Groups: beside, registry, args, path, wine, update, log, utf.
#
# Builds the launcher and the module with release flags in build/bench, then
# for each row runs A and B alternately (A B A B ...) with bench/paired_runs.c
# and prints, A / B (above 1 the launcher costs more):
#   wall     the ratio of the median wall times
#   instr    the ratio of the instructions of one run of each under callgrind
#            ("-" when valgrind is missing or a run exceeds its time limit)
#   A sys, B sys   the system calls of one run of each under strace -f
#   A flt, B flt   the median minor page faults of each
#   rss      the ratio of the median peak resident sets
# Rows:
#   beside           the module beside the launcher
#   registry         the module in a version directory named by "pv", the only
#                    value of the user store
#   registry-<n>     ... in a store as an installer leaves it, with <n> other
#                    values (bench/installer_registry.py: paths with escaped
#                    backslashes, expandable strings, dwords, binary data, in
#                    keys of ten values), written out once by the store itself
#   args-<kind>-<n>  the module beside, <n> arguments of a kind: plain
#                    ("1" ...), switch ("-a000001" ...) or mixed (switches with
#                    values holding blanks, "/" flags, Windows paths)
#   args-switch-registry-<n>  <n> switch arguments, the module found through
#                    "pv", so that the launcher looks for its own switch
#   path-<n>         the module beside, the install directory <n> characters long
#   wine             the 64-bit Windows images under the system's 64-bit Wine:
#                    Qavorin.exe (release flags, stripped) against
#                    bench/minimal_loader_win.c, the module beside each. A
#                    prefix of its own in build/bench/wineprefix, its server
#                    kept up for the run; no instruction or system-call counts
#   update           not a launch: one value set by the program "reg" in a
#                    user store of about 60 MB as an installer writes one
#                    (paths with escaped backslashes, a subkey every 1,000
#                    values); its peak resident set against the file's size
#   log              not a launch: one message at WARNING (the log file only,
#                    its cross-process lock included) against one through
#                    spdlog's file sink (bench/spdlog_messages.cc, Debian's
#                    libspdlog-dev), written out per message: instructions and
#                    system calls per message, each the difference between
#                    2,000 and 1,000 messages divided by 1,000; then 40,000
#                    messages written by 1, 2 and 8 processes at once to one
#                    file (the median wall time of 5 runs each, and its ratio
#                    to one writer's)
#   utf              not a launch: UTF-8 <-> UTF-16 conversion of 16 KiB texts
#                    (ASCII, European, CJK, emoji, emoji among words) against
#                    ICU's (Debian's libicu-dev): instructions per conversion, the difference
#                    between 60 and 20 conversions divided by 40
# Before the rows, what the first touch of a fresh page costs on this
# machine (bench/page_faults.c). After the registry rows, the 10,000-value
# launch against the one-value launch, for each program. Wall times are noisy
# on a loaded machine; instruction and system-call counts are not.
set -euo pipefail
cd "$(dirname "$0")/.."

pairs=${1:-100}
shift $(($# > 0 ? 1 : 0))
groups=("$@")
((${#groups[@]})) || groups=(beside registry args path wine update log utf)
wanted() {
  local group
  for group in "${groups[@]}"; do [[ $group == "$1" ]] && return 0; done
  return 1
}
build=build/bench
root=$build/launch

scripts/setup.sh
# valgrind and strace are for the instruction and system-call counts, ICU
# and spdlog for the yardsticks of the utf and log rows: installed when they
# can be, and the rows go without them when they cannot.
missing=()
for package in valgrind strace libicu-dev libspdlog-dev; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo -n"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null 2>&1 || true
fi
cmake --preset linux -B "$build" -DCMAKE_BUILD_TYPE=Release -DQAVORIN_BUILD_TESTS=OFF \
  -DQAVORIN_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target qavorin_launcher framework_dev qavorin_reg >/dev/null
# The images as installed: run path $ORIGIN, the layer libwinapi.so beside.
stage=$build/stage
rm -rf "$stage"
cmake --install "$build" --component release --prefix "$stage" >/dev/null
cc -O2 -Wall -Wextra -Werror -o "$build/minimal_loader" bench/minimal_loader.c -ldl
cc -O2 -Wall -Wextra -Werror -o "$build/paired_runs" bench/paired_runs.c
cc -O2 -Wall -Wextra -Werror -o "$build/page_faults" bench/page_faults.c

have_callgrind=0
command -v valgrind >/dev/null 2>&1 && have_callgrind=1
have_strace=0
command -v strace >/dev/null 2>&1 && have_strace=1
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

# registry <dir> <other values> : a user registry file with "pv"="2.0" and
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

# write_installer_registry <dir> <other values> : a user registry file as an
# installer leaves it, "pv"="2.0" and <other values> values of every kind in
# component keys, then written out once by the store (the program "reg"), so
# that the launcher reads the store's own format.
write_installer_registry() {
  local dir=$1 count=$2
  mkdir -p "$dir"
  python3 bench/installer_registry.py "$dir/user.reg" "$count"
  QAVORIN_REGISTRY_DIR=$dir "$stage/reg" add 'HKCU' /v pv /d 2.0 /f >/dev/null
}

# The arguments of a row: <count> words of <kind>, into the array `words`.
row_arguments() {
  local count=$1 kind=$2
  words=()
  ((count > 0)) && mapfile -d '' -t words < <("$build/paired_runs" -p -a "$count" -k "$kind")
  return 0
}

# Instructions of one run of a command under callgrind, or "-" (also when
# it takes over <seconds>): callgrind_total <seconds> <command...>.
callgrind_total() {
  local seconds=$1
  shift
  [[ $have_callgrind == 1 ]] || { echo -; return; }
  local out
  out=$(timeout "$seconds" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null) ||
    { echo -; return; }
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' <<<"$out" | tail -1
}

# System calls of one run of a command under strace -f, or "-" (also when
# it takes over <seconds>): strace_total <seconds> <command...>.
strace_total() {
  local seconds=$1
  shift
  [[ $have_strace == 1 ]] || { echo -; return; }
  local summary
  summary=$(mktemp)
  if timeout "$seconds" strace -f -c -o "$summary" "$@" >/dev/null 2>&1; then
    awk '$NF == "total" { print ($4 ~ /^[0-9]+$/) ? $4 : $3 }' "$summary"
  else
    echo -
  fi
  rm -f "$summary"
}

# <a> / <b> to three places, or "-" when either is unknown.
ratio() {
  [[ $1 == - || $2 == - || -z $1 || -z $2 ]] && { echo -; return; }
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'
}

# Instructions of one run of <program> with <count> arguments of <kind>, or "-".
instructions() {
  local words
  row_arguments "$2" "$3"
  callgrind_total 120 "$1" "${words[@]}"
}

# System calls of one run of <program> with <count> arguments of <kind>, or "-".
system_calls() {
  local words
  row_arguments "$2" "$3"
  strace_total 120 "$1" "${words[@]}"
}

# What a page costs here: rows that touch many fresh pages are dominated by
# it on a virtual machine.
read -r first median < <("$build/page_faults" | sed 's/first_us=\([^ ]*\) median_us=\(.*\)/\1 \2/')
printf '\nfirst touch of a fresh page: %s us in a new process, %s us later (bench/page_faults.c)\n' \
  "$first" "$median"

header() {
  printf '\n%-26s %5s %9s %9s %6s %11s %11s %6s %6s %6s %6s %6s %6s\n' row pairs "A ms" "B ms" \
    wall "A instr" "B instr" instr "A sys" "B sys" "A flt" "B flt" rss
}
if wanted beside || wanted registry || wanted args || wanted path || wanted wine; then header; fi
# row <name> <dir> <argument count> <budget seconds> [argument kind]
row() {
  local name=$1 dir=$2 count=$3 budget=$4 kind=${5:-plain}
  local result
  result=$("$build/paired_runs" -n "$pairs" -t "$budget" -a "$count" -k "$kind" \
    "$dir/a/Qavorin.exe" "$dir/b/Qavorin.exe")
  local ia ib
  ia=$(instructions "$dir/a/Qavorin.exe" "$count" "$kind")
  ib=$(instructions "$dir/b/Qavorin.exe" "$count" "$kind")
  print_row "$name" "$dir" "$result" "${ia:--}" "${ib:--}" "$(ratio "$ia" "$ib")" \
    "$(system_calls "$dir/a/Qavorin.exe" "$count" "$kind")" \
    "$(system_calls "$dir/b/Qavorin.exe" "$count" "$kind")"
}

# print_row <name> <dir> <paired_runs output> <A instr> <B instr> <ratio> <A sys> <B sys>
declare -A last_wall_a last_wall_b
print_row() {
  local name=$1 dir=$2 result=$3
  local -A r
  for field in $result; do r[${field%%=*}]=${field#*=}; done
  printf '%-26s %5s %9s %9s %6s %11s %11s %6s %6s %6s %6s %6s %6s\n' "$name" "${r[pairs]}" \
    "${r[wall_a_ms]}" "${r[wall_b_ms]}" "${r[wall_ratio]}" "$4" "$5" "$6" "${7:--}" "${8:--}" \
    "${r[faults_a]}" "${r[faults_b]}" "${r[rss_ratio]}"
  last_wall_a[$name]=${r[wall_a_ms]}
  last_wall_b[$name]=${r[wall_b_ms]}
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
    write_installer_registry "$QAVORIN_REGISTRY_DIR" "$count"
    name=registry
    ((count == 0)) || name=registry-$count
    row "$name" "$root/registry" 0 60
  done
  awk -v a1="${last_wall_a[registry]}" -v a2="${last_wall_a[registry-10000]}" \
    -v b1="${last_wall_b[registry]}" -v b2="${last_wall_b[registry-10000]}" 'BEGIN {
    printf "registry-10000 / registry: launcher %.3f, minimal loader %.3f\n", a2 / a1, b2 / b1 }'
  header
  QAVORIN_REGISTRY_DIR=$root/registry-empty
fi

if wanted args; then
  # 100,000 mixed words would pass the kernel's limit on the arguments of
  # an exec (a quarter of the stack limit, their pointers included).
  for row_args in plain:10000 plain:100000 switch:10000 switch:100000 mixed:10000 mixed:50000; do
    kind=${row_args%%:*} count=${row_args#*:}
    row "args-$kind-$count" "$root/beside" "$count" 60 "$kind"
  done
  install_pair "$root/registry" 2.0
  QAVORIN_REGISTRY_DIR=$root/registry-values-0
  write_installer_registry "$QAVORIN_REGISTRY_DIR" 0
  row args-switch-registry-100000 "$root/registry" 100000 60 switch
  QAVORIN_REGISTRY_DIR=$root/registry-empty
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
  print_row wine "$dir" "$result" - - - - -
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

# per_unit <count at small> <count at large> <small> <large>: the difference
# of two totals per unit, or "-".
per_unit() {
  [[ $3 == - || $4 == - || -z $3 || -z $4 ]] && { echo -; return; }
  awk -v a="$3" -v b="$4" -v n=$(($2 - $1)) 'BEGIN { printf "%.0f", (b - a) / n }'
}

if wanted log; then
  cmake --build "$build" --target logging_benchmark >/dev/null
  ours_instr=$(per_unit 1000 2000 \
    "$(callgrind_total 300 "$build/base/logging_benchmark" --file-messages=1000)" \
    "$(callgrind_total 300 "$build/base/logging_benchmark" --file-messages=2000)")
  ours_sys=$(per_unit 1000 2000 \
    "$(strace_total 300 "$build/base/logging_benchmark" --file-messages=1000)" \
    "$(strace_total 300 "$build/base/logging_benchmark" --file-messages=2000)")
  theirs_instr=- theirs_sys=-
  if pkg-config --exists spdlog 2>/dev/null; then
    # shellcheck disable=SC2046
    c++ -O2 -Wall -Wextra -Werror -o "$build/spdlog_messages" bench/spdlog_messages.cc \
      $(pkg-config --cflags --libs spdlog)
    logs=$(mktemp -d)
    theirs_instr=$(per_unit 1000 2000 \
      "$(callgrind_total 300 "$build/spdlog_messages" "$logs/a.log" 1000)" \
      "$(callgrind_total 300 "$build/spdlog_messages" "$logs/b.log" 2000)")
    theirs_sys=$(per_unit 1000 2000 \
      "$(strace_total 300 "$build/spdlog_messages" "$logs/c.log" 1000)" \
      "$(strace_total 300 "$build/spdlog_messages" "$logs/d.log" 2000)")
    rm -rf "$logs"
  fi
  printf '\n%-34s %9s %9s %6s %9s %9s\n' "one message" "A instr" "B instr" instr "A sys" "B sys"
  printf '%-34s %9s %9s %6s %9s %9s\n' "log WARNING (A) / spdlog (B)" "$ours_instr" \
    "$theirs_instr" "$(ratio "$ours_instr" "$theirs_instr")" "$ours_sys" "$theirs_sys"
  # writers_median <writers>: the median seconds of 5 runs of 40,000 messages
  # from that many processes at once; "-" when a run failed or lost a line.
  writers_median() {
    local out times=()
    for _ in 1 2 3 4 5; do
      out=$("$build/base/logging_benchmark" --writers="$1" --file-messages=40000) || { echo -; return; }
      [[ ${out#* } == 40000 ]] || { echo -; return; }
      times+=("${out% *}")
    done
    printf '%s\n' "${times[@]}" | sort -g | sed -n 3p
  }
  one=$(writers_median 1)
  printf '\n%-34s %9s %9s\n' "40,000 messages at WARNING" seconds "/ 1 writer"
  for writers in 1 2 8; do
    t=$one
    ((writers == 1)) || t=$(writers_median "$writers")
    printf '%-34s %9s %9s\n' "log, $writers writer(s) at once" "$t" "$(ratio "$t" "$one")"
  done
fi

if wanted utf; then
  cmake --build "$build" --target utf_string_conversions_benchmark >/dev/null
  utf=$build/base/utf_string_conversions_benchmark
  per_conversion() {
    per_unit 20 60 "$(callgrind_total 300 "$utf" --convert="$1" --times=20)" \
      "$(callgrind_total 300 "$utf" --convert="$1" --times=60)"
  }
  if ! "$utf" --convert=IcuUtf8/ascii --times=1 2>/dev/null; then
    echo "utf: the benchmark was built without ICU; no yardstick"
  else
    printf '\n%-26s %9s %9s %6s\n' "one conversion of 16 KiB" "A instr" "ICU instr" instr
    for text in ascii european cjk emoji emoji-text; do
      for direction in "WideFromUtf8 IcuUtf16 UTF-8->UTF-16" "Utf8FromWide IcuUtf8 UTF-16->UTF-8"; do
        read -r ours theirs label <<<"$direction"
        a=$(per_conversion "$ours/$text")
        b=$(per_conversion "$theirs/$text")
        printf '%-26s %9s %9s %6s\n' "$label $text" "$a" "$b" "$(ratio "$a" "$b")"
      done
    done
  fi
fi
