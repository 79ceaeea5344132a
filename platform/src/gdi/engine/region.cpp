#include "gdi/engine/region.h"

#include <algorithm>
#include <cstdint>

ZRKV_INTERNAL_NAMESPACE {

namespace {

struct XSpan {
  LONG left;
  LONG right;
  bool operator==(const XSpan &o) const { return left == o.left && right == o.right; }
};

// The spans of the band that covers the line y, walking a band cursor forward.
void SpansAt(const std::vector<RECTL> &rects, size_t &cursor, LONG y, std::vector<XSpan> &out) {
  out.clear();
  while (cursor < rects.size() && rects[cursor].bottom <= y) ++cursor;
  if (cursor >= rects.size() || rects[cursor].top > y) return;
  LONG top = rects[cursor].top;
  for (size_t i = cursor; i < rects.size() && rects[i].top == top; ++i)
    out.push_back({rects[i].left, rects[i].right});
}

// Writes bands top to bottom, each a run of lines [y0, y1) with the same spans; a band that
// meets the last one written and has its spans lengthens that one instead.
class BandWriter {
 public:
  explicit BandWriter(std::vector<RECTL> &rects) : rects_(rects) {}

  // Takes the band's spans, so spans must be cleared before it is filled again; a band without
  // spans ends the run.
  void Add(std::vector<XSpan> &spans, LONG y0, LONG y1) {
    if (spans.empty()) {
      havePrevious_ = false;
      return;
    }
    if (havePrevious_ && previousBottom_ == y0 && previous_ == spans) {
      for (size_t i = previousStart_; i < rects_.size(); ++i) rects_[i].bottom = y1;
    } else {
      previousStart_ = rects_.size();
      for (const XSpan &s : spans) rects_.push_back({s.left, y0, s.right, y1});
      previous_.swap(spans);
    }
    previousBottom_ = y1;
    havePrevious_ = true;
  }

  // Takes the last band already in the rectangles as the one written last, so that a band added
  // next merges with it as it would have.
  void ContinueAfterExisting() {
    havePrevious_ = false;
    previous_.clear();
    if (rects_.empty()) return;
    const LONG top = rects_.back().top;
    size_t start = rects_.size();
    while (start > 0 && rects_[start - 1].top == top) --start;
    for (size_t i = start; i < rects_.size(); ++i) previous_.push_back({rects_[i].left, rects_[i].right});
    previousStart_ = start;
    previousBottom_ = rects_.back().bottom;
    havePrevious_ = true;
  }

 private:
  std::vector<RECTL> &rects_;
  std::vector<XSpan> previous_;
  size_t previousStart_ = 0;  // index in rects_ of the last band written
  LONG previousBottom_ = 0;
  bool havePrevious_ = false;
};

// std::upper_bound for a value expected near the front: steps of 1, 2, 4, ... until one passes
// it, then halves within the last step, so the cost follows the distance, not the length.
template <class It, class Less>
It GallopUpperBound(It first, It last, LONG value, Less less) {
  It reach = first;
  for (ptrdiff_t step = 1; reach != last && !less(value, *reach); step *= 2) {
    first = reach;
    reach = last - reach > step ? reach + step : last;
  }
  return std::upper_bound(first, reach, value, less);
}

}  // namespace

const std::vector<RECTL> &Region::Empty() {
  static const std::vector<RECTL> *empty = new std::vector<RECTL>;
  return *empty;
}

std::vector<RECTL> &Region::Own() {
  if (!rects_)
    rects_ = std::make_shared<std::vector<RECTL>>();
  else if (rects_.use_count() > 1)
    rects_ = std::make_shared<std::vector<RECTL>>(*rects_);
  return *rects_;
}

Region::Region(const RECTL &rect) {
  if (rect.left < rect.right && rect.top < rect.bottom) Own().push_back(rect);
  Finish();
}

Region Region::FromRects(const RECTL *rects, size_t count) {
  // One sweep down the rectangles' top and bottom edges: between two edges the rectangles that
  // cover the stretch are fixed, and their merged spans are its band. A region handed back
  // through a mapping has one band's rectangles active at a time, so this stays linear in its
  // rectangles after the sorts, where adding them one at a time rebuilt the region each time.
  std::vector<RECTL> byTop;
  byTop.reserve(count);
  for (size_t i = 0; i < count; ++i)
    if (rects[i].left < rects[i].right && rects[i].top < rects[i].bottom) byTop.push_back(rects[i]);
  // A region mapped through a mapping that turns y over comes bottom band first: reversed, its
  // rectangles are in order again.
  auto byTopOrder = [](const RECTL &a, const RECTL &b) { return a.top < b.top; };
  if (std::is_sorted(byTop.rbegin(), byTop.rend(), byTopOrder)) std::reverse(byTop.begin(), byTop.end());
  if (!std::is_sorted(byTop.begin(), byTop.end(), byTopOrder)) std::sort(byTop.begin(), byTop.end(), byTopOrder);
  // Banded input has its bottoms in order too: the edges are then a merge, not a sort.
  std::vector<LONG> tops, bottoms, ys;
  tops.reserve(byTop.size());
  bottoms.reserve(byTop.size());
  for (const RECTL &r : byTop) {
    tops.push_back(r.top);
    bottoms.push_back(r.bottom);
  }
  if (!std::is_sorted(bottoms.begin(), bottoms.end())) std::sort(bottoms.begin(), bottoms.end());
  ys.resize(2 * byTop.size());
  std::merge(tops.begin(), tops.end(), bottoms.begin(), bottoms.end(), ys.begin());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

  Region result;
  BandWriter writer(result.Own());
  std::vector<const RECTL *> active;
  std::vector<XSpan> row;
  size_t next = 0;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    LONG y0 = ys[k], y1 = ys[k + 1];
    active.erase(std::remove_if(active.begin(), active.end(), [y0](const RECTL *r) { return r->bottom <= y0; }),
                 active.end());
    while (next < byTop.size() && byTop[next].top <= y0) active.push_back(&byTop[next++]);
    row.clear();
    for (const RECTL *r : active) row.push_back({r->left, r->right});
    std::sort(row.begin(), row.end(), [](const XSpan &a, const XSpan &b) { return a.left < b.left; });
    size_t merged = 0;
    for (size_t i = 0; i < row.size(); ++i) {
      if (merged && row[i].left <= row[merged - 1].right)
        row[merged - 1].right = std::max(row[merged - 1].right, row[i].right);
      else
        row[merged++] = row[i];
    }
    row.resize(merged);
    writer.Add(row, y0, y1);
  }
  result.Finish();
  return result;
}

