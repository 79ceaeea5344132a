// DriverDevmode: the public DEVMODEW followed by the driver's 1,512-byte private part.
//
// The record is stored by the spooler, carried inside jobs and exchanged between the interface
// DLL, the graphics DLL and older driver versions, so the private part is a file format: every
// field keeps the offset and width listed in DRIVER_PRIVATE_FIELDS below, reserved areas
// included. The one table produces the structure, its compile-time layout checks and the
// run-time layout description that the tests walk.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>

// Sizes and identification of the record.
#define DRIVER_DEVMODE_SIZE 1732
#define DRIVER_PUBLIC_SIZE 220
#define DRIVER_EXTRA_SIZE 1512
#define DRIVER_SPEC_VERSION 0x0401
#define DRIVER_DRIVER_VERSION 0x0500

// dmFields bits every driver devmode carries: orientation, paper size, copies, default source,
// print quality and colour.
#define DRIVER_BASE_FIELDS 0x00000F03u
// DM_ICMMETHOD | DM_ICMINTENT, set together from the model's ICM defaults.
#define DRIVER_ICM_FIELDS 0x01800000u

// Field table: F(type, name, private offset) for scalars, A(type, name, count, private offset)
// for fixed areas. Offsets are bytes from the first private byte (record byte 220).
#define DRIVER_PRIVATE_FIELDS(F, A)             \
  /* layout, N-up, booklet and poster */        \
  F(LONG, LayoutMode, 0)                        \
  F(LONG, NupPages, 4)                          \
  F(LONG, NupGridA, 8)                          \
  F(LONG, NupGridB, 12)                         \
  F(DWORD, NupOrder, 16)                        \
  F(LONG, PageBorder, 20)                       \
  F(LONG, NupMode, 24)                          \
  F(LONG, Reserved28, 28)                       \
  F(LONG, BookletSignature, 32)                 \
  F(DWORD, BookletFlags, 36)                    \
  A(BYTE, Reserved40, 8, 40)                    \
  F(LONG, OutputPaper, 48)                      \
  F(DWORD, OutputPaperFlags, 52)                \
  F(SHORT, OutputCustomWidth, 56)               \
  F(SHORT, OutputCustomLength, 58)              \
  A(BYTE, Reserved60, 8, 60)                    \
  F(LONG, PosterPages, 68)                      \
  F(LONG, PosterColumns, 72)                    \
  F(LONG, PosterRows, 76)                       \
  F(DWORD, PosterFlags, 80)                     \
  F(DWORD, RegistMarkColor, 84)                 \
  F(LONG, OverlapWidth, 88)                     \
  F(LONG, PosterSize, 92)                       \
  F(LONG, Reserved96, 96)                       \
  F(LONG, PageTotal, 100)                       \
  F(SHORT, DuplexOn, 104)                       \
  F(SHORT, OutputBinCopy, 106)                  \
  F(DWORD, GuidanceFlags, 108)                  \
  F(SHORT, ManualDuplex, 112)                   \
  A(BYTE, Reserved114, 66, 114)                 \
  /* image, paper and watermark */              \
  F(LONG, ImageSwitch, 180)                     \
  F(WORD, RenderOptions, 184)                   \
  A(BYTE, Reserved186, 14, 186)                 \
  F(WORD, DitherMode, 200)                      \
  F(SHORT, ImageAdjustA, 202)                   \
  F(WORD, FlipBits, 204)                        \
  F(SHORT, ImageLevel, 206)                     \
  F(SHORT, Reserved208, 208)                    \
  F(WORD, ImageOptionBits, 210)                 \
  F(SHORT, ImageAdjustB, 212)                   \
  F(SHORT, ImageSelect, 214)                    \
  F(SHORT, CustomWidth, 216)                    \
  F(SHORT, CustomLength, 218)                   \
  F(SHORT, ZoomPreset, 220)                     \
  F(SHORT, NupLayoutCode, 222)                  \
  F(SHORT, PageBorderCopy, 224)                 \
  F(SHORT, HbrMode, 226)                        \
  F(SHORT, Reserved228, 228)                    \
  F(SHORT, UserPaperKind, 230)                  \
  F(SHORT, LowResSwitch, 232)                   \
  F(SHORT, ImageMode, 234)                      \
  F(SHORT, PrDensity, 236)                      \
  F(WORD, MediaNibbles, 238)                    \
  F(SHORT, ImageFlag, 240)                      \
  F(WORD, ImageOptionWord, 242)                 \
  F(SHORT, PaperKind, 244)                      \
  F(SHORT, HbrModeUi, 246)                      \
  F(SHORT, Reserved248, 248)                    \
  F(SHORT, TonerSave, 250)                      \
  F(WORD, WatermarkFlags, 252)                  \
  A(WCHAR, WatermarkKey, 20, 254)               \
  A(WCHAR, WatermarkText, 64, 294)              \
  A(WCHAR, WatermarkFont, 32, 422)              \
  A(WCHAR, Reserved486, 32, 486)                \
  F(SHORT, WatermarkSize, 550)                  \
  F(SHORT, WatermarkAngle, 552)                 \
  A(BYTE, Reserved554, 2, 554)                  \
  F(DWORD, WatermarkColor, 556)                 \
  F(SHORT, WatermarkX, 560)                     \
  F(SHORT, WatermarkY, 562)                     \
  F(WORD, WatermarkItalic, 564)                 \
  A(BYTE, Reserved566, 2, 566)                  \
  F(LONG, WatermarkWeight, 568)                 \
  F(WORD, WatermarkCharSet, 572)                \
  F(SHORT, WatermarkBasePos, 574)               \
  F(SHORT, WatermarkTrim, 576)                  \
  F(SHORT, Select578, 578)                      \
  F(SHORT, Select580, 580)                      \
  F(SHORT, Select582, 582)                      \
  F(SHORT, AutoTray, 584)                       \
  F(SHORT, Reserved586, 586)                    \
  F(SHORT, LandscapeRotate, 588)                \
  F(SHORT, Switch590, 590)                      \
  F(SHORT, Reserved592, 592)                    \
  F(SHORT, PrintMode, 594)                      \
  F(SHORT, FontSubstitution, 596)               \
  F(SHORT, PrintModeCode, 598)                  \
  /* model, binding, colour and job */          \
  A(WCHAR, ModelName, 32, 600)                  \
  F(LONG, MemoryEstimate, 664)                  \
  F(SHORT, Reserved668, 668)                    \
  F(SHORT, BindArea, 670)                       \
  F(SHORT, BindAreaNup, 672)                    \
  F(SHORT, BindAreaBooklet, 674)                \
  F(SHORT, BindWidth, 676)                      \
  F(SHORT, BindWidthNup, 678)                   \
  F(SHORT, BindWidthBooklet, 680)               \
  F(SHORT, ColorOn, 682)                        \
  F(SHORT, BlackFinish, 684)                    \
  F(SHORT, Switch686, 686)                      \
  F(SHORT, Switch688, 688)                      \
  F(SHORT, Halftone, 690)                       \
  F(SHORT, Switch692, 692)                      \
  F(SHORT, ColorAdjust, 694)                    \
  F(SHORT, ColorMatchMode, 696)                 \
  F(SHORT, CcmSettingKind, 698)                 \
  F(SHORT, CcmSettingNumber, 700)               \
  F(SHORT, ColorBalanceA, 702)                  \
  F(SHORT, ColorBalanceB, 704)                  \
  F(SHORT, Switch706, 706)                      \
  F(SHORT, Switch708, 708)                      \
  F(SHORT, JobType, 710)                        \
  F(SHORT, OutputBin, 712)                      \
  F(WORD, DeviceOption, 714)                    \
  F(SHORT, UiQuality, 716)                      \
  F(WORD, SourceOption, 718)                    \
  F(SHORT, ColorModeCode, 720)                  \
  A(BYTE, Reserved722, 2, 722)                  \
  F(DWORD, JobPin, 724)                         \
  A(WCHAR, SecureJobName, 40, 728)              \
  F(DWORD, JobTypeOption, 808)                  \
  F(SHORT, MultiColorRop, 812)                  \
  F(SHORT, BlackFinishLevel, 814)               \
  A(DWORD, OverlayIds, 4, 816)                  \
  F(SHORT, Select832, 832)                      \
  F(SHORT, Switch834, 834)                      \
  F(SHORT, Collate, 836)                        \
  F(SHORT, ColorProcessMode, 838)               \
  F(SHORT, ImageThinOut, 840)                   \
  F(SHORT, PortraitDirect, 842)                 \
  F(WORD, DetailFlags, 844)                     \
  F(WORD, BlackFinishCode, 846)                 \
  F(SHORT, Value848, 848)                       \
  F(WORD, OverPrint, 850)                       \
  F(DWORD, FinisherOptions, 852)                \
  A(SHORT, VersionSignature, 4, 856)            \
  A(SHORT, Reserved864, 2, 864)                 \
  /* cover page, environment check, saved settings */ \
  F(SHORT, CoverPrint, 868)                     \
  F(SHORT, CoverSource, 870)                    \
  F(SHORT, CoverThick, 872)                     \
  F(SHORT, CoverValue874, 874)                  \
  F(SHORT, CoverValue876, 876)                  \
  F(SHORT, MPFisManual, 878)                    \
  F(SHORT, EnvDocContents, 880)                 \
  F(SHORT, EnvWarningDisplay, 882)              \
  F(SHORT, FreeHddGeneral, 884)                 \
  F(SHORT, FreeMemGeneral, 886)                 \
  F(SHORT, FreeGdiGeneral, 888)                 \
  F(SHORT, FreeHddDtp, 890)                     \
  F(SHORT, FreeMemDtp, 892)                     \
  F(SHORT, FreeGdiDtp, 894)                     \
  F(SHORT, SavedSettingIndex, 896)              \
  A(WCHAR, SavedSettingName, 32, 898)           \
  F(SHORT, SavedSettingCount, 962)              \
  F(SHORT, DriverSettingInfo, 964)              \
  F(SHORT, EnableEnv, 966)                      \
  /* colour-matching commands, late additions */ \
  A(BYTE, ColorMatchCmdA, 256, 968)             \
  F(SHORT, ColorMatchCmdALength, 1224)          \
  A(BYTE, ColorMatchCmdB, 256, 1226)            \
  F(SHORT, ColorMatchCmdBLength, 1482)          \
  F(WORD, PaperHandlingFlags, 1484)             \
  A(BYTE, Reserved1486, 8, 1486)                \
  F(SHORT, ColorDensity, 1494)                  \
  F(SHORT, SuperColor, 1496)                    \
  F(SHORT, BlankPaperSkip, 1498)                \
  F(SHORT, WatermarkJobInfo, 1500)              \
  F(SHORT, DispType, 1502)                      \
  F(SHORT, IgnoreDCS, 1504)                     \
  A(BYTE, Reserved1506, 6, 1506)

