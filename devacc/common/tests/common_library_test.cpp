// The common library's registry helpers, driver name, version strings and port reservation,
// through the exports of the real ZRCLB035.DLL.
#include <cstring>
#include <string>
#include <vector>

#include "common_library_fixture.h"

namespace zrclb_test {
namespace {

// The name has no backslash, so it can serve both as a "Printer Driver" value and as a single key
// directly below Software\Zordata.
constexpr char kDriver[] = "Zordata ZC-2000";
// Ends with a backslash so that a case's key can be appended as it is.
constexpr char kSoftware[] = "Software\\Zordata\\";

// The bytes of an HKLM value, or "<missing>".
std::string ReadValue(const std::string& keyName, const char* valueName, DWORD* type = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
  DWORD size = 0;
  std::string out;
  // The first query passes no buffer and only fetches the size; the second fills a string of
  // exactly that size. The bytes come back raw, so a stored terminator counts as part of the
  // result.
  if (RegQueryValueExA(key, valueName, nullptr, type, nullptr, &size) == ERROR_SUCCESS) {
    out.resize(size);
    RegQueryValueExA(key, valueName, nullptr, type, reinterpret_cast<BYTE*>(out.data()), &size);
  } else {
    // A missing value gives the same text as a missing key, so a caller that expects "<missing>"
    // accepts either.
    out = "<missing>";
  }
  RegCloseKey(key);
  return out;
}

// The class text a key was given when it was created. "<missing>" means the key could not be
// opened and "<failed>" that the query itself failed, so a failed comparison shows which step went
// wrong.
std::string KeyClass(const std::string& keyName) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
  char keyClass[64] = {};
  // Goes in as the buffer's size and comes back as the text's length without its terminator, 9 for
  // "REG_DWORD"; that is why the string below is built from it.
  DWORD length = sizeof keyClass;
  LSTATUS result = RegQueryInfoKeyA(key, keyClass, &length, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? std::string(keyClass, length) : "<failed>";
}

TEST_F(CommonLibraryTest, ExportsItsSixteenEntryPointsAndNothingElse) {
  for (const char* name :
       {"GetOriginalDriverName", "GetPrinterDataFromRegistory", "SetPrinterDataToRegistory",
        "GetSoftwareDataFromRegistory", "SetSoftwareDataToRegistory", "GetModuleVersionInformation",
        "FreeModuleVersionInformation", "RegOpenPort", "UnregOpenPort", "DllEntryPoint",
        "GetStatusCodeFromReadData", "StatusBufferFree", "GetPrinterResponseDataKind",
        "PJL_CheckPaperOutString", "DeviceTypeCheck", "PrinterTypeCheck"})
    EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
  // An internal helper must not be reachable from outside, neither under its plain name nor under
  // the Itanium C++ mangling of GetRegTypeName(unsigned int).
  EXPECT_EQ(GetProcAddress(module_, "GetRegTypeName"), nullptr);
  EXPECT_EQ(GetProcAddress(module_, "_Z14GetRegTypeNamej"), nullptr);
}

TEST_F(CommonLibraryTest, DriverNameIsReadWithItsRealSizeAndTerminated) {
  // The pointer type is taken from the declaration in the header, while the address comes from the
  // loaded module by name, so the call runs through the export.
  auto getDriver = Proc<decltype(&GetOriginalDriverName)>("GetOriginalDriverName");
  // Stored without its terminator, as a careless installer may leave it.
  PutValue(zrkv_test::Joined({kPrintersKey, "P1"}), "Printer Driver", REG_SZ, kDriver, DWORD(strlen(kDriver)));
  // A non-null marker that is no valid address: the call has to replace it before the text can be
  // read.
  LPSTR name = reinterpret_cast<LPSTR>(1);
  ASSERT_EQ(getDriver("P1", &name), DWORD(ERROR_SUCCESS));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, kDriver);
  // The name comes back in a global block that belongs to the caller.
  GlobalFree(name);

