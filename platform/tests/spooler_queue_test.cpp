// The root's queue as its processes share it: jobs spooled, controlled and printed by different
// processes, a job left by a process that died, and shadow records that are not the spooler's.
#include <windows.h>
#include <winspool.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zrkv/spooler.h>

#include "spooler/job_store.h"
#include "spooler/spooler.h"
#include "temp_root.h"

namespace {

constexpr char16_t kDriver[] = u"Test Colour Driver";
constexpr char16_t kPrinter[] = u"Test Printer";

LPWSTR W(const char16_t* text) { return const_cast<LPWSTR>(text); }

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + i / 251) & 0xFF);
  return bytes;
}

// Runs body in a forked process; its result is the process's exit status.
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (done()) return true;
    usleep(5000);
  }
  return done();
}

// A root with a printer whose port is the FILE: port: every document names its own output file.
class SharedQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"ZRTESTUM.DLL", "ZRTESTUI.DLL", "ZRTEST.DAT"})
      root_.WriteFile(std::string("C/Install/") + f, std::string("contents of ") + f);
    root_.WriteFile("C/Output/.keep", "");
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = W(kDriver);
    d.pDriverPath = W(u"C:\\Install\\ZRTESTUM.DLL");
    d.pDataFile = W(u"ZRTEST.DAT");
    d.pConfigFile = W(u"C:\\Install\\ZRTESTUI.DLL");
    d.pDefaultDataType = W(u"RAW");
    ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_ALL_FILES));
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(kPrinter);
    info.pPortName = W(u"FILE:");
    info.pDriverName = W(kDriver);
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
  }
  void TearDown() override { EXPECT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000)); }

  static HANDLE Open() {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(W(kPrinter), &h, &defaults));
    return h;
  }

  // Spools a document of two pages to the output file; 0 when a call fails.
  static DWORD Spool(HANDLE h, const char16_t* name, const char16_t* output, const std::string& data) {
    DOC_INFO_1W doc{W(name), W(output), W(u"RAW")};
    DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    DWORD written = 0;
    size_t half = data.size() / 2;
    bool ok = job && StartPagePrinter(h) && WritePrinter(h, const_cast<char*>(data.data()), DWORD(half), &written) &&
              EndPagePrinter(h) && StartPagePrinter(h) &&
              WritePrinter(h, const_cast<char*>(data.data() + half), DWORD(data.size() - half), &written) &&
              EndPagePrinter(h) && EndDocPrinter(h);
    return ok ? job : 0;
  }

  static std::vector<JOB_INFO_2W> Jobs(HANDLE h, std::vector<BYTE>* storage) {
    DWORD needed = 0, count = 0;
    EnumJobsW(h, 0, 100, 2, nullptr, 0, &needed, &count);
    storage->assign(needed + 1, 0);
    if (!EnumJobsW(h, 0, 100, 2, storage->data(), needed, &needed, &count)) return {};
    auto* first = reinterpret_cast<JOB_INFO_2W*>(storage->data());
    return std::vector<JOB_INFO_2W>(first, first + count);
  }

  static DWORD JobStatus(HANDLE h, DWORD job) {
    BYTE b[2048];
    DWORD needed = 0;
    return GetJobW(h, job, 1, b, sizeof b, &needed) ? reinterpret_cast<JOB_INFO_1W*>(b)->Status : 0xFFFFFFFFu;
  }

  std::string SpoolFolder() const { return root_.HostPath("C/Windows/System32/spool/PRINTERS"); }

  zrkv_test::TempSystemRoot root_;
};

