// A fresh system root for one test: a temporary host directory with the drive C and the Windows
// folders a new installation has, set as ZRKV_SYSTEM_ROOT while the object lives.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace zrkv_test {

class TempSystemRoot {
 public:
  TempSystemRoot();
  ~TempSystemRoot();
  TempSystemRoot(const TempSystemRoot&) = delete;
  TempSystemRoot& operator=(const TempSystemRoot&) = delete;

  const std::string& host() const { return host_; }
  // Host path of a path relative to the root, e.g. "C/Windows/win.ini".
  std::string HostPath(const std::string& relative) const { return host_ + "/" + relative; }
  // Writes a host file (creating its directories) with the given bytes.
  void WriteFile(const std::string& relative, const std::string& bytes) const;
  // The bytes of a host file; empty when it is missing.
  std::string ReadFile(const std::string& relative) const;

 private:
  std::string host_;
};

// The parts one after another, e.g. a folder and a file name. Appended into one string rather than
// chained with operator+ on a temporary (std::string(dir) + "NAME"), on which GCC 12 at -O2 warns
// falsely (-Warray-bounds) about moving the temporary's short buffer.
inline std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out.append(part);
  return out;
}

// Removes a host directory tree.
void RemoveTree(const std::string& hostPath);

}  // namespace zrkv_test
