// The colour-matching commands that the document events pass to the colour module: two records
// (the general and the black-and-white transform's parameters) copied into the devmode when the
// sheet's settings are applied, each followed by its check byte, so that printing reads no file.
// Both sources are files every user can write: a record that does not fit, does not parse or is
// not all there is stored with length 0, never with bytes of an earlier record.
#include <cstring>
#include <span>

#include "colour_matching.h"
#include "interface_module.h"
#include "sheet_services.h"
#include "devmode.h"
#include "ini_grammar.h"
#include "locator.h"
#include "model_queries.h"

namespace {

constexpr DWORD kRecordBytes = 256;
// 255 data bytes and the check byte fill a record.
constexpr int kMostDataBytes = 255;
constexpr int kCcmFileEntry = 49;
constexpr WCHAR kDefaultRecordFile[] = TEXT("ZVCCM050.BIN");

void StoreRecord(BYTE (&area)[256], SHORT& length, const BYTE* data, int n) {
  std::memset(area, 0, sizeof area);
  if (n > 0) std::memcpy(area, data, size_t(n));
  area[n] = ColorMatchCheckByte(std::span<const BYTE>(data, size_t(n)));
  length = SHORT(n);
}

void ClearRecord(BYTE (&area)[256], SHORT& length) {
  std::memset(area, 0, sizeof area);
  length = 0;
}

}  // namespace

bool ReadColorMatchingRecord(HANDLE file, LONG index, BYTE (&data)[256], int* n) {
  if (index < 0 || index > LONG(0x7FFFFFFF / kRecordBytes)) return false;
  if (SetFilePointer(file, LONG(index * kRecordBytes), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
    return false;
  BYTE block[kRecordBytes];
  DWORD got = 0;
  if (!ReadFile(file, block, kRecordBytes, &got, nullptr) || got < 1) return false;
  const int length = block[0];
  if (got < DWORD(1 + length)) return false;
  std::memcpy(data, block + 1, size_t(length));
  *n = length;
  return true;
}

namespace {

int HexDigit(WCHAR c) {
  if (c >= TEXT('0') && c <= TEXT('9')) return c - TEXT('0');
  if (c >= TEXT('A') && c <= TEXT('F')) return c - TEXT('A') + 10;
  if (c >= TEXT('a') && c <= TEXT('f')) return c - TEXT('a') + 10;
  return -1;
}

}  // namespace

bool ParseColorMatchingHex(LPCWSTR text, BYTE (&data)[256], int* n) {
  int digits = 0;
  while (text[digits]) {
    if (HexDigit(text[digits]) < 0 || digits >= 2 * kMostDataBytes + 1) return false;
    ++digits;
  }
  if (digits == 0 || digits % 2 != 0 || digits > 2 * kMostDataBytes) return false;
  for (int i = 0; i < digits / 2; ++i)
    data[i] = BYTE(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
  *n = digits / 2;
  return true;
}


int LoadColorMatchingCommands(SheetContext* ctx) {
  if (!ctx || !ctx->Private) return 0;
  DriverPrivate* p = ctx->Private;
  LONG first = -1, second = -1;
  ReadColorMatching(ctx->Info.ModelName, p->ColorMatchMode, &first, &second);

  // The record file lies beside the DLL: a name from the locator must be a plain file name.
  WCHAR name[DATA_PATH_CHARS];
  if (GetGeneralEntry(kCcmFileEntry, ctx->Info.ModelName, name, DATA_PATH_CHARS) == 0 || !name[0])
    lstrcpyW(name, kDefaultRecordFile);
  WCHAR path[MAX_PATH * 2];
  GetInterfaceDirectory(path, MAX_PATH);
  HANDLE file = INVALID_HANDLE_VALUE;
  if (IsPlainFileName(name) && path[0] && lstrlenW(path) + lstrlenW(name) < int(ARRAYSIZE(path))) {
    lstrcatW(path, name);
    file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) {
    ClearRecord(p->ColorMatchCmdA, p->ColorMatchCmdALength);
    ClearRecord(p->ColorMatchCmdB, p->ColorMatchCmdBLength);
    return 0;
  }
  BYTE data[256];
  int n = 0;
  int loaded = 1;
  if (ReadColorMatchingRecord(file, first, data, &n)) {
    StoreRecord(p->ColorMatchCmdA, p->ColorMatchCmdALength, data, n);
  } else {
    ClearRecord(p->ColorMatchCmdA, p->ColorMatchCmdALength);
    loaded = 0;
  }
  if (ReadColorMatchingRecord(file, second, data, &n)) {
    StoreRecord(p->ColorMatchCmdB, p->ColorMatchCmdBLength, data, n);
  } else {
    ClearRecord(p->ColorMatchCmdB, p->ColorMatchCmdBLength);
    loaded = 0;
  }
  CloseHandle(file);
  return loaded;
}

int LoadColorMatchingCommandsFromInfo(SheetContext* ctx) {
  if (!ctx || !ctx->Private) return 0;
  DriverPrivate* p = ctx->Private;
  WCHAR infoFile[DATA_PATH_CHARS];
  GetCcmInfoFilePath(ctx->Printer, ctx->Info.ModelName, infoFile, DATA_PATH_CHARS);
  LPCWSTR section = p->CcmSettingKind == 1 ? TEXT("Gamma") : TEXT("Color");

  struct Source {
    LPCWSTR prefix;
    BYTE (*area)[256];
    SHORT* length;
  } const sources[] = {{TEXT("CCMNT"), &p->ColorMatchCmdA, &p->ColorMatchCmdALength},
                       {TEXT("CCMNV"), &p->ColorMatchCmdB, &p->ColorMatchCmdBLength}};
  for (const Source& source : sources) {
    WCHAR key[32];
    wsprintfW(key, TEXT("%s%d"), source.prefix, int(p->CcmSettingNumber));
    // Room for more digits than a record takes, so that a longer value is seen and refused.
    WCHAR text[INI_VALUE_CHARS];
    BYTE data[256];
    int n = 0;
    if (!infoFile[0] || GetPrivateProfileStringW(section, key, TEXT(""), text, INI_VALUE_CHARS, infoFile) == 0 ||
        !ParseColorMatchingHex(text, data, &n)) {
      // The second record is not read after the first failed: it is cleared, not left with
      // the bytes of an earlier setting.
      ClearRecord(*source.area, *source.length);
      if (source.area == &p->ColorMatchCmdA) ClearRecord(p->ColorMatchCmdB, p->ColorMatchCmdBLength);
      return 0;
    }
    StoreRecord(*source.area, *source.length, data, n);
  }
  return 1;
}