// A job spooled by a process that has ended waits in the queue for every other process: listed
// with what it is, paused, resumed and printed here; another deletes a job this process spooled.
TEST_F(SharedQueue, JobsOfOneProcessAreListedControlledAndPrintedByAnother) {
  const std::string data = Pattern(30001);
  HANDLE h = Open();
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  ASSERT_EQ(InChild([&] {
              HANDLE c = Open();
              return Spool(c, u"from the child", u"C:\\Output\\child.prn", data) ? 0 : 1;
            }),
            0);
  std::vector<BYTE> storage;
  std::vector<JOB_INFO_2W> jobs = Jobs(h, &storage);
  ASSERT_EQ(jobs.size(), 1u);
  const DWORD job = jobs[0].JobId;
  EXPECT_EQ(std::u16string(jobs[0].pDocument), u"from the child");
  EXPECT_EQ(std::u16string(jobs[0].pDatatype), u"RAW");
  EXPECT_EQ(std::u16string(jobs[0].pPrinterName), kPrinter);
  EXPECT_EQ(jobs[0].Size, data.size());
  EXPECT_EQ(jobs[0].TotalPages, 2u);
  EXPECT_EQ(jobs[0].Status, 0u) << "spooled, waiting";

  // A pause made here holds in another process; the printer's resume leaves the job paused.
  ASSERT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_PAUSE));
  EXPECT_EQ(InChild([&] {
              HANDLE c = Open();
              return JobStatus(c, job) == DWORD(JOB_STATUS_PAUSED) ? 0 : 1;
            }),
            0);
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  EXPECT_EQ(JobStatus(h, job), DWORD(JOB_STATUS_PAUSED));
  ASSERT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_RESUME));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  EXPECT_EQ(root_.ReadFile("C/Output/child.prn"), data);
  EXPECT_EQ(JobStatus(h, job), 0xFFFFFFFFu) << "printed and gone";

  // A job of this process, deleted by another while it waits.
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  DWORD mine = Spool(h, u"mine", u"C:\\Output\\mine.prn", data);
  ASSERT_NE(mine, 0u);
  EXPECT_EQ(InChild([&] {
              HANDLE c = Open();
              return SetJobW(c, mine, 0, nullptr, JOB_CONTROL_DELETE) ? 0 : 1;
            }),
            0);
  EXPECT_EQ(JobStatus(h, mine), 0xFFFFFFFFu);
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  EXPECT_EQ(root_.ReadFile("C/Output/mine.prn"), "");
  struct stat st;
  EXPECT_NE(stat((SpoolFolder() + "/" + std::string(5 - std::to_string(mine).size(), '0') + std::to_string(mine) +
                  ".SPL").c_str(),
                 &st),
            0)
      << "the deleted job's data is gone";
  ClosePrinter(h);
}

// A printer on loopback: it takes connections only once told to, then reads each to its end.
class StalledPrinter {
 public:
  StalledPrinter() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 4);
  }
  ~StalledPrinter() {
    shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    close(fd_);
  }
  std::u16string PortName() const {
    std::string text = "127.0.0.1:" + std::to_string(port_);
    return std::u16string(text.begin(), text.end());
  }
  // Reads every connection from now on, one after the other, in the order they came.
  void Serve() {
    reader_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string got;
        char buffer[65536];
        for (ssize_t n; (n = read(c, buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
        close(c);
        std::lock_guard<std::mutex> guard(lock_);
        received_.push_back(std::move(got));
      }
    });
  }
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread reader_;
  std::mutex lock_;
  std::vector<std::string> received_;
};

// Kills a forked process that a failed assertion left behind.
struct Child {
  pid_t pid = -1;
  ~Child() { Kill(); }
  void Kill() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// A printer that stops reading holds the job while the process that sends it is killed; the
// next process that runs the queue sends the job again, whole.
TEST_F(SharedQueue, AJobOfAKilledProcessIsPrintedByTheNext) {
  const std::string data = Pattern(8 << 20);
  StalledPrinter printer;
  HANDLE h = Open();
  std::u16string port = printer.PortName();
  PORT_INFO_1W portInfo{port.data()};
  ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&portInfo), W(u"Standard TCP/IP Port")));
  PRINTER_INFO_5W five{W(kPrinter), port.data(), PRINTER_ATTRIBUTE_LOCAL, 15, 45};
  ASSERT_TRUE(SetPrinterW(h, 5, reinterpret_cast<LPBYTE>(&five), 0));
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    HANDLE c = Open();
    if (!Spool(c, u"stalled", nullptr, data)) _exit(1);
    pause();
    _exit(0);
  }
  std::vector<BYTE> storage;
  DWORD job = 0;
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<JOB_INFO_2W> jobs = Jobs(h, &storage);
    if (jobs.size() == 1 && (jobs[0].Status & JOB_STATUS_PRINTING)) job = jobs[0].JobId;
    return job != 0;
  }));
  child.Kill();
  EXPECT_EQ(JobStatus(h, job), 0u) << "no process sends it now; it waits again";

  // The printer reads again; the next document on the queue brings the left job along.
  printer.Serve();
  ASSERT_NE(Spool(h, u"next", nullptr, "next"), 0u);
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(20000));
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<std::string> got = printer.Received();
    return !got.empty() && got.back() == "next";
  }));
  // The killed process's connection, when the system kept it for the printer, came first.
  std::vector<std::string> got = printer.Received();
  ASSERT_GE(got.size(), 2u);
  EXPECT_TRUE(got[got.size() - 2] == data) << "sent again whole: " << got[got.size() - 2].size() << " bytes";
  EXPECT_LE(got.size(), 3u);
  if (got.size() == 3) {
    EXPECT_LT(got[0].size(), data.size());
  }
  EXPECT_TRUE(Jobs(h, &storage).empty());
  PRINTER_INFO_5W file{W(kPrinter), W(u"FILE:"), PRINTER_ATTRIBUTE_LOCAL, 15, 45};
  ASSERT_TRUE(SetPrinterW(h, 5, reinterpret_cast<LPBYTE>(&file), 0));

  // One killed while it spools left half a document: it is dropped, never printed.
  child.pid = fork();
  if (child.pid == 0) {
    HANDLE c = Open();
    DOC_INFO_1W doc{W(u"half"), W(u"C:\\Output\\half.prn"), W(u"RAW")};
    DWORD written = 0;
    if (!StartDocPrinterW(c, 1, reinterpret_cast<LPBYTE>(&doc)) || !StartPagePrinter(c) ||
        !WritePrinter(c, const_cast<char*>("half"), 4, &written))
      _exit(1);
    pause();
    _exit(0);
  }
  ASSERT_TRUE(WaitUntil([&] { return Jobs(h, &storage).size() == 1; }));
  EXPECT_TRUE(Jobs(h, &storage)[0].Status & JOB_STATUS_SPOOLING);
  child.Kill();
  EXPECT_TRUE(Jobs(h, &storage).empty());
  ASSERT_NE(Spool(h, u"after", u"C:\\Output\\after.prn", "after"), 0u);
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  EXPECT_EQ(root_.ReadFile("C/Output/half.prn"), "");
  ClosePrinter(h);
}

