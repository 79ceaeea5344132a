// The six built-in base screen sets, generated once on first use. (They were constant
// expressions once; the compiler's evaluation of the sorts took most of the build of this file.)
//
// C, M and K are clustered-dot screens: round dots that grow from the centre of each cell of a
// lattice turned to the plane's screen angle, the cells of one tile taking their turns in a
// dispersed order so that a tint grows evenly over the tile. Cyan and magenta lie at mirrored
// angles (about 34 and 56 degrees) and black at 45, which keeps the moire of the three small.
// Yellow, where moire shows least, is a 16 x 16 dispersed screen. The sets for doubled lines
// halve the cell height in lines, as a line is half as high there.
//
// A 1-bit matrix holds thresholds 1..255 (a dot is set when the tone reaches the threshold), a
// 2-bit matrix holds indices into its set's level table: the index of a pixel is its place in
// the growth order, and level row v lets the first pixels of that order reach dot value 3 before
// the next starts, so each tone has its dots as compact as the cell allows.
#include <algorithm>
#include <array>
#include <cstdint>

#include "screens.h"

namespace {

// The order in which the cells of a tile (or the blocks of the yellow screen) take their turn.
constexpr int kCellOrder[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

constexpr int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Growth order (0..w*h-1, every value once) of a clustered-dot screen on the lattice spanned by
// (ux, uy) and (vx, vy), which must contain (w, 0) and (0, h).
template <int W, int H>
std::array<uint16_t, W * H> ClusteredOrder(int ux, int uy, int vx, int vy) {
  std::array<uint64_t, W * H> keys{};
  const int det = ux * vy - vx * uy;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      // The pixel centre in lattice coordinates, scaled by 2 det to stay in integers.
      const int X = 2 * x + 1, Y = 2 * y + 1;
      const int s = X * vy - Y * vx;
      const int t = ux * Y - uy * X;
      const int ds = s - (2 * FloorDiv(s, 2 * det) + 1) * det;
      const int dt = t - (2 * FloorDiv(t, 2 * det) + 1) * det;
      const uint64_t spot = uint64_t(ds * ds + dt * dt);
      const int cs = FloorDiv(s, 2 * det) & 3, ct = FloorDiv(t, 2 * det) & 3;
      const uint64_t turn = uint64_t(kCellOrder[ct][cs]);
      const int i = y * W + x;
      keys[i] = (spot << 24) | (turn << 16) | uint64_t(i);
    }
  }
  std::sort(keys.begin(), keys.end());
  std::array<uint16_t, W * H> order{};
  for (int r = 0; r < W * H; ++r) order[keys[r] & 0xFFFF] = uint16_t(r);
  return order;
}

// Order within a 4 x 4 block of the yellow screen, and where each of its 16 levels takes the
// block order: every level starts from another block so that successive levels never line up.
constexpr int kYellowInBlock[4][4] = {{15, 8, 0, 6}, {4, 12, 10, 2}, {1, 9, 13, 5}, {11, 3, 7, 14}};
struct BlockStart {
  int dx, dy, step;
};
constexpr BlockStart kYellowLevelStart[16] = {
    {1, 1, -1}, {2, 3, 1}, {3, 0, -1}, {0, 1, 1}, {2, 2, -1}, {1, 0, 1}, {1, 1, -1}, {3, 3, 1},
    {0, 2, 1},  {2, 1, -1}, {1, 3, 1}, {3, 2, -1}, {0, 0, -1}, {2, 0, 1}, {1, 2, -1}, {3, 2, 1},
};

std::array<uint16_t, 256> YellowOrder() {
  std::array<uint16_t, 256> order{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int level = kYellowInBlock[y & 3][x & 3];
      const BlockStart& s = kYellowLevelStart[level];
      const int bx = (s.dx + s.step * (x >> 2) + 16) & 3;
      const int by = (s.dy + (y >> 2)) & 3;
      order[y * 16 + x] = uint16_t(16 * level + kCellOrder[by][bx]);
    }
  }
  return order;
}

