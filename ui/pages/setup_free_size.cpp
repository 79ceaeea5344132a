// The free-size dialog of the paper page in its first form: it shows the custom size the page
// hands it and ends with OK or Cancel, leaving the size as it was.
#include "setup_page.h"

ZRKV_EXPORT INT_PTR CALLBACK DialogDm_FreeSize(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}
