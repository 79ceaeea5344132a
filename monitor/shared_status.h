// SharedPortStatus: the named block through which the monitor and the printer's status program
// share one port's state. The layout is an interface to a program outside the package: every
// offset is pinned below.
#pragma once
#include <windows.h>

#include <cstddef>

namespace zrdmn {

// Fixes the binary layout of one block of memory that two separately built programs read and write
// in place. Status codes sit in a fixed array with their count behind it, so a reader has to bound
// the count before it indexes. The warning fields carry a small dialogue: a question is raised,
// marked as answered and given its answer in separate words, which makes the order of writes
// matter.
constexpr DWORD kSharedPortStatusSize = 4596;
constexpr DWORD kCodeListEntries = 255;
constexpr DWORD kWarningCodeEntries = 255;
constexpr DWORD kDocumentNameBytes = 256;
constexpr DWORD kDeviceIdBytes = 1024;
constexpr DWORD kWarningModeBytes = 16;

// Each byte array has a length divisible by four, so the DWORDs stay aligned without padding from
// the compiler.
struct SharedPortStatus {
  DWORD size;
  char warningMode[kWarningModeBytes];
  DWORD portOpen;
  DWORD jobActive;
  DWORD takeCodes;
  BYTE reserved1[128];
  DWORD hold;
  DWORD status;
  DWORD secondary;
  DWORD online;
  DWORD codeList[kCodeListEntries];
  DWORD codeCount;
  BYTE reserved2[1024];
  char documentName[kDocumentNameBytes];
  char deviceId[kDeviceIdBytes];
  BYTE reserved3[28];
  DWORD jobWord1;
  BYTE reserved4[12];
  DWORD jobWord2;
  DWORD jobWord3;
  DWORD warningShowing;
  DWORD warningAnswered;
  DWORD warningAnswer;
  DWORD warningCodes[kWarningCodeEntries];
  DWORD warningCount;
  DWORD posted;
};

// posted starts at 0x11F0 and takes 4 bytes, which ends the block at 0x11F4, or 4596.
static_assert(sizeof(SharedPortStatus) == kSharedPortStatusSize, "SharedPortStatus is 4596 bytes");
// codeList starts at 0xB0 and takes 255 * 4 = 0x3FC bytes, so codeCount lands at 0x4AC. Changing
// an array length moves each field behind it and fails here.
static_assert(offsetof(SharedPortStatus, warningMode) == 0x04 && offsetof(SharedPortStatus, portOpen) == 0x14 &&
              offsetof(SharedPortStatus, jobActive) == 0x18 && offsetof(SharedPortStatus, takeCodes) == 0x1C &&
              offsetof(SharedPortStatus, hold) == 0xA0 && offsetof(SharedPortStatus, status) == 0xA4 &&
              offsetof(SharedPortStatus, secondary) == 0xA8 && offsetof(SharedPortStatus, online) == 0xAC &&
              offsetof(SharedPortStatus, codeList) == 0xB0 && offsetof(SharedPortStatus, codeCount) == 0x4AC &&
              offsetof(SharedPortStatus, documentName) == 0x8B0 &&
              offsetof(SharedPortStatus, deviceId) == 0x9B0 && offsetof(SharedPortStatus, jobWord1) == 0xDCC &&
              offsetof(SharedPortStatus, jobWord2) == 0xDDC && offsetof(SharedPortStatus, jobWord3) == 0xDE0 &&
              offsetof(SharedPortStatus, warningShowing) == 0xDE4 &&
              offsetof(SharedPortStatus, warningAnswered) == 0xDE8 &&
              offsetof(SharedPortStatus, warningAnswer) == 0xDEC &&
              offsetof(SharedPortStatus, warningCodes) == 0xDF0 &&
              offsetof(SharedPortStatus, warningCount) == 0x11EC && offsetof(SharedPortStatus, posted) == 0x11F0,
              "SharedPortStatus offsets");

// The names' fixed parts. The misspelling is part of the interface.
constexpr char kSharedBlockBaseName[] = "ZorData_Z9990_2_MON_SHEARD_INF";
constexpr char kPortMutexBaseName[] = "ZRLMSHIFLCMUTEX";
constexpr DWORD kSharedBlockNameBytes = 128;
constexpr DWORD kPortMutexNameBytes = 260;

}  // namespace zrdmn
