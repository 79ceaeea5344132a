// Tokenizers and text routines of the driver data grammar. Everything here works on UTF-16 code
// units with plain loops: the grammar folds only ASCII letters, and a value's NUL is the one
// bound every scan respects.
#include "ini_grammar.h"

#include <cstdint>

namespace {

// Folding is towards upper case, so prefixes and letters in the group tables must be upper case to
// match.
inline WCHAR FoldAscii(WCHAR ch) { return (ch >= TEXT('a') && ch <= TEXT('z')) ? WCHAR(ch - 32) : ch; }

inline bool IsDigit(WCHAR ch) { return ch >= TEXT('0') && ch <= TEXT('9'); }

inline int HexValue(WCHAR ch) {
  if (ch >= TEXT('0') && ch <= TEXT('9')) return ch - TEXT('0');
  if (ch >= TEXT('a') && ch <= TEXT('f')) return ch - TEXT('a') + 10;
  if (ch >= TEXT('A') && ch <= TEXT('F')) return ch - TEXT('A') + 10;
  return -1;
}

// One numeric token: digits accumulate, "0x" switches to hexadecimal, everything else is
// skipped. The "0" of a switch is part of the switch, not a digit: "10x5" is 0x15.
DWORD ReadNumberToken(IniTokenCursor& cursor, bool* negative) {
  WCHAR* p = cursor.at;
  uint32_t value = 0;
  bool hex = false;
  bool minus = false;
  for (;;) {
    const WCHAR ch = *p;
    if (ch == 0 || ch == TEXT(',')) break;
    // Writing a NUL over the semicolon cuts the value there for good, so later tokens see its end.
    // A comma is left in place for the caller to step over.
    if (ch == TEXT(';')) {
      *p = 0;
      break;
    }
    // Tested before the digit step, so the 0 never multiplies the value. In "10x5" the 1 is read,
    // the switch is skipped, and 1 * 16 + 5 gives 0x15. Reading p[1] is fine because ch is not the
    // NUL.
    if (ch == TEXT('0') && (p[1] == TEXT('x') || p[1] == TEXT('X'))) {
      hex = true;
      p += 2;
      continue;
    }
    // A minus counts wherever it stands in the token, and other characters do not end the number:
    // "1 2" reads as 12.
    if (ch == TEXT('-')) minus = true;
    const int digit = hex ? HexValue(ch) : (IsDigit(ch) ? ch - TEXT('0') : -1);
    if (digit >= 0) value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(digit);
    ++p;
  }
  cursor.at = p;
  if (negative) *negative = minus;
  return value;
}

// Writes one code unit into a bounded output, always leaving room for the NUL.
struct BoundedOut {
  WCHAR* out;
  size_t capacity;
  size_t length = 0;
  // Text that does not fit is dropped silently, so Finish returns the units stored, not the length
  // that was needed.
  void Put(WCHAR ch) {
    if (capacity != 0 && length + 1 < capacity) out[length++] = ch;
  }
  int Finish() {
    if (capacity != 0) out[length] = 0;
    return static_cast<int>(length);
  }
};

// A mask group: a prefix and fixed bit positions, each holding its letter or "_".
struct MaskGroup {
  // letters[i] belongs to bits[i], so the two lists must stay in step and a group can have at most
  // ten positions.
  WCHAR start;
  const WCHAR* prefix;
  const WCHAR* letters;
  DWORD bits[10];
  DWORD requiredPosition;  // index of a position that must hold its letter, or ~0
  DWORD malformed;
};

// Larger than any position index, so the comparison in ParseMaskGroup never matches.
constexpr DWORD kNoRequired = ~DWORD(0);

// "TRAY.1_3_______" gives 0x1 | 0x10 = 0x11. In the EJS group the L has no bit of its own but must
// be present: "EJS2_L____" gives 0x1000000.
constexpr MaskGroup kSourceGroups[] = {
    {TEXT('T'), TEXT("TRAY."), TEXT("12345AMPDF"),
     {0x1, 0x2, 0x10, 0x20, 0x40, 0x80, 0x4, 0x8, 0x100, 0x200}, kNoRequired, 0xFF},
    {TEXT('S'), TEXT("STK."), TEXT("UD"), {0x10000, 0x20000}, kNoRequired, 0x30000},
    {TEXT('F'), TEXT("FIN."), TEXT("UD"), {0x40000, 0x80000}, kNoRequired, 0xC0000},
    {TEXT('E'), TEXT("EJS"), TEXT("23L23PS"),
     {0x1000000, 0x4000000, 0, 0x2000000, 0x8000000, 0x10000000, 0x40000000}, 2, 0x5F000000},
};

constexpr MaskGroup kFinisherGroups[] = {
    {TEXT('P'), TEXT("PUNCH."), TEXT("234"), {0x1, 0x2, 0x4}, kNoRequired, 0x1},
    {TEXT('T'), TEXT("TRAY."), TEXT("12345"), {0x100, 0x200, 0x400, 0x800, 0x1000}, kNoRequired, 0x1A00},
};

// Parses one group at p. Returns true when the value ended inside the group (the group is then
// malformed and the scan is over); p is left behind the group or on the end.
bool ParseMaskGroup(WCHAR*& p, const MaskGroup& group, DWORD& mask) {
  // A wrong character only marks the group. The scan still consumes the group's full width, so
  // whatever follows it is read from the right place.
  bool bad = false;
  for (const WCHAR* c = group.prefix; *c; ++c) {
    const WCHAR ch = *p;
    if (ch == 0 || ch == TEXT(';')) {
      if (ch == TEXT(';')) *p = 0;
      mask |= group.malformed;
      return true;
    }
    if (FoldAscii(ch) != *c) bad = true;
    ++p;
  }
  for (DWORD i = 0; group.letters[i]; ++i) {
    const WCHAR ch = *p;
    if (ch == 0 || ch == TEXT(';')) {
      if (ch == TEXT(';')) *p = 0;
      mask |= group.malformed;
      return true;
    }
    if (FoldAscii(ch) == group.letters[i]) {
      mask |= group.bits[i];
    } else if (ch != TEXT('_') || i == group.requiredPosition) {
      bad = true;
    }
    ++p;
  }
  // The malformed bits are added to those of the letters that did match; nothing already in the
  // mask is removed.
  if (bad) mask |= group.malformed;
  return false;
}

// The first letter alone selects the group, and the prefix is checked later. "TOP" is therefore
// taken for a TRAY group and yields its malformed mask, 0xFF.
template <size_t N>
const MaskGroup* FindGroup(const MaskGroup (&groups)[N], WCHAR ch) {
  const WCHAR folded = FoldAscii(ch);
  for (const MaskGroup& g : groups) {
    if (g.start == folded) return &g;
  }
  return nullptr;
}

// Sixteen pages share a word: page 17 is bit 1 of word 1. The page is not checked here, so callers
// must keep it within kLastPage.
void SetPage(WORD (&bits)[PAGE_RANGE_WORDS], unsigned page) {
  bits[page / 16] = static_cast<WORD>(bits[page / 16] | (1u << (page % 16)));
}

void SetPages(WORD (&bits)[PAGE_RANGE_WORDS], unsigned a, unsigned b) {
  // A reversed range is accepted, so "9-3" means the same as "3-9".
  if (a > b) {
    const unsigned t = a;
    a = b;
    b = t;
  }
  for (unsigned n = a; n <= b; ++n) SetPage(bits, n);
}

// The highest page accepted, and also the end of a range left open.
constexpr unsigned kLastPage = 999;

}  // namespace

