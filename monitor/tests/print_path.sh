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
#   finlate      a printer that ends its side 128 KiB before the end of a 1M job and closes 3 s
#                later (well inside the port's wait for a reset): failed, never printed
#   stopread     a printer that stops reading after 1 MiB of a 2M job and stays ready: failed
#                after one busy window (6 s here), not two; once it has failed the printer reads
#                on, and gets nothing more of it
#   headerreset  a printer that resets the connection inside the status header: failed after the
#                busy window (6 s here; once, not again for its end), with nothing of the job at
#                the printer
#   offline      a printer that is not there when the job is printed (its connections refused),
#                switched on once `status` has said the job waits for it, and on a second later:
#                the job waits, saying the printer cannot be reached, and arrives whole, once,
#                printed
#   hangup       a printer that reads the whole job, ends its side before the host ends its own and
#                closes a second later: printed, once
#   hangupunread a printer that ends its side with the job's last 34,395 bytes unread and closes 2 s
#                later: failed
#   hostfirst    a printer that leaves the job's last 34,395 bytes unread and hangs up (resets) 2 s
#                after the host has ended its side: failed
#   tailpaperout a printer out of paper with only the job's last 120 KiB unread (in the host's and
#                its own socket buffers; a busy window of 3 s), refilled once `status` has said the
#                job waits for it (and STALL ms, 4000, have passed): the end waits, the job shows
#                paper out, and arrives whole, once, printed
#   nomemory, processing, notavailable
#                a printer in the alarm state 30090 (out of memory), 40825 (processing) or 40057
#                (not available) after 1 MiB of a 2M job, reading nothing, until `status` has said
#                the job waits for it (and STALL ms, 1000, have passed), then reading on: writes
#                fail meanwhile and the job waits, in words, and arrives whole, once, printed
#   alarmstays   the same printer staying out of memory: failed after one busy window (6 s here)
#   stalestatus  a host killed while its job waits on a printer out of paper, the printer then
#                switched off and on again taking nothing: `status` no longer says paper out, and
#                the next job fails after its busy window (3 s here) rather than waiting on the
#                paper out that nobody can clear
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
watch=  # the printer holds on until `status` has shown the job waiting for it
bound=  # ms: the job ends sooner than this
most=   # bytes: a printer that reads on once the job has failed gets no more than this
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
  stopread) size=${size:-2M}; expect=failed; window=6; install=(--write-timeout 300 --retry-timeout 6)
    switches=(--stall 1000 --stall-after 1M --stall-until "$work/release"); most=1048576 ;;
  headerreset) size=${size:-1M}; expect=failed; window=6; install=(--retry-timeout 6); switches=(--reset-after 40) ;;
  offline) size=${size:-1M}; said="the printer cannot be reached"; watch=1 ;;
  hangup) size=${size:-4M} ;;
  hangupunread) size=${size:-4M}; expect=failed ;;
  hostfirst) size=${size:-4M}; expect=failed ;;
  tailpaperout) size=${size:-4M}; said="paper out"; watch=1; buffer=64K; install=(--retry-timeout 3) ;;
  nomemory|processing|notavailable) size=${size:-2M}; watch=1
    install=(${limit:+--write-timeout "$limit"} --retry-timeout 60)
    code=$(case "$case" in nomemory) echo 30090 ;; processing) echo 40825 ;; *) echo 40057 ;; esac)
    said=$(case "$case" in nomemory) echo "out of memory" ;; processing) echo processing ;; *) echo "not available" ;; esac)
    switches=(--stall "${STALL:-1000}" --stall-after 1M --stall-code "$code" --stall-until "$work/release") ;;
  alarmstays) size=${size:-2M}; expect=failed; window=6; install=(--write-timeout 300 --retry-timeout 6)
    switches=(--stall 1000 --stall-after 1M --stall-code 30090 --stall-until "$work/release"); most=1048576 ;;
  stalestatus) size=${size:-2M}; expect=failed; said="paper out"; watch=1; bound=30000
    install=(--write-timeout 300 --retry-timeout 3); switches=(--stall 600000 --stall-after 1M --stall-code 47000) ;;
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
if [ "$case" = finlate ]; then switches=(--fin-after $((header + bytes - 131072)) --fin-close 3000); fi
if [ "$case" = unplug ]; then switches=(--unplug-after $((header + bytes - 65536))); fi
if [ "$case" = hangup ]; then switches=(--fin-after $((header + bytes)) --fin-close 1000); fi
if [ "$case" = hangupunread ]; then switches=(--fin-after $((header + bytes - 34395)) --fin-close 2000); fi
if [ "$case" = hostfirst ]; then switches=(--unread-after $((header + bytes - 34395)) --fin-close 2000); fi
if [ "$case" = tailpaperout ]; then
  switches=(--stall "${STALL:-4000}" --stall-after $((header + bytes - 122880)) --stall-code 47000
    --stall-until "$work/release")
fi
# A printer's receive buffer is small: a slow one holds the host up, not the kernel's buffers.
start_printer() {
  "$printer" --connections 1 --seconds 120 --save "$work/saved" --receive-buffer "$buffer" "$@" "${switches[@]}" \
    > "$work/printer.log" &
  emulator=$!
  trap 'kill "$emulator" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do grep -q '^data ' "$work/printer.log" 2>/dev/null && break; sleep 0.1; done
  read -r _ dataPort _ controlPort < "$work/printer.log"
}
install_printer() {
  "$host" --root "$work/root" install --modules "$modules" --data "$data" --port USB001 \
    --address "127.0.0.1:$dataPort" --control "$controlPort" "${install[@]}" > "$work/install.log"
}
emulator=
if [ "$case" = offline ]; then
  # Not there when the job comes: the printer's ports are learnt from a short run of its own, and
  # it is switched on only once the job has been seen waiting for it.
  "$printer" --connections 0 --seconds 1 > "$work/probe.log"
  read -r _ dataPort _ controlPort < "$work/probe.log"
  install_printer