Region Region::FromSpans(std::vector<Span> &spans) {
  // Rasterizers hand their spans over row by row, left to right: then there is nothing to sort.
  auto before = [](const Span &a, const Span &b) { return a.y != b.y ? a.y < b.y : a.left < b.left; };
  if (!std::is_sorted(spans.begin(), spans.end(), before)) std::sort(spans.begin(), spans.end(), before);
  Region result;
  BandWriter writer(result.Own());
  std::vector<XSpan> row;  // merged spans of the current row
  for (size_t i = 0; i < spans.size();) {
    LONG y = spans[i].y;
    // A row's last line must stay below LONG's top so that its bottom exists.
    bool usable = y < INT32_MAX;
    row.clear();
    for (; i < spans.size() && spans[i].y == y; ++i) {
      const Span &s = spans[i];
      if (!usable || s.left >= s.right) continue;
      if (!row.empty() && s.left <= row.back().right)
        row.back().right = std::max(row.back().right, s.right);
      else
        row.push_back({s.left, s.right});
    }
    if (usable) writer.Add(row, y, y + 1);
  }
  result.Finish();
  return result;
}

bool Region::Contains(LONG x, LONG y) const {
  for (const RECTL &r : Rects()) {
    if (r.top > y) break;
    if (y < r.bottom && x >= r.left && x < r.right) return true;
  }
  return false;
}

bool Region::operator==(const Region &other) const {
  const std::vector<RECTL> &mine = Rects(), &theirs = other.Rects();
  if (mine.size() != theirs.size()) return false;
  if (rects_ == other.rects_) return true;
  for (size_t i = 0; i < mine.size(); ++i) {
    const RECTL &a = mine[i], &b = theirs[i];
    if (a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom) return false;
  }
  return true;
}

Region Region::Intersect(const Region &other) const { return Combine(*this, other, Op::And); }
Region Region::Union(const Region &other) const { return Combine(*this, other, Op::Or); }
Region Region::Subtract(const Region &other) const { return Combine(*this, other, Op::Minus); }
Region Region::Xor(const Region &other) const { return Combine(*this, other, Op::Xor); }

bool Region::Offset(LONG dx, LONG dy) {
  if (IsEmpty() || (dx == 0 && dy == 0)) return true;
  auto fits = [](LONGLONG v) { return v >= INT32_MIN && v <= INT32_MAX; };
  if (!fits(LONGLONG(bounds_.left) + dx) || !fits(LONGLONG(bounds_.right) + dx) ||
      !fits(LONGLONG(bounds_.top) + dy) || !fits(LONGLONG(bounds_.bottom) + dy))
    return false;
  for (RECTL &r : Own()) {
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
  }
  Finish();
  return true;
}

