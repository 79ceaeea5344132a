// Processes started from the system root, and the session and token calls that come with
// starting a program for the console user.
#include <windows.h>
#include <zrkv/test_log.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_root.h"

namespace {

// A program in the root that records its command line and working directory, then exits with 7
// (or waits for a file when told to, so the test sees it running).
constexpr char kProgram[] =
    "#!/bin/sh\n"
    "printf '%s' \"$ZRKV_COMMAND_LINE\" > \"$OUT/line\"\n"
    "pwd > \"$OUT/dir\"\n"
    "while [ -n \"$HOLD\" ] && [ ! -e \"$OUT/go\" ]; do sleep 0.01; done\n"
    "exit 7\n";

// Gives each test a fresh root holding the script and an output directory. The script learns where
// to write through OUT in the environment, which must be set before a process is started.
class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.WriteFile("C/Tools/Status/prog.sh", kProgram);
    // The host starts the script as a program, which requires execute permission.
    chmod(root_.HostPath("C/Tools/Status/prog.sh").c_str(), 0755);
    // The script redirects into this directory without creating it, so a placeholder file brings
    // it into being.
    root_.WriteFile("C/Out/.keep", "");
    setenv("OUT", root_.HostPath("C/Out").c_str(), 1);
    ZrkvTestLog("process", true);
  }
  void TearDown() override {
    unsetenv("OUT");
    // Cleared here rather than in the test that sets it, so that an ASSERT leaving that test early
    // does not make later scripts wait.
    unsetenv("HOLD");
    ZrkvSetConsoleSession(1, nullptr);
  }
  zrkv_test::TempSystemRoot root_;
};

TEST_F(Processes, TheChildGetsTheCommandLineWholeAndTheDirectoryAndItsExitCodeIsKept) {
  // The leading space, the quotes and the escaped quotes must reach the child unchanged. The array
  // is writable because the call takes a non-const command line.
  char line[] = " EXEC2LM \"P \\\"1\\\" x\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessA("C:\\Tools\\Status\\prog.sh", line, nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                             nullptr, "C:\\Tools\\Status", &startup, &info))
      << GetLastError();
  EXPECT_NE(info.dwProcessId, 0u);
  // The exit code and the files written by the script are complete once the process has ended, so
  // the wait comes before those checks.
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(root_.ReadFile("C/Out/line"), line);
  // The script prints a host path, whose beginning depends on the temporary root, so only the part
  // inside the root is looked for.
  EXPECT_NE(root_.ReadFile("C/Out/dir").find("/C/Tools/Status"), std::string::npos);
  // The thread handle is signalled as well once the process has ended; a timeout of 0 asks without
  // waiting.
  EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

TEST_F(Processes, ARunningProcessIsStillActiveUntilTerminated) {
  // Makes the script loop until a file named "go" appears. This test does not create one, so the
  // process runs until it is terminated.
  setenv("HOLD", "1", 1);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessA("C:\\Tools\\Status\\prog.sh", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &info));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForInputIdle(info.hProcess, 10000), 0u);
  // The script is still in its loop and does not reach its own exit with 7, so 42 must come from
  // this call.
  ASSERT_TRUE(TerminateProcess(info.hProcess, 42));
  // Termination need not be complete when the call returns, so the exit code is read after the
  // wait.
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

