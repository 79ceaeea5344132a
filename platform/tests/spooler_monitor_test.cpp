// The spooler below its API: jobs through a language monitor (both generations of the monitor
// interface) to a file port and to a raw TCP port, with a small printer on 127.0.0.1 that
// answers and can stop reading; the 8-bit forms; change notifications; data from the port.
#include <windows.h>
#include <winspool.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zrkv/sysroot.h>

#include "spooler/spooler.h"
#include "temp_root.h"

namespace {

constexpr char16_t kDriver[] = u"Chain Driver";
constexpr char16_t kPrinter[] = u"Chain Printer";
constexpr char16_t kFilePort[] = u"C:\\Output\\chain.prn";
// The same file as kFilePort, as a path below the temporary root. The two must be changed
// together.
constexpr const char* kFilePortHost = "C/Output/chain.prn";

LPWSTR W(const char16_t* text) { return const_cast<LPWSTR>(text); }

// Byte i is i * 131 + i / 251, cut to 8 bits. The product alone repeats after 256 bytes; the
// quotient moves the values on by one after each 251, so that a lost or doubled block of 256 or
// 65536 bytes is noticed. Byte 0 is 0, byte 1 is 131, and byte 256 is 1 rather than 0 again.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + i / 251) & 0xFF);
  return bytes;
}

std::string HostFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The line the tests expect the test monitor to send ahead of a job's data. It tells output that
// went through the monitor from output that did not.
std::string Header(DWORD job) { return "<ZRTESTLM job " + std::to_string(job) + ">\n"; }

// Polls pred about every 5 ms until it holds or ms have passed, and asks once more after the
// deadline, so that a condition met during the last sleep still counts. It is meant for state that
// other threads change.
template <class Pred>
bool WaitUntil(Pred pred, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// A raw printer on 127.0.0.1: takes one connection at a time, sends `reply` when a connection
// opens, keeps what arrives, and stops reading after `gate` bytes until Release().
class Listener {
 public:
  // With port 0 the kernel chooses a free port, which getsockname reads back into port_. listen
  // comes before the constructor returns, so a client may connect at once, and the thread starts
  // last, when the members that Run() uses are set.
  explicit Listener(std::string reply = "", size_t gate = 0, uint16_t port = 0) : reply_(std::move(reply)), gate_(gate) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a number be bound again shortly after another Listener has used it, as the test of the
    // refused connection does.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (gate_) {
      // A small window, so that a printer that stops reading soon stops the sender too.
      int small = 4096;
      // Set before listen, since accepted connections take the buffer size over from the listening
      // socket.
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this] { Run(); });
  }
  // Frees a thread that waits at the gate, then shuts the listening socket down to end a blocked
  // accept4. A connection that is still open is read to its end first, so join returns when the
  // sender has closed it.
  ~Listener() {
    stop_ = true;
    Release();
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  // Opens the gate for good: released_ is not set back, so connections accepted later are not held
  // either.
  void Release() {
    std::lock_guard<std::mutex> g(lock_);
    released_ = true;
    wake_.notify_all();
  }
  // Counts connections that have ended and been filed in done_; one still being read shows in
  // Arrived() instead.
  size_t Connections() {
    std::lock_guard<std::mutex> g(lock_);
    return done_.size();
  }
  size_t Arrived() {
    std::lock_guard<std::mutex> g(lock_);
    return current_.size();
  }
  // i is the order in which connections ended. An i not reached yet gives an empty string, so wait
  // on Connections() first.
  std::string Received(size_t i) {
    std::lock_guard<std::mutex> g(lock_);
    return i < done_.size() ? done_[i] : std::string();
  }

 private:
  // Serves connections one after another; a second one waits in the listen backlog until the first
  // has ended. Bytes gather in current_ and move to done_ when the connection closes, both under
  // lock_. A failed accept4 ends the thread.
  void Run() {
    while (!stop_) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      if (!reply_.empty()) send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      char buffer[65536];
      for (;;) {
        {
          // The lock covers the wait at the gate and is let go before recv, which may block for
          // long; held across it, Release() and Arrived() would block too. Since released_ is part
          // of the wait's condition, a Release() that came earlier is not missed.
          std::unique_lock<std::mutex> g(lock_);
          if (gate_ && current_.size() >= gate_) wake_.wait(g, [&] { return released_; });
        }
        // Small reads keep the overshoot small: with a gate of 4096 the last read before the stop
        // can begin at 4095 bytes, so at most 8191 are taken.
        ssize_t n = recv(c, buffer, gate_ ? 4096 : sizeof buffer, 0);
        // 0 is the sender's orderly end and a negative value an error such as a reset; both finish
        // the connection with the bytes that arrived.
        if (n <= 0) break;
        std::lock_guard<std::mutex> g(lock_);
        current_.append(buffer, size_t(n));
      }
      close(c);
      std::lock_guard<std::mutex> g(lock_);
      done_.push_back(std::move(current_));
      current_.clear();
    }
  }

  std::string reply_;
  size_t gate_;
  int fd_ = -1;
  uint16_t port_ = 0;
  // Read by Run() without lock_, hence atomic. released_, current_ and done_ are shared by the
  // threads under lock_.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool released_ = false;
  std::string current_;
  std::vector<std::string> done_;
};

