// The process's UserPaperTable and the queries over it.
#include <cstring>

#include "ini_grammar.h"
#include "model_queries.h"
#include "section_lock.h"

namespace {

// The interface DLL replaces the table whole while other threads query it; the handle and every
// use of the block go under this lock.
SectionLock& TableLock() {
  // Built on first use, so it is ready even if another file's static constructor gets here early.
  static SectionLock lock;
  return lock;
}
// Null until a table is set, which queries answer with -1.
HGLOBAL g_table = nullptr;

constexpr int kLockAttempts = 10;

// A locked table, released on every path.
class LockedTable {
 public:
  // Leaves usable_ false when the handle is null, cannot be locked or is too small for a header;
  // callers must test usable() before reading rows.
  explicit LockedTable(HGLOBAL table) : table_(table) {
    if (!table_) return;
    for (int i = 0; i < kLockAttempts && !bytes_; ++i) bytes_ = static_cast<BYTE*>(GlobalLock(table_));
    if (!bytes_) return;
    const SIZE_T size = GlobalSize(table_);
    if (size < sizeof(UserPaperHeader)) return;
    memcpy(&header_, bytes_, sizeof header_);
    // The header's count is believed only as far as the block really holds rows.
    const SIZE_T room = (size - sizeof(UserPaperHeader)) / sizeof(UserPaperRow);
    // With a count of 10 in a block that has room for 3 rows, rows_ is 3; a negative count gives
    // 0.
    rows_ = header_.Count < 0 ? 0 : static_cast<int>(static_cast<SIZE_T>(header_.Count) < room ? header_.Count : room);
    usable_ = true;
  }
  // Depends on bytes_, not usable_, because a block too small for its header was still locked.
  ~LockedTable() {
    if (bytes_) GlobalUnlock(table_);
  }
  // A copy would unlock the same block a second time.
  LockedTable(const LockedTable&) = delete;
  LockedTable& operator=(const LockedTable&) = delete;

  bool usable() const { return usable_; }
  const UserPaperHeader& header() const { return header_; }
  int rows() const { return rows_; }
  // The index is not checked here; it must be from 0 to rows() - 1. The name is terminated in the
  // returned copy, leaving the shared block unchanged.
  UserPaperRow row(int i) const {
    UserPaperRow r;
    memcpy(&r, bytes_ + sizeof(UserPaperHeader) + static_cast<size_t>(i) * sizeof r, sizeof r);
    r.Name[USER_PAPER_NAME_CHARS - 1] = 0;
    return r;
  }

 private:
  HGLOBAL table_;
  BYTE* bytes_ = nullptr;
  UserPaperHeader header_ = {};
  int rows_ = 0;
  bool usable_ = false;
};

// Writes one item per row into the caller's buffer, one after the other; a row's item that does
// not fit whole is dropped, and so is everything after it.
class OutWriter {
 public:
  // A null buffer counts as no room, so queries can run for their return value alone.
  OutWriter(void* out, size_t bytes) : out_(static_cast<BYTE*>(out)), room_(out ? bytes : 0) {}
  template <class T>
  void Put(const T& value) {
    static_assert(sizeof value <= sizeof pending_);
    if (pendingBytes_ + sizeof value > sizeof pending_) return;
    memcpy(pending_ + pendingBytes_, &value, sizeof value);
    pendingBytes_ += sizeof value;
  }
  void EndItem() {
    // With 8-byte items and 20 bytes of room, two are written and the third sets full_. Later
    // items are then dropped even if smaller, so the output has no gaps.
    if (!full_ && used_ + pendingBytes_ <= room_) {
      if (pendingBytes_) memcpy(out_ + used_, pending_, pendingBytes_);
      used_ += pendingBytes_;
    } else {
      full_ = true;
    }
    pendingBytes_ = 0;
  }
  // Writes at the start, whatever was written before (the modes that report one value).
  template <class T>
  void PutFirst(const T& value) {
    if (sizeof value <= room_) memcpy(out_, &value, sizeof value);
  }

 private:
  BYTE* out_;
  size_t room_;
  size_t used_ = 0;
  bool full_ = false;
  // Holds the fields of one item until EndItem knows that the whole item fits.
  BYTE pending_[160];
  size_t pendingBytes_ = 0;
};

// The limits themselves are allowed sizes.
bool OutsideLimits(const UserPaperRow& row, const UserSizeLimits& limits) {
  return row.Width > limits.MaxWidth || row.Width < limits.MinWidth || row.Length > limits.MaxLength ||
         row.Length < limits.MinLength;
}

// Keeps at most 12 characters and the terminator.
void CutName(const UserPaperRow& row, WCHAR (&name)[13]) {
  lstrcpynW(name, row.Name, 13);
}

// "%s %s x %smm" with one decimal, or "%s %s x %sin" with hundredths of an inch.
void ListText(const UserPaperRow& row, WCHAR (&text)[UPQ_TEXT_CHARS]) {
  WCHAR name[13];
  CutName(row, name);
  WCHAR width[16], length[16];
  const DWORD w = row.Width < 0 ? 0 : static_cast<DWORD>(row.Width);
  const DWORD l = row.Length < 0 ? 0 : static_cast<DWORD>(row.Length);
  if (row.Unit == 0) {
    FormatDecimal(width, 16, w, 1);
    FormatDecimal(length, 16, l, 1);
  } else {
    // Tenths of a millimetre become hundredths of an inch, rounded by adding half of 254: 2100
    // gives 210127 / 254 = 827, shown as 8.27.
    FormatDecimal(width, 16, (w * 100 + 127) / 254, 2);
    FormatDecimal(length, 16, (l * 100 + 127) / 254, 2);
  }
  // Put copies the whole array to the caller, so the part after the text must be zero too.
  ZeroMemory(text, sizeof text);
  lstrcpynW(text, name, UPQ_TEXT_CHARS);
  lstrcatW(text, TEXT(" "));
  lstrcatW(text, width);
  lstrcatW(text, TEXT(" x "));
  lstrcatW(text, length);
  lstrcatW(text, row.Unit == 0 ? TEXT("mm") : TEXT("in"));
}

}  // namespace

