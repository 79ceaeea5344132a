#!/usr/bin/env python3
"""Printed sheets folded and turned as a person does, over a table of cases.

Each cell prints a small document through the host (the page mark alone on each page, A5 paper)
and reads the decoded job back with the marks' places: the sides are put on their sheets as the
decoder finds them, each side is turned upright by its pages, every sheet is turned over about
the edge it is bound on as the paper path has it, and the pages are read in order. A cell is
right when every page of the document is on the sheets once, upright, in order: each page of a
side lies as the side's others (a page of the other orientation a quarter turn back from them),
a sheet's back reads upright once the sheet is turned over, and the sides read 1, 2, 3 ... (a
booklet as its sheets fold).

How a back lies: the duplex unit turns the sheet so that a back printed as its front is upright
once the sheet is turned over its binding edge. Fed by hand, the paper goes through the printer
another way: from the front tray a long-edge back is printed upside down to that, from a stacked
tray a short-edge one (a booklet binds on the short edge); the other backs lie as the unit's.

usage: fold_table.py HOST DECODER MODULES DATA WORK GROUP [--list]
GROUP is one of the groups below, or "all"; every cell of the group is printed and judged, and
the script ends with status 1 when any is wrong.
"""
import os
import re
import shutil
import subprocess
import sys

COLOUR, MONO = 'Zordata NV C3520', 'Zordata NV M2210'
STACKS = ('tray1', 'default')
PAIRS = [('tray1', 'long'), ('default', 'short'), ('front', 'long'), ('tray1', 'short'), ('default', 'long'),
         ('front', 'short')]
ORIENTS = ('portrait', 'landscape', 'mixed')


