#!/bin/bash
# One job through zrkvhost, the language monitor and the Standard TCP/IP port "USB001" to
# zrkvprinter misbehaving as the case asks, and what the printer got:
#   slow         a printer that reads SIZE bytes (4M) at RATE (1M per second) and sends its
#                status every 250 ms: the job arrives byte for byte and is reported printed
#   reset        a printer that resets the connection 64 KiB before the end: the job is reported
#                failed, never printed
#   pause        a printer that reads nothing for its first 6 s (past the port's 5 s write
#                time-out): the busy window holds and the job arrives byte for byte
#   ffless       a printer reading SIZE (2M) at RATE (1M) that sends status blocks without their
#                form feed every 100 ms: the job arrives byte for byte
#   drip         the same printer sending every answer four bytes at a time, 200 ms apart
#   crawl        a printer reading 256K at 10K per second through a 64 KiB receive buffer, with
#                its status each second: it takes the job's tail long after the spooler has
#                written it, and the job arrives byte for byte
#   finearly     a printer that ends its side (FIN) 128 KiB before the end of a 4M job, leaves the
#                rest unread and closes a second later: the job is reported failed, never printed
#   halfopen     a printer that ends its side at connect and reads the whole job: the job arrives
#                byte for byte and is reported printed
#   halfreset    the same printer resetting the connection at 4,100,000 bytes of a 4M job: failed
#   unplug       a printer unplugged 64 KiB before the end of a 2M job (its connection resets, its
#                control port goes silent): the job is reported failed, and the printer has every
#                byte up to where it went, none after
#   paperout     a printer out of paper for STALL ms (1500) after 2 MiB of a 4M job (status 47000,
#                reading nothing), then refilled: writes fail meanwhile (the port's writes wait
#                300 ms at most), the job shows paper out, and arrives whole, once, printed
#   jam          the same with a paper jam (40051) for STALL ms after 1 MiB of a 2M job
#   goneinerror  a printer out of paper after 1 MiB that is switched off 1.5 s later (its
#                connection resets): failed, with the job's start and nothing else at the printer
#   finlate      a printer that ends its side 128 KiB before the end of a 1M job and closes 5 s
#                later: failed, never printed
#   stopread     a printer that stops reading after 1 MiB of a 2M job and stays ready: failed
#                after one busy window (3 s here), not two
#   headerreset  a printer that resets the connection inside the status header: failed after the
#                busy window (3 s here; once, not again for its end), with nothing of the job at
#                the printer
# Usage: print_path.sh HOST PRINTER MODULES DATA WORK CASE. SIZE and RATE (bytes, K or M) change
# the job and the slow printer's rate; SIZE=10M makes the 10 MiB case. WRITE_LIMIT (ms, empty for
# none) is how long the port's writes wait at most in the cases of a printer that needs someone. The line "case ..." gives
# the seconds print-raw took.
set -euo pipefail
host=$1 printer=$2 modules=$3 data=$4 work=$5 case=$6
size=${SIZE:-}
buffer=256K
switches=()
install=()
window=
limit=${WRITE_LIMIT-300}
said=
expect=printed
case "$case" in
  slow) size=${size:-4M}; switches=(--read-rate "${RATE:-1M}" --status-every 250) ;;
  reset) size=${size:-2M}; expect=failed ;;
  pause) size=${size:-8M}; switches=(--stall 6000) ;;
  ffless) size=${size:-2M}; switches=(--read-rate "${RATE:-1M}" --no-form-feed --status-every 100) ;;
  drip) size=${size:-2M}; switches=(--read-rate "${RATE:-1M}" --drip 200) ;;
  crawl) size=${size:-256K}; buffer=64K; switches=(--read-rate "${RATE:-10K}" --status-every 1000) ;;
  finearly) size=${size:-4M}; expect=failed ;;
  halfopen) size=${size:-4M}; switches=(--fin-at-connect) ;;
  halfreset) size=${size:-4M}; expect=failed; switches=(--fin-at-connect --reset-after 4100000) ;;
  unplug) size=${size:-2M}; expect=failed ;;
  paperout) size=${size:-4M}; said="paper out"; install=(${limit:+--write-timeout "$limit"})
    switches=(--stall "${STALL:-1500}" --stall-after 2M --stall-code 47000) ;;
  jam) size=${size:-2M}; said="paper jam"; install=(${limit:+--write-timeout "$limit"})
    switches=(--stall "${STALL:-1500}" --stall-after 1M --stall-code 40051) ;;
  goneinerror) size=${size:-2M}; expect=failed; install=(${limit:+--write-timeout "$limit"})
    switches=(--stall 1500 --stall-after 1M --stall-code 47000 --stall-reset) ;;
  finlate) size=${size:-1M}; expect=failed ;;
  stopread) size=${size:-2M}; expect=failed; window=3; install=(--write-timeout 300 --retry-timeout 3)
    switches=(--stall 30000 --stall-after 1M) ;;
  headerreset) size=${size:-1M}; expect=failed; window=3; install=(--retry-timeout 3); switches=(--reset-after 40) ;;
  *) echo "print_path: unknown case $case"; exit 2 ;;
