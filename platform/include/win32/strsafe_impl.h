// (filled in by the string area)
#pragma once
#include <windows.h>
