// The printer status parser: PJL status replies (a header line, then CODE, DISPLAY and ONLINE
// lines up to a form feed) and the printer's binary status packets, both turned into one list of
// PrinterStatusRecords in global memory.
//
// A reply is whatever the port handed back: any length, any bytes, a block cut in the middle.
// Every scan is bounded by the byte count it was given; nothing is read past it and nothing is
// written into the reply.
#include "printer_status.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr BYTE kLineFeed = 0x0A;
constexpr BYTE kCarriageReturn = 0x0D;
constexpr BYTE kFormFeed = 0x0C;

// A CODE or continuation line carries exactly this many digits.
constexpr int kCodeDigits = 5;

// Index numbers are small in every real reply; a longer run of digits saturates instead of
// wrapping round to a valid-looking index.
constexpr DWORD kIndexLimit = 0xFFFFu;

// One CODE (or continuation) line of the block being read, with the DISPLAY text that belongs to
// it. The text stays in the caller's reply until the record is built.
struct PjlCodeEntry {
  PjlCodeEntry* next = nullptr;
  DWORD index = 0;
  DWORD code = 0;
  const BYTE* display = nullptr;
  DWORD displayLength = 0;
};

// The scratch chain of one block. Entries come from global memory like everything else the
// parser allocates and are freed when the block is done.
class PjlCodeChain {
 public:
  PjlCodeChain() = default;
  PjlCodeChain(const PjlCodeChain&) = delete;
  PjlCodeChain& operator=(const PjlCodeChain&) = delete;
  ~PjlCodeChain() {
    while (first_) {
      PjlCodeEntry* next = first_->next;
      GlobalFree(first_);
      first_ = next;
    }
  }

  PjlCodeEntry* first() const { return first_; }
  PjlCodeEntry* current() const { return current_; }

  // Appends after the current entry and makes the new entry current. FALSE when out of memory.
  bool Append(DWORD index, DWORD code) {
    void* block = GlobalAlloc(GPTR, sizeof(PjlCodeEntry));
    if (!block) return false;
    PjlCodeEntry* entry = new (block) PjlCodeEntry;
    entry->index = index;
    entry->code = code;
    if (current_)
      current_->next = entry;
    else
      first_ = entry;
    current_ = entry;
    return true;
  }

 private:
  PjlCodeEntry* first_ = nullptr;
  PjlCodeEntry* current_ = nullptr;
};

// The signed difference of the first differing bytes; 0 when the ranges agree or count is 0.
int CompareBytes(const BYTE* a, const BYTE* b, DWORD count) {
  for (DWORD i = 0; i < count; ++i)
    if (a[i] != b[i]) return int(a[i]) - int(b[i]);
  return 0;
}

bool StartsWith(const BYTE* text, DWORD length, const char* prefix) {
  DWORD n = DWORD(strlen(prefix));
  return length >= n && CompareBytes(text, reinterpret_cast<const BYTE*>(prefix), n) == 0;
}

bool IsBlank(BYTE c) { return c == ' ' || c == '\t'; }
bool IsDigit(BYTE c) { return c >= '0' && c <= '9'; }

// The length of the line at text including its line feed; 0 when a form feed comes first or no
// line feed is there at all (the block or the reply ends there).
DWORD GetPjlLineLength(const BYTE* text, DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    if (text[i] == kLineFeed) return i + 1;
    if (text[i] == kFormFeed) return 0;
  }
  return 0;
}

// The index in front of "=": digits, spaces and tabs. Returns the position just past the "=",
// or 0 when the "=" is missing or another character comes first. No digits mean index 1.
DWORD ParsePjlIndex(const BYTE* text, DWORD length, DWORD* index) {
  DWORD value = 0;
  for (DWORD i = 0; i < length; ++i) {
    BYTE c = text[i];
    if (c == '=') {
      *index = value ? value : 1;
      return i + 1;
    }
    if (IsDigit(c)) {
      value = value * 10 + DWORD(c - '0');
      if (value > kIndexLimit) value = kIndexLimit;
    } else if (!IsBlank(c)) {
      return 0;
    }
  }
  return 0;
}

// Exactly five digits up to the carriage return; blanks and "=" only around them.
bool ParsePjlCodeDigits(const BYTE* text, DWORD length, DWORD* code) {
  int digits = 0;
  DWORD value = 0;
  for (DWORD i = 0; i < length; ++i) {
    BYTE c = text[i];
    if (c == kCarriageReturn) {
      if (digits != kCodeDigits) return false;
      *code = value;
      return true;
    }
    if (IsDigit(c)) {
      if (digits == kCodeDigits) return false;
      value = value * 10 + DWORD(c - '0');
      ++digits;
    } else if (IsBlank(c) || c == '=') {
      if (digits != 0 && digits != kCodeDigits) return false;
    } else {
      return false;  // a line feed before the carriage return ends up here too
    }
  }
  return false;
}