else
  start_printer
  install_printer
fi
start=$(date +%s%N)
result=printed
"$host" --root "$work/root" print-raw "$work/job.bin" --timeout 100 > "$work/print-raw.log" 2>&1 &
printing=$!
# The busy window is timed from the job's being spooled whole, not the host's start-up.
sent=$start
if [ -n "$window" ]; then
  for _ in $(seq 400); do
    grep -q "bytes spooled for" "$work/print-raw.log" 2>/dev/null && break
    kill -0 "$printing" 2>/dev/null || break
    sleep 0.05
  done
  sent=$(date +%s%N)
  # ... to the moment the host says the job failed, not its exit.
  for _ in $(seq 1200); do
    grep -q "(error [0-9]*)" "$work/print-raw.log" 2>/dev/null && break
    kill -0 "$printing" 2>/dev/null || break
    sleep 0.05
  done
  failedAt=$(date +%s%N)
fi
# What `status` says of the printer and the job while the job waits, from another process; the
# printer goes on once it has been seen (or the job has ended).
seen=
if [ -n "$watch" ]; then
  for _ in $(seq 600); do
    kill -0 "$printing" 2>/dev/null || break
    "$host" --root "$work/root" status > "$work/status.now" 2>&1 || true
    cat "$work/status.now" >> "$work/status.log"
    grep -q "^job [0-9]* waits for the printer: error - printing: $said" "$work/status.now" && seen=1 && break
    sleep 0.1
  done
  if [ "$case" = offline ]; then start_printer --data "$dataPort" --control "$controlPort" --off-for 1000; fi
  touch "$work/release"
fi
if [ "$case" = stalestatus ]; then
  # The host dies with the paper out it set; the printer is switched off, then on again taking
  # nothing, and another host sends the next job.
  kill -KILL "$printing"
  wait "$printing" 2>/dev/null || true
  kill -TERM "$emulator"
  wait "$emulator" || true
  "$host" --root "$work/root" status > "$work/status.after" 2>&1 || true
  if grep -q '^status .*paper out' "$work/status.after"; then
    echo "print_path: status still says paper out, set by a process that is gone"
    cat "$work/status.after"
    exit 1
  fi
  switches=(--stall 1000 --stall-after 0 --stall-until "$work/release.2"); most=0
  start_printer --data "$dataPort" --control "$controlPort"
  start=$(date +%s%N)
  "$host" --root "$work/root" print-raw "$work/job.bin" --timeout 60 > "$work/print-raw.log" 2>&1 || result=failed
else
  wait "$printing" || result=failed
fi
finish=$(date +%s%N)
# A printer held until now reads on: what the host gave up on must not reach it.
touch "$work/release" "$work/release.2"
if [ -z "$emulator" ]; then start_printer --data "$dataPort" --control "$controlPort"; fi
# The printer has the job's connection by now, or never will: its report comes once it has
# closed, or when it is told to stop.
for _ in $(seq 100); do kill -0 "$emulator" 2>/dev/null || break; sleep 0.1; done
kill -TERM "$emulator" 2>/dev/null || true
wait "$emulator" || true
trap - EXIT
cat "$work/printer.log"
same=differ
cmp -s "$work/job.bin" "$work/saved/job-1.bin" && same=identical
arrived=$(sed -n 's/^connection 1: \([0-9]*\) bytes.*/\1/p' "$work/printer.log")
echo "case $case: $(( (finish - start) / 1000000 )) ms, $bytes bytes, $result, job bytes $same, $arrived of $((header + bytes)) arrived"
# A printer that stops reading fails the job once the busy window has passed: once, not again for
# the job's end. The window is long beside what a loaded machine adds to the time to notice it
# (sending the job's first MiB, the host's reaction), so that only a second window passes the mark.
if [ -n "$window" ] && [ $(( (failedAt - sent) / 1000000 )) -ge $(( window * 1800 )) ]; then
  echo "print_path: the job took more than one busy window ($window s) to fail: $(( (failedAt - sent) / 1000000 )) ms once spooled"
  exit 1
fi
if [ -n "$most" ] && [ "${arrived:-0}" -gt "$most" ]; then
  echo "print_path: the printer read on to $arrived bytes after the job had failed (at most $most)"
  exit 1
fi
if [ -n "$bound" ] && [ $(( (finish - start) / 1000000 )) -ge "$bound" ]; then
  echo "print_path: the job took $bound ms or more to end"
  cat "$work/print-raw.log"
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
if [ -n "$said" ] && [ "$case" != stalestatus ] && ! grep -q "^job [0-9]*: error - printing: $said" "$work/print-raw.log"; then
  echo "print_path: the job never showed \"$said\" while it waited"
  cat "$work/print-raw.log"
  exit 1
fi
if [ -n "$watch" ] && [ -z "$seen" ]; then
  echo "print_path: status never said the job waits because of \"$said\""
  sort -u "$work/status.log"
  exit 1
fi
echo "print_path $case: passed"
