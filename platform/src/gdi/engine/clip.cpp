// Clip objects and their enumeration.
//
// A clip object enumerates its region in batches, as many rectangles as the caller's ENUMRECTS
// holds; CLIPOBJ_bEnum reports TRUE while more remain and FALSE with the last batch. A trivial or
// single-rectangle clip enumerates its bounds.
#include "gdi/engine/engine.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <unordered_set>

ZRKV_INTERNAL_NAMESPACE {

namespace {

std::mutex g_clipLock;
std::unordered_set<const CLIPOBJ *> &Clips() {
  static auto *set = new std::unordered_set<const CLIPOBJ *>;
  return *set;
}

EngClip *ClipFromObject(const CLIPOBJ *pco) {
  if (!pco) return nullptr;
  std::lock_guard<std::mutex> guard(g_clipLock);
  return Clips().count(pco) ? reinterpret_cast<EngClip *>(const_cast<CLIPOBJ *>(pco)) : nullptr;
}

ULONG NextClipUniq() {
  static std::atomic<ULONG> uniq{1};
  return uniq++;
}

CLIPOBJ *Register(EngClip *c) {
  static_assert(offsetof(EngClip, co) == 0);
  try {
    std::lock_guard<std::mutex> guard(g_clipLock);
    Clips().insert(&c->co);
  } catch (const std::bad_alloc &) {
    delete c;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return &c->co;
}

}  // namespace

CLIPOBJ *CreateClip(const Region &region) {
  EngClip *c = new (std::nothrow) EngClip;
  if (!c) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    c->region = region;
  } catch (const std::bad_alloc &) {
    delete c;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  size_t n = region.Rects().size();
  c->co.iUniq = NextClipUniq();
  c->co.rclBounds = region.Bounds();
  c->co.iDComplexity = n > 1 ? DC_COMPLEX : DC_RECT;
  c->co.iFComplexity = n <= 1 ? FC_RECT : n <= 4 ? FC_RECT4 : FC_COMPLEX;
  c->co.iMode = TC_RECTANGLES;
  return Register(c);
}

CLIPOBJ *CreateTrivialClip(const RECTL &bounds) {
  EngClip *c = new (std::nothrow) EngClip;
  if (!c) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  c->region = Region(bounds);
  c->co.iUniq = NextClipUniq();
  c->co.rclBounds = bounds;
  c->co.iDComplexity = DC_TRIVIAL;
  c->co.iFComplexity = FC_RECT;
  c->co.iMode = TC_RECTANGLES;
  return Register(c);
}

void DeleteClip(CLIPOBJ *pco) {
  if (!pco) return;
  {
    std::lock_guard<std::mutex> guard(g_clipLock);
    if (!Clips().erase(pco)) return;
  }
  delete reinterpret_cast<EngClip *>(pco);
}

const Region *ClipRegion(const CLIPOBJ *pco) {
  EngClip *c = ClipFromObject(pco);
  return c ? &c->region : nullptr;
}

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

ULONG APIENTRY CLIPOBJ_cEnumStart(CLIPOBJ *pco, BOOL bAll, ULONG iType, ULONG iDirection,
                                  ULONG cLimit) {
  EngClip *c = ClipFromObject(pco);
  if (!c || iType != CT_RECTANGLES || iDirection > CD_ANY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0xFFFFFFFF;
  }
  std::vector<RECTL> &out = c->enumRects;
  c->enumNext = 0;
  c->enumData = nullptr;
  c->enumCount = 0;
  try {
    out.clear();
    const RECTL &b = c->co.rclBounds, &r = c->region.Bounds();
    const bool inBounds = r.left >= b.left && r.top >= b.top && r.right <= b.right && r.bottom <= b.bottom;
    const bool natural = iDirection == CD_ANY || iDirection == CD_RIGHTDOWN;
    if (c->co.iDComplexity == DC_COMPLEX && natural && (bAll || inBounds)) {
      // Bands top to bottom, rectangles left to right: the region's own order is CD_RIGHTDOWN.
      c->enumData = c->region.Rects().data();
      c->enumCount = c->region.Rects().size();
      if (cLimit != 0 && c->enumCount > cLimit) return 0xFFFFFFFF;
      return ULONG(c->enumCount);
    }
    if (c->co.iDComplexity != DC_COMPLEX) {
      const RECTL &b = c->co.rclBounds;
      if (b.left < b.right && b.top < b.bottom) out.push_back(b);
    } else {
      // Bands run top to bottom and rectangles left to right within a band: CD_RIGHTDOWN. The
      // other orders reverse the bands, the rectangles within a band, or both.
      const std::vector<RECTL> &rects = c->region.Rects();
      out.reserve(rects.size());
      bool leftwards = iDirection != CD_ANY && (iDirection & CD_LEFTWARDS);
      bool upwards = iDirection != CD_ANY && (iDirection & CD_UPWARDS);
      std::vector<std::pair<size_t, size_t>> bands;  // [first, end) of each band
      for (size_t i = 0; i < rects.size();) {
        size_t j = i;
        while (j < rects.size() && rects[j].top == rects[i].top) ++j;
        bands.emplace_back(i, j);
        i = j;
      }
      if (upwards) std::reverse(bands.begin(), bands.end());
      for (auto [first, end] : bands) {
        if (leftwards)
          for (size_t k = end; k-- > first;) out.push_back(rects[k]);
        else
          for (size_t k = first; k < end; ++k) out.push_back(rects[k]);
      }
      // Without bAll only what lies within the bounds is enumerated; the engine's bounds are
      // those of the region, so this only matters once a caller narrows rclBounds.
      if (!bAll) {
        const RECTL &b = c->co.rclBounds;
        std::vector<RECTL> kept;
        for (RECTL r : out) {
          r.left = std::max(r.left, b.left);
          r.top = std::max(r.top, b.top);
          r.right = std::min(r.right, b.right);
          r.bottom = std::min(r.bottom, b.bottom);
          if (r.left < r.right && r.top < r.bottom) kept.push_back(r);
        }
        out.swap(kept);
      }
    }
  } catch (const std::bad_alloc &) {
    out.clear();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0xFFFFFFFF;
  }
  c->enumData = out.data();
  c->enumCount = out.size();
  if (cLimit != 0 && out.size() > cLimit) return 0xFFFFFFFF;
  return ULONG(out.size());
}

BOOL APIENTRY CLIPOBJ_bEnum(CLIPOBJ *pco, ULONG cj, ULONG *pul) {
  EngClip *c = ClipFromObject(pco);
  if (!c || !pul || cj < sizeof(ULONG)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ENUMRECTS *er = reinterpret_cast<ENUMRECTS *>(pul);
  size_t room = (cj - offsetof(ENUMRECTS, arcl)) / sizeof(RECTL);
  size_t left = c->enumCount - std::min(c->enumNext, c->enumCount);
  size_t n = std::min(room, left);
  RECTL *dst = er->arcl;
  for (size_t i = 0; i < n; ++i) dst[i] = c->enumData[c->enumNext + i];
  er->c = ULONG(n);
  c->enumNext += n;
  return c->enumNext < c->enumCount ? TRUE : FALSE;
}

ZRKV_END_API
