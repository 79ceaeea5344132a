// Printer drivers of the "Windows x64" environment, version 3: installation (the files are copied
// into the driver directory and recorded by file name), queries and removal.
#include <sys/stat.h>

#include <winddiui.h>

#include <atomic>
#include <cstring>

#include "kernel/sysroot.h"
#include "kernel/utf.h"
#include "spooler/spooler.h"

using namespace zrkv;
using namespace zrkv::spooler;

namespace {

std::u16string InDriverDirectory(std::u16string_view file) {
  return file.empty() ? std::u16string() : Join(kDriverDirectory, file);
}

bool HasDotDot(std::u16string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    if (path.substr(start, end - start) == u"..") return true;
    start = end + 1;
  }
  return false;
}

bool IsFullPath(std::u16string_view path) {
  return path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
}

// One file of a driver: where it comes from and the plain name it gets in the driver directory.
struct DriverFile {
  std::u16string source;  // full Windows path
  std::u16string name;
};

// A file is named by a full path, or by a plain name found beside the driver file (or already in
// the driver directory). Relative paths with directories and ".." anywhere are refused.
DWORD ResolveDriverFile(std::u16string_view given, std::u16string_view sourceDir, DriverFile* file) {
  if (HasDotDot(given)) return ERROR_INVALID_NAME;
  std::u16string_view name = FileNamePart(given);
  if (!IsPlainFileName(name)) return ERROR_INVALID_NAME;
  if (name.size() != given.size() && !IsFullPath(given)) return ERROR_INVALID_NAME;
  file->name = name;
  if (IsFullPath(given))
    file->source = given;
  else
    file->source = sourceDir.empty() ? InDriverDirectory(name) : Join(sourceDir, name);
  return ERROR_SUCCESS;
}

// An installation's new files, replaced all together or not at all and never written in place.
// Each file that needs copying is first copied into a staging directory of its own inside the
// driver directory (so a missing or unreadable source fails the installation before anything
// changed); then each old file is renamed aside and the new one renamed in. A process that has a
// driver module loaded keeps running on its old, renamed image, and its next load after the last
// FreeLibrary finds the new file. Until Commit, the destructor puts every old file back.
class DriverFileUpdate {
 public:
  DriverFileUpdate() = default;
  DriverFileUpdate(const DriverFileUpdate&) = delete;
  DriverFileUpdate& operator=(const DriverFileUpdate&) = delete;
  ~DriverFileUpdate() {
    if (!committed_) RollBack();
    RemoveStaging();
  }

  DWORD Stage(const DriverFile& file, DWORD flags);
  DWORD Replace();
  void Commit() { committed_ = true; }

 private:
  struct Entry {
    std::u16string staged;
    std::u16string target;
    std::u16string aside;
    bool hadTarget = false;
    bool movedAside = false;
    bool movedIn = false;
  };

  DWORD EnsureStaging();
  void RollBack();
  void RemoveStaging();

  std::u16string staging_;
  std::vector<Entry> entries_;
  bool committed_ = false;
};

DWORD DriverFileUpdate::EnsureStaging() {
  if (!staging_.empty()) return ERROR_SUCCESS;
  // A directory of its own for each installation, so that installations in several processes
  // and threads never share one; a name already taken is passed over.
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    WCHAR name[64];
    wsprintfW(name, u"~install.%lu.%u", static_cast<unsigned long>(GetCurrentProcessId()), serial++);
    std::u16string dir = InDriverDirectory(name);
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      staging_ = std::move(dir);
      return ERROR_SUCCESS;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return GetLastError();
  }
  return ERROR_CANNOT_MAKE;
}

