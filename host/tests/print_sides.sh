#!/bin/bash
# Journaled documents through the whole road: the host draws the pages on a printer DC, the
# spooler keeps them as an EMF spool file, the print processor plays them back through the
# graphics DLL in the order its side rules need, and the decoder reads the sheets back with the
# page marks on them. One group of cases per run: booklet, booklet-sets, booklet-hand, long,
# short, copies, nup-poster, poster-tiles, landscape-first, hand-folded-tray1, hand-folded-front,
# hand-folded-default, poster-fit.
set -euo pipefail
host=$1 job=$2 modules=$3 data=$4 work=$5 group=$6
rm -rf "$work"
mkdir -p "$work"
root="$work/root"
fail() { echo "print_sides: $*"; exit 1; }

"$host" --root "$root" install --modules "$modules" --data "$data" > "$work/install.log"
grep -q "print processor ZRKVPP2" "$work/install.log" || { cat "$work/install.log"; fail "no print processor"; }

# The pages carry their page marks alone (--content none): the order, sides and turns are read
# from the marks, and an empty page costs a fraction of a page of text to play and to decode.
# (poster-fit compares what the pages hold, and draws the usual content.)

# expect NAME "SIDES" [options]: the sheets' sides and pages as the decoder reads them, one
# "place: pages" entry per side ("front", "back of sheet 2 before any notice" ...) and
# "notice: side N" per side notice, joined with " | ".
expect() {
  local name=$1 want=$2
  shift 2
  "$host" --root "$root" print --content none --title "$name" "$@" > "$work/$name.log" 2>&1 ||
    { cat "$work/$name.log"; fail "$name: print failed"; }
  "$job" "$root/C/Output/printer.prn" > "$work/$name.job" || { cat "$work/$name.job"; fail "$name: the job does not decode"; }
  local got
  got=$(sed -n -e 's/^side notice: /notice: /p' -e 's/^side [0-9]*: \(.*\); pages: /\1: /p' "$work/$name.job" |
        paste -sd'|' | sed 's/|/ | /g')
  [ "$got" = "$want" ] || fail "$name: the sheets read
  $got
but should read
  $want"
}
manual() {  # manual NAME: the job is a manual-duplex job
  grep -aq "@PJL SET ZORMANUALDUPLEX=ON" "$root/C/Output/printer.prn" || fail "$1: no manual duplex"
}
report() {  # report NAME TEXT: the host's account of what was printed
  grep -q "^printed: $2\$" "$work/$1.log" || { cat "$work/$1.log"; fail "$1: the host does not report \"$2\""; }
}

# fold NAME N: the job's sheets as a person holds them, each side turned upright and read in
# order (N pages a side): "front / back" per sheet, the sheets joined with " | ", each side on
# the sheet and face the decoder gives it.
fold() {
  python3 - "$work/$1.job" "$2" <<'PY'
import re, sys
text, n = open(sys.argv[1]).read(), int(sys.argv[2])
grid = {2: (2, 1), 4: (2, 2), 6: (3, 2), 9: (3, 3)}[n]  # rows and columns of the marks, turned 90
def upright(pages):
    if not pages: return '-'
    turn = pages[0][1]
    assert all(t == turn for _, t in pages), pages
    ps = [p for p, _ in pages]
    if turn in (0, 180): return '|'.join(map(str, ps if turn == 0 else ps[::-1]))
    rows, cols = grid if len(ps) == n else (len(ps), 1)
    at = lambda r, c: ps[r * cols + c]
    if turn == 90: ps = [at(r, c) for c in range(cols - 1, -1, -1) for r in range(rows)]
    else: ps = [at(r, c) for c in range(cols) for r in range(rows - 1, -1, -1)]
    return '|'.join(map(str, ps))
sheets = {}  # sheet: {face: pages read upright}, as the decoder places the sides
for line in text.splitlines():
    m = re.match(r'^side (\d+): (.*); pages: (.*)$', line)
    if not m: continue
    number, place, pages = m.groups()
    found = re.findall(r'(\d+)(?: turned (\d+))?', '' if pages == 'none marked' else pages)
    read = upright([(int(p), int(t or 0)) for p, t in found])
    if place in ('front', 'back'):  # the duplex unit: each sheet's front, then its back
        sheet, face = (int(number) + 1) // 2, place
    else:
        face, sheet = re.match(r'^(front|back) of sheet (\d+)', place).groups()
    sheets.setdefault(int(sheet), {})[face] = read
sheets = [(sheets[k].get('front', '-'), sheets[k].get('back', '-')) for k in sorted(sheets)]
print(' | '.join(f'{f} / {b}' for f, b in sheets))
PY
}
# folded NAME N "SHEETS" [options]: prints and checks the folded reading.
folded() {
  local name=$1 n=$2 want=$3 got
  shift 3
  "$host" --root "$root" print --content none --title "$name" "$@" > "$work/$name.log" 2>&1 ||
    { cat "$work/$name.log"; fail "$name: print failed"; }
  "$job" "$root/C/Output/printer.prn" > "$work/$name.job" || { cat "$work/$name.job"; fail "$name: the job does not decode"; }
  got=$(fold "$name" "$n")
  echo "$name: $got"
  [ "$got" = "$want" ] || fail "$name: folded, the sheets read
  $got
but should read
  $want"
}

