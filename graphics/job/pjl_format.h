// The small formatter of the PJL writers: numbers and strings rendered into a caller's buffer.
//
// Every conversion takes one argument slot; an argument is either a number (the numeric
// conversions read its low 32 bits) or a string. The buffer size is always passed, and the output
// is cut to fit, NUL-terminated.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

struct FormatArg {
  int64_t n = 0;
  const char* s = nullptr;

  template <typename T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
  constexpr FormatArg(T value) : n(int64_t(value)) {}
  constexpr FormatArg(const char* text) : s(text) {}
};

// Conversions: %d (signed; a width digit given earlier in the call pads with "0" on the left),
// %l (signed, no padding), %u (unsigned), %x and %X (upper-case hexadecimal, at least two
// digits), %s (a NUL-terminated string; null writes nothing), %c (one byte), %b ("true" or
// "false"), %f (signed 24.8 fixed point, up to three decimals). A digit after "%" sets the width
// of later %d conversions and is followed by the conversion itself ("%4d"). Any other character
// after "%" is written as it is, and a "%" that ends the format writes nothing. Returns the
// length written, without the NUL.
size_t FormatValueV(char* buffer, size_t cbBuffer, const char* format, std::span<const FormatArg> args);

template <typename... Args>
size_t FormatValue(char* buffer, size_t cbBuffer, const char* format, Args... args) {
  const FormatArg list[sizeof...(Args) > 0 ? sizeof...(Args) : 1] = {FormatArg(args)...};
  return FormatValueV(buffer, cbBuffer, format, std::span<const FormatArg>(list, sizeof...(Args)));
}

// A tenths value as decimal text with one decimal: 85 gives "8.5", 5 gives "0.5". A negative
// value is written as 0.0 (sizes are never negative; a hostile devmode must not produce "-").
size_t FormatTenths(char* buffer, size_t cbBuffer, LONG tenths);

// Every caller's buffer.
#define PJL_VALUE_BUFFER 256
