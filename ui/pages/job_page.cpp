// The job options page of the document sheet.
#include "sheet_services.h"

INT_PTR CALLBACK JobOptionDlgProc(HWND d, UINT m, WPARAM, LPARAM l) { return InterimPageProc(d, m, l); }
