// Scan conversion: path fills, cosmetic lines and geometric (wide) lines as spans of pixels.
//
// Pixel centres sit on the integer points of the device grid. A fill takes pixel (x, y) when the
// point (x, y) is inside the area, an edge through the point counting as inside on the left and
// top of the area and outside on its right and bottom, so two areas that share an edge never
// both take its pixels. Wide lines are outlines (a quadrilateral per segment, joins and caps as
// polygons) filled one piece at a time and merged, so overlapping pieces paint once.
#include "gdi/engine/raster.h"

#include "gdi/engine/path.h"
#include "gdi/engine/path_object.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

ZRKV_INTERNAL_NAMESPACE {

namespace {

using Int128 = __int128;

LONGLONG FloorDiv(Int128 a, Int128 b) {  // b > 0
  Int128 q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return LONGLONG(q);
}

LONGLONG CeilDiv(Int128 a, Int128 b) {  // b > 0
  Int128 q = a / b;
  if ((a % b != 0) && (a > 0)) ++q;
  return LONGLONG(q);
}

// RasterizeEdges with each span handed to emit(span) as it is found.
template <class Emit>
void ScanEdges(const std::vector<FixEdge> &edges, bool winding, const RECTL &bounds, Emit &&emit) {
  if (bounds.left >= bounds.right || bounds.top >= bounds.bottom) return;
  // Edges oriented downwards, each with the direction it had; horizontal edges cross no row.
  // On row `row` an edge crosses the sample line at num / den pixels, num = x0 * dy + (row * FIX_ONE
  // - y0) * dx, den = dy * FIX_ONE, and takes the first pixel centre at or right of it. The
  // quotient and remainder are stepped from row to row instead of divided anew: one division a
  // row and an edge made a polygon of many crossing edges cost more than all the rest.
  // What a row reads of an edge comes first, in one line of the cache.
  struct alignas(64) Down {
    LONGLONG q, r;  // floor(num / den) and num - q * den on the current row
    LONGLONG den, stepQ, stepR;  // den, and FIX_ONE * dx as whole dens and a remainder
    LONGLONG px;  // the crossing's pixel on the current row
    LONGLONG endRow;  // rows whose sample line the edge crosses: [firstRow, endRow)
    int dir;
    bool stepped;  // q and r are kept; otherwise every row is divided anew
    LONGLONG firstRow;
    FixEdge e;
  };
  // Coordinates up to 2^40 keep every quantity stepped within 64 bits.
  constexpr LONGLONG kStepped = LONGLONG(1) << 40;
  auto small = [&](LONGLONG v) { return v > -kStepped && v < kStepped; };
  std::vector<Down> down;
  down.reserve(edges.size());
  for (const FixEdge &e : edges) {
    if (e.y0 == e.y1) continue;
    Down d;
    d.dir = e.y0 < e.y1 ? 1 : -1;
    d.e = d.dir > 0 ? e : FixEdge{e.x1, e.y1, e.x0, e.y0};
    d.firstRow = CeilDiv(d.e.y0, FIX_ONE);
    d.endRow = CeilDiv(d.e.y1, FIX_ONE);
    d.firstRow = std::max<LONGLONG>(d.firstRow, bounds.top);
    d.endRow = std::min<LONGLONG>(d.endRow, bounds.bottom);
    d.stepped = small(e.x0) && small(e.y0) && small(e.x1) && small(e.y1);
    d.q = d.r = d.den = d.stepQ = d.stepR = d.px = 0;
    if (d.firstRow < d.endRow) down.push_back(d);
  }
  if (down.empty()) return;
  std::sort(down.begin(), down.end(), [](const Down &a, const Down &b) { return a.firstRow < b.firstRow; });
  LONGLONG row = down.front().firstRow, lastRow = row;
  for (const Down &d : down) lastRow = std::max(lastRow, d.endRow);

  auto numerator = [](const FixEdge &e, LONGLONG y) {
    return Int128(e.x0) * (e.y1 - e.y0) + (Int128(y) * FIX_ONE - e.y0) * (e.x1 - e.x0);
  };
  auto crossing = [&](Down &d) {
    const LONGLONG px = d.stepped ? d.q + (d.r != 0) : CeilDiv(numerator(d.e, row), Int128(d.e.y1 - d.e.y0) * FIX_ONE);
    d.px = std::clamp<LONGLONG>(px, bounds.left, bounds.right);
  };
  // Takes up an edge on row `at` (its crossing's pixel is that of the current row when it is not
  // stepped: such an edge begins on the current row).
  auto beginAt = [&](Down &d, LONGLONG at) {
    if (d.stepped) {
      d.den = (d.e.y1 - d.e.y0) * FIX_ONE;
      const Int128 num = numerator(d.e, at);
      d.q = FloorDiv(num, d.den);
      d.r = LONGLONG(num - Int128(d.q) * d.den);
      const LONGLONG step = (d.e.x1 - d.e.x0) * FIX_ONE;
      d.stepQ = FloorDiv(step, d.den);
      d.stepR = step - d.stepQ * d.den;
    }
    crossing(d);
  };
  auto begin = [&](Down &d) { beginAt(d, row); };
  auto advance = [&](Down &d) {
    if (d.stepped) {
      d.q += d.stepQ;
      d.r += d.stepR;
      if (d.r >= d.den) d.r -= d.den, ++d.q;
    }
    crossing(d);
  };
  // Active edges in order of their crossings: from one row to the next few change places, so
  // keeping the order costs a step an edge instead of a sort a row. Where many change places
  // (edges that cross one another all down the page: a star, a scribble) the row is sorted
  // instead; and where the edges are many for the row's width, they are counted a column at a
  // time, which gives the same spans at a step an edge and a column, whatever their order.
  auto before = [](const Down *a, const Down *b) { return a->px != b->px ? a->px < b->px : a->dir < b->dir; };
  auto ordered = [&before](std::vector<Down *> &list) {
    // An insertion sort while it moves little; false, the list still whole, once it moves more.
    const size_t budget = 2 * list.size() + 32;
    size_t moves = 0;
    for (size_t i = 1; i < list.size(); ++i) {
      Down *d = list[i];
      size_t j = i;
      for (; j > 0 && before(d, list[j - 1]); --j) list[j] = list[j - 1];
      list[j] = d;
      moves += i - j;
      if (moves > budget) return false;
    }
    return true;
  };
  const LONGLONG width = LONGLONG(bounds.right) - bounds.left;
  constexpr LONGLONG kColumnsPerEdge = 16;  // counted by column when width <= this * edges
  bool counted = false;
  // The crossings a column takes (winding: their directions' sum), in four lanes a column: edges
  // stepped one after another often cross the same column, and one count each would make every
  // edge wait for the one before.
  constexpr size_t kLanes = 4;
  std::vector<int> columns;
  auto tally = [&](LONGLONG px, int weight, size_t lane = 0) {
    columns[size_t(std::clamp<LONGLONG>(px, bounds.left, bounds.right) - bounds.left) * kLanes + lane] += weight;
  };
  // Counted edges whose quantities fit 32 bits, stepped as px = ceil(num / den) with over =
  // px * den - num in [0, den): half a line of the cache each, which is what a row of many edges
  // costs to read. The others stay in the active list.
  struct Narrow {
    int32_t px, over, den, stepQ, stepR, endRow, weight;
    uint32_t index;  // in down
  };
  std::vector<Narrow> narrow;
  constexpr LONGLONG kNarrowX = LONGLONG(1) << 34, kNarrow = LONGLONG(1) << 30;
  const bool indexable = down.size() < (size_t(1) << 32);
  auto fits = [&](const Down &d) {
    auto within = [](LONGLONG v, LONGLONG limit) { return v > -limit && v < limit; };
    return indexable && d.stepped && within(d.den, 2 * kNarrow) && within(d.stepQ, kNarrow) &&
           within(d.e.x0, kNarrowX) && within(d.e.x1, kNarrowX);
  };
  auto narrowFrom = [&](const Down &d) {
    const LONGLONG px = d.q + (d.r != 0);
    return Narrow{int32_t(px), int32_t(d.r ? d.den - d.r : 0), int32_t(d.den), int32_t(d.stepQ),
                  int32_t(d.stepR), int32_t(d.endRow), winding ? d.dir : 1, uint32_t(&d - down.data())};
  };
  // Takes an edge up in the counted form (counted on this row) or keeps it in the list.
  auto join = [&](Down *d, std::vector<Down *> &list) {
    const int weight = winding ? d->dir : 1;
    if (fits(*d)) {
      narrow.push_back(narrowFrom(*d));
      tally(narrow.back().px, weight);
    } else {
      list.push_back(d);
      tally(d->px, weight);
    }
  };
  // A row's spans from its column counts, lanes counts a column; the counts are left at zero.
  auto emitCounted = [&](LONGLONG y, int *c, size_t lanes) {
    LONGLONG sum = 0, open = -1;
    for (LONGLONG x = 0; x < width; ++x, c += lanes) {
      for (size_t k = 0; k < lanes; ++k) sum += c[k], c[k] = 0;
      const bool inside = winding ? sum != 0 : (sum & 1) != 0;
      if (inside && open < 0) {
        open = x;
      } else if (!inside && open >= 0) {
        emit(Region::Span{LONG(y), LONG(bounds.left + open), LONG(bounds.left + x)});
        open = -1;
      }
    }
    for (size_t k = 0; k < lanes; ++k) c[k] = 0;  // the column of crossings at or past the right
    if (open >= 0) emit(Region::Span{LONG(y), LONG(bounds.left + open), bounds.right});
  };
  // Counted edges that all fit 32 bits go a block of rows at a time: each edge is read once for
  // the block and stepped down it, counted into a row of counts for each row of the block.
  constexpr LONGLONG kBlockRows = 16;
  std::vector<int> block;
  std::vector<Down *> active, wide;
  // Back to keeping the order: the counted edges return to the list with their state.
  auto uncount = [&]() {
    counted = false;
    for (const Narrow &n : narrow) {
      Down &d = down[n.index];
      d.q = n.over ? n.px - 1 : n.px;
      d.r = n.over ? n.den - n.over : 0;
      d.px = std::clamp<LONGLONG>(n.px, bounds.left, bounds.right);
      active.push_back(&d);
    }
    narrow.clear();
  };
  size_t next = 0;
  for (; row < lastRow; ++row) {
    if (counted && active.empty() && !narrow.empty()) {
      // The block ends before the first edge joining in it that does not fit.
      LONGLONG stop = std::min(row + kBlockRows, lastRow);
      size_t joined = next;
      for (; joined < down.size() && down[joined].firstRow < stop; ++joined) {
        Down &d = down[joined];
        beginAt(d, d.firstRow);
        if (!fits(d)) {
          stop = d.firstRow;
          break;
        }
      }
      if (stop > row) {
        const size_t stride = size_t(width) + 1;
        if (block.empty()) block.assign(size_t(kBlockRows) * stride, 0);
        auto stepDown = [&](Narrow n, LONGLONG from) {
          // n stands on row from - 1; steps it through the block's rows it crosses.
          const LONGLONG end = std::min<LONGLONG>(n.endRow, stop);
          for (LONGLONG y = from; y < end; ++y) {
            n.over -= n.stepR;
            const bool carry = n.over < 0;
            n.over += carry ? n.den : 0;
            n.px += n.stepQ + carry;
            block[size_t(y - row) * stride + size_t(std::clamp<LONGLONG>(n.px, bounds.left, bounds.right) - bounds.left)] +=
                n.weight;
          }
          return n;
        };
        size_t kept = 0;
        for (const Narrow &n : narrow)
          if (n.endRow > row) {
            const Narrow stepped = stepDown(n, row);
            if (stepped.endRow > stop) narrow[kept++] = stepped;
          }
        narrow.resize(kept);
        for (; next < joined; ++next) {
          const Down &d = down[next];
          Narrow n = narrowFrom(d);
          block[size_t(d.firstRow - row) * stride +
                size_t(std::clamp<LONGLONG>(n.px, bounds.left, bounds.right) - bounds.left)] += n.weight;
          n = stepDown(n, d.firstRow + 1);
          if (n.endRow > stop) narrow.push_back(n);
        }
        for (LONGLONG y = row; y < stop; ++y) emitCounted(y, block.data() + size_t(y - row) * stride, 1);
        row = stop - 1;
        if (kColumnsPerEdge * LONGLONG(narrow.size()) < width) {
          uncount();
        }
        continue;
      }
    }
    // The edges that go on from the row before step to this one; none do after a skip. Counted,
    // each is stepped and counted in one pass.
    size_t kept = 0;
    for (Down *d : active) {
      if (d->endRow <= row) continue;
      advance(*d);
      if (counted) tally(d->px, winding ? d->dir : 1);
      active[kept++] = d;
    }
    active.resize(kept);
    if (counted) {
      Narrow *n = narrow.data(), *end = n + narrow.size(), *out = n;
      for (size_t lane = 0; n < end; ++n) {
        if (n->endRow <= row) continue;
        n->over -= n->stepR;
        const bool carry = n->over < 0;
        n->over += carry ? n->den : 0;
        n->px += n->stepQ + carry;
        tally(n->px, n->weight, lane);
        lane = (lane + 1) % kLanes;
        if (out != n) *out = *n;
        ++out;
      }
      narrow.resize(size_t(out - narrow.data()));
    }
    while (next < down.size() && down[next].firstRow <= row) {
      Down *d = &down[next++];
      begin(*d);
      if (counted)
        join(d, active);
      else
        active.push_back(d);
    }
    if (active.empty() && narrow.empty()) {
      // Skip rows no edge crosses; the edges that start later begin on their own first row.
      if (next < down.size()) row = down[next].firstRow - 1;
      continue;
    }
    if (!counted && !ordered(active)) {
      if (width <= kColumnsPerEdge * LONGLONG(active.size())) {
        counted = true;
        columns.assign((size_t(width) + 1) * kLanes, 0);
        wide.clear();
        for (Down *d : active) join(d, wide);
        active.swap(wide);
      } else {
        std::sort(active.begin(), active.end(), before);
      }
    }
    if (counted) {
      // A pixel is inside when the crossings at or left of it put it there: as the ordered
      // crossings give it, the same under either rule, however crossings on one pixel lie.
      emitCounted(row, columns.data(), kLanes);
      // Back to keeping the order once the edges are few for the width: the counted ones return
      // to the list with their state, and the next row sorts them.
      if (kColumnsPerEdge * LONGLONG(active.size() + narrow.size()) < width) {
        uncount();
      }
      continue;
    }
    int count = 0;
    for (size_t i = 0; i + 1 < active.size(); ++i) {
      count += active[i]->dir;
      bool inside = winding ? count != 0 : (i % 2) == 0;
      LONGLONG l = active[i]->px, r = active[i + 1]->px;
      if (inside && l < r) emit(Region::Span{LONG(row), LONG(l), LONG(r)});
    }
    // Two edges alone (a convex piece, most rows of most polygons) enclose what lies between
    // them under either rule: until one ends or another starts they are stepped on their own,
    // without the list's upkeep a row.
    if (active.size() == 2) {
      Down &a = *active[0], &b = *active[1];
      LONGLONG stop = std::min({a.endRow, b.endRow, lastRow});
      if (next < down.size()) stop = std::min(stop, down[next].firstRow);
      if (a.stepped && b.stepped && row + 1 < stop) {
        // Kept in locals: what emit writes cannot then be taken for the edges' own state.
        LONGLONG aq = a.q, ar = a.r, bq = b.q, br = b.r;
        const LONGLONG aden = a.den, asq = a.stepQ, asr = a.stepR, bden = b.den, bsq = b.stepQ, bsr = b.stepR;
        const LONGLONG lo = bounds.left, hi = bounds.right;
        LONGLONG apx = a.px, bpx = b.px;
        while (row + 1 < stop) {
          ++row;
          // The carries go as selects: with the slopes of a scribble they cannot be foretold.
          aq += asq, ar += asr;
          const bool ac = ar >= aden;
          ar -= ac ? aden : 0, aq += ac;
          bq += bsq, br += bsr;
          const bool bc = br >= bden;
          br -= bc ? bden : 0, bq += bc;
          apx = std::clamp<LONGLONG>(aq + (ar != 0), lo, hi);
          bpx = std::clamp<LONGLONG>(bq + (br != 0), lo, hi);
          const LONGLONG l = std::min(apx, bpx), r = std::max(apx, bpx);
          if (l < r) emit(Region::Span{LONG(row), LONG(l), LONG(r)});
        }
        a.q = aq, a.r = ar, a.px = apx;
        b.q = bq, b.r = br, b.px = bpx;
      }
      while (row + 1 < stop) {
        ++row;
        advance(a);
        advance(b);
        const LONGLONG l = std::min(a.px, b.px), r = std::max(a.px, b.px);
        if (l < r) emit(Region::Span{LONG(row), LONG(l), LONG(r)});
      }
    }
  }
}

}  // namespace

void RasterizeEdges(const std::vector<FixEdge> &edges, bool winding, const RECTL &bounds,
                    std::vector<Region::Span> &out) {
  ScanEdges(edges, winding, bounds, [&out](const Region::Span &s) { out.push_back(s); });
}

void RasterizeCosmeticLine(LONGLONG ax, LONGLONG ay, LONGLONG bx, LONGLONG by,
                           const CosmeticStyle *style, LONGLONG *phase, const RECTL &bounds,
                           std::vector<Region::Span> &out) {
  LONGLONG dx = bx - ax, dy = by - ay;
  LONGLONG n = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);  // pixels drawn: the end is left out
  bool xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  const LONGLONG advance = style ? (xMajor ? style->xAdvance : style->yAdvance) : 1;
  LONGLONG start = phase ? *phase : 0;
  if (phase) *phase += n * advance;
  if (n == 0 || bounds.left >= bounds.right || bounds.top >= bounds.bottom) return;
  LONGLONG a0 = xMajor ? ax : ay, m0 = xMajor ? ay : ax;
  LONGLONG da = xMajor ? dx : dy, dm = xMajor ? dy : dx;
  int sa = da < 0 ? -1 : 1;
  // Pixel i of the line: major a0 + sa*i, minor m0 + round(i*dm/n) with halves rounded up.
  auto minorAt = [&](LONGLONG i) { return m0 + FloorDiv(Int128(2) * i * dm + n, Int128(2) * n); };
  LONGLONG lo = xMajor ? bounds.left : bounds.top, hi = (xMajor ? bounds.right : bounds.bottom) - 1;
  LONGLONG mlo = xMajor ? bounds.top : bounds.left, mhi = (xMajor ? bounds.bottom : bounds.right) - 1;
  // Steps whose major coordinate lies in [lo, hi].
  LONGLONG i0, i1;
  if (sa > 0) {
    i0 = lo - a0;
    i1 = hi - a0;
  } else {
    i0 = a0 - hi;
    i1 = a0 - lo;
  }
  i0 = std::max<LONGLONG>(i0, 0);
  i1 = std::min<LONGLONG>(i1, n - 1);
  if (i0 > i1) return;
  // The minor coordinate is monotonic in i: narrow the steps to those where it is in bounds.
  if (dm != 0) {
    bool rising = dm > 0;
    auto firstWhere = [&](auto pred) {  // first i in [i0, i1 + 1] with pred true (pred monotonic)
      LONGLONG l = i0, r = i1 + 1;
      while (l < r) {
        LONGLONG mid = l + (r - l) / 2;
        if (pred(mid))
          r = mid;
        else
          l = mid + 1;
      }
      return l;
    };
    LONGLONG f, g;
    if (rising) {
      f = firstWhere([&](LONGLONG i) { return minorAt(i) >= mlo; });
      g = firstWhere([&](LONGLONG i) { return minorAt(i) > mhi; });
    } else {
      f = firstWhere([&](LONGLONG i) { return minorAt(i) <= mhi; });
      g = firstWhere([&](LONGLONG i) { return minorAt(i) < mlo; });
    }
    i0 = std::max(i0, f);
    i1 = std::min(i1, g - 1);
  } else if (m0 < mlo || m0 > mhi) {
    return;
  }
  if (i0 > i1) return;

  // Style position of the first pixel drawn.
  bool styled = style && style->period > 0 && style->count > 0;
  ULONG element = 0;
  LONGLONG left = 0;  // ticks left in the current element
  if (styled) {
    LONGLONG pos = (start + i0 * advance) % style->period;
    if (pos < 0) pos += style->period;
    while (pos >= style->lengths[element]) {
      pos -= style->lengths[element];
      element = (element + 1) % style->count;
    }
    left = style->lengths[element] - pos;
  }
  for (LONGLONG i = i0; i <= i1; ++i) {
    bool on = true;
    if (styled) {
      // The pixel takes the element it starts in, then its ticks.
      on = ((element & 1) != 0) == style->startGap;
      LONGLONG take = advance;
      while (take >= left) {
        take -= left;
        element = (element + 1) % style->count;
        left = style->lengths[element];
      }
      left -= take;
    }
    if (!on) continue;
    LONGLONG a = a0 + sa * i, m = minorAt(i);
    LONGLONG x = xMajor ? a : m, y = xMajor ? m : a;
    out.push_back({LONG(y), LONG(x), LONG(x + 1)});
  }
}

