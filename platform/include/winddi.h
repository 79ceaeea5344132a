// The graphics engine's driver interface: the records the engine and a graphics DLL hand each
// other, the DDI function indices and hook bits, and the engine services a driver calls back.
//
// Layouts are those of 64-bit Windows; the records a driver reads fields of are checked with
// static_asserts so that driver code compiled here sees what it would see there.
#pragma once
#include <windows.h>
#include <zrkv/api.h>

// Defines the contract between the graphics engine and a driver DLL. The driver's enable entry
// point hands back a table of index and function pairs, and the engine then calls through it:
// first to create a device and fill its capability records, then to create a surface, then for
// documents, pages and drawing. Each drawing hook receives engine-owned objects for surface, clip,
// brush, text or path, which the driver reads directly or walks with the engine services declared
// near the end. The asserts that close the header pin the record layouts, so a field added or
// reordered there breaks the build instead of the driver.
DECLARE_HANDLE(HBM);
DECLARE_HANDLE(HDEV);
DECLARE_HANDLE(HSURF);
// DHSURF and DHPDEV are the driver's own values, usually pointers to its private state. The engine
// stores them and passes them back, while HSURF and HDEV are the engine's handles for the same two
// objects.
DECLARE_HANDLE(DHSURF);
DECLARE_HANDLE(DHPDEV);
DECLARE_HANDLE(HDRVOBJ);

// Windows declares PFN as returning LONG_PTR; it is only ever a holder that is cast to the real
// hook type, and void(*)() is the one function type that casts to every other without a
// -Wcast-function-type warning in driver tables.
typedef void(APIENTRY *PFN)();

typedef LONG FIX, *PFIX;
// Two ternary raster operations in one word: the low byte applies where the mask bit is 1, the
// next byte where it is 0. 0xCCCC copies the source everywhere; 0xAACC copies it where the mask is
// 1 and keeps the destination elsewhere.
typedef ULONG ROP4;
// Two binary raster operations: the low byte is the foreground mix and the next byte the
// background mix. 0x0D0D is R2_COPYPEN (13) for both.
typedef ULONG MIX;
typedef ULONG HGLYPH, *PHGLYPH;
typedef ULONG IDENT;
typedef FLOAT FLOATL, *PFLOATL;
// A decimal with four implied places, so 0.3127 is stored as 3127 and a gamma of 2.0 as 20000.
typedef LONG LDECI4;

#define HGLYPH_INVALID ((HGLYPH)-1)
// The failure value for calls that return a count or a code as a ULONG. Test for it before using
// the result as a count, because it is nonzero and would read as about four billion.
#define DDI_ERROR 0xFFFFFFFF

// 28.4 fixed point: the low four bits are the fraction.
#define FIX_SHIFT 4
#define FIX_ONE 16
// 3 becomes 48. Only whole numbers from -134217728 to 134217727 fit, because four of the 32 bits
// go to the fraction.
#define LTOFX(x) ((FIX)((x) << FIX_SHIFT))
// The shift keeps the sign and rounds down, not towards zero: 47 (2 15/16) gives 2, but -1 (-1/16)
// gives -1. FXTOLFLOOR is the same expression under a name that says so.
#define FXTOL(x) ((LONG)((x) >> FIX_SHIFT))
#define FXTOLFLOOR(x) ((LONG)((x) >> FIX_SHIFT))
// Adding 15 carries any nonzero fraction into the next whole number: 33 (2 1/16) becomes 48 and
// gives 3, while 32 (exactly 2) becomes 47 and still gives 2.
#define FXTOLCEILING(x) ((LONG)(((x) + 15) >> FIX_SHIFT))
// Keeps one fraction bit, adds a half and drops the bit, so halves go up: 40 (2.5) gives 5, then
// 6, then 3, and -40 (-2.5) gives -5, then -4, then -2. Shifting before adding means that values
// near the top of the range do not overflow.
#define FXTOLROUND(x) ((LONG)((((x) >> 3) + 1) >> 1))

// Two readings of the same four bytes, with no conversion between them. Nothing in the union says
// which member is live; for line attributes LA_GEOMETRIC decides. Reading l after e was stored
// gives the float's bit pattern, not its value.
typedef union _FLOAT_LONG {
  FLOATL e;
  LONG l;
} FLOAT_LONG, *PFLOAT_LONG;

typedef struct _POINTFIX {
  FIX x;
  FIX y;
} POINTFIX, *PPOINTFIX;

typedef struct _RECTFX {
  FIX xLeft;
  FIX yTop;
  FIX xRight;
  FIX yBottom;
} RECTFX, *PRECTFX;

typedef struct _POINTE {
  FLOATL x;
  FLOATL y;
} POINTE, *PPOINTE;

// Each coordinate is a 64-bit integer, so a point takes 16 bytes, twice a POINTFIX. It keeps far
// more fraction bits than 28.4, which matters when many advances are added up.
typedef struct _POINTQF {
  LARGE_INTEGER x;
  LARGE_INTEGER y;
} POINTQF, *PPOINTQF;

// ---------------------------------------------------------------------------------------------
// Driver entry

typedef struct _DRVFN {
  // One of the INDEX_ values. Four bytes of padding follow it, so the pointer sits at offset 8.
  ULONG iFunc;
  PFN pfn;
} DRVFN, *PDRVFN;

// Filled by the driver in its enable entry point: c is the number of entries that pdrvfn points
// to. The engine finds a hook by its iFunc, not by its place in the table, so entries may come in
// any order and hooks the driver lacks are simply left out.
typedef struct tagDRVENABLEDATA {
  ULONG iDriverVersion;
  ULONG c;
  DRVFN *pdrvfn;
} DRVENABLEDATA, *PDRVENABLEDATA;

#define DDI_DRIVER_VERSION_NT4 0x00020000
// The major version is in the high 16 bits and later revisions have larger values, so versions can
// be compared as plain numbers: 0x00030100 is above 0x00030000.
#define DDI_DRIVER_VERSION_SP3 0x00020003
#define DDI_DRIVER_VERSION_NT5 0x00030000
#define DDI_DRIVER_VERSION_NT5_01 0x00030100
#define DDI_DRIVER_VERSION_NT5_01_SP1 0x00030101

#define ENGINE_VERSION_NT4 0x00020000
#define ENGINE_VERSION_NT5 0x00030000

#define DRVQUERY_USERMODE 0x00000001

