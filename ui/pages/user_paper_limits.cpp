// The limit labels of the user-defined paper dialogs.
#include "user_papers.h"

#include "ini_grammar.h"
#include "model_queries.h"

void ShowUserPaperLimits(HWND dialog, int firstId, BOOL inches, const SheetContext* ctx) {
  const UserSizeLimits limits = GetUserSizeLimits(&ctx->Info);
  const SHORT values[4] = {limits.MaxLength, limits.MinLength, limits.MaxWidth, limits.MinWidth};
  for (int i = 0; i < 4; ++i) {
    const LONG tenths = values[i] < 0 ? 0 : values[i];
    // Hundredths of an inch, rounded to the nearest: 0.1 mm * 100 / 254.
    const DWORD shown = inches ? DWORD((tenths * 100 + 127) / 254) : DWORD(tenths);
    WCHAR text[16];
    if (!FormatDecimal(text, 16, shown, inches ? 2 : 1)) text[0] = 0;
    SetDlgItemTextW(dialog, firstId + i, text);
  }
}
