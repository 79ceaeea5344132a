/*
 * Turns the devmode a property sheet is editing into named settings the user can save, select,
 * compare and delete through a combo box. Saving copies the devmode into the setting area of the
 * model's record and writes that area to a file; selecting reads a file into the same area and
 * lets the per-group resets carry it back into the devmode. That area holds one setting at a time,
 * so comparing with a saved row relies on it still holding the row selected last. The selected
 * row, its name and the entry count live in the private part of the devmode, and the helpers that
 * touch the list or the files take them from there, so they have to be set before those calls.
 */
#include "saved_settings.h"

#include <memory>

#include "dialog_support.h"
#include "group_defaults.h"
#include "model_data.h"
#include "model_queries.h"
#include "resource_modules.h"
#include "setting_file.h"
#include "setting_list.h"
#include "setting_paths.h"
#include "sheet_services.h"

namespace {

constexpr int kMessageChars = 512;
// The name field takes 31 characters, but pasted text may be longer: read enough of it to see
// that it is too long.
constexpr int kTypedNameChars = 96;

// The CAPTION_TABLE_END row has to stay last: the table is handed to SetControlCaptions without a
// count.
const CaptionEntry kSettingNameCaptions[] = {
    {IDOK, IDS_OK_CAPTION}, {IDCANCEL, 2211}, {IDC_DIALOG_HELP, 2209}, {CAPTION_TABLE_END, 0}};

// Gives 0 or 1, not the masked value, so the result can be stored directly as a switch:
// Bit(0x8000, 15) is 1, Bit(0x8000, 14) is 0.
SHORT Bit(DWORD value, int bit) { return SHORT((value >> bit) & 1u); }

// The N-up order nibbles as the list index they stand for: 1, 2, 4, 8 are 0..3; -1 for any
// other value.
LONG OrderIndex(DWORD nibble) {
  // Exactly one bit of the nibble must be set; 0 or 3, for example, gives -1. A NupOrder of
  // 0x00040002 yields index 1 for portrait from the low nibble and index 2 for landscape from bits
  // 16 to 19.
  switch (nibble) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
  }
  return -1;
}

void Warn(HWND owner, const SheetContext* ctx, UINT id) {
  WCHAR text[kMessageChars];
  LoadResourceString(ctx->StringModule, id, text, kMessageChars);
  MessageBoxW(owner, text, nullptr, MB_ICONWARNING);
}

// A longer name is cut to SETTING_NAME_CHARS - 1 characters and always ends in a NUL.
void SetSettingName(SheetContext* ctx, LPCWSTR name) {
  lstrcpynW(ctx->Private->SavedSettingName, name, SETTING_NAME_CHARS);
}

// The text of a combo row, cut to a setting name.
void ComboRowText(HWND dialog, int row, WCHAR (&text)[SETTING_NAME_CHARS]) {
  // Emptied first, so a row that does not exist, for which the length query returns CB_ERR, leaves
  // an empty name.
  text[0] = 0;
  const LRESULT length = SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_GETLBTEXTLEN, WPARAM(row), 0);
  if (length < 0) return;
  // The length excludes the NUL, hence the strict comparison. CB_GETLBTEXT takes no buffer size
  // and writes the whole text, so the length has to be known before text may receive it.
  if (length < SETTING_NAME_CHARS) {
    SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_GETLBTEXT, WPARAM(row), reinterpret_cast<LPARAM>(text));
    return;
  }
  // A text too long for the name array goes through a buffer of its full length plus the NUL and
  // is cut only in the copy.
  auto whole = std::make_unique<WCHAR[]>(size_t(length) + 1);
  SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_GETLBTEXT, WPARAM(row), reinterpret_cast<LPARAM>(whole.get()));
  lstrcpynW(text, whole.get(), SETTING_NAME_CHARS);
}

// Current and Private are followed without further tests once this holds.
bool Usable(const SheetContext* ctx) { return ctx && ctx->Current && ctx->Private; }