// A root with the test language monitor installed (first or second generation), a driver
// that names it, and a printer on a file port.
class SpoolerChain : public ::testing::TestWithParam<bool> {
 protected:
  // Installs from the bottom up: the monitor's module and its registration, a driver naming the
  // monitor, a port, and the printer that names driver and port. GetParam() chooses the module,
  // false for the first generation and true for the second.
  void SetUp() override {
    second_ = GetParam();
    root_.WriteFile("C/Install/CHAINUM.DLL", "driver");
    root_.WriteFile("C/Output/.keep", "");
    monitorName_ = second_ ? u"ZRTESTL2" : u"ZRTESTLM";
    std::u16string dll = monitorName_ + u".DLL";
    // The built module is copied from the host under the bare file name that the monitor record
    // gives. The name is plain ASCII, so taking it over character by character is enough.
    root_.WriteFile("C/Windows/System32/" + std::string(dll.begin(), dll.end()),
                    HostFile(second_ ? ZRKV_TEST_LANGUAGE_MONITOR2_PATH : ZRKV_TEST_LANGUAGE_MONITOR_PATH));
    MONITOR_INFO_2W monitor{monitorName_.data(), W(u"Windows x64"), dll.data()};
    ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor))) << GetLastError();
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = W(kDriver);
    d.pDriverPath = W(u"C:\\Install\\CHAINUM.DLL");
    d.pDataFile = W(u"CHAINUM.DLL");
    d.pConfigFile = W(u"CHAINUM.DLL");
    d.pMonitorName = monitorName_.data();
    ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_ALL_FILES)) << GetLastError();
    PORT_INFO_1W port{W(kFilePort)};
    ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&port), W(u"Local Port")));
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(kPrinter);
    info.pPortName = W(kFilePort);
    info.pDriverName = W(kDriver);
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    // The handle from AddPrinterW is closed and the printer opened again with full access, which
    // the tests use to change its port, status and jobs.
    ASSERT_TRUE(OpenPrinterW(W(kPrinter), &h_, &defaults));
  }
  void TearDown() override {
    // Runs before root_ is destroyed, so that the spooler is done with the files in the root by
    // then. A Listener in the test body is already gone at this point.
    EXPECT_TRUE(zrkv::spooler::WaitForSpoolerIdle(20000));
    ClosePrinter(h_);
  }

  void UsePort(const std::u16string& name, bool tcp) {
    PORT_INFO_1W port{const_cast<LPWSTR>(name.c_str())};
    if (tcp) {
      ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&port), W(u"Standard TCP/IP Port")));
    }
    // Level 5 carries the port together with the attributes and two timeouts, so these are filled
    // in as well. With tcp the port has just been added; otherwise name has to be one that exists.
    PRINTER_INFO_5W five{W(kPrinter), port.pName, PRINTER_ATTRIBUTE_LOCAL, 15, 45};
    ASSERT_TRUE(SetPrinterW(h_, 5, reinterpret_cast<LPBYTE>(&five), 0));
  }
  std::u16string TcpPort(uint16_t port) {
    std::string text = "127.0.0.1:" + std::to_string(port);
    return std::u16string(text.begin(), text.end());
  }

  // Returns the job's number; with end left true the document is complete but may still be
  // printing. Data goes in pieces of at most 65536 bytes: 300001 bytes make four full writes and
  // one of 37857. The output file in doc is null, so the job goes to the printer's port.
  DWORD Print(const std::string& bytes, bool end = true) {
    DOC_INFO_1W doc{W(u"chain document"), nullptr, W(u"RAW")};
    DWORD job = StartDocPrinterW(h_, 1, reinterpret_cast<LPBYTE>(&doc));
    EXPECT_NE(job, 0u) << GetLastError();
    for (size_t at = 0; at < bytes.size(); at += 65536) {
      DWORD n = DWORD(std::min<size_t>(65536, bytes.size() - at)), written = 0;
      EXPECT_TRUE(WritePrinter(h_, const_cast<char*>(bytes.data() + at), n, &written));
    }
    if (end) {
      EXPECT_TRUE(EndDocPrinter(h_));
    }
    return job;
  }

  // 0xFFFFFFFF says that the job could not be read, which the tests take as gone from the queue.
  // That value has every bit set, so compare with it before masking bits wherever the job may have
  // left. text stays as it was when the job has no status string.
  DWORD JobStatus(DWORD job, std::string* text = nullptr) {
    std::vector<BYTE> b(2048);
    DWORD needed = 0;
    if (!GetJobW(h_, job, 1, b.data(), DWORD(b.size()), &needed)) return 0xFFFFFFFF;
    auto* info = reinterpret_cast<JOB_INFO_1W*>(b.data());
    if (text && info->pStatus) {
      std::u16string s(info->pStatus);
      *text = std::string(s.begin(), s.end());
    }
    return info->Status;
  }

  std::string SpoolFile(DWORD job) {
    char spool[64];
    snprintf(spool, sizeof spool, "C/Windows/System32/spool/PRINTERS/%05u.SPL", job);
    return root_.ReadFile(spool);
  }

  zrkv_test::TempSystemRoot root_;
  bool second_ = false;
  std::u16string monitorName_;
  HANDLE h_ = nullptr;
};

// The length is no multiple of the write size, so the last write is a short one. The file must
// hold the monitor's line once, then the data unchanged.
TEST_P(SpoolerChain, JobPassesThroughTheMonitorToAFilePort) {
  std::string data = Pattern(300001);
  DWORD job = Print(data);
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  EXPECT_EQ(root_.ReadFile(kFilePortHost), Header(job) + data);
  EXPECT_EQ(JobStatus(job), 0xFFFFFFFFu) << "a printed job leaves the queue";
  if (second_) {
    // The monitor wrote its mark through the registry functions of MONITORINIT.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            u"System\\CurrentControlSet\\Control\\Print\\Monitors\\ZRTESTL2\\Settings", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD value = 0, size = 4, type = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Initialized", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    RegCloseKey(key);
  }
}

