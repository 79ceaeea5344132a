#include "user_paper_table.h"

#include "interface_module.h"
#include "model_queries.h"

#include <vector>

namespace {

// Reads a whole value: the profile call cuts at capacity - 1 without saying so, so a value that
// fills the buffer is read again into a larger one.
std::vector<WCHAR> ReadWholeValue(LPCWSTR section, LPCWSTR key, LPCWSTR path) {
  std::vector<WCHAR> buffer(2048);
  for (;;) {
    DWORD n = GetPrivateProfileStringW(section, key, TEXT(""), buffer.data(), DWORD(buffer.size()), path);
    if (n + 1 < buffer.size() || buffer.size() >= (1u << 20)) {
      buffer.resize(n + 1);
      buffer[n] = 0;
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// A decimal number at p, ended by an optional comma; the value saturates at the 16-bit range.
SHORT ReadField(const WCHAR*& p) {
  bool negative = false;
  if (*p == TEXT('-')) {
    negative = true;
    ++p;
  }
  LONG value = 0;
  while (*p >= TEXT('0') && *p <= TEXT('9')) {
    if (value < 0x10000) value = value * 10 + (*p - TEXT('0'));
    ++p;
  }
  if (*p == TEXT(',')) ++p;
  if (negative) value = -value;
  if (value > 32767) value = 32767;
  if (value < -32768) value = -32768;
  return SHORT(value);
}

void FillRow(UserPaperRow* row, WORD id, const WCHAR* value) {
  row->PaperId = SHORT(id);
  const WCHAR* p = value;
  int n = 0;
  for (; *p && *p != TEXT(','); ++p)
    if (n < USER_PAPER_NAME_CHARS - 1) row->Name[n++] = *p;
  row->Name[n] = 0;
  if (*p == TEXT(',')) ++p;
  row->Width = ReadField(p);
  row->Length = ReadField(p);
  row->Kind = ReadField(p);
  row->Unit = *p == TEXT('1') ? 1 : 0;
}

}  // namespace

void LoadUserPaperKeys(UserPaperKeys* keys) {
  LoadOwnString(IDS_USER_PAPER_SECTION, TEXT("UserDefPaper"), keys->Section, 64);
  LoadOwnString(IDS_USER_PAPER_COUNT_KEY, TEXT("numDefine"), keys->Count, 64);
  LoadOwnString(IDS_USER_PAPER_LIST_KEY, TEXT("PaperEntry"), keys->List, 64);
  LoadOwnString(IDS_USER_PAPER_KEY_FORMAT, TEXT("Paper%d"), keys->PaperFormat, 64);
  LoadOwnString(IDS_USER_PAPER_UPDATE_KEY, TEXT("UpdateNo"), keys->UpdateNo, 64);
}

HGLOBAL BuildUserPaperTable(LPCWSTR iniPath, const UserPaperKeys* keys) {
  INT declared = INT(GetPrivateProfileIntW(keys->Section, keys->Count, 0, iniPath));
  INT updateNo = INT(GetPrivateProfileIntW(keys->Section, keys->UpdateNo, 0, iniPath));
  // The listed IDs first: only IDs of the user-paper range, each once, as the save keeps them.
  // The table is as long as the list, so a hostile count allocates nothing it cannot fill.
  std::vector<WORD> ids;
  if (declared > 0) {
    std::vector<WCHAR> list = ReadWholeValue(keys->Section, keys->List, iniPath);
    std::vector<bool> seen(USER_PAPER_ID_LAST + 1, false);
    const WCHAR* p = list.data();
    while (*p && ids.size() < size_t(declared)) {
      DWORD id = 0;
      while (*p >= TEXT('0') && *p <= TEXT('9')) {
        id = (id * 10 + DWORD(*p - TEXT('0'))) & 0xFFFF;
        ++p;
      }
      if (*p != TEXT(',')) break;
      ++p;
      if (id < PAPER_ID_FIRST_USER || id > USER_PAPER_ID_LAST || seen[id]) continue;
      seen[id] = true;
      ids.push_back(WORD(id));
    }
  }
  HGLOBAL table = GlobalAlloc(GHND | GMEM_SHARE, sizeof(UserPaperHeader) + ids.size() * sizeof(UserPaperRow));
  if (!table) return nullptr;
  BYTE* bytes = static_cast<BYTE*>(GlobalLock(table));
  if (!bytes) {
    GlobalFree(table);
    return nullptr;
  }
  auto* header = reinterpret_cast<UserPaperHeader*>(bytes);
  auto* rows = reinterpret_cast<UserPaperRow*>(bytes + sizeof(UserPaperHeader));
  header->HighestId = PAPER_ID_FIRST_USER;
  size_t taken = 0;
  for (WORD id : ids) {
    WCHAR key[96];
    wsprintfW(key, keys->PaperFormat, INT(id));
    WCHAR value[USER_PAPER_VALUE_CHARS] = {};
    GetPrivateProfileStringW(keys->Section, key, TEXT(""), value, USER_PAPER_VALUE_CHARS, iniPath);
    UserPaperRow* row = &rows[taken++];
    if (!value[0]) continue;  // a deleted paper keeps its place
    FillRow(row, id, value);
    if (row->PaperId > header->HighestId) header->HighestId = row->PaperId;
  }
  header->Count = SHORT(taken);
  header->UpdateNo = SHORT(updateNo);
  GlobalUnlock(table);
  return table;
}

void CreateUserPaperTable(void) {
  // The module's start-up alone builds the table, under the loader's lock and before any other
  // thread can reach the module: it takes no interface lock, which would order that lock under
  // the loader's while the model-data loading loads modules under the interface lock.
  if (!GetUserPaperTable()) {
    UserPaperKeys keys;
    LoadUserPaperKeys(&keys);
    HGLOBAL table = BuildUserPaperTable(SharedIniPath(), &keys);
    if (table) {
      HGLOBAL old = SetUserPaperTable(table);
      if (old) GlobalFree(old);
    }
  }
}

void RefreshUserPaperTable(void) {
  EnterCriticalSection(InterfaceLock());
  UserPaperKeys keys;
  LoadUserPaperKeys(&keys);
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, SharedIniPath());
  SHORT updateNo = SHORT(GetPrivateProfileIntW(keys.Section, keys.UpdateNo, 0, SharedIniPath()));
  bool current = false;
  if (HGLOBAL table = GetUserPaperTable()) {
    if (auto* header = static_cast<const UserPaperHeader*>(GlobalLock(table))) {
      current = header->UpdateNo == updateNo;
      GlobalUnlock(table);
    }
  }
  if (!current) {
    // Readers on other threads see either the old table or the new one: the swap is whole.
    if (HGLOBAL table = BuildUserPaperTable(SharedIniPath(), &keys)) {
      HGLOBAL old = SetUserPaperTable(table);
      if (old) GlobalFree(old);
    }
  }
  LeaveCriticalSection(InterfaceLock());
}