// The UserDefaults part of the setting area: each field the devmode stores in the form the
// per-group defaults read it back.
void StoreUserDefaults(const DriverDevmode& d, UserDefaults& ud) {
  const DEVMODEW& dm = d.dm;
  const DriverPrivate& p = d.priv;
  // The flags are stored whole, although SettingFieldsDiffer looks only at bit 0 of them.
  ud.UDfitpage = LONG(p.OutputPaperFlags);
  ud.DefaultPaperId = p.OutputPaper;
  ud.DefaultPaperWidth = p.CustomWidth;
  ud.DefaultPaperLength = p.CustomLength;
  ud.UDCoverPrint = p.CoverPrint;
  ud.CoverBinId = p.CoverSource;
  ud.UDCoverPrintThick = p.CoverThick;
  ud.UDDriverSetting_Pinfof = p.DriverSettingInfo;
  ud.UDOrientation = dm.dmOrientation;
  ud.UDPortDirect = p.PortraitDirect;
  // The stored value has the opposite sense of the devmode field: LandscapeRotate 0 is kept as 1,
  // and any other value as 0.
  ud.UDLandDirect = p.LandscapeRotate == 0 ? 1 : 0;
  // PaperHandlingFlags is spread over three fields: bit 1 here, bit 0 in UDsizechk and bit 2 in
  // UDIntraySize. A value of 5 therefore stores 0, 1 and 1.
  ud.UDLongEdge = Bit(p.PaperHandlingFlags, 1);
  ud.UDCopies = dm.dmCopies;
  ud.UDwJobType = p.JobType;
  ud.UDfCollate = p.Collate;
  ud.UDdwJobTypeOption = Bit(p.JobTypeOption, 0);
  ud.UDautotray = p.AutoTray;
  ud.UDsizechk = Bit(p.PaperHandlingFlags, 0);
  ud.CoverValue874 = p.CoverValue874;
  ud.CoverValue876 = p.CoverValue876;
  ud.UDdwFinishingMode = p.LayoutMode;
  ud.UDmultipage = p.NupMode;
  ud.UDdwPageBorder = p.PageBorder;
  // An order nibble that stands for no list index leaves the field as it is, which is the model's
  // default because DevmodeToSetting copies the defaults in first. Storing -1 would give a later
  // selection an index outside the list.
  if (LONG port = OrderIndex(p.NupOrder & 0xF); port >= 0) ud.UDmultiPort = port;
  if (LONG land = OrderIndex((p.NupOrder >> 16) & 0xF); land >= 0) ud.UDmultiLand = land;
  ud.UDdwSignature = p.BookletSignature;
  ud.UD2UP = Bit(p.BookletFlags, 5);
  ud.UDRightToLeft = Bit(p.BookletFlags, 1);
  ud.UDEnlarge = p.PosterSize;
  ud.UDRegistMarks = Bit(p.PosterFlags, 2);
  ud.UDdwRegistColor = LONG(p.RegistMarkColor);
  ud.UDOverlap = Bit(p.PosterFlags, 3);
  ud.UDOverlapWidth = p.OverlapWidth;
  ud.UDCstmX = p.PosterColumns;
  ud.UDCstmY = p.PosterRows;
  ud.UDDirectionPort = Bit(p.PosterFlags, 1);
  ud.UDDirectionAuto = Bit(p.PosterFlags, 0);
  ud.UDdmScale = dm.dmScale;
  ud.UDBandArea_Nup = p.BindAreaNup;
  ud.UDBandArea_BookLet = p.BindAreaBooklet;
  ud.UDBandWidth_Nup = p.BindWidthNup;
  ud.UDBandWidth_BookLet = p.BindWidthBooklet;
  ud.UDOutputBin = p.OutputBin;
  ud.FinisherOptions = LONG(p.FinisherOptions);
  ud.UDColorProcessMode = p.ColorProcessMode;
  ud.UDdmDuplex = dm.dmDuplex;
  // Two devmode fields fold into one code. A nonzero ColorModeCode wins and gives 0; otherwise
  // ColorOn 0 gives 2, ColorOn 1 gives 1 and any other value gives 0.
  ud.UDcolormode = p.ColorModeCode != 0 ? 0 : p.ColorOn == 0 ? 2 : p.ColorOn == 1 ? 1 : 0;
  ud.UDhalftone = p.Halftone;
  ud.UDcoloradjust = p.ColorAdjust;
  ud.UDcoloradjustOpt = p.ColorMatchMode;
  ud.UDfOverPrint = p.OverPrint;
  // Finish and level are stored as one code: 0 with level 3 is 2, 1 with level 0 is 1, and 1 with
  // level 1 is 0. Any other pair keeps the default already in the field.
  if (p.BlackFinish == 0 && p.BlackFinishLevel == 3)
    ud.UDBlackFinish = 2;
  else if (p.BlackFinish == 1 && p.BlackFinishLevel == 0)
    ud.UDBlackFinish = 1;
  else if (p.BlackFinish == 1 && p.BlackFinishLevel == 1)
    ud.UDBlackFinish = 0;
  ud.UDfColor = SHORT(p.ImageOptionBits);
  ud.UDPrintQuality = dm.dmPrintQuality;
  ud.UDImageThinOut = p.ImageThinOut;
  // DetailFlags and BlackFinishCode are the two halves of one 32-bit detail word: its bits 24
  // and 21 are BlackFinishCode's 0x100 and 0x20.
  ud.UDfDriverExpand = WORD(Bit(p.DetailFlags, 0));
  ud.UDRop_MultiColor = WORD(Bit(p.BlackFinishCode, 8));
  ud.UDAlMatte = WORD(Bit(p.BlackFinishCode, 5));
  ud.UDSpoolEMF = Bit(p.DetailFlags, 15);
  ud.UDTIFF = Bit(p.DetailFlags, 7);
  ud.UDAdjLine = Bit(p.DetailFlags, 3);
  ud.UDAP_Collate = Bit(p.DetailFlags, 4);
  ud.UDOUTorBIT = dm.dmTTOption == DMTT_DOWNLOAD ? 1 : 0;
  ud.WatermarkFlags = SHORT(p.WatermarkFlags);
  // The copy takes its byte count from the destination, so a shorter source array would be read
  // past its end.
  static_assert(sizeof ud.WatermarkKey == sizeof p.WatermarkKey, "watermark keys of one size");
  CopyMemory(ud.WatermarkKey, p.WatermarkKey, sizeof ud.WatermarkKey);
  // A key that fills the whole array loses its last character here, so that later string calls
  // find an end.
  ud.WatermarkKey[ARRAYSIZE(ud.WatermarkKey) - 1] = 0;
  ud.UDDocContents = p.EnvDocContents;
  ud.UDEnvWarningDlg = p.EnvWarningDisplay;
  ud.UDEnableEnv = p.EnableEnv;
  // The devmode's selection is 16 bits; the word after it is not part of the setting.
  ud.Select832 = p.Select832;
  ud.UDTonerSave = p.TonerSave;
  ud.ColorBalanceA = p.ColorBalanceA;
  ud.ColorBalanceB = p.ColorBalanceB;
  ud.ImageAdjustA = p.ImageAdjustA;
  ud.ImageAdjustB = p.ImageAdjustB;
  ud.UDMPFisManual = p.MPFisManual;
  ud.UDMaintenanceCycle = Bit(p.DetailFlags, 5);
  ud.UDDizaling = SHORT(p.DitherMode);
  ud.UDPrintMode = p.PrintMode;
  ud.UDExpand = p.ZoomPreset;
  ud.UDfHbrMode = p.HbrModeUi;
  ud.UDfPaperKind = p.PaperKind;
  ud.UDfUserDefPaper = p.UserPaperKind;
  ud.UDPrDensity = p.PrDensity;
  ud.UDIntraySize = Bit(p.PaperHandlingFlags, 2);
  // The scale counts only while DM_SCALE is set in dmFields, so the bit is stored beside the
  // percentage; dmScale alone could not tell an unused scale from a chosen one.
  ud.UDScaleField = (dm.dmFields & DM_SCALE) ? 1 : 0;
  ud.UDColorDensity = p.ColorDensity;
  ud.UDSuperColor = p.SuperColor;
  ud.UDBlankPaper_Skip = p.BlankPaperSkip;
  ud.UDDispType = p.DispType;
  ud.UDManualDuplex = p.ManualDuplex;
  ud.UDGuidancePrint = Bit(p.GuidanceFlags, 0);
  ud.UDUiQuality = p.UiQuality;
}

