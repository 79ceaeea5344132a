// The safe string functions (StringCch*) the package uses.
#pragma once
#include <windows.h>
#include <win32/strsafe_impl.h>
