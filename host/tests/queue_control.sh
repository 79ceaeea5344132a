#!/bin/bash
# The queue as a person drives it, through zrkvhost and the printer emulator on a named TCP port
# ("USB001", through the language monitor). One case per run:
#   pause-raw       a RAW job paused mid-buffer while a slow printer reads it: the printer gets
#                   nothing more while it is paused, and the job ends whole, once, on its one
#                   connection after the resume
#   pause-emf-page  the same for a journaled (EMF) job paused as its first page has been sent
#   pause-emf-mid   an EMF job paused while a page is on its way
#   busy-status     a printer whose control port answers nothing for 5 s after each job (busy
#                   with what it got): the next job waits for its status answer and prints, with
#                   no empty connection
#   mixed           six hosts of small RAW jobs and two of EMF documents at once: every job
#                   printed, once, and no empty connection
#   exit-paper-out  print-raw --timeout 8 to a printer out of paper after 1 MiB: the command ends
#                   at its time-out, the job is cut short and not sent again by the next command,
#                   until it is restarted
#   exit-neighbour  a host whose own job has printed while another host's large job (its host
#                   killed) waits: it ends at once, and the large job arrives once, whole (after
#                   what the killed host's connection may have got out before the kill)
#   restart-paper-out  jobs --restart of a job another host sends to a printer out of paper
#                   returns when that host has begun the job again, not when it has printed
#   words           failures read in words, with their numbers, in jobs and status, and a printer
#                   switched off read as one that cannot be reached, its job waiting
# Usage: queue_control.sh HOST PRINTER MODULES DATA WORK CASE. Every step prints its seconds
# ("CASE: ... N s").
set -euo pipefail
host=$1 printer=$2 modules=$3 data=$4 work=$5 case=$6
rm -rf "$work"
mkdir -p "$work/saved"
root=$work/root
fail() { echo "queue_control $case: $*"; exit 1; }
header=91  # the monitor's status header in front of every job
pids=()
trap 'for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null || true; kill "$p" 2>/dev/null || true; done' EXIT

# start_printer [switches]: the emulator, saving each connection; sets dataPort, controlPort.
start_printer() {
  "$printer" --connections 100000 --seconds 500 --save "$work/saved" "$@" < /dev/null > "$work/printer.log" &
  emulator=$!
  pids+=("$emulator")
  for _ in $(seq 100); do grep -q '^data ' "$work/printer.log" 2>/dev/null && break; sleep 0.1; done
  read -r _ dataPort _ controlPort < "$work/printer.log"
}
install() {
  "$host" --root "$root" install --modules "$modules" --data "$data" --port USB001 \
    --address "127.0.0.1:$dataPort" --control "$controlPort" "$@" > "$work/install.log"
}
# ask REQUEST: the emulator's answer on its control port (BYTES: every byte it has read so far;
# CLOSED: the connections that have ended).
ask() {
  exec 3<>"/dev/tcp/127.0.0.1/$controlPort"
  printf '%s\n' "$1" >&3
  local answer
  answer=$(cat <&3)
  exec 3<&-
  echo "${answer:-0}"
}
received() { ask BYTES; }
# stop_printer CONNECTIONS: the emulator's report, once that many connections have ended (a job
# counts as printed when the printer's system has acknowledged it, before the printer reads it).
stop_printer() {
  for _ in $(seq 600); do [ "$(ask CLOSED)" -ge "$1" ] && break; sleep 0.1; done
  kill "$emulator"
  wait "$emulator" 2>/dev/null || true
  cat "$work/printer.log"
}
now() { date +%s%N; }
seconds() { echo $(( ($(now) - $1) / 1000000000 )); }
# wait_for SECONDS COMMAND...: until the command succeeds.
wait_for() {
  local limit=$1
  shift
  local until=$(( $(date +%s) + limit ))
  until "$@"; do
    [ "$(date +%s)" -lt "$until" ] || return 1
    sleep 0.05
  done
}
job_of() { sed -n 's/^job \([0-9]*\): .*/\1/p' "$1" | head -1; }
listed() { "$host" --root "$root" jobs > "$work/jobs.log" 2>&1 && grep -q "$1" "$work/jobs.log"; }
# connections_with BYTES: how many connections brought exactly that many bytes.
connections_with() { grep -c "^connection [0-9]*: $1 bytes" "$work/printer.log" || true; }