// DDI function indices.
#define INDEX_DrvEnablePDEV 0L
// These numbers are part of the binary interface and must not be renumbered. They have holes at 9,
// 21, 36, 39, 63 and 77 to 84, so code that walks the range must accept indices that have no name
// here.
#define INDEX_DrvCompletePDEV 1L
#define INDEX_DrvDisablePDEV 2L
#define INDEX_DrvEnableSurface 3L
#define INDEX_DrvDisableSurface 4L
#define INDEX_DrvAssertMode 5L
#define INDEX_DrvOffset 6L
#define INDEX_DrvResetPDEV 7L
#define INDEX_DrvDisableDriver 8L
#define INDEX_DrvCreateDeviceBitmap 10L
#define INDEX_DrvDeleteDeviceBitmap 11L
#define INDEX_DrvRealizeBrush 12L
#define INDEX_DrvDitherColor 13L
#define INDEX_DrvStrokePath 14L
#define INDEX_DrvFillPath 15L
#define INDEX_DrvStrokeAndFillPath 16L
#define INDEX_DrvPaint 17L
#define INDEX_DrvBitBlt 18L
#define INDEX_DrvCopyBits 19L
#define INDEX_DrvStretchBlt 20L
#define INDEX_DrvSetPalette 22L
#define INDEX_DrvTextOut 23L
#define INDEX_DrvEscape 24L
#define INDEX_DrvDrawEscape 25L
#define INDEX_DrvQueryFont 26L
#define INDEX_DrvQueryFontTree 27L
#define INDEX_DrvQueryFontData 28L
#define INDEX_DrvSetPointerShape 29L
#define INDEX_DrvMovePointer 30L
#define INDEX_DrvLineTo 31L
#define INDEX_DrvSendPage 32L
#define INDEX_DrvStartPage 33L
#define INDEX_DrvEndDoc 34L
#define INDEX_DrvStartDoc 35L
#define INDEX_DrvGetGlyphMode 37L
#define INDEX_DrvSynchronize 38L
#define INDEX_DrvSaveScreenBits 40L
#define INDEX_DrvGetModes 41L
#define INDEX_DrvFree 42L
#define INDEX_DrvDestroyFont 43L
#define INDEX_DrvQueryFontCaps 44L
#define INDEX_DrvLoadFontFile 45L
#define INDEX_DrvUnloadFontFile 46L
#define INDEX_DrvFontManagement 47L
#define INDEX_DrvQueryTrueTypeTable 48L
#define INDEX_DrvQueryTrueTypeOutline 49L
#define INDEX_DrvGetTrueTypeFile 50L
#define INDEX_DrvQueryFontFile 51L
#define INDEX_DrvMovePanning 52L
#define INDEX_DrvQueryAdvanceWidths 53L
#define INDEX_DrvSetPixelFormat 54L
#define INDEX_DrvDescribePixelFormat 55L
#define INDEX_DrvSwapBuffers 56L
#define INDEX_DrvStartBanding 57L
#define INDEX_DrvNextBand 58L
#define INDEX_DrvGetDirectDrawInfo 59L
#define INDEX_DrvEnableDirectDraw 60L
#define INDEX_DrvDisableDirectDraw 61L
#define INDEX_DrvQuerySpoolType 62L
#define INDEX_DrvIcmCreateColorTransform 64L
#define INDEX_DrvIcmDeleteColorTransform 65L
#define INDEX_DrvIcmCheckBitmapBits 66L
#define INDEX_DrvIcmSetDeviceGammaRamp 67L
#define INDEX_DrvGradientFill 68L
#define INDEX_DrvStretchBltROP 69L
#define INDEX_DrvPlgBlt 70L
#define INDEX_DrvAlphaBlend 71L
#define INDEX_DrvSynthesizeFont 72L
#define INDEX_DrvGetSynthesizedFontFiles 73L
#define INDEX_DrvTransparentBlt 74L
#define INDEX_DrvQueryPerBandInfo 75L
#define INDEX_DrvQueryDeviceSupport 76L
#define INDEX_DrvDeriveSurface 85L
#define INDEX_DrvQueryGlyphAttrs 86L
#define INDEX_DrvNotify 87L
#define INDEX_DrvSynchronizeSurface 88L
#define INDEX_DrvResetDevice 89L
// The highest index, not a count: an array indexed by these values needs INDEX_LAST + 1, or 90,
// entries.
#define INDEX_LAST 89L

// Hook bits given to EngAssociateSurface: which drawing calls the driver takes for a surface.
#define HOOK_BITBLT 0x00000001
// A hook bit says that the driver wants the call for one surface; the function itself comes from
// the table of DRVFN entries. The two sets are numbered separately: StretchBlt is bit 0x2 here and
// index 20 there.
#define HOOK_STRETCHBLT 0x00000002
#define HOOK_PLGBLT 0x00000004
#define HOOK_TEXTOUT 0x00000008
#define HOOK_PAINT 0x00000010
#define HOOK_STROKEPATH 0x00000020
#define HOOK_FILLPATH 0x00000040
#define HOOK_STROKEANDFILLPATH 0x00000080
#define HOOK_LINETO 0x00000100
#define HOOK_COPYBITS 0x00000400
#define HOOK_MOVEPANNING 0x00000800
#define HOOK_SYNCHRONIZE 0x00001000
#define HOOK_STRETCHBLTROP 0x00002000
#define HOOK_SYNCHRONIZEACCESS 0x00004000
#define HOOK_TRANSPARENTBLT 0x00008000
#define HOOK_ALPHABLEND 0x00010000
#define HOOK_GRADIENTFILL 0x00020000
// The union of the bits above except HOOK_MOVEPANNING (0x0800) and HOOK_SYNCHRONIZEACCESS
// (0x4000). Masking a hook word with it therefore drops those two.
#define HOOK_FLAGS 0x0003B5FF

// ---------------------------------------------------------------------------------------------
// Device description

typedef struct _CIECHROMA {
  LDECI4 x;
  LDECI4 y;
  LDECI4 Y;
} CIECHROMA;

// Seven chromaticities of 12 bytes and nine single values of 4 make the 120 bytes asserted below.
// With no pointers or 64-bit fields, the record only needs four-byte alignment, which lets it
// start at offset 108 in GDIINFO.
typedef struct _COLORINFO {
  CIECHROMA Red;
  CIECHROMA Green;
  CIECHROMA Blue;
  CIECHROMA Cyan;
  CIECHROMA Magenta;
  CIECHROMA Yellow;
  CIECHROMA AlignmentWhite;
  LDECI4 RedGamma;
  LDECI4 GreenGamma;
  LDECI4 BlueGamma;
  LDECI4 MagentaInCyanDye;
  LDECI4 YellowInCyanDye;
  LDECI4 CyanInMagentaDye;
  LDECI4 YellowInMagentaDye;
  LDECI4 CyanInYellowDye;
  LDECI4 MagentaInYellowDye;
} COLORINFO, *PCOLORINFO;

// The driver fills this while creating a device; it arrives there as the untyped pdevcaps buffer
// of cjCaps bytes. Treat cjCaps as the limit for writing, since the caller decides how much room
// there is.
typedef struct _GDIINFO {
  ULONG ulVersion;
  ULONG ulTechnology;
  ULONG ulHorzSize;
  ULONG ulVertSize;
  ULONG ulHorzRes;
  ULONG ulVertRes;
  ULONG cBitsPixel;
  ULONG cPlanes;
  ULONG ulNumColors;
  ULONG flRaster;
  ULONG ulLogPixelsX;
  ULONG ulLogPixelsY;
  ULONG flTextCaps;
  ULONG ulDACRed;
  ULONG ulDACGreen;
  ULONG ulDACBlue;
  ULONG ulAspectX;
  ULONG ulAspectY;
  ULONG ulAspectXY;
  // The x and y steps are numerators over denStyleStep. They set how far a cosmetic line's dash
  // pattern advances per pixel in each direction, so dashes can look equally long on devices whose
  // pixels are not square.
  LONG xStyleStep;
  LONG yStyleStep;
  LONG denStyleStep;
  POINTL ptlPhysOffset;
  SIZEL szlPhysSize;
  ULONG ulNumPalReg;
  COLORINFO ciDevice;
  ULONG ulDevicePelsDPI;
  ULONG ulPrimaryOrder;
  ULONG ulHTPatternSize;
  ULONG ulHTOutputFormat;
  ULONG flHTFlags;
  ULONG ulVRefresh;
  ULONG ulBltAlignment;
  ULONG ulPanningHorzRes;
  ULONG ulPanningVertRes;
  ULONG xPanningAlignment;
  ULONG yPanningAlignment;
  // The custom pattern's size and its three tables count only when ulHTPatternSize is
  // HT_PATSIZE_USER; the other settings select a built-in pattern.
  ULONG cxHTPat;
  ULONG cyHTPat;
  LPBYTE pHTPatA;
  LPBYTE pHTPatB;
  LPBYTE pHTPatC;
  ULONG flShadeBlend;
  ULONG ulPhysicalPixelCharacteristics;
  ULONG ulPhysicalPixelGamma;
} GDIINFO, *PGDIINFO;