void StorePrinterInfo(const DriverDevmode& d, PrinterInfo& info) {
  const DEVMODEW& dm = d.dm;
  // A result of -2 is a special case in which Order takes the paper number itself instead of a
  // row. Any other negative result leaves Order untouched.
  const int row = FindPaperRow(&info, dm.dmPaperSize);
  // A paper the model does not list keeps the model's default row: -1 would read back as no
  // paper at all.
  if (row == -2)
    info.Paper.Order = dm.dmPaperSize;
  else if (row >= 0)
    info.Paper.Order = row;
  // Source numbers from 512 up are looked up as paper types, lower ones as trays: 515 goes to
  // FindPaperTypeRow, 15 to FindSourceRow. A paper type that is found sets SourceOrder to -1 so
  // that the tray row no longer applies. A number found in neither list keeps the orders copied
  // from the sheet.
  if (dm.dmDefaultSource >= 512) {
    const int typeRow = FindPaperTypeRow(&info, dm.dmDefaultSource);
    if (typeRow >= 0) {
      info.SourceOrder = -1;
      info.PaperTypeOrder = typeRow;
    }
  } else if (const int sourceRow = FindSourceRow(&info, dm.dmDefaultSource); sourceRow >= 0) {
    info.SourceOrder = sourceRow;
  }
  // Only the low nibble of MediaNibbles selects the media row; the higher bits are not stored
  // here.
  if (const int mediaRow = FindMediaRow(&info, SHORT(d.priv.MediaNibbles & 0xF)); mediaRow >= 0)
    info.MediatypeOrder = mediaRow;
  // The flag is cleared as well as set because info starts as a copy of the sheet's PrinterInfo,
  // which may already carry it.
  if (d.priv.FontSubstitution)
    info.Flags |= PIF_FONT_SUBSTITUTION;
  else
    info.Flags &= ~PIF_FONT_SUBSTITUTION;
}

