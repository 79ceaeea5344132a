/*
 * Writes stored user defaults into the sheet's current devmode, one group of settings per
 * function: paper, output, job, image, advanced, watermark and fonts. Each function asks Pick
 * where its values come from, the model's own defaults or a loaded setting, and does nothing when
 * there is no such source. The groups share the devmode and build on one another: the advanced
 * group reads the print quality and print mode left by the job and image groups, and keeps the low
 * bits of BlackFinishCode that the image group chose. RestoreDriverDefaults runs them in the order
 * that satisfies this.
 */
#include "group_defaults.h"

#include "default_devmode.h"
#include "device_fonts.h"
#include "pages/font_substitution.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "user_paper_table.h"

namespace {

// Where one reset reads from. The pointers are borrowed from the model record, the defaults lookup
// or the sheet context, so a Source is used within one call and not kept.
struct Source {
  const UserDefaults* Defaults = nullptr;
  const PrinterInfo* Info = nullptr;
  // False for a loaded setting saved without paper information: paper, source, media,
  // orientation, output size and cover page then stay as they are.
  bool PaperCondition = false;
};

// Fills *out and returns whether there are defaults to apply. Callers must test the result before
// touching out->Defaults or ctx->Current, since it is also false for a null context or a context
// without a devmode. Every source value other than DEFAULTS_OF_LOADED_SETTING means the model's
// defaults.
bool Pick(SheetContext* ctx, int source, Source* out) {
  if (!ctx || !ctx->Current) return false;
  if (source == DEFAULTS_OF_LOADED_SETTING) {
    const ModelRecord* record = FindModelRecord(ctx->Info.ModelName);
    if (!record) return false;
    out->Defaults = &record->SettingDefaults;
    out->Info = &record->SettingInfo;
    out->PaperCondition = record->SettingDefaults.UDDriverSetting_Pinfof != 0;
  } else {
    out->Defaults = FindUserDefaults(ctx->Info.ModelName);
    out->Info = &ctx->Info;
    out->PaperCondition = true;
  }
  return out->Defaults != nullptr;
}

SHORT Flag01(bool on) { return on ? 1 : 0; }

// Only PAPER_ID_CUSTOM marks width and length as valid fields. For other ids the sizes that
// StorePaper wrote stay in the devmode, but their field bits are cleared.
void SetPaperSizeFields(DEVMODEW* dm) {
  if (dm->dmPaperSize == PAPER_ID_CUSTOM)
    dm->dmFields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
  else
    dm->dmFields &= ~DWORD(DM_PAPERLENGTH | DM_PAPERWIDTH);
}

// Media indexes above 15 do not fit a nibble; they are kept as media 0, as the defaults are.
WORD MediaNibblesOf(SHORT media) {
  // The same index goes into both nibbles: media 5 gives 0x55, while media 16 or a negative index
  // gives 0.
  const WORD m = (media >= 0 && media <= 15) ? WORD(media) : 0;
  return WORD(m | (m << 4));
}

// Stores paper, size, source and media. The id is settled first, because it decides which of three
// places the size comes from: the saved custom size, the user paper table or the model's paper
// rows.
void StorePaper(SheetContext* ctx, const Source& s) {
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate& p = ctx->Current->priv;
  const UserDefaults& ud = *s.Defaults;
  const PrinterInfo* info = s.Info;
  const LONG order = info->Paper.Order;
  // Order has two meanings: from PAPER_ID_FIRST_USER upwards it is the paper id itself, below that
  // it is a row that still has to be turned into an id.
  dm.dmPaperSize = order >= PAPER_ID_FIRST_USER ? SHORT(order) : GetPaperIdByRow(info, order);
  if (IsCustomSizePaper(dm.dmPaperSize)) {
    p.CustomWidth = dm.dmPaperWidth = ud.DefaultPaperWidth;
    p.CustomLength = dm.dmPaperLength = ud.DefaultPaperLength;
  } else if (dm.dmPaperSize >= PAPER_ID_FIRST_USER) {
    // Starts at zero, so the devmode gets a size of 0 by 0 rather than stack contents if the query
    // writes nothing.
    SHORT size[2] = {0, 0};
    QueryUserPapers(info, UPQ_SIZES, size, sizeof size, dm.dmPaperSize);
    dm.dmPaperWidth = size[0];
    dm.dmPaperLength = size[1];
    p.CustomWidth = ud.DefaultPaperWidth;
    p.CustomLength = ud.DefaultPaperLength;
  } else {
    const int row = FindPaperRow(info, dm.dmPaperSize);
    if (row >= 0) GetPaperSize(info, row, &dm.dmPaperWidth, &dm.dmPaperLength);
    // A loaded setting is recognised by its printer information not being the sheet's own. It
    // brings its saved custom size back, whereas with the model's defaults the custom size starts
    // out as the size of the chosen paper.
    const bool loaded = info != &ctx->Info;
    p.CustomWidth = loaded ? ud.DefaultPaperWidth : dm.dmPaperWidth;
    p.CustomLength = loaded ? ud.DefaultPaperLength : dm.dmPaperLength;
  }
  p.DispType = ud.UDDispType;
  dm.dmDefaultSource = DefaultSourceOf(info);
  p.MediaNibbles = MediaNibblesOf(GetMediaIdByRow(info, info->MediatypeOrder));
}

}  // namespace

