#!/bin/bash
# The host prints the test scenes: the colour test page in the driver's page planes, a small scene
# in EngineBandMode, the 4-up scene on one sheet and a journaled booklet (the bytes that reached
# the port reported beside the spooled ones), each job decoding into the sheets expected; a scene
# or a rendering mode it does not know is refused with the list of known ones.
set -euo pipefail
host=$1 job=$2 modules=$3 data=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
root="$work/root"
fail() { echo "print_scenes: $*"; exit 1; }

"$host" --root "$root" install --modules "$modules" --data "$data" > "$work/install.log"
print() {  # print NAME SHEETS [options]
  local name=$1 sheets=$2
  shift 2
  "$host" --root "$root" print "$@" > "$work/$name.log" 2>&1 || { cat "$work/$name.log"; fail "$name: print failed"; }
  "$job" "$root/C/Output/printer.prn" > "$work/$name.job" || { cat "$work/$name.job"; fail "$name: the job does not decode"; }
  grep -q " sides\? on $sheets sheets\?," "$work/$name.job" || { head -1 "$work/$name.job"; fail "$name: not $sheets sheet(s)"; }
}
print colour-test 1 --content scene --pages 1
grep -q "of colour-test in page planes" "$work/colour-test.log" || { cat "$work/colour-test.log"; fail "not the colour test page"; }
print mixed-bands 1 --content mixed --pages 1 --mode bands
grep -q "of mixed in engine bands" "$work/mixed-bands.log" || { cat "$work/mixed-bands.log"; fail "not in engine bands"; }
print nup 1 --content nup --pages 4 --nup 4
# A journaled document: the spooler keeps an EMF spool file, and the host says what reached the
# port beside it.
print booklet 1 --content text --pages 4 --layout booklet
grep -q "^job [0-9]* printed to C:\\\\Output\\\\printer.prn: 4 pages, $(stat -c %s "$root/C/Output/printer.prn") bytes at the port ([0-9]* bytes spooled);" \
  "$work/booklet.log" || { cat "$work/booklet.log"; fail "booklet: not the bytes at the port"; }
grep -q ", 2 sides on 1 sheet," "$work/booklet.job" || { head -1 "$work/booklet.job"; fail "booklet: not two sides on one sheet"; }

if "$host" --root "$root" print --content nothing > "$work/bad-content.log" 2>&1; then fail "an unknown scene printed"; fi
grep -q 'bad --content "nothing": scene, text, lines' "$work/bad-content.log" || { cat "$work/bad-content.log"; fail "no list of scenes"; }
if "$host" --root "$root" print --mode sideways > "$work/bad-mode.log" 2>&1; then fail "an unknown mode printed"; fi
grep -q "bad --mode: planes or bands" "$work/bad-mode.log" || { cat "$work/bad-mode.log"; fail "no list of modes"; }
echo "print_scenes: passed"
