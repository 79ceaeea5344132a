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

struct EngGlyph {
  std::vector<BYTE> bits;  // GLYPHBITS with its rows
  GLYPHDATA data = {};     // gdf.pgb points at bits
  GLYPHDATA pathData = {};  // the same with gdf.ppo at the outline
  LONG advance = 0;        // whole pixels along the baseline
  PATHOBJ *path = nullptr;
};

struct EngFont {
  FONTOBJ fo = {};
  ~EngFont();
  std::mutex lock;  // the face and the glyph cache
  FT_FaceRec_ *face = nullptr;
  LONG escapement = 0;  // tenths of a degree
  double cosEsc = 1, sinEsc = 0;
  FontMetrics metrics = {};
  XFORMOBJ *pxo = nullptr;
  std::unordered_map<HGLYPH, std::unique_ptr<EngGlyph>> glyphs;
};

EngFont *FontFromObject(const FONTOBJ *pfo);
// The glyph for a handle (an unknown handle gives the missing glyph), with its outline when
// wantPath; null when FreeType cannot render it. Glyphs live as long as the font.
EngGlyph *GetGlyph(EngFont &font, HGLYPH hg, bool wantPath);
HGLYPH GlyphOfChar(EngFont &font, WCHAR c);

}  // namespace zrkv
