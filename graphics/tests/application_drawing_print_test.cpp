// Drawings as applications make them, printed through the printer device context in both
// rendering modes and read back from the job: underlined and struck-out text, DIBs with the newer
// headers, run-length coding and palette-index colour tables, the raster operation that leaves
// the page alone, and shrinking stretches that keep their thin lines by the DC's stretch mode.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "layout/imposition.h"
#include "page_plane_fixture.h"

namespace graphics_test {
namespace {

enum class Road { Planes, Bands, JournaledPlanes, JournaledBands };

const char* RoadName(Road r) {
  switch (r) {
    case Road::Planes: return "planes";
    case Road::Bands: return "bands";
    case Road::JournaledPlanes: return "journaled planes";
    case Road::JournaledBands: return "journaled bands";
  }
  return "?";
}

bool Journaled(Road r) { return r == Road::JournaledPlanes || r == Road::JournaledBands; }
bool Banded(Road r) { return r == Road::Bands || r == Road::JournaledBands; }

size_t Dots(const zrkvjob::DecodedPlane* plane, const RECTL& r) {
  if (!plane || r.right <= 0 || r.bottom <= 0 || r.left >= r.right || r.top >= r.bottom) return 0;
  return size_t(plane->Inked(uint32_t(std::max<LONG>(r.left, 0)), uint32_t(std::max<LONG>(r.top, 0)), uint32_t(r.right),
                             uint32_t(r.bottom)));
}
size_t Area(const RECTL& r) { return size_t(r.right - r.left) * size_t(r.bottom - r.top); }

// A rectangle of the page in plane coordinates.
RECTL OnPlanes(HDC dc, RECTL r) {
  MapRectToPlanes(DcPdev(dc), &r);
  return r;
}

// Little-endian bytes of a DIB, written field by field as its layout has them.
struct Bytes {
  std::vector<BYTE> b;
  Bytes& U8(unsigned v) {
    b.push_back(BYTE(v));
    return *this;
  }
  Bytes& U16(unsigned v) { return U8(v & 0xFF).U8(v >> 8); }
  Bytes& U32(DWORD v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Bytes& I32(LONG v) { return U32(DWORD(v)); }
  Bytes& Zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  Bytes& Raw(std::initializer_list<unsigned> v) {
    for (unsigned x : v) U8(x);
    return *this;
  }
  Bytes& Append(const Bytes& o) {
    b.insert(b.end(), o.b.begin(), o.b.end());
    return *this;
  }
};

// The 40 bytes every DIB header starts with; the newer headers go on from there.
Bytes InfoHeader(DWORD size, LONG w, LONG h, WORD bpp, DWORD compression, DWORD sizeImage = 0, DWORD used = 0) {
  Bytes b;
  b.U32(size).I32(w).I32(h).U16(1).U16(bpp).U32(compression).U32(sizeImage).I32(3780).I32(3780).U32(used).U32(0);
  return b;
}
// What a BITMAPV4HEADER adds: the four masks, the colour space, its end points and gammas.
Bytes V4Tail(DWORD r, DWORD g, DWORD bl, DWORD a, DWORD space = 0x73524742 /* 'sRGB' */) {
  Bytes t;
  t.U32(r).U32(g).U32(bl).U32(a).U32(space).Zeros(36).U32(0).U32(0).U32(0);
  return t;
}
// What a BITMAPV5HEADER adds to that: intent, profile offset and size, reserved.
Bytes V5Tail(DWORD profileOffset, DWORD profileSize) {
  Bytes t;
  t.U32(4 /* LCS_GM_IMAGES */).U32(profileOffset).U32(profileSize).U32(0);
  return t;
}

const BITMAPINFO* Info(const Bytes& b) { return reinterpret_cast<const BITMAPINFO*>(b.b.data()); }

class ApplicationDrawing : public PagePlane, public testing::WithParamInterface<Road> {
 protected:
  DriverDevmode RoadDevmode(const char16_t* model) {
    DriverDevmode dm = Devmode(model);
    if (Banded(GetParam())) dm.priv.BlackFinishCode |= WORD(BLACK_FINISH_ENGINE_BANDS);
    // A duplex document is journaled when the printer takes more than RAW.
    if (Journaled(GetParam())) dm.priv.DuplexOn = 1;
    return dm;
  }
  void SetUp() override {
    PagePlane::SetUp();
    if (HasFatalFailure() || !Journaled(GetParam())) return;
    for (const char16_t* printer : {u"Colour printer", u"Mono printer"}) {
      HANDLE h = OpenTestPrinter(printer);
      ASSERT_NE(h, nullptr);
      DWORD needed = 0;
      GetPrinterW(h, 2, nullptr, 0, &needed);
      std::vector<BYTE> info(needed);
      ASSERT_TRUE(GetPrinterW(h, 2, info.data(), needed, &needed));
      auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
      pi->Attributes &= ~DWORD(PRINTER_ATTRIBUTE_RAW_ONLY);
      pi->pSecurityDescriptor = nullptr;
      ASSERT_TRUE(SetPrinterW(h, 2, info.data(), 0)) << GetLastError();
    }
  }
  Printed PrintPage(const char16_t* printer, const char16_t* model, const std::function<void(HDC)>& draw) {
    Printed out = PrintOne(printer, RoadDevmode(model), [&](HDC dc) {
      EXPECT_EQ(zrkv::front::RefDc(dc)->printer->journal != nullptr, Journaled(GetParam()));
      draw(dc);
    });
    EXPECT_TRUE(out.decoded) << out.error;
    EXPECT_EQ(out.job.sheets.size(), 1u);
    return out;
  }
  // The sheet as PNG beside the test program, for a person to look at; one road is enough.
  void WritePreview(const Printed& out, const std::string& name) {
    if (GetParam() != Road::Planes) return;
    std::string error;
    EXPECT_TRUE(zrkvjob::WriteSheetImages(out.job, zrkv_test::Joined({ZRKV_GRAPHICS_OUTPUT_DIR, "/", name.c_str()}),
                                          &error))
        << error;
  }
};

HFONT DecoratedFont(LONG height, bool underline, bool strikeOut, LONG escapement = 0) {
  LOGFONTW lf = {};
  lf.lfHeight = -height;
  lf.lfWeight = FW_NORMAL;
  lf.lfUnderline = underline;
  lf.lfStrikeOut = strikeOut;
  lf.lfEscapement = lf.lfOrientation = escapement;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = NONANTIALIASED_QUALITY;
  const char16_t face[] = u"DejaVu Sans";
  std::memcpy(lf.lfFaceName, face, sizeof face);
  return CreateFontIndirectW(&lf);
}

// "ab   cd" at 36 points, plain, underlined, struck out and both: the lines run through the
// spaces between the words, below the baseline for the underline and above it for the
// strike-out, without a break; text turned by 90 degrees carries its underline along the turned
// baseline. A plain string leaves its gap blank.
TEST_P(ApplicationDrawing, UnderlineAndStrikeOutCrossTheSpaces) {
  constexpr char16_t kText[] = u"ab   cd";
  struct Line {
    bool underline, strikeOut;
    LONG y;
    RECTL gap, below, above;  // planes: the gap's cell, and its parts below and above the baseline
  };
  Line lines[] = {{false, false, 300, {}, {}, {}}, {true, false, 800, {}, {}, {}}, {false, true, 1300, {}, {}, {}},
                  {true, true, 1800, {}, {}, {}}};
  RECTL turnedGap = {}, turnedGapRight = {};
  const LONG x = 300;
  const Printed out = PrintPage(u"Mono printer", kMonoModel, [&](HDC dc) {
    const LONG height = MulDiv(36, GetDeviceCaps(dc, LOGPIXELSY), 72);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    for (Line& l : lines) {
      HFONT font = DecoratedFont(height, l.underline, l.strikeOut);
      HGDIOBJ old = SelectObject(dc, font);
      TEXTMETRICW tm = {};
      SIZE ab = {}, spaced = {};
      EXPECT_TRUE(GetTextMetricsW(dc, &tm));
      EXPECT_EQ(tm.tmUnderlined, l.underline ? 1 : 0);
      GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(kText), 2, &ab);
      GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(kText), 5, &spaced);
      EXPECT_TRUE(TextOutW(dc, x, l.y, reinterpret_cast<LPCWSTR>(kText), 7));
      const LONG left = x + ab.cx + 4, right = x + spaced.cx - 4, base = l.y + tm.tmAscent;
      l.gap = OnPlanes(dc, {left, l.y, right, l.y + tm.tmHeight});
      l.below = OnPlanes(dc, {left, base, right, l.y + tm.tmHeight});
      l.above = OnPlanes(dc, {left, l.y, right, base});
      SelectObject(dc, old);
      DeleteObject(font);
    }
    // Turned a quarter to the left: the string runs up the page from its origin, the underline
    // to the right of its baseline.
    HFONT turned = DecoratedFont(height, true, false, 900);
    HGDIOBJ old = SelectObject(dc, turned);
    TEXTMETRICW tm = {};
    SIZE ab = {}, spaced = {};
    GetTextMetricsW(dc, &tm);
    GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(kText), 2, &ab);
    GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(kText), 5, &spaced);
    const LONG ox = 1900, oy = 2600;  // the reference point: the cell's top-left corner, turned
    EXPECT_TRUE(TextOutW(dc, ox, oy, reinterpret_cast<LPCWSTR>(kText), 7));
    const LONG base = ox + tm.tmAscent;
    turnedGap = OnPlanes(dc, {ox, oy - spaced.cx + 4, ox + tm.tmHeight, oy - ab.cx - 4});
    turnedGapRight = OnPlanes(dc, {base, oy - spaced.cx + 4, ox + tm.tmHeight, oy - ab.cx - 4});
    SelectObject(dc, old);
    DeleteObject(turned);
  });
  ASSERT_EQ(out.job.sheets.size(), 1u);
  WritePreview(out, "decorated_text");
  const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
  ASSERT_NE(k, nullptr);
  for (const Line& l : lines) {
    SCOPED_TRACE(testing::Message() << "underline " << l.underline << ", strike-out " << l.strikeOut);
    const size_t gap = Dots(k, l.gap), width = size_t(l.gap.right - l.gap.left);
    if (!l.underline && !l.strikeOut) {
      EXPECT_EQ(gap, 0u);
      continue;
    }
    // Each line at least one dot thick across the whole gap, with no column left out.
    EXPECT_GE(gap, width * ((l.underline ? 1 : 0) + (l.strikeOut ? 1 : 0))) << gap << " dots in the gap";
    size_t empty = 0;
    for (LONG c = l.gap.left; c < l.gap.right; ++c) empty += Dots(k, {c, l.gap.top, c + 1, l.gap.bottom}) == 0;
    EXPECT_EQ(empty, 0u);
    EXPECT_EQ(Dots(k, l.below) > 0, l.underline) << Dots(k, l.below) << " dots below the baseline";
    EXPECT_EQ(Dots(k, l.above) > 0, l.strikeOut) << Dots(k, l.above) << " dots above the baseline";
  }
  const size_t turned = Dots(k, turnedGap);
  EXPECT_GE(turned, size_t(turnedGap.bottom - turnedGap.top)) << turned << " dots in the turned gap";
  EXPECT_EQ(Dots(k, turnedGapRight), turned) << "the turned underline lies beside the baseline, away from the glyphs";
}

