// The colour transforms and gamma tables of a document: once per document the interface DLL asks
// the colour management module for the job's colour-matching transforms (served from a cache
// file per slot when the request repeats) and for the gamma tables built from the printer's
// density measurements, and sends them to the graphics DLL by private escapes.
#pragma once
#include <windows.h>
#include <winspool.h>
#include <zrkv_colour_cms.h>

#include "devmode.h"
#include "model_record.h"

typedef struct _DcSettingsEntry DcSettingsEntry;

// Private escapes of the sequence.
#define CT_ESC_SETCOLORTRANSFORM 11040  // + slot 0..3
#define CT_ESC_SETGAMMATABLE 11044      // + set 0..1
#define CT_ESC_SETTRANSFORMMODE 11046
// A transform larger than this is no block the graphics DLL could take; it is not sent.
#define CT_TRANSFORM_LIMIT 0x1000000u
#define CT_CACHE_PATH_BYTES 260
#define CT_TONE_WORDS 4

// The density-sensor module's query: status bit 0 the text was written, bits 1..3 conditions
// the user has to see, bit 5 the text is usable although bit 0 is clear.
typedef WORD(WINAPI* PFN_DCS_GetSensorDensityW)(LPCWSTR printerName, char* text, DWORD jobId);
#define CT_SENSOR_TEXT_WRITTEN 0x01u
#define CT_SENSOR_TEXT_USABLE 0x20u

// The job's request records, filled from its devmode.
typedef struct _ColourJobQuality {
  SHORT Resolution;      // dots per inch
  SHORT ModeFlags;       // the quality's resolution-mode flags
  BOOL OfficeDocument;   // the model's office-document flag
} ColourJobQuality;

// The job's quality after the long-paper rule: a special quality on paper longer than the
// model's first custom-size limit prints plain (unless the devmode keeps the quality).
ColourJobQuality ResolveColourJobQuality(const PrinterInfo* info, const ModelRecord* record, const DriverDevmode* dm);
// 0: one set of transforms (slots 0 and 1); 1: two, the first page on another media kind.
DWORD ColourTransformMode(const DriverPrivate* p);
void FillCcmCommonWords(const DriverPrivate* p, const ColourJobQuality* job, DWORD params[CCM_PARAMS_WORDS]);
void FillToneAdjustment(const DriverPrivate* p, const ColourJobQuality* job, INT32 tone[CT_TONE_WORDS]);
// The words of slot j (0..3); the common words are set again first, so nothing of an earlier
// slot's command record stays in the request.
void FillCcmSlotWords(const DriverPrivate* p, const ColourJobQuality* job, int slot, DWORD params[CCM_PARAMS_WORDS]);
// The gamma request of set 0 or 1 from the common words.
void FillGammaParams(const DriverPrivate* p, const DWORD params[CCM_PARAMS_WORDS], int set,
                     BYTE record[DCS_GAMMA_PARAMS_BYTES]);

// What the sequence reaches outside itself: the colour management module's entry points, the
// density-sensor query (NULL without the module), the escapes and the sensor prompt.
typedef struct _ColourSequenceCalls {
  PFN_CreateColorTransformCCMCache Create;
  PFN_DeleteColorTransform Delete;
  PFN_CopyColorTransformHToM Copy;
  PFN_DCS_GetGammaResource2 Gamma;
  PFN_DCS_GetSensorDensityW Sensor;
  int (*Escape)(void* context, HDC hdc, int code, int cbIn, const void* in);
  int (*Prompt)(void* context, HANDLE printer, LPCWSTR modelName, DWORD jobId, DWORD status);
  void* Context;
} ColourSequenceCalls;

// Steps 2 on of the document's sequence with the modules bound: 1 go on, 0 cancelled at the
// sensor prompt. cachePrefix (ANSI, may be empty) + "<slot>.BIN" names each slot's cache file.
int RunColourSequence(const ColourSequenceCalls* calls, HANDLE hPrinter, HDC hdc, const PRINTER_INFO_2W* info,
                      const DriverDevmode* devmode, DWORD jobId, LPCSTR cachePrefix);

// The devmode's model name, cut to its field: the devmode may come from any application.
#define CT_MODEL_CHARS 32
void CopyColourModelName(const DriverPrivate* p, WCHAR out[CT_MODEL_CHARS + 1]);

// The folder and prefix of the cache files in the ANSI code page; out is empty when there is
// no folder or the path does not fit.
void GetTransformCachePath(char out[CT_CACHE_PATH_BYTES], const PrinterInfo* info);

// The density-sensor prompt of the document events: the answer the user gave (IDRETRY asks the
// sensor again, IDCANCEL cancels the job).
int NotifySensorStatus(HANDLE hPrinter, LPCWSTR modelName, DWORD jobId, DWORD statusFlags);

// The colour transforms and gamma tables of the document: 1 go on, 0 cancelled at the sensor
// prompt. Without the colour management module or one of its entry points nothing is sent.
int SendColorTransforms(HANDLE hPrinter, HDC hdc, const PRINTER_INFO_2W* info, DriverDevmode* devmode,
                        DcSettingsEntry* entry, DWORD jobId);