// Thresholds 1..255 spread evenly over a growth order.
template <size_t N>
std::array<BYTE, N> Thresholds(const std::array<uint16_t, N>& order) {
  std::array<BYTE, N> m{};
  for (size_t i = 0; i < N; ++i) m[i] = BYTE(1 + size_t(order[i]) * 255 / N);
  return m;
}

// Level-table indices 0..rows-1 spread evenly over a growth order.
template <size_t N>
std::array<BYTE, N> LevelIndices(const std::array<uint16_t, N>& order, int rows) {
  std::array<BYTE, N> m{};
  for (size_t i = 0; i < N; ++i) m[i] = BYTE(size_t(order[i]) * size_t(rows) / N);
  return m;
}

// Level row v: the first ceil(3 R v / 255) steps of dot growth, index after index.
template <int R>
std::array<BYTE, SCREEN_LEVEL_ROWS * R> LevelTable() {
  std::array<BYTE, SCREEN_LEVEL_ROWS * R> t{};
  for (int v = 0; v < SCREEN_LEVEL_ROWS; ++v) {
    const int steps = (3 * R * v + 254) / 255;
    for (int i = 0; i < R; ++i) {
      const int d = steps - 3 * i;
      t[v * R + i] = BYTE(d < 0 ? 0 : d > 3 ? 3 : d);
    }
  }
  return t;
}

constexpr int kColourLevelRow = 128;
constexpr int kMonoLevelRow = 64;

// Growth orders. The lattices: cyan (6, 4), magenta (4, 6), black (4, 4) or (5, 5); with doubled
// lines every y doubles (cyan (10, 4) and magenta (4, 10) become (10, 8) and (4, 20)).
struct BaseTables {
  std::array<uint16_t, 52 * 52> orderC52 = ClusteredOrder<52, 52>(6, 4, -4, 6);
  std::array<uint16_t, 52 * 52> orderM52 = ClusteredOrder<52, 52>(4, 6, -6, 4);
  std::array<uint16_t, 40 * 40> orderK40 = ClusteredOrder<40, 40>(4, 4, -4, 4);
  std::array<uint16_t, 116 * 116> orderC116 = ClusteredOrder<116, 116>(10, 8, -4, 20);
  std::array<uint16_t, 116 * 116> orderM116 = ClusteredOrder<116, 116>(4, 20, -10, 8);
  std::array<uint16_t, 16 * 20> orderK16x20 = ClusteredOrder<16, 20>(4, 5, -4, 5);
  std::array<uint16_t, 20 * 20> orderK20 = ClusteredOrder<20, 20>(5, 5, -5, 5);
  std::array<uint16_t, 256> orderY16 = YellowOrder();
  std::array<uint16_t, 16 * 16> orderMono16 = ClusteredOrder<16, 16>(4, 4, -4, 4);
  std::array<uint16_t, 32 * 32> orderMono32 = ClusteredOrder<32, 32>(4, 8, -4, 8);
  std::array<uint16_t, 12 * 12> orderMono12 = ClusteredOrder<12, 12>(3, 3, -3, 3);

  // Matrices.
  std::array<BYTE, 52 * 52> c52 = Thresholds(orderC52);
  std::array<BYTE, 52 * 52> m52 = Thresholds(orderM52);
  std::array<BYTE, 256> y16 = Thresholds(orderY16);
  std::array<BYTE, 40 * 40> k40 = Thresholds(orderK40);
  std::array<BYTE, 116 * 116> c116 = Thresholds(orderC116);
  std::array<BYTE, 116 * 116> m116 = Thresholds(orderM116);
  std::array<BYTE, 16 * 20> k16x20 = Thresholds(orderK16x20);
  std::array<BYTE, 52 * 52> c52Levels = LevelIndices(orderC52, kColourLevelRow);
  std::array<BYTE, 52 * 52> m52Levels = LevelIndices(orderM52, kColourLevelRow);
  std::array<BYTE, 256> y16Levels = LevelIndices(orderY16, kColourLevelRow);
  std::array<BYTE, 20 * 20> k20Levels = LevelIndices(orderK20, kColourLevelRow);
  std::array<BYTE, 16 * 16> mono16 = Thresholds(orderMono16);
  std::array<BYTE, 32 * 32> mono32 = Thresholds(orderMono32);
  std::array<BYTE, 12 * 12> mono12Levels = LevelIndices(orderMono12, kMonoLevelRow);
  std::array<BYTE, SCREEN_LEVEL_ROWS * kColourLevelRow> colourLevels = LevelTable<kColourLevelRow>();
  std::array<BYTE, SCREEN_LEVEL_ROWS * kMonoLevelRow> monoLevels = LevelTable<kMonoLevelRow>();

