#!/bin/bash
# A printer that answers paper out while it takes a job: `print` says so at its end, and
# `status` from another process, while the job is sent, gives the printer's own words for the
# code in the port's shared status block.
set -euo pipefail
host=$1 printer=$2 modules=$3 data=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
# The printer reads slowly, and its answers come in so slowly that the poll at the first write
# has none yet: it is the later polls, while the job is still on its way, that hear paper out.
# It reads slowly until this script has seen what it looks for (or given up), so the job is on
# its way for as long as the looks take, however slowly they run.
release=$work/release
"$printer" --code 47000 --read-rate 64K --read-rate-until "$release" --receive-buffer 64K --drip 25 \
  --connections 1 --seconds 300 < /dev/null > "$work/printer.log" &
emulator=$!
printing=
trap 'touch "$release"; kill "$emulator" ${printing:+"$printing"} 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^data ' "$work/printer.log" 2>/dev/null && break; sleep 0.1; done
read -r _ dataPort _ controlPort < "$work/printer.log"
"$host" --root "$work/root" install --modules "$modules" --data "$data" --port USB001 \
  --address "127.0.0.1:$dataPort" --control "$controlPort" > "$work/install.log"
"$host" --root "$work/root" print --pages 1 --title "Paper out" --timeout 280 > "$work/print.log" 2>&1 &
printing=$!
# The spooler's status for the printer (as the monitor set it), the printer's own words, and
# print's own report of the status; the printer holds the job until all three have been seen.
spooler= own= said=
for _ in $(seq 2000); do
  [ -n "$spooler" ] && [ -n "$own" ] && [ -n "$said" ] && break
  kill -0 "$printing" 2>/dev/null || break
  "$host" --root "$work/root" status > "$work/status.log" 2>&1 || true
  grep -q "^status paper out" "$work/status.log" && spooler=1
  grep -q "^printer's own status: paper out" "$work/status.log" && cp "$work/status.log" "$work/own.log" && own=1
  grep -q "^printer: .*paper out" "$work/print.log" && said=1
  sleep 0.05
done
touch "$release"
wait "$printing" || { cat "$work/print.log"; echo "print failed"; exit 1; }
printing=
cat "$work/print.log"
tail -1 "$work/print.log" | grep -q "printer .*while printing: .*paper out" ||
  { echo "print did not say the printer was out of paper"; exit 1; }
[ -n "$spooler" ] || { cat "$work/status.log"; echo "the spooler's printer status never said paper out"; exit 1; }
[ -n "$own" ] || { cat "$work/status.log"; echo "status never gave the printer's words for code 47000"; exit 1; }
grep -F "printer's own status:" "$work/own.log"
grep -q "^printer's own status: paper out (alarm) (code 47000, online" "$work/own.log"
echo "printer_says_paper_out: passed"
