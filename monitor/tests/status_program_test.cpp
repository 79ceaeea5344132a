// The status program started for the console user and the warning gate at a job's first write:
// the monitor module over a port monitor of the test's own, with the stand-in status program
// (a separate process) installed at the path the capability file's registry value names.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <zrkv/clock.h>
#include <zrkv/test_log.h>

#include "monitor_fixture.h"
#include "port_context.h"

namespace {

using namespace monitor_test;
using zrdmn::SharedPortStatus;

// Names the same file that StandIn writes below the test root as C/Program Files/Zor/Status, so
// the two spellings must change together.
constexpr char kProgramPath[] = "C:\\Program Files\\Zor\\Status\\zrkvstatus.exe";
constexpr char kPathsKey[] = "Software\\Zordata\\StatusPaths";
constexpr char kUserKey[] = "Software\\Zordata\\USB001";
// StatusMonitorPath repeats kPathsKey, and PrinterCode is the name of the value that StandIn
// creates under that key. If one of them changes alone, the registry no longer leads to the
// program.
constexpr char kCapability[] =
    "StatusMonitorSupportCode=1\r\nStatusMonitorPath=Software\\Zordata\\StatusPaths\r\nPrinterCode=ZT1\r\n";
constexpr DWORD kTonerLow = 10081;  // a near-life warning

// Resumes one character after each match, so overlapping copies count too: "aa" is found twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Sleeps on the host's own clock. The status program is a separate process, so waiting for it
// takes real time even while the test moves a manual clock.
void RealSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Installs the stand-in and its registry value, and steers it through its control folder.
class StandIn {
 public:
  explicit StandIn(const MonitorRoot& root) : root_(root) {
    root_.root().WriteFile("C/Program Files/Zor/Status/zrkvstatus.exe", HostFile(ZRKV_STATUS_PROGRAM));
    // The copied file needs the execute bit before the host can run it.
    chmod(root_.root().HostPath("C/Program Files/Zor/Status/zrkvstatus.exe").c_str(), 0755);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPathsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // REG_SZ data includes its terminating NUL, and sizeof on the array counts it.
    RegSetValueExA(key, "ZT1", 0, REG_SZ, reinterpret_cast<const BYTE*>(kProgramPath), sizeof kProgramPath);
    RegCloseKey(key);
    Set("port", "USB001");
    setenv("ZRKV_STATUS_STANDIN_DIR", root_.root().HostPath("ctl").c_str(), 1);
  }
  // Asks a program that is still running to end. The control file is written through root_, so the
  // MonitorRoot has to outlive this object.
  ~StandIn() {
    Set("exit", "");
    unsetenv("ZRKV_STATUS_STANDIN_DIR");
  }
  void Set(const std::string& name, const std::string& text) const { root_.root().WriteFile("ctl/" + name, text); }
  void Remove(const std::string& name) const { std::remove(root_.root().HostPath("ctl/" + name).c_str()); }
  std::string Log() const { return root_.root().ReadFile("ctl/runs.log"); }
  // Waits (real time) until the log holds `count` copies of `what`.
  bool AwaitLog(const std::string& what, size_t count = 1) const {
    // Reads the whole log again up to 1000 times, 5 ms apart, so it gives up after roughly five
    // seconds. It then returns false, and the caller decides whether that fails the test.
    for (int i = 0; i < 1000; ++i) {
      if (Count(Log(), what) >= count) return true;
      RealSleep(5);
    }
    return false;
  }

 private:
  const MonitorRoot& root_;
};

// How many access-allowed entries of a user object's DACL name the console user.
int ConsoleUserEntries(HANDLE object) {
  HANDLE token = nullptr;
  // A result of -1 means that the entries could not be read, which keeps a failure apart from a
  // DACL with no entry for the user.
  if (!WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token)) return -1;
  BYTE user[128];
  DWORD needed = 0;
  // The SID that TOKEN_USER points to lies in this same buffer, so it can still be compared after
  // the token handle is closed.
  BOOL known = GetTokenInformation(token, TokenUser, user, sizeof user, &needed);
  CloseHandle(token);
  SECURITY_INFORMATION asked = DACL_SECURITY_INFORMATION;
  BYTE descriptor[1024];
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!known || !GetUserObjectSecurity(object, &asked, descriptor, sizeof descriptor, &needed) ||
      !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !dacl)
    return -1;
  int entries = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    // SidStart is the first word of the SID stored inside the entry itself, so its address serves
    // as the SID pointer.
    if (GetAce(dacl, i, reinterpret_cast<LPVOID*>(&ace)) &&
        EqualSid(&ace->SidStart, reinterpret_cast<TOKEN_USER*>(user)->User.Sid))
      ++entries;
  }
  return entries;
}

