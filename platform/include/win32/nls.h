// (filled in by the nls area)
#pragma once
#include <winbase.h>
