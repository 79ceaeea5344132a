// Printers: adding, opening and deleting them, their settings at the GetPrinter/SetPrinter
// levels, enumeration and the user's default printer.
#include <winddiui.h>

#include <cstring>

#include "kernel/sysroot.h"
#include "kernel/utf.h"
#include "spooler/spooler.h"
#include "system/system_state.h"

using namespace zrkv;
using namespace zrkv::spooler;

namespace {

// Timeouts of PRINTER_INFO_5 are kept in seconds, as the spooler reports them.
constexpr DWORD kDefaultNotSelectedTimeout = 15;
// Stands in, like the constant before it, when the printer's key holds no such value; LoadPrinter
// passes both as the fallbacks for "dnsTimeout" and "txTimeout".
constexpr DWORD kDefaultRetryTimeout = 45;

// In-memory copy of the values under a printer's registry key. StorePrinter writes all of them
// back, so an update has to start from LoadPrinter under the same PrinterRecordLock: a record
// built from scratch would overwrite the fields the caller never meant to touch with these
// defaults.
struct PrinterRecord {
  std::u16string name, share, port, driver, comment, location, sepFile, printProcessor, datatype,
      parameters;
  // Only stored state belongs here. The default-printer attribute and the printing status are
  // worked out when a record is reported, by ReportedAttributes and CurrentStatus.
  DWORD attributes = 0, priority = 1, defaultPriority = 0, startTime = 0, untilTime = 0, status = 0;
  DWORD notSelectedTimeout = kDefaultNotSelectedTimeout, retryTimeout = kDefaultRetryTimeout;
  std::string devmode;  // the printer's global default devmode, empty when none is stored
};

// Fails, with the registry's code as the last error, only when the key cannot be opened; a missing
// value gets a default instead. It takes no lock itself, so a caller that needs a consistent
// record, or means to write it back, holds PrinterRecordLock around it.
bool LoadPrinter(std::u16string_view name, PrinterRecord* p) {
  RegKey key;
  LONG rc = OpenPrinterKey(name, &key);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return false;
  }
  HKEY k = key.get();
  // The name asked for stands in when the value is absent, because StorePrinter builds the key
  // path from this field.
  p->name = ReadStringOr(k, u"Name", name);
  p->share = ReadStringOr(k, u"Share Name");
  p->port = ReadStringOr(k, u"Port");
  p->driver = ReadStringOr(k, u"Printer Driver");
  p->comment = ReadStringOr(k, u"Description");
  p->location = ReadStringOr(k, u"Location");
  p->sepFile = ReadStringOr(k, u"Separator File");
  p->printProcessor = ReadStringOr(k, u"Print Processor", u"winprint");
  p->datatype = ReadStringOr(k, u"Datatype", u"RAW");
  p->parameters = ReadStringOr(k, u"Parameters");
  // The local bit is forced on reading as well as on writing, so a stored value without it still
  // reports a local printer.
  p->attributes = ReadDword(k, u"Attributes", PRINTER_ATTRIBUTE_LOCAL) | PRINTER_ATTRIBUTE_LOCAL;
  p->priority = ReadDword(k, u"Priority", 1);
  p->defaultPriority = ReadDword(k, u"Default Priority", 0);
  p->startTime = ReadDword(k, u"StartTime", 0);
  p->untilTime = ReadDword(k, u"UntilTime", 0);
  p->status = ReadDword(k, u"Status", 0);
  p->notSelectedTimeout = ReadDword(k, u"dnsTimeout", kDefaultNotSelectedTimeout);
  p->retryTimeout = ReadDword(k, u"txTimeout", kDefaultRetryTimeout);
  // A blob that cannot be read or fails validation counts as no devmode at all. Callers then need
  // only test for empty, and the next StorePrinter removes the bad value from the registry.
  if (!ReadBinary(k, u"Default DevMode", &p->devmode) || !IsStoredDevmodeValid(p->devmode))
    p->devmode.clear();
  return true;
}

