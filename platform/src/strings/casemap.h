// Simple (one-to-one) case mapping of UTF-16 code units, as CharUpperW, CharLowerW and the
// case-insensitive comparisons use it. Covers Latin-1, Latin Extended-A and Additional, Greek,
// Cyrillic, Armenian, Roman numerals, circled and fullwidth Latin letters; other characters
// map to themselves. Characters whose upper case is more than one character (sharp s) stay.
#pragma once
#include <windows.h>

ZRKV_INTERNAL_NAMESPACE {

char16_t UpperChar(char16_t c);
char16_t LowerChar(char16_t c);

// The key that case-insensitive comparison orders by: the lower case of the upper case, so that
// final and medial sigma, dotless i and I, and long s and s compare equal, and punctuation
// between 'Z' and 'a' sorts before the letters as it does in Windows' collation.
inline char16_t FoldCase(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  return LowerChar(UpperChar(c));
}

// Letters for IsCharAlphaW: cased letters plus the caseless scripts the package meets (kana,
// CJK ideographs, Hangul).
bool IsLetter(char16_t c);

}  // namespace zrkv
