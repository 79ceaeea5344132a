// The ROP3 table of the page planes.
#include "plane_ops.h"

namespace {

struct RopEntry {
  BYTE rop3;
  BYTE op;
};
// The 28 ROP3 codes of at most two operands (pattern and destination, or source and
// destination), restated on ink.
constexpr RopEntry kRops[] = {
    {0x00, 0x08}, {0xFF, 0x0C}, {0xAA, 0x0A}, {0x55, 0x0D},  // no operand
    {0xCC, 0x04}, {0x33, 0x44}, {0x88, 0x20}, {0xEE, 0x16}, {0x66, 0x36}, {0x99, 0x31},
    {0x11, 0x11}, {0x77, 0x27}, {0x22, 0x62}, {0x44, 0x53}, {0xBB, 0x54}, {0xDD, 0x65},  // source
    {0xF0, 0x84}, {0x0F, 0xC4}, {0xA0, 0xA0}, {0xFA, 0x96}, {0x5A, 0xB6}, {0xA5, 0xB1},
    {0x05, 0x91}, {0x5F, 0xA7}, {0x0A, 0xE2}, {0x50, 0xD3}, {0xAF, 0xD4}, {0xF5, 0xE5},  // pattern
};

struct RopTable {
  DWORD v[256] = {};
  constexpr RopTable() {
    for (const RopEntry& e : kRops) v[e.rop3] = e.op;
  }
};
constexpr RopTable kTable;

}  // namespace

const DWORD RopToPlaneOp[256] = {
#define R(i) kTable.v[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};
