#!/bin/bash
# The grey-ramp scene printed by the host on the colour and the monochrome model, in page planes
# and in engine bands, decoded, and each of its 17 patches judged through the colour-data
# library's printer model (the decoder's coverage report): the greys lighten step by step without
# a jump of more than 20 L*, the first grey is darker than L* 55, every grey stays neutral
# (|a*| <= 5, |b*| <= 9), and black, the patch and the caption's text, is on black toner alone.
# With a fifth argument "report" the measured patches are printed as a table.
set -euo pipefail
host=$1 job=$2 modules=$3 data=$4 work=$5 report=${6:-}
rm -rf "$work"
mkdir -p "$work"
fail() { echo "printed_colour: $*"; exit 1; }

for model in "Zordata NV C3520" "Zordata NV M2210"; do
  root="$work/root-${model##* }"
  "$host" --root "$root" install --model "$model" --modules "$modules" --data "$data" > "$work/install.log"
  for mode in planes bands; do
    name="${model##* }-$mode"
    "$host" --root "$root" print --content grey-ramp --pages 1 --mode "$mode" > "$work/$name.log" 2>&1 ||
      { cat "$work/$name.log"; fail "$name: print failed"; }
    cp "$root/C/Output/printer.prn" "$work/$name.prn"
    "$job" "$work/$name.prn" > "$work/$name.job" || { cat "$work/$name.job"; fail "$name: the job does not decode"; }
    # The scene's frame (1,000 x 1,400 units) fitted into the printable area, whose size the
    # black plane gives closely enough for the middles of the patches: units to dots as u x n / d.
    read -r width lines < <(sed -n 's/^  plane K: .*, \([0-9]*\) x \([0-9]*\) dots.*/\1 \2/p' "$work/$name.job" | head -1)
    [ -n "${width:-}" ] || fail "$name: no black plane"
    n=$width d=1000
    if [ $((lines * 1000)) -lt $((width * 1400)) ]; then n=$lines d=1400; fi
    args=()
    for i in $(seq 0 16); do  # the middles of the patches (40, 40 + 60 i) - (480, 96 + 60 i)
      args+=(--coverage "$((80 * n / d)),$(((54 + 60 * i) * n / d)),$((440 * n / d)),$(((82 + 60 * i) * n / d))")
    done
    # The caption's line of text.
    args+=(--coverage "$((40 * n / d)),$((1120 * n / d)),$((990 * n / d)),$((1190 * n / d))")
    "$job" "$work/$name.prn" "${args[@]}" | grep '^coverage side 1 ' > "$work/$name.coverage" ||
      fail "$name: no coverage"
    if [ "$report" = report ]; then
      echo "$name"
      awk '{ v = (NR - 1) * 16; if (v > 255) v = 255; if (NR == 18) v = "text";
             printf "  %4s  C %s M %s Y %s K %s  L* %s a* %s b* %s\n", v, $6, $8, $10, $12, $14, $16, $18 }' \
        "$work/$name.coverage"
    fi
    verdict=$(awk '
      { c = $6; m = $8; y = $10; k = $12; L = $14; a = $16; b = $18 }
      NR == 1 && (c + m + y > 0 || k < 0.99) { print "black patch not on black alone: " $0; exit }
      NR == 18 && (c + m + y > 0 || k <= 0) { print "black text not on black alone: " $0; exit }
      NR >= 2 && NR <= 17 {
        if (L <= prev) { print "patch " NR - 1 " not lighter than the one before: " $0; exit }
        if (L - prev > 20) { print "patch " NR - 1 " jumps " L - prev " L*: " $0; exit }
        if (NR == 2 && L >= 55) { print "first grey not darker than L* 55: " $0; exit }
        if (a > 5 || a < -5 || b > 9 || b < -9) { print "patch " NR - 1 " not neutral: " $0; exit }
      }
      NR <= 17 { prev = L }
      END { if (NR != 18) print NR " regions measured" }' "$work/$name.coverage")
    [ -z "$verdict" ] || fail "$name: $verdict"
  done
done
echo "printed_colour: passed"
