// The Windows API as the package sees it.
#pragma once
#include <winerror.h>
#include <windef.h>
#include <winbase.h>
#include <wingdi.h>
#include <winnls.h>
#include <winuser.h>
#include <winreg.h>
#include <winver.h>
