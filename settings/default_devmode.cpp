// BuildDefaultDevmode and the routines for black finish, collate and ICM.
#include "default_devmode.h"

#include <winspool.h>

#include <cstring>

#include "model_data.h"
#include "model_queries.h"
#include "spooler_info.h"

namespace {

// Builds a model's default devmode from its user-defaults record and printer info, and holds the
// small rules that keep dependent fields in step. BuildPrinterDefaultDevmode takes the model name
// from the spooler's driver record and hands over to BuildDefaultDevmode, which copies the stored
// defaults into the public and private parts first, then corrects values out of range and derives
// paper size and scale. The collate and black-finish routines run on the way, but work on an
// existing devmode too. The user-defaults record is shared between threads, and a build may write
// one word of it.
constexpr int kNameChars = 32;  // dmDeviceName and ModelName hold 31 characters and a NUL

// The whole 32-character field is cleared first, so nothing stale stays behind the NUL; a longer
// name is cut to 31 characters and a null one leaves the field empty.
void CopyName(WCHAR* out, LPCWSTR in) {
  std::memset(out, 0, kNameChars * sizeof(WCHAR));
  if (in) lstrcpynW(out, in, kNameChars);
}

SHORT Flag01(bool on) { return on ? 1 : 0; }

// Orders 0 to 3 take bits 0 to 3 for portrait and 16 to 19 for landscape, so both choices fit in
// NupOrder: portrait 2 with landscape 1 gives 0x20004. An order outside the range sets no bit,
// which also keeps the shift count valid.
DWORD PortraitOrderBit(LONG order) { return (order >= 0 && order <= 3) ? (0x1u << order) : 0; }
DWORD LandscapeOrderBit(LONG order) { return (order >= 0 && order <= 3) ? (0x10000u << order) : 0; }

// The amount taken off the base of MemoryEstimate. At 600 dpi a resident-font model gets 3316 -
// 320 = 2996; a resolution other than 300 or 600 costs the full 480.
LONG MemoryForResolution(SHORT dpi) { return dpi == 300 ? 160 : dpi == 600 ? 320 : 480; }

// A media index fits a nibble only up to 15; a larger index (the media table has one) cannot be
// stored and would spill into the second nibble, so the devmode keeps media 0 instead.
WORD MediaNibblesOf(SHORT media) {
  const WORD m = (media >= 0 && media <= 15) ? WORD(media) : 0;
  // Both nibbles start with the same media: index 5 gives 0x55.
  return WORD(m | (m << 4));
}

}  // namespace

bool SizeWithinLimits(const UserSizeLimits& limits, LONG width, LONG length) {
  return width >= limits.MinWidth && width <= limits.MaxWidth && length >= limits.MinLength &&
         length <= limits.MaxLength;
}

// Without info the model counts as not wide, so 4200 x 2970 is kept as 2970 x 4200.
void StoreCustomSize(DriverPrivate* priv, const PrinterInfo* info, SHORT width, SHORT length) {
  const bool wide = info && (info->Flags & PIF_WIDE_USER_DEFINE_PAPER);
  if (wide || width <= length) {
    priv->CustomWidth = width;
    priv->CustomLength = length;
  } else {
    priv->CustomWidth = length;
    priv->CustomLength = width;
  }
}

SHORT DefaultSourceOf(const PrinterInfo* info) {
  // Paper-type rows are numbered from PAPER_TYPE_ROW_BASE, so the order is shifted before the
  // lookup. The caller must pass a valid info; it is not checked here.
  if (info->SourceOrder == -1) return GetPaperTypeIdByRow(info, PAPER_TYPE_ROW_BASE + info->PaperTypeOrder);
  return GetSourceIdByRow(info, info->SourceOrder);
}

// The two bytes are checked one after the other and do not affect each other: 0x0704 becomes
// 0x0701 and then 0xFD01.
WORD CheckedDitherMode(WORD mode) {
  if ((mode & 0xFF) > 3) mode = WORD((mode & 0xFF00) | 1);
  const WORD high = mode >> 8;
  if (high > 5 && high < 0xFD) mode = WORD((mode & 0xFF) | 0xFD00);
  return mode;
}

