#!/bin/bash
# Metafiles as programs write them (the fixtures, put together from the EMF record layouts) in an
# EMF spool file, played by the printer's print processor in page planes and in engine bands:
# every page puts its ink where its drawing is and nowhere else. A spool file with a damaged page
# (a record running past the file, counts or offsets past their record) is refused whole: nothing
# of it reaches the printer, and the job is in error.
set -euo pipefail
host=$1 emf=$2 modules=$3 data=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
root="$work/root"
fail() { echo "metafile_fixtures: $*"; exit 1; }
"$host" --root "$root" install --modules "$modules" --data "$data" > "$work/install.log"
"$emf" write "$work"
pages=$(wc -l < "$work/fixtures.txt")
port="$root/C/Output/printer.prn"

for mode in planes bands; do
  rm -f "$port"
  "$host" --root "$root" print-spool "$work/fixtures.spl" --mode "$mode" --paper A5 --timeout 900 > "$work/$mode.log" 2>&1 ||
    { cat "$work/$mode.log"; fail "$mode: the fixtures did not print"; }
  grep -q "^job [0-9]*: .* $pages pages spooled" "$work/$mode.log" || { cat "$work/$mode.log"; fail "$mode: not $pages pages"; }
  cp "$port" "$work/$mode.prn"
  "$emf" check "$work/$mode.prn" 600 > "$work/$mode.ink" || { grep "NOT WHERE\|sides for" "$work/$mode.ink"; fail "$mode: ink out of place"; }
done

while IFS=$'\t' read -r n name; do
  rm -f "$port"
  if "$host" --root "$root" print-spool "$work/damaged-$n.spl" --timeout 60 > "$work/damaged-$n.log" 2>&1; then
    cat "$work/damaged-$n.log"; fail "$name: a damaged spool file is reported printed"
  fi
  grep -q "could not be sent" "$work/damaged-$n.log" || { cat "$work/damaged-$n.log"; fail "$name: no error"; }
  [ ! -s "$port" ] || fail "$name: $(stat -c %s "$port") bytes of the job reached the printer"
  "$host" --root "$root" jobs > "$work/damaged-$n.jobs"
  id=$(sed -n "s/^job \([0-9]*\)  \"damaged-$n.spl\"  error.*/\1/p" "$work/damaged-$n.jobs")
  [ -n "$id" ] || { cat "$work/damaged-$n.jobs"; fail "$name: the job is not listed in error"; }
  "$host" --root "$root" jobs --delete "$id" > /dev/null
done < "$work/damaged.txt"
echo "metafile_fixtures: passed"
