// Code pages: 1252 from a table, UTF-8 directly, the DBCS and OEM pages through iconv.
#include "codepage.h"

#include <iconv.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "UTF-16 text is handed to iconv as UTF-16LE");

namespace zrkv {
namespace {

std::atomic<UINT> g_ansiCodePage{1252};

// The 0x80-0x9F block of Windows-1252. The five bytes that Windows-1252 leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value and back, as Windows' own
// table does, so every byte string survives a round trip and none is "invalid".
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};


struct LeadRange {
  unsigned char first, last;
};

struct IconvPage {
  UINT id;
  const char* name;
  char16_t unicodeDefault;  // what an undecodable sequence becomes
  LeadRange lead[2];        // lead-byte ranges of a double-byte page; {0, 0} when unused
};

// 932's few bytes that have no character (0x80, 0xA0, 0xFD-0xFF) decode to the default character
// U+30FB and count as invalid; Windows gives them private code points instead. Nothing the
// package reads or writes contains them.
constexpr IconvPage kIconvPages[] = {
    {437, "CP437", u'?', {}},
    {850, "CP850", u'?', {}},
    {852, "CP852", u'?', {}},
    {866, "CP866", u'?', {}},
    {932, "CP932", 0x30FB, {{0x81, 0x9F}, {0xE0, 0xFC}}},
    {936, "CP936", u'?', {{0x81, 0xFE}, {}}},
    {949, "CP949", u'?', {{0x81, 0xFE}, {}}},
    {950, "CP950", u'?', {{0x81, 0xFE}, {}}},
    {1250, "CP1250", u'?', {}},
    {1251, "CP1251", u'?', {}},
};
constexpr size_t kIconvPageCount = sizeof(kIconvPages) / sizeof(kIconvPages[0]);

const IconvPage* FindIconvPage(UINT id) {
  for (const IconvPage& p : kIconvPages)
    if (p.id == id) return &p;
  return nullptr;
}

bool IsLead(const IconvPage& page, unsigned char b) {
  for (const LeadRange& r : page.lead)
    if (r.first && b >= r.first && b <= r.last) return true;
  return false;
}

// Converters are opened once per thread and code page (iconv_t carries state, so threads do
// not share one).
struct ConverterCache {
  std::array<iconv_t, kIconvPageCount> toWide;
  std::array<iconv_t, kIconvPageCount> fromWide;
  ConverterCache() {
    toWide.fill(iconv_t(-1));
    fromWide.fill(iconv_t(-1));
  }
  ~ConverterCache() {
    for (iconv_t cd : toWide)
      if (cd != iconv_t(-1)) iconv_close(cd);
    for (iconv_t cd : fromWide)
      if (cd != iconv_t(-1)) iconv_close(cd);
  }
  iconv_t Get(const IconvPage& page, bool wide) {
    size_t i = size_t(&page - kIconvPages);
    iconv_t& cd = wide ? toWide[i] : fromWide[i];
    if (cd == iconv_t(-1)) cd = wide ? iconv_open("UTF-16LE", page.name) : iconv_open(page.name, "UTF-16LE");
    if (cd != iconv_t(-1)) iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return cd;
  }
};

iconv_t Converter(const IconvPage& page, bool toWide) {
  thread_local ConverterCache cache;
  return cache.Get(page, toWide);
}

bool IconvAvailable(const IconvPage& page) {
  static std::array<std::atomic<int>, kIconvPageCount> known{};  // 0 unknown, 1 yes, 2 no
  std::atomic<int>& k = known[size_t(&page - kIconvPages)];
  if (k.load() == 0) k.store(Converter(page, true) != iconv_t(-1) ? 1 : 2);
  return k.load() == 1;
}

// Runs iconv over the whole input; at each sequence it cannot convert, `onError` is told the
// offset and returns how many input bytes to skip (0 to stop with failure).
template <typename OnOutput, typename OnError>
bool RunIconv(iconv_t cd, const char* data, size_t size, OnOutput onOutput, OnError onError) {
  char* in = const_cast<char*>(data);
  size_t inLeft = size;
  alignas(4) char buffer[4096];  // read back as UTF-16 units
  while (true) {
    char* outp = buffer;
    size_t outLeft = sizeof(buffer);
    size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
    int err = errno;
    onOutput(buffer, size_t(outp - buffer));
    if (r != size_t(-1)) {
      if (inLeft == 0) return true;
      continue;
    }
    if (err == E2BIG) continue;
    size_t skip = onError(size_t(in - data));
    if (skip == 0) return false;
    if (skip > inLeft) skip = inLeft;
    in += skip;
    inLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (inLeft == 0) return true;
  }
}

bool DecodeUtf8(std::string_view in, bool strict, std::u16string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out += char16_t(b);
      ++i;
      continue;
    }
    size_t len = 0;
    char32_t c = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;  // no overlong forms
      if (b == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    }
    // A malformed sequence is replaced as a whole up to the first byte that cannot continue it
    // (the maximal subpart), so text after it is not swallowed.
    size_t k = 1;
    if (len) {
      for (; k < len && i + k < n; ++k) {
        unsigned char cb = s[i + k];
        if (k == 1 ? (cb < lo || cb > hi) : (cb & 0xC0) != 0x80) break;
        c = (c << 6) | (cb & 0x3F);
      }
    }
    if (!len || k < len) {
      if (strict) return false;
      out += char16_t(0xFFFD);
      i += k;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
    i += len;
  }
  return true;
}

