// zrkvhost: the printing host. It plays the user and the spooler's owner on one system root:
// it installs the package (driver files, port, language monitor, printer), sends files to the
// printer as RAW jobs, and shows the printer's jobs and status.
//
//   zrkvhost [--root DIR] install [--model NAME] [--printer NAME] [--port PORT]
//                                 [--address HOST:PORT [--control PORT]]
//                                 [--modules DIR] [--data DIR]
//   zrkvhost [--root DIR] print-raw FILE [--printer NAME] [--timeout SECONDS]
//   zrkvhost [--root DIR] print [--printer NAME] [--pages N] [--nup 1|2|4|6|8|9|16]
//                               [--border 0-5] [--layout nup|booklet|poster]
//                               [--duplex off|long|short] [--copies N]
//                               [--source tray1|front] [--collate on|off]
//                               [--sides-by-driver on|off] [--signature SHEETS]
//                               [--landscape PAGE[,PAGE...]]
//                               [--poster 2|4|9|COLUMNSxROWS] [--overlap TENTHS_MM] [--marks on|off]
//                               [--title TEXT] [--timeout SECONDS]
//                               [--content scene|SCENE] [--mode planes|bands] [--paper NAME]
//   zrkvhost [--root DIR] print-spool FILE [--printer NAME] [--timeout SECONDS]
//                                     [--mode planes|bands] [--paper NAME]
//   zrkvhost [--root DIR] jobs [--printer NAME] [--restart N | --delete N | --pause N | --resume N]
//                              [--timeout SECONDS]
//   zrkvhost [--root DIR] status [--printer NAME]
//   zrkvhost [--root DIR] caps [--printer NAME]
//   zrkvhost [--root DIR] sheets [--printer NAME] [--out DIR] [--language enu|deu] [--device]
//                                [--dialogs]
//
// The queue is the root's: every zrkvhost of the root lists and controls the same jobs, and the one
// that prints (or restarts a job) sends every job that waits for the printer before its own, a
// job left by a zrkvhost that was stopped among them. A command that stops waiting for its job
// (its time-out) ends then: a job the printer has none of waits whole for the next one, one it
// has part of is cut short and waits in error for a restart.
//
// The root is --root or ZRKV_SYSTEM_ROOT. A port is a Windows path in the root
// ("C:\Output\printer.prn", the default), "FILE:", "NUL:", or a raw network port "host:port".
#include <windows.h>
#include <winspool.h>

#include <shlobj.h>
#include <zrkv/locale.h>
#include <zrkv/spooler.h>
#include <zrkv/sysroot.h>
#include <zrkv/user.h>

#include "job_decoder.h"
#include "page_marks.h"
#include "scenes.h"
#include "default_devmode.h"
#include "model_data.h"
#include "model_queries.h"
#include "locator.h"
#include "../monitor/port_context.h"
#include "../monitor/shared_status.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

#ifndef ZRKV_HOST_MODULE_DIR
#define ZRKV_HOST_MODULE_DIR ""
#endif
#ifndef ZRKV_HOST_DATA_DIR
#define ZRKV_HOST_DATA_DIR ""
#endif

constexpr char kDefaultModel[] = "Zordata NV C3520";
constexpr char kDefaultPort[] = "C:\\Output\\printer.prn";
constexpr char kDriverModule[] = "ZRKV_UM.DLL";
constexpr char kInterfaceModule[] = "ZRKV_UI.DLL";
constexpr char kMonitorModule[] = "ZRDMN035.DLL";
constexpr char kNetworkExtension[] = "ZRNETEXT.DLL";
constexpr char kUsbExtension[] = "ZUREZEZI.DLL";
constexpr char kMonitorName[] = "ZRDMN035";
constexpr char kDataFile[] = "ZRKV.DAT";
// The driver's data file: the device-font resources; the locator ZRKV.DAT is a dependent file.
constexpr char kFontDataModule[] = "ZRKVFONT.DLL";
constexpr char kStaging[] = "C:\\Install\\ZRKV";
constexpr DWORD kChunk = 64 * 1024;

struct Failure {
  std::string message;
  bool usage = false;  // the command line itself is wrong: the usage lines follow the message
};

[[noreturn]] void Fail(const std::string& message) { throw Failure{message}; }
[[noreturn]] void FailUsage(const std::string& message) { throw Failure{message, true}; }

// An error in words where the host's own steps meet it (the spooler gives a job's failure its
// words itself), with its number.
std::string ErrorText(DWORD error) {
  const std::string number = "error " + std::to_string(error);
  switch (error) {
    case ERROR_DISK_FULL: return "the disk of the system root is full (" + number + ")";
    case ERROR_CANTWRITE:
    case ERROR_WRITE_PROTECT: return "the spool folder is read-only (" + number + ")";
    case ERROR_ACCESS_DENIED: return "access denied (" + number + ")";
    default: return number;
  }
}

std::u16string Wide(const std::string& text) {
  if (text.empty()) return std::u16string();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::u16string out(n > 0 ? size_t(n) : 1, u'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(n > 0 ? size_t(n - 1) : 0);
  return out;
}

std::string Narrow(LPCWSTR text) {
  if (!text || !*text) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? size_t(n) : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(n > 0 ? size_t(n - 1) : 0);
  return out;
}

std::string Upper(std::string text) {
  for (auto& c : text) c = char(toupper(static_cast<unsigned char>(c)));
  return text;
}

// The options of a command: "--name value" pairs and the plain arguments, in order.
struct Arguments {
  std::map<std::string, std::string> options;
  std::vector<std::string> plain;
  std::string Option(const std::string& name, const std::string& fallback = "") const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
  }
};

// A command takes at most `plainCount` plain arguments; anything more is refused, never ignored.
Arguments Parse(int argc, char** argv, int from, const std::vector<std::string>& known, size_t plainCount = 0) {
  Arguments a;
  for (int i = from; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0) {
      std::string name = arg.substr(2);
      if (std::find(known.begin(), known.end(), name) == known.end()) FailUsage("unknown option " + arg);
      if (i + 1 >= argc) FailUsage("option " + arg + " needs a value");
      a.options[name] = argv[++i];
    } else {
      if (a.plain.size() == plainCount) FailUsage("unexpected argument \"" + arg + "\"");
      a.plain.push_back(arg);
    }
  }
  return a;
}

// A Windows path inside the root as its host path (the layer matches names case-insensitively,
// the host copies only into folders it made itself).
fs::path HostPath(const fs::path& root, const std::string& windowsPath) {
  std::string rest = windowsPath;
  std::replace(rest.begin(), rest.end(), '\\', '/');
  if (rest.size() >= 2 && rest[1] == ':') rest = std::string(1, char(toupper(rest[0]))) + rest.substr(2);
  return root / rest;
}

bool IsNetworkPort(const std::string& port) {
  if (port.size() >= 2 && port[1] == ':') return false;  // a drive
  if (Upper(port) == "FILE:" || Upper(port) == "NUL:") return false;
  return true;
}

HANDLE OpenNamedPrinter(const std::string& name, ACCESS_MASK access, DEVMODEW* devmode = nullptr) {
  std::u16string printer = Wide(name);
  if (printer.empty()) {
    WCHAR buffer[256];
    DWORD size = 256;
    if (!GetDefaultPrinterW(buffer, &size)) Fail("no printer is installed: run install first");
    printer = buffer;
  }
  PRINTER_DEFAULTSW defaults{nullptr, devmode, access};
  HANDLE h = nullptr;
  if (!OpenPrinterW(printer.data(), &h, &defaults)) {
    DWORD error = GetLastError();
    if (error == ERROR_INVALID_PRINTER_NAME) Fail("no printer named \"" + Narrow(printer.c_str()) + "\"");
    Fail("cannot open printer \"" + Narrow(printer.c_str()) + "\": " + ErrorText(error));
  }
  return h;
}

std::vector<BYTE> GetInfo(HANDLE h, DWORD level) {
  DWORD needed = 0;
  GetPrinterW(h, level, nullptr, 0, &needed);
  std::vector<BYTE> b(needed ? needed : 1);
  if (!GetPrinterW(h, level, b.data(), DWORD(b.size()), &needed)) Fail("cannot read the printer: " + ErrorText(GetLastError()));
  return b;
}

std::string StatusWords(DWORD status) {
  static const std::pair<DWORD, const char*> kWords[] = {
      {PRINTER_STATUS_PAUSED, "paused"},         {PRINTER_STATUS_ERROR, "error"},
      {PRINTER_STATUS_PAPER_JAM, "paper jam"},   {PRINTER_STATUS_PAPER_OUT, "paper out"},
      {PRINTER_STATUS_OFFLINE, "offline"},       {PRINTER_STATUS_BUSY, "busy"},
      {PRINTER_STATUS_PRINTING, "printing"},     {PRINTER_STATUS_NOT_AVAILABLE, "not available"},
      {PRINTER_STATUS_WARMING_UP, "warming up"}, {PRINTER_STATUS_TONER_LOW, "toner low"},
      {PRINTER_STATUS_NO_TONER, "no toner"},     {PRINTER_STATUS_DOOR_OPEN, "door open"},
      {PRINTER_STATUS_USER_INTERVENTION, "needs attention"},
      {PRINTER_STATUS_MANUAL_FEED, "manual feed"},   {PRINTER_STATUS_PAPER_PROBLEM, "paper problem"},
      {PRINTER_STATUS_OUTPUT_BIN_FULL, "output bin full"}, {PRINTER_STATUS_PROCESSING, "processing"},
      {PRINTER_STATUS_OUT_OF_MEMORY, "out of memory"}, {PRINTER_STATUS_POWER_SAVE, "power save"},
  };
  std::string words;
  for (auto& [bit, word] : kWords)
    if (status & bit) words += (words.empty() ? "" : ", ") + std::string(word);
  return words.empty() ? "ready" : words;
}

std::string JobStatusWords(DWORD status) {
  static const std::pair<DWORD, const char*> kWords[] = {
      {JOB_STATUS_SPOOLING, "spooling"}, {JOB_STATUS_PRINTING, "printing"}, {JOB_STATUS_PAUSED, "paused"},
      {JOB_STATUS_ERROR, "error"},       {JOB_STATUS_DELETING, "deleting"},
      {JOB_STATUS_PAPEROUT, "paper out"}, {JOB_STATUS_OFFLINE, "offline"},
      {JOB_STATUS_USER_INTERVENTION, "user intervention"},
  };
  std::string words;
  for (auto& [bit, word] : kWords)
    if (status & bit) words += (words.empty() ? "" : ", ") + std::string(word);
  if (status & JOB_STATUS_RESTART) words += (words.empty() ? "" : ", ") + std::string("restarting");
  return words.empty() ? "waiting" : words;
}

// The job as the queue has it now (level 1); false when it has left the queue.
bool ReadJob(HANDLE h, DWORD job, DWORD* status, std::string* said) {
  BYTE info[2048];
  DWORD needed = 0;
  if (!GetJobW(h, job, 1, info, sizeof info, &needed)) return false;
  *status = reinterpret_cast<JOB_INFO_1W*>(info)->Status;
  if (said) *said = Narrow(reinterpret_cast<JOB_INFO_1W*>(info)->pStatus);
  return true;
}

