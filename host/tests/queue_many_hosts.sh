#!/bin/bash
# Eight zrkvhosts of one root print 50 small RAW jobs each at once. Each host's despooler sends
# whatever job of the root is ready, its own or another's, and a host ends as soon as its own job
# has printed: every job must still reach the printer exactly once, on a connection of its own,
# with no connection opened for nothing.
set -euo pipefail
host=$1 printer=$2 modules=$3 data=$4 work=$5
hosts=8 jobs=50
rm -rf "$work"
mkdir -p "$work/saved"
"$printer" --connections $((hosts * jobs * 3)) --seconds 500 --save "$work/saved" < /dev/null > "$work/printer.log" &
emulator=$!
trap 'kill "$emulator" 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^data ' "$work/printer.log" 2>/dev/null && break; sleep 0.1; done
read -r _ dataPort _ controlPort < "$work/printer.log"
"$host" --root "$work/root" install --modules "$modules" --data "$data" --port USB001 \
  --address "127.0.0.1:$dataPort" --control "$controlPort" > /dev/null
senders=()
for h in $(seq $hosts); do
  (
    for i in $(seq $jobs); do
      f=$work/h$h-$i.bin
      printf 'job h%02d j%03d\n' "$h" "$i" > "$f"
      "$host" --root "$work/root" print-raw "$f" --timeout 200 > "$f.log" 2>&1 || echo "h$h-$i: rc $?" >> "$work/failures.log"
    done
  ) &
  senders+=($!)
done
wait "${senders[@]}"
if [ -s "$work/failures.log" ]; then
  cat "$work/failures.log"
  echo "a job was not reported printed"; exit 1
fi
"$host" --root "$work/root" jobs | grep -q "0 jobs$" || { echo "jobs are left in the queue"; exit 1; }
# The emulator logs each connection as it ends; the last hosts' connections have ended by now.
for _ in $(seq 50); do
  [ "$(grep -c '^connection ' "$work/printer.log")" -ge $((hosts * jobs)) ] && break
  sleep 0.1
done
kill "$emulator"
wait "$emulator" 2>/dev/null || true
# Each job's copies at the printer: one each.
cat "$work"/saved/* | grep -ao 'job h[0-9]* j[0-9]*' | sort | uniq -c | awk '{print $1}' | sort -n | uniq -c |
  awk '{print "jobs received " $2 " time(s): " $1}' | tee "$work/copies.log"
[ "$(cat "$work/copies.log")" = "jobs received 1 time(s): $((hosts * jobs))" ] ||
  { echo "the printer did not get each of the $((hosts * jobs)) jobs once"; exit 1; }
connections=$(grep -c '^connection ' "$work/printer.log")
empty=$(grep -cE '^connection [0-9]+: 0 bytes' "$work/printer.log" || true)
echo "$connections connections, $empty empty"
[ "$connections" = $((hosts * jobs)) ] && [ "$empty" = 0 ] || { echo "connections the jobs did not need"; exit 1; }
echo "queue_many_hosts: passed"