// Turns a memory figure into an option index from 0 to 3. The upper bounds are inclusive, so 12288
// gives 1 and 12289 gives 2; anything above 36864 gives 0, like the smallest figures.
int MemoryOptionOf(LONG figure) {
  if (figure <= 4096) return 0;
  if (figure <= 12288) return 1;
  if (figure <= 20480) return 2;
  if (figure <= 36864) return 3;
  return 0;
}

// The code counts from 1 and is not the page count: code 3 gives 6 pages on a 2 by 3 grid. Codes
// outside 1 to 6 give one page on a 1 by 1 grid.
void NupGridOf(LONG multipage, LONG* pages, LONG* gridA, LONG* gridB) {
  static const LONG kGrid[6][3] = {{2, 1, 2}, {4, 2, 2}, {6, 2, 3}, {8, 2, 4}, {9, 3, 3}, {16, 4, 4}};
  const LONG* g = multipage >= 1 && multipage <= 6 ? kGrid[multipage - 1] : nullptr;
  *pages = g ? g[0] : 1;
  *gridA = g ? g[1] : 1;
  *gridB = g ? g[2] : 1;
}

void ResetPaperDefaults(SheetContext* ctx, int source) {
  Source s;
  if (!Pick(ctx, source, &s)) return;
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate& p = ctx->Current->priv;
  const UserDefaults& ud = *s.Defaults;
  // Another process may have changed the user papers since the sheet opened.
  RefreshUserPaperTable();
  if (s.PaperCondition) StorePaper(ctx, s);
  p.UserPaperKind = ud.UDfUserDefPaper;
  p.PaperKind = ud.UDfPaperKind;
  p.DriverSettingInfo = ud.UDDriverSetting_Pinfof;
  p.ImageFlag = 0;
  p.Reserved586 = 0;
  p.Switch708 = 0;
  // Called even when StorePaper was skipped, so that the field bits agree with whatever paper the
  // devmode now holds.
  SetPaperSizeFields(&dm);

  const bool duplexUnit = (p.DeviceOption & 0x8) != 0;
  p.LayoutMode = ud.UDdwFinishingMode;
  // Layout mode 1 needs two-sided printing, so without manual duplex or a duplex unit it falls
  // back to 0. ManualDuplex is here still the value from before this reset.
  if (p.LayoutMode == 1 && !p.ManualDuplex && !duplexUnit) p.LayoutMode = 0;
  NupGridOf(ud.UDmultipage, &p.NupPages, &p.NupGridA, &p.NupGridB);
  // One bit per order, portrait in the low half and landscape in the high half: UDmultiPort 2 and
  // UDmultiLand 1 give 0x20004. The portrait line assigns the whole word, so it must come before
  // the landscape line adds to it.
  if (ud.UDmultiPort >= 0 && ud.UDmultiPort <= 3) p.NupOrder = 1u << ud.UDmultiPort;
  if (ud.UDmultiLand >= 0 && ud.UDmultiLand <= 3) p.NupOrder |= 0x10000u << ud.UDmultiLand;
  p.PageBorder = ud.UDdwPageBorder;
  p.NupMode = ud.UDmultipage;
  p.Reserved28 = 0;
  p.BookletSignature = ud.UDdwSignature;
  p.BookletFlags = (ud.UDRightToLeft ? 2u : 0u) | (ud.UD2UP ? 0x20u : 0u);
  // Choices 1 and 2 mean 4 and 9 pages, 3 stores -1 in place of a count, and any other value means
  // 2 pages.
  p.PosterPages = ud.UDEnlarge == 1 ? 4 : ud.UDEnlarge == 2 ? 9 : ud.UDEnlarge == 3 ? -1 : 2;
  p.PosterColumns = ud.UDCstmX;
  p.PosterRows = ud.UDCstmY;
  p.PosterFlags = (ud.UDRegistMarks ? 4u : 0u) | (ud.UDOverlap ? 8u : 0u) | (ud.UDDirectionPort ? 2u : 0u) |
                  (ud.UDDirectionAuto ? 1u : 0u);
  p.RegistMarkColor = DWORD(ud.UDdwRegistColor);
  p.OverlapWidth = ud.UDOverlapWidth;
  p.PosterSize = ud.UDEnlarge;
  p.Reserved96 = 0;
  if (s.Info->Flags & PIF_DUPLEX) {
    p.NupLayoutCode = 0;
    p.PageBorderCopy = 1;
  }
  const bool wasDuplex = p.DuplexOn != 0;
  dm.dmDuplex = (p.ManualDuplex || duplexUnit) ? ud.UDdmDuplex : 1;
  p.Reserved668 = 0;
  p.ManualDuplex = ud.UDManualDuplex;
  if (wasDuplex) dm.dmDuplex = ud.UDdmDuplex;
  p.GuidanceFlags = ud.UDGuidancePrint ? 1 : 0;
  p.BindAreaNup = ud.UDBandArea_Nup;
  p.BindAreaBooklet = ud.UDBandArea_BookLet;
  p.BindWidthNup = ud.UDBandWidth_Nup;
  p.BindWidthBooklet = ud.UDBandWidth_BookLet;
  // The binding in effect is picked from the two stored pairs by LayoutMode, so this has to follow
  // the fallback to mode 0 above.
  p.BindArea = p.LayoutMode == 1 ? p.BindAreaBooklet : p.BindAreaNup;
  p.BindWidth = p.LayoutMode == 1 ? p.BindWidthBooklet : p.BindWidthNup;
}