// A job spooled here while the printer was paused is taken by the process that resumes the
// printer, while the printer has stopped reading. When that process sends it, this process sees
// it end printed; when it is killed first, this process, asking after its job, sends it itself,
// whole, with nothing more spooled.
TEST_F(SharedQueue, AJobSpooledHereAndTakenByAnotherProcessEndsPrintedHere) {
  const std::string data = Pattern(8 << 20);
  HANDLE h = Open();
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the other process is killed" : "the other process sends it");
    StalledPrinter printer;
    std::u16string port = printer.PortName();
    PORT_INFO_1W portInfo{port.data()};
    ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&portInfo), W(u"Standard TCP/IP Port")));
    PRINTER_INFO_5W five{W(kPrinter), port.data(), PRINTER_ATTRIBUTE_LOCAL, 15, 45};
    ASSERT_TRUE(SetPrinterW(h, 5, reinterpret_cast<LPBYTE>(&five), 0));
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    const DWORD job = Spool(h, u"mine", nullptr, data);
    ASSERT_NE(job, 0u);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
      HANDLE c = Open();
      if (!SetPrinterW(c, 0, nullptr, PRINTER_CONTROL_RESUME)) _exit(1);
      pause();
      _exit(0);
    }
    // Listing the jobs asks nothing of this process's despooler: the other process takes the job.
    std::vector<BYTE> storage;
    ASSERT_TRUE(WaitUntil([&] {
      std::vector<JOB_INFO_2W> jobs = Jobs(h, &storage);
      return jobs.size() == 1 && (jobs[0].Status & JOB_STATUS_PRINTING);
    }));
    if (killed) child.Kill();
    printer.Serve();
    ASSERT_TRUE(WaitUntil([&] { return JobStatus(h, job) == 0xFFFFFFFFu; }, 20000))
        << "the job is still listed: status " << JobStatus(h, job);
    DWORD status = 0, pages = 0;
    ASSERT_TRUE(ZrkvGetJobEnd(h, job, &status, &pages));
    EXPECT_TRUE(status & JOB_STATUS_PRINTED) << status;
    ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
    ASSERT_TRUE(WaitUntil([&] {
      std::vector<std::string> got = printer.Received();
      return !got.empty() && got.back().size() == data.size();
    }));
    EXPECT_TRUE(printer.Received().back() == data);
    child.Kill();
  }
  PRINTER_INFO_5W file{W(kPrinter), W(u"FILE:"), PRINTER_ATTRIBUTE_LOCAL, 15, 45};
  ASSERT_TRUE(SetPrinterW(h, 5, reinterpret_cast<LPBYTE>(&file), 0));
  ClosePrinter(h);
}

// A delete made here stops the job that another process is sending to a printer that has stopped
// reading: that process gives up the port and removes the job.
TEST_F(SharedQueue, ADeleteFromAnotherProcessStopsAJobBeingSent) {
  StalledPrinter printer;
  HANDLE h = Open();
  std::u16string port = printer.PortName();
  PORT_INFO_1W portInfo{port.data()};
  ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&portInfo), W(u"Standard TCP/IP Port")));
  PRINTER_INFO_5W five{W(kPrinter), port.data(), PRINTER_ATTRIBUTE_LOCAL, 15, 45};
  ASSERT_TRUE(SetPrinterW(h, 5, reinterpret_cast<LPBYTE>(&five), 0));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    HANDLE c = Open();
    const DWORD sent = Spool(c, u"stalled", nullptr, Pattern(8 << 20));
    if (!sent) _exit(1);
    // Done when the despooler has let the job go, well before the printer would time out; for
    // this process too the job was deleted, not printed.
    DWORD ended = 0;
    char done = zrkv::spooler::WaitForSpoolerIdle(10000) ? 'y' : 'n';
    if (done == 'y' && (!ZrkvGetJobEnd(c, sent, &ended, nullptr) || ended != JOB_STATUS_DELETED)) done = 'p';
    _exit(write(fds[1], &done, 1) == 1 && done == 'y' ? 0 : 2);
  }
  std::vector<BYTE> storage;
  DWORD job = 0;
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<JOB_INFO_2W> jobs = Jobs(h, &storage);
    if (jobs.size() == 1 && (jobs[0].Status & JOB_STATUS_PRINTING)) job = jobs[0].JobId;
    return job != 0;
  }));
  ASSERT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_DELETE));
  EXPECT_TRUE(JobStatus(h, job) & JOB_STATUS_DELETING);
  char done = 0;
  ASSERT_EQ(read(fds[0], &done, 1), 1);
  EXPECT_EQ(done, 'y');
  int status = 0;
  waitpid(child.pid, &status, 0);
  child.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(Jobs(h, &storage).empty());
  DWORD ended = 0;
  ASSERT_TRUE(ZrkvGetJobEnd(h, job, &ended, nullptr));
  EXPECT_EQ(ended, DWORD(JOB_STATUS_DELETED)) << "deleted is not printed";
  close(fds[0]);
  close(fds[1]);
  ClosePrinter(h);
}

