// The colour sequence of a document as the interface DLL's document events run it at the start
// of a document: the colour-matching transforms of the job from the colour management module,
// sent to the graphics DLL by private escapes on the printer device context.
#pragma once
#include <windows.h>

#include "devmode.h"

#include <string>

struct ColourSequenceReport {
  std::string module;   // the module's file name, as the data locator gives it
  bool loaded = false;  // the module loaded with every export the sequence needs
  DWORD mode = 0;       // the transform mode sent
  int sent = 0;         // transforms built and sent
  std::string cachePrefix;  // the cache files' path without the slot's suffix; empty without one
  int gammaSent = 0;        // gamma table blocks sent
  INT32 gammaResult = 0;    // the module's answer to the last gamma request
};

// The request records, filled from the job's devmode. Words the devmode does not decide stay as
// they were, so one record serves the slots in turn as the interface DLL's does.
constexpr int kCcmWords = 68;
struct ColourJob {
  SHORT resolution;       // dots per inch
  SHORT modeFlags;        // the quality's resolution-mode flags
  bool officeDocument;    // the model's office-document flag
};
// 0: one set of transforms (slots 0 and 1); 1: two, the first page on another media kind.
DWORD TransformMode(const DriverPrivate& p);
void FillCommonWords(const DriverPrivate& p, const ColourJob& job, DWORD params[kCcmWords]);
void FillToneAdjustment(const DriverPrivate& p, const ColourJob& job, INT32 tone[4]);
void FillSlotWords(const DriverPrivate& p, int slot, DWORD params[kCcmWords]);
// The gamma request of transform set 0 or 1 (72 bytes), from the common words already filled.
constexpr int kGammaParamsBytes = 72;
void FillGammaParams(const DriverPrivate& p, const DWORD params[kCcmWords], int set, BYTE record[kGammaParamsBytes]);

// Sends SETTRANSFORMMODE, the transforms of every slot of the mode and a gamma table block per
// set of transforms. There is no density-sensor module here, so the gamma requests carry no
// density text and the module answers with identity tables. driverModule is the
// graphics DLL loaded from the driver directory: its directory holds the data locator and the
// colour management module. Without the module (or one of its exports) nothing is sent.
ColourSequenceReport SendColorTransforms(HMODULE driverModule, HDC dc, const DriverDevmode& dm);
