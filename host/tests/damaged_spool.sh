#!/bin/bash
# EMF spool files given to the printer as they are, played by its print processor through the
# graphics DLL: a sound file prints whole; a file with a damaged record on a later page puts the
# job in error before anything of it reaches the printer (never the first sheets without the job
# end), and the host says so; a page that fails only as it plays ends the job after the sheets
# before it.
set -euo pipefail
host=$1 job=$2 modules=$3 data=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
root="$work/root"
fail() { echo "damaged_spool: $*"; exit 1; }
"$host" --root "$root" install --modules "$modules" --data "$data" > "$work/install.log"
grep -q "print processor ZRKVPP2" "$work/install.log" || { cat "$work/install.log"; fail "no print processor"; }

# Little-endian words, written as bytes.
u32() {
  local v
  for v in "$@"; do
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)))"
  done
}
# A brush of the colour (0x00BBGGRR) selected and a blit of it over a square of the page.
fill() { u32 39 24 1 0 "$1" 0 37 12 1 76 100 600 600 2999 2999 600 600 2400 2400 0xF00021 0 0 0x3F800000 0 0 0x3F800000 0 0 0 0 0 0 0 0; }
# A source blit whose DIB header is at $1 in the record, $2 x $3 dots of 32 bits, given $4 bytes.
image() {
  u32 76 $((100 + 40 + $4)) 600 600 2999 2999 600 600 2400 2400 0xCC0020 0 0 0x3F800000 0 0 0x3F800000 0 0 0 0 \
    "$1" 40 140 "$4" 40 "$2" "$3" $((32 << 16 | 1)) 0 0 0 0 0 0
  head -c "$4" /dev/zero
}
# Text in a font of the height $1 and width $2 (pixels; a height far past any a font can be made
# at passes the record check and fails only when the page plays; a size past any coordinate is
# refused with the record).
text() {
  u32 82 104 2 "$1" "${2:-0}" 0 0 400 0 0
  printf 'A\0r\0i\0a\0l\0'
  head -c 54 /dev/zero
  u32 37 12 2 84 80 0 0 100 100 1 0 0 500 500 1 76 0 0 0 0 0 0
  printf 'A\0\0\0'
}
# A page metafile around the records of file $1.
page() {
  local body=$1 size
  size=$(stat -c %s "$body")
  u32 1 108 0 0 4000 6000 0 0 20000 30000 0x464D4520 0x10000 $((108 + size + 20)) 3 2 0 0 0 4800 7000 200 290 0 0 0 0 0
  cat "$body"
  u32 14 20 0 16 20
}
# A spool file of the given page metafiles, each with its end record.
spool() {
  local p size
  u32 0x10000 16 0 0
  for p in "$@"; do
    size=$(stat -c %s "$p")
    u32 0x0C "$size"
    cat "$p"
    u32 0x0D 8 $((size + 8)) 0
  done
}
fill 0x0000FF > "$work/red.emr"
fill 0xFF0000 > "$work/blue.emr"
text -100000 > "$work/unmakeable-font.emr"
text -100 0xB9000000 > "$work/absurd-width.emr"
image 4000 50 30 6000 > "$work/bad-offset.emr"
image 100 32768 32768 256 > "$work/huge.emr"
for b in red blue bad-offset huge unmakeable-font absurd-width; do page "$work/$b.emr" > "$work/$b.emf"; done
spool "$work/red.emf" "$work/blue.emf" > "$work/sound.spl"
spool "$work/red.emf" "$work/bad-offset.emf" > "$work/bad-offset.spl"
spool "$work/red.emf" "$work/huge.emf" > "$work/huge.spl"
spool "$work/red.emf" "$work/unmakeable-font.emf" > "$work/unmakeable-font.spl"
spool "$work/red.emf" "$work/absurd-width.emf" > "$work/absurd-width.spl"

port="$root/C/Output/printer.prn"
# A spool file as the spooler keeps it, captured from a printer whose port cannot take the job:
# its header holds the document's name. Given back as it is, it is sound: its three pages spool
# and print whole, as the booklet they were drawn for.
"$host" --root "$root" install --printer Later --port 'C:\Output\later\printer.prn' --modules "$modules" --data "$data" > /dev/null
rm -rf "$root/C/Output/later"
"$host" --root "$root" print --printer Later --pages 3 --layout booklet --content text --title "Captured pages" --timeout 30 > "$work/later.log" 2>&1 &&
  fail "printed to a folder that is not there"
