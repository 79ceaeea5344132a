// The PJL status dialogue on local ports: the status header injected into each job, the status,
// memory and density-adjustment queries, and the turning of every status reply into the current
// code, the spooler's status bits and the shared block's code list.
#include <cstring>

#include "port_context.h"
#include "printer_status.h"

namespace zrdmn {

namespace {

constexpr char kUel[] = "\x1B%-12345X";
// Counts the escape byte and the eight characters after it, without the string's terminator.
constexpr DWORD kUelLength = 9;
constexpr char kUstatusPrefix[] = "@PJL USTATUS ";
constexpr char kDeviceOn1[] = "DEVICE=ON\n";
constexpr char kDeviceOn2[] = "ZORDEVICE=ON\n";
constexpr char kInfoStatus[] = "@PJL INFO STATUS\r\n";
constexpr char kInfoZorStatus[] = "@PJL INFO ZORSTATUS\r\n";
constexpr char kDinquire[] = "@PJL DINQUIRE ZORXFERADJUSTDCS\r\n";
// The 32 bytes include CR and LF, so a comparison over this length also proves that the echoed
// line ended there.
constexpr DWORD kDinquireLength = 32;
constexpr char kInfoConfig[] = "@PJL INFO CONFIG\r\n";
constexpr char kInfoMemory[] = "@PJL INFO MEMORY\r\n";
// Both memory queries are 18 bytes with their CR LF. They are sent, copied and compared by this
// length without a look at the text, so a query of another length needs its own constant.
constexpr DWORD kQueryLineLength = 18;
constexpr char kInstalledKey[] = "MEMORY=";
constexpr char kAvailableKey[] = "TOTAL=";

constexpr DWORD kReplyWaitMs = 10000;
constexpr DWORD kMemoryQueryMs = 20000;
constexpr DWORD kAdjustDcsQueryMs = 10000;
constexpr DWORD kQueryPauseMs = 100;
constexpr int kQuestionWriteAttempts = 8;

// Appends text to a buffer known to be large enough (the builders check the 256 bytes first).
class Builder {
 public:
  explicit Builder(BYTE* out) : out_(out) {}
  void Add(const char* text) { Add(text, DWORD(strlen(text))); }
  void Add(const char* text, DWORD n) {
    std::memcpy(out_ + length_, text, n);
    length_ += n;
  }
  DWORD length() const { return length_; }

