// The text name of a registry value type. The common library's writers give it as the class of
// the keys they create, and the language monitor does the same with its own keys.
#pragma once
#include <windows.h>

// "REG_SZ" ... "REG_RESOURCE_LIST"; any other type is "REG_NONE".
LPCSTR GetRegTypeName(DWORD type);