// The DIB forms programs hand to StretchDIBits, each as a 16 x 4 image stretched 20 times into a
// box of its own over a black ground: the colours of every source pixel land in its cell, and
// pixels a run-length stream skips leave the ground as it was.
TEST_P(ApplicationDrawing, DibFormsPrintTheirColours) {
  // Pixel colours of the images, counted from the image's top row: R red, B blue, G green,
  // '.' skipped by the stream.
  struct Form {
    const char* name;
    Bytes dib;  // header, colour table and bits, packed
    size_t bitsAt;
    UINT usage;
    std::vector<std::string> picture;  // top row first
  };
  const std::vector<std::string> halves = {"RRRRRRRRBBBBBBBB", "RRRRRRRRBBBBBBBB", "RRRRRRRRBBBBBBBB",
                                           "RRRRRRRRBBBBBBBB"};
  std::vector<Form> forms;
  // 32 bits with the masks inside a BITMAPV4HEADER, in an order of their own: the masks must
  // come from the header.
  {
    Bytes d = InfoHeader(108, 16, 4, 32, BI_BITFIELDS);
    d.Append(V4Tail(0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF));
    const size_t at = d.b.size();
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) d.U32(x < 8 ? 0x0000FF00 : 0xFF000000);
    forms.push_back({"V4 bit fields", d, at, DIB_RGB_COLORS, halves});
  }
  // The same in a BITMAPV5HEADER, top-down, with an embedded profile after the bits that the
  // printer ignores.
  {
    Bytes d = InfoHeader(124, 16, -4, 32, BI_BITFIELDS);
    d.Append(V4Tail(0x00FF0000, 0x0000FF00, 0x000000FF, 0, 0x4D424544 /* 'MBED' */));
    d.Append(V5Tail(124 + 16 * 4 * 4, 4));
    const size_t at = d.b.size();
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) d.U32(x < 8 ? 0x00FF0000 : 0x000000FF);
    d.Raw({0, 0, 0, 0});
    forms.push_back({"V5 bit fields", d, at, DIB_RGB_COLORS, halves});
  }
  // A 4-bit BITMAPV5HEADER image with its colour table after the header.
  {
    Bytes d = InfoHeader(124, 16, 4, 4, BI_RGB, 0, 2);
    d.Append(V4Tail(0, 0, 0, 0)).Append(V5Tail(0, 0));
    d.Raw({0, 0, 255, 0, 255, 0, 0, 0});  // 0 red, 1 blue (blue, green, red, reserved)
    const size_t at = d.b.size();
    for (int y = 0; y < 4; ++y) d.Raw({0x00, 0x00, 0x00, 0x00, 0x11, 0x11, 0x11, 0x11});
    forms.push_back({"V5 4-bit", d, at, DIB_RGB_COLORS, halves});
  }
  // Run-length coded, 8 bits: encoded runs, an absolute run, end of line, a delta and the end of
  // the bitmap. Rows run bottom-up.
  {
    Bytes bits;
    bits.Raw({8, 1, 0, 8, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0});  // bottom row: 8 red, then 4 red 4 blue absolute
    bits.Raw({16, 2, 0, 0});                                // next: 16 blue, end of line
    bits.Raw({0, 2, 4, 1});                                 // delta: the third row and 4 pixels of the top skipped
    bits.Raw({12, 3, 0, 1});                                // 12 green, end of bitmap
    Bytes d = InfoHeader(40, 16, 4, 8, BI_RLE8, DWORD(bits.b.size()), 4);
    d.Raw({255, 255, 255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 0});  // white, red, blue, green
    const size_t at = d.b.size();
    d.Append(bits);
    forms.push_back({"RLE8", d, at, DIB_RGB_COLORS,
                     {"....GGGGGGGGGGGG", "................", "BBBBBBBBBBBBBBBB", "RRRRRRRRRRRRBBBB"}});
  }
  // Run-length coded, 4 bits: a run alternating two colours, an absolute run, an early end of
  // line, a delta and the end of the bitmap.
  {
    Bytes bits;
    bits.Raw({6, 0x12, 0, 6, 0x22, 0x11, 0x11, 0});  // bottom: R B R B R B, absolute B B R R R R (padded)
    bits.Raw({0, 0});                                 // end of line: the row's last 4 pixels skipped
    bits.Raw({16, 0x33, 0, 0});                       // 16 green, end of line
    bits.Raw({0, 2, 0, 1});                           // delta: the third row skipped
    bits.Raw({4, 0x11, 0, 1});                        // 4 red on the top row, end of bitmap
    Bytes d = InfoHeader(40, 16, 4, 4, BI_RLE4, DWORD(bits.b.size()), 4);
    d.Raw({255, 255, 255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 0});
    const size_t at = d.b.size();
    d.Append(bits);
    forms.push_back({"RLE4", d, at, DIB_RGB_COLORS,
                     {"RRRR............", "................", "GGGGGGGGGGGGGGGG", "RBRBRBBBRRRR...."}});
  }
  // Palette indices into the DC's selected palette (blue at 2, red at 5).
  {
    Bytes d = InfoHeader(40, 16, 4, 8, BI_RGB, 0, 2);
    d.U16(5).U16(2);
    const size_t at = d.b.size();
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) d.U8(x < 8 ? 0 : 1);
    forms.push_back({"palette indices", d, at, DIB_PAL_COLORS, halves});
  }

  constexpr LONG kCell = 20;
  struct Placed {
    RECTL cell[4][16];
  };
  std::vector<Placed> placed(forms.size());
  std::vector<int> results(forms.size());
  const Printed out = PrintPage(u"Colour printer", kColorModel, [&](HDC dc) {
    std::vector<BYTE> lp(sizeof(LOGPALETTE) + 7 * sizeof(PALETTEENTRY));
    auto* logical = reinterpret_cast<LOGPALETTE*>(lp.data());
    logical->palVersion = 0x300;
    logical->palNumEntries = 8;
    for (int i = 0; i < 8; ++i) logical->palPalEntry[i] = {128, 128, 128, 0};
    logical->palPalEntry[2] = {0, 0, 255, 0};
    logical->palPalEntry[5] = {255, 0, 0, 0};
    HPALETTE palette = CreatePalette(logical);
    HPALETTE old = SelectPalette(dc, palette, FALSE);
    RealizePalette(dc);
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    for (size_t i = 0; i < forms.size(); ++i) {
      const LONG x0 = 200 + LONG(i % 2) * 800, y0 = 300 + LONG(i / 2) * 400;
      const RECT ground = {x0, y0, x0 + 16 * kCell, y0 + 4 * kCell};
      FillRect(dc, &ground, black);
      const Form& f = forms[i];
      results[i] = StretchDIBits(dc, x0, y0, 16 * kCell, 4 * kCell, 0, 0, 16, 4, f.dib.b.data() + f.bitsAt,
                                 Info(f.dib), f.usage, SRCCOPY);
      for (LONG r = 0; r < 4; ++r)
        for (LONG c = 0; c < 16; ++c)
          placed[i].cell[r][c] = OnPlanes(dc, {x0 + c * kCell + 3, y0 + r * kCell + 3, x0 + (c + 1) * kCell - 3,
                                               y0 + (r + 1) * kCell - 3});
    }
    SelectPalette(dc, old, FALSE);
    DeleteObject(palette);
    DeleteObject(black);
  });
  ASSERT_EQ(out.job.sheets.size(), 1u);
  WritePreview(out, "dib_forms");
  const zrkvjob::DecodedSheet& sheet = out.job.sheets[0];
  for (size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(forms[i].name);
    EXPECT_EQ(results[i], 4) << GetLastError();
    size_t wrong = 0;
    for (LONG r = 0; r < 4; ++r)
      for (LONG c = 0; c < 16; ++c) {
        const RECTL& cell = placed[i].cell[r][c];
        const size_t area = Area(cell);
        const size_t cyan = Dots(sheet.Plane(PLANE_CYAN), cell), magenta = Dots(sheet.Plane(PLANE_MAGENTA), cell),
                     yellow = Dots(sheet.Plane(PLANE_YELLOW), cell), black = Dots(sheet.Plane(PLANE_BLACK), cell);
        bool right = false;
        switch (forms[i].picture[size_t(r)][size_t(c)]) {
          case 'R': right = cyan == 0 && magenta == area && yellow == area && black == 0; break;
          case 'B': right = cyan == area && magenta == area && yellow == 0 && black == 0; break;
          case 'G': right = cyan == area && magenta == 0 && yellow == area && black == 0; break;
          case '.': right = black == area; break;
        }
        if (!right) {
          ++wrong;
          ADD_FAILURE() << "row " << r << " column " << c << " wants " << forms[i].picture[size_t(r)][size_t(c)]
                        << ": C " << cyan << " M " << magenta << " Y " << yellow << " K " << black << " of " << area;
        }
        if (wrong > 3) break;
      }
  }
}