// The text after "CODE": "[index]=ddddd\r\n".
bool ParsePjlCodeLine(const BYTE* text, DWORD length, DWORD* index, DWORD* code) {
  DWORD at = ParsePjlIndex(text, length, index);
  if (!at) return false;
  return ParsePjlCodeDigits(text + at, length - at, code);
}

// A line after ONLINE= that holds only a five-digit code.
bool ParsePjlCodeContinuation(const BYTE* line, DWORD length, DWORD* code) {
  return ParsePjlCodeDigits(line, length, code);
}

// The text after "DISPLAY": "[index]=" then a quoted, non-empty text before the line's end.
bool ParsePjlDisplayLine(const BYTE* text, DWORD length, DWORD* index, const BYTE** display,
                         DWORD* displayLength) {
  DWORD at = ParsePjlIndex(text, length, index);
  if (!at) return false;
  DWORD open = 0;
  bool opened = false;
  for (DWORD i = at; i < length; ++i) {
    BYTE c = text[i];
    if (c == '"') {
      if (!opened) {
        opened = true;
        open = i + 1;
        continue;
      }
      if (i == open) return false;  // an empty text says nothing
      *display = text + open;
      *displayLength = i - open;
      return true;
    }
    if (c == kCarriageReturn || c == kLineFeed) break;
  }
  return false;  // no text, or a quote left open
}

// The text after "ONLINE": "=" then TRUE or FALSE.
bool ParsePjlOnlineValue(const BYTE* text, DWORD length, DWORD* online) {
  DWORD i = 0;
  while (i < length && text[i] != '=') ++i;
  if (i == length) return false;
  ++i;
  while (i < length && IsBlank(text[i])) ++i;
  if (StartsWith(text + i, length - i, "TRUE")) {
    *online = 1;
    return true;
  }
  if (StartsWith(text + i, length - i, "FALSE")) {
    *online = 0;
    return true;
  }
  return false;
}

// Appends records in reply order.
class RecordList {
 public:
  explicit RecordList(PrinterStatusRecord** head) : tail_(head) {
    while (*tail_) tail_ = &(*tail_)->Next;
  }
  void Append(PrinterStatusRecord* record) {
    *tail_ = record;
    tail_ = &record->Next;
    ++count_;
  }
  DWORD count() const { return count_; }

 private:
  PrinterStatusRecord** tail_;
  DWORD count_ = 0;
};

void FreeSubCodes(PrinterStatusSubCode* sub) {
  while (sub) {
    PrinterStatusSubCode* next = sub->Next;
    GlobalFree(sub);
    sub = next;
  }
}

// One record from a block's chain: the first entry's code and text, every further entry a
// sub-code. NULL when the chain does not start at index 1 or the record cannot be allocated; a
// sub-code that cannot be allocated ends the sub-code list and keeps the record.
PrinterStatusRecord* BuildPrinterStatusRecord(const PjlCodeEntry* first, DWORD kind, DWORD online) {
  if (!first || first->index != 1) return nullptr;
  const SIZE_T size = sizeof(PrinterStatusRecord) + SIZE_T(first->displayLength) + 1;
  auto* record = static_cast<PrinterStatusRecord*>(GlobalAlloc(GPTR, size));
  if (!record) return nullptr;
  record->Size = DWORD(size);
  record->Code = first->code;
  record->Online = online;
  record->Kind = kind;
  if (first->display) {
    char* text = reinterpret_cast<char*>(record) + sizeof(PrinterStatusRecord);
    memcpy(text, first->display, first->displayLength);
    record->Display = text;
    record->DisplayLength = first->displayLength;
  }
  PrinterStatusSubCode** tail = &record->SubCodes;
  for (const PjlCodeEntry* e = first->next; e; e = e->next) {
    const SIZE_T subSize = sizeof(PrinterStatusSubCode) + (e->display ? SIZE_T(e->displayLength) + 1 : 0);
    auto* sub = static_cast<PrinterStatusSubCode*>(GlobalAlloc(GPTR, subSize));
    if (!sub) break;
    sub->Size = DWORD(subSize);
    sub->Index = e->index;
    sub->Code = e->code;
    if (e->display) {
      char* text = reinterpret_cast<char*>(sub) + sizeof(PrinterStatusSubCode);
      memcpy(text, e->display, e->displayLength);
      sub->Display = text;
      sub->DisplayLength = e->displayLength;
    }
    *tail = sub;
    tail = &sub->Next;
  }
  return record;
}