// The second record filled during device creation, bounded by cjDevInfo. Three 92-byte LOGFONTWs
// follow the first flag word, at offsets 4, 96 and 188, so cFonts lands at 280.
typedef struct tagDEVINFO {
  FLONG flGraphicsCaps;
  LOGFONTW lfDefaultFont;
  LOGFONTW lfAnsiVarFont;
  LOGFONTW lfAnsiFixFont;
  ULONG cFonts;
  ULONG iDitherFormat;
  USHORT cxDither;
  USHORT cyDither;
  // The driver makes this palette with EngCreatePalette and stays its owner, so it deletes it with
  // EngDeletePalette when the device is disabled. Two USHORTs end at 292, and the handle is padded
  // up to 296.
  HPALETTE hpalDefault;
  FLONG flGraphicsCaps2;
} DEVINFO, *PDEVINFO;

#define GDI_DRIVER_VERSION 0x4000

// flGraphicsCaps
#define GCAPS_BEZIERS 0x00000001
#define GCAPS_GEOMETRICWIDE 0x00000002
#define GCAPS_ALTERNATEFILL 0x00000004
#define GCAPS_WINDINGFILL 0x00000008
#define GCAPS_HALFTONE 0x00000010
#define GCAPS_COLOR_DITHER 0x00000020
#define GCAPS_HORIZSTRIKE 0x00000040
#define GCAPS_VERTSTRIKE 0x00000080
#define GCAPS_OPAQUERECT 0x00000100
#define GCAPS_VECTORFONT 0x00000200
#define GCAPS_MONO_DITHER 0x00000400
#define GCAPS_ASYNCCHANGE 0x00000800
#define GCAPS_ASYNCMOVE 0x00001000
#define GCAPS_DONTJOURNAL 0x00002000
#define GCAPS_DIRECTDRAW 0x00004000
#define GCAPS_ARBRUSHOPAQUE 0x00008000
#define GCAPS_PANNING 0x00010000
#define GCAPS_HIGHRESTEXT 0x00040000
#define GCAPS_PALMANAGED 0x00080000
#define GCAPS_DITHERONREALIZE 0x00200000
#define GCAPS_NO64BITMEMACCESS 0x00400000
#define GCAPS_FORCEDITHER 0x00800000
#define GCAPS_GRAY16 0x01000000
#define GCAPS_ICM 0x02000000
#define GCAPS_CMYKCOLOR 0x04000000
#define GCAPS_LAYERED 0x08000000
#define GCAPS_ARBRUSHTEXT 0x10000000
#define GCAPS_SCREENPRECISION 0x20000000
#define GCAPS_FONT_RASTERIZER 0x40000000
#define GCAPS_NUP 0x80000000

// ulPrimaryOrder
#define PRIMARY_ORDER_ABC 0
#define PRIMARY_ORDER_ACB 1
#define PRIMARY_ORDER_BAC 2
#define PRIMARY_ORDER_BCA 3
#define PRIMARY_ORDER_CBA 4
#define PRIMARY_ORDER_CAB 5

// ulHTPatternSize
#define HT_PATSIZE_2x2 0
// An n by n pattern has the value n - 2 and its _M variant n - 1: 8x8 is 6 and 7, 16x16 is 14 and
// 15. The rule ends at 16x16; the supercell and user entries just continue the count.
#define HT_PATSIZE_2x2_M 1
#define HT_PATSIZE_4x4 2
#define HT_PATSIZE_4x4_M 3
#define HT_PATSIZE_6x6 4
#define HT_PATSIZE_6x6_M 5
#define HT_PATSIZE_8x8 6
#define HT_PATSIZE_8x8_M 7
#define HT_PATSIZE_10x10 8
#define HT_PATSIZE_10x10_M 9
#define HT_PATSIZE_12x12 10
#define HT_PATSIZE_12x12_M 11
#define HT_PATSIZE_14x14 12
#define HT_PATSIZE_14x14_M 13
#define HT_PATSIZE_16x16 14
#define HT_PATSIZE_16x16_M 15
#define HT_PATSIZE_SUPERCELL 16
#define HT_PATSIZE_SUPERCELL_M 17
#define HT_PATSIZE_USER 18
#define HT_PATSIZE_MAX_INDEX HT_PATSIZE_USER
// The default is 17, not 0. A GDIINFO that is merely zeroed asks for the 2x2 pattern.
#define HT_PATSIZE_DEFAULT HT_PATSIZE_SUPERCELL_M

// ulHTOutputFormat
#define HT_FORMAT_1BPP 0
// These codes skip 1 and do not match the BMF_ surface formats: 8 bits per pixel is 4 here but
// BMF_8BPP is 3, and 24 bits is 6 against 5. Translate between the two sets by case, not by
// assignment.
#define HT_FORMAT_4BPP 2
#define HT_FORMAT_4BPP_IRGB 3
#define HT_FORMAT_8BPP 4
#define HT_FORMAT_16BPP 5
#define HT_FORMAT_24BPP 6
#define HT_FORMAT_32BPP 7

// flHTFlags
#define HT_FLAG_SQUARE_DEVICE_PEL 0x00000001
#define HT_FLAG_HAS_BLACK_DYE 0x00000002
#define HT_FLAG_ADDITIVE_PRIMS 0x00000004
#define HT_FLAG_USE_8BPP_BITMASK 0x00000008
#define HT_FLAG_INK_HIGH_ABSORPTION 0x00000010
// A two-bit field, not a single flag: the possible values are 0x00, 0x20, 0x40 and 0x60. Compare
// the masked value, since a plain nonzero test cannot tell the last three apart.
#define HT_FLAG_INK_ABSORPTION_INDICES 0x00000060
#define HT_FLAG_DO_DEVCLR_XFORM 0x00000080
#define HT_FLAG_OUTPUT_CMY 0x00000100
#define HT_FLAG_PRINT_DRAFT_MODE 0x00000200
#define HT_FLAG_INVERT_8BPP_BITMASK_IDX 0x00000400
// Covers the top byte of the flag word, which carries a number beside the flags. Mask with this
// and shift right by 24 to read it.
#define HT_FLAG_8BPP_CMY332_MASK 0xFF000000

// DrvDitherColor
#define DM_DEFAULT 0x00000001
#define DM_MONOCHROME 0x00000002
// The dither hook answers with one of these codes, not a BOOL, so zero is a normal answer: use the
// nearest solid colour. DCR_DRIVER says the driver wrote the dither itself, and DCR_HALFTONE
// leaves the work to the engine.
#define DCR_SOLID 0
#define DCR_DRIVER 1
#define DCR_HALFTONE 2

// ---------------------------------------------------------------------------------------------
// Surfaces

typedef struct _SURFOBJ {
  // The driver's own handle, given when a device surface or device bitmap is created. It is how a
  // hook gets from the SURFOBJ back to the driver's state for that surface.
  DHSURF dhsurf;
  HSURF hsurf;
  DHPDEV dhpdev;
  HDEV hdev;
  SIZEL sizlBitmap;
  ULONG cjBits;
  PVOID pvBits;
  // The topmost scan line, which is not always the lowest address. Row y starts at pvScan0 + y *
  // lDelta, and lDelta is negative for a bottom-up bitmap. With three rows of 8 bytes stored
  // bottom-up, pvScan0 is pvBits + 16 and lDelta is -8, so row 2 is at pvBits itself.
  PVOID pvScan0;
  LONG lDelta;
  ULONG iUniq;
  ULONG iBitmapFormat;
  USHORT iType;
  USHORT fjBitmap;
} SURFOBJ, *PSURFOBJ;

