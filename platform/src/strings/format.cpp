/*
 * Expands printf-style format strings into narrow or wide buffers of fixed size. FormatW and
 * FormatA each take a copy of the argument list and run the same Format template, which copies
 * literal text and parses each '%' directive into a Spec. Depending on the conversion letter,
 * Format fetches the argument and hands it with the Spec to a text, character, number or float
 * helper. Output goes through one Sink, which stores what fits and counts the rest. Arguments must
 * be consumed in the order width, precision, value, because all steps share one va_list.
 */
#include "format.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "nls/codepage.h"

namespace zrkv {
namespace {

// Bounded output that keeps counting after the buffer is full. length is the size of the whole
// result, not of what was stored, so it may exceed capacity. With capacity 4, "abcde" stores
// "abc", Finish writes the NUL at out[3] and returns 5. capacity must be at least 1, or capacity -
// 1 in Finish wraps around.
template <typename CharT>
struct Sink {
  CharT* out;
  size_t capacity;
  size_t length = 0;

  void Put(CharT c) {
    // The + 1 keeps the last slot free for the NUL that Finish writes.
    if (length + 1 < capacity) out[length] = c;
    ++length;
  }
  // Runs past the end are only counted, so a huge width costs no time.
  void Put(const CharT* s, size_t n) {
    size_t i = 0;
    for (; i < n && length + 1 < capacity; ++i) out[length++] = s[i];
    // The loop has already added the i stored characters to length, so only the remainder is added
    // here.
    length += n - i;
  }
  void Repeat(CharT c, size_t n) {
    size_t i = 0;
    for (; i < n && length + 1 < capacity; ++i) out[length++] = c;
    length += n - i;
  }
  size_t Finish() {
    out[length < capacity ? length : capacity - 1] = CharT(0);
    return length;
  }
};

// Default and Long both fetch a 32-bit int. LongDouble matters only to the floating-point
// conversions; the integer ones treat it like Default.
enum class Size { Default, Char, Short, Long, Int64, LongDouble };
// The character width a prefix demands for text arguments. Default leaves the choice to the
// conversion letter, see wideText in Format.
enum class Width { Default, Narrow, Wide };

// One parsed directive, created afresh for each '%'. hasPrecision is separate from precision
// because an explicit 0 differs from none: "%.0s" prints no text, "%s" prints the whole string.
struct Spec {
  bool left = false, zero = false, alternate = false, plus = false, space = false;
  size_t width = 0;
  bool hasPrecision = false;
  size_t precision = 0;
  Size size = Size::Default;
  Width text = Width::Default;
};

// Tests the limit before reading s[n], so text that has no NUL is fine as long as limit stays
// within it.
template <typename CharT>
size_t Length(const CharT* s, size_t limit) {
  size_t n = 0;
  while (n < limit && s[n]) ++n;
  return n;
}

// Cuts narrow text to at most `limit` bytes without splitting a double-byte character.
size_t NarrowCut(const std::string& s, size_t limit) {
  UINT cp = ResolveCodePage(CP_ACP);
  size_t i = 0;
  while (i < s.size()) {
    // A lead byte and its trail count as one step of 2. With two double-byte characters and a
    // limit of 3, i reaches 2 and the next step would end at 4, so the cut is at 2. A lead byte at
    // the very end of s has no trail and is left out too.
    size_t step = IsLeadByteIn(cp, static_cast<unsigned char>(s[i])) ? 2 : 1;
    if (i + step > limit || i + step > s.size()) break;
    i += step;
  }
  return i;
}

// Pads with spaces only; the '0' flag has no effect on text. Width is a minimum, so text longer
// than it is written whole.
template <typename CharT>
void Padded(Sink<CharT>& sink, const Spec& spec, const CharT* text, size_t n) {
  size_t pad = spec.width > n ? spec.width - n : 0;
  if (!spec.left) sink.Repeat(CharT(' '), pad);
  sink.Put(text, n);
  if (spec.left) sink.Repeat(CharT(' '), pad);
}

template <typename CharT>
void FormatText(Sink<CharT>& sink, const Spec& spec, const void* arg, bool wideArg) {
  constexpr bool kWideOut = std::is_same_v<CharT, char16_t>;
  size_t limit = spec.hasPrecision ? spec.precision : size_t(-1);
  // Owns the converted text that the text pointer may refer to, so it has to live until Padded has
  // run.
  std::basic_string<CharT> converted;
  const CharT* text;
  size_t n;
  if (!arg) {
    static constexpr CharT kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
    text = kNull;
    // The precision cuts the placeholder as well: "%.3s" with a null argument gives "(nu".
    n = Length(text, limit);
  } else if (wideArg == kWideOut) {
    text = static_cast<const CharT*>(arg);
    n = Length(text, limit);  // never reads past the precision
  } else if constexpr (kWideOut) {
    // Narrow text in a wide result: converted from the ANSI code page. The precision bounds the
    // bytes read and then the characters written; a lead byte cut from its trail is dropped.
    auto* s = static_cast<const char*>(arg);
    std::string bytes(s, Length(s, limit));
    if (spec.hasPrecision) bytes.resize(NarrowCut(bytes, bytes.size()));
    converted = AcpToWide(bytes);
    text = converted.c_str();
    n = converted.size() < limit ? converted.size() : limit;
  } else {
    auto* s = static_cast<const char16_t*>(arg);
    converted = WideToAcp(std::u16string_view(s, Length(s, limit)));
    text = converted.c_str();
    // The limit counts bytes of the converted text here, so the cut must fall between characters.
    n = converted.size() <= limit ? converted.size() : NarrowCut(converted, limit);
  }
  Padded(sink, spec, text, n);
}

template <typename CharT>
void FormatChar(Sink<CharT>& sink, const Spec& spec, int arg, bool wideArg) {
  constexpr bool kWideOut = std::is_same_v<CharT, char16_t>;
  std::basic_string<CharT> text;
  if (wideArg == kWideOut) {
    text.assign(1, CharT(arg));
  } else if constexpr (kWideOut) {
    char byte = char(arg);
    text = AcpToWide(std::string_view(&byte, 1));
  } else {
    char16_t unit = char16_t(arg);
    text = WideToAcp(std::u16string_view(&unit, 1));
  }
  // Passing the size instead of scanning for a NUL lets a zero character of the output's own width
  // be written like any other.
  Padded(sink, spec, text.data(), text.size());
}

// Lays a number out as spaces, sign or prefix, zeros, digits, and spaces again when left-aligned.
// The caller passes the absolute value and the sign separately. In the C dialect "%#08x" with 255
// has the digits "ff" and the prefix "0x", so body is 4; the width of 8 adds 4 zeros, giving
// "0x0000ff".
template <typename CharT>
void FormatNumber(Sink<CharT>& sink, const Spec& spec, FormatDialect dialect, unsigned long long magnitude,
                  bool negative, unsigned base, bool upper, bool isPointer) {
  char digits[32];
  size_t n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // C prints nothing for a zero with precision 0; wsprintf keeps its "0".
  bool emptyZero = dialect == FormatDialect::Crt && spec.hasPrecision && spec.precision == 0 && magnitude == 0;
  // Digits are stored lowest first and written out backwards at the end. The n == 0 test makes the
  // loop run once for zero, so that it yields "0".
  for (unsigned long long v = magnitude; !emptyZero && (v || n == 0); v /= base) digits[n++] = set[v % base];

  char prefix[3] = {};
  size_t prefixLength = 0;
  if (negative) prefix[prefixLength++] = '-';
  else if (spec.plus) prefix[prefixLength++] = '+';
  else if (spec.space) prefix[prefixLength++] = ' ';
  // wsprintf's '#' prefixes every hexadecimal value, zero included; C's only a nonzero one.
  if (spec.alternate && base == 16 && !isPointer && (dialect == FormatDialect::Wsprintf || magnitude != 0)) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = upper ? 'X' : 'x';
  }
  size_t minDigits = spec.hasPrecision ? spec.precision : 1;
  // Pointers are filled to their full size, two hex digits per byte, unless a precision says
  // otherwise.
  if (isPointer && !spec.hasPrecision) minDigits = 2 * sizeof(void*);
  // '#' in octal guarantees a leading zero by asking for one more digit: 8 has the digits "10", so
  // minDigits becomes 3 and the result is "010". Nothing is added when the precision already
  // brings a zero or the value is a plain "0".
  if (spec.alternate && base == 8 && (n == 0 || digits[n - 1] != '0') && minDigits <= n) minDigits = n + 1;
  size_t zeros = minDigits > n ? minDigits - n : 0;
  size_t body = prefixLength + zeros + n;
  // The '0' flag fills the width with zeros after the sign and prefix; C drops it when a
  // precision is given.
  bool zeroFill = spec.zero && !spec.left && !(dialect == FormatDialect::Crt && spec.hasPrecision);
  if (zeroFill && spec.width > body) {
    // Raising body to the width leaves pad at 0, so zeros and spaces never both fill the same
    // field.
    zeros += spec.width - body;
    body = spec.width;
  }
  size_t pad = spec.width > body ? spec.width - body : 0;
  if (!spec.left) sink.Repeat(CharT(' '), pad);
  for (size_t i = 0; i < prefixLength; ++i) sink.Put(CharT(prefix[i]));
  sink.Repeat(CharT('0'), zeros);
  while (n) sink.Put(CharT(digits[--n]));
  if (spec.left) sink.Repeat(CharT(' '), pad);
}

// Rebuilds the directive as a narrow format and leaves the conversion to the host's snprintf. args
// is taken by reference so that the value read here also advances the caller's list.
template <typename CharT>
void FormatFloat(Sink<CharT>& sink, const Spec& spec, CharT type, va_list& args) {
  char fmt[32];
  size_t k = 0;
  fmt[k++] = '%';
  if (spec.left) fmt[k++] = '-';
  if (spec.plus) fmt[k++] = '+';
  if (spec.space) fmt[k++] = ' ';
  if (spec.alternate) fmt[k++] = '#';
  if (spec.zero) fmt[k++] = '0';
  fmt[k++] = '*';
  fmt[k++] = '.';
  fmt[k++] = '*';
  if (spec.size == Size::LongDouble) fmt[k++] = 'L';
  fmt[k++] = char(type);
  fmt[k] = 0;
  // Width and precision are capped at 4096 to bound the text that has to go through the local
  // buffer.
  int width = spec.width > 4096 ? 4096 : int(spec.width);
  // snprintf treats a negative precision passed through '*' as if none were given.
  int precision = spec.hasPrecision ? (spec.precision > 4096 ? 4096 : int(spec.precision)) : -1;
  char buffer[8192];
  int n;
  if (spec.size == Size::LongDouble)
    n = snprintf(buffer, sizeof(buffer), fmt, width, precision, va_arg(args, long double));
  else
    n = snprintf(buffer, sizeof(buffer), fmt, width, precision, va_arg(args, double));
  if (n < 0) return;
  // snprintf returns the length it wanted to write, which can exceed the buffer, so the copy stops
  // at what was really stored.
  size_t len = size_t(n) < sizeof(buffer) ? size_t(n) : sizeof(buffer) - 1;
  for (size_t i = 0; i < len; ++i) sink.Put(CharT(static_cast<unsigned char>(buffer[i])));
}

template <typename CharT>
size_t Format(CharT* out, size_t capacity, const CharT* format, va_list& args, FormatDialect dialect) {
  constexpr bool kWideOut = std::is_same_v<CharT, char16_t>;
  const bool crt = dialect == FormatDialect::Crt;
  Sink<CharT> sink{out, capacity};
  // A null format gives an empty string and the length 0.
  if (!format) return sink.Finish();
  const CharT* p = format;
  while (*p) {
    if (*p != CharT('%')) {
      sink.Put(*p++);
      continue;
    }
    ++p;
    Spec spec;
    // Flags may come in any order and repeat. In the wsprintf dialect '+' and ' ' end the loop and
    // are later printed as unknown conversions, so "%+d" gives "+d" there.
    for (;; ++p) {
      if (*p == CharT('-')) spec.left = true;
      else if (*p == CharT('0')) spec.zero = true;
      else if (*p == CharT('#')) spec.alternate = true;
      else if (crt && *p == CharT('+')) spec.plus = true;
      else if (crt && *p == CharT(' ')) spec.space = true;
      else break;
    }
    auto number = [&](size_t& value) {
      while (*p >= CharT('0') && *p <= CharT('9')) {
        // All digits are consumed, but the value stops growing once it reaches 100000, which rules
        // out overflow: 123456789 ends as 123456.
        if (value < 100000) value = value * 10 + size_t(*p - CharT('0'));
        ++p;
      }
    };
    if (crt && *p == CharT('*')) {
      int w = va_arg(args, int);
      if (w < 0) {
        spec.left = true;
        // -INT32_MIN does not fit in an int, so the largest int stands in for it. Any other
        // negative width just flips: -5 means left-aligned in 5.
        w = w == INT32_MIN ? INT32_MAX : -w;
      }
      spec.width = size_t(w);
      ++p;
    } else {
      number(spec.width);
    }
    if (*p == CharT('.')) {
      ++p;
      // Set before any digit is seen, so a '.' without a number means precision 0.
      spec.hasPrecision = true;
      if (crt && *p == CharT('*')) {
        int prec = va_arg(args, int);
        if (prec < 0) spec.hasPrecision = false;  // a negative precision counts as none
        else spec.precision = size_t(prec);
        ++p;
      } else {
        number(spec.precision);
      }
    }
    // Size and text-width prefixes.
    if (*p == CharT('h')) {
      ++p;
      spec.size = Size::Short;
      spec.text = Width::Narrow;
      if (crt && *p == CharT('h')) {
        ++p;
        spec.size = Size::Char;
      }
    } else if (*p == CharT('l') || *p == CharT('w')) {
      bool w = *p == CharT('w');
      ++p;
      spec.size = Size::Long;
      spec.text = Width::Wide;
      if (crt && !w && *p == CharT('l')) {
        ++p;
        spec.size = Size::Int64;
      }
    } else if (*p == CharT('I') && p[1] == CharT('6') && p[2] == CharT('4')) {
      p += 3;
      spec.size = Size::Int64;
    } else if (crt && *p == CharT('I') && p[1] == CharT('3') && p[2] == CharT('2')) {
      p += 3;
      spec.size = Size::Long;
    } else if (crt && (*p == CharT('I') || *p == CharT('z') || *p == CharT('t') || *p == CharT('j'))) {
      ++p;
      spec.size = Size::Int64;
    } else if (crt && *p == CharT('L')) {
      ++p;
      spec.size = Size::LongDouble;
    }

    CharT type = *p;
    if (!type) break;  // a lone '%' at the end prints nothing
    ++p;
    auto signedArg = [&]() -> long long {
      switch (spec.size) {
        case Size::Int64: return va_arg(args, long long);
        // Variadic calls promote short and char to int, so the value is fetched as int and then
        // cut: "%hd" with 65537 prints 1.
        case Size::Short: return short(va_arg(args, int));
        case Size::Char: return (signed char)(va_arg(args, int));
        default: return va_arg(args, int);  // LONG is 32 bits
      }
    };
    auto unsignedArg = [&]() -> unsigned long long {
      switch (spec.size) {
        case Size::Int64: return va_arg(args, unsigned long long);
        case Size::Short: return (unsigned short)(va_arg(args, unsigned));
        case Size::Char: return (unsigned char)(va_arg(args, unsigned));
        default: return va_arg(args, unsigned);
      }
    };
    // s and c follow the function's character type, S and C the other; h and l/w say it outright.
    auto wideText = [&](bool capital) {
      if (spec.text == Width::Narrow) return false;
      if (spec.text == Width::Wide) return true;
      return capital ? !kWideOut : kWideOut;
    };
    switch (type) {
      case CharT('%'):
        sink.Put(CharT('%'));
        break;
      case CharT('d'):
      case CharT('i'): {
        long long v = signedArg();
        // Negating in unsigned arithmetic also works for the smallest long long, whose absolute
        // value has no signed form.
        unsigned long long m = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        FormatNumber(sink, spec, dialect, m, v < 0, 10, false, false);
        break;
      }
      case CharT('u'):
        FormatNumber(sink, spec, dialect, unsignedArg(), false, 10, false, false);
        break;
      case CharT('x'):
      case CharT('X'):
        FormatNumber(sink, spec, dialect, unsignedArg(), false, 16, type == CharT('X'), false);
        break;
      case CharT('p'): {
        auto v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        FormatNumber(sink, spec, dialect, v, false, 16, true, true);
        break;
      }
      case CharT('c'):
      case CharT('C'):
        FormatChar(sink, spec, va_arg(args, int), wideText(type == CharT('C')));
        break;
      case CharT('s'):
      case CharT('S'):
        FormatText(sink, spec, va_arg(args, const void*), wideText(type == CharT('S')));
        break;
      default:
        if (crt && type == CharT('o')) {
          FormatNumber(sink, spec, dialect, unsignedArg(), false, 8, false, false);
        } else if (crt && (type == CharT('e') || type == CharT('E') || type == CharT('f') || type == CharT('F') ||
                           type == CharT('g') || type == CharT('G') || type == CharT('a') || type == CharT('A'))) {
          FormatFloat(sink, spec, type, args);
        } else if (crt && type == CharT('n')) {
          // Writing the count through an argument is what format-string attacks use; Windows'
          // runtime refuses it by default. The argument is taken and nothing is written.
          (void)va_arg(args, void*);
        } else {
          // Not a conversion (wsprintf has no floating point and no '*'): the character itself
          // is printed and no argument is taken, as Windows does.
          sink.Put(type);
        }
        break;
    }
  }
  return sink.Finish();
}

}  // namespace

size_t FormatW(WCHAR* out, size_t capacity, const WCHAR* format, va_list args, FormatDialect dialect) {
  va_list copy;
  // Format takes the list by reference. Where va_list is an array type, the parameter here is
  // really a pointer and could not bind to that reference, while this local copy can.
  va_copy(copy, args);
  size_t n = Format<char16_t>(out, capacity, format, copy, dialect);
  va_end(copy);
  return n;
}

size_t FormatA(char* out, size_t capacity, const char* format, va_list args, FormatDialect dialect) {
  va_list copy;
  va_copy(copy, args);
  size_t n = Format<char>(out, capacity, format, copy, dialect);
  va_end(copy);
  return n;
}

}  // namespace zrkv