DWORD DriverFileUpdate::Stage(const DriverFile& file, DWORD flags) {
  std::u16string target = InDriverDirectory(file.name);
  // One file may be named in several roles; the first naming copies it.
  for (const Entry& e : entries_)
    if (EqualNoCase(e.target, target)) return ERROR_SUCCESS;
  std::string sourceHost, targetHost;
  if (!MapWindowsPath(file.source, &sourceHost) || !MapWindowsPath(target, &targetHost))
    return ERROR_INVALID_NAME;
  struct stat s, t;
  bool haveSource = stat(sourceHost.c_str(), &s) == 0 && S_ISREG(s.st_mode);
  bool haveTarget = stat(targetHost.c_str(), &t) == 0 && S_ISREG(t.st_mode);
  if (!haveSource) return haveTarget ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_FILE_NOT_FOUND);
  if (haveTarget && s.st_dev == t.st_dev && s.st_ino == t.st_ino) return ERROR_SUCCESS;
  if ((flags & APD_COPY_NEW_FILES) && !(flags & APD_COPY_ALL_FILES) && haveTarget) {
    // At the full precision of file times: a source a fraction of a second newer is newer.
    WIN32_FILE_ATTRIBUTE_DATA source, installed;
    if (GetFileAttributesExW(file.source.c_str(), GetFileExInfoStandard, &source) &&
        GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &installed) &&
        CompareFileTime(&installed.ftLastWriteTime, &source.ftLastWriteTime) >= 0)
      return ERROR_SUCCESS;
  }
  DWORD rc = EnsureStaging();
  if (rc != ERROR_SUCCESS) return rc;
  Entry entry;
  WCHAR name[32];
  wsprintfW(name, u"%u.new", unsigned(entries_.size()));
  entry.staged = Join(staging_, name);
  wsprintfW(name, u"%u.old", unsigned(entries_.size()));
  entry.aside = Join(staging_, name);
  entry.target = std::move(target);
  entry.hadTarget = haveTarget;
  if (!CopyFileW(file.source.c_str(), entry.staged.c_str(), TRUE)) return GetLastError();
  entries_.push_back(std::move(entry));
  return ERROR_SUCCESS;
}

DWORD DriverFileUpdate::Replace() {
  for (Entry& e : entries_) {
    if (e.hadTarget) {
      if (!MoveFileExW(e.target.c_str(), e.aside.c_str(), 0)) return GetLastError();
      e.movedAside = true;
    }
    if (!MoveFileExW(e.staged.c_str(), e.target.c_str(), 0)) return GetLastError();
    e.movedIn = true;
  }
  return ERROR_SUCCESS;
}

void DriverFileUpdate::RollBack() {
  for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
    if (e->movedIn && MoveFileExW(e->target.c_str(), e->staged.c_str(), 0)) e->movedIn = false;
    if (e->movedAside && !e->movedIn && MoveFileExW(e->aside.c_str(), e->target.c_str(), 0))
      e->movedAside = false;
  }
}

// What is left in the staging directory is an old file (after a commit) or an unused new one; an
// old file that could not be put back stays. So does a file some handle still holds without
// sharing deletion, with its directory.
void DriverFileUpdate::RemoveStaging() {
  if (staging_.empty()) return;
  for (const Entry& e : entries_) {
    DeleteFileW(e.staged.c_str());
    if (committed_ || !e.movedAside) DeleteFileW(e.aside.c_str());
  }
  RemoveDirectoryW(staging_.c_str());
}

size_t DriverFixedSize(DWORD level) {
  switch (level) {
    case 1: return sizeof(DRIVER_INFO_1W);
    case 2: return sizeof(DRIVER_INFO_2W);
    case 3: return sizeof(DRIVER_INFO_3W);
    case 4: return sizeof(DRIVER_INFO_4W);
    case 5: return sizeof(DRIVER_INFO_5W);
    case 6: return sizeof(DRIVER_INFO_6W);
    case 8: return sizeof(DRIVER_INFO_8W);
    default: return 0;
  }
}

// Every level from 2 begins with level 2's fields; 4, 6 and 8 each extend the level below, from 3.
static_assert(offsetof(DRIVER_INFO_5W, pConfigFile) == offsetof(DRIVER_INFO_2W, pConfigFile));
static_assert(offsetof(DRIVER_INFO_4W, pDefaultDataType) == offsetof(DRIVER_INFO_3W, pDefaultDataType));
static_assert(offsetof(DRIVER_INFO_6W, pszzPreviousNames) == offsetof(DRIVER_INFO_4W, pszzPreviousNames));
static_assert(offsetof(DRIVER_INFO_8W, pszProvider) == offsetof(DRIVER_INFO_6W, pszProvider));