case $group in
  booklet)
    # Folded, the sheets give the pages 1 to 8 in order.
    expect booklet "front: 8 turned 90, 1 turned 90 | back: 2 turned 90, 7 turned 90 | front: 6 turned 90, 3 turned 90 | back: 4 turned 90, 5 turned 90" \
      --pages 8 --layout booklet
    report booklet "2 sheets, 4 sides, two-sided by the duplex unit, 1 copy"
    # Uncollated copies repeat each sheet, front and back together.
    expect booklet-uncollated "front: 8 turned 90, 1 turned 90 | back: 2 turned 90, 7 turned 90 | front: 8 turned 90, 1 turned 90 | back: 2 turned 90, 7 turned 90 | front: 6 turned 90, 3 turned 90 | back: 4 turned 90, 5 turned 90 | front: 6 turned 90, 3 turned 90 | back: 4 turned 90, 5 turned 90" \
      --pages 8 --layout booklet --copies 2 --collate off
    ;;
  booklet-sets)
    # Sets of one sheet are booklets of four pages each; a last set of fewer pages is padded.
    expect booklet-sets "front: 4 turned 90, 1 turned 90 | back: 2 turned 90, 3 turned 90 | front: 8 turned 90, 5 turned 90 | back: 6 turned 90, 7 turned 90" \
      --pages 8 --layout booklet --signature 1
    expect booklet-sets-short "front: 8 turned 90, 1 turned 90 | back: 2 turned 90, 7 turned 90 | front: 6 turned 90, 3 turned 90 | back: 4 turned 90, 5 turned 90 | front: 9 turned 90 | back: 10 turned 90" \
      --pages 10 --layout booklet --signature 2
    ;;
  booklet-hand)
    # Turned by hand (the setup page's booklet): from tray 1 every sheet's back, then the stack
    # turned for the fronts, so that each sheet holds 8 and 1 with 2 and 7, or 6 and 3 with 4 and
    # 5, as from the duplex unit; from the front tray each sheet's back, then its front.
    expect booklet-tray1-by-hand "back of sheet 1 before any notice: 7 turned 270, 2 turned 270 | back of sheet 2 before any notice: 5 turned 270, 4 turned 270 | notice: side 1 | front of sheet 1 after the notice: 8 turned 90, 1 turned 90 | front of sheet 2 after the notice: 6 turned 90, 3 turned 90" \
      --pages 8 --layout booklet --source tray1 --sides-by-driver on
    manual booklet-tray1-by-hand
    expect booklet-front-by-hand "back of sheet 1 before any notice: 2 turned 90, 7 turned 90 | notice: side 1 | front of sheet 1 after notice 1: 8 turned 90, 1 turned 90 | notice: side 2 | back of sheet 2 after notice 2: 4 turned 90, 5 turned 90 | notice: side 1 | front of sheet 2 after notice 3: 6 turned 90, 3 turned 90" \
      --pages 8 --layout booklet --source front --sides-by-driver on
    ;;
  long)
    # From tray 1 every back comes first (a blank one for an odd count), then the stack is
    # turned and the fronts follow after the side notice; long-edge backs are not turned.
    expect tray1-long-3 "back of sheet 1 before any notice: 2 | back of sheet 2 before any notice: none marked | notice: side 1 | front of sheet 1 after the notice: 1 | front of sheet 2 after the notice: 3" \
      --pages 3 --duplex long --source tray1
    manual tray1-long-3
    report tray1-long-3 "2 sheets, 4 sides, two-sided by hand (1 side notice), 1 copy"
    expect tray1-long-4 "back of sheet 1 before any notice: 2 | back of sheet 2 before any notice: 4 | notice: side 1 | front of sheet 1 after the notice: 1 | front of sheet 2 after the notice: 3" \
      --pages 4 --duplex long --source tray1
    # From the front tray each sheet's back, then its front, each side announced; the last odd
    # page goes alone. Long-edge backs from the front tray are turned.
    expect front-long-3 "back of sheet 1 before any notice: 2 turned 180 | notice: side 1 | front of sheet 1 after notice 1: 1 | notice: side 2 | front of sheet 2 after notice 2: 3" \
      --pages 3 --duplex long --source front
    # Every other source (here the model's default) holds a stack as tray 1 does: the same
    # order, and the notice to turn the stack.
    expect default-long-5 "back of sheet 1 before any notice: 2 | back of sheet 2 before any notice: 4 | back of sheet 3 before any notice: none marked | notice: side 1 | front of sheet 1 after the notice: 1 | front of sheet 2 after the notice: 3 | front of sheet 3 after the notice: 5" \
      --pages 5 --duplex long
    report default-long-5 "3 sheets, 6 sides, two-sided by hand (1 side notice), 1 copy"
    # A page the application turned with a ResetDC is played with its own devmode, as it prints
    # directly: turned on the sheet, not cut off.
    expect tray1-long-turned "back of sheet 1 before any notice: 2 turned 270 | back of sheet 2 before any notice: none marked | notice: side 1 | front of sheet 1 after the notice: 1 | front of sheet 2 after the notice: 3" \
      --pages 3 --duplex long --source tray1 --landscape 2
    ;;
  short)
    expect tray1-short-3 "back of sheet 1 before any notice: 2 turned 180 | back of sheet 2 before any notice: none marked | notice: side 1 | front of sheet 1 after the notice: 1 | front of sheet 2 after the notice: 3" \
      --pages 3 --duplex short --source tray1
    expect tray1-short-4 "back of sheet 1 before any notice: 2 turned 180 | back of sheet 2 before any notice: 4 turned 180 | notice: side 1 | front of sheet 1 after the notice: 1 | front of sheet 2 after the notice: 3" \
      --pages 4 --duplex short --source tray1
    manual tray1-short-4
    expect front-short-4 "back of sheet 1 before any notice: 2 | notice: side 1 | front of sheet 1 after notice 1: 1 | notice: side 2 | back of sheet 2 after notice 2: 4 | notice: side 1 | front of sheet 2 after notice 3: 3" \
      --pages 4 --duplex short --source front
    ;;
  copies)
    # The driver prints one copy of a duplex document: the processor plays it again, the whole
    # document per copy when collated, each sheet twice when not.
    expect collated "back of sheet 1 before any notice: 2 | back of sheet 2 before any notice: none marked | back of sheet 3 before any notice: 2 | back of sheet 4 before any notice: none marked | notice: side 1 | front of sheet 1 after the notice: 1 | front of sheet 2 after the notice: 3 | front of sheet 3 after the notice: 1 | front of sheet 4 after the notice: 3" \
      --pages 3 --duplex long --source tray1 --copies 2 --collate on
    report collated "4 sheets, 8 sides, two-sided by hand (1 side notice), 2 copies"
    expect uncollated "back of sheet 1 before any notice: 2 | back of sheet 2 before any notice: 2 | back of sheet 3 before any notice: none marked | back of sheet 4 before any notice: none marked | notice: side 1 | front of sheet 1 after the notice: 1 | front of sheet 2 after the notice: 1 | front of sheet 3 after the notice: 3 | front of sheet 4 after the notice: 3" \
      --pages 3 --duplex long --source tray1 --copies 2 --collate off
    report uncollated "4 sheets, 8 sides, two-sided by hand (1 side notice), 2 copies"
    ;;
  nup-poster)
    # Two pages a side: the sides are ordered as sheets of pages are; long-edge backs from a stack
    # lie as their fronts, as a back of one page does.
    expect nup-duplex "back of sheet 1 before any notice: 4 turned 270, 3 turned 270 | back of sheet 2 before any notice: 8 turned 270, 7 turned 270 | notice: side 1 | front of sheet 1 after the notice: 2 turned 270, 1 turned 270 | front of sheet 2 after the notice: 6 turned 270, 5 turned 270" \
      --pages 8 --nup 2 --duplex long --source tray1
    # A poster is tiled: two sheets turned across the page, one above the other, the page
    # enlarged over them (its mark, top right, on the first); four or a custom grid of upright
    # sheets with the mark on the top right tile; every page of the document tiled alike.
    expect poster "one-sided: 1 turned 270 | one-sided: none marked" --pages 1 --layout poster
    report poster "2 sheets, 2 sides, one-sided, 1 copy"
    ;;
  poster-tiles)
    expect poster-4 "one-sided: none marked | one-sided: 1 | one-sided: none marked | one-sided: none marked | one-sided: none marked | one-sided: 2 | one-sided: none marked | one-sided: none marked" \
      --pages 2 --layout poster --poster 4
    # Registration marks where a neighbouring tile's edge lies, 10 mm (236 dots) in from the
    # edge with a 10 mm overlap: at the top and the bottom of the first tile's right neighbour's
    # edge and at the left of its lower neighbour's; none on the last tile, none without marks.
    ink() {  # ink NAME SIDE REGION: whether the side has ink in the region
      "$job" "$root/C/Output/printer.prn" --coverage "$3" > "$work/$1.coverage"
      ! grep -q "^coverage side $2 $3: C 0.000 M 0.000 Y 0.000 K 0.000" "$work/$1.coverage"
    }
    for marks in on off; do
      "$host" --root "$root" print --content none --pages 1 --layout poster --poster 2x2 --overlap 100 --marks "$marks" \
        > "$work/poster-marks-$marks.log" 2>&1 || { cat "$work/poster-marks-$marks.log"; fail "poster-marks-$marks: print failed"; }
      for region in 4660,0,4690,100 4660,6300,4690,6400 0,6140,100,6170; do
        if ink poster-marks-$marks 1 $region; then has=on; else has=off; fi
        [ "$has" = "$marks" ] || fail "poster-marks-$marks: ink $has at $region of the first tile"
        ! ink poster-marks-$marks 4 $region || fail "poster-marks-$marks: a mark at $region of the last tile"
      done
    done
    ;;
  hand-folded-tray1|hand-folded-front|hand-folded-default)
    # Sides fed by hand from one source, folded and turned as a person does: a booklet reads as
    # the duplex unit's does; N-up sides read in order on both edges.
    source=${group#hand-folded-}
    from=(--source "$source")
    [ "$source" = default ] && from=()
    unit=$(folded booklet-unit 2 "8|1 / 2|7 | 6|3 / 4|5" --pages 8 --layout booklet | sed 's/^[^:]*: //')
    folded "booklet-$source-by-hand" 2 "$unit" --pages 8 --layout booklet "${from[@]}" --sides-by-driver on
    for edge in long short; do
      folded "nup2-$edge-$source" 2 "1|2 / 3|4" --pages 4 --nup 2 --duplex "$edge" "${from[@]}"
      folded "nup4-$edge-$source" 4 "1|2|3|4 / 5|6|7|8" --pages 8 --nup 4 --duplex "$edge" "${from[@]}"
    done
    ;;
  poster-fit)
    # A poster put back together against the same page printed plainly: the grey of each cell of
    # a grid over the page, measured where the page lies on the plain sheet and where that part
    # lies on its tile, correlates closely, portrait and landscape pages, page 1 or 2, 4 and 9
    # tiles: each page enlarged in its own shape.
    plainly() {  # plainly NAME options
      local name=$1
      shift
      "$host" --root "$root" print --title "$name" "$@" > "$work/$name.log" 2>&1 || { cat "$work/$name.log"; fail "$name: print failed"; }
      cp "$root/C/Output/printer.prn" "$work/$name.prn"
    }
    # On A5, the smallest paper of the model's own sizes: the comparison is of parts of the page,
    # whatever its size, and a smaller sheet is a smaller sheet to play and to decode.
    plainly plain-second-turned --paper A5 --pages 2 --landscape 2
    plainly poster4-second-turned --paper A5 --pages 2 --landscape 2 --layout poster --poster 4
    plainly plain-first-turned --paper A5 --pages 2 --landscape 1
    plainly poster9-first-turned --paper A5 --pages 2 --landscape 1 --layout poster --poster 9
    # Each case: what it is, the plain job and its sheet, the poster job, its grid and first tile.
    python3 - "$job" "$work" <<'PY' || fail "the tiles do not put the pages back together"