// A command that waited for its job as long as it would ends now, not when the printer has taken
// the job: this process's sends stop, and the user learns what became of the job.
void GiveUpWaiting(HANDLE h, DWORD job) {
  if (!ZrkvStopDespooling())
    fprintf(stderr, "zrkvhost: the despooler did not let go of its job: %s\n", ErrorText(GetLastError()).c_str());
  DWORD status = 0;
  std::string said;
  if (!ReadJob(h, job, &status, &said))
    fprintf(stderr, "zrkvhost: job %u has left the queue meanwhile\n", unsigned(job));
  else if (status & JOB_STATUS_PRINTING)
    fprintf(stderr, "zrkvhost: job %u is being sent by another zrkvhost\n", unsigned(job));
  else if (status & JOB_STATUS_ERROR)
    fprintf(stderr, "zrkvhost: job %u stays in the queue: %s\n", unsigned(job), said.empty() ? "error" : said.c_str());
  else
    fprintf(stderr, "zrkvhost: job %u waits in the queue, whole, for the next zrkvhost that prints\n", unsigned(job));
}

// ---- install ----

// The model must be one the data locator knows.
void CheckModel(const fs::path& data, const std::string& model) {
  std::ifstream in(data / kDataFile);
  if (!in) Fail("no driver data: " + (data / kDataFile).string() + " is missing (use --data DIR)");
  std::vector<std::string> models;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      std::string section = line.substr(1, line.size() - 2);
      if (section != "Common" && section != "General") models.push_back(section);
    }
  }
  if (std::find(models.begin(), models.end(), model) != models.end()) return;
  std::string known;
  for (auto& m : models) known += (known.empty() ? "" : ", ") + ("\"" + m + "\"");
  Fail("unknown model \"" + model + "\" (known: " + known + ")");
}

void CopyInto(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) Fail("cannot copy " + from.string() + ": " + ec.message());
}

bool IsPackageFile(const std::string& name) {
  std::string u = Upper(name);
  // The build's test fixtures share the module folder and are no part of the package.
  if (u.find("TEST") != std::string::npos) return false;
  for (const char* fixture : {"ZRKVT", "ZRGDT"})
    if (u.rfind(fixture, 0) == 0) return false;
  return u.rfind("ZR", 0) == 0 && (u.ends_with(".DLL") || u.ends_with(".EXE"));
}

// Loads the graphics DLL the spooler copied into the driver directory; null (with the last error)
// when it cannot be loaded.
HMODULE LoadInstalledDriverModule() {
  WCHAR directory[MAX_PATH];
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory), sizeof directory, &needed))
    Fail("cannot find the driver directory: " + ErrorText(GetLastError()));
  // Version-3 drivers live in the "3" folder below the environment's driver directory.
  std::u16string driver = std::u16string(directory) + u"\\3\\" + Wide(kDriverModule);
  return LoadLibraryW(reinterpret_cast<LPCWSTR>(driver.c_str()));
}

// Points the Standard TCP/IP port `port` at host:number, with the control endpoint's port.
// A write limit (milliseconds, 0 for none) caps every write's wait, whatever the monitor asks:
// a test's printer out of paper for a second fails writes as a real one does in minutes.
void NameTcpPort(const std::string& port, const std::string& address, const std::string& control, DWORD writeLimit) {
  size_t colon = address.rfind(':');
  std::string host = colon == std::string::npos ? address : address.substr(0, colon);
  unsigned long number = colon == std::string::npos ? 9100 : strtoul(address.c_str() + colon + 1, nullptr, 10);
  unsigned long controlNumber = control.empty() ? 0 : strtoul(control.c_str(), nullptr, 10);
  if (host.empty() || number == 0 || number > 65535 || controlNumber > 65535)
    Fail("bad address \"" + address + "\" or control port \"" + control + "\": give host:port and a port number");
  std::u16string key = u"System\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\" +
                       Wide(port);
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
    Fail("the port \"" + port + "\" has no key");
  std::u16string wideHost = Wide(host);
  DWORD dataPort = DWORD(number), controlPort = DWORD(controlNumber);
  LONG rc = RegSetValueExW(k, u"HostName", 0, REG_SZ, reinterpret_cast<const BYTE*>(wideHost.c_str()),
                           DWORD((wideHost.size() + 1) * sizeof(char16_t)));
  if (rc == ERROR_SUCCESS)
    rc = RegSetValueExW(k, u"PortNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dataPort), sizeof dataPort);
  if (rc == ERROR_SUCCESS && controlPort)
    rc = RegSetValueExW(k, u"ControlPortNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&controlPort),
                        sizeof controlPort);
  if (rc == ERROR_SUCCESS && writeLimit)
    rc = RegSetValueExW(k, u"WriteTimeOutLimit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&writeLimit),
                        sizeof writeLimit);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) Fail("cannot store the port's address: " + ErrorText(DWORD(rc)));
  printf("port %s at %s:%lu%s\n", port.c_str(), host.c_str(), number,
         controlPort ? (", control port " + std::to_string(controlPort)).c_str() : "");
}

// A value of the data locator: the model's section first, then [General].
std::string LocatorValue(const fs::path& data, const std::string& model, const std::string& key,
                         const std::string& fallback) {
  std::ifstream in(data / kDataFile);
  std::string line, section, general, own;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else if (line.rfind(key + "=", 0) == 0) {
      if (section == model) own = line.substr(key.size() + 1);
      if (section == "General") general = line.substr(key.size() + 1);
    }
  }
  return !own.empty() ? own : !general.empty() ? general : fallback;
}

// The print processor the driver names for its printers: copied from the driver directory into
// the processor folder, registered, and made the printer's processor, so that the documents the
// driver journals are played back in the order its sides need.
void InstallPrintProcessor(HANDLE printer, const fs::path& data, const std::string& model) {
  const std::string name = LocatorValue(data, model, "PrintProcessor_V2", "ZRKVPP2");
  WCHAR directory[MAX_PATH];
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory), sizeof directory, &needed))
    Fail("cannot find the driver directory: " + ErrorText(GetLastError()));
  std::u16string source = std::u16string(directory) + u"\\3\\" + Wide(name) + u".DLL";
  if (GetFileAttributesW(reinterpret_cast<LPCWSTR>(source.c_str())) == INVALID_FILE_ATTRIBUTES) {
    printf("note: the print processor %s is not built yet; documents print through winprint\n", name.c_str());
    return;
  }
  WCHAR processors[MAX_PATH];
  if (!GetPrintProcessorDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(processors), sizeof processors,
                                   &needed))
    Fail("cannot find the print processor folder: " + ErrorText(GetLastError()));
  std::u16string file = Wide(name) + u".DLL";
  std::u16string target = std::u16string(processors) + u"\\" + file;
  if (!CopyFileW(reinterpret_cast<LPCWSTR>(source.c_str()), reinterpret_cast<LPCWSTR>(target.c_str()), FALSE))
    Fail("cannot copy the print processor: " + ErrorText(GetLastError()));
  std::u16string wideName = Wide(name);
  if (!AddPrintProcessorW(nullptr, nullptr, file.data(), wideName.data()) &&
      GetLastError() != ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED)
    Fail("cannot register the print processor " + name + ": " + ErrorText(GetLastError()));
  std::vector<BYTE> b = GetInfo(printer, 2);
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(b.data());
  info->pPrintProcessor = wideName.data();
  info->pSecurityDescriptor = nullptr;
  if (!SetPrinterW(printer, 2, b.data(), 0)) Fail("cannot select the print processor: " + ErrorText(GetLastError()));
  printf("print processor %s\n", name.c_str());
}

// A TCP port number as the command line gives it: decimal digits only, 1 to 65535.
bool ParsePortNumber(const std::string& text, unsigned long* number) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *number = strtoul(text.c_str(), nullptr, 10);
  return *number >= 1 && *number <= 65535;
}

// "host:port" with a host and a port number; the part that is wrong is named.
void CheckAddress(const std::string& what, const std::string& address) {
  size_t colon = address.rfind(':');
  unsigned long number = 0;
  if (colon == std::string::npos || colon == 0)
    Fail("bad " + what + " \"" + address + "\": give host:port");
  if (!ParsePortNumber(address.substr(colon + 1), &number))
    Fail("bad " + what + " \"" + address + "\": the port number \"" + address.substr(colon + 1) +
         "\" is not 1 to 65535");
}

// Everything an install is given, checked before the root is made or changed.
int Number(const Arguments& a, const std::string& name, int fallback, int low, int high);

void CheckInstallArguments(const Arguments& a) {
  std::string model = a.Option("model", kDefaultModel);
  std::string printer = a.Option("printer", model);
  std::string port = a.Option("port", kDefaultPort);
  fs::path modules = a.Option("modules", ZRKV_HOST_MODULE_DIR);
  fs::path data = a.Option("data", ZRKV_HOST_DATA_DIR);
  if (modules.empty() || !fs::is_directory(modules)) Fail("no module folder: give --modules DIR");
  if (data.empty() || !fs::is_directory(data)) Fail("no data folder: give --data DIR");
  CheckModel(data, model);
  // Printer names are the spooler's keys: no backslash (server names) and no comma (its lists).
  if (printer.empty() || printer.size() > 220 || printer.find_first_of("\\,") != std::string::npos)
    Fail("bad printer name \"" + printer + "\": 1 to 220 characters, no \\ or ,");
  if (port.empty()) Fail("bad port \"\": give a path in the root, FILE:, NUL: or host:port");
  std::string address = a.Option("address", ""), control = a.Option("control", "");
  // The control endpoint is stored beside an address; alone it would be dropped unsaid.
  if (!control.empty() && address.empty()) Fail("--control needs --address HOST:PORT");
  if (!address.empty())
    CheckAddress("--address", address);
  else if (IsNetworkPort(port))
    CheckAddress("port", port);
  unsigned long number = 0;
  if (!control.empty() && !ParsePortNumber(control, &number))
    Fail("bad --control \"" + control + "\": a port number 1 to 65535");
  Number(a, "retry-timeout", 0, 1, 3600);
  Number(a, "write-timeout", 0, 1, 600000);
  if (!a.Option("write-timeout").empty() && address.empty()) Fail("--write-timeout needs --address HOST:PORT");
}

// What an install has changed in the root so far, said when a later step fails.
struct InstallSteps {
  std::vector<std::string> done;
  [[noreturn]] void Fail(const std::string& message) const {
    std::string left;
    for (const std::string& step : done) left += (left.empty() ? "" : "; ") + step;
    ::Fail(left.empty() ? message : message + " (the root keeps what was done before: " + left + ")");
  }
};