// A job whose port failed stays listed, with the error, for every process until it is resent.
TEST_F(SharedQueue, AFailedJobStaysListedWithItsErrorUntilRestarted) {
  const std::string data = Pattern(1000);
  // The output file's place is taken by a folder: the port cannot open it.
  ASSERT_EQ(mkdir(root_.HostPath("C/Output/blocked.prn").c_str(), 0755), 0);
  ASSERT_EQ(InChild([&] {
              HANDLE c = Open();
              if (!Spool(c, u"blocked", u"C:\\Output\\blocked.prn", data)) return 1;
              return zrkv::spooler::WaitForSpoolerIdle(10000) ? 0 : 2;
            }),
            0);
  HANDLE h = Open();
  std::vector<BYTE> storage;
  std::vector<JOB_INFO_2W> jobs = Jobs(h, &storage);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Status, DWORD(JOB_STATUS_ERROR));
  ASSERT_NE(jobs[0].pStatus, nullptr);
  EXPECT_EQ(std::u16string(jobs[0].pStatus), u"the port's file cannot be written (error 5)");
  // Each failure a port or the spooler gives reads in words, its number after them; one
  // without words reads as its number.
  const struct {
    DWORD error;
    std::u16string text;
  } failures[] = {
      {ERROR_CONNECTION_REFUSED, u"the printer refused the connection (is it switched off?) (error 1225)"},
      {ERROR_WRITE_FAULT, u"the printer ended the connection before it had the whole job (error 29)"},
      {ERROR_SEM_TIMEOUT,
       u"the printer took nothing for as long as a write may wait (is it in an alarm state?) (error 121)"},
      {ERROR_IO_DEVICE,
       u"the printer's language monitor refused the job: the printer is in an error state or does not answer "
       u"its status requests (error 1117)"},
      {ERROR_DISK_FULL, u"the disk of the system root is full (error 112)"},
      {ERROR_CANTWRITE, u"the spool folder is read-only (error 1013)"},
      {ERROR_GEN_FAILURE, u"error 31"},
  };
  for (const auto& f : failures) {
    {
      zrkv::spooler::QueueStoreLock lock;
      zrkv::spooler::ShadowJob record;
      ASSERT_TRUE(zrkv::spooler::ReadShadow(jobs[0].JobId, &record));
      record.error = f.error;
      ASSERT_TRUE(zrkv::spooler::WriteShadow(record));
    }
    std::vector<JOB_INFO_2W> listed = Jobs(h, &storage);
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_NE(listed[0].pStatus, nullptr) << f.error;
    EXPECT_EQ(std::u16string(listed[0].pStatus), f.text);
  }
  rmdir(root_.HostPath("C/Output/blocked.prn").c_str());
  ASSERT_TRUE(SetJobW(h, jobs[0].JobId, 0, nullptr, JOB_CONTROL_RESTART));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  EXPECT_EQ(root_.ReadFile("C/Output/blocked.prn"), data);
  EXPECT_TRUE(Jobs(h, &storage).empty());
  ClosePrinter(h);
}