import re, subprocess, sys
dec, work = sys.argv[1:3]
cases = [('portrait page 1, 4 tiles', 'plain-second-turned', 1, 'poster4-second-turned', 2, 1),
         ('landscape page 2, 4 tiles', 'plain-second-turned', 2, 'poster4-second-turned', 2, 5),
         ('landscape page 1, 9 tiles', 'plain-first-turned', 1, 'poster9-first-turned', 3, 1),
         ('portrait page 2, 9 tiles', 'plain-first-turned', 2, 'poster9-first-turned', 3, 10)]
def decoded(name):
    text = subprocess.run([dec, f'{work}/{name}.prn'], capture_output=True, text=True, check=True).stdout
    w, h = map(int, re.search(r'plane K: .* (\d+) x (\d+) dots', text).groups())
    turns = {int(s): int(t or 0) for s, pages in re.findall(r'^side (\d+): .*; pages: (.*)$', text, re.M)
             for _, t in re.findall(r'(\d+)(?: turned (\d+))?', pages)}
    return w, h, turns
def on_sheet(size, turn, a0, b0, a1, b1):  # a part of the page (0..1 across, down) on its sheet
    w, h = size
    if turn == 0: r = (a0 * w, b0 * h, a1 * w, b1 * h)
    elif turn == 180: r = ((1 - a1) * w, (1 - b1) * h, (1 - a0) * w, (1 - b0) * h)
    elif turn == 270: r = (b0 * w, (1 - a1) * h, b1 * w, (1 - a0) * h)
    else: r = ((1 - b1) * w, a0 * h, (1 - b0) * w, a1 * h)
    return tuple(int(v) for v in r)