LPWSTR PackList(const std::vector<std::u16string>& texts, InfoPacker& pk) {
  std::u16string list;
  for (const auto& t : texts) {
    list += t;
    list += u'\0';
  }
  list += u'\0';
  return reinterpret_cast<LPWSTR>(pk.Bytes(list.data(), list.size() * sizeof(WCHAR)));
}

// Fills one record of a level. What the installed record does not keep (previous names,
// manufacturer and provider, dates and versions, the INF) is reported empty: null strings and
// zeros, as for a driver installed without them.
void FillDriverInfo(const DriverRecord& d, DWORD level, InfoPacker& pk, LPBYTE out) {
  if (level == 1) {
    reinterpret_cast<DRIVER_INFO_1W*>(out)->pName = pk.String(d.name);
    return;
  }
  auto* i = reinterpret_cast<DRIVER_INFO_2W*>(out);
  i->cVersion = 3;
  i->pName = pk.String(d.name);
  i->pEnvironment = pk.String(kEnvironment);
  i->pDriverPath = pk.String(d.driverPath);
  i->pDataFile = pk.String(d.dataFile);
  i->pConfigFile = pk.String(d.configFile);
  if (level == 2) return;
  if (level == 5) {
    // Version-3 drivers run in the spooler's and the application's processes.
    reinterpret_cast<DRIVER_INFO_5W*>(out)->dwDriverAttributes = DRIVER_USERMODE;
    return;
  }
  auto* i3 = reinterpret_cast<DRIVER_INFO_3W*>(out);
  i3->pHelpFile = pk.String(d.helpFile);
  i3->pDependentFiles = PackList(d.dependentFiles, pk);
  i3->pMonitorName = pk.String(d.monitorName);
  i3->pDefaultDataType = pk.String(d.defaultDataType);
}

bool IsValidDriverName(std::u16string_view name) {
  if (name.empty() || name.size() > 220) return false;
  for (char16_t c : name)
    if (c == u'\\' || c == u',' || c < 0x20) return false;
  return true;
}

std::vector<DriverRecord> AllDrivers() {
  std::vector<DriverRecord> drivers;
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kDriversKey) != ERROR_SUCCESS) return drivers;
  for (const auto& name : SubkeyNames(key.get())) {
    DriverRecord d;
    if (LoadDriver(name, &d)) drivers.push_back(std::move(d));
  }
  return drivers;
}

}  // namespace

ZRKV_INTERNAL_NAMESPACE {
namespace spooler {

bool IsDriverEnvironment(LPCWSTR environment) {
  return !environment || !*environment || EqualNoCase(WideView(environment), kEnvironment);
}

bool LoadDriver(std::u16string_view name, DriverRecord* d) {
  RegKey key;
  if (!IsValidDriverName(name) ||
      key.Open(HKEY_LOCAL_MACHINE, Join(kDriversKey, name)) != ERROR_SUCCESS) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return false;
  }
  HKEY k = key.get();
  // Names read back are used only as plain file names in the driver directory.
  auto file = [&](const char16_t* value) {
    std::u16string n = ReadStringOr(k, value);
    return IsPlainFileName(n) ? InDriverDirectory(n) : std::u16string();
  };
  d->name = ReadStringOr(k, u"Name", name);
  d->driverPath = file(u"Driver");
  d->dataFile = file(u"Data File");
  d->configFile = file(u"Configuration File");
  d->helpFile = file(u"Help File");
  d->dependentFiles.clear();
  for (const auto& n : ReadMultiString(k, u"Dependent Files"))
    if (IsPlainFileName(n)) d->dependentFiles.push_back(InDriverDirectory(n));
  d->monitorName = ReadStringOr(k, u"Monitor");
  d->defaultDataType = ReadStringOr(k, u"Datatype");
  return true;
}

}  // namespace spooler
}  // namespace zrkv

ZRKV_BEGIN_API

