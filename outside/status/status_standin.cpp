// The status program stand-in. Started as " EXEC2LM <printer>", it records its command line and
// the arguments a Windows program would split it into, maps the port's shared status block,
// writes its warning mode there and answers the warnings the monitor asks it to show.
//
// The folder named by ZRKV_STATUS_STANDIN_DIR (a host path) steers it:
//   port     the port whose block it maps (else the printer's port from the spooler)
//   mode     the warning mode text it writes ("PerDoc" when missing)
//   answer   "1" or "2": the answer it gives to a shown warning; anything else leaves it unanswered
//   exit     once this file exists the program ends (as it does once the folder is gone, so
//            that a test that cleaned up without it leaves no program behind)
// and it appends to runs.log: "line=[...]", one "arg=[...]" per argument, "mapped", "answered N".
#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shared_status.h"

namespace {

std::string g_dir;

std::string ReadControl(const char* name) {
  std::ifstream in(g_dir + "/" + name, std::ios::binary);
  if (!in) return {};
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool ControlExists(const char* name) { return std::ifstream(g_dir + "/" + name).good(); }

void Log(const std::string& line) {
  std::ofstream out(g_dir + "/runs.log", std::ios::app | std::ios::binary);
  out << line << "\n";
}

// The arguments as a Windows program's start-up code splits its command line.
std::vector<std::string> SplitArguments(const char* line) {
  std::vector<std::string> args;
  const char* p = line;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    std::string arg;
    bool quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
      size_t backslashes = 0;
      while (*p == '\\') ++backslashes, ++p;
      if (*p == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          arg += '"';
        } else if (quoted && p[1] == '"') {
          arg += '"';
          ++p;
        } else {
          quoted = !quoted;
        }
        ++p;
      } else {
        arg.append(backslashes, '\\');
        if (*p && (quoted || (*p != ' ' && *p != '\t'))) arg += *p++;
      }
    }
    args.push_back(arg);
  }
  return args;
}

std::string PortOfPrinter(const std::string& printer) {
  HANDLE h = nullptr;
  if (!OpenPrinterA(const_cast<LPSTR>(printer.c_str()), &h, nullptr)) return {};
  DWORD needed = 0;
  GetPrinterA(h, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed ? needed : 1);
  std::string port;
  if (needed && GetPrinterA(h, 2, buffer.data(), needed, &needed)) {
    const char* name = reinterpret_cast<PRINTER_INFO_2A*>(buffer.data())->pPortName;
    if (name) port = name;
  }
  ClosePrinter(h);
  if (auto comma = port.find(','); comma != std::string::npos) port.resize(comma);
  if (!port.empty() && port.back() == ':') port.pop_back();
  return port;
}

}  // namespace

int main() {
  const char* dir = std::getenv("ZRKV_STATUS_STANDIN_DIR");
  if (!dir) return 2;
  g_dir = dir;
  const char* line = GetCommandLineA();
  Log(std::string("line=[") + line + "]");
  std::vector<std::string> args = SplitArguments(line);
  for (const auto& arg : args) Log("arg=[" + arg + "]");

  std::string port = ReadControl("port");
  if (port.empty() && args.size() >= 2) port = PortOfPrinter(args.back());
  std::string blockName = std::string("Global\\") + zrdmn::kSharedBlockBaseName + "_" + port;
  std::string mutexName = std::string(zrdmn::kPortMutexBaseName) + "_" + port;
  HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, blockName.c_str());
  HANDLE mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, mutexName.c_str());
  auto* block = mapping ? static_cast<zrdmn::SharedPortStatus*>(
                              MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(zrdmn::SharedPortStatus)))
                        : nullptr;
  if (!block || !mutex) {
    Log("unmapped");
    return 3;
  }
  Log("mapped");
  std::string mode = ControlExists("mode") ? ReadControl("mode") : "PerDoc";
  if (WaitForSingleObject(mutex, 5000) == WAIT_OBJECT_0) {
    std::snprintf(block->warningMode, sizeof block->warningMode, "%s", mode.c_str());
    ReleaseMutex(mutex);
  }
  std::error_code error;
  while (!ControlExists("exit") && std::filesystem::is_directory(g_dir, error)) {
    std::string answer = ReadControl("answer");
    if ((answer == "1" || answer == "2") && WaitForSingleObject(mutex, 5000) == WAIT_OBJECT_0) {
      if (block->warningShowing == 1) {
        std::string codes;
        for (DWORD i = 0; i < block->warningCount && i < zrdmn::kWarningCodeEntries; ++i)
          codes += " " + std::to_string(block->warningCodes[i]);
        block->warningAnswer = DWORD(std::atoi(answer.c_str()));
        block->warningAnswered = 1;
        block->warningShowing = 0;
        Log("answered " + answer + " codes" + codes);
      }
      ReleaseMutex(mutex);
    }
    Sleep(5);
  }
  Log("exit");
  UnmapViewOfFile(block);
  CloseHandle(mapping);
  CloseHandle(mutex);
  return 0;
}