TEST_P(SpoolerChain, TcpPortCarriesTheJobAndThePrintersAnswerComesBack) {
  // Large enough to fill the socket buffers while the printer holds off.
  std::string data = Pattern(12 << 20);
  // The answer is sent as soon as the connection opens, and reading stops after about 262144 bytes
  // of the 12 MiB. The job is thus held in the middle of the send while its status is looked at.
  Listener printer("@PJL INFO STATUS TONER LOW\r\n", 256 << 10);
  UsePort(TcpPort(printer.port()), true);
  DWORD job = Print(data);
  std::string text;
  // Both conditions are needed: a job that cannot be read counts as not ready, and the status text
  // may come later than the job, with the printer's answer.
  ASSERT_TRUE(WaitUntil([&] { return JobStatus(job, &text) != 0xFFFFFFFF && !text.empty(); })) << "status text";
  EXPECT_EQ(text, "@PJL INFO STATUS TONER LOW");
  EXPECT_TRUE(JobStatus(job) & JOB_STATUS_PRINTING);
  std::vector<BYTE> b(4096);
  DWORD needed = 0;
  ASSERT_TRUE(GetPrinterW(h_, 2, b.data(), DWORD(b.size()), &needed));
  auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(b.data());
  EXPECT_TRUE(p2->Status & PRINTER_STATUS_TONER_LOW);
  EXPECT_TRUE(p2->Status & PRINTER_STATUS_PRINTING);
  EXPECT_EQ(p2->cJobs, 1u);
  printer.Release();
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(20000));
  // The spooler can be idle once its bytes are with the socket; the listener may still be reading
  // them, so the test waits for the end of the connection before it compares.
  ASSERT_TRUE(WaitUntil([&] { return printer.Connections() == 1; }));
  // EXPECT_TRUE on the comparison, because EXPECT_EQ would print both 12 MiB strings on a failure.
  EXPECT_TRUE(printer.Received(0) == Header(job) + data) << "sizes " << printer.Received(0).size();
}

TEST_P(SpoolerChain, CancelHalfwayStopsAtThePort) {
  std::string data = Pattern(12 << 20);
  Listener printer("", 64 << 10);
  UsePort(TcpPort(printer.port()), true);
  DWORD job = Print(data);
  // Once the gate's 65536 bytes are in, the listener takes nothing more and the port is soon left
  // in a write that cannot finish, which is the state to be cancelled.
  ASSERT_TRUE(WaitUntil([&] { return printer.Arrived() >= (64u << 10); }));
  ASSERT_TRUE(JobStatus(job) & JOB_STATUS_PRINTING);
  ASSERT_TRUE(SetJobW(h_, job, 0, nullptr, JOB_CONTROL_CANCEL));
  // The port gives up its waiting write at once; the printer is still not reading.
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(3000));
  EXPECT_EQ(JobStatus(job), 0xFFFFFFFFu);
  EXPECT_EQ(SpoolFile(job), "");
  printer.Release();
  // The listener finishes the connection after Release(), reading what the kernel still held for
  // it. So more than the gate's bytes may arrive, but less than the whole job.
  ASSERT_TRUE(WaitUntil([&] { return printer.Connections() == 1; }));
  std::string got = printer.Received(0);
  EXPECT_GE(got.size(), 64u << 10);
  EXPECT_LT(got.size(), data.size());
  EXPECT_EQ(got.substr(0, Header(job).size()), Header(job));
}

