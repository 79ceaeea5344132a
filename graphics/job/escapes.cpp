// DrvEscape: the private escapes. Every payload is checked against its size before a byte of it is
// read, and every value that is kept is a copy the DriverPdev owns.
#include "escapes.h"

#include <cstring>

#include "spool.h"

namespace {

typedef HANDLE(WINAPI* PFN_CopyTransform)(const void* block);
typedef HANDLE(WINAPI* PFN_FreeTransform)(HANDLE transform);

constexpr ULONG kSupported[] = {
    ESC_QUERYESCSUPPORT,     ESC_SETCOPYCOUNT,        ESC_PASSTHROUGH,
    ESC_SETANDMODE,          ESC_CLEARANDMODE,        ESC_SETJOBNAME,
    ESC_SETJOBDATA,          ESC_SETJOBACCOUNTID,     ESC_SETJOBUSERID,
    ESC_GETJOBID,            ESC_SETACCOUNTJOBNAME,   ESC_SETALTUSERID,
    ESC_SETAUXDOCUMENTNAME,  ESC_SETAUXUSERNAME,      ESC_SETAUXCOMPUTERNAME,
    ESC_SETAUXRECEPTIONTIME, ESC_SETAUXPORTNAME,      ESC_SETRAWPATTERN,
    ESC_CLEARRAWPATTERN,     ESC_QUERYRAWPATTERN,     ESC_SETCOLORTRANSFORM,
    ESC_SETBWTRANSFORM,      ESC_SETFIRSTPAGECOLORTRANSFORM, ESC_SETFIRSTPAGEBWTRANSFORM,
    ESC_SETGAMMATABLES,      ESC_SETFIRSTPAGEGAMMATABLES, ESC_SETTRANSFORMMODE,
    ESC_SETJOBINFOCOMMAND,   ESC_SETCUSTOMSIZEUNIT,
};

BYTE* AllocZeroed(SIZE_T bytes) { return static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes)); }

void ReleaseBlock(OwnedBlock& block) {
  if (block.pData) GlobalFree(block.pData);
  block.pData = nullptr;
  block.cb = 0;
}

// The OwnedBlock of a value escape; text values are kept with two NUL bytes after the payload.
struct ValueSlot {
  ULONG code;
  OwnedBlock DriverPdev::*block;
  bool text;
  bool nonEmpty;  // the first byte must not be 0
};

constexpr ValueSlot kValueSlots[] = {
    {ESC_SETJOBNAME, &DriverPdev::obJobName, true, false},
    {ESC_SETJOBDATA, &DriverPdev::obJobData, false, false},
    {ESC_SETJOBACCOUNTID, &DriverPdev::obJobAccountId, true, true},
    {ESC_SETJOBUSERID, &DriverPdev::obJobUserId, true, true},
    {ESC_SETACCOUNTJOBNAME, &DriverPdev::obAccountJobName, true, true},
    {ESC_SETALTUSERID, &DriverPdev::obAltUserId, true, false},
    {ESC_SETAUXDOCUMENTNAME, &DriverPdev::obAuxDocumentName, true, false},
    {ESC_SETAUXUSERNAME, &DriverPdev::obAuxUserName, true, false},
    {ESC_SETAUXCOMPUTERNAME, &DriverPdev::obAuxComputerName, true, false},
    {ESC_SETAUXRECEPTIONTIME, &DriverPdev::obAuxReceptionTime, true, false},
    {ESC_SETAUXPORTNAME, &DriverPdev::obAuxPortName, true, false},
    {ESC_SETJOBINFOCOMMAND, &DriverPdev::obJobInfoCommand, false, false},
};

const ValueSlot* FindValueSlot(ULONG code) {
  for (const ValueSlot& slot : kValueSlots)
    if (slot.code == code) return &slot;
  return nullptr;
}

// Replaces the kept copy. The new copy is made first, so a refused or failed call keeps the old
// value (SETJOBINFOCOMMAND has already dropped its old command before this point).
ULONG KeepValue(DriverPdev* pdev, const ValueSlot& slot, ULONG cjIn, const BYTE* in) {
  if (slot.nonEmpty && in[0] == 0) return 0;
  if (cjIn > (slot.text ? ESCAPE_TEXT_LIMIT : ESCAPE_DATA_LIMIT)) return 0;
  const SIZE_T cb = SIZE_T(cjIn) + (slot.text ? 2 : 0);
  BYTE* copy = AllocZeroed(cb);
  if (!copy) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  memcpy(copy, in, cjIn);
  OwnedBlock& block = pdev->*slot.block;
  ReleaseBlock(block);
  block.pData = copy;
  block.cb = DWORD(cb);
  return 1;
}

