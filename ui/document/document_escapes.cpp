// The escapes a document sends to the graphics DLL besides its colour sequence, and the outside
// modules they need: the job-information command module and the watermark module.
#include "document_events.h"

#include <cstring>

#include "interface_module.h"
#include "locator.h"
#include "model_queries.h"
#include "spooler_info.h"

namespace {

// Owns one reference to a loaded library and gives it back on every return path. Copying is
// deleted because two owners would call FreeLibrary twice for one load; a null handle is allowed
// and releases nothing.
struct Module {
  HMODULE Handle;
  explicit Module(HMODULE h) : Handle(h) {}
  ~Module() {
    if (Handle) FreeLibrary(Handle);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
};

// GMEM_FIXED makes the handle the memory's own address, which is why As can cast it without
// GlobalLock. The zero fill matters too: SendJobInfoCommand relies on it to end its strings.
struct GlobalBlock {
  HGLOBAL Handle;
  explicit GlobalBlock(SIZE_T bytes) : Handle(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes)) {}
  ~GlobalBlock() {
    if (Handle) GlobalFree(Handle);
  }
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  template <typename T>
  T* As() const {
    return static_cast<T*>(Handle);
  }
};

#define JOB_INFO_MODULE_CHARS 523
#define ANSI_PRINTER_NAME_BYTES 512

// The job-information module named by the driver's section of the capability file.
bool JobInfoModuleName(HANDLE hPrinter, LPWSTR capability, DWORD capabilityChars, LPWSTR module) {
  module[0] = 0;
  if (!FindDriverCapabilityFile(hPrinter, capability, capabilityChars)) return false;
  LPBYTE driver = AllocDriverInfo(hPrinter, 2);
  if (!driver) return false;
  const DRIVER_INFO_2W* di = reinterpret_cast<const DRIVER_INFO_2W*>(driver);
  WCHAR section[256] = {};
  if (di->pName)
    GetPrivateProfileStringW(TEXT("Capability"), di->pName, TEXT(""), section, 256, capability);
  // pName points into this block, so the block is freed only after the section lookup has used it.
  GlobalFree(GlobalHandle(driver));
  if (!section[0]) return false;
  GetPrivateProfileStringW(section, TEXT("JobInfoDll"), TEXT(""), module, JOB_INFO_MODULE_CHARS, capability);
  return module[0] != 0;
}

}  // namespace

HMODULE LoadDriverDirectoryModule(LPCWSTR fileName) {
  if (!fileName || !fileName[0] || !IsPlainFileName(fileName)) return nullptr;
  WCHAR path[MAX_PATH * 2];
  GetInterfaceDirectory(path, MAX_PATH);
  // The name is appended as it stands, so the directory has to end in a separator. Together they
  // may have 259 characters, leaving room for the terminator within MAX_PATH.
  if (!path[0] || lstrlenW(path) + lstrlenW(fileName) >= MAX_PATH) return nullptr;
  lstrcatW(path, fileName);
  return LoadLibraryW(path);
}

// Three answers: 1 on, 0 off, -1 unknown. HandleStartDoc passes FALSE and renames the document
// only on 0, so a missing export leaves the name alone; HandleStartDocPost passes TRUE and acts
// only on 1, so there the same module counts as on.
int QueryJobInfoWatermark(HANDLE hPrinter, const PRINTER_INFO_2W* info, BOOL missingExportIsOn) {
  if (!info || !info->pDriverName) return -1;
  WCHAR path[DATA_PATH_CHARS] = {};
  GetJobInfoWmkPath(hPrinter, info->pDriverName, path, DATA_PATH_CHARS);
  if (!path[0] || !FileExists(path)) return -1;
  Module module(LoadLibraryW(path));
  if (!module.Handle) return -1;
  auto query = ExportOf<PFN_JobInfoWMK_IsJobInfoWMK_ONW>(module.Handle, "JobInfoWMK_IsJobInfoWMK_ONW");
  if (!query) return missingExportIsOn ? 1 : -1;
  return query(info->pPrinterName) ? 1 : 0;
}

// Returns 0 when the escape is refused or fails, which callers take as no job id.
DWORD QueryDcJobId(HDC hdc) {
  DWORD id = 0;
  if (ExtEscape(hdc, DOC_ESC_GETJOBID, 0, nullptr, sizeof id, reinterpret_cast<LPSTR>(&id)) <= 0) return 0;
  return id;
}

void SendOsVersionEscape(HDC hdc) {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA layout");
  GetVersionExA(&version);
  DWORD answer = 0;
  // The graphics DLL declines it; the answer does not matter.
  ExtEscape(hdc, DOC_ESC_SETOSVERSION, sizeof version, reinterpret_cast<LPCSTR>(&version), sizeof answer,
            reinterpret_cast<LPSTR>(&answer));
}

void SendJobInfoCommand(HANDLE hPrinter, HDC hdc, const PRINTER_INFO_2W* info, const DriverDevmode* devmode,
                        DWORD jobId) {
  // The id the DC reports wins; the caller's stays only when the DC gives none.
  if (DWORD id = QueryDcJobId(hdc)) jobId = id;
  if (!info) return;
  WCHAR capability[MAX_PATH] = {}, moduleName[JOB_INFO_MODULE_CHARS] = {};
  if (!JobInfoModuleName(hPrinter, capability, MAX_PATH, moduleName)) return;
  Module module(LoadDriverDirectoryModule(moduleName));
  if (!module.Handle) return;
  auto getCommand = ExportOf<PFN_GetJobInfoCmd>(module.Handle, "GetJobInfoCmd");
  if (!getCommand) return;

  // One block holds both strings: the printer name in the first 512 bytes, the capability path
  // from offset 512. Each conversion may fill all but the last byte of its part, so a zero always
  // ends it.
  GlobalBlock names(ANSI_PRINTER_NAME_BYTES + MAX_PATH * 2);
  GlobalBlock request(sizeof(JobInfoRequest));
  if (!names.Handle || !request.Handle) return;
  char* printerName = names.As<char>();
  char* capabilityPath = printerName + ANSI_PRINTER_NAME_BYTES;
  if (info->pPrinterName)
    WideCharToMultiByte(CP_ACP, 0, info->pPrinterName, -1, printerName, ANSI_PRINTER_NAME_BYTES - 1, nullptr, nullptr);
  WideCharToMultiByte(CP_ACP, 0, capability, -1, capabilityPath, MAX_PATH * 2 - 1, nullptr, nullptr);
  JobInfoRequest* r = request.As<JobInfoRequest>();
  r->PrinterName = printerName;
  r->CapabilityFile = capabilityPath;
  r->JobId = jobId;
  r->PagesPerSide = DWORD(devmode ? devmode->priv.NupPages : 0);

  DWORD size = 0;
  // The first call has no buffer: it must return 1 and set the size. The second fills the buffer
  // and reports success with 0.
  if (getCommand(0, r, nullptr, &size) != 1 || size == 0 || size > DOC_JOB_INFO_COMMAND_LIMIT) return;
  // The extra byte stays zero behind a command that fills its whole size; it is not sent.
  GlobalBlock command(SIZE_T(size) + 1);
  if (!command.Handle) return;
  DWORD filled = size;
  if (getCommand(0, r, command.As<char>(), &filled) != 0) return;
  ExtEscape(hdc, DOC_ESC_SETJOBINFOCOMMAND, int(size), command.As<char>(), 0, nullptr);
}
