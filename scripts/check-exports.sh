#!/usr/bin/env bash
# Checks that every viewer library offers only its interface: each dynamic symbol of
# bin/NAME.DLL (nm -D --defined-only) must be a routine of the library's export table or a
# declaration marked KQ_EXPORT in a header under viewer/ (typeinfo of a KQ_EXPORT type
# included). Prints the extras and fails when there are any.
#
# Usage: check-exports.sh [build directory]   (default: build/ of the tree)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
viewer=$root/viewer

# Declared interface: identifiers after KQ_EXPORT, qualified by the namespaces they sit in.
declared() {
  find "$viewer" -name '*.h' -print0 | xargs -0 awk '
    FNR == 1 { depth = 0 }
    /^namespace ([A-Za-z_][A-Za-z0-9_:]* )?\{/ { ns[++depth] = ($2 == "{") ? "" : $2 "::" }
    /^\}  \/\/ namespace/ { if (depth) depth-- }
    /^[ \t]*(\/\/|#)/ { next }
    /KQ_EXPORT/ {
      prefix = ""
      for (i = 1; i <= depth; i++) prefix = prefix ns[i]
      line = $0
      if (match(line, /(struct|class) KQ_EXPORT [A-Za-z_][A-Za-z0-9_]*/)) {
        n = split(substr(line, RSTART, RLENGTH), w, " ")
        print "typeinfo for " prefix w[n]
        print "typeinfo name for " prefix w[n]
        next
      }
      sub(/[\(\[;=].*/, "", line)
      n = split(line, w, /[ *&]+/)
      if (n) print prefix w[n]
    }'
}

# The export table of a library: the names of its {ordinal, "NAME", WIN_PROC(...)} entries.
table() {
  grep -rhoE '\{[0-9]+, "[^"]+", WIN_PROC' "$@" --include='*.cpp' | cut -d'"' -f2 || true
}

allowed_common=$(declared | sort -u)
status=0
checked=0
while IFS= read -r cmake; do
  dir=$(dirname "$cmake")
  sources=("$dir")
  # A filter's table is the filter shell's.
  grep -q 'pellora_filter(' "$cmake" && sources+=("$viewer/filters/shell")
  for name in $(sed -nE 's/.*pellora_(dll|filter)\(NAME ([A-Za-z0-9_]+).*/\2/p' "$cmake"); do
    lib=$build/bin/$name.DLL
    if [ ! -f "$lib" ]; then
      echo "check-exports: $lib is missing" >&2
      status=1
      continue
    fi
    allowed=$(printf '%s\n%s\n' "$allowed_common" "$(table "${sources[@]}")" | sort -u)
    # Symbol names without argument lists and ABI tags: ns::name.
    symbols=$(nm -D --defined-only "$lib" | cut -d' ' -f3- | c++filt |
              sed -E 's/\[abi:[^]]*\]//g; s/^([^(]*)\(.*$/\1/' | sort -u)
    extras=$(comm -23 <(printf '%s\n' "$symbols" | sed '/^$/d') <(printf '%s\n' "$allowed"))
    count=$(printf '%s\n' "$symbols" | sed '/^$/d' | wc -l)
    if [ -n "$extras" ]; then
      echo "check-exports: $name.DLL exports symbols beyond its table and KQ_EXPORT declarations:" >&2
      printf '%s\n' "$extras" | sed 's/^/  /' >&2
      status=1
    else
      echo "check-exports: $name.DLL: $count dynamic symbols, all declared"
    fi
    checked=$((checked + 1))
  done
done < <(grep -rlE 'pellora_(dll|filter)\(NAME' "$viewer" --include=CMakeLists.txt | sort)
if [ "$checked" -eq 0 ]; then
  echo "check-exports: no viewer library found under $viewer" >&2
  exit 1
fi
exit $status
