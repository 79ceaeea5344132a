// Reading a model's DefaultFile and CustomFile into its ModelRecord.
#include <windows.h>
#include <winver.h>

#include <cstring>

#include "common_tables.h"
#include "ini_grammar.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "model_record.h"

namespace {

// The kind fixes two things for a key: how wide its field in UserDefaults is, which LoadAsLong and
// StoreFromLong go by, and how ReadUserDefaults reads the file text. The two hex kinds are read as
// text and go through ParseUnsignedToken, UD_FACE is a quoted text, and the rest go through
// GetPrivateProfileIntW.
enum UdKind { UD_I16, UD_U16, UD_I32, UD_U8, UD_HEX_I16, UD_HEX_I32, UD_FACE };

// One row ties an INI key to a field by byte offset. The compiler does not check that kind matches
// the field's type: a 32-bit kind on a SHORT field would overwrite the two bytes after it, so
// change both together.
struct UdKey {
  LPCWSTR section;
  LPCWSTR key;
  UdKind kind;
  size_t offset;
  // Not used for UD_FACE rows, whose built-in text GetBuiltinUserDefaults sets itself.
  LONG builtin;
};

// The section and key texts must match the model files letter for letter apart from case, so odd
// spellings such as ORIENTAION have to stay. Both passes of ReadUserDefaults and the built-in
// defaults walk this one table, so a new row takes part in all three without further code.
constexpr UdKey kUdKeys[] = {
    {TEXT("PAPER"), TEXT("UDfitpage"), UD_I32, offsetof(UserDefaults, UDfitpage), 0},
    {TEXT("PAPER"), TEXT("UDCoverPrint"), UD_I16, offsetof(UserDefaults, UDCoverPrint), 0},
    {TEXT("PAPER"), TEXT("UDSource_Cover"), UD_I16, offsetof(UserDefaults, UDSource_Cover), 1},
    {TEXT("PAPER"), TEXT("UDCoverPrintThick"), UD_I16, offsetof(UserDefaults, UDCoverPrintThick), 0},
    {TEXT("PAPER"), TEXT("UDDriverSetting_Pinfof"), UD_I16, offsetof(UserDefaults, UDDriverSetting_Pinfof), 1},
    {TEXT("ORIENTAION"), TEXT("UDOrientation"), UD_I16, offsetof(UserDefaults, UDOrientation), 1},
    {TEXT("ORIENTAION"), TEXT("UDPortDirect"), UD_I16, offsetof(UserDefaults, UDPortDirect), 0},
    {TEXT("ORIENTAION"), TEXT("UDLandDirect"), UD_I16, offsetof(UserDefaults, UDLandDirect), 0},
    {TEXT("ORIENTAION"), TEXT("UDLongEdge"), UD_I16, offsetof(UserDefaults, UDLongEdge), 1},
    {TEXT("COPIES"), TEXT("UDCopies"), UD_I16, offsetof(UserDefaults, UDCopies), 1},
    {TEXT("COPIES"), TEXT("UDwJobType"), UD_I16, offsetof(UserDefaults, UDwJobType), 0},
    {TEXT("COPIES"), TEXT("UDfCollate"), UD_I16, offsetof(UserDefaults, UDfCollate), 0},
    {TEXT("REQUESTEVERY"), TEXT("UDdwJobTypeOption"), UD_I32, offsetof(UserDefaults, UDdwJobTypeOption), 1},
    {TEXT("OPTION"), TEXT("UDSouceOption"), UD_I16, offsetof(UserDefaults, UDSouceOption), 0},
    {TEXT("OPTION"), TEXT("UDautotray"), UD_I16, offsetof(UserDefaults, UDautotray), 1},
    {TEXT("OPTION"), TEXT("UDsizechk"), UD_I16, offsetof(UserDefaults, UDsizechk), 1},
    {TEXT("OPTION"), TEXT("UDDuplex"), UD_I16, offsetof(UserDefaults, UDDuplex), 1},
    {TEXT("OPTION"), TEXT("UDHdd"), UD_I16, offsetof(UserDefaults, UDHdd), 0},
    {TEXT("OPTION"), TEXT("UDJobSpool"), UD_I16, offsetof(UserDefaults, UDJobSpool), 0},
    {TEXT("OPTION"), TEXT("UDFinisher"), UD_I16, offsetof(UserDefaults, UDFinisher), 0},
    {TEXT("LAYOUTTYPE"), TEXT("UDdwFinishingMode"), UD_I32, offsetof(UserDefaults, UDdwFinishingMode), 0},
    {TEXT("LAYOUTTYPE"), TEXT("UDmultipage"), UD_I32, offsetof(UserDefaults, UDmultipage), 0},
    {TEXT("LAYOUTTYPE"), TEXT("UDdwPageBorder"), UD_I32, offsetof(UserDefaults, UDdwPageBorder), 1},
    {TEXT("LAYOUTTYPE"), TEXT("UDmultiPort"), UD_I32, offsetof(UserDefaults, UDmultiPort), 0},
    {TEXT("LAYOUTTYPE"), TEXT("UDmultiLand"), UD_I32, offsetof(UserDefaults, UDmultiLand), 0},
    {TEXT("LAYOUTTYPE"), TEXT("UDdwSignature"), UD_I32, offsetof(UserDefaults, UDdwSignature), -1},
    {TEXT("LAYOUTTYPE"), TEXT("UD2UP"), UD_I32, offsetof(UserDefaults, UD2UP), 0},
    {TEXT("LAYOUTTYPE"), TEXT("UDRightToLeft"), UD_I32, offsetof(UserDefaults, UDRightToLeft), 0},
    {TEXT("LAYOUTTYPE"), TEXT("UDEnlarge"), UD_I32, offsetof(UserDefaults, UDEnlarge), 0},
    {TEXT("LAYOUTTYPE"), TEXT("UDRegistMarks"), UD_I32, offsetof(UserDefaults, UDRegistMarks), 1},
    {TEXT("LAYOUTTYPE"), TEXT("UDdwRegistColor"), UD_HEX_I32, offsetof(UserDefaults, UDdwRegistColor), 0x00C0C0C0},
    {TEXT("LAYOUTTYPE"), TEXT("UDOverlap"), UD_I32, offsetof(UserDefaults, UDOverlap), 1},
    {TEXT("LAYOUTTYPE"), TEXT("UDOverlapWidth"), UD_I32, offsetof(UserDefaults, UDOverlapWidth), 100},
    {TEXT("LAYOUTTYPE"), TEXT("UDCstmX"), UD_I32, offsetof(UserDefaults, UDCstmX), 2},
    {TEXT("LAYOUTTYPE"), TEXT("UDCstmY"), UD_I32, offsetof(UserDefaults, UDCstmY), 2},
    {TEXT("LAYOUTTYPE"), TEXT("UDDirectionPort"), UD_I32, offsetof(UserDefaults, UDDirectionPort), 1},
    {TEXT("LAYOUTTYPE"), TEXT("UDDirectionAuto"), UD_I32, offsetof(UserDefaults, UDDirectionAuto), 1},
    {TEXT("ETC"), TEXT("UDdmScale"), UD_I16, offsetof(UserDefaults, UDdmScale), 100},
    {TEXT("ETC"), TEXT("UDBandArea_Nup"), UD_I16, offsetof(UserDefaults, UDBandArea_Nup), 0},
    {TEXT("ETC"), TEXT("UDBandArea_BookLet"), UD_I16, offsetof(UserDefaults, UDBandArea_BookLet), 0},
    {TEXT("ETC"), TEXT("UDBandWidth_Nup"), UD_HEX_I16, offsetof(UserDefaults, UDBandWidth_Nup), 0},
    {TEXT("ETC"), TEXT("UDBandWidth_BookLet"), UD_HEX_I16, offsetof(UserDefaults, UDBandWidth_BookLet), 0},
    {TEXT("FINISHING"), TEXT("UDOutputBin"), UD_I16, offsetof(UserDefaults, UDOutputBin), 0},
    {TEXT("PROCESSMODE"), TEXT("UDColorProcessMode"), UD_I16, offsetof(UserDefaults, UDColorProcessMode), 0},
    {TEXT("DUPLEX"), TEXT("UDdmDuplex"), UD_I16, offsetof(UserDefaults, UDdmDuplex), 1},
    {TEXT("COLORMODE"), TEXT("UDcolormode"), UD_I16, offsetof(UserDefaults, UDcolormode), 0},
    {TEXT("COLORMODECOLOR"), TEXT("UDhalftone"), UD_I16, offsetof(UserDefaults, UDhalftone), 0},
    {TEXT("COLORMODECOLOR"), TEXT("UDcoloradjust"), UD_I16, offsetof(UserDefaults, UDcoloradjust), 0},
    {TEXT("COLORMODECOLOR"), TEXT("UDcoloradjustOpt"), UD_I16, offsetof(UserDefaults, UDcoloradjustOpt), 0},
    {TEXT("DETAILSETTING"), TEXT("UDfOverPrint"), UD_U16, offsetof(UserDefaults, UDfOverPrint), 0},
    {TEXT("BLACKFINISH"), TEXT("UDBlackFinish"), UD_I16, offsetof(UserDefaults, UDBlackFinish), 1},
    {TEXT("APCOLOR"), TEXT("UDfColor"), UD_I16, offsetof(UserDefaults, UDfColor), 1},
    {TEXT("RESOLUTION"), TEXT("UDPrintQuality"), UD_I16, offsetof(UserDefaults, UDPrintQuality), 1},
    {TEXT("IMAGEQUALITY"), TEXT("UDImageThinOut"), UD_I16, offsetof(UserDefaults, UDImageThinOut), -3},
    {TEXT("DETAILSETTING"), TEXT("UDfDriverExpand"), UD_U16, offsetof(UserDefaults, UDfDriverExpand), 100},
    {TEXT("DETAILSETTING"), TEXT("UDRop_MultiColor"), UD_U16, offsetof(UserDefaults, UDRop_MultiColor), 0},
    {TEXT("DETAILSETTING"), TEXT("UDAlMatte"), UD_U16, offsetof(UserDefaults, UDAlMatte), 0},
    {TEXT("DETAILSETTING"), TEXT("UDSpoolEMF"), UD_I16, offsetof(UserDefaults, UDSpoolEMF), 0},
    {TEXT("DETAILSETTING"), TEXT("UDTIFF"), UD_I16, offsetof(UserDefaults, UDTIFF), 0},
    {TEXT("DETAILSETTING"), TEXT("UDAdjLine"), UD_I16, offsetof(UserDefaults, UDAdjLine), 0},
    {TEXT("DETAILSETTING"), TEXT("UDAP_Collate"), UD_I16, offsetof(UserDefaults, UDAP_Collate), 0},
    {TEXT("FONT"), TEXT("UDOUTorBIT"), UD_I16, offsetof(UserDefaults, UDOUTorBIT), 1},
    {TEXT("WATERMARK"), TEXT("UDwFontSize"), UD_U16, offsetof(UserDefaults, UDwFontSize), 72},
    {TEXT("WATERMARK"), TEXT("UDwAngle"), UD_I16, offsetof(UserDefaults, UDwAngle), 45},
    {TEXT("WATERMARK"), TEXT("UDszFont"), UD_FACE, offsetof(UserDefaults, UDszFont), 0},
    {TEXT("WATERMARK"), TEXT("UDlfWeight"), UD_I32, offsetof(UserDefaults, UDlfWeight), 400},
    {TEXT("WATERMARK"), TEXT("UDlfItalic"), UD_U8, offsetof(UserDefaults, UDlfItalic), 0},
    {TEXT("WATERMARK"), TEXT("UDdwColor"), UD_HEX_I32, offsetof(UserDefaults, UDdwColor), 0x00C0C0C0},
    {TEXT("WATERMARK"), TEXT("UDxOffset"), UD_I32, offsetof(UserDefaults, UDxOffset), 0},
    {TEXT("WATERMARK"), TEXT("UDyOffset"), UD_I32, offsetof(UserDefaults, UDyOffset), 0},
    {TEXT("WATERMARK"), TEXT("UDBasePos"), UD_I16, offsetof(UserDefaults, UDBasePos), 3},
    {TEXT("WATERMARK"), TEXT("UDTrim"), UD_I16, offsetof(UserDefaults, UDTrim), 0},
    {TEXT("WATERMARK"), TEXT("UDWM_XOffset"), UD_I16, offsetof(UserDefaults, UDWM_XOffset), 118},
    {TEXT("WATERMARK"), TEXT("UDWM_YOffset"), UD_I16, offsetof(UserDefaults, UDWM_YOffset), 118},
    {TEXT("PCENV"), TEXT("UDDocContents"), UD_I16, offsetof(UserDefaults, UDDocContents), 0},
    {TEXT("PCENV"), TEXT("UDEnvWarningDlg"), UD_I16, offsetof(UserDefaults, UDEnvWarningDlg), 0},
    {TEXT("PCENV"), TEXT("UDFreeHdd_General32"), UD_I16, offsetof(UserDefaults, UDFreeHdd_General32), 0},
    {TEXT("PCENV"), TEXT("UDFreeMem_General32"), UD_I16, offsetof(UserDefaults, UDFreeMem_General32), 0},
    {TEXT("PCENV"), TEXT("UDFreeGdi_General32"), UD_I16, offsetof(UserDefaults, UDFreeGdi_General32), 0},
    {TEXT("PCENV"), TEXT("UDFreeHdd_DTP32"), UD_I16, offsetof(UserDefaults, UDFreeHdd_DTP32), 0},
    {TEXT("PCENV"), TEXT("UDFreeMem_DTP32"), UD_I16, offsetof(UserDefaults, UDFreeMem_DTP32), 0},
    {TEXT("PCENV"), TEXT("UDFreeGdi_DTP32"), UD_I16, offsetof(UserDefaults, UDFreeGdi_DTP32), 0},
    {TEXT("PCENV"), TEXT("UDEnableEnv"), UD_I16, offsetof(UserDefaults, UDEnableEnv), 0},
    {TEXT("ETC"), TEXT("UDTonerSave"), UD_I16, offsetof(UserDefaults, UDTonerSave), 0},
    {TEXT("ORIENTAION"), TEXT("UDMPFisManual"), UD_I16, offsetof(UserDefaults, UDMPFisManual), 1},
    {TEXT("DETAILSETTING"), TEXT("UDMaintenanceCycle"), UD_I16, offsetof(UserDefaults, UDMaintenanceCycle), 0},
    {TEXT("MISC"), TEXT("UDDizaling"), UD_I16, offsetof(UserDefaults, UDDizaling), 1},
    {TEXT("MISC"), TEXT("UDPrintMode"), UD_I16, offsetof(UserDefaults, UDPrintMode), 0},
    {TEXT("MISC"), TEXT("UDExpand"), UD_I16, offsetof(UserDefaults, UDExpand), 0},
    {TEXT("MISC"), TEXT("UDfBanding"), UD_I16, offsetof(UserDefaults, UDfBanding), 1},
    {TEXT("MISC"), TEXT("UDfHbrMode"), UD_I16, offsetof(UserDefaults, UDfHbrMode), 1},
    {TEXT("MISC"), TEXT("UDfPaperKind"), UD_I16, offsetof(UserDefaults, UDfPaperKind), 0},
    {TEXT("MISC"), TEXT("UDfUserDefPaper"), UD_I16, offsetof(UserDefaults, UDfUserDefPaper), 0},
    {TEXT("MISC"), TEXT("UDPrDensity"), UD_I16, offsetof(UserDefaults, UDPrDensity), -3},
    {TEXT("OPTION"), TEXT("UDIntraySize"), UD_I16, offsetof(UserDefaults, UDIntraySize), 0},
    {TEXT("MISC"), TEXT("UDScaleField"), UD_I16, offsetof(UserDefaults, UDScaleField), 1},
    {TEXT("COLORMODE"), TEXT("UDColorDensity"), UD_I16, offsetof(UserDefaults, UDColorDensity), 0},
    {TEXT("ETC"), TEXT("UDSuperColor"), UD_I16, offsetof(UserDefaults, UDSuperColor), 0},
    {TEXT("MISC"), TEXT("UDBlankPaper_Skip"), UD_I16, offsetof(UserDefaults, UDBlankPaper_Skip), 0},
    {TEXT("WATERMARK"), TEXT("UDJobInfo"), UD_I16, offsetof(UserDefaults, UDJobInfo), 0},
    {TEXT("USERFREESIZE"), TEXT("UDDispType"), UD_I16, offsetof(UserDefaults, UDDispType), 0},
    {TEXT("ETC"), TEXT("UDIgnoreDCS"), UD_I16, offsetof(UserDefaults, UDIgnoreDCS), 0},
    {TEXT("DUPLEX"), TEXT("UDManualDuplex"), UD_I16, offsetof(UserDefaults, UDManualDuplex), 1},
    {TEXT("DUPLEX"), TEXT("UDGuidancePrint"), UD_I16, offsetof(UserDefaults, UDGuidancePrint), 0},
    {TEXT("RESOLUTION"), TEXT("UDUiQuality"), UD_I16, offsetof(UserDefaults, UDUiQuality), -3},
    {TEXT("MISC"), TEXT("UDICMMethod"), UD_I16, offsetof(UserDefaults, UDICMMethod), 0},
    {TEXT("MISC"), TEXT("UDICMIntent"), UD_I16, offsetof(UserDefaults, UDICMIntent), 0},
};
// Adding or dropping a row stops the build until this number is changed as well.
static_assert(sizeof(kUdKeys) / sizeof(kUdKeys[0]) == 107);

// Pairs one bit of PrinterInfo's Flags with the PRINTERINFO key that controls it.
struct FlagKey {
  DWORD bit;
  LPCWSTR key;
};

// ReadPrinterInfoFlags starts from PIF_BUILTIN and goes through these rows, so a bit of
// PIF_BUILTIN that has no row here cannot be changed from a model file.
constexpr FlagKey kFlagKeys[] = {
    {PIF_TRUE1200, TEXT("True1200")},       {PIF_RESIDENT_FONT, TEXT("ResidentFont")},
    {PIF_JAPAN, TEXT("Japan")},             {PIF_A3_PRINTER, TEXT("A3Printer")},
    {PIF_NO_WATERMARK, TEXT("NoWatermark")}, {PIF_DUPLEX, TEXT("Duplex")},
    {PIF_DIRECT_RASTER, TEXT("DirectRaster")}, {PIF_HEISE_FONT, TEXT("HeiseFont")},
    {PIF_ENV_ROTATE, TEXT("EnvRotate")},    {PIF_COLLATE, TEXT("Collate")},
    {PIF_FONT_SUBSTITUTION, TEXT("FontSubstitution")}, {PIF_DUPLEX_OPTION, TEXT("DuplexOption")},
    {PIF_FAST600, TEXT("Fast600")},         {PIF_ONLY_FAST600, TEXT("OnlyFast600")},
    {PIF_MONOCHROME, TEXT("Monochrome")},   {PIF_REVERSE_PORTRAIT, TEXT("ReversePortrait")},
    {PIF_VAD, TEXT("VAD")},                 {PIF_GL2, TEXT("GL2")},
    {PIF_MTP_SHORT_FEED, TEXT("MTP_ShortFeed")}, {PIF_FINISHER, TEXT("Finisher")},
    {PIF_WIDE_USER_DEFINE_PAPER, TEXT("WideUserDefinePaper")}, {PIF_MPT_DUPLEX, TEXT("MPT_Duplex")},
    {PIF_OPTION_TRAY, TEXT("OptionTray")},  {PIF_OPERATION_PANEL, TEXT("OperationPanel")},
    {PIF_FAST_MONO_PRINT, TEXT("FastMonoPrint")}, {PIF_OFFICE_DOCUMENT, TEXT("OfficeDocument")},
    {PIF_PERMANENT_OVERLAY, TEXT("PermanentOverlay")},
};
static_assert(sizeof(kFlagKeys) / sizeof(kFlagKeys[0]) == 27);

// The built-in limits are kept as text so that they pass through the same parser as a value from a
// file.
struct SizeLimitKey {
  LPCWSTR key;
  LPCWSTR builtin;
};

// The row order is the index into the record's SizeLimits, so rows cannot be moved on their own. A
// text holds eight numbers in the order of the fields from MaxWidth on. Sizes come as a pair in
// 0.1 mm followed by the same pair in 300-dpi dots: 2550 dots are 8.5 inches, which is the 2159 at
// the front of the first row.
constexpr SizeLimitKey kSizeLimitKeys[SIZE_LIMITS_COUNT] = {
    {TEXT("UDDPIChange_Portrait"), TEXT("2159, 2970, 2550, 3507, 900, 1480, 1062, 1748")},
    {TEXT("UDDPIChange_Landscape"), TEXT("2970, 2159, 3507, 2550, 1480, 900, 1748, 1062")},
    {TEXT("UDFreeSize_Portrait"), TEXT("2159, 2970, 2550, 3507, 900, 1480, 1062, 1748")},
    {TEXT("UDFreeSize_Landscape"), TEXT("2970, 2159, 3507, 2550, 1480, 900, 1748, 1062")},
    {TEXT("UDFinisherSize_Portrait"), TEXT("2970, 12000, 3508, 14173, 1000, 1480, 1181, 1748")},
    {TEXT("UDFinisherSize_Landscape"), TEXT("12000, 2970, 14173, 3508, 1480, 1000, 1748, 1181")},
};

// MediaDefaultTable: (media index, name string ID).
constexpr SHORT kMediaDefaults[MEDIA_DEFAULT_ROWS][2] = {
    {0, 1314}, {1, 1302},  {2, 1301},  {3, 1304},  {4, 1303},  {5, 1308},  {9, 1309}, {7, 1306},
    {16, 1310}, {10, 1311}, {11, 1312}, {12, 1315}, {13, 1322}, {14, 1323}, {15, 1324}};

constexpr WCHAR kPrinterInfo[] = TEXT("PRINTERINFO");

// GetModelFiles leaves an empty text for a file it could not locate, so the profile reads of model
// files in this code are guarded by this test.
bool HasPath(LPCWSTR path) { return path && *path; }

// A list value: CustomFile when it gives text; otherwise DefaultFile, whose read has the
// built-in list as its default, so a key present with an empty value is an empty list while a
// key missing from both files is the built-in list.
void ReadListText(LPCWSTR section, LPCWSTR key, LPCWSTR builtin, LPCWSTR defaultFile,
                  LPCWSTR customFile, WCHAR (&value)[INI_VALUE_CHARS]) {
  value[0] = 0;
  // The call returns 0 both for a missing key and for an empty value, so CustomFile can replace a
  // list but cannot empty it; an empty value there falls through to DefaultFile.
  if (HasPath(customFile) &&
      GetPrivateProfileStringW(section, key, TEXT(""), value, INI_VALUE_CHARS, customFile) != 0)
    return;
  if (HasPath(defaultFile)) {
    GetPrivateProfileStringW(section, key, builtin, value, INI_VALUE_CHARS, defaultFile);
    return;
  }
  // Reached when the model has no DefaultFile path. A path to a file that does not exist ends the
  // same way through the default argument of the read above.
  lstrcpynW(value, builtin, INI_VALUE_CHARS);
}

// The text rule with a built-in text.
void ReadTextOr(LPCWSTR section, LPCWSTR key, LPCWSTR builtin, LPCWSTR defaultFile,
                LPCWSTR customFile, WCHAR (&value)[INI_VALUE_CHARS]) {
  // Unlike ReadListText, an empty value counts as missing here, so a file cannot blank such a key:
  // the built-in text takes its place.
  if (ReadModelText(section, key, customFile, defaultFile, value, INI_VALUE_CHARS) == 0)
    lstrcpynW(value, builtin, INI_VALUE_CHARS);
}

// Callers take the result as the number of entries filled in out. Entries past it keep what the
// caller put there, which ReadPrinterInfo relies on for the quality list.
int ReadList(LPCWSTR section, LPCWSTR key, LPCWSTR builtin, LPCWSTR defaultFile,
             LPCWSTR customFile, LONG* out, int capacity) {
  WCHAR value[INI_VALUE_CHARS];
  ReadListText(section, key, builtin, defaultFile, customFile, value);
  IniTokenCursor cursor(value);
  return ParseSignedList(cursor, out, capacity);
}

// Order is a position in List, not a paper ID, and it is stored as read, without a range check.
// Code that indexes with it has to check it first, as ReadUserDefaults does.
void ReadPaperGroup(PaperGroup* group, LPCWSTR listKey, LPCWSTR orderKey, LPCWSTR builtinList,
                    LONG builtinOrder, LPCWSTR defaultFile, LPCWSTR customFile) {
  group->Order = ReadModelNumber(kPrinterInfo, orderKey, builtinOrder, customFile, defaultFile);
  group->Count = static_cast<SHORT>(ReadList(kPrinterInfo, listKey, builtinList, defaultFile,
                                             customFile, group->List, PAPER_LIST_CAPACITY));
  group->ListValue = 0;
}

// The first language/code-page pair of USER.EXE's version resource is Japanese (1041/932).
bool SystemIsJapanese() {
  WCHAR path[DATA_PATH_CHARS];
  // The size given is 16 less than the buffer, which leaves room for the nine characters of
  // "\USER.EXE" and the terminator appended below.
  const UINT n = GetSystemDirectoryW(path, DATA_PATH_CHARS - 16);
  // GetSystemDirectoryW returns 0 on failure and the size it needs when the buffer is too small.
  // In the second case path holds no usable text, so nothing may be appended to it.
  if (n == 0 || n >= DATA_PATH_CHARS - 16) return false;
  lstrcatW(path, TEXT("\\USER.EXE"));
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return false;
  // With GMEM_FIXED the returned handle is the memory's address, so the block is used without
  // GlobalLock.
  HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
  if (!block) return false;
  bool japanese = false;
  void* data = block;
  if (GetFileVersionInfoW(path, 0, size, data)) {
    void* value = nullptr;
    UINT length = 0;
    // The length is in bytes, and 4 is one pair of WORDs, language then code page. The value
    // points into the block, so the pair has to be compared before GlobalFree.
    if (VerQueryValueW(data, TEXT("\\VarFileInfo\\Translation"), &value, &length) && value && length >= 4) {
      const WORD* pair = static_cast<const WORD*>(value);
      japanese = pair[0] == 1041 && pair[1] == 932;
    }
  }
  GlobalFree(block);
  return japanese;
}

// Copies exactly sizeof(T) bytes to the offset, so T must be the field's own width. Using memcpy
// keeps the access valid whatever the alignment of the offset. StoreFromLong chooses T from the
// key's kind.
template <class T>
void Store(UserDefaults* ud, size_t offset, T value) {
  memcpy(reinterpret_cast<BYTE*>(ud) + offset, &value, sizeof value);
}

// The counterpart of Store, with the same demand on T.
template <class T>
T Load(const UserDefaults* ud, size_t offset) {
  T value;
  memcpy(&value, reinterpret_cast<const BYTE*>(ud) + offset, sizeof value);
  return value;
}

// Widens a field to LONG with the sign its kind calls for: the bytes FF FF come back as -1 from a
// UD_I16 field and as 65535 from a UD_U16 one. Not meant for UD_FACE, which would land in the
// default branch and give four bytes of the text; ReadUserDefaults handles that kind in a case of
// its own.
LONG LoadAsLong(const UserDefaults* ud, const UdKey& k) {
  switch (k.kind) {
    case UD_I16: case UD_HEX_I16: return Load<SHORT>(ud, k.offset);
    case UD_U16: return Load<WORD>(ud, k.offset);
    case UD_U8: return Load<BYTE>(ud, k.offset);
    default: return Load<LONG>(ud, k.offset);
  }
}

// Narrowing keeps the low bits and does not clamp: 65537 put into a 16-bit field is stored as 1.
void StoreFromLong(UserDefaults* ud, const UdKey& k, LONG value) {
  switch (k.kind) {
    case UD_I16: case UD_HEX_I16: Store(ud, k.offset, static_cast<SHORT>(value)); break;
    case UD_U16: Store(ud, k.offset, static_cast<WORD>(value)); break;
    case UD_U8: Store(ud, k.offset, static_cast<BYTE>(value)); break;
    case UD_I32: case UD_HEX_I32: Store(ud, k.offset, value); break;
    // The face name is left alone, so loops over the whole key table need no special case for it.
    case UD_FACE: break;
  }
}

// (dots × 127 + 75) / 150: 300-dpi dots to 0.1 mm.
SHORT DotsToTenthMm(LONG dots) { return static_cast<SHORT>((dots * 127 + 75) / 150); }

}  // namespace

