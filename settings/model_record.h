// The per-model record read from a model's DefaultFile and CustomFile, and the records inside it.
//
// A ModelRecord is written byte for byte into the model cache and read back by both driver DLLs,
// so every layout here is a file format: fixed-width fields at the offsets the asserts name.
#pragma once
#include <windows.h>

#include <cstddef>

#define MODEL_NAME_CHARS 65
#define PAPER_LIST_CAPACITY 64
#define SMALL_LIST_CAPACITY 32
#define QUALITY_TYPE_COUNT 4
#define HALFTONE_TABLE_COUNT 18

// PRINTERINFO yes/no flags of PrinterInfo::Flags.
#define PIF_TRUE1200 0x1u
#define PIF_RESIDENT_FONT 0x2u
#define PIF_JAPAN 0x4u
#define PIF_A3_PRINTER 0x8u
#define PIF_NO_WATERMARK 0x10u
#define PIF_DUPLEX 0x20u
#define PIF_DIRECT_RASTER 0x40u
#define PIF_HEISE_FONT 0x80u
#define PIF_ENV_ROTATE 0x200u
#define PIF_COLLATE 0x400u
#define PIF_FONT_SUBSTITUTION 0x800u
#define PIF_DUPLEX_OPTION 0x1000u
#define PIF_FAST600 0x2000u
#define PIF_ONLY_FAST600 0x4000u
#define PIF_MONOCHROME 0x8000u
#define PIF_REVERSE_PORTRAIT 0x10000u
#define PIF_VAD 0x20000u
#define PIF_GL2 0x40000u
#define PIF_MTP_SHORT_FEED 0x100000u
#define PIF_FINISHER 0x200000u
#define PIF_WIDE_USER_DEFINE_PAPER 0x800000u
#define PIF_MPT_DUPLEX 0x1000000u
#define PIF_OPTION_TRAY 0x4000000u
#define PIF_OPERATION_PANEL 0x8000000u
#define PIF_FAST_MONO_PRINT 0x10000000u
#define PIF_OFFICE_DOCUMENT 0x20000000u
#define PIF_PERMANENT_OVERLAY 0x40000000u
#define PIF_BUILTIN (PIF_RESIDENT_FONT | PIF_JAPAN | PIF_FONT_SUBSTITUTION)

// wFinisherType bit kept at run time: the finisher is installed.
#define FINISHER_INSTALLED 0x8000u

// A group of papers: the list of paper-table rows, its count, the default row and the value
// that travels with the list.
struct PaperGroup {
  LONG List[PAPER_LIST_CAPACITY];
  SHORT Count;
  BYTE Reserved0[2];
  LONG Order;
  SHORT ListValue;
  BYTE Reserved1[2];
};
static_assert(sizeof(PaperGroup) == 268);

struct PrinterInfo {
  WORD InfoType;
  WCHAR ModelName[MODEL_NAME_CHARS];
  DWORD Flags;
  LONG iLogoBmpID;
  PaperGroup Paper;  // the list in use
  PaperGroup PaperInch;
  PaperGroup PaperMm;
  BYTE Reserved944[8];
  LONG SourceList[SMALL_LIST_CAPACITY];
  SHORT SourceCount;
  BYTE Reserved1082[2];
  LONG SourceOrder;
  BYTE Reserved1088[4];
  LONG PaperTypeList[SMALL_LIST_CAPACITY];
  SHORT PaperTypeCount;
  BYTE Reserved1222[2];
  LONG PaperTypeOrder;
  BYTE Reserved1228[4];
  LONG MediaList[SMALL_LIST_CAPACITY];  // rows of the record's media table
  SHORT MediaCount;
  BYTE Reserved1362[2];
  LONG MediatypeOrder;
  BYTE Reserved1368[8];
  // The HalftoneTable chosen for each mesh and line entry, held as the table number (1..18) so
  // that a cache written twice from the same files is the same file.
  ULONGLONG MeshTable[SMALL_LIST_CAPACITY];
  ULONGLONG LineTable[SMALL_LIST_CAPACITY];
  DWORD dwDefAvlMemory;
  WORD wPPM;
  WORD wModelID;
  WORD wFinisherType;
  BYTE MeshEntries[SMALL_LIST_CAPACITY];
  BYTE LineEntries[SMALL_LIST_CAPACITY];
  SHORT QualityType[QUALITY_TYPE_COUNT];  // quality indices -4..-1
  BYTE Reserved1970[6];
  SHORT UiResHighOnly;
  BYTE Reserved1978[6];
};

