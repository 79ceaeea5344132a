// GDI's front on random call sequences: the input is a program of drawing calls, state changes
// and object churn on a memory DC whose bitmap format the first byte picks. Coordinates are
// mostly small, sometimes huge; DIB headers come from the input with bits sized to what the
// header claims, as a caller's buffer would be.
#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "temp_root.h"

namespace {

// Created on the first call and never deleted, so its destructor does not run at process exit.
zrkv_test::TempSystemRoot& Root() {
  static zrkv_test::TempSystemRoot* root = new zrkv_test::TempSystemRoot;
  return *root;
}

// Reads past the end give 0, so the drawing cases can take operands without checking. An exhausted
// reader therefore gives -16 as a coordinate.
struct Reader {
  const uint8_t* p;
  size_t n;
  bool Empty() const { return n == 0; }
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int Coord() {
    uint8_t b = Byte();
    // Counting inwards from the limits keeps this arithmetic itself from overflowing: bytes FF 01
    // 05 give INT_MAX - 5. Plain bytes up to 0xFD give -16 to 237.
    if (b == 0xFF) return (Byte() & 1) ? INT_MAX - int(Byte()) : INT_MIN + int(Byte());
    if (b == 0xFE) return int(int16_t(Byte() | Byte() << 8));
    return int(b) - 16;
  }
};

HBITMAP MakeDib(int w, int h, int bpp, void** bits) {
  // BITMAPINFO declares a single colour, so room for 256 is allocated behind the header, enough
  // for the 8-bit format. A negative h makes the bitmap top-down.
  std::vector<BYTE> buffer(sizeof(BITMAPINFOHEADER) + 256 * 4);
  auto* bi = reinterpret_cast<BITMAPINFO*>(buffer.data());
  bi->bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, WORD(bpp), BI_RGB, 0, 0, 0, 0, 0};
  for (int i = 0; i < 256; ++i) bi->bmiColors[i] = {BYTE(i), BYTE(255 - i), BYTE(i * 7), 0};
  return CreateDIBSection(nullptr, bi, DIB_RGB_COLORS, bits, nullptr, 0);
}

