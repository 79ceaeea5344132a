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
  // Whether the object counts against the process's GDI quota: the stock objects, which Windows
  // shares among all processes, and the engine's own device records do not.
  virtual bool Counted() const { return true; }
};

// Windows' default per-process GDI quota (GDIProcessHandleQuota): past it, every call that makes
// a GDI object fails.
constexpr DWORD kGdiProcessQuota = 10000;

// Enters an object; returns null with the last error set when the process holds its quota of GDI
// objects or memory runs out. Handle values never repeat within a process, so a stale handle never
// names a newer object.
void *InsertGdiHandle(std::shared_ptr<GdiObject> object);

// While one lives on a thread, the engine objects the thread makes are the platform's own working
// objects (a bitmap's surface and palette, a brush's realization), which Windows keeps in the
// kernel: they neither count against the quota nor are refused by it.
class InternalGdiObjects {
 public:
  InternalGdiObjects();
  ~InternalGdiObjects();
  InternalGdiObjects(const InternalGdiObjects &) = delete;
  InternalGdiObjects &operator=(const InternalGdiObjects &) = delete;
};

// For GDI objects kept in tables of their own (enhanced metafiles): takes one object of the
// quota (false with the last error set when none is left) and gives it back.
bool TakeGdiQuota();
void ReturnGdiQuota();

// The process's GDI objects that count against the quota, and the most it has held at once.
DWORD GdiObjectCount();
DWORD GdiObjectPeak();

// The object behind a handle when it is of the given type; otherwise null.
std::shared_ptr<GdiObject> ReferenceGdiHandle(const void *handle, GdiObjectType type);

template <class T>
std::shared_ptr<T> ReferenceGdiHandleAs(const void *handle, GdiObjectType type) {
  return std::static_pointer_cast<T>(ReferenceGdiHandle(handle, type));
}

// Takes a handle out of the table; false when it is not there or of another type.
bool RemoveGdiHandle(const void *handle, GdiObjectType type);

}  // namespace zrkv