// A printer out of paper takes nothing: its writes fail, and the job waits for it, in error
// while printing and showing paper out, instead of failing. A restart then stops the send and
// begins the job again, whole, on a connection of its own; once the printer is refilled and reads
// on, the job ends printed.
TEST_P(SpoolerChain, AJobWaitsForAPrinterOutOfPaperAndARestartSendsItWholeAgain) {
  std::string data = Pattern(1 << 20);
  Listener printer("", 4096);
  const std::u16string name = TcpPort(printer.port());
  UsePort(name, true);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          (u"System\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\" + name).c_str(),
                          0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  DWORD limit = 200;
  // Stored under the port's own key before the job is printed. The low limit makes a stalled write
  // give up soon, and the job shows the error once that has happened.
  ASSERT_EQ(RegSetValueExW(key, u"WriteTimeOutLimit", 0, REG_DWORD, reinterpret_cast<LPBYTE>(&limit), sizeof limit),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // At level 0 with PRINTER_CONTROL_SET_STATUS the status value itself is passed in the place of
  // the buffer pointer.
  auto setStatus = [&](DWORD status) {
    ASSERT_TRUE(SetPrinterW(h_, 0, reinterpret_cast<LPBYTE>(ULONG_PTR(status)), PRINTER_CONTROL_SET_STATUS));
  };
  // Comes before the job, so that the first stalled write already finds the printer out of paper.
  setStatus(PRINTER_STATUS_PAPER_OUT);
  DWORD job = Print(data);
  constexpr DWORD kWaiting = JOB_STATUS_ERROR | JOB_STATUS_PRINTING | JOB_STATUS_PAPEROUT;
  std::string text;
  ASSERT_TRUE(WaitUntil([&] { return (JobStatus(job, &text) & kWaiting) == kWaiting; })) << JobStatus(job);
  EXPECT_EQ(text, "error - printing: paper out");
  ASSERT_TRUE(SetJobW(h_, job, 0, nullptr, JOB_CONTROL_RESTART));
  // The send stops (its connection ends) and the job waits again on a new one.
  ASSERT_TRUE(WaitUntil([&] { return !(JobStatus(job) & JOB_STATUS_ERROR); }));
  // Waiting first for the error to clear and then for it to return is what proves the restart:
  // without the first wait, the old state would satisfy this line at once.
  ASSERT_TRUE(WaitUntil([&] { return (JobStatus(job) & kWaiting) == kWaiting; })) << JobStatus(job);
  setStatus(0);
  printer.Release();
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(20000));
  EXPECT_EQ(JobStatus(job), 0xFFFFFFFFu) << "printed";
  // The listener takes connections in turn, so the restarted one sat in the backlog while the
  // first was held at the gate. The first ended cut short and is filed as 0; the second is whole
  // and filed as 1.
  ASSERT_TRUE(WaitUntil([&] { return printer.Connections() == 2; }));
  const std::string whole = Header(job) + data, first = printer.Received(0);
  EXPECT_LT(first.size(), whole.size());
  EXPECT_TRUE(first == whole.substr(0, first.size()));
  EXPECT_TRUE(printer.Received(1) == whole) << "sizes " << printer.Received(1).size();
}

TEST_P(SpoolerChain, RefusedConnectionLeavesTheJobInErrorUntilRestarted) {
  // A port nobody listens on: bound once to learn a free number, then let go.
  uint16_t free;
  {
    // Closed at the end of this block; the number is then free, and a connection to it is refused.
    Listener probe;
    free = probe.port();
  }
  UsePort(TcpPort(free), true);
  std::string data = Pattern(70000);
  DWORD job = Print(data);
  // Idle does not mean printed: a job left in error no longer occupies the spooler.
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  EXPECT_TRUE(JobStatus(job) & JOB_STATUS_ERROR);
  // The spool file holds the data alone; the monitor's line is added on the way to the port. A
  // restart can therefore send the job from the start without doubling the line.
  EXPECT_EQ(SpoolFile(job), data) << "nothing is lost from the spool file";

  Listener printer("", 0, free);
  ASSERT_TRUE(SetJobW(h_, job, 0, nullptr, JOB_CONTROL_RESTART));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  ASSERT_TRUE(WaitUntil([&] { return printer.Connections() == 1; }));
  EXPECT_TRUE(printer.Received(0) == Header(job) + data);
  EXPECT_EQ(SpoolFile(job), "");
}

// Value names missing from the printer's stored data are passed on to the monitor. 128 << 20 is
// 134217728, which comes back as four bytes of REG_BINARY.
TEST_P(SpoolerChain, ValuesThePrinterDataLacksAreAskedOfThePort) {
  DWORD type = 0, needed = 0, memory = 0;
  ASSERT_EQ(GetPrinterDataW(h_, W(u"Installed Memory"), &type, reinterpret_cast<LPBYTE>(&memory), 4, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(type, DWORD(REG_BINARY));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(memory, 128u << 20);

  // The size protocol holds for the monitor's answers, however the monitor tells a size.
  struct Case {
    const char16_t* name;
    // The exact bytes expected, with the terminating null counted for texts: 32 characters make 33
    // bytes, and SN-0042 makes 8.
    std::string bytes;
  };
  const DWORD memoryBytes = 128u << 20;
  const Case cases[] = {
      {u"Installed Memory", std::string(reinterpret_cast<const char*>(&memoryBytes), 4)},
      {u"ZRTEST Model", std::string("ZRTEST model 35 with a long name", 33)},
      {u"ZRTEST Serial", std::string("SN-0042", 8)},
  };
  for (const Case& c : cases) {
    std::u16string name(c.name);
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    const DWORD size = DWORD(c.bytes.size());
    std::vector<BYTE> buffer(size + 8, 0xEE);
    // No room at all and one byte too few must both give ERROR_MORE_DATA with the full size.
    // needed starts as 0xDEAD, so that a size left unwritten is noticed.
    for (DWORD room : {0u, size - 1}) {
      type = 0;
      needed = 0xDEAD;
      EXPECT_EQ(GetPrinterDataW(h_, W(c.name), &type, room ? buffer.data() : nullptr, room, &needed),
                DWORD(ERROR_MORE_DATA))
          << room;
      EXPECT_EQ(needed, size) << room;
      EXPECT_EQ(type, DWORD(REG_BINARY));
    }
    ASSERT_EQ(GetPrinterDataW(h_, W(c.name), &type, buffer.data(), DWORD(buffer.size()), &needed),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(needed, size);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), size), c.bytes);
  }
  EXPECT_EQ(GetPrinterDataW(h_, W(u"Unknown Value"), &type, reinterpret_cast<LPBYTE>(&memory), 4, &needed),
            DWORD(ERROR_FILE_NOT_FOUND));
  // A stored value wins over the port.
  DWORD stored = 7;
  ASSERT_EQ(SetPrinterDataW(h_, W(u"Installed Memory"), REG_DWORD, reinterpret_cast<LPBYTE>(&stored), 4),
            DWORD(ERROR_SUCCESS));
  ASSERT_EQ(GetPrinterDataW(h_, W(u"Installed Memory"), &type, reinterpret_cast<LPBYTE>(&memory), 4, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(memory, 7u);
  EXPECT_EQ(type, DWORD(REG_DWORD));
}

// Bool() runs the fixture's tests with false and with true. The lambda names the runs after the
// entry point of each generation; such names have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(BothGenerations, SpoolerChain, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "MonitorInit" : "InitializeMonitorEx"; });

// A monitor that is installed but cannot be used stops the job at once and keeps its data.
TEST(SpoolerMonitorFailures, BrokenMonitorsLeaveJobsInErrorWithTheirData) {
  struct Case {
    const char* name;
    const char16_t* dll;    // the module the registry names
    const char* contents;   // what the root holds under that name, when anything
  } cases[] = {
      {"missing module", u"ZRNOTHERE.DLL", nullptr},
      {"path in the registry", u"..\\..\\ZRTESTLM.DLL", nullptr},
      {"module without the entry point", u"ZRTEST.DLL", "module"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrkv_test::TempSystemRoot root;
    root.WriteFile("C/Install/B.DLL", "driver");
    // contents decides whether a module is placed; its text is not what gets written. The bytes
    // are those of a built module, so that the missing entry point and not a damaged file is the
    // failure.
    if (c.contents) root.WriteFile("C/Windows/System32/ZRTEST.DLL", HostFile(ZRKV_TEST_MODULE_PATH));
    MONITOR_INFO_2W monitor{W(u"Broken"), nullptr, W(u"BROKEN.DLL")};
    ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor)));
    // The registry is outside input: it may name anything later.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Print\\Monitors\\Broken", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    std::u16string dll(c.dll);
    // The size is in bytes and counts the terminating null: ZRTEST.DLL has 10 characters, so 22
    // bytes.
    RegSetValueExW(key, u"Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()), DWORD((dll.size() + 1) * 2));
    RegCloseKey(key);
    DRIVER_INFO_3W d{};
    d.pName = W(u"B");
    d.pDriverPath = W(u"C:\\Install\\B.DLL");
    d.pDataFile = W(u"B.DLL");
    d.pConfigFile = W(u"B.DLL");
    d.pMonitorName = W(u"Broken");
    ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_ALL_FILES));
    root.WriteFile("C/Output/.keep", "");
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(u"P");
    info.pPortName = W(u"NUL:");
    info.pDriverName = W(u"B");
    PORT_INFO_1W nul{W(u"NUL:")};
    AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&nul), W(u"Local Port"));
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(h, nullptr) << GetLastError();
    DOC_INFO_1W doc{W(u"doc"), nullptr, nullptr};
    DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, const_cast<char*>("data"), 4, &written));
    ASSERT_TRUE(EndDocPrinter(h));
    ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
    BYTE b[1024];
    DWORD needed = 0;
    ASSERT_TRUE(GetJobW(h, job, 1, b, sizeof b, &needed));
    EXPECT_TRUE(reinterpret_cast<JOB_INFO_1W*>(b)->Status & JOB_STATUS_ERROR);
    char spool[64];
    snprintf(spool, sizeof spool, "C/Windows/System32/spool/PRINTERS/%05u.SPL", job);
    EXPECT_EQ(root.ReadFile(spool), "data");
    ASSERT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_DELETE));
    ClosePrinter(h);
  }
}