DWORD ParseUnsignedToken(IniTokenCursor& cursor) { return ReadNumberToken(cursor, nullptr); }

LONG ParseSignedToken(IniTokenCursor& cursor) {
  bool negative = false;
  const uint32_t value = ReadNumberToken(cursor, &negative);
  // Negating as unsigned keeps every 32-bit pattern well defined, 0x80000000 included.
  return static_cast<LONG>(negative ? 0u - value : value);
}

int ParseUnsignedList(IniTokenCursor& cursor, DWORD* out, int capacity) {
  int count = 0;
  while (count < capacity) {
    // An empty token still stores 0, so a positive capacity always yields at least one entry.
    // Tokens beyond the capacity stay unread.
    out[count++] = ParseUnsignedToken(cursor);
    if (!cursor.StepOver()) break;
  }
  return count;
}

int ParseSignedList(IniTokenCursor& cursor, LONG* out, int capacity) {
  int count = 0;
  while (count < capacity) {
    out[count++] = ParseSignedToken(cursor);
    if (!cursor.StepOver()) break;
  }
  return count;
}

int ParseQuotedToken(IniTokenCursor& cursor, WCHAR* out, size_t outChars) {
  BoundedOut result{out, outChars};
  WCHAR* p = cursor.at;
  WCHAR* quote = p;
  while (*quote && *quote != TEXT(',') && *quote != TEXT(';') && *quote != TEXT('"')) ++quote;

  if (*quote != TEXT('"')) {
    // No quote in the token: the rest of the value is the text, commas included.
    WCHAR* end = p;
    while (*end && *end != TEXT(';')) ++end;
    if (*end == TEXT(';')) *end = 0;
    for (WCHAR* c = p; c < end; ++c) result.Put(*c);
    cursor.at = end;
    return result.Finish();
  }

  // A comma or semicolon also ends the text, even before a closing quote, so neither can appear
  // inside quotes.
  WCHAR* const begin = quote + 1;
  WCHAR* end = begin;
  while (*end && *end != TEXT('"') && *end != TEXT(',') && *end != TEXT(';')) ++end;

  bool escapes = false;
  // One escape anywhere switches the whole text to command mode, so this must be known before the
  // first unit is stored.
  for (WCHAR* c = begin; c + 1 < end; ++c) {
    if (*c == TEXT('\\') && (c[1] == TEXT('x') || c[1] == TEXT('X'))) {
      escapes = true;
      break;
    }
  }
  if (escapes) {
    // \x followed by one or two hex digits is one code unit; a \x without a digit behind it
    // yields nothing, and characters outside escapes are not part of a command sequence.
    for (WCHAR* c = begin; c < end;) {
      if (*c == TEXT('\\') && c + 1 < end && (c[1] == TEXT('x') || c[1] == TEXT('X'))) {
        WCHAR* d = c + 2;
        unsigned value = 0;
        int digits = 0;
        // At most two digits belong to an escape. "A\x1B\x26l" yields just 0x1B and 0x26; the A
        // and the l are dropped.
        while (digits < 2 && d < end && HexValue(*d) >= 0) {
          value = value * 16 + static_cast<unsigned>(HexValue(*d));
          ++d;
          ++digits;
        }
        if (digits > 0) result.Put(static_cast<WCHAR>(value));
        c = d;
      } else {
        ++c;
      }
    }
  } else {
    for (WCHAR* c = begin; c < end; ++c) result.Put(*c);
  }

  if (*end == TEXT('"')) {
    // The closing quote ends the text; the cursor moves on to the separator behind it.
    *end = 0;
    // The quote has just become a NUL, so the scan must step past it to reach the separator.
    // Parsing the same buffer again would find the value ending at that NUL.
    ++end;
    while (*end && *end != TEXT(',') && *end != TEXT(';')) ++end;
  }
  if (*end == TEXT(';')) *end = 0;
  cursor.at = end;
  return result.Finish();
}