void UpdateBlackFinishFields(DriverPrivate* priv) {
  if (!priv) return;
  // The changes below go to this local copy, so BlackFinishCode itself keeps its stored value.
  WORD code = priv->BlackFinishCode;
  // Monochrome rendering through the third halftone needs the multi-colour raster operations.
  // The bit is set, not added: a code that already has it must keep it.
  if (priv->ColorModeCode == 0 && priv->Halftone == 2) code |= 0x100;
  // Level bit 0x1 does not go together with multi-colour raster operations: 0x101 turns into
  // 0x102, which yields BlackFinish 1 with level 0 instead of level 1.
  if ((code & 0x100) && (code & 0xF) == 0x1) code = WORD((code & ~0xDu) | 0x2u);
  priv->MultiColorRop = SHORT((code >> 8) & 1);
  if (code & 0x1) {
    priv->BlackFinish = 1;
    priv->BlackFinishLevel = 1;
  } else if (code & 0x4) {
    priv->BlackFinish = 0;
    priv->BlackFinishLevel = 3;
  } else {
    // A code with none of the bits 0x1, 0x2 and 0x4 leaves BlackFinish as it was, so the value set
    // before the call matters.
    if (code & 0x2) priv->BlackFinish = 1;
    priv->BlackFinishLevel = 0;
  }
  // These bits override BlackFinish but not the level: 0x21 ends with BlackFinish 0 and level 1.
  // When both are set, 0x10 wins.
  if (code & 0x10)
    priv->BlackFinish = 2;
  else if (code & 0x20)
    priv->BlackFinish = 0;
}

void SetDevmodeCollate(DriverDevmode* devmode, DriverPrivate* priv, const SHORT* collate) {
  if (!devmode || !priv) return;
  devmode->dm.dmFields |= DM_COLLATE;
  // With no value passed, Collate stays as it is and is only copied to dmCollate, which brings the
  // public field back in step.
  if (collate) priv->Collate = *collate == 1 ? 1 : 0;
  devmode->dm.dmCollate = priv->Collate;
}

// The result is 0 on every path, so it does not tell whether the fields were changed.
int ApplyIcmSettings(DriverDevmode* devmode, const PrinterInfo* info) {
  if (!devmode || !info) return 0;
  const UserDefaults* ud = FindUserDefaults(info->ModelName);
  if (!ud) return 0;
  const DriverPrivate& p = devmode->priv;
  // All four conditions must hold. BuildDefaultDevmode leaves Switch692 at 0, so a fresh default
  // takes the clearing branch until that switch is set.
  if (ud->UDICMMethod != 0 && p.ColorOn == 1 && p.Switch692 == 1 && p.ColorAdjust == 2) {
    devmode->dm.dmFields |= DRIVER_ICM_FIELDS;
    devmode->dm.dmICMMethod = DWORD(LONG(ud->UDICMMethod));
    devmode->dm.dmICMIntent = DWORD(LONG(ud->UDICMIntent));
  } else {
    devmode->dm.dmFields &= ~DRIVER_ICM_FIELDS;
    devmode->dm.dmICMMethod = 0;
    devmode->dm.dmICMIntent = 0;
  }
  return 0;
}