JobColorRecord* ColorRecord(DriverPdev* pdev) {
  if (!pdev->pJobColor)
    pdev->pJobColor = reinterpret_cast<JobColorRecord*>(AllocZeroed(sizeof(JobColorRecord)));
  return pdev->pJobColor;
}

bool ScreensComplete(const DriverPdev* pdev) { return ScreenSetComplete(&pdev->screenColor) != FALSE; }

// 11040-11043. The first block of each code in a document wins. A block is taken only when it is
// a whole transform block: at least its fixed part, and no shorter than the size it declares, so
// the colour module never reads past the copy.
ULONG KeepTransform(DriverPdev* pdev, ULONG code, ULONG cjIn, const BYTE* in) {
  ColorModuleState& cm = pdev->colorModule;
  const int slot = int(code - ESC_SETCOLORTRANSFORM);
  if (cm.pTransformBlock[slot]) return 1;
  if (cjIn < COLOR_TRANSFORM_FIXED_BYTES || cjIn > ESCAPE_TRANSFORM_LIMIT) return 0;
  DWORD declared;
  memcpy(&declared, in, sizeof declared);
  if (declared < COLOR_TRANSFORM_FIXED_BYTES || declared > cjIn) return 0;

  BYTE* copy = AllocZeroed(cjIn);
  if (!copy) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  memcpy(copy, in, cjIn);
  cm.pTransformBlock[slot] = copy;
  cm.cbTransformBlock[slot] = cjIn;

  const bool firstPage = code == ESC_SETFIRSTPAGECOLORTRANSFORM || code == ESC_SETFIRSTPAGEBWTRANSFORM;
  if (cm.hColorModule && cm.pfnCopyColorTransformMToH && (firstPage || cm.iTransformMode == 0)) {
    const bool general = code == ESC_SETCOLORTRANSFORM || code == ESC_SETFIRSTPAGECOLORTRANSFORM;
    HANDLE& target = general ? cm.hGeneralTransform : cm.hBlackWhiteTransform;
    // A transform made earlier in the document is released before it is replaced.
    if (target && cm.pfnFreeColorTransform)
      target = reinterpret_cast<PFN_FreeTransform>(reinterpret_cast<void*>(cm.pfnFreeColorTransform))(target);
    if (!target)
      target = reinterpret_cast<PFN_CopyTransform>(reinterpret_cast<void*>(cm.pfnCopyColorTransformMToH))(copy);
  }
  return 1;
}

// 11044 and 11045: later-page tables of transform mode 1 are deferred; any other table builds the
// screens at once, unless they are built already. A short table is zero-filled.
ULONG KeepGamma(DriverPdev* pdev, ULONG code, ULONG cjIn, const BYTE* in) {
  if (ScreensComplete(pdev)) return 1;
  BYTE table[GAMMA_TABLE_BLOCK_BYTES] = {};
  memcpy(table, in, cjIn < GAMMA_TABLE_BLOCK_BYTES ? cjIn : GAMMA_TABLE_BLOCK_BYTES);
  if (code == ESC_SETGAMMATABLES && pdev->colorModule.iTransformMode == 1) {
    JobColorRecord* record = ColorRecord(pdev);
    if (!record) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    memcpy(pdev->colorModule.gammaDeferred, table, sizeof table);
    record->bGammaDeferred = 1;
    return 1;
  }
  // Without the raster engine (the job library on its own) there is nothing to build.
  if (!pdev->pRaster || !pdev->pRaster->pfnBuildScreens) return 1;
  return pdev->pRaster->pfnBuildScreens(pdev, table) ? 1 : 0;
}

DWORD ReadU32(const BYTE* in) {
  DWORD v;
  memcpy(&v, in, sizeof v);
  return v;
}

}  // namespace

ULONG IsEscapeSupported(ULONG iEsc) {
  for (ULONG code : kSupported)
    if (code == iEsc) return 1;
  return 0;
}