struct PjlHeader {
  const char* text;
  DWORD kind;
};

// Tested in this order: the maker's headers before the standard ones they extend.
constexpr PjlHeader kPjlHeaders[] = {
    {"@PJL INFO ZORSTATUS\r\n", PRINTER_STATUS_KIND_INFO_ZORSTATUS},
    {"@PJL USTATUS ZORDEVICE\r\n", PRINTER_STATUS_KIND_USTATUS_ZORDEVICE},
    {"@PJL INFO STATUS\r\n", PRINTER_STATUS_KIND_INFO_STATUS},
    {"@PJL USTATUS DEVICE\r\n", PRINTER_STATUS_KIND_USTATUS_DEVICE},
    {"@PJL USTATUS TIMED\r\n", PRINTER_STATUS_KIND_USTATUS_TIMED},
};
constexpr char kPjlPageHeader[] = "@PJL USTATUS PAGE\r\n";

// Reads the lines of one block from *pos (just past its header) and appends its record when
// the block closes well. *pos is left at the line that ended the block.
void ParsePjlStatusBlock(const BYTE* data, DWORD length, DWORD* pos, DWORD kind, RecordList* out) {
  PjlCodeChain chain;
  DWORD online = 0;
  DWORD continuation = 0;
  bool onlineSeen = false;
  for (;;) {
    const BYTE* line = data + *pos;
    const DWORD left = length - *pos;
    const DWORD n = GetPjlLineLength(line, left);
    if (n == 0) {
      // The form feed (or the end of the reply) closes the block.
      if (chain.first())
        if (PrinterStatusRecord* record = BuildPrinterStatusRecord(chain.first(), kind, online))
          out->Append(record);
      return;
    }
    if (StartsWith(line, n, "CODE")) {
      DWORD index = 0, code = 0;
      if (!ParsePjlCodeLine(line + 4, n - 4, &index, &code)) return;
      if (index == 1) {
        if (chain.current()) return;  // a second first code: the block is not trusted
      } else if (!chain.current()) {
        return;
      }
      if (!chain.Append(index, code)) return;
    } else if (n > 6 && StartsWith(line, n, "DISPLAY")) {
      DWORD index = 0, textLength = 0;
      const BYTE* text = nullptr;
      if (!ParsePjlDisplayLine(line + 7, n - 7, &index, &text, &textLength)) return;
      PjlCodeEntry* current = chain.current();
      if (!current || current->index != index) return;
      current->display = text;
      current->displayLength = textLength;
    } else if (n > 5 && StartsWith(line, n, "ONLINE")) {
      if (!ParsePjlOnlineValue(line + 6, n - 6, &online)) return;
      onlineSeen = true;
    } else if (onlineSeen && IsDigit(line[0])) {
      DWORD code = 0;
      if (!ParsePjlCodeContinuation(line, n, &code) || !chain.current()) return;
      if (!chain.Append(++continuation, code)) return;
    }
    *pos += n;
  }
}

// The line length at every "@" of the reply, as GetPjlLineLength gives it. The parser steps over
// a line that is not a header one byte at a time, so a line full of "@" would be scanned again
// from each of them; the end of the line is remembered instead, which keeps the parse linear.
class PjlLineEnds {
 public:
  PjlLineEnds(const BYTE* data, DWORD length) : data_(data), length_(length) {}
  DWORD LengthAt(DWORD pos) {
    if (!valid_ || pos > stop_) {
      stop_ = pos;
      while (stop_ < length_ && data_[stop_] != kLineFeed && data_[stop_] != kFormFeed) ++stop_;
      valid_ = true;
    }
    if (stop_ == length_ || data_[stop_] == kFormFeed) return 0;
    return stop_ - pos + 1;
  }

 private:
  const BYTE* data_;
  DWORD length_;
  DWORD stop_ = 0;  // the first line feed or form feed at or after the last position asked
  bool valid_ = false;
};

void ParsePjlStatusReply(const BYTE* data, DWORD length, RecordList* out, DWORD* pageReports) {
  PjlLineEnds lines(data, length);
  DWORD pos = 0;
  while (pos < length) {
    if (data[pos] != '@') {
      ++pos;
      continue;
    }
    const DWORD n = lines.LengthAt(pos);
    if (n == 0) return;
    if (StartsWith(data + pos, n, kPjlPageHeader)) {
      ++*pageReports;
      pos += n;
      continue;
    }
    DWORD kind = 0;
    for (const PjlHeader& h : kPjlHeaders) {
      if (StartsWith(data + pos, n, h.text)) {
        kind = h.kind;
        break;
      }
    }
    if (!kind) {
      ++pos;
      continue;
    }
    pos += n;
    ParsePjlStatusBlock(data, length, &pos, kind, out);
  }
}