namespace {

// Figures of a flattened path as pixel or device points.
struct Figure {
  std::vector<POINTFIX> points;
  bool closed = false;
  bool resetStyle = false;  // the style starts afresh here instead of running on
};

bool ReadFigures(PATHOBJ *ppo, std::vector<Figure> &figures) {
  EngPath *src = PathFromObject(ppo);
  if (!src) return false;
  EngPath flat;
  const EngPath *path = src;
  if (src->po.fl & PO_BEZIERS) {
    if (!FlattenInto(*src, flat)) return false;
    path = &flat;
  }
  for (size_t i = 0; i < path->batches.size(); ++i) {
    const PathBatch &b = path->batches[i];
    if ((b.flags & PD_BEGINSUBPATH) || figures.empty()) {
      figures.emplace_back();
      figures.back().resetStyle = (b.flags & PD_RESETSTYLE) != 0;
    }
    Figure &f = figures.back();
    f.points.insert(f.points.end(), path->points.begin() + b.start, path->points.begin() + b.start + b.count);
    if (b.flags & PD_CLOSEFIGURE) f.closed = true;
  }
  return true;
}

LONGLONG FixToPixel(FIX v) { return ((LONGLONG(v) >> 3) + 1) >> 1; }

// ---------------------------------------------------------------------------------------------
// Wide lines

struct Vec {
  double x, y;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double Length(Vec a) { return std::sqrt(Dot(a, a)); }

// Outline pieces are clamped well inside LONGLONG so that the edge arithmetic cannot overflow.
constexpr double kFixLimit = 1.0e12;

LONGLONG ToFix(double v) { return LONGLONG(std::llround(std::clamp(v * FIX_ONE, -kFixLimit, kFixLimit))); }

struct FixPoint {
  LONGLONG x, y;
};

// The union of spans on the rows [top, top + rows) and the columns [left, left + width): a bit a
// pixel, so that overlapping pieces cost a few word operations each instead of a place in a sort
// of every piece's spans. A width past what a row of bits should hold keeps the spans and sorts
// them instead.
class BandCoverage {
 public:
  static constexpr LONGLONG kMaxBitWidth = LONGLONG(1) << 20;