#define DRIVER_FIELD_DECLARE(type, name, offset) type name;
#define DRIVER_AREA_DECLARE(type, name, count, offset) type name[count];

typedef struct _DriverPrivate {
  DRIVER_PRIVATE_FIELDS(DRIVER_FIELD_DECLARE, DRIVER_AREA_DECLARE)
} DriverPrivate;

#undef DRIVER_FIELD_DECLARE
#undef DRIVER_AREA_DECLARE

typedef struct _DriverDevmode {
  DEVMODEW dm;
  DriverPrivate priv;
} DriverDevmode;

#define DRIVER_FIELD_CHECK(type, name, offset)                                         \
  static_assert(offsetof(DriverPrivate, name) == (offset), "DriverPrivate::" #name); \
  static_assert(offsetof(DriverDevmode, priv.name) == DRIVER_PUBLIC_SIZE + (offset),  \
                "DriverDevmode::" #name);
#define DRIVER_AREA_CHECK(type, name, count, offset) DRIVER_FIELD_CHECK(type, name, offset)
DRIVER_PRIVATE_FIELDS(DRIVER_FIELD_CHECK, DRIVER_AREA_CHECK)
#undef DRIVER_FIELD_CHECK
#undef DRIVER_AREA_CHECK

static_assert(sizeof(DEVMODEW) == DRIVER_PUBLIC_SIZE, "public part");
static_assert(sizeof(DriverPrivate) == DRIVER_EXTRA_SIZE, "private part");
static_assert(sizeof(DriverDevmode) == DRIVER_DEVMODE_SIZE, "whole record");
static_assert(offsetof(DriverDevmode, priv) == DRIVER_PUBLIC_SIZE, "private part follows DEVMODEW");

// Run-time description of one private field, for layout checks and field-wise comparison.
struct DriverFieldInfo {
  const char* name;
  uint16_t offset;  // private offset
  uint16_t size;    // bytes
};

// Every private field, reserved areas included, in offset order.
std::span<const DriverFieldInfo> DriverPrivateFieldTable();

// Public sizes that the size conversion understands and the dmSpecVersion each one carries.
struct PublicDevmodeSize {
  WORD size;
  WORD specVersion;
};
inline constexpr PublicDevmodeSize kPublicDevmodeSizes[] = {
    {188, 0x0320},  // ends after dmDisplayFrequency
    {212, 0x0400},  // ends after dmReserved2
    {220, 0x0401},  // the full DEVMODEW
};

// The dmSpecVersion of a public size, or 0 for a size that is not one of the three.
WORD SpecVersionForPublicSize(WORD size);

// True when the devmode's header is this driver's: 220 + 1,512 bytes, spec 0x401, driver 0x500.
bool IsDriverDevmodeHeader(const DEVMODEW& dm);

// N-up modes 0..6: logical pages per side and the two grid counts.
struct NupModeInfo {
  LONG pages;
  LONG gridA;
  LONG gridB;
};
inline constexpr NupModeInfo kNupModeTable[7] = {
    {1, 1, 1}, {2, 1, 2}, {4, 2, 2}, {6, 2, 3}, {8, 2, 4}, {9, 3, 3}, {16, 4, 4},
};

// Poster sizes 0..3 and the pages each gives; -1 is the custom grid.
inline constexpr LONG kPosterPagesTable[4] = {2, 4, 9, -1};

// Sets NupPages, NupGridA and NupGridB from NupMode (mode 0's values for a mode out of range).
void DeriveNupFields(DriverPrivate& priv);
// Sets PosterPages from PosterSize (size 0's value for a size out of range).
void DerivePosterPages(DriverPrivate& priv);

// Check byte that follows the n command bytes of a colour-matching record: 0x55 minus the byte
// sum, modulo 256.
BYTE ColorMatchCheckByte(std::span<const BYTE> bytes);

// Stores a colour-matching record (bytes plus check byte) into one of the two command areas;
// false, with the area emptied, when the bytes and their check byte do not fit.
bool StoreColorMatchRecord(BYTE (&area)[256], SHORT& length, std::span<const BYTE> bytes);