// A binary record carries no text, so it is only the header. The 36 bytes of the 32-bit layout
// would be too short for this build's header; the block is sized from the structure itself.
PrinterStatusRecord* NewBinaryStatusRecord(DWORD code, DWORD kind) {
  auto* record = static_cast<PrinterStatusRecord*>(GlobalAlloc(GPTR, sizeof(PrinterStatusRecord)));
  if (!record) return nullptr;
  record->Size = sizeof(PrinterStatusRecord);
  record->Code = code;
  record->Online = 1;
  record->Kind = kind;
  return record;
}

constexpr BYTE kBinaryStatusPacket[] = {0x3C, 0x1D, 0x13, 0x03, 0x44};
constexpr BYTE kBinaryEntryPacket[] = {0x3C, 0x1D, 0x11};
constexpr DWORD kBinaryHeaderLength = 4;
constexpr DWORD kBinaryEntryLength = 3;

void ParseBinaryStatusReply(const BYTE* data, DWORD length, RecordList* out, DWORD* pageReports) {
  DWORD pos = 0;
  while (pos < length) {
    const DWORD left = length - pos;
    if (left < kBinaryHeaderLength) return;
    if (data[pos] != '<') {
      ++pos;
      continue;
    }
    const BYTE* packet = data + pos;
    const DWORD packetLength = DWORD(packet[3]) + kBinaryHeaderLength;
    if (packetLength > left) return;  // cut off: the rest is not a whole packet
    if (packetLength >= sizeof kBinaryStatusPacket + 2 &&
        CompareBytes(packet, kBinaryStatusPacket, sizeof kBinaryStatusPacket) == 0) {
      const DWORD code = DWORD(packet[5]) << 8 | packet[6];
      if (PrinterStatusRecord* record = NewBinaryStatusRecord(code, 1)) out->Append(record);
    } else if (CompareBytes(packet, kBinaryEntryPacket, sizeof kBinaryEntryPacket) == 0) {
      bool recorded = false;
      const DWORD entries = packet[3] / kBinaryEntryLength;
      for (DWORD e = 0; e < entries; ++e) {
        const BYTE* entry = packet + kBinaryHeaderLength + e * kBinaryEntryLength;
        if (entry[0] == 'A' && !recorded) {
          recorded = true;
          const DWORD code = DWORD(entry[1]) << 8 | entry[2];
          if (PrinterStatusRecord* record = NewBinaryStatusRecord(code, 2)) out->Append(record);
        } else if (entry[0] == 'C') {
          ++*pageReports;
        }
      }
    }
    pos += packetLength;
  }
}

}  // namespace

ZRKV_BEGIN_API

DWORD WINAPI GetPrinterResponseDataKind(const BYTE* data, DWORD length) {
  SetLastError(0);
  if (!data || !length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return PRINTER_RESPONSE_NONE;
  }
  for (DWORD pos = 0; pos < length; ++pos) {
    const DWORD left = length - pos;
    if (data[pos] == '@' && StartsWith(data + pos, left, "@PJL")) return PRINTER_RESPONSE_PJL;
    if (data[pos] == '<' && left >= 2 && (data[pos + 1] == 0x1D || data[pos + 1] == 0x1C))
      return PRINTER_RESPONSE_BINARY;
  }
  return PRINTER_RESPONSE_NONE;
}

BOOL WINAPI GetStatusCodeFromReadData(INT* kind, const BYTE* data, DWORD length,
                                      PrinterStatusRecord** list, DWORD* recordCount,
                                      DWORD* pageReports) {
  SetLastError(0);
  if (!kind || !data || !length || !list) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (*kind != PRINTER_RESPONSE_BINARY && *kind != PRINTER_RESPONSE_PJL)
    *kind = INT(GetPrinterResponseDataKind(data, length));

  PrinterStatusRecord* head = nullptr;
  RecordList records(&head);
  DWORD pages = 0;
  if (*kind == PRINTER_RESPONSE_BINARY) {
    ParseBinaryStatusReply(data, length, &records, &pages);
  } else if (*kind == PRINTER_RESPONSE_PJL) {
    ParsePjlStatusReply(data, length, &records, &pages);
  } else {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  if (pageReports) *pageReports = pages;
  if (!head) return FALSE;
  *list = head;
  if (recordCount) *recordCount = records.count();
  return TRUE;
}

BOOL WINAPI StatusBufferFree(PrinterStatusRecord* list) {
  SetLastError(0);
  if (!list) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  while (list) {
    PrinterStatusRecord* next = list->Next;
    FreeSubCodes(list->SubCodes);
    GlobalFree(list);
    list = next;
  }
  return TRUE;
}

ZRKV_END_API
