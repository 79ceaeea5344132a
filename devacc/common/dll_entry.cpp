// The common library's entry point.
#include "common_library.h"

namespace {

// The library's own module handle, kept from process attach.
HINSTANCE g_module = nullptr;

}  // namespace

ZRKV_BEGIN_API

BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

// The loader enters a module through DllMain; the library's entry point is DllEntryPoint.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return DllEntryPoint(instance, reason, reserved);
}

ZRKV_END_API
