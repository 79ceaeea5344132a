// The module loader through its entry points: a real module built with zrkv_module, copied into a
// fresh system root and loaded by name.
#include <windows.h>
#include <zrkv/module.h>
#include <zrkv/test_log.h>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "temp_root.h"

namespace {

// Entry points come back as FARPROC; the caller knows the real type.
template <class F>
F ProcAs(FARPROC proc) {
  // The cast goes through void (*)(), which compilers accept as a neutral function pointer type; a
  // direct cast between unlike signatures can draw a warning. F must match the export's real
  // signature, since nothing checks it at run time.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

// Paths inside the temporary root as the host sees them: the leading C is drive C:, so this
// directory appears to the loader as C:\Windows\System32\spool\drivers\x64\3.
constexpr char kDriverDir[] = "C/Windows/System32/spool/drivers/x64/3";
constexpr char kSystemDir[] = "C/Windows/System32";

// A file that cannot be opened reads as an empty string, which SetUp turns into a failed
// assertion.
std::string HostFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The log grows through a test and is read here without being cleared: A is an attach, D a detach,
// F an attach that DllMain refused. "ADA" therefore means loaded, unloaded and loaded again.
std::string Events() {
  return ZrkvTestLog("dllmain", false);
}

// Uses the returned length, so a failed call, which returns 0, gives an empty string instead of
// reading the unset buffer.
std::u16string FileName(HMODULE module) {
  WCHAR buffer[MAX_PATH];
  DWORD n = GetModuleFileNameW(module, buffer, MAX_PATH);
  return std::u16string(buffer, n);
}

using AddProc = int (*)(int, int);

// Gives each test its own system root and the bytes of the built module, which Install copies to
// wherever the test wants it found. The event log, the environment variable and the driver
// directory setting belong to the process, not to the root, so they are reset around each test.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZrkvTestLog("dllmain", true);
    unsetenv("ZRKV_TEST_DLLMAIN_FAIL");
    module_ = HostFile(ZRKV_TEST_MODULE_PATH);
    // Stops at once if the built module could not be read; otherwise empty files would be
    // installed and the loads would fail for a misleading reason.
    ASSERT_FALSE(module_.empty());
  }
  // Runs after a failed ASSERT too, so neither a changed search directory nor a refusing DllMain
  // carries over into the next test.
  void TearDown() override {
    ZrkvSetModuleSearchDriverDirectory(nullptr);
    unsetenv("ZRKV_TEST_DLLMAIN_FAIL");
  }
  // Writes the module bytes under the given spelling of the name, which lets tests differ in case
  // between the file and the name they load.
  void Install(const std::string& dir, const std::string& name) {
    root_.WriteFile(dir + "/" + name, module_);
  }

  zrkv_test::TempSystemRoot root_;
  std::string module_;
};