BOOL WINAPI AddPrinterDriverExW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo, DWORD dwFileCopyFlags) {
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (Level != 2 && Level != 3) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  auto* info = reinterpret_cast<DRIVER_INFO_3W*>(pDriverInfo);
  if (!info || !IsValidDriverName(WideView(info->pName)) || !info->pDriverPath || !*info->pDriverPath ||
      !info->pDataFile || !*info->pDataFile || !info->pConfigFile || !*info->pConfigFile) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsDriverEnvironment(info->pEnvironment)) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  if (!EnsureSpoolerRoot()) return FALSE;
  DriverRecord replaced;
  const bool replacing = LoadDriver(WideView(info->pName), &replaced);
  SetLastError(ERROR_SUCCESS);

  std::u16string_view driverPath = WideView(info->pDriverPath);
  std::u16string sourceDir;
  if (IsFullPath(driverPath))
    sourceDir = driverPath.substr(0, driverPath.size() - FileNamePart(driverPath).size() - 1);
  std::vector<DriverFile> files;
  DriverFile driver, data, config, help;
  DWORD rc = ResolveDriverFile(driverPath, sourceDir, &driver);
  if (rc == ERROR_SUCCESS) rc = ResolveDriverFile(WideView(info->pDataFile), sourceDir, &data);
  if (rc == ERROR_SUCCESS) rc = ResolveDriverFile(WideView(info->pConfigFile), sourceDir, &config);
  bool haveHelp = Level == 3 && info->pHelpFile && *info->pHelpFile;
  if (rc == ERROR_SUCCESS && haveHelp) rc = ResolveDriverFile(WideView(info->pHelpFile), sourceDir, &help);
  std::vector<DriverFile> dependents;
  std::u16string monitor, datatype;
  if (rc == ERROR_SUCCESS && Level == 3) {
    for (LPCWSTR p = info->pDependentFiles; p && *p; p += std::char_traits<char16_t>::length(p) + 1) {
      DriverFile f;
      rc = ResolveDriverFile(WideView(p), sourceDir, &f);
      if (rc != ERROR_SUCCESS) break;
      dependents.push_back(std::move(f));
    }
    monitor = WideView(info->pMonitorName);
    datatype = WideView(info->pDefaultDataType);
    // A monitor is named by its module-free name; it must never carry a path.
    if (rc == ERROR_SUCCESS && !monitor.empty() && !IsPlainFileName(monitor)) rc = ERROR_INVALID_NAME;
  }
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  files = {driver, data, config};
  if (haveHelp) files.push_back(help);
  files.insert(files.end(), dependents.begin(), dependents.end());
  DriverFileUpdate update;
  for (const auto& f : files) {
    rc = update.Stage(f, dwFileCopyFlags);
    if (rc != ERROR_SUCCESS) {
      SetLastError(rc);
      return FALSE;
    }
  }
  rc = update.Replace();
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }

  std::vector<std::u16string> names;
  for (const auto& f : dependents) names.push_back(f.name);
  LONG w = WriteKeyValues(HKEY_LOCAL_MACHINE, Join(kDriversKey, WideView(info->pName)),
                          {
                              StringValue(u"Name", WideView(info->pName)),
                              StringValue(u"Driver", driver.name),
                              StringValue(u"Data File", data.name),
                              StringValue(u"Configuration File", config.name),
                              StringValue(u"Help File", haveHelp ? help.name : std::u16string()),
                              MultiStringValue(u"Dependent Files", names),
                              StringValue(u"Monitor", monitor),
                              StringValue(u"Datatype", datatype),
                              DwordValue(u"Version", 3),
                          });
  if (w != ERROR_SUCCESS) {
    SetLastError(w);
    return FALSE;
  }
  update.Commit();
  // The driver's interface module hears of its installation and, when it replaced a driver,
  // upgrades each printer of that driver, as the spooler has it do.
  DriverRecord installed;
  if (LoadDriver(WideView(info->pName), &installed)) {
    SendDriverEvent(installed, DRIVER_EVENT_INITIALIZE);
    if (replacing) {
      RegKey printers;
      if (printers.Open(HKEY_LOCAL_MACHINE, kPrintersKey) == ERROR_SUCCESS)
        for (const auto& name : SubkeyNames(printers.get())) {
          RegKey p;
          if (p.Open(printers.get(), name) == ERROR_SUCCESS &&
              EqualNoCase(ReadStringOr(p.get(), u"Printer Driver"), installed.name))
            SendDriverUpgrade(installed, name);
        }
    }
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI AddPrinterDriverW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo) {
  return AddPrinterDriverExW(pName, Level, pDriverInfo, APD_COPY_NEW_FILES);
}