// The whole group is skipped for a loaded setting saved without paper information, not just the
// paper fields in it.
void ResetOutputDefaults(SheetContext* ctx, int source) {
  Source s;
  if (!Pick(ctx, source, &s) || !s.PaperCondition) return;
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate& p = ctx->Current->priv;
  const UserDefaults& ud = *s.Defaults;
  p.OutputPaper = ud.DefaultPaperId;
  p.OutputPaperFlags = ud.UDfitpage ? 1 : 0;
  p.CoverPrint = ud.UDCoverPrint;
  p.CoverSource = ud.CoverBinId;
  p.CoverThick = ud.UDCoverPrintThick;
  const int row = FindPaperRow(s.Info, SHORT(p.OutputPaper));
  if (row >= 0) GetPaperSize(s.Info, row, &p.OutputCustomWidth, &p.OutputCustomLength);
  // The long-edge bit is set only on printers flagged as A3, whatever the defaults say.
  p.PaperHandlingFlags = WORD(((s.Info->Flags & PIF_A3_PRINTER) && ud.UDLongEdge ? 0x2 : 0) |
                              (ud.UDsizechk ? 0x1 : 0) | (ud.UDIntraySize ? 0x4 : 0));
  SetPaperSizeFields(&dm);
  p.AutoTray = Flag01(ud.UDautotray != 0);
  p.MPFisManual = ud.UDMPFisManual;
  p.CoverValue874 = ud.CoverValue874;
  p.CoverValue876 = ud.CoverValue876;
}