TEST_F(ModuleTest, LoadByNameRunsDllMainAndCountsReferences) {
  Install(kDriverDir, "ZrTest.dll");
  HMODULE first = LoadLibraryW(u"zrtest");  // no extension: ".DLL" is added; any case
  ASSERT_NE(first, nullptr) << GetLastError();
  EXPECT_EQ(Events(), "A");
  HMODULE second = LoadLibraryW(u"ZRTEST.DLL");
  EXPECT_EQ(second, first);
  EXPECT_EQ(Events(), "A");  // attached once
  EXPECT_EQ(ZrkvModuleReferenceCount(first), 2u);
  EXPECT_EQ(GetModuleHandleW(u"zrtest.DLL"), first);
  EXPECT_EQ(ZrkvModuleReferenceCount(first), 2u);  // GetModuleHandle takes no reference

  auto add = ProcAs<AddProc>(GetProcAddress(first, "TestModuleAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);

  // The count goes from 2 to 1 and the module stays attached; the second free takes it to 0 and
  // detaches.
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(Events(), "A");
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(Events(), "AD");

  // The handle is stale now and refused everywhere.
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(first, "TestModuleAdd"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetModuleFileNameW(first, nullptr, 0), 0u);
  EXPECT_EQ(GetModuleHandleW(u"ZRTEST.DLL"), nullptr);

  // Loading again attaches again, under a fresh handle.
  HMODULE again = LoadLibraryA("ZRTEST.DLL");
  ASSERT_NE(again, nullptr);
  // A new handle value keeps the stale one from naming the newly loaded module by accident.
  EXPECT_NE(again, first);
  EXPECT_EQ(Events(), "ADA");
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(Events(), "ADAD");
}

// The file of a loaded module is its mapped image: opening it for writing (a copy onto it) fails
// and the module keeps running, while renaming it aside and putting a new file under its name
// works, as on Windows. Once freed, the file is an ordinary file again.
TEST_F(ModuleTest, ALoadedModuleFileIsNeverWrittenInPlace) {
  Install(kDriverDir, "ZRTEST.DLL");
  // The replacement is 4096 plain characters and no code, so if it ever reached the running image,
  // the later calls to add would not give the right sums.
  root_.WriteFile("C/Install/ZRTEST.DLL", std::string(4096, 'x'));
  const char16_t* target = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRTEST.DLL";
  const char16_t* aside = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRTEST.OLD";
  HMODULE module = LoadLibraryW(u"ZRTEST.DLL");
  ASSERT_NE(module, nullptr);
  auto add = ProcAs<AddProc>(GetProcAddress(module, "TestModuleAdd"));
  ASSERT_NE(add, nullptr);

  // An ASSERT, because going on after a copy that succeeded would call into overwritten code.
  ASSERT_FALSE(CopyFileW(u"C:\\Install\\ZRTEST.DLL", target, FALSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // This open shares everything, so the sharing violation can come only from the loaded module,
  // not from the caller's own share mode.
  EXPECT_EQ(CreateFileW(target, GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  // Reading stays possible even when the reader refuses to share writing, so a loaded module does
  // not count as a writer.
  HANDLE reader = CreateFileW(target, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  EXPECT_EQ(add(2, 3), 5);

  // The image goes with the renamed file, which leaves the old name free for a new one while add
  // keeps working.
  ASSERT_TRUE(MoveFileExW(target, aside, 0)) << GetLastError();
  EXPECT_TRUE(CopyFileW(u"C:\\Install\\ZRTEST.DLL", target, FALSE));
  EXPECT_EQ(add(4, 5), 9);
  // The protection follows the file and not its name: ZRTEST.OLD is now the mapped one and refuses
  // the copy until the module is freed.
  EXPECT_FALSE(CopyFileW(u"C:\\Install\\ZRTEST.DLL", aside, FALSE));

  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(CopyFileW(u"C:\\Install\\ZRTEST.DLL", aside, FALSE));
}

// The same holds between processes: a copy onto a module that another process of the root has
// loaded fails, that process keeps running it, and once it has exited the file can be replaced.
TEST_F(ModuleTest, AModuleLoadedByAnotherProcessIsNotOverwritten) {
  Install(kDriverDir, "ZRTEST.DLL");
  root_.WriteFile("C/Install/ZRTEST.DLL", std::string(4096, 'x'));
  const char16_t* target = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRTEST.DLL";
  // Two pipes fix the order: the child reports on loaded once the module is in, the parent tries
  // the copy, then a byte on copied lets the child run the code and exit.
  int loaded[2], copied[2];
  ASSERT_EQ(pipe(loaded), 0);
  ASSERT_EQ(pipe(copied), 0);
  // The parent has not loaded the module itself, so a refused copy must be due to the child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves only through _exit, so it never returns into the test framework or runs the
  // fixture's teardown on the root it shares with the parent.
  if (child == 0) {
    HMODULE module = LoadLibraryW(u"ZRTEST.DLL");
    auto add = module ? ProcAs<AddProc>(GetProcAddress(module, "TestModuleAdd")) : nullptr;
    // A failed load is reported as 'n' instead of silence, so the parent's read does not wait for
    // it in vain. Exit code 2 means the pipes failed, 1 that the module did not load or gave a
    // wrong sum.
    char c = add ? 'y' : 'n';
    if (write(loaded[1], &c, 1) != 1 || read(copied[0], &c, 1) != 1) _exit(2);
    _exit(add && add(2, 3) == 5 ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(read(loaded[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_FALSE(CopyFileW(u"C:\\Install\\ZRTEST.DLL", target, FALSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  ASSERT_EQ(write(copied[1], "x", 1), 1);
  int status = 0;
  // The child never calls FreeLibrary; its hold on the file ends with the process, so the parent
  // must wait for the exit before it copies again.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(CopyFileW(u"C:\\Install\\ZRTEST.DLL", target, FALSE));
  for (int fd : {loaded[0], loaded[1], copied[0], copied[1]}) close(fd);
}

TEST_F(ModuleTest, OnlyListedExportsAreFound) {
  Install(kDriverDir, "ZRTEST.DLL");
  HMODULE module = LoadLibraryW(u"ZRTEST.DLL");
  ASSERT_NE(module, nullptr);
  struct Case {
    LPCSTR name;
  } cases[] = {
      {"TestModuleHidden"},     // default visibility, but not in the export list
      {"GetLastError"},         // the platform's, which the module links against
      {"testmoduleadd"},        // export names are case-sensitive
      {"NoSuchExport"},
      {MAKEINTRESOURCEA(1)},    // ordinals are not served
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, c.name), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  }
  // The counter-check: a listed export is found in the same module, so the refusals above are not
  // a general failure of the lookup.
  EXPECT_NE(GetProcAddress(module, "TestModuleLoadString"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModuleTest, SearchesDriverDirectoryThenSystemDirectory) {
  // Only the system directory holds the file at first, which shows the search going on past a
  // driver directory without it.
  Install(kSystemDir, "ZRTEST.DLL");
  HMODULE module = LoadLibraryW(u"ZRTEST.DLL");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(FileName(module), u"C:\\Windows\\System32\\ZRTEST.DLL");
  EXPECT_TRUE(FreeLibrary(module));

  // Now both directories hold the module and the driver directory wins. The reported path has the
  // file's own lower-case spelling, not the one asked for.
  Install(kDriverDir, "zrtest.dll");
  module = LoadLibraryW(u"ZRTEST.DLL");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(FileName(module), u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\zrtest.dll");
  EXPECT_TRUE(FreeLibrary(module));

  // The loading context chooses the driver directory.
  Install("C/Drivers/Other", "ZRTEST.DLL");
  // The directory is given with a trailing backslash, and the path reported below still has just
  // one separator before the name.
  ZrkvSetModuleSearchDriverDirectory(u"C:\\Drivers\\Other\\");
  module = LoadLibraryW(u"zrtest.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(FileName(module), u"C:\\Drivers\\Other\\ZRTEST.DLL");
  EXPECT_TRUE(FreeLibrary(module));

  // A path is honoured as given.
  module = LoadLibraryW(u"c:\\windows\\system32\\zrtest.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(FileName(module), u"C:\\Windows\\System32\\ZRTEST.DLL");
  EXPECT_TRUE(FreeLibrary(module));
  // Four loads, each freed before the next, make four pairs. Without the frees in between, a bare
  // name could be answered by the module already loaded instead of by a search.
  EXPECT_EQ(Events(), "ADADADAD");
}

TEST_F(ModuleTest, MissingOrForbiddenNamesFailCleanly) {
  Install(kDriverDir, "ZRTEST.DLL");
  // A file outside the root that a bare name must never reach.
  std::string outside = root_.host() + "-outside.DLL";
  {
    // The inner block closes the stream, so the whole module is on disk before any load is tried.
    std::ofstream out(outside, std::ios::binary);
    out << module_;
  }
  // Where error is 0 the exact code is left open, but the load must still fail and set some
  // non-zero last error.
  struct Case {
    const char16_t* name;
    DWORD error;  // 0: any error
  } cases[] = {
      {u"NOSUCH.DLL", ERROR_MOD_NOT_FOUND},
      {u"C:\\Windows\\NOSUCH.DLL", ERROR_MOD_NOT_FOUND},
      {u"ZRTEST.EXE", ERROR_MOD_NOT_FOUND},  // an extension given is not replaced
      {u"C:\\..\\..\\ZRTEST.DLL", 0},
      {u"..\\..\\..\\..\\..\\..\\ZRTEST.DLL", 0},
      {u"\\\\server\\share\\ZRTEST.DLL", 0},
      {u"", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(c.name), nullptr) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error);
    } else {
      EXPECT_NE(GetLastError(), 0u);
    }
  }
  // Widens the host path byte by byte, which holds as long as the path is plain ASCII. The file is
  // a loadable module, so only its place outside the root can make this load fail.
  std::u16string hostPath(outside.begin(), outside.end());
  EXPECT_EQ(LoadLibraryW(hostPath.c_str()), nullptr);
  // An empty log shows that none of the refused names got as far as running a DllMain.
  EXPECT_EQ(Events(), "");
  std::remove(outside.c_str());

  // A file that is no module.
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "/TEXT.DLL"}), "just some text, no module header");
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"TEXT.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
  // ZRTEST.DLL itself can be loaded, so this refusal is about the flags.
  EXPECT_EQ(LoadLibraryExW(u"ZRTEST.DLL", nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(ModuleTest, DllMainRefusingAttachFailsTheLoad) {
  Install(kDriverDir, "ZRTEST.DLL");
  // The module's DllMain refuses its attach while this is set; unsetting it below makes the same
  // file load again.
  setenv("ZRKV_TEST_DLLMAIN_FAIL", "1", 1);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"ZRTEST.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
  // A refused attach is still followed by a detach call, hence "FD". The log is not cleared, so
  // the later good load and free extend it to "FDAD".
  EXPECT_EQ(Events(), "FD");
  EXPECT_EQ(GetModuleHandleW(u"ZRTEST.DLL"), nullptr);
  unsetenv("ZRKV_TEST_DLLMAIN_FAIL");
  HMODULE module = LoadLibraryW(u"ZRTEST.DLL");
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(Events(), "FDAD");
}

TEST_F(ModuleTest, DataFileLoadRunsNoCode) {
  Install(kDriverDir, "ZRTEST.DLL");
  HMODULE data = LoadLibraryExW(u"ZRTEST.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Events(), "");
  EXPECT_EQ(GetProcAddress(data, "TestModuleAdd"), nullptr);
  EXPECT_EQ(GetModuleHandleW(u"ZRTEST.DLL"), nullptr);  // not loaded as a module
  // Resources can be read from a data-file load although its exports cannot be looked up.
  EXPECT_NE(FindResourceW(data, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(263)), nullptr);
  EXPECT_TRUE(FreeLibrary(data));
  EXPECT_EQ(Events(), "");

  // A module loaded to run is shared by a data-file load, but not by an exclusive one.
  HMODULE code = LoadLibraryW(u"ZRTEST.DLL");
  ASSERT_NE(code, nullptr);
  // The data-file load returns the running module's handle and takes a reference on it, so code
  // needs two frees below.
  EXPECT_EQ(LoadLibraryExW(u"ZRTEST.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE), code);
  EXPECT_EQ(ZrkvModuleReferenceCount(code), 2u);
  // The exclusive load gets a handle of its own and leaves no event in the log, which ends as the
  // single "AD" of the running module.
  HMODULE exclusive = LoadLibraryExW(u"ZRTEST.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE);
  ASSERT_NE(exclusive, nullptr);
  EXPECT_NE(exclusive, code);
  EXPECT_TRUE(FreeLibrary(exclusive));
  EXPECT_TRUE(FreeLibrary(code));
  EXPECT_TRUE(FreeLibrary(code));
  EXPECT_EQ(Events(), "AD");
}

TEST_F(ModuleTest, FileNameSizeProtocol) {
  Install(kDriverDir, "ZRTEST.DLL");
  HMODULE module = LoadLibraryW(u"ZRTEST.DLL");
  ASSERT_NE(module, nullptr);
  const std::u16string full = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRTEST.DLL";
  const DWORD len = DWORD(full.size());
  // The name needs len + 1 characters with its terminator. A buffer of len returns len, just as a
  // full success does, so only the last error shows the cut.
  struct Case {
    DWORD size;
    DWORD result;
    DWORD error;
  } cases[] = {
      {len + 5, len, ERROR_SUCCESS},
      {len + 1, len, ERROR_SUCCESS},
      {len, len, ERROR_INSUFFICIENT_BUFFER},
      {4, 4, ERROR_INSUFFICIENT_BUFFER},
      {1, 1, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case& c : cases) {
    // Each buffer is one element longer than the call is told, and the '#' in that extra place
    // reveals a write past the stated size.
    std::vector<WCHAR> wide(c.size + 1, u'#');
    std::vector<char> narrow(c.size + 1, '#');
    // Preset to an unrelated code, so the rows expecting ERROR_SUCCESS prove that the call sets it
    // on success too.
    SetLastError(12345);
    EXPECT_EQ(GetModuleFileNameW(module, wide.data(), c.size), c.result) << c.size;
    EXPECT_EQ(GetLastError(), c.error);
    // A cut name still ends in a terminator: size 4 holds the 3 characters "C:\", size 1 an empty
    // string, and len + 5 the whole name. The sizes must be at least 1, since size - 1 is unsigned
    // and would wrap.
    DWORD copied = std::min(c.size - 1, len);
    EXPECT_EQ(std::u16string(wide.data()), full.substr(0, copied));
    EXPECT_EQ(wide[c.size], u'#');  // nothing beyond the buffer
    EXPECT_EQ(GetModuleFileNameA(module, narrow.data(), c.size), c.result);
    EXPECT_EQ(std::string(narrow.data()), std::string(full.begin(), full.begin() + copied));
    EXPECT_EQ(narrow[c.size], '#');
  }
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(module, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_TRUE(FreeLibrary(module));

  // A null name stands for the running program, and the wide and narrow calls agree on its handle.
  HMODULE self = GetModuleHandleW(nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(GetModuleHandleA(nullptr), self);
  EXPECT_FALSE(FileName(self).empty());
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x1234), nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

int WINAPI BuiltinAnswer() { return 42; }

TEST_F(ModuleTest, BuiltinModuleAnswersFromItsTable) {
  static const ZRKV_BUILTIN_EXPORT exports[] = {
      {"Answer", reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&BuiltinAnswer))},
  };
  ASSERT_TRUE(ZrkvRegisterBuiltinModule(u"ZRBUILTIN.DLL", exports, 1));
  // Built-in modules are registered under a bare file name; one with a path is refused.
  EXPECT_FALSE(ZrkvRegisterBuiltinModule(u"C:\\x\\Y.DLL", exports, 1));
  HMODULE module = LoadLibraryW(u"zrbuiltin");
  ASSERT_NE(module, nullptr);
  // The full system path reaches the same module although no such file was installed, and it takes
  // a second reference, matched by the two frees below.
  EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\System32\\ZRBUILTIN.DLL"), module);
  EXPECT_EQ(GetModuleHandleW(u"ZRBUILTIN.DLL"), module);
  auto answer = ProcAs<int (*)()>(GetProcAddress(module, "Answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "Question"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(FileName(module), u"C:\\Windows\\System32\\ZRBUILTIN.DLL");
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(FreeLibrary(module));
  // The handle still works after both references are gone, so a built-in module is not unloaded
  // the way a file-based one is.
  EXPECT_TRUE(DisableThreadLibraryCalls(module));
  // A file of the same name elsewhere does not shadow the system module.
  Install(kDriverDir, "ZRBUILTIN.DLL");
  EXPECT_EQ(LoadLibraryW(u"ZRBUILTIN.DLL"), module);
  // Had the installed file been loaded instead, its DllMain would have logged an "A".
  EXPECT_EQ(Events(), "");
  EXPECT_TRUE(FreeLibrary(module));
}

// Four threads load, call and free the same module 25 times each, so loads race with final frees.
// An add that gives a wrong sum, or a handle gone stale under a thread, counts as a failure.
TEST_F(ModuleTest, ConcurrentLoadsAndFreesStayBalanced) {
  Install(kDriverDir, "ZRTEST.DLL");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        HMODULE m = LoadLibraryW(u"ZRTEST.DLL");
        auto add = m ? ProcAs<AddProc>(GetProcAddress(m, "TestModuleAdd")) : nullptr;
        if (!add || add(i, 1) != i + 1 || !FreeLibrary(m)) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::string events = Events();
  // How often the module attaches depends on the timing: from once, if the references always
  // overlap, up to 100 times, if no two do. So only the balance of attaches and detaches is
  // checked.
  EXPECT_EQ(std::count(events.begin(), events.end(), 'A'), std::count(events.begin(), events.end(), 'D'));
  EXPECT_EQ(GetModuleHandleW(u"ZRTEST.DLL"), nullptr);
}

}  // namespace
