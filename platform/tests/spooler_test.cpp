/*
 * Runs the Windows printing API against a temporary system root and checks what comes back through
 * the API, what lands in the root's files, and which error a refused call gives. The main fixture
 * installs a driver from small text files, adds a file port and puts one printer on it, so a test
 * starts from a working queue. Jobs are written through a printer handle and played later in the
 * background, so a test waits for the spooler to be idle before it reads the port's output. The
 * last part runs two callers at once, as threads or as processes, and checks that one root's
 * printers stay out of another's.
 */
#include <windows.h>
#include <winspool.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <zrkv/system.h>

#include "spooler/spooler.h"
#include "temp_root.h"

namespace {

constexpr char16_t kDriver[] = u"Test Colour Driver";
constexpr char16_t kPrinter[] = u"Test Printer";
// The Windows path and the root-relative path below name the same file: the first goes to the API,
// the second to root_.ReadFile. They have to change together, or the output checks would look at a
// file the port doesn't write.
constexpr char16_t kPort[] = u"C:\\Output\\printer.prn";
constexpr const char* kPortHost = "C/Output/printer.prn";
constexpr const char* kDriverDir = "C/Windows/System32/spool/drivers/x64/3/";

// The API's records take non-const strings even where they are only input. The cast lets string
// literals be passed, so the result must never be written through.
LPWSTR W(const char16_t* text) { return const_cast<LPWSTR>(text); }

// Makes the usual pair of calls: the first has no buffer and must fail while reporting the size,
// the second gets exactly that size. The strings and devmodes that the record points to lie in the
// returned vector, so a record pointer is valid only while that vector lives and isn't assigned
// again. The checks here don't stop the test when they fail.
std::vector<BYTE> Query(BOOL (*call)(HANDLE, DWORD, LPBYTE, DWORD, LPDWORD), HANDLE h, DWORD level) {
  DWORD needed = 0;
  EXPECT_FALSE(call(h, level, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer(needed);
  EXPECT_TRUE(call(h, level, buffer.data(), needed, &needed));
  return buffer;
}

// These two wrappers give GetPrinterW and GetPrinterDriverW one signature, so that Query and the
// level table can take either. The driver call has an extra environment argument, passed here as
// null.
BOOL GetPrinterCall(HANDLE h, DWORD level, LPBYTE b, DWORD cb, LPDWORD n) { return GetPrinterW(h, level, b, cb, n); }
BOOL GetDriverCall(HANDLE h, DWORD level, LPBYTE b, DWORD cb, LPDWORD n) {
  return GetPrinterDriverW(h, nullptr, level, b, cb, n);
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // The i * 131 part alone repeats after 256 bytes; the i / 251 part shifts it, so a lost or
  // swapped block shows up. Byte 0 is 0 and byte 1 is 131, while byte 256 is (33536 + 1) & 0xFF =
  // 1 and not 0 again.
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + i / 251) & 0xFF);
  return bytes;
}

// A driver devmode: the public part and a private part whose bytes say which one it is.
std::vector<BYTE> MakeDevmode(WORD extra, BYTE fill) {
  std::vector<BYTE> bytes(sizeof(DEVMODEW) + extra, fill);
  auto* dm = reinterpret_cast<DEVMODEW*>(bytes.data());
  // The vector starts with the fill byte everywhere, and clearing only the public part leaves that
  // byte in the private one. Clearing must come before the header fields are set.
  memset(dm, 0, sizeof(DEVMODEW));
  dm->dmSpecVersion = 0x401;
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmDriverExtra = extra;
  // The fill value can be read from the public part too: the print processor test passes 3 and
  // looks for "copies 3" in the output.
  dm->dmCopies = fill;
  return bytes;
}

// A root with a driver installed from C:\Install, a file port and a printer on it.
class Spooler : public ::testing::Test {
 protected:
  // The order matters: the driver's files must exist before it is installed, and both port and
  // driver must be known before the printer is added, since AddPrinterW refuses an unknown port or
  // driver.
  void SetUp() override {
    for (const char* f : {"ZRTESTUM.DLL", "ZRTESTUI.DLL", "ZRTEST.DAT", "ZRTEST.HLP", "ZRTEST.INI", "ZRTEST.CAP"})
      root_.WriteFile(std::string("C/Install/") + f, std::string("contents of ") + f);
    // This file is there only to make the directory C:\Output exist. A port whose directory is
    // missing leaves its jobs in error, which a later test uses on purpose.
    root_.WriteFile("C/Output/.keep", "");
    InstallDriver();
    PORT_INFO_1W port{W(kPort)};
    ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&port), W(u"Local Port")));
    HANDLE h = AddTestPrinter();
    ASSERT_NE(h, nullptr) << GetLastError();
    // Nothing keeps this handle; a test opens its own with the access it wants to try.
    ClosePrinter(h);
  }

  // Static, so that a lambda without captures can call it and still convert to the plain function
  // pointer used by the paused-queue test. The caller owns the handle; null means failure, with
  // the reason in GetLastError.
  static HANDLE AddTestPrinter(const char16_t* comment = u"on the bench") {
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(kPrinter);
    info.pPortName = W(kPort);
    info.pDriverName = W(kDriver);
    info.pComment = W(comment);
    info.pLocation = W(u"lab");
    return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  }
  // Runs before root_ is destroyed, so jobs still being played finish while their files exist.
  void TearDown() override { EXPECT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000)); }

  // Only the driver and configuration files are given with a full path; the bare names are found
  // beside them in C:\Install. APD_COPY_ALL_FILES copies whatever the file times say, so a test
  // can rewrite a source file and call this again to have it installed.
  void InstallDriver() {
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = W(kDriver);
    d.pDriverPath = W(u"C:\\Install\\ZRTESTUM.DLL");
    d.pDataFile = W(u"ZRTEST.DAT");
    d.pConfigFile = W(u"C:\\Install\\ZRTESTUI.DLL");
    d.pHelpFile = W(u"ZRTEST.HLP");
    // A list of strings, each closed by a zero, with one more zero to end the list. The literal's
    // own terminator supplies that last one.
    d.pDependentFiles = W(u"ZRTEST.INI\0ZRTEST.CAP\0");
    d.pMonitorName = W(u"ZRTESTLM");
    d.pDefaultDataType = W(u"RAW");
    ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_ALL_FILES))
        << GetLastError();
  }

  // Asks for full access unless told otherwise; tests of ordinary users pass PRINTER_ACCESS_USE. A
  // failed open is reported but doesn't stop the test, and the result is then not a usable handle.
  // The caller closes it.
  HANDLE Open(ACCESS_MASK access = PRINTER_ALL_ACCESS) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(W(kPrinter), &h, &defaults));
    return h;
  }

  // Spools the bytes as one RAW document of one page and returns its job id with the document
  // still open. The caller has to finish it with EndDocPrinter or AbortPrinter, which lets tests
  // look at, or cancel, a job that is still being spooled.
  DWORD Print(HANDLE h, const std::string& bytes, DWORD chunk) {
    DOC_INFO_1W doc{W(u"test document"), nullptr, W(u"RAW")};
    DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    EXPECT_NE(job, 0u);
    EXPECT_TRUE(StartPagePrinter(h));
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      // The last piece may be shorter: 2500 bytes in chunks of 1000 go out as 1000, 1000 and 500.
      // An empty string gives a page without any write.
      DWORD n = DWORD(std::min<size_t>(chunk, bytes.size() - at)), written = 0;
      EXPECT_TRUE(WritePrinter(h, const_cast<char*>(bytes.data() + at), n, &written));
      EXPECT_EQ(written, n);
    }
    EXPECT_TRUE(EndPagePrinter(h));
    return job;
  }

  // Creating the root makes it the current one, which the API calls of the test then work on. As a
  // member it exists before SetUp and outlives TearDown.
  zrkv_test::TempSystemRoot root_;
};