// The fields the pages edit that a selection of the entry sets, between the devmode and the
// devmode the selection would give; paper says whether the paper, source and output fields
// take part.
bool SettingFieldsDiffer(const DriverDevmode& a, const DriverDevmode& b, bool paper, DWORD modelFlags) {
// The macro returns from the function at the first difference, so a result of false means that
// every comparison made was equal.
#define DIFFERS(field) \
  if (a.field != b.field) return true
  // Job.
  if ((a.priv.JobTypeOption & 1u) != (b.priv.JobTypeOption & 1u)) return true;
  DIFFERS(priv.Collate);
  DIFFERS(priv.JobType);
  DIFFERS(dm.dmPrintQuality);
  DIFFERS(dm.dmCopies);
  // Layout.
  DIFFERS(priv.LayoutMode);
  DIFFERS(priv.NupMode);
  DIFFERS(priv.PageBorder);
  // The comparison is by list index, so two nibbles that stand for no index both become -1 and
  // count as equal, and the other bits of NupOrder are ignored.
  if (OrderIndex(a.priv.NupOrder & 0xF) != OrderIndex(b.priv.NupOrder & 0xF)) return true;
  if (OrderIndex((a.priv.NupOrder >> 16) & 0xF) != OrderIndex((b.priv.NupOrder >> 16) & 0xF)) return true;
  DIFFERS(priv.BookletSignature);
  // The mask 0x22 covers bits 1 and 5, the two booklet flags StoreUserDefaults keeps. A flag added
  // there has to be added to the mask here too, or a change to it goes unnoticed.
  if ((a.priv.BookletFlags & 0x22u) != (b.priv.BookletFlags & 0x22u)) return true;
  DIFFERS(priv.PosterSize);
  // Bits 0 to 3 are the four poster flags that StoreUserDefaults stores one by one.
  if ((a.priv.PosterFlags & 0xFu) != (b.priv.PosterFlags & 0xFu)) return true;
  DIFFERS(priv.RegistMarkColor);
  DIFFERS(priv.OverlapWidth);
  DIFFERS(priv.PosterColumns);
  DIFFERS(priv.PosterRows);
  DIFFERS(dm.dmScale);
  if ((a.dm.dmFields & DM_SCALE) != (b.dm.dmFields & DM_SCALE)) return true;
  DIFFERS(priv.BindAreaNup);
  DIFFERS(priv.BindAreaBooklet);
  DIFFERS(priv.BindWidthNup);
  DIFFERS(priv.BindWidthBooklet);
  DIFFERS(priv.ColorProcessMode);
  // Duplex.
  DIFFERS(dm.dmDuplex);
  if ((a.priv.GuidanceFlags & 1u) != (b.priv.GuidanceFlags & 1u)) return true;
  DIFFERS(priv.ManualDuplex);
  // Detail, image and colour.
  if ((a.priv.DetailFlags & 0x80B9u) != (b.priv.DetailFlags & 0x80B9u)) return true;
  // Bits 8 and 5 are the stored UDRop_MultiColor and UDAlMatte; the low four bits of the code are
  // compared along with them.
  if ((a.priv.BlackFinishCode & 0x12Fu) != (b.priv.BlackFinishCode & 0x12Fu)) return true;
  DIFFERS(priv.OverPrint);
  DIFFERS(priv.ImageThinOut);
  DIFFERS(priv.ColorAdjust);
  DIFFERS(priv.ColorMatchMode);
  DIFFERS(priv.Halftone);
  DIFFERS(priv.BlankPaperSkip);
  DIFFERS(priv.UiQuality);
  DIFFERS(priv.PrintMode);
  DIFFERS(priv.HbrModeUi);
  DIFFERS(priv.PaperKind);
  DIFFERS(priv.PrDensity);
  DIFFERS(priv.UserPaperKind);
  DIFFERS(priv.ZoomPreset);
  DIFFERS(priv.DitherMode);
  DIFFERS(priv.ColorBalanceA);
  DIFFERS(priv.ColorBalanceB);
  DIFFERS(priv.TonerSave);
  DIFFERS(priv.ImageAdjustA);
  DIFFERS(priv.ImageAdjustB);
  DIFFERS(priv.ImageOptionBits);
  DIFFERS(priv.BlackFinishLevel);
  DIFFERS(priv.BlackFinish);
  DIFFERS(priv.ColorModeCode);
  DIFFERS(priv.ColorOn);
  // A setting saved without paper information does not bring these fields, so changing the paper
  // or tray afterwards must not make it look modified.
  if (!paper) return false;
  // Paper, source and output.
  DIFFERS(dm.dmPaperSize);
  // Both paper numbers are equal by now, so testing one is enough. Width and length matter only
  // for a custom size; for other papers a leftover difference there means nothing.
  if (IsCustomSizePaper(a.dm.dmPaperSize)) {
    DIFFERS(dm.dmPaperWidth);
    DIFFERS(dm.dmPaperLength);
  }
  DIFFERS(priv.DispType);
  DIFFERS(dm.dmDefaultSource);
  DIFFERS(priv.MediaNibbles);
  // Bit 1, stored as UDLongEdge, takes part only for models with PIF_A3_PRINTER: 0x7 checks bits 0
  // to 2, 0x5 leaves bit 1 out.
  const WORD handling = (modelFlags & PIF_A3_PRINTER) ? 0x7 : 0x5;
  if ((a.priv.PaperHandlingFlags & handling) != (b.priv.PaperHandlingFlags & handling)) return true;
  DIFFERS(priv.LandscapeRotate);
  DIFFERS(priv.PortraitDirect);
  DIFFERS(priv.MPFisManual);
  DIFFERS(priv.FinisherOptions);
  DIFFERS(priv.CoverValue876);
  DIFFERS(priv.CoverValue874);
  DIFFERS(priv.CoverThick);
  DIFFERS(priv.CoverPrint);
  DIFFERS(priv.OutputBin);
  DIFFERS(priv.AutoTray);
  DIFFERS(dm.dmOrientation);
  if ((a.priv.OutputPaperFlags & 1u) != (b.priv.OutputPaperFlags & 1u)) return true;
  DIFFERS(priv.OutputPaper);
#undef DIFFERS
  return false;
}

}  // namespace