// Drives the monitor module through the function table it fills in, as the spooler would, with
// FakePort as the port monitor underneath. A test first sets the control files and the console
// user, then calls Open, and only then runs jobs, because Job uses the handle that Open stores.
class StatusProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string image = HostFile(ZRDMN_MODULE_PATH);
    ASSERT_FALSE(image.empty()) << ZRDMN_MODULE_PATH;
    // The module has to be in the test root's system directory before LoadLibraryW looks for it by
    // its bare name.
    root_.root().WriteFile("C/Windows/System32/ZRDMN035.DLL", image);
    root_.WriteCapability(1, 0, kCapability);
    module_ = LoadLibraryW(u"ZRDMN035.DLL");
    ASSERT_NE(module_, nullptr) << GetLastError();
    auto init = reinterpret_cast<PFN_INITIALIZEMONITOREX>(
        reinterpret_cast<void*>(GetProcAddress(module_, "InitializeMonitorEx")));
    ASSERT_NE(init, nullptr);
    ASSERT_TRUE(init(W(u"Monitors\\ZRDMN035"), &table_));
    below_ = fake_.Table();
    ZrkvSetConsoleSession(1, u"alice");
    // Passing true empties the log as it is read, so each later read shows only the calls made
    // since the previous one.
    ZrkvTestLog("process", true);
    Warn(kTonerLow);
  }
  // The order matters: the port closes while the clock is still the test's, so that Drive can move
  // it through any sleeps, and the module is unloaded only after the last call through table_.
  void TearDown() override {
    standIn_.Set("exit", "");
    if (handle_) Drive([&] { table_.pfnClosePort(handle_); });
    if (ZrkvIsManualClock()) ZrkvUseRealClock();
    if (module_) FreeLibrary(module_);
    ZrkvSetConsoleSession(1, nullptr);
  }

  // The printer's answer to the status header's query.
  void Warn(DWORD code) {
    // Replaces the earlier answer, so a test can change the printer's state between two jobs on
    // the same open port.
    fake_.answers = {{"@PJL INFO STATUS", StatusBlock("INFO STATUS", code, "STATUS", true)}};
  }
  // Runs a call on a thread of its own; under the manual clock the clock moves on in 10 ms steps
  // whenever a thread sleeps, until the call returns.
  static void Drive(const std::function<void()>& call) {
    DriveClock(call, [] { return ZrkvIsManualClock() && ZrkvTimedWaiterCount() > 0; });
  }
  // The sleep runs inside Drive, so under the manual clock it ends once the clock has moved on by
  // ms, without that much real time passing.
  void Pass(DWORD ms) { Drive([ms] { Sleep(ms); }); }
  void Open() {
    BOOL ok = FALSE;
    Drive([&] { ok = table_.pfnOpenPortEx(W(u"USB001"), W(kPrinterW), &handle_, &below_); });
    ASSERT_TRUE(ok) << GetLastError();
  }
  struct JobResult {
    BOOL firstWrite;
    DWORD error;
    // Shows whether the job's later data gets through after the first write was refused.
    BOOL secondWrite;
  };
  // One job of two writes; the error is the first write's.
  JobResult Job(DWORD jobId = 7) {
    // The whole job runs on one driven thread. GetLastError is kept per thread, so the error has
    // to be fetched inside the lambda, and before the second write can replace it.
    JobResult r{};
    Drive([&] {
      DOC_INFO_1W doc{W(u"Report"), nullptr, W(u"RAW")};
      EXPECT_TRUE(table_.pfnStartDocPort(handle_, W(kPrinterW), jobId, 1, reinterpret_cast<LPBYTE>(&doc)));
      std::string data = zrkv_test::Joined({kUel, "@PJL JOB\r\nNOVARC data"});
      DWORD written = 0;
      r.firstWrite = table_.pfnWritePort(handle_, reinterpret_cast<LPBYTE>(data.data()), DWORD(data.size()), &written);
      r.error = r.firstWrite ? 0 : GetLastError();
      r.secondWrite = table_.pfnWritePort(handle_, reinterpret_cast<LPBYTE>(data.data()), DWORD(data.size()), &written);
      // The job is ended even when a write failed, so that the next Job call can start on the same
      // port.
      table_.pfnEndDocPort(handle_);
    });
    return r;
  }
  // Maps the port's shared block by name on first use and keeps the view for later calls. A failed
  // attempt leaves block_ null, and the next call tries again.
  SharedPortStatus* Block() {
    if (!block_) {
      mapping_ = OpenFileMappingA(FILE_MAP_WRITE, FALSE, "Global\\ZorData_Z9990_2_MON_SHEARD_INF_USB001");
      if (mapping_) block_ = static_cast<SharedPortStatus*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0));
    }
    return block_;
  }
  static void SetDay(WORD year, WORD month, WORD day) {
    // The third field is the day of the week, which SystemTimeToFileTime ignores. Noon keeps the
    // time well away from a change of date.
    SYSTEMTIME t{year, month, 0, day, 12, 0, 0, 0};
    FILETIME f{};
    ASSERT_TRUE(SystemTimeToFileTime(&t, &f));
    ZrkvSetManualSystemTime(&f);
  }

  // Must stay declared before standIn_, which takes a reference to it when constructed and still
  // writes a control file through it when destroyed.
  MonitorRoot root_;
  StandIn standIn_{root_};
  FakePort fake_;
  MONITOR table_{};
  MONITOR below_{};
  HMODULE module_ = nullptr;
  HANDLE handle_ = nullptr;
  HANDLE mapping_ = nullptr;
  SharedPortStatus* block_ = nullptr;
};

