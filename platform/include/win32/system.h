// (filled in by the system area)
#pragma once
#include <winbase.h>
