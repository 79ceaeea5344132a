// (filled in by the sync area)
#pragma once
#include <winbase.h>