jobs = {name: decoded(name) for name in {c[1] for c in cases} | {c[3] for c in cases}}
wanted = {name: [] for name in jobs}  # (sheet, rect) per job
plan = []
for what, plain, sheet, poster, grid, first in cases:
    pw, ph, pturns = jobs[plain]
    tw, th, tturns = jobs[poster]
    tile_turn = next(t for s, t in sorted(tturns.items()) if first <= s < first + grid * grid)
    n = 4 * grid  # cells along each side of the page, each on one tile
    cells = [(i, j) for j in range(n) for i in range(n)]
    x = [(sheet, on_sheet((pw, ph), pturns[sheet], i / n, j / n, (i + 1) / n, (j + 1) / n)) for i, j in cells]
    y = [(first + (j // 4) * grid + i // 4, on_sheet((tw, th), tile_turn, (i % 4) / 4, (j % 4) / 4, (i % 4 + 1) / 4,
                                                     (j % 4 + 1) / 4)) for i, j in cells]
    wanted[plain] += x
    wanted[poster] += y
    plan.append((what, plain, x, poster, y))
grey = {}
for name, regions in wanted.items():
    rects = sorted({r for _, r in regions})
    args = [a for r in rects for a in ('--coverage', ','.join(map(str, r)))]
    text = subprocess.run([dec, f'{work}/{name}.prn'] + args, capture_output=True, text=True, check=True).stdout
    for s, r, l in re.findall(r'^coverage side (\d+) (\S+): .* L\* ([\d.]+)', text, re.M):
        grey[(name, int(s), tuple(map(int, r.split(','))))] = float(l)
