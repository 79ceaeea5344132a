// An extension's option report on arbitrary text, as the device options page and the option
// detection read it: "Installed" keeps to its eight bits and gives one to five trays, every
// listed part fits its row, the rows of one key follow it, and no key the page leaves out shows.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device_page.h"
#include "profile_fuzz_root.h"

namespace {

constexpr const char16_t* kFile = u"C:\\Users\\Report\\ZRNETEXT.DAT";
constexpr const char16_t* kPrinter = u"Printer";

zrkv_test::TempSystemRoot& Root() { return ProfileFuzzRoot(); }

void Check(bool ok) {
  if (!ok) abort();
}

struct RowCheck {
  int rows = 0;
  bool keyed = false;  // a key row came before
};

void CheckRow(LPCWSTR key, LPCWSTR part, LPARAM param) {
  auto* check = reinterpret_cast<RowCheck*>(param);
  Check(key != nullptr && part != nullptr && lstrlenW(part) < 256);
  Check(lstrcmpiW(key, u"Installed") != 0 && lstrcmpiW(key, u"ZOR Network Extension") != 0);
  if (key[0]) check->keyed = true;
  Check(check->keyed);
  ++check->rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrkv_test::TempSystemRoot& root = Root();
  std::string text(reinterpret_cast<const char*>(data), size);
  if (size && (data[0] & 1)) text = "[Printer]\r\n" + text.substr(1);
  root.WriteFile("C/Users/Report/ZRNETEXT.DAT", text);
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, kFile);

  const DWORD installed = ReadInstalledOptions(kFile, kPrinter);
  Check(installed <= 0xFF);
  const int trays = TrayCountFromInstalled(installed);
  Check(trays >= 1 && trays <= 5);
  RowCheck check;
  ReadOptionReportRows(kFile, kPrinter, CheckRow, reinterpret_cast<LPARAM>(&check));
  return 0;
}
