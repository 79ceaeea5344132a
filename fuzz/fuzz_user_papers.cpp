// The [UserDefPaper] section of ZRKV.INI, which every user may write, on arbitrary text: the
// table built from it keeps its count within the rows it holds and within its block, and every
// row's name is terminated.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "interface_module.h"
#include "model_queries.h"
#include "profile_fuzz_root.h"
#include "user_paper_table.h"

namespace {

constexpr const char16_t* kFile = u"C:\\Windows\\ZRKV.INI";

zrkv_test::TempSystemRoot& Root() { return ProfileFuzzRoot(); }

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrkv_test::TempSystemRoot& root = Root();
  // Most inputs get the section header, so that the walk is reached.
  std::string text(reinterpret_cast<const char*>(data), size);
  if (size && (data[0] & 1)) text = "[UserDefPaper]\r\n" + text.substr(1);
  root.WriteFile("C/Windows/ZRKV.INI", text);
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, kFile);

  UserPaperKeys keys;
  LoadUserPaperKeys(&keys);
  HGLOBAL table = BuildUserPaperTable(kFile, &keys);
  if (!table) return 0;
  const size_t bytes = GlobalSize(table);
  auto* block = static_cast<const BYTE*>(GlobalLock(table));
  auto* header = reinterpret_cast<const UserPaperHeader*>(block);
  Check(header->Count >= 0 && header->Count <= USER_PAPER_MAX_ROWS);
  Check(sizeof(UserPaperHeader) + size_t(header->Count) * sizeof(UserPaperRow) <= bytes);
  Check(header->HighestId >= PAPER_ID_FIRST_USER || header->HighestId < 0);
  auto* rows = reinterpret_cast<const UserPaperRow*>(block + sizeof(UserPaperHeader));
  for (int i = 0; i < header->Count; ++i) Check(rows[i].Name[USER_PAPER_NAME_CHARS - 1] == 0);
  GlobalUnlock(table);

  // The queries read what the interface DLL hands over.
  HGLOBAL old = SetUserPaperTable(table);
  if (old) GlobalFree(old);
  PrinterInfo info{};
  SHORT ids[USER_PAPER_MAX_ROWS];
  QueryUserPapers(&info, UPQ_IDS | UPQ_NO_FILTER, ids, sizeof ids, 0);
  return 0;
}
