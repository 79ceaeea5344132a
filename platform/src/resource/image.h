// Handles of images that live in a module (LoadImageW, LoadBitmapW, LoadIconW, LoadCursorW). A
// handle names the resource's bytes and keeps them alive; drawing code reads them from here.
#pragma once
#include <windows.h>

#include <memory>

ZRKV_INTERNAL_NAMESPACE {

struct ModuleImage;

struct ResourceImageInfo {
  UINT type = IMAGE_BITMAP;  // IMAGE_BITMAP, IMAGE_ICON or IMAGE_CURSOR
  // RT_BITMAP: a packed DIB (BITMAPINFOHEADER, colours, bits). RT_ICON / RT_CURSOR: the image
  // the group chose (a cursor's starts with its hot spot). Null for the system's own images.
  const BYTE* data = nullptr;
  DWORD size = 0;
  WORD systemId = 0;  // IDC_* / IDI_* of a system image
  std::shared_ptr<const ModuleImage> owner;
  // An icon's or cursor's pictures as GDI bitmaps (null for PNG-compressed or system images):
  // the colour (XOR) image and the 1-bit AND mask, both deleted with the handle.
  HBITMAP color = nullptr;
  HBITMAP mask = nullptr;
};

// A GDI bitmap from a packed DIB (header, colours, bits), every part checked to lie inside the
// bytes.
// Null with ERROR_INVALID_DATA for a DIB that does not fit or that GDI cannot take.
HBITMAP BitmapFromPackedDib(const BYTE* data, DWORD size);
// Makes the colour and mask bitmaps of an icon or cursor image (info->data, info->size); they
// stay null when the image does not fit its bytes.
void MakeIconBitmaps(ResourceImageInfo* info);

// The image behind a handle; false when the handle names none.
bool LookupResourceImage(HANDLE handle, ResourceImageInfo* info);
// Forgets a handle (DestroyIcon, DestroyCursor) and deletes its bitmaps; false when it names none.
bool ReleaseResourceImage(HANDLE handle);

}  // namespace zrkv