DWORD ParsePaperSourceMask(IniTokenCursor& cursor) {
  WCHAR* p = cursor.at;
  DWORD mask = 0;
  for (;;) {
    const WCHAR ch = *p;
    if (ch == 0) break;
    if (ch == TEXT(';')) {
      *p = 0;
      break;
    }
    if (const MaskGroup* group = FindGroup(kSourceGroups, ch)) {
      // Inside a group a comma is just a wrong character and takes up a position; only a comma met
      // outside a group ends the token.
      if (ParseMaskGroup(p, *group, mask)) break;
    } else {
      ++p;
    }
    if (*p == TEXT(',')) break;
  }
  cursor.at = p;
  return mask;
}

// Unlike the paper source mask, this one does not stop at commas, so it consumes the whole value:
// "PUNCH.2__,TRAY.1____" gives 0x1 | 0x100 = 0x101.
DWORD ParseFinisherMask(IniTokenCursor& cursor) {
  WCHAR* p = cursor.at;
  DWORD mask = 0;
  for (;;) {
    const WCHAR ch = *p;
    if (ch == 0) break;
    if (ch == TEXT(';')) {
      *p = 0;
      break;
    }
    if (const MaskGroup* group = FindGroup(kFinisherGroups, ch)) {
      if (ParseMaskGroup(p, *group, mask)) break;
    } else {
      ++p;
    }
  }
  cursor.at = p;
  return mask;
}

int ParseYesNoToken(IniTokenCursor& cursor) {
  WCHAR* p = cursor.at;
  int result = INI_KEEP_DEFAULT;
  bool decided = false;
  while (*p && *p != TEXT(';')) {
    // The first N or Y settles the answer and later ones are ignored, but the loop runs on so that
    // the cursor ends behind the whole value. Only the letters of the word itself are compared, so
    // "NONE" counts as INI_NO.
    if (!decided) {
      const WCHAR ch = FoldAscii(*p);
      if (ch == TEXT('N')) {
        decided = true;
        result = FoldAscii(p[1]) == TEXT('O') ? INI_NO : INI_KEEP_DEFAULT;
      } else if (ch == TEXT('Y')) {
        decided = true;
        // p[2] is read only when p[1] is a letter, so never past the NUL.
        result = (FoldAscii(p[1]) == TEXT('E') && FoldAscii(p[2]) == TEXT('S')) ? INI_YES : INI_KEEP_DEFAULT;
      }
    }
    ++p;
  }
  if (*p == TEXT(';')) *p = 0;
  cursor.at = p;
  return result;
}