// iBitmapFormat
#define BMF_1BPP 1L
// Codes, not bit depths: a 24-bit surface has the value 5. The RLE, JPEG and PNG formats are
// compressed, so row addressing through lDelta does not apply to them.
#define BMF_4BPP 2L
#define BMF_8BPP 3L
#define BMF_16BPP 4L
#define BMF_24BPP 5L
#define BMF_32BPP 6L
#define BMF_4RLE 7L
#define BMF_8RLE 8L
#define BMF_JPEG 9L
#define BMF_PNG 10L

// fjBitmap and the fl of EngCreateBitmap
#define BMF_TOPDOWN 0x0001
// Asks for engine-allocated bits without clearing them, which saves time only if the caller then
// writes the whole bitmap.
#define BMF_NOZEROINIT 0x0002
#define BMF_DONTCACHE 0x0004
#define BMF_USERMEM 0x0008
#define BMF_KMSECTION 0x0010
#define BMF_NOTSYSMEM 0x0020
#define BMF_WINDOW_BLT 0x0040
#define BMF_UMPDMEM 0x0080
#define BMF_RESERVED 0xFF00

// iType
#define STYPE_BITMAP 0L
#define STYPE_DEVICE 1L
// The value 2 has no name here, so test for the exact type instead of treating the numbers as a
// range.
#define STYPE_DEVBITMAP 3L

// ---------------------------------------------------------------------------------------------
// Clipping

typedef struct _CLIPOBJ {
  ULONG iUniq;
  // The right and bottom edges are exclusive, as in other GDI rectangles: left 0 and right 10
  // cover pixels 0 to 9.
  RECTL rclBounds;
  // Look at this first. DC_TRIVIAL means that the drawing needs no clipping, DC_RECT that
  // rclBounds is the whole clip region, and DC_COMPLEX that rclBounds only encloses it and the
  // rectangles must be enumerated.
  BYTE iDComplexity;
  BYTE iFComplexity;
  BYTE iMode;
  BYTE fjOptions;
} CLIPOBJ, *PCLIPOBJ;

typedef struct _ENUMRECTS {
  ULONG c;
  // Really c rectangles long; the bound of 1 is a placeholder. A buffer for n rectangles needs 4 +
  // 16 * n bytes, so 132 for eight, and sizeof already includes the first one.
  RECTL arcl[1];
} ENUMRECTS, *PENUMRECTS;

// iDComplexity
#define DC_TRIVIAL 0
#define DC_RECT 1
#define DC_COMPLEX 3
// iFComplexity
#define FC_RECT 1
#define FC_RECT4 2
#define FC_COMPLEX 3
// iMode
#define TC_RECTANGLES 0
#define TC_PATHOBJ 2
// fjOptions
#define OC_BANK_CLIP 1
// CLIPOBJ_cEnumStart
#define CT_RECTANGLES 0L
#define CD_RIGHTDOWN 0x00000000
// Bit 0 means leftwards and bit 1 upwards, so LEFTUP is 1 | 2 = 3 and RIGHTDOWN is 0. The order
// matters when source and destination overlap: a copy must not overwrite pixels it has yet to
// read. CD_ANY is a separate bit for callers that do not care.
#define CD_LEFTDOWN 0x00000001
#define CD_LEFTWARDS 0x00000001
#define CD_RIGHTUP 0x00000002
#define CD_UPWARDS 0x00000002
#define CD_LEFTUP 0x00000003
#define CD_ANY 0x00000004

// ---------------------------------------------------------------------------------------------
// Brushes, colour translation and palettes

typedef struct _BRUSHOBJ {
  // 0xFFFFFFFF marks a brush that is not a solid colour. In that case the driver needs its
  // realized form, obtained through BRUSHOBJ_pvGetRbrush.
  ULONG iSolidColor;
  PVOID pvRbrush;
  FLONG flColorType;
} BRUSHOBJ, *PBRUSHOBJ;

// flColorType
#define BR_DEVICE_ICM 0x01
#define BR_HOST_ICM 0x02
#define BR_CMYKCOLOR 0x04
#define BR_ORIGCOLOR 0x08

// DrvRealizeBrush's iHatch: a solid colour to dither, the RGB colour in the low 24 bits.
#define RB_DITHERCOLOR 0x80000000L
// Brush colour words below this are the hatch styles; bitmap patterns come at or above it.
#define HS_DDI_MAX 6

typedef struct _XLATEOBJ {
  ULONG iUniq;
  // Choose the cheapest route from these flags: XO_TRIVIAL means that colours pass unchanged,
  // XO_TABLE that pulXlate can be indexed with the source value, below cEntries. Otherwise call
  // XLATEOBJ_iXlate for each colour.
  FLONG flXlate;
  USHORT iSrcType;
  USHORT iDstType;
  ULONG cEntries;
  ULONG *pulXlate;
} XLATEOBJ, *PXLATEOBJ;

// flXlate
#define XO_TRIVIAL 0x00000001
#define XO_TABLE 0x00000002
#define XO_TO_MONO 0x00000004
#define XO_FROM_CMYK 0x00000008
#define XO_DEVICE_ICM 0x00000010
#define XO_HOST_ICM 0x00000020
// XLATEOBJ_cGetPalette
#define XO_SRCPALETTE 1
#define XO_DESTPALETTE 2
#define XO_DESTDCPALETTE 3
#define XO_SRCBITFIELDS 4
#define XO_DESTBITFIELDS 5

typedef struct _PALOBJ {
  ULONG ulReserved;
} PALOBJ, *PPALOBJ;

// EngCreatePalette modes
#define PAL_INDEXED 0x00000001
// With this mode the three masks given to EngCreatePalette describe the pixel, for example 0xF800,
// 0x07E0 and 0x001F for 5-6-5. With PAL_INDEXED the colours come from the cColors entries of
// pulColors instead.
#define PAL_BITFIELDS 0x00000002
#define PAL_RGB 0x00000004
#define PAL_BGR 0x00000008
#define PAL_CMYK 0x00000010

// Colour adjustment is a GDI record the DDI passes through; wingdi.h may bring it first.
#ifndef CA_NEGATIVE
typedef struct tagCOLORADJUSTMENT {
  WORD caSize;
  WORD caFlags;
  WORD caIlluminantIndex;
  WORD caRedGamma;
  WORD caGreenGamma;
  WORD caBlueGamma;
  WORD caReferenceBlack;
  WORD caReferenceWhite;
  SHORT caContrast;
  SHORT caBrightness;
  SHORT caColorfulness;
  SHORT caRedGreenTint;
} COLORADJUSTMENT, *PCOLORADJUSTMENT, *LPCOLORADJUSTMENT;
// Also the guard tested above, since the preprocessor cannot see a typedef. A header that supplies
// this record first must define the macro too, or the struct is declared twice.
#define CA_NEGATIVE 0x0001
#define CA_LOG_FILTER 0x0002
#endif

// ---------------------------------------------------------------------------------------------
// Text

typedef struct _GLYPHBITS {
  // Offset from the glyph's position to the bitmap's upper-left corner. A glyph placed at (100,
  // 50) with origin (1, -9) has its first pixel at (101, 41).
  POINTL ptlOrigin;
  SIZEL sizlBitmap;
  // The glyph's rows, running past the declared bound. Monochrome rows are padded to whole bytes,
  // unlike the four-byte rows of ordinary bitmaps: 10 pixels by 12 rows take 2 * 12 = 24 bytes.
  // Size a buffer from offsetof(aj), 16, because sizeof is 20 with its padding.
  BYTE aj[1];
} GLYPHBITS;

typedef struct _PATHOBJ {
  FLONG fl;
  ULONG cCurves;
} PATHOBJ, *PPATHOBJ;

// Carries no tag. The mode used to fetch the glyph decides the member: pgb for FO_GLYPHBITS and
// ppo for FO_PATHOBJ. Using the wrong one treats one record as the other.
typedef union _GLYPHDEF {
  GLYPHBITS *pgb;
  PATHOBJ *ppo;
} GLYPHDEF;

