// The colour management module's entry points: profile handles, transforms from ICC profile
// chains and from colour-matching requests, and the copy and delete of transforms. Everything
// a call makes (engines, profile objects, loads of the colour-data library) lives inside it;
// the callers serialise all calls.
#include <windows.h>

#include <icm.h>
// Windows' colour-system header maps these names onto its own A/W pairs; this module exports the
// plain names the renderer looks up.
#ifdef OpenColorProfile
#undef OpenColorProfile
#endif
#ifdef CreateColorTransform
#undef CreateColorTransform
#endif
#include <module_api.h>

#include <ccm_transform.h>
#include <dcs_gamma.h>
#include <color_profile.h>
#include <colour_block.h>
#include <colour_data_module.h>
#include <icc_header.h>
#include <icc_numbers.h>
#include <module_files.h>
#include <num_table.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

HMODULE g_module = nullptr;

// The cprt text of the display profile made for a calibrated RGB colour space.
const char* g_displayCopyright = "";

constexpr uint32_t kSigRgb = IccSignature("RGB ");
constexpr uint32_t kSigCmy = IccSignature("CMY ");
static_assert(IccSignature("sRGB") == 0x73524742u && IccSignature("Win ") == 0x57696E20u);
constexpr int kBuiltInSrgb = 101;
// Profiles are read whole into one memory handle, whose size the ICC header's u32 must be able
// to state.
constexpr uint64_t kProfileLimit = 0xFFFFFFFFu;

// The resource's bytes, or null.
const uint8_t* ModuleResource(LPCSTR name, DWORD* size) {
  HRSRC found = FindResourceA(g_module, name, MAKEINTRESOURCEA(10));
  if (!found) return nullptr;
  HGLOBAL loaded = LoadResource(g_module, found);
  const auto* data = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
  *size = data ? SizeofResource(g_module, found) : 0;
  return *size ? data : nullptr;
}

