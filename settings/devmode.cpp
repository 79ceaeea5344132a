// The DriverDevmode layout description and the small routines that keep derived fields in step.
#include "devmode.h"

#include <cstring>

namespace {

// The offset comes from the table, but the size is taken from the declared type, so the tiling
// check below catches a width that disagrees with the next offset.
#define DRIVER_FIELD_INFO(type, name, offset) {#name, (offset), sizeof(type)},
#define DRIVER_AREA_INFO(type, name, count, offset) {#name, (offset), sizeof(type) * (count)},
constexpr DriverFieldInfo kPrivateFields[] = {
    DRIVER_PRIVATE_FIELDS(DRIVER_FIELD_INFO, DRIVER_AREA_INFO)};
#undef DRIVER_FIELD_INFO
#undef DRIVER_AREA_INFO

// The table must tile the private part exactly: each field starts where the one before ends.
constexpr bool FieldsTilePrivatePart() {
  unsigned next = 0;
  for (const DriverFieldInfo& f : kPrivateFields) {
    if (f.offset != next) return false;
    next += f.size;
  }
  return next == DRIVER_EXTRA_SIZE;
}
static_assert(FieldsTilePrivatePart(), "private fields leave a gap or overlap");

}  // namespace

std::span<const DriverFieldInfo> DriverPrivateFieldTable() { return kPrivateFields; }

WORD SpecVersionForPublicSize(WORD size) {
  for (const PublicDevmodeSize& s : kPublicDevmodeSizes) {
    if (s.size == size) return s.specVersion;
  }
  return 0;
}

bool IsDriverDevmodeHeader(const DEVMODEW& dm) {
  return dm.dmSize == DRIVER_PUBLIC_SIZE && dm.dmDriverExtra == DRIVER_EXTRA_SIZE &&
         dm.dmSpecVersion == DRIVER_SPEC_VERSION && dm.dmDriverVersion == DRIVER_DRIVER_VERSION;
}

void DeriveNupFields(DriverPrivate& priv) {
  const LONG mode = priv.NupMode;
  // NupMode is signed and comes from a stored record, so both bounds are tested before it indexes
  // the table. Mode 5, for example, gives 9 pages on a 3 by 3 grid.
  const NupModeInfo& info = (mode >= 0 && mode < 7) ? kNupModeTable[mode] : kNupModeTable[0];
  priv.NupPages = info.pages;
  priv.NupGridA = info.gridA;
  priv.NupGridB = info.gridB;
}

void DerivePosterPages(DriverPrivate& priv) {
  const LONG size = priv.PosterSize;
  priv.PosterPages = (size >= 0 && size < 4) ? kPosterPagesTable[size] : kPosterPagesTable[0];
}

BYTE ColorMatchCheckByte(std::span<const BYTE> bytes) {
  unsigned sum = 0;
  for (BYTE b : bytes) sum += b;
  // The unsigned subtraction may wrap; the cast keeps the low byte. Bytes 0x1B and 0x26 sum to
  // 0x41 and give 0x14, while a sum of 0x60 gives 0xF5.
  return static_cast<BYTE>(0x55u - sum);
}

bool StoreColorMatchRecord(BYTE (&area)[256], SHORT& length, std::span<const BYTE> bytes) {
  // The area is cleared before the copy, so bytes must not point into it.
  std::memset(area, 0, sizeof(area));
  length = 0;
  // The extra one is the check byte, so at most 255 command bytes fit; length does not count the
  // check byte.
  if (bytes.size() + 1 > sizeof(area)) return false;
  if (!bytes.empty()) std::memcpy(area, bytes.data(), bytes.size());
  area[bytes.size()] = ColorMatchCheckByte(bytes);
  length = static_cast<SHORT>(bytes.size());
  return true;
}