// Shadow records are files anyone can write: a record cut short, altered, or one that only looks
// right is refused, and the queue lists the jobs whose records hold.
TEST_F(SharedQueue, ShadowRecordsThatAreNotWholeAreRefused) {
  using zrkv::spooler::ShadowJob;
  ShadowJob job;
  job.id = 7;
  job.stamp = 0x1234;
  job.status = JOB_STATUS_PAUSED;
  job.totalPages = 3;
  job.size = 999;
  job.printer = kPrinter;
  job.document = u"a document";
  job.datatype = u"RAW";
  std::vector<BYTE> bytes = zrkv::spooler::EncodeShadow(job);
  ShadowJob back;
  ASSERT_TRUE(zrkv::spooler::DecodeShadow(bytes, &back));
  EXPECT_EQ(back.document, job.document);
  EXPECT_EQ(back.stamp, job.stamp);
  EXPECT_EQ(back.size, 999u);
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(zrkv::spooler::DecodeShadow(std::span(bytes.data(), n), &back)) << "cut at " << n;
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::vector<BYTE> altered = bytes;
    altered[at] ^= 0x41;
    EXPECT_FALSE(zrkv::spooler::DecodeShadow(altered, &back)) << "byte " << at;
  }
  // Records whose checksum holds but whose contents do not.
  auto reseal = [](std::vector<BYTE> b) {
    DWORD h = 2166136261u;
    for (size_t i = 16; i < b.size(); ++i) h = (h ^ b[i]) * 16777619u;
    memcpy(b.data() + 12, &h, 4);
    return b;
  };
  struct Case {
    const char* what;
    size_t offset;
    DWORD value;
  } cases[] = {
      {"id 0", 16, 0},
      {"status bits it never writes", 20, 0x80000000u},
      {"a string longer than the record", 88, 0x7FFFFFFFu},
      {"a string longer than a string may be", 88, 40000},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> b = bytes;
    memcpy(b.data() + c.offset, &c.value, 4);
    EXPECT_FALSE(zrkv::spooler::DecodeShadow(reseal(b), &back)) << c.what;
  }
  std::vector<BYTE> devmode = bytes;
  BYTE junk[12] = {};
  DWORD junkSize = sizeof junk;
  devmode.resize(devmode.size() - 4);  // the empty devmode's size
  devmode.insert(devmode.end(), reinterpret_cast<BYTE*>(&junkSize), reinterpret_cast<BYTE*>(&junkSize) + 4);
  devmode.insert(devmode.end(), junk, junk + sizeof junk);
  DWORD total = DWORD(devmode.size());
  memcpy(devmode.data() + 8, &total, 4);
  EXPECT_FALSE(zrkv::spooler::DecodeShadow(reseal(devmode), &back)) << "a devmode whose header does not hold";

  // In the spool folder: only the good record of the printer is listed.
  HANDLE h = Open();
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  DWORD good = Spool(h, u"good", u"C:\\Output\\good.prn", "good");
  ASSERT_NE(good, 0u);
  const std::string folder = SpoolFolder();
  root_.WriteFile("C/Windows/System32/spool/PRINTERS/00042.SHD", "ZSHD garbage");
  root_.WriteFile("C/Windows/System32/spool/PRINTERS/00042.SPL", "the data of a job nobody can tell");
  root_.WriteFile("C/Windows/System32/spool/PRINTERS/00043.SHD",
                  std::string(reinterpret_cast<char*>(bytes.data()), bytes.size() / 2));
  root_.WriteFile("C/Windows/System32/spool/PRINTERS/00007.SHD",
                  std::string(reinterpret_cast<char*>(bytes.data()), bytes.size()));  // no spool file
  root_.WriteFile("C/Windows/System32/spool/PRINTERS/00044.SHD",
                  std::string(reinterpret_cast<char*>(bytes.data()), bytes.size()));  // says it is job 7
  size_t unreadable = 0;
  EXPECT_EQ(zrkv::spooler::ReadAllShadows(&unreadable).size(), 2u);
  EXPECT_EQ(unreadable, 3u);
  // Set aside once, with its spool file, and kept: not read again on every pass.
  EXPECT_EQ(zrkv::spooler::ReadAllShadows(&unreadable).size(), 2u);
  EXPECT_EQ(unreadable, 0u);
  EXPECT_EQ(root_.ReadFile("C/Windows/System32/spool/PRINTERS/00042.SHD.BAD"), "ZSHD garbage");
  EXPECT_EQ(root_.ReadFile("C/Windows/System32/spool/PRINTERS/00042.SPL.BAD"), "the data of a job nobody can tell");
  for (const char* gone : {"00042.SHD", "00042.SPL", "00043.SHD", "00044.SHD"})
    EXPECT_NE(access((folder + "/" + gone).c_str(), F_OK), 0) << gone;
  std::vector<BYTE> storage;
  std::vector<JOB_INFO_2W> jobs = Jobs(h, &storage);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].JobId, 7u) << "in the order of submission";
  EXPECT_EQ(jobs[1].JobId, good);
  ASSERT_TRUE(SetJobW(h, 7, 0, nullptr, JOB_CONTROL_DELETE));
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  EXPECT_EQ(root_.ReadFile("C/Output/good.prn"), "good");
  EXPECT_TRUE(Jobs(h, &storage).empty());
  ClosePrinter(h);
}