# pause KIND AT RATE: a job sent to a printer that reads RATE a second, paused once the printer
# has AT bytes (or, for an EMF job at a page boundary, once the first page has been sent), resumed
# once the printer has been seen to get nothing more. The rest of the job takes long enough at
# RATE for the pause to land on a loaded machine.
pause() {
  local kind=$1 at=$2 rate=$3 log=$work/print.log job
  start_printer --read-rate "$rate" --receive-buffer 64K
  install
  if [ "$kind" = raw ]; then
    head -c $((4 << 20)) /dev/urandom > "$work/job.bin"
    "$host" --root "$root" print-raw "$work/job.bin" --timeout 200 > "$log" 2>&1 &
  else
    "$host" --root "$root" print --pages 3 --duplex long --title paused --timeout 250 > "$log" 2>&1 &
  fi
  local sender=$!
  pids+=("$sender")
  if [ "$at" = page ]; then
    wait_for 200 grep -q '^sent page ' "$log" || { cat "$log"; fail "no page was sent"; }
  else
    for _ in $(seq 2000); do [ "$(received)" -ge "$at" ] && break; sleep 0.05; done
    [ "$(received)" -ge "$at" ] || fail "the printer never got $at bytes"
  fi
  job=$(job_of "$log")
  "$host" --root "$root" jobs --pause "$job" > "$work/pause.log"
  cat "$work/pause.log"
  # What was on its way when the pause came lands first; from then on nothing moves.
  sleep 1.5
  local before after
  before=$(received)
  sleep 3
  after=$(received)
  echo "$case: paused at $before bytes at the printer, $after bytes 3 s later"
  "$host" --root "$root" jobs > "$work/jobs-paused.log"
  cat "$work/jobs-paused.log"
  grep -q "^job $job  .*  printing, paused" "$work/jobs-paused.log" || fail "the job is not listed as printing, paused"
  [ "$after" = "$before" ] || fail "the printer got $((after - before)) bytes while the job was paused"
  "$host" --root "$root" jobs --resume "$job" > "$work/resume.log"
  cat "$work/resume.log"
  wait "$sender" || { cat "$log"; fail "the job was not printed after the resume"; }
  cat "$log"
  stop_printer 1
  [ "$(grep -c '^connection ' "$work/printer.log")" = 1 ] || fail "the job did not arrive on one connection"
  if [ "$kind" = raw ]; then
    cmp -s "$work/job.bin" "$work/saved/job-1.bin" || fail "the printer did not get the job, whole, once"
  else
    grep -q "^connection 1: .* verdict decoded" "$work/printer.log" || fail "the EMF job does not decode whole"
  fi
}

