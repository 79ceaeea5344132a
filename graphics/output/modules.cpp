// Loading and releasing the outside modules of the renderer.
#include "modules.h"

#include "records.h"

#include <cstring>

#include <zrkv_jbig_module.h>

namespace {

// GetProcAddress yields an untyped FARPROC, so these types supply the signature and calling
// convention for the calls below. On 32-bit x86 a convention that differs from the module's would
// unbalance the stack.
typedef HANDLE(WINAPI* PFN_CopyTransform)(const void* block);
typedef HANDLE(WINAPI* PFN_FreeTransform)(HANDLE transform);

// A name field of the DriverPdev as a string that certainly ends within the field.
void FieldName(const WCHAR* field, WCHAR (&out)[MODULE_NAME_CHARS + 1]) {
  int i = 0;
  for (; i < MODULE_NAME_CHARS && field[i]; ++i) out[i] = field[i];
  // A field filled to its last character has no terminator of its own. The loop then stops at
  // MODULE_NAME_CHARS, and the zero goes into the one extra element of out.
  out[i] = 0;
}

// An empty field becomes an empty name, which LoadDriverModule refuses, so an unset module name
// gives null without a load attempt.
HMODULE LoadNamed(const DriverPdev* pdev, const WCHAR* field) {
  WCHAR name[MODULE_NAME_CHARS + 1];
  FieldName(field, name);
  return LoadDriverModule(pdev, name);
}

FARPROC Bind(HMODULE module, const char* name) { return GetProcAddress(module, name); }

// Taking the handle by reference lets it be cleared here, so a second release does nothing and the
// loaders see that they must load again.
void ReleaseModule(HMODULE& module) {
  if (module) FreeLibrary(module);
  module = nullptr;
}

}  // namespace

// Accepts a bare file name only: a separator or colon could lead out of the directory that
// LoadDriverModule puts in front. "a.dll" passes; "x\a.dll", "c:a.dll" and ".." do not.
BOOL IsPlainModuleName(LPCWSTR fileName) {
  if (!fileName || !fileName[0]) return FALSE;
  bool onlyDots = true;
  for (const WCHAR* c = fileName; *c; ++c) {
    if (*c < 0x20) return FALSE;
    switch (*c) {
      case TEXT('\\'): case TEXT('/'): case TEXT(':'): case TEXT('<'): case TEXT('>'):
      case TEXT('"'): case TEXT('|'): case TEXT('?'): case TEXT('*'):
        return FALSE;
      default:
        break;
    }
    if (*c != TEXT('.')) onlyDots = false;
  }
  // Names such as "." and ".." hold no forbidden character but mean directories, so one character
  // other than a dot is required.
  return onlyDots ? FALSE : TRUE;
}

