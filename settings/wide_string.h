// The one owning string type of the driver's UTF-16 text. It holds WCHAR, so the same code keeps
// char16_t text on this build and wchar_t text on Windows; never spell it as the char16_t string.
#pragma once

#include <windows.h>

#include <string>

using WideString = std::basic_string<WCHAR>;