  ScreenSet sets[BASE_SCREEN_COUNT];
  BaseTables();
};

template <size_t N>
BYTE* Bits(std::array<BYTE, N>& a) {
  return a.data();
}

ScreenPlane Plane1(DWORD cx, DWORD cy, BYTE* matrix) { return ScreenPlane{cx, cy, 0, 0, cx, 0, matrix, nullptr, 0, 0}; }
ScreenPlane Plane2(DWORD cx, DWORD cy, BYTE* matrix, BYTE* levels, DWORD row) {
  return ScreenPlane{cx, cy, 0, 0, cx, 0, matrix, levels, 8, row};
}
constexpr ScreenPlane kNoPlane = {};

BaseTables::BaseTables()
    : sets{
          {SCREEN_KIND_LEVEL_MINUS_ONE, 0,
           {Plane1(52, 52, Bits(c52)), Plane1(52, 52, Bits(m52)), Plane1(16, 16, Bits(y16)),
            Plane1(40, 40, Bits(k40))}},
          {SCREEN_KIND_LEVEL_MINUS_ONE, 0,
           {Plane1(116, 116, Bits(c116)), Plane1(116, 116, Bits(m116)), Plane1(16, 16, Bits(y16)),
            Plane1(16, 20, Bits(k16x20))}},
          {SCREEN_KIND_LEVEL_MINUS_ONE, 0,
           {Plane2(52, 52, Bits(c52Levels), Bits(colourLevels), kColourLevelRow),
            Plane2(52, 52, Bits(m52Levels), Bits(colourLevels), kColourLevelRow),
            Plane2(16, 16, Bits(y16Levels), Bits(colourLevels), kColourLevelRow),
            Plane2(20, 20, Bits(k20Levels), Bits(colourLevels), kColourLevelRow)}},
          {SCREEN_KIND_LEVEL_MINUS_ONE, 0, {kNoPlane, kNoPlane, kNoPlane, Plane1(16, 16, Bits(mono16))}},
          {SCREEN_KIND_LEVEL_MINUS_ONE, 0, {kNoPlane, kNoPlane, kNoPlane, Plane1(32, 32, Bits(mono32))}},
          {SCREEN_KIND_LEVEL_MINUS_ONE, 0,
           {kNoPlane, kNoPlane, kNoPlane, Plane2(12, 12, Bits(mono12Levels), Bits(monoLevels), kMonoLevelRow)}},
      } {}

// Built on first use, by whichever thread asks first; read-only after.
const BaseTables& Tables() {
  static const BaseTables tables;
  return tables;
}

// Matrix widths per brush-pattern row that make the row whole bytes (1-bit rows of 8 dots; the
// 2-bit rows of 4 dots come out whole with the same factors).
constexpr BYTE kRepeat[BASE_SCREEN_COUNT][4] = {
    {2, 2, 1, 1}, {2, 2, 1, 5}, {2, 2, 1, 2}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 2},
};

}  // namespace

const ScreenSet* GetBaseScreenSet(int index) {
  return index >= 0 && index < BASE_SCREEN_COUNT ? &Tables().sets[index] : nullptr;
}
const BYTE* GetBaseScreenRepeat(int index) {
  return index >= 0 && index < BASE_SCREEN_COUNT ? kRepeat[index] : nullptr;
}
