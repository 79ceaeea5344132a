#include "temp_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <stdexcept>

#include <zrkv/sysroot.h>

namespace zrkv_test {

TempSystemRoot::TempSystemRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zrkv-root-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  host_ = pattern;
  for (const char* dir : {"C/Windows/System32/spool/drivers/x64/3", "C/Windows/Temp",
                          "C/ProgramData", "C/Users/Default"})
    std::filesystem::create_directories(host_ + "/" + dir);
  // The system modules the layer builds in are files of the system directory too, as on Windows,
  // so that a caller that looks for the file before it loads the module finds it.
  WriteFile("C/Windows/System32/WS2_32.DLL", "built-in\n");
  ZrkvSetSystemRoot(host_.c_str());
}

TempSystemRoot::~TempSystemRoot() {
  ZrkvSetSystemRoot(nullptr);
  RemoveTree(host_);
}

void TempSystemRoot::WriteFile(const std::string& relative, const std::string& bytes) const {
  std::filesystem::path p = HostPath(relative);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string TempSystemRoot::ReadFile(const std::string& relative) const {
  std::ifstream in(HostPath(relative), std::ios::binary);
  // Whole, through the stream's buffer: a job of megabytes read a character at a time costs
  // seconds in an instrumented build.
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

void RemoveTree(const std::string& hostPath) {
  std::error_code ec;
  std::filesystem::remove_all(hostPath, ec);
}

}  // namespace zrkv_test