  BandCoverage(LONGLONG left, LONGLONG width) : left_(left), width_(width), words_(size_t((width + 63) / 64)) {}

  bool UsesBits() const { return width_ <= kMaxBitWidth; }
  size_t RowBytes() const { return UsesBits() ? words_ * 8 : 0; }

  void Start(LONGLONG top, LONGLONG rows) {
    top_ = top;
    rows_ = rows;
    loose_.clear();
    // A word more than the rows take: a narrow span's word may reach past the last row's end.
    if (UsesBits()) bits_.assign(size_t(rows) * words_ + 1, 0);
  }

  void Add(const Region::Span &s) {
    if (!UsesBits()) {
      loose_.push_back(s);
      return;
    }
    const LONGLONG l = std::max<LONGLONG>(s.left - left_, 0), r = std::min<LONGLONG>(s.right - left_, width_);
    if (l < r) SetBits(bits_.data() + size_t(s.y - top_) * words_, l, r);
  }

  // Fills a polygon whose outline is two chains running down from a top vertex to a bottom one
  // (every convex piece of a wide line: quadrilaterals, triangles, joins, caps) straight into the
  // bits, one row after another. On each row of the band such a polygon crosses exactly two
  // edges, one of each chain, and covers what lies between them: the pixels ScanEdges gives it,
  // without its lists, sort and a call a span, which made up most of a long wide line's time.
  // False, with nothing done, for any other outline or where the bits are not kept.
  bool FillTwoChains(const FixPoint *p, size_t n) {
    if (!UsesBits() || n < 2) return false;
    constexpr LONGLONG kSmall = LONGLONG(1) << 40;  // as ScanEdges steps its edges
    LONGLONG minX = p[0].x, maxX = p[0].x;
    for (size_t i = 0; i < n; ++i) {
      if (p[i].x <= -kSmall || p[i].x >= kSmall || p[i].y <= -kSmall || p[i].y >= kSmall) return false;
      minX = std::min(minX, p[i].x), maxX = std::max(maxX, p[i].x);
    }
    auto rise = [&](size_t i) {
      const LONGLONG a = p[i].y, b = p[i + 1 == n ? 0 : i + 1].y;
      return a < b ? 1 : (a > b ? -1 : 0);
    };
    size_t first = 0;
    while (first < n && rise(first) == 0) ++first;
    if (first == n) return true;  // flat: it crosses no row
    // The edge where the outline turns down starts at the top vertex; where it turns up, the bottom.
    size_t top = n, bottom = n;
    int changes = 0, last = rise(first);
    for (size_t k = 1, i = first; k <= n; ++k) {
      i = i + 1 == n ? 0 : i + 1;
      const int d = rise(i);
      if (d == 0 || d == last) continue;
      ++changes;
      (d > 0 ? top : bottom) = i;
      last = d;
    }
    if (changes != 2) return false;
    LONGLONG row = std::max(CeilDiv(p[top].y, FIX_ONE), top_);
    const LONGLONG end = std::min(CeilDiv(p[bottom].y, FIX_ONE), top_ + rows_);
    if (row >= end) return true;
    Chain a{p, n, top, bottom, true}, b{p, n, top, bottom, false};
    if (!a.Begin(row) || !b.Begin(row)) return false;
    uint64_t *bits = bits_.data() + size_t(row - top_) * words_;
    // Every crossing lies between the columns of the outmost vertices: a piece within the
    // columns kept needs no clamping.
    const bool inside = CeilDiv(minX, FIX_ONE) >= left_ && CeilDiv(maxX, FIX_ONE) <= left_ + width_;
    for (;;) {
      const LONGLONG stop = std::min({a.endRow, b.endRow, end});
      if (inside)
        FillRows<false>(bits, row, stop, a, b);
      else
        FillRows<true>(bits, row, stop, a, b);
      if (row >= end) return true;
      // Rows drawn so far are kept however the rest goes; a chain cannot end before the bottom.
      if ((row >= a.endRow && !a.Begin(row)) || (row >= b.endRow && !b.Begin(row))) return true;
    }
  }