TEST_F(StatusProgram, StartsOncePerSessionForTheConsoleUserAndAgainAfterItEnds) {
  // With this mode the toner warning from SetUp holds up neither job, so the test sees only how
  // the program is started.
  standIn_.Set("mode", "NoDisplay");
  Open();
  EXPECT_TRUE(Job().firstWrite);
  EXPECT_TRUE(Job().firstWrite);
  std::string log = standIn_.Log();
  EXPECT_EQ(Count(log, "line="), 1u) << log;
  EXPECT_NE(log.find("line=[ EXEC2LM P1]"), std::string::npos) << log;
  EXPECT_NE(log.find("mapped"), std::string::npos) << log;
  ASSERT_NE(Block(), nullptr);
  EXPECT_STREQ(Block()->warningMode, "NoDisplay");

  std::string calls = ZrkvTestLog("process", true);
  EXPECT_NE(calls.find("SetErrorMode 0x1"), std::string::npos) << calls;
  EXPECT_NE(calls.find("DuplicateTokenEx access=0x2000F level=2 type=1"), std::string::npos) << calls;
  EXPECT_NE(calls.find("RevertToSelf"), std::string::npos) << calls;
  // The console user holds one entry on the service's window station and desktop, a grant that
  // outlives the program (and this test: the objects are the process's).
  EXPECT_EQ(ConsoleUserEntries(GetProcessWindowStation()), 1);
  EXPECT_EQ(ConsoleUserEntries(GetThreadDesktop(GetCurrentThreadId())), 1);
  EXPECT_NE(calls.find("CreateProcessAsUserA app=C:\\Program Files\\Zor\\Status\\zrkvstatus.exe cmd=[ EXEC2LM P1] "
                       "flags=0x10 cb=104 startf=0x100 user=alice session=1 dir=C:\\Program Files\\Zor\\Status"),
            std::string::npos)
      << calls;

  // The user closes the program: the next job starts it again, and the console user's entries
  // on the window station and desktop are not added a second time.
  standIn_.Set("exit", "");
  ASSERT_TRUE(standIn_.AwaitLog("exit"));
  // The log line shows that the program has seen the request, not that its process is gone. The
  // extra wait gives it time to end before the next job looks for it.
  RealSleep(100);
  // The control file would otherwise still be there for the program that the next job starts.
  standIn_.Remove("exit");
  EXPECT_TRUE(Job().firstWrite);
  EXPECT_TRUE(standIn_.AwaitLog("line=", 2)) << standIn_.Log();
  calls = ZrkvTestLog("process", true);
  // The previous read emptied the log, so the single call counted here is the restart.
  EXPECT_EQ(Count(calls, "CreateProcessAsUserA"), 1u) << calls;
  EXPECT_EQ(Count(calls, "SetUserObjectSecurity"), 0u) << calls;
  EXPECT_EQ(ConsoleUserEntries(GetProcessWindowStation()), 1);
}

