// The free-size dialog the paper page opens for its custom papers: width and length in
// millimetres or inches, and (template 1901) whether the size is an envelope. The sizes are kept
// in 0.1 mm while the dialog runs; an edit the user typed in is taken over when the unit changes
// and at OK, so that switching units back and forth does not round an untouched size away.
#include "dialog_support.h"
#include "ini_grammar.h"
#include "model_queries.h"
#include "paper_options.h"
#include "resource_modules.h"
#include "setup_page.h"
#include "user_papers.h"

#include <imm.h>

#include <memory>

namespace {

// More than either edit takes, so that a pasted long text is cut, never overruns, and its value
// still fits 32 bits.
constexpr int kEditChars = 8;

struct FreeSizeState {
  FreeSizeParams* Request;
  LONG Width;   // 0.1 mm
  LONG Length;
  SHORT Kind;
  BOOL Inches;
};

const CaptionEntry kCaptions[] = {
    {IDC_FREE_WIDTH_LABEL, 2900}, {IDC_FREE_LENGTH_LABEL, 2901}, {IDC_FREE_MM, 2902},
    {IDC_FREE_INCH, 2903},        {IDC_FREE_UNIT_GROUP, 2904},   {IDC_FREE_DEFAULT_SIZE, 2909},
    {IDC_FREE_PAPER, 2910},       {IDC_FREE_ENVELOPE, 2911},     {IDC_FREE_KIND_GROUP, 2912},
    {IDOK, 2210},                 {IDCANCEL, 2211},              {CAPTION_TABLE_END, 0},
};

FreeSizeState* StateOf(HWND dialog) { return reinterpret_cast<FreeSizeState*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

void ShowSize(HWND dialog, int id, LONG tenths, BOOL inches) {
  if (tenths < 0) tenths = 0;
  const LONG shown = inches ? TenthsMmToHundredthsInch(tenths) : tenths;
  WCHAR text[16];
  if (!FormatDecimal(text, 16, DWORD(shown), inches ? 2 : 1)) text[0] = 0;
  SetDlgItemTextW(dialog, id, text);
}

void ShowSizes(HWND dialog, const FreeSizeState* s) {
  ShowSize(dialog, IDC_FREE_WIDTH, s->Width, s->Inches);
  ShowSize(dialog, IDC_FREE_LENGTH, s->Length, s->Inches);
  ShowUserPaperLimits(dialog, IDC_FREE_LIMITS, s->Inches, s->Request->Context);
}

// The edit's number in the unit it is shown in (hundredths of an inch or 0.1 mm); a text that is
// not a number reads as 0.
LONG ReadEdit(HWND dialog, int id, BOOL inches) {
  WCHAR text[kEditChars + 1] = {};
  GetDlgItemTextW(dialog, id, text, kEditChars + 1);
  LONG value = 0;
  if (ParseFixedPoint(text, inches ? 2 : 1, &value) != 0) value = 0;
  return value;
}

// A typed inch value in 0.1 mm: one that lies within the limits (in inches) is clamped to them
// after the conversion, so that a limit shown in inches and typed back stays inside; any other
// is converted as it is and refused later.
LONG InchesToTenths(LONG hundredths, SHORT minimum, SHORT maximum) {
  const LONG tenths = HundredthsInchToTenthsMm(hundredths);
  if (hundredths < TenthsMmToHundredthsInch(minimum) || hundredths > TenthsMmToHundredthsInch(maximum)) return tenths;
  return tenths < minimum ? minimum : tenths > maximum ? maximum : tenths;
}

// Takes over each edit the user changed, read in the unit it is shown in.
void TakeTypedSizes(HWND dialog, FreeSizeState* s) {
  const UserSizeLimits limits = GetUserSizeLimits(&s->Request->Context->Info);
  struct Field {
    int id;
    LONG* value;
    SHORT minimum, maximum;
  } fields[] = {{IDC_FREE_WIDTH, &s->Width, limits.MinWidth, limits.MaxWidth},
                {IDC_FREE_LENGTH, &s->Length, limits.MinLength, limits.MaxLength}};
  for (const Field& f : fields) {
    if (!SendDlgItemMessageW(dialog, f.id, EM_GETMODIFY, 0, 0)) continue;
    const LONG typed = ReadEdit(dialog, f.id, s->Inches);
    *f.value = s->Inches ? InchesToTenths(typed, f.minimum, f.maximum) : typed;
    SendDlgItemMessageW(dialog, f.id, EM_SETMODIFY, FALSE, 0);
  }
}

void SwitchUnit(HWND dialog, FreeSizeState* s, BOOL inches) {
  if (s->Inches == inches) return;
  TakeTypedSizes(dialog, s);
  s->Inches = inches;
  s->Request->Unit = inches ? 1 : 0;
  ShowSizes(dialog, s);
}

void Warn(HWND dialog, const FreeSizeState* s, UINT stringId, int focusId) {
  WCHAR text[256] = {};
  LoadResourceString(s->Request->Context->StringModule, stringId, text, 256);
  MessageBoxW(dialog, text, nullptr, MB_ICONWARNING);
  SetFocus(GetDlgItem(dialog, focusId));
}

void Confirm(HWND dialog, FreeSizeState* s) {
  TakeTypedSizes(dialog, s);
  const SheetContext* ctx = s->Request->Context;
  const UserSizeLimits limits = GetUserSizeLimits(&ctx->Info);
  if (s->Width < limits.MinWidth || s->Width > limits.MaxWidth) {
    Warn(dialog, s, IDS_WIDTH_OUT_OF_RANGE, IDC_FREE_WIDTH);
  } else if (s->Length < limits.MinLength || s->Length > limits.MaxLength) {
    Warn(dialog, s, IDS_LENGTH_OUT_OF_RANGE, IDC_FREE_LENGTH);
  } else if (!(ctx->Info.Flags & PIF_WIDE_USER_DEFINE_PAPER) && s->Width > s->Length) {
    Warn(dialog, s, IDS_WIDTH_ABOVE_LENGTH, IDC_FREE_WIDTH);
  } else {
    // Within the limits, which are 16-bit values themselves.
    s->Request->Width = SHORT(s->Width);
    s->Request->Length = SHORT(s->Length);
    s->Request->Kind = s->Kind;
    EndDialog(dialog, IDOK);
  }
}

BOOL Init(HWND dialog, FreeSizeParams* request) {
  if (!request || !request->Context) return FALSE;
  auto* s = new FreeSizeState{request, request->Width, request->Length, request->Kind, request->Unit != 0};
  SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(s));
  const SheetContext* ctx = request->Context;
  WCHAR title[128] = {};
  if (LoadResourceString(ctx->StringModule, IDS_FREE_SIZE_TITLE, title, 128)) SetWindowTextW(dialog, title);
  if (ctx->DialogFont) SetDialogFont(dialog, ctx->DialogFont);
  SetControlCaptions(dialog, kCaptions, ctx->StringModule);
  CheckRadioButton(dialog, IDC_FREE_MM, IDC_FREE_INCH, s->Inches ? IDC_FREE_INCH : IDC_FREE_MM);
  SendDlgItemMessageW(dialog, IDC_FREE_WIDTH, EM_LIMITTEXT, FREE_WIDTH_CHARS, 0);
  SendDlgItemMessageW(dialog, IDC_FREE_LENGTH, EM_LIMITTEXT, FREE_LENGTH_CHARS, 0);
  ShowSizes(dialog, s);
  if (GetDlgItem(dialog, IDC_FREE_PAPER))
    CheckRadioButton(dialog, IDC_FREE_PAPER, IDC_FREE_ENVELOPE, s->Kind ? IDC_FREE_ENVELOPE : IDC_FREE_PAPER);
  // Sizes are digits and a point: no input method composes them.
  for (int id : {IDC_FREE_WIDTH, IDC_FREE_LENGTH})
    if (HWND edit = GetDlgItem(dialog, id)) ImmAssociateContext(edit, nullptr);
  SetFocus(GetDlgItem(dialog, IDC_FREE_WIDTH));
  return TRUE;
}

}  // namespace

