// The 2-bit repacking table shared by the record writer and the whole-page plane routines.
#pragma once
#include <windef.h>

// For a source byte of dots d0..d3 (d0 in bits 7-6), byte 0 holds the four low bits in bits 7-4
// (d0 in bit 7), byte 1 the four high bits in bits 7-4, byte 2 the low bits in bits 3-0 (d0 in
// bit 3), byte 3 the high bits in bits 3-0.
struct Repack2BitTable {
  BYTE entry[256][4];
};

constexpr Repack2BitTable MakeRepack2BitTable() {
  Repack2BitTable t{};
  for (int b = 0; b < 256; ++b) {
    int low = 0, high = 0;
    for (int dot = 0; dot < 4; ++dot) {
      const int shift = 6 - 2 * dot;
      low |= ((b >> shift) & 1) << (3 - dot);
      high |= ((b >> (shift + 1)) & 1) << (3 - dot);
    }
    t.entry[b][0] = BYTE(low << 4);
    t.entry[b][1] = BYTE(high << 4);
    t.entry[b][2] = BYTE(low);
    t.entry[b][3] = BYTE(high);
  }
  return t;
}

inline constexpr Repack2BitTable kRepack2BitTable = MakeRepack2BitTable();
static_assert(kRepack2BitTable.entry[0x01][0] == 0x10 && kRepack2BitTable.entry[0x01][1] == 0 &&
              kRepack2BitTable.entry[0x01][2] == 0x01 && kRepack2BitTable.entry[0x01][3] == 0);
static_assert(kRepack2BitTable.entry[0x80][0] == 0 && kRepack2BitTable.entry[0x80][1] == 0x80 &&
              kRepack2BitTable.entry[0x80][2] == 0 && kRepack2BitTable.entry[0x80][3] == 0x08);