#define PI_AT(field, offset) static_assert(offsetof(PrinterInfo, field) == offset, #field)
PI_AT(ModelName, 2); PI_AT(Flags, 132); PI_AT(iLogoBmpID, 136); PI_AT(Paper.List, 140);
PI_AT(Paper.Count, 396); PI_AT(Paper.Order, 400); PI_AT(Paper.ListValue, 404);
PI_AT(PaperInch.List, 408); PI_AT(PaperInch.Count, 664); PI_AT(PaperInch.Order, 668);
PI_AT(PaperInch.ListValue, 672); PI_AT(PaperMm.List, 676); PI_AT(PaperMm.Count, 932);
PI_AT(PaperMm.Order, 936); PI_AT(PaperMm.ListValue, 940); PI_AT(Reserved944, 944);
PI_AT(SourceList, 952); PI_AT(SourceCount, 1080); PI_AT(SourceOrder, 1084);
PI_AT(PaperTypeList, 1092); PI_AT(PaperTypeCount, 1220); PI_AT(PaperTypeOrder, 1224);
PI_AT(MediaList, 1232); PI_AT(MediaCount, 1360); PI_AT(MediatypeOrder, 1364);
PI_AT(MeshTable, 1376); PI_AT(LineTable, 1632); PI_AT(dwDefAvlMemory, 1888); PI_AT(wPPM, 1892);
PI_AT(wModelID, 1894); PI_AT(wFinisherType, 1896); PI_AT(MeshEntries, 1898);
PI_AT(LineEntries, 1930); PI_AT(QualityType, 1962); PI_AT(UiResHighOnly, 1976);
#undef PI_AT
static_assert(sizeof(PrinterInfo) == 1984);

// The user defaults of a model: one field per UD key, plus the fields computed from the paper
// table and the devmode defaults that travel with them.
struct UserDefaults {
  WCHAR ModelName[128];
  LONG UDfitpage;
  LONG DefaultPaperId;
  SHORT DefaultPaperWidth;
  SHORT DefaultPaperLength;
  SHORT UDCoverPrint;
  SHORT UDSource_Cover;
  SHORT CoverBinId;
  SHORT UDCoverPrintThick;
  SHORT UDDriverSetting_Pinfof;
  SHORT UDOrientation;
  SHORT UDPortDirect;
  SHORT UDLandDirect;
  SHORT UDLongEdge;
  SHORT UDCopies;
  SHORT UDwJobType;
  SHORT UDfCollate;
  LONG UDdwJobTypeOption;
  SHORT UDSouceOption;
  SHORT UDautotray;
  SHORT UDsizechk;
  SHORT UDDuplex;
  SHORT UDHdd;
  SHORT UDJobSpool;
  SHORT UDFinisher;
  SHORT CoverValue874;
  SHORT CoverValue876;
  BYTE Reserved314[2];
  LONG UDdwFinishingMode;
  LONG UDmultipage;
  LONG UDdwPageBorder;
  LONG UDmultiPort;
  LONG UDmultiLand;
  LONG UDdwSignature;
  LONG UD2UP;
  LONG UDRightToLeft;
  LONG UDEnlarge;
  LONG UDRegistMarks;
  LONG UDdwRegistColor;
  LONG UDOverlap;
  LONG UDOverlapWidth;
  LONG UDCstmX;
  LONG UDCstmY;
  LONG UDDirectionPort;
  LONG UDDirectionAuto;
  SHORT UDdmScale;
  SHORT UDBandArea_Nup;
  SHORT UDBandArea_BookLet;
  SHORT UDBandWidth_Nup;
  SHORT UDBandWidth_BookLet;
  SHORT UDOutputBin;
  LONG FinisherOptions;
  SHORT UDColorProcessMode;
  SHORT UDdmDuplex;
  SHORT UDcolormode;
  SHORT UDhalftone;
  SHORT UDcoloradjust;
  SHORT UDcoloradjustOpt;
  WORD UDfOverPrint;
  SHORT UDBlackFinish;
  SHORT UDfColor;
  SHORT UDPrintQuality;
  SHORT UDImageThinOut;
  WORD UDfDriverExpand;
  WORD UDRop_MultiColor;
  WORD UDAlMatte;
  SHORT UDSpoolEMF;
  SHORT UDTIFF;
  SHORT UDAdjLine;
  SHORT UDAP_Collate;
  SHORT UDOUTorBIT;
  SHORT WatermarkFlags;
  WCHAR WatermarkKey[20];
  WORD UDwFontSize;
  SHORT UDwAngle;
  WCHAR UDszFont[32];
  LONG UDlfWeight;
  BYTE UDlfItalic;
  BYTE Reserved553[3];
  LONG UDdwColor;
  SHORT WatermarkValue;
  BYTE Reserved562[2];
  LONG UDxOffset;
  LONG UDyOffset;
  SHORT UDBasePos;
  SHORT UDTrim;
  SHORT UDWM_XOffset;
  SHORT UDWM_YOffset;
  SHORT UDDocContents;
  SHORT UDEnvWarningDlg;
  SHORT UDFreeHdd_General32;
  SHORT UDFreeMem_General32;
  SHORT UDFreeGdi_General32;
  SHORT UDFreeHdd_DTP32;
  SHORT UDFreeMem_DTP32;
  SHORT UDFreeGdi_DTP32;
  SHORT UDEnableEnv;
  BYTE Reserved598[2];
  LONG Select832;
  SHORT UDTonerSave;
  SHORT ColorBalanceA;
  SHORT ColorBalanceB;
  SHORT ImageAdjustA;
  SHORT ImageAdjustB;
  SHORT UDMPFisManual;
  BYTE Reserved616[1744];
  SHORT UDMaintenanceCycle;
  SHORT UDDizaling;
  SHORT UDPrintMode;
  SHORT UDExpand;
  SHORT UDfBanding;
  SHORT UDfHbrMode;
  SHORT UDfPaperKind;
  SHORT UDfUserDefPaper;
  SHORT UDPrDensity;
  SHORT UDIntraySize;
  SHORT UDScaleField;
  SHORT UDColorDensity;
  SHORT UDSuperColor;
  SHORT UDBlankPaper_Skip;
  SHORT UDJobInfo;
  SHORT UDDispType;
  SHORT UDIgnoreDCS;
  SHORT UDManualDuplex;
  SHORT UDGuidancePrint;
  SHORT UDUiQuality;
  SHORT UDICMMethod;
  SHORT UDICMIntent;
};

