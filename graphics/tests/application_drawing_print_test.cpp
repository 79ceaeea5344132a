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
  void WritePreview(const Printed& out, const std::string& name) {
    std::string error;
    std::string road = RoadName(GetParam());
    std::replace(road.begin(), road.end(), ' ', '_');
    EXPECT_TRUE(zrkvjob::WriteSheetImages(
        out.job, zrkv_test::Joined({ZRKV_GRAPHICS_OUTPUT_DIR, "/", name.c_str(), "_", road.c_str()}), &error))
        << error;
  }
};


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