ok = True
for what, plain, x, poster, y in plan:
    x = [grey[(plain, s, r)] for s, r in x]
    y = [grey[(poster, s, r)] for s, r in y]
    mx, my = sum(x) / len(x), sum(y) / len(y)
    sxy = sum((p - mx) * (q - my) for p, q in zip(x, y))
    c = sxy / (sum((p - mx) ** 2 for p in x) * sum((q - my) ** 2 for q in y)) ** 0.5
    print(f'{what}: correlation {c:.3f}')
    ok = ok and c >= 0.95
sys.exit(0 if ok else 1)
PY
    ;;
  landscape-first)
    # A first page the application turned with a ResetDC before drawing it is played on its own
    # devmode through every road of the processor, as a later page is: turned on the sheet, its
    # mark found.
    expect poster-1x1-turned-first "one-sided: 1 turned 270" --pages 1 --layout poster --poster 1x1 --landscape 1
    expect poster-turned-first "one-sided: 1 | one-sided: none marked" --pages 1 --layout poster --landscape 1
    expect tray1-long-turned-first "back of sheet 1 before any notice: none marked | notice: side 1 | front of sheet 1 after the notice: 1 turned 270" \
      --pages 1 --duplex long --source tray1 --landscape 1
    expect front-long-turned-first "one-sided: 1 turned 270" --pages 1 --duplex long --source front --landscape 1
    # Through the duplex unit: the landscape page lies along its half of the sheet (the portrait
    # pages across theirs).
    "$host" --root "$root" print --content none --title booklet-turned-first --pages 4 --layout booklet --landscape 1 \
      > "$work/booklet-turned-first.log" 2>&1 || { cat "$work/booklet-turned-first.log"; fail "booklet-turned-first: print failed"; }
    "$job" "$root/C/Output/printer.prn" > "$work/booklet-turned-first.job"
    grep -Eq "^side 1: front; pages: (1, 4 turned 90|4 turned 90, 1)$" "$work/booklet-turned-first.job" ||
      { grep "^side" "$work/booklet-turned-first.job"; fail "booklet-turned-first: page 1 is not on the front, along its half"; }
    ;;
  *) fail "no group $group" ;;
esac
echo "print_sides $group: passed"
