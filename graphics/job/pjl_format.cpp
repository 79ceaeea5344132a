#include "pjl_format.h"

namespace {

// Appends to a bounded buffer; the output stays NUL-terminated and excess is dropped.
struct Sink {
  char* p;
  size_t cap;  // bytes available for text (buffer size less the NUL)
  size_t len = 0;

  void Put(char c) {
    if (len < cap) p[len] = c;
    ++len;
  }
  void Put(const char* s) {
    if (s)
      while (*s) Put(*s++);
  }
  size_t Finish() {
    const size_t n = len < cap ? len : cap;
    p[n] = 0;
    return n;
  }
};

// Decimal digits of v, most significant first, into out; returns the digit count.
int Digits(uint64_t v, char* out) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

// A signed value; width counts the sign too, so -5 at width 4 is "-005".
void PutSigned(Sink& sink, int32_t v, int width) {
  char d[24];
  const bool negative = v < 0;
  const uint64_t magnitude = negative ? uint64_t(-int64_t(v)) : uint64_t(v);
  const int n = Digits(magnitude, d);
  if (negative) sink.Put('-');
  for (int pad = width - n - (negative ? 1 : 0); pad > 0; --pad) sink.Put('0');
  for (int i = 0; i < n; ++i) sink.Put(d[i]);
}

void PutUnsigned(Sink& sink, uint32_t v) {
  char d[24];
  const int n = Digits(v, d);
  for (int i = 0; i < n; ++i) sink.Put(d[i]);
}

void PutHex(Sink& sink, uint32_t v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char d[8];
  int n = 0;
  do {
    d[n++] = kHex[v & 0xF];
    v >>= 4;
  } while (v);
  if (n < 2) d[n++] = '0';
  while (n) sink.Put(d[--n]);
}

// 24.8 fixed point: the integer part, then up to three decimals of the rounded fraction with
// trailing zeros dropped. A negative value is its magnitude with a minus sign.
void PutFixed(Sink& sink, int32_t v) {
  uint64_t magnitude = v < 0 ? uint64_t(-int64_t(v)) : uint64_t(v);
  if (v < 0) sink.Put('-');
  PutUnsigned(sink, uint32_t(magnitude >> 8));
  const uint64_t fraction = magnitude & 0xFF;
  if (!fraction) return;
  uint64_t thousandths = (fraction * 100000 / 256 + 50) / 100;
  char d[3] = {char('0' + thousandths / 100), char('0' + thousandths / 10 % 10), char('0' + thousandths % 10)};
  int n = 3;
  while (n > 1 && d[n - 1] == '0') --n;
  sink.Put('.');
  for (int i = 0; i < n; ++i) sink.Put(d[i]);
}

}  // namespace

size_t FormatValueV(char* buffer, size_t cbBuffer, const char* format, std::span<const FormatArg> args) {
  if (!buffer || cbBuffer == 0) return 0;
  Sink sink{buffer, cbBuffer - 1};
  if (!format) return sink.Finish();
  size_t next = 0;
  int width = 0;
  const FormatArg none(0);
  auto take = [&]() -> const FormatArg& { return next < args.size() ? args[next++] : none; };

  for (const char* f = format; *f; ++f) {
    if (*f != '%') {
      sink.Put(*f);
      continue;
    }
    ++f;
    if (*f >= '0' && *f <= '9') {
      width = *f - '0';
      ++f;
    }
    if (!*f) break;
    switch (*f) {
      case 'd': PutSigned(sink, int32_t(uint32_t(take().n)), width); break;
      case 'l': PutSigned(sink, int32_t(uint32_t(take().n)), 0); break;
      case 'u': PutUnsigned(sink, uint32_t(take().n)); break;
      case 'x':
      case 'X': PutHex(sink, uint32_t(take().n)); break;
      case 's': sink.Put(take().s); break;
      case 'c': sink.Put(char(take().n)); break;
      case 'b': sink.Put(take().n & 0xFFFFFFFF ? "true" : "false"); break;
      case 'f': PutFixed(sink, int32_t(uint32_t(take().n))); break;
      default: sink.Put(*f); break;
    }
  }
  return sink.Finish();
}

size_t FormatTenths(char* buffer, size_t cbBuffer, LONG tenths) {
  if (!buffer || cbBuffer == 0) return 0;
  Sink sink{buffer, cbBuffer - 1};
  const uint32_t t = tenths < 0 ? 0u : uint32_t(tenths);
  PutUnsigned(sink, t / 10);
  sink.Put('.');
  sink.Put(char('0' + t % 10));
  return sink.Finish();
}
