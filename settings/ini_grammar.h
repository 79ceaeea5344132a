// The value grammar of the driver data files and the small text routines built on it.
//
// A value is read from an INI file into a writable UTF-16 buffer (INI_VALUE_CHARS units, always
// NUL-terminated) and consumed token by token through an IniTokenCursor. Every tokenizer stops
// at the value's NUL and never reads behind it; a ";" that stops a token is overwritten with
// NUL, so text after it is a comment for the whole value. Callers step over a separating ","
// themselves (IniTokenCursor::StepOver).
#pragma once
#include <windows.h>

#include <cstddef>

#define INI_VALUE_CHARS 1024

struct IniTokenCursor {
  WCHAR* at;

  explicit IniTokenCursor(WCHAR* value) : at(value) {}
  bool AtEnd() const { return *at == 0; }
  // The list rule: after a token, stop at NUL, otherwise step over one character.
  bool StepOver() {
    if (*at == 0) return false;
    ++at;
    return true;
  }
};

// Numbers: decimal digits, "0x"/"0X" switching to hexadecimal for the rest of the token; other
// characters are skipped. The token ends at NUL, "," or ";". Arithmetic wraps modulo 2^32.
DWORD ParseUnsignedToken(IniTokenCursor& cursor);
// As ParseUnsignedToken; a "-" anywhere in the token makes the result negative.
LONG ParseSignedToken(IniTokenCursor& cursor);

// Number lists by the list rule: a token, then stop at the value's end or step over one
// character, up to capacity entries. The count is the number of tokens read, so an empty value
// is one entry 0; a ";" ends the list.
int ParseUnsignedList(IniTokenCursor& cursor, DWORD* out, int capacity);
int ParseSignedList(IniTokenCursor& cursor, LONG* out, int capacity);

// A quoted text or a quoted sequence of \xHH escapes, copied into out (outChars units including
// the NUL, cut to fit). Without a quote in the token the rest of the value is the text. Leaves
// the cursor on the "," or the end that follows the token. Returns the number of code units
// written (escapes of value 0 count, so command bytes survive).
int ParseQuotedToken(IniTokenCursor& cursor, WCHAR* out, size_t outChars);

// Paper-source and media masks ("TRAY." / "STK." / "FIN." / "EJS" groups).
DWORD ParsePaperSourceMask(IniTokenCursor& cursor);
// Finisher masks ("PUNCH." / "TRAY." groups).
DWORD ParseFinisherMask(IniTokenCursor& cursor);

#define INI_NO 0
#define INI_YES 1
#define INI_KEEP_DEFAULT 2
// Yes/no words: 0 no, 1 yes, 2 anything else (the built-in value stays).
int ParseYesNoToken(IniTokenCursor& cursor);

// Built-in mask texts of the model files.
#define BUILTIN_SOURCE_MASK_TEXT TEXT("TRAY.12345AMPD_ + STK.UD + FIN.UD + EJS23L23PS")
#define BUILTIN_FINISHER_MASK_TEXT TEXT("PUNCH.2__ + TRAY._2_45")

// Leading decimal digits of text into out; returns how many digits were read.
int ParseDecimal(LPCWSTR text, DWORD* out);
// Signed decimal text of value into out (outChars units including the NUL); returns its length,
// 0 when it does not fit.
int FormatInteger(LONG value, LPWSTR out, size_t outChars);
// Leading blanks, one optional sign, decimal digits up to the first other character.
LONG ParseInteger(LPCWSTR text);
// value / 10^decimals with exactly `decimals` digits behind the point ("8.50", "0.05", "0");
// returns the length, 0 when it does not fit or decimals is above 9.
int FormatDecimal(LPWSTR out, size_t outChars, DWORD value, int decimals);

// A set of pages 0..1023: bit n in word n / 16 at position n % 16.
#define PAGE_RANGE_WORDS 64
#define PAGE_RANGE_OK 0
#define PAGE_RANGE_BAD_TEXT (-1)
#define PAGE_RANGE_TOO_LARGE (-2)
#define PAGE_RANGE_NO_ROOM (-3)
int ParsePageRange(LPCWSTR text, WORD (&bits)[PAGE_RANGE_WORDS]);
// Rewrites text (capacity textChars units) in canonical form ("1-3,5"); on any error the text is
// left as it was. PAGE_RANGE_NO_ROOM when the canonical form does not fit.
int FormatPageRange(LPWSTR text, size_t textChars);
inline bool PageRangeHas(const WORD (&bits)[PAGE_RANGE_WORDS], unsigned page) {
  return page < PAGE_RANGE_WORDS * 16 && (bits[page / 16] >> (page % 16)) & 1;
}

// Digits, optionally one "." and a fraction, scaled by 10^decimals; 0 read, 1 syntax error.
int ParseFixedPoint(LPCWSTR text, int decimals, LONG* out);
int ParseFixedPointShort(LPCWSTR text, int decimals, SHORT* out);

// Compares with a-z folded to A-Z only; 0 equal, -1 when one text ends first, otherwise the
// difference of the first differing folded code units.
int CompareTextNoCase(LPCWSTR a, LPCWSTR b);