BOOL WINAPI GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                              DWORD cbBuf, LPDWORD pcbNeeded) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
  if (!h) return FALSE;
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t fixed = DriverFixedSize(Level);
  if (!fixed) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!IsDriverEnvironment(pEnvironment)) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  RegKey key;
  LONG rc = OpenPrinterKey(h->printer, &key);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  DriverRecord d;
  if (!LoadDriver(ReadStringOr(key.get(), u"Printer Driver"), &d)) return FALSE;
  return PackInfo(pDriverInfo, cbBuf, pcbNeeded, fixed,
                  [&](InfoPacker& pk, LPBYTE out) { FillDriverInfo(d, Level, pk, out); });
}

BOOL WINAPI EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
  size_t fixed = DriverFixedSize(Level);
  if (!BeginLocalEnum(pName, fixed, pcbNeeded, pcReturned)) return FALSE;
  if (!IsDriverEnvironment(pEnvironment)) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  if (!EnsureSpoolerRoot()) return FALSE;
  std::vector<DriverRecord> drivers = AllDrivers();
  BOOL ok = PackInfo(pDriverInfo, cbBuf, pcbNeeded, fixed * drivers.size(), [&](InfoPacker& pk, LPBYTE out) {
    for (size_t i = 0; i < drivers.size(); ++i) FillDriverInfo(drivers[i], Level, pk, out + i * fixed);
  });
  if (ok) *pcReturned = DWORD(drivers.size());
  return ok;
}

// The environment's directory, as Windows reports it; installed files live in its version
// subdirectory "3".
BOOL WINAPI GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level,
                                       LPBYTE pDriverDirectory, DWORD cbBuf, LPDWORD pcbNeeded) {
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!IsDriverEnvironment(pEnvironment)) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  EnsureSpoolerRoot();
  std::u16string_view dir = kEnvironmentDirectory;
  DWORD bytes = DWORD((dir.size() + 1) * sizeof(WCHAR));
  *pcbNeeded = bytes;
  if (!pDriverDirectory || cbBuf < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(pDriverDirectory, kEnvironmentDirectory, bytes);
  return TRUE;
}

BOOL WINAPI DeletePrinterDriverW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName) {
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (!IsDriverEnvironment(pEnvironment)) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  DriverRecord d;
  if (!LoadDriver(WideView(pDriverName), &d)) return FALSE;
  // The in-use check and the removal are one step against printer adds: a printer added with
  // this driver in between would otherwise be left with no driver.
  PrinterRecordLock lock;
  RegKey printers;
  if (printers.Open(HKEY_LOCAL_MACHINE, kPrintersKey) == ERROR_SUCCESS) {
    for (const auto& name : SubkeyNames(printers.get())) {
      RegKey p;
      if (p.Open(printers.get(), name) == ERROR_SUCCESS &&
          EqualNoCase(ReadStringOr(p.get(), u"Printer Driver"), d.name)) {
        SetLastError(ERROR_PRINTER_DRIVER_IN_USE);
        return FALSE;
      }
    }
  }
  SendDriverEvent(d, DRIVER_EVENT_DELETE);
  RegKey drivers;
  if (drivers.Open(HKEY_LOCAL_MACHINE, kDriversKey, KEY_ALL_ACCESS) != ERROR_SUCCESS ||
      RegDeleteTreeW(drivers.get(), d.name.c_str()) != ERROR_SUCCESS) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return FALSE;
  }
  return TRUE;
}

ZRKV_END_API
