#include "casemap.h"

#include <array>

namespace zrkv {
namespace {

// One run of case pairs: [first, last] of upper-case letters, and how the lower case is found.
// Step 1: upper and lower alternate (upper at even or odd positions as `first` says); otherwise
// the lower case is upper + delta.
struct CaseRange {
  char16_t first;
  char16_t last;
  int delta;  // lower = upper + delta, for contiguous blocks
  bool alternating;
};

constexpr CaseRange kRanges[] = {
    {0x0041, 0x005A, 32, false},    // Basic Latin
    {0x00C0, 0x00D6, 32, false},    // Latin-1
    {0x00D8, 0x00DE, 32, false},
    {0x0100, 0x012F, 1, true},      // Latin Extended-A
    {0x0132, 0x0137, 1, true},
    {0x0139, 0x0148, 1, true},
    {0x014A, 0x0177, 1, true},
    {0x0179, 0x017E, 1, true},
    {0x0386, 0x0386, 38, false},    // Greek
    {0x0388, 0x038A, 37, false},
    {0x038C, 0x038C, 64, false},
    {0x038E, 0x038F, 63, false},
    {0x0391, 0x03A1, 32, false},
    {0x03A3, 0x03AB, 32, false},
    {0x03D8, 0x03EF, 1, true},
    {0x0400, 0x040F, 80, false},    // Cyrillic
    {0x0410, 0x042F, 32, false},
    {0x0460, 0x0481, 1, true},
    {0x048A, 0x04BF, 1, true},
    {0x04C1, 0x04CE, 1, true},
    {0x04D0, 0x052F, 1, true},
    {0x0531, 0x0556, 48, false},    // Armenian
    {0x1E00, 0x1E95, 1, true},      // Latin Extended Additional
    {0x1EA0, 0x1EFF, 1, true},
    {0x2160, 0x216F, 16, false},    // Roman numerals
    {0x24B6, 0x24CF, 26, false},    // circled Latin letters
    {0xFF21, 0xFF3A, 32, false},    // fullwidth Latin
};

// Pairs outside the regular runs.
struct CasePair {
  char16_t upper;
  char16_t lower;
};
constexpr CasePair kPairs[] = {
    {0x0178, 0x00FF},  // Y with diaeresis: upper case outside Latin-1
    {0x04C0, 0x04CF},  // Cyrillic palochka
};
// One-way upper-case mappings (the lower case of the result is another character).
constexpr CasePair kUpperOnly[] = {
    {0x0049, 0x0131},  // dotless i
    {0x0053, 0x017F},  // long s
    {0x039C, 0x00B5},  // micro sign
    {0x03A3, 0x03C2},  // final sigma
};

struct Tables {
  std::array<char16_t, 0x10000> upper{};
  std::array<char16_t, 0x10000> lower{};
  std::array<bool, 0x10000> letter{};
};

// An ordinary function, not a lambda: a lambda is implicitly constexpr, and the compiler then
// tries to evaluate the whole table at compile time before giving up on it, which took seconds of
// every build.
Tables BuildTables() {
  Tables t;
  for (unsigned c = 0; c < 0x10000; ++c) t.upper[c] = t.lower[c] = char16_t(c);
  for (const CaseRange& r : kRanges) {
    for (unsigned u = r.first; u <= r.last; u += r.alternating ? 2 : 1) {
      unsigned l = u + r.delta;
      t.lower[u] = char16_t(l);
      t.upper[l] = char16_t(u);
    }
  }
  for (const CasePair& p : kPairs) {
    t.lower[p.upper] = p.lower;
    t.upper[p.lower] = p.upper;
  }
  for (const CasePair& p : kUpperOnly) t.upper[p.lower] = p.upper;
  t.lower[0x0130] = u'i';  // capital I with dot above; i itself upper-cases to I
  for (unsigned c = 0; c < 0x10000; ++c) {
    bool cased = t.upper[c] != c || t.lower[c] != c;
    // Roman numerals and circled letters have case but are not letters to Windows.
    if (c >= 0x2160 && c <= 0x24FF) cased = false;
    t.letter[c] = cased;
  }
  constexpr std::pair<char16_t, char16_t> kCaseless[] = {
      {0x00AA, 0x00AA}, {0x00BA, 0x00BA}, {0x00DF, 0x00DF}, {0x0138, 0x0138},
      {0x0149, 0x0149}, {0x3041, 0x3096}, {0x309D, 0x309F}, {0x30A1, 0x30FA},
      {0x30FC, 0x30FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3},
      {0xF900, 0xFAFF}, {0xFF66, 0xFF9F},
  };
  for (const auto& [first, last] : kCaseless)
    for (unsigned c = first; c <= last; ++c) t.letter[c] = true;
  return t;
}

const Tables& GetTables() {
  static const Tables tables = BuildTables();
  return tables;
}

}  // namespace

char16_t UpperChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
  return GetTables().upper[c];
}

char16_t LowerChar(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  return GetTables().lower[c];
}

bool IsLetter(char16_t c) { return GetTables().letter[c]; }

}  // namespace zrkv