int Install(const fs::path& root, const Arguments& a) {
  std::string model = a.Option("model", kDefaultModel);
  std::string printer = a.Option("printer", model);
  std::string port = a.Option("port", kDefaultPort);
  fs::path modules = a.Option("modules", ZRKV_HOST_MODULE_DIR);
  fs::path data = a.Option("data", ZRKV_HOST_DATA_DIR);
  InstallSteps steps;
  printf("root %s\n", root.string().c_str());

  // Stage the files in the root; the spooler copies them into the driver directory.
  fs::path staging = HostPath(root, kStaging);
  fs::create_directories(staging);
  std::vector<std::string> dependents;
  for (auto& entry : fs::directory_iterator(data)) {
    std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || Upper(name).ends_with(".RC") || Upper(name) == kDataFile) continue;
    CopyInto(entry.path(), staging / name);
    dependents.push_back(name);
  }
  CopyInto(data / kDataFile, staging / kDataFile);
  dependents.push_back(kDataFile);
  bool monitor = false;
  for (auto& entry : fs::directory_iterator(modules)) {
    std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && (Upper(name) == kNetworkExtension || Upper(name) == kUsbExtension)) {
      // The extensions that read a printer's options are system modules too.
      CopyInto(entry.path(), HostPath(root, "C:\\Windows\\System32\\" + Upper(name)));
      continue;
    }
    if (!entry.is_regular_file() || !IsPackageFile(name)) continue;
    if (Upper(name) == kMonitorModule) {
      // A monitor is a system module: it lives in the system directory.
      CopyInto(entry.path(), HostPath(root, std::string("C:\\Windows\\System32\\") + kMonitorModule));
      monitor = true;
      continue;
    }
    CopyInto(entry.path(), staging / name);
    if (Upper(name) != kDriverModule && Upper(name) != kInterfaceModule && Upper(name) != kFontDataModule)
      dependents.push_back(name);
  }
  for (const char* needed : {kDriverModule, kInterfaceModule})
    if (!fs::exists(modules / needed)) {
      // The driver cannot be registered without its two modules; RAW printing never loads them.
      std::ofstream(staging / needed).close();
      printf("note: %s is not built yet; an empty placeholder stands in (RAW printing only)\n", needed);
    }
  steps.done.push_back("driver files staged in " + std::string(kStaging));
  printf("staged %zu driver files from %s and %s\n", dependents.size() + 3, data.string().c_str(),
         modules.string().c_str());

  if (monitor) {
    std::u16string name = Wide(kMonitorName), env = u"Windows x64", dll = Wide(kMonitorModule);
    MONITOR_INFO_2W info{name.data(), env.data(), dll.data()};
    if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)) &&
        GetLastError() != ERROR_PRINT_MONITOR_ALREADY_INSTALLED)
      steps.Fail("cannot register the language monitor: " + ErrorText(GetLastError()));
    printf("registered language monitor %s (%s)\n", kMonitorName, kMonitorModule);
    steps.done.push_back(std::string("language monitor ") + kMonitorName + " registered");
  } else {
    printf("note: the language monitor %s is not built yet; jobs go straight to the port\n", kMonitorModule);
  }

  std::u16string portName = Wide(port);
  PORT_INFO_1W portInfo{portName.data()};
  // A port named apart from its address ("USB001" at 127.0.0.1:9100) is a Standard TCP/IP port
  // whose key holds the address, and the printer's control endpoint when there is one.
  std::string address = a.Option("address", "");
  std::string control = a.Option("control", "");
  std::u16string portMonitor =
      IsNetworkPort(port) || !address.empty() ? u"Standard TCP/IP Port" : u"Local Port";
  if (!IsNetworkPort(port) && port.size() > 3) fs::create_directories(HostPath(root, port).parent_path());
  if (!AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&portInfo), portMonitor.data()) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    DWORD error = GetLastError();
    if (error == ERROR_INVALID_PARAMETER) steps.Fail("bad port \"" + port + "\": give a path in the root, FILE:, NUL: or host:port");
    steps.Fail("cannot add port \"" + port + "\": " + ErrorText(error));
  }
  steps.done.push_back("port " + port + " added");
  if (!address.empty()) NameTcpPort(port, address, control, DWORD(Number(a, "write-timeout", 0, 1, 600000)));
  printf("port %s (%s)\n", port.c_str(), Narrow(portMonitor.c_str()).c_str());

  std::u16string driverName = Wide(model);
  std::u16string driverPath = Wide(std::string(kStaging) + "\\" + kDriverModule);
  std::u16string configFile = Wide(std::string(kStaging) + "\\" + kInterfaceModule);
  bool fontData = fs::exists(staging / kFontDataModule);
  std::u16string dataFile = Wide(std::string(kStaging) + "\\" + (fontData ? kFontDataModule : kDataFile));
  std::u16string helpFile;
  std::u16string dependentList;
  for (auto& d : dependents) {
    dependentList += Wide(d);
    dependentList += u'\0';
  }
  dependentList += u'\0';
  std::u16string monitorName = monitor ? Wide(kMonitorName) : std::u16string();
  std::u16string raw = u"RAW";
  DRIVER_INFO_3W driver{};
  driver.cVersion = 3;
  driver.pName = driverName.data();
  driver.pDriverPath = driverPath.data();
  driver.pDataFile = dataFile.data();
  driver.pConfigFile = configFile.data();
  driver.pDependentFiles = dependentList.data();
  driver.pMonitorName = monitorName.data();
  driver.pDefaultDataType = raw.data();
  if (!AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver), APD_COPY_ALL_FILES))
    steps.Fail("cannot add the driver \"" + model + "\": " + ErrorText(GetLastError()));
  printf("driver %s\n", model.c_str());
  steps.done.push_back("driver " + model + " added");

  std::u16string printerName = Wide(printer);
  HANDLE h = nullptr;
  PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (OpenPrinterW(printerName.data(), &h, &admin)) {
    // Installing again moves the printer to the driver and port asked for.
    std::vector<BYTE> b = GetInfo(h, 2);
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(b.data());
    info->pDriverName = driverName.data();
    info->pPortName = portName.data();
    if (!SetPrinterW(h, 2, b.data(), 0)) steps.Fail("cannot update printer \"" + printer + "\": " + ErrorText(GetLastError()));
    printf("printer %s updated\n", printer.c_str());
  } else {
    PRINTER_INFO_2W info{};
    info.pPrinterName = printerName.data();
    info.pPortName = portName.data();
    info.pDriverName = driverName.data();
    info.pDatatype = raw.data();
    info.Attributes = PRINTER_ATTRIBUTE_LOCAL | (monitor ? PRINTER_ATTRIBUTE_ENABLE_BIDI : 0);
    h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (!h) {
      DWORD error = GetLastError();
      if (error == ERROR_INVALID_PRINTER_NAME) steps.Fail("bad printer name \"" + printer + "\"");
      steps.Fail("cannot add printer \"" + printer + "\": " + ErrorText(error));
    }
    printf("printer %s added\n", printer.c_str());
  }
  // The busy window: how long the monitor lets writes fail while the printer is not in error.
  if (int retry = Number(a, "retry-timeout", 0, 1, 3600)) {
    std::vector<BYTE> b5 = GetInfo(h, 5);
    reinterpret_cast<PRINTER_INFO_5W*>(b5.data())->TransmissionRetryTimeout = DWORD(retry);
    if (!SetPrinterW(h, 5, b5.data(), 0))
      steps.Fail("cannot set the retry time-out: " + ErrorText(GetLastError()));
  }
  // The interface DLL initialised the new printer (printer data, model caches) when it was added.
  InstallPrintProcessor(h, data, model);
  ClosePrinter(h);
  return 0;
}

// ---- print-raw ----

// A host file's bytes, whole; false when it cannot be read.
bool ReadHostFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream whole;
  whole << in.rdbuf();
  *bytes = std::move(whole).str();
  return !in.bad();
}

// Writes all of bytes into the job open on h, a chunk at a time; a write the spooler refuses
// aborts the job and ends the program with the reason. With progress, a line for each quarter.
void SpoolBytes(HANDLE h, const std::string& bytes, bool progress) {
  const size_t step = std::max<size_t>(bytes.size() / 4, 1 << 20);
  size_t next = step;
  for (size_t at = 0; at < bytes.size();) {
    DWORD n = DWORD(std::min<size_t>(kChunk, bytes.size() - at)), written = 0;
    if (!WritePrinter(h, const_cast<char*>(bytes.data()) + at, n, &written) || written == 0) {
      DWORD error = GetLastError();
      AbortPrinter(h);
      Fail("cannot spool the job: " + ErrorText(error));
    }
    at += written;
    if (progress && at >= next && at < bytes.size()) {
      printf("spooled %zu of %zu bytes\n", at, bytes.size());
      fflush(stdout);
      next += step;
    }
  }
}

// A job that has left the queue printed only if the spooler says so: another process may have
// deleted it while it was sent.
bool JobEndedPrinted(HANDLE h, DWORD job) {
  DWORD status = 0, pages = 0;
  if (!ZrkvGetJobEnd(h, job, &status, &pages)) {
    fprintf(stderr, "zrkvhost: job %u has left the queue; the spooler has no word of how it ended\n", unsigned(job));
    return false;
  }
  if (status & JOB_STATUS_DELETED) {
    fprintf(stderr, "zrkvhost: job %u was deleted before it was printed\n", unsigned(job));
    return false;
  }
  return true;
}

int PrintRaw(const Arguments& a) {
  if (a.plain.size() != 1) Fail("print-raw needs one FILE");
  const std::string& path = a.plain[0];
  std::string bytes;
  if (!ReadHostFile(path, &bytes)) Fail("cannot read " + path);
  int timeout = atoi(a.Option("timeout", "120").c_str());
  if (timeout <= 0) Fail("bad --timeout");
  HANDLE h = OpenNamedPrinter(a.Option("printer"), PRINTER_ACCESS_USE);
  std::vector<BYTE> b = GetInfo(h, 2);
  std::string printer = Narrow(reinterpret_cast<PRINTER_INFO_2W*>(b.data())->pPrinterName);
  std::string port = Narrow(reinterpret_cast<PRINTER_INFO_2W*>(b.data())->pPortName);

  HANDLE changes = FindFirstPrinterChangeNotification(h, PRINTER_CHANGE_JOB, 0, nullptr);
  std::u16string document = Wide(fs::path(path).filename().string()), raw = u"RAW";
  DOC_INFO_1W doc{document.data(), nullptr, raw.data()};
  DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
  if (!job) Fail("cannot start the job: " + ErrorText(GetLastError()));
  SpoolBytes(h, bytes, true);
  if (!EndDocPrinter(h)) Fail("cannot end the job: " + ErrorText(GetLastError()));
  printf("job %u: %zu bytes spooled for %s\n", unsigned(job), bytes.size(), printer.c_str());
  fflush(stdout);

  // The job leaves the queue once the port has it all; a port that fails keeps it in error.
  DWORD start = GetTickCount();
  std::string lastSaid;
  for (;;) {
    BYTE info[1024];
    DWORD needed = 0;
    if (!GetJobW(h, job, 1, info, sizeof info, &needed)) {
      if (JobEndedPrinted(h, job)) break;
      return 1;
    }
    DWORD status = reinterpret_cast<JOB_INFO_1W*>(info)->Status;
    // In error while still printing: the printer needs someone, and the spooler waits for it.
    if (std::string said = Narrow(reinterpret_cast<JOB_INFO_1W*>(info)->pStatus); said != lastSaid) {
      lastSaid = said;
      if (!said.empty()) printf("job %u: %s\n", unsigned(job), said.c_str());
      fflush(stdout);
    }
    if ((status & JOB_STATUS_ERROR) && !(status & JOB_STATUS_PRINTING)) {
      fprintf(stderr, "zrkvhost: job %u could not be sent to port %s; its data stays in the spool folder\n",
              unsigned(job), port.c_str());
      return 1;
    }
    if (GetTickCount() - start > DWORD(timeout) * 1000) {
      fprintf(stderr, "zrkvhost: job %u still not printed after %d s\n", unsigned(job), timeout);
      GiveUpWaiting(h, job);
      return 1;
    }
    if (changes != INVALID_HANDLE_VALUE) {
      WaitForSingleObject(changes, 200);
      FindNextPrinterChangeNotification(changes, nullptr, nullptr, nullptr);
    } else {
      Sleep(50);
    }
  }
  if (changes != INVALID_HANDLE_VALUE) FindClosePrinterChangeNotification(changes);
  printf("job %u printed to %s\n", unsigned(job), port.c_str());
  ClosePrinter(h);
  return 0;
}

// ---- print ----

// What the queue last said of a job while it was sent.
struct JobProgress {
  DWORD pages = 0, pagesSent = 0, bytes = 0;
  std::string said;      // the job's status text, as a monitor set it from the printer's answers
  DWORD printerSaid = 0;  // every printer status bit the monitor reported while the job was sent
};