void ResetJobDefaults(SheetContext* ctx, int source) {
  Source s;
  if (!Pick(ctx, source, &s)) return;
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate& p = ctx->Current->priv;
  const UserDefaults& ud = *s.Defaults;
  dm.dmPrintQuality = ud.UDPrintQuality;
  p.UiQuality = ud.UDUiQuality;
  p.ImageSelect = 2;
  p.TonerSave = ud.UDTonerSave;
  p.SuperColor = ud.UDSuperColor;
  p.JobType = ud.UDwJobType;
  // The ask-at-print-time bit is saved with the setting and compared with it, so it comes back
  // with it too.
  p.JobTypeOption = (p.JobTypeOption & ~1u) | (ud.UDdwJobTypeOption ? 1u : 0u);
  dm.dmCopies = ud.UDCopies;
  SetDevmodeCollate(ctx->Current, &p, &ud.UDfCollate);
  if (s.PaperCondition) {
    dm.dmOrientation = ud.UDOrientation;
    // The sense is reversed here: a UDLandDirect of 0 turns the rotation on, while the portrait
    // value below is taken straight.
    p.LandscapeRotate = Flag01(ud.UDLandDirect == 0);
    p.PortraitDirect = Flag01(ud.UDPortDirect != 0);
    p.FinisherOptions = DWORD(ud.FinisherOptions);
    p.OutputBin = ud.UDOutputBin;
  }
  p.Switch590 = 1;
  p.ZoomPreset = ud.UDExpand;
  dm.dmScale = ud.UDdmScale;
  // The scale is stored either way; the field bit tells whether it counts.
  if (ud.UDScaleField)
    dm.dmFields |= DM_SCALE;
  else
    dm.dmFields &= ~DWORD(DM_SCALE);
  p.BlankPaperSkip = ud.UDBlankPaper_Skip;
  if (s.Info->Flags & PIF_RESIDENT_FONT) {
    p.PrintMode = ud.UDPrintMode;
    p.PrintModeCode = Flag01(ud.UDPrintMode == 1);
  } else {
    p.PrintMode = p.PrintModeCode = 1;
  }
  // The old estimate is first mapped back to its option, then replaced by a new estimate for that
  // option at the new resolution. The option must therefore be read before the overwrite, and
  // dmPrintQuality must already be set.
  const int option = MemoryOptionOf(p.MemoryEstimate);
  p.ImageMode = 0;
  p.MemoryEstimate = EstimatePrintMemory(&ctx->Info, option, QualityToResolution(&ctx->Info, dm.dmPrintQuality));
  // Takes the interface value as it stands; ResetAdvancedDefaults later stores a new one and works
  // out HbrMode again.
  p.HbrMode = p.HbrModeUi;
}