#define UD_AT(field, offset) static_assert(offsetof(UserDefaults, field) == offset, #field)
UD_AT(ModelName, 0);
UD_AT(UDfitpage, 256);
UD_AT(DefaultPaperId, 260);
UD_AT(DefaultPaperWidth, 264);
UD_AT(DefaultPaperLength, 266);
UD_AT(UDCoverPrint, 268);
UD_AT(UDSource_Cover, 270);
UD_AT(CoverBinId, 272);
UD_AT(UDCoverPrintThick, 274);
UD_AT(UDDriverSetting_Pinfof, 276);
UD_AT(UDOrientation, 278);
UD_AT(UDPortDirect, 280);
UD_AT(UDLandDirect, 282);
UD_AT(UDLongEdge, 284);
UD_AT(UDCopies, 286);
UD_AT(UDwJobType, 288);
UD_AT(UDfCollate, 290);
UD_AT(UDdwJobTypeOption, 292);
UD_AT(UDSouceOption, 296);
UD_AT(UDautotray, 298);
UD_AT(UDsizechk, 300);
UD_AT(UDDuplex, 302);
UD_AT(UDHdd, 304);
UD_AT(UDJobSpool, 306);
UD_AT(UDFinisher, 308);
UD_AT(CoverValue874, 310);
UD_AT(CoverValue876, 312);
UD_AT(UDdwFinishingMode, 316);
UD_AT(UDmultipage, 320);
UD_AT(UDdwPageBorder, 324);
UD_AT(UDmultiPort, 328);
UD_AT(UDmultiLand, 332);
UD_AT(UDdwSignature, 336);
UD_AT(UD2UP, 340);
UD_AT(UDRightToLeft, 344);
UD_AT(UDEnlarge, 348);
UD_AT(UDRegistMarks, 352);
UD_AT(UDdwRegistColor, 356);
UD_AT(UDOverlap, 360);
UD_AT(UDOverlapWidth, 364);
UD_AT(UDCstmX, 368);
UD_AT(UDCstmY, 372);
UD_AT(UDDirectionPort, 376);
UD_AT(UDDirectionAuto, 380);
UD_AT(UDdmScale, 384);
UD_AT(UDBandArea_Nup, 386);
UD_AT(UDBandArea_BookLet, 388);
UD_AT(UDBandWidth_Nup, 390);
UD_AT(UDBandWidth_BookLet, 392);
UD_AT(UDOutputBin, 394);
UD_AT(FinisherOptions, 396);
UD_AT(UDColorProcessMode, 400);
UD_AT(UDdmDuplex, 402);
UD_AT(UDcolormode, 404);
UD_AT(UDhalftone, 406);
UD_AT(UDcoloradjust, 408);
UD_AT(UDcoloradjustOpt, 410);
UD_AT(UDfOverPrint, 412);
UD_AT(UDBlackFinish, 414);
UD_AT(UDfColor, 416);
UD_AT(UDPrintQuality, 418);
UD_AT(UDImageThinOut, 420);
UD_AT(UDfDriverExpand, 422);
UD_AT(UDRop_MultiColor, 424);
UD_AT(UDAlMatte, 426);
UD_AT(UDSpoolEMF, 428);
UD_AT(UDTIFF, 430);
UD_AT(UDAdjLine, 432);
UD_AT(UDAP_Collate, 434);
UD_AT(UDOUTorBIT, 436);
UD_AT(WatermarkFlags, 438);
UD_AT(WatermarkKey, 440);
UD_AT(UDwFontSize, 480);
UD_AT(UDwAngle, 482);
UD_AT(UDszFont, 484);
UD_AT(UDlfWeight, 548);
UD_AT(UDlfItalic, 552);
UD_AT(UDdwColor, 556);
UD_AT(WatermarkValue, 560);
UD_AT(UDxOffset, 564);
UD_AT(UDyOffset, 568);
UD_AT(UDBasePos, 572);
UD_AT(UDTrim, 574);
UD_AT(UDWM_XOffset, 576);
UD_AT(UDWM_YOffset, 578);
UD_AT(UDDocContents, 580);
UD_AT(UDEnvWarningDlg, 582);
UD_AT(UDFreeHdd_General32, 584);
UD_AT(UDFreeMem_General32, 586);
UD_AT(UDFreeGdi_General32, 588);
UD_AT(UDFreeHdd_DTP32, 590);
UD_AT(UDFreeMem_DTP32, 592);
UD_AT(UDFreeGdi_DTP32, 594);
UD_AT(UDEnableEnv, 596);
UD_AT(Select832, 600);
UD_AT(UDTonerSave, 604);
UD_AT(ColorBalanceA, 606);
UD_AT(ColorBalanceB, 608);
UD_AT(ImageAdjustA, 610);
UD_AT(ImageAdjustB, 612);
UD_AT(UDMPFisManual, 614);
UD_AT(UDMaintenanceCycle, 2360);
UD_AT(UDDizaling, 2362);
UD_AT(UDPrintMode, 2364);
UD_AT(UDExpand, 2366);
UD_AT(UDfBanding, 2368);
UD_AT(UDfHbrMode, 2370);
UD_AT(UDfPaperKind, 2372);
UD_AT(UDfUserDefPaper, 2374);
UD_AT(UDPrDensity, 2376);
UD_AT(UDIntraySize, 2378);
UD_AT(UDScaleField, 2380);
UD_AT(UDColorDensity, 2382);
UD_AT(UDSuperColor, 2384);
UD_AT(UDBlankPaper_Skip, 2386);
UD_AT(UDJobInfo, 2388);
UD_AT(UDDispType, 2390);
UD_AT(UDIgnoreDCS, 2392);
UD_AT(UDManualDuplex, 2394);
UD_AT(UDGuidancePrint, 2396);
UD_AT(UDUiQuality, 2398);
UD_AT(UDICMMethod, 2400);
UD_AT(UDICMIntent, 2402);
#undef UD_AT
static_assert(sizeof(UserDefaults) == 2404);