// Builds the full path from the driver's directory and the name, so the loader does not search for
// the module itself. On null the last error tells a bad name, a missing directory and an overlong
// path apart.
HMODULE LoadDriverModule(const DriverPdev* pdev, LPCWSTR fileName) {
  if (!pdev || !IsPlainModuleName(fileName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // The count stops at the array's end; reaching MODULE_DIR_CHARS means that no terminator was
  // found, and the directory is refused.
  int dirChars = 0;
  while (dirChars < MODULE_DIR_CHARS && pdev->wszModuleDir[dirChars]) ++dirChars;
  // Without the driver's own directory there is nowhere a module may come from.
  if (dirChars == 0 || dirChars == MODULE_DIR_CHARS ||
      (pdev->wszModuleDir[dirChars - 1] != TEXT('\\') && pdev->wszModuleDir[dirChars - 1] != TEXT('/'))) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  const int nameChars = lstrlenW(fileName);
  WCHAR path[MODULE_DIR_CHARS];
  // The extra 1 is the terminator: a directory of 10 characters and a name of 8 need 19 elements.
  // A sum equal to MODULE_DIR_CHARS still fits.
  if (dirChars + nameChars + 1 > MODULE_DIR_CHARS) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  memcpy(path, pdev->wszModuleDir, dirChars * sizeof(WCHAR));
  memcpy(path + dirChars, fileName, (nameChars + 1) * sizeof(WCHAR));
  return LoadLibraryW(path);
}

// May be called again: a loaded module is kept, so no second library reference is taken, and the
// entry points are looked up anew. If one is missing the module stays loaded until
// UnloadCompressModule.
BOOL LoadCompressModule(DriverPdev* pdev) {
  if (!pdev) return FALSE;
  JbigModuleState& j = pdev->jbigModule;
  if (!j.hJbigModule) j.hJbigModule = LoadNamed(pdev, pdev->wszCompressModule);
  if (!j.hJbigModule) return FALSE;
  j.pfnInitEncode = Bind(j.hJbigModule, "JBIGlibInitEncode");
  if (!j.pfnInitEncode) return FALSE;
  j.pfnDoEncode = Bind(j.hJbigModule, "JBIGlibDoEncode");
  if (!j.pfnDoEncode) return FALSE;
  j.pfnEndEncode = Bind(j.hJbigModule, "JBIGlibEndEncode");
  return j.pfnEndEncode ? TRUE : FALSE;
}

void UnloadCompressModule(DriverPdev* pdev) {
  if (!pdev) return;
  // Blocks still being coded finish, and their records go out, before the encoders end.
  EndBandCoding(pdev);
  JbigModuleState& j = pdev->jbigModule;
  // An encoder left open (a sheet that never ended) is freed before its code goes away.
  auto end = reinterpret_cast<PFN_JBIGlibEndEncode>(reinterpret_cast<void*>(j.pfnEndEncode));
  // The end function is null if binding failed part way; the slots are then only cleared.
  for (HANDLE& encoder : j.hEncoder) {
    if (encoder && end) end(encoder, JBIG_END_DISCARD);
    encoder = nullptr;
  }
  ReleaseModule(j.hJbigModule);
  j = {};
}

// Fails only when the colour module or one of its required functions is missing. The CMYK function
// and the special-colour set are optional, so their pointers may be null after TRUE.
BOOL LoadColorModule(DriverPdev* pdev) {
  if (!pdev) return FALSE;
  ColorModuleState& c = pdev->colorModule;
  if (!c.hColorModule) c.hColorModule = LoadNamed(pdev, pdev->wszColorModule);
  if (!c.hColorModule) return FALSE;

  struct Required {
    FARPROC ColorModuleState::*slot;
    const char* name;
  };
  static constexpr Required kRequired[] = {
      {&ColorModuleState::pfnCopyColorTransformMToH, "CopyColorTransformMToH"},
      {&ColorModuleState::pfnFreeColorTransform, "FreeColorTransform"},
      {&ColorModuleState::pfnTranslateColors, "TranslateColors"},
      {&ColorModuleState::pfnTranslateRGBBitmapBits, "TranslateRGBBitmapBits"},
      {&ColorModuleState::pfnTranslateRGBBitmapToBinary, "TranslateRGBBitmapToBinary"},
      {&ColorModuleState::pfnTranslateStretchRGBBitmapToBinary, "TranslateStretchRGBBitmapToBinary"},
      {&ColorModuleState::pfnTranslateStretchRGBBitmapToGrayBinary, "TranslateStretchRGBBitmapToGrayBinary"},
  };
  // Stops at the first missing name, leaving earlier slots bound and the module loaded for
  // UnloadColorModule to release.
  for (const Required& r : kRequired) {
    c.*r.slot = Bind(c.hColorModule, r.name);
    if (!(c.*r.slot)) return FALSE;
  }
  c.pfnTranslateRGBBitmapBitsToCMYK = Bind(c.hColorModule, "TranslateRGBBitmapBitsToCMYK");

  if (pdev->dm.priv.ColorOn == 1 && pdev->dm.priv.SuperColor == 1) {
    if (!c.hSpecialColorModule) c.hSpecialColorModule = LoadNamed(pdev, pdev->wszSpecialColorModule);
    if (c.hSpecialColorModule) {
      c.pfnTranslateRGBBitmapBitsSC = Bind(c.hColorModule, "TranslateRGBBitmapBitsSC");
      c.pfnTranslateRGBBitmapToBinarySC = Bind(c.hColorModule, "TranslateRGBBitmapToBinarySC");
      c.pfnTranslateStretchRGBBitmapToBinarySC = Bind(c.hColorModule, "TranslateStretchRGBBitmapToBinarySC");
      // The three functions count as one set: if one is missing the special module is released,
      // and the block below clears the other pointers.
      if (!c.pfnTranslateRGBBitmapBitsSC || !c.pfnTranslateRGBBitmapToBinarySC ||
          !c.pfnTranslateStretchRGBBitmapToBinarySC)
        ReleaseModule(c.hSpecialColorModule);
    }
  } else {
    // A repeated call after the settings have changed drops a special module loaded earlier.
    ReleaseModule(c.hSpecialColorModule);
  }
  // The special-colour operations are bound only while there is a module to hand them.
  if (!c.hSpecialColorModule) {
    c.pfnTranslateRGBBitmapBitsSC = nullptr;
    c.pfnTranslateRGBBitmapToBinarySC = nullptr;
    c.pfnTranslateStretchRGBBitmapToBinarySC = nullptr;
  }
  return TRUE;
}

HANDLE CallCopyColorTransform(DriverPdev* pdev, const BYTE* block) {
  if (!pdev || !block || !pdev->colorModule.hColorModule) return nullptr;
  auto copy = reinterpret_cast<PFN_CopyTransform>(reinterpret_cast<void*>(pdev->colorModule.pfnCopyColorTransformMToH));
  return copy ? copy(block) : nullptr;
}

// Returns what the caller should store back: the handle itself if no release function could be
// called, otherwise the module's own answer.
HANDLE CallFreeColorTransform(DriverPdev* pdev, HANDLE transform) {
  if (!pdev || !transform || !pdev->colorModule.hColorModule) return transform;
  auto release = reinterpret_cast<PFN_FreeTransform>(reinterpret_cast<void*>(pdev->colorModule.pfnFreeColorTransform));
  return release ? release(transform) : transform;
}

// Transforms go first, because freeing them runs code inside the colour module. The stored blocks
// come from the global heap and do not need it.
void UnloadColorModule(DriverPdev* pdev) {
  if (!pdev) return;
  ColorModuleState& c = pdev->colorModule;
  if (c.hGeneralTransform) c.hGeneralTransform = CallFreeColorTransform(pdev, c.hGeneralTransform);
  if (c.hBlackWhiteTransform) c.hBlackWhiteTransform = CallFreeColorTransform(pdev, c.hBlackWhiteTransform);
  FreeColorDataBlocks(pdev);
  ReleaseModule(c.hColorModule);
  ReleaseModule(c.hSpecialColorModule);
  // A transform belongs to the module's memory: once the module is gone, no handle of it may stay.
  c.hGeneralTransform = nullptr;
  c.hBlackWhiteTransform = nullptr;
  // Covers the required, CMYK and special-colour slots alike, since each would point into an
  // unloaded library. A function newly bound in LoadColorModule must be added here too.
  for (FARPROC* slot : {&c.pfnCopyColorTransformMToH, &c.pfnFreeColorTransform, &c.pfnTranslateColors,
                        &c.pfnTranslateRGBBitmapToBinary, &c.pfnTranslateRGBBitmapBits,
                        &c.pfnTranslateStretchRGBBitmapToBinary, &c.pfnTranslateStretchRGBBitmapToGrayBinary,
                        &c.pfnTranslateRGBBitmapToBinarySC, &c.pfnTranslateRGBBitmapBitsSC,
                        &c.pfnTranslateStretchRGBBitmapToBinarySC, &c.pfnTranslateRGBBitmapBitsToCMYK})
    *slot = nullptr;
}