// Writes a record (PrinterRecordLock held). An update opens the printer's key and never makes
// it: a printer deleted since it was read stays deleted.
LONG StorePrinter(const PrinterRecord& p, bool create) {
  RegKey key;
  // On creation the key may already exist as far as Create is concerned; it is AddPrinterRecord's
  // own check, made under the same lock, that keeps two printers from sharing a name.
  LONG rc = create ? key.Create(HKEY_LOCAL_MACHINE, Join(kPrintersKey, p.name))
                   : key.Open(HKEY_LOCAL_MACHINE, Join(kPrintersKey, p.name), KEY_ALL_ACCESS);
  if (rc != ERROR_SUCCESS) return create ? rc : LONG(ERROR_INVALID_PRINTER_NAME);
  HKEY k = key.get();
  WriteString(k, u"Name", p.name);
  WriteString(k, u"Share Name", p.share);
  WriteString(k, u"Port", p.port);
  WriteString(k, u"Printer Driver", p.driver);
  WriteString(k, u"Description", p.comment);
  WriteString(k, u"Location", p.location);
  WriteString(k, u"Separator File", p.sepFile);
  WriteString(k, u"Print Processor", p.printProcessor);
  WriteString(k, u"Datatype", p.datatype);
  WriteString(k, u"Parameters", p.parameters);
  WriteDword(k, u"Attributes", p.attributes);
  WriteDword(k, u"Priority", p.priority);
  WriteDword(k, u"Default Priority", p.defaultPriority);
  WriteDword(k, u"StartTime", p.startTime);
  WriteDword(k, u"UntilTime", p.untilTime);
  WriteDword(k, u"Status", p.status);
  WriteDword(k, u"dnsTimeout", p.notSelectedTimeout);
  WriteDword(k, u"txTimeout", p.retryTimeout);
  // No devmode is stored as no value rather than as an empty one. The result of the deletion is
  // ignored, since the value may not have been there to begin with.
  if (p.devmode.empty())
    RegDeleteValueW(k, u"Default DevMode");
  else
    rc = WriteBinary(k, u"Default DevMode", p.devmode.data(), p.devmode.size());
  return rc;
}

// The current user's own devmode for a printer, kept under HKEY_CURRENT_USER as a value named
// after the printer. Absent, unreadable and invalid all come back as an empty string, which level
// 9 reports as a null pDevMode.
std::string PerUserDevmode(std::u16string_view printer) {
  RegKey key;
  std::string blob;
  std::u16string name(printer);
  if (key.Open(HKEY_CURRENT_USER, kPerUserDevmodeKey) != ERROR_SUCCESS ||
      !ReadBinary(key.get(), name.c_str(), &blob) || !IsStoredDevmodeValid(blob))
    return std::string();
  return blob;
}

// Copies as many bytes as DevmodeSize reports. A size of 0 marks a devmode that is not acceptable,
// and callers test for it first: here it would give an empty string, which the rest of the code
// takes for "no devmode".
std::string DevmodeBytes(const DEVMODEW* devmode) {
  size_t size = DevmodeSize(devmode);
  return std::string(reinterpret_cast<const char*>(devmode), size);
}

// Every port of a printer's comma-separated port list must be known.
bool PortsKnown(std::u16string_view ports) {
  if (ports.empty()) return false;
  size_t start = 0;
  // For "LPT1:,LPT2:" (11 characters) the first pass takes 0 to 5 and moves start to 6; the second
  // finds no comma, takes 6 to 11 and sets start to 12, which ends the loop.
  while (start <= ports.size()) {
    size_t end = ports.find(u',', start);
    if (end == std::u16string_view::npos) end = ports.size();
    std::u16string_view port = ports.substr(start, end - start);
    while (!port.empty() && port.front() == u' ') port.remove_prefix(1);
    PortMonitor monitor;
    // An empty piece is skipped, so a trailing comma does not make a list unknown. The monitor
    // record is filled only because the lookup asks for it; the answer alone matters here.
    if (!port.empty() && !FindPortMonitor(port, &monitor)) return false;
    start = end + 1;
  }
  return true;
}

// For "LPT1:,LPT2:" the comma is at 5 and the result is "LPT1:". Without a comma find returns npos
// and substr takes the whole list.
std::u16string FirstPort(std::u16string_view ports) {
  return std::u16string(ports.substr(0, ports.find(u',')));
}

// The status the spooler reports: what is stored (pause, the monitor's bits) and what runs now.
DWORD CurrentStatus(const PrinterRecord& p, DWORD* jobs) {
  // One JobCount call yields both the number of jobs and whether one is printing, so the two
  // answers belong together.
  bool printing = false;
  *jobs = JobCount(p.name, &printing);
  return p.status | (printing ? PRINTER_STATUS_PRINTING : 0);
}

// The default printer is a choice of the user, not a property of the printer, so its bit is
// cleared from the stored value and set again from the user's current default. Names are compared
// without regard to case.
DWORD ReportedAttributes(const PrinterRecord& p) {
  DWORD attributes = p.attributes & ~DWORD(PRINTER_ATTRIBUTE_DEFAULT);
  if (EqualNoCase(DefaultPrinterName(), p.name)) attributes |= PRINTER_ATTRIBUTE_DEFAULT;
  return attributes;
}

// Size of the fixed part of one record, with 0 for a level that has none. GetPrinterW takes the 0
// as an invalid level; EnumPrintersW multiplies by the size and tests the level separately,
// because it accepts fewer levels than this table.
size_t FixedSize(DWORD level) {
  switch (level) {
    case 1: return sizeof(PRINTER_INFO_1W);
    case 2: return sizeof(PRINTER_INFO_2W);
    case 4: return sizeof(PRINTER_INFO_4W);
    case 5: return sizeof(PRINTER_INFO_5W);
    case 6: return sizeof(PRINTER_INFO_6);
    case 7: return sizeof(PRINTER_INFO_7W);
    case 8: return sizeof(PRINTER_INFO_8W);
    case 9: return sizeof(PRINTER_INFO_9W);
    default: return 0;
  }
}