TEST_F(StatusProgram, NoUserAtTheConsoleStartsNothingAndJobsGoOn) {
  // 0xFFFFFFFF is what WTSGetActiveConsoleSessionId returns when no session is attached to the
  // console. It replaces the user from SetUp before the port is opened.
  ZrkvSetConsoleSession(0xFFFFFFFF, nullptr);
  standIn_.Set("mode", "PerDoc");
  // Answer 2 would cancel the job if anything asked, so a successful write also shows that the
  // gate was passed without a question.
  standIn_.Set("answer", "2");
  Open();
  EXPECT_TRUE(Job().firstWrite);
  EXPECT_EQ(standIn_.Log(), "");
}

TEST_F(StatusProgram, TheAnswerDecidesWhetherTheJobPrints) {
  standIn_.Set("mode", "PerDoc");
  standIn_.Set("answer", "1");
  Open();
  JobResult printed = Job();
  EXPECT_TRUE(printed.firstWrite);
  EXPECT_TRUE(standIn_.AwaitLog("answered 1 codes 10081")) << standIn_.Log();

  // A cancel answer cancels the spooler's job and fails the write; the job's later writes pass
  // the gate without asking again.
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>(kPrinter), &printer, nullptr));
  DOC_INFO_1W doc{W(u"Cancelled"), nullptr, W(u"RAW")};
  // Creates a real spooler job, because a cancel can only be seen on a job the spooler knows; the
  // default id 7 is just a number.
  DWORD jobId = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(jobId, 0u);
  standIn_.Set("answer", "2");
  JobResult cancelled = Job(jobId);
  EXPECT_FALSE(cancelled.firstWrite);
  EXPECT_EQ(cancelled.error, DWORD(ERROR_IO_DEVICE));
  EXPECT_TRUE(cancelled.secondWrite);
  // One answer comes from the printed job and one from the cancelled job's first write. A third
  // would mean that the second write had asked again.
  EXPECT_EQ(Count(standIn_.Log(), "answered"), 2u) << standIn_.Log();
  BYTE buffer[512];
  DWORD needed = 0;
  // The spooler may already have removed the cancelled job, so a failing GetJobA is accepted and
  // the status is checked only while the job still exists.
  if (GetJobA(printer, jobId, 1, buffer, sizeof buffer, &needed)) {
    EXPECT_TRUE(reinterpret_cast<JOB_INFO_1A*>(buffer)->Status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED));
  }
  ClosePrinter(printer);
}

TEST_F(StatusProgram, AnUnansweredWarningLetsTheJobGoOnAfterTheConfirmationTime) {
  standIn_.Set("mode", "PerDoc");
  Open();
  // No answer file is set, so the gate has to run into its time limit. On the manual clock those
  // 20 seconds pass in 10 ms steps instead of real time.
  ZrkvUseManualClock(1000000);
  DWORD start = GetTickCount();
  JobResult r = Job();
  EXPECT_TRUE(r.firstWrite);
  EXPECT_GE(GetTickCount() - start, 20000u);
  // The showing word has to be cleared on a time-out as well, or the program would still see a
  // warning on display.
  EXPECT_EQ(Block()->warningShowing, 0u);
  EXPECT_EQ(Count(standIn_.Log(), "answered"), 0u);
}