#define FONT_NAME_CHARS 64
#define FONT_SUBSTITUTION_ROWS 32

struct FontSubstitutionEntry {
  WCHAR FirstName[FONT_NAME_CHARS];
  WCHAR SecondName[FONT_NAME_CHARS];  // the device font
  SHORT Value;
};
static_assert(sizeof(FontSubstitutionEntry) == 258);
static_assert(offsetof(FontSubstitutionEntry, SecondName) == 128);

// Custom-paper size limits: maximum width and length in 0.1 mm, the same in 300-dpi dots, then
// the minimum in both units.
struct UserSizeLimits {
  SHORT MaxWidth;
  SHORT MaxLength;
  SHORT MaxWidthDots;
  SHORT MaxLengthDots;
  SHORT MinWidth;
  SHORT MinLength;
  SHORT MinWidthDots;
  SHORT MinLengthDots;
};
static_assert(sizeof(UserSizeLimits) == 16);

#define SIZE_LIMITS_DPI_CHANGE_PORTRAIT 0
#define SIZE_LIMITS_DPI_CHANGE_LANDSCAPE 1
#define SIZE_LIMITS_FREE_SIZE_PORTRAIT 2
#define SIZE_LIMITS_FREE_SIZE_LANDSCAPE 3
#define SIZE_LIMITS_FINISHER_PORTRAIT 4
#define SIZE_LIMITS_FINISHER_LANDSCAPE 5
#define SIZE_LIMITS_COUNT 6