// The colour-data library's full path from this module's directory and the name resource. False
// when the resource is missing, its name unterminated, or the path would exceed MAX_PATH.
bool SetLibraryPath(HMODULE module) {
  char path[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  if (n == 0) return true;            // no name: nothing to find the library by
  if (n >= MAX_PATH) return false;    // a cut-off name would find the wrong file
  SetCcmModuleFile(path);
  DWORD size = 0;
  const auto* name = reinterpret_cast<const char*>(ModuleResource("IDR_CMDT_DLLNAME", &size));
  if (!name) return false;
  const size_t nameLength = strnlen(name, size);
  if (nameLength == size || nameLength == 0) return false;
  // Either separator: the module's own path may be a host path.
  size_t cut = 0;
  for (size_t i = 0; i < n; ++i)
    if (path[i] == '\\' || path[i] == '/') cut = i + 1;
  if (cut == 0 || cut + nameLength > MAX_PATH) return false;
  char full[MAX_PATH + 1] = {};
  memcpy(full, path, cut);
  memcpy(full + cut, name, nameLength);
  SetColorDataDllPath(full);
  return true;
}

struct Locked {
  explicit Locked(HANDLE h) : h(h), p(h ? static_cast<uint8_t*>(GlobalLock(h)) : nullptr), size(p ? GlobalSize(h) : 0) {}
  ~Locked() {
    if (p) GlobalUnlock(h);
  }
  HANDLE h;
  uint8_t* p;
  SIZE_T size;
};

HGLOBAL CopyToGlobal(const void* bytes, size_t size) {
  HGLOBAL h = GlobalAlloc(GMEM_FIXED, size);
  if (h) memcpy(GlobalLock(h), bytes, size), GlobalUnlock(h);
  return h;
}

int SetXyz(TTP_XYZ& tag, float x, float y, float z) {
  const float v[3] = {x, y, z};
  return tag.SetValues(1, v);
}

// The RGB display profile of a calibrated colour space: its endpoints and gammas.
int BuildDisplayProfile(ColorProfile* profile, const LOGCOLORSPACEA& lcs) {
  IccHeader h;
  MakeDefaultHeader(&h);
  h.deviceClass = IccSignature("mntr");
  h.colorSpace = kSigRgb;
  h.pcs = IccSignature("XYZ ");
  uint32_t words[32];
  memcpy(words, &h, sizeof words);
  words[16] = uint32_t(lcs.lcsIntent);  // the rendering intent's header word

  MatrixTrcTagSet set;
  const CIEXYZ* ends[3] = {&lcs.lcsEndpoints.ciexyzRed, &lcs.lcsEndpoints.ciexyzGreen, &lcs.lcsEndpoints.ciexyzBlue};
  TTP_XYZ* columns[3] = {&set.rXYZ, &set.gXYZ, &set.bXYZ};
  constexpr float k230 = 1.0f / 1073741824.0f;
  for (int c = 0; c < 3; ++c)
    if (SetXyz(*columns[c], float(ends[c]->ciexyzX) * k230, float(ends[c]->ciexyzY) * k230,
               float(ends[c]->ciexyzZ) * k230))
      return 1;
  if (SetXyz(set.wtpt, 0.95045f, 1.0f, 1.08905f)) return 1;
  const DWORD gammas[3] = {lcs.lcsGammaRed, lcs.lcsGammaGreen, lcs.lcsGammaBlue};
  TTP_CurveHolder* curves[3] = {&set.rTRC, &set.gTRC, &set.bTRC};
  for (int c = 0; c < 3; ++c) {
    NumTable16 table;
    if (table.Resize(1024)) return 1;
    const double gamma = double(gammas[c]) / 65536.0;
    for (int i = 0; i < 1024; ++i) table.SetInt(i, int32_t(65535.0 * std::pow(i / 1023.0, gamma) + 0.5));
    if (curves[c]->SetTable(table)) return 1;
  }
  const char* text = "MonitorProfile Created By ZORDATA CMM";
  if (set.desc.SetTexts(text, "M o n i t o r P r o f i l e   C r e a t e d   B y   Z O R D A T A   C M M ", text, 0,
                        0) ||
      set.cprt.SetText(g_displayCopyright))
    return 1;
  return profile->CreateMatrixTrc(set, words);
}

// Null when the colour space record or the destination is missing or a profile does not load.
HGLOBAL BuildTransformFromProfiles(const LOGCOLORSPACEA* lcs, HANDLE destination, HANDLE target) {
  if (!lcs || !destination) return nullptr;
  ColorProfile source, targetProfile, destinationProfile;
  switch (uint32_t(lcs->lcsCSType)) {
    case LCS_CALIBRATED_RGB: {
      // A name must end inside its field; an unterminated one is refused.
      const size_t n = strnlen(lcs->lcsFilename, sizeof lcs->lcsFilename);
      if (n == sizeof lcs->lcsFilename) return nullptr;
      if (n == 0) {
        if (BuildDisplayProfile(&source, *lcs)) return nullptr;
        break;
      }
      std::vector<uint8_t> image;
      if (!ReadWholeFile(lcs->lcsFilename, kProfileLimit, &image) || image.empty() ||
          source.LoadProfile(image.data(), -1, uint32_t(image.size())))
        return nullptr;
      break;
    }
    // Windows' headers spell these two as multi-character constants; their values are the
    // signatures.
    case IccSignature("sRGB"):
    case IccSignature("Win "): {
      DWORD size = 0;
      const uint8_t* image = ModuleResource(MAKEINTRESOURCEA(kBuiltInSrgb), &size);
      if (!image || source.LoadProfile(image, -1, size)) return nullptr;
      break;
    }
    default:
      return nullptr;
  }
  ColorProfile* chain[3] = {&source};
  int count = 1;
  if (target) {
    Locked t(target);
    if (!t.p || targetProfile.LoadProfile(t.p, -1, uint32_t(t.size))) return nullptr;
    chain[count++] = &targetProfile;
  }
  {
    Locked d(destination);
    if (!d.p || destinationProfile.LoadProfile(d.p, -1, uint32_t(d.size))) return nullptr;
  }
  chain[count++] = &destinationProfile;
  int intents[3];
  for (int i = 0; i < count; ++i) intents[i] = chain[i]->GetWorkingIntent();
  return BuildColorTransformBlock(chain, count, intents, 0);
}

HANDLE CreateFromProfiles(LOGCOLORSPACEA* lcs, HANDLE destination, HANDLE target, const ToneAdjustment* tone) {
  HGLOBAL h = BuildTransformFromProfiles(lcs, destination, target);
  if (!h) return nullptr;
  Locked l(h);
  auto* block = reinterpret_cast<ColorTransformBlock*>(l.p);
  if (block) {
    const TransformStage* last = BlockStage(block, block->stageCount ? block->stageCount - 1 : 0);
    if (last && (last->outputSpace == kSigRgb || last->outputSpace == kSigCmy)) FillCalibrationTables(block, 3, 0, 0, 0);
    if (tone) SetBrightnessContrast(block, tone->brightness, tone->contrast);
  }
  return h;
}

}  // namespace