// Indexed with a byte modulo 6 wherever it is used; a new depth needs those moduli changed too.
const int kBpp[6] = {1, 4, 8, 16, 24, 32};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Called for its effect alone, before the first GDI call.
  Root();
  Reader in{data, size};
  void* bits = nullptr;
  HBITMAP target = MakeDib(40, (in.Byte() & 1) ? 30 : -30, kBpp[in.Byte() % 6], &bits);
  // bits only serves as the out parameter: this call overwrites the first pointer, and neither is
  // read.
  HBITMAP other = MakeDib(9, 7, kBpp[in.Byte() % 6], &bits);
  HDC dc = CreateCompatibleDC(nullptr), src = CreateCompatibleDC(nullptr);
  SelectObject(dc, target);
  SelectObject(src, other);
  // Holds the pens and brushes made below until case 30 or the final loop deletes them, even once
  // another has replaced them in the DC.
  std::vector<HGDIOBJ> objects;
  for (int step = 0; step < 64 && !in.Empty(); ++step) {
    // The four operands come before the opcode and are consumed even by cases that ignore them. A
    // lone last byte 26 gives a = 10, the others -16, and opcode 0.
    int a = in.Coord(), b = in.Coord(), c = in.Coord(), d = in.Coord();
    switch (in.Byte() % 32) {
      // The byte lands in bits 16-23, the operation index of a ROP3 code, so 0xCC gives
      // 0x00CC0000.
      case 0: PatBlt(dc, a, b, c, d, DWORD(in.Byte()) << 16); break;
      case 1: BitBlt(dc, a, b, c, d, src, in.Coord(), in.Coord(), DWORD(in.Byte()) << 16); break;
      case 2: StretchBlt(dc, a, b, c, d, src, in.Coord(), in.Coord(), in.Coord(), in.Coord(), DWORD(in.Byte()) << 16); break;
      case 3: Rectangle(dc, a, b, c, d); break;
      case 4: Ellipse(dc, a, b, c, d); break;
      case 5: RoundRect(dc, a, b, c, d, in.Coord(), in.Coord()); break;
      case 6:
      case 7: {
        POINT pts[8];
        // At most 8, the size of pts; counts too small for a figure are passed on as well.
        int n = in.Byte() % 9;
        for (int i = 0; i < n; ++i) pts[i] = {in.Coord(), in.Coord()};
        if (in.Byte() & 1) Polygon(dc, pts, n);
        else Polyline(dc, pts, n);
        break;
      }
      case 8: MoveToEx(dc, a, b, nullptr), LineTo(dc, c, d); break;
      // The modulus reaches past the valid modes 1 to 8 on purpose of coverage: 0 and 9 are passed
      // too. The ROP2 and region-mode cases likewise include values on both sides of their ranges.
      case 9: SetMapMode(dc, in.Byte() % 10); break;
      case 10: SetViewportOrgEx(dc, a, b, nullptr), SetWindowOrgEx(dc, c, d, nullptr); break;
      case 11: SetWindowExtEx(dc, a, b, nullptr), SetViewportExtEx(dc, c, d, nullptr); break;
      case 12: IntersectClipRect(dc, a, b, c, d); break;
      case 13: {
        HRGN r = CreateRectRgn(a, b, c, d);
        // The DC takes a copy of the region, so the handle can be deleted straight away.
        ExtSelectClipRgn(dc, r, in.Byte() % 7);
        if (r) DeleteObject(r);
        break;
      }
      case 14: SetROP2(dc, in.Byte() % 18); break;
      case 15: SetBkMode(dc, in.Byte() % 3), SetBkColor(dc, RGB(a, b, c)), SetTextColor(dc, RGB(b, c, d)); break;
      case 16: {
        HPEN p = CreatePen(in.Byte() % 8, in.Byte() % 12, RGB(a, b, c));
        if (p) objects.push_back(p), SelectObject(dc, p);
        break;
      }
      case 17: {
        HBRUSH br = (in.Byte() & 1) ? CreateHatchBrush(in.Byte() % 7, RGB(a, b, c)) : CreateSolidBrush(RGB(a, b, c));
        if (br) objects.push_back(br), SelectObject(dc, br);
        break;
      }
      case 18: {
        HBRUSH br = CreatePatternBrush(other);
        if (br) objects.push_back(br), SelectObject(dc, br);
        break;
      }
      case 19: {
        // A DIB whose header comes from the input; the bits are as large as it says.
        int w = in.Byte() % 20 - 2, h = int(int8_t(in.Byte())) % 20;
        // One low-bits pattern in eight takes a raw byte as the depth, which lets in depths no DIB
        // format has.
        int bpp = (in.Byte() & 7) ? kBpp[in.Byte() % 6] : in.Byte();
        std::vector<BYTE> buffer(sizeof(BITMAPINFOHEADER) + 1024);
        auto* bi = reinterpret_cast<BITMAPINFO*>(buffer.data());
        bi->bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, WORD(bpp), DWORD(in.Byte() % 5), 0, 0, 0, DWORD(in.Byte()), 0};
        // Fills the colour table and may take up to 1,024 input bytes. A short input ends here, so
        // the choice below reads 0 and goes to SetDIBitsToDevice.
        for (size_t i = sizeof(BITMAPINFOHEADER); i < buffer.size(); ++i) buffer[i] = in.Byte();
        // Rows are padded to 32 bits: width 5 at 24 bits is 120 bits, so 16 bytes. A negative
        // width counts as 0, and the 4 extra bytes below keep the buffer from being empty.
        size_t rows = size_t(h < 0 ? -h : h), stride = ((size_t(w > 0 ? w : 0) * size_t(bpp) + 31) / 32) * 4;
        std::vector<BYTE> pixels(rows * stride + 4, 0x5A);
        if (in.Byte() & 1)
          StretchDIBits(dc, a, b, c, d, in.Coord(), in.Coord(), in.Coord(), in.Coord(), pixels.data(), bi, in.Byte() & 1,
                        SRCCOPY);
        else
          SetDIBitsToDevice(dc, a, b, DWORD(c), DWORD(d), in.Coord(), in.Coord(), 0, UINT(rows), pixels.data(), bi,
                            DIB_RGB_COLORS);
        break;
      }
      case 20: {
        WCHAR text[6] = {WCHAR(0x41 + in.Byte() % 26), WCHAR(in.Byte()), u'x', u' ', WCHAR(0x4E00 + in.Byte()), 0};
        SetTextAlign(dc, in.Byte() % 32);
        // The mask lets through ETO_OPAQUE, ETO_CLIPPED and ETO_GLYPH_INDEX. The count stays at or
        // below the five characters before the terminator.
        ExtTextOutW(dc, a, b, in.Byte() & 0x16, nullptr, text, in.Byte() % 6, nullptr);
        break;
      }
      case 21: BeginPath(dc); break;
      case 22: EndPath(dc); break;
      case 23:
        switch (in.Byte() % 4) {
          case 0: FillPath(dc); break;
          case 1: StrokePath(dc); break;
          case 2: StrokeAndFillPath(dc); break;
          default: SelectClipPath(dc, in.Byte() % 6); break;
        }
        break;
      case 24: SaveDC(dc); break;
      // A negative number is relative to the latest save and a positive one names a saved level;
      // neither need exist.
      case 25: RestoreDC(dc, int(int8_t(in.Byte()))); break;
      case 26: {
        POINT bez[7];
        for (POINT& p : bez) p = {in.Coord(), in.Coord()};
        // Only 4 and 7 points make complete curves; the other counts go in as well, never above
        // the size of bez.
        PolyBezier(dc, bez, DWORD(in.Byte() % 8));
        break;
      }
      case 27: {
        RECT r = {a, b, c, d};
        switch (in.Byte() % 3) {
          // Stock objects 0 to 5 are the brushes, which keeps the cast valid.
          case 0: FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(in.Byte() % 6))); break;
          case 1: FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))); break;
          default: InvertRect(dc, &r); break;
        }
        break;
      }
      case 28: SetPolyFillMode(dc, in.Byte() % 3), SetStretchBltMode(dc, in.Byte() % 5); break;
      case 29: SetBrushOrgEx(dc, a, b, nullptr); break;
      case 30:
        if (!objects.empty()) {
          size_t i = in.Byte() % objects.size();
          DeleteObject(objects[i]);  // maybe still selected: the DC keeps what it holds
          // The handle leaves the list so that the final loop does not delete it a second time.
          objects.erase(objects.begin() + long(i));
        }
        break;
      default: {
        HBITMAP mask = CreateBitmap(9, 7, 1, 1, nullptr);
        // The high byte is the operation for pixels where the mask is 0; 0xCC0020 (SRCCOPY)
        // applies where it is 1.
        MaskBlt(dc, a, b, c, d, src, in.Coord(), in.Coord(), mask, in.Coord(), in.Coord(), DWORD(in.Byte()) << 24 | 0xCC0020);
        DeleteObject(mask);
        break;
      }
    }
  }
  // The DCs go first, because a bitmap still selected into a DC cannot be deleted.
  DeleteDC(dc);
  DeleteDC(src);
  for (HGDIOBJ o : objects) DeleteObject(o);
  DeleteObject(target);
  DeleteObject(other);
  return 0;
}
