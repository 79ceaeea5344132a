// The interface DLL's string services that the model-data queries use. They live with the
// resource-module loader in ui/; the settings library only declares them, so the interface DLL
// links the real ones and a test links whichever it needs.
#pragma once
#include <windows.h>

// Copies string `id` of a resource module into out (capacity in characters, always
// NUL-terminated when capacity > 0) and returns the characters copied, 0 when the string is
// missing. A loaded multi-language module is searched in its preferred languages in turn;
// any other module is read with the plain string loader.
int LoadResourceString(HMODULE module, UINT id, WCHAR* out, int capacity);

// The string-resource module "ZRKVS%s.DLL" as the resource-module loader last loaded it;
// NULL until then. Read-only for the settings library.
HMODULE StringResourceModule(void);
