// A driver directory for the model-data tests: the installed data files, a module standing as
// the interface DLL (whose directory gives ZRKV.DAT), the halftone module, and the common
// application-data folder that holds the caches and ZRKV.INI.
#pragma once
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>
#include <temp_root.h>
#include <zrkv/locale.h>

#include <fstream>
#include <sstream>
#include <string>

#include "locator.h"
#include "model_data.h"

namespace settings_test {

// A file that cannot be opened gives an empty string rather than an error, which is what
// InstallDataFile tests for before it writes into the driver directory.
inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each UTF-16 unit from 0x80 up becomes one '?', so a surrogate pair gives two.
inline std::string Narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
  return out;
}

constexpr const char* kDriverDir = "C/Windows/System32/spool/drivers/x64/3/";

class ModelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locale and the model records outlive a single test, so both are cleared before the data
    // files are installed.
    ZrkvResetLocale();
    FreeModelRecordList();
    for (const char* name : {"ZRKV.DAT", "ZRKVPAPR.INI", "ZRKVUSER.INI", "ZRKVC352.INI", "ZRKVC35C.INI",
                             "ZRKVM221.INI", "ZRKVM22C.INI"})
      InstallDataFile(name);
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKV_UI.DLL"}), ReadHostFile(ZRKV_TEST_UI_MODULE));
    InstallHalftoneModule();
    // By its full path: a built-in module of the same name may be registered in this process.
    module_ = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKV_UI.DLL");
    ASSERT_NE(module_, nullptr);
    SetSettingsModule(module_);
    WCHAR folder[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder), S_OK);
    cacheFolder_ = std::u16string(folder) + u"\\ZRKV";
    CreateDirectoryW(cacheFolder_.c_str(), nullptr);
    zrkvIni_ = cacheFolder_ + u"\\ZRKV.INI";
    SetSharedSettingsPath(zrkvIni_.c_str());
  }
  // Runs even when an ASSERT in SetUp has failed, hence the null check on module_. The settings
  // code is told to let go of the module before FreeLibrary drops it, and of the path while
  // zrkvIni_ still exists.
  void TearDown() override {
    FreeModelRecordList();
    SetSharedSettingsPath(nullptr);
    SetSettingsModule(nullptr);
    if (module_) FreeLibrary(module_);
    ZrkvResetLocale();
  }

  // The ASSERT returns from this helper only, so SetUp goes on to the next name; the recorded
  // fatal failure still keeps the test body from running.
  void InstallDataFile(const char* name) {
    const std::string bytes = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/", name}));
    ASSERT_FALSE(bytes.empty()) << name;
    root_.WriteFile(zrkv_test::Joined({kDriverDir, name}), bytes);
  }
  void InstallHalftoneModule() {
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVHTBL.DLL"}), ReadHostFile(ZRKV_HALFTONE_MODULE));
  }
  void WriteDriverFile(const std::string& name, const std::string& text) {
    root_.WriteFile(zrkv_test::Joined({kDriverDir, name}), text);
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, nullptr);  // forget cached files
  }
  // Rewrites the whole file through WriteDriverFile, so the cached profile data is dropped here
  // too and the next read sees the added text.
  void AppendDriverFile(const std::string& name, const std::string& text) {
    WriteDriverFile(name, root_.ReadFile(zrkv_test::Joined({kDriverDir, name})) + text);
  }
  std::string ReadCache(const char16_t* name) {
    std::u16string path = cacheFolder_ + u"\\" + name;
    return ReadCacheBytesPath(path);
  }
  // A file that does not exist and an empty one both give an empty string. ReadFile reports the
  // end by succeeding with zero bytes, which is why the loop tests n as well.
  static std::string ReadCacheBytesPath(const std::u16string& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "";
    std::string bytes;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n) bytes.append(buf, n);
    CloseHandle(f);
    return bytes;
  }
  // CREATE_ALWAYS empties an existing cache first, so no old tail is left behind shorter bytes.
  void WriteCache(const char16_t* name, const std::string& bytes) {
    std::u16string path = cacheFolder_ + u"\\" + name;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(f, bytes.data(), DWORD(bytes.size()), &n, nullptr);
    CloseHandle(f);
  }

  zrkv_test::TempSystemRoot root_;
  HMODULE module_ = nullptr;
  std::u16string cacheFolder_;
  std::u16string zrkvIni_;
};

}  // namespace settings_test