// The digit count is returned so that a caller can tell "0" (one digit) from text without a number
// (none). The value wraps at 32 bits.
int ParseDecimal(LPCWSTR text, DWORD* out) {
  uint32_t value = 0;
  int count = 0;
  if (text) {
    for (; IsDigit(text[count]); ++count) value = value * 10u + static_cast<uint32_t>(text[count] - TEXT('0'));
  }
  if (out) *out = value;
  return count;
}

int FormatInteger(LONG value, LPWSTR out, size_t outChars) {
  WCHAR digits[12];
  int n = 0;
  // The magnitude is taken as unsigned because the lowest LONG, -2147483648, has no positive
  // counterpart in LONG.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<WCHAR>(TEXT('0') + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  const size_t length = static_cast<size_t>(n) + (value < 0 ? 1 : 0);
  // The number is written whole or not at all: -42 needs four units with its NUL, and a smaller
  // buffer gets an empty string.
  if (!out || length + 1 > outChars) {
    if (out && outChars) out[0] = 0;
    return 0;
  }
  size_t i = 0;
  if (value < 0) out[i++] = TEXT('-');
  while (n > 0) out[i++] = digits[--n];
  out[i] = 0;
  return static_cast<int>(i);
}

LONG ParseInteger(LPCWSTR text) {
  if (!text) return 0;
  while (*text == TEXT(' ') || *text == TEXT('\t')) ++text;
  bool negative = false;
  // One sign at most is taken; the digits then end at the first other character, so "-12mm" is -12
  // and text without digits is 0.
  if (*text == TEXT('+') || *text == TEXT('-')) negative = *text++ == TEXT('-');
  uint32_t value = 0;
  while (IsDigit(*text)) value = value * 10u + static_cast<uint32_t>(*text++ - TEXT('0'));
  return static_cast<LONG>(negative ? 0u - value : value);
}

int FormatDecimal(LPWSTR out, size_t outChars, DWORD value, int decimals) {
  if (!out || outChars == 0) return 0;
  out[0] = 0;
  // Nine is the limit because 10 to the 9th still fits in 32 bits and the next power does not.
  if (decimals < 0 || decimals > 9) return 0;
  uint32_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const uint32_t whole = value / scale;
  uint32_t fraction = value % scale;

  WCHAR text[24];
  int n = 0;
  WCHAR rev[12];
  int r = 0;
  uint32_t w = whole;
  do {
    rev[r++] = static_cast<WCHAR>(TEXT('0') + w % 10);
    w /= 10;
  } while (w != 0);
  while (r > 0) text[n++] = rev[--r];
  if (decimals > 0) {
    text[n++] = TEXT('.');
    // The fraction is filled from the right over a fixed width, which keeps its leading zeros: 5
    // with two decimals becomes "0.05", and 1234 becomes "12.34".
    for (int i = decimals - 1; i >= 0; --i) {
      text[n + i] = static_cast<WCHAR>(TEXT('0') + fraction % 10);
      fraction /= 10;
    }
    n += decimals;
  }
  if (static_cast<size_t>(n) + 1 > outChars) return 0;
  for (int i = 0; i < n; ++i) out[i] = text[i];
  out[n] = 0;
  return n;
}

int ParsePageRange(LPCWSTR text, WORD (&bits)[PAGE_RANGE_WORDS]) {
  for (WORD& w : bits) w = 0;
  if (!text) return PAGE_RANGE_OK;
  unsigned last = 0;     // the number a pending "-" starts from
  bool dash = false;     // "n-" is open
  bool closed = false;   // the item before was a closed range "a-b"
  for (const WCHAR* p = text; *p;) {
    const WCHAR ch = *p;
    if (IsDigit(ch)) {
      unsigned n = 0;
      while (IsDigit(*p)) {
        n = n * 10 + static_cast<unsigned>(*p++ - TEXT('0'));
        // Checked after each digit, so a long run of digits is refused before n can overflow.
        // Pages set by earlier items remain in bits.
        if (n > kLastPage) return PAGE_RANGE_TOO_LARGE;
      }
      // The first number of "3-7" was already set as a single page; the second one fills in the
      // range from last. With no number before the dash last is 0, so "-5" covers 0 to 5.
      if (dash) {
        SetPages(bits, last, n);
        dash = false;
        closed = true;
      } else {
        SetPage(bits, n);
        closed = false;
      }
      last = n;
      continue;
    }
    if (ch == TEXT('-')) {
      // Refuses "1-3-5" and "1--3", where the start of the second range would be unclear.
      if (closed || dash) return PAGE_RANGE_BAD_TEXT;
      dash = true;
    } else if (ch == TEXT(',')) {
      // An open "5-" before a comma runs to the last page; the same is done after the loop for one
      // at the end of the text.
      if (dash) SetPages(bits, last, kLastPage);
      dash = false;
      closed = false;
      last = 0;
    } else if (ch != TEXT(' ') && ch != TEXT('\t')) {
      return PAGE_RANGE_BAD_TEXT;
    }
    ++p;
  }
  if (dash) SetPages(bits, last, kLastPage);
  return PAGE_RANGE_OK;
}