// An entry from 1 to 9 is its own table number and anything else becomes 6, so 4 gives 4 while 0
// and 12 both give 6.
int MeshTableNumber(int entry) { return entry >= 1 && entry <= 9 ? entry : 6; }

// The numbers 10 to 18 map to themselves and everything else to 15. The ranges leave 15 out
// because the fallback already yields it: 17 gives 17, 3 gives 15.
int LineTableNumber(int entry) {
  return (entry >= 10 && entry <= 14) || (entry >= 16 && entry <= 18) ? entry : 15;
}

// Clears the whole structure first, so fields without a key row, such as the model name and the
// default paper, start as 0 until ReadUserDefaults sets them.
void GetBuiltinUserDefaults(UserDefaults* out) {
  ZeroMemory(out, sizeof *out);
  for (const UdKey& k : kUdKeys) StoreFromLong(out, k, k.builtin);
  lstrcpynW(out->UDszFont, TEXT("Arial"), sizeof out->UDszFont / sizeof(WCHAR));
  // These two fields have no row in kUdKeys, so no file value reaches them; the 128 is carried
  // into the record when ReadUserDefaults copies its defaults.
  out->ImageAdjustA = 128;
  out->ImageAdjustB = 128;
}

// No buffer size is passed, so both outputs should be DATA_PATH_CHARS long, as in
// BuildModelRecord. Both are valid empty texts when the model name is null or empty.
void GetModelFiles(LPCWSTR modelName, LPWSTR defaultFile, LPWSTR customFile) {
  defaultFile[0] = 0;
  customFile[0] = 0;
  if (!HasPath(modelName)) return;
  // A result of 0 clears the buffer again, so a failed lookup always appears as the empty text
  // that HasPath tests for.
  if (GetDataFilePath(modelName, TEXT("DefaultFile"), defaultFile, TRUE) == 0) defaultFile[0] = 0;
  if (GetDataFilePath(modelName, TEXT("CustomFile"), customFile, TRUE) == 0) customFile[0] = 0;
}

