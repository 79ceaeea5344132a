// Text: the selected font realized at the device's resolution, TextOutW and ExtTextOutW with
// alignment and the opaque box, measurements, DrawTextW; and SelectClipPath.
#include "gdi/engine/font.h"
#include "gdi/engine/path.h"
#include "gdi/front/front.h"

#include <algorithm>
#include <cmath>
#include <new>

// Text calls here follow one pattern: take the DC, get its font from RealizeDcFont, work in device
// pixels, and convert lengths back to logical units for the caller. RealizeDcFont keeps the last
// font on the DC with the sizes it was made for, so repeated calls share it. ExtTextOutW reads the
// realized escapement from the DC, so it must realize the font first. It then submits an Op or,
// with a path open, adds glyph outlines to dc.path, which SelectClipPath uses up once the path is
// closed. DrawTextW sends its lines through TextOutW to ExtTextOutW.
ZRKV_INTERNAL_NAMESPACE {
namespace front {

namespace {

// Scales the magnitude and puts the sign back, because a negative lfHeight asks for a character
// height and a positive one for a cell height. With a viewport of 96 and a window of 72, -12 gives
// (1152 + 36) / 72 = 16, returned as -16. The window extent must not be zero.
LONG ScaleY(const DcState &s, LONG v) {
  LONGLONG n = LONGLONG(std::abs(v)) * std::abs(s.viewportExt.cy);
  LONGLONG d = std::abs(s.windowExt.cy);
  LONG r = LONG(std::min<LONGLONG>((n + d / 2) / d, kMaxCoord));
  return v < 0 ? -r : r;
}

// Device lengths back to logical units.
LONG ToLogicalX(const DcState &s, LONG v) {
  // Only the magnitudes of the extents count, so a mirrored axis still gives a positive length.
  // With a viewport of 96 and a window of 72, 16 pixels give (1152 + 48) / 96 = 12 units.
  LONGLONG d = std::abs(s.viewportExt.cx);
  return LONG((LONGLONG(v) * std::abs(s.windowExt.cx) + d / 2) / d);
}
LONG ToLogicalY(const DcState &s, LONG v) {
  LONGLONG d = std::abs(s.viewportExt.cy);
  return LONG((LONGLONG(v) * std::abs(s.windowExt.cy) + d / 2) / d);
}

// How a world transform sizes and turns text: the device lengths of a logical unit along the
// baseline and across it, and the turn of the baseline in tenths of a degree. GM_COMPATIBLE text
// keeps its baseline level whatever the transform.
struct TextXform {
  double along = 1, across = 1;
  LONG turn = 0;
};
TextXform TextXformOf(const DcState &s) {
  TextXform t;
  const Affine m = DeviceXform(s);
  t.along = std::hypot(m.m11, m.m12);
  if (s.graphicsMode == GM_ADVANCED) {
    // The determinant is the area of the transformed unit square, so dividing by the baseline's
    // length leaves the height at right angles to it, and shear does not count. For m11 = 2, m21 =
    // 1, m22 = 3 and m12 = 0 that is 6 / 2 = 3.
    t.across = t.along > 0 ? std::fabs(m.Determinant()) / t.along : 0;
    // m12 is negated because device y grows downward while an escapement turns counterclockwise:
    // m11 = 0 and m12 = -1 give 900, text running up.
    t.turn = LONG(std::lround(std::atan2(-m.m12, m.m11) * 1800.0 / 3.14159265358979323846));
  } else {
    t.across = std::hypot(m.m21, m.m22);
  }
  return t;
}

// A logical length along the baseline (an advance of lpDx) in device pixels.
LONG AlongBaseline(const DcState &s, LONG v) {
  if (s.world.Identity()) return ToDeviceWidth(s, v);
  // This branch returns a magnitude, and ExtTextOutW puts the sign back. The limit is applied
  // while the value is still a double, since converting one too large for a LONG is undefined.
  return LONG(std::min<double>(std::fabs(double(v)) * TextXformOf(s).along + 0.5, double(kMaxCoord)));
}

// One advance per character and their sum, in device pixels; the callers convert to logical units.
struct Measure {
  std::vector<LONG> advances;
  LONG width = 0;
};

bool MeasureText(FONTOBJ *pfo, LPCWSTR text, size_t n, Measure *m) {
  try {
    m->advances.assign(n, 0);
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (n && !GetCharAdvances(pfo, text, ULONG(n), m->advances.data())) return false;
  // Summed in 64 bits so a long string cannot wrap before the total is held to kMaxCoord. Empty
  // text makes no font call and has width 0.
  LONGLONG w = 0;
  for (LONG a : m->advances) w += a;
  m->width = LONG(std::min<LONGLONG>(w, kMaxCoord));
  return true;
}

// Text drawn while a path is open becomes the outlines of its glyphs, placed as the string
// would draw them (turned with the escapement, which the outlines already are).
BOOL AddTextToPath(Dc &dc, const Op &op) {
  STROBJ *so = CreateStringObject(op.pfo.get(), reinterpret_cast<const WCHAR *>(op.text.data()), ULONG(op.text.size()),
                                  op.textOrg.x, op.textOrg.y, op.dx.empty() ? nullptr : op.dx.data(),
                                  op.glyphIndices ? STRING_GLYPH_INDICES : 0);
  if (!so) return FALSE;
  // Figures gather here first, so a glyph that fails halfway leaves the DC's path without a part
  // of the string.
  std::vector<Figure> figures;
  bool ok = true;
  try {
    for (ULONG i = 0; i < so->cGlyphs && ok; ++i) {
      HGLYPH hg = so->pgp[i].hg;
      void *data = nullptr;
      if (FONTOBJ_cGetGlyphs(op.pfo.get(), FO_PATHOBJ, 1, &hg, &data) != 1 || !data) {
        ok = false;
        break;
      }
      PATHOBJ *ppo = static_cast<GLYPHDATA *>(data)->gdf.ppo;
      if (!ppo) continue;  // a blank glyph has no outline
      // Glyph origins are whole pixels while outline points are 28.4 fixed point, so an origin of
      // 10 becomes 160 before it is added.
      const FIX dx = LTOFX(so->pgp[i].ptl.x), dy = LTOFX(so->pgp[i].ptl.y);
      PATHOBJ_vEnumStart(ppo);
      PATHDATA pd;
      BOOL more;
      // PATHOBJ_bEnum fills pd and tells in the same call whether more follows, so the last batch
      // arrives with a false result and must be handled before the test. The continue on an empty
      // batch still goes through that test.
      do {
        more = PATHOBJ_bEnum(ppo, &pd);
        if (!pd.count) continue;
        ULONG k = 0;
        // A batch without PD_BEGINSUBPATH carries on the last figure. One that begins a figure
        // gives its first point to start, and k = 1 keeps it out of the run: four Bezier points
        // become a start and one curve of three.
        if ((pd.flags & PD_BEGINSUBPATH) || figures.empty()) {
          figures.emplace_back();
          figures.back().start = {pd.pptfx[0].x + dx, pd.pptfx[0].y + dy};
          k = 1;
        }
        Figure &f = figures.back();
        if (k < pd.count) {
          PathRun run;
          run.bezier = (pd.flags & PD_BEZIERS) != 0;
          for (; k < pd.count; ++k) run.points.push_back({pd.pptfx[k].x + dx, pd.pptfx[k].y + dy});
          f.runs.push_back(std::move(run));
        }
        if (pd.flags & PD_CLOSEFIGURE) f.closed = true;
      } while (more);
    }
    if (ok)
      for (Figure &f : figures) dc.path.figures.push_back(std::move(f));
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    ok = false;
  }
  // Reached on success, on a failed glyph and after a caught bad_alloc alike, so the string object
  // is released on each of these ways out.
  DeleteStringObject(so);
  return ok ? TRUE : FALSE;
}

}  // namespace

std::shared_ptr<FONTOBJ> RealizeDcFont(Dc &dc) {
  if (!dc.s.font) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  LOGFONTW lf = dc.s.font->lf;
  LONG height = ScaleY(dc.s, lf.lfHeight);
  // A width of 0 stays 0, which leaves the choice of width to the font's own proportions.
  LONG width = lf.lfWidth ? ToDeviceWidth(dc.s, lf.lfWidth) : 0;
  LONG escapement = lf.lfEscapement;
  // Under a world transform these sizes replace the ones above, because the axes may be turned and
  // the page extents alone no longer give the lengths along and across the baseline.
  if (!dc.s.world.Identity()) {
    const TextXform t = TextXformOf(dc.s);
    auto scaled = [](LONG v, double k) {
      const double r = std::min(std::fabs(double(v)) * k + 0.5, double(kMaxCoord));
      return v < 0 ? -LONG(r) : LONG(r);
    };
    height = scaled(lf.lfHeight, t.across);
    width = scaled(lf.lfWidth, t.along);
    escapement = LONG((LONGLONG(lf.lfEscapement) + t.turn) % 3600);
  }
  // The other LOGFONT fields need no comparing, since the same font object carries them. Anything
  // new that changes the realization must join this key, or an outdated font would be returned.
  if (dc.realizedFont && dc.realizedFor == dc.s.font && dc.realizedHeight == height && dc.realizedWidth == width &&
      dc.realizedEscapement == escapement)
    return dc.realizedFont;
  lf.lfHeight = height;
  lf.lfWidth = width;
  // Must run before lfEscapement is overwritten. When the world turns the baseline, the
  // orientation follows it, so the glyphs turn with the line.
  if (escapement != lf.lfEscapement) lf.lfOrientation = escapement;
  lf.lfEscapement = escapement;
  ULONG dpiX = std::max<ULONG>(dc.gdiInfo.ulLogPixelsX, 1), dpiY = std::max<ULONG>(dc.gdiInfo.ulLogPixelsY, 1);
  FONTOBJ *pfo = CreateRealizedFont(lf, dpiX, dpiY);
  if (!pfo) return nullptr;
  // Shared ownership lets an Op go on holding the font after the DC has replaced it with another.
  std::shared_ptr<FONTOBJ> shared(pfo, [](FONTOBJ *p) { DeleteRealizedFont(p); });
  dc.realizedFont = shared;
  dc.realizedFor = dc.s.font;
  dc.realizedHeight = height;
  dc.realizedWidth = width;
  dc.realizedEscapement = escapement;
  return shared;
}

}  // namespace front
}  // namespace zrkv

using namespace zrkv;
using namespace zrkv::front;

ZRKV_BEGIN_API

BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT *lprect, LPCWSTR lpString,
                        UINT c, const INT *lpDx) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if ((c > 0 && !lpString) || c > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Without characters only an opaque rectangle could still leave a mark.
  if (c == 0 && !(options & ETO_OPAQUE)) return TRUE;
  auto pfo = RealizeDcFont(*dc);
  if (!pfo) return FALSE;
  FontMetrics fm = {};
  if (!GetFontMetrics(pfo.get(), &fm)) return FALSE;
  const DcState &s = dc->s;
  POINT ref;
  bool updateCp = (s.textAlign & TA_UPDATECP) != 0;
  // With TA_UPDATECP the current position replaces x and y as the reference point.
  if (!ToDevice(s, updateCp ? s.curPos.x : x, updateCp ? s.curPos.y : y, &ref)) return FALSE;

  Op op;
  op.type = Op::Type::Text;
  op.clip = DrawableRegion(*dc);
  op.textColor = s.textColor;
  op.bkColor = s.bkColor;
  op.pfo = pfo;
  op.glyphIndices = (options & ETO_GLYPH_INDEX) != 0;
  LONG width = 0;
  try {
    op.text.assign(reinterpret_cast<const char16_t *>(lpString), c);
    if (lpDx) {
      // With ETO_PDY lpDx holds x and y pairs, so the advance of character 3 is at index 6.
      size_t step = (options & ETO_PDY) ? 2 : 1;
      op.dx.resize(c);
      LONGLONG w = 0;
      for (UINT i = 0; i < c; ++i) {
        op.dx[i] = AlongBaseline(s, lpDx[size_t(i) * step]) * (lpDx[size_t(i) * step] < 0 ? -1 : 1);
        w += op.dx[i];
      }
      width = LONG(std::clamp<LONGLONG>(w, -kMaxCoord, kMaxCoord));
    } else if (!op.glyphIndices) {
      Measure m;
      if (!MeasureText(pfo.get(), lpString, c, &m)) return FALSE;
      width = m.width;
    }
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // The reference point is where the alignment puts it; the string object wants the baseline
  // origin of the first glyph.
  // The shifts run along the baseline and across it, so an escapement turns them too.
  LONGLONG along = 0, across = 0;
  // TA_CENTER contains the TA_RIGHT bit, so it serves as the mask for the horizontal choice;
  // TA_BASELINE does the same for the vertical one below. A width of 101 shifts by -101 when right
  // aligned and by -50 when centred.
  switch (s.textAlign & TA_CENTER) {
    case TA_RIGHT: along = -width; break;
    case TA_CENTER: along = -width / 2; break;
    default: break;
  }
  switch (s.textAlign & TA_BASELINE) {
    case TA_BASELINE: break;
    case TA_BOTTOM: across = -fm.descent; break;
    // Top alignment puts the baseline an ascent below the reference point: y = 100 with an ascent
    // of 12 gives 112. Bottom alignment with a descent of 3 gives 97.
    default: across = fm.ascent; break;
  }
  LONGLONG ox = ref.x + along, oy = ref.y + across;
  // Uses the realized escapement, not the LOGFONT's, because it includes the turn of the world
  // transform. At 900 with along = 0 and across = 12 the origin moves 12 pixels right and none
  // down. The c here is the cosine and hides the character count.
  if (const LONG esc = dc->realizedEscapement % 3600) {
    const double angle = esc * 3.14159265358979323846 / 1800.0, c = std::cos(angle), sn = std::sin(angle);
    ox = ref.x + std::llround(double(along) * c + double(across) * sn);
    oy = ref.y + std::llround(-double(along) * sn + double(across) * c);
  }
  // Checked while still 64 bits wide, before the narrowing to LONG could wrap.
  if (ox < -kMaxCoord || ox > kMaxCoord || oy < -kMaxCoord || oy > kMaxCoord) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return FALSE;
  }
  op.textOrg = {LONG(ox), LONG(oy)};
  if (dc->path.open) {
    if (updateCp) dc->s.curPos.x = LONG(std::clamp<LONGLONG>(LONGLONG(s.curPos.x) + ToLogicalX(s, width), -kMaxCoord, kMaxCoord));
    return AddTextToPath(*dc, op);
  }
  RECTL rect = {};
  if (lprect && !ToDeviceRect(s, lprect->left, lprect->top, lprect->right, lprect->bottom, &rect)) return FALSE;
  if ((options & ETO_CLIPPED) && lprect) op.clip = op.clip.Intersect(rect);
  // A rectangle given with ETO_OPAQUE takes the place of the background box, which otherwise runs
  // from the ascent above the baseline to the descent below it.
  if ((options & ETO_OPAQUE) && lprect) {
    op.hasOpaque = true;
    op.opaque = rect;
  } else if (s.bkMode == OPAQUE && c > 0) {
    op.hasOpaque = true;
    op.opaque = {LONG(ox), LONG(oy - fm.ascent), LONG(ox + std::max<LONG>(width, 0)), LONG(oy + fm.descent)};
  }
  if (updateCp) dc->s.curPos.x = LONG(std::clamp<LONGLONG>(LONGLONG(s.curPos.x) + ToLogicalX(s, width), -kMaxCoord, kMaxCoord));
  return SubmitOp(*dc, std::move(op));
}

BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) {
  // Has to come before the cast, which would turn a negative count into a huge unsigned one.
  if (c < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtTextOutW(hdc, x, y, 0, nullptr, lpString, UINT(c), nullptr);
}

BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if (c < 0 || !psizl || (c > 0 && !lpString)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto pfo = RealizeDcFont(*dc);
  FontMetrics fm = {};
  Measure m;
  if (!pfo || !GetFontMetrics(pfo.get(), &fm) || !MeasureText(pfo.get(), lpString, size_t(c), &m)) return FALSE;
  // Advances are summed in device pixels and converted once, so rounding happens once for the
  // whole string.
  psizl->cx = ToLogicalX(dc->s, m.width);
  psizl->cy = ToLogicalY(dc->s, fm.height);
  return TRUE;
}

DWORD WINAPI GetCharacterPlacementW(HDC hdc, LPCWSTR lpString, int nCount, int, LPGCP_RESULTSW lpResults, DWORD) {
  auto dc = RefDc(hdc);
  if (!dc) return 0;
  if (nCount < 0 || (nCount > 0 && !lpString)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto pfo = RealizeDcFont(*dc);
  FontMetrics fm = {};
  Measure m;
  if (!pfo || !GetFontMetrics(pfo.get(), &fm) || !MeasureText(pfo.get(), lpString, size_t(nCount), &m)) return 0;
  const LONG width = ToLogicalX(dc->s, m.width), height = ToLogicalY(dc->s, fm.height);
  if (lpResults) {
    // One glyph per character, in reading order; arrays take what they have room for.
    const UINT n = UINT(nCount);
    if (lpResults->lpGlyphs) {
      // nGlyphs is the capacity of lpGlyphs on the way in and the number of indices written on the
      // way out.
      const UINT room = std::min(n, lpResults->nGlyphs);
      std::vector<WORD> indices;
      try {
        indices.resize(room);
      } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
      }
      if (room && !GetGlyphIndices(pfo.get(), lpString, room, indices.data())) return 0;
      for (UINT i = 0; i < room; ++i) lpResults->lpGlyphs[i] = WCHAR(indices[i]);
      lpResults->nGlyphs = room;
    } else {
      lpResults->nGlyphs = n;
    }
    LONG caret = 0;
    for (UINT i = 0; i < n; ++i) {
      // Each advance is rounded by itself, so their sum can differ from the returned width: three
      // advances of 3 pixels at two pixels a unit give 2 + 2 + 2 = 6, while the total of 9 gives
      // 5.
      const LONG advance = ToLogicalX(dc->s, m.advances[i]);
      if (lpResults->lpDx) lpResults->lpDx[i] = int(advance);
      if (lpResults->lpOrder) lpResults->lpOrder[i] = i;
      // Stored before the advance is added, so each caret position is the leading edge of its
      // character and the first is 0.
      if (lpResults->lpCaretPos) lpResults->lpCaretPos[i] = int(caret);
      caret += advance;
    }
    if (lpResults->lpOutString) {
      for (UINT i = 0; i < n; ++i) lpResults->lpOutString[i] = lpString[i];
    }
    lpResults->nMaxFit = nCount;
  }
  // Each half saturates instead of wrapping; a width of 70000 would otherwise read as 4464.
  return MAKELONG(WORD(std::min<LONG>(width, 0xFFFF)), WORD(std::min<LONG>(height, 0xFFFF)));
}

BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if (!lptm) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto pfo = RealizeDcFont(*dc);
  FontMetrics fm = {};
  if (!pfo || !GetFontMetrics(pfo.get(), &fm)) return FALSE;
  const DcState &s = dc->s;
  // Filled locally and copied at the end, so a failed call leaves the caller's structure alone.
  TEXTMETRICW tm = {};
  tm.tmHeight = ToLogicalY(s, fm.height);
  tm.tmAscent = ToLogicalY(s, fm.ascent);
  tm.tmDescent = ToLogicalY(s, fm.descent);
  tm.tmInternalLeading = ToLogicalY(s, fm.internalLeading);
  tm.tmExternalLeading = ToLogicalY(s, fm.externalLeading);
  tm.tmAveCharWidth = ToLogicalX(s, fm.aveCharWidth);
  tm.tmMaxCharWidth = ToLogicalX(s, fm.maxCharWidth);
  tm.tmWeight = fm.weight;
  tm.tmOverhang = ToLogicalX(s, fm.overhang);
  tm.tmDigitizedAspectX = LONG(dc->gdiInfo.ulLogPixelsX);
  tm.tmDigitizedAspectY = LONG(dc->gdiInfo.ulLogPixelsY);
  tm.tmFirstChar = fm.firstChar;
  tm.tmLastChar = fm.lastChar;
  tm.tmDefaultChar = fm.defaultChar;
  tm.tmBreakChar = fm.breakChar;
  tm.tmItalic = fm.italic;
  tm.tmUnderlined = fm.underlined;
  tm.tmStruckOut = fm.struckOut;
  tm.tmPitchAndFamily = fm.pitchAndFamily;
  tm.tmCharSet = fm.charSet;
  *lptm = tm;
  return TRUE;
}