  // The band's merged spans, row by row and left to right, as Region::FromSpans takes them.
  void Finish(std::vector<Region::Span> &out) {
    if (!UsesBits()) {
      std::sort(loose_.begin(), loose_.end(), [](const Region::Span &a, const Region::Span &b) {
        return a.y != b.y ? a.y < b.y : a.left < b.left;
      });
      for (const Region::Span &s : loose_) {
        if (s.left >= s.right) continue;
        if (!out.empty() && out.back().y == s.y && s.left <= out.back().right)
          out.back().right = std::max(out.back().right, s.right);
        else
          out.push_back(s);
      }
      return;
    }
    for (LONGLONG y = 0; y < rows_; ++y) {
      const uint64_t *row = bits_.data() + size_t(y) * words_;
      LONGLONG start = -1;
      for (size_t w = 0; w < words_; ++w) {
        uint64_t v = row[w];
        const LONGLONG base = LONGLONG(w) * 64;
        // Runs within the word, alternately of ones (when none is open) and of zeros.
        int at = 0;
        while (at < 64) {
          const uint64_t rest = at ? v >> at : v;
          if (start < 0) {
            if (!rest) break;
            at += __builtin_ctzll(rest);
            start = base + at;
          } else {
            const uint64_t zeros = ~rest & (at ? ~uint64_t(0) >> at : ~uint64_t(0));
            if (!zeros) break;
            at += __builtin_ctzll(zeros);
            out.push_back({LONG(top_ + y), LONG(left_ + start), LONG(left_ + base + at)});
            start = -1;
          }
        }
      }
      if (start >= 0) out.push_back({LONG(top_ + y), LONG(left_ + start), LONG(left_ + width_)});
    }
  }