int BuildDefaultDevmode(DriverDevmode* out, PrinterInfo* info, LPCWSTR deviceName, LPCWSTR modelName) {
  if (!out) return 0;
  // Fields not assigned below rely on this zeroing, and so does the custom-size check near the
  // end, which expects CustomWidth and CustomLength to start at 0.
  std::memset(out, 0, sizeof *out);
  UserDefaults* udp = (info && modelName) ? FindUserDefaults(modelName) : nullptr;
  if (!udp) return 0;
  DEVMODEW& dm = out->dm;
  DriverPrivate& p = out->priv;
  const DWORD flags = info->Flags;
  const bool duplexModel = (flags & PIF_DUPLEX) != 0;
  const bool residentFont = (flags & PIF_RESIDENT_FONT) != 0;
  const bool vad = (flags & PIF_VAD) != 0;
  const UserSizeLimits limits = GetUserSizeLimits(info);
  // Without a paper the default would name paper 0 of size 0 x 0, which nothing can print on:
  // the paper table's file is missing or damaged, and the caller hears so.
  const int paperRow = GetDefaultPaperRow(info);
  if (paperRow < 0) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }

  // A monochrome model prints monochrome whatever its files say. The rule runs before anything
  // reads UDcolormode, so every default of the model agrees with itself, the first one included.
  // Other threads read the shared defaults without a lock, so the word is written only once.
  if ((flags & PIF_MONOCHROME) && udp->UDcolormode != 2) udp->UDcolormode = 2;
  // Refers to the same shared record, so the reads below see the monochrome correction just made.
  const UserDefaults& ud = *udp;

  CopyName(p.ModelName, modelName);
  CopyName(dm.dmDeviceName, deviceName);
  dm.dmSpecVersion = DRIVER_SPEC_VERSION;
  dm.dmDriverVersion = DRIVER_DRIVER_VERSION;
  dm.dmSize = DRIVER_PUBLIC_SIZE;
  dm.dmDriverExtra = DRIVER_EXTRA_SIZE;
  if (const ModelRecord* record = FindModelRecord(modelName))
    std::memcpy(p.VersionSignature, record->Versions, sizeof p.VersionSignature);

  // The public fields.
  dm.dmFields = DRIVER_BASE_FIELDS;
  dm.dmPrintQuality = GetDefaultQuality(info);
  dm.dmPaperSize = GetPaperIdByRow(info, paperRow);
  dm.dmOrientation = ud.UDOrientation;
  dm.dmDefaultSource = DefaultSourceOf(info);
  dm.dmCopies = ud.UDCopies;
  dm.dmScale = ud.UDdmScale;
  dm.dmColor = 1;
  // Colour (2) needs bit 0 of UDfColor and a UDcolormode other than 2; otherwise the value stays
  // monochrome (1).
  if (ud.UDfColor & 1) dm.dmColor = ud.UDcolormode == 2 ? 1 : 2;
  dm.dmDuplex = duplexModel ? ud.UDdmDuplex : 0;
  // 2 is DMTT_DOWNLOAD and 4 is DMTT_DOWNLOAD_OUTLINE.
  dm.dmTTOption = ud.UDOUTorBIT != 0 ? 2 : 4;

  // Layout, N-up, booklet and poster.
  p.LayoutMode = ud.UDdwFinishingMode;
  // Layout 1, the booklet, needs a duplex model whose duplex option is on. It must be settled here
  // because DuplexOn, BindArea and BindWidth are derived from LayoutMode further down.
  if (p.LayoutMode == 1 && !(duplexModel && ud.UDDuplex != 0)) p.LayoutMode = 0;
  p.NupPages = p.NupGridA = p.NupGridB = 1;
  p.NupOrder = PortraitOrderBit(ud.UDmultiPort) | LandscapeOrderBit(ud.UDmultiLand);
  p.PageBorder = ud.UDdwPageBorder;
  p.NupMode = ud.UDmultipage;
  p.BookletSignature = ud.UDdwSignature;
  p.BookletFlags = (ud.UDRightToLeft != 0 ? 0x2u : 0u) | (ud.UD2UP != 0 ? 0x20u : 0u);
  p.OutputPaper = dm.dmPaperSize;
  p.OutputPaperFlags = ud.UDfitpage != 0 ? 1 : 0;
  p.PosterPages = ud.UDEnlarge == 1 ? 4 : ud.UDEnlarge == 2 ? 9 : 2;
  p.PosterColumns = ud.UDCstmX;
  p.PosterRows = ud.UDCstmY;
  p.PosterFlags = (ud.UDRegistMarks != 0 ? 0x4u : 0u) | (ud.UDOverlap != 0 ? 0x8u : 0u) |
                  (ud.UDDirectionPort != 0 ? 0x2u : 0u) | (ud.UDDirectionAuto != 0 ? 0x1u : 0u);
  p.RegistMarkColor = DWORD(ud.UDdwRegistColor);
  p.OverlapWidth = ud.UDOverlapWidth;
  p.PosterSize = ud.UDEnlarge;
  p.PageTotal = 0;
  // dmDuplex 1 is one-sided, and a booklet counts as duplex whatever dmDuplex says. The model test
  // is needed because dmDuplex is 0 on a model without duplex, which the comparison with 1 alone
  // would take for on.
  p.DuplexOn = duplexModel ? Flag01(dm.dmDuplex != 1 || p.LayoutMode == 1) : 0;
  p.OutputBin = ud.UDOutputBin;
  p.OutputBinCopy = p.OutputBin;
  p.GuidanceFlags = ud.UDGuidancePrint != 0 ? 1 : 0;
  p.ManualDuplex = ud.UDManualDuplex;

  // Image, paper and watermark.
  p.DitherMode = WORD(ud.UDDizaling);
  p.ImageAdjustA = p.ImageAdjustB = 128;
  p.ImageLevel = 1;
  p.ImageOptionBits = WORD(ud.UDfColor);
  p.ImageSelect = 2;
  p.ImageMode = 1;
  p.ZoomPreset = ud.UDExpand;
  p.HbrMode = p.HbrModeUi = ud.UDfHbrMode;
  p.UserPaperKind = ud.UDfUserDefPaper;
  p.PaperKind = ud.UDfPaperKind;
  p.PrDensity = ud.UDPrDensity;
  p.MediaNibbles = MediaNibblesOf(GetMediaIdByRow(info, info->MediatypeOrder));
  p.ImageOptionWord = 1;
  p.TonerSave = ud.UDTonerSave;
  p.WatermarkFlags = WORD(ud.WatermarkFlags);
  p.AutoTray = Flag01(ud.UDautotray != 0);
  p.LandscapeRotate = Flag01(ud.UDLandDirect == 0);
  p.Switch590 = 1;
  p.PrintMode = residentFont ? ud.UDPrintMode : 1;
  p.PrintModeCode = p.PrintMode == 1 ? 1 : 2;
  p.FontSubstitution = Flag01(flags & PIF_FONT_SUBSTITUTION);

  // Model, binding, colour and job.
  p.MemoryEstimate = (residentFont ? 3316 : 3496) - MemoryForResolution(QualityToResolution(info, dm.dmPrintQuality));
  p.BindAreaNup = ud.UDBandArea_Nup;
  p.BindAreaBooklet = duplexModel ? ud.UDBandArea_BookLet : 0;
  p.BindWidthNup = ud.UDBandWidth_Nup;
  p.BindWidthBooklet = ud.UDBandWidth_BookLet;
  // The active pair is a copy of the booklet or the N-up pair, so a later change of LayoutMode has
  // to copy it again.
  p.BindArea = p.LayoutMode == 1 ? p.BindAreaBooklet : p.BindAreaNup;
  p.BindWidth = p.LayoutMode == 1 ? p.BindWidthBooklet : p.BindWidthNup;
  p.ColorOn = ud.UDcolormode == 2 ? 0 : 1;
  // The three outcomes match what UpdateBlackFinishFields derives from codes 0x4, 0x2 and 0x1.
  // Without PIF_VAD the code is 0, so BlackFinish stays as set here while the level becomes 0.
  if (ud.UDBlackFinish == 2) {
    p.BlackFinish = 0;
    p.BlackFinishLevel = 3;
  } else {
    p.BlackFinish = 1;
    p.BlackFinishLevel = ud.UDBlackFinish != 1 ? 1 : 0;
  }
  p.Switch688 = 1;
  p.Halftone = ud.UDhalftone;
  p.ColorAdjust = ud.UDcoloradjust;
  p.ColorMatchMode = ud.UDcoloradjustOpt;
  p.JobType = ud.UDwJobType;
  // Bit 0x8, the duplex option, is read again in the validation part to decide on DM_DUPLEX.
  p.DeviceOption = WORD((ud.UDHdd != 0 ? 0x2 : 0) | (ud.UDJobSpool != 0 ? 0x20 : 0) | (ud.UDFinisher != 0 ? 0x1 : 0) |
                        (ud.UDDuplex != 0 ? 0x8 : 0));
  p.UiQuality = ud.UDUiQuality;
  p.SourceOption = WORD(ud.UDSouceOption);
  // This field and Halftone must be set before UpdateBlackFinishFields runs, because it tests
  // both.
  p.ColorModeCode = ud.UDcolormode == 0 ? 3 : 0;
  p.JobTypeOption = ud.UDdwJobTypeOption != 0 ? 3 : 2;
  p.Switch834 = 1;
  // Must follow the assignment of dmFields, since it adds DM_COLLATE to it.
  SetDevmodeCollate(out, &p, &ud.UDfCollate);
  p.ColorProcessMode = ud.UDColorProcessMode;
  p.ImageThinOut = ud.UDImageThinOut;
  p.PortraitDirect = Flag01(ud.UDPortDirect != 0);
  p.DetailFlags = WORD((ud.UDfDriverExpand != 0 ? 0x1 : 0) | (ud.UDTIFF != 0 ? 0x80 : 0) | (ud.UDAdjLine != 0 ? 0x8 : 0) |
                       (ud.UDSpoolEMF != 0 ? 0x8000 : 0) | (ud.UDAP_Collate != 0 ? 0x10 : 0) |
                       (ud.UDMaintenanceCycle != 0 ? 0x20 : 0));
  // The derived black-finish fields follow the level alone; the raster-operation and matte bits
  // are added afterwards, and the next merge brings the derived fields up to date.
  p.BlackFinishCode = vad ? (ud.UDBlackFinish == 2 ? 0x4 : ud.UDBlackFinish == 1 ? 0x2 : 0x1) : 0;
  UpdateBlackFinishFields(&p);
  if (ud.UDRop_MultiColor != 0) p.BlackFinishCode |= 0x100;
  if (vad && ud.UDAlMatte != 0) p.BlackFinishCode |= 0x20;
  p.Value848 = 2;
  p.OverPrint = ud.UDfOverPrint;
  p.FinisherOptions = 0;

  // Cover page, environment check and saved settings.
  p.CoverPrint = ud.UDCoverPrint;
  p.CoverSource = ud.CoverBinId;
  p.CoverThick = ud.UDCoverPrintThick;
  p.CoverValue874 = ud.CoverValue874;
  p.CoverValue876 = ud.CoverValue876;
  p.MPFisManual = ud.UDMPFisManual;
  p.EnvWarningDisplay = ud.UDEnvWarningDlg;
  p.FreeHddGeneral = ud.UDFreeHdd_General32;
  p.FreeMemGeneral = ud.UDFreeMem_General32;
  p.FreeGdiGeneral = ud.UDFreeGdi_General32;
  p.FreeHddDtp = ud.UDFreeHdd_DTP32;
  p.FreeMemDtp = ud.UDFreeMem_DTP32;
  p.FreeGdiDtp = ud.UDFreeGdi_DTP32;
  p.DriverSettingInfo = ud.UDDriverSetting_Pinfof;
  p.EnableEnv = ud.UDEnableEnv;
  // The long-edge bit 0x2 is kept only for A3 printers; the other two follow the user defaults
  // alone.
  p.PaperHandlingFlags = WORD(((flags & PIF_A3_PRINTER) && ud.UDLongEdge != 0 ? 0x2 : 0) | (ud.UDsizechk != 0 ? 0x1 : 0) |
                              (ud.UDIntraySize != 0 ? 0x4 : 0));
  p.ColorDensity = ud.UDColorDensity;
  p.SuperColor = ud.UDSuperColor;
  p.BlankPaperSkip = ud.UDBlankPaper_Skip;
  p.DispType = ud.UDDispType;
  p.IgnoreDCS = ud.UDIgnoreDCS;

  // Validation and derivation.
  if (p.DeviceOption & 0x8) dm.dmFields |= DM_DUPLEX;
  if (dm.dmOrientation != DMORIENT_PORTRAIT && dm.dmOrientation != DMORIENT_LANDSCAPE) dm.dmOrientation = DMORIENT_PORTRAIT;
  const int row = LookupPaperRow(info, dm.dmPaperSize);
  // The custom size is still 0 x 0 here, so unless the limits admit zero, the default paper's size
  // fills both the custom and the output custom pair.
  if (!SizeWithinLimits(limits, p.CustomWidth, p.CustomLength)) {
    SHORT w = 0, l = 0;
    GetPaperSize(info, paperRow, &w, &l);
    p.CustomWidth = p.OutputCustomWidth = w;
    p.CustomLength = p.OutputCustomLength = l;
  }
  // The size comes from the custom pair, from the user papers (row -2) or from the paper table.
  // Only the first two add the width and length bits to dmFields; for a table paper the size is
  // filled in without them.
  if (IsCustomSizePaper(dm.dmPaperSize)) {
    dm.dmPaperWidth = p.CustomWidth;
    dm.dmPaperLength = p.CustomLength;
    dm.dmFields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
  } else if (row == -2) {
    SHORT size[2] = {0, 0};
    QueryUserPapers(info, UPQ_SIZES, size, sizeof size, dm.dmPaperSize);
    dm.dmPaperWidth = size[0];
    dm.dmPaperLength = size[1];
    dm.dmFields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
  } else {
    GetPaperSize(info, row, &dm.dmPaperWidth, &dm.dmPaperLength);
  }
  // Counts outside 1 to 999 fall back to one copy.
  if (dm.dmCopies < 1 || dm.dmCopies > 999) dm.dmCopies = 1;
  p.DitherMode = CheckedDitherMode(p.DitherMode);
  if (p.ZoomPreset < -1 || p.ZoomPreset > 6) p.ZoomPreset = -1;
  // Preset -1 means a free scale taken from UDdmScale.
  if (p.ZoomPreset == -1) {
    dm.dmScale = ud.UDdmScale;
  } else {
    // A preset without a table entry keeps the dmScale copied earlier.
    if (p.ZoomPreset < ZOOM_PRESET_COUNT) dm.dmScale = SHORT(kZoomPresetTable[p.ZoomPreset]);
    if (dm.dmScale < 25 || dm.dmScale > 400) {
      dm.dmScale = ud.UDdmScale;
      p.ZoomPreset = 0;
    }
    dm.dmFields |= DM_SCALE;
  }
  // UDScaleField has the last word on DM_SCALE, whatever the preset branch did to the bit.
  if (ud.UDScaleField != 0)
    dm.dmFields |= DM_SCALE;
  else
    dm.dmFields &= ~DWORD(DM_SCALE);
  if (p.HbrMode < 0 || p.HbrMode > 4) p.HbrMode = p.HbrModeUi = 1;
  // Only the second nibble is cleared: 0x99 becomes 0x09.
  if (((p.MediaNibbles >> 4) & 0xF) == 9) p.MediaNibbles &= WORD(~0xF0u);
  if (p.TonerSave < 0 || p.TonerSave > 2) p.TonerSave = 0;
  p.ImageOptionBits &= 0x3;
  p.Reserved228 = 1;
  return 1;
}

int BuildPrinterDefaultDevmode(DriverDevmode* out, LPCWSTR deviceName, HANDLE hPrinter) {
  if (!out) return 0;
  auto* driver = reinterpret_cast<DRIVER_INFO_2W*>(AllocDriverInfo(hPrinter, 2));
  if (!driver) return 0;
  int result = 0;
  DWORD error = ERROR_INVALID_DATA;
  if (driver->pName) {
    if (PrinterInfo* info = FindPrinterInfo(driver->pName)) {
      result = BuildDefaultDevmode(out, info, deviceName, driver->pName);
      // Saved at once because GlobalFree below may change the thread's last error.
      error = GetLastError();
    }
  }
  // pName belongs to this record, so it is freed only after the build has copied the name.
  GlobalFree(driver);
  if (!result) SetLastError(error);
  return result;
}
