// The SheetContext's apply and release, and the no-UI devmode requests.
#include <windows.h>
#include <winddiui.h>
#include <winspool.h>

#include <cstring>

#include "default_devmode.h"
#include "device_options.h"
#include "devmode_convert.h"
#include "interface_module.h"
#include "merge_devmode.h"
#include "resource_modules.h"
#include "sheet_services.h"

#ifndef DSPRINT_UPDATE
// Supplied only when the SDK headers leave it out; ApplySheetSettings passes it as the action of a
// level 7 SetPrinter call.
#define DSPRINT_UPDATE 0x00000002
#endif

namespace {

// The private bytes follow directly after dmSize public bytes, so the sum is the whole record. It
// is a DWORD because two WORD sizes can add up to more than 65535.
DWORD DevmodeBytes(const DEVMODEW* dm) { return DWORD(dm->dmSize) + dm->dmDriverExtra; }

}  // namespace

// Hands source to a caller whose buffer holds cbOut bytes. If the size agreed with reference fits,
// CopyDevmodeToCaller does the work; otherwise the record is cut here. FALSE means a null source
// or target, a buffer too small to hold both size fields, or a failed CopyDevmodeToCaller.
BOOL CopyDevmodeToCallerBounded(const DEVMODEW* source, const DEVMODEW* reference, DEVMODEW* target,
                                DWORD cbOut) {
  if (!source || !target) return FALSE;
  DWORD wanted = DevmodeBytes(source);
  // With a reference, each part counts only up to the smaller of the two records: public 220
  // against 220 and private 500 against 900 want 720 bytes. Without one, the full source size is
  // wanted.
  if (reference) {
    DWORD pub = reference->dmSize < source->dmSize ? reference->dmSize : source->dmSize;
    DWORD extra = reference->dmDriverExtra < source->dmDriverExtra ? reference->dmDriverExtra : source->dmDriverExtra;
    wanted = pub + extra;
  }
  if (wanted <= cbOut) return CopyDevmodeToCaller(source, reference, target);
  // A caller that sized its buffer for an older, smaller devmode gets what fits: the public part
  // first, then as many private bytes as remain, with the sizes saying so.
  if (cbOut < offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD)) return FALSE;
  // From here on only source and cbOut decide the sizes. With 220 public and 900 private bytes and
  // cbOut 500, pub is 220 and extra is 280.
  DWORD pub = source->dmSize < cbOut ? source->dmSize : cbOut;
  std::memcpy(target, source, pub);
  // Must follow the memcpy, which has just put the source's own dmSize into the target.
  target->dmSize = WORD(pub);
  DWORD extra = 0;
  // Private bytes are added only behind a complete public part, because a reader finds them at
  // dmSize; a cut public part leaves extra at 0.
  if (pub == source->dmSize) {
    extra = cbOut - pub;
    if (extra > source->dmDriverExtra) extra = source->dmDriverExtra;
    std::memcpy(reinterpret_cast<BYTE*>(target) + pub, reinterpret_cast<const BYTE*>(source) + source->dmSize, extra);
  }
  target->dmDriverExtra = WORD(extra);
  return TRUE;
}

// Overlays source on a target that already holds a complete devmode. Whatever source is too short
// to supply keeps the target's value, so the target must be filled with defaults beforehand.
void CopyDevmodeIn(DriverDevmode* target, const DEVMODEW* source) {
  if (!target || !source) return;
  DEVMODEW* t = &target->dm;
  WORD pub = t->dmSize < source->dmSize ? t->dmSize : source->dmSize;
  std::memcpy(t, source, pub);
  // The sizes stay the target's: the record keeps its own layout.
  t->dmSize = DRIVER_PUBLIC_SIZE;
  t->dmDriverExtra = DRIVER_EXTRA_SIZE;
  // Private data is taken only when the public size matches exactly and at least 664 private bytes
  // are present; otherwise the target's private part stays untouched. A longer private part is cut
  // to DRIVER_EXTRA_SIZE.
  if (source->dmSize == DRIVER_PUBLIC_SIZE && source->dmDriverExtra >= 664) {
    WORD extra = source->dmDriverExtra < DRIVER_EXTRA_SIZE ? source->dmDriverExtra : WORD(DRIVER_EXTRA_SIZE);
    std::memcpy(&target->priv, reinterpret_cast<const BYTE*>(source) + source->dmSize, extra);
  }
}

