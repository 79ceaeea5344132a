// Pictures of the bitmap and region-select controls: bitmap resources checked against their
// size before anything is read, palettes of their colour tables (with the image page's colour
// adjustment), device copies with the palette's colours, and the magenta masks that make them
// transparent.
#include "control_state.h"
#include "preview_controls.h"

#include <vector>

namespace {

// With sides up to 32767, ControlPictureSize can negate a height without overflow, and the size
// sum in CheckBitmapResource stays far inside 64 bits.
constexpr LONG kMaxSide = 0x7FFF;

// The count must be the one CheckBitmapResource returned, because biClrUsed may be 0 for a full
// table. A 40-byte header with 256 colours puts the pixels at 40 + 1024 = 1064.
const BYTE* PictureBits(const BITMAPINFOHEADER* h, int colours) {
  return reinterpret_cast<const BYTE*>(h) + h->biSize + DWORD(colours) * sizeof(RGBQUAD);
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Gain and offset (in hundredths) of one channel.
void ChannelGain(int contrast, int brightness, int* gain, int* offset) {
  // Contrast turns about the middle value 128, which keeps its place but for rounding: contrast 64
  // gives gain 200 and offset -12800, so 128 stays 128, 64 becomes 0 and 192 reaches 255. Contrast
  // 0 gives gain 100 and offset 0, no change. 128 has its own branch because the last one divides
  // by 128 - c.
  const int c = Clamp(contrast, -128, 128);
  const int b = Clamp(brightness, -255, 255);
  if (c < 0) {
    *gain = (c + 128) * 100 / 128;
    *offset = -c * 100;
  } else if (c == 128) {
    *gain = 0;
    *offset = 12800;
  } else {
    *gain = 12800 / (128 - c);
    *offset = -c * *gain;
  }
  *offset += b * 100;
}

// The clamp comes before the cast, which would otherwise wrap 256 round to 0.
BYTE Apply(int value, int gain, int offset) { return BYTE(Clamp((gain * value + offset) / 100, 0, 255)); }

// A memory DC that puts its first object back before it is deleted. A bitmap can be in only one DC
// at a time and cannot be deleted while selected, so these objects live no longer than the copy
// they serve.
struct Dc {
  explicit Dc(HDC like) : dc(CreateCompatibleDC(like)) {}
  ~Dc() {
    if (dc) {
      if (old) SelectObject(dc, old);
      DeleteDC(dc);
    }
  }
  bool Select(HGDIOBJ object) {
    if (!dc) return false;
    HGDIOBJ previous = SelectObject(dc, object);
    // Later selections do not replace this, as only the first one returns the object the DC was
    // created with.
    if (!old) old = previous;
    return previous != nullptr;
  }
  HDC dc;
  HGDIOBJ old = nullptr;
};

}  // namespace

// Returns the number of colour table entries, 0 for a picture without a table, or -1 for one that
// is refused. SetControlPicture and RenderControlPicture test for below 0, so 0 has to stay a
// success.
int CheckBitmapResource(const void* data, DWORD size) {
  if (!data || size < sizeof(BITMAPINFOHEADER)) return -1;
  const auto* h = static_cast<const BITMAPINFOHEADER*>(data);
  if (h->biSize < sizeof(BITMAPINFOHEADER) || h->biSize > size) return -1;
  if (h->biPlanes != 1 || h->biCompression != BI_RGB) return -1;
  // A negative height marks rows stored from the top down and is accepted; only its magnitude
  // counts.
  if (h->biWidth <= 0 || h->biWidth > kMaxSide || h->biHeight == 0 || h->biHeight < -kMaxSide ||
      h->biHeight > kMaxSide)
    return -1;
  const WORD bpp = h->biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return -1;
  DWORD colours = h->biClrUsed;
  if (bpp <= 8) {
    // A count of 0 stands for the full table: 2, 16 or 256 entries.
    if (colours == 0) colours = 1u << bpp;
    if (colours > (1u << bpp)) return -1;
  } else if (colours > 256) {
    return -1;
  }
  // Rows are padded to whole DWORDs: 10 pixels at 24 bits are 240 bits, and (240 + 31) / 32 = 8
  // DWORDs, or 32 bytes.
  const ULONGLONG stride = ((ULONGLONG(h->biWidth) * bpp + 31) / 32) * 4;
  const ULONGLONG rows = ULONGLONG(h->biHeight < 0 ? -LONGLONG(h->biHeight) : LONGLONG(h->biHeight));
  const ULONGLONG need = ULONGLONG(h->biSize) + ULONGLONG(colours) * sizeof(RGBQUAD) + stride * rows;
  if (need > size) return -1;
  return int(colours);
}

RGBQUAD AdjustPaletteColour(RGBQUAD colour, const ColorAdjustment* a) {
  int gain[3], offset[3];
  for (int i = 0; i < 3; ++i) ChannelGain(a->Contrast[i], a->Brightness[i], &gain[i], &offset[i]);
  int r = colour.rgbRed, g = colour.rgbGreen, b = colour.rgbBlue;
  // Saturation is shifted in integer HSV, with the largest channel as V. A shift of 0 skips the
  // round trip, whose rounding could alter the colour.
  if (a->Saturation != 0) {
    const int v = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const int lo = r < g ? (r < b ? r : b) : (g < b ? g : b);
    const int diff = v - lo;
    int s = v ? diff * 100 / v : 0;
    int hue = 0;
    if (diff) {
      // Ties for the largest channel go to blue before green and green before red.
      if (b == v)
        hue = 240 + 60 * (r - g) / diff;
      else if (g == v)
        hue = 120 + 60 * (b - r) / diff;
      else
        hue = 60 * (g - b) / diff;
      // Red 200, green 50, blue 100 gives 60 * -50 / 150 = -20, which wraps to 340. The sector
      // below therefore stays within 0 to 5.
      hue = ((hue % 360) + 360) % 360;
    }
    s = Clamp(s + a->Saturation, 0, 100);
    if (diff == 0) {
      // A grey has no hue: shifting its saturation would tint it red, so it stays as it is.
    } else if (s == 0) {
      r = g = b = v;
    } else {
      const int sector = hue / 60;
      const int f = hue * 100 / 60 - sector * 100;
      const int p = (100 - s) * v / 100;
      const int q = (100 - s * f / 100) * v / 100;
      const int t = (100 - (100 - f) * s / 100) * v / 100;
      // The same colour with its saturation raised from 75 to 100 has sector 5, f 66, p 0 and q
      // 68, and becomes 200, 0, 68.
      switch (sector) {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        default: r = v, g = p, b = q; break;
      }
    }
  }
  RGBQUAD out = colour;
  out.rgbRed = Apply(r, gain[0], offset[0]);
  out.rgbGreen = Apply(g, gain[1], offset[1]);
  out.rgbBlue = Apply(b, gain[2], offset[2]);
  return out;
}

// The picture owns both of its handles. Clearing the struct afterwards lets a second call find
// nothing to free.
void ReleaseControlPicture(ControlPicture* picture) {
  if (picture->Resource) FreeResource(picture->Resource);
  if (picture->Handle) DeleteObject(picture->Handle);
  *picture = ControlPicture{};
}

void SetControlPicture(ControlPicture* picture, HMODULE module, LPARAM lParam) {
  // The old picture goes first, so a resource that is not found or fails its check leaves the
  // control empty.
  ReleaseControlPicture(picture);
  if (!module) {
    // Without a module lParam is a bitmap handle, and the picture takes it over:
    // ReleaseControlPicture will delete it.
    picture->Handle = reinterpret_cast<HBITMAP>(lParam);
    return;
  }
  const WORD id = LOWORD(lParam);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_BITMAP);
  if (!found) return;
  HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (CheckBitmapResource(data, size) < 0) {
    if (loaded) FreeResource(loaded);
    return;
  }
  picture->Resource = loaded;
  // This points into the resource itself and is no copy, so it holds only as long as the module
  // stays loaded.
  picture->Header = static_cast<const BITMAPINFOHEADER*>(data);
  picture->ResourceSize = size;
  picture->Module = module;
  picture->Id = id;
}

