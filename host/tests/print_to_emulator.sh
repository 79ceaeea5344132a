#!/bin/bash
# Installs the package with its printer on the Standard TCP/IP port "USB001" at the printer
# emulator (data and control ports on 127.0.0.1), prints a file as a RAW job and a driver job,
# and checks what the emulator received: the monitor's status header, then every job byte once,
# and a driver job that decodes.
set -euo pipefail
host=$1 printer=$2 modules=$3 data=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
"$printer" --connections 2 --seconds 60 < /dev/null > "$work/printer.log" &
emulator=$!
trap 'kill "$emulator" 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^data ' "$work/printer.log" 2>/dev/null && break; sleep 0.1; done
read -r _ dataPort _ controlPort < "$work/printer.log"
"$host" --root "$work/root" install --modules "$modules" --data "$data" --port USB001 \
  --address "127.0.0.1:$dataPort" --control "$controlPort" > "$work/install.log"
grep -q "port USB001 at 127.0.0.1:$dataPort, control port $controlPort" "$work/install.log"
"$host" --root "$work/root" print-raw "$host" > "$work/print-raw.log"
"$host" --root "$work/root" print --pages 2 --nup 2 --title "Emulated" > "$work/print.log"
wait "$emulator"
cat "$work/printer.log"
size=$(stat -c %s "$host")
header='[@PJL USTATUS DEVICE=ON] [@PJL INFO STATUS] [@PJL DINQUIRE ZORXFERADJUSTDCS]'
grep -qF "connection 1: $((size + 91)) bytes" "$work/printer.log" || { echo "raw job: not the header and the file once"; exit 1; }
grep -F "connection 1:" "$work/printer.log" | grep -qF "verdict raw dialogue $header"
grep -F "connection 2:" "$work/printer.log" | grep -qF "verdict decoded dialogue $header" ||
  { echo "driver job: no status header, or it does not decode"; exit 1; }
echo "print_to_emulator: passed"
