// The colour management module ZRKWCMSC.DLL: profile handles, transform blocks from ICC profile
// chains or colour-matching requests, and the copy and delete of transform handles. Callers
// load it by file name and bind these entry points by name.
#pragma once
#include <windows.h>
#include <icm.h>

#include <stdint.h>

#define ZRKV_CMS_MODULE_FILE "ZRKWCMSC.DLL"
// The colour-matching request (68 u32 words) and its tone adjustment (brightness, contrast and
// two reserved words) as the module takes them.
#define CCM_PARAMS_WORDS 68

typedef HANDLE(WINAPI* PFN_OpenColorProfile)(PROFILE* profile, DWORD, DWORD, DWORD);
typedef BOOL(WINAPI* PFN_CloseColorProfile)(HANDLE profile);
typedef HANDLE(WINAPI* PFN_CreateColorTransform)(LOGCOLORSPACEA* lcs, HANDLE destination, HANDLE target,
                                                 DWORD flags);
typedef HANDLE(WINAPI* PFN_CreateColorTransform2)(LOGCOLORSPACEA* lcs, HANDLE destination, HANDLE target,
                                                  const INT32* adjustment, DWORD flags);
typedef HANDLE(WINAPI* PFN_CreateColorTransformCCM)(const DWORD* params, const INT32* adjustment, DWORD);
typedef HANDLE(WINAPI* PFN_CreateColorTransformCCMCache)(const DWORD* params, const INT32* adjustment, DWORD,
                                                         DWORD cachesRequested, LPCSTR path);
typedef BOOL(WINAPI* PFN_DeleteColorTransform)(HANDLE transform);
typedef BOOL(WINAPI* PFN_CopyColorTransformHToM)(HANDLE transform, void* destination, DWORD* size);

// The density-sensor gamma tables: a 72-byte request record, the sensor's density text (from a
// 512-byte buffer) and 1,024 bytes for the four tables. Result 0 built (or mode 3: identity),
// 3 an argument missing, -1 failed (identity tables).
#define DCS_GAMMA_PARAMS_BYTES 72
#define DCS_DENSITY_TEXT_BYTES 512
#define DCS_GAMMA_TABLE_BYTES 1024
typedef INT32(WINAPI* PFN_DCS_GetGammaResource2)(const void* params, const char* text, BYTE* tables);