typedef struct _GLYPHPOS {
  HGLYPH hg;
  GLYPHDEF *pgdf;
  POINTL ptl;
} GLYPHPOS, *PGLYPHPOS;

typedef struct _GLYPHDATA {
  GLYPHDEF gdf;
  HGLYPH hg;
  // The FIX metrics are in 28.4, so an advance of 8.5 pixels is stored as 136. Shift or round them
  // before mixing them with the whole-pixel rclInk.
  FIX fxD;
  FIX fxA;
  FIX fxAB;
  FIX fxInkTop;
  FIX fxInkBottom;
  RECTL rclInk;
  POINTQF ptqD;
} GLYPHDATA;

typedef struct _STROBJ {
  ULONG cGlyphs;
  FLONG flAccel;
  // When nonzero, the constant advance between characters, so later positions follow from the
  // first: starting at x = 100 with an increment of 8, the fourth glyph is at 124. Zero means that
  // each glyph has its own position.
  ULONG ulCharInc;
  RECTL rclBkGround;
  // May be null, in which case the glyphs have to be fetched in batches with STROBJ_bEnum. When it
  // is set, it covers the whole string.
  GLYPHPOS *pgp;
  LPWSTR pwszOrg;
} STROBJ, *PSTROBJ;

// flAccel
#define SO_FLAG_DEFAULT_PLACEMENT 0x00000001
#define SO_HORIZONTAL 0x00000002
#define SO_VERTICAL 0x00000004
#define SO_REVERSED 0x00000008
#define SO_ZERO_BEARINGS 0x00000010
#define SO_CHAR_INC_EQUAL_BM_BASE 0x00000020
#define SO_MAXEXT_EQUAL_BM_SIDE 0x00000040
#define SO_DO_NOT_SUBSTITUTE_DEVICE_FONT 0x00000080
#define SO_GLYPHINDEX_TEXTOUT 0x00000100
#define SO_ESC_NOT_ORIENT 0x00000200
#define SO_DXDY 0x00000400
#define SO_CHARACTER_EXTRA 0x00000800
#define SO_BREAK_EXTRA 0x00001000

typedef struct _FONTOBJ {
  ULONG iUniq;
  ULONG iFace;
  ULONG cxMax;
  FLONG flFontType;
  ULONG_PTR iTTUniq;
  ULONG_PTR iFile;
  SIZE sizLogResPpi;
  ULONG ulStyleSize;
  // Room for the driver that draws with the font to hang its own data on. The engine does not
  // interpret it, so the driver frees it when told that the font is being destroyed.
  PVOID pvConsumer;
  PVOID pvProducer;
} FONTOBJ, *PFONTOBJ;

// flFontType
#define FO_TYPE_RASTER 0x00000001
#define FO_TYPE_DEVICE 0x00000002
#define FO_TYPE_TRUETYPE 0x00000004
#define FO_TYPE_OPENTYPE 0x00000008
#define FO_SIM_BOLD 0x00002000
#define FO_SIM_ITALIC 0x00004000
#define FO_EM_HEIGHT 0x00008000
#define FO_GRAY16 0x00010000
#define FO_NOGRAY16 0x00020000
#define FO_NOHINTS 0x00040000
#define FO_NO_CHOICE 0x00080000
#define FO_CFF 0x00100000
#define FO_POSTSCRIPT 0x00200000
#define FO_MULTIPLEMASTER 0x00400000
#define FO_VERT_FACE 0x00800000
#define FO_DBCS_FONT 0x01000000
#define FO_NOCLEARTYPE 0x02000000
#define FO_CLEARTYPE_X 0x10000000
#define FO_CLEARTYPE_Y 0x20000000
// FONTOBJ_cGetGlyphs
#define FO_HGLYPHS 0L
#define FO_GLYPHBITS 1L
#define FO_PATHOBJ 2L

typedef struct _XFORMOBJ {
  ULONG ulReserved;
} XFORMOBJ, *PXFORMOBJ;

// A point maps to x' = x * eM11 + y * eM21 + eDx and y' = x * eM12 + y * eM22 + eDy. With eM11 =
// 2, eM21 = 0 and eDx = 5, x = 10 becomes 25.
typedef struct _XFORML {
  FLOATL eM11;
  FLOATL eM12;
  FLOATL eM21;
  FLOATL eM22;
  FLOATL eDx;
  FLOATL eDy;
} XFORML, *PXFORML;

// XFORMOBJ_iGetXform results
#define GX_IDENTITY 0L
// The results run from simplest to most general, so a driver can take a shortcut for low values
// and do the full matrix for GX_GENERAL. Failure is reported as DDI_ERROR, which must be ruled out
// before any such comparison.
#define GX_OFFSET 1L
#define GX_SCALE 2L
#define GX_GENERAL 3L
// XFORMOBJ_bApplyXform modes
#define XF_LTOL 0L
// The mode also fixes the point types. The LTOL modes use whole POINTL coordinates on both sides,
// while XF_LTOFX writes POINTFIX: under an identity transform 3 comes out as 48.
#define XF_INV_LTOL 1L
#define XF_LTOFX 2L
#define XF_INV_FXTOL 3L

// ---------------------------------------------------------------------------------------------
// Paths and lines

typedef struct _PATHDATA {
  FLONG flags;
  // The number of points, not of segments. With PD_BEZIERS they come in threes after the start
  // point, so a record that begins a subpath with 7 points holds the start and two curves.
  ULONG count;
  POINTFIX *pptfx;
} PATHDATA, *PPATHDATA;

// PATHDATA flags
#define PD_BEGINSUBPATH 0x00000001
#define PD_ENDSUBPATH 0x00000002
#define PD_RESETSTYLE 0x00000004
#define PD_CLOSEFIGURE 0x00000008
#define PD_BEZIERS 0x00000010
// The union of the five flags above, usable as a mask for record flags. A new PD_ bit has to be
// added here as well.
#define PD_ALL (PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_RESETSTYLE | PD_CLOSEFIGURE | PD_BEZIERS)

// PATHOBJ fl
#define PO_BEZIERS 0x00000001
#define PO_ELLIPSE 0x00000002
#define PO_ALL_INTEGERS 0x00000004
#define PO_ENUM_AS_INTEGERS 0x00000008

typedef struct _LINEATTRS {
  // Read this before the union fields: with LA_GEOMETRIC the width and style lengths are floats in
  // e, without it they are integers in l.
  FLONG fl;
  ULONG iJoin;
  ULONG iEndCap;
  FLOAT_LONG elWidth;
  FLOATL eMiterLimit;
  ULONG cstyle;
  PFLOAT_LONG pstyle;
  // Where in the dash pattern the line starts. It lets a pattern continue from one call to the
  // next instead of starting again at the first dash.
  FLOAT_LONG elStyleState;
} LINEATTRS, *PLINEATTRS;

// LINEATTRS fl
#define LA_GEOMETRIC 0x00000001
#define LA_ALTERNATE 0x00000002
#define LA_STARTGAP 0x00000004
#define LA_STYLED 0x00000008
// iJoin
#define JOIN_ROUND 0L
#define JOIN_BEVEL 1L
#define JOIN_MITER 2L
// iEndCap
#define ENDCAP_ROUND 0L
#define ENDCAP_SQUARE 1L
#define ENDCAP_BUTT 2L

// DrvFillPath flOptions
#define FP_ALTERNATEMODE 1L
// The modes differ where figures overlap. For two nested squares drawn in the same direction, the
// inner area has winding count 2: winding mode fills it, while alternate mode sees an even number
// of crossings and leaves a hole.
#define FP_WINDINGMODE 2L

// DrvEndDoc fl
#define ED_ABORTDOC 0x00000001

// EngAllocMem
#define FL_ZERO_MEMORY 0x00000001
#define FL_NONPAGED_MEMORY 0x00000002

