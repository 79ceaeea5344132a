#include "colour_sequence.h"

#include <shlobj.h>
#include <zrkv_colour_cms.h>

#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "model_record.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The escapes the graphics DLL receives them by.
constexpr int kSetColorTransform = 11040;  // + slot
constexpr int kSetTransformMode = 11046;
constexpr int kSetGammaTable = 11044;  // + set

// Data-locator entries.
constexpr int kColorModuleCommonFile = 31;
constexpr int kColorModuleCacheFile = 39;

// CcmParams words the sequence fills.
enum : int {
  kEnable = 0,
  kLutSelect1 = 1,
  kResolutionX = 2,
  kResolutionY = 3,
  kLutSelect2 = 4,
  kParamKind = 5,
  kParamBlock = 6,
  kOutputMode = 63,
  kBlackSelect = 64,
  kInkLimitType = 65,
  kKeepFlag2 = 66,
  kLutSelect3 = 67,
};
static_assert(kCcmWords == CCM_PARAMS_WORDS);
constexpr size_t kCommandBytesMax = (CCM_PARAMS_WORDS - kParamBlock) * 4;

constexpr int kTransparency = 7;  // media kind

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

// A name from the data file chooses a module or a file in a folder of the package's: a plain
// file name only, never a path.
bool PlainFileName(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(u"\\/:") == std::u16string::npos;
}

std::u16string GeneralEntry(int id, LPCWSTR section, DWORD chars, const char16_t* fallback) {
  WCHAR value[DATA_PATH_CHARS] = {};
  if (GetGeneralEntry(id, section, value, std::min<DWORD>(chars + 1, DATA_PATH_CHARS)) == 0) return fallback;
  return std::u16string(value);
}

struct Module {
  HMODULE h = nullptr;
  PFN_CreateColorTransformCCMCache create = nullptr;
  PFN_DeleteColorTransform destroy = nullptr;
  PFN_CopyColorTransformHToM copy = nullptr;
  PFN_DCS_GetGammaResource2 gamma = nullptr;
  ~Module() {
    if (h) FreeLibrary(h);
  }
};

template <typename F>
F Bind(HMODULE h, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(h, name)));
}

// The folder and prefix of the cache files, in the ANSI code page; empty when there is no
// application-data folder or the name does not fit.
std::string TransformCachePath(LPCWSTR model) {
  std::u16string prefix = GeneralEntry(kColorModuleCacheFile, model, 64, u"ZRKVCMS");
  if (!PlainFileName(prefix)) return std::string();
  WCHAR folder[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
    return std::string();
  std::u16string path = std::u16string(folder) + u"\\ZRKV";
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
  path += u"\\" + prefix;
  char ansi[MAX_PATH] = {};
  if (WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, ansi, MAX_PATH, nullptr, nullptr) == 0) return std::string();
  return ansi;
}

struct Slot {
  DWORD kind;           // word 5: general, or black and white
  bool firstPageMedia;  // word 1 from the first page's media kind
  bool secondCommand;   // the command record copied
};
constexpr Slot kSlots[4] = {{0, false, false}, {1, false, true}, {0, true, false}, {1, false, true}};

}  // namespace

DWORD TransformMode(const DriverPrivate& p) {
  return (p.CoverPrint != 0 && (p.CoverThick & 0xF) != (p.MediaNibbles & 0xF)) ? 1 : 0;
}

void FillCommonWords(const DriverPrivate& p, const ColourJob& job, DWORD params[kCcmWords]) {
  params[kEnable] = (p.ColorAdjust == 2 && p.Switch692 == 1) ? 0 : 1;
  params[kLutSelect1] = (p.MediaNibbles & 0xF) == kTransparency ? 1 : 0;
  if (job.resolution == 300) {
    params[kResolutionX] = params[kResolutionY] = 300;
  } else {
    params[kResolutionX] = 600;
    params[kResolutionY] = (job.modeFlags & 2) ? 600 : (job.modeFlags & 1) ? 1200 : 600;
  }
  params[kLutSelect2] = 1;
  params[kOutputMode] = 3;
  params[kInkLimitType] = 0;
  params[kKeepFlag2] = (p.BlackFinishCode >> 5) & 1;
  params[kLutSelect3] = (job.resolution != 300 && (job.modeFlags & 2)) ? 2 : 0;
}