// Fills one record of a level; strings go to the packer.
void FillPrinterInfo(const PrinterRecord& p, DWORD level, InfoPacker& pk, LPBYTE out) {
  DWORD jobs = 0;
  switch (level) {
    case 1: {
      auto* i = reinterpret_cast<PRINTER_INFO_1W*>(out);
      i->Flags = PRINTER_ENUM_ICON8;
      // Name, driver and location joined by commas, for example "Office,Generic,Hall". An empty
      // location leaves the trailing comma in place.
      std::u16string description = p.name + u"," + p.driver + u"," + p.location;
      i->pDescription = pk.String(description);
      i->pName = pk.String(p.name);
      i->pComment = pk.String(p.comment);
      break;
    }
    case 2: {
      auto* i = reinterpret_cast<PRINTER_INFO_2W*>(out);
      i->pServerName = nullptr;
      i->pPrinterName = pk.String(p.name);
      i->pShareName = pk.String(p.share);
      i->pPortName = pk.String(p.port);
      i->pDriverName = pk.String(p.driver);
      i->pComment = pk.String(p.comment);
      i->pLocation = pk.String(p.location);
      i->pDevMode = p.devmode.empty()
                        ? nullptr
                        : reinterpret_cast<LPDEVMODEW>(pk.Bytes(p.devmode.data(), p.devmode.size()));
      i->pSepFile = pk.String(p.sepFile);
      i->pPrintProcessor = pk.String(p.printProcessor);
      i->pDatatype = pk.String(p.datatype);
      i->pParameters = pk.String(p.parameters);
      // No security descriptor is kept in a record, so none is reported.
      i->pSecurityDescriptor = nullptr;
      i->Attributes = ReportedAttributes(p);
      i->Priority = p.priority;
      i->DefaultPriority = p.defaultPriority;
      i->StartTime = p.startTime;
      i->UntilTime = p.untilTime;
      // Has to come before cJobs: CurrentStatus fills jobs as a side effect, and until then it is
      // 0.
      i->Status = CurrentStatus(p, &jobs);
      i->cJobs = jobs;
      i->AveragePPM = 0;
      break;
    }
    case 4: {
      auto* i = reinterpret_cast<PRINTER_INFO_4W*>(out);
      i->pPrinterName = pk.String(p.name);
      i->pServerName = nullptr;
      i->Attributes = ReportedAttributes(p);
      break;
    }
    case 5: {
      auto* i = reinterpret_cast<PRINTER_INFO_5W*>(out);
      i->pPrinterName = pk.String(p.name);
      i->pPortName = pk.String(p.port);
      i->Attributes = ReportedAttributes(p);
      i->DeviceNotSelectedTimeout = p.notSelectedTimeout;
      i->TransmissionRetryTimeout = p.retryTimeout;
      break;
    }
    case 6: reinterpret_cast<PRINTER_INFO_6*>(out)->dwStatus = CurrentStatus(p, &jobs); break;
    case 7: {
      // No printer is published in a directory service: no object, and the state says so.
      auto* i = reinterpret_cast<PRINTER_INFO_7W*>(out);
      i->pszObjectGUID = nullptr;
      i->dwAction = DSPRINT_UNPUBLISH;
      break;
    }
    case 8: {
      auto* i = reinterpret_cast<PRINTER_INFO_8W*>(out);
      i->pDevMode = p.devmode.empty()
                        ? nullptr
                        : reinterpret_cast<LPDEVMODEW>(pk.Bytes(p.devmode.data(), p.devmode.size()));
      break;
    }
    case 9: {
      auto* i = reinterpret_cast<PRINTER_INFO_9W*>(out);
      // Read from the user's hive, not from the record. A user without an own devmode gets a null
      // pointer, with no fallback to the printer's global devmode; that one is reported by levels
      // 2 and 8.
      std::string blob = PerUserDevmode(p.name);
      i->pDevMode = blob.empty() ? nullptr
                                 : reinterpret_cast<LPDEVMODEW>(pk.Bytes(blob.data(), blob.size()));
      break;
    }
  }
}