// Fills the record's setting area from the devmode. It writes nothing to disk; SaveDriverSetting
// calls WriteSettingFile afterwards.
void DevmodeToSetting(const SheetContext* ctx, ModelRecord* record) {
  if (!Usable(ctx) || !record) return;
  // The sheet's copy of the model's PrinterInfo: its paper rows are those of the list the sheet
  // shows (inch or millimetre papers by the user's locale).
  record->SettingInfo = ctx->Info;
  // The model's defaults go in first because StoreUserDefaults skips values it cannot map, and
  // those fields must not keep what an earlier setting left in the area.
  record->SettingDefaults = record->Defaults;
  StorePrinterInfo(*ctx->Current, record->SettingInfo);
  StoreUserDefaults(*ctx->Current, record->SettingDefaults);
}

// Returns 0 when the devmode still equals the selected entry, and 1 when it differs or when there
// is nothing to compare with, such as the current-settings row or an unknown model.
int CompareWithSelectedSetting(const SheetContext* ctx) {
  if (!Usable(ctx)) return 1;
  const SHORT selection = ctx->Private->SavedSettingIndex;
  if (selection != SETTING_ROW_DEFAULTS && selection < SETTING_ROW_FIRST_SAVED) return 1;
  const int source = selection == SETTING_ROW_DEFAULTS ? DEFAULTS_OF_MODEL : DEFAULTS_OF_LOADED_SETTING;
  const UserDefaults* ud = nullptr;
  bool paper = true;
  if (source == DEFAULTS_OF_MODEL) {
    ud = FindUserDefaults(ctx->Info.ModelName);
  } else if (const ModelRecord* record = FindModelRecord(ctx->Info.ModelName)) {
    ud = &record->SettingDefaults;
    // A zero here marks a setting saved without its paper part. The model's own defaults are
    // compared with paper included.
    paper = ud->UDDriverSetting_Pinfof != 0;
  }
  if (!ud) return 1;

  // The reference devmode is the current one with the entry selected on it: the per-group
  // defaults are the one statement of how a stored value turns into devmode fields, so every
  // rule they apply (booklet without a duplex unit, the black-finish fields of models with and
  // without VAD, the colour mode of monochrome models) holds here in the same way.
  auto probe = std::make_unique<SheetContext>();
  probe->Info = ctx->Info;
  // A full copy, with Current and Private pointed into it below, so that the resets change only
  // the copy and the user's devmode stays as it is.
  probe->Working = *ctx->Current;
  probe->Current = &probe->Working;
  probe->Private = &probe->Working.priv;
  probe->StringModule = ctx->StringModule;
  // These are the same five resets that SelectDriverSetting applies to the real devmode. The two
  // lists need to stay alike, or an entry just selected could compare as changed.
  ResetPaperDefaults(probe.get(), source);
  ResetOutputDefaults(probe.get(), source);
  ResetJobDefaults(probe.get(), source);
  ResetImageDefaults(probe.get(), source);
  ResetAdvancedDefaults(probe.get(), source);

  // The watermark reset is not run on the probe, so the watermark fields are compared directly
  // with the stored values, and Select832 likewise because a selection sets it outside the resets.
  const DriverPrivate& p = ctx->Current->priv;
  if (p.Select832 != SHORT(ud->Select832)) return 1;
  // The flags are stored through a SHORT, where 0x8000 becomes -32768; the cast back to WORD
  // restores 0x8000 for the comparison.
  if (p.WatermarkFlags != WORD(ud->WatermarkFlags)) return 1;
  WCHAR storedKey[ARRAYSIZE(ud->WatermarkKey)];
  WCHAR currentKey[ARRAYSIZE(p.WatermarkKey)];
  // Both keys are cut to their array size and terminated, the same cut StoreUserDefaults makes, so
  // a devmode key without a NUL can still be compared.
  lstrcpynW(storedKey, ud->WatermarkKey, ARRAYSIZE(storedKey));
  lstrcpynW(currentKey, p.WatermarkKey, ARRAYSIZE(currentKey));
  if (lstrcmpW(storedKey, currentKey) != 0) return 1;
  return SettingFieldsDiffer(*ctx->Current, probe->Working, paper, ctx->Info.Flags) ? 1 : 0;
}

// TRUE for the defaults row and for a saved setting that includes paper information. For a saved
// row the answer comes from the record's setting area, so that setting must already have been
// loaded or saved.
BOOL IsFixedSettingSelected(const SheetContext* ctx) {
  if (!Usable(ctx)) return FALSE;
  const SHORT selection = ctx->Private->SavedSettingIndex;
  if (selection == SETTING_ROW_DEFAULTS) return TRUE;
  if (selection < SETTING_ROW_FIRST_SAVED) return FALSE;
  const ModelRecord* record = FindModelRecord(ctx->Info.ModelName);
  return record && record->SettingDefaults.UDDriverSetting_Pinfof != 0 ? TRUE : FALSE;
}

void UpdateSettingDeleteButton(HWND dialog, const SheetContext* ctx) {
  HWND button = GetDlgItem(dialog, IDC_SAVED_SETTING_DELETE);
  if (!button) return;
  const LRESULT row = SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_GETCURSEL, 0, 0);
  // No selection gives CB_ERR, which is negative, so the button is disabled then just as it is for
  // the two fixed rows.
  EnableWindow(button, ctx && ctx->MayChange && row >= SETTING_ROW_FIRST_SAVED);
}