// Waits until the job has left the queue for the port, with a line for each page sent and each
// new word of the printer's; false when the port fails, the job is deleted or time runs out.
bool WaitForJob(HANDLE h, DWORD job, int timeout, const std::string& port, JobProgress* progress = nullptr) {
  JobProgress local;
  JobProgress& p = progress ? *progress : local;
  DWORD start = GetTickCount();
  for (;;) {
    std::vector<BYTE> info(8192);
    DWORD needed = 0;
    if (!GetJobW(h, job, 2, info.data(), DWORD(info.size()), &needed)) return JobEndedPrinted(h, job);
    auto* j = reinterpret_cast<JOB_INFO_2W*>(info.data());
    DWORD status = j->Status;
    p.pages = j->TotalPages;
    p.bytes = j->Size;
    if (j->PagesPrinted > p.pagesSent) {
      p.pagesSent = j->PagesPrinted;
      // Copies and manual-duplex sides play the document's pages again, so the count can pass the total.
      if (p.pagesSent <= p.pages)
        printf("sent page %u of %u (%u bytes in the job)\n", unsigned(p.pagesSent), unsigned(p.pages), unsigned(p.bytes));
      else
        printf("sent page %u (the document's %u pages played again for copies or sides; %u bytes in the job)\n",
               unsigned(p.pagesSent), unsigned(p.pages), unsigned(p.bytes));
      fflush(stdout);
    }
    PRINTER_INFO_6 six{};
    if (GetPrinterW(h, 6, reinterpret_cast<LPBYTE>(&six), sizeof six, &needed) && (six.dwStatus & ~p.printerSaid)) {
      p.printerSaid |= six.dwStatus;
      printf("printer: %s\n", StatusWords(six.dwStatus).c_str());
      fflush(stdout);
    }
    if (std::string said = Narrow(j->pStatus); said != p.said) {
      p.said = said;
      if (!said.empty()) printf("job %u: %s\n", unsigned(job), said.c_str());
      fflush(stdout);
    }
    if ((status & JOB_STATUS_ERROR) && !(status & JOB_STATUS_PRINTING)) {
      fprintf(stderr, "zrkvhost: job %u could not be sent to port %s%s%s; it stays in the queue (zrkvhost jobs)\n",
              unsigned(job), port.c_str(), p.said.empty() ? "" : ": ", p.said.c_str());
      return false;
    }
    if (GetTickCount() - start > DWORD(timeout) * 1000) {
      fprintf(stderr, "zrkvhost: job %u still not printed after %d s\n", unsigned(job), timeout);
      GiveUpWaiting(h, job);
      return false;
    }
    Sleep(50);
  }
}

int Number(const Arguments& a, const std::string& name, int fallback, int low, int high) {
  std::string text = a.Option(name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  long v = strtol(text.c_str(), &end, 10);
  if (!end || *end || v < low || v > high)
    Fail("bad --" + name + " (" + std::to_string(low) + " to " + std::to_string(high) + ")");
  return int(v);
}

// The model's default devmode, as an application gets it, built by the settings library from the
// driver files the spooler copied.
DriverDevmode ModelDevmode(const std::u16string& model, const std::u16string& printer) {
  HMODULE module = LoadInstalledDriverModule();
  if (!module) Fail(std::string(kDriverModule) + " cannot be loaded: " + ErrorText(GetLastError()));
  SetSettingsModule(module);
  LoadModelData(reinterpret_cast<LPCWSTR>(model.c_str()), nullptr, FALSE);
  DriverDevmode dm{};
  PrinterInfo* info = FindPrinterInfo(reinterpret_cast<LPCWSTR>(model.c_str()));
  bool built = info && BuildDefaultDevmode(&dm, info, reinterpret_cast<LPCWSTR>(printer.c_str()),
                                           reinterpret_cast<LPCWSTR>(model.c_str())) == 1;
  FreeModelRecordList();
  SetSettingsModule(nullptr);
  FreeLibrary(module);
  if (!built) Fail("no default settings for the model " + Narrow(reinterpret_cast<LPCWSTR>(model.c_str())));
  return dm;
}

// The papers the interface DLL offers for the printer: ID, name and size in tenths of a millimetre.
struct PaperChoice {
  WORD id;
  std::string name;
  POINT size;
};
std::vector<PaperChoice> PrinterPapers(const std::u16string& printer) {
  LPCWSTR device = reinterpret_cast<LPCWSTR>(printer.c_str());
  int n = DeviceCapabilitiesW(device, nullptr, DC_PAPERS, nullptr, nullptr);
  if (n <= 0) return {};
  std::vector<WORD> ids(static_cast<size_t>(n));
  std::vector<WCHAR> names(static_cast<size_t>(n) * 64 + 1);
  std::vector<POINT> sizes(static_cast<size_t>(n));
  if (DeviceCapabilitiesW(device, nullptr, DC_PAPERS, reinterpret_cast<LPWSTR>(ids.data()), nullptr) != n ||
      DeviceCapabilitiesW(device, nullptr, DC_PAPERNAMES, names.data(), nullptr) != n ||
      DeviceCapabilitiesW(device, nullptr, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizes.data()), nullptr) != n)
    return {};
  std::vector<PaperChoice> papers;
  for (int i = 0; i < n; ++i) {
    WCHAR name[65] = {};
    lstrcpynW(name, names.data() + size_t(i) * 64, 65);  // a name of 64 characters has no terminator
    papers.push_back({ids[size_t(i)], Narrow(name), sizes[size_t(i)]});
  }
  return papers;
}

std::string PaperSizeText(POINT size) {
  char text[48];
  snprintf(text, sizeof text, "%ld.%ld x %ld.%ld mm", long(size.x / 10), long(size.x % 10), long(size.y / 10),
           long(size.y % 10));
  return text;
}

// --paper NAME: one of the printer's paper names, in any case.
WORD PaperByName(const std::u16string& printer, const std::string& name) {
  std::vector<PaperChoice> papers = PrinterPapers(printer);
  for (const PaperChoice& p : papers)
    if (Upper(p.name) == Upper(name)) return p.id;
  std::string known;
  for (const PaperChoice& p : papers) known += (known.empty() ? "" : ", ") + ("\"" + p.name + "\"");
  Fail("bad --paper \"" + name + "\": the printer's papers are " + (known.empty() ? std::string("not listed") : known));
}

// The page an application draws: the colour test scene (heading, text, colour bars, image,
// hatch, ring, lines, ramps) or one of the small scenes, fitted to the printable area.
const zrkv_scenes::Scene& ContentScene(const std::string& content) {
  if (content == "scene") return zrkv_scenes::ColourTestScene();
  // The page mark alone: for the cases that read only which pages a sheet carries and how.
  static const zrkv_scenes::Scene none = [] {
    zrkv_scenes::Scene s;
    s.name = "none";
    return s;
  }();
  if (content == "none") return none;
  if (const zrkv_scenes::Scene* scene = zrkv_scenes::FindScene(content)) return *scene;
  std::string known;
  for (const zrkv_scenes::Scene& scene : zrkv_scenes::SmallScenes()) known += std::string(", ") + scene.name;
  Fail("bad --content \"" + content + "\": scene" + known + ", none");
}

// What the printer was given, as the decoder reads the job back from a port file of the root:
// sheets and sides, one- or two-sided, and the copies (made by the printer, QTY and COPIES, or
// played again, the first page marked more than once). Nothing here comes from the options.
void ReportPrinted(const std::string& port, const std::string& duplexAsked, const DriverDevmode& dm) {
  const char* rootText = getenv("ZRKV_SYSTEM_ROOT");
  if (!rootText || port.size() < 3 || port[1] != ':') return;  // a network port keeps no copy
  std::string contents;
  if (!ReadHostFile(HostPath(rootText, port), &contents)) return;
  const std::vector<uint8_t> bytes(contents.begin(), contents.end());
  zrkvjob::DecodedJob decoded;
  zrkvjob::DecodeError error;
  if (!zrkvjob::DecodeJob(bytes, &decoded, &error)) {
    printf("printed: the job does not decode (offset %zu: %s)\n", error.offset, error.message.c_str());
    return;
  }
  bool unit = false, manual = false;
  long qty = 1, copies = 1;
  for (const std::string& line : decoded.pjlLines) {
    unit = unit || line == "@PJL SET DUPLEX=ON";
    manual = manual || line == "@PJL SET ZORMANUALDUPLEX=ON";
    if (line.rfind("@PJL SET QTY=", 0) == 0) qty = strtol(line.c_str() + 13, nullptr, 10);
    if (line.rfind("@PJL SET COPIES=", 0) == 0) copies = strtol(line.c_str() + 16, nullptr, 10);
  }
  size_t sides = 0, firstPages = 0;
  for (const zrkvjob::DecodedSheet& sheet : decoded.sheets) {
    if (!sheet.printed) continue;
    ++sides;
    if (const zrkvjob::DecodedPlane* k = sheet.Plane(3))
      for (const zrkvjob::PageMark& m : zrkvjob::FindPageMarks(*k)) firstPages += m.page == 1;
  }
  size_t notices = 0;
  const std::string notice = "\x1B%-12345X@PJL SET ZORNOTIFYPAPERSIDE=";
  const std::string text(bytes.begin(), bytes.end());
  for (size_t at = text.find(notice); at != std::string::npos; at = text.find(notice, at + 1)) ++notices;
  const bool twoSided = unit || manual;
  const size_t sheets = twoSided ? (sides + 1) / 2 : sides;
  const long made = long(std::max<size_t>(firstPages, 1)) * std::max(qty, 1L) * std::max(copies, 1L);
  printf("printed: %zu sheet%s, %zu side%s, %s, %ld cop%s\n", sheets, sheets == 1 ? "" : "s", sides,
         sides == 1 ? "" : "s",
         unit     ? "two-sided by the duplex unit"
         : manual ? ("two-sided by hand (" + std::to_string(notices) + " side notice" + (notices == 1 ? "" : "s") + ")").c_str()
                  : "one-sided",
         made, made == 1 ? "y" : "ies");
  if (dm.priv.LayoutMode == 1 && !twoSided)
    printf("note: --layout booklet printed one-sided, page by page: %s\n",
           (dm.priv.DeviceOption & 0x8) ? "the driver did not print the sides"
                                         : "the printer has no duplex unit installed (--sides-by-driver on turns "
                                           "the sides by hand)");
  if (duplexAsked != "off" && !twoSided)
    printf("note: --duplex %s printed one-sided: %s\n", duplexAsked.c_str(),
           (dm.priv.DeviceOption & 0x8) ? "the driver did not print the sides"
                                         : "the printer has no duplex unit installed and the model prints no "
                                           "manual duplex");
}

// The page's mark: a row of black squares in the top right corner naming the page, by which the
// decoder tells the pages on a printed sheet and how each lies there. The right end of the top
// line is where the scenes draw nothing (their headings start at the left).
bool DrawPageMark(HDC dc, int page) {
  const int width = GetDeviceCaps(dc, HORZRES), height = GetDeviceCaps(dc, VERTRES);
  const int s = std::max(3, std::min(width, height) / 200);
  const int left = width - (4 * s + 2 * s * zrkvjob::kPageMarkSlots);
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255)), black = CreateSolidBrush(RGB(0, 0, 0));
  const RECT back = {left + s, s, left + 3 * s + 2 * s * zrkvjob::kPageMarkSlots, 4 * s};
  bool ok = FillRect(dc, &back, white) != 0;
  const std::vector<bool> slots = zrkvjob::PageMarkSlots(uint32_t(page));
  for (size_t i = 0; i < slots.size(); ++i) {
    const RECT r = {left + 2 * s + 2 * s * int(i), 2 * s, left + 3 * s + 2 * s * int(i), 3 * s};
    if (slots[i]) ok = FillRect(dc, &r, black) != 0 && ok;
  }
  DeleteObject(white);
  DeleteObject(black);
  return ok;
}