// Damaged run-length streams stop where they stop making sense: what came before is drawn, runs
// are cut at the row's end, and nothing is read past the stream or written past the image.
TEST_P(ApplicationDrawing, DamagedRunLengthStreamsStopCleanly) {
  struct Damaged {
    const char* name;
    WORD bpp;
    std::vector<BYTE> stream;
    int result;  // what StretchDIBits answers
    size_t redCells;  // of the bottom row
  };
  const std::vector<Damaged> cases = {
      {"cut after a run", 8, {4, 1}, 4, 4},
      {"cut inside an escape", 8, {4, 1, 0}, 4, 4},
      {"absolute run past the end", 8, {4, 1, 0, 9, 1, 1}, 4, 4},
      {"run past the row's end", 8, {40, 1, 0, 1}, 4, 16},
      {"delta out of the image", 8, {4, 1, 0, 2, 200, 200, 4, 1, 0, 1}, 4, 4},
      {"delta cut short", 8, {4, 1, 0, 2, 3}, 4, 4},
      {"rows past the top", 8, {16, 1, 0, 0, 16, 1, 0, 0, 16, 1, 0, 0, 16, 1, 0, 0, 16, 1, 0, 0, 16, 1, 0, 1}, 4, 16},
      {"4-bit run past the row's end", 4, {33, 0x11, 0, 1}, 4, 16},
      {"4-bit absolute run past the end", 4, {4, 0x11, 0, 12, 0x11}, 4, 4},
      {"empty stream", 8, {}, 0, 0},
  };
  std::vector<int> results(cases.size());
  std::vector<RECTL> bottom(cases.size()), around(cases.size());
  const Printed out = PrintPage(u"Colour printer", kColorModel, [&](HDC dc) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const Damaged& k = cases[i];
      Bytes d = InfoHeader(40, 16, 4, k.bpp, k.bpp == 8 ? BI_RLE8 : BI_RLE4, DWORD(k.stream.size()), 2);
      d.Raw({255, 255, 255, 0, 0, 0, 255, 0});
      // The stream in a block of its own, so that a read past it is caught.
      std::vector<BYTE> bits(k.stream);
      if (bits.empty()) bits.push_back(1);
      const LONG x0 = 200 + LONG(i % 2) * 800, y0 = 300 + LONG(i / 2) * 300;
      results[i] = StretchDIBits(dc, x0, y0, 320, 80, 0, 0, 16, 4, bits.data(), Info(d),
                                 DIB_RGB_COLORS, SRCCOPY);
      bottom[i] = OnPlanes(dc, {x0, y0 + 60, x0 + 320, y0 + 80});
      around[i] = OnPlanes(dc, {x0 - 40, y0 - 40, x0 + 360, y0 + 120});
    }
  });
  ASSERT_EQ(out.job.sheets.size(), 1u);
  const zrkvjob::DecodedSheet& sheet = out.job.sheets[0];
  size_t inAll = 0, inside = 0;
  for (uint32_t p = 0; p < PLANE_COUNT; ++p)
    if (const zrkvjob::DecodedPlane* plane = sheet.Plane(p)) {
      inAll += plane->Inked();
      for (const RECTL& r : around) inside += Dots(plane, r);
    }
  EXPECT_EQ(inside, inAll) << "ink outside the images' boxes";
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(results[i], cases[i].result);
    // Red cells of the bottom row: magenta across 20 dots per cell over its 20 lines.
    const size_t magenta = Dots(sheet.Plane(PLANE_MAGENTA), bottom[i]);
    EXPECT_EQ(magenta, cases[i].redCells * 20 * 20);
  }
}