// A root with one printer on "FILE:" and no language monitor.
class SpoolerApi : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.WriteFile("C/Install/A.DLL", "driver");
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = W(u"Api Driver");
    d.pDriverPath = W(u"C:\\Install\\A.DLL");
    d.pDataFile = W(u"A.DLL");
    d.pConfigFile = W(u"A.DLL");
    // A list of strings ends with an empty one: the null written here ends A.DLL, and the
    // literal's own terminator ends the list.
    d.pDependentFiles = W(u"A.DLL\0");
    // This monitor is not installed, which counts as having none: jobs print without it. An
    // installed monitor that cannot be used, as in the test above, stops the job instead.
    d.pMonitorName = W(u"Not Installed");
    ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_ALL_FILES));
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(u"Api Printer");
    info.pPortName = W(u"FILE:");
    info.pDriverName = W(u"Api Driver");
    info.pComment = W(u"caf\u00E9");
    // The 16 bytes after the structure are the driver's private part. memset clears the public
    // part alone, so they keep 0x5A and can be recognised after the conversion.
    std::vector<BYTE> dm(sizeof(DEVMODEW) + 16, 0x5A);
    auto* devmode = reinterpret_cast<DEVMODEW*>(dm.data());
    memset(devmode, 0, sizeof(DEVMODEW));
    memcpy(devmode->dmDeviceName, u"Api Printer", 24);
    memcpy(devmode->dmFormName, u"A4", 6);
    devmode->dmSize = sizeof(DEVMODEW);
    devmode->dmDriverExtra = 16;
    devmode->dmCopies = 3;
    info.pDevMode = devmode;
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
  }
  void TearDown() override { EXPECT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000)); }
  zrkv_test::TempSystemRoot root_;
};