// Prints a document of several pages through the printer's device context: the graphics DLL
// lays the pages out on the sheets (N-up, booklet, duplex) and writes the job, which the spooler
// sends to the printer's port.
int Print(const Arguments& a) {
  const int pages = Number(a, "pages", 8, 1, 999);
  const int nup = Number(a, "nup", 1, 1, 16);
  const int border = Number(a, "border", 1, 0, 5);
  const int copies = Number(a, "copies", 1, 1, 999);
  const int timeout = Number(a, "timeout", 120, 1, 3600);
  static constexpr int kNupModes[] = {1, 2, 4, 6, 8, 9, 16};
  int nupMode = -1;
  for (int m = 0; m < 7; ++m)
    if (kNupModes[m] == nup) nupMode = m;
  if (nupMode < 0) Fail("bad --nup: 1, 2, 4, 6, 8, 9 or 16");
  const zrkv_scenes::Scene& scene = ContentScene(a.Option("content", "scene"));
  const std::string mode = a.Option("mode", "planes");
  if (mode != "planes" && mode != "bands") Fail("bad --mode: planes or bands");

  HANDLE h = OpenNamedPrinter(a.Option("printer"), PRINTER_ACCESS_USE);
  std::vector<BYTE> b = GetInfo(h, 2);
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(b.data());
  std::u16string printer(info->pPrinterName), model(info->pDriverName);
  std::string port = Narrow(info->pPortName);

  DriverDevmode dm = ModelDevmode(model, printer);
  // Bit 0x100 chooses the rendering: the engine draws bands, or the driver its own page planes.
  if (mode == "bands")
    dm.priv.BlackFinishCode |= WORD(0x100);
  else
    dm.priv.BlackFinishCode &= ~WORD(0x100);
  dm.priv.NupMode = nupMode;
  dm.priv.PageBorder = border;
  const std::string layout = a.Option("layout", "nup"), duplex = a.Option("duplex", "off");
  if (layout != "nup" && layout != "booklet" && layout != "poster") Fail("bad --layout: nup, booklet or poster");
  if (duplex != "off" && duplex != "long" && duplex != "short") Fail("bad --duplex: off, long or short");
  if (layout == "booklet") dm.priv.LayoutMode = 1;
  if (layout == "poster") dm.priv.LayoutMode = 2;
  if (duplex != "off") {
    dm.dm.dmFields |= DM_DUPLEX;
    dm.dm.dmDuplex = duplex == "long" ? DMDUP_VERTICAL : DMDUP_HORIZONTAL;
  }
  dm.dm.dmFields |= DM_COPIES;
  dm.dm.dmCopies = SHORT(copies);
  const std::string paper = a.Option("paper");
  if (!paper.empty()) {
    dm.dm.dmFields |= DM_PAPERSIZE;
    dm.dm.dmPaperSize = SHORT(PaperByName(printer, paper));
  }
  const std::string source = a.Option("source", "");
  if (!source.empty()) {
    // Tray 1 and the front (manual) tray are where a manual-duplex job's sides are fed from.
    if (source != "tray1" && source != "front") Fail("bad --source: tray1 or front");
    dm.dm.dmFields |= DM_DEFAULTSOURCE;
    dm.dm.dmDefaultSource = source == "tray1" ? DMBIN_UPPER : DMBIN_MANUAL;
  }
  const std::string collate = a.Option("collate", "");
  if (!collate.empty()) {
    if (collate != "on" && collate != "off") Fail("bad --collate: on or off");
    dm.dm.dmFields |= DM_COLLATE;
    dm.dm.dmCollate = collate == "on" ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;
    dm.priv.Collate = collate == "on" ? 1 : 0;
  }

  // The setup page's two-sided switch: the driver orders the sides itself and the user turns
  // them (a booklet chosen on the setup page comes with it).
  const std::string byDriver = a.Option("sides-by-driver", "");
  if (!byDriver.empty()) {
    if (byDriver != "on" && byDriver != "off") Fail("bad --sides-by-driver: on or off");
    dm.priv.DuplexOn = byDriver == "on" ? 1 : 0;
  }
  // A booklet's set size in sheets; -1 keeps the whole document in one booklet.
  if (!a.Option("signature").empty()) {
    const int signature = Number(a, "signature", -1, -1, 4);
    if (signature == 0) Fail("bad --signature: -1 or 1 to 4 sheets");
    dm.priv.BookletSignature = signature;
  }
  // The poster's tiles, as the layout dialog sets them: a size of the list, or a custom grid.
  const std::string posterTiles = a.Option("poster", "");
  if (!posterTiles.empty()) {
    int columns = 0, rows = 0;
    char end = 0;
    if (posterTiles == "2" || posterTiles == "4" || posterTiles == "9") {
      dm.priv.PosterSize = posterTiles == "2" ? 0 : posterTiles == "4" ? 1 : 2;
    } else if (sscanf(posterTiles.c_str(), "%dx%d%c", &columns, &rows, &end) == 2 && columns >= 1 && columns <= 4 &&
               rows >= 1 && rows <= 4) {
      dm.priv.PosterSize = 3;
      dm.priv.PosterColumns = columns;
      dm.priv.PosterRows = rows;
    } else {
      Fail("bad --poster: 2, 4, 9 or COLUMNSxROWS of 1 to 4 each");
    }
    DerivePosterPages(dm.priv);
  }
  if (!a.Option("overlap").empty()) {
    dm.priv.OverlapWidth = Number(a, "overlap", 0, 0, 200);
    dm.priv.PosterFlags = dm.priv.OverlapWidth ? dm.priv.PosterFlags | 0x8 : dm.priv.PosterFlags & ~0x8u;
  }
  const std::string marks = a.Option("marks", "");
  if (!marks.empty()) {
    if (marks != "on" && marks != "off") Fail("bad --marks: on or off");
    dm.priv.PosterFlags = marks == "on" ? dm.priv.PosterFlags | 0x4 : dm.priv.PosterFlags & ~0x4u;
  }
  // Job Options' rotate boxes: portrait pages turned over, and landscape pages turned the other way.
  const std::string rotate = a.Option("rotate", "");
  if (!rotate.empty()) {
    if (rotate != "portrait" && rotate != "landscape" && rotate != "both") Fail("bad --rotate: portrait, landscape or both");
    if (rotate != "landscape") dm.priv.PortraitDirect = 1;
    if (rotate != "portrait") dm.priv.LandscapeRotate = 0;
  }
  // The advanced dialog's EMF spooling: the document is journaled and played by the print
  // processor even where the driver could take it directly.
  const std::string journal = a.Option("journal", "");
  if (!journal.empty()) {
    if (journal != "on" && journal != "off") Fail("bad --journal: on or off");
    dm.priv.DetailFlags = journal == "on" ? WORD(dm.priv.DetailFlags | 0x8000) : WORD(dm.priv.DetailFlags & ~0x8000);
  }
  // Pages the application turns to landscape with a ResetDC before it draws them (and back to
  // the document's orientation after them).
  std::vector<bool> landscape(size_t(pages) + 1, false);
  for (std::stringstream list(a.Option("landscape", "")); list.good();) {
    std::string item;
    std::getline(list, item, ',');
    if (item.empty()) continue;
    char* end = nullptr;
    const long page = strtol(item.c_str(), &end, 10);
    if (*end || page < 1 || page > pages) Fail("bad --landscape: page numbers from 1 to --pages, comma-separated");
    landscape[size_t(page)] = true;
  }
  // Pages the application sets on another paper with a ResetDC before it draws them.
  std::vector<SHORT> pagePaper(size_t(pages) + 1, dm.dm.dmPaperSize);
  for (std::stringstream list(a.Option("page-paper", "")); list.good();) {
    std::string item;
    std::getline(list, item, ',');
    if (item.empty()) continue;
    const size_t colon = item.find(':');
    const std::string number = item.substr(0, colon);
    char* end = nullptr;
    const long page = strtol(number.c_str(), &end, 10);
    if (colon == std::string::npos || number.empty() || *end || page < 1 || page > pages)
      Fail("bad --page-paper: PAGE:NAME with pages from 1 to --pages, comma-separated");
    pagePaper[size_t(page)] = SHORT(PaperByName(printer, item.substr(colon + 1)));
  }

  HDC dc = CreateDCW(nullptr, reinterpret_cast<LPCWSTR>(printer.c_str()), nullptr, &dm.dm);
  if (!dc) Fail("cannot create a device context for " + Narrow(printer.c_str()) + ": " + ErrorText(GetLastError()));
  std::u16string title = Wide(a.Option("title", "Demo document"));
  DOCINFOW doc = {sizeof(DOCINFOW), reinterpret_cast<LPCWSTR>(title.c_str()), nullptr, nullptr, 0};
  int job = StartDocW(dc, &doc);
  if (job <= 0) {
    DWORD error = GetLastError();
    DeleteDC(dc);
    Fail("cannot start the document: " + ErrorText(error));
  }
  JobProgress progress;
  bool turned = false;
  SHORT paperOnDc = dm.dm.dmPaperSize;
  for (int page = 0; page < pages; ++page) {
    const zrkv_scenes::PageContext context{title, page, pages};
    if (landscape[size_t(page) + 1] != turned || pagePaper[size_t(page) + 1] != paperOnDc) {
      turned = landscape[size_t(page) + 1];
      paperOnDc = pagePaper[size_t(page) + 1];
      DriverDevmode reset = dm;
      reset.dm.dmFields |= DM_ORIENTATION | DM_PAPERSIZE;
      reset.dm.dmOrientation = turned ? DMORIENT_LANDSCAPE : dm.dm.dmOrientation;
      reset.dm.dmPaperSize = paperOnDc;
      if (ResetDCW(dc, &reset.dm) != dc) {
        DWORD error = GetLastError();
        AbortDoc(dc);
        DeleteDC(dc);
        Fail("cannot set the orientation or paper of page " + std::to_string(page + 1) + ": " + ErrorText(error));
      }
    }
    if (StartPage(dc) <= 0 || !zrkv_scenes::PlayGdi(dc, scene, context) || !DrawPageMark(dc, page + 1) ||
        EndPage(dc) <= 0) {
      DWORD error = GetLastError();
      AbortDoc(dc);
      DeleteDC(dc);
      Fail("page " + std::to_string(page + 1) + " failed: " + ErrorText(error));
    }
    std::vector<BYTE> spooled(8192);
    DWORD needed = 0;
    if (GetJobW(h, DWORD(job), 2, spooled.data(), DWORD(spooled.size()), &needed)) {
      progress.bytes = reinterpret_cast<JOB_INFO_2W*>(spooled.data())->Size;
      progress.pages = reinterpret_cast<JOB_INFO_2W*>(spooled.data())->TotalPages;
      printf("page %d of %d drawn, %u bytes spooled\n", page + 1, pages, unsigned(progress.bytes));
      fflush(stdout);
    }
  }
  bool ended = EndDoc(dc) > 0;
  DWORD error = GetLastError();
  DeleteDC(dc);
  if (!ended) Fail("cannot end the document: " + ErrorText(error));
  printf("job %d: %d page%s of %s in %s, %d-up%s, for %s\n", job, pages, pages == 1 ? "" : "s", scene.name,
         mode == "bands" ? "engine bands" : "page planes", nup, layout == "nup" ? "" : (", " + layout).c_str(),
         Narrow(printer.c_str()).c_str());
  fflush(stdout);
  bool printed = WaitForJob(h, DWORD(job), timeout, port, &progress);
  // The printer's state as the spooler has it now, and what the monitor heard from the printer
  // while the job was sent.
  std::string state = StatusWords(reinterpret_cast<PRINTER_INFO_2W*>(GetInfo(h, 2).data())->Status);
  // That the job was printing goes without saying; anything else the printer said is news.
  if (DWORD said = progress.printerSaid & ~DWORD(PRINTER_STATUS_PRINTING))
    state += " (while printing: " + StatusWords(said) + ")";
  ClosePrinter(h);
  if (!printed) return 1;
  // What reached the port, when the port is a file of the root; the spooled size beside it, which
  // is the EMF spool file's for a journaled document, not what the printer was given.
  std::string bytes = std::to_string(progress.bytes) + " bytes spooled";
  std::error_code failed;
  const char* rootText = getenv("ZRKV_SYSTEM_ROOT");
  if (rootText && port.size() > 2 && port[1] == ':') {
    const uintmax_t atPort = fs::file_size(HostPath(rootText, port), failed);
    if (!failed) bytes = std::to_string(atPort) + " bytes at the port (" + bytes + ")";
  }
  printf("job %d printed to %s: %u page%s, %s; printer %s\n", job, port.c_str(), unsigned(progress.pages),
         progress.pages == 1 ? "" : "s", bytes.c_str(), state.c_str());
  ReportPrinted(port, duplex, dm);
  return 0;
}