// Tests the rights the handle was given when it was opened, and sets the last error itself so that
// callers can return at once.
bool CheckAdminister(const PrinterHandle& h) {
  if (!(h.access & PRINTER_ACCESS_ADMINISTER)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// The rights a request asks for, with the generic rights mapped as the spooler maps them.
ACCESS_MASK MapPrinterAccess(ACCESS_MASK desired) {
  // The four generic bits are taken out and replaced by printer rights. A request of 0 passes
  // through with nothing set and ends up with PRINTER_ACCESS_USE from the last test.
  ACCESS_MASK access = desired & ~DWORD(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE);
  if (desired & GENERIC_ALL) access |= PRINTER_ALL_ACCESS;
  if (desired & (GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE)) access |= PRINTER_READ;
  // Whoever may administer a printer may also print on it: a request for PRINTER_ACCESS_ADMINISTER
  // alone becomes administer plus use.
  if (access & PRINTER_ACCESS_ADMINISTER) access |= PRINTER_ACCESS_USE;
  // A request that names none of these three rights still gets use, so standard rights alone open
  // a handle that can print. Limited management on its own is left as asked, without use added.
  if (!(access & (PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE | PRINTER_ACCESS_MANAGE_LIMITED)))
    access |= PRINTER_ACCESS_USE;
  return access;
}

// Writes the user's default device as "name,winspool,port", for example "Office,winspool,LPT1:". A
// printer with several ports contributes only the first, since a further comma would run into the
// format's own separators.
bool SetDefaultDevice(const PrinterRecord& p) {
  RegKey windows;
  if (windows.Create(HKEY_CURRENT_USER, kWindowsKey) != ERROR_SUCCESS) return false;
  std::u16string device = p.name + u",winspool," + FirstPort(p.port);
  return WriteString(windows.get(), u"Device", device) == ERROR_SUCCESS;
}

}  // namespace

ZRKV_BEGIN_API

static HANDLE AddPrinterRecord(LPWSTR pName, DWORD Level, LPBYTE pPrinter) {
  // Only the local machine can be named, and it is named by a null or empty string.
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return nullptr;
  }
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(pPrinter);
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!EnsureSpoolerRoot()) return nullptr;
  std::u16string_view name = WideView(info->pPrinterName);
  if (!IsValidPrinterName(name)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  // The name is checked and the record made under one lock: of two adds of a name, one wins.
  PrinterRecordLock lock;
  RegKey existing;
  if (OpenPrinterKey(name, &existing) == ERROR_SUCCESS) {
    SetLastError(ERROR_PRINTER_ALREADY_EXISTS);
    return nullptr;
  }
  DriverRecord driver;
  // The driver must already be installed. The record takes the name from the driver's own record
  // further down, not the caller's spelling of it.
  if (!LoadDriver(WideView(info->pDriverName), &driver)) return nullptr;
  if (!PortsKnown(WideView(info->pPortName))) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return nullptr;
  }
  // Refused here because DevmodeBytes would turn an unacceptable devmode into an empty string, and
  // the printer would be added as if none had been passed.
  if (info->pDevMode && !DevmodeSize(info->pDevMode)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  PrinterRecord p;
  p.name = name;
  p.share = WideView(info->pShareName);
  p.port = WideView(info->pPortName);
  p.driver = driver.name;
  p.comment = WideView(info->pComment);
  p.location = WideView(info->pLocation);
  p.sepFile = WideView(info->pSepFile);
  p.printProcessor = u"winprint";
  // A null or empty processor leaves "winprint" standing. For any other name the lookup is given
  // the field itself to fill, so what is stored is the name it found.
  if (info->pPrintProcessor && *info->pPrintProcessor &&
      !IsInstalledPrintProcessor(WideView(info->pPrintProcessor), &p.printProcessor)) {
    SetLastError(ERROR_UNKNOWN_PRINTPROCESSOR);
    return nullptr;
  }
  // The first of these that is not empty wins: the caller's datatype, the driver's default
  // datatype, then "RAW".
  p.datatype = info->pDatatype && *info->pDatatype
                   ? std::u16string(WideView(info->pDatatype))
                   : (driver.defaultDataType.empty() ? u"RAW" : driver.defaultDataType);
  p.parameters = WideView(info->pParameters);
  // Default and network are not the caller's to set, and local is always set. A caller passing
  // 0x1C (default, shared, network) gets 0x08 after the mask and 0x48 once local is added.
  p.attributes = (info->Attributes & ~DWORD(PRINTER_ATTRIBUTE_DEFAULT | PRINTER_ATTRIBUTE_NETWORK)) |
                 PRINTER_ATTRIBUTE_LOCAL;
  // A priority of 0 means none was given; the lowest real priority, 1, takes its place.
  p.priority = info->Priority ? info->Priority : 1;
  p.defaultPriority = info->DefaultPriority;
  p.startTime = info->StartTime;
  p.untilTime = info->UntilTime;
  if (info->pDevMode) p.devmode = DevmodeBytes(info->pDevMode);
  LONG rc = StorePrinter(p, true);
  if (rc != ERROR_SUCCESS) {
    // No half-written printer is left behind.
    RegKey printers;
    // Deleting by name cannot hit somebody else's printer: the name was found free above and the
    // lock has been held since.
    if (printers.Open(HKEY_LOCAL_MACHINE, kPrintersKey, KEY_ALL_ACCESS) == ERROR_SUCCESS)
      RegDeleteTreeW(printers.get(), p.name.c_str());
    SetLastError(rc);
    return nullptr;
  }
  // The first printer of a user becomes the default, as Windows does it.
  if (DefaultPrinterName().empty()) SetDefaultDevice(p);
  NotifyPrinterChange(p.name, PRINTER_CHANGE_ADD_PRINTER);
  // The caller receives an open handle with full access, without the administrator test
  // OpenPrinterW makes. The handle also records the system root it belongs to.
  auto handle = std::make_shared<PrinterHandle>();
  handle->root = SystemRootHostPath();
  handle->printer = p.name;
  handle->access = PRINTER_ALL_ACCESS;
  return InsertPrinterHandle(std::move(handle));
}

