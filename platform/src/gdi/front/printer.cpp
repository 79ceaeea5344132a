// Printer device contexts: the graphics DLL's PDEV and surface, the interface DLL's document
// events, documents and pages with the banding loop, ResetDC and the escapes.
#include "gdi/front/front.h"
#include "gdi/journal/journal.h"
#include "spooler/spooler.h"

#include <zrkv/escape_observer.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

// Runs printing through a driver's graphics DLL and its optional interface DLL. Creating a DC
// opens the printer, settles the devmode, enables a PDEV and, except for an information DC, a
// surface; the document calls then work on that state in PrinterDc. Its docStarted and pageStarted
// flags enforce the order StartDocW, StartPage, EndPage, EndDoc. A journaled document is written
// to a Journal and skips the driver's document and page hooks, while any other one goes through
// those hooks, with the recorded page replayed for each band if the surface bands. Document events
// and the abort procedure may call AbortDoc in the middle of a step, so docStarted is read again
// after several of them.
ZRKV_INTERNAL_NAMESPACE {
namespace front {

namespace {

// GetProcAddress answers with a generic pointer; the entry point's own type is cast through the
// one function type that converts to every other without complaint.
template <class F>
F Export(HMODULE module, const char *name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// One DrvEnableDriver per loaded graphics DLL, and one DrvDisableDriver when the last DC that
// uses it goes, as GDI loads a driver once for all its devices.
struct DriverModule {
  // DCs that hold this driver enabled. Outside g_driverLock an entry has at least one user:
  // EnableDriver erases it if enabling fails, ReleaseDriver when the count falls to zero.
  int users = 0;
  DRVENABLEDATA ded = {};
  // The driver's function table, copied so that later DCs get it without another DrvEnableDriver.
  std::vector<DRVFN> table;
};
// Guards the map and the user counts. It stays held across DrvEnableDriver, so two DCs created at
// once cannot both enable the same module.
std::mutex g_driverLock;
std::map<HMODULE, DriverModule> &Drivers() {
  // Never freed, so a DC released late in process exit still finds the map.
  static auto *m = new std::map<HMODULE, DriverModule>;
  return *m;
}

// The engine version GDI announces to drivers.
constexpr ULONG kEngineVersion = DDI_DRIVER_VERSION_NT5_01;
// Standard patterns GDI asks for; this driver interface hands none back.
constexpr ULONG kStandardPatterns = 6;
// A page never has more bands than this; a driver that keeps answering is stopped.
constexpr int kMaxBands = 1 << 16;

// Counts one more user of the module and hands out a copy of its function table. A success must be
// paired with one ReleaseDriver; a failure counts nobody and leaves *table as it was.
bool EnableDriver(HMODULE module, std::vector<DRVFN> *table) {
  std::lock_guard<std::mutex> guard(g_driverLock);
  DriverModule &m = Drivers()[module];
  if (m.users == 0) {
    auto enable = Export<PFN_DrvEnableDriver>(module, "DrvEnableDriver");
    DRVENABLEDATA ded = {};
    // An empty table may come with a null pointer, but a count without a table is refused, and so
    // is one above 256: 256 entries pass, 257 do not.
    if (!enable || !enable(kEngineVersion, sizeof(DRVENABLEDATA), &ded) || (ded.c && !ded.pdrvfn) || ded.c > 256) {
      Drivers().erase(module);
      SetLastError(ERROR_BAD_DRIVER);
      return false;
    }
    m.ded = ded;
    m.table.assign(ded.pdrvfn, ded.pdrvfn + ded.c);
  }
  ++m.users;
  *table = m.table;
  return true;
}

// Gives back one EnableDriver. The caller must do this before its FreeLibrary, since
// DrvDisableDriver lives in that module.
void ReleaseDriver(HMODULE module) {
  PFN_DrvDisableDriver disable = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_driverLock);
    auto it = Drivers().find(module);
    if (it == Drivers().end()) return;
    if (--it->second.users == 0) {
      disable = Export<PFN_DrvDisableDriver>(module, "DrvDisableDriver");
      Drivers().erase(it);
    }
  }
  if (disable) disable();
}

// A devmode handed in from outside is used only when its sizes describe a record.
bool CopyDevmode(const DEVMODEW *pdm, std::vector<BYTE> *out) {
  // No devmode is a success with an empty result. CreatePrinterDc then falls back to the printer's
  // default, and ResetDCW to the settings the DC already has.
  if (!pdm) {
    out->clear();
    return true;
  }
  size_t size = spooler::DevmodeSize(pdm);
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  try {
    out->assign(reinterpret_cast<const BYTE *>(pdm), reinterpret_cast<const BYTE *>(pdm) + size);
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

// The pointer leads into the vector's buffer and dies when that is reallocated or freed. No
// settings give null, which is what the driver and the interface DLL then receive.
DEVMODEW *DevmodeOf(std::vector<BYTE> &dm) {
  return dm.empty() ? nullptr : reinterpret_cast<DEVMODEW *>(dm.data());
}

// Asks for the size first, then for the record. The devmode is copied out because pDevMode points
// into the local buffer; a printer without one gives false and leaves *out alone.
bool PrinterDefaultDevmode(HANDLE hPrinter, std::vector<BYTE> *out) {
  DWORD needed = 0;
  GetPrinterW(hPrinter, 2, nullptr, 0, &needed);
  if (needed == 0) return false;
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterW(hPrinter, 2, buffer.data(), needed, &needed)) return false;
  auto *info = reinterpret_cast<PRINTER_INFO_2W *>(buffer.data());
  return info->pDevMode && CopyDevmode(info->pDevMode, out);
}

// The PDEV of one set of settings: DrvEnablePDEV and DrvCompletePDEV under a new engine device.
struct Pdev {
  DHPDEV dhpdev = nullptr;
  HDEV hdev = nullptr;
  GDIINFO gdi = {};
  DEVINFO devInfo = {};
};

// Builds a second PDEV without touching the one in p, which lets ResetDCW try new settings while
// the old PDEV still works. *out is written only on success, and the caller then owns both
// handles.
bool EnablePdev(PrinterDc &p, DEVMODEW *pdm, Pdev *out) {
  auto enablePdev = reinterpret_cast<PFN_DrvEnablePDEV>(p.Hook(INDEX_DrvEnablePDEV));
  if (!enablePdev) {
    SetLastError(ERROR_BAD_DRIVER);
    return false;
  }
  DRVENABLEDATA ded = {DDI_DRIVER_VERSION_NT5_01, ULONG(p.hooks.size()), p.hooks.data()};
  // The engine device has to exist first, because DrvEnablePDEV is given its HDEV.
  HDEV hdev = CreateEngineDevice(&ded, nullptr, 0, p.hPrinter);
  if (!hdev) return false;
  HSURF patterns[kStandardPatterns] = {};
  GDIINFO gdi = {};
  DEVINFO di = {};
  // A copy, so that a driver writing into the name does not change p.printerName.
  std::u16string device = p.printerName;
  DHPDEV dhpdev = enablePdev(pdm, nullptr, kStandardPatterns, patterns, sizeof(GDIINFO),
                             reinterpret_cast<ULONG *>(&gdi), sizeof(DEVINFO), &di, hdev, device.data(), p.hPrinter);
  if (!dhpdev) {
    DeleteEngineDevice(hdev);
    // An error the driver set itself is kept; the general one is used only where there is none.
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_BAD_DRIVER);
    return false;
  }
  // The engine device gets its PDEV, capabilities and style step before DrvCompletePDEV passes the
  // HDEV to the driver, which may use it from then on.
  if (auto device = ReferenceDevice(hdev)) {
    device->dhpdev = dhpdev;
    device->flGraphicsCaps = di.flGraphicsCaps;
    device->styleStep = CheckedStyleStep(gdi.xStyleStep, gdi.yStyleStep, gdi.denStyleStep);
  }
  if (auto complete = reinterpret_cast<PFN_DrvCompletePDEV>(p.Hook(INDEX_DrvCompletePDEV))) complete(dhpdev, hdev);
  out->dhpdev = dhpdev;
  out->hdev = hdev;
  out->gdi = gdi;
  out->devInfo = di;
  return true;
}

// The driver lets go of its PDEV before the HDEV it was given is deleted. Either handle may be
// null, and both are cleared, so a second call does nothing.
void DisablePdev(PrinterDc &p, Pdev &pdev) {
  if (pdev.dhpdev)
    if (auto disable = reinterpret_cast<PFN_DrvDisablePDEV>(p.Hook(INDEX_DrvDisablePDEV))) disable(pdev.dhpdev);
  if (pdev.hdev) DeleteEngineDevice(pdev.hdev);
  pdev = Pdev();
}

// The surface of the current PDEV, locked while the DC uses it.
bool EnableSurface(PrinterDc &p) {
  // Needs p.dhpdev to be set already. On failure p keeps its null surface fields.
  auto enable = reinterpret_cast<PFN_DrvEnableSurface>(p.Hook(INDEX_DrvEnableSurface));
  HSURF hsurf = enable ? enable(p.dhpdev) : nullptr;
  SURFOBJ *pso = hsurf ? EngLockSurface(hsurf) : nullptr;
  if (!pso) {
    // Three things end up here: no hook, a hook that returned nothing, and a surface that would
    // not lock. Only the last left the driver with a surface to take back.
    if (hsurf)
      if (auto disable = reinterpret_cast<PFN_DrvDisableSurface>(p.Hook(INDEX_DrvDisableSurface))) disable(p.dhpdev);
    SetLastError(ERROR_BAD_DRIVER);
    return false;
  }
  p.hsurf = hsurf;
  p.pso = pso;
  // The banding mark on the engine's surface decides whether EndPage replays the recorded page
  // band by band.
  auto surface = ReferenceGdiHandleAs<EngSurface>(hsurf, GdiObjectType::Surface);
  p.banding = surface && surface->banding;
  return true;
}

// Must run while p.dhpdev is still the PDEV that made the surface, so before DisablePdev. The lock
// goes before the driver deletes the surface. An information DC has neither, and only its fields
// are reset.
void DisableSurface(PrinterDc &p) {
  if (p.pso) EngUnlockSurface(p.pso);
  if (p.hsurf)
    if (auto disable = reinterpret_cast<PFN_DrvDisableSurface>(p.Hook(INDEX_DrvDisableSurface))) disable(p.dhpdev);
  p.pso = nullptr;
  p.hsurf = nullptr;
  p.banding = false;
}

// Escapes reach the driver on the surface; an information DC has none, so a SURFOBJ that only
// names the PDEV stands in.
struct EscapeSurface {
  // Lives inside the object, so the EscapeSurface must outlast the driver call that uses the
  // pointer from Get.
  SURFOBJ so = {};
  SURFOBJ *Get(PrinterDc &p) {
    if (p.pso) return p.pso;
    so.dhpdev = p.dhpdev;
    so.hdev = p.hdev;
    return &so;
  }
};

// The DC for calls that need a real printer DC. An information DC is a valid handle of the wrong
// kind and reports ERROR_INVALID_PARAMETER; a screen or memory DC reports ERROR_INVALID_HANDLE.
std::shared_ptr<Dc> RefPrinterDc(HDC hdc) {
  auto dc = RefDc(hdc);
  if (dc && dc->type != DcType::Printer) {
    SetLastError(dc->type == DcType::Info ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return dc;
}

void EndPageState(PrinterDc &p) {
  p.pageStarted = false;
  p.page.clear();
}

// ---- The spooler's side of the engine's printer services ----

BOOL SpoolWrite(HANDLE h, LPVOID buf, DWORD cb, LPDWORD written) { return WritePrinter(h, buf, cb, written); }
DWORD SpoolGetData(HANDLE h, LPWSTR name, LPDWORD type, LPBYTE data, DWORD cj, LPDWORD needed) {
  return GetPrinterDataW(h, name, type, data, cj, needed);
}
DWORD SpoolSetData(HANDLE h, LPWSTR name, DWORD type, LPBYTE data, DWORD cj) {
  return SetPrinterDataW(h, name, type, data, cj);
}
// Reads the job's status, first into a stack buffer and then, if the record is larger, into one of
// the size asked for: 1500 bytes needed means a second call with 1500. A handle without a job, or
// a query that fails, counts as not cancelled.
BOOL SpoolCancelled(HANDLE h) {
  auto handle = spooler::ReferencePrinterHandle(h);
  if (!handle || !handle->jobId) return FALSE;
  BYTE buffer[1024];
  DWORD needed = 0;
  std::vector<BYTE> big;
  LPBYTE b = buffer;
  DWORD cb = sizeof buffer;
  if (!GetJobW(h, handle->jobId, 1, b, cb, &needed)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return FALSE;
    big.resize(needed);
    b = big.data();
    cb = needed;
    if (!GetJobW(h, handle->jobId, 1, b, cb, &needed)) return FALSE;
  }
  DWORD status = reinterpret_cast<JOB_INFO_1W *>(b)->Status;
  return (status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) ? TRUE : FALSE;
}

constexpr EngPrinterFunctions kSpoolerFunctions = {SpoolWrite, SpoolGetData, SpoolSetData, SpoolCancelled};

}  // namespace

// The first entry with the index wins. Null means the driver does not offer the function, so each
// caller tests the result before calling it.
PFN PrinterDc::Hook(ULONG index) const {
  for (const DRVFN &f : hooks)
    if (f.iFunc == index) return f.pfn;
  return nullptr;
}

// Raw handles such as hPrinter and hDriver are not released here; DeletePrinterDc has to run
// first.
PrinterDc::~PrinterDc() = default;

void InstallEngPrinterFunctions() {
  static std::once_flag once;
  std::call_once(once, [] { SetEngPrinterFunctions(&kSpoolerFunctions); });
}

// Without an interface DLL the answer is DOCUMENTEVENT_UNSUPPORTED, which callers do not take for
// a failure, so printing goes on. hdc is null for events sent before the DC has a handle.
int DocumentEvent(PrinterDc &p, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut) {
  if (!p.pfnDocumentEvent) return DOCUMENTEVENT_UNSUPPORTED;
  return p.pfnDocumentEvent(p.hPrinter, hdc, iEsc, cbIn, pvIn, cbOut, pvOut);
}

// Also serves as the cleanup of a half-built DC, so each step tests what it releases. The order
// matters: document, surface, PDEV, driver, then the DLLs, because the hooks called on the way
// point into the graphics DLL.
void DeletePrinterDc(Dc &dc) {
  if (!dc.printer) return;
  PrinterDc &p = *dc.printer;
  // The driver never heard DrvStartDoc for a journaled document, so it gets no DrvEndDoc either.
  // Clearing docStarted keeps the next block from running.
  if (p.docStarted && p.journal) {
    AbortPrinter(p.hPrinter);
    p.journal.reset();
    p.docStarted = false;
    EndPageState(p);
  }
  if (p.docStarted) {
    // A DC deleted inside a document takes the document with it.
    if (auto endDoc = reinterpret_cast<PFN_DrvEndDoc>(p.Hook(INDEX_DrvEndDoc)); endDoc && p.pso) endDoc(p.pso, ED_ABORTDOC);
    AbortPrinter(p.hPrinter);
    p.docStarted = false;
    EndPageState(p);
  }
  // The handle is set at the very end of creation, so a DC that failed before that sends no
  // DELETEDC.
  if (dc.handle) DocumentEvent(p, dc.handle, DOCUMENTEVENT_DELETEDC, 0, nullptr, 0, nullptr);
  DisableSurface(p);
  Pdev pdev{p.dhpdev, p.hdev, {}, {}};
  DisablePdev(p, pdev);
  p.dhpdev = nullptr;
  p.hdev = nullptr;
  // A module still recorded here has been counted by EnableDriver; CreatePrinterDc clears hDriver
  // when that call fails.
  if (p.hDriver) {
    ReleaseDriver(p.hDriver);
    FreeLibrary(p.hDriver);
  }
  if (p.hConfig) FreeLibrary(p.hConfig);
  if (p.hPrinter) ClosePrinter(p.hPrinter);
  dc.printer.reset();
}

}  // namespace front
}  // namespace zrkv

using namespace zrkv;
using namespace zrkv::front;

namespace {

// Shared by all printer DCs of the process and read by ExtEscape without a lock.
std::atomic<ZRKV_ESCAPE_OBSERVER> g_escapeObserver{nullptr};
std::atomic<void *> g_escapeObserverContext{nullptr};

// Sets up the DC step by step, each step using the one before: printer, driver information,
// interface DLL, devmode, graphics DLL, PDEV, surface. Only a DC that passed them all gets a
// handle; with ic set the surface is left out.
HDC CreatePrinterDc(LPCWSTR pwszDriver, LPCWSTR pwszDevice, LPCWSTR pszPort, const DEVMODEW *pdm, bool ic) {
  (void)pszPort;
  if (!pwszDevice || !*pwszDevice) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  InstallEngPrinterFunctions();
  std::shared_ptr<Dc> dc;
  try {
    dc = std::make_shared<Dc>();
    dc->printer = std::make_unique<PrinterDc>();
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  dc->type = ic ? DcType::Info : DcType::Printer;
  PrinterDc &p = *dc->printer;
  p.ic = ic;
  p.printerName = pwszDevice;
  // A DC for a job being despooled draws for the printer the job belongs to.
  DWORD despoolJob = 0;
  std::u16string jobPrinter;
  if (spooler::ParseJobHandleName(p.printerName, &jobPrinter, &despoolJob)) {
    p.despoolDc = true;
    p.printerName = jobPrinter;
  }
  // Whatever was set up goes again on every failure below.
  struct Cleanup {
    Dc *dc;
    bool armed = true;
    ~Cleanup() {
      if (armed) DeletePrinterDc(*dc);
    }
  } cleanup{dc.get()};

  // The caller's own string is opened, not p.printerName, so for a despooling DC the handle stands
  // for the job while the driver is told the printer's name.
  if (!OpenPrinterW(const_cast<LPWSTR>(pwszDevice), &p.hPrinter, nullptr)) {
    // Cleared so that the cleanup does not close a handle that was never opened.
    p.hPrinter = nullptr;
    return nullptr;
  }
  DWORD needed = 0;
  GetPrinterDriverW(p.hPrinter, nullptr, 2, nullptr, 0, &needed);
  // needed stays 0 when the spooler has nothing to tell, and anything shorter than the fixed
  // record cannot hold its fields.
  if (needed < sizeof(DRIVER_INFO_2W)) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return nullptr;
  }
  std::vector<BYTE> info(needed);
  if (!GetPrinterDriverW(p.hPrinter, nullptr, 2, info.data(), needed, &needed)) return nullptr;
  auto *di = reinterpret_cast<DRIVER_INFO_2W *>(info.data());
  if (!di->pDriverPath) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return nullptr;
  }
  p.driverPath = di->pDriverPath;
  // The name the spooler reports wins over the one the caller passed, which is only a fallback.
  std::u16string driverName = di->pName ? std::u16string(di->pName) : std::u16string(pwszDriver ? pwszDriver : u"");

  // The interface DLL is optional: a driver without one simply hears no document events.
  if (di->pConfigFile && *di->pConfigFile) {
    // A DLL that fails to load, or lacks the entry point, is treated as if the driver had none.
    p.hConfig = LoadLibraryW(di->pConfigFile);
    if (p.hConfig)
      p.pfnDocumentEvent = Export<PFN_DrvDocumentEvent>(p.hConfig, "DrvDocumentEvent");
  }

  // A malformed devmode from the caller fails the call, while a missing one is replaced by the
  // printer's default. If that is missing too, the vector stays empty and the driver is given
  // null.
  if (!CopyDevmode(pdm, &p.devmode)) return nullptr;
  if (p.devmode.empty()) PrinterDefaultDevmode(p.hPrinter, &p.devmode);

  // The interface DLL may hand back the devmode the DC is to use.
  DEVMODEW *chosen = nullptr;
  DOCEVENT_CREATEDCPRE pre = {driverName.data(), p.printerName.data(), DevmodeOf(p.devmode), ic};
  int r = DocumentEvent(p, nullptr, DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, sizeof chosen, &chosen);
  if (r == DOCUMENTEVENT_FAILURE) {
    SetLastError(ERROR_CANCELLED);
    return nullptr;
  }
  if (r == DOCUMENTEVENT_SUCCESS && chosen) {
    // The record is copied because its memory is not ours. If its sizes make no sense, the devmode
    // settled before stays in use.
    std::vector<BYTE> copy;
    if (CopyDevmode(chosen, &copy)) p.devmode = std::move(copy);
  }
  // From here on each way out owes the interface DLL a CREATEDCPOST to match its CREATEDCPRE:
  // failures send it without data through failPost, success sends it at the end with the new
  // handle.
  bool postPending = p.pfnDocumentEvent != nullptr;
  auto failPost = [&] {
    if (postPending) {
      DocumentEvent(p, nullptr, DOCUMENTEVENT_CREATEDCPOST, 0, nullptr, 0, nullptr);
      postPending = false;
    }
  };

  p.hDriver = LoadLibraryW(di->pDriverPath);
  if (!p.hDriver) {
    failPost();
    return nullptr;
  }
  if (!EnableDriver(p.hDriver, &p.hooks)) {
    // This DC was not counted as a user. With hDriver left set, the cleanup would call
    // ReleaseDriver and take away the count of another DC that shares the module.
    FreeLibrary(p.hDriver);
    p.hDriver = nullptr;
    failPost();
    return nullptr;
  }
  Pdev pdev;
  if (!EnablePdev(p, DevmodeOf(p.devmode), &pdev)) {
    failPost();
    return nullptr;
  }
  // From here the PDEV belongs to p, and the cleanup disables it if a later step fails.
  p.dhpdev = pdev.dhpdev;
  p.hdev = pdev.hdev;
  p.devInfo = pdev.devInfo;
  dc->gdiInfo = pdev.gdi;
  if (!ic && !EnableSurface(p)) {
    failPost();
    return nullptr;
  }
  InitDcState(*dc);
  void *h = Insert(dc);
  if (!h) {
    failPost();
    return nullptr;
  }
  dc->handle = static_cast<HDC>(h);
  // The handle now owns the DC, so the cleanup must not tear it down on return.
  cleanup.armed = false;
  // Hands back the pointer that CREATEDCPRE delivered, so the interface DLL can release its
  // record.
  if (postPending) DocumentEvent(p, dc->handle, DOCUMENTEVENT_CREATEDCPOST, sizeof chosen, &chosen, 0, nullptr);
  return dc->handle;
}

// A journaled document: the spooler gets an EMF spool file, and the driver sees no document
// here (its print processor plays it through a DC of its own at despool time).
int StartJournaledDoc(Dc &dc, HDC hdc, const DOCINFOW &doc) {
  PrinterDc &p = *dc.printer;
  if (auto handle = spooler::ReferencePrinterHandle(p.hPrinter))
    handle->devmode.assign(p.devmode.begin(), p.devmode.end());
  DOC_INFO_1W job = {const_cast<LPWSTR>(doc.lpszDocName ? doc.lpszDocName : u""), const_cast<LPWSTR>(doc.lpszOutput),
                     const_cast<LPWSTR>(journal::kEmfDatatype)};
  DWORD jobId = StartDocPrinterW(p.hPrinter, 1, reinterpret_cast<LPBYTE>(&job));
  if (jobId == 0) return SP_ERROR;
  SIZEL device, mm;
  journal::JournalPageSize(dc, &device, &mm);
  try {
    p.journal = std::make_unique<journal::Journal>(p.hPrinter, device, mm);
  } catch (const std::bad_alloc &) {
    // docStarted is not set yet, so DeletePrinterDc would not abort this job; each failure after
    // StartDocPrinterW has to do it here.
    AbortPrinter(p.hPrinter);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return SP_ERROR;
  }
  if (!p.journal->Begin(doc.lpszDocName ? doc.lpszDocName : u"", p.devmode)) {
    p.journal.reset();
    AbortPrinter(p.hPrinter);
    return SP_ERROR;
  }
  p.jobId = jobId;
  p.docName = doc.lpszDocName ? doc.lpszDocName : u"";
  p.docStarted = true;
  DocumentEvent(p, hdc, DOCUMENTEVENT_STARTDOCPOST, sizeof jobId, &jobId, 0, nullptr);
  // An AbortDoc during the event has cleared docStarted and dropped the journal, so the job id no
  // longer names a running document.
  if (!p.docStarted) return SP_ERROR;
  return int(jobId);
}

}  // namespace