// The value is built up bit by bit: each ReadModelFlag call receives the flags so far and returns
// them with its own bit settled.
DWORD ReadPrinterInfoFlags(LPCWSTR defaultFile, LPCWSTR customFile) {
  DWORD flags = PIF_BUILTIN;
  // Asked once before the loop, because the answer costs a read of a version resource from disk.
  const bool japanese = SystemIsJapanese();
  for (const FlagKey& f : kFlagKeys) {
    // Outside a Japanese system this bit is cleared without looking at the files, so neither a
    // HeiseFont key nor PIF_BUILTIN can turn it on.
    if (f.bit == PIF_HEISE_FONT && !japanese) {
      flags &= ~f.bit;
      continue;
    }
    flags = ReadModelFlag(kPrinterInfo, f.key, customFile, defaultFile, flags, f.bit);
  }
  return flags;
}

// The numbers are rows of the common paper table, not paper IDs; ReadUserDefaults uses them
// directly as indices into that table.
int ReadPaperSizeList(LONG* list, LPCWSTR defaultFile, LPCWSTR customFile) {
  return ReadList(kPrinterInfo, TEXT("PaperSize"),
                  TEXT("0, 1, 2, 3, 5, 6, 7, 8, 9,10,11,12,13,14,15,16,20,17,18,33,34,19"), defaultFile,
                  customFile, list, PAPER_LIST_CAPACITY);
}

