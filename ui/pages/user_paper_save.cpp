// The save of the user-defined paper editor's result: ZRKV.INI's [UserDefPaper] section and the
// process's user-paper table.
//
// Every user writes the section, and so may another process between this one's editor and its
// save. The save therefore runs under a named mutex, rereads the section there, and builds the
// new list from what the file holds then: the editor's papers in its order, then every other
// paper of the file (those outside this model's limits, those beyond the editor's 32 and those
// another process added meanwhile), and new IDs are chosen against that same file.
#include <windows.h>

#include <climits>
#include <string>
#include <vector>

#include "preview_controls.h"
#include "resource_modules.h"
#include "saved_settings.h"
#include "setup_lists.h"
#include "setup_page.h"
#include "summaries.h"
#include "named_mutex_hold.h"
#include "ui_services.h"
#include "user_paper_table.h"
#include "user_papers.h"

namespace {

constexpr DWORD kSaveMutexWait = 30000;
constexpr SHORT kHighestBeforeReuse = 532;
constexpr int kIdSpace = 0x8000;
#define USER_PAPER_SAVE_MUTEX TEXT("ZRKV user-defined papers")
#define IDC_PAPER_KIND_TEXT 2525
#define IDS_PAPER_KIND_PAPER 2100
#define IDS_PAPER_KIND_ENVELOPE 2101

class InterfaceLockHold {
 public:
  InterfaceLockHold() { EnterCriticalSection(InterfaceLock()); }
  ~InterfaceLockHold() { LeaveCriticalSection(InterfaceLock()); }
  InterfaceLockHold(const InterfaceLockHold&) = delete;
  InterfaceLockHold& operator=(const InterfaceLockHold&) = delete;
};

// The new section and table, built whole before anything is written.
struct SavePlan {
  std::vector<UserPaperRow> Rows;      // the new table in order
  std::vector<UserPaperRow> Written;   // rows whose key is rewritten
  std::vector<SHORT> Emptied;          // deleted papers' keys
  SHORT Highest = PAPER_ID_FIRST_USER;
};

// The ID of a new paper: the next after the highest while that stays below 532, then the lowest
// free one from 276 up. 0 when every ID is taken.
SHORT NextFreeId(std::vector<char>& taken, SHORT* highest) {
  int id = 0;
  if (*highest < kHighestBeforeReuse) {
    for (int candidate = *highest + 1; candidate < kIdSpace && !id; ++candidate)
      if (!taken[size_t(candidate)]) id = candidate;
  } else {
    for (int candidate = PAPER_ID_FIRST_USER; candidate < kIdSpace && !id; ++candidate)
      if (!taken[size_t(candidate)]) id = candidate;
  }
  if (!id) return 0;
  taken[size_t(id)] = 1;
  if (id > *highest) *highest = SHORT(id);
  return SHORT(id);
}

bool BuildPlan(SavePlan* plan) {
  const std::vector<UserPaperRow> table = SnapshotUserPapers();
  const SHORT highest = QueryUserPapers(nullptr, UPQ_HIGHEST_ID, nullptr, 0, 0);
  plan->Highest = highest > PAPER_ID_FIRST_USER ? highest : SHORT(PAPER_ID_FIRST_USER);
  std::vector<char> taken(kIdSpace, 0), placed(kIdSpace, 0);
  auto tableRow = [&](SHORT id) -> const UserPaperRow* {
    for (const UserPaperRow& row : table)
      if (row.PaperId == id) return &row;
    return nullptr;
  };
  for (const UserPaperRow& row : table)
    if (row.PaperId > 0) {
      taken[size_t(row.PaperId)] = 1;
      if (row.PaperId > plan->Highest) plan->Highest = row.PaperId;
    }

  const LONG count = UserPaperResultCount();
  for (LONG i = 0; i < count; ++i) {
    const SHORT id = UserPaperResultId(i);
    UserPaperRow row;
    if (FindPendingUserPaper(&row, id) == 0) {
      if (id < 0) {
        row.PaperId = NextFreeId(taken, &plan->Highest);
        if (!row.PaperId) continue;  // no ID left: the paper cannot be stored
      } else if (id < PAPER_ID_FIRST_USER || placed[size_t(id)]) {
        continue;
      }
      placed[size_t(row.PaperId)] = 1;
      plan->Rows.push_back(row);
      plan->Written.push_back(row);
    } else if (id >= PAPER_ID_FIRST_USER && !placed[size_t(id)]) {
      // Unchanged: the file's row, as another process may have left it. A paper that process
      // deleted stays deleted.
      if (const UserPaperRow* current = tableRow(id)) {
        placed[size_t(id)] = 1;
        plan->Rows.push_back(*current);
      }
    }
  }
  // Everything else the file holds, in its order.
  for (const UserPaperRow& row : table) {
    if (row.PaperId < PAPER_ID_FIRST_USER || placed[size_t(row.PaperId)] || IsDeletedUserPaper(row.PaperId)) continue;
    placed[size_t(row.PaperId)] = 1;
    plan->Rows.push_back(row);
  }
  for (LONG i = 0; i < DeletedUserPaperCount(); ++i) {
    const SHORT id = DeletedUserPaperId(i);
    if (id >= PAPER_ID_FIRST_USER && !placed[size_t(id)]) plan->Emptied.push_back(id);
  }
  return true;
}

HGLOBAL NewTable(const SavePlan& plan, SHORT updateNo) {
  HGLOBAL block = GlobalAlloc(GHND | GMEM_SHARE, sizeof(UserPaperHeader) + plan.Rows.size() * sizeof(UserPaperRow));
  if (!block) return nullptr;
  BYTE* bytes = static_cast<BYTE*>(GlobalLock(block));
  if (!bytes) {
    GlobalFree(block);
    return nullptr;
  }
  UserPaperHeader header = {plan.Highest, SHORT(plan.Rows.size()), updateNo};
  memcpy(bytes, &header, sizeof header);
  if (!plan.Rows.empty()) memcpy(bytes + sizeof header, plan.Rows.data(), plan.Rows.size() * sizeof(UserPaperRow));
  GlobalUnlock(block);
  return block;
}

void WriteKey(const UserPaperKeys& keys, SHORT id, LPCWSTR value) {
  WCHAR key[96];
  wsprintfW(key, keys.PaperFormat, INT(id));
  WritePrivateProfileStringW(keys.Section, key, value, SharedIniPath());
}

void WriteNumber(const UserPaperKeys& keys, LPCWSTR key, INT value) {
  WCHAR text[16];
  wsprintfW(text, TEXT("%d"), value);
  WritePrivateProfileStringW(keys.Section, key, text, SharedIniPath());
}

bool WriteUserPapers() {
  NamedMutexHold mutex(USER_PAPER_SAVE_MUTEX, kSaveMutexWait);
  if (!mutex.held()) return false;
  InterfaceLockHold lock;
  RefreshUserPaperTable();

  UserPaperKeys keys;
  LoadUserPaperKeys(&keys);
  SavePlan plan;
  std::basic_string<WCHAR> entry;
  HGLOBAL table = nullptr;
  INT updateNo = 0;
  try {
    if (!BuildPlan(&plan)) return false;
    for (const UserPaperRow& row : plan.Rows) {
      WCHAR id[16];
      wsprintfW(id, TEXT("%d,"), INT(row.PaperId));
      entry += id;
    }
    // Readers only ask whether the number changed, so at the largest number it starts again at 1
    // rather than overflowing into a negative one.
    updateNo = INT(GetPrivateProfileIntW(keys.Section, keys.UpdateNo, 0, SharedIniPath()));
    updateNo = updateNo < INT_MAX ? updateNo + 1 : 1;
    table = NewTable(plan, SHORT(updateNo));
  } catch (const std::bad_alloc&) {
    table = nullptr;
  }
  // Short of memory nothing is written.
  if (!table) return false;

  for (const UserPaperRow& row : plan.Written) {
    WCHAR name[USER_PAPER_NAME_CHARS];
    lstrcpynW(name, row.Name, USER_PAPER_NAME_CHARS);
    WCHAR value[USER_PAPER_VALUE_CHARS];
    wsprintfW(value, TEXT("%s,%d,%d,%d,%d"), name, INT(row.Width), INT(row.Length), INT(row.Kind), INT(row.Unit));
    WriteKey(keys, row.PaperId, value);
  }
  for (SHORT id : plan.Emptied) WriteKey(keys, id, TEXT(""));
  WritePrivateProfileStringW(keys.Section, keys.List, entry.c_str(), SharedIniPath());
  WriteNumber(keys, keys.Count, INT(plan.Rows.size()));
  WriteNumber(keys, keys.UpdateNo, updateNo);
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, SharedIniPath());