// Sends an EMF spool file ("NT EMF 1.008", as the spooler keeps a journaled document) to the
// printer as it is, one spooled page for each page metafile in it, and reports what the printer
// was given: the printer's print processor plays it.
int PrintSpool(const Arguments& a) {
  if (a.plain.size() != 1) Fail("print-spool needs one FILE");
  const std::string& path = a.plain[0];
  std::string bytes;
  if (!ReadHostFile(path, &bytes)) Fail("cannot read " + path);
  const int timeout = Number(a, "timeout", 120, 1, 3600);
  // The pages are the page-metafile records (0x0C, or 0x01 of old files) after the header, whose
  // size (the document's name and output in it) is its second word; the walk stops at the first
  // record that does not fit, which the processor refuses.
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
    return v;
  };
  DWORD pages = 0;
  const size_t header = bytes.size() >= 8 ? u32(4) : bytes.size();
  for (size_t at = header; at >= 16 && at + 8 <= bytes.size();) {
    const uint32_t type = u32(at), size = u32(at + 4);
    if (size > bytes.size() - at - 8) break;
    if (type == 0x0C || type == 0x01) ++pages;
    at += 8 + size_t(size);
  }
  HANDLE h = OpenNamedPrinter(a.Option("printer"), PRINTER_ACCESS_USE);
  std::vector<BYTE> b = GetInfo(h, 2);
  const std::string printer = Narrow(reinterpret_cast<PRINTER_INFO_2W*>(b.data())->pPrinterName);
  const std::string port = Narrow(reinterpret_cast<PRINTER_INFO_2W*>(b.data())->pPortName);
  // The job's devmode, where a rendering or a paper is asked for: the model's default with it
  // (the printer's own default otherwise). Pages of the file that bring a devmode keep theirs.
  const std::string mode = a.Option("mode"), paper = a.Option("paper");
  if (!mode.empty() && mode != "planes" && mode != "bands") Fail("bad --mode: planes or bands");
  if (!mode.empty() || !paper.empty()) {
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(b.data());
    const std::u16string name(info->pPrinterName), model(info->pDriverName);
    DriverDevmode dm = ModelDevmode(model, name);
    if (mode == "bands") dm.priv.BlackFinishCode |= WORD(0x100);
    if (mode == "planes") dm.priv.BlackFinishCode &= ~WORD(0x100);
    if (!paper.empty()) {
      dm.dm.dmFields |= DM_PAPERSIZE;
      dm.dm.dmPaperSize = SHORT(PaperByName(name, paper));
    }
    ClosePrinter(h);
    h = OpenNamedPrinter(Narrow(name.c_str()), PRINTER_ACCESS_USE, &dm.dm);
  }
  std::u16string document = Wide(fs::path(path).filename().string()), emf = u"NT EMF 1.008";
  DOC_INFO_1W doc{document.data(), nullptr, emf.data()};
  const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
  if (!job) Fail("cannot start the job: " + ErrorText(GetLastError()));
  SpoolBytes(h, bytes, false);
  for (DWORD page = 0; page < pages; ++page)
    if (!StartPagePrinter(h) || !EndPagePrinter(h)) Fail("cannot spool the pages: " + ErrorText(GetLastError()));
  if (!EndDocPrinter(h)) Fail("cannot end the job: " + ErrorText(GetLastError()));
  printf("job %u: %zu bytes, %u page%s spooled for %s\n", unsigned(job), bytes.size(), unsigned(pages),
         pages == 1 ? "" : "s", printer.c_str());
  fflush(stdout);
  JobProgress progress;
  const bool printed = WaitForJob(h, job, timeout, port, &progress);
  ClosePrinter(h);
  if (!printed) return 1;
  printf("job %u printed to %s\n", unsigned(job), port.c_str());
  ReportPrinted(port, "off", DriverDevmode{});
  return 0;
}

// ---- jobs and status ----

// The files the spooler set aside in the spool folder: shadow records that do not decode, and
// their spool files, kept as "<name>.BAD" for whoever wants to know what they were.
void ReportSetAsideFiles() {
  WIN32_FIND_DATAW found{};
  std::u16string pattern = u"C:\\Windows\\System32\\spool\\PRINTERS\\*.BAD";
  HANDLE find = FindFirstFileW(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do printf("set aside: %s (the spooler could not read its job record)\n", Narrow(found.cFileName).c_str());
  while (FindNextFileW(find, &found));
  FindClose(find);
}

// A restart of a job that another process is sending is that process's to make: it stops the
// send and begins the job again from its start. Done when it has (the job no longer shows the
// restart asked for); a sender that ended meanwhile leaves the job to this process.
enum class RestartTaken { kBySender, kLeftHere, kEnded, kTimedOut };
RestartTaken WaitForRestart(HANDLE h, DWORD job, int timeout) {
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD status = 0;
    if (!ReadJob(h, job, &status, nullptr)) return RestartTaken::kEnded;
    if (!(status & JOB_STATUS_RESTART))
      return status & JOB_STATUS_PRINTING ? RestartTaken::kBySender : RestartTaken::kLeftHere;
    if (!(status & JOB_STATUS_PRINTING)) return RestartTaken::kLeftHere;
    if (GetTickCount() - start > DWORD(timeout) * 1000) return RestartTaken::kTimedOut;
    Sleep(50);
  }
}

// The printer's jobs, from every process of the root, with their state and error; or one job
// restarted, resumed (sent here, unless another process is sending it), paused or deleted.
int Jobs(const Arguments& a) {
  static const std::pair<const char*, DWORD> kControls[] = {{"restart", JOB_CONTROL_RESTART},
                                                            {"delete", JOB_CONTROL_DELETE},
                                                            {"pause", JOB_CONTROL_PAUSE},
                                                            {"resume", JOB_CONTROL_RESUME}};
  std::string name;
  DWORD control = 0;
  for (auto& [option, command] : kControls)
    if (!a.Option(option).empty()) {
      if (control) FailUsage("jobs takes one of --restart, --delete, --pause and --resume");
      name = option;
      control = command;
    }
  const int timeout = Number(a, "timeout", 120, 1, 3600);
  HANDLE h = OpenNamedPrinter(a.Option("printer"), PRINTER_ACCESS_USE);
  std::vector<BYTE> p = GetInfo(h, 2);
  const std::string printer = Narrow(reinterpret_cast<PRINTER_INFO_2W*>(p.data())->pPrinterName);
  const std::string port = Narrow(reinterpret_cast<PRINTER_INFO_2W*>(p.data())->pPortName);
  if (control) {
    const int job = Number(a, name, 0, 1, 99999);
    DWORD before = 0;
    const bool listed = ReadJob(h, DWORD(job), &before, nullptr);
    if (!listed || !SetJobW(h, DWORD(job), 0, nullptr, control)) {
      DWORD error = listed ? GetLastError() : DWORD(ERROR_INVALID_PARAMETER);
      const std::string number = " (error " + std::to_string(error) + ")";
      const std::string why = error == ERROR_WRITE_PROTECT ? "the spool folder is read-only, so its record cannot be changed" + number
                              : error == ERROR_CANTWRITE   ? "its record in the spool folder cannot be written" + number
                                                           : ErrorText(error);
      Fail(error == ERROR_INVALID_PARAMETER ? "no job " + std::to_string(job) + " on " + printer
                                            : "cannot " + name + " job " + std::to_string(job) + ": " + why);
    }
    // Another process sends a job that was printing: the control is that process's to carry out.
    const bool sentElsewhere = (before & JOB_STATUS_PRINTING) != 0;
    if (control == JOB_CONTROL_PAUSE) {
      printf(sentElsewhere ? "job %d paused on %s: its sender holds it where it is\n" : "job %d paused on %s\n", job,
             printer.c_str());
      ClosePrinter(h);
      return 0;
    }
    if (control == JOB_CONTROL_DELETE) {
      // A job another process is sending stops there; until then it is listed as deleting.
      if (ReadJob(h, DWORD(job), &before, nullptr))
        printf("job %d is being deleted: the process that sends it stops\n", job);
      else
        printf("job %d deleted\n", job);
      ClosePrinter(h);
      return 0;
    }
    if (control == JOB_CONTROL_RESUME && sentElsewhere) {
      printf("job %d resumed on %s: its sender goes on with it\n", job, printer.c_str());
      ClosePrinter(h);
      return 0;
    }
    if (control == JOB_CONTROL_RESTART && sentElsewhere) {
      switch (WaitForRestart(h, DWORD(job), timeout)) {
        case RestartTaken::kBySender:
          printf("job %d restarted on %s: its sender sends it again from its start\n", job, printer.c_str());
          ClosePrinter(h);
          return 0;
        case RestartTaken::kEnded: {
          const bool printed = JobEndedPrinted(h, DWORD(job));
          ClosePrinter(h);
          if (printed) printf("job %d printed to %s before its sender took the restart\n", job, port.c_str());
          return printed ? 0 : 1;
        }
        case RestartTaken::kTimedOut:
          fprintf(stderr, "zrkvhost: job %d: its sender did not take the restart within %d s\n", job, timeout);
          ClosePrinter(h);
          return 1;
        case RestartTaken::kLeftHere:
          // Its sender ended first: the job waits, and is sent from here.
          if (!SetJobW(h, DWORD(job), 0, nullptr, JOB_CONTROL_RESTART))
            Fail("cannot restart job " + std::to_string(job) + ": " + ErrorText(GetLastError()));
          break;
      }
    }
    printf("job %d %s on %s\n", job, control == JOB_CONTROL_RESTART ? "restarted" : "resumed", printer.c_str());
    fflush(stdout);
    bool printed = WaitForJob(h, DWORD(job), timeout, port);
    ClosePrinter(h);
    if (!printed) return 1;
    printf("job %d printed to %s\n", job, port.c_str());
    return 0;
  }
  DWORD needed = 0, count = 0;
  EnumJobsW(h, 0, 1000, 2, nullptr, 0, &needed, &count);
  std::vector<BYTE> b(needed ? needed : 1);
  if (!EnumJobsW(h, 0, 1000, 2, b.data(), DWORD(b.size()), &needed, &count))
    Fail("cannot list the jobs: " + ErrorText(GetLastError()));
  printf("printer %s: %u job%s\n", printer.c_str(), unsigned(count), count == 1 ? "" : "s");
  for (DWORD i = 0; i < count; ++i) {
    auto& j = reinterpret_cast<JOB_INFO_2W*>(b.data())[i];
    const SYSTEMTIME& t = j.Submitted;
    printf("job %u  \"%s\"  %s  %u page%s, %u bytes, by %s, %04u-%02u-%02u %02u:%02u:%02u UTC%s%s\n",
           unsigned(j.JobId), Narrow(j.pDocument).c_str(), JobStatusWords(j.Status).c_str(), unsigned(j.TotalPages),
           j.TotalPages == 1 ? "" : "s", unsigned(j.Size), Narrow(j.pUserName).c_str(), t.wYear, t.wMonth, t.wDay,
           t.wHour, t.wMinute, t.wSecond, j.pStatus ? "  " : "", Narrow(j.pStatus).c_str());
  }
  ClosePrinter(h);
  ReportSetAsideFiles();
  return 0;
}