// Fills the model description from both files, with built-in values where neither has a key. The
// flags have to be read before the last step, which uses the Japan flag to choose the paper list,
// and ReadUserDefaults in turn needs the finished lists.
void ReadPrinterInfo(PrinterInfo* info, LPCWSTR modelName, LPCWSTR defaultFile, LPCWSTR customFile) {
  ZeroMemory(info, sizeof *info);
  auto number = [&](LPCWSTR section, LPCWSTR key, INT builtin) {
    return ReadModelNumber(section, key, builtin, customFile, defaultFile);
  };
  WCHAR value[INI_VALUE_CHARS];

  info->InfoType = static_cast<WORD>(number(kPrinterInfo, TEXT("InfoType"), 0));
  lstrcpynW(info->ModelName, modelName ? modelName : TEXT(""), MODEL_NAME_CHARS);
  info->Flags = ReadPrinterInfoFlags(defaultFile, customFile);
  info->iLogoBmpID = number(kPrinterInfo, TEXT("iLogoBmpID"), 1);

  // This general list stays in use only for a model with the Japan flag; otherwise the last line
  // of the function replaces it.
  info->Paper.Order = number(kPrinterInfo, TEXT("PaperOrder"), 1);
  info->Paper.Count = static_cast<SHORT>(ReadPaperSizeList(info->Paper.List, defaultFile, customFile));
  // The inch and millimetre groups have no built-in papers, so a model without the Japan flag
  // depends on its files to supply them.
  ReadPaperGroup(&info->PaperInch, TEXT("PaperSize_inch"), TEXT("PaperOrder_inch"), TEXT(""), 0, defaultFile,
                 customFile);
  ReadPaperGroup(&info->PaperMm, TEXT("PaperSize_mm"), TEXT("PaperOrder_mm"), TEXT(""), 0, defaultFile, customFile);

  info->SourceOrder = number(kPrinterInfo, TEXT("SourceOrder"), 0);
  info->SourceCount = static_cast<SHORT>(
      ReadList(kPrinterInfo, TEXT("Source"), TEXT("0,7,1,2,6"), defaultFile, customFile, info->SourceList,
               SMALL_LIST_CAPACITY));

  info->PaperTypeOrder = number(kPrinterInfo, TEXT("PaperTypeOrder"), 0);
  // Read as text instead of through ReadList because the empty value has to be told apart before
  // parsing. The other lists hand an empty text to the parser.
  ReadListText(kPrinterInfo, TEXT("PaperType"), TEXT("0,5,1,4,6,7,3,2"), defaultFile, customFile, value);
  if (value[0] == 0) {
    info->PaperTypeCount = 0;  // an empty paper-type value offers no paper types at all
  } else {
    IniTokenCursor cursor(value);
    info->PaperTypeCount =
        static_cast<SHORT>(ParseSignedList(cursor, info->PaperTypeList, SMALL_LIST_CAPACITY));
  }

  info->MediatypeOrder = number(kPrinterInfo, TEXT("MediatypeOrder"), 0);
  info->MediaCount = static_cast<SHORT>(
      ReadList(kPrinterInfo, TEXT("MediaType"), TEXT("0,1,2,3,4,5,9,10,7"), defaultFile, customFile,
               info->MediaList, SMALL_LIST_CAPACITY));

  LONG entries[SMALL_LIST_CAPACITY];
  int n = ReadList(TEXT("DITHER"), TEXT("UDlpgrayEntryMesh"), TEXT(" 1, 2, 3, 4, 5, 6, 7, 8, 9"), defaultFile,
                   customFile, entries, SMALL_LIST_CAPACITY);
  // Two views of one entry are kept: MeshEntries holds the low byte of the number as read,
  // MeshTable the number after range mapping. An entry of 12 is stored as 12 in the first and as 6
  // in the second.
  for (int i = 0; i < n; ++i) {
    info->MeshEntries[i] = static_cast<BYTE>(entries[i]);
    info->MeshTable[i] = static_cast<ULONGLONG>(MeshTableNumber(entries[i]));
  }
  n = ReadList(TEXT("DITHER"), TEXT("UDlpgrayEntryLine"), TEXT("10,11,12,13,14,15,16,17,18"), defaultFile,
               customFile, entries, SMALL_LIST_CAPACITY);
  // As for the mesh lists, with the line mapping: an entry of 3 is stored as 3 in LineEntries and
  // as 15 in LineTable.
  for (int i = 0; i < n; ++i) {
    info->LineEntries[i] = static_cast<BYTE>(entries[i]);
    info->LineTable[i] = static_cast<ULONGLONG>(LineTableNumber(entries[i]));
  }

  // Goes through text and ParseUnsignedToken instead of the number helper, and an empty value
  // counts as missing, so it gives 3696.
  ReadTextOr(kPrinterInfo, TEXT("dwDefAvlMemory"), TEXT("3696"), defaultFile, customFile, value);
  {
    IniTokenCursor cursor(value);
    info->dwDefAvlMemory = ParseUnsignedToken(cursor);
  }
  info->wPPM = static_cast<WORD>(number(kPrinterInfo, TEXT("wPPM"), 18));
  info->wModelID = static_cast<WORD>(number(kPrinterInfo, TEXT("wModelID"), 32));
  ReadTextOr(kPrinterInfo, TEXT("wFinisherType"), BUILTIN_FINISHER_MASK_TEXT, defaultFile, customFile, value);
  {
    IniTokenCursor cursor(value);
    // The installed bit is masked off, so the text in a model file can name finisher types but
    // cannot mark a finisher as present.
    info->wFinisherType = static_cast<WORD>(ParseFinisherMask(cursor) & ~FINISHER_INSTALLED);
  }

  // Indices the list does not reach are not offered.
  LONG quality[QUALITY_TYPE_COUNT] = {-1, -1, -1, -1};
  // A list shorter than the array leaves the -1 entries after its end: "3,2" gives 3, 2, -1, -1,
  // while the built-in text gives 3, 2, 1, 0.
  ReadList(kPrinterInfo, TEXT("QualityType"), TEXT("3,2,1,0"), defaultFile, customFile, quality, QUALITY_TYPE_COUNT);
  for (int i = 0; i < QUALITY_TYPE_COUNT; ++i) info->QualityType[i] = static_cast<SHORT>(quality[i]);
  info->UiResHighOnly = static_cast<SHORT>(number(kPrinterInfo, TEXT("UiResHighOnly"), 0));

  // Copies the group as a whole, because Order is a position in that same List and would point to
  // a different paper if it were combined with another one. The inch and millimetre groups stay in
  // the record, so the choice can be made again for another locale.
  if (!(info->Flags & PIF_JAPAN)) info->Paper = UsesInchPapers() ? info->PaperInch : info->PaperMm;
}

