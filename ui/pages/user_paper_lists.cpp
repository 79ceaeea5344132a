// The user-defined paper editor's working lists (pending rows, deleted IDs, the result) and the
// check of a typed paper.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ini_grammar.h"
#include "ui_services.h"
#include "user_papers.h"

namespace {

// Keeps the paper editor's unsaved work in three process-wide global memory blocks, each a small
// header followed by an array, and turns typed sizes into checked rows. Edits go into the pending
// rows, removed table papers into the deleted IDs, and the final order into the result, which the
// save then reads together with the other two. A missing block counts as an empty list, so the
// readers work before anything was stored. Table papers have positive IDs and papers not yet saved
// have negative ones. The blocks must be freed only after the save has read them.
constexpr LONG kPendingFirstCapacity = 32;
constexpr LONG kPendingGrowth = 16;
constexpr LONG kIdListGrowth = 16;

// The rows follow this header directly. A row whose PaperId is 0 is a free slot, so zero-filled
// memory is already a valid empty list.
struct PendingHeader {
  LONG Capacity;
  LONG Live;
  // Slots ever handed out, counted from the start. Freeing a row lowers Live but not this, so
  // searches still reach the rows behind the gap.
  LONG Used;
};

// A list of paper IDs in movable global memory: count, capacity, then the IDs.
struct IdListHeader {
  LONG Count;
  LONG Capacity;
};

HGLOBAL g_pending = nullptr;
HGLOBAL g_deleted = nullptr;
HGLOBAL g_result = nullptr;

// A locked global block, unlocked on every path.
template <class Header>
class Locked {
 public:
  // A null block or a failed lock leaves bytes_ null. Test the object before calling header() or
  // items(), which do not check.
  explicit Locked(HGLOBAL block) : block_(block), bytes_(block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr) {}
  ~Locked() {
    if (bytes_) GlobalUnlock(block_);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  explicit operator bool() const { return bytes_ != nullptr; }
  Header* header() const { return reinterpret_cast<Header*>(bytes_); }
  template <class Item>
  Item* items() const {
    return reinterpret_cast<Item*>(bytes_ + sizeof(Header));
  }

 private:
  HGLOBAL block_;
  BYTE* bytes_;
};

bool CreatePending() {
  if (g_pending) return true;
  // GHND zero-fills the block, so Live and Used start at 0 and only Capacity has to be set.
  g_pending = GlobalAlloc(GHND, sizeof(PendingHeader) + kPendingFirstCapacity * sizeof(UserPaperRow));
  if (!g_pending) return false;
  Locked<PendingHeader> list(g_pending);
  if (!list) return false;
  list.header()->Capacity = kPendingFirstCapacity;
  return true;
}

// Grows an ID list so that one more ID fits; creates it with room for `first` IDs.
bool MakeRoomForId(HGLOBAL* block, LONG first) {
  if (!*block) {
    if (first < 1) first = 1;
    *block = GlobalAlloc(GHND, sizeof(IdListHeader) + size_t(first) * sizeof(SHORT));
    if (!*block) return false;
    Locked<IdListHeader> list(*block);
    if (!list) return false;
    list.header()->Capacity = first;
    return true;
  }
  // The counts are copied out and the lock released before the block is resized, because resizing
  // may move it and leave a locked pointer stale.
  LONG count = 0, capacity = 0;
  {
    Locked<IdListHeader> list(*block);
    if (!list) return false;
    count = list.header()->Count;
    capacity = list.header()->Capacity;
  }
  if (count < capacity) return true;
  const LONG grown = capacity + kIdListGrowth;
  HGLOBAL bigger = GlobalReAlloc(*block, sizeof(IdListHeader) + size_t(grown) * sizeof(SHORT), GMEM_MOVEABLE | GMEM_ZEROINIT);
  // A failed GlobalReAlloc leaves the old block valid, so the handle is replaced only on success
  // and the IDs collected so far survive.
  if (!bigger) return false;
  *block = bigger;
  Locked<IdListHeader> list(*block);
  if (!list) return false;
  list.header()->Capacity = grown;
  return true;
}

void FreeBlock(HGLOBAL* block) {
  if (*block) GlobalFree(*block);
  *block = nullptr;
}

// Exactly the same code units: names are compared with case.
bool SameText(LPCWSTR a, LPCWSTR b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

void Warn(HWND dialog, const SheetContext* ctx, UINT id) {
  WCHAR text[256] = {};
  LoadResourceString(ctx->StringModule, id, text, 256);
  MessageBoxW(dialog, text, nullptr, MB_OK | MB_ICONWARNING);
}

// The model's paper names up to their first blank: "A4 (210 x 297 mm)" is taken as "A4".
bool IsModelPaperWord(const SheetContext* ctx, LPCWSTR name) {
  const int count = ctx->Info.Paper.Count;
  for (int row = 0; row < count; ++row) {
    WCHAR display[128] = {};
    if (!GetPaperDisplayName(&ctx->Info, row, display, sizeof display, 0, 0, 0)) continue;
    display[127] = 0;
    for (WCHAR* p = display; *p; ++p)
      if (*p == TEXT(' ')) {
        *p = 0;
        break;
      }
    // A display name that starts with a blank is empty after the cut and must not match an empty
    // typed name.
    if (display[0] && SameText(display, name)) return true;
  }
  return false;
}

// A name another paper already has: a live pending row, or a table paper that was neither
// deleted nor changed in the editor (a changed one goes by its pending name). The paper's own
// rows do not count, so that a name edited and typed back is not refused.
bool IsUserPaperNameTaken(LPCWSTR name, SHORT ownId) {
  {
    Locked<PendingHeader> list(g_pending);
    if (list) {
      const UserPaperRow* rows = list.items<UserPaperRow>();
      for (LONG i = 0; i < list.header()->Used && i < list.header()->Capacity; ++i) {
        if (rows[i].PaperId == 0 || (ownId != 0 && rows[i].PaperId == ownId)) continue;
        WCHAR other[USER_PAPER_NAME_CHARS];
        // The copy cuts the stored name to the length at which ValidateUserPaper cuts the typed
        // one, so both are compared under the same limit.
        lstrcpynW(other, rows[i].Name, USER_PAPER_NAME_CHARS);
        if (SameText(other, name)) return true;
      }
    }
  }
  const std::vector<UserPaperRow> rows = SnapshotUserPapers();
  UserPaperRow pending;
  for (const UserPaperRow& row : rows) {
    if (row.PaperId == 0 || row.PaperId == ownId || IsDeletedUserPaper(row.PaperId)) continue;
    // The loop above has already compared this paper's pending name. If paper 300 was renamed from
    // "Box" to "Card", "Box" is free again and "Card" is taken.
    if (FindPendingUserPaper(&pending, row.PaperId) == 0) continue;
    if (SameText(row.Name, name)) return true;
  }
  return false;
}

LONG Clamp(LONG v, LONG lo, LONG hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// Asks for the count first, then for the rows. An empty vector means either no papers or no memory
// for them.
std::vector<UserPaperRow> SnapshotUserPapers(void) {
  SHORT count = 0;
  QueryUserPapers(nullptr, UPQ_COUNT, &count, sizeof count, 0);
  std::vector<UserPaperRow> rows;
  if (count <= 0) return rows;
  try {
    rows.resize(size_t(count));
  } catch (const std::bad_alloc&) {
    return {};
  }
  // If the second query fills fewer rows than were counted, the rest keep PaperId 0, which the
  // callers skip.
  ZeroMemory(rows.data(), rows.size() * sizeof(UserPaperRow));
  QueryUserPapers(nullptr, UPQ_ROWS | UPQ_NO_FILTER, rows.data(), rows.size() * sizeof(UserPaperRow), 0);
  return rows;
}

// Returns the ID under which the row was stored. 0 means that nothing was stored, which covers
// failures as well as every PENDING_FREE, successful or not.
LONG EditPendingUserPapers(int operation, const UserPaperRow* row) {
  if (!row || operation < PENDING_STORE || operation > PENDING_FREE) return 0;
  if (!CreatePending()) return 0;
  LONG slot = -1;
  {
    Locked<PendingHeader> list(g_pending);
    if (!list) return 0;
    PendingHeader* h = list.header();
    UserPaperRow* rows = list.items<UserPaperRow>();
    if (operation != PENDING_ADD_NEW && row->PaperId != 0) {
      for (LONG i = 0; i < h->Used && i < h->Capacity; ++i)
        if (rows[i].PaperId == row->PaperId) {
          if (operation == PENDING_STORE) {
            rows[i] = *row;
            return row->PaperId;
          }
          // Zeroing sets PaperId to 0, which marks the slot as free for the reuse search below.
          ZeroMemory(&rows[i], sizeof rows[i]);
          --h->Live;
          return 0;
        }
    }
    // Freeing a row that is not there leaves the list as it is.
    if (operation == PENDING_FREE || (operation == PENDING_STORE && row->PaperId == 0)) return 0;
    // Unused slots at the end are taken first; freed ones are searched for only when none is left.
    if (h->Used < h->Capacity) {
      slot = h->Used++;
    } else if (h->Live < h->Capacity) {
      for (LONG i = 0; i < h->Capacity && slot < 0; ++i)
        if (rows[i].PaperId == 0) slot = i;
    }
    if (slot >= 0) {
      rows[slot] = *row;
      // A new paper's provisional ID is the complement of its slot: slot 0 gives -1, slot 5 gives
      // -6. It is negative, so it cannot equal a table paper's ID, and BuildPlan replaces it with
      // a real one.
      if (operation == PENDING_ADD_NEW) rows[slot].PaperId = SHORT(~slot);
      ++h->Live;
      return rows[slot].PaperId;
    }
  }
  // Every slot is live: room for 16 more, zero-filled.
  LONG capacity = 0;
  {
    Locked<PendingHeader> list(g_pending);
    if (!list) return 0;
    capacity = list.header()->Capacity;
  }
  const LONG grown = capacity + kPendingGrowth;
  // Capacity runs 32, 48, 64 and so on, so the largest allowed is 32752 and the lowest provisional
  // ID is -32752, which still fits a SHORT.
  if (grown > 0x7FFF) return 0;  // provisional IDs are 16-bit
  HGLOBAL bigger = GlobalReAlloc(g_pending, sizeof(PendingHeader) + size_t(grown) * sizeof(UserPaperRow),
                                 GMEM_MOVEABLE | GMEM_ZEROINIT);
  if (!bigger) return 0;
  g_pending = bigger;
  Locked<PendingHeader> list(g_pending);
  if (!list) return 0;
  PendingHeader* h = list.header();
  h->Capacity = grown;
  // Used equals the old capacity here, so this is the first of the added rows.
  slot = h->Used++;
  UserPaperRow* rows = list.items<UserPaperRow>();
  rows[slot] = *row;
  if (operation == PENDING_ADD_NEW) rows[slot].PaperId = SHORT(~slot);
  ++h->Live;
  return rows[slot].PaperId;
}

// Returns 0 when found and -1 when not; row may be null to test for presence only.
int FindPendingUserPaper(UserPaperRow* row, SHORT id) {
  // 0 marks free slots, so searching for it would return an empty row.
  if (id == 0) return -1;
  Locked<PendingHeader> list(g_pending);
  if (!list || list.header()->Live <= 0) return -1;
  const UserPaperRow* rows = list.items<UserPaperRow>();
  for (LONG i = 0; i < list.header()->Used && i < list.header()->Capacity; ++i)
    if (rows[i].PaperId == id) {
      if (row) *row = rows[i];
      return 0;
    }
  return -1;
}

LONG PendingUserPaperCapacity(void) {
  Locked<PendingHeader> list(g_pending);
  return list ? list.header()->Capacity : 0;
}

BOOL AddDeletedUserPaper(SHORT id) {
  // Papers with provisional IDs exist only in the pending list, so there is no table paper to
  // record as deleted.
  if (id <= 0) return FALSE;
  if (IsDeletedUserPaper(id)) return TRUE;
  // The first allocation has room for every table paper plus one, for example 6 IDs for 5 papers.
  if (!MakeRoomForId(&g_deleted, LONG(SnapshotUserPapers().size()) + 1)) return FALSE;
  Locked<IdListHeader> list(g_deleted);
  if (!list) return FALSE;
  list.items<SHORT>()[list.header()->Count++] = id;
  return TRUE;
}

BOOL IsDeletedUserPaper(SHORT id) {
  Locked<IdListHeader> list(g_deleted);
  if (!list) return FALSE;
  for (LONG i = 0; i < list.header()->Count; ++i)
    if (list.items<SHORT>()[i] == id) return TRUE;
  return FALSE;
}

LONG DeletedUserPaperCount(void) {
  Locked<IdListHeader> list(g_deleted);
  return list ? list.header()->Count : 0;
}

SHORT DeletedUserPaperId(LONG index) {
  Locked<IdListHeader> list(g_deleted);
  return list && index >= 0 && index < list.header()->Count ? list.items<SHORT>()[index] : 0;
}

// The old result is dropped first, so after a failure there is no result at all. ids may be null
// when count is 0.
BOOL SetUserPaperResult(const SHORT* ids, LONG count) {
  FreeBlock(&g_result);
  if (count < 0) return FALSE;
  g_result = GlobalAlloc(GHND, sizeof(IdListHeader) + size_t(count) * sizeof(SHORT));
  if (!g_result) return FALSE;
  Locked<IdListHeader> list(g_result);
  if (!list) {
    FreeBlock(&g_result);
    return FALSE;
  }
  list.header()->Count = count;
  list.header()->Capacity = count;
  if (count) memcpy(list.items<SHORT>(), ids, size_t(count) * sizeof(SHORT));
  return TRUE;
}

// -1 means no result was set, while 0 is a valid empty list. SaveUserPapers writes only when this
// is not negative.
LONG UserPaperResultCount(void) {
  Locked<IdListHeader> list(g_result);
  return list ? list.header()->Count : -1;
}

SHORT UserPaperResultId(LONG index) {
  Locked<IdListHeader> list(g_result);
  return list && index >= 0 && index < list.header()->Count ? list.items<SHORT>()[index] : 0;
}

void FreeUserPaperWork(void) {
  FreeBlock(&g_pending);
  FreeBlock(&g_deleted);
  FreeBlock(&g_result);
}

// Returns tenths of a millimetre. Text that does not parse and negative values become 0, which is
// left to the caller's limit check.
LONG ReadUserPaperSize(LPCWSTR text, BOOL inches, SHORT minimum, SHORT maximum) {
  LONG value = 0;
  if (ParseFixedPoint(text, inches ? 2 : 1, &value) != 0 || value < 0) value = 0;
  if (!inches) return value;
  // Hundredths of an inch -> 0.1 mm. Seven digits of inches are more tenths than 32 bits hold,
  // so the result saturates; a value outside the limits keeps its size, so it is refused rather
  // than wrapped into range.
  const LONGLONG converted = (LONGLONG(value) * 127 + 25) / 50;
  const LONG tenths = converted > 0x7FFFFFFF ? LONG(0x7FFFFFFF) : LONG(converted);
  // The limits are rounded just as ShowUserPaperLimits shows them, so a limit typed as displayed
  // is accepted. A minimum of 900 shows as 354 hundredths, which converts back to 899 and is
  // clamped to 900.
  const LONG lo = (LONG(minimum) * 100 + 127) / 254, hi = (LONG(maximum) * 100 + 127) / 254;
  return value >= lo && value <= hi ? Clamp(tenths, minimum, maximum) : tenths;
}

// Warns about the first failure found and returns its code; a null row or ctx gives UDEF_BAD_NAME
// with no message. Sizes not selected in `what` are taken from the row but still checked against
// the limits.
int ValidateUserPaper(HWND dialog, UserPaperRow* row, int what, const SheetContext* ctx) {
  if (!row || !ctx) return UDEF_BAD_NAME;
  if (what & UDEF_CHECK_NAME) {
    WCHAR name[USER_PAPER_NAME_CHARS];
    lstrcpynW(name, row->Name, USER_PAPER_NAME_CHARS);
    if (IsModelPaperWord(ctx, name) || IsUserPaperNameTaken(name, row->PaperId)) {
      Warn(dialog, ctx, IDS_UDEF_NAME_TAKEN);
      return UDEF_BAD_NAME;
    }
    // The name is the first field of a comma-separated value: a comma anywhere would shift the
    // sizes when the row is read back.
    for (const WCHAR* p = name; *p; ++p)
      if (*p == TEXT(',')) {
        Warn(dialog, ctx, IDS_UDEF_COMMA);
        return UDEF_BAD_NAME;
      }
  }
  const BOOL inches = IsDlgButtonChecked(dialog, IDC_UDEF_INCH) == BST_CHECKED;
  // The unit only records how sizes are typed and shown; Width and Length stay in tenths of a
  // millimetre either way.
  row->Unit = inches ? 1 : 0;
  const UserSizeLimits limits = GetUserSizeLimits(&ctx->Info);
  LONG width = row->Width, length = row->Length;
  WCHAR text[USER_PAPER_SIZE_CHARS + 1];
  if (what & UDEF_CHECK_WIDTH) {
    text[0] = 0;
    GetDlgItemTextW(dialog, IDC_UDEF_WIDTH, text, USER_PAPER_SIZE_CHARS + 1);
    width = ReadUserPaperSize(text, inches, limits.MinWidth, limits.MaxWidth);
  }
  if (what & UDEF_CHECK_LENGTH) {
    text[0] = 0;
    GetDlgItemTextW(dialog, IDC_UDEF_LENGTH, text, USER_PAPER_SIZE_CHARS + 1);
    length = ReadUserPaperSize(text, inches, limits.MinLength, limits.MaxLength);
  }
  // Both are checked in 32 bits before they are narrowed into the row.
  const bool widthFits = width >= limits.MinWidth && width <= limits.MaxWidth;
  const bool lengthFits = length >= limits.MinLength && length <= limits.MaxLength;
  // Each size that fits is stored even when the other is refused, so the row may be partly updated
  // on an error return.
  if (widthFits) row->Width = SHORT(width);
  if (lengthFits) row->Length = SHORT(length);
  if (!widthFits) {
    Warn(dialog, ctx, IDS_UDEF_WIDTH_RANGE);
    return UDEF_BAD_WIDTH;
  }
  if (!lengthFits) {
    Warn(dialog, ctx, IDS_UDEF_LENGTH_RANGE);
    return UDEF_BAD_LENGTH;
  }
  // Without this flag a paper may be square but not wider than long. Both sizes are already in the
  // row when this refuses it.
  if (!(ctx->Info.Flags & PIF_WIDE_USER_DEFINE_PAPER) && width > length) {
    Warn(dialog, ctx, IDS_UDEF_WIDE);
    return UDEF_TOO_WIDE;
  }
  return UDEF_VALID;
}

// The buffer's size is not passed in, so the caller must provide room for the cut name, both
// numbers and the unit.
void FormatUserPaperLine(const UserPaperRow* row, LPWSTR line) {
  WCHAR name[USER_PAPER_NAME_EDIT_CHARS + 1];
  lstrcpynW(name, row->Name, USER_PAPER_NAME_EDIT_CHARS + 1);
  const DWORD w = row->Width < 0 ? 0 : DWORD(row->Width), l = row->Length < 0 ? 0 : DWORD(row->Length);
  WCHAR width[16] = {}, length[16] = {};
  if (row->Unit) {
    // Tenths of a millimetre to hundredths of an inch, rounded: 2794 gives 279527 / 254 = 1100, or
    // 11 inches.
    FormatDecimal(width, 16, (w * 100 + 127) / 254, 2);
    FormatDecimal(length, 16, (l * 100 + 127) / 254, 2);
  } else {
    FormatDecimal(width, 16, w, 1);
    FormatDecimal(length, 16, l, 1);
  }
  wsprintfW(line, row->Unit ? TEXT("%s %s x %sin") : TEXT("%s %s x %smm"), name, width, length);
}