 private:
  // One side of a two-chain outline: the vertices from the top one to the bottom one, forwards
  // or backwards, and where the current edge crosses the row's sample line: the first pixel at
  // or right of it, px = ceil(num / den) as ScanEdges takes it, with px * den - num in [0, den),
  // and the step of num a row as whole dens and a remainder.
  struct Chain {
    const FixPoint *p;
    size_t n, at, bottom;
    bool forwards;
    LONGLONG endRow = 0;
    LONGLONG px = 0, over = 0, den = 1, stepQ = 0, stepR = 0;

    // Takes up the edge that crosses `row`'s sample line; false past the bottom vertex.
    bool Begin(LONGLONG row) {
      for (;;) {
        if (at == bottom) return false;
        const size_t next = forwards ? (at + 1 == n ? 0 : at + 1) : (at == 0 ? n - 1 : at - 1);
        const FixPoint e0 = p[at], e1 = p[next];
        at = next;
        endRow = CeilDiv(e1.y, FIX_ONE);
        if (endRow <= row) continue;
        const LONGLONG dy = e1.y - e0.y, dx = e1.x - e0.x;
        den = dy * FIX_ONE;
        // Within 2^29 every product of the numerator fits 64 bits; beyond, it is worked in 128.
        constexpr LONGLONG kNarrow = LONGLONG(1) << 29;
        auto narrow = [](LONGLONG v) { return v > -kNarrow && v < kNarrow; };
        if (narrow(e0.x) && narrow(e0.y) && narrow(e1.x) && narrow(e1.y) && narrow(row * FIX_ONE)) {
          const LONGLONG num = e0.x * dy + (row * FIX_ONE - e0.y) * dx;
          px = num / den;
          if (num % den != 0 && num > 0) ++px;
          over = px * den - num;
        } else {
          const Int128 num = Int128(e0.x) * dy + (Int128(row) * FIX_ONE - e0.y) * dx;
          px = CeilDiv(num, den);
          over = LONGLONG(Int128(px) * den - num);
        }
        const LONGLONG advance = dx * FIX_ONE;
        stepQ = advance / den;
        if (advance % den != 0 && advance < 0) --stepQ;
        stepR = advance - stepQ * den;
        return true;
      }
    }
  };

  // The rows [row, stop) between the chains' current edges; row and bits end at stop.
  template <bool kClamp>
  void FillRows(uint64_t *&bits, LONGLONG &row, LONGLONG stop, Chain &a, Chain &b) const {
    // Kept in locals, the columns counted from the band's left: what the bits take cannot then be
    // taken for the edges' or the grid's state, and a row costs no more than its span and steps.
    const LONGLONG left = left_, width = width_;
    LONGLONG apx = a.px - left, aover = a.over, bpx = b.px - left, bover = b.over;
    const LONGLONG aden = a.den, asq = a.stepQ, asr = a.stepR, bden = b.den, bsq = b.stepQ, bsr = b.stepR;
    const size_t words = words_;
    uint64_t *at = bits;
    uint64_t *const end = bits + size_t(stop - row) * words;
    for (; at != end; at += words) {
      LONGLONG l = std::min(apx, bpx), r = std::max(apx, bpx);
      if constexpr (kClamp) l = std::max<LONGLONG>(l, 0), r = std::min(r, width);
      if (l < r) {
        if (r - l <= kNarrowSpan)
          OrNarrow(at, l, r);
        else
          SetBits(at, l, r);
      }
      // num grows by stepQ * den + stepR: px by stepQ, and by one more when over runs out.
      const LONGLONG an = aover - asr, bn = bover - bsr;
      const bool ac = an < 0, bc = bn < 0;
      aover = ac ? an + aden : an, apx += asq + ac;
      bover = bc ? bn + bden : bn, bpx += bsq + bc;
    }
    apx += left, bpx += left;
    a.px = apx, a.over = aover, b.px = bpx, b.over = bover;
    bits = at;
    row = stop;
  }

  // Most rows of a wide line are a few pixels: one unaligned word of the row's bytes (the bits
  // of a word are its bytes' in order on a little-endian machine) holds any span of up to 57.
  static constexpr LONGLONG kNarrowSpan = std::endian::native == std::endian::little ? 57 : 0;
  static void OrNarrow(uint64_t *row, LONGLONG l, LONGLONG r) {
    unsigned char *at = reinterpret_cast<unsigned char *>(row) + (l >> 3);
    uint64_t v;
    std::memcpy(&v, at, sizeof v);
    v |= ((uint64_t(1) << (r - l)) - 1) << (l & 7);
    std::memcpy(at, &v, sizeof v);
  }

  // Sets the bits of columns [l, r) (0 <= l < r <= width_) in one row.
  static void SetBits(uint64_t *row, LONGLONG l, LONGLONG r) {
    const size_t a = size_t(l) / 64, b = size_t(r - 1) / 64;
    const uint64_t first = ~uint64_t(0) << (l % 64), last = ~uint64_t(0) >> (63 - (r - 1) % 64);
    if (a == b) {
      row[a] |= first & last;
      return;
    }
    row[a] |= first;
    for (size_t w = a + 1; w < b; ++w) row[w] = ~uint64_t(0);
    row[b] |= last;
  }

  LONGLONG left_, width_;
  size_t words_;
  LONGLONG top_ = 0, rows_ = 0;
  std::vector<uint64_t> bits_;
  std::vector<Region::Span> loose_;
};

struct Outline {
  const RECTL &bounds;  // the rows of one band of the coverage
  BandCoverage &coverage;
  std::vector<FixEdge> edges;
  double hw;
  std::vector<FixPoint> fix = {};
  std::vector<Vec> ring = {}, circle = {};

