// The printer-data values the renderer reads once per device: band count, conversion budget,
// compression switch, the default font face and the file names of the outside modules.
#include "pdev.h"

namespace {

// A u32 value; false when it is missing or not four bytes long.
bool ReadDword(HANDLE printer, LPCWSTR name, DWORD* value) {
  DWORD type = 0, needed = 0, data = 0;
  const DWORD rc = EngGetPrinterData(printer, const_cast<LPWSTR>(name), &type,
                                     reinterpret_cast<LPBYTE>(&data), sizeof data, &needed);
  if (rc != ERROR_SUCCESS || needed != sizeof data) return false;
  *value = data;
  return true;
}

// A string value into a field of `chars` characters: its size is asked first, then that many
// bytes are read. A value that does not fit with its NUL, or is no whole number of characters,
// counts as unreadable: the field becomes empty. Returns the bytes read.
DWORD ReadString(HANDLE printer, LPCWSTR name, LPWSTR field, DWORD chars) {
  field[0] = 0;
  DWORD type = 0, needed = 0;
  BYTE probe = 0;
  const DWORD rc = EngGetPrinterData(printer, const_cast<LPWSTR>(name), &type, &probe, 0, &needed);
  if ((rc != ERROR_MORE_DATA && rc != ERROR_INSUFFICIENT_BUFFER && rc != ERROR_SUCCESS) || needed == 0 ||
      needed % sizeof(WCHAR) != 0 || needed / sizeof(WCHAR) + 1 > chars)
    return 0;
  DWORD got = 0;
  if (EngGetPrinterData(printer, const_cast<LPWSTR>(name), &type, reinterpret_cast<LPBYTE>(field), needed,
                        &got) != ERROR_SUCCESS ||
      got > needed) {
    field[0] = 0;
    return 0;
  }
  field[got / sizeof(WCHAR)] = 0;
  return got;
}

}  // namespace

void ReadRendererSettings(DriverPdev* pdev) {
  HANDLE printer = pdev->hPrinter;
  DWORD value = 0;

  pdev->cBands = (ReadDword(printer, TEXT("Banding"), &value) && value < 32) ? value : 0;
  pdev->cbDivision = (ReadDword(printer, TEXT("Division"), &value) && value >= 0x10000 && value <= 0x100000)
                         ? value
                         : 0x80000;
  pdev->bJbig = ReadDword(printer, TEXT("DrvComp"), &value) ? (value != 0 ? 1 : 0) : 1;
  pdev->cbDefaultFont = ReadString(printer, TEXT("DefaultFont"), pdev->wszDefaultFont, DEFAULT_FONT_CHARS);
  ReadString(printer, TEXT("ColorModule3"), pdev->wszColorModule, MODULE_NAME_CHARS);
  ReadString(printer, TEXT("SuperColor3"), pdev->wszSpecialColorModule, MODULE_NAME_CHARS);
  ReadString(printer, TEXT("CompressModule3"), pdev->wszCompressModule, MODULE_NAME_CHARS);
}