// Builds the result in layers: the driver's default, then the printer's stored devmode, then the
// caller's. Later layers are merged over earlier ones. Returns -1 when the default cannot be built
// or the result cannot be copied out.
LONG DocumentPropertiesNoUI(DOCUMENTPROPERTYHEADER* header, const PRINTER_INFO_2W* info, const SHORT* signature) {
  if (!header->pdmOut) return LONG(header->cbOut);
  LPCWSTR name = header->pszPrinterName ? header->pszPrinterName : info->pPrinterName;
  DriverDevmode working;
  if (!BuildPrinterDefaultDevmode(&working, name, header->hPrinter)) return -1;
  std::memcpy(working.priv.VersionSignature, signature, sizeof working.priv.VersionSignature);
  std::memset(working.priv.Reserved864, 0, sizeof working.priv.Reserved864);
  // The caller's devmode goes into a default of its own: the same default, kept before the
  // printer's devmode is merged.
  const bool callerDevmode = (header->fMode & DM_IN_BUFFER) && header->pdmIn;
  DriverDevmode caller;
  if (callerDevmode) caller = working;
  // The sizes are tested before the signature, since the comparison reads private bytes that a
  // shorter record would not have. A stored devmode with other sizes or another signature is
  // passed over, and the default stands.
  const DEVMODEW* stored = info->pDevMode;
  if (stored && stored->dmSize == DRIVER_PUBLIC_SIZE && stored->dmDriverExtra >= DRIVER_EXTRA_SIZE &&
      std::memcmp(reinterpret_cast<const DriverDevmode*>(stored)->priv.VersionSignature, signature,
                  sizeof working.priv.VersionSignature) == 0)
    MergeDevmode(&working, stored);
  // Kept so that the bits can be put back after the caller's merge: the caller can add field bits
  // but cannot remove those already set.
  DWORD fields = working.dm.dmFields;
  if (callerDevmode) {
    CopyDevmodeIn(&caller, header->pdmIn);
    LoadNamedDeviceOptions(header->hPrinter, info->pPrinterName, &caller);
    MergeDevmode(&working, &caller.dm);
    working.dm.dmFields |= fields;
  }
  if (header->fMode & DM_UPDATE)
    SendMessageW(HWND_BROADCAST, WM_DEVMODECHANGE, 0, reinterpret_cast<LPARAM>(header->pszPrinterName));
  if (header->fMode & (DM_UPDATE | DM_COPY))
    if (!CopyDevmodeToCallerBounded(&working.dm, header->pdmIn, header->pdmOut, header->cbOut)) return -1;
  return 1;
}

