// (filled in by the string area)
#pragma once
#include <winbase.h>