TEST_F(SpoolerApi, AnsiFormsConvertStringsAndDevmodes) {
  HANDLE h = nullptr;
  EXPECT_FALSE(OpenPrinterA(const_cast<char*>("No Such Printer"), &h, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  PRINTER_DEFAULTSA defaults{nullptr, nullptr, GENERIC_ALL};
  ASSERT_TRUE(OpenPrinterA(const_cast<char*>("api printer"), &h, &defaults));

  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterA(h, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> b(needed);
  EXPECT_FALSE(GetPrinterA(h, 2, b.data(), needed - 1, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_TRUE(GetPrinterA(h, 2, b.data(), needed, &needed));
  auto* p2 = reinterpret_cast<PRINTER_INFO_2A*>(b.data());
  EXPECT_STREQ(p2->pPrinterName, "Api Printer");
  EXPECT_STREQ(p2->pDriverName, "Api Driver");
  EXPECT_STREQ(p2->pComment, "caf\xE9") << "the ANSI code page";
  EXPECT_STREQ(p2->pPortName, "FILE:");
  ASSERT_NE(p2->pDevMode, nullptr);
  const BYTE* a = reinterpret_cast<const BYTE*>(p2->pDevMode);
  EXPECT_STREQ(reinterpret_cast<const char*>(a), "Api Printer");
  WORD size = 0, extra = 0, copies = 0;
  // The 8-bit DEVMODE is read by the offsets of the wide one. The device name shrinks from 64 to
  // 32 bytes, so later fields lie 32 bytes earlier; the form name shrinks likewise, which makes
  // the whole structure 64 bytes smaller, 156 instead of 220.
  memcpy(&size, a + offsetof(DEVMODEW, dmSize) - 32, 2);
  memcpy(&extra, a + offsetof(DEVMODEW, dmDriverExtra) - 32, 2);
  memcpy(&copies, a + offsetof(DEVMODEW, dmCopies) - 32, 2);
  EXPECT_EQ(size, sizeof(DEVMODEW) - 64);
  EXPECT_EQ(extra, 16);
  EXPECT_EQ(copies, 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(a + offsetof(DEVMODEW, dmFormName) - 32), "A4");
  EXPECT_EQ(a[size], 0x5A) << "the private part follows the public one";
  EXPECT_LE(reinterpret_cast<const BYTE*>(p2->pDevMode) + size + extra, b.data() + b.size());

  // The status travels in the pointer of SetPrinterA level 0.
  ASSERT_TRUE(SetPrinterA(h, 0, reinterpret_cast<LPBYTE>(ULONG_PTR(PRINTER_STATUS_PAPER_OUT)),
                          PRINTER_CONTROL_SET_STATUS));
  PRINTER_INFO_6 six{};
  ASSERT_TRUE(GetPrinterA(h, 6, reinterpret_cast<LPBYTE>(&six), sizeof six, &needed));
  EXPECT_EQ(six.dwStatus, DWORD(PRINTER_STATUS_PAPER_OUT));
  PRINTER_INFO_5A five{const_cast<char*>("Api Printer"), const_cast<char*>("FILE:"), 0, 20, 60};
  ASSERT_TRUE(SetPrinterA(h, 5, reinterpret_cast<LPBYTE>(&five), 0));
  b.assign(512, 0);
  ASSERT_TRUE(GetPrinterA(h, 5, b.data(), DWORD(b.size()), &needed));
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_5A*>(b.data())->TransmissionRetryTimeout, 60u);

  EXPECT_FALSE(GetPrinterDriverA(h, nullptr, 3, nullptr, 0, &needed));
  b.assign(needed, 0);
  ASSERT_TRUE(GetPrinterDriverA(h, nullptr, 3, b.data(), needed, &needed));
  auto* d3 = reinterpret_cast<DRIVER_INFO_3A*>(b.data());
  EXPECT_STREQ(d3->pDriverPath, "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\A.DLL");
  EXPECT_STREQ(d3->pDependentFiles, "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\A.DLL");
  EXPECT_EQ(d3->pDependentFiles[strlen(d3->pDependentFiles) + 1], '\0');
  EXPECT_FALSE(GetPrinterDriverA(h, const_cast<char*>("Windows 4.0"), 3, b.data(), needed, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ENVIRONMENT));
  // Level 8 has lists and strings past level 3's.
  EXPECT_FALSE(GetPrinterDriverA(h, nullptr, 8, nullptr, 0, &needed));
  b.assign(needed, 0);
  ASSERT_TRUE(GetPrinterDriverA(h, nullptr, 8, b.data(), needed, &needed));
  const BYTE* d8 = b.data();
  // Reads the pointer at a member's offset in DRIVER_INFO_8W. Strings are held as pointers in both
  // forms, so the offsets agree although the texts are 8-bit.
  auto text = [&](size_t offset) {
    const char* p;
    memcpy(&p, d8 + offset, sizeof p);
    return p;
  };
  EXPECT_STREQ(text(offsetof(DRIVER_INFO_8W, pDriverPath)), "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\A.DLL");
  EXPECT_STREQ(text(offsetof(DRIVER_INFO_8W, pDependentFiles)), "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\A.DLL");
  EXPECT_EQ(text(offsetof(DRIVER_INFO_8W, pDependentFiles))[strlen(text(offsetof(DRIVER_INFO_8W, pDependentFiles))) + 1], '\0');
  EXPECT_EQ(text(offsetof(DRIVER_INFO_8W, pszzPreviousNames)), nullptr);
  EXPECT_EQ(text(offsetof(DRIVER_INFO_8W, pszProvider)), nullptr);

  // A paused printer keeps the job in the queue, where the calls below can read it.
  ASSERT_TRUE(SetPrinterA(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  DOC_INFO_1W doc{W(u"d\u00F6c"), W(u"C:\\out.prn"), nullptr};
  DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u);
  ASSERT_TRUE(EndDocPrinter(h));
  EXPECT_FALSE(GetJobA(h, job, 5, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
  JOB_INFO_3 three{};
  ASSERT_TRUE(GetJobA(h, job, 3, reinterpret_cast<LPBYTE>(&three), sizeof three, &needed));
  EXPECT_EQ(needed, sizeof three);
  EXPECT_EQ(three.JobId, job);
  b.assign(1024, 0);
  // JOB_INFO_4 begins with the members of JOB_INFO_2, so the document name is read through the
  // smaller structure. SizeHigh sits at the same place in both forms, as strings are pointers.
  ASSERT_TRUE(GetJobA(h, job, 4, b.data(), DWORD(b.size()), &needed));
  EXPECT_STREQ(reinterpret_cast<JOB_INFO_2A*>(b.data())->pDocument, "d\xF6" "c");
  EXPECT_EQ(reinterpret_cast<JOB_INFO_4W*>(b.data())->SizeHigh, 0);
  EXPECT_FALSE(GetJobA(h, job + 1, 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  b.assign(1024, 0);
  ASSERT_TRUE(GetJobA(h, job, 2, b.data(), DWORD(b.size()), &needed));
  auto* j2 = reinterpret_cast<JOB_INFO_2A*>(b.data());
  EXPECT_STREQ(j2->pDocument, "d\xF6" "c");
  EXPECT_STREQ(j2->pDriverName, "Api Driver");
  j2->pStatus = const_cast<char*>("Waiting for paper");
  j2->Priority = 0;
  // Changes the record and pauses the job in one call. j2 points into b, which therefore must not
  // be reassigned before this.
  ASSERT_TRUE(SetJobA(h, job, 2, b.data(), JOB_CONTROL_PAUSE));
  std::vector<BYTE> w(1024);
  ASSERT_TRUE(GetJobW(h, job, 1, w.data(), DWORD(w.size()), &needed));
  auto* j1 = reinterpret_cast<JOB_INFO_1W*>(w.data());
  EXPECT_EQ(std::u16string(j1->pStatus), u"Waiting for paper");
  EXPECT_TRUE(j1->Status & JOB_STATUS_PAUSED);
  ASSERT_TRUE(SetJobA(h, job, 0, nullptr, JOB_CONTROL_CANCEL));
  ClosePrinter(h);
}

// Keeps three watches: job changes and printer settings on one printer, and all changes on the
// server. A watch collects flags from one FindNext to the next, so the flags checked are the sum
// of several calls.
TEST_F(SpoolerApi, ChangeNotificationsSignalPrinterAndJobChanges) {
  HANDLE h = nullptr, server = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(W(u"Api Printer"), &h, &defaults));
  ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr));
  EXPECT_EQ(FindFirstPrinterChangeNotification(h, 0, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(FindFirstPrinterChangeNotification(nullptr, PRINTER_CHANGE_JOB, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

  HANDLE jobs = FindFirstPrinterChangeNotification(h, PRINTER_CHANGE_JOB, 0, nullptr);
  HANDLE printer = FindFirstPrinterChangeNotification(h, PRINTER_CHANGE_SET_PRINTER, 0, nullptr);
  HANDLE all = FindFirstPrinterChangeNotification(server, PRINTER_CHANGE_ALL, 0, nullptr);
  ASSERT_NE(jobs, INVALID_HANDLE_VALUE);
  ASSERT_NE(printer, INVALID_HANDLE_VALUE);
  ASSERT_NE(all, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WaitForSingleObject(jobs, 0), DWORD(WAIT_TIMEOUT));

  // Pausing does two things: it sets off the printer watch, and it keeps the document in the queue
  // until it is deleted below.
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  DOC_INFO_1W doc{W(u"doc"), W(u"C:\\out.prn"), nullptr};
  DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(h, const_cast<char*>("abc"), 3, &written));
  EXPECT_EQ(WaitForSingleObject(jobs, 1000), DWORD(WAIT_OBJECT_0));
  DWORD change = 0;
  PPRINTER_NOTIFY_INFO info = nullptr;
  ASSERT_TRUE(FindNextPrinterChangeNotification(jobs, &change, nullptr, reinterpret_cast<LPVOID*>(&info)));
  // StartDocPrinterW gives ADD_JOB and WritePrinter WRITE_JOB. The equality also shows that the
  // pause did not reach this watch, which asked for job changes alone.
  EXPECT_EQ(change, DWORD(PRINTER_CHANGE_ADD_JOB | PRINTER_CHANGE_WRITE_JOB));
  ASSERT_NE(info, nullptr);
  // No field list was given when the watch was made, and the record carries this flag in place of
  // details. It belongs to the caller and goes back through FreePrinterNotifyInfo.
  EXPECT_EQ(info->Flags, DWORD(PRINTER_NOTIFY_INFO_DISCARDED));
  FreePrinterNotifyInfo(info);
  EXPECT_EQ(WaitForSingleObject(jobs, 0), DWORD(WAIT_TIMEOUT)) << "reset by FindNext";
  EXPECT_EQ(WaitForSingleObject(printer, 0), DWORD(WAIT_OBJECT_0));

  ASSERT_TRUE(EndDocPrinter(h));
  ASSERT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_DELETE));
  ASSERT_TRUE(FindNextPrinterChangeNotification(jobs, &change, nullptr, nullptr));
  // What the previous FindNext reported is not repeated: ADD_JOB and WRITE_JOB are gone from the
  // flags.
  EXPECT_EQ(change, DWORD(PRINTER_CHANGE_SET_JOB | PRINTER_CHANGE_DELETE_JOB));
  ASSERT_TRUE(FindNextPrinterChangeNotification(all, &change, nullptr, nullptr));
  EXPECT_TRUE(change & PRINTER_CHANGE_SET_PRINTER);
  EXPECT_TRUE(change & PRINTER_CHANGE_ADD_JOB);

  EXPECT_TRUE(FindClosePrinterChangeNotification(jobs));
  EXPECT_FALSE(FindClosePrinterChangeNotification(jobs));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FindNextPrinterChangeNotification(jobs, &change, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  FindClosePrinterChangeNotification(printer);
  FindClosePrinterChangeNotification(all);
  ClosePrinter(server);
  ClosePrinter(h);
}

TEST_F(SpoolerApi, TcpPortsAreNamedCheckedListedAndDeleted) {
  // Names are a host with an optional port from 1 to 65535, so 0 and 65536 fall just outside. The
  // others lack a host or a number, or carry a character that does not fit.
  for (const char16_t* bad : {u"127.0.0.1:0", u"127.0.0.1:65536", u"printer one", u"host:", u"host:9x", u":9100",
                              u"-host", u"IP_"}) {
    PORT_INFO_1W port{W(bad)};
    EXPECT_FALSE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&port), W(u"Standard TCP/IP Port")));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  PORT_INFO_1W port{W(u"IP_127.0.0.1")};
  EXPECT_FALSE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&port), W(u"No Such Monitor")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PRINT_MONITOR));
  EXPECT_FALSE(AddPortExW(nullptr, 2, reinterpret_cast<LPBYTE>(&port), W(u"Standard TCP/IP Port")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
  ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&port), W(u"Standard TCP/IP Port")));
  EXPECT_FALSE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&port), W(u"Standard TCP/IP Port")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  PORT_INFO_1W file{W(u"FILE:")};
  EXPECT_FALSE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&file), W(u"Standard TCP/IP Port")));

  DWORD needed = 0, count = 0;
  EnumPortsW(nullptr, 2, nullptr, 0, &needed, &count);
  std::vector<BYTE> b(needed);
  EXPECT_FALSE(EnumPortsW(nullptr, 2, b.data(), needed - 1, &needed, &count));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_TRUE(EnumPortsW(nullptr, 2, b.data(), needed, &needed, &count));
  bool listed = false;
  for (DWORD i = 0; i < count; ++i) {
    auto& p = reinterpret_cast<PORT_INFO_2W*>(b.data())[i];
    if (std::u16string(p.pPortName) != u"IP_127.0.0.1") continue;
    listed = true;
    EXPECT_EQ(std::u16string(p.pMonitorName), u"Standard TCP/IP Port");
    EXPECT_EQ(p.fPortType, DWORD(PORT_TYPE_WRITE | PORT_TYPE_READ));
  }
  EXPECT_TRUE(listed);
  EnumMonitorsW(nullptr, 1, nullptr, 0, &needed, &count);
  b.assign(needed, 0);
  ASSERT_TRUE(EnumMonitorsW(nullptr, 1, b.data(), needed, &needed, &count));
  std::vector<std::u16string> monitors;
  for (DWORD i = 0; i < count; ++i) monitors.emplace_back(reinterpret_cast<MONITOR_INFO_1W*>(b.data())[i].pName);
  EXPECT_NE(std::find(monitors.begin(), monitors.end(), u"Standard TCP/IP Port"), monitors.end());
  EXPECT_FALSE(EnumMonitorsW(nullptr, 3, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));

  // A port in use stays; one nobody uses goes.
  HANDLE h = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(W(u"Api Printer"), &h, &defaults));
  // The port is spelled in another case here and must still count as in use below.
  PRINTER_INFO_5W five{W(u"Api Printer"), W(u"ip_127.0.0.1"), 0, 15, 45};
  ASSERT_TRUE(SetPrinterW(h, 5, reinterpret_cast<LPBYTE>(&five), 0));
  EXPECT_FALSE(DeletePortW(nullptr, nullptr, W(u"IP_127.0.0.1")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BUSY));
  five.pPortName = W(u"FILE:");
  ASSERT_TRUE(SetPrinterW(h, 5, reinterpret_cast<LPBYTE>(&five), 0));
  EXPECT_TRUE(DeletePortW(nullptr, nullptr, W(u"IP_127.0.0.1")));
  EXPECT_FALSE(DeletePortW(nullptr, nullptr, W(u"IP_127.0.0.1")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PORT));
  EXPECT_FALSE(DeletePortW(nullptr, nullptr, W(u"FILE:")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PORT));
  EXPECT_FALSE(DeletePortW(W(u"\\\\elsewhere"), nullptr, W(u"FILE:")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
  // Without an installed monitor there is nobody to ask.
  DWORD type = 0, value = 0;
  // This fixture's driver names a monitor that is not installed, so the value that the test
  // monitor would answer is not found.
  EXPECT_EQ(GetPrinterDataW(h, W(u"Installed Memory"), &type, reinterpret_cast<LPBYTE>(&value), 4, &needed),
            DWORD(ERROR_FILE_NOT_FOUND));
  ClosePrinter(h);
}

// A spool file left by another process of the root (a job it could not print) is never reused.
TEST_F(SpoolerApi, SpoolFilesOfOtherProcessesAreKept) {
  // Takes the first job's file name in advance. StartDocPrinterW must step over that number and
  // give 2.
  root_.WriteFile("C/Windows/System32/spool/PRINTERS/00001.SPL", "left in error elsewhere");
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(W(u"Api Printer"), &h, nullptr));
  DOC_INFO_1W doc{W(u"doc"), W(u"C:\\mine.prn"), nullptr};
  DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
  EXPECT_EQ(job, 2u);
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(h, const_cast<char*>("mine"), 4, &written));
  ASSERT_TRUE(EndDocPrinter(h));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  EXPECT_EQ(root_.ReadFile("C/mine.prn"), "mine");
  EXPECT_EQ(root_.ReadFile("C/Windows/System32/spool/PRINTERS/00001.SPL"), "left in error elsewhere");
  ClosePrinter(h);
}

