// A fresh system root for one test: a temporary host directory with the drive C and the Windows
// folders a new installation has, set as ZRKV_SYSTEM_ROOT while the object lives.
#pragma once
#include <string>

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

// Removes a host directory tree.
void RemoveTree(const std::string& hostPath);

}  // namespace zrkv_test