def nup_cells():
    """N-up by hand: three (source, edge) pairs for each count, every pair with several counts;
    the orientations, modes and models taken in turn."""
    cells, i = [], 0
    for k, n in enumerate((1, 2, 4, 6, 8, 9, 16)):
        for j in range(3):
            source, edge = PAIRS[(2 * k + j) % 6]
            # One side more than whole sheets every other cell: a last sheet with a blank back
            # (the largest grid keeps to one sheet, its pages being most of a cell's time).
            pages = 2 * n + (n if i % 2 and n < 16 else 0)
            cells.append(dict(group='nup-' + source, layout='nup', n=n,
                              sides='hand', source=source, edge=edge, orient=ORIENTS[i % 3],
                              mode=('planes', 'bands')[(i // 3) % 2], model=MONO if i % 4 == 3 else COLOUR,
                              pages=pages))
            i += 1
    return cells


def booklet_cells():
    cells = []
    for sides, source, orient, mode in [('unit', 'default', 'portrait', 'planes'), ('unit', 'default', 'portrait', 'bands'),
                                        ('unit', 'default', 'landscape', 'planes'), ('unit', 'tray1', 'mixed', 'bands'),
                                        ('unit', 'front', 'landscape', 'bands'), ('unit', 'tray1', 'portrait', 'planes'),
                                        ('unit', 'default', 'mixed', 'planes'),
                                        ('hand', 'tray1', 'portrait', 'planes'), ('hand', 'default', 'landscape', 'bands'),
                                        ('hand', 'front', 'mixed', 'planes'), ('hand', 'tray1', 'landscape', 'bands'),
                                        ('hand', 'front', 'portrait', 'bands'), ('hand', 'default', 'mixed', 'planes')]:
        cells.append(dict(group='booklet-' + sides, layout='booklet', n=2, sides=sides, source=source, edge='short',
                          orient=orient, mode=mode, model=COLOUR, pages=8))
    # The monochrome model has no duplex unit: by hand, and an application's booklet, which it
    # prints one-sided page by page.
    cells.append(dict(group='booklet-hand', layout='booklet', n=2, sides='hand', source='tray1', edge='short',
                      orient='portrait', mode='bands', model=MONO, pages=8))
    cells.append(dict(group='booklet-hand', layout='booklet', n=2, sides='one', source='default', edge=None,
                      orient='portrait', mode='planes', model=MONO, pages=4, judged_as='nup', note='booklet'))
    # A page of another paper in a booklet: one booklet on the booklet's paper.
    cells.append(dict(group='booklet-unit', layout='booklet', n=2, sides='unit', source='default', edge='short',
                      orient='portrait', mode='planes', model=COLOUR, pages=4, paper='Letter', page_paper='2:Legal'))
    return cells


def poster_cells():
    cells = []
    for tiles, orient, mode, model in [(2, 'portrait', 'planes', COLOUR), (4, 'landscape', 'bands', COLOUR),
                                       (9, 'mixed', 'planes', MONO), (2, 'landscape', 'bands', MONO),
                                       (4, 'mixed', 'planes', COLOUR), (4, 'portrait', 'bands', MONO)]:
        cells.append(dict(group='poster', layout='poster', n=tiles, sides='one', source='default', edge=None,
                          orient=orient, mode=mode, model=model, pages=2))
    # A page of another paper, each enlarged in its own shape.
    cells.append(dict(group='poster', layout='poster', n=2, sides='one', source='default', edge=None,
                      orient='portrait', mode='planes', model=COLOUR, pages=2, paper='Letter', page_paper='2:Legal'))
    return cells


def all_cells():
    cells = nup_cells() + booklet_cells() + poster_cells()
    for c in cells:
        c['name'] = '-'.join(str(v) for v in (
            c['layout'] + (str(c['n']) if c['layout'] != 'booklet' else ''), c['sides'], c['source'], c['edge'] or 'one',
            c['orient'], c['mode'], 'mono' if c['model'] == MONO else 'colour', '%dp' % c['pages'])
            if v) + ('-' + c['page_paper'].replace(':', '') if c.get('page_paper') else '')
    return cells


def landscape_pages(cell):
    if cell['orient'] == 'landscape':
        return set(range(1, cell['pages'] + 1))
    if cell['orient'] == 'mixed':
        return {1}
    return set()


def options(cell):
    o = ['--content', 'none', '--pages', str(cell['pages']), '--mode', cell['mode'],
         '--paper', cell.get('paper', 'A5'), '--printer', 'mono' if cell['model'] == MONO else 'colour']
    if cell['layout'] == 'nup':
        o += ['--nup', str(cell['n'])]
    else:
        o += ['--layout', cell['layout']]
    if cell['layout'] == 'poster':
        o += ['--poster', str(cell['n'])]
    if cell['sides'] == 'hand':
        o += ['--sides-by-driver', 'on']
        if cell['layout'] == 'nup':
            o += ['--duplex', cell['edge']]
    if cell['source'] != 'default':
        o += ['--source', cell['source']]
    land = sorted(landscape_pages(cell))
    if land:
        o += ['--landscape', ','.join(map(str, land))]
    if cell.get('page_paper'):
        o += ['--page-paper', cell['page_paper']]
    return o


class Side:
    def __init__(self, number, place):
        self.number, self.place, self.marks = number, place, []  # marks: (page, turn, x, y, w, h)


def decode(decoder, job):
    text = subprocess.run([decoder, job, '--marks'], capture_output=True, text=True).stdout
    sides = {}
    for n, place in re.findall(r'^side (\d+): (.*); pages: ', text, re.M):
        sides[int(n)] = Side(int(n), place)
    for n, page, turn, x, y, w, h in re.findall(
            r'^mark side (\d+): page (\d+) turned (\d+) at (\d+),(\d+) of (\d+) x (\d+)$', text, re.M):
        sides[int(n)].marks.append(tuple(map(int, (page, turn, x, y, w, h))))
    return [sides[k] for k in sorted(sides)], text


def upright(mark, frame):
    """The mark's place on its side turned so that pages of the side's frame stand upright, as
    fractions of the side's width and height."""
    _, _, x, y, w, h = mark
    if frame == 0:
        return x / w, y / h
    if frame == 180:
        return 1 - x / w, 1 - y / h
    if frame == 90:
        return y / h, 1 - x / w
    return 1 - y / h, x / w


def grid(n, wide):
    """Columns and rows of a side of n pages read upright; the longer way along the side's long edge."""
    for c, r in ((1, 1), (2, 1), (2, 2), (3, 2), (4, 2), (3, 3), (4, 4)):
        if c * r == n:
            return (c, r) if wide else (r, c)
    return n, 1


def back_turn(cell):
    """How much a back fed by hand lies turned against the unit's back."""
    if cell['sides'] != 'hand':
        return 0
    edge = 'short' if cell['layout'] == 'booklet' else cell['edge']
    stacked = cell['source'] in STACKS
    return 180 if (edge == 'short') == stacked else 0


def judge(cell, sides):
    """What is wrong with the printed sheets, or None."""
    land = landscape_pages(cell)
    base_landscape = cell['orient'] == 'landscape'
    pages = cell['pages']
    layout = cell.get('judged_as', cell['layout'])
    found = [m[0] for s in sides for m in s.marks]
    missing = sorted(set(range(1, pages + 1)) - set(found))
    twice = sorted({p for p in found if found.count(p) > 1})
    if missing or twice:
        return 'pages %s%s%s' % ('missing ' + ','.join(map(str, missing)) if missing else '',
                                 '; ' if missing and twice else '', 'twice ' + ','.join(map(str, twice)) if twice else '')
    if layout == 'poster':
        tiles = cell['n']
        top_right = {2: 0, 4: 1, 9: 2}[tiles]
        if len(sides) != tiles * pages:
            return '%d sheets for %d pages of %d tiles' % (len(sides), pages, tiles)
        for i, s in enumerate(sides):
            for m in s.marks:
                if m[0] != i // tiles + 1 or i % tiles != top_right:
                    return 'page %d on tile %d of page %d' % (m[0], i % tiles + 1, i // tiles + 1)
        return None

    # Each side's frame: the turn of its pages of the document's orientation (a page of the other
    # orientation lies a quarter turn back from them).
    want_road = {'one': 'one', 'unit': 'unit', 'hand': 'hand'}[cell['sides']]
    frames = {}
    for s in sides:
        road = 'one' if s.place == 'one-sided' else 'unit' if s.place in ('front', 'back') else 'hand'
        if road != want_road:
            return 'side %d printed %s' % (s.number, s.place)
        turns = {(t - (270 if (p in land) != base_landscape else 0)) % 360 for p, t, *_ in s.marks}
        if len(turns) > 1:
            return 'side %d: pages turned unalike (%s)' % (
                s.number, ', '.join('%d turned %d' % (p, t) for p, t, *_ in s.marks))
        frames[s.number] = turns.pop() if turns else None

    # The sheets, each front and back as the decoder places them.
    sheets = {}
    for s in sides:
        if s.place == 'one-sided':
            sheets.setdefault(s.number, {})['front'] = s
            continue
        m = re.match(r'^(front|back)(?: of sheet (\d+))?', s.place)
        sheet = int(m.group(2)) if m.group(2) else (s.number + 1) // 2
        sheets.setdefault(sheet, {})[m.group(1)] = s

    reading = []  # (sheet, face, {slot: page})
    for k in sorted(sheets):
        front, back = sheets[k].get('front'), sheets[k].get('back')
        if front is None:
            return 'sheet %d has no front' % k
        if back is not None and frames[front.number] is not None and frames[back.number] is not None:
            if (frames[back.number] + back_turn(cell)) % 360 != frames[front.number]:
                return 'sheet %d: back upside down once turned over (front %d, back %d)' % (
                    k, frames[front.number], frames[back.number])
        for face, s in (('front', front), ('back', back)):
            if s is None and want_road == 'one':
                continue
            slots = {}
            if s is not None and s.marks:
                frame = frames[s.number]
                w, h = s.marks[0][4], s.marks[0][5]
                wide = (w > h) == (frame in (0, 180))
                n = 1 if layout == 'nup' and cell.get('judged_as') else cell['n']
                c, r = grid(n, wide)
                for m in s.marks:
                    # A mark lies at its page's top right corner: the cell is half a cell to the
                    # left of it and below it (to the right for a page a quarter turn back).
                    u, v = upright(m, frame)
                    u += (0.5 if (m[0] in land) != base_landscape else -0.5) / c
                    v += 0.5 / r
                    slot = min(max(int(v * r), 0), r - 1) * c + min(max(int(u * c), 0), c - 1)
                    if slot in slots:
                        return 'side %d: pages %d and %d in one place' % (s.number, slots[slot], m[0])
                    slots[slot] = m[0]
            reading.append((k, face, slots))

    if layout == 'booklet':
        padded = (pages + 3) // 4 * 4
        for k, face, slots in reading:
            s = k - 1
            want = [padded - 2 * s, 2 * s + 1] if face == 'front' else [2 * s + 2, padded - 2 * s - 1]
            got = [slots.get(0), slots.get(1)]
            if got != [p if p <= pages else None for p in want]:
                return 'sheet %d %s reads %s, not %s' % (k, face, '|'.join(str(p or '-') for p in got),
                                                        '|'.join(str(p) if p <= pages else '-' for p in want))
        return None
    n = 1 if cell.get('judged_as') else cell['n']
    expected = 1
    for k, face, slots in reading:
        for j in range(n):
            want = expected if expected <= pages else None
            if slots.get(j) != want:
                return 'sheet %d %s reads %s' % (k, face, '|'.join(str(slots.get(i) or '-') for i in range(n)))
            expected += 1
    return None


def main():
    host, decoder, modules, data, work, group = sys.argv[1:7]
    cells = [c for c in all_cells() if group in ('all', c['group'])]
    if '--list' in sys.argv:
        for c in cells:
            print(c['name'], ' '.join(options(c)))
        return 0
    if not cells:
        print('fold_table: no group ' + group)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    root = os.path.join(work, 'root')
    for printer, model in (('colour', COLOUR), ('mono', MONO)):
        if any(c['model'] == model for c in cells):
            subprocess.run([host, '--root', root, 'install', '--model', model, '--printer', printer, '--modules',
                            modules, '--data', data], check=True, capture_output=True)
    wrong = 0
    for cell in cells:
        log = os.path.join(work, cell['name'] + '.log')
        with open(log, 'w') as out:
            printed = subprocess.run([host, '--root', root, 'print', '--title', cell['name']] + options(cell),
                                     stdout=out, stderr=subprocess.STDOUT).returncode == 0
        if not printed:
            verdict = 'print failed (%s)' % log
        else:
            job = os.path.join(work, cell['name'] + '.prn')
            shutil.copy(os.path.join(root, 'C', 'Output', 'printer.prn'), job)
            sides, text = decode(decoder, job)
            with open(os.path.join(work, cell['name'] + '.job'), 'w') as f:
                f.write(text)
            verdict = judge(cell, sides)
            # A layout the printer cannot print is said so.
            if verdict is None and cell.get('note'):
                with open(log) as f:
                    if not re.search(r'^note: --layout %s printed ' % cell['note'], f.read(), re.M):
                        verdict = 'no note that the %s printed otherwise' % cell['note']
        wrong += verdict is not None
        print('%s: %s' % (cell['name'], 'right' if verdict is None else 'wrong: ' + verdict), flush=True)
    print('fold_table %s: %d of %d cells right' % (group, len(cells) - wrong, len(cells)))
    return 1 if wrong else 0


if __name__ == '__main__':
    sys.exit(main())
