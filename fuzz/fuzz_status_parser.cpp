// The printer status parser on arbitrary bytes, as a port may hand them back. The reply lies in a
// block of exactly its length, so any read past it is seen; every record handed out is walked
// to the end of its text and freed.
#include <printer_status.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

void Walk(const PrinterStatusRecord* list) {
  for (const PrinterStatusRecord* r = list; r; r = r->Next) {
    Check(r->Size >= sizeof(PrinterStatusRecord));
    if (r->Display) {
      Check(r->DisplayLength > 0 && r->Display[r->DisplayLength] == '\0');
      Check(sizeof(PrinterStatusRecord) + r->DisplayLength + 1 <= r->Size);
      (void)PJL_CheckPaperOutString(r->Display, r->DisplayLength);
    }
    for (const PrinterStatusSubCode* s = r->SubCodes; s; s = s->Next) {
      Check(s->Size >= sizeof(PrinterStatusSubCode));
      if (s->Display) Check(s->Display[s->DisplayLength] == '\0');
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  // The first byte chooses the kind the caller claims: 0 lets the parser detect it.
  INT kind = data[0] % 3;
  std::vector<BYTE> reply(data + 1, data + size);
  const BYTE* bytes = reply.empty() ? nullptr : reply.data();
  const DWORD length = DWORD(reply.size());

  (void)GetPrinterResponseDataKind(bytes, length);
  PrinterStatusRecord* list = nullptr;
  DWORD count = 0, pages = 0;
  if (GetStatusCodeFromReadData(&kind, bytes, length, &list, &count, &pages)) {
    Check(list != nullptr && count > 0);
    Walk(list);
    Check(StatusBufferFree(list));
  }
  std::vector<char> text(reply.begin(), reply.end());
  (void)PJL_CheckPaperOutString(text.empty() ? nullptr : text.data(), DWORD(text.size()));
  return 0;
}