  void Polygon(const Vec *p, size_t n) {
    // Pieces that lie wholly off the drawable rectangle cost nothing.
    double l = p[0].x, r = p[0].x, t = p[0].y, b = p[0].y;
    for (size_t i = 1; i < n; ++i) {
      l = std::min(l, p[i].x), r = std::max(r, p[i].x);
      t = std::min(t, p[i].y), b = std::max(b, p[i].y);
    }
    if (r < bounds.left - 1 || l > bounds.right + 1 || b < bounds.top - 1 || t > bounds.bottom + 1) return;
    fix.resize(n);
    for (size_t i = 0; i < n; ++i) fix[i] = {ToFix(p[i].x), ToFix(p[i].y)};
    if (coverage.FillTwoChains(fix.data(), n)) return;
    edges.clear();
    for (size_t i = 0; i < n; ++i) {
      const FixPoint &a = fix[i], &b = fix[(i + 1) % n];
      edges.push_back({a.x, a.y, b.x, b.y});
    }
    ScanEdges(edges, true, bounds, [this](const Region::Span &sp) { coverage.Add(sp); });
  }
  void Circle(Vec c) {
    // Off the band, a join or cap costs nothing: its points are not worth working out.
    if (c.y + hw < bounds.top - 1 || c.y - hw > bounds.bottom + 1) return;
    // The pen's circle about the origin is the same for every join and cap of the line.
    if (ring.empty()) {
      const int k = int(std::clamp(std::ceil(hw * 1.5), 8.0, 128.0));
      for (int i = 0; i < k; ++i) {
        const double t = 2 * M_PI * i / k;
        ring.push_back({hw * std::cos(t), hw * std::sin(t)});
      }
      circle.resize(ring.size());
    }
    for (size_t i = 0; i < ring.size(); ++i) circle[i] = {c.x + ring[i].x, c.y + ring[i].y};
    Polygon(circle.data(), circle.size());
  }
  void Segment(Vec a, Vec b, double extendA, double extendB) {
    Vec d = b - a;
    double len = Length(d);
    if (len == 0) return;
    d = d * (1 / len);
    Vec n = {-d.y * hw, d.x * hw};
    Vec a2 = a - d * extendA, b2 = b + d * extendB;
    Vec q[4] = {a2 + n, b2 + n, b2 - n, a2 - n};
    Polygon(q, 4);
  }
  void Join(Vec v, Vec d1, Vec d2, ULONG join, double miterLimit) {
    if (join == JOIN_ROUND) {
      Circle(v);
      return;
    }
    Vec n1 = {-d1.y, d1.x}, n2 = {-d2.y, d2.x};
    // The outer side of the turn is away from the direction the line turns to.
    double side = Dot(n1 + n2, d2 - d1) > 0 ? -1.0 : 1.0;
    n1 = n1 * side;
    n2 = n2 * side;
    double c = Dot(n1, n2);
    if (join == JOIN_MITER && c > -0.999999) {
      double ratio = std::sqrt(2 / (1 + c));
      if (ratio <= std::max(miterLimit, 1.0)) {
        Vec m = (n1 + n2) * (hw / (1 + c));
        Vec q[4] = {v, v + n1 * hw, v + m, v + n2 * hw};
        Polygon(q, 4);
        return;
      }
    }
    Vec t[3] = {v, v + n1 * hw, v + n2 * hw};
    Polygon(t, 3);
  }
  void Cap(Vec p, Vec d, bool atStart, ULONG cap) {
    if (cap == ENDCAP_ROUND) {
      Circle(p);
    } else if (cap == ENDCAP_SQUARE) {
      Vec e = p + d * (atStart ? -hw : hw);
      Segment(atStart ? e : p, atStart ? p : e, 0, 0);
    }
  }

  // A polyline's points as it is drawn: each point once where it repeats, and a closed one's last
  // point left out when it is its first.
  static std::vector<Vec> Distinct(const std::vector<Vec> &pts, bool closed) {
    std::vector<Vec> p;
    for (const Vec &v : pts)
      if (p.empty() || v.x != p.back().x || v.y != p.back().y) p.push_back(v);
    if (closed && p.size() > 1 && p.front().x == p.back().x && p.front().y == p.back().y) p.pop_back();
    return p;
  }

  // Whether what lies within reach of the heights [lo, hi] is off the rows drawn, with room to
  // spare for the rounding of a piece's points: such a piece is not worked out in the bands of a
  // long line that it does not reach.
  bool OffRows(double lo, double hi, double reach) const {
    return hi + reach + 2 < bounds.top - 1 || lo - reach - 2 > bounds.bottom + 1;
  }

  // An open or closed polyline of distinct device points (see Distinct).
  void Polyline(const std::vector<Vec> &p, bool closed, const LINEATTRS &la) {
    if (p.size() == 1) {
      // A lone point shows as its cap, as a zero-length wide line does.
      if (la.iEndCap == ENDCAP_ROUND) Circle(p[0]);
      else if (la.iEndCap == ENDCAP_SQUARE) {
        Vec q[4] = {{p[0].x - hw, p[0].y - hw}, {p[0].x + hw, p[0].y - hw}, {p[0].x + hw, p[0].y + hw}, {p[0].x - hw, p[0].y + hw}};
        Polygon(q, 4);
      }
      return;
    }
    if (p.size() < 2) return;
    size_t segs = closed ? p.size() : p.size() - 1;
    auto dir = [&](size_t i) {
      Vec d = p[(i + 1) % p.size()] - p[i];
      return d * (1 / Length(d));
    };
    // A segment's outline is within a half width of its ends; a join's within a half width of
    // its point, or a miter's length, at most its limit of half widths and below 1,415 of them.
    const double limit = la.eMiterLimit;
    const double joinReach = la.iJoin == JOIN_MITER && limit > 1 ? hw * std::min(limit, 1415.0) : hw;
    for (size_t i = 0; i < segs; ++i) {
      const Vec &a = p[i], &b = p[(i + 1) % p.size()];
      if (!OffRows(std::min(a.y, b.y), std::max(a.y, b.y), hw)) Segment(a, b, 0, 0);
    }
    for (size_t i = closed ? 0 : 1; i < (closed ? p.size() : p.size() - 1); ++i) {
      if (!OffRows(p[i].y, p[i].y, joinReach))
        Join(p[i], dir((i + p.size() - 1) % p.size()), dir(i), la.iJoin, la.eMiterLimit);
    }
    if (!closed) {
      Cap(p.front(), dir(0), true, la.iEndCap);
      Cap(p.back(), dir(p.size() - 2), false, la.iEndCap);
    }
  }
};

// The most dashes one stroke may cut. A style a fraction of a pixel long on a path that crosses
// the page many times would otherwise run for minutes; such a call fails before anything is drawn
// rather than drawing part of its dashes. A page of 1-dot dashes at 600 dpi has about 10 million.
constexpr size_t kMaxDashes = size_t(1) << 26;

// The part [*t0, *t1] of the segment a-b inside the rectangle (Liang-Barsky); false when none.
bool ClipParam(Vec a, Vec b, double l, double t, double r, double btm, double *t0, double *t1) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double p[4] = {-dx, dx, -dy, dy}, q[4] = {a.x - l, r - a.x, a.y - t, btm - a.y};
  *t0 = 0;
  *t1 = 1;
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    double u = q[i] / p[i];
    if (p[i] < 0)
      *t0 = std::max(*t0, u);
    else
      *t1 = std::min(*t1, u);
  }
  return *t0 <= *t1;
}

