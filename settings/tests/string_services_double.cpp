// The two string services of the interface DLL, standing in for the resource-module loader: a
// module's strings are read with the plain string loader.
#include "string_services_double.h"

#include "ui_services.h"

namespace {
HMODULE g_stringModule = nullptr;
}

int LoadResourceString(HMODULE module, UINT id, WCHAR* out, int capacity) {
  if (!out || capacity <= 0) return 0;
  out[0] = 0;
  if (!module) return 0;
  return LoadStringW(module, id, out, capacity);
}

HMODULE StringResourceModule(void) { return g_stringModule; }

namespace settings_test {
void SetTestStringModule(HMODULE module) { g_stringModule = module; }
}  // namespace settings_test
