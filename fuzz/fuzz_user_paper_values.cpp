// Paper names and sizes as a user types them into the user-defined paper editor, through the
// check that guards what is written into ZRKV.INI: an accepted paper has no comma in its name
// and sizes within the limits that did not wrap on the way, and the size reading agrees with
// the conversion done in 64 bits.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ini_grammar.h"
#include "temp_root.h"
#include "user_papers.h"
#include <zrkv/user.h>

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

struct Editor {
  HWND dialog = nullptr;
  Editor() {
    static zrkv_test::TempSystemRoot root;
    dialog = CreateWindowExW(0, TEXT("#32770"), TEXT(""), WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    for (int id : {IDC_UDEF_WIDTH, IDC_UDEF_LENGTH})
      CreateWindowExW(0, TEXT("EDIT"), TEXT(""), WS_CHILD, 0, 0, 40, 12, dialog, reinterpret_cast<HMENU>(INT_PTR(id)), nullptr, nullptr);
    CreateWindowExW(0, TEXT("BUTTON"), TEXT(""), WS_CHILD | BS_AUTORADIOBUTTON, 0, 0, 40, 12, dialog,
                    reinterpret_cast<HMENU>(INT_PTR(IDC_UDEF_INCH)), nullptr, nullptr);
  }
};

// Up to n characters of the input as text.
size_t Take(const uint8_t*& data, size_t& size, WCHAR* out, size_t n) {
  size_t len = size ? data[0] % (n + 1) : 0;
  if (size) {
    ++data;
    --size;
  }
  if (len > size) len = size;
  for (size_t i = 0; i < len; ++i) out[i] = WCHAR(data[i] < 0x20 ? TEXT('.') : data[i]);
  out[len] = 0;
  data += len;
  size -= len;
  return len;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Editor editor;
  if (size < 5) return 0;
  const bool inches = data[0] & 1;
  const SHORT minimum = SHORT(data[1] << 4), maximum = SHORT(minimum + (data[2] << 6));
  data += 3;
  size -= 3;

  WCHAR width[USER_PAPER_SIZE_CHARS + 1], length[USER_PAPER_SIZE_CHARS + 1], name[USER_PAPER_NAME_CHARS];
  Take(data, size, width, USER_PAPER_SIZE_CHARS);
  Take(data, size, length, USER_PAPER_SIZE_CHARS);
  Take(data, size, name, USER_PAPER_NAME_CHARS - 1);

  // The reading against the same conversion in 64 bits.
  LONG parsed = 0;
  const LONG read = ReadUserPaperSize(width, inches, minimum, maximum);
  Check(read >= 0);
  if (ParseFixedPoint(width, inches ? 2 : 1, &parsed) == 0) {
    if (!inches) {
      Check(read == parsed);
    } else {
      LONGLONG tenths = (LONGLONG(parsed) * 127 + 25) / 50;
      if (tenths > 0x7FFFFFFF) tenths = 0x7FFFFFFF;
      const bool within = parsed >= (minimum * 100 + 127) / 254 && parsed <= (maximum * 100 + 127) / 254;
      Check(within ? read >= minimum && read <= maximum : read == tenths);
    }
  } else {
    Check(read == 0);
  }

  // The whole check on a dialog's fields (a context without a model: limits of 0).
  SetDlgItemTextW(editor.dialog, IDC_UDEF_WIDTH, width);
  SetDlgItemTextW(editor.dialog, IDC_UDEF_LENGTH, length);
  CheckDlgButton(editor.dialog, IDC_UDEF_INCH, inches ? BST_CHECKED : BST_UNCHECKED);
  static SheetContext ctx{};
  UserPaperRow row{};
  lstrcpynW(row.Name, name, USER_PAPER_NAME_CHARS);
  const int result = ValidateUserPaper(editor.dialog, &row, -1, &ctx);
  ZrkvUserClearRecords();
  Check(result >= UDEF_VALID && result <= UDEF_TOO_WIDE);
  if (result == UDEF_VALID) {
    for (const WCHAR* p = row.Name; *p; ++p) Check(*p != TEXT(','));
    Check(row.Width == 0 && row.Length == 0);
  }
  return 0;
}
