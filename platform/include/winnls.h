// National language support: code pages and locale information.
#pragma once
#include <winbase.h>
#include <win32/nls.h>
