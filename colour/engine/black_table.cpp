/*
 * Reads a black table, a base table and one ink-limit value from the colour-data library, and
 * turns the last two into the ink-limit table. The loader's public selectors must be set before
 * the fetch, because they choose the table and the value.
 */
#include "black_table.h"

#include <new>

namespace {

// The module's one loader between Access and its deletion; the caller serialises the calls.
BlackTableLoader* g_liveLoader = nullptr;

}  // namespace

void InkLimitFill(const uint16_t base[256], int32_t value, uint16_t out[256]) {
  for (int i = 0; i < 256; ++i) {
    // A value of -100 turns a base of 700 into 600; a value of 800 fills the table with 800
    // whatever the base holds.
    const int64_t v = value <= 0 ? int64_t(base[i]) + value : value;
    out[i] = uint16_t(v > 1020 ? 1020 : v < 510 ? 510 : v);
  }
}

BlackTableLoader* BlackTableLoader::Access() {
  if (!g_liveLoader) g_liveLoader = new (std::nothrow) BlackTableLoader();
  return g_liveLoader;
}

BlackTableLoader::~BlackTableLoader() {
  if (g_liveLoader == this) g_liveLoader = nullptr;
}

int BlackTableLoader::BlackTableFetch(uint16_t black[256], uint16_t inkLimit[256], int32_t* flags) {
  // outputMode 3 gives index 0 or 1, other modes 2 or 3, the odd one for a non-zero blackSelector;
  // the defaults 4 and 1 give 3.
  const int32_t index = (blackSelector != 0 ? 1 : 0) + (outputMode == 3 ? 0 : 2);
  const int32_t type = inkLimitType >= 1 && inkLimitType <= 3 ? inkLimitType : 0;
  ColorDataInstance inst(library_);
  if (!inst) return 1;
  const uint8_t* table = library_.BlackTable(inst.get(), index);
  if (!table) return 1;
  const uint8_t* other = library_.OtherTable(inst.get());
  if (!other) return 1;

  uint16_t base[256];
  for (int i = 0; i < 256; ++i) {
    black[i] = ReadBlockField<uint16_t>(table, 2 * i);
    base[i] = ReadBlockField<uint16_t>(table, kBlackTableInkBaseOffset + 2 * i);
  }
  InkLimitFill(base, ReadBlockField<int32_t>(other, 4 * (kOtherTableInkLimitElement + 4 * index + type)),
               inkLimit);
  *flags = ReadBlockField<int32_t>(table, kBlackTableFlagsOffset);
  return 0;
}
