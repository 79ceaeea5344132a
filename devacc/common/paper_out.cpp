// The paper-out test on a printer's display text. The printer shows "<8 letters>/<message>" or a
// 16-column first half followed by "/", in the panel language; the message half is compared
// byte for byte with the known paper-out texts of every panel language.
#include "printer_status.h"

namespace {

struct PaperOutText {
  DWORD length;  // 0 ends a table
  const char* text;
};

#define PAPER_OUT(s) {sizeof(s) - 1, s}

// Compared with the text after a "/" at position 8.
constexpr PaperOutText kSlashAt8[] = {
    PAPER_OUT("PAPEROUT"), PAPER_OUT("PAP.ENDE"), PAPER_OUT("BAC VIDE"), PAPER_OUT("CARTA"),
    PAPER_OUT("SINPAPEL"), PAPER_OUT("PAP.SLUT"), PAPER_OUT("PAPIRTOM"), PAPER_OUT("TOM/PAPR"),
    PAPER_OUT("PapierOp"), PAPER_OUT("KAGITYOK"), PAPER_OUT("S/PAPEL"),  PAPER_OUT("BRAK PAP"),
    {0, nullptr},
};

// Compared with the start of a text whose "/" is at position 16. The first entry is half-width
// katakana of code page 932; two entries carry the panel's own code page letters.
constexpr PaperOutText kSlashAt16[] = {
    PAPER_OUT("\xD6\xB3\xBC\xB6\xDE\x20\xB1\xD8\xCF\xBE\xDD"),
    PAPER_OUT("PAPER OUT"),
    PAPER_OUT("PAPIERENDE"),
    PAPER_OUT("PAP.EPUIS."),
    PAPER_OUT("CARTA ESAURITA"),
    PAPER_OUT("SIN PAPEL"),
    PAPER_OUT("SLUT P\xD0 PAPPER"),
    PAPER_OUT("TOM FOR PAPIR"),
    PAPER_OUT("TOM FOR PAPIR"),
    PAPER_OUT("PAPIER IS OP"),
    PAPER_OUT("KA\x90IT YOK"),
    PAPER_OUT("SEM PAPEL"),
    PAPER_OUT("BRAK PAP."),
    {0, nullptr},
};

// A "/" at position 24 names no known paper-out text.
constexpr PaperOutText kSlashAt24[] = {{0, nullptr}};

#undef PAPER_OUT

bool MatchesAny(const PaperOutText* table, const BYTE* text, DWORD available) {
  for (; table->length; ++table) {
    if (table->length > available) continue;
    const BYTE* want = reinterpret_cast<const BYTE*>(table->text);
    DWORD i = 0;
    while (i < table->length && text[i] == want[i]) ++i;
    if (i == table->length) return true;
  }
  return false;
}

}  // namespace

ZRKV_BEGIN_API

DWORD WINAPI PJL_CheckPaperOutString(LPCSTR text, DWORD length) {
  if (!text) return 0;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text);
  DWORD slash = 0;
  while (slash < length && bytes[slash] != '/') ++slash;
  if (slash == length) return 0;
  switch (slash) {
    case 8:
      return MatchesAny(kSlashAt8, bytes + 9, length - 9) ? 1 : 0;
    case 16:
      return MatchesAny(kSlashAt16, bytes, 16) ? 1 : 0;
    case 24:
      return MatchesAny(kSlashAt24, bytes + 25, length - 25) ? 1 : 0;
    default:
      return 0;
  }
}

ZRKV_END_API