TEST_F(StatusProgram, FirstDocShowsTheWarningOnlyAfterAPauseLongerThanTheJobInterval) {
  standIn_.Set("mode", "FirstDoc");
  standIn_.Set("answer", "1");
  Open();
  ZrkvUseManualClock(1000000);
  EXPECT_TRUE(Job().firstWrite);  // no job has ended on the port yet
  ASSERT_TRUE(standIn_.AwaitLog("answered", 1));
  // The two pauses lie on either side of the job interval: 5 s after a job is too short for a new
  // warning, 9 s is long enough.
  Pass(5000);
  EXPECT_TRUE(Job().firstWrite);
  // An unwanted answer would come from another process, so it gets some real time to reach the log
  // before the count is taken.
  RealSleep(50);
  EXPECT_EQ(Count(standIn_.Log(), "answered"), 1u);
  Pass(9000);
  EXPECT_TRUE(Job().firstWrite);
  EXPECT_TRUE(standIn_.AwaitLog("answered", 2)) << standIn_.Log();
}

TEST_F(StatusProgram, PerDayShowsTheWarningOncePerCalendarDay) {
  standIn_.Set("mode", "PerDay");
  standIn_.Set("answer", "1");
  Open();
  ZrkvUseManualClock(1000000);
  SetDay(2024, 1, 15);
  EXPECT_TRUE(Job().firstWrite);
  ASSERT_TRUE(standIn_.AwaitLog("answered", 1));
  DWORD legacy = 0, date = 0;
  ASSERT_TRUE(MonitorRoot::ReadDword(HKEY_CURRENT_USER, kUserKey, "ValueDay", &legacy));
  // ValueDay joins year, month and day without padding: 2024, 1 and 15 give 2024115. ValueDate
  // pads both parts to two digits and gives 20240115.
  EXPECT_EQ(legacy, 2024115u);
  EXPECT_TRUE(MonitorRoot::ReadDword(HKEY_CURRENT_USER, kUserKey, "ValueDate", &date));
  EXPECT_EQ(date, 20240115u);
  EXPECT_TRUE(Job().firstWrite);
  RealSleep(50);
  EXPECT_EQ(Count(standIn_.Log(), "answered"), 1u);

  // 2024-11-05 writes the same ValueDay as 2024-01-15, and is still a new day.
  SetDay(2024, 11, 5);
  EXPECT_TRUE(Job().firstWrite);
  EXPECT_TRUE(standIn_.AwaitLog("answered", 2)) << standIn_.Log();
  // This date lies before the one just used. The warning is due again because the day differs, not
  // because it is later.
  SetDay(2024, 1, 25);
  EXPECT_TRUE(Job().firstWrite);
  EXPECT_TRUE(standIn_.AwaitLog("answered", 3)) << standIn_.Log();
  ASSERT_TRUE(MonitorRoot::ReadDword(HKEY_CURRENT_USER, kUserKey, "ValueDay", &legacy));
  EXPECT_EQ(legacy, 2024125u);
}

TEST_F(StatusProgram, AJobDeletedWhileTheWarningShowsLetsTheNextJobOfTheDayAskAgain) {
  standIn_.Set("mode", "PerDay");
  Open();
  ASSERT_NE(Block(), nullptr);
  ZrkvUseManualClock(1000000);
  SetDay(2024, 1, 25);
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>(kPrinter), &printer, nullptr));
  DOC_INFO_1W doc{W(u"Deleted"), nullptr, W(u"RAW")};
  DWORD jobId = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(jobId, 0u);
  // The word lies in shared memory and changes while the loop below polls it; volatile makes the
  // loop read it afresh on each pass.
  volatile DWORD* showing = &Block()->warningShowing;
  // Plays the user who deletes the job while the question is open. It polls in real time, because
  // the manual clock is being moved by Job on the main thread at the same moment, and it cancels
  // after about two seconds even if no warning has appeared.
  std::thread user([&] {
    for (int i = 0; i < 2000 && *showing != 1; ++i) RealSleep(1);
    SetJobA(printer, jobId, 0, nullptr, JOB_CONTROL_CANCEL);
  });
  JobResult deleted = Job(jobId);
  // The thread uses the printer handle, so it must finish before the handle is closed.
  user.join();
  ClosePrinter(printer);
  EXPECT_FALSE(deleted.firstWrite);
  EXPECT_EQ(Block()->warningShowing, 0u);
  DWORD value = 0;
  // Neither date may be stored for a warning that was never answered. A stored date would silence
  // the next job of the same day, which the end of this test expects to ask.
  EXPECT_FALSE(MonitorRoot::ReadDword(HKEY_CURRENT_USER, kUserKey, "ValueDay", &value));
  EXPECT_FALSE(MonitorRoot::ReadDword(HKEY_CURRENT_USER, kUserKey, "ValueDate", &value));
  standIn_.Set("answer", "1");
  EXPECT_TRUE(Job().firstWrite);
  EXPECT_TRUE(standIn_.AwaitLog("answered", 1)) << standIn_.Log();
}

