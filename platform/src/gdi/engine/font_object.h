// The engine's realized font behind a FONTOBJ, for the text service.
#pragma once
#include <winddi.h>

#include "gdi/engine/font.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

struct FT_FaceRec_;

ZRKV_INTERNAL_NAMESPACE {

// A glyph's metrics and outline stay with the font once asked for (their size does not grow with
// the size of the font); its bits are made when something draws it and kept in the font's bounded
// cache, or not kept at all when one glyph alone would fill a good part of it.
struct EngGlyph {
  GLYPHDATA data = {};      // metrics; gdf.pgb is set while the bits are handed out
  GLYPHDATA pathData = {};  // the same with gdf.ppo at the outline
  LONG advance = 0;         // whole pixels along the baseline
  POINTL origin = {0, 0};   // the bitmap's top-left pixel from the glyph origin
  SIZEL size = {1, 1};      // the bitmap's size (a blank glyph has a 1 x 1 bitmap)
  size_t bitsBytes = 0;     // GLYPHBITS with its rows
  std::shared_ptr<std::vector<BYTE>> bits;  // while cached
  EngGlyph *newer = nullptr, *older = nullptr;  // neighbours in the cache's order of use
  PATHOBJ *path = nullptr;
};

// What one font keeps of glyph bits at most, and the largest glyph it keeps.
constexpr size_t kFontBitsBudget = size_t(4) << 20;
constexpr size_t kMaxCachedGlyphBytes = size_t(256) << 10;

struct EngFont {
  FONTOBJ fo = {};
  ~EngFont();
  std::mutex lock;  // the face, the glyphs and the cache
  FT_FaceRec_ *face = nullptr;
  LONG escapement = 0;  // tenths of a degree
  double cosEsc = 1, sinEsc = 0;
  FontMetrics metrics = {};
  XFORMOBJ *pxo = nullptr;
  std::unordered_map<HGLYPH, std::unique_ptr<EngGlyph>> glyphs;
  EngGlyph *newest = nullptr, *oldest = nullptr;  // glyphs with bits, by last use
  size_t cachedBytes = 0;
  // The bits FONTOBJ_cGetGlyphs handed out last: they stay until its next call on this font.
  std::shared_ptr<std::vector<BYTE>> handedOut;
  EngGlyph *handedOutGlyph = nullptr;
};

EngFont *FontFromObject(const FONTOBJ *pfo);
// The glyph for a handle (an unknown handle gives the missing glyph) with its metrics, and its
// outline when wantPath; null when FreeType cannot load it. Glyphs live as long as the font.
EngGlyph *GetGlyph(EngFont &font, HGLYPH hg, bool wantPath);
// The glyph's GLYPHBITS, made if they are not cached; the caller's reference keeps them alive
// should the cache drop them. Null when FreeType cannot render the glyph or memory runs out.
std::shared_ptr<std::vector<BYTE>> GetGlyphBits(EngFont &font, EngGlyph &glyph);
HGLYPH GlyphOfChar(EngFont &font, WCHAR c);
// Bytes of glyph bits the font holds now (cached and handed out).
size_t FontBitsBytes(EngFont &font);

}  // namespace zrkv
