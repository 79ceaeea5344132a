// The special-colour module. The graphics DLL only loads it and hands its handle to the colour
// module's special-colour operations, which convert as the plain ones; it has no work of its own.
#include <windows.h>

ZRKV_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