// Runs twice per record: pass 0 starts from the built-in values and reads DefaultFile, then pass 1
// starts from the result and reads CustomFile, so a key missing there keeps its earlier value.
// record->Info must be complete beforehand, since the default paper and the cover bin are looked
// up in its lists. Without a file a pass still does its derived steps.
void ReadUserDefaults(ModelRecord* record, LPCWSTR modelName, LPCWSTR iniFile, int pass) {
  UserDefaults builtin;
  GetBuiltinUserDefaults(&builtin);
  UserDefaults* ud = &record->Defaults;
  // Pass 1 reads with the record's own values as defaults; keep a copy so reads see the
  // values before this pass.
  UserDefaults defaults = pass == 0 ? builtin : *ud;
  const bool haveFile = HasPath(iniFile);

  // Rows without a key come from the defaults source.
  *ud = defaults;
  lstrcpynW(ud->ModelName, modelName ? modelName : TEXT(""), 128);

  // The default paper is the PaperOrder row of the list in use.
  const PrinterInfo& info = record->Info;
  const CommonTables* tables = GetCommonTables();
  // Cleared first because the structure was just copied from the defaults; if Order or the table
  // row turns out to be out of range, the record has paper 0 with no size instead of an earlier
  // paper.
  ud->DefaultPaperId = 0;
  ud->DefaultPaperWidth = 0;
  ud->DefaultPaperLength = 0;
  // Order comes straight from a file, so it is checked against the number of entries read and also
  // against the array itself.
  if (info.Paper.Order >= 0 && info.Paper.Order < info.Paper.Count &&
      info.Paper.Order < PAPER_LIST_CAPACITY) {
    const LONG row = info.Paper.List[info.Paper.Order];
    // The list entry is file text too, so it needs its own check before it indexes the paper
    // table.
    if (row >= 0 && row < PAPER_TABLE_ROWS) {
      const PaperTableEntry& paper = tables->Paper[row];
      ud->DefaultPaperId = paper.PaperId;
      LONG length = paper.Length;
      // ID 9 is A4 in the Windows paper numbering. One more dot makes the rounding come out at the
      // nominal length: 3507 dots would convert to 2969, but 3508 convert to 2970, which is 297
      // mm.
      if (paper.PaperId == 9) ++length;
      ud->DefaultPaperWidth = DotsToTenthMm(paper.Width);
      ud->DefaultPaperLength = DotsToTenthMm(length);
    }
  }

  WCHAR value[INI_VALUE_CHARS];
  for (const UdKey& k : kUdKeys) {
    switch (k.kind) {
      case UD_FACE:
        // With a missing or empty key the face name stays as copied from the defaults. The size
        // passed to the parser below is in characters, not bytes.
        if (haveFile && GetPrivateProfileStringW(k.section, k.key, TEXT(""), value, INI_VALUE_CHARS, iniFile) != 0) {
          IniTokenCursor cursor(value);
          ParseQuotedToken(cursor, ud->UDszFont, sizeof ud->UDszFont / sizeof(WCHAR));
        }
        break;
      case UD_HEX_I16:
      case UD_HEX_I32:
        // The field already holds the default from the copy above, so a missing or empty key needs
        // no store.
        if (haveFile && GetPrivateProfileStringW(k.section, k.key, TEXT(""), value, INI_VALUE_CHARS, iniFile) != 0) {
          IniTokenCursor cursor(value);
          StoreFromLong(ud, k, static_cast<LONG>(ParseUnsignedToken(cursor)));
        }
        break;
      default: {
        // Taken from the copy made at the start of the pass, widened by kind so that a negative
        // default such as -3 keeps its sign.
        const LONG fallback = LoadAsLong(&defaults, k);
        // The profile call returns an unsigned number, so the cast back to LONG is what restores a
        // negative value or fallback.
        const LONG read = haveFile ? static_cast<LONG>(GetPrivateProfileIntW(k.section, k.key, fallback, iniFile))
                                   : fallback;
        StoreFromLong(ud, k, read);
        break;
      }
    }
  }
  // Overrides whatever the key loop read, so the record holds 0 here after either pass.
  ud->UDwJobType = 0;
  // In the custom pass the stored value says whether EMF spooling is off.
  if (pass == 1) ud->UDSpoolEMF = ud->UDSpoolEMF == 1 ? 0 : 1;
  // UDSource_Cover is a row of the source list, not a bin ID, so this must follow the key loop and
  // is worked out again in pass 1, where CustomFile may have changed the row. A row outside the
  // list gives the SourceOrder bin, and rows from 256 on mean paper types.
  ud->CoverBinId = GetSourceIdByRow(&info, ud->UDSource_Cover);

  WCHAR initDataFile3[DATA_PATH_CHARS];
  // This file belongs to the "Common" entry, not to the model, and the block depends on neither
  // iniFile nor pass. The import is therefore reached in both passes whenever numDefine is not 0.
  if (GetDataFilePath(TEXT("Common"), TEXT("InitDataFile3"), initDataFile3, TRUE) != 0) {
    const int watermarks =
        static_cast<int>(GetPrivateProfileIntW(TEXT("WatermarkList"), TEXT("numDefine"), 0, initDataFile3));
    if (watermarks != 0) ImportWatermarks(initDataFile3, watermarks);
  }
}

