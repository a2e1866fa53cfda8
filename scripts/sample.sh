#!/usr/bin/env bash
# The main job on the bundled samples: builds a sample post office with pobuild and runs
# POREPACK on it as an administrator would, without a terminal: the usage text, a user who
# reorganises his own file, a wrong password, the administrator's run that logs in, checks
# the post office, claims it and copies it to a new directory, and the same run through a
# drive letter from inside the mapped drive. Then a sample old mailbox from mbxbuild becomes
# a new local post office with MBXPORT, which POREPACK rebuilds and pocheck checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/bin
for tool in POREPACK pobuild MBXPORT mbxbuild pocheck kqview kqsamples; do
  [ -x "$bin/$tool" ] || { echo "sample.sh: $bin/$tool is missing; run scripts/build.sh" >&2; exit 1; }
done

# Directory names the DOS layer can see: 8.3 names only.
work=$(mktemp -d /tmp/POXXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/PO" "$work/NEW" "$work/OLD" "$work/MBX" "$work/RUN"
export QVCONFIG=$work/PELLORA.INI   # no configuration file: every setting has its default

step() {  # step <title> <stdin text> <command...>: shows the command, its screen, its code
  local title=$1 input=$2
  shift 2
  printf '\n==== %s\n$ %s\n' "$title" "$*"
  set +e
  printf '%b' "$input" | "$@"
  local code=$?
  set -e
  printf '\n[exit code %d]\n' "$code"
  return 0
}

echo "Sample post office in $work/PO (pobuild: LocalPO, password SECRET)"
"$bin/pobuild" "$work/PO"
ls -l "$work/PO"

step "Usage text" "" "$bin/POREPACK" -HELP
step "A user reorganises his own file (name and password typed at the prompts)" \
  'Smith, John\njohn\n' "$bin/POREPACK" "$work/PO"
step "A wrong password in batch mode" "" \
  "$bin/POREPACK" -BATCH -NAME=LocalPO -PASSWORD=wrong "-SOURCE=$work/PO"
step "The administrator: login, checks, claim of the post office, copy to a new directory" "" \
  "$bin/POREPACK" -BATCH -NAME=LocalPO -PASSWORD=SECRET "-SOURCE=$work/PO" "-TARGET=$work/NEW"

printf '\n==== The new directory\n'
ls -l "$work/NEW"
if [ -e "$work/PO/QVPODOWN" ]; then echo "QVPODOWN was left behind" >&2; exit 1; fi
printf '\n==== The source post office checks clean\n$ pocheck %s\n' "$work/PO"
"$bin/pocheck" "$work/PO"

# A drive letter maps through DOSDRIVE_<letter>; the run works from inside the drive too.
step "The same run through drive M: (DOSDRIVE_M=$work), from inside the drive" "" \
  env -C "$work" "DOSDRIVE_M=$work" "$bin/POREPACK" LocalPO SECRET 'M:\PO\'

echo
echo "Sample old mailbox in $work/OLD (mbxbuild: Olga Owner, password SECRET)"
"$bin/mbxbuild" "$work/OLD"
# MBXPORT writes its archive in the current directory, which must not be the new post office.
step "MBXPORT: the old mailbox becomes a new local post office" "" \
  env -C "$work/RUN" "$bin/MBXPORT" "Owner, Olga" SECRET "$work/OLD" "$work/MBX"
ls -l "$work/MBX"
step "POREPACK on the new post office (its name LocalPO, the mailbox's password)" "" \
  "$bin/POREPACK" -BATCH -NAME=LocalPO -PASSWORD=SECRET "-SOURCE=$work/MBX"
printf '\n==== The new post office checks clean\n$ pocheck %s\n' "$work/MBX"
"$bin/pocheck" "$work/MBX"

# The viewer: bundled samples from the fixture writers, each viewed through the view window
# by kqview, which prints the notifications and writes what the view shows as PNG.
pictures=$root/build/pictures
mkdir -p "$pictures" "$work/VIEW"
"$bin/kqsamples" "$work/VIEW"
head -c 6000 "$bin/kqview" > "$work/VIEW/PROGRAM.BIN"
step "kqview: a Quattro Pro for Windows notebook (read to its end)" "" \
  "$bin/kqview" --wait "$work/VIEW/SALES.WB1" "$pictures/kqview-notebook.png"
step "kqview: a FulText document through the document engine (read to its end)" "" \
  "$bin/kqview" --wait "$work/VIEW/LETTER.FTD" "$pictures/kqview-document.png"
step "kqview: FulText styles, tab stops, indents and alignment" "" \
  "$bin/kqview" --wait "$work/VIEW/STYLES.FTD" "$pictures/kqview-document-styles.png"
step "kqview: a Sprint document" "" \
  "$bin/kqview" --wait "$work/VIEW/NOTES.SPR" "$pictures/kqview-document-sprint.png"
step "kqview: a SmartWare II document with fonts, header, footer and a note" "" \
  "$bin/kqview" --wait "$work/VIEW/MEMO.SMT" "$pictures/kqview-document-smartware.png"
step "kqview: a notebook's 3-D bar graph through the vector engine" "" \
  "$bin/kqview" --size 1000x750 --wait --section 3 "$work/VIEW/GRAPHS.WB1" "$pictures/kqview-graph.png"
step "kqview: any file in hex, scrolled down 20 lines" "" \
  "$bin/kqview" --scroll 20 "$work/VIEW/PROGRAM.BIN" "$pictures/kqview-hex.png"
printf '\n==== Pictures of the views in %s\n' "$pictures"
ls -l "$pictures"/kqview-*.png