SIZE ControlPictureSize(const ControlPicture* picture) {
  if (picture->Header) {
    const LONG h = picture->Header->biHeight;
    return {picture->Header->biWidth, h < 0 ? -h : h};
  }
  BITMAP bm = {};
  if (picture->Handle && GetObjectW(picture->Handle, sizeof bm, &bm)) return {bm.bmWidth, bm.bmHeight};
  return {0, 0};
}

HPALETTE BuildPicturePalette(const ControlPicture* picture, const ColorAdjustment* adjustment) {
  if (!picture->Header) return nullptr;
  const int colours = CheckBitmapResource(picture->Header, picture->ResourceSize);
  if (colours <= 0) return nullptr;
  // LOGPALETTE already contains one entry, so the block is one entry larger than needed.
  std::vector<BYTE> block(sizeof(LOGPALETTE) + size_t(colours) * sizeof(PALETTEENTRY));
  auto* pal = reinterpret_cast<LOGPALETTE*>(block.data());
  pal->palVersion = 0x300;
  pal->palNumEntries = WORD(colours);
  const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(picture->Header) +
                                                       picture->Header->biSize);
  for (int i = 0; i < colours; ++i) {
    RGBQUAD c = adjustment ? AdjustPaletteColour(table[i], adjustment) : table[i];
    pal->palPalEntry[i] = {c.rgbRed, c.rgbGreen, c.rgbBlue, 0};
  }
  return CreatePalette(pal);
}