later=$("$host" --root "$root" jobs --printer Later | sed -n 's/^job \([0-9]*\) .*  error .*/\1/p')
[ -n "$later" ] || fail "the job to capture is not in error"
cp "$(printf '%s/C/Windows/System32/spool/PRINTERS/%05u.SPL' "$root" "$later")" "$work/captured.spl"
"$host" --root "$root" jobs --printer Later --delete "$later" > /dev/null
[ "$(od -An -tu4 -j4 -N4 "$work/captured.spl" | tr -d ' ')" -gt 16 ] || fail "the captured header holds no name"
"$host" --root "$root" print-spool "$work/captured.spl" > "$work/captured.log" 2>&1 || { cat "$work/captured.log"; fail "the captured file did not print"; }
cat "$work/captured.log"
grep -q "^job [0-9]*: $(stat -c %s "$work/captured.spl") bytes, 3 pages spooled" "$work/captured.log" || fail "the captured file's pages are not spooled"
"$job" "$port" > "$work/captured.job" || { cat "$work/captured.job"; fail "the captured file's job does not decode"; }
grep -q "2 sides on 1 sheet, 0 lone discard marks, job header yes, trailer yes" "$work/captured.job" || { head -1 "$work/captured.job"; fail "the captured job is not whole"; }
# Played with the settings it was drawn with: the booklet it was, on one sheet.
[ "$(grep '^side .* pages:' "$work/captured.job" | paste -sd'|')" = "side 1: front; pages: 1 turned 90|side 2: back; pages: 2 turned 90, 3 turned 90" ] ||
  { grep '^side' "$work/captured.job"; fail "the captured booklet is not printed as one"; }
rm -f "$port"

"$host" --root "$root" print-spool "$work/sound.spl" > "$work/sound.log" 2>&1 || { cat "$work/sound.log"; fail "the sound file did not print"; }
"$job" "$port" > "$work/sound.job" || { cat "$work/sound.job"; fail "the sound file's job does not decode"; }
grep -q " on 2 sheets, 0 lone discard marks, job header yes, trailer yes" "$work/sound.job" || { head -1 "$work/sound.job"; fail "the sound job is not whole"; }
grep -q "^printed: 2 sheets, 2 sides, one-sided" "$work/sound.log" || { cat "$work/sound.log"; fail "the sound file is not two sheets"; }

for damaged in bad-offset huge absurd-width; do
  rm -f "$port"
  if "$host" --root "$root" print-spool "$work/$damaged.spl" --timeout 30 > "$work/$damaged.log" 2>&1; then
    cat "$work/$damaged.log"; fail "$damaged: a damaged spool file is reported printed"
  fi
  grep -q "could not be sent" "$work/$damaged.log" || { cat "$work/$damaged.log"; fail "$damaged: no error"; }
  [ ! -s "$port" ] || { "$job" "$port" | head -3; fail "$damaged: $(stat -c %s "$port") bytes of the job reached the printer"; }
  "$host" --root "$root" jobs > "$work/$damaged.jobs"
  grep -q "\"$damaged.spl\"  error .*spool file is damaged: a record cannot be played" "$work/$damaged.jobs" ||
    { cat "$work/$damaged.jobs"; fail "$damaged: the job is not listed in error, saying why"; }
  id=$(sed -n "s/^job \([0-9]*\)  \"$damaged.spl\".*/\1/p" "$work/$damaged.jobs")
  "$host" --root "$root" jobs --delete "$id" > /dev/null
done
# Sound records, but page 2 fails as it plays: the printer has sheet 1 and the job's end, and the
# job is in error.
rm -f "$port"
if "$host" --root "$root" print-spool "$work/unmakeable-font.spl" --timeout 30 > "$work/unmakeable-font.log" 2>&1; then
  cat "$work/unmakeable-font.log"; fail "a page that failed is reported printed"
fi
"$job" "$port" > "$work/unmakeable-font.job" || { cat "$work/unmakeable-font.job"; fail "the given-up job does not decode"; }
grep -q "1 side on 1 sheet, 0 lone discard marks, job header yes, trailer yes" "$work/unmakeable-font.job" ||
  { head -1 "$work/unmakeable-font.job"; fail "the printer is not given sheet 1 and the job's end"; }
"$host" --root "$root" jobs | grep -q '"unmakeable-font.spl"  error' || fail "the given-up job is not listed in error"
echo "damaged_spool: passed"