// Units of the character at i: a valid surrogate pair is two.
size_t CharUnits(std::u16string_view in, size_t i) {
  if (in[i] >= 0xD800 && in[i] <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF)
    return 2;
  return 1;
}

std::string_view DefaultBytes(const EncodeOptions& options, bool doubleByte) {
  if (options.defaultChar.empty()) return "?";
  // Only one character of a caller's default is used: one byte, or a lead byte and its trail.
  size_t n = (doubleByte && options.defaultChar.size() >= 2) ? 2 : 1;
  return options.defaultChar.substr(0, n);
}

bool EncodeIconvChar(const IconvPage& page, std::u16string_view ch, std::string& bytes) {
  bytes.clear();
  iconv_t cd = Converter(page, false);
  if (cd == iconv_t(-1)) return false;
  return RunIconv(
      cd, reinterpret_cast<const char*>(ch.data()), ch.size() * 2,
      [&](const char* p, size_t n) { bytes.append(p, n); }, [](size_t) { return size_t(0); });
}

// The character survives the trip to bytes and back: not a best-fit substitute.
bool RoundTrips(const IconvPage& page, std::u16string_view ch, const std::string& bytes) {
  iconv_t cd = Converter(page, true);
  std::u16string back;
  bool ok = RunIconv(
      cd, bytes.data(), bytes.size(),
      [&](const char* p, size_t n) { back.append(reinterpret_cast<const char16_t*>(p), n / 2); },
      [](size_t) { return size_t(0); });
  return ok && back == ch;
}

}  // namespace

namespace {

enum class LoneSurrogate { Replace, Fail, Keep };

bool EncodeUtf8As(std::u16string_view in, LoneSurrogate lone, std::string& out) {
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (lone == LoneSurrogate::Fail) return false;
      if (lone == LoneSurrogate::Replace) c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return true;
}

}  // namespace

bool EncodeUtf8(std::u16string_view in, bool strict, std::string& out) {
  return EncodeUtf8As(in, strict ? LoneSurrogate::Fail : LoneSurrogate::Replace, out);
}

void EncodeUtf8KeepingSurrogates(std::u16string_view in, std::string& out) {
  EncodeUtf8As(in, LoneSurrogate::Keep, out);
}

char16_t Decode1252(unsigned char b) { return (b >= 0x80 && b < 0xA0) ? k1252High[b - 0x80] : b; }

int Encode1252(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (int i = 0; i < 32; ++i)
    if (k1252High[i] == c) return 0x80 + i;
  return -1;
}

UINT AnsiCodePage() { return g_ansiCodePage.load(std::memory_order_relaxed); }

void SetAnsiCodePageSetting(UINT codePage) { g_ansiCodePage.store(codePage, std::memory_order_relaxed); }

UINT OemCodePageFor(UINT ansi) {
  switch (ansi) {
    case 1250: return 852;
    case 1251: return 866;
    case 1252: return 437;
    case 932: case 936: case 949: case 950: case CP_UTF8: return ansi;
    default: return 437;
  }
}

