// Image handles over resources. Windows turns a resource into a GDI bitmap, icon or cursor at
// load time; here the handle records the resource bytes (and keeps the module's bytes alive, so
// the handle outlives FreeLibrary as a Windows handle does) and drawing reads them later.
#include "image.h"

#include <map>
#include <mutex>

#include "byte_reader.h"
#include "module/module.h"

namespace zrkv {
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
  ImageTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.images.erase(reinterpret_cast<ULONG_PTR>(handle)) != 0;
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
