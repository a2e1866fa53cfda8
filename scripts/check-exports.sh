#!/usr/bin/env bash
# Checks that every library offers only its interface: each dynamic symbol of bin/NAME.DLL
# (nm -D --defined-only) must be a routine of the library's export table or a declaration
# marked with its export macro in a header (typeinfo of a marked type included): KQ_EXPORT
# under viewer/ for the viewer libraries, WIN_EXPORT under platform/win/include for
# WIN16.DLL, OLE_EXPORT under platform/ole/include for OLECLI.DLL and OLE2.DLL. For WIN16.DLL every WIN_EXPORT declaration must be among its symbols as well.
# Prints the differences and fails when there are any.
#
# Usage: check-exports.sh [build directory]   (default: build/ of the tree)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
viewer=$root/viewer
win=$root/platform/win

# Declared interface: identifiers after MACRO in the headers under the given directories,
# qualified by the namespaces and structs they sit in.
declared() {
  local macro=$1
  shift
  find "$@" -name '*.h' -print0 | xargs -0 awk -v macro="$macro" '
    FNR == 1 { depth = 0; cls = "" }
    /^namespace ([A-Za-z_][A-Za-z0-9_:]* )?\{/ { ns[++depth] = ($2 == "{") ? "" : $2 "::" }
    /^\}  \/\/ namespace/ { if (depth) depth-- }
    /^(struct|class) [A-Za-z_][A-Za-z0-9_]* \{/ { cls = $2 "::" }
    /^\};/ { cls = "" }
    /^[ \t]*(\/\/|#)/ { next }
    index($0, macro) {
      prefix = ""
      for (i = 1; i <= depth; i++) prefix = prefix ns[i]
      line = $0
      if (match(line, "(struct|class) " macro " [A-Za-z_][A-Za-z0-9_]*")) {
        n = split(substr(line, RSTART, RLENGTH), w, " ")
        print "typeinfo for " prefix w[n]
        print "typeinfo name for " prefix w[n]
        next
      }
      sub(/[\(\[;=].*/, "", line)
      n = split(line, w, /[ *&]+/)
      if (n) print prefix cls w[n]
    }'
}

# The export table of a library: the names of its {ordinal, "NAME", WIN_PROC(routine)}
# entries and the routines they name.
table() {
  grep -rhoE '\{[0-9]+, "[^"]+", WIN_PROC\([A-Za-z0-9_:]+\)' "$@" --include='*.cpp' |
    sed -E 's/^\{[0-9]+, "([^"]+)", WIN_PROC\(([^)]+)\)$/\1\n\2/' || true
}

# Dynamic symbols of a library without argument lists and ABI tags: ns::name.
symbols() {
  nm -D --defined-only "$1" | cut -d' ' -f3- | c++filt |
    sed -E 's/\[abi:[^]]*\]//g; s/^([^(]*)\(.*$/\1/' | sed '/^$/d' | sort -u
}

status=0
# check NAME ALLOWED [REQUIRED]: the library's symbols are all ALLOWED (and, when REQUIRED
# is given, every name of it is among them).
check() {
  local name=$1 allowed=$2 required=${3:-}
  local lib=$build/bin/$name.DLL
  if [ ! -f "$lib" ]; then
    echo "check-exports: $lib is missing" >&2
    status=1
    return
  fi
  local syms extras missing="" count
  syms=$(symbols "$lib")
  extras=$(comm -23 <(printf '%s\n' "$syms") <(printf '%s\n' "$allowed" | sort -u))
  if [ -n "$required" ]; then
    missing=$(comm -13 <(printf '%s\n' "$syms") <(printf '%s\n' "$required" | sed '/^$/d' | sort -u))
  fi
  count=$(printf '%s\n' "$syms" | wc -l)
  if [ -n "$extras" ]; then
    echo "check-exports: $name.DLL exports symbols beyond its table and marked declarations:" >&2
    printf '%s\n' "$extras" | sed 's/^/  /' >&2
    status=1
  fi
  if [ -n "$missing" ]; then
    echo "check-exports: $name.DLL lacks symbols its headers mark exported:" >&2
    printf '%s\n' "$missing" | sed 's/^/  /' >&2
    status=1
  fi
  if [ -z "$extras" ] && [ -z "$missing" ]; then
    echo "check-exports: $name.DLL: $count dynamic symbols, all declared"
  fi
}

# The viewer libraries.
allowed_common=$(declared KQ_EXPORT "$viewer" | sort -u)
checked=0
while IFS= read -r cmake; do
  dir=$(dirname "$cmake")
  sources=("$dir")
  # A filter's table is the filter shell's.
  grep -q 'pellora_filter(' "$cmake" && sources+=("$viewer/filters/shell")
  for name in $(sed -nE 's/.*pellora_(dll|filter)\(NAME ([A-Za-z0-9_]+).*/\2/p' "$cmake"); do
    check "$name" "$(printf '%s\n%s\n' "$allowed_common" "$(table "${sources[@]}")")"
    checked=$((checked + 1))
  done
done < <(grep -rlE 'pellora_(dll|filter)\(NAME' "$viewer" --include=CMakeLists.txt | sort)
if [ "$checked" -eq 0 ]; then
  echo "check-exports: no viewer library found under $viewer" >&2
  exit 1
fi

# WIN16.DLL: its headers' WIN_EXPORT declarations and the tables of its modules (KERNEL,
# USER, GDI, COMMDLG); the printer drivers are modules of their own.
win_declared=$(declared WIN_EXPORT "$win/include" | sort -u)
check WIN16 "$(printf '%s\n%s\n' "$win_declared" "$(table "$win" --exclude-dir=drivers)")" "$win_declared"

# The OLE stand-ins: what platform/ole/include marks OLE_EXPORT, and their tables.
ole_declared=$(declared OLE_EXPORT "$root/platform/ole/include" | sort -u)
for name in OLECLI OLE2; do
  check "$name" "$(printf '%s\n%s\n' "$ole_declared" "$(table "$root/platform/ole")")"
done
exit $status
