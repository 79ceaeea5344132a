// Images from resources. A bitmap becomes a GDI bitmap at load time, as on Windows; an icon or
// cursor handle records the resource bytes (keeping the module's bytes alive, so the handle
// outlives FreeLibrary as a Windows handle does) with its pictures made into GDI bitmaps.
#include "image.h"

#include <cstring>
#include <map>
#include <vector>
#include <mutex>

#include "byte_reader.h"
#include "module/module.h"

ZRKV_INTERNAL_NAMESPACE {
namespace {

struct ImageTable {
  std::mutex lock;
  std::map<ULONG_PTR, ResourceImageInfo> images;
  ULONG_PTR next = 1;
};

ImageTable& Table() {
  static ImageTable* table = new ImageTable;
  return *table;
}

// A range of values no other handle table of the layer hands out.
constexpr ULONG_PTR kImageHandleBase = 0x7E0000000000ull;

HANDLE Insert(ResourceImageInfo info) {
  ImageTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  ULONG_PTR value = kImageHandleBase + (t.next++ << 4);
  t.images.emplace(value, std::move(info));
  return reinterpret_cast<HANDLE>(value);
}

struct DibLayout {
  BITMAPINFOHEADER header;
  DWORD tableBytes;  // masks and colours after the header
  DWORD bitsOffset;
  DWORD stride;
};

// The layout of a packed DIB whose header says `rows` rows of pixels, all inside the bytes.
bool ReadDibLayout(const BYTE* data, DWORD size, LONG rows, DibLayout* out) {
  if (!data || size < sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER h;
  std::memcpy(&h, data, sizeof h);
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > size || h.biWidth <= 0 || h.biWidth > 32767 ||
      h.biPlanes != 1)
    return false;
  WORD bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32))) return false;
  uint64_t colours = h.biClrUsed ? h.biClrUsed : (bpp <= 8 ? (1u << bpp) : 0);
  if (bpp <= 8 && colours > (1u << bpp)) return false;
  if (colours > 256) return false;
  uint64_t masks = (h.biCompression == BI_BITFIELDS && h.biSize == sizeof(BITMAPINFOHEADER)) ? 12 : 0;
  uint64_t stride = ((uint64_t(h.biWidth) * bpp + 31) / 32) * 4;
  uint64_t offset = uint64_t(h.biSize) + masks + colours * 4;
  if (rows <= 0 || rows > 32767 || offset + stride * uint64_t(rows) > size) return false;
  out->header = h;
  out->tableBytes = DWORD(masks + colours * 4);
  out->bitsOffset = DWORD(offset);
  out->stride = DWORD(stride);
  return true;
}

HBITMAP MakeBitmap(const BYTE* data, const DibLayout& l, LONG rows, bool bottomUp) {
  // The header as GDI's front reads it: the classic size, the rows wanted, then the table.
  std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + l.tableBytes);
  BITMAPINFOHEADER h = l.header;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biHeight = bottomUp ? rows : -rows;
  h.biSizeImage = 0;
  std::memcpy(info.data(), &h, sizeof h);
  std::memcpy(info.data() + sizeof h, data + l.header.biSize, l.tableBytes);
  HDC screen = GetDC(nullptr);
  HBITMAP b = l.header.biBitCount == 1 ? CreateBitmap(h.biWidth, rows, 1, 1, nullptr)
                                       : CreateCompatibleBitmap(screen, h.biWidth, rows);
  if (b && !SetDIBits(screen, b, 0, UINT(rows), data + l.bitsOffset, reinterpret_cast<BITMAPINFO*>(info.data()),
                      DIB_RGB_COLORS)) {
    DeleteObject(b);
    b = nullptr;
  }
  ReleaseDC(nullptr, screen);
  return b;
}

}  // namespace

// An icon's (or cursor's, past its hot spot) double-height DIB: the colour image on top of the
// AND mask, both bottom-up.
void MakeIconBitmaps(ResourceImageInfo* info) {
  const BYTE* data = info->data;
  DWORD size = info->size;
  if (info->type == IMAGE_CURSOR) {
    if (size < 4) return;
    data += 4;
    size -= 4;
  }
  if (size >= 8 && std::memcmp(data, "\x89PNG", 4) == 0) return;
  if (size < sizeof(BITMAPINFOHEADER)) return;
  BITMAPINFOHEADER h;
  std::memcpy(&h, data, sizeof h);
  LONG rows = h.biHeight / 2;
  DibLayout l;
  if (rows <= 0 || !ReadDibLayout(data, size, rows, &l)) return;
  info->color = MakeBitmap(data, l, rows, true);
  // The mask follows the colour image: 1 bit per pixel, rows padded to 32 bits.
  uint64_t maskStride = ((uint64_t(h.biWidth) + 31) / 32) * 4;
  uint64_t maskAt = uint64_t(l.bitsOffset) + uint64_t(l.stride) * uint64_t(rows);
  if (maskAt + maskStride * uint64_t(rows) > size) return;
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colours[2];
  } mono = {};
  mono.h = h;
  mono.h.biSize = sizeof(BITMAPINFOHEADER);
  mono.h.biHeight = rows;
  mono.h.biBitCount = 1;
  mono.h.biCompression = BI_RGB;
  mono.h.biClrUsed = 2;
  mono.h.biSizeImage = 0;
  mono.colours[1] = {255, 255, 255, 0};
  HDC screen = GetDC(nullptr);
  info->mask = CreateBitmap(h.biWidth, rows, 1, 1, nullptr);
  if (info->mask && !SetDIBits(screen, info->mask, 0, UINT(rows), data + maskAt, reinterpret_cast<BITMAPINFO*>(&mono),
                               DIB_RGB_COLORS)) {
    DeleteObject(info->mask);
    info->mask = nullptr;
  }
  ReleaseDC(nullptr, screen);
}