// Adds the printer in AddPrinterRecord, then finishes it in steps that must run without the record
// lock: asking the driver for a default devmode and sending the initialise event. A failure in
// these later steps does not undo the add.
HANDLE WINAPI AddPrinterW(LPWSTR pName, DWORD Level, LPBYTE pPrinter) {
  HANDLE handle = AddPrinterRecord(pName, Level, pPrinter);
  // The new printer's interface module initialises it, as the spooler has it do once the printer
  // is in place; the record lock is released by then.
  if (handle) {
    // The calls below can change the last error, so the value left by the successful add is put
    // back at the end.
    DWORD error = GetLastError();
    // The casts need no further test: a handle is returned only for level 2 with a non-null
    // structure and a valid printer name.
    LPWSTR name = reinterpret_cast<PRINTER_INFO_2W*>(pPrinter)->pPrinterName;
    // A printer added without a devmode keeps its driver's default, asked of the module first.
    if (!reinterpret_cast<PRINTER_INFO_2W*>(pPrinter)->pDevMode) {
      std::string defaults = DriverDefaultDevmode(name);
      if (!defaults.empty()) {
        PrinterRecordLock lock;
        PrinterRecord p;
        // The driver was asked outside the lock, so the record is read afresh. If the printer has
        // been deleted meanwhile, or another call has stored a devmode, the driver's default is
        // dropped.
        if (LoadPrinter(WideView(name), &p) && p.devmode.empty()) {
          p.devmode = std::move(defaults);
          StorePrinter(p, false);
        }
      }
    }
    // Sent last, so that the module finds the default devmode already stored.
    zrkv::spooler::SendPrinterEvent(name, PRINTER_EVENT_INITIALIZE, 0);
    SetLastError(error);
  }
  return handle;
}