// Rebuilds the combo rows and brings the count and index in the devmode in line with the list. It
// leaves the combo without a selection, so the caller has to select a row.
void FillDriverSettingList(HWND dialog, SheetContext* ctx) {
  if (!Usable(ctx)) return;
  WCHAR defaults[SETTING_NAME_CHARS];
  WCHAR current[SETTING_NAME_CHARS];
  LoadResourceString(ctx->StringModule, IDS_SETTING_DEFAULTS, defaults, SETTING_NAME_CHARS);
  LoadResourceString(ctx->StringModule, IDS_SETTING_CURRENT, current, SETTING_NAME_CHARS);
  WCHAR section[SETTING_SECTION_CHARS];
  GetSettingSection(ctx, section, nullptr);
  LPCWSTR ini = SharedIniPath();
  if (EnsureSettingListSection(ini, section, defaults, current)) ctx->Private->SavedSettingIndex = SETTING_ROW_DEFAULTS;

  // The defaults row and then the current-settings row come first because row numbers are compared
  // with the SETTING_ROW constants everywhere else.
  SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_RESETCONTENT, 0, 0);
  SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(defaults));
  SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(current));
  int slots[SETTING_LIST_MAX_ENTRIES];
  const int count = ReadSettingListSlots(ini, section, slots);
  // The extra element lets a slot numbered SETTING_LIST_MAX_ENTRIES index the array. The test for
  // the low numbers stands before the lookup, so zero or a negative slot never reaches it.
  bool shown[SETTING_LIST_MAX_ENTRIES + 1] = {};
  for (int i = 0; i < count; ++i) {
    // ZRKV.INI is every user's to edit: a slot listed twice is shown once.
    if (slots[i] <= SETTING_ROW_CURRENT + 1 || shown[slots[i]]) continue;
    shown[slots[i]] = true;
    WCHAR name[SETTING_NAME_CHARS];
    // A slot without a name adds no row.
    if (ReadSettingListName(ini, section, slots[i], name) > 0)
      SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
  const int entries = ReadSettingListCount(ini, section);
  ctx->Private->SavedSettingCount = SHORT(entries);
  // The index comes from the devmode and may date from a longer list: with 5 entries, 4 is kept,
  // while 5 or more falls back to the defaults row.
  if (ctx->Private->SavedSettingIndex < 0 || ctx->Private->SavedSettingIndex >= entries)
    ctx->Private->SavedSettingIndex = SETTING_ROW_DEFAULTS;
}

// Moves the selection to the current-settings row without touching any print option. CB_SETCURSEL
// sends no selection-change notification, so the delete button is updated by hand.
void SelectCurrentSetting(HWND dialog, SheetContext* ctx) {
  if (!Usable(ctx)) return;
  ctx->Private->SavedSettingIndex = SETTING_ROW_CURRENT;
  SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_SETCURSEL, SETTING_ROW_CURRENT, 0);
  WCHAR name[SETTING_NAME_CHARS];
  ComboRowText(dialog, SETTING_ROW_CURRENT, name);
  SetSettingName(ctx, name);
  UpdateSettingDeleteButton(dialog, ctx);
}

