#!/usr/bin/env bash
# The closing note of `make test`: each stage's wall time and outcome, then one line of counts.
#   test-summary.sh <stage times> <jobs> <ctest logs...>
# The stage-times file has one line per stage that ran: "<stage> <exit status> <wall seconds>
# [<processor seconds>]"; the processor time hardly depends on the cores or the load. The
# counts are those of the CTest summaries in the logs, plus one test for each stage that is not a
# CTest run (the fuzzers, the release print, the Windows checks); a CTest stage that left no summary
# (its build failed) or failed without a failing test counts as one failed test.
times=$1 jobs=$2
shift 2
declare -A ctest_log
for log in "$@"; do
  ctest_log[$(basename "$(dirname "$log")")]=$log
done
passed=0 failed=0 total=0 total_cpu=0
echo "make test: stage times ($jobs jobs): wall, wall in minutes, processor"
while read -r stage rc secs cpu; do
  [ -n "$stage" ] || continue
  cpu=${cpu:-0}
  total=$((total + secs)); total_cpu=$((total_cpu + cpu))
  note=ok
  [ "$rc" -eq 0 ] || note="FAILED (exit $rc)"
  printf '  %-16s %6d s  %3d:%02d  %7d s  %s\n' "$stage" "$secs" $((secs / 60)) $((secs % 60)) "$cpu" "$note"
  tree=${stage#test-}
  log=${ctest_log[$tree]:-}
  if [ -n "$log" ]; then
    # A stage may hold more than one CTest run (the ASan stage runs the cases that wait on a
    # printer beside the others): its counts are their sum.
    lines=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" 2>/dev/null)
    if [ -z "$lines" ]; then
      echo "    no test summary in $log"; failed=$((failed + 1)); continue
    fi
    f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$lines" | awk '{ s += $1 } END { print s }')
    t=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$lines" | awk '{ s += $1 } END { print s }')
    passed=$((passed + t - f)); failed=$((failed + f))
    if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then failed=$((failed + 1)); fi
  elif [ "$rc" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done < "$times"
printf '  %-16s %6d s  %3d:%02d  %7d s\n' total "$total" $((total / 60)) $((total % 60)) "$total_cpu"
echo "make test: the sanitizer stages' tests and one for each other stage"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
