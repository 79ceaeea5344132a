#!/bin/bash
# Spool files changed after they were spooled, through zrkvhost: each job waits in error (its port
# is a folder that is not there yet), its spool file is damaged, the folder is made and the job
# restarted. Nothing of a damaged file reaches the port; the job stays in error and says why. A
# removed spool file puts its job in error too, and a shadow record that does not decode is set
# aside with its spool file, and said so.
set -euo pipefail
host=$1 modules=$2 data=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
root=$work/root
spool=$root/C/Windows/System32/spool/PRINTERS
out=$root/C/Output/later
fail() { echo "damaged_spool_files: $*"; exit 1; }
"$host" --root "$root" install --modules "$modules" --data "$data" --port 'C:\Output\later\printer.prn' > /dev/null
head -c $((1 << 20)) /dev/urandom > "$work/mib.bin"

# Spools a job that fails (its port's folder is missing), damages its spool file with the given
# command ($f is the file), makes the folder and restarts the job; the job must stay in error
# with `said` in its status and nothing at the port.
damaged() {
  local name=$1 kind=$2 damage=$3 said=$4
  rm -rf "$out"
  if [ "$kind" = raw ]; then
    "$host" --root "$root" print-raw "$work/mib.bin" --timeout 30 > "$work/$name-print.log" 2>&1 && fail "$name: printed to no folder"
  else
    "$host" --root "$root" print --pages 3 --layout booklet --timeout 30 > "$work/$name-print.log" 2>&1 && fail "$name: printed to no folder"
  fi
  local job
  job=$("$host" --root "$root" jobs | sed -n 's/^job \([0-9]*\) .*  error .*/\1/p' | tail -1)
  [ -n "$job" ] || fail "$name: no job in error"
  f=$(printf '%s/%05u.SPL' "$spool" "$job")
  eval "$damage"
  mkdir -p "$out"
  if "$host" --root "$root" jobs --restart "$job" --timeout 30 > "$work/$name.log" 2>&1; then
    cat "$work/$name.log"; fail "$name: a damaged spool file is reported printed"
  fi
  cat "$work/$name.log"
  grep -qF "$said" "$work/$name.log" || fail "$name: the restart does not say \"$said\""
  [ ! -e "$out/printer.prn" ] || fail "$name: $(stat -c %s "$out/printer.prn") bytes reached the port"
  "$host" --root "$root" jobs > "$work/$name-jobs.log"
  grep -q "^job $job  .*  error  .*  $said" "$work/$name-jobs.log" || { cat "$work/$name-jobs.log"; fail "$name: not listed in error"; }
  "$host" --root "$root" jobs --delete "$job" > /dev/null
}

mib=$((1 << 20))
damaged half raw 'truncate -s $((mib / 2)) "$f"' "spool file changed since it was spooled: $((mib / 2)) bytes, its record says $mib"
damaged empty raw 'truncate -s 0 "$f"' "spool file changed since it was spooled: 0 bytes, its record says $mib"
damaged grown raw 'head -c 65536 /dev/zero >> "$f"' "spool file changed since it was spooled: $((mib + 65536)) bytes, its record says $mib"
damaged removed raw 'rm "$f"' "spool file missing"
# An EMF spool file: a header, the job's devmode, then each page's metafile and its end record.
cut_emf() { # FILE last|devmode: cut the file before its last page, or after its devmode
  python3 - "$1" "$2" <<'PY'
import struct, sys
path, where = sys.argv[1], sys.argv[2]
d = open(path, 'rb').read()
at, records = struct.unpack_from('<I', d, 4)[0], []
while at + 8 <= len(d):
    kind, size = struct.unpack_from('<II', d, at)
    records.append((kind, at, at + 8 + size))
    at += 8 + size
end = [r[1] for r in records if r[0] in (0x01, 0x0C)][-1] if where == 'last' else \
      max(r[2] for r in records if r[0] == 0x03)
open(path, 'r+b').truncate(end)
print(end)
PY
}
damaged emf-last-page emf 'cut=$(cut_emf "$f" last)' "spool file changed since it was spooled"
damaged emf-devmode-only emf 'cut=$(cut_emf "$f" devmode)' "spool file changed since it was spooled"

# A shadow record that does not decode: its job is not listed, and the record and its spool file
# are set aside, once, under names that say so.
rm -rf "$out"
"$host" --root "$root" print-raw "$work/mib.bin" --timeout 30 > /dev/null 2>&1 && fail "printed to no folder"
job=$("$host" --root "$root" jobs | sed -n 's/^job \([0-9]*\) .*/\1/p' | tail -1)
shadow=$(printf '%s/%05u.SHD' "$spool" "$job")
printf 'ZSHD garbage' > "$shadow"
"$host" --root "$root" jobs > "$work/bad-record.log"
cat "$work/bad-record.log"
grep -q "0 jobs$" "$work/bad-record.log" || fail "a job of an undecodable record is listed"
grep -qF "set aside: $(basename "$shadow").BAD" "$work/bad-record.log" || fail "the record's setting aside is not said"
[ ! -e "$shadow" ] && [ ! -e "${shadow%.SHD}.SPL" ] || fail "the undecodable record or its spool file is still in the queue"
cmp -s "${shadow%.SHD}.SPL.BAD" "$work/mib.bin" || fail "the set-aside spool file lost its data"
[ "$(cat "$shadow.BAD")" = "ZSHD garbage" ] || fail "the set-aside record is not the one that was there"
echo "damaged_spool_files: passed"