  if (HGLOBAL old = SetUserPaperTable(table)) GlobalFree(old);
  return true;
}

// The dialog that opened the editor shows the new papers, and a user paper in the devmode
// takes its stored size and kind.
void RefreshOwner(HWND owner, SheetContext* ctx) {
  DriverDevmode* dm = ctx->Current;
  if (!dm || !ctx->Private) return;
  if (GetDlgItem(owner, IDC_SETUP_PAPER_SIZE)) FillPaperSizeList(owner, ctx);
  const SHORT paper = dm->dm.dmPaperSize;
  if (FindPaperRow(&ctx->Info, paper) == -2) {
    SHORT kind = 0, size[2] = {};
    QueryUserPapers(&ctx->Info, UPQ_KINDS, &kind, sizeof kind, paper);
    QueryUserPapers(&ctx->Info, UPQ_SIZES, size, sizeof size, paper);
    const bool landscape = dm->dm.dmOrientation == DMORIENT_LANDSCAPE;
    dm->dm.dmPaperWidth = landscape ? size[1] : size[0];
    dm->dm.dmPaperLength = landscape ? size[0] : size[1];
    ctx->Private->UserPaperKind = kind ? 1 : 0;
    WCHAR text[128] = {};
    if (LoadResourceString(ctx->StringModule, kind ? IDS_PAPER_KIND_ENVELOPE : IDS_PAPER_KIND_PAPER, text, 128))
      SetDlgItemTextW(owner, IDC_PAPER_KIND_TEXT, text);
  }
  UpdateLayoutPreview(owner, ctx);
  ShowPaperSummary(owner, ctx, IDC_SETUP_PAPER_SUMMARY);
  if (IsFixedSettingSelected(ctx)) SelectCurrentSetting(owner, ctx);
}

}  // namespace

BOOL SaveUserPapers(HWND owner, SheetContext* ctx) {
  if (!ctx) return FALSE;
  const INT_PTR answer = ResourceDialogBox(ctx->Instance, ctx->DialogModule, IDD_USER_PAPER_EDITOR, owner,
                                           DialogDm_UdefPaper, reinterpret_cast<LPARAM>(ctx));
  const bool saved = answer == IDOK && UserPaperResultCount() >= 0 && WriteUserPapers();
  FreeUserPaperWork();
  if (saved && owner) RefreshOwner(owner, ctx);
  return saved ? TRUE : FALSE;
}