// Covers a program that does not exist, a null startup structure and null process handles.
TEST_F(Processes, AMissingProgramOrBadArgumentsFail) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  EXPECT_FALSE(CreateProcessA("C:\\Tools\\none.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &info));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CreateProcessA("C:\\Tools\\Status\\prog.sh", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              nullptr, &info));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
  EXPECT_EQ(WaitForInputIdle(nullptr, 0), WAIT_FAILED);
}

// Follows the whole path for the console user: find the session, get its token, turn it into a
// primary token, start the program with that, then check the log for each step.
TEST_F(Processes, TheConsoleUsersPrimaryTokenStartsAProgramAndTheCallsAreRecorded) {
  ZrkvSetConsoleSession(3, u"alice");
  HMODULE kernel = GetModuleHandleA("Kernel32.dll");
  HMODULE wts = LoadLibraryA("wtsapi32.dll");
  ASSERT_NE(kernel, nullptr);
  ASSERT_NE(wts, nullptr);
  auto session = reinterpret_cast<DWORD(WINAPI*)(void)>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "WTSGetActiveConsoleSessionId")));
  auto query = reinterpret_cast<BOOL(WINAPI*)(ULONG, PHANDLE)>(
      reinterpret_cast<void*>(GetProcAddress(wts, "WTSQueryUserToken")));
  ASSERT_TRUE(session && query);
  EXPECT_EQ(session(), 3u);
  HANDLE user = nullptr;
  // Session 2 is not the console session set above, so it has no token to give.
  EXPECT_FALSE(query(2, &user));
  ASSERT_TRUE(query(3, &user));

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION info{};
  // The user's token is an impersonation token: only its primary duplicate starts a program.
  EXPECT_FALSE(CreateProcessAsUserA(user, "C:\\Tools\\Status\\prog.sh", nullptr, nullptr, nullptr, FALSE, 0,
                                    nullptr, nullptr, &startup, &info));
  HANDLE primary = nullptr;
  // These rights add up to the mask in the log: TOKEN_READ 0x20008, plus 4, 2 and 1, is 0x2000F.
  // SecurityImpersonation is level 2 and TokenPrimary type 1.
  ASSERT_TRUE(DuplicateTokenEx(user, TOKEN_READ | TOKEN_IMPERSONATE | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, nullptr,
                               SecurityImpersonation, TokenPrimary, &primary));
  EXPECT_TRUE(RevertToSelf());
  // The duplicate is a token of its own and stays usable after its source is closed.
  CloseHandle(user);

  DWORD needed = 0;
  // The size query fails by design but fills in the number of bytes for the second call.
  EXPECT_FALSE(GetTokenInformation(primary, TokenUser, nullptr, 0, &needed));
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetTokenInformation(primary, TokenUser, buffer.data(), needed, &needed));
  // The SID pointer leads into the buffer, which must therefore outlive its use.
  EXPECT_TRUE(IsValidSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid));

  char line[] = " EXEC2LM P1";
  ASSERT_TRUE(CreateProcessAsUserA(primary, "C:\\Tools\\Status\\prog.sh", line, nullptr, nullptr, FALSE,
                                   CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &info))
      << GetLastError();
  // The process has been started and no longer depends on this handle.
  CloseHandle(primary);
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  std::string log = ZrkvTestLog("process", true);
  EXPECT_NE(log.find("WTSQueryUserToken 3 user=alice"), std::string::npos) << log;
  EXPECT_NE(log.find("DuplicateTokenEx access=0x2000F level=2 type=1"), std::string::npos) << log;
  // Flags 0x10 is CREATE_NEW_CONSOLE, startf 0x100 is STARTF_USESTDHANDLES, and 104 is the size of
  // the startup structure in a 64-bit build.
  EXPECT_NE(log.find("CreateProcessAsUserA app=C:\\Tools\\Status\\prog.sh cmd=[ EXEC2LM P1] flags=0x10 cb=104 "
                     "startf=0x100 user=alice session=3"),
            std::string::npos)
      << log;
  FreeLibrary(wts);
}

// A duplicate asked for with access 0 has the existing token's access, and one asked for with
// MAXIMUM_ALLOWED or GENERIC_ALL every right: each can be queried and starts a program.
TEST_F(Processes, DuplicatedTokensGetTheAccessTheirRequestMeans) {
  ZrkvSetConsoleSession(3, u"alice");
  HANDLE user = nullptr;
  ASSERT_TRUE(WTSQueryUserToken(3, &user));
  // TOKEN_QUERY alone lacks the right to be assigned to a process, so that duplicate can be
  // queried but starts nothing.
  const struct {
    DWORD desired;
    bool starts;
  } cases[] = {{0, true}, {MAXIMUM_ALLOWED, true}, {GENERIC_ALL, true}, {TOKEN_QUERY, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desired);
    HANDLE primary = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(user, c.desired, nullptr, SecurityImpersonation, TokenPrimary, &primary));
    DWORD needed = 0;
    std::vector<BYTE> buffer(256);
    EXPECT_TRUE(GetTokenInformation(primary, TokenUser, buffer.data(), DWORD(buffer.size()), &needed))
        << GetLastError();
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    SetLastError(0);
    BOOL started = CreateProcessAsUserA(primary, "C:\\Tools\\Status\\prog.sh", nullptr, nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &info);
    EXPECT_EQ(started != FALSE, c.starts) << GetLastError();
    // A refused start fills in no handles, so there is nothing to wait for or close in that row.
    if (started) {
      EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
    }
    CloseHandle(primary);
  }
  CloseHandle(user);
}

// The wide form without a command line: the child's command line is the program itself; a
// program that is not there is still recorded as asked for, and fails.
TEST_F(Processes, WideFormWithoutACommandLineStartsTheProgramAndRecordsEveryRequest) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(u"C:\\Tools\\Status\\prog.sh", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &info))
      << GetLastError();
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  // The handles are closed before the second call reuses the structure.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  EXPECT_EQ(root_.ReadFile("C/Out/line"), "C:\\Tools\\Status\\prog.sh");
  EXPECT_FALSE(CreateProcessW(u"C:\\Tools\\Missing\\swatch.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  std::string log = ZrkvTestLog("process", true);
  // The newline at the end of the pattern shows that the record stops after cb=104.
  EXPECT_NE(log.find("CreateProcessW app=C:\\Tools\\Status\\prog.sh cmd=none flags=0x0 cb=104\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("CreateProcessW app=C:\\Tools\\Missing\\swatch.exe cmd=none"), std::string::npos) << log;
}

TEST_F(Processes, NoOneAtTheConsoleGivesNoToken) {
  // This value is how Windows reports that no session is attached to the console.
  ZrkvSetConsoleSession(0xFFFFFFFF, nullptr);
  // A non-null start value, so the null check below proves that the failing call cleared the
  // handle.
  HANDLE token = reinterpret_cast<HANDLE>(1);
  EXPECT_FALSE(WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token));
  EXPECT_EQ(token, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_TOKEN));
}

}  // namespace
