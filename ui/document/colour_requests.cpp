// The request records of the document's colour sequence and the sequence itself with its
// modules bound.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "colour_transforms.h"
#include "model_data.h"
#include "model_queries.h"

namespace {

// CcmParams words the sequence fills.
enum : int {
  kEnable = 0,
  kTransparencyMedia = 1,
  kResolutionX = 2,
  kResolutionY = 3,
  kFixedOne = 4,
  kSlotKind = 5,
  kCommandFirst = 6,
  kCommandLast = 62,
  kOutputMode = 63,
  kBlackSelect = 64,
  kInkLimitType = 65,
  kKeepFlag = 66,
  kSecondType = 67,
};
constexpr int kTransparency = 7;  // media kind
// The command bytes reach from word 6 to the last word of the request.
constexpr size_t kCommandBytesMax = (CCM_PARAMS_WORDS - kCommandFirst) * 4;
constexpr SHORT kCommandRecordBytes = 256;

struct Slot {
  DWORD kind;           // word 5: general, or black and white
  bool firstPageMedia;  // word 1 from the first page's media kind
  bool secondCommand;   // the command record copied
};
constexpr Slot kSlots[4] = {{0, false, false}, {1, false, true}, {0, true, false}, {1, false, true}};

bool IsTransparency(WORD nibbles) { return (nibbles & 0xF) == kTransparency; }

}  // namespace

ColourJobQuality ResolveColourJobQuality(const PrinterInfo* info, const ModelRecord* record,
                                         const DriverDevmode* dm) {
  const DriverPrivate& p = dm->priv;
  ColourJobQuality job{};
  SHORT quality = dm->dm.dmPrintQuality;
  job.Resolution = QualityToResolution(info, quality);
  job.ModeFlags = QualityToModeFlags(info, quality, p.UiQuality);
  if (job.ModeFlags != 0 && !(p.OutputPaperFlags & 1) && record &&
      dm->dm.dmPaperLength > record->SizeLimits[0].MaxLength) {
    quality = GetPlainQuality(info);
    job.Resolution = QualityToResolution(info, quality);
    job.ModeFlags = QualityToModeFlags(info, quality, 0);
  }
  job.OfficeDocument = info && (info->Flags & PIF_OFFICE_DOCUMENT) ? TRUE : FALSE;
  return job;
}

DWORD ColourTransformMode(const DriverPrivate* p) {
  return (p->CoverPrint != 0 && (p->CoverThick & 0xF) != (p->MediaNibbles & 0xF)) ? 1 : 0;
}

void FillCcmCommonWords(const DriverPrivate* p, const ColourJobQuality* job, DWORD params[CCM_PARAMS_WORDS]) {
  params[kEnable] = (p->ColorAdjust == 2 && p->Switch692 == 1) ? 0 : 1;
  params[kTransparencyMedia] = IsTransparency(p->MediaNibbles) ? 1 : 0;
  if (job->Resolution == 300) {
    params[kResolutionX] = params[kResolutionY] = 300;
  } else {
    params[kResolutionX] = 600;
    params[kResolutionY] = (job->ModeFlags & 2) ? 600 : (job->ModeFlags & 1) ? 1200 : 600;
  }
  params[kFixedOne] = 1;
  params[kOutputMode] = 3;
  params[kInkLimitType] = 0;
  params[kKeepFlag] = (p->BlackFinishCode >> 5) & 1;
  params[kSecondType] = (job->Resolution != 300 && (job->ModeFlags & 2)) ? 2 : 0;
}