 private:
  BYTE* out_;
  DWORD length_ = 0;
};

// Writes through the port monitor; the count the port monitor claims is clamped to what was given.
DWORD WriteToPort(PortContext* context, const BYTE* bytes, DWORD length, BOOL* ok) {
  // Starts at 0, so that a port monitor that fails without setting the count is taken as having
  // written nothing.
  DWORD written = 0;
  *ok = context->portMonitor.pfnWritePort(context->portMonitorHandle, const_cast<LPBYTE>(bytes), length, &written);
  return written > length ? length : written;
}

// The layout is the code, the secondary if there is one, a 0, the further codes and two closing 0
// entries. Code 100 with secondary 200 and further codes 300 and 400 gives 100, 200, 0, 300, 400,
// 0, 0 and a codeCount of 7; without the secondary it is 100, 0, 300, 400, 0, 0 and 6.
void WriteCodeList(PortContext* context, DWORD code, DWORD secondary, const PrinterStatusSubCode* rest) {
  SharedBlockAccess block(context);
  if (!block.ok()) return;
  std::memset(block->codeList, 0, sizeof block->codeList);
  block->codeCount = 0;
  block->codeList[0] = code;
  DWORD next;
  if (secondary) {
    block->codeList[1] = secondary;
    block->codeList[2] = 0;
    next = 3;
  } else {
    block->codeList[1] = 0;
    next = 2;
  }
  // The bound keeps two entries free for the closing zeros: the last code may go to
  // kCodeListEntries - 3, and codes beyond that are dropped.
  for (const PrinterStatusSubCode* s = rest; s && next <= kCodeListEntries - 3; s = s->Next)
    block->codeList[next++] = s->Code;
  block->codeList[next] = 0;
  block->codeList[next + 1] = 0;
  block->codeCount = next + 2;
}

bool IsAdjustDcsChar(BYTE c) { return (c >= '0' && c <= '9') || c == ' ' || c == ',' || c == '.'; }

// The memory queries: UEL alone, then the query line, then the replies until the echo comes.
LONG QueryMemory(PortContext* context, const char* query, const char* key) {
  if (!WritePortRaw(context, kUel, kUelLength)) return -1;
  context->flags |= PF_REPLY_PENDING;
  if (!WritePortRaw(context, query, kQueryLineLength)) return -1;
  DWORD start = GetTickCount();
  for (;;) {
    Sleep(kQueryPauseMs);
    DWORD count = 0;
    if (!WaitForReply(context, ReplyBuffer, kReplyBufferSize, &count, kReplyWaitMs)) return -1;
    if (count) {
      // ApplyPjlReply sets the length it is given to 0, so it gets a copy; count is still needed
      // for the memory scan.
      DWORD consumed = count;
      ApplyPjlReply(context, ReplyBuffer, &consumed);
      // An echo whose value is missing or unreadable also ends the query, with -1. Only a reply
      // without the echo, such as a bare status message, keeps the loop waiting.
      LONG value = -1;
      if (ScanMemoryReply(ReplyBuffer, count, query, key, &value)) return value;
    }
    // Tested between waits, not during one, so the last wait may run past this limit.
    if (GetTickCount() - start >= kMemoryQueryMs) return -1;
  }
}

}  // namespace

// With mode 2 and the adjustment inquiry the header is 9 + 13 + 13 + 21 + 32 + 9 = 97 bytes, well
// within the size asked for here. In a mode other than 1 or 2, without the inquiry, just the two
// UELs remain. A return of 0 means that no header is to be sent.
DWORD BuildPjlStatusHeader(const PortContext* context, BYTE* buffer, DWORD size) {
  if (context->jobKind == 1 || !buffer || size < kStatusBufferSize) return 0;
  Builder b(buffer);
  b.Add(kUel, kUelLength);
  if (context->headerMode == 1) {
    b.Add(kUstatusPrefix);
    b.Add(kDeviceOn1);
    b.Add(kInfoStatus);
  } else if (context->headerMode == 2) {
    b.Add(kUstatusPrefix);
    b.Add(kDeviceOn2);
    b.Add(kInfoZorStatus);
  }
  if (context->adjustDcs) b.Add(kDinquire);
  b.Add(kUel, kUelLength);
  return b.length();
}

// Unlike the header, which adds no status lines for an unknown mode, this asks for ZORSTATUS in
// every mode but 1.
DWORD BuildStatusQuery(const PortContext* context, BYTE* buffer, DWORD size) {
  if (context->jobKind == 1 || !buffer || size < kStatusBufferSize) return 0;
  Builder b(buffer);
  b.Add(kUel, kUelLength);
  b.Add(context->headerMode == 1 ? kInfoStatus : kInfoZorStatus);
  b.Add(kUel, kUelLength);
  return b.length();
}

// Can be called again after a short write: headerBytesSent says where to go on. If 40 of 97 bytes
// went out, the next call sends the remaining 57 from offset 40. The header is built anew each
// time, so headerMode and adjustDcs must not change until it has gone out whole.
int WriteStatusHeader(PortContext* context, DWORD* headerBytesSent) {
  BYTE header[kStatusBufferSize];
  DWORD length = BuildPjlStatusHeader(context, header, sizeof header);
  if (!length) return 0;
  // Keeps the subtraction below from wrapping when the count is larger than the header.
  if (*headerBytesSent > length) *headerBytesSent = length;
  BOOL ok = FALSE;
  DWORD written = WriteToPort(context, header + *headerBytesSent, length - *headerBytesSent, &ok);
  *headerBytesSent += written;
  if (*headerBytesSent == length) {
    context->flags |= PF_REPLY_PENDING;
    return 1;
  }
  // A write that failed keeps the port monitor's reason; a short one has none.
  if (ok) SetLastError(0);
  return 0;
}

// A short write counts as a failure and is not continued here, unlike the status header.
int SendStatusQuery(PortContext* context) {
  BYTE query[kStatusBufferSize];
  DWORD length = BuildStatusQuery(context, query, sizeof query);
  if (!length) return 0;
  BOOL ok = FALSE;
  return WriteToPort(context, query, length, &ok) == length;
}

// The ranges are tried before the exact rows, and the first match wins. A row whose low or code is
// 0 ends its table, so code 0 is never found; a null table is skipped. On a miss, out is left
// untouched.
int FindStatusCode(DWORD code, const RangeStatusRow* ranges, const ExactStatusRow* exact, StatusLookup* out) {
  for (const RangeStatusRow* r = ranges; r && r->low; ++r) {
    if (r->low <= code && code <= r->high) {
      *out = StatusLookup{code, r->status, r->level};
      return 1;
    }
  }
  for (const ExactStatusRow* e = exact; e && e->code; ++e) {
    if (e->code == code) {
      *out = StatusLookup{code, e->status, e->level};
      return 1;
    }
  }
  return 0;
}

// Fills out in every case: a return of 0 only says that no table knew the code and that the online
// state alone chose the result. The order of the tables matters, since a code listed in two of
// them takes its status from the earlier one.
int LookupStatusCode(DWORD code, DWORD online, StatusLookup* out) {
  if (FindStatusCode(code, nullptr, kTableA, out)) return 1;
  if (FindStatusCode(code, kTableBRanges, kTableBExact, out)) return 1;
  // Reached only for codes that tables A and B do not list. Code 41150, for example, is a manual
  // feed warning while the printer is online and an alarm otherwise.
  if (code >= 41100 && code <= 41199) {
    *out = StatusLookup{code, PRINTER_STATUS_MANUAL_FEED, online == 1 ? STATUS_LV_WARNING : STATUS_LV_ALARM};
    return 1;
  }
  if (FindStatusCode(code, kTableCRanges, kTableCExact, out)) return 1;
  if (online == 1)
    *out = StatusLookup{code, 0, STATUS_LV_WARNING};
  else
    *out = StatusLookup{code, PRINTER_STATUS_NOT_AVAILABLE, STATUS_LV_ALARM};
  return 0;
}

// The secondary code is reported when there is one, except when the printer is not online and the
// main code is in table C: then the main code itself is reported.
DWORD SelectReportedCode(DWORD code, DWORD secondary, DWORD online) {
  if (!secondary) return code;
  StatusLookup lookup;
  if (online != 1 && FindStatusCode(code, kTableCRanges, kTableCExact, &lookup)) return code;
  return secondary;
}

DWORD PublishPrinterStatus(PortContext* context, DWORD code, DWORD online) {
  // Stays in force until the printer is known to report its status; before that the code is not
  // looked up at all.
  DWORD bits = PRINTER_STATUS_NOT_AVAILABLE;
  if (context->flags & PF_STATUS_CAPABLE) {
    StatusLookup lookup;
    LookupStatusCode(code, online, &lookup);
    bits = lookup.status;
  }
  if (context->jobKind == 2) {
    if (!context->printerHandle) OpenPrinterForStatus(context);
    // At level 0 with PRINTER_CONTROL_SET_STATUS the spooler takes the pointer argument as the
    // status bits themselves, hence the cast from a number.
    if (context->printerHandle && context->printerAccess == 2 &&
        SetPrinterA(context->printerHandle, 0, reinterpret_cast<LPBYTE>(ULONG_PTR(bits)), PRINTER_CONTROL_SET_STATUS))
      context->flags |= PF_PRINTER_STATUS_SET;
  }
  // Kept whether or not the spooler was told, so it holds the bits last worked out, not proof that
  // SetPrinterA succeeded.
  context->publishedStatus = bits;
  return bits;
}

// Reads the reply; the context's status stays as it was, so that callers compare the result
// with what they held before the reply (a multi-record reply that clears an error must still
// count as a change).
int UpdateStatusFromPjlReply(PortContext* context, const BYTE* reply, DWORD* length, DWORD* code,
                             DWORD* secondary, DWORD* online) {
  INT kind = PRINTER_RESPONSE_PJL;
  PrinterStatusRecord* list = nullptr;
  DWORD records = 0;
  int result = 0;
  if (reply && *length &&
      GetStatusCodeFromReadData(&kind, reply, *length, &list, &records, nullptr) && list) {
    DWORD lastCode = 0, lastSecondary = 0, lastOnline = *online;
    const PrinterStatusSubCode* rest = nullptr;
    // The last record decides the code, the secondary and the online state, while rest stays with
    // the last record that had sub-codes. If code 100 with sub-codes 200 (Index 2) and 300 is
    // followed by a bare code 101, the result is code 101, secondary 0 and the list 101, 0, 300,
    // 0, 0.
    for (const PrinterStatusRecord* r = list; r; r = r->Next) {
      lastSecondary = 0;
      if (r->SubCodes) {
        if (r->SubCodes->Index == 2) {
          lastSecondary = r->SubCodes->Code;
          rest = r->SubCodes->Next;
        } else {
          rest = r->SubCodes;
        }
      }
      // A record without sub-codes keeps the further codes of an earlier record.
      lastCode = r->Code;
      lastOnline = r->Online;
    }
    // Must come before StatusBufferFree, because rest points into the list. Without further codes
    // the block's code list is not rewritten here.
    if (rest) WriteCodeList(context, lastCode, lastSecondary, rest);
    StatusBufferFree(list);
    result = 1;
    *code = lastCode;
    *secondary = lastSecondary;
    *online = lastOnline;
    StoreBlockStatus(context, lastCode, lastSecondary, lastOnline);
  }
  *length = 0;
  return result;
}

// The result says that the reply held a status, not that the status changed. The length is 0
// afterwards even when nothing was recognised, so a caller that still needs it passes a copy.
int ApplyPjlReply(PortContext* context, const BYTE* reply, DWORD* length) {
  if (!*length) return 0;
  DWORD code = 0, secondary = 0;
  // The online state is written straight into the context, whereas the codes go to locals so that
  // they can be compared with the old ones below.
  int result = UpdateStatusFromPjlReply(context, reply, length, &code, &secondary, &context->online);
  if (result && (code != context->statusCode || secondary != context->secondaryCode)) {
    context->statusCode = code;
    context->secondaryCode = secondary;
    if (context->jobKind == 2)
      PublishPrinterStatus(context, SelectReportedCode(code, secondary, context->online), context->online);
  }
  return result;
}

// Returns 0 when the query's echo is not in the reply, and 1 once it is, with value -1 if no
// usable number follows. After the echo, a line "MEMORY=65536" ended by CR gives 65536. The
// largest number taken is 0xFFFFFFFE, because 0xFFFFFFFF would read as -1 in a LONG.
int ScanMemoryReply(const BYTE* reply, DWORD length, const char* query, const char* key, LONG* value) {
  DWORD keyLength = DWORD(strlen(key));
  for (DWORD i = 0; i + kQueryLineLength <= length; ++i) {
    if (reply[i] != '@' || std::memcmp(reply + i, query, kQueryLineLength) != 0) continue;
    *value = -1;
    DWORD line = i + kQueryLineLength;
    while (line < length) {
      // The key must stand at the start of a line; the remaining length is checked first so that
      // the comparison stays inside the reply.
      if (length - line >= keyLength && std::memcmp(reply + line, key, keyLength) == 0) {
        ULONGLONG number = 0;
        for (DWORD p = line + keyLength; p < length; ++p) {
          BYTE c = reply[p];
          if (c == '\r') {
            *value = LONG(DWORD(number));
            return 1;
          }
          if (c < '0' || c > '9') return 1;
          number = number * 10 + (c - '0');
          // A value past 32 bits is not a memory size this interface can carry.
          if (number > 0xFFFFFFFEull) return 1;
        }
        return 1;  // no CR: the value never ended
      }
      const BYTE* lf = static_cast<const BYTE*>(std::memchr(reply + line, '\n', length - line));
      if (!lf) break;
      line = DWORD(lf - reply) + 1;
    }
    return 1;
  }
  return 0;
}

// The value is the run of digits, spaces, commas and dots right after the echoed inquiry, and it
// must be non-empty and end in CR. With the echo at offset 0 and "1,2,3" and a CR behind it, start
// is 32 and valueLength 5.
int ScanAdjustDcsReply(const BYTE* reply, DWORD length, DWORD* start, DWORD* valueLength) {
  DWORD i = 0;
  while (i < length) {
    const BYTE* at = static_cast<const BYTE*>(std::memchr(reply + i, '@', length - i));
    if (!at) return 0;
    i = DWORD(at - reply);
    const BYTE* lf = static_cast<const BYTE*>(std::memchr(reply + i, '\n', length - i));
    if (!lf) return 0;
    DWORD end = DWORD(lf - reply);  // the LF
    // A form feed between the '@' and the end of its line ends the whole search, not just this
    // line.
    if (std::memchr(reply + i, '\f', end - i)) return 0;
    if (end + 1 - i >= kDinquireLength && std::memcmp(reply + i, kDinquire, kDinquireLength) == 0) {
      DWORD p = end + 1;
      while (p < length && IsAdjustDcsChar(reply[p])) ++p;
      if (p >= length || reply[p] != '\r' || p == end + 1) return 0;
      *start = end + 1;
      *valueLength = p - (end + 1);
      return 1;
    }
    i = end + 1;
  }
  return 0;
}

// With out null the value is still stored and its length reported. A buffer that is too small
// fails before anything is stored, and what is copied has no terminator.
int ExtractAdjustDcsReply(PortContext* context, const BYTE* reply, DWORD length, BYTE* out, DWORD capacity,
                          DWORD* outLength) {
  DWORD start = 0, n = 0;
  if (!reply || !ScanAdjustDcsReply(reply, length, &start, &n)) return 0;
  if (out) {
    if (n > capacity) return 0;
    std::memcpy(out, reply + start, n);
  }
  if (outLength) *outLength = n;
  StoreAdjustDcs(context, context->portName, reply + start, n);
  return 1;
}

namespace {

// Ties a request bit to the line that asks for it, the key that starts its answer and the name it
// is stored under. Sending and reading both walk this table, so they agree on what a bit means.
struct MemoryValue {
  DWORD bit;
  const char* query;
  const char* key;
  const char* name;  // under the printer's data
};
constexpr MemoryValue kMemoryValues[] = {
    {DEFER_INSTALLED_MEMORY, kInfoConfig, kInstalledKey, "Installed Memory"},
    {DEFER_AVAILABLE_MEMORY, kInfoMemory, kAvailableKey, "Available Memory"},
};

}  // namespace

// Returns the bits whose values were found and passed on to be stored. An unreadable or unfinished
// value leaves its bit out, so the caller can try again with more of the reply.
DWORD KeepMemoryAnswers(PortContext* context, const BYTE* reply, DWORD length, DWORD wanted) {
  DWORD found = 0;
  for (const MemoryValue& m : kMemoryValues) {
    LONG value = -1;
    if (!(wanted & m.bit) || !ScanMemoryReply(reply, length, m.query, m.key, &value) || value == -1) continue;
    // Brings back sizes above the range of a LONG: 3221225472 comes out of the scan as -1073741824
    // and is the original number again here.
    DWORD bytes = DWORD(value);
    StoreDriverDataValue(context, context->printerName, m.name, REG_DWORD, &bytes, sizeof bytes);
    found |= m.bit;
  }
  return found;
}

DWORD SendMemoryQuestions(PortContext* context, DWORD wanted, bool aheadOfData, DWORD limitMs) {
  // The questions go out together, as the single queries would send them one after the other
  // (a UEL, then the query line); ahead of a job's data a closing UEL ends the PJL block, as the
  // status header's does, so that the printer takes what follows as the job.
  BYTE questions[2 * (kUelLength + kQueryLineLength) + kUelLength];
  DWORD length = 0;
  // Both questions with the closing UEL take 2 * 27 + 9 = 63 bytes, exactly the size of the array,
  // so another row in the table needs a larger one.
  for (const MemoryValue& m : kMemoryValues) {
    if (!(wanted & m.bit)) continue;
    std::memcpy(questions + length, kUel, kUelLength);
    std::memcpy(questions + length + kUelLength, m.query, kQueryLineLength);
    length += kUelLength + kQueryLineLength;
  }
  if (length && aheadOfData) {
    std::memcpy(questions + length, kUel, kUelLength);
    length += kUelLength;
  }
  if (!length || !(context->flags & PF_PORT_OPEN)) return 0;
  const DWORD start = GetTickCount();
  DWORD sent = 0;
  for (int attempt = 0; sent < length && attempt < kQuestionWriteAttempts; ++attempt) {
    DWORD written = 0;
    BOOL ok = context->portMonitor.pfnWritePort(context->portMonitorHandle, questions + sent, length - sent,
                                                &written);
    // Clamped to what was offered, so that sent cannot pass length and the next subtraction cannot
    // wrap.
    sent += written > length - sent ? length - sent : written;
    // A question cut short would leave the printer half a line: the rest goes out while the
    // port takes it; questions not begun are dropped.
    if (sent == 0 && (!ok || !written)) break;
    // Tested after a write, so at least one write is tried however small the limit is.
    if (sent < length && GetTickCount() - start >= limitMs) break;
  }
  return sent;
}

// The bits in ask are sent from here; those in listen are only waited for. If nothing of the
// questions goes out, the call still listens for the latter. One limit covers both sending and
// listening, and the result holds the bits answered by then.
DWORD AskMemoryValues(PortContext* context, DWORD ask, DWORD listen, DWORD limitMs) {
  const DWORD start = GetTickCount();
  if (ask && !SendMemoryQuestions(context, ask, false, limitMs)) ask = 0;
  const DWORD wanted = ask | listen;
  if (!wanted || !(context->flags & PF_PORT_OPEN)) return 0;
  context->flags |= PF_REPLY_PENDING;
  DWORD answered = 0, have = 0;
  while (answered != wanted && GetTickCount() - start < limitMs) {
    Sleep(kQueryPauseMs);
    if (have == kReplyBufferSize) have = 0;  // a printer that talks on: start over
    DWORD got = 0;
    DWORD error = ReadPortChunked(context, ReplyBuffer + have, kReplyBufferSize - have, &got);
    if (got) {
      DWORD consumed = got;
      // Only the new bytes are given to the status parser, so that a status read in an earlier
      // round is not applied a second time.
      ApplyPjlReply(context, ReplyBuffer + have, &consumed);
      have += got;
      // The whole buffer is scanned again because an answer may arrive in pieces: "MEMORY=655" has
      // no CR and is not taken, but once "36" and a CR follow it reads 65536. Bits already
      // answered are masked out, so their values are not stored again.
      answered |= KeepMemoryAnswers(context, ReplyBuffer, have, wanted & ~answered);
    }
    // Looked at only now, so that bytes which came along with an error are still used.
    if (error) break;
  }
  return answered;
}

LONG QueryInstalledMemory(PortContext* context) { return QueryMemory(context, kInfoConfig, kInstalledKey); }

LONG QueryAvailableMemory(PortContext* context) { return QueryMemory(context, kInfoMemory, kAvailableKey); }

int QueryAdjustDcs(PortContext* context, BYTE* out, DWORD capacity, DWORD* outLength) {
  if (context->jobKind == 1) return 0;
  BYTE inquiry[kUelLength * 2 + kDinquireLength];
  std::memcpy(inquiry, kUel, kUelLength);
  std::memcpy(inquiry + kUelLength, kDinquire, kDinquireLength);
  std::memcpy(inquiry + kUelLength + kDinquireLength, kUel, kUelLength);
  BOOL ok = FALSE;
  // All 50 bytes must go out in one write; a short one is not continued, and the last error is
  // cleared.
  if (WriteToPort(context, inquiry, sizeof inquiry, &ok) != sizeof inquiry) {
    SetLastError(0);
    return 0;
  }
  context->flags |= PF_REPLY_PENDING;
  DWORD start = GetTickCount();
  while (GetTickCount() - start < kAdjustDcsQueryMs) {
    Sleep(kQueryPauseMs);
    DWORD count = 0;
    if (!WaitForReply(context, ReplyBuffer, kReplyBufferSize, &count, kReplyWaitMs)) return 0;
    if (!count) continue;
    DWORD consumed = count;
    ApplyPjlReply(context, ReplyBuffer, &consumed);
    // A reply without the value, such as a status message, has been applied above, and the loop
    // goes on until the time is up.
    if (ExtractAdjustDcsReply(context, ReplyBuffer, count, out, capacity, outLength)) return 1;
  }
  return 0;
}

}  // namespace zrdmn
