// Devmode size conversion between the public sizes, and copies to callers.
#include "devmode_convert.h"

#include <cstddef>
#include <cstring>

#include "devmode.h"

namespace {

// Bytes a public part needs to hold the header every copy keeps or restores.
constexpr WORD kHeaderBytes = offsetof(DEVMODEW, dmFields);

// The private part is found through dmSize, not through sizeof(DEVMODEW), so dmSize must hold its
// final value before this is called.
BYTE* PrivatePart(DEVMODEW* dm) { return reinterpret_cast<BYTE*>(dm) + dm->dmSize; }
const BYTE* PrivatePart(const DEVMODEW* dm) { return reinterpret_cast<const BYTE*>(dm) + dm->dmSize; }

}  // namespace

LONG CopyDevmodeParts(const DEVMODEW* source, DEVMODEW* target) {
  if (!source || !target) return -1;
  // A source of unlisted public size still passes when it carries a nonzero dmSpecVersion.
  if (SpecVersionForPublicSize(source->dmSize) == 0 && source->dmSpecVersion == 0) return -1;
  // A public size that cannot hold the header is no devmode at all, whatever its version says.
  if (source->dmSize < kHeaderBytes || target->dmSize < kHeaderBytes) return -1;
  WORD spec = SpecVersionForPublicSize(target->dmSize);
  // A target size outside the table keeps the version the caller put in the header; with neither
  // there is nothing to stamp on the result.
  if (spec == 0) spec = target->dmSpecVersion;
  if (spec == 0) return -1;

  // The public copy overwrites these header fields, so the target's own values are saved first.
  const WORD size = target->dmSize;
  const WORD driverVersion = target->dmDriverVersion;
  const WORD extra = target->dmDriverExtra;
  const WORD publicBytes = source->dmSize < size ? source->dmSize : size;
  const WORD privateBytes = source->dmDriverExtra < extra ? source->dmDriverExtra : extra;
  // The private part is read before the public copy can change anything the source shares with
  // the target (they may be one buffer).
  std::memmove(target, source, publicBytes);
  // The header must be restored before PrivatePart(target) runs. With a 220-byte source and a
  // 188-byte target, the copied dmSize would place the private part 32 bytes too far on.
  target->dmSize = size;
  target->dmDriverVersion = driverVersion;
  target->dmDriverExtra = extra;
  target->dmSpecVersion = spec;
  if (privateBytes) std::memmove(PrivatePart(target), PrivatePart(source), privateBytes);
  return LONG(publicBytes) + LONG(privateBytes);
}

BOOL CopyDevmodeToCaller(const DEVMODEW* source, const DEVMODEW* reference, DEVMODEW* target) {
  if (!source || !target) return FALSE;
  if (!reference) {
    std::memmove(target, source, size_t(source->dmSize) + source->dmDriverExtra);
    return TRUE;
  }
  // The two halves are chosen independently, so the header may combine the reference's public size
  // with the source's private size. Equal sizes take the source's values.
  const DEVMODEW* smallerPublic = reference->dmSize < source->dmSize ? reference : source;
  const DEVMODEW* smallerPrivate = reference->dmDriverExtra < source->dmDriverExtra ? reference : source;
  // All four values are read before the target is written, so reference and target may be the same
  // buffer.
  const WORD spec = smallerPublic->dmSpecVersion, size = smallerPublic->dmSize;
  const WORD driverVersion = smallerPrivate->dmDriverVersion, extra = smallerPrivate->dmDriverExtra;
  target->dmSpecVersion = spec;
  target->dmSize = size;
  target->dmDriverVersion = driverVersion;
  target->dmDriverExtra = extra;
  return CopyDevmodeParts(source, target) > 0;
}

BOOL HandleConvertDevMode(const DEVMODEW* source, DEVMODEW* target, LONG* bufferSize, DWORD mode) {
  switch (mode) {
    case CDM_CONVERT: {
      // The caller fills in the target's header beforehand; its sizes say what is wanted and are
      // checked against the buffer before anything is copied.
      if (target && bufferSize && LONG(target->dmSize) + LONG(target->dmDriverExtra) <= *bufferSize &&
          CopyDevmodeParts(source, target) > 0) {
        *bufferSize = LONG(target->dmSize) + LONG(target->dmDriverExtra);
        return TRUE;
      }
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    case CDM_CONVERT351: {
      if (!bufferSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      // A call without a target serves as a size query: it fails, but leaves the 1,700 bytes
      // needed in bufferSize.
      if (!target || *bufferSize < DEVMODE_351_BYTES) {
        *bufferSize = DEVMODE_351_BYTES;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      // CopyDevmodeParts takes the wanted layout from the target's header, so the header is built
      // before the call.
      target->dmSpecVersion = 0x0320;
      target->dmSize = 188;
      target->dmDriverVersion = DRIVER_VERSION_351;
      target->dmDriverExtra = DRIVER_EXTRA_SIZE;
      if (CopyDevmodeParts(source, target) <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      *bufferSize = DEVMODE_351_BYTES;
      return TRUE;
    }
    case CDM_DRIVER_DEFAULT: {
      if (!bufferSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      // The test needs the caller's size, which the next line replaces with the required one.
      const bool room = target && *bufferSize >= DRIVER_DEVMODE_SIZE;
      *bufferSize = DRIVER_DEVMODE_SIZE;
      if (room) return 2;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    default:
      return 2;
  }
}