// On success the caller gets a new bitmap to delete, with owned set; on failure null, with owned
// FALSE. The palette recolours resource pictures only, and a bitmap handle is copied with its own
// colours.
HBITMAP RenderControlPicture(HDC dc, const ControlPicture* picture, HPALETTE palette, BOOL* owned) {
  *owned = FALSE;
  const SIZE size = ControlPictureSize(picture);
  if (size.cx <= 0 || size.cy <= 0) return nullptr;
  if (picture->Handle) {
    // A copy, so that making it transparent leaves the control's own picture as it was.
    HBITMAP copy = CreateCompatibleBitmap(dc, size.cx, size.cy);
    Dc from(dc), to(dc);
    // The copy is selected last, so on a failure it is in no DC and can be deleted while both DCs
    // still exist.
    if (!copy || !from.Select(picture->Handle) || !to.Select(copy)) {
      if (copy) DeleteObject(copy);
      return nullptr;
    }
    BitBlt(to.dc, 0, 0, size.cx, size.cy, from.dc, 0, 0, SRCCOPY);
    *owned = TRUE;
    return copy;
  }
  const int colours = CheckBitmapResource(picture->Header, picture->ResourceSize);
  if (colours < 0) return nullptr;
  std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + size_t(colours) * sizeof(RGBQUAD));
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
  *header = *picture->Header;
  // A longer header is cut to this size because the colour table is written directly behind it.
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biClrUsed = DWORD(colours);
  auto* table = reinterpret_cast<RGBQUAD*>(info.data() + sizeof(BITMAPINFOHEADER));
  const auto* source = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(picture->Header) +
                                                        picture->Header->biSize);
  for (int i = 0; i < colours; ++i) table[i] = source[i];
  if (palette) {
    // The spare entry keeps data() from being null when there are no colours. Given a null buffer,
    // GetPaletteEntries returns the palette's entry count, which the loop would take for entries
    // copied.
    std::vector<PALETTEENTRY> entries(size_t(colours) + 1);
    const UINT n = GetPaletteEntries(palette, 0, UINT(colours), entries.data());
    // If the palette is shorter than the table, the remaining colours stay as the resource has
    // them.
    for (UINT i = 0; i < n; ++i) table[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
  }
  HBITMAP bitmap = CreateCompatibleBitmap(dc, size.cx, size.cy);
  if (!bitmap) return nullptr;
  if (!SetDIBits(dc, bitmap, 0, UINT(size.cy), PictureBits(picture->Header, colours),
                 reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS)) {
    DeleteObject(bitmap);
    return nullptr;
  }
  *owned = TRUE;
  return bitmap;
}

HBITMAP MakeMagentaMask(HDC dc, HBITMAP bitmap, int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  HBITMAP mask = CreateBitmap(width, height, 1, 1, nullptr);
  if (!mask) return nullptr;
  {
    // The inner block ends the DCs, and with them the selection of the mask, before the mask is
    // deleted below.
    Dc from(dc), to(dc);
    if (from.Select(bitmap) && to.Select(mask)) {
      // Colour to monochrome: the source's background colour becomes 1, every other colour 0.
      SetBkColor(from.dc, RGB(255, 0, 255));
      if (BitBlt(to.dc, 0, 0, width, height, from.dc, 0, 0, SRCCOPY)) return mask;
    }
  }
  DeleteObject(mask);
  return nullptr;
}

void WhitenMaskedPixels(HDC dc, HBITMAP bitmap, HBITMAP mask, int width, int height) {
  Dc picture(dc), bits(dc);
  if (!picture.Select(bitmap) || !bits.Select(mask)) return;
  // Monochrome to colour: 1 takes the destination's background colour, 0 its text colour.
  SetTextColor(picture.dc, RGB(0, 0, 0));
  SetBkColor(picture.dc, RGB(255, 255, 255));
  // ORing white in turns the marked pixels white, and ORing black in leaves the others unchanged.
  BitBlt(picture.dc, 0, 0, width, height, bits.dc, 0, 0, SRCPAINT);
}

HBRUSH CreateCheckerBrush(void) {
  // CreateBitmap expects each row padded to 16 bits, hence one WORD for 8 pixels.
  static const WORD kRows[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
  HBITMAP pattern = CreateBitmap(8, 8, 1, 1, kRows);
  if (!pattern) return nullptr;
  HBRUSH brush = CreatePatternBrush(pattern);
  // The brush keeps its own copy of the pattern.
  DeleteObject(pattern);
  return brush;
}