// Applies the row chosen in the combo to the devmode. Returns 1 only when the driver defaults were
// restored; a saved setting, the current-settings row and a refused file all give 0.
int SelectDriverSetting(HWND dialog, SheetContext* ctx) {
  if (!Usable(ctx)) return 0;
  const LRESULT row = SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_GETCURSEL, 0, 0);
  if (row < 0) return 0;
  // The old row and name are kept for two uses: to put them back when the file gives nothing, and
  // to see at the end whether the selection moved.
  const SHORT before = ctx->Private->SavedSettingIndex;
  WCHAR beforeName[SETTING_NAME_CHARS];
  lstrcpynW(beforeName, ctx->Private->SavedSettingName, SETTING_NAME_CHARS);
  // Row and name go into the context before ReadSettingFile, which is passed neither of them
  // separately.
  ctx->Private->SavedSettingIndex = SHORT(row);
  WCHAR name[SETTING_NAME_CHARS];
  ComboRowText(dialog, int(row), name);
  SetSettingName(ctx, name);
  const bool residentFont = (ctx->Info.Flags & PIF_RESIDENT_FONT) != 0;
  int result = 0;
  if (row >= SETTING_ROW_FIRST_SAVED) {
    if (ModelRecord* record = FindModelRecord(ctx->Info.ModelName)) {
      // A file that gives nothing to load (not this model's setting; cut short, emptied or
      // grown) changes nothing: the user is told that the current settings are kept, and they
      // are, with the row chosen before and the setting area that row compares with.
      const PrinterInfo keptInfo = record->SettingInfo;
      const UserDefaults keptDefaults = record->SettingDefaults;
      const int read = ReadSettingFile(ctx, record);
      if (read == SETTING_FILE_REFUSED || read == SETTING_FILE_DAMAGED) {
        record->SettingInfo = keptInfo;
        record->SettingDefaults = keptDefaults;
        ctx->Private->SavedSettingIndex = before;
        SetSettingName(ctx, beforeName);
        // The user has already moved the combo to the new row, so it has to be moved back along
        // with the index.
        SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_SETCURSEL, WPARAM(before), 0);
        Warn(dialog, ctx, IDS_SETTING_UNREADABLE);
        UpdateSettingDeleteButton(dialog, ctx);
        return 0;
      }
      // ReadSettingFile has only filled the setting area; these calls carry it into the devmode.
      // Unlike the probe in CompareWithSelectedSetting, the real devmode also gets the watermark
      // and, for models with resident fonts, the font values.
      ResetPaperDefaults(ctx, DEFAULTS_OF_LOADED_SETTING);
      ResetOutputDefaults(ctx, DEFAULTS_OF_LOADED_SETTING);
      ResetJobDefaults(ctx, DEFAULTS_OF_LOADED_SETTING);
      ResetImageDefaults(ctx, DEFAULTS_OF_LOADED_SETTING);
      ResetAdvancedDefaults(ctx, DEFAULTS_OF_LOADED_SETTING);
      ResetWatermarkDefaults(ctx, DEFAULTS_OF_LOADED_SETTING);
      if (residentFont) ResetFontDefaults(ctx, DEFAULTS_OF_LOADED_SETTING);
      // 16 bits: Switch834 after it belongs to the image defaults.
      ctx->Private->Select832 = SHORT(record->SettingDefaults.Select832);
    }
  } else if (row == SETTING_ROW_DEFAULTS) {
    RestoreDriverDefaults(ctx);
    SendDlgItemMessageW(dialog, IDC_FONT_SUBSTITUTION_LIST, LB_SETCURSEL, 0, 0);
    if (residentFont) {
      ResetFontDefaults(ctx, DEFAULTS_OF_MODEL);
      RefreshFontPage(dialog, ctx, 0);
    }
    result = 1;
  }
  UpdateSettingDeleteButton(dialog, ctx);
  // Picking the same row again applies its values once more but does not mark the page as changed.
  if (before != ctx->Private->SavedSettingIndex) NotifyPageChanged(dialog);
  return result;
}

// Asks for a name, takes a slot in the list, adds the combo row and then writes the file. The name
// dialog leaves the name and the paper choice in the private devmode, where the later steps read
// them.
void SaveDriverSetting(HWND dialog, SheetContext* ctx) {
  if (!Usable(ctx)) return;
  // Checked before the dialog opens, so the user is not asked for a name that cannot be stored.
  if (ctx->Private->SavedSettingCount >= SETTING_LIST_MAX_ENTRIES) {
    Warn(dialog, ctx, IDS_SETTING_LIST_FULL);
    return;
  }
  // Without a separate dialog module the templates come from the string module.
  HMODULE templates = ctx->DialogModule ? ctx->DialogModule : ctx->StringModule;
  // Cancelling, or a missing template, which gives 0, ends here with neither the list nor the
  // devmode changed.
  if (ResourceDialogBox(nullptr, templates, IDD_SETTING_NAME, dialog, SettingNameDlgProc,
                        reinterpret_cast<LPARAM>(ctx)) != IDOK)
    return;
  // The count in the devmode may be behind a list another sheet or a hand edit filled: the list
  // itself decides whether there is a free slot.
  if (AddDriverSettingEntry(ctx) == 0) {
    Warn(dialog, ctx, IDS_SETTING_LIST_FULL);
    return;
  }
  const LRESULT row = SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_ADDSTRING, 0,
                                          reinterpret_cast<LPARAM>(ctx->Private->SavedSettingName));
  if (row >= 0) {
    SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_SETCURSEL, WPARAM(row), 0);
    ctx->Private->SavedSettingIndex = SHORT(row);
  }
  ctx->Private->SavedSettingCount = SHORT(ctx->Private->SavedSettingCount + 1);
  if (ModelRecord* record = FindModelRecord(ctx->Info.ModelName)) {
    // This has to follow the dialog, because DriverSettingInfo is stored with the setting and
    // decides whether its paper part counts. Afterwards the setting area describes the row just
    // selected, as CompareWithSelectedSetting expects.
    DevmodeToSetting(ctx, record);
    WriteSettingFile(ctx, record);
  }
  UpdateSettingDeleteButton(dialog, ctx);
  SetFocus(GetDlgItem(dialog, IDC_SAVED_SETTINGS));
  NotifyPageChanged(dialog);
}

