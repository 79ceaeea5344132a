#include "gdi/engine/handles.h"

#include <mutex>
#include <new>
#include <unordered_map>

ZRKV_INTERNAL_NAMESPACE {

namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<ULONG_PTR, std::shared_ptr<GdiObject>> objects;
  // Handles are small even numbers above the kernel's range, like Windows' GDI handles, and
  // never reused.
  ULONG_PTR next = 0x10000;
};

HandleTable &Table() {
  static HandleTable *table = new HandleTable;  // lives to process exit, after every static user
  return *table;
}

}  // namespace

void *InsertGdiHandle(std::shared_ptr<GdiObject> object) {
  if (!object) return nullptr;
  HandleTable &t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  try {
    ULONG_PTR value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<void *>(value);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

std::shared_ptr<GdiObject> ReferenceGdiHandle(const void *handle, GdiObjectType type) {
  HandleTable &t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<ULONG_PTR>(handle));
  if (it == t.objects.end() || it->second->Type() != type) return nullptr;
  return it->second;
}

bool RemoveGdiHandle(const void *handle, GdiObjectType type) {
  std::shared_ptr<GdiObject> released;  // destroyed outside the lock
  HandleTable &t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<ULONG_PTR>(handle));
  if (it == t.objects.end() || it->second->Type() != type) return false;
  released = std::move(it->second);
  t.objects.erase(it);
  return true;
}

}  // namespace zrkv