ZRKV_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  g_module = instance;
  return SetLibraryPath(instance) ? TRUE : FALSE;
}

ZRKV_EXPORT HANDLE WINAPI OpenColorProfile(PROFILE* profile, DWORD, DWORD, DWORD) {
  if (!profile || profile->cbDataSize == 0 || !profile->pProfileData) return nullptr;
  if (profile->dwType == PROFILE_MEMBUFFER) return CopyToGlobal(profile->pProfileData, profile->cbDataSize);
  if (profile->dwType != PROFILE_FILENAME) return nullptr;
  // The name must end within the size the caller gave.
  const auto* name = static_cast<const char*>(profile->pProfileData);
  const size_t n = strnlen(name, profile->cbDataSize);
  if (n == 0 || n == profile->cbDataSize) return nullptr;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(name, kProfileLimit, &bytes) || bytes.empty()) return nullptr;
  return CopyToGlobal(bytes.data(), bytes.size());
}

ZRKV_EXPORT BOOL WINAPI CloseColorProfile(HANDLE profile) {
  if (profile) GlobalFree(profile);
  return TRUE;
}

ZRKV_EXPORT HANDLE WINAPI CreateColorTransform(LOGCOLORSPACEA* lcs, HANDLE destination, HANDLE target, DWORD) {
  return CreateFromProfiles(lcs, destination, target, nullptr);
}

ZRKV_EXPORT HANDLE WINAPI CreateColorTransform2(LOGCOLORSPACEA* lcs, HANDLE destination, HANDLE target,
                                                const INT32* adjustment, DWORD) {
  ToneAdjustment tone = {};
  if (adjustment) tone.brightness = adjustment[0], tone.contrast = adjustment[1];
  return CreateFromProfiles(lcs, destination, target, adjustment ? &tone : nullptr);
}

ZRKV_EXPORT HANDLE WINAPI CreateColorTransformCCM(const DWORD* params, const INT32* adjustment, DWORD) {
  ToneAdjustment tone = {};
  if (adjustment) memcpy(&tone, adjustment, sizeof tone);
  return BuildCcmTransform(reinterpret_cast<const uint32_t*>(params), adjustment ? &tone : nullptr, 0);
}

ZRKV_EXPORT HANDLE WINAPI CreateColorTransformCCMCache(const DWORD* params, const INT32* adjustment, DWORD,
                                                       DWORD cachesRequested, LPCSTR path) {
  ToneAdjustment tone = {};
  if (adjustment) memcpy(&tone, adjustment, sizeof tone);
  return CreateCcmTransformCached(reinterpret_cast<const uint32_t*>(params), adjustment ? &tone : nullptr,
                                  cachesRequested, path);
}

ZRKV_EXPORT BOOL WINAPI DeleteColorTransform(HANDLE transform) { return DeleteTransformHandle(transform); }

ZRKV_EXPORT BOOL WINAPI CopyColorTransformHToM(HANDLE transform, void* destination, DWORD* size) {
  static_assert(sizeof(DWORD) == sizeof(uint32_t));
  return CopyTransformToMemory(transform, destination, reinterpret_cast<uint32_t*>(size));
}


// The density-sensor gamma tables for the interface DLL: 1,024 bytes, one table per colorant.
ZRKV_EXPORT INT32 WINAPI DCS_GetGammaResource2(const void* params, const char* text, BYTE* tables) {
  return DcsGetGammaResource(params, text, tables);
}