void FillToneAdjustment(const DriverPrivate* p, const ColourJobQuality* job, INT32 tone[CT_TONE_WORDS]) {
  tone[0] = tone[1] = tone[2] = tone[3] = 0;
  if (p->ColorOn != 1) {
    tone[0] = p->ImageAdjustA - 128;
    tone[1] = p->ImageAdjustB - 128;
  } else if (p->Switch692 == 1) {
    tone[0] = p->ColorBalanceA;
    tone[1] = p->ColorBalanceB;
  }
  // Toner saving prints lighter; no addition takes the brightness past 50.
  auto brighter = [&](int by) { tone[0] = std::min(tone[0] + by, 50); };
  if (job->OfficeDocument) {
    const bool special = p->ColorDensity != 0 && p->ColorModeCode == 3;
    if (p->TonerSave) brighter(special ? 45 : 30);
    else if (special) brighter(20);
  } else if (p->TonerSave) {
    brighter(25);
  }
}

void FillCcmSlotWords(const DriverPrivate* p, const ColourJobQuality* job, int slot, DWORD params[CCM_PARAMS_WORDS]) {
  const Slot& s = kSlots[slot & 3];
  // Each slot's request starts from the common words: a shorter command record must not leave
  // the tail of a longer one in the request (it would choose other cache keys and black-and-white
  // parameters from bytes no setting asked for).
  std::fill(params + kCommandFirst, params + kCommandLast + 1, 0u);
  DWORD common[CCM_PARAMS_WORDS] = {};
  FillCcmCommonWords(p, job, common);
  for (int w : {kOutputMode, kInkLimitType, kKeepFlag, kSecondType}) params[w] = common[w];
  params[kSlotKind] = s.kind;
  if (s.firstPageMedia) params[kTransparencyMedia] = IsTransparency(p->CoverThick) ? 1 : 0;
  if (p->Switch692 == 1 && (p->ColorAdjust == 1 || p->ColorAdjust == 3)) {
    const BYTE* record = s.secondCommand ? p->ColorMatchCmdB : p->ColorMatchCmdA;
    const SHORT stored = s.secondCommand ? p->ColorMatchCmdBLength : p->ColorMatchCmdALength;
    const size_t n = std::min<size_t>(size_t(std::clamp<SHORT>(stored, 0, kCommandRecordBytes)), kCommandBytesMax);
    memcpy(&params[kCommandFirst], record, n);
  }
  const BYTE finish = BYTE(p->BlackFinishCode & 0xFF);
  DWORD black;
  if (s.kind == 0) black = p->Switch692 == 0 ? 0 : (finish >> 2) & 1;
  else black = p->Switch692 == 0 ? 1 : ((finish & 2) ? 0 : 1);
  params[kBlackSelect] = p->ColorOn != 1 ? 1 : black;
}

void FillGammaParams(const DriverPrivate* p, const DWORD params[CCM_PARAMS_WORDS], int set,
                     BYTE record[DCS_GAMMA_PARAMS_BYTES]) {
  memset(record, 0, DCS_GAMMA_PARAMS_BYTES);
  auto put16 = [&](int at, WORD v) { memcpy(record + at, &v, 2); };
  auto put32 = [&](int at, INT32 v) { memcpy(record + at, &v, 4); };
  // The tables are built for 600 dpi whatever the job's resolution; only 1200 lines differ.
  put16(0, 600);
  put16(2, params[kResolutionY] == 1200 ? 1200 : 600);
  record[4] = IsTransparency(set == 0 ? p->MediaNibbles : p->CoverThick) ? 1 : 0;
  put32(8, 1);   // mode
  put32(12, 0);  // end flag
  put32(16, 1);  // the measured gradation
  put32(68, params[kSecondType] == 2 ? 2 : 0);
}

void CopyColourModelName(const DriverPrivate* p, WCHAR out[CT_MODEL_CHARS + 1]) {
  static_assert(sizeof p->ModelName / sizeof p->ModelName[0] == CT_MODEL_CHARS);
  std::memcpy(out, p->ModelName, CT_MODEL_CHARS * sizeof(WCHAR));
  out[CT_MODEL_CHARS] = 0;
}

