#!/bin/bash
# Job Options' rotate boxes turn every page of a job alike, the first one too: portrait pages by
# 180 degrees, landscape pages the other way across the sheet (90 where they lie at 270 unturned).
# Both models, both rendering modes, the document straight to the driver and journaled through
# the print processor; a document whose first page is portrait and one whose first page is
# landscape, each read back from the decoded job's page marks.
set -euo pipefail
host=$1 job=$2 modules=$3 data=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
root="$work/root"
fail() { echo "print_turns: $*"; exit 1; }

"$host" --root "$root" install --modules "$modules" --data "$data" --printer colour > "$work/install.log"
"$host" --root "$root" install --modules "$modules" --data "$data" --printer mono --model "Zordata NV M2210" \
  >> "$work/install.log"

# turns NAME [options]: the pages' turns on their sheets, "1:180 2:90 ..." in page order.
turns() {
  local name=$1
  shift
  "$host" --root "$root" print --content none --paper A5 --pages 3 --title "$name" "$@" > "$work/$name.log" 2>&1 ||
    { cat "$work/$name.log"; fail "$name: print failed"; }
  "$job" "$root/C/Output/printer.prn" --marks > "$work/$name.job" || { cat "$work/$name.job"; fail "$name: no job"; }
  sed -n 's/^mark side [0-9]*: page \([0-9]*\) turned \([0-9]*\) .*/\1:\2/p' "$work/$name.job" | sort -n | paste -sd' '
}

cells=0
for printer in colour mono; do
  for mode in planes bands; do
    for journal in off on; do
      # Each model, mode and road prints one of the two documents, and each document is printed
      # on both models, in both modes and on both roads.
      if [ $(( (cells + cells / 4) % 2 )) = 0 ]; then
        doc=portrait-first want="1:180 2:90 3:180" pages=(--landscape 2)
      else
        doc=landscape-first want="1:90 2:180 3:90" pages=(--landscape 1,3)
      fi
      name="$printer-$mode-journal-$journal-$doc"
      got=$(turns "$name" --printer "$printer" --mode "$mode" --journal "$journal" --rotate both "${pages[@]}")
      [ "$got" = "$want" ] || fail "$name: the pages lie $got, not $want"
      # A journaled document is spooled as its EMF spool file, which is not what the port gets.
      read -r port spooled < <(sed -n 's/.*, \([0-9]*\) bytes at the port (\([0-9]*\) bytes spooled).*/\1 \2/p' "$work/$name.log")
      if [ "$journal" = on ]; then [ "$port" != "$spooled" ]; else [ "$port" = "$spooled" ]; fi ||
        fail "$name: $spooled bytes spooled for $port at the port, journaled $journal"
      echo "$name: $got"
      cells=$((cells + 1))
    done
  done
done
echo "print_turns: passed ($cells jobs)"
