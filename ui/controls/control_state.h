// The state block of a picture control: a zero-filled movable global block whose handle is
// window long 0, locked for the length of one message.
#pragma once
#include <windows.h>

#include "interface_module.h"

template <class State>
class LockedControlState {
 public:
  explicit LockedControlState(HWND hwnd)
      : block_(reinterpret_cast<HGLOBAL>(GetWindowLongPtrW(hwnd, 0))),
        state_(block_ ? static_cast<State*>(GlobalLock(block_)) : nullptr) {}
  ~LockedControlState() { Unlock(); }
  LockedControlState(const LockedControlState&) = delete;
  LockedControlState& operator=(const LockedControlState&) = delete;

  State* operator->() const { return state_; }
  State* get() const { return state_; }
  explicit operator bool() const { return state_ != nullptr; }
  // Lets go before the parent is told anything: it may destroy the control.
  void Unlock() {
    if (state_) GlobalUnlock(block_);
    state_ = nullptr;
  }

 private:
  HGLOBAL block_;
  State* state_;
};

// WM_NCCREATE's block: FALSE (no window) when it cannot be had.
inline BOOL CreateControlState(HWND hwnd, SIZE_T bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (!block) return FALSE;
  SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(block));
  return TRUE;
}

// The point of a mouse message, signed: a captured mouse reports points left of and above the
// control as negative.
inline POINT MousePoint(LPARAM lParam) { return {SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam))}; }

// WM_COMMAND to the parent: the control's ID with code in lParam.
inline void NotifyParent(HWND hwnd, LPARAM code) {
  SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(WORD(GetDlgCtrlID(hwnd)), 0), code);
}

// The function pointers the controls call through when DllMain found them.
typedef HANDLE(WINAPI* OpenThemeDataFn)(HWND, LPCWSTR);
typedef HRESULT(WINAPI* CloseThemeDataFn)(HANDLE);
typedef HRESULT(WINAPI* DrawThemeBackgroundFn)(HANDLE, HDC, int, int, const RECT*, const RECT*);

inline HANDLE OpenControlTheme(HWND hwnd, LPCWSTR classList) {
  const LateFunctions* late = InterfaceLateFunctions();
  if (!late->ThemesAvailable || !late->OpenThemeData) return nullptr;
  return reinterpret_cast<OpenThemeDataFn>(reinterpret_cast<void*>(late->OpenThemeData))(hwnd, classList);
}
inline void CloseControlTheme(HANDLE* theme) {
  const LateFunctions* late = InterfaceLateFunctions();
  if (*theme && late->CloseThemeData)
    reinterpret_cast<CloseThemeDataFn>(reinterpret_cast<void*>(late->CloseThemeData))(*theme);
  *theme = nullptr;
}
inline void DrawControlTheme(HANDLE theme, HDC dc, int part, int state, const RECT* rect) {
  const LateFunctions* late = InterfaceLateFunctions();
  if (theme && late->DrawThemeBackground)
    reinterpret_cast<DrawThemeBackgroundFn>(reinterpret_cast<void*>(late->DrawThemeBackground))(theme, dc, part, state,
                                                                                              rect, nullptr);
}

// An 8 by 8 checkerboard brush; a monochrome pattern, so it takes the DC's text and background
// colours.
HBRUSH CreateCheckerBrush(void);