ZRKV_EXPORT INT_PTR CALLBACK DialogDm_FreeSize(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (FilterHelpMessage(message, LOWORD(wParam), lParam)) return TRUE;
  if (message == WM_INITDIALOG) {
    // FALSE once the focus is in the width.
    return Init(dialog, reinterpret_cast<FreeSizeParams*>(lParam)) ? FALSE : TRUE;
  }
  FreeSizeState* s = StateOf(dialog);
  if (message == WM_DESTROY) {
    SetWindowLongPtrW(dialog, DWLP_USER, 0);
    delete s;
    return FALSE;
  }
  if (message != WM_COMMAND) return FALSE;
  const WORD id = LOWORD(wParam);
  if (!s) {
    if (id == IDOK || id == IDCANCEL) EndDialog(dialog, IDCANCEL);
    return TRUE;
  }
  switch (id) {
    case IDC_FREE_MM:
    case IDC_FREE_INCH:
      SwitchUnit(dialog, s, id == IDC_FREE_INCH);
      return TRUE;
    case IDC_FREE_PAPER:
    case IDC_FREE_ENVELOPE:
      s->Kind = id == IDC_FREE_ENVELOPE ? 1 : 0;
      return TRUE;
    case IDC_FREE_DEFAULT_SIZE: {
      SHORT width = 0, length = 0;
      GetPaperSize(&s->Request->Context->Info, int(s->Request->Context->Info.Paper.Order), &width, &length);
      s->Width = width;
      s->Length = length;
      ShowSize(dialog, IDC_FREE_WIDTH, s->Width, s->Inches);
      ShowSize(dialog, IDC_FREE_LENGTH, s->Length, s->Inches);
      return TRUE;
    }
    case IDOK:
      Confirm(dialog, s);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}