// A geometric line's style: element lengths in device units (an even count, dashes at even
// positions unless startGap), where each element starts within the period, and the period.
struct DashStyle {
  std::vector<double> lengths, starts;
  double period = 0;
  bool startGap = false;
};

// Splits a polyline by the style into dash polylines, handing each to emit as it is found (emit
// answers false to stop: Dashes then returns false). The style stands offset into its period at
// the first point. Only the parts of segments within margin of the rectangle are cut into dashes;
// the style runs over the rest arithmetically. Each boundary between elements is placed from the
// start of its segment by its period and element alone, so every band of rows that cuts the
// segment finds the same dashes however much of it lies outside the band.
template <class Emit>
bool Dashes(const std::vector<Vec> &pts, const DashStyle &style, double offset, const RECTL &bounds, double margin,
            Emit &&emit) {
  const double period = style.period;
  const size_t count = style.lengths.size();
  double phase = std::fmod(offset, period);  // where in the period the segment starts
  if (!(phase >= 0)) phase = phase < 0 ? phase + period : 0;
  auto isDash = [&](size_t e) { return ((e & 1) != 0) == style.startGap; };
  const double l = bounds.left - margin, t = bounds.top - margin, r = bounds.right + margin, b = bounds.bottom + margin;
  std::vector<Vec> current;
  auto flush = [&]() {
    const bool go = current.size() < 2 || emit(current);
    current.clear();
    return go;
  };
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    const Vec a = pts[i], z = pts[i + 1];
    const double len = Length(z - a);
    if (len == 0) continue;
    const double start = phase;
    phase = std::fmod(phase + len, period);
    double t0, t1;
    if (!ClipParam(a, z, l, t, r, b, &t0, &t1)) {
      if (!flush()) return false;
      continue;
    }
    // Distances s along the segment; the style position there is start + s.
    auto at = [&](double s) { return s <= 0 ? a : (s >= len ? z : a + (z - a) * (s / len)); };
    const double s0 = t0 > 0 ? t0 * len : 0, s1 = t1 < 1 ? t1 * len : len;
    const double u0 = start + s0;
    double m = std::floor(u0 / period);
    const double within = std::max(u0 - m * period, 0.0);
    size_t e = size_t(std::upper_bound(style.starts.begin(), style.starts.end(), within) - style.starts.begin());
    e = e ? e - 1 : 0;
    // A dash open at the segment's start goes on through the vertex; anything else ends it. A
    // dash the visible part cuts is drawn from its own start and to its own end within the
    // segment, never from or to where the cut falls: its outline is then the same in every band.
    if ((t0 > 0 || !isDash(e)) && !flush()) return false;
    if (isDash(e) && current.empty()) current.push_back(at(m * period + style.starts[e] - start));
    double next;
    for (;;) {
      next = m * period + (e + 1 < count ? style.starts[e + 1] : period) - start;
      if (!(next < s1)) break;
      const Vec p = at(next);
      if (isDash(e)) {
        current.push_back(p);
        if (!flush()) return false;
      }
      if (++e == count) e = 0, m += 1;
      if (isDash(e)) current.push_back(p);
    }
    if (isDash(e)) current.push_back(at(t1 < 1 ? next : len));
    if (t1 < 1 && !flush()) return false;
  }
  return flush();
}

}  // namespace

bool PathFillRegion(PATHOBJ *ppo, FLONG flOptions, const RECTL &bounds, Region *out) {
  *out = Region();
  try {
    std::vector<Figure> figures;
    if (!ReadFigures(ppo, figures)) return false;
    std::vector<FixEdge> edges;
    for (const Figure &f : figures) {
      size_t n = f.points.size();
      for (size_t i = 0; n > 1 && i < n; ++i) {
        const POINTFIX &a = f.points[i], &b = f.points[(i + 1) % n];
        edges.push_back({a.x, a.y, b.x, b.y});
      }
    }
    std::vector<Region::Span> spans;
    RasterizeEdges(edges, (flOptions & FP_WINDINGMODE) != 0, bounds, spans);
    *out = Region::FromSpans(spans);
  } catch (const std::bad_alloc &) {
    *out = Region();
    return false;
  }
  return true;
}

StyleStep CheckedStyleStep(LONG x, LONG y, LONG den) {
  // Bounded so that a style entry (at most 0xFFFF units) times den stays a LONG of ticks.
  constexpr LONG kMost = 0x4000;
  if (x <= 0 || y <= 0 || den <= 0 || x > kMost || y > kMost || den > kMost) return StyleStep();
  return StyleStep{x, y, den};
}