// ---------------------------------------------------------------------------------------------
// The hooks a graphics DLL implements

typedef BOOL(APIENTRY *PFN_DrvEnableDriver)(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA *pded);
// Returns the driver's handle for the new device, or null on failure. The engine's hdev is not
// complete yet at this point; the driver gets the usable one in DrvCompletePDEV and should keep
// that for later engine calls.
typedef DHPDEV(APIENTRY *PFN_DrvEnablePDEV)(DEVMODEW *pdm, LPWSTR pwszLogAddress, ULONG cPat,
                                            HSURF *phsurfPatterns, ULONG cjCaps, ULONG *pdevcaps,
                                            ULONG cjDevInfo, DEVINFO *pdi, HDEV hdev,
                                            LPWSTR pwszDeviceName, HANDLE hDriver);
typedef void(APIENTRY *PFN_DrvCompletePDEV)(DHPDEV dhpdev, HDEV hdev);
typedef void(APIENTRY *PFN_DrvDisablePDEV)(DHPDEV dhpdev);
// Called when a device is replaced by one with new settings, for instance between pages of a job.
// It is the chance to carry state from the old device to the new one before the old one is
// disabled.
typedef BOOL(APIENTRY *PFN_DrvResetPDEV)(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
// The usual order here is to create the surface, associate it with the device and its hook bits,
// and only then return its handle. Null reports failure.
typedef HSURF(APIENTRY *PFN_DrvEnableSurface)(DHPDEV dhpdev);
typedef void(APIENTRY *PFN_DrvDisableSurface)(DHPDEV dhpdev);
typedef void(APIENTRY *PFN_DrvDisableDriver)(void);
// Has no INDEX_ value: like the enable entry point, it is found by its exported name and not
// through the driver's table.
typedef BOOL(APIENTRY *PFN_DrvQueryDriverInfo)(DWORD dwMode, PVOID pBuffer, DWORD cbBuf,
                                               PDWORD pcbNeeded);
typedef BOOL(APIENTRY *PFN_DrvStartDoc)(SURFOBJ *pso, LPWSTR pwszDocName, DWORD dwJobId);
typedef BOOL(APIENTRY *PFN_DrvEndDoc)(SURFOBJ *pso, FLONG fl);
typedef BOOL(APIENTRY *PFN_DrvStartPage)(SURFOBJ *pso);
typedef BOOL(APIENTRY *PFN_DrvSendPage)(SURFOBJ *pso);
typedef BOOL(APIENTRY *PFN_DrvStartBanding)(SURFOBJ *pso, POINTL *pptl);
// Sends the finished band and writes the origin of the next one to pptl, or (-1, -1) when the page
// is done. The page's drawing is replayed for each band, so hooks must expect the same calls again
// with a different origin.
typedef BOOL(APIENTRY *PFN_DrvNextBand)(SURFOBJ *pso, POINTL *pptl);
typedef ULONG(APIENTRY *PFN_DrvEscape)(SURFOBJ *pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut,
                                       PVOID pvOut);
typedef ULONG(APIENTRY *PFN_DrvDrawEscape)(SURFOBJ *pso, ULONG iEsc, CLIPOBJ *pco, RECTL *prcl,
                                           ULONG cjIn, PVOID pvIn);
typedef BOOL(APIENTRY *PFN_DrvBitBlt)(SURFOBJ *psoTrg, SURFOBJ *psoSrc, SURFOBJ *psoMask,
                                      CLIPOBJ *pco, XLATEOBJ *pxlo, RECTL *prclTrg, POINTL *pptlSrc,
                                      POINTL *pptlMask, BRUSHOBJ *pbo, POINTL *pptlBrush, ROP4 rop4);
typedef BOOL(APIENTRY *PFN_DrvCopyBits)(SURFOBJ *psoDest, SURFOBJ *psoSrc, CLIPOBJ *pco,
                                        XLATEOBJ *pxlo, RECTL *prclDest, POINTL *pptlSrc);
typedef BOOL(APIENTRY *PFN_DrvStretchBlt)(SURFOBJ *psoDest, SURFOBJ *psoSrc, SURFOBJ *psoMask,
                                          CLIPOBJ *pco, XLATEOBJ *pxlo, COLORADJUSTMENT *pca,
                                          POINTL *pptlHTOrg, RECTL *prclDest, RECTL *prclSrc,
                                          POINTL *pptlMask, ULONG iMode);
typedef BOOL(APIENTRY *PFN_DrvStretchBltROP)(SURFOBJ *psoDest, SURFOBJ *psoSrc, SURFOBJ *psoMask,
                                             CLIPOBJ *pco, XLATEOBJ *pxlo, COLORADJUSTMENT *pca,
                                             POINTL *pptlHTOrg, RECTL *prclDest, RECTL *prclSrc,
                                             POINTL *pptlMask, ULONG iMode, BRUSHOBJ *pbo,
                                             DWORD rop4);
typedef BOOL(APIENTRY *PFN_DrvTextOut)(SURFOBJ *pso, STROBJ *pstro, FONTOBJ *pfo, CLIPOBJ *pco,
                                       RECTL *prclExtra, RECTL *prclOpaque, BRUSHOBJ *pboFore,
                                       BRUSHOBJ *pboOpaque, POINTL *pptlOrg, MIX mix);
typedef BOOL(APIENTRY *PFN_DrvPaint)(SURFOBJ *pso, CLIPOBJ *pco, BRUSHOBJ *pbo, POINTL *pptlBrushOrg,
                                     MIX mix);
typedef BOOL(APIENTRY *PFN_DrvStrokePath)(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, XFORMOBJ *pxo,
                                          BRUSHOBJ *pbo, POINTL *pptlBrushOrg, LINEATTRS *plineattrs,
                                          MIX mix);
typedef BOOL(APIENTRY *PFN_DrvFillPath)(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, BRUSHOBJ *pbo,
                                        POINTL *pptlBrushOrg, MIX mix, FLONG flOptions);
typedef BOOL(APIENTRY *PFN_DrvStrokeAndFillPath)(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco,
                                                 XFORMOBJ *pxo, BRUSHOBJ *pboStroke,
                                                 LINEATTRS *plineattrs, BRUSHOBJ *pboFill,
                                                 POINTL *pptlBrushOrg, MIX mixFill, FLONG flOptions);
typedef BOOL(APIENTRY *PFN_DrvLineTo)(SURFOBJ *pso, CLIPOBJ *pco, BRUSHOBJ *pbo, LONG x1, LONG y1,
                                      LONG x2, LONG y2, RECTL *prclBounds, MIX mix);
// Runs as a result of BRUSHOBJ_pvGetRbrush when the brush has no realization yet. The hook gets
// its memory from BRUSHOBJ_pvAllocRbrush, which ties the result to the brush so that later calls
// can reuse it.
typedef BOOL(APIENTRY *PFN_DrvRealizeBrush)(BRUSHOBJ *pbo, SURFOBJ *psoTarget, SURFOBJ *psoPattern,
                                            SURFOBJ *psoMask, XLATEOBJ *pxlo, ULONG iHatch);
typedef ULONG(APIENTRY *PFN_DrvDitherColor)(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG *pul);

// ---------------------------------------------------------------------------------------------
// Engine services

ZRKV_BEGIN_API

// Memory
PVOID APIENTRY EngAllocMem(ULONG Flags, ULONG MemSize, ULONG Tag);
void APIENTRY EngFreeMem(PVOID Mem);
PVOID APIENTRY EngAllocUserMem(SIZE_T cj, ULONG tag);
// Releases memory from EngAllocUserMem only. Blocks from EngAllocMem go to EngFreeMem; the two
// pairs must not be mixed.
void APIENTRY EngFreeUserMem(PVOID pv);

// Surfaces
HBITMAP APIENTRY EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits);
// Makes a surface whose pixels the driver manages. The engine has no bits to draw on, so the
// driver has to hook the output calls it needs and find its own data through dhsurf.
HSURF APIENTRY EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat);
HBITMAP APIENTRY EngCreateDeviceBitmap(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat);
// Must come after creation and before the surface is drawn on. A bit set in flHooks needs the
// matching function in the driver's table, because it sends that call to the driver.
BOOL APIENTRY EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks);
SURFOBJ *APIENTRY EngLockSurface(HSURF hsurf);
// Ends the use of a pointer from EngLockSurface, which must not be touched afterwards. Balance
// each successful lock, and unlock before deleting the surface.
void APIENTRY EngUnlockSurface(SURFOBJ *pso);
BOOL APIENTRY EngDeleteSurface(HSURF hsurf);
BOOL APIENTRY EngMarkBandingSurface(HSURF hsurf);
BOOL APIENTRY EngEraseSurface(SURFOBJ *pso, RECTL *prcl, ULONG iColor);
BOOL APIENTRY EngCheckAbort(SURFOBJ *pso);