esac
rm -rf "$work"
mkdir -p "$work/saved"
bytes=$(numfmt --from=iec "$size")
head -c "$bytes" /dev/urandom > "$work/job.bin"
# The monitor's status header before the job: UEL, three dialogue lines, UEL.
header=91
if [ "$case" = reset ]; then switches=(--reset-after $((header + bytes - 65536))); fi
if [ "$case" = finearly ]; then switches=(--fin-after $((header + bytes - 131072))); fi
if [ "$case" = finlate ]; then switches=(--fin-after $((header + bytes - 131072)) --fin-close 5000); fi
if [ "$case" = unplug ]; then switches=(--unplug-after $((header + bytes - 65536))); fi
# A printer's receive buffer is small: a slow one holds the host up, not the kernel's buffers.
"$printer" --connections 1 --seconds 120 --save "$work/saved" --receive-buffer "$buffer" "${switches[@]}" > "$work/printer.log" &
emulator=$!
trap 'kill "$emulator" 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^data ' "$work/printer.log" 2>/dev/null && break; sleep 0.1; done
read -r _ dataPort _ controlPort < "$work/printer.log"
"$host" --root "$work/root" install --modules "$modules" --data "$data" --port USB001 \
  --address "127.0.0.1:$dataPort" --control "$controlPort" "${install[@]}" > "$work/install.log"
start=$(date +%s%N)
result=printed
"$host" --root "$work/root" print-raw "$work/job.bin" --timeout 100 > "$work/print-raw.log" 2>&1 || result=failed
finish=$(date +%s%N)
wait "$emulator" || true
trap - EXIT
cat "$work/printer.log"
same=differ
cmp -s "$work/job.bin" "$work/saved/job-1.bin" && same=identical
arrived=$(sed -n 's/^connection 1: \([0-9]*\) bytes.*/\1/p' "$work/printer.log")
echo "case $case: $(( (finish - start) / 1000000 )) ms, $bytes bytes, $result, job bytes $same, $arrived of $((header + bytes)) arrived"
# A printer that stops reading fails the job once the busy window has passed: once, not again for
# the job's end.
if [ -n "$window" ] && [ $(( (finish - start) / 1000000 )) -ge $(( window * 1800 )) ]; then
  echo "print_path: the job took more than one busy window ($window s) to fail"
  exit 1
fi
[ "$result" = "$expect" ] || { echo "print_path: the job was $result, not $expect"; cat "$work/print-raw.log"; exit 1; }
# What came before the printer went is the job's own start, whatever the outcome (a printer that
# went inside the status header has only the header's start).
if [ "$case" = headerreset ]; then
  [ "$arrived" -le "$header" ] || { echo "print_path: the printer got job bytes after it reset"; exit 1; }
elif ! cmp -s -n "$(stat -c %s "$work/saved/job-1.bin")" "$work/job.bin" "$work/saved/job-1.bin"; then
  echo "print_path: the printer got bytes that are not the job's"
  exit 1
fi
if [ "$expect" = printed ] && [ "$same" != identical ]; then
  echo "print_path: the printer got other bytes than the job"
  exit 1
fi
# Once, on one connection: a job that waited for its printer was not sent again.
if [ "$expect" = printed ] && [ "$(grep -c '^connection ' "$work/printer.log")" != 1 ]; then
  echo "print_path: the printer had more than one connection"
  exit 1
fi
if [ -n "$said" ] && ! grep -q "^job [0-9]*: error - printing: $said" "$work/print-raw.log"; then
  echo "print_path: the job never showed \"$said\" while it waited"
  cat "$work/print-raw.log"
  exit 1
fi
echo "print_path $case: passed"