case "$case" in
  pause-raw) pause raw $((1 << 20)) 256K ;;
  pause-emf-page) pause emf page 256K ;;
  pause-emf-mid) pause emf $((1 << 19)) 256K ;;

  busy-status)
    start_printer --control-busy 5000
    install
    for i in 1 2; do
      { printf "busy job %d\n" "$i"; head -c 16373 /dev/zero; } > "$work/busy$i.bin"
      start=$(now)
      "$host" --root "$root" print-raw "$work/busy$i.bin" --timeout 60 > "$work/busy$i.log" 2>&1 ||
        { cat "$work/busy$i.log"; fail "job $i was not printed"; }
      echo "$case: job $i printed in $(seconds "$start") s"
    done
    stop_printer 2
    [ "$(connections_with $((16384 + header)))" = 2 ] || fail "the printer did not get both jobs"
    [ "$(connections_with 0)" = 0 ] || fail "empty connections at the printer"
    ;;

  mixed)
    start_printer
    install
    start=$(now)
    senders=()
    for h in 1 2 3 4 5 6; do
      (
        for i in $(seq 5); do
          f=$work/r$h-$i.bin
          { printf 'raw h%d j%02d\n' "$h" "$i"; head -c 16371 /dev/zero; } > "$f"
          "$host" --root "$root" print-raw "$f" --timeout 250 > "$f.log" 2>&1 || echo "r$h-$i" >> "$work/failures.log"
        done
      ) &
      senders+=($!)
    done
    for h in 1 2; do
      (
        for i in 1 2; do
          "$host" --root "$root" print --pages 2 --layout booklet --title "emf h$h j$i" --timeout 250 \
            > "$work/e$h-$i.log" 2>&1 || echo "e$h-$i" >> "$work/failures.log"
        done
      ) &
      senders+=($!)
    done
    wait "${senders[@]}"
    echo "$case: 34 jobs in $(seconds "$start") s"
    stop_printer 34 > /dev/null
    if [ -s "$work/failures.log" ]; then
      for f in $(cat "$work/failures.log"); do tail -3 "$work/$f"*.log; done
      fail "$(wc -l < "$work/failures.log") jobs were not reported printed"
    fi
    cat "$work"/saved/* | grep -ao 'raw h[0-9] j[0-9]*' | sort | uniq -c | awk '{print $1}' | sort -n | uniq -c |
      awk '{print "raw jobs received " $2 " time(s): " $1}' | tee "$work/copies.log"
    [ "$(cat "$work/copies.log")" = "raw jobs received 1 time(s): 30" ] || fail "not every RAW job arrived once"
    [ "$(grep -c 'verdict decoded' "$work/printer.log")" = 4 ] || fail "not every EMF document arrived once, whole"
    [ "$(grep -c '^connection ' "$work/printer.log")" = 34 ] || fail "connections the jobs did not need"
    [ "$(connections_with 0)" = 0 ] || fail "empty connections at the printer"
    ;;

  exit-paper-out)
    # Out of paper after 1 MiB for 30 s, as each connection finds it: far longer than the
    # command waits.
    start_printer --stall 30000 --stall-after 1M --stall-code 47000
    install --write-timeout 300
    head -c $((4 << 20)) /dev/urandom > "$work/big.bin"
    start=$(now)
    if "$host" --root "$root" print-raw "$work/big.bin" --timeout 8 > "$work/big.log" 2>&1; then
      fail "a job cut short is reported printed"
    fi
    took=$(seconds "$start")
    cat "$work/big.log"
    echo "$case: print-raw --timeout 8 ended after $took s"
    [ "$took" -le 22 ] || fail "the command did not end at its time-out"
    job=$(job_of "$work/big.log")
    grep -q "job $job stays in the queue: cut short" "$work/big.log" || fail "the command does not say the job was cut short"
    "$host" --root "$root" jobs > "$work/jobs-cut.log"
    cat "$work/jobs-cut.log"
    grep -q "^job $job  \"big.bin\"  error  .*  cut short" "$work/jobs-cut.log" || fail "the job is not listed as cut short"
    "$host" --root "$root" status | grep -q "^job $job failed: cut short" || fail "status does not say the job was cut short"
    # The next command sends its own job, not the one the printer has part of.
    printf 'next job\n' > "$work/next.bin"
    "$host" --root "$root" print-raw "$work/next.bin" --timeout 30 > "$work/next.log" 2>&1 || fail "the next job failed"
    "$host" --root "$root" jobs | grep -q "^job $job  .*  error" || fail "the cut job did not wait for a restart"
    # On the user's word it goes again, whole.
    "$host" --root "$root" jobs --restart "$job" --timeout 120 > "$work/restart.log" 2>&1 ||
      { cat "$work/restart.log"; fail "the restarted job was not printed"; }
    stop_printer 3
    [ "$(connections_with $((9 + header)))" = 1 ] || fail "the next job did not arrive once"
    [ "$(connections_with $(((4 << 20) + header)))" = 1 ] || fail "the restarted job did not arrive once, whole"
    [ "$(grep -c '^connection ' "$work/printer.log")" = 3 ] || fail "the cut job was sent more often than restarted"
    ;;

  exit-neighbour)
    # Each connection reads nothing for its first 5 s, then 4 MiB a second.
    start_printer --stall 5000 --read-rate 4M
    install
    head -c $((48 << 20)) /dev/urandom > "$work/large.bin"
    { printf 'own job\n'; head -c 20472 /dev/zero; } > "$work/own.bin"
    start=$(now)
    # The own command's end, as it comes: the kill below may come after it on a loaded machine.
    ( rc=0
      "$host" --root "$root" print-raw "$work/own.bin" --timeout 30 > "$work/own.log" 2>&1 || rc=$?
      now > "$work/own.end"
      exit "$rc" ) &
    own=$!
    pids+=("$own")
    "$host" --root "$root" print-raw "$work/large.bin" --timeout 200 > "$work/large.log" 2>&1 &
    large=$!
    pids+=("$large")
    wait_for 60 listed '"large.bin"  printing' || fail "the large job is not sent"
    # The large job's host goes before the printer has read any of it: its job waits, whole.
    kill -9 "$large"
    killed=$(now)
    wait "$large" 2>/dev/null || true
    wait "$own" || { cat "$work/own.log"; fail "the own job was not printed"; }
    took=$(( ($(cat "$work/own.end") - start) / 1000000000 ))
    echo "$case: the own job's command ended after $took s"
    [ "$(cat "$work/own.end")" -gt "$killed" ] ||
      echo "$case: (the own job was done before the large job's host was killed)"
    [ "$took" -le 20 ] || fail "the command was held by the large job"
    "$host" --root "$root" jobs | grep -q '"large.bin"  waiting' || fail "the large job does not wait"
    # The next command sends it, then its own.
    printf 'next job\n' > "$work/next.bin"
    "$host" --root "$root" print-raw "$work/next.bin" --timeout 100 > "$work/next.log" 2>&1 ||
      { cat "$work/next.log"; fail "the next command failed"; }
    # Until every job is in: the bytes of the three, and when the killed host's connection
    # brought some too, its end and that of the three.
    total=$(((48 << 20) + 20480 + 9 + 3 * header))
    for _ in $(seq 600); do
      got=$(received)
      [ "$got" -ge "$total" ] && [ "$(ask CLOSED)" -ge $((got > total ? 4 : 3)) ] && break
      sleep 0.1
    done
    stop_printer 3
    [ "$(connections_with $(((48 << 20) + header)))" = 1 ] || fail "the large job did not arrive once, whole"
    # A host killed outright says nothing of what its connection took: what the killed host's
    # connection got as far as sending before the kill (the socket's buffers, when the kill comes
    # late) is all there is besides the three jobs.
    others=$(grep '^connection ' "$work/printer.log" |
      grep -vE ": ($(((48 << 20) + header))|$((20480 + header))|$((9 + header))|0) bytes" || true)
    [ "$(printf '%s' "$others" | grep -c . || true)" -le 1 ] || fail "more than the killed host's connection came"
    if [ -n "$others" ]; then
      echo "$case: the killed host's connection brought $(echo "$others" | sed 's/^connection [0-9]*: \([0-9]*\) bytes.*/\1/') bytes"
      [ "$(echo "$others" | sed 's/^connection [0-9]*: \([0-9]*\) bytes.*/\1/')" -lt $((1 << 20)) ] ||
        fail "the printer read much of the large job before its host was killed"
    fi
    cmp -s "$work/large.bin" "$(ls -S "$work"/saved/* | head -1)" || fail "the large job arrived changed"
    [ "$(connections_with $((20480 + header)))" = 1 ] || fail "the own job did not arrive once"
    [ "$(connections_with $((9 + header)))" = 1 ] || fail "the next job did not arrive once"
    ;;

  restart-paper-out)
    # Out of paper after 1 MiB for 20 s, as each connection finds it.
    start_printer --stall 20000 --stall-after 1M --stall-code 47000
    install --write-timeout 300
    head -c $((4 << 20)) /dev/urandom > "$work/big.bin"
    "$host" --root "$root" print-raw "$work/big.bin" --timeout 150 > "$work/big.log" 2>&1 &
    sender=$!
    pids+=("$sender")
    wait_for 60 listed '"big.bin"  .*paper out' || fail "the job never waited on paper out"
    job=$(job_of "$work/big.log")
    start=$(now)
    "$host" --root "$root" jobs --restart "$job" --timeout 120 > "$work/restart.log" 2>&1 ||
      { cat "$work/restart.log"; fail "the restart failed"; }
    took=$(seconds "$start")
    cat "$work/restart.log"
    echo "$case: jobs --restart returned after $took s"
    [ "$took" -le 12 ] || fail "the restart waited for the job to print"
    grep -q "its sender sends it again from its start" "$work/restart.log" || fail "the restart does not say who sends the job"
    wait "$sender" || { cat "$work/big.log"; fail "the restarted job was not printed"; }
    stop_printer 2
    [ "$(connections_with $(((4 << 20) + header)))" = 1 ] || fail "the restarted job did not arrive once, whole"
    [ "$(grep -c '^connection ' "$work/printer.log")" = 2 ] || fail "the job was begun again more than once"
    ;;

  words)
    # words PRINTER WORDS NUMBER: the printer's failed job reads so in jobs and in status.
    words() {
      "$host" --root "$root" jobs --printer "$1" > "$work/$1-jobs.log"
      "$host" --root "$root" status --printer "$1" > "$work/$1-status.log"
      cat "$work/$1-jobs.log" "$work/$1-status.log"
      grep -qF "  error  " "$work/$1-jobs.log" && grep -qF "$2 (error $3)" "$work/$1-jobs.log" ||
        fail "$1: jobs does not give the words for error $3"
      grep -qF "failed: $2 (error $3)" "$work/$1-status.log" || fail "$1: status does not give the words for error $3"
    }
    printf 'a job\n' > "$work/job.bin"
    # A printer switched off (nothing listens at its address) is no failure: its job waits for it,
    # saying why, and stays whole in the queue once the command has given up on it.
    "$host" --root "$root" install --printer Off --port 127.0.0.1:1 --modules "$modules" --data "$data" > /dev/null
    "$host" --root "$root" print-raw "$work/job.bin" --printer Off --timeout 3 > "$work/Off-print.log" 2>&1 || true
    cat "$work/Off-print.log"
    grep -qE "^job [0-9]+: error - printing: the printer cannot be reached$" "$work/Off-print.log" ||
      fail "Off: the job does not say the printer cannot be reached"
    "$host" --root "$root" jobs --printer Off > "$work/Off-jobs.log"
    cat "$work/Off-jobs.log"
    grep -qF '"job.bin"  waiting ' "$work/Off-jobs.log" || fail "Off: the job is not left whole in the queue"
    # A printer gone before the end of the job: its connection resets. Until the status poll has
    # seen it go, the monitor takes each failed write for a busy printer's and has it written
    # again, for the printer's retry time-out; a short one fails the job well within the
    # command's wait, whichever the poll sees first.
    "$printer" --connections 1 --seconds 60 --reset-after 100 < /dev/null > "$work/gone.log" &
    pids+=($!)
    for _ in $(seq 100); do grep -q '^data ' "$work/gone.log" 2>/dev/null && break; sleep 0.1; done
    read -r _ goneData _ goneControl < "$work/gone.log"
    "$host" --root "$root" install --printer Gone --port USB002 --address "127.0.0.1:$goneData" --control "$goneControl" \
      --retry-timeout 3 --modules "$modules" --data "$data" > /dev/null
    head -c 65536 /dev/zero > "$work/gone.bin"
    "$host" --root "$root" print-raw "$work/gone.bin" --printer Gone --timeout 30 > /dev/null 2>&1 || true
    words Gone "the printer ended the connection before it had the whole job" 29
    # A printer that does not speak PJL answers no status: the language monitor refuses the job.
    "$printer" --connections 1 --seconds 60 --device-id 'MFG:Zor;CMD:NOVARC;MDL:T;' < /dev/null > "$work/mute.log" &
    pids+=($!)
    for _ in $(seq 100); do grep -q '^data ' "$work/mute.log" 2>/dev/null && break; sleep 0.1; done
    read -r _ muteData _ muteControl < "$work/mute.log"
    "$host" --root "$root" install --printer Mute --port USB003 --address "127.0.0.1:$muteData" --control "$muteControl" \
      --modules "$modules" --data "$data" > /dev/null
    "$host" --root "$root" print-raw "$work/job.bin" --printer Mute --timeout 30 > /dev/null 2>&1 || true
    words Mute "the printer's language monitor refused the job: the printer is in an error state or does not answer its status requests" 1117
    ;;

  *) echo "queue_control: unknown case $case"; exit 2 ;;
esac
echo "queue_control $case: passed"