int WINAPI GetTextFaceW(HDC hdc, int c, LPWSTR lpName) {
  auto dc = RefDc(hdc);
  if (!dc) return 0;
  auto pfo = RealizeDcFont(*dc);
  FontMetrics fm = {};
  if (!pfo || !GetFontMetrics(pfo.get(), &fm)) return 0;
  int len = 0;
  while (len < LF_FACESIZE - 1 && fm.faceName[len]) ++len;
  // Without a buffer the answer counts the terminator, with one it does not: "Arial" gives 6, and
  // a buffer of 4 receives "Ari" and gives 3.
  if (!lpName) return len + 1;
  if (c <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int n = std::min(len, c - 1);
  for (int i = 0; i < n; ++i) lpName[i] = fm.faceName[i];
  lpName[n] = 0;
  return n;
}

// Lines of DrawTextW: split at line breaks, and at spaces to fit the width with DT_WORDBREAK;
// '&' marks a mnemonic and is dropped (&& is one '&') unless DT_NOPREFIX.
int WINAPI DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format) {
  auto dc = RefDc(hdc);
  if (!dc) return 0;
  if (!lpchText || !lprc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = cchText < 0 ? size_t(lstrlenW(lpchText)) : size_t(cchText);
  std::u16string text;
  for (size_t i = 0; i < n; ++i) {
    char16_t ch = lpchText[i];
    if (!(format & DT_NOPREFIX) && ch == u'&') {
      // Stepping onto the second '&' lets the push below add it once, so "A&&B" becomes "A&B" and
      // "&File" becomes "File".
      if (i + 1 < n && lpchText[i + 1] == u'&') ++i;
      else continue;
    }
    if (ch == u'\t' && (format & DT_EXPANDTABS)) {
      text.append(8, u' ');
      continue;
    }
    text.push_back(lpchText[i]);
  }
  auto pfo = RealizeDcFont(*dc);
  FontMetrics fm = {};
  if (!pfo || !GetFontMetrics(pfo.get(), &fm)) return 0;
  LONG lineH = ToLogicalY(dc->s, fm.height + ((format & DT_EXTERNALLEADING) ? fm.externalLeading : 0));
  LONG maxW = lprc->right - lprc->left;
  auto widthOf = [&](const std::u16string &s) {
    Measure m;
    if (!MeasureText(pfo.get(), reinterpret_cast<LPCWSTR>(s.data()), s.size(), &m)) return LONG(0);
    return ToLogicalX(dc->s, m.width);
  };
  std::vector<std::u16string> lines;
  if (format & DT_SINGLELINE) {
    std::u16string one;
    for (char16_t ch : text)
      if (ch != u'\r' && ch != u'\n') one.push_back(ch);
    lines.push_back(one);
  } else {
    std::u16string cur;
    auto flush = [&] {
      lines.push_back(cur);
      cur.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
      char16_t ch = text[i];
      if (ch == u'\r') continue;
      if (ch == u'\n') {
        flush();
        continue;
      }
      cur.push_back(ch);
      // Tested after each added character; the break goes to the last space, which is dropped, and
      // what follows it starts the next line. With room for five equal characters, "ab cd ef"
      // overflows at the second space and splits into "ab cd" and "ef". A word without a space to
      // break at stays whole and runs past the width.
      if ((format & DT_WORDBREAK) && widthOf(cur) > maxW) {
        size_t space = cur.find_last_of(u' ');
        if (space != std::u16string::npos && space > 0) {
          std::u16string rest = cur.substr(space + 1);
          cur.resize(space);
          flush();
          cur = rest;
        }
      }
    }
    // Runs even when cur is empty, so empty text still counts as one line in the height.
    flush();
  }
  LONG total = LONG(lines.size()) * lineH;
  // Measuring only: the right and bottom edges are moved to fit the text and nothing is drawn.
  if (format & DT_CALCRECT) {
    LONG w = 0;
    for (const auto &l : lines) w = std::max(w, widthOf(l));
    lprc->right = lprc->left + w;
    lprc->bottom = lprc->top + total;
    return total;
  }
  LONG y = lprc->top;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) y = lprc->top + (lprc->bottom - lprc->top - lineH) / 2;
    else if (format & DT_BOTTOM) y = lprc->bottom - lineH;
  }
  // The clip and alignment set below belong to this call alone; RestoreDC takes both back after
  // the last line.
  int saved = SaveDC(hdc);
  if (!(format & DT_NOCLIP)) IntersectClipRect(hdc, lprc->left, lprc->top, lprc->right, lprc->bottom);
  // The loop works out the top left corner of each line itself, so the caller's alignment must not
  // shift it again; this also turns TA_UPDATECP off, which would ignore x and y.
  SetTextAlign(hdc, TA_TOP | TA_LEFT);
  BOOL ok = TRUE;
  for (const auto &l : lines) {
    LONG w = widthOf(l);
    LONG x = lprc->left;
    if (format & DT_CENTER) x = lprc->left + (maxW - w) / 2;
    else if (format & DT_RIGHT) x = lprc->right - w;
    // A failed line does not stop the others, but makes the result 0. Empty lines draw nothing and
    // still move y down.
    if (!l.empty() && !TextOutW(hdc, x, y, reinterpret_cast<LPCWSTR>(l.data()), int(l.size()))) ok = FALSE;
    y += lineH;
  }
  RestoreDC(hdc, saved);
  return ok ? total : 0;
}