// ROP 0x00AA0029 leaves the page as it is: PatBlt and BitBlt with it answer TRUE and change no
// dot, over ink and over paper.
TEST_P(ApplicationDrawing, TheDestinationRopLeavesThePage) {
  BOOL pat = FALSE, blt = FALSE, stretch = FALSE;
  RECTL inked = {}, paper = {};
  const Printed out = PrintPage(u"Colour printer", kColorModel, [&](HDC dc) {
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0)), red = CreateSolidBrush(RGB(255, 0, 0));
    const RECT r = {300, 300, 700, 500};
    FillRect(dc, &r, black);
    HGDIOBJ old = SelectObject(dc, red);
    pat = PatBlt(dc, 200, 200, 1000, 600, 0x00AA0029);
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bm = CreateCompatibleBitmap(dc, 64, 64);
    HGDIOBJ oldBm = SelectObject(mem, bm);
    PatBlt(mem, 0, 0, 64, 64, WHITENESS);
    blt = BitBlt(dc, 250, 250, 600, 400, mem, 0, 0, 0x00AA0029);
    stretch = StretchBlt(dc, 250, 250, 600, 400, mem, 0, 0, 64, 64, 0x00AA0029);
    SelectObject(mem, oldBm);
    DeleteObject(bm);
    DeleteDC(mem);
    SelectObject(dc, old);
    DeleteObject(black);
    DeleteObject(red);
    inked = OnPlanes(dc, {300, 300, 700, 500});
    paper = OnPlanes(dc, {0, 0, 1400, 1000});
  });
  ASSERT_EQ(out.job.sheets.size(), 1u);
  EXPECT_TRUE(pat);
  EXPECT_TRUE(blt);
  EXPECT_TRUE(stretch);
  const zrkvjob::DecodedSheet& sheet = out.job.sheets[0];
  EXPECT_EQ(Dots(sheet.Plane(PLANE_BLACK), inked), Area(inked));
  for (uint32_t p = 0; p < PLANE_COUNT; ++p)
    EXPECT_EQ(Dots(sheet.Plane(p), paper), p == PLANE_BLACK ? Area(inked) : 0u) << "plane " << p;
}