TEST_F(StatusProgram, ErrorsFailTheFirstWriteAndOtherStatesPrintWithoutAsking) {
  standIn_.Set("mode", "PerDoc");
  // Answer 2 would fail any write that was put to the user, so the success with 10001 proves that
  // no question was asked. With 40021 the write fails by itself, and the count of zero answers
  // tells that apart from a cancel.
  standIn_.Set("answer", "2");
  Open();
  Warn(10001);
  EXPECT_TRUE(Job().firstWrite);
  Warn(40021);  // door open
  JobResult error = Job();
  EXPECT_FALSE(error.firstWrite);
  EXPECT_EQ(error.error, DWORD(ERROR_IO_DEVICE));
  EXPECT_EQ(Count(standIn_.Log(), "answered"), 0u);
}

// The launch itself, on a context of the test's own: the printer name reaches the program as one
// argument, and a command line that does not fit is not started.
TEST(StatusProgramLaunch, APrinterNameWithQuotesAndBlanksIsOneArgument) {
  MonitorRoot root;
  StandIn standIn(root);
  // Has to come before the first EnterCriticalSection, since this test uses MonitorLock without
  // opening a port.
  zrdmn::EnsureMonitorLock();
  ZrkvTestLog("process", true);
  struct Case {
    const char* printer;
    const char* argument;
  } cases[] = {{"P \"1\" x", "P \"1\" x"}, {"Office\\Tray 2\\", "Office\\Tray 2\\"}, {"P1", "P1"}};
  size_t runs = 0;
  for (const Case& c : cases) {
    EnterCriticalSection(&zrdmn::MonitorLock);
    zrdmn::PortContext* context = zrdmn::CreatePortContext("USB001", c.printer);
    context->statusMonitorPath = zrdmn::DuplicateString(kPathsKey);
    context->printerCode = zrdmn::DuplicateString("ZT1");
    ASSERT_EQ(zrdmn::LaunchStatusMonitor(context), 1) << c.printer;
    ASSERT_EQ(WaitForSingleObject(context->statusProgram.hProcess, 10000), WAIT_OBJECT_0);
    // The test started the program by a direct call, so it closes both process handles itself once
    // the program has ended.
    CloseHandle(context->statusProgram.hProcess);
    CloseHandle(context->statusProgram.hThread);
    zrdmn::DestroyPortContext(context);
    LeaveCriticalSection(&zrdmn::MonitorLock);
    ++runs;
    // The log keeps growing over the cases, so each round waits for one more line than the round
    // before.
    ASSERT_TRUE(standIn.AwaitLog("line=", runs));
    std::string log = standIn.Log();
    // The closing bracket and line break right after the name prove that it arrived whole, neither
    // split at a blank nor run on into another argument.
    EXPECT_NE(log.find(std::string("arg=[EXEC2LM]\narg=[") + c.argument + "]\n"), std::string::npos) << log;
  }

  EnterCriticalSection(&zrdmn::MonitorLock);
  // The prefix with its blanks takes 9 bytes, so 9 + 251 + 1 for the NUL makes 261, one more than
  // the 260-byte buffer.
  zrdmn::PortContext* context = zrdmn::CreatePortContext("USB001", std::string(251, 'n').c_str());
  context->statusMonitorPath = zrdmn::DuplicateString(kPathsKey);
  context->printerCode = zrdmn::DuplicateString("ZT1");
  ZrkvTestLog("process", true);
  EXPECT_EQ(zrdmn::LaunchStatusMonitor(context), 0);
  EXPECT_EQ(ZrkvTestLog("process", true).find("CreateProcess"), std::string::npos);
  zrdmn::DestroyPortContext(context);
  LeaveCriticalSection(&zrdmn::MonitorLock);
}