// Takes over the sheet's settings and, once SHEET_APPLIED is set, carries out their effects: a
// device sheet saves its options to the printer, a document sheet prepares its colour-matching
// commands. Returns 1 on success, -1 for an invalid context or a failed copy to the caller.
LONG ApplySheetSettings(SheetContext* ctx, BOOL copyBack) {
  if (!ctx || !ctx->Valid) return -1;
  // Must come before Current is redirected below, or the settings Current points to would not
  // reach Working.
  if (copyBack) ctx->Working = *ctx->Current;
  if ((ctx->CallerMode & DM_PROMPT) && !(ctx->Flags & SHEET_APPLIED)) {
    ctx->Current = &ctx->Working;
    // Private has to move together with Current, because the colour-matching step below reads and
    // writes through it.
    ctx->Private = &ctx->Working.priv;
  }
  // The fields the merge derives from others are derived as it does: the devmode handed back
  // passes the library's own checks whatever the pages left in them.
  if (!(ctx->Flags & SHEET_DEVICE)) {
    ctx->Current->priv.NupLayoutCode = DeriveNupLayoutCode(*ctx->Current);
    ctx->Current->priv.OutputBinCopy = ctx->Current->priv.OutputBin;
    ctx->Current->priv.PageBorderCopy = SHORT(ctx->Current->priv.PageBorder);
  }
  if ((ctx->CallerMode & (DM_UPDATE | DM_COPY)) && ctx->CallerOut &&
      !CopyDevmodeToCallerBounded(&ctx->Current->dm, ctx->CallerIn, ctx->CallerOut, ctx->CallerOutBytes)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // Without SHEET_APPLIED the call ends after the copy to the caller: nothing is saved to the
  // printer and no result is reported to the common property sheet.
  if (!(ctx->Flags & SHEET_APPLIED)) return 1;
  if (ctx->Flags & SHEET_DEVICE) {
    SaveDeviceOptions(ctx->Printer, ctx->Current);
    // Level 7 concerns the printer's directory service entry; this asks for the published data to
    // be updated after the options are saved.
    PRINTER_INFO_7W publish = {nullptr, DSPRINT_UPDATE};
    SetPrinterW(ctx->Printer, 7, reinterpret_cast<LPBYTE>(&publish), 0);
  } else {
    DriverPrivate* p = ctx->Private;
    if (p->ColorOn && p->ColorModeCode == 0 && p->ColorAdjust == 1) {
      LoadColorMatchingCommands(ctx);
    } else if (p->ColorOn && p->ColorModeCode == 0 && p->ColorAdjust == 3) {
      LoadColorMatchingCommandsFromInfo(ctx);
    } else {
      // A length of 0 marks a record as empty, so commands of an earlier choice no longer count
      // although their bytes remain.
      p->ColorMatchCmdALength = 0;
      p->ColorMatchCmdBLength = 0;
    }
  }
  ApplyIcmSettings(ctx->Current, &ctx->Info);
  if (ctx->ComPropSheetFunction) ctx->ComPropSheetFunction(ctx->ComPropSheet, CPSFUNC_SET_RESULT, 0, 1);
  return 1;
}

void LoadContextPrinterName(SheetContext* ctx) {
  if (!ctx) return;
  PrinterInfoPtr info(ReadPrinterInfo2(ctx->Printer));
  if (!info || !info->pPrinterName) return;
  // The name lives in the block that info owns, so it is copied before that is released on return;
  // a longer name is cut to fit, terminator included.
  lstrcpynW(ctx->PrinterNameCopy, info->pPrinterName, PRINTER_NAME_UNITS);
  WideCharToMultiByte(CP_ACP, 0, ctx->PrinterNameCopy, -1, ctx->PrinterNameAnsi, sizeof ctx->PrinterNameAnsi, nullptr,
                      nullptr);
  // WideCharToMultiByte can fail on a full buffer without writing a terminator, so the last byte
  // is set regardless.
  ctx->PrinterNameAnsi[sizeof ctx->PrinterNameAnsi - 1] = 0;
}

// Releases what the context holds and then the context's own block; ctx must not be used
// afterwards.
void FreeSheetContext(SheetContext* ctx) {
  if (!ctx) return;
  if (ctx->Info.Flags & PIF_RESIDENT_FONT) {
    if (ctx->DeviceFonts) FreeDeviceFontTable(ctx->DeviceFonts);
    ctx->DeviceFonts = nullptr;
    if (ctx->FontHead.Count) ClearBlockList(&ctx->FontHead);
  }
  FreeIconCache();
  // StringModule and DialogModule may be the same module, or the driver's own Instance. Each
  // distinct module is freed once and Instance is not freed: if both hold A, only the outer call
  // frees A.
  if (ctx->StringModule && ctx->StringModule != ctx->Instance) {
    if (ctx->DialogModule && ctx->DialogModule != ctx->StringModule && ctx->DialogModule != ctx->Instance)
      FreeResourceModule(ctx->DialogModule);
    FreeResourceModule(ctx->StringModule);
  } else if (ctx->DialogModule && ctx->DialogModule != ctx->Instance) {
    FreeResourceModule(ctx->DialogModule);
  }
  if (HMODULE support = SupportModule()) {
    // Cleared with the release, so that no later release frees a reference it does not hold.
    SetSupportModule(nullptr);
    FreeLibrary(support);
  }
  if (ctx->OverlayHead.Count) ClearBlockList(&ctx->OverlayHead);
  FreeWatermarkList(ctx);
  // The context is itself a locked global block, and its handle is recovered from the address.
  // This comes last because the steps above still read ctx.
  HGLOBAL block = GlobalHandle(ctx);
  GlobalUnlock(block);
  GlobalFree(block);
}