void FillToneAdjustment(const DriverPrivate& p, const ColourJob& job, INT32 tone[4]) {
  tone[0] = tone[1] = tone[2] = tone[3] = 0;
  if (p.ColorOn != 1) {
    tone[0] = p.ImageAdjustA - 128;
    tone[1] = p.ImageAdjustB - 128;
  } else if (p.Switch692 == 1) {
    tone[0] = p.ColorBalanceA;
    tone[1] = p.ColorBalanceB;
  }
  // Toner saving prints lighter; no addition takes the brightness past 50.
  auto brighter = [&](int by) { tone[0] = std::min(tone[0] + by, 50); };
  if (job.officeDocument) {
    const bool special = p.ColorDensity != 0 && p.ColorModeCode == 3;
    if (p.TonerSave) brighter(special ? 45 : 30);
    else if (special) brighter(20);
  } else if (p.TonerSave) {
    brighter(25);
  }
}

void FillSlotWords(const DriverPrivate& p, int slot, DWORD params[kCcmWords]) {
  const Slot& s = kSlots[slot & 3];
  params[kParamKind] = s.kind;
  if (s.firstPageMedia) params[kLutSelect1] = (p.CoverThick & 0xF) == kTransparency ? 1 : 0;
  // The colour-matching command records, when the settings ask for them: as many bytes as each
  // holds, never past the record's last word. What a shorter record does not reach stays.
  if (p.Switch692 == 1 && (p.ColorAdjust == 1 || p.ColorAdjust == 3)) {
    const BYTE* record = s.secondCommand ? p.ColorMatchCmdB : p.ColorMatchCmdA;
    const SHORT stored = s.secondCommand ? p.ColorMatchCmdBLength : p.ColorMatchCmdALength;
    const size_t n = std::min<size_t>(size_t(std::max<SHORT>(stored, 0)), kCommandBytesMax);
    memcpy(&params[kParamBlock], record, n);
  }
  const BYTE finish = BYTE(p.BlackFinishCode & 0xFF);
  DWORD black;
  if (s.kind == 0) black = p.Switch692 == 0 ? 0 : (finish >> 2) & 1;
  else black = p.Switch692 == 0 ? 1 : ((finish & 2) ? 0 : 1);
  params[kBlackSelect] = p.ColorOn != 1 ? 1 : black;
}

void FillGammaParams(const DriverPrivate& p, const DWORD params[kCcmWords], int set, BYTE record[kGammaParamsBytes]) {
  memset(record, 0, kGammaParamsBytes);
  auto put16 = [&](int at, uint16_t v) { memcpy(record + at, &v, 2); };
  auto put32 = [&](int at, int32_t v) { memcpy(record + at, &v, 4); };
  // The request names 600 dpi whatever the job's resolution; only 1200 lines are passed on.
  put16(0, 600);
  put16(2, params[kResolutionY] == 1200 ? 1200 : 600);
  const BYTE media = BYTE(set == 0 ? p.MediaNibbles & 0xF : p.CoverThick & 0xF);
  record[4] = media == kTransparency ? 1 : 0;
  put32(8, 1);   // mode
  put32(12, 0);  // end flag
  put32(16, 1);  // the measured gradation
  put32(68, params[kLutSelect3] == 2 ? 2 : 0);
}