// Palettes
HPALETTE APIENTRY EngCreatePalette(ULONG iMode, ULONG cColors, ULONG *pulColors, FLONG flRed,
                                   FLONG flGreen, FLONG flBlue);
BOOL APIENTRY EngDeletePalette(HPALETTE hpal);

// The printer
BOOL APIENTRY EngWritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
// Returns a Win32 error code, so 0 is success, the opposite of the BOOL calls around it. When the
// buffer is too small, pcjNeeded tells how many bytes to allocate for a second try.
DWORD APIENTRY EngGetPrinterData(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData,
                                 DWORD cjSize, LPDWORD pcjNeeded);
DWORD APIENTRY EngSetPrinterData(HANDLE hPrinter, LPWSTR pType, DWORD dwType, LPBYTE lpbPrinterData,
                                 DWORD cjPrinterData);

// Clipping
ULONG APIENTRY CLIPOBJ_cEnumStart(CLIPOBJ *pco, BOOL bAll, ULONG iType, ULONG iDirection,
                                  ULONG cLimit);
// TRUE means that more rectangles remain after this batch. The last batch comes with FALSE and
// still holds c valid rectangles, so draw first and test afterwards; a loop that stops on FALSE
// before drawing loses the end of the region.
BOOL APIENTRY CLIPOBJ_bEnum(CLIPOBJ *pco, ULONG cj, ULONG *pul);

// Colour translation
ULONG APIENTRY XLATEOBJ_iXlate(XLATEOBJ *pxlo, ULONG iColor);
// For the bitfield choices of iPal the result is three masks, red, green and blue, so cPal is 3
// and pPal needs room for three ULONGs.
ULONG APIENTRY XLATEOBJ_cGetPalette(XLATEOBJ *pxlo, ULONG iPal, ULONG cPal, ULONG *pPal);

// Brushes
PVOID APIENTRY BRUSHOBJ_pvAllocRbrush(BRUSHOBJ *pbo, ULONG cj);
PVOID APIENTRY BRUSHOBJ_pvGetRbrush(BRUSHOBJ *pbo);
ULONG APIENTRY BRUSHOBJ_ulGetBrushColor(BRUSHOBJ *pbo);

// Drawing
BOOL APIENTRY EngBitBlt(SURFOBJ *psoTrg, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco,
                        XLATEOBJ *pxlo, RECTL *prclTrg, POINTL *pptlSrc, POINTL *pptlMask,
                        BRUSHOBJ *pbo, POINTL *pptlBrush, ROP4 rop4);
// The engine's drawing calls take the same parameters in the same order as the corresponding
// hooks, so a hook can do the easy cases itself and pass the rest on unchanged.
BOOL APIENTRY EngCopyBits(SURFOBJ *psoDest, SURFOBJ *psoSrc, CLIPOBJ *pco, XLATEOBJ *pxlo,
                          RECTL *prclDest, POINTL *pptlSrc);
BOOL APIENTRY EngStretchBlt(SURFOBJ *psoDest, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco,
                            XLATEOBJ *pxlo, COLORADJUSTMENT *pca, POINTL *pptlHTOrg,
                            RECTL *prclDest, RECTL *prclSrc, POINTL *pptlMask, ULONG iMode);
BOOL APIENTRY EngStretchBltROP(SURFOBJ *psoDest, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco,
                               XLATEOBJ *pxlo, COLORADJUSTMENT *pca, POINTL *pptlHTOrg,
                               RECTL *prclDest, RECTL *prclSrc, POINTL *pptlMask, ULONG iMode,
                               BRUSHOBJ *pbo, DWORD rop4);
BOOL APIENTRY EngTextOut(SURFOBJ *pso, STROBJ *pstro, FONTOBJ *pfo, CLIPOBJ *pco, RECTL *prclExtra,
                         RECTL *prclOpaque, BRUSHOBJ *pboFore, BRUSHOBJ *pboOpaque, POINTL *pptlOrg,
                         MIX mix);
BOOL APIENTRY EngPaint(SURFOBJ *pso, CLIPOBJ *pco, BRUSHOBJ *pbo, POINTL *pptlBrushOrg, MIX mix);
BOOL APIENTRY EngLineTo(SURFOBJ *pso, CLIPOBJ *pco, BRUSHOBJ *pbo, LONG x1, LONG y1, LONG x2,
                        LONG y2, RECTL *prclBounds, MIX mix);
BOOL APIENTRY EngStrokePath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, XFORMOBJ *pxo, BRUSHOBJ *pbo,
                            POINTL *pptlBrushOrg, LINEATTRS *plineattrs, MIX mix);
BOOL APIENTRY EngFillPath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, BRUSHOBJ *pbo,
                          POINTL *pptlBrushOrg, MIX mix, FLONG flOptions);
BOOL APIENTRY EngStrokeAndFillPath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, XFORMOBJ *pxo,
                                   BRUSHOBJ *pboStroke, LINEATTRS *plineattrs, BRUSHOBJ *pboFill,
                                   POINTL *pptlBrushOrg, MIX mixFill, FLONG flOptions);

// Paths
PATHOBJ *APIENTRY EngCreatePath(void);
// For paths made with EngCreatePath. A path received as a hook argument belongs to the engine and
// must not be deleted by the driver.
void APIENTRY EngDeletePath(PATHOBJ *ppo);
void APIENTRY PATHOBJ_vEnumStart(PATHOBJ *ppo);
// Call PATHOBJ_vEnumStart first to rewind. As with clip rectangles, FALSE marks the last record,
// whose points still have to be used.
BOOL APIENTRY PATHOBJ_bEnum(PATHOBJ *ppo, PATHDATA *ppd);
void APIENTRY PATHOBJ_vGetBounds(PATHOBJ *ppo, PRECTFX prectfx);
BOOL APIENTRY PATHOBJ_bMoveTo(PATHOBJ *ppo, POINTFIX ptfx);
BOOL APIENTRY PATHOBJ_bPolyLineTo(PATHOBJ *ppo, POINTFIX *pptfx, ULONG cptfx);
// cptfx must be a multiple of three, two control points and an end point per curve; the start is
// the path's current position. Six points add two joined curves.
BOOL APIENTRY PATHOBJ_bPolyBezierTo(PATHOBJ *ppo, POINTFIX *pptfx, ULONG cptfx);
BOOL APIENTRY PATHOBJ_bCloseFigure(PATHOBJ *ppo);

// Transforms
ULONG APIENTRY XFORMOBJ_iGetXform(XFORMOBJ *pxo, XFORML *pxform);
BOOL APIENTRY XFORMOBJ_bApplyXform(XFORMOBJ *pxo, ULONG iMode, ULONG cPoints, PVOID pvIn,
                                   PVOID pvOut);