TEST_F(Spooler, DriverFilesAreCopiedAndReportedInTheDriverDirectory) {
  for (const char* f : {"ZRTESTUM.DLL", "ZRTESTUI.DLL", "ZRTEST.DAT", "ZRTEST.HLP", "ZRTEST.INI", "ZRTEST.CAP"})
    EXPECT_EQ(root_.ReadFile(zrkv_test::Joined({kDriverDir, f})), std::string("contents of ") + f);
  HANDLE h = Open(PRINTER_ACCESS_USE);
  std::vector<BYTE> b = Query(GetDriverCall, h, 3);
  auto* d = reinterpret_cast<DRIVER_INFO_3W*>(b.data());
  EXPECT_EQ(d->cVersion, 3u);
  EXPECT_EQ(std::u16string(d->pName), kDriver);
  EXPECT_EQ(std::u16string(d->pEnvironment), u"Windows x64");
  EXPECT_EQ(std::u16string(d->pDriverPath), u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRTESTUM.DLL");
  EXPECT_EQ(std::u16string(d->pDataFile), u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRTEST.DAT");
  EXPECT_EQ(std::u16string(d->pConfigFile), u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRTESTUI.DLL");
  EXPECT_EQ(std::u16string(d->pHelpFile), u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRTEST.HLP");
  // The dependent files come back as one block. The first name ends at its zero, the second starts
  // one past it, and the character after the second name's zero must be the zero that ends the
  // list.
  std::u16string first(d->pDependentFiles);
  std::u16string second(d->pDependentFiles + first.size() + 1);
  EXPECT_EQ(first, u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRTEST.INI");
  EXPECT_EQ(second, u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRTEST.CAP");
  EXPECT_EQ(d->pDependentFiles[first.size() + 1 + second.size() + 1], u'\0');
  EXPECT_EQ(std::u16string(d->pMonitorName), u"ZRTESTLM");
  EXPECT_EQ(std::u16string(d->pDefaultDataType), u"RAW");

  // Installing again from the driver directory itself (file names only) keeps the files.
  InstallDriver();
  DWORD needed = 0, count = 0;
  EnumPrinterDriversW(nullptr, nullptr, 2, nullptr, 0, &needed, &count);
  std::vector<BYTE> all(needed);
  ASSERT_TRUE(EnumPrinterDriversW(nullptr, nullptr, 2, all.data(), needed, &needed, &count));
  // Installing under a name that already exists replaces the record, so the list still holds one
  // driver.
  EXPECT_EQ(count, 1u);

  BYTE dir[512];
  ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, dir, sizeof dir, &needed));
  EXPECT_EQ(std::u16string(reinterpret_cast<LPWSTR>(dir)), u"C:\\Windows\\System32\\spool\\drivers\\x64");
  EXPECT_FALSE(GetPrinterDriverW(h, W(u"Windows NT x86"), 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ENVIRONMENT));
  // Refused because the fixture's printer uses the driver. The settings test deletes the printer
  // first, and there the same call succeeds.
  EXPECT_FALSE(DeletePrinterDriverW(nullptr, nullptr, W(kDriver)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINTER_DRIVER_IN_USE));
  ClosePrinter(h);
}

// Sets access and modification time alike. Nanoseconds must stay between 0 and 999,999,999 for
// utimensat; the callers' base of 500,000,000 leaves room for their offsets either way.
void SetWriteTime(const std::string& hostPath, const timespec& when) {
  timespec times[2] = {when, when};
  ASSERT_EQ(utimensat(AT_FDCWD, hostPath.c_str(), times, 0), 0);
}

// Reads a file of the host itself and not of the temporary root. A file that can't be opened gives
// an empty string, so callers check for that before they install the bytes.
std::string HostBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Under APD_COPY_NEW_FILES a file is copied when the source is newer than the installed one, at
// the full precision of file times.
TEST_F(Spooler, NewFilesAreCopiedWhenNewerByAnyFraction) {
  // With the installed file at half past the second, the offsets put the source at .8, .5000002,
  // .5 and .2 of the same second. A comparison of whole seconds would see four equal times and
  // fail the first two cases; equal times must not copy.
  struct Case {
    long sourceLaterNs;
    bool copied;
  } cases[] = {{300'000'000, true}, {200, true}, {0, false}, {-300'000'000, false}};
  const std::string installed = root_.HostPath(zrkv_test::Joined({kDriverDir, "ZRTEST.INI"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sourceLaterNs);
    // The contents differ so that the final read tells which file won. Both files are written
    // before their times are set, because writing would itself change the modification time.
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRTEST.INI"}), "installed");
    root_.WriteFile("C/Install/ZRTEST.INI", "newer build");
    SetWriteTime(installed, {1'700'000'000, 500'000'000});
    SetWriteTime(root_.HostPath("C/Install/ZRTEST.INI"), {1'700'000'000, 500'000'000 + c.sourceLaterNs});
    DRIVER_INFO_3W d{};
    d.pName = W(kDriver);
    d.pDriverPath = W(u"C:\\Install\\ZRTESTUM.DLL");
    d.pDataFile = W(u"ZRTEST.DAT");
    d.pConfigFile = W(u"ZRTESTUI.DLL");
    d.pDependentFiles = W(u"ZRTEST.INI\0");
    ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_NEW_FILES));
    EXPECT_EQ(root_.ReadFile(zrkv_test::Joined({kDriverDir, "ZRTEST.INI"})), c.copied ? "newer build" : "installed");
  }
}

// An update that cannot be completed leaves the installed driver as it was: its files and its
// record, not a mixture of old and new.
TEST_F(Spooler, AFailedUpdateChangesNoFileAndNoRecord) {
  // Three source files get new contents, so that any file replaced before the failure would be
  // noticed.
  for (const char* f : {"ZRTESTUM.DLL", "ZRTESTUI.DLL", "ZRTEST.DAT"})
    root_.WriteFile(std::string("C/Install/") + f, std::string("new ") + f);
  DRIVER_INFO_3W d{};
  d.pName = W(kDriver);
  d.pDriverPath = W(u"C:\\Install\\ZRTESTUM.DLL");
  d.pDataFile = W(u"ZRTEST.DAT");
  d.pConfigFile = W(u"ZRTESTUI.DLL");
  // The missing file comes last. An installer that replaced files one by one as it met them would
  // have changed the others by the time it failed.
  d.pDependentFiles = W(u"ZRTEST.INI\0MISSING.CAP\0");
  d.pMonitorName = W(u"OTHER");
  EXPECT_FALSE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_ALL_FILES));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  for (const char* f : {"ZRTESTUM.DLL", "ZRTESTUI.DLL", "ZRTEST.DAT", "ZRTEST.INI"})
    EXPECT_EQ(root_.ReadFile(zrkv_test::Joined({kDriverDir, f})), std::string("contents of ") + f) << f;
  HANDLE h = Open(PRINTER_ACCESS_USE);
  std::vector<BYTE> b = Query(GetDriverCall, h, 3);
  auto* info = reinterpret_cast<DRIVER_INFO_3W*>(b.data());
  // The attempt named another monitor and no help file. Finding the old values of both shows that
  // the stored record was not partly overwritten.
  EXPECT_EQ(std::u16string(info->pMonitorName), u"ZRTESTLM");
  EXPECT_EQ(std::u16string(info->pHelpFile), u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRTEST.HLP");
  ClosePrinter(h);
  // Nothing of the attempt is left in the driver directory.
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\~*", &found);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE);
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
}

// Reinstalling a driver while a process has its module loaded: the installation succeeds, the
// loaded module keeps running on the image it was loaded from, and the next load gets the new one.
TEST_F(Spooler, ReinstallWhileTheDriverModuleIsLoaded) {
  // The two builds differ in what they export: the old one has TestModuleAdd, the new one has
  // InitializeMonitorEx instead. That is how the test tells which image is loaded at each step.
  const std::string oldBuild = HostBytes(ZRKV_TEST_MODULE_PATH);
  const std::string newBuild = HostBytes(ZRKV_TEST_LANGUAGE_MONITOR_PATH);
  ASSERT_FALSE(oldBuild.empty());
  ASSERT_FALSE(newBuild.empty());
  // The fixture's placeholder is plain text, which can't be loaded, so a real module is installed
  // over it first.
  root_.WriteFile("C/Install/ZRTESTUM.DLL", oldBuild);
  InstallDriver();
  HMODULE module = LoadLibraryW(u"ZRTESTUM.DLL");
  ASSERT_NE(module, nullptr) << GetLastError();
  using AddProc = int (*)(int, int);
  // The step through void (*)() keeps GCC's cast-function-type warning quiet, since it accepts
  // that type as a go-between for unrelated function types.
  auto add = reinterpret_cast<AddProc>(reinterpret_cast<void (*)()>(GetProcAddress(module, "TestModuleAdd")));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);

  root_.WriteFile("C/Install/ZRTESTUM.DLL", newBuild);
  DRIVER_INFO_3W d{};
  d.pName = W(kDriver);
  d.pDriverPath = W(u"C:\\Install\\ZRTESTUM.DLL");
  d.pDataFile = W(u"ZRTEST.DAT");
  d.pConfigFile = W(u"ZRTESTUI.DLL");
  d.pMonitorName = W(u"ZRTESTLM");
  // The source was rewritten after the installed copy was made, so it counts as newer and is
  // copied under APD_COPY_NEW_FILES.
  ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_NEW_FILES)) << GetLastError();
  // Runs code of the old image after its file has been replaced. Writing the new bytes into the
  // same file could have changed the code under the running module.
  EXPECT_EQ(add(4, 5), 9);
  // Compared as a plain condition, so that a mismatch doesn't print two whole binaries.
  EXPECT_TRUE(root_.ReadFile(zrkv_test::Joined({kDriverDir, "ZRTESTUM.DLL"})) == newBuild);
  // The old module must be released before the next load; a module that is still loaded would
  // simply be handed out again.
  EXPECT_TRUE(FreeLibrary(module));

  module = LoadLibraryW(u"ZRTESTUM.DLL");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetProcAddress(module, "TestModuleAdd"), nullptr);
  EXPECT_NE(GetProcAddress(module, "InitializeMonitorEx"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(Spooler, DriverFileAndMonitorNamesMustBePlain) {
  // A name is judged as it is written and not after it is resolved:
  // C:\Install\..\Install\ZRTEST.DAT would lead to a real file, yet it is refused. The last case
  // has a plain name and fails only because the file isn't there, which keeps the two errors
  // apart.
  struct Case {
    const char16_t* dataFile;
    const char16_t* dependents;
    const char16_t* monitor;
    DWORD error;
  } cases[] = {
      {u"..\\ZRTEST.DAT", u"", u"", ERROR_INVALID_NAME},
      {u"sub\\ZRTEST.DAT", u"", u"", ERROR_INVALID_NAME},
      {u"C:\\Install\\..\\Install\\ZRTEST.DAT", u"", u"", ERROR_INVALID_NAME},
      {u"ZRTEST.DAT", u"..\0", u"", ERROR_INVALID_NAME},
      {u"ZRTEST.DAT", u"", u"C:\\Windows\\evil", ERROR_INVALID_NAME},
      {u"MISSING.DAT", u"", u"", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    DRIVER_INFO_3W d{};
    d.pName = W(u"Other Driver");
    d.pDriverPath = W(u"C:\\Install\\ZRTESTUM.DLL");
    d.pDataFile = W(c.dataFile);
    d.pConfigFile = W(u"ZRTESTUI.DLL");
    d.pDependentFiles = W(c.dependents);
    d.pMonitorName = W(c.monitor);
    EXPECT_FALSE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_ALL_FILES));
    // Only the first four characters of the data file's name go into the message, so a name added
    // to the table needs at least four.
    EXPECT_EQ(GetLastError(), c.error) << std::string(c.dataFile, c.dataFile + 4);
  }
  DRIVER_INFO_3W d{};
  // Level 4 can be read, as the next tests show, but not added. Both calls pass the same empty
  // record, so the differing errors show that the level is judged apart from the contents.
  EXPECT_FALSE(AddPrinterDriverExW(nullptr, 4, reinterpret_cast<LPBYTE>(&d), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
  EXPECT_FALSE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// Every level answers the size query, refuses a buffer one byte short, and packs its strings
// inside the caller's buffer.
TEST_F(Spooler, GetCallsFollowTheBufferProtocolAtEveryLevel) {
  HANDLE h = Open();
  std::vector<BYTE> devmode = MakeDevmode(40, 3);
  PRINTER_INFO_8W eight{reinterpret_cast<LPDEVMODEW>(devmode.data())};
  // Levels 8 and 9 hold nothing but a devmode pointer. Without a stored devmode they would need no
  // more than the fixed record, and the check that more is needed would fail. One record serves
  // both calls because the two structures have the same layout.
  ASSERT_TRUE(SetPrinterW(h, 8, reinterpret_cast<LPBYTE>(&eight), 0));
  ASSERT_TRUE(SetPrinterW(h, 9, reinterpret_cast<LPBYTE>(&eight), 0));
  struct Case {
    bool driver;
    DWORD level;
    size_t fixed;
    size_t pointersEnd;  // the pointers of the record lie before this offset
    // False only for level 7, whose single pointer is null here, so the size needed is exactly
    // that of the fixed record.
    bool strings = true;
  } cases[] = {{false, 1, sizeof(PRINTER_INFO_1W), 32}, {false, 2, sizeof(PRINTER_INFO_2W), 104},
               {false, 4, sizeof(PRINTER_INFO_4W), 16}, {false, 5, sizeof(PRINTER_INFO_5W), 16},
               {false, 7, sizeof(PRINTER_INFO_7W), 8, false},
               {false, 8, sizeof(PRINTER_INFO_8W), 8},  {false, 9, sizeof(PRINTER_INFO_9W), 8},
               {true, 1, sizeof(DRIVER_INFO_1W), 8},    {true, 2, sizeof(DRIVER_INFO_2W), 48},
               {true, 3, sizeof(DRIVER_INFO_3W), 80},   {true, 4, sizeof(DRIVER_INFO_4W), 88},
               {true, 5, sizeof(DRIVER_INFO_5W), 48},   {true, 6, sizeof(DRIVER_INFO_6W), 136},
               {true, 8, sizeof(DRIVER_INFO_8W), 184}};
  for (const auto& c : cases) {
    auto call = c.driver ? GetDriverCall : GetPrinterCall;
    SCOPED_TRACE(testing::Message() << (c.driver ? "driver level " : "printer level ") << c.level);
    DWORD needed = 0;
    EXPECT_FALSE(call(h, c.level, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    if (c.strings)
      EXPECT_GT(needed, c.fixed);
    else
      EXPECT_EQ(needed, c.fixed);
    // The 16 extra bytes are a guard the call isn't told about. If 200 bytes are needed, the
    // vector has 216, and bytes 200 to 215 must still be 0xCC afterwards.
    std::vector<BYTE> buffer(needed + 16, 0xCC);
    DWORD again = 0;
    EXPECT_FALSE(call(h, c.level, buffer.data(), needed - 1, &again));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(again, needed);
    EXPECT_EQ(buffer[0], 0xCC) << "a refused call writes nothing";
    ASSERT_TRUE(call(h, c.level, buffer.data(), needed, &again));
    for (size_t i = needed; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCC) << "overrun";
    // Every pointer in the fixed record points into the buffer.
    for (size_t off = 8 * (c.driver && c.level > 1); off + 8 <= c.pointersEnd; off += 8) {
      uintptr_t p;
      memcpy(&p, buffer.data() + off, 8);
      // Anything that fits in 32 bits is taken for a null pointer or for a number lying among the
      // pointers, such as the flags at offset 0 of PRINTER_INFO_1W. Larger values must point past
      // the fixed record and before the end of the size asked for.
      if (p > 0xFFFFFFFFu) {
        EXPECT_GE(p, uintptr_t(buffer.data() + c.fixed));
        EXPECT_LT(p, uintptr_t(buffer.data() + needed));
      }
    }
  }
  DWORD needed = 0;
  for (DWORD level : {3u, 10u}) {
    EXPECT_FALSE(GetPrinterW(h, level, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
  }
  std::vector<BYTE> seven = Query(GetPrinterCall, h, 7);
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_7W*>(seven.data())->pszObjectGUID, nullptr);
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_7W*>(seven.data())->dwAction, DWORD(DSPRINT_UNPUBLISH));
  for (DWORD level : {7u, 9u}) {
    EXPECT_FALSE(GetPrinterDriverW(h, nullptr, level, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
  }
  // Without a place to store the size the protocol can't work, so this is a parameter error and
  // not a buffer that is too small.
  EXPECT_FALSE(GetPrinterW(h, 2, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  ClosePrinter(h);
}

// The longer driver levels repeat what level 3 says of the installed driver, in their own
// layouts, alone and in a list.
TEST_F(Spooler, DriverLevelsFourToEightCarryTheInstalledRecord) {
  HANDLE h = Open(PRINTER_ACCESS_USE);
  std::vector<BYTE> b3 = Query(GetDriverCall, h, 3);
  const auto* d3 = reinterpret_cast<const DRIVER_INFO_3W*>(b3.data());
  // Splits a block of zero-terminated strings, stepping over each name and its zero until it meets
  // an empty one. A, zero, B, zero, zero gives two names; a null pointer gives none.
  auto list = [](LPCWSTR p) {
    std::vector<std::u16string> names;
    for (; p && *p; p += std::u16string(p).size() + 1) names.emplace_back(p);
    return names;
  };
  struct Case {
    DWORD level;
    size_t fixed;
  } cases[] = {{4, sizeof(DRIVER_INFO_4W)}, {5, sizeof(DRIVER_INFO_5W)}, {6, sizeof(DRIVER_INFO_6W)},
               {8, sizeof(DRIVER_INFO_8W)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level);
    std::vector<BYTE> one = Query(GetDriverCall, h, c.level);
    DWORD needed = 0, count = 0;
    EXPECT_FALSE(EnumPrinterDriversW(nullptr, nullptr, c.level, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> all(needed);
    ASSERT_TRUE(EnumPrinterDriversW(nullptr, nullptr, c.level, all.data(), needed, &needed, &count));
    ASSERT_EQ(count, 1u);
    // A list of one driver takes as many bytes as the single record, strings included.
    EXPECT_EQ(needed, one.size());
    for (const BYTE* record : {one.data(), all.data()}) {
      // The levels in the table begin with the same fields as level 2, so that shorter type can
      // read the common start of each.
      const auto* d = reinterpret_cast<const DRIVER_INFO_2W*>(record);
      EXPECT_EQ(d->cVersion, 3u);
      EXPECT_EQ(std::u16string(d->pName), kDriver);
      EXPECT_EQ(std::u16string(d->pEnvironment), u"Windows x64");
      EXPECT_EQ(std::u16string(d->pDriverPath), d3->pDriverPath);
      EXPECT_EQ(std::u16string(d->pDataFile), d3->pDataFile);
      EXPECT_EQ(std::u16string(d->pConfigFile), d3->pConfigFile);
      // Level 5 goes its own way after the configuration file: it has attributes where the others
      // have the help file. It must leave the loop here, before the record is read as level 4.
      if (c.level == 5) {
        const auto* d5 = reinterpret_cast<const DRIVER_INFO_5W*>(record);
        EXPECT_EQ(d5->dwDriverAttributes, DWORD(DRIVER_USERMODE));
        continue;
      }
      // Levels 6 and 8 begin with the whole of level 4, so these checks hold for them too.
      const auto* d4 = reinterpret_cast<const DRIVER_INFO_4W*>(record);
      EXPECT_EQ(std::u16string(d4->pHelpFile), d3->pHelpFile);
      EXPECT_EQ(list(d4->pDependentFiles), list(d3->pDependentFiles));
      EXPECT_EQ(list(d4->pDependentFiles).size(), 2u);
      EXPECT_EQ(std::u16string(d4->pMonitorName), u"ZRTESTLM");
      EXPECT_EQ(std::u16string(d4->pDefaultDataType), u"RAW");
      EXPECT_EQ(d4->pszzPreviousNames, nullptr);
      if (c.level == 8) {
        const auto* d8 = reinterpret_cast<const DRIVER_INFO_8W*>(record);
        EXPECT_EQ(d8->pszMfgName, nullptr);
        EXPECT_EQ(d8->pszzCoreDriverDependencies, nullptr);
        EXPECT_EQ(d8->dwlMinInboxDriverVerVersion, 0u);
      }
    }
  }
  ClosePrinter(h);
}

// Level 3 links each job to the one after it in the queue; level 4 is level 2 with the size's
// high half.
TEST_F(Spooler, JobLevelsGiveTheQueueOrderAndTheWholeSize) {
  HANDLE h = Open();
  // Pausing first keeps both jobs in the queue while they are examined; otherwise they could be
  // printed and gone before the calls below.
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  DWORD first = Print(h, Pattern(1000), 1000);
  ASSERT_TRUE(EndDocPrinter(h));
  DWORD second = Print(h, Pattern(2500), 1000);
  ASSERT_TRUE(EndDocPrinter(h));

  struct Case {
    DWORD job, next;
  } cases[] = {{first, second}, {second, 0}};
  for (const auto& c : cases) {
    JOB_INFO_3 three{};
    DWORD needed = 0;
    EXPECT_FALSE(GetJobW(h, c.job, 3, reinterpret_cast<LPBYTE>(&three), sizeof three - 1, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // Level 3 has no strings, so the size needed is exactly the structure's.
    EXPECT_EQ(needed, sizeof three);
    ASSERT_TRUE(GetJobW(h, c.job, 3, reinterpret_cast<LPBYTE>(&three), sizeof three, &needed));
    EXPECT_EQ(three.JobId, c.job);
    EXPECT_EQ(three.NextJobId, c.next);
  }
  DWORD needed = 0, count = 9;
  EXPECT_FALSE(EnumJobsW(h, 0, 10, 3, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, 2 * sizeof(JOB_INFO_3));
  JOB_INFO_3 listed[2] = {};
  ASSERT_TRUE(EnumJobsW(h, 0, 10, 3, reinterpret_cast<LPBYTE>(listed), sizeof listed, &needed, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(listed[0].JobId, first);
  EXPECT_EQ(listed[0].NextJobId, second);
  EXPECT_EQ(listed[1].JobId, second);
  EXPECT_EQ(listed[1].NextJobId, 0u);
  ASSERT_TRUE(EnumJobsW(h, 0, 1, 3, reinterpret_cast<LPBYTE>(listed), sizeof listed, &needed, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(listed[0].NextJobId, second) << "the next job is the queue's, listed or not";

  EXPECT_FALSE(GetJobW(h, second, 4, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> b(needed + 8, 0xCC);
  DWORD again = 0;
  EXPECT_FALSE(GetJobW(h, second, 4, b.data(), needed - 1, &again));
  EXPECT_EQ(again, needed);
  ASSERT_TRUE(GetJobW(h, second, 4, b.data(), needed, &again));
  EXPECT_EQ(b[needed], 0xCC) << "overrun";
  const auto* j4 = reinterpret_cast<const JOB_INFO_4W*>(b.data());
  EXPECT_EQ(j4->JobId, second);
  // Positions count from 1, so the second job in the queue is at 2.
  EXPECT_EQ(j4->Position, 2u);
  EXPECT_EQ(std::u16string(j4->pDocument), u"test document");
  EXPECT_EQ(std::u16string(j4->pDriverName), kDriver);
  // The size counts the bytes written, 1000 + 1000 + 500, and the single page is the one Print
  // opened.
  EXPECT_EQ(j4->Size, 2500u);
  EXPECT_EQ(j4->SizeHigh, 0);
  EXPECT_EQ(j4->TotalPages, 1u);

  for (DWORD level : {0u, 5u}) {
    EXPECT_FALSE(GetJobW(h, first, level, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
  }
  // Level 4 is accepted for a single job, as above, but not for a list.
  for (DWORD level : {4u, 5u}) {
    EXPECT_FALSE(EnumJobsW(h, 0, 10, level, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
  }
  // Both jobs are deleted before the queue is resumed, so nothing prints and TearDown finds the
  // spooler idle.
  ASSERT_TRUE(SetJobW(h, first, 0, nullptr, JOB_CONTROL_DELETE));
  ASSERT_TRUE(SetJobW(h, second, 0, nullptr, JOB_CONTROL_DELETE));
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
  ClosePrinter(h);
}

TEST_F(Spooler, PrinterSettingsReadBackAndEnumerate) {
  HANDLE h = Open();
  std::vector<BYTE> b = Query(GetPrinterCall, h, 2);
  auto* p = reinterpret_cast<PRINTER_INFO_2W*>(b.data());
  EXPECT_EQ(p->pServerName, nullptr);
  EXPECT_EQ(std::u16string(p->pPrinterName), kPrinter);
  EXPECT_EQ(std::u16string(p->pPortName), kPort);
  EXPECT_EQ(std::u16string(p->pDriverName), kDriver);
  EXPECT_EQ(std::u16string(p->pComment), u"on the bench");
  EXPECT_EQ(std::u16string(p->pPrintProcessor), u"winprint");
  EXPECT_EQ(std::u16string(p->pDatatype), u"RAW");
  // Nothing has chosen a default printer: the only printer there is gets the default bit by
  // itself.
  EXPECT_EQ(p->Attributes & (PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_DEFAULT),
            DWORD(PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_DEFAULT));
  EXPECT_EQ(p->pDevMode, nullptr);

  PRINTER_INFO_5W five{W(kPrinter), W(kPort), PRINTER_ATTRIBUTE_LOCAL, 20, 60};
  ASSERT_TRUE(SetPrinterW(h, 5, reinterpret_cast<LPBYTE>(&five), 0));
  // The vector is assigned again here, so p above no longer points at a live record.
  b = Query(GetPrinterCall, h, 5);
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_5W*>(b.data())->TransmissionRetryTimeout, 60u);

  // Status: pause from the user, bits from a monitor, both visible.
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  // With this command the pointer argument carries the status bits themselves and isn't followed.
  ASSERT_TRUE(SetPrinterW(h, 0, reinterpret_cast<LPBYTE>(ULONG_PTR(PRINTER_STATUS_TONER_LOW)),
                          PRINTER_CONTROL_SET_STATUS));
  b = Query(GetPrinterCall, h, 2);
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2W*>(b.data())->Status,
            DWORD(PRINTER_STATUS_PAUSED | PRINTER_STATUS_TONER_LOW));
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
  EXPECT_FALSE(SetPrinterW(h, 0, nullptr, 77));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_COMMAND));

  DWORD needed = 0, count = 0;
  EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> all(needed);
  ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, all.data(), needed, &needed, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_2W*>(all.data())->pPrinterName), kPrinter);

  WCHAR name[64];
  DWORD cch = 3;
  EXPECT_FALSE(GetDefaultPrinterW(name, &cch));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  // The count includes the terminating zero: 12 characters and the zero make 13. The failed call
  // leaves that number in cch, which the next call uses as its size.
  EXPECT_EQ(cch, DWORD(std::u16string_view(kPrinter).size() + 1));
  ASSERT_TRUE(GetDefaultPrinterW(name, &cch));
  EXPECT_EQ(std::u16string(name), kPrinter);
  EXPECT_FALSE(SetDefaultPrinterW(u"Nobody"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));

  ASSERT_TRUE(DeletePrinter(h));
  // Deleting the printer doesn't release the handle, which still has to be closed.
  ClosePrinter(h);
  EXPECT_FALSE(OpenPrinterW(W(kPrinter), &h, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  EXPECT_FALSE(GetDefaultPrinterW(name, &cch));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // No printer uses the driver any more, so it can now be removed.
  EXPECT_TRUE(DeletePrinterDriverW(nullptr, nullptr, W(kDriver)));
}

// Print processors: their folder, the list (winprint always in it), installation from a file
// already in the folder, a printer choosing one, and removal of one no printer uses.
TEST_F(Spooler, PrintProcessorsAreInstalledChosenAndRemoved) {
  // Sorted by character code, so the order of enumeration doesn't matter. Capitals come before
  // small letters, which is why ZRTESTPP is expected ahead of winprint.
  auto names = [] {
    DWORD needed = 0, count = 0;
    EnumPrintProcessorsW(nullptr, nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> b(needed);
    std::vector<std::u16string> out;
    if (EnumPrintProcessorsW(nullptr, nullptr, 1, b.data(), needed, &needed, &count))
      for (DWORD i = 0; i < count; ++i) out.emplace_back(reinterpret_cast<PRINTPROCESSOR_INFO_1W*>(b.data())[i].pName);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(), std::vector<std::u16string>{u"winprint"});
  WCHAR dir[MAX_PATH];
  DWORD needed = 0;
  // The size given here is in bytes, so 4 has room for two characters.
  EXPECT_FALSE(GetPrintProcessorDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), 4, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_TRUE(GetPrintProcessorDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &needed));
  EXPECT_EQ(std::u16string(dir), u"C:\\Windows\\System32\\spool\\prtprocs\\x64");
  // The path has 38 characters, so with its zero the answer is 39 * 2 = 78 bytes.
  EXPECT_EQ(needed, DWORD((std::u16string(dir).size() + 1) * 2));

  EXPECT_FALSE(AddPrintProcessorW(nullptr, nullptr, W(u"ZRTESTPP.DLL"), W(u"ZRTESTPP")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND)) << "the file is copied there first";
  // The contents are mere text: registering a processor needs the file to be there, not to be
  // loadable.
  root_.WriteFile("C/Windows/System32/spool/prtprocs/x64/ZRTESTPP.DLL", "processor");
  EXPECT_FALSE(AddPrintProcessorW(nullptr, nullptr, W(u"..\\ZRTESTPP.DLL"), W(u"ZRTESTPP")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(AddPrintProcessorW(nullptr, nullptr, W(u"ZRTESTPP.DLL"), W(u"ZRTESTPP")));
  // Names are compared without regard to case, so this spelling is the one already installed.
  EXPECT_FALSE(AddPrintProcessorW(nullptr, nullptr, W(u"ZRTESTPP.DLL"), W(u"zrtestpp")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED));
  EXPECT_EQ(names(), (std::vector<std::u16string>{u"ZRTESTPP", u"winprint"}));

  HANDLE h = Open();
  std::vector<BYTE> b = Query(GetPrinterCall, h, 2);
  auto* p = reinterpret_cast<PRINTER_INFO_2W*>(b.data());
  p->pPrintProcessor = W(u"No such processor");
  EXPECT_FALSE(SetPrinterW(h, 2, b.data(), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PRINTPROCESSOR));
  // The printer finds the processor despite the small letters, and reads back with the spelling it
  // was installed under.
  p->pPrintProcessor = W(u"zrtestpp");
  ASSERT_TRUE(SetPrinterW(h, 2, b.data(), 0));
  b = Query(GetPrinterCall, h, 2);
  EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_2W*>(b.data())->pPrintProcessor), u"ZRTESTPP");

  EXPECT_FALSE(DeletePrintProcessorW(nullptr, nullptr, W(u"ZRTESTPP")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CAN_NOT_COMPLETE)) << "a printer still uses it";
  EXPECT_FALSE(DeletePrintProcessorW(nullptr, nullptr, W(u"winprint")));
  ASSERT_TRUE(DeletePrinter(h));
  ClosePrinter(h);
  // The printer that used the processor is gone, so this refusal can only come from the missing
  // administrator right. With the right restored, the same call succeeds.
  ZrkvSetPrinterAdministrator(FALSE);
  EXPECT_FALSE(DeletePrintProcessorW(nullptr, nullptr, W(u"ZRTESTPP")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  ZrkvSetPrinterAdministrator(TRUE);
  EXPECT_TRUE(DeletePrintProcessorW(nullptr, nullptr, W(u"ZRTESTPP")));
  EXPECT_FALSE(DeletePrintProcessorW(nullptr, nullptr, W(u"ZRTESTPP")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PRINTPROCESSOR));
  EXPECT_EQ(names(), std::vector<std::u16string>{u"winprint"});
}

TEST_F(Spooler, PrinterDataRoundTripsWithTheSizeProtocol) {
  HANDLE h = Open();
  DWORD dword = 0x12345678;
  const char16_t text[] = u"ZRKVCMSC.DLL";
  BYTE blob[300];
  // The value wraps after 255, so byte 299 holds 43. All byte values occur in the blob, zero
  // included.
  for (int i = 0; i < 300; ++i) blob[i] = BYTE(i);
  ASSERT_EQ(SetPrinterDataW(h, W(u"PrinterData"), REG_DWORD, reinterpret_cast<LPBYTE>(&dword), 4), 0u);
  ASSERT_EQ(SetPrinterDataW(h, W(u"ColorModule"), REG_SZ, (LPBYTE)text, sizeof text), 0u);
  ASSERT_EQ(SetPrinterDataW(h, W(u"Table"), REG_BINARY, blob, sizeof blob), 0u);

  DWORD type = 0, needed = 0;
  // The printer data calls return their error directly and not through GetLastError. Too small a
  // buffer is ERROR_MORE_DATA here, where the record calls say ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetPrinterDataW(h, W(u"Table"), &type, nullptr, 0, &needed), DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 300u);
  BYTE out[300];
  EXPECT_EQ(GetPrinterDataW(h, W(u"Table"), &type, out, 299, &needed), DWORD(ERROR_MORE_DATA));
  ASSERT_EQ(GetPrinterDataW(h, W(u"Table"), &type, out, 300, &needed), 0u);
  EXPECT_EQ(type, DWORD(REG_BINARY));
  EXPECT_EQ(memcmp(out, blob, 300), 0);
  DWORD back = 0;
  ASSERT_EQ(GetPrinterDataW(h, W(u"PrinterData"), &type, reinterpret_cast<LPBYTE>(&back), 4, &needed), 0u);
  EXPECT_EQ(back, dword);
  EXPECT_EQ(GetPrinterDataW(h, W(u"Missing"), &type, out, 300, &needed), DWORD(ERROR_FILE_NOT_FOUND));
  // The plain calls and the Ex calls on "PrinterDriverData" are one store.
  ASSERT_EQ(GetPrinterDataExW(h, u"PrinterDriverData", u"ColorModule", &type, out, 300, &needed), 0u);
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), text);

  // Enumeration: the largest sizes first, then each value; a short name buffer says more data.
  DWORD nameBytes = 0, dataBytes = 0;
  ASSERT_EQ(EnumPrinterDataW(h, 0, nullptr, 0, &nameBytes, &type, nullptr, 0, &dataBytes), 0u);
  // The longest name has 11 characters, and the size counts its zero: 12 * 2 = 24 bytes. The
  // largest data is the 300-byte blob.
  EXPECT_EQ(nameBytes, DWORD(sizeof(u"ColorModule")));
  EXPECT_EQ(dataBytes, 300u);
  std::vector<std::u16string> names;
  // There is no count to loop to; the enumeration ends at ERROR_NO_MORE_ITEMS, and any other error
  // ends the test.
  for (DWORD i = 0;; ++i) {
    WCHAR name[64];
    DWORD rc = EnumPrinterDataW(h, i, name, sizeof name, &nameBytes, &type, out, sizeof out, &dataBytes);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, 0u);
    names.emplace_back(name);
  }
  EXPECT_EQ(names.size(), 3u);
  WCHAR tiny[2];
  EXPECT_EQ(EnumPrinterDataW(h, 0, tiny, sizeof tiny, &nameBytes, &type, out, sizeof out, &dataBytes),
            DWORD(ERROR_MORE_DATA));

  DWORD cb = 0, n = 0;
  EXPECT_EQ(EnumPrinterDataExW(h, u"PrinterDriverData", nullptr, 0, &cb, &n), DWORD(ERROR_MORE_DATA));
  std::vector<BYTE> values(cb);
  ASSERT_EQ(EnumPrinterDataExW(h, u"PrinterDriverData", values.data(), cb, &cb, &n), 0u);
  ASSERT_EQ(n, 3u);
  // One buffer holds everything: the array of records first, with pointers to names and data
  // elsewhere in the same buffer. The order of the values isn't assumed, so the blob is looked up
  // by name.
  auto* v = reinterpret_cast<PRINTER_ENUM_VALUESW*>(values.data());
  for (DWORD i = 0; i < n; ++i)
    if (std::u16string(v[i].pValueName) == u"Table") {
      EXPECT_EQ(v[i].dwType, DWORD(REG_BINARY));
      ASSERT_EQ(v[i].cbData, 300u);
      EXPECT_EQ(memcmp(v[i].pData, blob, 300), 0);
    }

  // Other keys of the printer, and deletion.
  ASSERT_EQ(SetPrinterDataExW(h, u"DsSpooler", u"shortServerName", REG_SZ, (LPBYTE)text, sizeof text), 0u);
  // The plain calls look only under PrinterDriverData, so a value stored under another key isn't
  // found by them.
  EXPECT_EQ(GetPrinterDataW(h, W(u"shortServerName"), &type, out, 300, &needed), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(EnumPrinterDataExW(h, u"NoSuchKey", nullptr, 0, &cb, &n), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(DeletePrinterDataW(h, W(u"Table")), 0u);
  EXPECT_EQ(DeletePrinterDataW(h, W(u"Table")), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(DeletePrinterDataExW(h, u"DsSpooler", u"shortServerName"), 0u);
  EXPECT_EQ(GetPrinterDataExW(h, u"", u"x", &type, out, 300, &needed), DWORD(ERROR_INVALID_PARAMETER));
  ClosePrinter(h);
}

// Key names are checked as the registry checks a key path; none reaches the printer's own record.
TEST_F(Spooler, PrinterDataKeyNamesNeverReachThePrintersRecord) {
  HANDLE h = Open();
  const DWORD paused = PRINTER_STATUS_PAUSED;
  // One character more than the 255 the registry allows in a key name. The string must outlive the
  // table, which keeps only a pointer into it.
  const std::u16string longName(256, u'k');
  // Two errors are told apart: a leading backslash is a bad path, while an empty part, a trailing
  // backslash or too long a part is a bad parameter.
  const struct {
    const char16_t* key;
    DWORD error;
  } bad[] = {
      {u"\\", ERROR_BAD_PATHNAME},          {u"\\PrinterDriverData", ERROR_BAD_PATHNAME},
      {u"", ERROR_INVALID_PARAMETER},       {u"PrinterDriverData\\", ERROR_INVALID_PARAMETER},
      {u"DsSpooler\\\\x", ERROR_INVALID_PARAMETER}, {longName.c_str(), ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key)).substr(0, 20));
    // The value names are chosen for what they would do in the printer's own record: Status would
    // pause the printer, and deleting Port would take its port away. The checks after the loop
    // look at exactly those two.
    EXPECT_EQ(SetPrinterDataExW(h, c.key, u"Status", REG_DWORD, (LPBYTE)&paused, 4), c.error);
    EXPECT_EQ(DeletePrinterDataExW(h, c.key, u"Port"), c.error);
    DWORD type = 0, needed = 0, cb = 0, n = 0;
    BYTE out[64];
    EXPECT_EQ(GetPrinterDataExW(h, c.key, u"Port", &type, out, sizeof out, &needed), c.error);
    EXPECT_EQ(EnumPrinterDataExW(h, c.key, nullptr, 0, &cb, &n), c.error);
  }
  // The printer is as it was: not paused, its port still there.
  DWORD needed = 0;
  GetPrinterW(h, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetPrinterW(h, 2, buffer.data(), needed, &needed));
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  EXPECT_EQ(info->Status & PRINTER_STATUS_PAUSED, 0u);
  ASSERT_NE(info->pPortName, nullptr);
  EXPECT_EQ(std::u16string(info->pPortName), std::u16string(kPort));
  // A nested key name is fine.
  EXPECT_EQ(SetPrinterDataExW(h, u"DsSpooler\\Sub", u"x", REG_DWORD, (LPBYTE)&paused, 4), 0u);
  ClosePrinter(h);
}

TEST_F(Spooler, DevmodesAtLevels2_8And9) {
  HANDLE h = Open();
  // The two devmodes differ in size and fill, so mixing them up can't go unnoticed. Levels 2 and 8
  // must both return the global one, level 9 the user's own.
  std::vector<BYTE> global = MakeDevmode(1512, 7), user = MakeDevmode(8, 9);
  PRINTER_INFO_8W eight{reinterpret_cast<LPDEVMODEW>(global.data())};
  PRINTER_INFO_9W nine{reinterpret_cast<LPDEVMODEW>(user.data())};
  ASSERT_TRUE(SetPrinterW(h, 8, reinterpret_cast<LPBYTE>(&eight), 0));
  ASSERT_TRUE(SetPrinterW(h, 9, reinterpret_cast<LPBYTE>(&nine), 0));

  std::vector<BYTE> b2 = Query(GetPrinterCall, h, 2), b8 = Query(GetPrinterCall, h, 8),
                    b9 = Query(GetPrinterCall, h, 9);
  const DEVMODEW* d2 = reinterpret_cast<PRINTER_INFO_2W*>(b2.data())->pDevMode;
  const DEVMODEW* d8 = reinterpret_cast<PRINTER_INFO_8W*>(b8.data())->pDevMode;
  const DEVMODEW* d9 = reinterpret_cast<PRINTER_INFO_9W*>(b9.data())->pDevMode;
  ASSERT_TRUE(d2 && d8 && d9);
  EXPECT_EQ(memcmp(d2, global.data(), global.size()), 0);
  EXPECT_EQ(memcmp(d8, global.data(), global.size()), 0);
  EXPECT_EQ(memcmp(d9, user.data(), user.size()), 0);
  // The devmode is packed behind the fixed record, and a caller reads it as a structure, so it
  // must start on an eight-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d8) % 8, 0u);

  // A stored devmode whose header does not account for its bytes is not handed out.
  {
    // Written straight into the registry, because SetPrinterW checks a devmode before it stores
    // it, as the end of this test shows.
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            u"System\\CurrentControlSet\\Control\\Print\\Printers\\Test Printer", 0,
                            KEY_ALL_ACCESS, &key),
              0);
    std::vector<BYTE> broken = global;
    // The header now claims 4000 private bytes where only 1512 are stored. Copying by the header
    // would read past the end of the value.
    reinterpret_cast<DEVMODEW*>(broken.data())->dmDriverExtra = 4000;
    RegSetValueExW(key, u"Default DevMode", 0, REG_BINARY, broken.data(), DWORD(broken.size()));
    RegCloseKey(key);
  }
  b8 = Query(GetPrinterCall, h, 8);
  // The call itself still succeeds; only the pointer is null. The earlier d8 is gone with the old
  // contents of b8.
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_8W*>(b8.data())->pDevMode, nullptr);

  std::vector<BYTE> bad = MakeDevmode(0, 1);
  // A public part of 20 bytes is too short to be a devmode, so it is refused when set and never
  // gets stored.
  reinterpret_cast<DEVMODEW*>(bad.data())->dmSize = 20;
  eight.pDevMode = reinterpret_cast<LPDEVMODEW>(bad.data());
  EXPECT_FALSE(SetPrinterW(h, 8, reinterpret_cast<LPBYTE>(&eight), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  ClosePrinter(h);
}

TEST_F(Spooler, HandlesWithoutAdministerCannotChangeThePrinter) {
  HANDLE h = Open(PRINTER_ACCESS_USE);
  std::vector<BYTE> b = Query(GetPrinterCall, h, 2);
  std::vector<BYTE> devmode = MakeDevmode(16, 2);
  PRINTER_INFO_8W eight{reinterpret_cast<LPDEVMODEW>(devmode.data())};
  for (DWORD level : {0u, 2u, 5u, 8u}) {
    // At level 5 the buffer still holds a level 2 record, so the refusal has to come from the
    // handle's access before the contents matter.
    EXPECT_FALSE(SetPrinterW(h, level, level == 8 ? reinterpret_cast<LPBYTE>(&eight) : b.data(),
                             level == 0 ? PRINTER_CONTROL_PAUSE : 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << level;
  }
  DWORD value = 1, type = 0, needed = 0;
  EXPECT_EQ(SetPrinterDataW(h, W(u"X"), REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SetPrinterDataExW(h, u"DsDriver", u"X", REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4),
            DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(DeletePrinterDataW(h, W(u"X")), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeletePrinter(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // The user's own devmode and reading stay open to the user.
  EXPECT_TRUE(SetPrinterW(h, 9, reinterpret_cast<LPBYTE>(&eight), 0));
  // Not found, rather than denied, shows two things: reading is allowed, and the refused writes
  // above stored nothing.
  EXPECT_EQ(GetPrinterDataW(h, W(u"X"), &type, nullptr, 0, &needed), DWORD(ERROR_FILE_NOT_FOUND));
  ClosePrinter(h);

  // GENERIC_ALL maps to full access.
  HANDLE full = Open(GENERIC_ALL);
  EXPECT_EQ(SetPrinterDataW(full, W(u"X"), REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4), 0u);
  ClosePrinter(full);
}

TEST_F(Spooler, BadNamesAndHandlesGiveWindowsErrors) {
  HANDLE h = nullptr;
  for (const char16_t* name : {u"Nobody", u"a\\b", u"Test Printer,winspool"}) {
    EXPECT_FALSE(OpenPrinterW(W(name), &h, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  }
  h = Open();
  ASSERT_TRUE(ClosePrinter(h));
  DWORD needed = 0, type = 0;
  // The closed handle is used again on purpose: it must be recognised as stale by the record
  // calls, the data calls and a second close.
  EXPECT_FALSE(GetPrinterW(h, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetPrinterDataW(h, W(u"X"), &type, nullptr, 0, &needed), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ClosePrinter(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

  // One record is changed a field at a time, so each failure has one cause: first the name is
  // taken, then the port is unknown, then the driver.
  PRINTER_INFO_2W info{};
  info.pPrinterName = W(kPrinter);
  info.pPortName = W(kPort);
  info.pDriverName = W(kDriver);
  EXPECT_EQ(AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINTER_ALREADY_EXISTS));
  info.pPrinterName = W(u"Second");
  info.pPortName = W(u"LPT9:");
  EXPECT_EQ(AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PORT));
  info.pPortName = W(kPort);
  info.pDriverName = W(u"No Such Driver");
  EXPECT_EQ(AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PRINTER_DRIVER));
  // The record still names an unknown driver, yet the level is what gets reported.
  EXPECT_EQ(AddPrinterW(nullptr, 1, reinterpret_cast<LPBYTE>(&info)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
}

TEST_F(Spooler, PortsAndMonitorsAreListed) {
  DWORD needed = 0, count = 0;
  EnumPortsW(nullptr, 2, nullptr, 0, &needed, &count);
  std::vector<BYTE> b(needed);
  ASSERT_TRUE(EnumPortsW(nullptr, 2, b.data(), needed, &needed, &count));
  std::vector<std::u16string> ports;
  for (DWORD i = 0; i < count; ++i) {
    auto& p = reinterpret_cast<PORT_INFO_2W*>(b.data())[i];
    ports.emplace_back(p.pPortName);
    EXPECT_EQ(std::u16string(p.pMonitorName), u"Local Port");
  }
  EXPECT_NE(std::find(ports.begin(), ports.end(), u"FILE:"), ports.end());
  EXPECT_NE(std::find(ports.begin(), ports.end(), kPort), ports.end());

  // A file port needs a full path that stays inside the drive. A relative path, one that climbs
  // out, a network share and a device name are refused alike.
  for (const char16_t* bad : {u"relative.prn", u"C:\\..\\..\\escape.prn", u"\\\\server\\share", u"LPT1:"}) {
    PORT_INFO_1W port{W(bad)};
    EXPECT_FALSE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&port), W(u"Local Port")));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  // The fixture has already added this port, so a second add must be refused.
  PORT_INFO_1W port{W(kPort)};
  EXPECT_FALSE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&port), W(u"Local Port")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));

  MONITOR_INFO_2W bad{W(u"Evil Monitor"), nullptr, W(u"..\\evil.dll")};
  EXPECT_FALSE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&bad)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
  MONITOR_INFO_2W good{W(u"ZRTESTLM"), W(u"Windows x64"), W(u"ZRTESTLM.DLL")};
  ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&good)));
  EXPECT_FALSE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&good)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_MONITOR_ALREADY_INSTALLED));
  EnumMonitorsW(nullptr, 2, nullptr, 0, &needed, &count);
  b.assign(needed, 0);
  ASSERT_TRUE(EnumMonitorsW(nullptr, 2, b.data(), needed, &needed, &count));
  EXPECT_EQ(count, 3u) << "the two built-in port monitors and the new one";
}

TEST_F(Spooler, RawJobReachesTheFilePortByteForByte) {
  HANDLE h = Open(PRINTER_ACCESS_USE);
  std::string data = Pattern(100003);
  // 100003 bytes in chunks of 4096 make 24 full writes and a last one of 1699, so the short end of
  // a job is covered as well.
  DWORD job = Print(h, data, 4096);
  DWORD needed = 0;
  std::vector<BYTE> b(1024);
  ASSERT_TRUE(GetJobW(h, job, 2, b.data(), DWORD(b.size()), &needed));
  auto* info = reinterpret_cast<JOB_INFO_2W*>(b.data());
  // Print leaves the document open, so the job is still being spooled while its size and page are
  // already known.
  EXPECT_TRUE(info->Status & JOB_STATUS_SPOOLING);
  EXPECT_EQ(info->Size, data.size());
  EXPECT_EQ(info->TotalPages, 1u);
  EXPECT_EQ(std::u16string(info->pDocument), u"test document");
  EXPECT_EQ(std::u16string(info->pDriverName), kDriver);
  ASSERT_TRUE(EndDocPrinter(h));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  EXPECT_EQ(root_.ReadFile(kPortHost), data);
  // Starts at 7, so that the 0 checked below must have been written by the call. With no jobs to
  // list, even a null buffer is enough and the call succeeds.
  DWORD count = 7;
  ASSERT_TRUE(EnumJobsW(h, 0, 10, 1, nullptr, 0, &needed, &count));
  EXPECT_EQ(count, 0u) << "a printed job leaves the queue";
  EXPECT_FALSE(GetJobW(h, job, 1, b.data(), DWORD(b.size()), &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(WritePrinter(h, data.data(), 1, &count));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SPL_NO_STARTDOC));

  // The FILE: port writes to the document's output file.
  ClosePrinter(h);
  // Changing the port needs administer access, which the handle used for printing didn't have.
  HANDLE admin = Open();
  PRINTER_INFO_5W five{W(kPrinter), W(u"FILE:"), PRINTER_ATTRIBUTE_LOCAL, 15, 45};
  ASSERT_TRUE(SetPrinterW(admin, 5, reinterpret_cast<LPBYTE>(&five), 0));
  // The second field names the output file, and no datatype is given.
  DOC_INFO_1W doc{W(u"to file"), W(u"C:\\Output\\named.prn"), nullptr};
  ASSERT_NE(StartDocPrinterW(admin, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  DWORD written = 0;
  // The 15 bytes are the whole literal without its terminating zero: the escape, 12 printable
  // characters, then carriage return and line feed.
  ASSERT_TRUE(WritePrinter(admin, const_cast<char*>("\x1B%-12345X@PJL\r\n"), 15, &written));
  ASSERT_TRUE(EndDocPrinter(admin));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  EXPECT_EQ(root_.ReadFile("C/Output/named.prn"), "\x1B%-12345X@PJL\r\n");
  ClosePrinter(admin);
}

// A job is played by the printer's print processor: opened with the job's datatype, id and
// devmode, it reads the job through its job handle and writes what the port gets.
TEST_F(Spooler, JobsArePlayedThroughThePrintersProcessor) {
  // A real module this time, since the processor is going to be loaded and run.
  std::ifstream module(ZRKV_TEST_PRINT_PROCESSOR_PATH, std::ios::binary);
  root_.WriteFile("C/Windows/System32/spool/prtprocs/x64/ZRTESTPP.DLL",
                  std::string(std::istreambuf_iterator<char>(module), {}));
  ASSERT_TRUE(AddPrintProcessorW(nullptr, nullptr, W(u"ZRTESTPP.DLL"), W(u"ZRTESTPP")));

  auto datatypes = [](const char16_t* processor) {
    DWORD needed = 0, count = 0;
    EnumPrintProcessorDatatypesW(nullptr, W(processor), 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> b(needed);
    std::vector<std::u16string> out;
    if (EnumPrintProcessorDatatypesW(nullptr, W(processor), 1, b.data(), needed, &needed, &count))
      for (DWORD i = 0; i < count; ++i) out.emplace_back(reinterpret_cast<DATATYPES_INFO_1W*>(b.data())[i].pName);
    return out;
  };
  EXPECT_EQ(datatypes(u"winprint"), (std::vector<std::u16string>{u"RAW", u"NT EMF 1.008"}));
  EXPECT_EQ(datatypes(u"ZRTESTPP"), std::vector<std::u16string>{u"RAW"});
  DWORD needed = 0, count = 0;
  EXPECT_FALSE(EnumPrintProcessorDatatypesW(nullptr, W(u"none"), 1, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PRINTPROCESSOR));

  HANDLE admin = Open();
  std::vector<BYTE> b = Query(GetPrinterCall, admin, 2);
  // The record is read, one pointer in it is replaced and the whole is written back, so the other
  // settings stay as they were.
  reinterpret_cast<PRINTER_INFO_2W*>(b.data())->pPrintProcessor = W(u"ZRTESTPP");
  ASSERT_TRUE(SetPrinterW(admin, 2, b.data(), 0));
  ClosePrinter(admin);

  std::vector<BYTE> devmode = MakeDevmode(16, 3);
  // This devmode comes in with the handle and not with the printer. Its copies value of 3 has to
  // travel through the job to the processor.
  PRINTER_DEFAULTSW defaults{nullptr, reinterpret_cast<DEVMODEW*>(devmode.data()), PRINTER_ACCESS_USE};
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(W(kPrinter), &h, &defaults));
  DOC_INFO_1W emf{W(u"emf"), nullptr, W(u"NT EMF 1.008")};
  // The refusal comes when the document starts, before anything is spooled, because ZRTESTPP lists
  // RAW as its only datatype.
  EXPECT_EQ(StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&emf)), 0u) << "the processor plays RAW only";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATATYPE));
  BYTE buffer[4];
  DWORD read = 0;
  EXPECT_FALSE(ReadPrinter(h, buffer, sizeof buffer, &read)) << "only a job handle reads a job";
  const std::string data = Pattern(5000);
  DWORD job = Print(h, data, 1000);
  ASSERT_TRUE(EndDocPrinter(h));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  // The text in brackets is added by the processor. It shows that the datatype, the job id and the
  // devmode all reached it, and the data behind it that the job was read back whole.
  EXPECT_EQ(root_.ReadFile(kPortHost), "[RAW job " + std::to_string(job) + " copies 3]" + data);
  ClosePrinter(h);
}

TEST_F(Spooler, CancelledJobsNeverReachThePort) {
  HANDLE h = Open();
  // Cancelled while it is being spooled: later writes fail, the document ends without output.
  DWORD job = Print(h, Pattern(5000), 1000);
  ASSERT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_CANCEL));
  std::vector<BYTE> b(1024);
  // Starts at 9, so that the zero expected after the refused write must come from the call.
  DWORD needed = 0, written = 9;
  ASSERT_TRUE(GetJobW(h, job, 1, b.data(), DWORD(b.size()), &needed));
  EXPECT_TRUE(reinterpret_cast<JOB_INFO_1W*>(b.data())->Status & JOB_STATUS_DELETING);
  EXPECT_FALSE(WritePrinter(h, b.data(), 10, &written));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_CANCELLED));
  EXPECT_EQ(written, 0u);
  // A cancelled document still has to be ended, and ending it succeeds although nothing will be
  // printed.
  ASSERT_TRUE(EndDocPrinter(h));

  // Cancelled while it waits in a paused queue.
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  job = Print(h, Pattern(5000), 1000);
  ASSERT_TRUE(EndDocPrinter(h));
  // A job held in a paused queue doesn't count as work, so the spooler is idle while the job
  // waits.
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  ASSERT_TRUE(GetJobW(h, job, 1, b.data(), DWORD(b.size()), &needed));
  EXPECT_EQ(reinterpret_cast<JOB_INFO_1W*>(b.data())->Status & JOB_STATUS_SPOOLING, 0u);
  // Deleted before the queue is resumed, or it would be printed at once.
  ASSERT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_DELETE));
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));

  // Aborted by the application.
  Print(h, Pattern(100), 100);
  ASSERT_TRUE(AbortPrinter(h));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  // Three jobs were started and none may have written a byte to the port.
  EXPECT_EQ(root_.ReadFile(kPortHost), "");
  DWORD count = 5;
  ASSERT_TRUE(EnumJobsW(h, 0, 10, 2, nullptr, 0, &needed, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_RESUME));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  ClosePrinter(h);
}

// The pause is the printer's stored status and nothing else: however it is lifted, the queue
// prints what waits in it.
TEST_F(Spooler, APausedQueueFollowsThePrintersStatus) {
  struct Case {
    const char* how;
    // Takes a pointer to the handle because the second way of lifting the pause closes the old one
    // and hands back another.
    void (*lift)(HANDLE* h);
  };
  const Case cases[] = {
      {"status set to 0 at level 6",
       [](HANDLE* h) {
         // Level 6 holds nothing but the status, so storing 0 clears the paused bit without a
         // resume command.
         PRINTER_INFO_6 six{0};
         ASSERT_TRUE(SetPrinterW(*h, 6, reinterpret_cast<LPBYTE>(&six), 0));
       }},
      {"printer deleted and added again",
       [](HANDLE* h) {
         ASSERT_TRUE(DeletePrinter(*h));
         ClosePrinter(*h);
         *h = AddTestPrinter();
         ASSERT_NE(*h, nullptr) << GetLastError();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Clears the previous round's output; the check that the paused queue printed nothing needs an
    // empty file.
    root_.WriteFile(kPortHost, "");
    HANDLE h = Open();
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    Print(h, "held back", 100);
    ASSERT_TRUE(EndDocPrinter(h));
    ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
    EXPECT_TRUE(root_.ReadFile(kPortHost).empty()) << "the paused queue holds the job";
    c.lift(&h);
    // The data ends in the case's own description, so output from one round can't pass for
    // another's.
    std::string data = Pattern(3000) + c.how;
    Print(h, data, 1000);
    ASSERT_TRUE(EndDocPrinter(h));
    ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
    // The file must hold the second document alone: the held job goes first, and the next one
    // starts the file afresh.
    EXPECT_TRUE(root_.ReadFile(kPortHost) == data) << "the job waiting and the new one both print";
    std::vector<BYTE> b(4096);
    DWORD needed = 0, count = 9;
    ASSERT_TRUE(EnumJobsW(h, 0, 10, 1, b.data(), DWORD(b.size()), &needed, &count));
    EXPECT_EQ(count, 0u) << "nothing is left waiting";
    ClosePrinter(h);
  }
}

TEST_F(Spooler, AFailingPortLeavesTheJobInErrorWithItsData) {
  HANDLE h = Open();
  // The directory doesn't exist yet. The port can be added all the same, and the failure shows
  // only when a job is played.
  PORT_INFO_1W port{W(u"C:\\Missing\\out.prn")};
  ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&port), W(u"Local Port")));
  PRINTER_INFO_5W five{W(kPrinter), port.pName, PRINTER_ATTRIBUTE_LOCAL, 15, 45};
  ASSERT_TRUE(SetPrinterW(h, 5, reinterpret_cast<LPBYTE>(&five), 0));
  std::string data = Pattern(9000);
  DWORD job = Print(h, data, 3000);
  ASSERT_TRUE(EndDocPrinter(h));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  std::vector<BYTE> b(1024);
  DWORD needed = 0;
  ASSERT_TRUE(GetJobW(h, job, 1, b.data(), DWORD(b.size()), &needed));
  EXPECT_TRUE(reinterpret_cast<JOB_INFO_1W*>(b.data())->Status & JOB_STATUS_ERROR);
  char spool[64];
  // The spool file is named after the job id, padded to five digits: job 7 would be 00007.SPL.
  snprintf(spool, sizeof spool, "C/Windows/System32/spool/PRINTERS/%05u.SPL", job);
  // The spooled data must survive the failure, as the restart below has nothing else to print
  // from.
  EXPECT_EQ(root_.ReadFile(spool), data);

  root_.WriteFile("C/Missing/.keep", "");
  ASSERT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_RESTART));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  EXPECT_EQ(root_.ReadFile("C/Missing/out.prn"), data);
  EXPECT_EQ(root_.ReadFile(spool), "");
  ClosePrinter(h);
}

// Two callers working on the printers of one root at once, as two threads of this process or as
// this process and a forked one. The other side calls ready() once it is under way.
class SpoolerRace : public Spooler, public ::testing::WithParamInterface<bool> {
 protected:
  // Runs mine here and other beside it; other's result comes back in *otherResult.
  int Concurrently(const std::function<int(const std::function<void()>&)>& other,
                   const std::function<int(const std::function<void()>&)>& mine, int* otherResult) {
    // A pipe works the same between threads and across a fork, so one signal serves both modes.
    // Reading blocks until the other side has written its byte.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    auto ready = [&] { EXPECT_EQ(write(fds[1], "r", 1), 1); };
    auto waitReady = [&] {
      char c;
      EXPECT_EQ(read(fds[0], &c, 1), 1);
    };
    int result = 0;
    if (GetParam()) {
      pid_t child = fork();
      // The child leaves through _exit so that it doesn't run the parent's cleanup or go on with
      // the tests. Only the low eight bits of the result come back, and changes the child makes to
      // captured variables stay in the child.
      if (child == 0) _exit(other(ready));
      result = mine(waitReady);
      int status = 0;
      waitpid(child, &status, 0);
      *otherResult = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
    } else {
      std::thread t([&] { *otherResult = other(ready); });
      result = mine(waitReady);
      // otherResult is written by the thread, so it may be read only after the join.
      t.join();
    }
    close(fds[0]);
    close(fds[1]);
    return result;
  }

  static DWORD Status(HANDLE h) {
    PRINTER_INFO_6 six{};
    DWORD needed = 0;
    // A failed read gives a value with every bit set, so it looks paused and counts as lost in the
    // check that follows a resume.
    return GetPrinterW(h, 6, reinterpret_cast<LPBYTE>(&six), sizeof six, &needed) ? six.dwStatus : 0xFFFFFFFF;
  }
};

// A level-2 change reads the whole record and writes it back; a pause set in between must stay.
TEST_P(SpoolerRace, ChangesOfOtherFieldsNeverUndoAPause) {
  int commentFailures = 0;
  int lost = Concurrently(
      [&](const std::function<void()>& ready) {
        // Each side opens its own handle inside its function, so in the two-process mode it
        // belongs to the process that uses it.
        HANDLE h = Open();
        ready();
        int failures = 0;
        std::vector<BYTE> b(8192);
        for (int i = 0; i < 400; ++i) {
          DWORD needed = 0;
          if (!GetPrinterW(h, 2, b.data(), DWORD(b.size()), &needed)) {
            ++failures;
            continue;
          }
          std::u16string comment = u"comment " + std::u16string(1, char16_t(u'A' + i % 26));
          // The comment must live until SetPrinterW returns, since the record only points to it.
          // The record also carries the status read a moment ago, which may be out of date by now
          // and must not be stored.
          reinterpret_cast<PRINTER_INFO_2W*>(b.data())->pComment = comment.data();
          if (!SetPrinterW(h, 2, b.data(), 0)) ++failures;
        }
        ClosePrinter(h);
        return failures;
      },
      [&](const std::function<void()>& waitReady) {
        HANDLE h = Open();
        waitReady();
        int lost = 0;
        for (int i = 0; i < 250; ++i) {
          SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE);
          // Only this side changes the status, so it must read back what it has just set. Each
          // round can lose two changes, one after the pause and one after the resume.
          if (!(Status(h) & PRINTER_STATUS_PAUSED)) ++lost;
          SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME);
          if (Status(h) & PRINTER_STATUS_PAUSED) ++lost;
        }
        ClosePrinter(h);
        return lost;
      },
      &commentFailures);
  EXPECT_EQ(lost, 0) << "status changes undone by a concurrent level-2 change";
  EXPECT_EQ(commentFailures, 0);
}

// A status change that races the printer's deletion either lands before it or fails; the
// deleted printer never comes back.
TEST_P(SpoolerRace, AnUpdateNeverBringsBackADeletedPrinter) {
  int ghosts = 0;
  for (int round = 0; round < 20; ++round) {
    // The first round uses the fixture's printer; later rounds need a new one because the round
    // before deleted it.
    if (round) {
      HANDLE added = AddTestPrinter();
      ASSERT_NE(added, nullptr) << GetLastError();
      ClosePrinter(added);
    }
    int updates = 0;
    Concurrently(
        [&](const std::function<void()>& ready) {
          HANDLE h = Open();
          ready();
          int n = 0;
          for (; n < 2000; ++n) {
            // The status alternates between toner low and 0, so each update has a real change to
            // write.
            PRINTER_INFO_6 six{DWORD(n & 1 ? PRINTER_STATUS_TONER_LOW : 0)};
            // The loop normally ends here, when the printer has gone and the update fails. The
            // limit of 2000 only keeps it from running on.
            if (!SetPrinterW(h, 6, reinterpret_cast<LPBYTE>(&six), 0)) break;
          }
          ClosePrinter(h);
          // Reduced to 0 or 1 because a child's result has eight bits: a count of 256 would arrive
          // as 0.
          return n > 0 ? 1 : 0;
        },
        [&](const std::function<void()>& waitReady) {
          HANDLE h = Open();
          waitReady();
          // Gives the other side time to get some updates in, so that the deletion lands among
          // them.
          Sleep(1);
          EXPECT_TRUE(DeletePrinter(h));
          ClosePrinter(h);
          return 0;
        },
        &updates);
    HANDLE h = nullptr;
    if (OpenPrinterW(W(kPrinter), &h, nullptr)) {
      ++ghosts;
      ClosePrinter(h);
      // The handle above was opened without asking for administer access, so the printer is opened
      // again to delete it. A leftover would make the next round's add fail because the name
      // exists.
      PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
      ASSERT_TRUE(OpenPrinterW(W(kPrinter), &h, &admin));
      ASSERT_TRUE(DeletePrinter(h));
      ClosePrinter(h);
    }
  }
  EXPECT_EQ(ghosts, 0) << "deleted printers brought back by an update";
}

// Two adds of one name: one makes the printer, the other is told it exists.
TEST_P(SpoolerRace, OfTwoAddsOfANameExactlyOneWins) {
  constexpr int kNames = 100;
  auto adds = [](const char16_t* comment, int* refused) {
    int wins = 0;
    for (int i = 0; i < kNames; ++i) {
      // Two letters number the names: 0 is Race Aa, 27 is Race Bb and 99 is Race Dv. Both sides go
      // through them in the same order, so they meet on the same names.
      std::u16string name = u"Race " + std::u16string(1, char16_t(u'A' + i / 26)) +
                            std::u16string(1, char16_t(u'a' + i % 26));
      PRINTER_INFO_2W info{};
      info.pPrinterName = name.data();
      info.pPortName = W(kPort);
      info.pDriverName = W(kDriver);
      info.pComment = W(comment);
      HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
      if (h) {
        ++wins;
        ClosePrinter(h);
      } else if (GetLastError() != ERROR_PRINTER_ALREADY_EXISTS) {
        // Losing the race for a name is expected and isn't counted here; only other errors are.
        ++*refused;
      }
    }
    return wins;
  };
  int otherWins = 0, mineRefused = 0;
  int mineWins = Concurrently(
      [&](const std::function<void()>& ready) {
        ready();
        int refused = 0;
        int wins = adds(u"other", &refused);
        // The count of wrong errors can't come back from a child process beside the wins, so 250
        // stands for it. It fits in an exit status and can't be a number of wins, which stops at
        // 100.
        return refused ? 250 : wins;
      },
      [&](const std::function<void()>& waitReady) {
        waitReady();
        return adds(u"mine", &mineRefused);
      },
      &otherWins);
  EXPECT_EQ(mineRefused, 0);
  ASSERT_NE(otherWins, 250) << "an add failed with another error than ERROR_PRINTER_ALREADY_EXISTS";
  // Each name must be won once in total. A larger sum means that a name was made twice, a smaller
  // one that both sides were refused.
  EXPECT_EQ(mineWins + otherWins, kNames);
  DWORD needed = 0, count = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &count);
  std::vector<BYTE> b(needed);
  ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, b.data(), needed, &needed, &count));
  // The 100 names and the fixture's own printer.
  EXPECT_EQ(count, DWORD(kNames + 1));
}

// Bool() runs each race twice, with false for threads and true for processes; the function below
// turns that into the test's name.
INSTANTIATE_TEST_SUITE_P(ThreadsAndProcesses, SpoolerRace, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TwoProcesses" : "TwoThreads"; });

// Doesn't use the fixture, which would bring a root and a printer of its own.
TEST(SpoolerRoots, TwoRootsNeverSeeEachOthersPrinters) {
  // Declared outside the block so that the handle can still be tried after both roots are gone.
  HANDLE first = nullptr;
  {
    auto a = std::make_unique<zrkv_test::TempSystemRoot>();
    a->WriteFile("C/Install/D.DLL", "d");
    // The smallest driver that will do: one file serves as driver, data and configuration file.
    DRIVER_INFO_2W d{3, W(u"D"), nullptr, W(u"C:\\Install\\D.DLL"), W(u"D.DLL"), W(u"D.DLL")};
    ASSERT_TRUE(AddPrinterDriverExW(nullptr, 2, reinterpret_cast<LPBYTE>(&d), APD_COPY_ALL_FILES));
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(u"Only In A");
    info.pPortName = W(u"FILE:");
    info.pDriverName = W(u"D");
    first = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(first, nullptr);

    zrkv_test::TempSystemRoot b;  // now the current root
    HANDLE h = nullptr;
    EXPECT_FALSE(OpenPrinterW(W(u"Only In A"), &h, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
    DWORD needed = 0, count = 9;
    EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count));
    EXPECT_EQ(count, 0u);
    // The handle was good in the first root, which still exists; it is refused because another
    // root is current.
    EXPECT_FALSE(GetPrinterW(first, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << "a handle belongs to its root";
    WCHAR name[64];
    DWORD cch = 64;
    EXPECT_FALSE(GetDefaultPrinterW(name, &cch));
  }
  // By now both roots are destroyed, and the handle must not be accepted after the root it came
  // from.
  EXPECT_FALSE(ClosePrinter(first));
}

}  // namespace
