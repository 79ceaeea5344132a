// Where a window draws on the headless screen, for GDI's GetDC.
#pragma once
#include <windows.h>

ZRKV_INTERNAL_NAMESPACE {
namespace user {

// The screen position of a window's client area (the DC origin) and the part of the screen it
// may draw on (the client area cut by its parents'). False with ERROR_INVALID_WINDOW_HANDLE for a
// handle that names no window.
bool WindowDcPlacement(HWND hwnd, POINT *origin, RECT *visible);

}  // namespace user
}  // namespace zrkv