ColourSequenceReport SendColorTransforms(HMODULE driverModule, HDC dc, const DriverDevmode& dm) {
  ColourSequenceReport report;
  const DriverPrivate& p = dm.priv;
  LPCWSTR model = p.ModelName;
  SetSettingsModule(driverModule);
  LoadModelData(model, nullptr, FALSE);
  struct Release {
    ~Release() {
      FreeModelRecordList();
      SetSettingsModule(nullptr);
    }
  } release;

  // The module, from the driver directory.
  const std::u16string name = GeneralEntry(kColorModuleCommonFile, model, 40, u"" ZRKV_CMS_MODULE_FILE);
  report.module = Narrow(name);
  WCHAR directory[DATA_PATH_CHARS] = {};
  if (!PlainFileName(name) || GetDriverDirectory(directory, DATA_PATH_CHARS) == 0) return report;
  Module m;
  m.h = LoadLibraryW((std::u16string(directory) + name).c_str());
  if (!m.h) return report;
  m.create = Bind<PFN_CreateColorTransformCCMCache>(m.h, "CreateColorTransformCCMCache");
  m.destroy = Bind<PFN_DeleteColorTransform>(m.h, "DeleteColorTransform");
  m.copy = Bind<PFN_CopyColorTransformHToM>(m.h, "CopyColorTransformHToM");
  m.gamma = Bind<PFN_DCS_GetGammaResource2>(m.h, "DCS_GetGammaResource2");
  if (!m.create || !m.destroy || !m.copy || !m.gamma) return report;
  report.loaded = true;

  // The job's resolution and mode flags; a long paper at a special quality prints plain.
  PrinterInfo* info = FindPrinterInfo(model);
  SHORT quality = dm.dm.dmPrintQuality;
  SHORT resolution = QualityToResolution(info, quality);
  SHORT modeFlags = QualityToModeFlags(info, quality, p.UiQuality);
  const ModelRecord* record = FindModelRecord(model);
  if (modeFlags != 0 && !(p.OutputPaperFlags & 1) && record && dm.dm.dmPaperLength > record->SizeLimits[0].MaxLength) {
    quality = GetPlainQuality(info);
    resolution = QualityToResolution(info, quality);
    modeFlags = QualityToModeFlags(info, quality, 0);
  }

  // One set of transforms, or two when the first page is on another media kind.
  const DWORD mode = TransformMode(p);
  report.mode = mode;
  char ignored[4] = {};
  ExtEscape(dc, kSetTransformMode, 4, reinterpret_cast<LPCSTR>(&mode), 4, ignored);

  // The words every slot shares, and the brightness and contrast.
  const ColourJob job = {resolution, modeFlags, info && (info->Flags & PIF_OFFICE_DOCUMENT)};
  DWORD params[CCM_PARAMS_WORDS] = {};
  FillCommonWords(p, job, params);
  INT32 tone[4] = {};
  FillToneAdjustment(p, job, tone);

  // The cache files' folder and prefix.
  report.cachePrefix = TransformCachePath(model);

  // Each slot: build (or read from its cache file), copy, send, delete.
  const int slots = mode ? 4 : 2;
  for (int j = 0; j < slots; ++j) {
    FillSlotWords(p, j, params);
    std::string path;
    if (!report.cachePrefix.empty()) {
      path = report.cachePrefix + std::to_string(j) + ".BIN";
      if (path.size() >= MAX_PATH) path.clear();
    }
    HANDLE h = m.create(params, tone, 3, 1, path.empty() ? nullptr : path.c_str());
    if (!h) continue;
    DWORD size = 0;
    if (m.copy(h, nullptr, &size) && size > 0 && size <= DWORD(INT_MAX)) {
      HGLOBAL buffer = GlobalAlloc(GMEM_FIXED, size);
      void* bytes = buffer ? GlobalLock(buffer) : nullptr;
      if (bytes && m.copy(h, bytes, &size)) {
        ExtEscape(dc, kSetColorTransform + j, int(size), static_cast<LPCSTR>(bytes), 4, ignored);
        ++report.sent;
      }
      if (bytes) GlobalUnlock(buffer);
      if (buffer) GlobalFree(buffer);
    }
    m.destroy(h);
  }

  // A gamma table block per set; without a density text the module gives identity tables.
  for (int k = 0; k < (mode ? 2 : 1); ++k) {
    BYTE record[kGammaParamsBytes];
    FillGammaParams(p, params, k, record);
    BYTE tables[DCS_GAMMA_TABLE_BYTES] = {};
    report.gammaResult = m.gamma(record, nullptr, tables);
    ExtEscape(dc, kSetGammaTable + k, int(sizeof tables), reinterpret_cast<LPCSTR>(tables), 4, ignored);
    ++report.gammaSent;
  }
  return report;
}
