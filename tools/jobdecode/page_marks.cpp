// Finding page marks: the plane's set dots as runs per line, joined into connected parts; the
// solid squares among them grouped into rows and columns of one size and pitch, and each group
// of sixteen slots read in both directions.
#include "page_marks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <unordered_map>

#include "job_decoder.h"

namespace zrkvjob {

std::vector<bool> PageMarkSlots(uint32_t page) {
  std::vector<bool> s = {true, true, true, false};
  for (int b = kPageMarkBits - 1; b >= 0; --b) s.push_back((page >> b) & 1);
  s.push_back(false);
  s.push_back(true);
  return s;
}

namespace {

struct Run {
  uint32_t y, x0, x1;  // dots x0 .. x1 - 1
  uint32_t part;
};

struct Part {
  uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
  uint64_t dots = 0;
};

struct Square {
  double cx, cy, size;
  uint32_t x0, y0;
};

uint32_t Find(std::vector<uint32_t>& parent, uint32_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

std::vector<Square> Squares(const DecodedPlane& plane) {
  std::vector<Run> runs;
  std::vector<uint32_t> parent;
  size_t previous = 0, current = 0;
  for (uint32_t y = 0; y < plane.lines; ++y) {
    previous = current;
    current = runs.size();
    for (uint32_t x = 0; x < plane.width;) {
      if (plane.bitsPerDot == 1 && x % 8 == 0 && plane.data[size_t(y) * plane.stride + x / 8] == 0) {
        x += 8;
        continue;
      }
      if (!plane.Dot(x, y)) {
        ++x;
        continue;
      }
      uint32_t end = x;
      while (end < plane.width && plane.Dot(end, y)) ++end;
      runs.push_back({y, x, end, uint32_t(parent.size())});
      parent.push_back(uint32_t(parent.size()));
      x = end;
    }
    // Parts touch across lines where runs overlap (corners included).
    size_t j = previous;
    for (size_t i = current; i < runs.size(); ++i)
      for (size_t k = j; k < current; ++k) {
        if (runs[k].x1 + 1 <= runs[i].x0) {
          j = k + 1;
          continue;
        }
        if (runs[k].x0 > runs[i].x1) break;
        uint32_t a = Find(parent, runs[i].part), b = Find(parent, runs[k].part);
        if (a != b) parent[a] = b;
      }
  }
  // Each part under its root's index, visited in the order of the roots.
  std::vector<Part> parts(parent.size());
  for (const Run& r : runs) {
    Part& p = parts[Find(parent, r.part)];
    p.x0 = std::min(p.x0, r.x0), p.x1 = std::max(p.x1, r.x1);
    p.y0 = std::min(p.y0, r.y), p.y1 = std::max(p.y1, r.y + 1);
    p.dots += r.x1 - r.x0;
  }
  std::vector<Square> out;
  for (const Part& p : parts) {
    if (!p.dots) continue;
    const double w = p.x1 - p.x0, h = p.y1 - p.y0;
    if (w < 3 || h < 3 || std::abs(w - h) > std::max(1.0, 0.15 * std::max(w, h))) continue;
    if (double(p.dots) < 0.9 * w * h) continue;
    out.push_back({(p.x0 + p.x1) / 2.0, (p.y0 + p.y1) / 2.0, (w + h) / 2, p.x0, p.y0});
  }
  return out;
}

// A line of squares (centres along one axis) read as a mark, forwards or backwards.
bool ReadLine(std::vector<const Square*> line, bool vertical, PageMark* mark) {
  auto along = [&](const Square* s) { return vertical ? s->cy : s->cx; };
  std::sort(line.begin(), line.end(), [&](const Square* a, const Square* b) { return along(a) < along(b); });
  // Both end slots of a mark are filled, whichever way it is read, so its ends give the pitch. A
  // mark drawn at another scale rounds its squares and its gaps apart (21-dot squares 42 dots
  // apart), and a pitch taken from the squares' size would lose the far end of the row.
  const double pitch = (along(line.back()) - along(line.front())) / (kPageMarkSlots - 1);
  const double size = line.front()->size;
  if (pitch < 1.5 * size || pitch > 2.5 * size) return false;
  std::vector<bool> slots(kPageMarkSlots, false);
  for (const Square* s : line) {
    const double at = (along(s) - along(line.front())) / pitch;
    const long slot = std::lround(at);
    if (std::abs(at - double(slot)) > 0.25 || slot < 0 || slot >= kPageMarkSlots) return false;
    slots[size_t(slot)] = true;
  }
  for (int direction = 0; direction < 2; ++direction) {
    std::vector<bool> s = slots;
    if (direction) std::reverse(s.begin(), s.end());
    uint32_t page = 0;
    for (int b = 0; b < kPageMarkBits; ++b) page = page << 1 | uint32_t(s[size_t(4 + b)]);
    if (s != PageMarkSlots(page) || page == 0) continue;
    mark->page = page;
    mark->turn = vertical ? (direction ? 270 : 90) : (direction ? 180 : 0);
    const Square* first = direction ? line.back() : line.front();
    mark->x = first->x0;
    mark->y = first->y0;
    return true;
  }
  return false;
}

}  // namespace

std::vector<PageMark> FindPageMarks(const DecodedPlane& plane) {
  std::vector<Square> squares = Squares(plane);
  std::vector<PageMark> marks;
  std::vector<bool> used(squares.size(), false);
  // The squares by cells of the sheet, so that the candidates for a mark's line are those of the
  // few cells its reach covers: a halftoned page has tens of thousands of small squares in rows,
  // and comparing each with every other would cost their square.
  constexpr double kCell = 64;
  auto cellOf = [](double v) { return int64_t(std::floor(v / kCell)); };
  auto keyOf = [](int64_t cx, int64_t cy) { return uint64_t(cx) << 32 ^ uint64_t(uint32_t(cy)); };
  std::unordered_map<uint64_t, std::vector<size_t>> cells;
  for (size_t j = 0; j < squares.size(); ++j) cells[keyOf(cellOf(squares[j].cx), cellOf(squares[j].cy))].push_back(j);
  for (int vertical = 0; vertical < 2; ++vertical)
    for (size_t i = 0; i < squares.size(); ++i) {
      if (used[i]) continue;
      const Square& a = squares[i];
      // The squares of one size on a's line, near enough to belong to one mark.
      const double reachAcross = a.size / 3, reachAlong = 2 * a.size * kPageMarkSlots;
      const double rx = vertical ? reachAcross : reachAlong, ry = vertical ? reachAlong : reachAcross;
      std::vector<size_t> members;
      for (int64_t cy = cellOf(a.cy - ry); cy <= cellOf(a.cy + ry); ++cy)
        for (int64_t cx = cellOf(a.cx - rx); cx <= cellOf(a.cx + rx); ++cx) {
          const auto cell = cells.find(keyOf(cx, cy));
          if (cell == cells.end()) continue;
          for (size_t j : cell->second) {
            const Square& b = squares[j];
            if (used[j] || std::abs(b.size - a.size) > 0.2 * a.size + 1) continue;
            const double across = vertical ? b.cx - a.cx : b.cy - a.cy, along = vertical ? b.cy - a.cy : b.cx - a.cx;
            if (std::abs(across) > reachAcross || std::abs(along) > reachAlong) continue;
            members.push_back(j);
          }
        }
      if (members.size() < 5) continue;
      std::sort(members.begin(), members.end());
      std::vector<const Square*> line;
      for (size_t j : members) line.push_back(&squares[j]);
      PageMark m;
      if (!ReadLine(line, vertical != 0, &m)) continue;
      for (size_t j : members) used[j] = true;
      marks.push_back(m);
    }
  std::sort(marks.begin(), marks.end(), [](const PageMark& a, const PageMark& b) {
    return a.y / 64 != b.y / 64 ? a.y < b.y : a.x < b.x;
  });
  return marks;
}

}  // namespace zrkvjob