// Swaps under the lock that queries hold for their whole run, so none still uses the old block on
// return. The old handle is given back, not freed, and is the caller's to release.
HGLOBAL SetUserPaperTable(HGLOBAL table) {
  SectionGuard guard(TableLock());
  HGLOBAL old = g_table;
  g_table = table;
  return old;
}

HGLOBAL GetUserPaperTable(void) {
  SectionGuard guard(TableLock());
  return g_table;
}

// Returns -1 without a usable table or when paperId is not found. For most modes, paperId 0 visits
// all rows and returns their unfiltered count; another id visits that row alone and returns the id
// of the next row, or 0 after the last.
SHORT QueryUserPapers(const PrinterInfo* info, int mode, void* out, size_t outBytes, SHORT paperId) {
  SectionGuard guard(TableLock());
  if (!g_table) return -1;
  // Declared after the guard, so it is destroyed first and the block is unlocked while the table
  // lock is still held.
  LockedTable table(g_table);
  if (!table.usable()) return -1;

  const int kind = mode & 0xFF;
  const bool noFilter = (mode & UPQ_NO_FILTER) != 0;
  const bool inverted = (mode & UPQ_INVERT_FILTER) != 0;
  const int count = table.rows();
  OutWriter writer(out, outBytes);

  if (kind == UPQ_COUNT) {
    writer.PutFirst(static_cast<SHORT>(count));
    return count > 0 ? table.row(0).PaperId : 0;
  }
  if (kind == UPQ_HIGHEST_ID) return table.header().HighestId;

  const UserSizeLimits limits = GetUserSizeLimits(info);
  SHORT result;
  int first = 0, last = count;
  if (paperId != 0) {
    int found = -1;
    // If an id occurs twice, the first row wins.
    for (int i = 0; i < count && found < 0; ++i)
      if (table.row(i).PaperId == paperId) found = i;
    if (found < 0) return -1;
    result = found + 1 < count ? table.row(found + 1).PaperId : 0;
    // The high bit reports that the requested paper, not the next one, is outside the model's
    // limits. For the last row this gives 0x8000, which is -32768 as a SHORT.
    if (OutsideLimits(table.row(found), limits)) result = static_cast<SHORT>(result | 0x8000);
    first = found;
    last = found + 1;
  } else {
    result = static_cast<SHORT>(count);
  }

  int running = count;
  for (int i = first; i < last; ++i) {
    const UserPaperRow row = table.row(i);
    // Normally drops rows outside the limits; inverted, it drops those inside. UPQ_NO_FILTER
    // overrides both.
    if (!noFilter && OutsideLimits(row, limits) != inverted) {
      --running;
      continue;
    }
    switch (kind) {
      case UPQ_IDS:
        writer.Put(row.PaperId);
        break;
      case UPQ_TEXTS:
      case UPQ_IDS_TEXTS: {
        if (kind == UPQ_IDS_TEXTS) writer.Put(row.PaperId);
        WCHAR text[UPQ_TEXT_CHARS];
        ListText(row, text);
        writer.Put(text);
        break;
      }
      case UPQ_IDS_SIZES:
        writer.Put(row.PaperId);
        [[fallthrough]];
      case UPQ_SIZES:
        writer.Put(row.Width);
        writer.Put(row.Length);
        break;
      case UPQ_IDS_ROWS:
        writer.Put(row.PaperId);
        [[fallthrough]];
      case UPQ_ROWS:
        writer.Put(row);
        break;
      case UPQ_IDS_KINDS:
        writer.Put(row.PaperId);
        [[fallthrough]];
      case UPQ_KINDS:
        writer.Put(row.Kind);
        break;
      case UPQ_IDS_SIZES_LONG:
        writer.Put(static_cast<LONG>(row.PaperId));
        [[fallthrough]];
      case UPQ_SIZES_LONG:
        writer.Put(static_cast<LONG>(row.Width));
        writer.Put(static_cast<LONG>(row.Length));
        break;
      case UPQ_NAMES: {
        WCHAR name[UPQ_NAME_CHARS] = {};
        WCHAR cut[13];
        CutName(row, cut);
        lstrcpynW(name, cut, UPQ_NAME_CHARS);
        writer.Put(name);
        break;
      }
      case UPQ_UNIT:
        // Each visited row overwrites the same place, so the last one visited remains.
        writer.PutFirst(row.Unit);
        break;
      default:
        break;
    }
    // Modes that put nothing pending pass through here without effect.
    writer.EndItem();
  }
  // Of 5 rows with 2 outside the limits, running is 3, or 2 with the filter inverted. A nonzero
  // count also replaces the result with the first row's id, whether or not that row passed the
  // filter.
  if (kind == UPQ_FITTING_COUNT) {
    writer.PutFirst(static_cast<SHORT>(running));
    if (running != 0) result = count > 0 ? table.row(0).PaperId : 0;
  }
  return result;
}
