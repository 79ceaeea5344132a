// Realized fonts: TrueType faces through FreeType, glyphs rendered to 1-bit GLYPHBITS or read as
// outlines into paths. Metrics and outlines are kept per font once asked for; bits live in the
// font's bounded cache.
#include "gdi/engine/font.h"

#include "gdi/engine/font_object.h"
#include "gdi/engine/path.h"
#include "gdi/engine/path_object.h"
#include "kernel/sysroot.h"
#include "kernel/utf.h"

#include <wingdi.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

// Maps a logical font to one of twelve DejaVu files, opens it at a pixel size and serves metrics,
// advances, glyph bits and outlines from it. CreateRealizedFont enters the finished font in a
// global set; the public functions find it there through FontFromObject before touching it, so a
// foreign or deleted pointer is refused. Glyph requests go through GetGlyph, which fills a
// per-font map, and then GetGlyphBits, which renders and keeps the bits in a least-recently-used
// list. The set, FreeType's library and each font's face and cache have separate locks.
ZRKV_INTERNAL_NAMESPACE {

namespace {

// FreeType's library object: faces are opened and closed under this lock, as FreeType asks.
std::mutex g_ftLock;
// Called with g_ftLock held. Initialization runs once; if it fails, the null is kept and later
// font creations fail with it.
FT_Library Library() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return library;
}

std::mutex g_fontLock;
// Callers hold g_fontLock. The set is allocated and not destroyed at exit, so a lookup from a late
// static destructor still finds a live object.
std::unordered_set<const FONTOBJ *> &Fonts() {
  static auto *set = new std::unordered_set<const FONTOBJ *>;
  return *set;
}

std::atomic<ULONG> g_fontUniq{1};

// The faces the engine maps logical fonts onto, regular, bold, italic and bold italic.
struct Family {
  // Ends with a null entry, on which the search in ChooseFamily stops.
  const char16_t *const *names;
  // Indexed by style: 1 for bold plus 2 for italic, so 3 is bold italic.
  const char *files[4];
  BYTE family;  // FF_*
  bool fixedPitch;
};

constexpr const char16_t *kSansNames[] = {u"DejaVu Sans", u"MS Shell Dlg", u"MS Shell Dlg 2", u"Arial", u"Helvetica", u"MS Sans Serif",
                                          u"Microsoft Sans Serif", u"Tahoma", u"Verdana",
                                          u"Segoe UI", u"System", nullptr};
constexpr const char16_t *kSerifNames[] = {u"DejaVu Serif", u"Times New Roman", u"Times",
                                           u"MS Serif", u"Georgia", u"Century", nullptr};
constexpr const char16_t *kMonoNames[] = {u"DejaVu Sans Mono", u"Courier New", u"Courier",
                                          u"Lucida Console", u"Consolas", u"Fixedsys", nullptr};

// The order matters twice: ChooseFamily picks its fallbacks by index, and iFace is computed from
// an entry's position.
constexpr Family kFamilies[] = {
    {kSansNames, {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf"}, FF_SWISS, false},
    {kSerifNames, {"DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSerif-Italic.ttf", "DejaVuSerif-BoldItalic.ttf"}, FF_ROMAN, false},
    {kMonoNames, {"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf", "DejaVuSansMono-Oblique.ttf", "DejaVuSansMono-BoldOblique.ttf"}, FF_MODERN, true},
};

const Family &ChooseFamily(const LOGFONTW &lf) {
  // A face name may fill the whole array without a terminator, so the search for the zero is
  // bounded by LF_FACESIZE.
  std::u16string_view face(lf.lfFaceName, std::find(lf.lfFaceName, lf.lfFaceName + LF_FACESIZE, u'\0') - lf.lfFaceName);
  for (const Family &f : kFamilies)
    for (const char16_t *const *n = f.names; *n; ++n)
      if (EqualNoCase(face, *n)) return f;
  // Reached only when no listed name matched: a known name wins over the pitch and family bits.
  // The low two bits hold the pitch, the high four the family.
  if ((lf.lfPitchAndFamily & 0x3) == FIXED_PITCH || (lf.lfPitchAndFamily & 0xF0) == FF_MODERN) return kFamilies[2];
  if ((lf.lfPitchAndFamily & 0xF0) == FF_ROMAN) return kFamilies[1];
  return kFamilies[0];
}

bool IsFile(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file of a face: the system root's Fonts folder first, then the host's TrueType faces.
std::string FindFontFile(const char *file) {
  std::u16string win = u"C:\\Windows\\Fonts\\" + Utf8ToUtf16(file);
  std::string host;
  // The host path is tried only when a system root is set and the Windows path maps into it;
  // otherwise the search goes on to the shared folder.
  if (!SystemRootHostPath().empty() && MapWindowsPath(win, &host) && IsFile(host)) return host;
  std::string shared = std::string("/usr/share/fonts/truetype/dejavu/") + file;
  return IsFile(shared) ? shared : std::string();
}

LONG Round(double v) { return LONG(std::lround(v)); }

// Glyph sizes beyond this are no text a page can hold; they are refused instead of rendered.
constexpr double kMaxPixelsPerEm = 16384;

}  // namespace

EngFont::~EngFont() {
  for (auto &entry : glyphs)
    if (entry.second->path) EngDeletePath(entry.second->path);
  DeleteXform(pxo);
  if (face) {
    std::lock_guard<std::mutex> guard(g_ftLock);
    FT_Done_Face(face);
  }
}

EngFont *FontFromObject(const FONTOBJ *pfo) {
  if (!pfo) return nullptr;
  std::lock_guard<std::mutex> guard(g_fontLock);
  return Fonts().count(pfo) ? reinterpret_cast<EngFont *>(const_cast<FONTOBJ *>(pfo)) : nullptr;
}

namespace {

// Outline decomposition into a path, y turned downwards, in 28.4 from the glyph origin.
struct OutlineSink {
  EngPath *path;
  FT_Vector last;
  // Once an append fails this stays false and the remaining callbacks add nothing. They still
  // return 0, so the walk runs to its end and LoadGlyph has to check this flag as well as
  // FreeType's result.
  bool ok = true;
  // Dividing by 4 goes from 64ths to 16ths of a pixel: x = 100 (1.5625 pixels) becomes 25, and y =
  // 100 becomes -25 because device y grows downwards.
  static POINTFIX Fix(const FT_Vector *v) { return {FIX(v->x / 4), FIX(-v->y / 4)}; }  // 26.6 -> 28.4
  static int Move(const FT_Vector *to, void *user) {
    auto *s = static_cast<OutlineSink *>(user);
    // FreeType announces the start of a contour but not its end, so the previous figure is closed
    // here; LoadGlyph closes the last one.
    if (s->path->figureOpen) CloseFigure(*s->path);
    s->ok = s->ok && AppendMove(*s->path, Fix(to));
    s->last = *to;
    return 0;
  }
  static int Line(const FT_Vector *to, void *user) {
    auto *s = static_cast<OutlineSink *>(user);
    POINTFIX p = Fix(to);
    s->ok = s->ok && PATHOBJ_bPolyLineTo(&s->path->po, &p, 1);
    s->last = *to;
    return 0;
  }
  static int Conic(const FT_Vector *c, const FT_Vector *to, void *user) {
    auto *s = static_cast<OutlineSink *>(user);
    // The quadratic as the cubic with control points two thirds of the way to its control point.
    FT_Vector c1 = {s->last.x + 2 * (c->x - s->last.x) / 3, s->last.y + 2 * (c->y - s->last.y) / 3};
    // On one axis, from 0 to 60 with the control point at 30, the cubic control points come out at
    // 20 and 40. The start point is not passed in by FreeType, which is why each callback records
    // last.
    FT_Vector c2 = {to->x + 2 * (c->x - to->x) / 3, to->y + 2 * (c->y - to->y) / 3};
    POINTFIX p[3] = {Fix(&c1), Fix(&c2), Fix(to)};
    s->ok = s->ok && PATHOBJ_bPolyBezierTo(&s->path->po, p, 3);
    s->last = *to;
    return 0;
  }
  static int Cubic(const FT_Vector *c1, const FT_Vector *c2, const FT_Vector *to, void *user) {
    auto *s = static_cast<OutlineSink *>(user);
    POINTFIX p[3] = {Fix(c1), Fix(c2), Fix(to)};
    s->ok = s->ok && PATHOBJ_bPolyBezierTo(&s->path->po, p, 3);
    s->last = *to;
    return 0;
  }
};

// Loads the glyph into the face's slot as it is rendered; FreeType places the bitmap it would
// render (its origin and size) on loading, so metrics need no rendering.
bool LoadSlot(EngFont &font, HGLYPH hg) { return FT_Load_Glyph(font.face, hg, FT_LOAD_TARGET_MONO) == 0; }

// Takes font.lock, as the face has a single glyph slot that each load overwrites. Metrics are
// built on the first request and the outline only when wanted, so a glyph whose outline fails
// still has usable metrics.
EngGlyph *LoadGlyph(EngFont &font, HGLYPH hg, bool wantPath) {
  std::lock_guard<std::mutex> guard(font.lock);
  // Done before the lookup, so unknown handles share the map entry of glyph 0 instead of each
  // adding one.
  if (hg >= ULONG(font.face->num_glyphs)) hg = 0;  // unknown handles draw as the missing glyph
  auto it = font.glyphs.find(hg);
  EngGlyph *g = it == font.glyphs.end() ? nullptr : it->second.get();
  if (!g) {
    auto made = std::make_unique<EngGlyph>();
    FT_GlyphSlot slot = font.face->glyph;
    if (!LoadSlot(font, hg)) return nullptr;
    const FT_Bitmap &bm = slot->bitmap;
    // A glyph without ink (a space) is a blank 1 x 1 bitmap, as drivers expect some bits.
    LONG cx = LONG(bm.width), cy = LONG(bm.rows);
    bool blank = cx == 0 || cy == 0;
    if (blank) cx = cy = 1;
    made->size = {cx, cy};
    made->origin = blank ? POINTL{0, 0} : POINTL{slot->bitmap_left, -slot->bitmap_top};
    // Rows are padded to whole bytes: a 10 x 12 glyph takes 2 * 12 = 24 bytes after the header.
    // The bit area is at least 4 bytes, which is what a blank glyph gets.
    made->bitsBytes = offsetof(GLYPHBITS, aj) + std::max<size_t>((size_t(cx) + 7) / 8 * size_t(cy), 4);
    // Rounds 26.6 to the nearest pixel: 474 (7.4 pixels) gives 506 >> 6 = 7. FT_Set_Transform
    // leaves slot->metrics unturned, so this is the length along the baseline even for an escaped
    // font.
    made->advance = LONG((slot->metrics.horiAdvance + 32) >> 6);
    GLYPHDATA &gd = made->data;
    gd.hg = hg;
    gd.fxD = LTOFX(made->advance);
    gd.fxA = FIX(slot->metrics.horiBearingX / 4);
    gd.fxAB = FIX((slot->metrics.horiBearingX + slot->metrics.width) / 4);
    // Ink top and bottom are measured upwards from the baseline, the opposite sign of origin.y and
    // rclInk.
    gd.fxInkTop = blank ? 0 : LTOFX(slot->bitmap_top);
    gd.fxInkBottom = blank ? 0 : LTOFX(slot->bitmap_top - LONG(bm.rows));
    gd.rclInk = {made->origin.x, made->origin.y, made->origin.x + (blank ? 0 : cx), made->origin.y + (blank ? 0 : cy)};
    // The advance as a device vector in 32.32 fixed point. With an escapement of 900 an advance of
    // 10 gives x = 0 and y = -10, straight up the page.
    gd.ptqD.x.QuadPart = LONGLONG(std::llround(made->advance * font.cosEsc * 4294967296.0));
    gd.ptqD.y.QuadPart = LONGLONG(std::llround(-made->advance * font.sinEsc * 4294967296.0));
    g = made.get();
    // The map owns the record through a unique_ptr, so g stays valid when the map grows. The cache
    // links and handedOutGlyph rely on these stable addresses.
    font.glyphs.emplace(hg, std::move(made));
  }
  if (wantPath && !g->path) {
    // A second load is needed because the slot may hold another glyph by now. Embedded bitmaps are
    // excluded, since they have no outline to walk.
    if (FT_Load_Glyph(font.face, hg, FT_LOAD_NO_BITMAP) != 0 ||
        font.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
      return nullptr;
    PATHOBJ *po = EngCreatePath();
    if (!po) return nullptr;
    OutlineSink sink{PathFromObject(po), {0, 0}};
    FT_Outline_Funcs funcs = {OutlineSink::Move, OutlineSink::Line, OutlineSink::Conic, OutlineSink::Cubic, 0, 0};
    if (FT_Outline_Decompose(&font.face->glyph->outline, &funcs, &sink) != 0 || !sink.ok) {
      EngDeletePath(po);
      return nullptr;
    }
    if (sink.path->figureOpen) CloseFigure(*sink.path);
    g->path = po;
  }
  return g;
}

// Needs font.lock held by the caller. The glyph is loaded again because the slot keeps only the
// latest one; size and origin come from the record made at first load.
std::shared_ptr<std::vector<BYTE>> RenderBits(EngFont &font, const EngGlyph &g) {
  FT_GlyphSlot slot = font.face->glyph;
  if (!LoadSlot(font, g.data.hg) || FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return nullptr;
  const FT_Bitmap &bm = slot->bitmap;
  // Zero filling gives the blank glyph its empty pixel and clears bytes the copy below does not
  // reach.
  auto bits = std::make_shared<std::vector<BYTE>>(g.bitsBytes, 0);
  GLYPHBITS *gb = reinterpret_cast<GLYPHBITS *>(bits->data());
  gb->ptlOrigin = g.origin;
  gb->sizlBitmap = g.size;
  // The rendered bitmap is the one loading placed; rows beyond it (there are none) stay blank.
  LONG rows = std::min<LONG>(g.size.cy, LONG(bm.rows));
  size_t rowBytes = (size_t(g.size.cx) + 7) / 8;
  // FreeType's rows may be padded wider than GLYPHBITS rows, so only the shorter of the two
  // lengths is copied per row.
  size_t copy = std::min<size_t>(rowBytes, size_t(std::abs(bm.pitch)));
  if (bm.buffer && bm.width > 0)
    for (LONG y = 0; y < rows; ++y)
      std::memcpy(gb->aj + size_t(y) * rowBytes, bm.buffer + ptrdiff_t(y) * bm.pitch, copy);
  return bits;
}

// The glyph must be in the list. One outside it has two null links, and unlinking it would reset
// newest and oldest and lose the whole list.
void Unlink(EngFont &font, EngGlyph &g) {
  (g.newer ? g.newer->older : font.newest) = g.older;
  (g.older ? g.older->newer : font.oldest) = g.newer;
  g.newer = g.older = nullptr;
}

void LinkNewest(EngFont &font, EngGlyph &g) {
  g.older = font.newest;
  g.newer = nullptr;
  (font.newest ? font.newest->newer : font.oldest) = &g;
  font.newest = &g;
}

// Keeps the rule that a glyph is linked exactly while its bits are set, and that cachedBytes is
// the sum of bitsBytes over the linked glyphs.
std::shared_ptr<std::vector<BYTE>> BitsOf(EngFont &font, EngGlyph &g) {
  std::lock_guard<std::mutex> guard(font.lock);
  if (g.bits) {
    // A hit moves the glyph to the newest end, so eviction from the oldest end meets the least
    // recently used first.
    Unlink(font, g);
    LinkNewest(font, g);
    return g.bits;
  }
  auto bits = RenderBits(font, g);
  // Bits over 256 KiB are returned uncached and rendered anew on the next request. This also means
  // that one glyph can always fit the 4 MiB budget once others have left.
  if (!bits || g.bitsBytes > kMaxCachedGlyphBytes) return bits;
  // Least recently used glyphs leave until the new one fits.
  while (font.oldest && font.cachedBytes + g.bitsBytes > kFontBitsBudget) {
    EngGlyph &old = *font.oldest;
    font.cachedBytes -= old.bitsBytes;
    // Drops only the cache's reference; a caller or handedOut that still shares the vector keeps
    // it alive.
    old.bits.reset();
    Unlink(font, old);
  }
  LinkNewest(font, g);
  g.bits = bits;
  font.cachedBytes += g.bitsBytes;
  return bits;
}

}  // namespace

EngGlyph *GetGlyph(EngFont &font, HGLYPH hg, bool wantPath) {
  try {
    return LoadGlyph(font, hg, wantPath);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

std::shared_ptr<std::vector<BYTE>> GetGlyphBits(EngFont &font, EngGlyph &glyph) {
  try {
    return BitsOf(font, glyph);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

size_t FontBitsBytes(EngFont &font) {
  std::lock_guard<std::mutex> guard(font.lock);
  size_t n = font.cachedBytes;
  // Handed-out bits that are still cached are already in cachedBytes; they are added only when the
  // glyph no longer holds that same vector.
  if (font.handedOut && font.handedOutGlyph && font.handedOutGlyph->bits != font.handedOut) n += font.handedOut->size();
  return n;
}

HGLYPH GlyphOfChar(EngFont &font, WCHAR c) {
  std::lock_guard<std::mutex> guard(font.lock);
  return HGLYPH(FT_Get_Char_Index(font.face, FT_ULong(c)));
}

FONTOBJ *CreateRealizedFont(const LOGFONTW &lf, ULONG dpiX, ULONG dpiY) {
  static_assert(offsetof(EngFont, fo) == 0);
  if (dpiX == 0 || dpiY == 0 || dpiX > 100000 || dpiY > 100000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const Family &family = ChooseFamily(lf);
  bool bold = lf.lfWeight >= FW_SEMIBOLD, italic = lf.lfItalic != 0;
  std::string file = FindFontFile(family.files[(bold ? 1 : 0) + (italic ? 2 : 0)]);
  if (file.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  std::unique_ptr<EngFont> font(new (std::nothrow) EngFont);
  if (!font) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(g_ftLock);
    FT_Library library = Library();
    if (!library || FT_New_Face(library, file.c_str(), 0, &font->face) != 0) {
      // Keeps the destructor from closing a face that was not opened.
      font->face = nullptr;
      SetLastError(ERROR_BAD_FORMAT);
      return nullptr;
    }
  }
  FT_Face face = font->face;
  const TT_OS2 *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const TT_HoriHeader *hhea = static_cast<const TT_HoriHeader *>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  const TT_Postscript *post = static_cast<const TT_Postscript *>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
  double upem = face->units_per_EM ? face->units_per_EM : 2048;
  double winAscent = os2 ? os2->usWinAscent : face->ascender;
  double winDescent = os2 ? os2->usWinDescent : -face->descender;
  // The floor of 1 guards the divisions below. With 2048 units per em and a cell of 2560, a height
  // of 20 gives 16 pixels per em, while -20 gives 20.
  double cell = std::max(1.0, winAscent + winDescent);
  double avgWidth = os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : upem / 2;

  // A negative height asks for the em, a positive one for the cell; 0 is 12 points.
  double ppemY = lf.lfHeight < 0   ? -double(lf.lfHeight)
                 : lf.lfHeight > 0 ? double(lf.lfHeight) * upem / cell
                                   : 12.0 * dpiY / 72.0 * upem / cell;
  // A width asks for that average character width: 10 with an average of 1024 out of 2048 units
  // gives 20 pixels per em. Without one, the height is scaled by the ratio of the two resolutions.
  double ppemX = lf.lfWidth != 0 ? std::fabs(double(lf.lfWidth)) * upem / avgWidth : ppemY * dpiX / dpiY;
  // Written as a negated range so that a NaN would be refused too.
  if (!(ppemY >= 0.5 && ppemY <= kMaxPixelsPerEm && ppemX >= 0.5 && ppemX <= kMaxPixelsPerEm)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // At 72 dpi a point is a pixel, so the sizes passed, in 64ths, are pixels per em.
  if (FT_Set_Char_Size(face, FT_F26Dot6(std::lround(ppemX * 64)), FT_F26Dot6(std::lround(ppemY * 64)), 72, 72) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  double angle = (lf.lfEscapement % 3600) * M_PI / 1800.0;
  font->escapement = lf.lfEscapement % 3600;
  font->cosEsc = std::cos(angle);
  font->sinEsc = std::sin(angle);
  // The matrix is 16.16 and acts in FreeType's upward y, where a positive angle turns
  // counter-clockwise. It affects later loads, both bitmaps and outlines.
  if (font->escapement != 0) {
    FT_Matrix m;
    m.xx = FT_Fixed(std::lround(font->cosEsc * 65536));
    m.xy = FT_Fixed(std::lround(-font->sinEsc * 65536));
    m.yx = FT_Fixed(std::lround(font->sinEsc * 65536));
    m.yy = FT_Fixed(std::lround(font->cosEsc * 65536));
    FT_Set_Transform(face, &m, nullptr);
  }

  double sx = ppemX / upem, sy = ppemY / upem;
  FontMetrics &fm = font->metrics;
  fm = {};
  fm.ascent = Round(winAscent * sy);
  fm.descent = Round(winDescent * sy);
  // Summed from the rounded parts so that height equals ascent plus descent exactly; 15.5 and 4.5
  // round to 16 and 5, giving 21.
  fm.height = fm.ascent + fm.descent;
  fm.internalLeading = std::max(0L, long(fm.height - Round(ppemY)));
  if (hhea) {
    // Descender is negative below the baseline, so subtracting it adds to the line. What exceeds
    // the cell becomes external leading.
    double lineUnits = double(hhea->Ascender) - hhea->Descender + hhea->Line_Gap;
    fm.externalLeading = std::max(0L, long(Round((lineUnits - cell) * sy)));
  }
  fm.aveCharWidth = std::max(1L, long(Round(avgWidth * sx)));
  fm.maxCharWidth = std::max(1L, long(Round(face->max_advance_width * sx)));
  // Weight and italic report the face that was opened, not the values requested.
  fm.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? FW_BOLD : FW_NORMAL;
  fm.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) ? 1 : 0;
  fm.underlined = lf.lfUnderline ? 1 : 0;
  fm.struckOut = lf.lfStrikeOut ? 1 : 0;
  // TMPF_FIXED_PITCH set means a variable-pitch font, as TEXTMETRIC has it.
  fm.pitchAndFamily = BYTE(family.family | TMPF_TRUETYPE | TMPF_VECTOR | (family.fixedPitch ? 0 : TMPF_FIXED_PITCH));
  fm.charSet = lf.lfCharSet;
  fm.firstChar = os2 ? WCHAR(os2->usFirstCharIndex) : u' ';
  fm.lastChar = os2 ? WCHAR(os2->usLastCharIndex) : u'\xFFFC';
  fm.defaultChar = u'\x1F';
  fm.breakChar = u' ';
  // Font tables measure upwards and these fields downwards, hence the sign change: -256 units at
  // 1/128 pixel per unit gives 2 pixels below the baseline.
  fm.underlinePosition = post ? Round(-post->underlinePosition * sy) : Round(fm.descent / 2.0);
  fm.underlineThickness = std::max(1L, long(post ? Round(post->underlineThickness * sy) : Round(ppemY / 14)));
  fm.strikeoutPosition = os2 ? Round(-os2->yStrikeoutPosition * sy) : -Round(fm.ascent / 3.0);
  fm.strikeoutThickness = std::max(1L, long(os2 ? Round(os2->yStrikeoutSize * sy) : fm.underlineThickness));
  std::u16string name = Utf8ToUtf16(face->family_name ? face->family_name : "");
  size_t n = std::min<size_t>(name.size(), LF_FACESIZE - 1);
  std::copy(name.begin(), name.begin() + ptrdiff_t(n), fm.faceName);
  fm.faceName[n] = 0;

  // The notional-to-device transform: font units to pixels, y downwards, turned by the escapement.
  XFORML x = {FLOATL(sx * font->cosEsc), FLOATL(-sy * font->sinEsc), FLOATL(sx * font->sinEsc), FLOATL(sy * font->cosEsc), 0, 0};
  font->pxo = CreateXform(x);
  if (!font->pxo) return nullptr;

  FONTOBJ &fo = font->fo;
  fo.iUniq = g_fontUniq++;
  // Numbers the faces from 1: the italic serif face is 1 * 4 + 2 + 1 = 7.
  fo.iFace = ULONG(&family - kFamilies) * 4 + (bold ? 1 : 0) + (italic ? 2 : 0) + 1;
  fo.cxMax = ULONG(fm.maxCharWidth);
  fo.flFontType = FO_TYPE_TRUETYPE;
  fo.iTTUniq = fo.iUniq;
  fo.iFile = fo.iFace;
  fo.sizLogResPpi = {LONG(dpiX), LONG(dpiY)};
  // Back to points: 16 pixels per em at 96 dpi is 12.
  fo.ulStyleSize = ULONG(std::lround(ppemY * 72.0 / dpiY));
  try {
    // Registration comes last, so another thread cannot find a half-built font.
    std::lock_guard<std::mutex> guard(g_fontLock);
    Fonts().insert(&font->fo);
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return &font.release()->fo;
}

void DeleteRealizedFont(FONTOBJ *pfo) {
  if (!pfo) return;
  {
    std::lock_guard<std::mutex> guard(g_fontLock);
    // Erasing under the lock decides who deletes: a second call with the same pointer finds
    // nothing and returns. The lock is released before the destructor runs.
    if (!Fonts().erase(pfo)) return;
  }
  delete reinterpret_cast<EngFont *>(pfo);
}

bool IsRealizedFont(const FONTOBJ *pfo) { return FontFromObject(pfo) != nullptr; }

bool GetFontMetrics(FONTOBJ *pfo, FontMetrics *metrics) {
  EngFont *font = FontFromObject(pfo);
  if (!font || !metrics) return false;
  *metrics = font->metrics;
  return true;
}

bool GetCharAdvances(FONTOBJ *pfo, const WCHAR *text, ULONG count, LONG *advances) {
  EngFont *font = FontFromObject(pfo);
  if (!font || (count && (!text || !advances))) return false;
  for (ULONG i = 0; i < count; ++i) {
    EngGlyph *g = GetGlyph(*font, GlyphOfChar(*font, text[i]), false);
    if (!g) return false;
    advances[i] = g->advance;
  }
  return true;
}

bool GetGlyphIndices(FONTOBJ *pfo, const WCHAR *text, ULONG count, WORD *indices) {
  EngFont *font = FontFromObject(pfo);
  if (!font || (count && (!text || !indices))) return false;
  for (ULONG i = 0; i < count; ++i) {
    const HGLYPH hg = GlyphOfChar(*font, text[i]);
    // Handles are wider than WORD; one that does not fit is reported as the missing glyph instead
    // of being cut to another index.
    indices[i] = hg > 0xFFFF ? 0 : WORD(hg);
  }
  return true;
}

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

ULONG APIENTRY FONTOBJ_cGetGlyphs(FONTOBJ *pfo, ULONG iMode, ULONG cGlyph, HGLYPH *phg,
                                  PVOID *ppvGlyph) {
  EngFont *font = FontFromObject(pfo);
  // One glyph per call, as the engine has always served it.
  if (!font || !phg || !ppvGlyph || cGlyph == 0 || (iMode != FO_GLYPHBITS && iMode != FO_PATHOBJ)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  EngGlyph *g = GetGlyph(*font, phg[0], iMode == FO_PATHOBJ);
  std::shared_ptr<std::vector<BYTE>> bits;
  // Both glyph calls take font.lock themselves, and std::mutex is not recursive, so the lock below
  // is taken only after them.
  if (g && iMode == FO_GLYPHBITS) bits = GetGlyphBits(*font, *g);
  if (!g || (iMode == FO_GLYPHBITS && !bits)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The data the caller reads describes the mode it asked for. Bits handed out stay until the
  // next call, as the glyph cache of a DDI font promises, however large the glyph.
  std::lock_guard<std::mutex> guard(font->lock);
  if (iMode == FO_PATHOBJ) {
    // gdf is a union, so the outline pointer goes into a separate copy; writing it to data would
    // overwrite the pgb of bits still handed out.
    g->pathData = g->data;
    g->pathData.gdf.ppo = g->path;
    *ppvGlyph = &g->pathData;
  } else {
    // Cleared before handedOut is replaced, since that may free the vector this pointer refers to.
    // If the same glyph is asked for again, pgb is simply set anew below.
    if (font->handedOutGlyph) font->handedOutGlyph->data.gdf.pgb = nullptr;
    font->handedOut = std::move(bits);
    font->handedOutGlyph = g;
    g->data.gdf.pgb = reinterpret_cast<GLYPHBITS *>(font->handedOut->data());
    *ppvGlyph = &g->data;
  }
  return 1;
}

// Handles are the glyph indices 0 to n - 1. A null phg returns just the count, which the caller
// uses to size the array, as no length is passed in.
ULONG APIENTRY FONTOBJ_cGetAllGlyphHandles(FONTOBJ *pfo, HGLYPH *phg) {
  EngFont *font = FontFromObject(pfo);
  if (!font) return 0;
  ULONG n = ULONG(std::max<FT_Long>(font->face->num_glyphs, 0));
  if (phg)
    for (ULONG i = 0; i < n; ++i) phg[i] = i;
  return n;
}

// The transform belongs to the font and is deleted with it.
XFORMOBJ *APIENTRY FONTOBJ_pxoGetXform(FONTOBJ *pfo) {
  EngFont *font = FontFromObject(pfo);
  return font ? font->pxo : nullptr;
}

ZRKV_END_API
