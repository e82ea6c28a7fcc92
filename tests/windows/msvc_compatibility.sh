#!/usr/bin/env bash
# What MSVC would reject in the Windows build, found with clang and the
# MinGW-w64 headers: every translation unit of a MinGW-w64 build (from its
# compile_commands.json) is compiled by clang in MSVC-compatible mode with
# warnings as errors (narrowing, GNU extensions, variable-length arrays,
# designated initializers before C++20), then preprocessed for the target to
# find GNU-only words (__attribute__, __builtin_*, __thread, typeof,
# #pragma GCC) in the project's own lines.
# Usage: tests/windows/msvc_compatibility.sh <MinGW-w64 build folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: msvc_compatibility.sh <MinGW-w64 build folder>}" && pwd)
database=$build/compile_commands.json
if [ ! -f "$database" ]; then
  echo "msvc_compatibility: no $database (configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

target=(--target=x86_64-w64-mingw32)
# clang's MSVC mode drops __GNUC__ and the GCC built-in macros, which the
# MinGW-w64 headers and libstdc++ test for: they are given back as clang
# defines them for the target in GNU mode.
clang++ "${target[@]}" -std=c++17 -dM -E -x c++ /dev/null | grep -E '^#define __(GCC_|GNUC|GXX_)' >"$work/gnu_macros.h"
checks=(-fms-extensions -fms-compatibility -fms-compatibility-version=19.40 -include "$work/gnu_macros.h"
  -Wall -Wextra -pedantic -Wgnu -Wvla -Wc++20-designator -Wzero-length-array -Wshorten-64-to-32
  -Wimplicit-int-conversion -Wfloat-conversion -Werror
  -Wno-builtin-macro-redefined -Wno-macro-redefined -Wno-\#warnings -Wno-unused-command-line-argument)

# One line per translation unit: directory, then the command, tab-separated
# (CMake writes each key of an entry on a line of its own).
sed -n -e 's/^ *"directory": "\(.*\)",$/\1/p' -e 's/^ *"command": "\(.*\)",$/\1/p' "$database" |
  sed -e 's/\\"/"/g' -e 's/\\\\/\\/g' | paste - - >"$work/units"

check_unit() {
  local directory=$1 command=$2
  local -a words
  eval "words=($command)"
  local compiler=${words[0]} clang=clang++ unit i
  local -a arguments=()
  case $compiler in *gcc*) clang=clang ;; esac
  for ((i = 1; i < ${#words[@]}; i++)); do
    case ${words[i]} in
      -o) ((i++)) ;;
      -c | -Werror | -fno-keep-inline-dllexport) ;;
      *) arguments+=("${words[i]}") ;;
    esac
  done
  unit=${arguments[-1]}
  case $unit in "$root"/*) ;; *) return 0 ;; esac  # GoogleTest's own sources
  # libstdc++ of the MinGW-w64 compiler, as it searches it.
  local -a library=()
  if [ "$clang" = clang++ ]; then
    while read -r folder; do
      library+=(-isystem "$folder")
    done < <("$compiler" -x c++ -E -v - </dev/null 2>&1 | sed -n 's|^ \(/.*/c++.*\)$|\1|p')
  fi
  local base=("$clang" "${target[@]}" --sysroot="/usr/x86_64-w64-mingw32" -nostdinc++ "${library[@]}" "${arguments[@]}")
  cd "$directory"
  local status=0 output
  if ! output=$("${base[@]}" "${checks[@]}" -fsyntax-only 2>&1); then
    printf '%s\n%s\n' "== ${unit#"$root"/}: MSVC-compatible compile" "$output"
    status=1
  fi
  # The project's own lines that the target's preprocessor keeps (found by
  # its line markers), with their macro definitions (-dD): where the word is
  # in the line as written, not brought in by a macro of a system header.
  local gnu_words='__attribute__|__builtin_|__thread|__typeof__|(^|[^_a-zA-Z0-9])typeof *\(|^ *# *pragma +GCC'
  local words_found="" file line
  while IFS=$'\t' read -r file line kind; do
    if [ "$kind" = define ] || sed -n "${line}p" "$file" | grep -Eq "$gnu_words"; then
      words_found+="${file#"$root"/}:$line: $(sed -n "${line}p" "$file")"$'\n'
    fi
  done < <("${base[@]}" "${checks[@]}" -E -dD 2>/dev/null |
    awk -v root="$root/" -v build="$build/" -v words="$gnu_words" '
      /^# [0-9]+ "/ { line = $2 - 1; file = $3; gsub(/"/, "", file); own = index(file, root) == 1 && index(file, build) != 1; next }
      { ++line }
      own && $0 ~ words { print file "\t" line "\t" ($0 ~ /^#define/ ? "define" : "use") }' | sort -u)
  if [ -n "$words_found" ]; then
    printf '%s\n%s' "== ${unit#"$root"/}: GNU-only words" "$words_found"
    status=1
  fi
  return $status
}

# The units in parallel, one per processor, each one's findings into a file
# of its own, printed in the units' order.
workers=$(nproc 2>/dev/null || echo 2)
n=0
while IFS=$'\t' read -r directory command; do
  n=$((n + 1))
  (check_unit "$directory" "$command" >"$work/found.$n" 2>&1 || touch "$work/failed.$n") &
  while [ "$(jobs -rp | wc -l)" -ge "$workers" ]; do
    wait -n || true
  done
done <"$work/units"
wait
units=$n
failed=0
for ((i = 1; i <= units; i++)); do
  cat "$work/found.$i"
  [ ! -e "$work/failed.$i" ] || failed=1
done
if [ "$failed" -ne 0 ]; then
  echo "msvc_compatibility: problems above, in $units translation units" >&2
  exit 1
fi
echo "msvc_compatibility: $units translation units clean"
