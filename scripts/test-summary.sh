#!/usr/bin/env bash
# Adds up the CTest summaries of the test stages into one closing line.
passed=0 failed=0
for log in "$@"; do
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  [ -n "$line" ] || { echo "no test summary in $log"; exit 1; }
  f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + t - f)); failed=$((failed + f))
done
echo "make test: release and sanitizer stages"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