// A blank, a tab, a quote or an empty name brings on the outer quotes, while a backslash alone
// does not. Inside them a backslash is doubled only before a quote: a\"b needs three backslashes,
// two for its own and one for the quote, and the one at the end of "tray 2\" is doubled so that it
// does not escape the closing quote.
TEST(StatusCommandLine, QuotesOnlyNamesThatNeedItAndKeepsTheBufferBound) {
  struct Case {
    const char* printer;
    const char* line;
  } cases[] = {
      {"P1", " EXEC2LM P1"},
      {"Office\\P1", " EXEC2LM Office\\P1"},
      {"P 1", " EXEC2LM \"P 1\""},
      {"P\t1", " EXEC2LM \"P\t1\""},
      {"P \"1\" x", " EXEC2LM \"P \\\"1\\\" x\""},
      {"a\\\"b", " EXEC2LM \"a\\\\\\\"b\""},
      {"tray 2\\", " EXEC2LM \"tray 2\\\\\""},
      {"", " EXEC2LM \"\""},
  };
  for (const Case& c : cases) {
    char out[zrdmn::kStatusCommandLineBytes];
    ASSERT_EQ(zrdmn::BuildStatusCommandLine(c.printer, out, sizeof out), 1) << c.printer;
    EXPECT_STREQ(out, c.line);
  }
  // The prefix, the name and the NUL in 260 bytes; each quote takes two, and the outer quotes two.
  struct Bound {
    std::string printer;
    int fits;
  } bounds[] = {{std::string(250, 'n'), 1}, {std::string(251, 'n'), 0},
                {std::string(124, '"'), 1}, {std::string(125, '"'), 0}};
  // Each longest name fills the buffer exactly: 9 + 250 + 1 = 260 for plain letters, and 9 + 2 + 2
  // * 124 + 1 = 260 for quotes. One more character has to be refused, not cut off.
  for (const Bound& b : bounds) {
    char out[zrdmn::kStatusCommandLineBytes];
    EXPECT_EQ(zrdmn::BuildStatusCommandLine(b.printer.c_str(), out, sizeof out), b.fits) << b.printer.size();
    if (b.fits) { EXPECT_EQ(std::strlen(out), 259u); }
  }
  // One byte short: the prefix, the three letters and the NUL need 9 + 3 + 1 = 13.
  char small[12];
  EXPECT_EQ(zrdmn::BuildStatusCommandLine("P12", small, sizeof small), 0);
}

TEST(WarningWords, DaysModesAndAnswers) {
  SYSTEMTIME jan25{2024, 1, 0, 25, 0, 0, 0, 0}, jan15{2024, 1, 0, 15, 0, 0, 0, 0}, nov5{2024, 11, 0, 5, 0, 0, 0, 0},
      dec31{9999, 12, 0, 31, 0, 0, 0, 0};
  EXPECT_EQ(zrdmn::LegacyWarningDay(jan25), 2024125u);
  // Both give 2024115, from 1 followed by 15 and from 11 followed by 5. This is why the calendar
  // form exists beside it.
  EXPECT_EQ(zrdmn::LegacyWarningDay(jan15), zrdmn::LegacyWarningDay(nov5));
  EXPECT_NE(zrdmn::CalendarWarningDay(jan15), zrdmn::CalendarWarningDay(nov5));
  EXPECT_EQ(zrdmn::CalendarWarningDay(dec31), 99991231u);

  struct Mode {
    const char* text;
    DWORD mode;
  } modes[] = {{"PerDay", 3}, {"perdoc", 2}, {"FIRSTDOC", 1}, {"NoDisplay", 0}, {"PerDays", 0}, {"", 0}};
  // The whole word has to match, in upper or lower case. Unknown text such as "PerDays" falls back
  // to 0, the same as NoDisplay.
  for (const Mode& m : modes) EXPECT_EQ(zrdmn::WarningModeFromText(m.text), m.mode) << m.text;

  struct Words {
    DWORD showing, answered, answer;
    bool isAnswered, isShowing, cancels;
  } words[] = {{1, 0, 0, false, true, false}, {0, 1, 2, true, false, true}, {0, 1, 1, true, false, false},
               {0, 2, 2, false, false, true}, {7, 0xFFFFFFFF, 3, false, true, false}};
  // Any nonzero showing word counts as showing, but only exactly 1 counts as answered, so 2 and
  // 0xFFFFFFFF do not. The cancel flag follows the answer word alone and can be set without an
  // answer, so it means something only together with answered.
  for (const Words& w : words) {
    zrdmn::GateAnswer a = zrdmn::ReadGateAnswer(&w.showing, &w.answered, &w.answer);
    EXPECT_EQ(a.answered, w.isAnswered);
    EXPECT_EQ(a.showing, w.isShowing);
    EXPECT_EQ(a.cancel, w.cancels);
  }
}

