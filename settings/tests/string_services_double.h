// The interface DLL's string services as the settings tests provide them: strings come from
// whichever module the test names as the string-resource module.
#pragma once
#include <windows.h>

namespace settings_test {
// NULL: no string module is loaded.
void SetTestStringModule(HMODULE module);
}  // namespace settings_test
