// GDI object handles: surfaces, palettes and (later) the objects of GDI's front share one handle
// space, as they do on Windows, so a handle of one kind handed where another is expected is
// recognised and refused instead of being misread.
#pragma once
#include <windows.h>

#include <memory>

ZRKV_INTERNAL_NAMESPACE {

enum class GdiObjectType {
  Surface,
  Palette,
  Device,
  Other,
};

struct GdiObject {
  virtual ~GdiObject() = default;
  virtual GdiObjectType Type() const = 0;
};

// Enters an object; returns null only when memory runs out. Handle values never repeat within a
// process, so a stale handle never names a newer object.
void *InsertGdiHandle(std::shared_ptr<GdiObject> object);

// The object behind a handle when it is of the given type; otherwise null.
std::shared_ptr<GdiObject> ReferenceGdiHandle(const void *handle, GdiObjectType type);

template <class T>
std::shared_ptr<T> ReferenceGdiHandleAs(const void *handle, GdiObjectType type) {
  return std::static_pointer_cast<T>(ReferenceGdiHandle(handle, type));
}

// Takes a handle out of the table; false when it is not there or of another type.
bool RemoveGdiHandle(const void *handle, GdiObjectType type);

}  // namespace zrkv
