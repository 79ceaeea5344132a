// Windows' file-name patterns ('*' and '?'), matched without regard to case.
#pragma once
#include <windows.h>

#include <string_view>
#include <vector>

ZRKV_INTERNAL_NAMESPACE {

class FindPattern {
 public:
  explicit FindPattern(std::u16string_view pattern);
  bool Matches(std::u16string_view name) const;

 private:
  enum Kind : unsigned char { kLiteral, kAny, kDosStar, kDosQm, kDosDot };
  struct Token {
    Kind kind;
    char16_t c;
  };
  std::vector<Token> tokens_;
};

}  // namespace zrkv
