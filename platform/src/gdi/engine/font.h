// Realized fonts and strings: what GDI's front hands the text service.
//
// A realized font is a FONTOBJ backed by a TrueType face at one size in device pixels; glyphs come
// from FreeType as 1-bit GLYPHBITS (or as paths) and are cached per font. A string object is a
// STROBJ of glyph handles and baseline positions in device pixels, ready for EngTextOut or a
// driver's DrvTextOut.
//
// The front maps the logical font to device units before it asks: lfHeight and lfWidth are device
// pixels (negative height: character height, positive: cell height, 0: the default size), and
// lfEscapement is in tenths of a degree counter-clockwise. Faces are found by name in the system
// root's Fonts folder first, then among the TrueType faces of the host; a name the engine does not
// know falls back by pitch and family (fixed pitch: a monospace face, FF_ROMAN: a serif face,
// otherwise a sans-serif face), as font mapping does.
#pragma once
#include <winddi.h>

ZRKV_INTERNAL_NAMESPACE {

// The metrics GetTextMetricsW reports, in device pixels.
struct FontMetrics {
  LONG height;  // ascent + descent
  LONG ascent;
  LONG descent;
  LONG internalLeading;
  LONG externalLeading;
  LONG aveCharWidth;
  LONG maxCharWidth;
  LONG weight;
  LONG overhang;
  BYTE italic;
  BYTE underlined;
  BYTE struckOut;
  BYTE pitchAndFamily;  // TMPF_* bits as TEXTMETRIC has them
  BYTE charSet;
  WCHAR firstChar;
  WCHAR lastChar;
  WCHAR defaultChar;
  WCHAR breakChar;
  // Decorations, measured from the baseline, positive downwards.
  LONG underlinePosition;
  LONG underlineThickness;
  LONG strikeoutPosition;
  LONG strikeoutThickness;
  WCHAR faceName[LF_FACESIZE];  // the face actually used
};

// A realized font for a logical font at the device's resolution (dots per inch). Null with the
// last error set when no face can be loaded or the size is unusable. Release with
// DeleteRealizedFont.
FONTOBJ *CreateRealizedFont(const LOGFONTW &lf, ULONG dpiX, ULONG dpiY);
void DeleteRealizedFont(FONTOBJ *pfo);
// True when the pointer is a realized font the engine made and has not deleted.
bool IsRealizedFont(const FONTOBJ *pfo);

bool GetFontMetrics(FONTOBJ *pfo, FontMetrics *metrics);
// The advance of each character along the baseline, in whole device pixels as GDI reports them
// (GetCharWidth32W, GetTextExtentPoint32W). Characters the face lacks advance as its default
// glyph. False for a foreign font or null arrays.
bool GetCharAdvances(FONTOBJ *pfo, const WCHAR *text, ULONG count, LONG *advances);

// The face's glyph index of each character (0, the missing glyph, for characters it lacks).
bool GetGlyphIndices(FONTOBJ *pfo, const WCHAR *text, ULONG count, WORD *indices);

// CreateStringObject flags
constexpr FLONG STRING_GLYPH_INDICES = 0x1;  // text holds glyph indices (ETO_GLYPH_INDEX)

// A string of count characters whose first glyph's baseline origin is (x, y). With pdx, glyph i+1
// sits pdx[i] pixels after glyph i along the baseline (ExtTextOutW's lpDx); without it the font's
// advances are used. An escapement turns the baseline. The STROBJ's rclBkGround is the text's
// cell box (ascent above, descent below the baseline, from the first origin to the last advance);
// pwszOrg points at the object's copy of the text. Null with the last error on bad input.
// Release with DeleteStringObject.
STROBJ *CreateStringObject(FONTOBJ *pfo, const WCHAR *text, ULONG count, LONG x, LONG y,
                           const LONG *pdx, FLONG fl);
void DeleteStringObject(STROBJ *pstro);
// The pen position after the string (the baseline origin the next string would have).
POINTL StringEndPoint(const STROBJ *pstro);

}  // namespace zrkv
