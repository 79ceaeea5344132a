#!/usr/bin/env bash
# Runs every fuzzer of a fuzzing build tree from its seed corpus within one total time budget,
# shared evenly, so that adding a target does not lengthen the stage.
set -euo pipefail
tree=$1
budget=${2:-300}
top=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
status=0
targets=()
for fz in "$tree"/fuzz/fuzz_*; do
  [ -f "$fz" ] && [ -x "$fz" ] && targets+=("$fz")
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets in $tree/fuzz"; exit 0; }
secs=$(( budget / ${#targets[@]} ))
[ "$secs" -ge 1 ] || secs=1
echo "fuzz: ${#targets[@]} targets, ${secs}s each (budget ${budget}s)"
for fz in "${targets[@]}"; do
  name=$(basename "$fz")
  work=$(mktemp -d)
  corpus="$work/corpus"
  mkdir -p "$corpus"
  if [ -d "$top/fuzz/corpus/$name" ]; then cp -r "$top/fuzz/corpus/$name/." "$corpus/"; fi
  echo "fuzz: $name for ${secs}s"
  if ! ZRKV_SYSTEM_ROOT="$work/root" "$fz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 "$corpus" >"$work/log" 2>&1; then
    echo "fuzz: $name FAILED"; tail -n 60 "$work/log"; status=1
  fi
  rm -rf "$work"
done
exit $status