bool IsConvertibleCodePage(UINT codePage) {
  if (codePage == 1252 || codePage == CP_UTF8) return true;
  const IconvPage* page = FindIconvPage(codePage);
  return page && IconvAvailable(*page);
}

UINT ResolveCodePage(UINT codePage) {
  if (codePage == CP_ACP || codePage == CP_THREAD_ACP) codePage = AnsiCodePage();
  else if (codePage == CP_OEMCP) codePage = OemCodePageFor(AnsiCodePage());
  return IsConvertibleCodePage(codePage) ? codePage : 0;
}

bool IsLeadByteIn(UINT codePage, unsigned char byte) {
  const IconvPage* page = FindIconvPage(codePage);
  return page && IsLead(*page, byte);
}

bool DecodeBytes(UINT codePage, std::string_view in, bool strict, std::u16string& out) {
  out.reserve(out.size() + in.size());
  if (codePage == 1252) {
    for (unsigned char b : in) out += Decode1252(b);
    return true;
  }
  if (codePage == CP_UTF8) return DecodeUtf8(in, strict, out);
  const IconvPage* page = FindIconvPage(codePage);
  iconv_t cd = page ? Converter(*page, true) : iconv_t(-1);
  if (cd == iconv_t(-1)) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  return RunIconv(
      cd, in.data(), in.size(),
      [&](const char* p, size_t n) { out.append(reinterpret_cast<const char16_t*>(p), n / 2); },
      [&](size_t at) -> size_t {
        if (strict) return 0;
        out += page->unicodeDefault;
        // A lead byte and a byte in the trail range form one unmapped character; a lead byte
        // before anything else stands alone, so the following character still decodes.
        if (IsLead(*page, bytes[at]) && at + 1 < in.size() && bytes[at + 1] >= 0x40 && bytes[at + 1] != 0x7F)
          return 2;
        return 1;
      });
}

bool EncodeWide(UINT codePage, std::u16string_view in, const EncodeOptions& options, std::string& out) {
  out.reserve(out.size() + in.size());
  if (codePage == CP_UTF8) return EncodeUtf8(in, options.strict, out);
  if (codePage == 1252) {
    std::string_view def = DefaultBytes(options, false);
    for (size_t i = 0; i < in.size();) {
      size_t units = CharUnits(in, i);
      int b = units == 1 ? Encode1252(in[i]) : -1;
      if (b >= 0) {
        out += char(b);
      } else {
        out += def;
        if (options.usedDefault) *options.usedDefault = true;
      }
      i += units;
    }
    return true;
  }
  const IconvPage* page = FindIconvPage(codePage);
  iconv_t cd = page ? Converter(*page, false) : iconv_t(-1);
  if (cd == iconv_t(-1)) return false;
  std::string_view def = DefaultBytes(options, page->lead[0].first != 0);
  if (options.noBestFit) {
    // Character by character, so that a one-way mapping (U+00A5 to 0x5C in 932) can be refused.
    std::string bytes;
    for (size_t i = 0; i < in.size();) {
      size_t units = CharUnits(in, i);
      std::u16string_view ch = in.substr(i, units);
      if (EncodeIconvChar(*page, ch, bytes) && RoundTrips(*page, ch, bytes)) {
        out += bytes;
      } else {
        out += def;
        if (options.usedDefault) *options.usedDefault = true;
      }
      i += units;
    }
    return true;
  }
  return RunIconv(
      cd, reinterpret_cast<const char*>(in.data()), in.size() * 2,
      [&](const char* p, size_t n) { out.append(p, n); },
      [&](size_t at) -> size_t {
        out += def;
        if (options.usedDefault) *options.usedDefault = true;
        return CharUnits(in, at / 2) * 2;
      });
}

std::u16string AcpToWide(std::string_view text) {
  std::u16string out;
  DecodeBytes(ResolveCodePage(CP_ACP), text, false, out);
  return out;
}

std::string WideToAcp(std::u16string_view text) {
  std::string out;
  EncodeWide(ResolveCodePage(CP_ACP), text, EncodeOptions{}, out);
  return out;
}

}  // namespace zrkv
