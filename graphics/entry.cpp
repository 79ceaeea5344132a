// The DLL's entry points: process attach and detach, the driver information query, the driver
// entry that hands the engine the hook table, and the driver's release.
#include <windows.h>
#include <winddi.h>

#include "hooks.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "module_api.h"
#include "pdev.h"
#include "render_model.h"

namespace {

// Process attach fills this module-wide state and the accessors below hand it out: the instance,
// the lock, the system version. The same lock guards the stored driver path and is lent to the
// model data code through SetModelDataLock. The engine comes in through three exports: a query for
// the driver's mode, DrvEnableDriver, which hands over kHookTable, and DrvDisableDriver, which
// frees the model records.
HINSTANCE g_instance = nullptr;
CRITICAL_SECTION g_lock;
// True only between the creation and the deletion of g_lock. GetGraphicsLock returns null outside
// that span, so a caller must test the pointer before entering it.
bool g_lockReady = false;
OSVERSIONINFOW g_osVersion = {};
WCHAR g_driverPath[MAX_PATH] = {};

// Through the generic function pointer type, which converts to and from every other without a
// cast-function-type warning (Windows' PFN takes no arguments and returns a pointer-sized int).
template <typename F>
PFN Hook(F f) {
  return reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(f));
}

// The 25 hooks, in the order the engine is given them.
const DRVFN kHookTable[] = {
    {INDEX_DrvEnablePDEV, Hook(&DrvEnablePDEV)},
    {INDEX_DrvResetPDEV, Hook(&DrvResetPDEV)},
    {INDEX_DrvCompletePDEV, Hook(&DrvCompletePDEV)},
    {INDEX_DrvDisablePDEV, Hook(&DrvDisablePDEV)},
    {INDEX_DrvEnableSurface, Hook(&DrvEnableSurface)},
    {INDEX_DrvDisableSurface, Hook(&DrvDisableSurface)},
    {INDEX_DrvDitherColor, Hook(&DrvDitherColor)},
    {INDEX_DrvStartPage, Hook(&DrvStartPage)},
    {INDEX_DrvStartDoc, Hook(&DrvStartDoc)},
    {INDEX_DrvSendPage, Hook(&DrvSendPage)},
    {INDEX_DrvEndDoc, Hook(&DrvEndDoc)},
    {INDEX_DrvStartBanding, Hook(&DrvStartBanding)},
    {INDEX_DrvNextBand, Hook(&DrvNextBand)},
    {INDEX_DrvBitBlt, Hook(&DrvBitBlt)},
    {INDEX_DrvStretchBlt, Hook(&DrvStretchBlt)},
    {INDEX_DrvStretchBltROP, Hook(&DrvStretchBltROP)},
    {INDEX_DrvRealizeBrush, Hook(&DrvRealizeBrush)},
    {INDEX_DrvCopyBits, Hook(&DrvCopyBits)},
    {INDEX_DrvStrokePath, Hook(&DrvStrokePath)},
    {INDEX_DrvFillPath, Hook(&DrvFillPath)},
    {INDEX_DrvStrokeAndFillPath, Hook(&DrvStrokeAndFillPath)},
    {INDEX_DrvTextOut, Hook(&DrvTextOut)},
    {INDEX_DrvEscape, Hook(&DrvEscape)},
    {INDEX_DrvDrawEscape, Hook(&DrvDrawEscape)},
    {INDEX_DrvPaint, Hook(&DrvPaint)},
};
// DrvEnableDriver takes its count from the array itself; this check stops a row from being added
// or lost unnoticed.
static_assert(sizeof kHookTable / sizeof kHookTable[0] == 25);

}  // namespace

HINSTANCE GetGraphicsInstance(void) { return g_instance; }
LPCRITICAL_SECTION GetGraphicsLock(void) { return g_lockReady ? &g_lock : nullptr; }
const OSVERSIONINFOW* GetGraphicsOsVersion(void) { return &g_osVersion; }

// lstrcpynW counts the terminator in its limit, so a path of MAX_PATH characters or more is cut to
// 259.
void SetLastDriverPath(LPCWSTR path) {
  LPCRITICAL_SECTION lock = GetGraphicsLock();
  if (lock) EnterCriticalSection(lock);
  lstrcpynW(g_driverPath, path ? path : TEXT(""), MAX_PATH);
  if (lock) LeaveCriticalSection(lock);
}

// Copies under the lock SetLastDriverPath writes under, so a reader does not get half of a new
// path. outChars counts characters with the terminator: a buffer of 10 receives at most 9. With
// outChars 0 the buffer is left untouched.
void GetLastDriverPath(LPWSTR out, DWORD outChars) {
  if (!out || outChars == 0) return;
  LPCRITICAL_SECTION lock = GetGraphicsLock();
  if (lock) EnterCriticalSection(lock);
  lstrcpynW(out, g_driverPath, int(outChars));
  if (lock) LeaveCriticalSection(lock);
}

ZRKV_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      g_instance = instance;
      // Must come before the flag is set and before SetModelDataLock passes the address on, since
      // both let other code enter the lock.
      InitializeCriticalSection(&g_lock);
      g_lockReady = true;
      g_osVersion = {};
      // GetVersionExW fails unless the structure's size is filled in first.
      g_osVersion.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
      GetVersionExW(&g_osVersion);
      SetSettingsModule(reinterpret_cast<HMODULE>(instance));
      SetModelDataLock(&g_lock);
      SetPaperRowLookup(&FindRenderPaperRow);
      break;
    case DLL_PROCESS_DETACH:
      // Records still listed at unload go with the process, as they do on Windows.
      SetModelDataLock(nullptr);
      if (g_lockReady) {
        // Cleared before the deletion, so GetGraphicsLock stops giving out the lock before it is
        // destroyed.
        g_lockReady = false;
        DeleteCriticalSection(&g_lock);
      }
      break;
    default:
      break;
  }
  return TRUE;
}
// Five DWORDs and 128 WCHARs: 20 + 256 = 276 bytes.
static_assert(sizeof(OSVERSIONINFOW) == 276);

ZRKV_EXPORT BOOL APIENTRY DrvQueryDriverInfo(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded) {
  if (dwMode != DRVQUERY_USERMODE) return FALSE;
  // Set before the buffer is checked, so a caller may pass a null buffer, get FALSE with the size
  // 4, and call again.
  if (pcbNeeded) *pcbNeeded = sizeof(DWORD);
  if (!pBuffer || cbBuf < sizeof(DWORD)) return FALSE;
  *static_cast<DWORD*>(pBuffer) = 1;
  return TRUE;
}

ZRKV_EXPORT BOOL APIENTRY DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded) {
  // A newer engine is accepted too, though it is told the NT4 version below. On refusal pded is
  // not written.
  if (iEngineVersion < DDI_DRIVER_VERSION_NT4 || cj < sizeof(DRVENABLEDATA) || !pded) return FALSE;
  pded->iDriverVersion = DDI_DRIVER_VERSION_NT4;
  pded->c = sizeof kHookTable / sizeof kHookTable[0];
  // The engine's field is not const, hence the cast. The table is static, so the pointer holds as
  // long as the DLL is loaded.
  pded->pdrvfn = const_cast<DRVFN*>(kHookTable);
  return TRUE;
}

ZRKV_EXPORT void APIENTRY DrvDisableDriver(void) {
  FreeModelRecordList();
  ForgetCommonTablesLoaded();
}