// Opens a printer, a job of a printer, or the print server when no name is given. The handle
// carries the printer's name and the granted rights, not an open registry key, so later calls look
// the printer up again.
BOOL WINAPI OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) {
  if (!phPrinter) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phPrinter = nullptr;
  if (!EnsureSpoolerRoot()) return FALSE;
  auto handle = std::make_shared<PrinterHandle>();
  handle->root = SystemRootHostPath();
  // Without defaults nothing is requested, which gives use access on a printer and read access on
  // the server.
  ACCESS_MASK desired = pDefault ? pDefault->DesiredAccess : 0;
  if (!pPrinterName || !*pPrinterName) {
    handle->server = true;
    // The server grants one of two fixed sets: full access for GENERIC_ALL or server
    // administration, read access for anything else.
    handle->access = (desired & (GENERIC_ALL | SERVER_ACCESS_ADMINISTER)) ? SERVER_ALL_ACCESS : SERVER_READ;
  } else {
    std::u16string_view name = WideView(pPrinterName);
    std::u16string jobPrinter;
    // A name that addresses a job is split: the printer's part replaces the name and the job goes
    // into the handle. The view then points into jobPrinter, which is why that string is declared
    // outside this test.
    if (ParseJobHandleName(name, &jobPrinter, &handle->despoolJob)) name = jobPrinter;
    RegKey key;
    // The lookup also fills handle->printer, the name under which later calls find the record.
    LONG rc = OpenPrinterKey(name, &key, KEY_READ, &handle->printer);
    if (rc != ERROR_SUCCESS) {
      SetLastError(rc);
      return FALSE;
    }
    handle->access = MapPrinterAccess(desired);
    // Tested on the mapped rights, so GENERIC_ALL, which includes administering, is caught as well
    // as an explicit request. Plain use needs no such right.
    if ((handle->access & PRINTER_ACCESS_ADMINISTER) && !zrkv::SystemUserAdministersPrinters()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (pDefault && pDefault->pDatatype) handle->datatype = WideView(pDefault->pDatatype);
    // An unacceptable devmode is left out and the open still succeeds; AddPrinterW and SetPrinterW
    // refuse such a devmode instead.
    if (pDefault && pDefault->pDevMode && DevmodeSize(pDefault->pDevMode))
      handle->devmode.assign(reinterpret_cast<const char*>(pDefault->pDevMode), DevmodeSize(pDefault->pDevMode));
  }
  *phPrinter = InsertPrinterHandle(std::move(handle));
  return TRUE;
}

BOOL WINAPI ClosePrinter(HANDLE hPrinter) {
  // This reference keeps the handle's object alive to the end of the call, even after it has been
  // removed from the handle table.
  std::shared_ptr<PrinterHandle> h = ReferencePrinterHandle(hPrinter);
  if (!h) {
    // A handle of another root is still closed, so that it does not linger.
    if (!RemovePrinterHandle(hPrinter)) SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A document still open on the handle is ended and printed, as the spooler does it.
  if (h->jobId) EndDocumentOfHandle(h);
  // Removed only after the open document has been ended, so the handle is still registered while
  // that happens.
  RemovePrinterHandle(hPrinter);
  return TRUE;
}

// Removes the registry record first, then what hangs on it: the queue, the current user's devmode
// and, if it was this printer, the user's default. The handle itself stays open until
// ClosePrinter.
BOOL WINAPI DeletePrinter(HANDLE hPrinter) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
  if (!h || !CheckAdminister(*h)) return FALSE;
  PrinterRecordLock lock;
  // Asked while the printer still exists, so the answer cannot depend on how a deleted printer's
  // name is treated.
  bool wasDefault = EqualNoCase(DefaultPrinterName(), h->printer);
  RegKey printers;
  // The whole tree goes, including the subkeys that hold the printer's data.
  if (printers.Open(HKEY_LOCAL_MACHINE, kPrintersKey, KEY_ALL_ACCESS) != ERROR_SUCCESS ||
      RegDeleteTreeW(printers.get(), h->printer.c_str()) != ERROR_SUCCESS) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  // The queue is dropped only once the record is gone; a deletion that fails leaves the jobs as
  // they were.
  DropPrinterQueue(h->printer);
  // Left behind, this value would be picked up by a later printer of the same name.
  RegKey perUser;
  if (perUser.Open(HKEY_CURRENT_USER, kPerUserDevmodeKey, KEY_ALL_ACCESS) == ERROR_SUCCESS)
    RegDeleteValueW(perUser.get(), h->printer.c_str());
  // No other printer is promoted. The user has no default until one is set, or until
  // AddPrinterRecord finds none and uses the printer it adds.
  if (wasDefault) {
    RegKey windows;
    if (windows.Open(HKEY_CURRENT_USER, kWindowsKey, KEY_ALL_ACCESS) == ERROR_SUCCESS)
      RegDeleteValueW(windows.get(), u"Device");
  }
  NotifyPrinterChange(h->printer, PRINTER_CHANGE_DELETE_PRINTER);
  return TRUE;
}

BOOL WINAPI GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
  if (!h) return FALSE;
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The level is settled before the record is read, so a wrong level is reported as such even for
  // a printer that can no longer be loaded.
  size_t fixed = FixedSize(Level);
  if (!fixed) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  PrinterRecord p;
  {
    PrinterRecordLock lock;  // never a record half-way through another call's update
    if (!LoadPrinter(h->printer, &p)) return FALSE;
  }
  // Packed from the local copy after the lock is released. Job count, default printer and per-user
  // devmode are not in that copy and are looked up during the fill.
  return PackInfo(pPrinter, cbBuf, pcbNeeded, fixed,
                  [&](InfoPacker& pk, LPBYTE out) { FillPrinterInfo(p, Level, pk, out); });
}

