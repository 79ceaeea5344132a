#!/usr/bin/env bash
# Runs every fuzzer of a fuzzing build tree for a bounded time each, from its seed corpus.
set -euo pipefail
tree=$1
secs=${2:-20}
top=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
status=0
for fz in "$tree"/fuzz/fuzz_*; do
  [ -x "$fz" ] || continue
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
