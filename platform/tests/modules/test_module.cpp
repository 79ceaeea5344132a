// A small module for the loader tests: its DllMain records each call in the platform's test log
// "dllmain" ("A" attach, "D" detach, "F" a refused attach), which outlives the module.
#include <windows.h>

#include <cstdlib>
#include <string>

#include <zrkv/test_log.h>

namespace {

HINSTANCE g_instance;

void Record(const char* event) {
  ZrkvTestLogAppend("dllmain", event);
}

}  // namespace

ZRKV_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    if (getenv("ZRKV_TEST_DLLMAIN_FAIL")) {
      Record("F");
      return FALSE;
    }
    g_instance = instance;
    // The loader is entered again from inside DllMain, as modules do on Windows.
    WCHAR path[MAX_PATH];
    Record(GetModuleFileNameW(instance, path, MAX_PATH) ? "A" : "a");
  } else if (reason == DLL_PROCESS_DETACH) {
    Record("D");
  }
  return TRUE;
}

ZRKV_EXPORT int TestModuleAdd(int a, int b) { return a + b; }

// The module's own string, through the instance handle DllMain was given.
ZRKV_EXPORT int TestModuleLoadString(UINT id, LPWSTR buffer, int size) {
  return LoadStringW(g_instance, id, buffer, size);
}

// Visible to the compiler but not in the export list: the version script keeps it local.
ZRKV_EXPORT int TestModuleHidden() { return 7; }