// An EMF spool file of the given pages: a header, a devmode and each page's metafile.
std::string EmfSpoolFile(int pages) {
  std::string b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
  };
  u32(0x10000), u32(16), u32(0), u32(0);
  std::string devmode(sizeof(DEVMODEW), '\0');
  reinterpret_cast<DEVMODEW*>(devmode.data())->dmSize = sizeof(DEVMODEW);
  u32(3), u32(uint32_t(devmode.size()));
  b += devmode;
  for (int page = 0; page < pages; ++page) {
    const size_t data = b.size();
    u32(0x0C), u32(128);  // the page's metafile: its header and its end record
    u32(1), u32(108);
    for (int i = 0; i < 8; ++i) u32(0);
    u32(0x464D4520), u32(0x10000), u32(128), u32(2);
    while (b.size() < data + 8 + 108) u32(0);
    u32(14), u32(20), u32(0), u32(16), u32(20);
    const size_t ext = b.size();
    u32(0x0D), u32(8), u32(uint32_t(ext - data)), u32(0);
  }
  return b;
}

// A spool file is checked against its record before anything of it is sent: its size, and for
// a metafile spool file records that hold together. Its pages are its own: the record counts the
// page calls that made the job, which may be none.
TEST_F(SharedQueue, ASpoolFileIsCheckedAgainstItsRecord) {
  const std::string raw = Pattern(4096), emf3 = EmfSpoolFile(3);
  ASSERT_EQ(emf3.size(), 244u + 3 * 152u);
  struct Case {
    const char* what;
    std::string file;  // "" with missing: no file at all
    bool missing;
    const char16_t* datatype;
    uint64_t size;
    DWORD pages;
    DWORD error;  // 0: the file is the job's
  } cases[] = {
      {"RAW as spooled", raw, false, u"RAW", raw.size(), 2, 0},
      {"RAW cut to half", raw.substr(0, 2048), false, u"RAW", raw.size(), 2, ERROR_FILE_CORRUPT},
      {"RAW cut to nothing", "", false, u"RAW", raw.size(), 2, ERROR_FILE_CORRUPT},
      {"RAW grown", raw + std::string(65536, 'x'), false, u"RAW", raw.size(), 2, ERROR_FILE_CORRUPT},
      {"RAW gone", "", true, u"RAW", raw.size(), 2, ERROR_FILE_NOT_FOUND},
      {"EMF as spooled", emf3, false, u"NT EMF 1.008", emf3.size(), 3, 0},
      {"EMF of a page less than its page calls", EmfSpoolFile(2), false, u"NT EMF 1.008", emf3.size() - 152, 3, 0},
      {"EMF spooled without page calls", emf3, false, u"NT EMF 1.008", emf3.size(), 0, 0},
      {"EMF of no page", EmfSpoolFile(0), false, u"NT EMF 1.008", 244, 0, ERROR_FILE_CORRUPT},
      {"EMF cut inside a page", emf3.substr(0, 400), false, u"NT EMF 1.008", 400, 3, ERROR_FILE_CORRUPT},
  };
  const std::string path = root_.HostPath("C/Output/checked.spl");
  for (const Case& c : cases) {
    unlink(path.c_str());
    if (!c.missing) root_.WriteFile("C/Output/checked.spl", c.file);
    zrkv::spooler::DespoolTicket ticket;
    ticket.spoolHost = path;
    ticket.datatype = c.datatype;
    ticket.size = c.size;
    ticket.totalPages = c.pages;
    std::u16string problem;
    SetLastError(0);
    EXPECT_EQ(zrkv::spooler::CheckSpoolFile(ticket, &problem), c.error == 0) << c.what;
    if (c.error == 0) {
      EXPECT_TRUE(problem.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    EXPECT_NE(problem.find(u"spool file"), std::u16string::npos) << c.what;
  }
}

// A job whose spool file changed or went after it was spooled goes into error, saying so, and
// none of it reaches the port; restarted once its file is whole again, it prints.
TEST_F(SharedQueue, AJobWhoseSpoolFileChangedStaysInErrorAndSendsNothing) {
  const std::string data = Pattern(30000);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;
    const char16_t* said;
  } cases[] = {
      {"cut to half", [](const std::string& f) { ASSERT_EQ(truncate(f.c_str(), 15000), 0); },
       u"spool file changed since it was spooled: 15000 bytes, its record says 30000"},
      {"cut to nothing", [](const std::string& f) { ASSERT_EQ(truncate(f.c_str(), 0), 0); },
       u"spool file changed since it was spooled: 0 bytes, its record says 30000"},
      {"grown", [](const std::string& f) { ASSERT_EQ(truncate(f.c_str(), 30000 + 65536), 0); },
       u"spool file changed since it was spooled: 95536 bytes, its record says 30000"},
      {"removed", [](const std::string& f) { ASSERT_EQ(unlink(f.c_str()), 0); }, u"spool file missing"},
  };
  HANDLE h = Open();
  for (const Case& c : cases) {
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DWORD job = Spool(h, u"damaged", u"C:\\Output\\damaged.prn", data);
    ASSERT_NE(job, 0u);
    char spool[64];
    snprintf(spool, sizeof spool, "/%05u.SPL", unsigned(job));
    c.damage(SpoolFolder() + spool);
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
    ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
    std::vector<BYTE> storage;
    std::vector<JOB_INFO_2W> jobs = Jobs(h, &storage);
    ASSERT_EQ(jobs.size(), 1u) << c.what;
    EXPECT_TRUE(jobs[0].Status & JOB_STATUS_ERROR) << c.what;
    ASSERT_NE(jobs[0].pStatus, nullptr) << c.what;
    EXPECT_EQ(std::u16string(jobs[0].pStatus), c.said) << c.what;
    EXPECT_NE(access(root_.HostPath("C/Output/damaged.prn").c_str(), F_OK), 0) << c.what << ": it reached the port";
    DWORD status = 0;
    EXPECT_FALSE(ZrkvGetJobEnd(h, job, &status, nullptr)) << c.what << ": it has not ended";
    if (std::u16string_view(c.said) != u"spool file missing") {
      // Whole again, it prints when restarted, and its status text goes with the error.
      root_.WriteFile(std::string("C/Windows/System32/spool/PRINTERS") + spool, data);
      ASSERT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_RESTART));
      ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
      EXPECT_EQ(root_.ReadFile("C/Output/damaged.prn"), data) << c.what;
      ASSERT_TRUE(ZrkvGetJobEnd(h, job, &status, nullptr)) << c.what;
      EXPECT_EQ(status, DWORD(JOB_STATUS_PRINTED)) << c.what;
      unlink(root_.HostPath("C/Output/damaged.prn").c_str());
    } else {
      ASSERT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_DELETE));
    }
    EXPECT_TRUE(Jobs(h, &storage).empty()) << c.what;
  }
  ClosePrinter(h);
}