Region Region::ClipToRect(const Region &a, const RECTL &rect) {
  // Only the bands that meet the rectangle are visited, each cut to it; bands that become equal
  // once cut (their spans differed only outside) merge again.
  Region result;
  if (rect.left >= rect.right || rect.top >= rect.bottom) return result;
  // A region inside the rectangle is its own result: a copy, not a rebuild band by band.
  if (!a.Rects().empty() && a.bounds_.left >= rect.left && a.bounds_.top >= rect.top && a.bounds_.right <= rect.right &&
      a.bounds_.bottom <= rect.bottom)
    return a;
  auto it = std::upper_bound(a.Rects().begin(), a.Rects().end(), rect.top,
                             [](LONG y, const RECTL &r) { return y < r.bottom; });
  // At most the rectangles of the bands across the rectangle's rows come out.
  const auto last = std::lower_bound(it, a.Rects().end(), rect.bottom, [](const RECTL &r, LONG y) { return r.top < y; });
  result.Own().reserve(size_t(last - it));
  BandWriter writer(result.Own());
  std::vector<XSpan> out;
  while (it != a.Rects().end() && it->top < rect.bottom) {
    LONG top = it->top, bottom = it->bottom;
    out.clear();
    for (; it != a.Rects().end() && it->top == top; ++it) {
      LONG l = std::max(it->left, rect.left), r = std::min(it->right, rect.right);
      if (l < r) out.push_back({l, r});
    }
    writer.Add(out, std::max(top, rect.top), std::min(bottom, rect.bottom));
  }
  result.Finish();
  return result;
}

Region Region::SubtractBand(const Region &a, const RECTL *cuts, size_t count) {
  // Bands above and below the cut's rows stay as they are and are copied whole; a band across its
  // rows is split at its top and bottom and the middle part loses the cut's columns. Parts that
  // come out equal to their neighbours merge again as they are written. Rectangles go to the
  // result directly: a clip of many bands cut by strips costs a copy of each, not more, and strips
  // cut together cost one pass, not one a strip.
  if (count == 0) return a;
  const RECTL rect = {cuts[0].left, cuts[0].top, cuts[count - 1].right, cuts[0].bottom};
  const RECTL &box = a.bounds_;
  if (a.IsEmpty() || rect.left >= rect.right || rect.top >= rect.bottom || rect.left >= box.right ||
      rect.right <= box.left || rect.top >= box.bottom || rect.bottom <= box.top)
    return a;
  const std::vector<RECTL> &rects = a.Rects();
  // [first, last): the bands across the rectangle's rows.
  const auto first = std::upper_bound(rects.begin(), rects.end(), rect.top, [](LONG y, const RECTL &r) { return y < r.bottom; });
  const auto last = std::lower_bound(first, rects.end(), rect.bottom, [](const RECTL &r, LONG y) { return r.top < y; });
  Region result;
  std::vector<RECTL> &out = result.Own();
  // Mostly as many rectangles as before: a cut adds one to a band it splits, and its top and
  // bottom bands may split in two.
  out.reserve(rects.size() + size_t(last - first) / 4 + 16);
  out.assign(rects.begin(), first);

  // The band written last: where it starts in `out` and its bottom.
  size_t previousStart = out.size();
  bool havePrevious = !out.empty();
  LONG previousBottom = havePrevious ? out.back().bottom : 0;
  while (previousStart > 0 && havePrevious && out[previousStart - 1].top == out.back().top) --previousStart;
  // The band just appended from `start` on, as [y0, y1): merged into the one before when it meets
  // it with the same spans.
  auto close = [&](size_t start, LONG y0, LONG y1) {
    const size_t n = out.size() - start;
    if (n == 0) {
      havePrevious = false;
      return;
    }
    bool same = havePrevious && previousBottom == y0 && start - previousStart == n;
    for (size_t k = 0; same && k < n; ++k)
      same = out[previousStart + k].left == out[start + k].left && out[previousStart + k].right == out[start + k].right;
    if (same) {
      out.resize(start);
      for (size_t k = previousStart; k < start; ++k) out[k].bottom = y1;
    } else {
      previousStart = start;
    }
    previousBottom = y1;
    havePrevious = true;
  };
  // Rectangles of one band on the rows [y0, y1): copied as they lie where those are their own rows.
  auto append = [&](std::vector<RECTL>::const_iterator from, std::vector<RECTL>::const_iterator to, LONG y0, LONG y1) {
    if (from != to && from->top == y0 && from->bottom == y1) out.insert(out.end(), from, to);
    else
      for (auto k = from; k != to; ++k) out.push_back({k->left, y0, k->right, y1});
  };
  auto copyBand = [&](std::vector<RECTL>::const_iterator from, std::vector<RECTL>::const_iterator to, LONG y0, LONG y1) {
    const size_t start = out.size();
    append(from, to, y0, y1);
    close(start, y0, y1);
  };
  for (auto i = first; i != last;) {
    const LONG top = i->top, bottom = i->bottom;
    const auto bandStart = i;
    while (i != last && i->top == top) ++i;
    if (top < rect.top) copyBand(bandStart, i, top, rect.top);
    const LONG y0 = std::max(top, rect.top), y1 = std::min(bottom, rect.bottom);
    if (y0 < y1) {
      // The band's rectangles are in order of x: those before the cut and after it are copied,
      // the ones it overlaps keep what lies outside it.
      const auto cutFrom = std::upper_bound(bandStart, i, rect.left, [](LONG x, const RECTL &r) { return x < r.right; });
      auto cutTo = cutFrom;
      while (cutTo != i && cutTo->left < rect.right) ++cutTo;
      const size_t start = out.size();
      append(bandStart, cutFrom, y0, y1);
      // Each rectangle the cuts reach keeps what lies between them, both lists in order of x.
      size_t c = 0;
      for (auto k = cutFrom; k != cutTo; ++k) {
        LONG x = k->left;
        while (c < count && cuts[c].right <= x) ++c;
        for (; c < count && cuts[c].left < k->right; ++c) {
          if (cuts[c].left > x) out.push_back({x, y0, cuts[c].left, y1});
          x = std::max(x, cuts[c].right);
          if (x >= k->right) break;
        }
        if (x < k->right) out.push_back({x, y0, k->right, y1});
      }
      append(cutTo, i, y0, y1);
      close(start, y0, y1);
    }
    if (bottom > rect.bottom) copyBand(bandStart, i, rect.bottom, bottom);
  }
  if (last != rects.end()) {
    // The first band below may meet the last one written and have its spans; the bands after it
    // differ from it as they did before.
    auto next = last;
    while (next != rects.end() && next->top == last->top) ++next;
    copyBand(last, next, last->top, last->bottom);
    out.insert(out.end(), next, rects.end());
  }
  result.Finish();
  return result;
}