BOOL WINAPI SelectClipPath(HDC hdc, int mode) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  // Needs a finished path; one still open or never begun is refused.
  if (!dc->path.closed) {
    SetLastError(ERROR_CAN_NOT_COMPLETE);
    return FALSE;
  }
  PATHOBJ *ppo = EngCreatePath();
  if (!ppo) return FALSE;
  bool ok = true;
  for (const Figure &f : dc->path.figures) {
    ok = ok && PATHOBJ_bMoveTo(ppo, f.start);
    for (const PathRun &run : f.runs) {
      // A copy, because the path calls take a pointer they may write through and the DC's path
      // must stay intact in case of failure.
      std::vector<POINTFIX> pts = run.points;
      if (!pts.empty())
        ok = ok && (run.bezier ? PATHOBJ_bPolyBezierTo(ppo, pts.data(), ULONG(pts.size()))
                               : PATHOBJ_bPolyLineTo(ppo, pts.data(), ULONG(pts.size())));
    }
    ok = ok && PATHOBJ_bCloseFigure(ppo);
  }
  // The clip is scan converted only where the DC can draw: a path reaching far off the surface
  // would otherwise cost rows nobody sees, and the parts off the surface never take part in a
  // drawing call under any combining mode.
  Region area;
  RECTFX fx = {};
  PATHOBJ_vGetBounds(ppo, &fx);
  RECTL surface = SurfaceBounds(*dc);
  // The path's bounds get a pixel of margin on each side and are then cut to the surface.
  RECTL bounds = {std::max<LONG>(FXTOLFLOOR(fx.xLeft) - 1, surface.left), std::max<LONG>(FXTOLFLOOR(fx.yTop) - 1, surface.top),
                  std::min<LONG>(FXTOLCEILING(fx.xRight) + 1, surface.right),
                  std::min<LONG>(FXTOLCEILING(fx.yBottom) + 1, surface.bottom)};
  ok = ok && PathFillRegion(ppo, dc->s.polyFillMode == WINDING ? FP_WINDINGMODE : FP_ALTERNATEMODE, bounds, &area);
  // Deleted before ok is tested, so both outcomes release it. The DC's path is cleared only after
  // that test, so a failed conversion leaves it in place.
  EngDeletePath(ppo);
  if (!ok) return FALSE;
  dc->path = PathData();
  auto rgn = std::make_shared<RegionObject>();
  rgn->region = std::move(area);
  // The area gets a temporary handle so that ExtSelectClipRgn can do the combining for the mode;
  // the handle is removed whatever the result.
  HRGN h = static_cast<HRGN>(Insert(rgn));
  if (!h) return FALSE;
  int r = ExtSelectClipRgn(hdc, h, mode);
  RemoveGdiHandle(h, GdiObjectType::Other);
  // An empty clip is a valid outcome, so only ERROR counts as failure.
  return r != ERROR;
}

ZRKV_END_API
