// A devmode as text, one field per line: record offset, field name, its bytes in file order and
// the value they hold. Golden files of this form can be checked against the record's tables.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>

#include "devmode.h"

namespace settings_test {

struct PublicFieldInfo {
  const char* name;
  unsigned offset;
  unsigned size;
};

// Offsets are written as plain numbers, so a dump does not shift along with a changed structure.
// The rows follow each other without a gap: each starts where the one before ends, and the last
// ends at 220.
inline constexpr PublicFieldInfo kPublicFields[] = {
    {"dmDeviceName", 0, 64},     {"dmSpecVersion", 64, 2},    {"dmDriverVersion", 66, 2},
    {"dmSize", 68, 2},           {"dmDriverExtra", 70, 2},    {"dmFields", 72, 4},
    {"dmOrientation", 76, 2},    {"dmPaperSize", 78, 2},      {"dmPaperLength", 80, 2},
    {"dmPaperWidth", 82, 2},     {"dmScale", 84, 2},          {"dmCopies", 86, 2},
    {"dmDefaultSource", 88, 2},  {"dmPrintQuality", 90, 2},   {"dmColor", 92, 2},
    {"dmDuplex", 94, 2},         {"dmYResolution", 96, 2},    {"dmTTOption", 98, 2},
    {"dmCollate", 100, 2},       {"dmFormName", 102, 64},     {"dmLogPixels", 166, 2},
    {"dmBitsPerPel", 168, 4},    {"dmPelsWidth", 172, 4},     {"dmPelsHeight", 176, 4},
    {"dmDisplayFlags", 180, 4},  {"dmDisplayFrequency", 184, 4}, {"dmICMMethod", 188, 4},
    {"dmICMIntent", 192, 4},     {"dmMediaType", 196, 4},     {"dmDitherType", 200, 4},
    {"dmReserved1", 204, 4},     {"dmReserved2", 208, 4},     {"dmPanningWidth", 212, 4},
    {"dmPanningHeight", 216, 4},
};

// The size picks the form: 2 and 4 bytes are printed as numbers, anything else as zeros, text or
// hex rows. A negative privateOffset marks a public field, whose second offset column stays blank.
inline std::string DumpField(const unsigned char* bytes, unsigned offset, unsigned size, const char* name,
                             int privateOffset) {
  char head[96];
  if (privateOffset >= 0)
    std::snprintf(head, sizeof head, "%4u  +%-4d %-20s", offset, privateOffset, name);
  else
    std::snprintf(head, sizeof head, "%4u        %-20s", offset, name);
  std::string line = head;
  const unsigned char* p = bytes + offset;
  if (size == 2 || size == 4) {
    char buf[64];
    if (size == 2) {
      // Built from single bytes, low byte first, so the output does not depend on the host's byte
      // order. The bytes fe ff give 0xfffe and print as -2.
      const unsigned v = p[0] | (p[1] << 8);
      std::snprintf(buf, sizeof buf, " %02x %02x        = %d (0x%04x)", p[0], p[1], int(short(v)), v);
    } else {
      // The top byte is made unsigned before the shift, because shifting a value of 0x80 or more
      // by 24 would not fit an int.
      const unsigned v = p[0] | (p[1] << 8) | (p[2] << 16) | (unsigned(p[3]) << 24);
      std::snprintf(buf, sizeof buf, " %02x %02x %02x %02x  = %d (0x%08x)", p[0], p[1], p[2], p[3], int(v), v);
    }
    return line + buf + "\n";
  }
  // Tested before text, so an empty string field is reported as all zero.
  bool zero = true;
  for (unsigned i = 0; i < size; ++i) zero = zero && p[i] == 0;
  if (zero) return line + " all zero\n";
  // UTF-16 text: printable ASCII units up to a NUL, only zeros behind it.
  unsigned n = 0;
  while (n + 1 < size && p[n + 1] == 0 && p[n] >= 0x20 && p[n] < 0x7f) n += 2;
  // Needs at least one character and room for a NUL. Text that fills its field to the end is
  // dumped as hex.
  bool text = n > 0 && n < size;
  // Anything but zeros behind the NUL also leads to the hex form, so leftover bytes in a string
  // field are never hidden.
  for (unsigned i = n; text && i < size; ++i) text = p[i] == 0;
  if (text) {
    line += " text \"";
    // Steps over the high bytes, which the scan above found to be zero.
    for (unsigned i = 0; i < n; i += 2) line += char(p[i]);
    return line + "\", zero behind\n";
  }
  std::string out = line + "\n";
  for (unsigned i = 0; i < size; i += 16) {
    char buf[8];
    out += "                ";
    // The second bound ends the last row early when the size is not a multiple of 16.
    for (unsigned j = i; j < size && j < i + 16; ++j) {
      std::snprintf(buf, sizeof buf, " %02x", p[j]);
      out += buf;
    }
    out += "\n";
  }
  return out;
}

// Private offsets count from the end of the public part, so DRIVER_PUBLIC_SIZE is added to reach
// the byte, while the unshifted offset goes into the second column.
inline std::string DumpDevmode(const DriverDevmode& dm) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&dm);
  std::string out;
  for (const PublicFieldInfo& f : kPublicFields) out += DumpField(bytes, f.offset, f.size, f.name, -1);
  for (const DriverFieldInfo& f : DriverPrivateFieldTable())
    out += DumpField(bytes, DRIVER_PUBLIC_SIZE + f.offset, f.size, f.name, f.offset);
  return out;
}

}  // namespace settings_test
