// The common library as its callers meet it: ZRCLB035.DLL copied into a fresh system root's
// system directory, loaded by name and called through the entry points it exports.
#pragma once
#include <windows.h>
#include <winreg.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <common_library.h>

#include "temp_root.h"

namespace zrclb_test {

constexpr char kPrintersKey[] = "System\\CurrentControlSet\\Control\\Print\\Printers\\";

template <class F>
F ProcAs(FARPROC proc) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

inline std::string HostFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes a value under HKLM with the platform's own registry, creating the key.
inline void PutValue(const std::string& keyName, const char* valueName, DWORD type, const void* data,
                     DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS)
      << keyName;
  ASSERT_EQ(RegSetValueExA(key, valueName, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

inline void PutDword(const std::string& keyName, const char* valueName, DWORD value) {
  PutValue(keyName, valueName, REG_DWORD, &value, sizeof value);
}

inline void PutText(const std::string& keyName, const char* valueName, const std::string& text) {
  PutValue(keyName, valueName, REG_SZ, text.c_str(), DWORD(text.size() + 1));
}

// A printer whose "Printer Driver" value names the driver.
inline void InstallPrinter(const std::string& printer, const std::string& driver) {
  PutText(kPrintersKey + printer, "Printer Driver", driver);
}

class CommonLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string image = HostFile(ZRCLB_MODULE_PATH);
    ASSERT_FALSE(image.empty()) << ZRCLB_MODULE_PATH;
    root_.WriteFile("C/Windows/System32/ZRCLB035.DLL", image);
    module_ = LoadLibraryW(u"ZRCLB035.DLL");
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }

  template <class F>
  F Proc(const char* name) {
    FARPROC proc = GetProcAddress(module_, name);
    EXPECT_NE(proc, nullptr) << name;
    return ProcAs<F>(proc);
  }

  zrkv_test::TempSystemRoot root_;
  HMODULE module_ = nullptr;
};

}  // namespace zrclb_test