// Job ids are the root's: a process numbers on from the last id any process of the root gave,
// past spool files that other processes hold, and a job that ended keeps its id from new jobs
// while the note of its end is there for whoever waits for it.
TEST_F(SharedQueue, JobIdsAreTheRootsAndNotGivenAgainWhileTheirJobMayBeMeant) {
  HANDLE h = Open();
  auto spoolInChild = [&](const char16_t* output) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    int rc = InChild([&] {
      HANDLE c = Open();
      DOC_INFO_1W doc{W(u"from a child"), const_cast<LPWSTR>(output), W(u"RAW")};
      SetLastError(0);
      DWORD job = StartDocPrinterW(c, 1, reinterpret_cast<LPBYTE>(&doc));
      DWORD error = GetLastError(), written = 0;
      if (!StartPagePrinter(c) || !WritePrinter(c, const_cast<char*>("child"), 5, &written) || !EndPagePrinter(c) ||
          !EndDocPrinter(c))
        job = 0;
      bool idle = zrkv::spooler::WaitForSpoolerIdle(10000);
      return write(fds[1], &job, sizeof job) == sizeof job && job && idle ? (error == 0 ? 0 : 3) : 1;
    });
    DWORD job = 0;
    EXPECT_EQ(read(fds[0], &job, sizeof job), ssize_t(sizeof job));
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(rc, 0) << "a spooled job leaves no error behind";
    return job;
  };
  const DWORD first = spoolInChild(u"C:\\Output\\first.prn");
  const DWORD second = spoolInChild(u"C:\\Output\\second.prn");
  ASSERT_NE(first, 0u);
  EXPECT_GT(second, first) << "a new process numbers on from the root's last id";
  DWORD status = 0, pages = 0;
  ASSERT_TRUE(ZrkvGetJobEnd(h, first, &status, &pages));
  EXPECT_EQ(status, DWORD(JOB_STATUS_PRINTED));
  EXPECT_EQ(pages, 1u);
  EXPECT_EQ(root_.ReadFile("C/Output/first.prn"), "child");
  EXPECT_FALSE(ZrkvGetJobEnd(h, 99999, &status, &pages));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  // The spool files of 5,000 jobs of other processes are no obstacle.
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  for (DWORD id = second + 1; id <= second + 5000; ++id) {
    char name[64];
    snprintf(name, sizeof name, "C/Windows/System32/spool/PRINTERS/%05u.SPL", unsigned(id));
    root_.WriteFile(name, "another's");
  }
  const DWORD next = spoolInChild(u"C:\\Output\\next.prn");
  EXPECT_EQ(next, second + 5001);
  ASSERT_TRUE(SetJobW(h, next, 0, nullptr, JOB_CONTROL_DELETE));
  ASSERT_TRUE(ZrkvGetJobEnd(h, next, &status, &pages));
  EXPECT_EQ(status, DWORD(JOB_STATUS_DELETED));

  // A root whose last id is lost goes on past the ids its folder holds.
  ASSERT_EQ(unlink((SpoolFolder() + "/LASTJOB.ID").c_str()), 0);
  EXPECT_EQ(spoolInChild(u"C:\\Output\\after.prn"), next + 1);
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
  ClosePrinter(h);
}