  // A value that exists but holds no bytes is reported as a bad printer name, whereas a printer
  // without a key gives the registry's own "file not found".
  PutValue(zrkv_test::Joined({kPrintersKey, "Empty"}), "Printer Driver", REG_SZ, "", 0);
  // Set to non-null again, so that the null check after the failure proves that the call cleared
  // the pointer.
  name = reinterpret_cast<LPSTR>(1);
  EXPECT_EQ(getDriver("Empty", &name), DWORD(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(getDriver("Missing", &name), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(name, nullptr);
  // P1 exists, but a name containing a backslash is refused rather than resolved as a path.
  EXPECT_EQ(getDriver("P1\\..\\P1", &name), DWORD(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(getDriver(nullptr, &name), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(getDriver("P1", nullptr), DWORD(ERROR_INVALID_PARAMETER));
}

// One row holds the arguments of a call and the key they must lead to. A null printer selects the
// group "Common", any other printer its driver's name. A null version becomes "0.0" when a
// component is given and is left out otherwise: P1, ZRUSBACC and null give "Zordata
// ZC-2000\ZRUSBACC\0.0", while three nulls give just "Common".
struct SoftwareKeyCase {
  const char* printer;
  const char* component;
  const char* version;
  std::string key;  // below Software\Zordata
};

TEST_F(CommonLibraryTest, SoftwareKeysAreComposedFromGroupComponentAndVersion) {
  auto get = Proc<decltype(&GetSoftwareDataFromRegistory)>("GetSoftwareDataFromRegistory");
  auto set = Proc<decltype(&SetSoftwareDataToRegistory)>("SetSoftwareDataToRegistory");
  // The rows for P1 take their group from this driver value, so it has to exist before the loop.
  InstallPrinter("P1", kDriver);
  const SoftwareKeyCase cases[] = {
      {nullptr, "ZRUSBACC", nullptr, "Common\\ZRUSBACC\\0.0"},
      {nullptr, "ZRUSBACC", "2.1", "Common\\ZRUSBACC\\2.1"},
      {nullptr, nullptr, "1.0", "Common\\1.0"},
      {nullptr, nullptr, nullptr, "Common"},
      {"P1", nullptr, nullptr, std::string(kDriver)},
      {"P1", "ZRUSBACC", nullptr, std::string(kDriver) + "\\ZRUSBACC\\0.0"},
  };
  DWORD n = 0;
  for (const SoftwareKeyCase& c : cases) {
    SCOPED_TRACE(c.key);
    // Each row stores a different number, 0x1000 to 0x1005, so a read that lands on another row's
    // key is noticed.
    const DWORD stored = 0x1000 + n++;
    // The value is written here with the platform's registry and read through the library; the
    // text below goes the other way. A wrong path shared by the library's reader and writer
    // therefore cannot cancel itself out.
    PutDword(kSoftware + c.key, "Interval", stored);
    DWORD value = 0, size = sizeof value;
    ASSERT_TRUE(get(c.printer, c.component, c.version, "Interval", reinterpret_cast<BYTE*>(&value), &size));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(value, stored);
    EXPECT_EQ(size, sizeof value);

    const char text[] = "written";
    ASSERT_TRUE(set(c.printer, c.component, c.version, "Text", REG_SZ, reinterpret_cast<const BYTE*>(text),
                    sizeof text));
    // Built with an explicit length of 8 because the terminator is stored too; a plain conversion
    // from the array would stop before it.
    EXPECT_EQ(ReadValue(kSoftware + c.key, "Text"), std::string(text, sizeof text));
  }
}

TEST_F(CommonLibraryTest, SoftwareDataFailsWithTheReasonInTheLastError) {
  auto get = Proc<decltype(&GetSoftwareDataFromRegistory)>("GetSoftwareDataFromRegistory");
  auto set = Proc<decltype(&SetSoftwareDataToRegistory)>("SetSoftwareDataToRegistory");
  DWORD value = 0, size = sizeof value;
  // A printer without its driver value: the registry's error.
  PutText(zrkv_test::Joined({kPrintersKey, "NoDriver"}), "Port", "USB001");
  // The printer's key exists but has no "Printer Driver" value. The call fails instead of falling
  // back to the "Common" group, and the writer below does the same.
  EXPECT_FALSE(get("NoDriver", nullptr, nullptr, "Interval", reinterpret_cast<BYTE*>(&value), &size));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(set("NoDriver", nullptr, nullptr, "Interval", REG_DWORD, reinterpret_cast<BYTE*>(&value), 4));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(get(nullptr, nullptr, nullptr, "Missing", reinterpret_cast<BYTE*>(&value), &size));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // A component that would climb to another key.
  EXPECT_FALSE(set(nullptr, "..\\..\\Other", nullptr, "V", REG_DWORD, reinterpret_cast<BYTE*>(&value), 4));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // Had the component been followed, Software\Zordata\Common\..\..\Other would have ended at
  // Software\Other, with "0.0" below it as the default version. This is the key that must not have
  // appeared.
  EXPECT_EQ(ReadValue("Software\\Other\\0.0", "V"), "<missing>");
  // A driver name with a path separator is not a group.
  InstallPrinter("Odd", "A\\B");
  // The separator is found in the driver name here, so the error blames the printer name; a bad
  // component above gives ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(get("Odd", nullptr, nullptr, "V", reinterpret_cast<BYTE*>(&value), &size));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
}

TEST_F(CommonLibraryTest, PrinterDataWriterCreatesTheKeyWithTheTypeNameAsClass) {
  auto set = Proc<decltype(&SetPrinterDataToRegistory)>("SetPrinterDataToRegistory");
  auto get = Proc<decltype(&GetPrinterDataFromRegistory)>("GetPrinterDataFromRegistory");
  const std::string dataKey = zrkv_test::Joined({kPrintersKey, "P1\\PrinterDriverData"});
  const DWORD dpi = 600;
  // Nothing has created a key for P1 in this test's fresh root, so the writer has to make the path
  // itself.
  ASSERT_TRUE(set("P1", "Resolution", REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(KeyClass(dataKey), "REG_DWORD");

  DWORD value = 0, size = sizeof value;
  ASSERT_TRUE(get("P1", "Resolution", reinterpret_cast<BYTE*>(&value), &size));
  EXPECT_EQ(value, dpi);
  EXPECT_EQ(size, sizeof value);

  // A buffer too small: the registry's error and the size needed.
  BYTE small[2] = {};
  // The size is both input and output: 2 goes in as the room available, and 4 comes back as the
  // room a DWORD needs.
  size = sizeof small;
  EXPECT_FALSE(get("P1", "Resolution", small, &size));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(size, 4u);
  size = sizeof value;
  EXPECT_FALSE(get("P1", "Missing", reinterpret_cast<BYTE*>(&value), &size));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(CommonLibraryTest, PrinterDataNeedsAPrinterName) {
  auto set = Proc<decltype(&SetPrinterDataToRegistory)>("SetPrinterDataToRegistory");
  auto get = Proc<decltype(&GetPrinterDataFromRegistory)>("GetPrinterDataFromRegistory");
  DWORD value = 1, size = sizeof value;
  // The cast gives the list one element type; a bare nullptr beside string literals would leave it
  // undeducible.
  for (const char* printer : {static_cast<const char*>(nullptr), "", "P1\\..\\..\\Other"}) {
    // Cleared before each call, so that the same code left by the previous call cannot satisfy the
    // check.
    SetLastError(0);
    EXPECT_FALSE(get(printer, "V", reinterpret_cast<BYTE*>(&value), &size));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
    SetLastError(0);
    EXPECT_FALSE(set(printer, "V", REG_DWORD, reinterpret_cast<BYTE*>(&value), sizeof value));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  }
  EXPECT_FALSE(get("P1", "V", reinterpret_cast<BYTE*>(&value), nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(CommonLibraryTest, TextValueStoredWithoutTerminatorIsTerminatedWhenThereIsRoom) {
  auto get = Proc<decltype(&GetPrinterDataFromRegistory)>("GetPrinterDataFromRegistory");
  const std::string dataKey = zrkv_test::Joined({kPrintersKey, "P1\\PrinterDriverData"});
  // Seven bytes, the text without its terminator.
  PutValue(dataKey, "Model", REG_SZ, "ZC-2000", 7);
  char buffer[16];
  // With no zero byte in the buffer beforehand, the terminator the comparison relies on must come
  // from the call.
  memset(buffer, 'x', sizeof buffer);
  DWORD size = sizeof buffer;
  ASSERT_TRUE(get("P1", "Model", reinterpret_cast<BYTE*>(buffer), &size));
  // The size reports the 7 stored bytes; the added terminator is not counted.
  EXPECT_EQ(size, 7u);
  EXPECT_STREQ(buffer, "ZC-2000");
  // Binary values are handed back untouched.
  PutValue(dataKey, "Blob", REG_BINARY, "ab", 2);
  memset(buffer, 'x', sizeof buffer);
  size = sizeof buffer;
  ASSERT_TRUE(get("P1", "Blob", reinterpret_cast<BYTE*>(buffer), &size));
  // The third byte is still the filler, so no terminator was added after the two bytes of binary
  // data.
  EXPECT_EQ(std::string(buffer, 3), "abx");
}

TEST_F(CommonLibraryTest, VersionStringsComeFromTheModulesVersionResource) {
  auto getInfo = Proc<decltype(&GetModuleVersionInformation)>("GetModuleVersionInformation");
  auto freeInfo = Proc<decltype(&FreeModuleVersionInformation)>("FreeModuleVersionInformation");
  ModuleVersionInformation info = {};
  // The caller has to fill in the size; a record with size 0 is refused, as the next test shows.
  info.Size = sizeof info;
  char sentinel[] = "left alone";
  info.SpecialBuild = sentinel;  // not in the resource: the field keeps what the caller put there
  info.Comments = sentinel;      // in the resource, empty: the field is cleared
  ASSERT_TRUE(getInfo(module_, nullptr, &info)) << GetLastError();
  ASSERT_NE(info.CompanyName, nullptr);
  EXPECT_STREQ(info.CompanyName, "Zordata");
  ASSERT_NE(info.FileVersion, nullptr);
  EXPECT_STREQ(info.FileVersion, "3.5.0.0");
  ASSERT_NE(info.OriginalFilename, nullptr);
  EXPECT_STREQ(info.OriginalFilename, "ZRCLB035.DLL");
  // The names are the module's own (one script serves its 32-bit build too).
  char path[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameA(module_, path, MAX_PATH), 0u);
  const char* file = std::strrchr(path, '\\') ? std::strrchr(path, '\\') + 1 : path;
  // Case is ignored because Windows file names may be spelled in either case.
  EXPECT_STRCASEEQ(info.OriginalFilename, file);
  ASSERT_NE(info.InternalName, nullptr);
  EXPECT_EQ(std::string(info.InternalName) + ".DLL", info.OriginalFilename);
  EXPECT_EQ(info.Comments, nullptr);
  // Compares the pointers, not the texts: the field must still be the caller's own.
  EXPECT_EQ(info.SpecialBuild, sentinel);
  EXPECT_EQ(info.PrivateBuild, nullptr);
  // The marker is a local array and not an allocated block, so it is taken out before the record
  // goes to freeInfo.
  info.SpecialBuild = nullptr;
  EXPECT_TRUE(freeInfo(&info));
  EXPECT_EQ(info.CompanyName, nullptr);

  // By file name, without a module handle.
  ModuleVersionInformation byName = {};
  byName.Size = sizeof byName;
  ASSERT_TRUE(getInfo(nullptr, "C:\\Windows\\System32\\zrclb035.dll", &byName));
  ASSERT_NE(byName.InternalName, nullptr);
  // The path above was given in lower case, so the upper-case name shows that the text comes from
  // the resource.
  EXPECT_STREQ(byName.InternalName, "ZRCLB035");
  EXPECT_TRUE(freeInfo(&byName));
}

TEST_F(CommonLibraryTest, VersionInformationRefusesABadRecordOrFile) {
  auto getInfo = Proc<decltype(&GetModuleVersionInformation)>("GetModuleVersionInformation");
  auto freeInfo = Proc<decltype(&FreeModuleVersionInformation)>("FreeModuleVersionInformation");
  ModuleVersionInformation info = {};
  EXPECT_FALSE(getInfo(module_, nullptr, &info));  // size 0
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  EXPECT_FALSE(getInfo(module_, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  EXPECT_FALSE(freeInfo(nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));

  // With a valid size, the refusals that follow can only be due to the file.
  info.Size = sizeof info;
  EXPECT_FALSE(getInfo(nullptr, "C:\\Windows\\System32\\NOSUCH.DLL", &info));
  // A file without a version resource.
  root_.WriteFile("C/Windows/System32/PLAIN.DLL", "not a module at all");
  EXPECT_FALSE(getInfo(nullptr, "C:\\Windows\\System32\\PLAIN.DLL", &info));
  for (LPSTR* field : {&info.Comments, &info.CompanyName, &info.SpecialBuild}) EXPECT_EQ(*field, nullptr);
}

TEST_F(CommonLibraryTest, PortReservationAlwaysSucceeds) {
  auto reserve = Proc<decltype(&RegOpenPort)>("RegOpenPort");
  auto release = Proc<decltype(&UnregOpenPort)>("UnregOpenPort");
  // The result is the same for a USB, parallel or network port name, an empty one and null, and
  // reserving twice without a release in between succeeds too.
  for (const char* port : {"USB001", "LPT1:", "192.168.0.10", "", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(reserve(port, 0), 0u);
    EXPECT_EQ(reserve(port, 1), 0u);
    EXPECT_EQ(release(port, 1), 0u);
  }
}

TEST_F(CommonLibraryTest, StatusExportsParseThroughTheModule) {
  auto parse = Proc<decltype(&GetStatusCodeFromReadData)>("GetStatusCodeFromReadData");
  auto freeList = Proc<decltype(&StatusBufferFree)>("StatusBufferFree");
  auto paperOut = Proc<decltype(&PJL_CheckPaperOutString)>("PJL_CheckPaperOutString");
  const std::string reply =
      "@PJL USTATUS DEVICE\r\nCODE=41213\r\nDISPLAY=\"TRAY 1  /PAPEROUT\"\r\nONLINE=FALSE\r\n\f";
  std::vector<BYTE> bytes(reply.begin(), reply.end());
  // Names neither reply format, so the parser detects it from the "@PJL" in the data and writes
  // the result back here.
  INT kind = 0;
  PrinterStatusRecord* list = nullptr;
  // The page count starts at 7 so that the 0 expected below proves it was written.
  DWORD count = 0, pages = 7;
  ASSERT_TRUE(parse(&kind, bytes.data(), DWORD(bytes.size()), &list, &count, &pages));
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(pages, 0u);
  // "CODE=" without a number means index 1, which a block's first entry needs for a record to be
  // built; the five digits up to the carriage return are the code. The form feed then closes the
  // block.
  EXPECT_EQ(list->Code, 41213u);
  EXPECT_EQ(list->Kind, DWORD(PRINTER_STATUS_KIND_USTATUS_DEVICE));
  // The display text is the 17 characters between the quotes. It lies in the record's own block,
  // so it has to be used before the list is freed.
  EXPECT_EQ(paperOut(list->Display, list->DisplayLength), 1u);
  EXPECT_TRUE(freeList(list));
}

}  // namespace
}  // namespace zrclb_test
