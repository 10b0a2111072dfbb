#!/usr/bin/env bash
# The tree's style, checked: shellcheck over every shell script, and
# clang-format (the .clang-format's output) over every C and C++ file. Exit
# status 1 and the findings when one differs.
#
#   scripts/check-style.sh
set -euo pipefail
cd "$(dirname "$0")/.."

need() {
  command -v "$1" >/dev/null ||
    { echo "check-style: $1 is missing: install Debian's $1 (scripts/setup.sh does)" >&2; exit 1; }
}

# The files of the checkout matching the patterns (tracked, or new and not
# ignored); outside a git checkout (an exported tree) those below it but for
# the build trees.
files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard -- "$@"
  else
    local patterns=() pattern
    for pattern in "$@"; do
      ((${#patterns[@]})) && patterns+=(-o)
      patterns+=(-path "./$pattern")
    done
    find . -path ./build -prune -o -type f \( "${patterns[@]}" \) -printf '%P\0'
  fi
}

# Shell scripts: by name, by their first line, and the Debian package's
# maintainer scripts (templates CMake fills in).
scripts=()
while IFS= read -r -d '' file; do
  case "$file" in
    *.sh | packaging/deb/*.in) [[ -f "$file" ]] && scripts+=("$file") ;;
    *) [[ -f "$file" ]] && head -n 1 "$file" | grep -qE '^#!.*[/ ](ba)?sh$' && scripts+=("$file") ;;
  esac
done < <(files '*')

failed=0
need shellcheck
echo "check-style: shellcheck over ${#scripts[@]} scripts"
shellcheck -x "${scripts[@]}" || failed=1

need clang-format
sources=()
while IFS= read -r -d '' file; do
  sources+=("$file")
done < <(files '*.c' '*.cc' '*.h')
echo "check-style: clang-format over ${#sources[@]} C and C++ files"
clang-format --dry-run --Werror "${sources[@]}" || failed=1

if ((failed)); then
  echo "check-style: FAILED (see above)" >&2
  exit 1
fi