// Without the queue's lock no record is changed: the change fails and says why. An object of
// another kind under the lock's name keeps the lock from being had.
TEST_F(SharedQueue, RecordsAreNotChangedWithoutTheQueueLock) {
  using zrkv::spooler::ShadowJob;
  HANDLE h = Open();
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  DWORD job = Spool(h, u"waits", u"C:\\Output\\waits.prn", "waits");
  ASSERT_NE(job, 0u);
  ShadowJob before;
  ASSERT_TRUE(zrkv::spooler::ReadShadow(job, &before));
  std::string spoolFile;
  ASSERT_TRUE(zrkv::spooler::SpoolFilePath(job, &spoolFile));
  auto pause = [](ShadowJob& r) { r.status |= JOB_STATUS_PAUSED; };

  HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, u"ZRKV spooler job queue");
  ASSERT_NE(squatter, nullptr);
  SetLastError(0);
  EXPECT_FALSE(zrkv::spooler::UpdateShadow(job, pause));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  // Nor does a job control that would change the record: the call fails and the job stays.
  SetLastError(0);
  EXPECT_FALSE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_PAUSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  {
    zrkv::spooler::QueueStoreLock lock;
    ShadowJob changed = before;
    changed.status |= JOB_STATUS_PAUSED;
    EXPECT_FALSE(zrkv::spooler::WriteShadow(changed));
    zrkv::spooler::RemoveJobFiles(job);
  }
  ShadowJob after;
  ASSERT_TRUE(zrkv::spooler::ReadShadow(job, &after));
  EXPECT_EQ(after.status, before.status);
  struct stat st {};
  EXPECT_EQ(stat(spoolFile.c_str(), &st), 0) << "the spool file stays";
  CloseHandle(squatter);

  // With the lock to be had again, the same change is made.
  ASSERT_TRUE(zrkv::spooler::UpdateShadow(job, pause));
  ASSERT_TRUE(zrkv::spooler::ReadShadow(job, &after));
  EXPECT_TRUE(after.status & JOB_STATUS_PAUSED);
  ASSERT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_DELETE));
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
  ClosePrinter(h);
}

// A job control whose record cannot be written fails, saying so, and changes nothing: the job
// stays as every process of the root sees it.
TEST_F(SharedQueue, AControlThatCannotWriteTheRecordFailsAndChangesNothing) {
  HANDLE h = Open();
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  const DWORD job = Spool(h, u"kept", u"C:\\Output\\kept.prn", Pattern(1000));
  ASSERT_NE(job, 0u);
  // The record is written aside and renamed over itself; a folder where the aside file goes
  // makes the write fail as a read-only spool folder does.
  char aside[96];
  snprintf(aside, sizeof aside, "/%05u.SHD.%d.new", unsigned(job), int(getpid()));
  const std::string blocker = SpoolFolder() + aside;
  ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0);
  SetLastError(0);
  EXPECT_FALSE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_PAUSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CANTWRITE));
  EXPECT_FALSE(JobStatus(h, job) & JOB_STATUS_PAUSED);
  zrkv::spooler::ShadowJob r;
  ASSERT_TRUE(zrkv::spooler::ReadShadow(job, &r));
  EXPECT_FALSE(r.status & JOB_STATUS_PAUSED);
  ASSERT_EQ(rmdir(blocker.c_str()), 0);
  EXPECT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_PAUSE));
  EXPECT_TRUE(JobStatus(h, job) & JOB_STATUS_PAUSED);
  ASSERT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_DELETE));
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
  ClosePrinter(h);
}

// A process that ends (returns from main) while its despooler sends a job ends cleanly, and the
// job it did not finish is left whole for the next process.
TEST_F(SharedQueue, AProcessThatEndsWhileItSendsAJobLeavesItWhole) {
  const std::string data = Pattern(4 << 20);
  HANDLE h = Open();
  for (int run = 0; run < 6; ++run) {
    const std::string output = "C/Output/ending" + std::to_string(run) + ".prn";
    std::u16string windows = u"C:\\Output\\ending" + std::u16string(1, char16_t(u'0' + run)) + u".prn";
    pid_t pid = fork();
    if (pid == 0) {
      HANDLE c = Open();
      // exit, not _exit: the process's static objects go while the despooler runs.
      exit(Spool(c, u"ending", windows.c_str(), data) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run << ": status " << status;
    // Printed whole, or left for this process, which sends it whole.
    zrkv::spooler::WakePrinterQueue(kPrinter);
    ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
    std::vector<BYTE> storage;
    EXPECT_TRUE(Jobs(h, &storage).empty()) << "run " << run;
    EXPECT_TRUE(root_.ReadFile(output) == data) << "run " << run << ": " << root_.ReadFile(output).size() << " bytes";
  }
  ClosePrinter(h);
}

}  // namespace
