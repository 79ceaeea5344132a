#!/bin/bash
# One queue for every zrkvhost of a root. A printer that stops reading (the emulator, stopped)
# holds a job while its zrkvhost is killed; another zrkvhost lists the job, and the next one that
# prints sends it again whole. A job whose port refuses it stays listed with its error until it is
# restarted or deleted from another zrkvhost.
set -euo pipefail
host=$1 printer=$2 modules=$3 data=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
"$printer" --connections 3 --seconds 60 < /dev/null > "$work/printer.log" &
emulator=$!
sender=
trap 'kill -CONT "$emulator" 2>/dev/null || true; kill "$emulator" 2>/dev/null || true;
      [ -n "$sender" ] && kill -9 "$sender" 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^data ' "$work/printer.log" 2>/dev/null && break; sleep 0.1; done
read -r _ dataPort _ controlPort < "$work/printer.log"
root=$work/root
"$host" --root "$root" install --modules "$modules" --data "$data" --port USB001 \
  --address "127.0.0.1:$dataPort" --control "$controlPort" > "$work/install.log"

# Far more than the sockets hold, so that the sender waits on the stopped printer.
head -c $((48 << 20)) /dev/zero > "$work/big.bin"
printf 'small job\n' > "$work/small.bin"
kill -STOP "$emulator"
"$host" --root "$root" print-raw "$work/big.bin" --timeout 60 > "$work/killed.log" 2>&1 &
sender=$!
for _ in $(seq 200); do
  "$host" --root "$root" jobs > "$work/jobs.log" 2>&1 || true
  grep -q '"big.bin"  printing' "$work/jobs.log" && break
  sleep 0.05
done
grep -q '"big.bin"  printing' "$work/jobs.log" || { echo "the job is not listed as printing"; cat "$work/jobs.log"; exit 1; }
kill -9 "$sender"
wait "$sender" 2>/dev/null || true
sender=

# Nobody sends it now: every zrkvhost sees it waiting, with its size.
"$host" --root "$root" jobs > "$work/jobs-after-kill.log"
cat "$work/jobs-after-kill.log"
grep -q "1 job$" "$work/jobs-after-kill.log"
grep -q "\"big.bin\"  waiting  0 pages, $((48 << 20)) bytes" "$work/jobs-after-kill.log" ||
  { echo "the left job is not listed as waiting"; exit 1; }
"$host" --root "$root" status > "$work/status.log"
grep -q "^jobs 1$" "$work/status.log"

# The printer reads again; the next zrkvhost that prints sends the left job, then its own.
kill -CONT "$emulator"
"$host" --root "$root" print-raw "$work/small.bin" > "$work/next.log"
"$host" --root "$root" jobs > "$work/jobs-done.log"
grep -q "0 jobs$" "$work/jobs-done.log" || { echo "jobs are left"; cat "$work/jobs-done.log"; exit 1; }
wait "$emulator" || true
cat "$work/printer.log"
# The language monitor's status header is 91 bytes in front of each job.
grep -qF "connection 2: $(((48 << 20) + 91)) bytes" "$work/printer.log" ||
  grep -qF "connection 1: $(((48 << 20) + 91)) bytes" "$work/printer.log" ||
  { echo "the left job was not sent again whole"; exit 1; }
grep -qE "connection [23]: $((10 + 91)) bytes" "$work/printer.log" || { echo "the next job was not sent"; exit 1; }

# A refused job stays listed with its error, for every zrkvhost, until restarted or deleted.
"$host" --root "$root" install --printer Refusing --port 127.0.0.1:1 --modules "$modules" --data "$data" > /dev/null
if "$host" --root "$root" print-raw "$work/small.bin" --printer Refusing --timeout 30 > "$work/refused.log" 2>&1; then
  echo "a refused job is reported as printed"; exit 1
fi
"$host" --root "$root" jobs --printer Refusing > "$work/refused-jobs.log"
cat "$work/refused-jobs.log"
job=$(sed -n 's/^job \([0-9]*\)  "small.bin"  error .*  the printer .* (error [0-9][0-9]*)$/\1/p' "$work/refused-jobs.log")
[ -n "$job" ] || { echo "the refused job is not listed with its error"; exit 1; }
"$host" --root "$root" status --printer Refusing | grep -q "^job $job failed: the printer .* (error [0-9][0-9]*)$"
if "$host" --root "$root" jobs --printer Refusing --restart "$job" --timeout 10 > "$work/restart.log" 2>&1; then
  echo "a restart on a refusing port is reported as printed"; exit 1