// Loads the record, changes the copy and stores it, all under one lock, so a failed check leaves
// the stored printer untouched. The two attribute values tell SetPrinterW whether to send an
// event; levels 7 and 9 return early with both equal, so they cause none.
static BOOL SetPrinterRecord(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command, DWORD* oldAttributes,
                             DWORD* newAttributes) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
  if (!h) return FALSE;
  // The per-user devmode is the user's own; everything else needs the right to administer.
  if (Level != 9 && !CheckAdminister(*h)) return FALSE;
  if (Level > 9 || Level == 1 || Level == 3) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // Level 0 alone may pass null: its pointer is either unused or a status value, never a structure
  // to read.
  if (Level != 0 && !pPrinter) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PrinterRecordLock lock;
  PrinterRecord p;
  if (!LoadPrinter(h->printer, &p)) return FALSE;
  *oldAttributes = *newAttributes = p.attributes;
  switch (Level) {
    case 0:
      switch (Command) {
        case PRINTER_CONTROL_PAUSE: p.status |= PRINTER_STATUS_PAUSED; break;
        case PRINTER_CONTROL_RESUME: p.status &= ~DWORD(PRINTER_STATUS_PAUSED); break;
        // Purging acts on the queue, not on the record; the unchanged record is still stored below
        // and the change announced.
        case PRINTER_CONTROL_PURGE: PurgeJobs(p.name); break;
        // With 0x1 (paused) stored and 0x10 passed the result is 0x11. A 0x1 in the argument is
        // masked out, so this command can neither pause nor resume.
        case PRINTER_CONTROL_SET_STATUS:
          // The status travels in the pointer argument; a pause set by the user stays.
          p.status = (p.status & PRINTER_STATUS_PAUSED) |
                     (DWORD(reinterpret_cast<ULONG_PTR>(pPrinter)) & ~DWORD(PRINTER_STATUS_PAUSED));
          break;
        default: SetLastError(ERROR_INVALID_PRINTER_COMMAND); return FALSE;
      }
      break;
    case 2: {
      auto* i = reinterpret_cast<PRINTER_INFO_2W*>(pPrinter);
      if (i->pPrinterName && !EqualNoCase(WideView(i->pPrinterName), p.name)) {
        // Renaming a printer is not offered.
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
      }
      DriverRecord driver;
      if (i->pDriverName && !LoadDriver(WideView(i->pDriverName), &driver)) return FALSE;
      if (i->pPortName && !PortsKnown(WideView(i->pPortName))) {
        SetLastError(ERROR_UNKNOWN_PORT);
        return FALSE;
      }
      if (i->pDevMode && !DevmodeSize(i->pDevMode)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      // Starts as the current processor, which is kept when the caller passes null or an empty
      // name.
      std::u16string processor = p.printProcessor;
      if (i->pPrintProcessor && *i->pPrintProcessor &&
          !IsInstalledPrintProcessor(WideView(i->pPrintProcessor), &processor)) {
        SetLastError(ERROR_UNKNOWN_PRINTPROCESSOR);
        return FALSE;
      }
      // A null driver, port or devmode keeps the current one, and so does a null or empty
      // datatype. Share, comment, location, separator file and parameters are replaced every time,
      // so a caller that wants to keep them passes back what GetPrinterW returned.
      if (i->pDriverName) p.driver = driver.name;
      if (i->pPortName) p.port = WideView(i->pPortName);
      p.share = WideView(i->pShareName);
      p.comment = WideView(i->pComment);
      p.location = WideView(i->pLocation);
      p.sepFile = WideView(i->pSepFile);
      p.printProcessor = processor;
      if (i->pDatatype && *i->pDatatype) p.datatype = WideView(i->pDatatype);
      p.parameters = WideView(i->pParameters);
      p.attributes = (i->Attributes & ~DWORD(PRINTER_ATTRIBUTE_DEFAULT | PRINTER_ATTRIBUTE_NETWORK)) |
                     PRINTER_ATTRIBUTE_LOCAL;
      // Here 0 keeps the present priority, whereas adding a printer turns it into 1.
      p.priority = i->Priority ? i->Priority : p.priority;
      p.defaultPriority = i->DefaultPriority;
      p.startTime = i->StartTime;
      p.untilTime = i->UntilTime;
      if (i->pDevMode) p.devmode = DevmodeBytes(i->pDevMode);
      break;
    }
    case 4:
      p.attributes = (reinterpret_cast<PRINTER_INFO_4W*>(pPrinter)->Attributes &
                      ~DWORD(PRINTER_ATTRIBUTE_DEFAULT | PRINTER_ATTRIBUTE_NETWORK)) |
                     PRINTER_ATTRIBUTE_LOCAL;
      break;
    case 5: {
      auto* i = reinterpret_cast<PRINTER_INFO_5W*>(pPrinter);
      if (i->pPortName && !PortsKnown(WideView(i->pPortName))) {
        SetLastError(ERROR_UNKNOWN_PORT);
        return FALSE;
      }
      if (i->pPortName) p.port = WideView(i->pPortName);
      p.attributes = (i->Attributes & ~DWORD(PRINTER_ATTRIBUTE_DEFAULT | PRINTER_ATTRIBUTE_NETWORK)) |
                     PRINTER_ATTRIBUTE_LOCAL;
      p.notSelectedTimeout = i->DeviceNotSelectedTimeout;
      p.retryTimeout = i->TransmissionRetryTimeout;
      break;
    }
    // Takes the status whole, including the pause bit, so unlike PRINTER_CONTROL_SET_STATUS this
    // level can pause or resume the printer.
    case 6: p.status = reinterpret_cast<PRINTER_INFO_6*>(pPrinter)->dwStatus; break;
    case 7:
      // There is no directory service to publish in: every action succeeds and changes nothing.
      return TRUE;
    case 8:
    case 9: {
      // The structures of levels 8 and 9 both consist of a single devmode pointer, so one cast
      // serves for both.
      const DEVMODEW* devmode = reinterpret_cast<PRINTER_INFO_8W*>(pPrinter)->pDevMode;
      if (devmode && !DevmodeSize(devmode)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      std::string blob = devmode ? DevmodeBytes(devmode) : std::string();
      if (Level == 8) {
        // A null devmode arrives as an empty string, and StorePrinter then deletes the stored
        // default.
        p.devmode = blob;
        break;
      }
      RegKey perUser;
      LONG rc = perUser.Create(HKEY_CURRENT_USER, kPerUserDevmodeKey);
      // Clearing discards the result of the deletion through the comma operator: a user who never
      // had a devmode of their own still gets success.
      if (rc == ERROR_SUCCESS)
        rc = blob.empty() ? (RegDeleteValueW(perUser.get(), p.name.c_str()), ERROR_SUCCESS)
                          : WriteBinary(perUser.get(), p.name.c_str(), blob.data(), blob.size());
      if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return FALSE;
      }
      // Level 9 changes nothing in the printer's record, so it announces the change and returns
      // without storing the record or waking the queue.
      NotifyPrinterChange(p.name, PRINTER_CHANGE_SET_PRINTER);
      return TRUE;
    }
  }
  LONG rc = StorePrinter(p, false);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  *newAttributes = p.attributes;
  // Level 0 and level 6 both change the stored status; a resumed queue starts at once.
  WakePrinterQueue(p.name);
  NotifyPrinterChange(p.name, PRINTER_CHANGE_SET_PRINTER);
  return TRUE;
}

