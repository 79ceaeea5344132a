// String objects and EngTextOut: glyph positions for a string, and text drawn as one 1-bit mask
// of its glyphs through which the foreground brush is painted. A string is placed from glyph
// metrics alone; bits are made only for glyphs that land where the text can draw, and glyphs too
// large for the font's cache are scan converted from their outlines within the mask.
#include "gdi/engine/engine.h"
#include "gdi/engine/font.h"
#include "gdi/engine/font_object.h"
#include "gdi/engine/path.h"
#include "gdi/engine/pixels.h"
#include "gdi/engine/raster.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <unordered_set>

ZRKV_INTERNAL_NAMESPACE {

namespace {

struct EngString {
  STROBJ so = {};
  EngFont *font = nullptr;
  std::vector<GLYPHPOS> positions;  // pgdf null: bits come with an enumeration's batch
  std::vector<EngGlyph *> glyphs;
  std::vector<WCHAR> text;
  size_t enumNext = 0;
  POINTL end = {0, 0};
  // The batch STROBJ_bEnum handed out last, with its glyph definitions and the bits they point
  // at, held until the next call.
  std::vector<GLYPHPOS> batch;
  std::vector<GLYPHDEF> defs;
  std::vector<std::shared_ptr<std::vector<BYTE>>> held;
};

// An enumeration batch holds at most this much of glyph bits (and at least one glyph).
constexpr size_t kBatchBytes = kFontBitsBudget;

std::mutex g_stringLock;
std::unordered_set<const STROBJ *> &Strings() {
  static auto *set = new std::unordered_set<const STROBJ *>;
  return *set;
}

EngString *StringFromObject(const STROBJ *pstro) {
  if (!pstro) return nullptr;
  std::lock_guard<std::mutex> guard(g_stringLock);
  return Strings().count(pstro) ? reinterpret_cast<EngString *>(const_cast<STROBJ *>(pstro)) : nullptr;
}

// Strings longer than this are no text line a page can hold.
constexpr ULONG kMaxGlyphs = 1u << 20;

LONG Clamp(double v) { return LONG(std::clamp(std::round(v), -1073741824.0, 1073741823.0)); }

}  // namespace

STROBJ *CreateStringObject(FONTOBJ *pfo, const WCHAR *text, ULONG count, LONG x, LONG y,
                           const LONG *pdx, FLONG fl) {
  static_assert(offsetof(EngString, so) == 0);
  EngFont *font = FontFromObject(pfo);
  if (!font || (count && !text) || count > kMaxGlyphs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::unique_ptr<EngString> s(new (std::nothrow) EngString);
  if (!s) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    s->font = font;
    s->text.assign(text, text + count);
    s->text.push_back(0);
    s->positions.resize(count);
    s->glyphs.resize(count);
    const FontMetrics &fm = font->metrics;
    double c = font->cosEsc, sn = font->sinEsc;
    double pen = 0;  // distance along the baseline from the first origin
    double lo = 0, hi = 0;
    for (ULONG i = 0; i < count; ++i) {
      HGLYPH hg = (fl & STRING_GLYPH_INDICES) ? HGLYPH(text[i]) : GlyphOfChar(*font, text[i]);
      EngGlyph *g = GetGlyph(*font, hg, false);
      if (!g) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      GLYPHPOS &gp = s->positions[i];
      gp.hg = g->data.hg;
      gp.pgdf = nullptr;
      s->glyphs[i] = g;
      gp.ptl = {Clamp(x + pen * c), Clamp(y - pen * sn)};
      pen += pdx ? double(pdx[i]) : double(g->advance);
      lo = std::min(lo, pen);
      hi = std::max(hi, pen);
    }
    s->end = {Clamp(x + pen * c), Clamp(y - pen * sn)};
    // The cell box along the baseline, turned with it: its corners' bounds.
    double corners[4][2] = {{lo, double(-fm.ascent)}, {hi, double(-fm.ascent)}, {lo, double(fm.descent)}, {hi, double(fm.descent)}};
    double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
    for (auto &k : corners) {
      double px = x + k[0] * c + k[1] * sn, py = y - k[0] * sn + k[1] * c;
      l = std::min(l, px), r = std::max(r, px), t = std::min(t, py), b = std::max(b, py);
    }
    STROBJ &so = s->so;
    so.cGlyphs = count;
    so.flAccel = (font->escapement == 0 ? SO_HORIZONTAL : 0) | (pdx ? 0 : SO_FLAG_DEFAULT_PLACEMENT) |
                 ((fl & STRING_GLYPH_INDICES) ? SO_GLYPHINDEX_TEXTOUT : 0);
    so.ulCharInc = 0;
    so.rclBkGround = {Clamp(std::floor(l)), Clamp(std::floor(t)), Clamp(std::ceil(r)), Clamp(std::ceil(b))};
    so.pgp = count ? s->positions.data() : nullptr;
    so.pwszOrg = s->text.data();
    std::lock_guard<std::mutex> guard(g_stringLock);
    Strings().insert(&s->so);
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return &s.release()->so;
}

void DeleteStringObject(STROBJ *pstro) {
  if (!pstro) return;
  {
    std::lock_guard<std::mutex> guard(g_stringLock);
    if (!Strings().erase(pstro)) return;
  }
  delete reinterpret_cast<EngString *>(pstro);
}

POINTL StringEndPoint(const STROBJ *pstro) {
  EngString *s = StringFromObject(pstro);
  return s ? s->end : POINTL{0, 0};
}

namespace {

// ORs a glyph's bits into the mask: the glyph's top-left pixel at (gx, gy) of the mask, only the
// part inside the mask.
void OrGlyph(const GLYPHBITS *gb, const PixelView &mask, LONGLONG gx, LONGLONG gy) {
  LONG cx = gb->sizlBitmap.cx, cy = gb->sizlBitmap.cy;
  size_t rowBytes = (size_t(cx) + 7) / 8;
  LONGLONG x0 = std::max<LONGLONG>(gx, 0), x1 = std::min<LONGLONG>(gx + cx, mask.cx);
  LONGLONG y0 = std::max<LONGLONG>(gy, 0), y1 = std::min<LONGLONG>(gy + cy, mask.cy);
  for (LONGLONG y = y0; y < y1; ++y) {
    const BYTE *src = gb->aj + size_t(y - gy) * rowBytes;
    BYTE *dst = mask.Row(LONG(y));
    for (LONGLONG x = x0; x < x1; ++x) {
      LONGLONG sx = x - gx;
      if (src[sx >> 3] & (0x80 >> (sx & 7))) dst[x >> 3] |= BYTE(0x80 >> (x & 7));
    }
  }
}

// Sets the mask's pixels [l, r) x [t, b), given in mask coordinates and inside it.
void OrRect(const PixelView &mask, LONG l, LONG t, LONG r, LONG b) {
  for (LONG y = t; y < b; ++y) {
    BYTE *dst = mask.Row(y);
    for (LONG x = l; x < r; ++x) dst[x >> 3] |= BYTE(0x80 >> (x & 7));
  }
}

struct PlacedGlyph {
  const GLYPHBITS *gb;  // a foreign glyph's bits, or null for the engine's glyph
  EngGlyph *glyph;
  POINTL origin;        // the glyph's baseline origin
  LONGLONG x, y;        // top-left pixel on the surface
};

// ORs one of the engine's glyphs into the mask whose top-left pixel is at org on the surface:
// from its bits when the cache keeps glyphs that large, else scan converted from its outline
// within the mask, so that a huge glyph costs what shows of it.
bool OrEngineGlyph(EngFont &font, const PlacedGlyph &p, const PixelView &mask, POINTL org) {
  if (p.glyph->bitsBytes <= kMaxCachedGlyphBytes) {
    auto bits = GetGlyphBits(font, *p.glyph);
    if (!bits) return false;
    OrGlyph(reinterpret_cast<const GLYPHBITS *>(bits->data()), mask, p.x - org.x, p.y - org.y);
    return true;
  }
  EngGlyph *g = GetGlyph(font, p.glyph->data.hg, true);
  if (!g || !g->path) return false;
  // The outline is in 28.4 from the glyph origin: the mask's rectangle taken there. A mask far
  // wider than any glyph is cut to well beyond the glyph's reach, which keeps the numbers in range.
  auto near = [](LONGLONG v) { return LONG(std::clamp<LONGLONG>(v, -(1 << 30), 1 << 30)); };
  RECTL within = {near(LONGLONG(org.x) - p.origin.x), near(LONGLONG(org.y) - p.origin.y),
                  near(LONGLONG(org.x) + mask.cx - p.origin.x), near(LONGLONG(org.y) + mask.cy - p.origin.y)};
  Region area;
  if (!PathFillRegion(g->path, FP_WINDINGMODE, within, &area)) return false;
  LONGLONG dx = LONGLONG(p.origin.x) - org.x, dy = LONGLONG(p.origin.y) - org.y;
  auto in = [](LONGLONG v, LONG size) { return LONG(std::clamp<LONGLONG>(v, 0, size)); };
  for (const RECTL &r : area.Rects())
    OrRect(mask, in(r.left + dx, mask.cx), in(r.top + dy, mask.cy), in(r.right + dx, mask.cx), in(r.bottom + dy, mask.cy));
  return true;
}

// Glyph bitmaps carry their size; a size no font produces marks a record that is not a glyph.
bool PlausibleGlyph(const GLYPHBITS *gb) {
  return gb && gb->sizlBitmap.cx >= 0 && gb->sizlBitmap.cy >= 0 && gb->sizlBitmap.cx <= 65536 &&
         gb->sizlBitmap.cy <= 65536;
}

}  // namespace

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

void APIENTRY STROBJ_vEnumStart(STROBJ *pstro) {
  if (EngString *s = StringFromObject(pstro)) s->enumNext = 0;
}

// Positions alone come as one batch: they are all known when the object is made. With bits, a
// batch holds what the font's cache could hold, and its bits stay until the next call.
static BOOL EnumString(STROBJ *pstro, ULONG *pc, PGLYPHPOS *ppgpos, bool withBits) {
  EngString *s = StringFromObject(pstro);
  if (!s || !pc || !ppgpos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return DDI_ERROR;
  }
  try {
    s->held.clear();
    size_t first = std::min(s->enumNext, s->positions.size()), last = s->positions.size();
    if (withBits) {
      size_t bytes = 0;
      for (last = first; last < s->positions.size(); ++last) {
        bytes += s->glyphs[last]->bitsBytes;
        if (last > first && bytes > kBatchBytes) break;
      }
    }
    size_t n = last - first;
    s->batch.assign(s->positions.begin() + ptrdiff_t(first), s->positions.begin() + ptrdiff_t(last));
    s->defs.assign(n, GLYPHDEF{});
    if (withBits) {
      for (size_t i = 0; i < n; ++i) {
        auto bits = GetGlyphBits(*s->font, *s->glyphs[first + i]);
        if (!bits) {
          SetLastError(ERROR_NOT_ENOUGH_MEMORY);
          return DDI_ERROR;
        }
        s->defs[i].pgb = reinterpret_cast<GLYPHBITS *>(bits->data());
        s->batch[i].pgdf = &s->defs[i];
        s->held.push_back(std::move(bits));
      }
    }
    s->enumNext = last;
    *pc = ULONG(n);
    *ppgpos = n ? s->batch.data() : nullptr;
    return last < s->positions.size();
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return DDI_ERROR;
  }
}

BOOL APIENTRY STROBJ_bEnum(STROBJ *pstro, ULONG *pc, PGLYPHPOS *ppgpos) { return EnumString(pstro, pc, ppgpos, true); }

BOOL APIENTRY STROBJ_bEnumPositionsOnly(STROBJ *pstro, ULONG *pc, PGLYPHPOS *ppgpos) {
  return EnumString(pstro, pc, ppgpos, false);
}

DWORD APIENTRY STROBJ_dwGetCodePage(STROBJ *pstro) {
  (void)pstro;
  return 1252;  // strings are UTF-16; the ANSI code page of the engine is Windows-1252
}

BOOL APIENTRY EngTextOut(SURFOBJ *pso, STROBJ *pstro, FONTOBJ *pfo, CLIPOBJ *pco, RECTL *prclExtra,
                         RECTL *prclOpaque, BRUSHOBJ *pboFore, BRUSHOBJ *pboOpaque, POINTL *pptlOrg,
                         MIX mix) {
  RECTL bounds;
  if (!pstro || !DrawableBounds(pso, pco, &bounds)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    // The opaque rectangle first, in the opaque brush; the glyphs go over it.
    if (prclOpaque && pboOpaque) {
      RECTL r = *prclOpaque;
      if (r.left < r.right && r.top < r.bottom &&
          !PaintRegion(pso, Region(r), pco, pboOpaque, pptlOrg, 0xF0F0))
        return FALSE;
    }
    BYTE fg = BYTE(MixToRop4(mix));
    if (fg == 0xAA) return TRUE;  // R2_NOP: the text leaves the surface alone
    if (!pboFore) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }

    // Where every glyph lands, from the string's own array or its enumeration. The engine's own
    // glyphs are placed from their metrics: their bits are made only once they are known to show.
    EngString *own = StringFromObject(pstro);
    EngFont *font = own ? own->font : FontFromObject(pfo);
    if (!font && pfo) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::vector<PlacedGlyph> placed;
    RECTL ink = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    auto place = [&](const GLYPHPOS *gp, ULONG n) {
      for (ULONG i = 0; i < n; ++i) {
        const GLYPHBITS *gb = nullptr;
        EngGlyph *g = nullptr;
        POINTL at = {0, 0};
        SIZEL size = {0, 0};
        if (font) {
          g = GetGlyph(*font, gp[i].hg, false);
          if (!g) return false;
          at = g->origin;
          size = g->size;
        } else {
          gb = gp[i].pgdf ? gp[i].pgdf->pgb : nullptr;
          if (!PlausibleGlyph(gb)) return false;
          at = gb->ptlOrigin;
          size = gb->sizlBitmap;
        }
        LONGLONG x = LONGLONG(gp[i].ptl.x) + at.x, y = LONGLONG(gp[i].ptl.y) + at.y;
        LONGLONG r = x + size.cx, b = y + size.cy;
        // Glyphs wholly outside what can be drawn need no mask.
        if (r <= bounds.left || x >= bounds.right || b <= bounds.top || y >= bounds.bottom) continue;
        placed.push_back({gb, g, gp[i].ptl, x, y});
        ink.left = LONG(std::min<LONGLONG>(ink.left, std::max<LONGLONG>(x, bounds.left)));
        ink.top = LONG(std::min<LONGLONG>(ink.top, std::max<LONGLONG>(y, bounds.top)));
        ink.right = LONG(std::max<LONGLONG>(ink.right, std::min<LONGLONG>(r, bounds.right)));
        ink.bottom = LONG(std::max<LONGLONG>(ink.bottom, std::min<LONGLONG>(b, bounds.bottom)));
      }
      return true;
    };
    bool ok = true;
    if (own) {
      ok = place(own->positions.data(), ULONG(own->positions.size()));
    } else if (pstro->pgp) {
      ok = place(pstro->pgp, pstro->cGlyphs);
    } else {
      STROBJ_vEnumStart(pstro);
      BOOL more;
      do {
        ULONG n = 0;
        GLYPHPOS *gp = nullptr;
        more = STROBJ_bEnum(pstro, &n, &gp);
        if (more == BOOL(DDI_ERROR)) return FALSE;
        if (n && gp) ok = place(gp, n);
      } while (ok && more);
    }
    if (!ok) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }

    if (!placed.empty() && ink.left < ink.right && ink.top < ink.bottom) {
      TempBitmap mask;
      if (!mask.Create(ink.right - ink.left, ink.bottom - ink.top, BMF_1BPP)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
      }
      PixelView mv;
      ViewOfSurface(mask.so, &mv);
      for (const PlacedGlyph &p : placed) {
        if (p.gb) {
          OrGlyph(p.gb, mv, p.x - ink.left, p.y - ink.top);
        } else if (!OrEngineGlyph(*font, p, mv, POINTL{ink.left, ink.top})) {
          SetLastError(ERROR_NOT_ENOUGH_MEMORY);
          return FALSE;
        }
      }
      POINTL maskOrg = {0, 0};
      // The foreground mix where the mask has a glyph pixel; the surface stays elsewhere.
      if (!EngBitBlt(pso, nullptr, mask.so, pco, nullptr, &ink, nullptr, &maskOrg, pboFore, pptlOrg,
                     0xAA00 | fg))
        return FALSE;
    }

    // Underlines and strike-outs: rectangles up to one of all zeros, in the foreground brush.
    if (prclExtra) {
      for (ULONG i = 0; i < 64; ++i) {
        RECTL r = prclExtra[i];
        if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) break;
        if (r.left < r.right && r.top < r.bottom &&
            !PaintRegion(pso, Region(r), pco, pboFore, pptlOrg, ROP4(fg) << 8 | fg))
          return FALSE;
      }
    }
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

ZRKV_END_API
