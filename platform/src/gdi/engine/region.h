// Regions as banded lists of rectangles.
//
// A region is a list of rectangles sorted top to bottom; rectangles that share a top share a
// bottom (a band), lie left to right within their band without touching, and two bands that meet
// vertically never have the same spans (they would have been merged). That canonical form makes
// equality a plain comparison and gives the enumeration orders of CLIPOBJ directly. Rectangles
// are right- and bottom-exclusive.
//
// Copies share their rectangles until one of them is changed: a clip of many thousands of
// rectangles is handed to every operation of a page, each band and each clip object, and copying
// it for each would make the page's cost the product of its operations and the clip's size.
#pragma once
#include <windows.h>

#include <memory>
#include <vector>

ZRKV_INTERNAL_NAMESPACE {

class Region {
 public:
  Region() = default;
  explicit Region(const RECTL &rect);

  static Region FromRects(const RECTL *rects, size_t count);

  // One row of pixels [left, right) on line y, as rasterizers produce them.
  struct Span {
    LONG y;
    LONG left;
    LONG right;
  };
  // The union of any number of spans, in any order and overlapping or not; the list is sorted
  // in place. Building row by row keeps this linear in the spans after the sort, where adding
  // rectangles one at a time would not be.
  static Region FromSpans(std::vector<Span> &spans);

  bool IsEmpty() const { return Rects().empty(); }
  bool IsRect() const { return Rects().size() == 1; }
  const std::vector<RECTL> &Rects() const { return rects_ ? *rects_ : Empty(); }
  // The smallest rectangle holding the region; (0, 0, 0, 0) when empty.
  RECTL Bounds() const { return bounds_; }
  bool Contains(LONG x, LONG y) const;
  bool operator==(const Region &other) const;
  // Whether both are copies of one set of rectangles (equal, and known so without comparing).
  bool SharesRects(const Region &other) const { return rects_ && rects_ == other.rects_; }

  Region Intersect(const Region &other) const;
  Region Union(const Region &other) const;
  Region Subtract(const Region &other) const;
  Region Xor(const Region &other) const;
  Region Intersect(const RECTL &rect) const { return Intersect(Region(rect)); }
  // Moves the region; false (region unchanged) when a coordinate would leave the LONG range.
  bool Offset(LONG dx, LONG dy);

 private:
  enum class Op { And, Or, Minus, Xor };
  static Region Combine(const Region &a, const Region &b, Op op);
  static Region ClipToRect(const Region &a, const RECTL &rect);
  // a less the rectangles of one band (sharing top and bottom, in order of x, apart).
  static Region SubtractBand(const Region &a, const RECTL *cuts, size_t count);
  void Finish();
  static const std::vector<RECTL> &Empty();
  // The rectangles to change: this region's own, copied first while another region shares them.
  std::vector<RECTL> &Own();

  std::shared_ptr<std::vector<RECTL>> rects_;  // null: no rectangles
  RECTL bounds_ = {0, 0, 0, 0};
};

}  // namespace zrkv