void ResetImageDefaults(SheetContext* ctx, int source) {
  Source s;
  if (!Pick(ctx, source, &s)) return;
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate& p = ctx->Current->priv;
  const UserDefaults& ud = *s.Defaults;
  const DWORD flags = s.Info->Flags;
  const bool monochrome = (flags & PIF_MONOCHROME) != 0;
  p.DitherMode = WORD(ud.UDDizaling);
  p.ImageAdjustA = ud.ImageAdjustA;
  p.ImageAdjustB = ud.ImageAdjustB;
  p.ColorBalanceA = ud.ColorBalanceA;
  p.ColorBalanceB = ud.ColorBalanceB;
  p.FlipBits = 0;
  // A print mode other than 1 left PrintModeCode at 0 in the job defaults, and is reduced to 0
  // here. ResetAdvancedDefaults tests PrintMode afterwards.
  if (p.PrintModeCode == 0) p.PrintMode = 0;
  // Only bit 1 of UDfColor is taken here; ResetAdvancedDefaults takes bit 0, and each leaves the
  // other's bit alone.
  p.ImageOptionBits = WORD((p.ImageOptionBits & ~0x2u) | (WORD(ud.UDfColor) & 0x2u));
  p.Halftone = ud.UDhalftone;
  p.BlackFinishLevel = ud.UDBlackFinish == 2 ? 3 : ud.UDBlackFinish == 1 ? 0 : 1;
  const bool colourMode1 = ud.UDcolormode == 1;
  p.Switch688 = colourMode1 ? 0 : 1;
  p.Switch692 = colourMode1 ? 1 : 0;
  p.ColorAdjust = ud.UDcoloradjust;
  p.ColorMatchMode = ud.UDcoloradjustOpt;
  p.CcmSettingKind = p.CcmSettingNumber = 0;
  p.ColorModeCode = (ud.UDcolormode == 1 || ud.UDcolormode == 2 || monochrome) ? 0 : 3;
  p.Switch834 = 1;
  p.OverPrint = ud.UDfOverPrint;
  p.ColorDensity = ud.UDColorDensity;
  // Clears just the low four bits, which hold the black finish choice; the bits above belong to
  // the advanced defaults.
  p.BlackFinishCode = WORD(p.BlackFinishCode & ~0xFu);
  if (flags & PIF_VAD)
    p.BlackFinishCode |= WORD(ud.UDBlackFinish == 2 ? 4 : ud.UDBlackFinish == 1 ? 2 : 1);
  else if (ud.UDBlackFinish != 2)
    p.BlackFinish = 1;
  // A monochrome printer ends up with colour off even if the defaults ask for a colour mode.
  if (ud.UDcolormode == 2 || monochrome) {
    p.ColorOn = 0;
    dm.dmColor = DMCOLOR_MONOCHROME;
  } else {
    p.ColorOn = 1;
    dm.dmColor = DMCOLOR_COLOR;
  }
  UpdateBlackFinishFields(&p);
  p.ImageOptionWord = 1;
  p.Switch686 = 0;
  p.ColorProcessMode = ud.UDColorProcessMode;
}

void ResetAdvancedDefaults(SheetContext* ctx, int source) {
  Source s;
  if (!Pick(ctx, source, &s)) return;
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate& p = ctx->Current->priv;
  const UserDefaults& ud = *s.Defaults;
  p.ImageThinOut = ud.UDImageThinOut;
  // DetailFlags and BlackFinishCode together are the one 32-bit detail word of older
  // descriptions: its bits 21 and 24 are BlackFinishCode's 0x20 and 0x100.
  p.DetailFlags = 0;
  // Keeps the black finish choice of the image defaults and drops everything above it, so the
  // 0x100 and 0x20 bits come back below only if the defaults ask for them.
  p.BlackFinishCode = WORD(p.BlackFinishCode & 0xFu);
  p.OverPrint = 0;
  p.HbrModeUi = ud.UDfHbrMode;
  // At 1200 dpi in print mode 1 the working value is twice the interface value: a UDfHbrMode of 1
  // gives HbrModeUi 1 and HbrMode 2. Print quality and print mode must be settled before this.
  const bool doubled = p.PrintMode == 1 && QualityToResolution(&ctx->Info, dm.dmPrintQuality) == 1200;
  p.HbrMode = SHORT(doubled ? ud.UDfHbrMode * 2 : ud.UDfHbrMode);
  p.DetailFlags = WORD((ud.UDfDriverExpand ? 0x1 : 0) | (ud.UDAdjLine ? 0x8 : 0) | (ud.UDSpoolEMF ? 0x8000 : 0) |
                       (ud.UDAP_Collate ? 0x10 : 0) | (ud.UDMaintenanceCycle ? 0x20 : 0) | (ud.UDTIFF ? 0x80 : 0));
  if (ud.UDRop_MultiColor) p.BlackFinishCode |= 0x100;
  if ((s.Info->Flags & PIF_VAD) && ud.UDAlMatte) p.BlackFinishCode |= 0x20;
  if (ud.UDfOverPrint) p.OverPrint = 1;
  p.ImageOptionBits = WORD((p.ImageOptionBits & ~0x1u) | (WORD(ud.UDfColor) & 0x1u));
  p.PrDensity = ud.UDPrDensity;
  // The words derived from the code follow the code as it now stands: the image defaults derived
  // them while the code still had the matte and multi-colour bits of before.
  UpdateBlackFinishFields(&p);
}