fi
grep -q "could not be sent" "$work/restart.log"
if "$host" --root "$root" jobs --printer Refusing --delete 99999 > "$work/nojob.log" 2>&1; then
  echo "deleting a job that is not there succeeds"; exit 1
fi
grep -q "no job 99999 on Refusing" "$work/nojob.log"
"$host" --root "$root" jobs --printer Refusing --delete "$job" | grep -q "^job $job deleted$"
"$host" --root "$root" jobs --printer Refusing | grep -q "0 jobs$"
[ -z "$(ls "$root/C/Windows/System32/spool/PRINTERS" | grep -E "\.(SPL|SHD)$")" ] || { echo "the spool folder still holds jobs"; exit 1; }

# Two zrkvhosts print 20 jobs each at once: ids are the root's, so each waits for its own job and
# reports each one as it ended, printed.
# The printer ends after the 41 connections; its time bound only keeps a stuck run from hanging,
# so it is well past what the senders allow themselves on a loaded machine.
"$printer" --connections 41 --seconds 500 < /dev/null > "$work/busy.log" &
busy=$!
trap 'kill -CONT "$busy" 2>/dev/null || true; kill "$busy" 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^data ' "$work/busy.log" 2>/dev/null && break; sleep 0.1; done
read -r _ busyData _ busyControl < "$work/busy.log"
"$host" --root "$root" install --printer Busy --port USB002 --modules "$modules" --data "$data" \
  --address "127.0.0.1:$busyData" --control "$busyControl" > /dev/null
senders=()
for side in a b; do
  (
    for i in $(seq 20); do
      printf 'job %s %02d\n' "$side" "$i" > "$work/$side$i.bin"
      "$host" --root "$root" print-raw "$work/$side$i.bin" --printer Busy --timeout 200 > "$work/$side$i.log" 2>&1 ||
        echo "$side$i: rc $?" >> "$work/busy-failures.log"
    done
  ) &
  senders+=($!)
done
wait "${senders[@]}"
if [ -s "$work/busy-failures.log" ]; then
  cat "$work/busy-failures.log"
  for f in $(cut -d: -f1 "$work/busy-failures.log"); do cat "$work/$f.log"; done
  echo "a job of two hosts printing at once was not reported printed"; exit 1
fi
ids=$(cat "$work"/[ab]*.log | sed -n 's/^job \([0-9]*\) printed to .*/\1/p' | sort -n | uniq | wc -l)
[ "$ids" = 40 ] || { echo "40 jobs were reported printed under $ids ids"; exit 1; }

# A job deleted from another zrkvhost while it is sent: its sender says so, and fails.
kill -STOP "$busy"
"$host" --root "$root" print-raw "$work/big.bin" --printer Busy --timeout 60 > "$work/deleted.log" 2>&1 &
sender=$!
job=
for _ in $(seq 200); do
  job=$("$host" --root "$root" jobs --printer Busy | sed -n 's/^job \([0-9]*\)  "big.bin"  printing.*/\1/p')
  [ -n "$job" ] && break
  sleep 0.05
done
[ -n "$job" ] || { echo "the big job is not listed as printing"; exit 1; }
"$host" --root "$root" jobs --printer Busy --delete "$job" > /dev/null
rc=0
wait "$sender" || rc=$?
sender=
cat "$work/deleted.log"
[ "$rc" != 0 ] || { echo "a job deleted while it was sent is reported printed"; exit 1; }
grep -q "job $job was deleted before it was printed" "$work/deleted.log" || { echo "the sender does not say the job was deleted"; exit 1; }
kill -CONT "$busy"
wait "$busy" || true
# Every job of both hosts reached the printer, each on its connection: its 9 bytes and the monitor's 91.
[ "$(grep -c ": $((9 + 91)) bytes" "$work/busy.log")" = 40 ] || { cat "$work/busy.log"; echo "the printer did not get the 40 jobs"; exit 1; }
echo "queue_across_hosts: passed"