// A code of the printer's (or the monitor's own for a printer that gives none) in words, through
// the monitor's status tables.
std::string PrinterCodeWords(DWORD code, DWORD online) {
  if (code == 0) return "nothing said yet";
  if (code == zrdmn::CODE_NO_RESPONSE) return "not answering";
  if (code == zrdmn::CODE_HEADER_FAILED) return "status request not sent";
  zrdmn::StatusLookup lookup{};
  if (!zrdmn::LookupStatusCode(code, online, &lookup)) return "unknown code";
  std::string words = StatusWords(lookup.status);
  if (lookup.level == zrdmn::STATUS_LV_FATAL_ERROR) return words + " (fatal error)";
  if (lookup.level == zrdmn::STATUS_LV_ALARM) return words + " (alarm)";
  if (lookup.level & zrdmn::STATUS_LV_WARNING) return words + " (warning)";
  return words;
}

// What the printer itself last told the language monitor, from the port's shared status block:
// only there while a process of the root has the port open through the monitor.
void PrintPortStatusBlock(const std::string& port) {
  std::string name = port.substr(0, port.find(','));
  if (!name.empty() && name.back() == ':') name.pop_back();
  HANDLE mapping = nullptr;
  for (const char* prefix : {"Global\\", ""}) {
    std::string full = prefix + std::string(zrdmn::kSharedBlockBaseName) + "_" + name;
    if (full.size() < zrdmn::kSharedBlockNameBytes && (mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, full.c_str())))
      break;
  }
  if (!mapping) {
    printf("printer's own status: none (no process has the port open through the language monitor)\n");
    return;
  }
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, zrdmn::kSharedPortStatusSize);
  zrdmn::SharedPortStatus block{};
  if (view) memcpy(&block, view, sizeof block);
  if (view) UnmapViewOfFile(view);
  CloseHandle(mapping);
  if (!view || block.size != zrdmn::kSharedPortStatusSize) {
    printf("printer's own status: unreadable\n");
    return;
  }
  block.documentName[sizeof block.documentName - 1] = '\0';
  std::string words = PrinterCodeWords(block.status, block.online);
  if (block.secondary) words += "; and " + PrinterCodeWords(block.secondary, block.online);
  printf("printer's own status: %s (code %u%s, %s%s)\n", words.c_str(), unsigned(block.status),
         block.secondary ? (" and " + std::to_string(block.secondary)).c_str() : "",
         block.online ? "online" : "offline", block.jobActive ? ", printing" : "");
  if (block.documentName[0]) printf("printer's document: %s\n", block.documentName);
  DWORD codes = std::min<DWORD>(block.codeCount, zrdmn::kCodeListEntries);
  if (codes) {
    std::string list;
    for (DWORD i = 0; i < codes; ++i) list += (i ? ", " : "") + std::to_string(block.codeList[i]);
    printf("printer's codes: %s\n", list.c_str());
  }
}

int Status(const Arguments& a) {
  HANDLE h = OpenNamedPrinter(a.Option("printer"), PRINTER_ACCESS_USE);
  std::vector<BYTE> b = GetInfo(h, 2);
  auto* p = reinterpret_cast<PRINTER_INFO_2W*>(b.data());
  printf("printer %s\n", Narrow(p->pPrinterName).c_str());
  printf("driver %s\n", Narrow(p->pDriverName).c_str());
  printf("port %s\n", Narrow(p->pPortName).c_str());
  printf("status %s\n", StatusWords(p->Status).c_str());
  printf("jobs %u\n", unsigned(p->cJobs));
  // Jobs that failed are the queue's news: each with its error.
  DWORD needed = 0, count = 0;
  EnumJobsW(h, 0, 1000, 1, nullptr, 0, &needed, &count);
  std::vector<BYTE> jobs(needed ? needed : 1);
  if (EnumJobsW(h, 0, 1000, 1, jobs.data(), DWORD(jobs.size()), &needed, &count))
    for (DWORD i = 0; i < count; ++i) {
      auto& j = reinterpret_cast<JOB_INFO_1W*>(jobs.data())[i];
      if ((j.Status & JOB_STATUS_ERROR) && (j.Status & JOB_STATUS_PRINTING))
        printf("job %u waits for the printer: %s\n", unsigned(j.JobId),
               j.pStatus ? Narrow(j.pStatus).c_str() : "error - printing");
      else if (j.Status & JOB_STATUS_ERROR)
        printf("job %u failed: %s\n", unsigned(j.JobId), j.pStatus ? Narrow(j.pStatus).c_str() : "error");
    }
  PrintPortStatusBlock(Narrow(p->pPortName));
  ClosePrinter(h);
  return 0;
}

// ---- device capabilities ----

// A printer device context made through the graphics DLL, and what it reports of the device.
int Caps(const Arguments& a) {
  HANDLE h = OpenNamedPrinter(a.Option("printer"), PRINTER_ACCESS_USE);
  std::vector<BYTE> b = GetInfo(h, 2);
  std::u16string printer(reinterpret_cast<PRINTER_INFO_2W*>(b.data())->pPrinterName);
  ClosePrinter(h);
  HDC dc = CreateDCW(nullptr, reinterpret_cast<LPCWSTR>(printer.c_str()), nullptr, nullptr);
  if (!dc) Fail("cannot create a device context for " + Narrow(printer.c_str()) + ": " + ErrorText(GetLastError()));
  printf("%s: %d x %d dots at %d x %d dpi, paper %d x %d dots, offset %d,%d, %d mm x %d mm, %d bits x %d planes\n",
         Narrow(printer.c_str()).c_str(), GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES),
         GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, LOGPIXELSY), GetDeviceCaps(dc, PHYSICALWIDTH),
         GetDeviceCaps(dc, PHYSICALHEIGHT), GetDeviceCaps(dc, PHYSICALOFFSETX), GetDeviceCaps(dc, PHYSICALOFFSETY),
         GetDeviceCaps(dc, HORZSIZE), GetDeviceCaps(dc, VERTSIZE), GetDeviceCaps(dc, BITSPIXEL),
         GetDeviceCaps(dc, PLANES));
  DeleteDC(dc);
  // What the interface DLL answers to applications.
  LPCWSTR device = reinterpret_cast<LPCWSTR>(printer.c_str());
  std::vector<PaperChoice> papers = PrinterPapers(printer);
  printf("papers (%zu): ID, name (--paper NAME), size\n", papers.size());
  for (const PaperChoice& p : papers) printf("  %5u  %-32s %s\n", unsigned(p.id), p.name.c_str(), PaperSizeText(p.size).c_str());
  // A count is what DeviceCapabilitiesW answers; -1 is its answer for a capability the driver
  // does not list (the application then takes the driver's default).
  auto count = [&](WORD capability) {
    int n = DeviceCapabilitiesW(device, nullptr, capability, nullptr, nullptr);
    return n < 0 ? std::string("not listed (-1)") : std::to_string(n);
  };
  printf("paper sources (bins): %s\n", count(DC_BINS).c_str());
  printf("most copies: %s\n", count(DC_COPIES).c_str());
  printf("duplex: %s\n", DeviceCapabilitiesW(device, nullptr, DC_DUPLEX, nullptr, nullptr) == 1 ? "yes" : "no");
  printf("colour: %s\n", DeviceCapabilitiesW(device, nullptr, DC_COLORDEVICE, nullptr, nullptr) == 1 ? "yes" : "no");
  printf("resolutions: %s\n", count(DC_ENUMRESOLUTIONS).c_str());
  return 0;
}

// ---- sheets: every page of the printer's sheets as a picture ----

// The sub-dialogs a page opens: (page, control, action) rows, added as the pages gain them.
// A control the page enables or shows only for some printers (the secure-print settings need a
// printer with a hard disk) is enabled and shown for the picture. Rows of the device sheet's
// pages say so.
struct SubDialog {
  int page;
  int control;
  enum Action { Click, DoubleClick, Select, ClickEnabled } action;
  LPARAM data = 0;  // Select: the item data of the combo-box entry to choose
  int inner = 0;    // a control of the opened dialog whose dialog is pictured in its place
  bool device = false;
};
const SubDialog kSubDialogs[] = {
    // The paper page's free-size dialogs: the custom size where the model also has the
    // envelope size (1901), and the user size (1900).
    {0, 112, SubDialog::Select, 256},
    {0, 112, SubDialog::Select, 263},
    // The job options page: the advanced and the secure-print dialogs.
    {1, 262, SubDialog::Click},
    {1, 225, SubDialog::ClickEnabled},
    // The job options page's watermark, overlay and font-substitution dialogs.
    {1, 260, SubDialog::Click},
    {1, 260, SubDialog::Click, 0, 913},
    {1, 261, SubDialog::Click},
    {1, 261, SubDialog::Click, 0, 1322},
    {1, 441, SubDialog::ClickEnabled},
    // The paper page's option and layout dialogs.
    {0, 117, SubDialog::Click},
    {0, 117, SubDialog::Click, 0, 650},
    {0, 122, SubDialog::Click},
    // The device sheet's dialogs: the process mode (shown for models that check the computer's
    // resources) and the about box.
    {0, 440, SubDialog::ClickEnabled, 0, 0, true},
    {0, 442, SubDialog::Click, 0, 0, true},
};

struct SheetRun {
  std::string sheet;  // "document" or "device"
  fs::path out;
  bool dialogs = false;
  std::vector<std::string> written;
  int clipped = 0;
  std::string failure;
};
SheetRun* g_run = nullptr;