int RunColourSequence(const ColourSequenceCalls* calls, HANDLE hPrinter, HDC hdc, const PRINTER_INFO_2W* info,
                      const DriverDevmode* devmode, DWORD jobId, LPCSTR cachePrefix) {
  const DriverPrivate& p = devmode->priv;
  WCHAR model[CT_MODEL_CHARS + 1];
  CopyColourModelName(&p, model);
  const PrinterInfo* printerInfo = FindPrinterInfo(model);
  const ColourJobQuality job = ResolveColourJobQuality(printerInfo, FindModelRecord(model), devmode);

  const DWORD mode = ColourTransformMode(&p);
  calls->Escape(calls->Context, hdc, CT_ESC_SETTRANSFORMMODE, sizeof mode, &mode);

  DWORD params[CCM_PARAMS_WORDS] = {};
  FillCcmCommonWords(&p, &job, params);
  // The gamma requests follow the common words, not what a command record put over them.
  DWORD common[CCM_PARAMS_WORDS];
  memcpy(common, params, sizeof common);
  INT32 tone[CT_TONE_WORDS] = {};
  FillToneAdjustment(&p, &job, tone);

  const int slots = mode ? 4 : 2;
  for (int j = 0; j < slots; ++j) {
    FillCcmSlotWords(&p, &job, j, params);
    char path[CT_CACHE_PATH_BYTES] = {};
    if (cachePrefix && cachePrefix[0]) {
      const int n = snprintf(path, sizeof path, "%s%d.BIN", cachePrefix, j);
      if (n < 0 || size_t(n) >= sizeof path) path[0] = 0;
    }
    HANDLE transform = calls->Create(params, tone, 3, 1, path[0] ? path : nullptr);
    if (!transform) continue;
    DWORD size = 0;
    // A transform of no bytes, or of more than any block can hold, is not sent.
    if (calls->Copy(transform, nullptr, &size) && size > 0 && size <= CT_TRANSFORM_LIMIT) {
      HGLOBAL buffer = GlobalAlloc(GMEM_FIXED, size);
      void* bytes = buffer ? GlobalLock(buffer) : nullptr;
      DWORD copied = size;
      if (bytes && calls->Copy(transform, bytes, &copied) && copied == size)
        calls->Escape(calls->Context, hdc, CT_ESC_SETCOLORTRANSFORM + j, int(size), bytes);
      if (bytes) GlobalUnlock(buffer);
      if (buffer) GlobalFree(buffer);
    }
    calls->Delete(transform);
  }

  // The printer's density measurements, asked again as long as the user answers Retry.
  int result = 1;
  char text[DCS_DENSITY_TEXT_BYTES] = {};
  DWORD status = 0;
  if (p.IgnoreDCS == 0 && calls->Sensor) {
    const LPCWSTR printerName = info ? info->pPrinterName : nullptr;
    for (;;) {
      memset(text, 0, sizeof text);
      status = calls->Sensor(printerName, text, jobId);
      // The module's text ends inside the buffer, whatever it wrote.
      text[sizeof text - 1] = 0;
      if (status & CT_SENSOR_TEXT_WRITTEN) break;
      const int answer = calls->Prompt(calls->Context, hPrinter, model, jobId, status);
      if (answer == IDCANCEL || answer == IDABORT) {
        result = 0;
        break;
      }
      if (answer != IDRETRY && answer != IDTRYAGAIN) break;
    }
  }

  const bool useText = (status & (CT_SENSOR_TEXT_WRITTEN | CT_SENSOR_TEXT_USABLE)) != 0;
  for (int k = 0; k < (mode ? 2 : 1); ++k) {
    BYTE record[DCS_GAMMA_PARAMS_BYTES];
    FillGammaParams(&p, common, k, record);
    BYTE tables[DCS_GAMMA_TABLE_BYTES] = {};
    calls->Gamma(record, useText ? text : nullptr, tables);
    calls->Escape(calls->Context, hdc, CT_ESC_SETGAMMATABLE + k, int(sizeof tables), tables);
  }
  return result;
}
