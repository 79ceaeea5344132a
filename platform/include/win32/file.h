// (filled in by the file area)
#pragma once
#include <winbase.h>