bool PathStrokeRegion(PATHOBJ *ppo, XFORMOBJ *pxo, const LINEATTRS *pla, const RECTL &bounds,
                      Region *out, const StyleStep &step) {
  *out = Region();
  // Pens carry at most 16 style entries; anything far beyond is not a style array.
  if (!pla || ((pla->fl & LA_STYLED) && pla->cstyle > 1024)) return false;
  try {
    std::vector<Figure> figures;
    if (!ReadFigures(ppo, figures)) return false;
    std::vector<Region::Span> spans;
    if (!(pla->fl & LA_GEOMETRIC)) {
      // Cosmetic: one pixel wide, styled in pixels; LA_ALTERNATE sets every other pixel.
      static const LONG kAlternate[2] = {1, 1};
      std::vector<LONG> lengths;
      CosmeticStyle style;
      bool styled = false;
      if (pla->fl & LA_ALTERNATE) {
        style.lengths = kAlternate;
        style.count = 2;
        style.period = 2;
        styled = true;
      } else if ((pla->fl & LA_STYLED) && pla->pstyle && pla->cstyle) {
        // The array counts style units, den ticks each; a pixel takes the device's x or y step
        // of them. An odd count repeats with dashes and gaps exchanged, so it is taken twice.
        ULONG count = pla->cstyle % 2 ? 2 * pla->cstyle : pla->cstyle;
        for (ULONG i = 0; i < count; ++i) {
          LONG v = std::clamp<LONG>(pla->pstyle[i % pla->cstyle].l, 0, 0xFFFF);
          lengths.push_back(v * step.den);
          style.period += lengths.back();
        }
        style.lengths = lengths.data();
        style.count = ULONG(lengths.size());
        style.xAdvance = step.x;
        style.yAdvance = step.y;
        styled = style.period > 0;
      }
      style.startGap = (pla->fl & LA_STARTGAP) != 0;
      // The style state is where in the style the first figure starts: whole units in its high
      // word, the fraction in den-ths in its low word; a later figure starts the style afresh when
      // it says so and carries it on otherwise.
      const ULONG state = ULONG(pla->elStyleState.l);
      LONGLONG phase = 0;
      if (styled)
        phase = (pla->fl & LA_ALTERNATE) ? LONGLONG(state >> 16)
                                         : LONGLONG(state >> 16) * step.den + LONGLONG(state & 0xFFFF) % step.den;
      for (size_t fi = 0; fi < figures.size(); ++fi) {
        const Figure &f = figures[fi];
        if (fi > 0 && f.resetStyle) phase = 0;
        size_t n = f.points.size();
        if (n == 0) continue;
        LONGLONG ax = FixToPixel(f.points[0].x), ay = FixToPixel(f.points[0].y);
        LONGLONG sx = ax, sy = ay;
        for (size_t i = 1; i <= n; ++i) {
          if (i == n && !f.closed) break;
          LONGLONG bx = i < n ? FixToPixel(f.points[i].x) : sx, by = i < n ? FixToPixel(f.points[i].y) : sy;
          RasterizeCosmeticLine(ax, ay, bx, by, styled ? &style : nullptr, &phase, bounds, spans);
          ax = bx;
          ay = by;
        }
      }
    } else {
      // Geometric: the width and style in world units, scaled to the device by the transform's
      // mean scale (the square root of its determinant).
      double scale = 1;
      if (pxo) {
        XFORML m;
        if (XFORMOBJ_iGetXform(pxo, &m) == DDI_ERROR) return false;
        double det = double(m.eM11) * m.eM22 - double(m.eM12) * m.eM21;
        scale = std::sqrt(std::fabs(det));
      }
      double width = double(pla->elWidth.e) * scale;
      if (!std::isfinite(width)) return false;
      const double hw = std::max(std::fabs(width), 1.0) / 2;
      DashStyle style;
      style.startGap = (pla->fl & LA_STARTGAP) != 0;
      if ((pla->fl & LA_STYLED) && pla->pstyle && pla->cstyle) {
        ULONG count = pla->cstyle % 2 ? 2 * pla->cstyle : pla->cstyle;
        for (ULONG i = 0; i < count; ++i) {
          double v = double(pla->pstyle[i % pla->cstyle].e) * scale;
          style.starts.push_back(style.period);
          style.lengths.push_back(std::isfinite(v) && v > 0 ? v : 0);
          style.period += style.lengths.back();
        }
        // A style finer than an eighth of a pixel repeats below what the device shows: solid.
        if (!(style.period >= 0.125) || !std::isfinite(style.period)) style.lengths.clear();
      }
      const bool dashed = !style.lengths.empty();
      // Every piece lies within the path's points widened by the pen: by its half width, a
      // square cap's corner or a miter's point. The coverage is built for that box within bounds,
      // a band of rows at a time, so that its memory follows the page and not the pieces' spans
      // (a long wide polyline has a span a row for every segment it crosses).
      double l = 0, t = 0, r = -1, b = -1;
      for (const Figure &f : figures)
        for (const POINTFIX &p : f.points) {
          const double x = double(p.x) / FIX_ONE, y = double(p.y) / FIX_ONE;
          if (r < l) l = r = x, t = b = y;
          l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
        }
      // A miter reaches at most its limit of half widths out, and a turn sharp enough to take a
      // miter at all keeps it within about 1,415 of them.
      const double limit = pla->eMiterLimit;
      const double reach = hw * (limit > 1.5 ? std::min(limit, 1415.0) : 1.5) + 2;
      auto within = [](double v, LONG lo, LONG hi) {
        return std::isfinite(v) ? LONGLONG(std::clamp(v, double(lo), double(hi))) : (v < 0 ? lo : hi);
      };
      const LONGLONG left = within(std::floor(l - reach), bounds.left, bounds.right);
      const LONGLONG right = within(std::ceil(r + reach), bounds.left, bounds.right);
      const LONGLONG top = within(std::floor(t - reach), bounds.top, bounds.bottom);
      const LONGLONG bottom = within(std::ceil(b + reach), bounds.top, bounds.bottom);
      if (r >= l && left < right && top < bottom) {
        BandCoverage coverage(left, right - left);
        // A band of bits about what a core keeps close at hand.
        const LONGLONG bandRows =
            coverage.UsesBits() ? std::max<LONGLONG>(16, (LONGLONG(1) << 19) / LONGLONG(coverage.RowBytes())) : 256;
        // The figures to draw: solid ones as their distinct points, dashed ones as their points
        // (a closed one back to its start) with where in the style each starts. A band cuts the
        // dashes that reach its rows as it draws them, so that no more than a band's pieces are
        // ever at hand, however many dashes the stroke has. The style runs on from figure to
        // figure under the same rule as cosmetic lines.
        struct Line {
          std::vector<Vec> points;
          bool closed;
          double offset;
        };
        std::vector<Line> lines;
        double offset = double(pla->elStyleState.e) * scale;
        if (!std::isfinite(offset)) offset = 0;
        for (size_t fi = 0; fi < figures.size(); ++fi) {
          const Figure &f = figures[fi];
          std::vector<Vec> pts;
          for (const POINTFIX &p : f.points) pts.push_back({double(p.x) / FIX_ONE, double(p.y) / FIX_ONE});
          if (!dashed) {
            lines.push_back({Outline::Distinct(pts, f.closed), f.closed, 0});
            continue;
          }
          if (fi > 0 && f.resetStyle) offset = 0;
          if (f.closed && !pts.empty()) pts.push_back(pts.front());
          const double at = offset;
          for (size_t i = 0; i + 1 < pts.size(); ++i) offset += Length(pts[i + 1] - pts[i]);
          if (!std::isfinite(offset)) offset = 0;
          lines.push_back({std::move(pts), false, at});
        }
        size_t dashCount = 0;
        for (LONGLONG y0 = top; y0 < bottom; y0 += bandRows) {
          const LONGLONG y1 = std::min(bottom, y0 + bandRows);
          const RECTL band = {bounds.left, LONG(y0), bounds.right, LONG(y1)};
          coverage.Start(y0, y1 - y0);
          Outline outline{band, coverage, {}, hw};
          auto dash = [&](const std::vector<Vec> &d) {
            if (++dashCount > kMaxDashes) return false;
            outline.Polyline(Outline::Distinct(d, false), false, *pla);
            return true;
          };
          for (const Line &line : lines) {
            if (!dashed) {
              outline.Polyline(line.points, line.closed, *pla);
            } else if (!Dashes(line.points, style, line.offset, band, reach, dash)) {
              // Too many dashes to draw them all: the call fails, nothing of it drawn.
              *out = Region();
              return false;
            }
          }
          coverage.Finish(spans);
        }
      }
    }
    *out = Region::FromSpans(spans);
  } catch (const std::bad_alloc &) {
    *out = Region();
    return false;
  }
  return true;
}

}  // namespace zrkv