Region Region::Combine(const Region &a, const Region &b, Op op) {
  if (op == Op::Minus && !b.IsEmpty() && b.Rects().front().top == b.Rects().back().top)
    return SubtractBand(a, b.Rects().data(), b.Rects().size());
  if (op == Op::And && b.IsRect()) return ClipToRect(a, b.Rects()[0]);
  if (op == Op::And && a.IsRect()) return ClipToRect(b, a.Rects()[0]);
  if (op == Op::And) {
    // Only the rows where both bounds meet can hold the result. The region with fewer rectangles
    // is cut to them; the other is only searched, so a thin region met with a large one (a line
    // across a clip of a whole page) never costs the large one's rectangles.
    const RECTL meet = {std::max(a.bounds_.left, b.bounds_.left), std::max(a.bounds_.top, b.bounds_.top),
                        std::min(a.bounds_.right, b.bounds_.right), std::min(a.bounds_.bottom, b.bounds_.bottom)};
    if (a.IsEmpty() || b.IsEmpty() || meet.left >= meet.right || meet.top >= meet.bottom) return Region();
    auto inside = [&](const RECTL &r) {
      return r.left >= meet.left && r.top >= meet.top && r.right <= meet.right && r.bottom <= meet.bottom;
    };
    const bool aSmaller = a.Rects().size() <= b.Rects().size();
    const Region &fewer = aSmaller ? a : b, &more = aSmaller ? b : a;
    const Region cut = inside(fewer.bounds_) ? fewer : ClipToRect(fewer, meet);
    if (cut.IsEmpty()) return Region();
    if (cut.IsRect()) return ClipToRect(more, cut.Rects()[0]);
    // Band by band of the cut region: each of its spans meets only the spans of the other's
    // bands that it overlaps, found by binary search.
    const std::vector<RECTL> &small = cut.Rects();
    const std::vector<RECTL> &big = more.Rects();
    Region result;
    BandWriter writer(result.Own());
    std::vector<XSpan> out;
    // The cut region's bands come top to bottom, so the other's first band under each is at or
    // after the one found for the band before: found by doubling steps from there, a thin region
    // down a large one costs a step or two a band instead of a search of the whole.
    auto from = big.begin();
    for (size_t i = 0; i < small.size();) {
      const LONG top = small[i].top, bottom = small[i].bottom;
      size_t end = i;
      while (end < small.size() && small[end].top == top) ++end;
      auto it = GallopUpperBound(from, big.end(), top, [](LONG y, const RECTL &r) { return y < r.bottom; });
      from = it;
      while (it != big.end() && it->top < bottom) {
        // Bands are in order of their tops: the band's end is found the same way.
        const auto bandEnd = GallopUpperBound(it, big.end(), it->top, [](LONG y, const RECTL &r) { return y < r.top; });
        out.clear();
        for (size_t k = i; k < end; ++k) {
          const RECTL &s = small[k];
          auto x = std::upper_bound(it, bandEnd, s.left, [](LONG v, const RECTL &r) { return v < r.right; });
          for (; x != bandEnd && x->left < s.right; ++x) out.push_back({std::max(s.left, x->left), std::min(s.right, x->right)});
        }
        writer.Add(out, std::max(top, it->top), std::min(bottom, it->bottom));
        it = bandEnd;
      }
      i = end;
    }
    result.Finish();
    return result;
  }
  // Every band edge of either region splits the plane into lines of constant spans; each such
  // stretch gets the combined spans, and equal stretches that meet are merged again.
  // The bands of a region are in order and do not overlap, so each region's band edges come out
  // sorted, one pair a band: merged, they are every edge without sorting every rectangle's.
  auto edges = [](const std::vector<RECTL> &rects) {
    std::vector<LONG> out;
    for (size_t i = 0; i < rects.size(); ++i)
      if (i == 0 || rects[i].top != rects[i - 1].top) out.insert(out.end(), {rects[i].top, rects[i].bottom});
    return out;
  };
  const std::vector<LONG> ea = edges(a.Rects()), eb = edges(b.Rects());
  std::vector<LONG> ys(ea.size() + eb.size());
  std::merge(ea.begin(), ea.end(), eb.begin(), eb.end(), ys.begin());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

  auto keep = [op](bool inA, bool inB) {
    switch (op) {
      case Op::And: return inA && inB;
      case Op::Or: return inA || inB;
      case Op::Minus: return inA && !inB;
      case Op::Xor: return inA != inB;
    }
    return false;
  };

  Region result;
  BandWriter writer(result.Own());
  std::vector<XSpan> sa, sb, out;
  size_t ca = 0, cb = 0;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    LONG y0 = ys[k], y1 = ys[k + 1];
    SpansAt(a.Rects(), ca, y0, sa);
    SpansAt(b.Rects(), cb, y0, sb);
    out.clear();
    size_t ia = 0, ib = 0;
    bool inA = false, inB = false, inOut = false;
    LONG start = 0;
    // Sweep the x edges of both span lists in order.
    while (ia < 2 * sa.size() || ib < 2 * sb.size()) {
      LONG xa = ia < 2 * sa.size() ? (ia % 2 ? sa[ia / 2].right : sa[ia / 2].left) : INT32_MAX;
      LONG xb = ib < 2 * sb.size() ? (ib % 2 ? sb[ib / 2].right : sb[ib / 2].left) : INT32_MAX;
      LONG x = std::min(xa, xb);
      if (ia < 2 * sa.size() && xa == x) {
        inA = !inA;
        ++ia;
      }
      if (ib < 2 * sb.size() && xb == x) {
        inB = !inB;
        ++ib;
      }
      bool now = keep(inA, inB);
      if (now && !inOut) {
        start = x;
      } else if (!now && inOut) {
        if (!out.empty() && out.back().right == start)
          out.back().right = x;
        else
          out.push_back({start, x});
      }
      inOut = now;
    }
    writer.Add(out, y0, y1);
  }
  result.Finish();
  return result;
}

void Region::Finish() {
  const std::vector<RECTL> &rects = Rects();
  if (rects.empty()) {
    rects_.reset();
    bounds_ = {0, 0, 0, 0};
    return;
  }
  bounds_ = rects.front();
  for (const RECTL &r : rects) {
    bounds_.left = std::min(bounds_.left, r.left);
    bounds_.right = std::max(bounds_.right, r.right);
  }
  bounds_.bottom = rects.back().bottom;
}

}  // namespace zrkv