void DeleteDriverSetting(HWND dialog, SheetContext* ctx) {
  if (!Usable(ctx)) return;
  // The defaults and current-settings rows are not asked about: they are never deleted.
  const LRESULT row = SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_GETCURSEL, 0, 0);
  if (row < SETTING_ROW_FIRST_SAVED) return;
  WCHAR question[kMessageChars];
  if (LoadResourceString(ctx->StringModule, IDS_SETTING_DELETE_QUESTION, question, kMessageChars) > 0) {
    WCHAR caption[kMessageChars];
    LoadResourceString(ctx->StringModule, IDS_DRIVER_CAPTION, caption, kMessageChars);
    if (MessageBoxW(dialog, question, caption, MB_ICONWARNING | MB_YESNO) == IDNO) return;
  }
  // RemoveDriverSettingEntry receives only the context, so the row and the name of the entry to
  // delete are put there first.
  ctx->Private->SavedSettingIndex = SHORT(row);
  WCHAR name[SETTING_NAME_CHARS];
  ComboRowText(dialog, int(row), name);
  SetSettingName(ctx, name);
  RemoveDriverSettingEntry(ctx);
  // Deleting a row leaves the combo without a selection and moves later rows up, so the index
  // would point at another entry. The current-settings row fits, since the print options
  // themselves stay as they are.
  if (SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_DELETESTRING, WPARAM(row), 0) != CB_ERR)
    SelectCurrentSetting(dialog, ctx);
  // The count includes the two fixed rows and does not fall below them: with one saved entry 3
  // becomes 2, and 2 stays 2.
  if (ctx->Private->SavedSettingCount > SETTING_ROW_FIRST_SAVED)
    ctx->Private->SavedSettingCount = SHORT(ctx->Private->SavedSettingCount - 1);
  NotifyPageChanged(dialog);
}

INT_PTR CALLBACK SettingNameDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* ctx = reinterpret_cast<SheetContext*>(lParam);
    // Stored before the context is tested, so the WM_COMMAND handler can fetch it later; with an
    // unusable context, OK then ends the dialog as a cancel.
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    if (!Usable(ctx)) return TRUE;
    WCHAR title[kMessageChars];
    LoadResourceString(ctx->StringModule, IDS_SETTING_NAME_TITLE, title, kMessageChars);
    SetWindowTextW(dialog, title);
    if (ctx->DialogFont) SetDialogFont(dialog, ctx->DialogFont);
    SetControlCaptions(dialog, kSettingNameCaptions, ctx->StringModule);
    // The box starts from the choice stored in the devmode, so the last answer is offered again.
    CheckDlgButton(dialog, IDC_SETTING_PAPER_CHECK, ctx->Private->DriverSettingInfo ? BST_CHECKED : BST_UNCHECKED);
    SendDlgItemMessageW(dialog, IDC_SETTING_NAME_EDIT, EM_LIMITTEXT, SETTING_NAME_CHARS - 1, 0);
    SetDlgItemTextW(dialog, IDC_SETTING_NAME_EDIT, TEXT(""));
    HideHelpButton(dialog);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  auto* ctx = reinterpret_cast<SheetContext*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (LOWORD(wParam)) {
    case IDC_SETTING_PAPER_CHECK:
      // The box is toggled by hand, which suits a plain check box style. With an automatic style
      // the control would toggle itself too, and the two changes would cancel out.
      if (HIWORD(wParam) == BN_CLICKED)
        CheckDlgButton(dialog, IDC_SETTING_PAPER_CHECK,
                       IsDlgButtonChecked(dialog, IDC_SETTING_PAPER_CHECK) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
      return TRUE;
    case IDOK: {
      if (!Usable(ctx)) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      // A 40-character name is read as 40 and refused below, not silently cut to a different name.
      WCHAR name[kTypedNameChars] = {};
      GetDlgItemTextW(dialog, IDC_SETTING_NAME_EDIT, name, kTypedNameChars);
      const int length = lstrlenW(name);
      // The first reason that applies is the one shown. Length is tested against
      // SETTING_NAME_CHARS, which includes the NUL, so 31 characters pass and 32 are refused.
      UINT refusal = 0;
      if (DriverSettingNameExists(ctx, name))
        refusal = IDS_SETTING_NAME_EXISTS;
      else if (length >= SETTING_NAME_CHARS)
        refusal = IDS_SETTING_NAME_TOO_LONG;
      else if (length == 0)
        refusal = IDS_SETTING_NAME_EMPTY;
      // The dialog stays open after the warning, so the user can correct the name.
      if (refusal) {
        Warn(dialog, ctx, refusal);
        return TRUE;
      }
      // The devmode is written only here, once the name is accepted, so cancelling leaves the old
      // name and paper choice in place.
      SetSettingName(ctx, name);
      ctx->Private->DriverSettingInfo = IsDlgButtonChecked(dialog, IDC_SETTING_PAPER_CHECK) == BST_CHECKED ? 1 : 0;
      EndDialog(dialog, IDOK);
      return TRUE;
    }
    // Escape and the close box arrive under this ID as well.
    case IDCANCEL:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
  }
  return FALSE;
}

// Copies the selected row's text into the devmode's setting name without changing the index or any
// option. The context and its Private must be valid, as neither is tested here.
void TakeSelectedSettingName(HWND dialog, SheetContext* ctx) {
  const int count = int(sizeof ctx->Private->SavedSettingName / sizeof ctx->Private->SavedSettingName[0]);
  const LRESULT row = SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_GETCURSEL, 0, 0);
  if (row < 0) return;
  const LRESULT length = SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_GETLBTEXTLEN, WPARAM(row), 0);
  // The buffer holds 255 characters and the NUL. A longer row leaves the name unchanged, whereas
  // ComboRowText would cut it.
  if (length < 0 || length >= 256) return;
  WCHAR text[256];
  if (SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_GETLBTEXT, WPARAM(row), reinterpret_cast<LPARAM>(text)) < 0)
    return;
  lstrcpynW(ctx->Private->SavedSettingName, text, count);
}
