// The colour-data library ZRKWCMDT.DLL: colour-matching, calibration and density data for the
// colour management module. Every procedure uses the C calling convention and takes the instance
// from getinst first; each returns a block the library owns, valid while the library stays
// loaded (also after delinst), or NULL. Blocks are little-endian and are read only at the offsets
// below, inside the minimum sizes.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
typedef int32_t (*PFN_getinst)(void);
typedef void (*PFN_delinst)(int32_t inst);
typedef void* (*PFN_stGetCCMPARAM)(int32_t inst, int32_t mode);
typedef void* (*PFN_stGetCCMLUT)(int32_t inst, int32_t lutSelect1, int32_t resClass, int32_t lutSelect2,
                                 int32_t blackSelect, int32_t outputMode, int32_t lutSelect3);
typedef void* (*PFN_stGetOTHERTBL)(int32_t inst);
typedef void* (*PFN_stGetBKTBL)(int32_t inst, int32_t tableIndex);
typedef void* (*PFN_stGetFILTERCONF)(int32_t inst, int32_t zero);
typedef void* (*PFN_stGetDensityData)(int32_t inst, int32_t colorType, int32_t resClass, int32_t modeSel,
                                      int32_t secondType);
}

constexpr const char kColourDataLibraryName[] = "ZRKWCMDT.DLL";

// Parameter block (stGetCCMPARAM) and the delta header at the start of the LUT block.
constexpr size_t kCcmParamBlockBytes = 228;
constexpr uint32_t kCcmParamMarker = 0x11de784a;
constexpr size_t kCcmParamMarkerOffset = 64;

// LUT block (stGetCCMLUT).
constexpr size_t kCcmLutBlockMinBytes = 57748;
constexpr size_t kCcmLutSpecialModeOffset = 228;
constexpr size_t kCcmLutAxisOffset[3] = {232, 328, 424};  // 24 floats each: L, a, b
constexpr size_t kCcmLutGridOffset = 520;                  // 24^3 x (C, M, Y, K), axis 0 slowest
constexpr int kCcmLutGridNodes = 24;
constexpr size_t kCcmLutCode1ColourOffset = 55817;
constexpr size_t kCcmLutCodeMinus1ColourOffset = 55821;
constexpr size_t kCcmLutBoundaryOffset = 55852;  // float[3] XYZ: 6 axis points, then 152 ring points
constexpr int kCcmLutBoundaryAxisPoints = 6;
constexpr int kCcmLutBoundaryRingPoints = 152;

// Other tables (stGetOTHERTBL).
constexpr size_t kOtherTableMinBytes = 58084;
constexpr size_t kOtherTableWhiteOffset = 256;        // float[3] XYZ of the separation output
constexpr size_t kOtherTableConeMatrixOffset = 55664;  // float[9] XYZ -> cone
constexpr size_t kOtherTableConeInverseOffset = 55700;  // float[9] cone -> XYZ
constexpr size_t kOtherTableInkLimitElement = 14505;   // i32 index: + 4 x table index + type

// Black tables (stGetBKTBL, table index 0..3).
constexpr size_t kBlackTableMinBytes = 1028;
constexpr size_t kBlackTableInkBaseOffset = 512;
constexpr size_t kBlackTableFlagsOffset = 1024;

// Density data. The scales they are given on: the input levels of the seven calibration patches
// a density text reads, the 16 points of a gradation, and the 16 knots of a target (17 apart).
constexpr int kDensityPatchLevels[7] = {0, 38, 77, 128, 178, 217, 255};
constexpr int kGradationLevels[16] = {0, 13, 26, 38, 51, 77, 102, 128, 153, 178, 191, 204, 217, 229, 242, 255};
constexpr int kTargetKnotStep = 17;
constexpr size_t kFilterConfMinBytes = 572;
constexpr size_t kFilterConfDensityOffset = 460;  // float[4][7]
constexpr size_t kDensityReferenceBytes = 77888;
constexpr size_t kGradationDensityBytes = 64;
constexpr size_t kTargetDensityBytes = 80;
constexpr size_t kDensityConvertMinBytes = 14512;