// A scan of one-dot lines every 8 dots shrunk 4:1: BLACKONWHITE keeps every black line,
// WHITEONBLACK every white one, across and down, also mirrored; HALFTONE averages the scan to
// an even grey (the engine draws it in bands).
TEST_P(ApplicationDrawing, ShrinkingKeepsTheLinesOfItsStretchMode) {
  constexpr LONG kScan = 256, kShrunk = 64;
  // A 1-bit scan, bottom-up, colours 0 black and 1 white; ink where `black`.
  auto scan = [](bool blackLines) {
    Bytes d = InfoHeader(40, kScan, kScan, 1, BI_RGB, 0, 2);
    d.Raw({0, 0, 0, 0, 255, 255, 255, 0});
    for (LONG y = 0; y < kScan; ++y)
      for (LONG byte = 0; byte < kScan / 8; ++byte) {
        BYTE v = 0;
        for (LONG bit = 0; bit < 8; ++bit) {
          const LONG x = byte * 8 + bit;
          const bool line = x % 8 == 0 || y % 8 == 0;
          if (line != blackLines) v |= BYTE(0x80 >> bit);  // white
        }
        d.U8(v);
      }
    return d;
  };
  struct Case {
    const char* name;
    int mode;
    bool mirrored;
  };
  const Case cases[] = {{"black on white", BLACKONWHITE, false},
                        {"black on white, mirrored", BLACKONWHITE, true},
                        {"white on black", WHITEONBLACK, false},
                        {"white on black, mirrored", WHITEONBLACK, true}};
  std::vector<RECTL> boxes;
  RECTL grey = {};
  const Bytes blackLines = scan(true), whiteLines = scan(false);
  const Printed out = PrintPage(u"Mono printer", kMonoModel, [&](HDC dc) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& k = cases[i];
      const Bytes& d = k.mode == BLACKONWHITE ? blackLines : whiteLines;
      const LONG x0 = 300 + LONG(i) * 200, y0 = 300;
      SetStretchBltMode(dc, k.mode);
      EXPECT_EQ(StretchDIBits(dc, k.mirrored ? x0 + kShrunk - 1 : x0, y0, k.mirrored ? -kShrunk : kShrunk, kShrunk, 0, 0,
                              kScan, kScan, d.b.data() + 48, Info(d), DIB_RGB_COLORS, SRCCOPY),
                kScan);
      boxes.push_back(OnPlanes(dc, {x0, y0, x0 + kShrunk, y0 + kShrunk}));
    }
    // A checker of single dots, halved with HALFTONE.
    Bytes checker = InfoHeader(40, kScan, kScan, 1, BI_RGB, 0, 2);
    checker.Raw({0, 0, 0, 0, 255, 255, 255, 0});
    for (LONG y = 0; y < kScan; ++y)
      for (LONG byte = 0; byte < kScan / 8; ++byte) checker.U8(y % 2 ? 0xAA : 0x55);
    SetStretchBltMode(dc, HALFTONE);
    EXPECT_EQ(StretchDIBits(dc, 300, 600, 128, 128, 0, 0, kScan, kScan, checker.b.data() + 48, Info(checker),
                            DIB_RGB_COLORS, SRCCOPY),
              kScan);
    grey = OnPlanes(dc, {300, 600, 428, 728});
  });
  ASSERT_EQ(out.job.sheets.size(), 1u);
  WritePreview(out, "shrunk_lines");
  const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
  ASSERT_NE(k, nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const RECTL& b = boxes[i];
    const bool keepInk = cases[i].mode == BLACKONWHITE;
    // A line kept: a run of rows (or columns) of the box whose dots are all of the line's kind.
    const size_t across = size_t(b.right - b.left), down = size_t(b.bottom - b.top);
    size_t rows = 0, columns = 0;
    bool in = false;
    for (LONG y = b.top; y < b.bottom; ++y) {
      const size_t ink = Dots(k, {b.left, y, b.right, y + 1});
      const bool kept = keepInk ? ink == across : ink == 0;
      rows += kept && !in;
      in = kept;
    }
    in = false;
    for (LONG x = b.left; x < b.right; ++x) {
      const size_t ink = Dots(k, {x, b.top, x + 1, b.bottom});
      const bool kept = keepInk ? ink == down : ink == 0;
      columns += kept && !in;
      in = kept;
    }
    EXPECT_EQ(rows, size_t(kScan / 8)) << "lines across kept";
    EXPECT_EQ(columns, size_t(kScan / 8)) << "lines down kept";
  }
  if (Banded(GetParam())) {
    const size_t ink = Dots(k, grey);
    EXPECT_GT(ink, Area(grey) / 4) << ink << " of " << Area(grey);
    EXPECT_LT(ink, Area(grey) * 3 / 4) << ink << " of " << Area(grey);
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, ApplicationDrawing,
                         testing::Values(Road::Planes, Road::Bands, Road::JournaledPlanes, Road::JournaledBands),
                         [](const testing::TestParamInfo<Road>& info) {
                           std::string name = RoadName(info.param);
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

}  // namespace
}  // namespace graphics_test