void ResetWatermarkDefaults(SheetContext* ctx, int source) {
  Source s;
  if (!Pick(ctx, source, &s)) return;
  DriverPrivate& p = ctx->Current->priv;
  const UserDefaults& ud = *s.Defaults;
  ZeroMemory(p.WatermarkKey, sizeof p.WatermarkKey);
  p.WatermarkFlags = WORD(p.WatermarkFlags & ~0x3u);
  WCHAR initDataFile3[DATA_PATH_CHARS];
  if (GetDataFilePath(TEXT("Common"), TEXT("InitDataFile3"), initDataFile3, TRUE) != 0) {
    // A missing file or entry reads as 0, and then nothing is imported.
    const int count = int(GetPrivateProfileIntW(TEXT("WatermarkList"), TEXT("numDefine"), 0, initDataFile3));
    if (count != 0) ImportWatermarks(initDataFile3, count);
  }
  p.WatermarkFlags = WORD(ud.WatermarkFlags);
  // Both keys hold 20 units; a 20-character key has no terminator of its own.
  constexpr size_t kKeyChars = sizeof p.WatermarkKey / sizeof p.WatermarkKey[0];
  static_assert(sizeof ud.WatermarkKey == sizeof p.WatermarkKey, "watermark keys of one size");
  CopyMemory(p.WatermarkKey, ud.WatermarkKey, sizeof p.WatermarkKey);
  // Forces a terminator, at the price of the last character of a key that fills all 20 units.
  p.WatermarkKey[kKeyChars - 1] = 0;
}

void ResetFontDefaults(SheetContext* ctx, int source) {
  Source s;
  if (!Pick(ctx, source, &s)) return;
  DriverDevmode& d = *ctx->Current;
  d.dm.dmTTOption = s.Defaults->UDOUTorBIT ? DMTT_DOWNLOAD : DMTT_DOWNLOAD_OUTLINE;
  d.priv.FontSubstitution = Flag01((s.Info->Flags & PIF_FONT_SUBSTITUTION) != 0);
  // The old substitutions are cleared and the list set up for this item size before the defaults
  // are added, so the defaults do not pile up on earlier entries.
  ClearBlockList(&ctx->FontHead);
  InitBlockList(&ctx->FontHead, sizeof(FontSubstitutionItem));
  ctx->Fonts = &ctx->FontHead;
  AddDefaultFontSubstitutions(ctx);
}

// Puts every group back to the model's defaults. The order matters, as later groups read what
// earlier ones stored; fonts are reset only on printers with resident fonts.
void RestoreDriverDefaults(SheetContext* ctx) {
  if (!ctx || !ctx->Current) return;
  ResetPaperDefaults(ctx, DEFAULTS_OF_MODEL);
  ResetOutputDefaults(ctx, DEFAULTS_OF_MODEL);
  ResetJobDefaults(ctx, DEFAULTS_OF_MODEL);
  ResetImageDefaults(ctx, DEFAULTS_OF_MODEL);
  ResetAdvancedDefaults(ctx, DEFAULTS_OF_MODEL);
  ResetWatermarkDefaults(ctx, DEFAULTS_OF_MODEL);
  if (ctx->Info.Flags & PIF_RESIDENT_FONT) ResetFontDefaults(ctx, DEFAULTS_OF_MODEL);
  // Only the 16-bit selection: the word after it (Switch834) is the image defaults' own.
  if (const UserDefaults* ud = FindUserDefaults(ctx->Info.ModelName)) ctx->Current->priv.Select832 = SHORT(ud->Select832);
}