// A page's title as a file name every file system and shell takes: ASCII letters and digits,
// the German letters in their usual ASCII spelling ("Geräteoptionen" -> "Geraeteoptionen"),
// and one underscore for each run of anything else.
std::string FileTitle(const std::u16string& title) {
  static constexpr struct { char16_t letter; const char* ascii; } kSpelled[] = {
      {0x00E4, "ae"}, {0x00F6, "oe"}, {0x00FC, "ue"}, {0x00C4, "Ae"},
      {0x00D6, "Oe"}, {0x00DC, "Ue"}, {0x00DF, "ss"},
  };
  std::string out;
  for (char16_t c : title) {
    if (c < 0x80 && isalnum(int(c))) {
      out.push_back(char(c));
      continue;
    }
    const char* spelled = nullptr;
    for (const auto& s : kSpelled)
      if (s.letter == c) spelled = s.ascii;
    if (spelled) out += spelled;
    else if (!out.empty() && out.back() != '_') out.push_back('_');
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "page" : out;
}

void SaveAndReport(HWND window, const std::string& name) {
  fs::path file = g_run->out / (name + ".png");
  if (!ZrkvSaveWindowPng(window, file.string().c_str())) {
    g_run->failure = "cannot write " + file.string() + ": " + ErrorText(GetLastError());
    return;
  }
  g_run->written.push_back(file.string());
  WCHAR report[4096];
  DWORD clipped = ZrkvUserClipReport(window, report, 4096);
  g_run->clipped += int(clipped);
  printf("%s%s", file.string().c_str(), clipped ? "  clipped:\n" : "\n");
  if (clipped) printf("%s", Narrow(report).c_str());
}

void CALLBACK SaveSubDialog(HWND dialog, LPARAM name) {
  SaveAndReport(dialog, *reinterpret_cast<const std::string*>(name));
  ZrkvUserCancel(dialog);
}

// The opened dialog's own dialog: pictured by the next script, then both cancelled.
struct InnerDialog {
  std::string name;
  int control;
};
void CALLBACK OpenInnerDialog(HWND dialog, LPARAM inner) {
  auto* run = reinterpret_cast<InnerDialog*>(inner);
  ZrkvUserQueueScript(SaveSubDialog, reinterpret_cast<LPARAM>(&run->name));
  ZrkvUserClick(dialog, run->control);
  ZrkvUserCancel(dialog);
}

void CALLBACK ShowEveryPage(HWND sheet, LPARAM) {
  for (int i = 0;; ++i) {
    if (i > 0 && !ZrkvUserShowPage(sheet, i)) break;
    HWND page = ZrkvUserCurrentPage(sheet);
    if (!page) break;
    WCHAR title[128] = {};
    GetWindowTextW(page, title, 128);
    std::string name = g_run->sheet + "-" + std::to_string(i + 1) + "-" + FileTitle(title);
    SaveAndReport(sheet, name);
    if (g_run->dialogs)
      for (const SubDialog& d : kSubDialogs) {
        if (d.page != i || d.device != (g_run->sheet == "device")) continue;
        std::string sub = name + "-" + std::to_string(d.control);
        int entry = -1;
        if (d.action == SubDialog::Select) {
          const int count = int(SendDlgItemMessageW(page, d.control, CB_GETCOUNT, 0, 0));
          for (int at = 0; at < count && entry < 0; ++at)
            if (SendDlgItemMessageW(page, d.control, CB_GETITEMDATA, WPARAM(at), 0) == d.data) entry = at;
          if (entry < 0) continue;
          sub += "-" + std::to_string(d.data);
        }
        InnerDialog inner = {sub + "-" + std::to_string(d.inner), d.inner};
        if (d.inner)
          ZrkvUserQueueScript(OpenInnerDialog, reinterpret_cast<LPARAM>(&inner));
        else
          ZrkvUserQueueScript(SaveSubDialog, reinterpret_cast<LPARAM>(&sub));
        if (d.action == SubDialog::ClickEnabled) {
          EnableWindow(GetDlgItem(page, d.control), TRUE);
          ShowWindow(GetDlgItem(page, d.control), SW_SHOW);
        }
        if (d.action == SubDialog::Click || d.action == SubDialog::ClickEnabled) {
          ZrkvUserClick(page, d.control);
        } else if (d.action == SubDialog::Select) {
          ZrkvUserSelect(page, d.control, entry);
        } else {
          ZrkvUserDoubleClick(page, d.control, 0);
        }
      }
  }
  ZrkvUserCancel(sheet);
}

// A digest of the printer's stored devmode, to show that looking at the sheets changed nothing.
std::string StoredDevmodeDigest(HANDLE h) {
  std::vector<BYTE> b = GetInfo(h, 2);
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(b.data());
  if (!info->pDevMode) return "none";
  const BYTE* p = reinterpret_cast<const BYTE*>(info->pDevMode);
  size_t n = size_t(info->pDevMode->dmSize) + info->pDevMode->dmDriverExtra;
  uint64_t hash = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  char text[32];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

int Sheets(const Arguments& a, bool device, bool dialogs) {
  std::string language = a.Option("language", "enu");
  if (language != "enu" && language != "deu") Fail("--language is enu or deu");
  ZrkvSetLanguage(language == "deu" ? 0x0407 : 0x0409, 0x0409);
  SheetRun run;
  run.out = a.Option("out", ".");
  run.dialogs = dialogs;
  std::error_code ec;
  fs::create_directories(run.out, ec);
  g_run = &run;
  HANDLE h = OpenNamedPrinter(a.Option("printer"), PRINTER_ALL_ACCESS);
  std::vector<BYTE> b = GetInfo(h, 2);
  std::u16string printer(reinterpret_cast<PRINTER_INFO_2W*>(b.data())->pPrinterName);
  std::string before = StoredDevmodeDigest(h);
  LONG size = DocumentPropertiesW(nullptr, h, printer.data(), nullptr, nullptr, 0);
  if (size <= 0) {
    ClosePrinter(h);
    Fail("the interface module gives no devmode size: " + ErrorText(GetLastError()));
  }
  std::vector<BYTE> devmode(size_t(size), 0);
  run.sheet = "document";
  ZrkvUserQueueScript(ShowEveryPage, 0);
  LONG shown = DocumentPropertiesW(nullptr, h, printer.data(), reinterpret_cast<PDEVMODEW>(devmode.data()), nullptr,
                                   DM_IN_PROMPT | DM_OUT_BUFFER);
  if (shown < 0) run.failure = "the document sheet could not be shown: " + ErrorText(GetLastError());
  if (device && run.failure.empty()) {
    run.sheet = "device";
    ZrkvUserQueueScript(ShowEveryPage, 0);
    if (!PrinterPropertiesW(nullptr, h)) run.failure = "the device sheet could not be shown: " + ErrorText(GetLastError());
  }
  std::string after = StoredDevmodeDigest(h);
  ClosePrinter(h);
  g_run = nullptr;
  if (!run.failure.empty()) Fail(run.failure);
  printf("%zu pages, %d clipped captions; stored devmode %s -> %s\n", run.written.size(), run.clipped,
         before.c_str(), after.c_str());
  return 0;
}

void Usage() {
  fprintf(stderr,
          "usage: zrkvhost [--root DIR] install [--model NAME] [--printer NAME] [--port PORT]\n"
          "                                     [--address HOST:PORT [--control PORT]]\n"
          "                                     [--modules DIR] [--data DIR]\n"
          "                                     [--retry-timeout SECONDS] [--write-timeout MS]\n"
          "       zrkvhost [--root DIR] print-raw FILE [--printer NAME] [--timeout SECONDS]\n"
          "       zrkvhost [--root DIR] print [--printer NAME] [--pages N] [--nup 1|2|4|6|8|9|16]\n"
          "                                   [--border 0-5] [--layout nup|booklet|poster]\n"
          "                                   [--duplex off|long|short] [--copies N]\n"
          "                                   [--source tray1|front] [--collate on|off]\n"
          "                                   [--sides-by-driver on|off] [--signature SHEETS]\n"
          "                                   [--landscape PAGE[,PAGE...]] [--page-paper PAGE:NAME[,PAGE:NAME...]]\n"
          "                                   [--rotate portrait|landscape|both] [--journal on|off]\n"
          "                                   [--poster 2|4|9|COLUMNSxROWS] [--overlap TENTHS_MM] [--marks on|off]\n"
          "                                   [--title TEXT] [--timeout SECONDS]\n"
          "                                   [--content scene|SCENE|none] [--mode planes|bands] [--paper NAME]\n"
          "       zrkvhost [--root DIR] print-spool FILE [--printer NAME] [--timeout SECONDS]\n"
          "                                         [--mode planes|bands] [--paper NAME]\n"
          "       zrkvhost [--root DIR] jobs [--printer NAME] [--restart N | --delete N | --pause N | --resume N]\n"
          "                                  [--timeout SECONDS]\n"
          "       zrkvhost [--root DIR] status [--printer NAME]\n"
          "       zrkvhost [--root DIR] caps [--printer NAME]\n"
          "       zrkvhost [--root DIR] sheets [--printer NAME] [--out DIR] [--language enu|deu]\n"
          "                                    [--device] [--dialogs]\n");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    int at = 1;
    std::string rootOption;
    if (at + 1 < argc && std::string(argv[at]) == "--root") {
      rootOption = argv[at + 1];
      at += 2;
    }
    if (at >= argc) {
      Usage();
      return 2;
    }
    std::string command = argv[at++];
    const char* env = getenv("ZRKV_SYSTEM_ROOT");
    std::string root = !rootOption.empty() ? rootOption : env ? env : "";
    if (root.empty()) Fail("no system root: give --root DIR or set ZRKV_SYSTEM_ROOT");
    std::error_code ec;
    // Every argument is read (and an install's checked) before anything in the root changes.
    Arguments args;
    bool device = false, dialogs = false;
    if (command == "install") {
      args = Parse(argc, argv, at, {"model", "printer", "port", "address", "control", "modules", "data",
                                    "retry-timeout", "write-timeout"});
      CheckInstallArguments(args);
    } else if (command == "print-raw") {
      args = Parse(argc, argv, at, {"printer", "timeout"}, 1);
    } else if (command == "print") {
      args = Parse(argc, argv, at, {"printer", "pages", "nup", "border", "layout", "duplex", "copies", "source", "collate",
                                    "sides-by-driver", "signature", "landscape", "poster", "overlap", "marks", "title", "timeout", "content", "mode", "paper",
                                    "page-paper", "rotate", "journal"});
    } else if (command == "print-spool") {
      args = Parse(argc, argv, at, {"printer", "timeout", "mode", "paper"}, 1);
    } else if (command == "jobs") {
      args = Parse(argc, argv, at, {"printer", "restart", "delete", "pause", "resume", "timeout"});
    } else if (command == "status" || command == "caps") {
      args = Parse(argc, argv, at, {"printer"});
    } else if (command == "sheets") {
      // --device and --dialogs are flags: taken out before the options with values are read.
      std::vector<char*> rest(argv, argv + at);
      for (int i = at; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--device") device = true;
        else if (arg == "--dialogs") dialogs = true;
        else rest.push_back(argv[i]);
      }
      args = Parse(int(rest.size()), rest.data(), at, {"printer", "out", "language"});
    } else {
      FailUsage("unknown command \"" + command + "\"");
    }
    if (command == "install") {
      fs::create_directories(root, ec);
      if (ec) Fail("cannot create the root " + root + ": " + ec.message());
      for (const char* dir : {"C/Windows/System32/spool/drivers/x64/3", "C/Windows/Temp", "C/ProgramData"})
        fs::create_directories(fs::path(root) / dir, ec);
      // Winsock is built into the platform library; its file in the system directory is what
      // a program that looks before it loads finds.
      std::ofstream(fs::path(root) / "C/Windows/System32/WS2_32.DLL") << "built-in\n";
    } else if (!fs::is_directory(fs::path(root) / "C" / "Windows")) {
      Fail("no system root at " + root + ": run install first");
    }
    fs::path absolute = fs::absolute(root, ec);
    ZrkvSetSystemRoot(absolute.string().c_str());
    if (command == "install") return Install(absolute, args);
    if (command == "print-raw") return PrintRaw(args);
    if (command == "print-spool") return PrintSpool(args);
    if (command == "print") return Print(args);
    if (command == "jobs") return Jobs(args);
    if (command == "status") return Status(args);
    if (command == "caps") return Caps(args);
    return Sheets(args, device, dialogs);
  } catch (const Failure& f) {
    fprintf(stderr, "zrkvhost: %s\n", f.message.c_str());
    if (f.usage) {
      Usage();
      return 2;
    }
    return 1;
  }
}