TEST(SpoolerRootJobs, TwoRootsNeverSeeEachOthersJobs) {
  // Sets up the same printer name in the given root, which has to be the current one, since the
  // calls name no root. The printer is paused so that a job stays queued.
  auto printer = [](zrkv_test::TempSystemRoot& root) {
    root.WriteFile("C/Install/D.DLL", "d");
    DRIVER_INFO_2W d{3, W(u"D"), nullptr, W(u"C:\\Install\\D.DLL"), W(u"D.DLL"), W(u"D.DLL")};
    EXPECT_TRUE(AddPrinterDriverExW(nullptr, 2, reinterpret_cast<LPBYTE>(&d), APD_COPY_ALL_FILES));
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(u"Same Name");
    info.pPortName = W(u"FILE:");
    info.pDriverName = W(u"D");
    info.Attributes = 0;
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    EXPECT_NE(h, nullptr);
    EXPECT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    return h;
  };
  auto a = std::make_unique<zrkv_test::TempSystemRoot>();
  HANDLE ha = printer(*a);
  DOC_INFO_1W doc{W(u"in a"), W(u"C:\\a.prn"), nullptr};
  DWORD job = StartDocPrinterW(ha, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u);
  ASSERT_TRUE(EndDocPrinter(ha));
  {
    zrkv_test::TempSystemRoot b;
    HANDLE hb = printer(b);
    // count starts at 9, so that the 0 checked below must have been written.
    DWORD needed = 0, count = 9;
    ASSERT_TRUE(EnumJobsW(hb, 0, 10, 1, nullptr, 0, &needed, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(GetJobW(hb, job, 1, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetJobW(ha, job, 0, nullptr, JOB_CONTROL_CANCEL));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << "a handle of another root";
    ClosePrinter(hb);
  }
  // Points the calls at the first root again. ha was refused while the other root was current and
  // works now, so the refusal harmed neither the handle nor the job.
  ZrkvSetSystemRoot(a->host().c_str());
  ASSERT_TRUE(SetJobW(ha, job, 0, nullptr, JOB_CONTROL_CANCEL));
  ClosePrinter(ha);
}

}  // namespace
