// (filled in by the memory area)
#pragma once
#include <winbase.h>