TEST(WarningWords, WarningCodesComeFromTheCodeListWithinItsBounds) {
  static SharedPortStatus block;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  zrdmn::PortContext context{};
  context.shared = &block;
  context.portMutex = mutex;
  struct Case {
    // Laid out as the main code, an optional secondary code, a zero, then the further codes up to
    // the closing zeros. In the first case the further codes are 10081, 10001 and 10085, and 10001
    // is dropped because it is not a warning.
    std::vector<DWORD> list;
    DWORD count;
    DWORD code;
    int result;
    std::vector<DWORD> warnings;
  } cases[] = {
      {{10081, 40000, 0, 10081, 10001, 10085, 0, 0}, 8, 10081, 1, {10081, 10085}},
      {{10001, 0, 10950, 10001, 0, 0}, 6, 10001, 1, {10950}},
      {{10081, 40000, 10001, 10085, 0, 0}, 6, 10081, 0, {}},  // a secondary code needs a zero after it
      {{10081, 0, 10085, 0}, 4, 10081, 0, {}},                // too short to hold a further code
      {{}, 0, 10085, 1, {10085}},                             // no list: the code itself
      {{}, 0, 10001, 0, {}},
      {{10001, 0, 10001, 0, 0}, 5, 10082, 1, {10082}},        // no warning listed: the code itself
      {{}, 256, 10085, 0, {}},                                // a count past the list
      {{}, 0xFFFFFFFF, 10085, 0, {}},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left behind, since all cases share one static block.
    std::memset(&block, 0, sizeof block);
    for (size_t i = 0; i < c.list.size(); ++i) block.codeList[i] = c.list[i];
    block.codeCount = c.count;
    EXPECT_EQ(zrdmn::CollectWarningCodes(&context, c.code), c.result) << c.count;
    // The count comes from the block under test, so it is capped at 255 to keep the copy within
    // the array even if it is wrong.
    std::vector<DWORD> got(block.warningCodes, block.warningCodes + std::min<DWORD>(block.warningCount, 255));
    if (c.result) { EXPECT_EQ(got, c.warnings); }
  }
  // A full list of warnings fills the warning codes without running past them.
  std::memset(&block, 0, sizeof block);
  block.codeCount = 255;
  // Fills places 2 to 252, which makes 251 codes. The zeros before them end the main part, and the
  // last two places stay zero to close the list.
  for (DWORD i = 2; i < 253; ++i) block.codeList[i] = 10085;
  EXPECT_EQ(zrdmn::CollectWarningCodes(&context, 10001), 1);
  EXPECT_EQ(block.warningCount, 251u);

  std::memcpy(block.warningMode, "PerDayPerDayPerD", 16);  // no terminator
  EXPECT_EQ(zrdmn::ReadWarningModeFromBlock(&context), 0);
  // Copies six letters and a NUL over the start of the old text. The unterminated rest stays
  // behind them, so the read must stop at the NUL to find PerDay.
  std::memcpy(block.warningMode, "PerDay\0", 7);
  EXPECT_EQ(zrdmn::ReadWarningModeFromBlock(&context), 1);
  EXPECT_EQ(context.warningMode, 3u);
  CloseHandle(mutex);
}

}  // namespace
