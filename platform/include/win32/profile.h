// (filled in by the profile area)
#pragma once
#include <winbase.h>