// Text
void APIENTRY STROBJ_vEnumStart(STROBJ *pstro);
// The return value again means that more follows, so the glyphs counted in pc are used even when
// it is FALSE. Rewind with STROBJ_vEnumStart before a second pass, for example one per band.
BOOL APIENTRY STROBJ_bEnum(STROBJ *pstro, ULONG *pc, PGLYPHPOS *ppgpos);
BOOL APIENTRY STROBJ_bEnumPositionsOnly(STROBJ *pstro, ULONG *pc, PGLYPHPOS *ppgpos);
DWORD APIENTRY STROBJ_dwGetCodePage(STROBJ *pstro);
ULONG APIENTRY FONTOBJ_cGetGlyphs(FONTOBJ *pfo, ULONG iMode, ULONG cGlyph, HGLYPH *phg,
                                  PVOID *ppvGlyph);
// With a null phg it returns only the count, so call it twice: once to size the array and once to
// fill it.
ULONG APIENTRY FONTOBJ_cGetAllGlyphHandles(FONTOBJ *pfo, HGLYPH *phg);
XFORMOBJ *APIENTRY FONTOBJ_pxoGetXform(FONTOBJ *pfo);

ZRKV_END_API

// ---------------------------------------------------------------------------------------------
// Layouts a driver depends on

static_assert(sizeof(DRVFN) == 16 && offsetof(DRVFN, pfn) == 8, "DRVFN layout");
static_assert(sizeof(DRVENABLEDATA) == 16, "DRVENABLEDATA layout");
static_assert(offsetof(DRVENABLEDATA, c) == 4 && offsetof(DRVENABLEDATA, pdrvfn) == 8);
static_assert(sizeof(COLORINFO) == 120, "COLORINFO layout");
// The last ULONG ends at 316 and the three pattern pointers force eight-byte alignment, which
// rounds the size to 320. The offset checks below show which field moved when this one fails.
static_assert(sizeof(GDIINFO) == 320, "GDIINFO layout");
static_assert(offsetof(GDIINFO, ulLogPixelsX) == 40);
static_assert(offsetof(GDIINFO, xStyleStep) == 76);
static_assert(offsetof(GDIINFO, ptlPhysOffset) == 88);
static_assert(offsetof(GDIINFO, szlPhysSize) == 96);
static_assert(offsetof(GDIINFO, ulNumPalReg) == 104);
static_assert(offsetof(GDIINFO, ciDevice) == 108);
static_assert(offsetof(GDIINFO, ulDevicePelsDPI) == 228);
static_assert(offsetof(GDIINFO, ulHTPatternSize) == 236);
static_assert(offsetof(GDIINFO, flHTFlags) == 244);
static_assert(offsetof(GDIINFO, cxHTPat) == 272);
static_assert(offsetof(GDIINFO, pHTPatA) == 280);
static_assert(offsetof(GDIINFO, flShadeBlend) == 304);
static_assert(offsetof(GDIINFO, ulPhysicalPixelGamma) == 312);
static_assert(sizeof(DEVINFO) == 312, "DEVINFO layout");
static_assert(offsetof(DEVINFO, lfDefaultFont) == 4);
static_assert(offsetof(DEVINFO, lfAnsiVarFont) == 96);
static_assert(offsetof(DEVINFO, lfAnsiFixFont) == 188);
static_assert(offsetof(DEVINFO, cFonts) == 280);
static_assert(offsetof(DEVINFO, iDitherFormat) == 284);
static_assert(offsetof(DEVINFO, cxDither) == 288 && offsetof(DEVINFO, cyDither) == 290);
static_assert(offsetof(DEVINFO, hpalDefault) == 296);
static_assert(offsetof(DEVINFO, flGraphicsCaps2) == 304);
static_assert(sizeof(SURFOBJ) == 80, "SURFOBJ layout");
static_assert(offsetof(SURFOBJ, hsurf) == 8 && offsetof(SURFOBJ, dhpdev) == 16);
static_assert(offsetof(SURFOBJ, hdev) == 24 && offsetof(SURFOBJ, sizlBitmap) == 32);
static_assert(offsetof(SURFOBJ, cjBits) == 40 && offsetof(SURFOBJ, pvBits) == 48);
static_assert(offsetof(SURFOBJ, pvScan0) == 56 && offsetof(SURFOBJ, lDelta) == 64);
static_assert(offsetof(SURFOBJ, iUniq) == 68 && offsetof(SURFOBJ, iBitmapFormat) == 72);
static_assert(offsetof(SURFOBJ, iType) == 76 && offsetof(SURFOBJ, fjBitmap) == 78);
// The bounds end at offset 20 and the four single-byte fields fill 20 to 23, so there is no
// padding.
static_assert(sizeof(CLIPOBJ) == 24, "CLIPOBJ layout");
static_assert(offsetof(CLIPOBJ, rclBounds) == 4 && offsetof(CLIPOBJ, iDComplexity) == 20);
static_assert(offsetof(CLIPOBJ, iFComplexity) == 21 && offsetof(CLIPOBJ, iMode) == 22);
static_assert(offsetof(CLIPOBJ, fjOptions) == 23);
static_assert(sizeof(ENUMRECTS) == 20 && offsetof(ENUMRECTS, arcl) == 4, "ENUMRECTS layout");
static_assert(sizeof(BRUSHOBJ) == 24, "BRUSHOBJ layout");
static_assert(offsetof(BRUSHOBJ, pvRbrush) == 8 && offsetof(BRUSHOBJ, flColorType) == 16);
static_assert(sizeof(XLATEOBJ) == 24, "XLATEOBJ layout");
static_assert(offsetof(XLATEOBJ, flXlate) == 4 && offsetof(XLATEOBJ, iSrcType) == 8);
static_assert(offsetof(XLATEOBJ, iDstType) == 10 && offsetof(XLATEOBJ, cEntries) == 12);
static_assert(offsetof(XLATEOBJ, pulXlate) == 16);
static_assert(sizeof(LINEATTRS) == 40, "LINEATTRS layout");
static_assert(offsetof(LINEATTRS, elWidth) == 12 && offsetof(LINEATTRS, eMiterLimit) == 16);
static_assert(offsetof(LINEATTRS, cstyle) == 20 && offsetof(LINEATTRS, pstyle) == 24);
static_assert(offsetof(LINEATTRS, elStyleState) == 32);
// The background rectangle ends at 28 and the glyph pointer needs eight-byte alignment, so four
// unused bytes put it at 32.
static_assert(sizeof(STROBJ) == 48 && offsetof(STROBJ, pgp) == 32, "STROBJ layout");
static_assert(sizeof(GLYPHPOS) == 24 && offsetof(GLYPHPOS, ptl) == 16, "GLYPHPOS layout");
static_assert(sizeof(FONTOBJ) == 64 && offsetof(FONTOBJ, iTTUniq) == 16, "FONTOBJ layout");
static_assert(sizeof(PATHDATA) == 16 && offsetof(PATHDATA, pptfx) == 8, "PATHDATA layout");
static_assert(sizeof(COLORADJUSTMENT) == 24, "COLORADJUSTMENT layout");
static_assert(sizeof(GLYPHBITS) == 20 && offsetof(GLYPHBITS, aj) == 16, "GLYPHBITS layout");
// An 8-byte pointer, a 4-byte handle and five FIX values fill the first 32 bytes, then the ink
// rectangle runs to 48 and the 16-byte ptqD to 64.
static_assert(sizeof(GLYPHDATA) == 64 && offsetof(GLYPHDATA, rclInk) == 32, "GLYPHDATA layout");
static_assert(offsetof(GLYPHDATA, ptqD) == 48);
static_assert(sizeof(PATHOBJ) == 8 && sizeof(XFORML) == 24, "PATHOBJ, XFORML layout");