namespace {

void DeleteIconBitmaps(ResourceImageInfo& info) {
  if (info.color) DeleteObject(info.color);
  if (info.mask) DeleteObject(info.mask);
  info.color = info.mask = nullptr;
}

bool FindData(HINSTANCE module, LPCWSTR type, LPCWSTR name, const BYTE** data, DWORD* size) {
  HRSRC r = FindResourceW(module, name, type);
  if (!r) return false;
  *size = SizeofResource(module, r);
  *data = static_cast<const BYTE*>(LockResource(LoadResource(module, r)));
  return *data != nullptr;
}

// An icon or cursor group: the entry whose size is nearest the one asked for (0: 32 pixels),
// the deeper one of two equally near.
bool ChooseFromGroup(HINSTANCE module, UINT imageType, LPCWSTR name, int cx, const BYTE** data,
                     DWORD* size) {
  const bool cursor = imageType == IMAGE_CURSOR;
  const BYTE* group;
  DWORD groupSize;
  if (!FindData(module, cursor ? RT_GROUP_CURSOR : RT_GROUP_ICON, name, &group, &groupSize))
    return false;
  ByteReader r(std::span<const BYTE>(group, groupSize));
  WORD count = r.U16(4);
  if (!r.Has(6, uint64_t(count) * 14) || count == 0) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  int wanted = cx > 0 ? cx : 32;
  int bestDistance = 1 << 30;
  WORD bestDepth = 0, bestId = 0;
  for (WORD i = 0; i < count; ++i) {
    uint64_t e = 6 + i * 14ull;
    // Cursor groups give the width as a WORD, icon groups as a BYTE where 0 means 256.
    int width = cursor ? r.U16(e) : (group[e] ? group[e] : 256);
    WORD depth = r.U16(e + 6);
    int distance = width > wanted ? width - wanted : wanted - width;
    if (distance < bestDistance || (distance == bestDistance && depth > bestDepth)) {
      bestDistance = distance;
      bestDepth = depth;
      bestId = r.U16(e + 12);
    }
  }
  return FindData(module, cursor ? RT_CURSOR : RT_ICON, MAKEINTRESOURCEW(bestId), data, size);
}

HANDLE Load(HINSTANCE module, LPCWSTR name, UINT type, int cx, UINT flags) {
  if (!name || type > IMAGE_CURSOR) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (flags & LR_LOADFROMFILE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  ResourceImageInfo info;
  info.type = type;
  // The system's own cursors and icons come without a module.
  if (!module && type != IMAGE_BITMAP && IS_INTRESOURCE(name)) {
    WORD id = WORD(reinterpret_cast<ULONG_PTR>(name));
    if (id >= 32512 && id <= 32651) {
      info.systemId = id;
      return Insert(std::move(info));
    }
  }
  DWORD error = ERROR_SUCCESS;
  info.owner = ModuleResources(module, &error);
  if (!info.owner) {
    SetLastError(error);
    return nullptr;
  }
  bool found = type == IMAGE_BITMAP ? FindData(module, RT_BITMAP, name, &info.data, &info.size)
                                    : ChooseFromGroup(module, type, name, cx, &info.data, &info.size);
  if (!found) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  if (type == IMAGE_BITMAP) return BitmapFromPackedDib(info.data, info.size);
  MakeIconBitmaps(&info);
  return Insert(std::move(info));
}

}  // namespace

bool LookupResourceImage(HANDLE handle, ResourceImageInfo* info) {
  ImageTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.images.find(reinterpret_cast<ULONG_PTR>(handle));
  if (it == t.images.end()) return false;
  *info = it->second;
  return true;
}

bool ReleaseResourceImage(HANDLE handle) {
  ResourceImageInfo gone;
  {
    ImageTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.images.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == t.images.end()) return false;
    gone = std::move(it->second);
    t.images.erase(it);
  }
  DeleteIconBitmaps(gone);
  return true;
}

HBITMAP BitmapFromPackedDib(const BYTE* data, DWORD size) {
  DibLayout l;
  BITMAPINFOHEADER h = {};
  if (data && size >= sizeof h) std::memcpy(&h, data, sizeof h);
  LONG rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (!ReadDibLayout(data, size, rows, &l)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  HBITMAP b = MakeBitmap(data, l, rows, h.biHeight > 0);
  if (!b) SetLastError(ERROR_INVALID_DATA);
  return b;
}

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

HANDLE WINAPI LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int, UINT fuLoad) {
  return Load(hInst, name, type, cx, fuLoad);
}

HBITMAP WINAPI LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName) {
  return static_cast<HBITMAP>(Load(hInstance, lpBitmapName, IMAGE_BITMAP, 0, 0));
}

HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  return static_cast<HICON>(Load(hInstance, lpIconName, IMAGE_ICON, 0, 0));
}

HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
  return static_cast<HCURSOR>(Load(hInstance, lpCursorName, IMAGE_CURSOR, 0, 0));
}

ZRKV_END_API
