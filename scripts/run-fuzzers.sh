#!/usr/bin/env bash
# Runs every fuzzer of a fuzzing build tree from its seed corpus within one total time budget,
# shared evenly, so that adding a target does not lengthen the stage. Up to `jobs` fuzzers run at
# once, each for its own share: the budget is the sum of the fuzzers' times, whatever the cores.
set -euo pipefail
tree=$1
budget=${2:-300}
jobs=${3:-1}
top=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
targets=()
for fz in "$tree"/fuzz/fuzz_*; do
  [ -f "$fz" ] && [ -x "$fz" ] && targets+=("$fz")
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets in $tree/fuzz"; exit 0; }
secs=$(( budget / ${#targets[@]} ))
[ "$secs" -ge 1 ] || secs=1
[ "$jobs" -ge 1 ] 2>/dev/null || jobs=1
echo "fuzz: ${#targets[@]} targets, ${secs}s each (budget ${budget}s), $jobs at a time"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One fuzzer in a folder of its own; its log and exit status are left there.
fuzz_one() {
  local fz=$1 dir=$2 name
  name=$(basename "$fz")
  mkdir -p "$dir/corpus"
  if [ -d "$top/fuzz/corpus/$name" ]; then cp -r "$top/fuzz/corpus/$name/." "$dir/corpus/"; fi
  local rc=0
  ZRKV_SYSTEM_ROOT="$dir/root" "$fz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=0 "$dir/corpus" >"$dir/log" 2>&1 || rc=$?
  echo "$rc" > "$dir/rc"
}

running=0
for i in "${!targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
  echo "fuzz: $(basename "${targets[$i]}") for ${secs}s"
  fuzz_one "${targets[$i]}" "$work/$i" &
  running=$((running + 1))
done
wait || true

status=0
for i in "${!targets[@]}"; do
  name=$(basename "${targets[$i]}")
  rc=$(cat "$work/$i/rc" 2>/dev/null || echo missing)
  if [ "$rc" != 0 ]; then
    echo "fuzz: $name FAILED"; tail -n 60 "$work/$i/log"; status=1
  fi
done
exit $status
