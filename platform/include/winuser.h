// USER: the string functions of user32, windows, messages, dialogs and the standard controls.
#pragma once
#include <winbase.h>
#include <win32/user_string.h>
#include <win32/user_window.h>