// A text from a file replaces its row as a whole; it is not merged with the built-in numbers.
void ReadUserSizeLimits(ModelRecord* record, LPCWSTR defaultFile, LPCWSTR customFile) {
  WCHAR value[INI_VALUE_CHARS];
  for (int i = 0; i < SIZE_LIMITS_COUNT; ++i) {
    ReadTextOr(TEXT("USERFREESIZE"), kSizeLimitKeys[i].key, kSizeLimitKeys[i].builtin, defaultFile, customFile, value);
    // Starts at zero, so a text with fewer than eight numbers leaves the remaining limits 0.
    DWORD numbers[8] = {};
    IniTokenCursor cursor(value);
    ParseUnsignedList(cursor, numbers, 8);
    // Writes the eight numbers through a pointer to the first field, so the entry must consist of
    // eight consecutive SHORT fields starting with MaxWidth. Adding or reordering fields there
    // changes what the texts mean.
    SHORT* out = &record->SizeLimits[i].MaxWidth;
    for (int j = 0; j < 8; ++j) out[j] = static_cast<SHORT>(numbers[j]);
  }
}

// Builds the record in dependency order: file paths, then the printer description, then the user
// defaults that look into it, and last the tables that depend on the files and the common paper
// table. The caller provides the record; parts that the files do not fill are cleared or given
// built-in values here.
void BuildModelRecord(LPCWSTR modelName, ModelRecord* record) {
  WCHAR defaultFile[DATA_PATH_CHARS];
  WCHAR customFile[DATA_PATH_CHARS];
  GetModelFiles(modelName, defaultFile, customFile);

  ReadPrinterInfo(&record->Info, modelName, defaultFile, customFile);

  ReadUserDefaults(record, modelName, defaultFile, 0);
  // Must run even when the model has no CustomFile, because this pass also turns the UDSpoolEMF
  // value around: a stored 1 becomes 0 and anything else becomes 1, so the built-in 0 ends as 1. A
  // second run would turn it again.
  ReadUserDefaults(record, modelName, customFile, 1);

  // Font substitution rows come from the default file only and end at the first gap.
  ZeroMemory(record->FontSubstitution, sizeof record->FontSubstitution);
  // The count is the table's full size, not the number of rows read. Rows past the first gap stay
  // zero, so an empty name marks an unused row.
  record->FontSubstitutionCount = FONT_SUBSTITUTION_ROWS;
  WCHAR value[INI_VALUE_CHARS];
  for (int i = 0; i < FONT_SUBSTITUTION_ROWS && HasPath(defaultFile); ++i) {
    WCHAR key[16];
    // Keys are counted from 1 and rows from 0, so row 0 is key "1". With keys 1, 2 and 4 in the
    // file, two rows are filled.
    FormatInteger(i + 1, key, 16);
    if (GetPrivateProfileStringW(TEXT("SUBSTTABLE"), key, TEXT(""), value, INI_VALUE_CHARS, defaultFile) == 0) break;
    FontSubstitutionEntry& row = record->FontSubstitution[i];
    IniTokenCursor cursor(value);
    // The three parts of a row share one cursor, so they have to be parsed in the order in which
    // they stand in the text.
    ParseQuotedToken(cursor, row.FirstName, FONT_NAME_CHARS);
    cursor.StepOver();
    ParseQuotedToken(cursor, row.SecondName, FONT_NAME_CHARS);
    cursor.StepOver();
    row.Value = static_cast<SHORT>(ParseSignedToken(cursor));
  }

  ReadUserSizeLimits(record, defaultFile, customFile);

  ZeroMemory(record->PaperSourceMask, sizeof record->PaperSourceMask);
  const CommonTables* tables = GetCommonTables();
  // The common table may count more rows than the record has masks, so the smaller number bounds
  // the loop.
  const int papers = tables->PaperCount < PAPER_SOURCE_MASKS ? tables->PaperCount : PAPER_SOURCE_MASKS;
  for (int r = 0; r < papers; ++r) {
    // Empty rows (a table from the cache counts its capacity) get no mask, so a record comes
    // out the same whether its tables were read or built.
    if (tables->Paper[r].PaperId == 0) continue;
    // The key is the paper-table row plus 1, not the paper ID, so moving rows in the common table
    // would attach the masks to other papers.
    WCHAR key[16];
    FormatInteger(r + 1, key, 16);
    ReadTextOr(TEXT("PaperSourceType"), key, BUILTIN_SOURCE_MASK_TEXT, defaultFile, customFile, value);
    IniTokenCursor cursor(value);
    record->PaperSourceMask[r] = ParsePaperSourceMask(cursor);
  }

  ZeroMemory(record->Media, sizeof record->Media);
  for (int m = 0; m < MEDIA_DEFAULT_ROWS; ++m) {
    MediaTypeEntry& row = record->Media[m];
    // Index and name come from the built-in table; the files supply just the mask. The key is the
    // row position plus 1, not the media index: row 6 holds media index 9 and reads key "7".
    row.MediaIndex = kMediaDefaults[m][0];
    row.NameId = kMediaDefaults[m][1];
    WCHAR key[16];
    FormatInteger(m + 1, key, 16);
    ReadTextOr(TEXT("AllMediatype"), key, BUILTIN_SOURCE_MASK_TEXT, defaultFile, customFile, value);
    IniTokenCursor cursor(value);
    row.SourceMask = ParsePaperSourceMask(cursor);
  }
  record->MediaCount = MEDIA_DEFAULT_ROWS;
}