struct MediaTypeEntry {
  SHORT MediaIndex;
  SHORT NameId;
  DWORD SourceMask;
  SHORT Value8;
  SHORT Value10;
  BYTE Reserved[8];
};
static_assert(sizeof(MediaTypeEntry) == 20);
static_assert(offsetof(MediaTypeEntry, SourceMask) == 4);

#define MEDIA_TABLE_CAPACITY 32
#define MEDIA_DEFAULT_ROWS 15
#define PAPER_SOURCE_MASKS 64

struct ModelRecord {
  DWORD Valid;
  SHORT Versions[4];  // InitDataFile2, InitDataFile3, DefaultFile, CustomFile
  SHORT Zero[2];
  PrinterInfo Info;
  UserDefaults Defaults;
  FontSubstitutionEntry FontSubstitution[FONT_SUBSTITUTION_ROWS];
  SHORT FontSubstitutionCount;
  UserSizeLimits SizeLimits[SIZE_LIMITS_COUNT];
  BYTE Reserved12758[2];
  DWORD PaperSourceMask[PAPER_SOURCE_MASKS];  // by paper-table row
  MediaTypeEntry Media[MEDIA_TABLE_CAPACITY];
  SHORT MediaCount;
  BYTE Reserved13658[6];
  // The setting area of the saved driver settings.
  PrinterInfo SettingInfo;
  UserDefaults SettingDefaults;
  BYTE Reserved18052[4];
};

#define MR_AT(field, offset) static_assert(offsetof(ModelRecord, field) == offset, #field)
MR_AT(Versions, 4); MR_AT(Zero, 12); MR_AT(Info, 16); MR_AT(Info.ModelName, 18);
MR_AT(Defaults, 2000); MR_AT(FontSubstitution, 4404); MR_AT(FontSubstitutionCount, 12660);
MR_AT(SizeLimits, 12662); MR_AT(PaperSourceMask, 12760); MR_AT(Media, 13016);
MR_AT(MediaCount, 13656); MR_AT(SettingInfo, 13664); MR_AT(SettingDefaults, 15648);
#undef MR_AT
static_assert(sizeof(ModelRecord) == 18056);

// Where the version of each data file stands in ModelRecord::Versions and in a devmode's
// version signature.
#define VERSION_INIT_DATA_FILE2 0
#define VERSION_INIT_DATA_FILE3 1
#define VERSION_DEFAULT_FILE 2
#define VERSION_CUSTOM_FILE 3

// The model's DefaultFile and CustomFile paths (DATA_PATH_CHARS units each, empty when ZRKV.DAT
// names none).
void GetModelFiles(LPCWSTR modelName, LPWSTR defaultFile, LPWSTR customFile);

// Fills the record's printer information, user defaults, font substitution rows, size limits,
// paper-source masks and media rows from the model's files. Valid flag and versions are the
// caller's.
void BuildModelRecord(LPCWSTR modelName, ModelRecord* record);
void ReadPrinterInfo(PrinterInfo* info, LPCWSTR modelName, LPCWSTR defaultFile, LPCWSTR customFile);
DWORD ReadPrinterInfoFlags(LPCWSTR defaultFile, LPCWSTR customFile);
int ReadPaperSizeList(LONG* list, LPCWSTR defaultFile, LPCWSTR customFile);
// One pass of the UD keys of iniFile into record->Defaults; pass 0 takes its defaults from the
// built-in block, pass 1 from the record's own user defaults.
void ReadUserDefaults(ModelRecord* record, LPCWSTR modelName, LPCWSTR iniFile, int pass);
void ReadUserSizeLimits(ModelRecord* record, LPCWSTR defaultFile, LPCWSTR customFile);

// The HalftoneTable a mesh or line entry selects.
int MeshTableNumber(int entry);
int LineTableNumber(int entry);

// The built-in user defaults (every key at its built-in value, model name and paper empty).
void GetBuiltinUserDefaults(UserDefaults* out);