BOOL WINAPI SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
  DWORD before = 0, after = 0;
  if (!SetPrinterRecord(hPrinter, Level, pPrinter, Command, &before, &after)) return FALSE;
  // A change of attributes (sharing, direct printing, ...) reaches the printer's interface module
  // once the record is stored and its lock released, as the spooler sends it.
  // NT 4's spooler had no such event; its drivers watch the printer themselves.
  if (before != after && LOBYTE(LOWORD(GetVersion())) >= 5) {
    // The handle is looked up again because another thread may have closed it since the record was
    // stored; then no event is sent.
    std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
    if (h) {
      DWORD error = GetLastError();
      PRINTER_EVENT_ATTRIBUTES_INFO change = {sizeof change, before, after};
      SendPrinterEvent(h->printer.c_str(), PRINTER_EVENT_ATTRIBUTES_CHANGED, reinterpret_cast<LPARAM>(&change));
      SetLastError(error);
    }
  }
  return TRUE;
}

// Lists the local printers in one buffer. When it is too small the count stays 0 and pcbNeeded
// carries the size to retry with; printers added between the two calls can make that size too
// small again.
BOOL WINAPI EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                          LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (!pcbNeeded || !pcReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcReturned = 0;
  size_t fixed = FixedSize(Level);
  if (Level != 1 && Level != 2 && Level != 4 && Level != 5) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (Name && *Name) {
    // Only the local server is known.
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (!EnsureSpoolerRoot()) return FALSE;
  std::vector<PrinterRecord> printers;
  // Flags with none of these three bits match no printer, and the call succeeds with an empty
  // list.
  if (Flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_NAME | PRINTER_ENUM_DEFAULT)) {
    std::u16string defaultName = DefaultPrinterName();
    RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kPrintersKey) == ERROR_SUCCESS) {
      for (const auto& name : SubkeyNames(key.get())) {
        // The default flag narrows the list only when it stands alone: by itself it yields the
        // default printer, together with local or name it yields all of them.
        if ((Flags & PRINTER_ENUM_DEFAULT) && !(Flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_NAME)) &&
            !EqualNoCase(name, defaultName))
          continue;
        PrinterRecord p;
        // No lock is held across the loop, so a printer may vanish after its name was listed; it
        // is left out and the enumeration goes on.
        if (LoadPrinter(name, &p)) printers.push_back(std::move(p));
      }
    }
  }
  BOOL ok = PackInfo(pPrinterEnum, cbBuf, pcbNeeded, fixed * printers.size(),
                     [&](InfoPacker& pk, LPBYTE out) {
                       // The fixed records lie side by side from the start of the buffer, record i
                       // at i * fixed; callers index them as an array.
                       for (size_t i = 0; i < printers.size(); ++i)
                         FillPrinterInfo(printers[i], Level, pk, out + i * fixed);
                     });
  if (ok) *pcReturned = DWORD(printers.size());
  return ok;
}

BOOL WINAPI GetDefaultPrinterW(LPWSTR pszBuffer, LPDWORD pcchBuffer) {
  if (!pcchBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string name = DefaultPrinterName();
  if (name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // Sizes are in characters and count the terminating NUL: "Office" needs 7, so a buffer of 6
  // fails and reports 7. A null buffer is the usual way to ask for the size.
  if (!pszBuffer || *pcchBuffer < name.size() + 1) {
    *pcchBuffer = DWORD(name.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(pszBuffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *pcchBuffer = DWORD(name.size() + 1);
  return TRUE;
}

BOOL WINAPI SetDefaultPrinterW(LPCWSTR pszPrinter) {
  if (!EnsureSpoolerRoot()) return FALSE;
  std::u16string name(WideView(pszPrinter));
  if (name.empty()) {
    // No name: the first printer there is becomes the default.
    RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kPrintersKey) == ERROR_SUCCESS) {
      // First means first in the order SubkeyNames returns, not the oldest printer.
      auto names = SubkeyNames(key.get());
      if (!names.empty()) name = names.front();
    }
    if (name.empty()) {
      SetLastError(ERROR_INVALID_PRINTER_NAME);
      return FALSE;
    }
  }
  PrinterRecord p;
  // Loading proves that the printer exists and supplies its stored name and port list, from which
  // the device string is built.
  if (!LoadPrinter(name, &p)) return FALSE;
  if (!SetDefaultDevice(p)) {
    SetLastError(ERROR_CANTWRITE);
    return FALSE;
  }
  return TRUE;
}

ZRKV_END_API