int FormatPageRange(LPWSTR text, size_t textChars) {
  WORD bits[PAGE_RANGE_WORDS];
  // The text is both input and output. It is fully turned into bits before anything is written
  // back, so sorting and merging cannot disturb the parsing.
  const int rc = ParsePageRange(text, bits);
  if (rc != PAGE_RANGE_OK) return rc;

  // Items need a clear page between them, so pages 1..999 give at most 500 items of at most
  // seven units ("999-999") plus a separator each.
  WCHAR canonical[500 * 8];
  size_t n = 0;
  auto put_number = [&](unsigned v) {
    WCHAR tmp[4];
    int k = 0;
    do {
      tmp[k++] = static_cast<WCHAR>(TEXT('0') + v % 10);
      v /= 10;
    } while (v != 0);
    while (k > 0) canonical[n++] = tmp[--k];
  };
  // Starting at 1 leaves out page 0, so "-5" comes back as "1-5". Overlaps and neighbours merge:
  // "7,3-5,4" becomes "3-5,7".
  for (unsigned page = 1; page <= kLastPage;) {
    if (!PageRangeHas(bits, page)) {
      ++page;
      continue;
    }
    unsigned end = page;
    while (end + 1 <= kLastPage && PageRangeHas(bits, end + 1)) ++end;
    if (n != 0) canonical[n++] = TEXT(',');
    put_number(page);
    if (end > page) {
      canonical[n++] = TEXT('-');
      put_number(end);
    }
    page = end + 1;
  }
  // When the result does not fit, the caller's text is left as it was.
  if (!text || n + 1 > textChars) return PAGE_RANGE_NO_ROOM;
  for (size_t i = 0; i < n; ++i) text[i] = canonical[i];
  text[n] = 0;
  return PAGE_RANGE_OK;
}

int ParseFixedPoint(LPCWSTR text, int decimals, LONG* out) {
  if (!text) return 1;
  if (decimals < 0) decimals = 0;
  if (decimals > 9) decimals = 9;
  uint32_t value = 0;
  bool point = false;
  int fraction = 0;
  for (const WCHAR* p = text; *p; ++p) {
    const WCHAR ch = *p;
    if (IsDigit(ch)) {
      if (!point) {
        value = value * 10u + static_cast<uint32_t>(ch - TEXT('0'));
      } else if (fraction < decimals) {
        value = value * 10u + static_cast<uint32_t>(ch - TEXT('0'));
        ++fraction;
      }
    } else if (ch == TEXT('.') && !point) {
      point = true;
    } else {
      // Signs, blanks and a second point are all refused, and out is left untouched.
      return 1;
    }
  }
  // Missing decimals are padded with zeros, so "1.5" with two decimals gives 150. Empty text
  // passes as 0.
  for (; fraction < decimals; ++fraction) value *= 10u;
  if (out) *out = static_cast<LONG>(value);
  return 0;
}

int ParseFixedPointShort(LPCWSTR text, int decimals, SHORT* out) {
  LONG value = 0;
  const int rc = ParseFixedPoint(text, decimals, &value);
  if (rc == 0 && out) *out = static_cast<SHORT>(value);
  return rc;
}

int CompareTextNoCase(LPCWSTR a, LPCWSTR b) {
  if (!a) a = TEXT("");
  if (!b) b = TEXT("");
  for (;; ++a, ++b) {
    if (*a == 0 && *b == 0) return 0;
    // Texts of different length whose common part matches give -1 whichever is shorter, so the
    // result suits a test for equality but not sorting.
    if (*a == 0 || *b == 0) return -1;
    const WCHAR fa = FoldAscii(*a);
    const WCHAR fb = FoldAscii(*b);
    if (fa != fb) return static_cast<int>(fa) - static_cast<int>(fb);
  }
}