ULONG APIENTRY JobDrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  if (!IsEscapeSupported(iEsc)) return 0;
  const BYTE* in = static_cast<const BYTE*>(pvIn);
  if (iEsc == ESC_QUERYESCSUPPORT) {
    if (!in || cjIn < 2) return 0;
    WORD queried;
    memcpy(&queried, in, sizeof queried);
    return IsEscapeSupported(queried);
  }

  DriverPdev* pdev = pso ? reinterpret_cast<DriverPdev*>(pso->dhpdev) : nullptr;
  if (!PdevValid(pdev)) return 0;

  // The job-information command is replaced by every call, a refused one included.
  if (iEsc == ESC_SETJOBINFOCOMMAND) ReleaseBlock(pdev->obJobInfoCommand);

  switch (iEsc) {
    case ESC_GETJOBID:
      if (!pvOut || cjOut < 4) return 0;
      memcpy(pvOut, &pdev->dwJobId, sizeof pdev->dwJobId);
      return 1;
    case ESC_SETANDMODE:
      pdev->flState |= PDEV_AND_MODE;
      return 1;
    case ESC_CLEARANDMODE:
      pdev->flState &= ~DWORD(PDEV_AND_MODE);
      return 1;
    case ESC_SETRAWPATTERN:
      pdev->dm.priv.RenderOptions |= RENDER_RAW_PATTERN;
      return pdev->dm.priv.RenderOptions;
    case ESC_CLEARRAWPATTERN:
      pdev->dm.priv.RenderOptions &= WORD(~RENDER_RAW_PATTERN);
      return pdev->dm.priv.RenderOptions;
    case ESC_SETCUSTOMSIZEUNIT:
      // The count itself is the unit; a count of 0 is millimetres, so a document on a metric
      // paper never keeps the inch unit of an earlier one.
      pdev->sCustomSizeUnit = SHORT(cjIn & 0xFFFF);
      return 1;
    default:
      break;
  }

  if (!in || cjIn == 0) return 0;

  if (const ValueSlot* slot = FindValueSlot(iEsc)) return KeepValue(pdev, *slot, cjIn, in);

  switch (iEsc) {
    case ESC_SETCOPYCOUNT: {
      if (cjIn < 4) return 0;
      DWORD copies = ReadU32(in);
      if (copies > 99) copies = 99;
      if (copies == 0) copies = 1;
      pdev->cCopies = copies;
      if (pvOut && cjOut >= 4) memcpy(pvOut, &copies, sizeof copies);
      return 1;
    }
    case ESC_PASSTHROUGH: {
      if (cjIn < 2) return 0;
      WORD n;
      memcpy(&n, in, sizeof n);
      if (cjIn - 2 < n) return 0;
      // Pass-through data needs the open document's buffer.
      if (!(pdev->flState & PDEV_DOC_OPEN) || !pdev->spool.pBase) return 0;
      DWORD accepted = 0;
      return SpoolWrite(pdev, in + 2, n, &accepted) ? 1 : 0;
    }
    case ESC_QUERYRAWPATTERN:
      return pdev->dm.priv.RenderOptions;
    case ESC_SETCOLORTRANSFORM:
    case ESC_SETBWTRANSFORM:
    case ESC_SETFIRSTPAGECOLORTRANSFORM:
    case ESC_SETFIRSTPAGEBWTRANSFORM:
      return KeepTransform(pdev, iEsc, cjIn, in);
    case ESC_SETGAMMATABLES:
    case ESC_SETFIRSTPAGEGAMMATABLES:
      return KeepGamma(pdev, iEsc, cjIn, in);
    case ESC_SETTRANSFORMMODE:
      if (cjIn < 4) return 0;
      pdev->colorModule.iTransformMode = ReadU32(in);
      return 1;
    default:
      return 0;
  }
}

ULONG APIENTRY JobDrvDrawEscape(SURFOBJ*, ULONG iEsc, CLIPOBJ*, RECTL*, ULONG cjIn, PVOID pvIn) {
  if (iEsc != ESC_QUERYESCSUPPORT || !pvIn || cjIn < 2) return FALSE;
  WORD queried;
  memcpy(&queried, pvIn, sizeof queried);
  return queried == ESC_QUERYESCSUPPORT ? TRUE : FALSE;
}

const BYTE* DeferredScreenGamma(const DriverPdev* pdev) {
  return pdev->pJobColor && pdev->pJobColor->bGammaDeferred ? pdev->colorModule.gammaDeferred : nullptr;
}

void FreeDocumentJobValues(DriverPdev* pdev) {
  if (!pdev) return;
  for (const ValueSlot& slot : kValueSlots) ReleaseBlock(pdev->*slot.block);
}

void FreeJobColorRecord(DriverPdev* pdev) {
  if (!pdev || !pdev->pJobColor) return;
  GlobalFree(pdev->pJobColor);
  pdev->pJobColor = nullptr;
}