ZRKV_BEGIN_API

HDC WINAPI CreateDCW(LPCWSTR pwszDriver, LPCWSTR pwszDevice, LPCWSTR pszPort, const DEVMODEW *pdm) {
  // The screen is meant only when no device is named; DISPLAY with a device goes the printer way
  // like any other driver name.
  if (pwszDriver && lstrcmpiW(pwszDriver, u"DISPLAY") == 0 && !pwszDevice) return GetDC(nullptr);
  return CreatePrinterDc(pwszDriver, pwszDevice, pszPort, pdm, false);
}

HDC WINAPI CreateICW(LPCWSTR pszDriver, LPCWSTR pszDevice, LPCWSTR pszPort, const DEVMODEW *pdm) {
  if (pszDriver && lstrcmpiW(pszDriver, u"DISPLAY") == 0 && !pszDevice) return GetDC(nullptr);
  return CreatePrinterDc(pszDriver, pszDevice, pszPort, pdm, true);
}

// The new PDEV is built and accepted by the driver while the old one is still in place, so a
// refusal up to that point leaves the DC as it was. After RESETDCPRE has let the change through,
// each way out sends a RESETDCPOST, without data if the reset failed.
HDC WINAPI ResetDCW(HDC hdc, const DEVMODEW *lpdm) {
  auto dc = RefPrinterDc(hdc);
  if (!dc) return nullptr;
  PrinterDc &p = *dc->printer;
  if (p.pageStarted) {
    // Windows takes new settings only between pages.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<BYTE> dm;
  if (!CopyDevmode(lpdm, &dm)) return nullptr;
  if (dm.empty()) dm = p.devmode;
  DEVMODEW *in = DevmodeOf(dm), *chosen = nullptr;
  int r = DocumentEvent(p, hdc, DOCUMENTEVENT_RESETDCPRE, sizeof in, &in, sizeof chosen, &chosen);
  if (r == DOCUMENTEVENT_FAILURE) {
    SetLastError(ERROR_CANCELLED);
    return nullptr;
  }
  if (r == DOCUMENTEVENT_SUCCESS && chosen) {
    std::vector<BYTE> copy;
    if (CopyDevmode(chosen, &copy)) dm = std::move(copy);
  }
  Pdev fresh;
  bool ok = EnablePdev(p, DevmodeOf(dm), &fresh);
  if (ok) {
    // Gives the driver both PDEVs at once, old and new, to carry state across. If it refuses, only
    // the new one is discarded.
    auto reset = reinterpret_cast<PFN_DrvResetPDEV>(p.Hook(INDEX_DrvResetPDEV));
    if (reset && !reset(p.dhpdev, fresh.dhpdev)) {
      DisablePdev(p, fresh);
      ok = false;
    }
  }
  if (!ok) {
    DocumentEvent(p, hdc, DOCUMENTEVENT_RESETDCPOST, 0, nullptr, 0, nullptr);
    return nullptr;
  }
  // The old PDEV goes before the new surface comes, in the order Windows keeps.
  bool hadSurface = p.pso != nullptr;
  // DisableSurface calls the driver with p.dhpdev, so it has to come before that field changes to
  // the new PDEV.
  DisableSurface(p);
  Pdev old{p.dhpdev, p.hdev, {}, {}};
  DisablePdev(p, old);
  p.dhpdev = fresh.dhpdev;
  p.hdev = fresh.hdev;
  p.devInfo = fresh.devInfo;
  p.devmode = std::move(dm);
  dc->gdiInfo = fresh.gdi;
  if (hadSurface && !EnableSurface(p)) {
    DocumentEvent(p, hdc, DOCUMENTEVENT_RESETDCPOST, 0, nullptr, 0, nullptr);
    return nullptr;
  }
  // The journal goes on in the same spool file, so it must learn the new devmode and page size
  // before the next page.
  if (p.journal) {
    SIZEL device, mm;
    journal::JournalPageSize(*dc, &device, &mm);
    if (!p.journal->Reset(p.devmode, device, mm)) {
      DocumentEvent(p, hdc, DOCUMENTEVENT_RESETDCPOST, 0, nullptr, 0, nullptr);
      return nullptr;
    }
  }
  // Inside a document Windows starts it again on the new PDEV, which carries the document's
  // state over from the old one and picks up its output from there.
  if (hadSurface && p.docStarted && !p.journal) {
    if (auto startDoc = reinterpret_cast<PFN_DrvStartDoc>(p.Hook(INDEX_DrvStartDoc))) {
      if (!startDoc(p.pso, p.docName.data(), p.jobId)) {
        DocumentEvent(p, hdc, DOCUMENTEVENT_RESETDCPOST, 0, nullptr, 0, nullptr);
        return nullptr;
      }
    }
  }
  DocumentEvent(p, hdc, DOCUMENTEVENT_RESETDCPOST, sizeof chosen, &chosen, 0, nullptr);
  return hdc;
}

int WINAPI StartDocW(HDC hdc, const DOCINFOW *lpdi) {
  auto dc = RefPrinterDc(hdc);
  if (!dc) return SP_ERROR;
  PrinterDc &p = *dc->printer;
  if (!lpdi || p.docStarted) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  // The interface DLL may rename the document in the record it is given; that record is ours.
  DOCINFOW doc = *lpdi;
  // The copy is shallow: its strings are still the caller's unless the interface DLL puts others
  // in.
  DOCINFOW *pdoc = &doc;
  if (DocumentEvent(p, hdc, DOCUMENTEVENT_STARTDOCPRE, sizeof pdoc, &pdoc, 0, nullptr) == DOCUMENTEVENT_FAILURE) {
    SetLastError(ERROR_CANCELLED);
    return SP_ERROR;
  }
  // Decided after STARTDOCPRE, so the choice sees the record as the interface DLL left it.
  if (journal::ShouldJournal(p, doc)) return StartJournaledDoc(*dc, hdc, doc);
  DOC_INFO_1W job = {const_cast<LPWSTR>(doc.lpszDocName ? doc.lpszDocName : u""), const_cast<LPWSTR>(doc.lpszOutput),
                     const_cast<LPWSTR>(doc.lpszDatatype)};
  DWORD jobId = StartDocPrinterW(p.hPrinter, 1, reinterpret_cast<LPBYTE>(&job));
  if (jobId == 0) return SP_ERROR;
  p.jobId = jobId;
  // Kept because ResetDCW may have to start the document again on a new PDEV, when the caller's
  // string can be gone.
  p.docName = doc.lpszDocName ? doc.lpszDocName : u"";
  p.docStarted = true;
  if (auto startDoc = reinterpret_cast<PFN_DrvStartDoc>(p.Hook(INDEX_DrvStartDoc))) {
    if (!startDoc(p.pso, const_cast<LPWSTR>(doc.lpszDocName), jobId)) {
      // The spooler already has the job, so a driver that refuses the document must not leave it
      // behind; the flags go back so that StartDocW can be tried again.
      AbortPrinter(p.hPrinter);
      p.docStarted = false;
      p.jobId = 0;
      return SP_ERROR;
    }
  }
  DocumentEvent(p, hdc, DOCUMENTEVENT_STARTDOCPOST, sizeof jobId, &jobId, 0, nullptr);
  // The interface DLL may have aborted the document at STARTDOCPOST.
  if (!p.docStarted) return SP_ERROR;
  return int(jobId);
}

int WINAPI StartPage(HDC hdc) {
  auto dc = RefPrinterDc(hdc);
  if (!dc) return SP_ERROR;
  PrinterDc &p = *dc->printer;
  if (!p.docStarted || p.pageStarted) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  // The event may have called AbortDoc without answering failure, so docStarted is tested as well.
  if (DocumentEvent(p, hdc, DOCUMENTEVENT_STARTPAGE, 0, nullptr, 0, nullptr) == DOCUMENTEVENT_FAILURE || !p.docStarted) {
    SetLastError(ERROR_CANCELLED);
    return SP_ERROR;
  }
  if (!StartPagePrinter(p.hPrinter)) return SP_ERROR;
  if (p.journal) {
    if (!p.journal->StartPage()) return SP_ERROR;
    p.pageStarted = true;
    return 1;
  }
  if (auto startPage = reinterpret_cast<PFN_DrvStartPage>(p.Hook(INDEX_DrvStartPage)))
    if (!startPage(p.pso)) return SP_ERROR;
  p.page.clear();
  p.pageStarted = true;
  return 1;
}

int WINAPI EndPage(HDC hdc) {
  auto dc = RefPrinterDc(hdc);
  if (!dc) return SP_ERROR;
  PrinterDc &p = *dc->printer;
  if (!p.pageStarted) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  DocumentEvent(p, hdc, DOCUMENTEVENT_ENDPAGE, 0, nullptr, 0, nullptr);
  BOOL ok = TRUE;
  if (p.journal) {
    ok = p.journal->EndPage();
    // The spooler's page is ended even if the journal failed, so the document can go on with
    // another page; either failure still makes the result SP_ERROR.
    BOOL spooled = EndPagePrinter(p.hPrinter);
    EndPageState(p);
    return ok && spooled ? 1 : SP_ERROR;
  }
  if (p.banding) {
    auto startBanding = reinterpret_cast<PFN_DrvStartBanding>(p.Hook(INDEX_DrvStartBanding));
    auto nextBand = reinterpret_cast<PFN_DrvNextBand>(p.Hook(INDEX_DrvNextBand));
    POINTL origin = {0, 0};
    if (!startBanding || !nextBand) {
      SetLastError(ERROR_BAD_DRIVER);
      ok = FALSE;
    } else {
      // The driver fills in the origin of the first band.
      ok = startBanding(p.pso, &origin);
    }
    // Each band sees the whole page, moved so that the band's origin is the surface's origin and
    // cut to the band.
    for (int band = 0; ok && band < kMaxBands; ++band) {
      Target t;
      t.pso = p.pso;
      t.hpal = p.devInfo.hpalDefault;
      // Example: with the band's origin at (0, 512) the offset is (0, -512), and a point at y =
      // 600 of the page lands on row 88 of the surface.
      t.offset = {-origin.x, -origin.y};
      t.bounds = {0, 0, p.pso->sizlBitmap.cx, p.pso->sizlBitmap.cy};
      // A fresh one for each band, as the offset differs from band to band.
      t.lastClip = std::make_shared<Target::PlacedClip>();
      for (const Op &op : p.page) {
        if (!EmitOp(t, op)) {
          ok = FALSE;
          break;
        }
      }
      if (!ok) break;
      // An abort procedure may end the document itself (AbortDoc): then no band of it is left
      // to draw, whatever the procedure answers.
      if (p.abortProc && (!p.abortProc(hdc, 0) || !p.docStarted)) {
        // The procedure is asked between two replays and not during one, because an AbortDoc
        // inside it empties p.page, which the loop above walks.
        ok = FALSE;
        SetLastError(ERROR_CANCELLED);
        break;
      }
      // Ends the band just drawn and moves origin to the next one.
      if (!nextBand(p.pso, &origin)) {
        ok = FALSE;
        break;
      }
      // The driver's mark that there are no more bands.
      if (origin.x == -1 && origin.y == -1) break;
      // Reached only when the driver names yet another band. With a limit of 65536 this is band
      // 65535, counted from 0; a page of exactly 65536 bands has already left the loop above.
      if (band + 1 == kMaxBands) {
        SetLastError(ERROR_BAD_DRIVER);
        ok = FALSE;
      }
    }
  }
  // AbortDoc has already aborted the job and reset the page, so there is nothing left to close.
  if (!p.docStarted) return SP_ERROR;  // aborted while the page was drawn
  // Only a page drawn to its end is sent. The spooler's page and the page state are closed either
  // way, so that StartPage is accepted again.
  if (ok)
    if (auto sendPage = reinterpret_cast<PFN_DrvSendPage>(p.Hook(INDEX_DrvSendPage))) ok = sendPage(p.pso);
  BOOL spooled = EndPagePrinter(p.hPrinter);
  EndPageState(p);
  return ok && spooled ? 1 : SP_ERROR;
}

int WINAPI EndDoc(HDC hdc) {
  auto dc = RefPrinterDc(hdc);
  if (!dc) return SP_ERROR;
  PrinterDc &p = *dc->printer;
  if (!p.docStarted) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  BOOL ok = TRUE;
  // A page left open is ended first. If that fails, the failure is remembered for the result.
  if (p.pageStarted) ok = EndPage(hdc) > 0;
  DocumentEvent(p, hdc, DOCUMENTEVENT_ENDDOCPRE, 0, nullptr, 0, nullptr);
  if (p.journal)
    p.journal.reset();
  else if (auto endDoc = reinterpret_cast<PFN_DrvEndDoc>(p.Hook(INDEX_DrvEndDoc)))
    if (!endDoc(p.pso, 0)) ok = FALSE;
  // An earlier failure does not keep the job open: it is closed and the flags are cleared, so a
  // new document can start on this DC.
  if (!EndDocPrinter(p.hPrinter)) ok = FALSE;
  p.docStarted = false;
  p.jobId = 0;
  DocumentEvent(p, hdc, DOCUMENTEVENT_ENDDOCPOST, 0, nullptr, 0, nullptr);
  return ok ? 1 : SP_ERROR;
}

// May be called from inside a document event or the abort procedure, which is why it leaves the DC
// fully reset: the interrupted call finds docStarted false and gives up. The driver hears
// ED_ABORTDOC before the spooler drops the job.
int WINAPI AbortDoc(HDC hdc) {
  auto dc = RefPrinterDc(hdc);
  if (!dc) return SP_ERROR;
  PrinterDc &p = *dc->printer;
  if (!p.docStarted) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  DocumentEvent(p, hdc, DOCUMENTEVENT_ABORTDOC, 0, nullptr, 0, nullptr);
  if (p.journal)
    p.journal.reset();
  else if (auto endDoc = reinterpret_cast<PFN_DrvEndDoc>(p.Hook(INDEX_DrvEndDoc)))
    endDoc(p.pso, ED_ABORTDOC);
  AbortPrinter(p.hPrinter);
  EndPageState(p);
  p.docStarted = false;
  p.jobId = 0;
  return 1;
}

int WINAPI SetAbortProc(HDC hdc, ABORTPROC proc) {
  auto dc = RefPrinterDc(hdc);
  if (!dc) return SP_ERROR;
  // EndPage asks it after each band; null takes it away again.
  dc->printer->abortProc = proc;
  return 1;
}

int WINAPI ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData) {
  auto dc = RefDc(hdc);
  if (!dc) return -1;
  // A null pointer is accepted where its size is zero.
  if (cjInput < 0 || cjOutput < 0 || (cjInput > 0 && !lpInData) || (cjOutput > 0 && !lpOutData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!dc->printer) {
    // Memory and screen DCs answer only whether they know an escape: they know none.
    return 0;
  }
  PrinterDc &p = *dc->printer;
  // The interface DLL sees the escape before the driver does and can stop it by answering failure.
  DOCEVENT_ESCAPE event = {iEscape, cjInput, const_cast<LPSTR>(lpInData)};
  if (DocumentEvent(p, hdc, DOCUMENTEVENT_ESCAPE, sizeof event, &event, ULONG(cjOutput), lpOutData) == DOCUMENTEVENT_FAILURE)
    return -1;
  auto escape = reinterpret_cast<PFN_DrvEscape>(p.Hook(INDEX_DrvEscape));
  if (!escape) return 0;
  // Lets an information DC, which has no surface, send escapes as well.
  EscapeSurface es;
  ULONG r = escape(es.Get(p), ULONG(iEscape), ULONG(cjInput), const_cast<LPSTR>(lpInData), ULONG(cjOutput), lpOutData);
  const int result = r == DDI_ERROR ? -1 : int(r);
  // Loaded once, so the test and the call use the same function. It runs after the driver, when
  // the output buffer and the result are final.
  ZRKV_ESCAPE_OBSERVER observer = g_escapeObserver.load();
  if (observer) observer(g_escapeObserverContext.load(), hdc, iEscape, cjInput, lpInData, cjOutput, lpOutData, result);
  return result;
}

void ZrkvSetEscapeObserver(ZRKV_ESCAPE_OBSERVER observer, void *context) {
  // Stored before the observer, while ExtEscape loads the observer first, so a thread that finds a
  // newly installed observer finds its context too.
  g_escapeObserverContext = context;
  g_escapeObserver = observer;
}

int WINAPI Escape(HDC hdc, int iEscape, int cjIn, LPCSTR pvIn, LPVOID pvOut) {
  switch (iEscape) {
    case NEWFRAME: {
      int r = EndPage(hdc);
      // The next page starts only if the last one ended well; otherwise the error from EndPage is
      // the answer.
      return r > 0 ? StartPage(hdc) : r;
    }
    case STARTDOC: {
      DOCINFOW di = {sizeof(DOCINFOW), nullptr, nullptr, nullptr, 0};
      // This entry answers 1 where StartDocW gives the job id.
      return StartDocW(hdc, &di) > 0 ? 1 : SP_ERROR;
    }
    case ENDDOC: return EndDoc(hdc);
    case ABORTDOC: return AbortDoc(hdc);
    // The input pointer is itself the procedure's address, not a pointer to it.
    case SETABORTPROC: return SetAbortProc(hdc, reinterpret_cast<ABORTPROC>(const_cast<char *>(pvIn)));
    case GETPHYSPAGESIZE:
    case GETPRINTINGOFFSET: {
      auto dc = RefPrinterDc(hdc);
      if (!dc || !pvOut) return 0;
      POINT pt = iEscape == GETPHYSPAGESIZE
                     ? POINT{dc->gdiInfo.szlPhysSize.cx, dc->gdiInfo.szlPhysSize.cy}
                     : POINT{dc->gdiInfo.ptlPhysOffset.x, dc->gdiInfo.ptlPhysOffset.y};
      // pvOut is untyped and must have room for a POINT; the copy makes no demand on its
      // alignment.
      std::memcpy(pvOut, &pt, sizeof pt);
      return 1;
    }
    default:
      // The old entry knows no output size; the driver is told there is none.
      return ExtEscape(hdc, iEscape, cjIn, pvIn, 0, nullptr);
  }
}

ZRKV_END_API
