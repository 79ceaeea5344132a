// The status poll thread on the manual clock over a port monitor of the test's own: the cadence,
// the fast tick of an error state, the reads it skips, status changes reaching the spooler and
// the block, the busy retry it ends, a parallel printer that powers off, and the IEEE 1284 modes
// around a job.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <zrkv/clock.h>

#include "monitor_fixture.h"
#include "port_context.h"

namespace {

using namespace monitor_test;
using namespace zrdmn;

// What the poll thread did, recorded by the port monitor's entry points (which the monitor
// calls under MonitorLock).
struct PollLog {
  std::vector<DWORD> pollTicks;  // when a USB poll asked for waiting bytes
  std::vector<std::pair<WORD, WORD>> negotiated;
  int reads = 0;
  std::atomic<int> readCalls{0};  // the same count, for a look without MonitorLock
  int deviceIds = 0;
  WORD caps = 0x0300;

  static PollLog*& Current() {
    static PollLog* current = nullptr;
    return current;
  }
  static BOOL WINAPI GetData(HANDLE h, DWORD code, LPWSTR name, LPWSTR in, DWORD inSize, LPWSTR out,
                             DWORD outSize, LPDWORD returned) {
    PollLog& log = *Current();
    switch (code) {
      case IOCTL_USBPRINT_VENDOR_GET_COMMAND: log.pollTicks.push_back(GetTickCount()); break;
      case IOCTL_PAR_QUERY_DEVICE_ID: ++log.deviceIds; break;
      case IOCTL_PAR_GET_DEVICE_CAPS:
        std::memcpy(out, &log.caps, 2);
        *returned = 2;
        return TRUE;
      case IOCTL_IEEE1284_GET_MODE: {
        const WORD modes[2] = {4, 1};
        std::memcpy(out, modes, 4);
        *returned = 4;
        return TRUE;
      }
      case IOCTL_IEEE1284_NEGOTIATE: {
        WORD modes[2];
        std::memcpy(modes, in, 4);
        log.negotiated.emplace_back(modes[0], modes[1]);
        *returned = 0;
        return TRUE;
      }
      default: break;
    }
    return FakePort::GetData(h, code, name, in, inSize, out, outSize, returned);
  }
  static BOOL WINAPI ReadPort(HANDLE h, LPBYTE buffer, DWORD size, LPDWORD read) {
    PollLog& log = *Current();
    ++log.reads;
    ++log.readCalls;
    return FakePort::ReadPort(h, buffer, size, read);
  }

  PollLog() { Current() = this; }
  ~PollLog() { Current() = nullptr; }
};

class StatusPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureMonitorLock();
    root_.WriteCapability(1, 0);
    // The printer answers the header's status inquiry: ready.
    fake_.answers = {{"@PJL INFO STATUS", StatusBlock("INFO STATUS", STATUS_READY, "READY", true)}};
    below_ = fake_.Table();
    below_.pfnGetPrinterDataFromPort = PollLog::GetData;
    below_.pfnReadPort = PollLog::ReadPort;
    ZrkvUseManualClock(10000000);
  }
  void TearDown() override {
    if (handle_) Drive([&] { ClosePort(handle_); });
    ZrkvUseRealClock();
  }

  // The threads of the port other than the poll thread that sleep with a time-out (measured
  // while the poll thread waits for its event), so that the clock moves only while the poll
  // thread sleeps too.
  void CountOtherSleepers() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    others_ = ZrkvTimedWaiterCount();
  }
  bool PollThreadAsleep(DWORD extra = 0) const { return ZrkvTimedWaiterCount() > others_ + extra; }
  static void Settle() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

  // Runs a call on a thread of its own, moving the clock on in 10 ms steps whenever every other
  // thread sleeps, until the call returns.
  void Drive(const std::function<void()>& call) {
    DriveClock(call, [this] { return PollThreadAsleep(); });
  }
  // Moves the clock on by this many milliseconds, 10 at a time, each step once the poll thread
  // sleeps again.
  void AwaitSleeper() const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!PollThreadAsleep() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }
  void Pass(DWORD ms) {
    for (DWORD passed = 0; passed < ms; passed += 10) {
      AwaitSleeper();
      ZrkvAdvanceClock(10);
      Settle();
    }
    AwaitSleeper();
  }
  // Runs f under MonitorLock, which the poll thread may hold across its sleeps: the clock moves
  // on while the lock is awaited.
  template <typename F>
  auto Locked(F f) {
    decltype(f()) result{};
    Drive([&] {
      MonitorLockScope lock;
      result = f();
    });
    return result;
  }

  void OpenAndStart(const char16_t* port) {
    ASSERT_TRUE(OpenPortEx(W(port), W(kPrinterW), &handle_, &below_));
    context_ = static_cast<PortContext*>(handle_);
    DOC_INFO_1W doc{W(u"Poll"), nullptr, W(u"RAW")};
    BOOL started = FALSE;
    Drive([&] { started = StartDocPort(handle_, W(kPrinterW), 7, 1, reinterpret_cast<LPBYTE>(&doc)); });
    ASSERT_TRUE(started) << GetLastError();
    ASSERT_TRUE(Locked([&] { return (context_->flags & PF_POLL_RUNNING) != 0; }));
    CountOtherSleepers();
  }
  BOOL Write(const std::string& bytes, DWORD* error = nullptr) {
    BOOL ok = FALSE;
    DWORD written = 0, lastError = 0;
    Drive([&] {
      ok = WritePort(handle_, reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data())), DWORD(bytes.size()),
                     &written);
      lastError = GetLastError();
    });
    if (error) *error = lastError;
    return ok;
  }
  void EndDoc() {
    BOOL ended = FALSE;
    Drive([&] { ended = EndDocPort(handle_); });
    EXPECT_TRUE(ended);
    EXPECT_FALSE(Locked([&] { return (context_->flags & PF_POLL_RUNNING) != 0; }));
  }
  std::vector<DWORD> GapsSince(size_t from) {
    return Locked([&] {
      std::vector<DWORD> gaps;
      for (size_t i = from + 1; i < log_.pollTicks.size(); ++i)
        gaps.push_back(log_.pollTicks[i] - log_.pollTicks[i - 1]);
      return gaps;
    });
  }

  MonitorRoot root_;
  FakePort fake_;
  PollLog log_;
  MONITOR below_{};
  HANDLE handle_ = nullptr;
  PortContext* context_ = nullptr;
  DWORD others_ = 0;
};

DWORD FirstCodeOfLevel(DWORD level) {
  for (DWORD code = 10000; code < 70000; ++code) {
    StatusLookup lookup{};
    if (LookupStatusCode(code, 1, &lookup) && lookup.level == level && SelectReportedCode(code, 0, 1) == code)
      return code;
  }
  return 0;
}

TEST_F(StatusPoll, CadenceErrorTickStatusChangesAndTheBusyRetry) {
  const DWORD alarm = FirstCodeOfLevel(STATUS_LV_ALARM);
  ASSERT_NE(alarm, 0u);
  OpenAndStart(u"USB001");
  // Nothing is polled before the first write has gone through.
  EXPECT_TRUE(Locked([&] { return log_.pollTicks.empty(); }));
  ASSERT_TRUE(Write("job bytes"));
  // The first poll follows the write at once, without the clock moving.
  size_t first = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !first && std::chrono::steady_clock::now() < until;)
    first = Locked([&] { return log_.pollTicks.size(); });
  ASSERT_GE(first, 1u);
  Pass(3000);
  // Interval 500 on a 300 ms tick: polls about 600 ms apart, and nothing waiting means no read
  // after the one that took the printer's answer to the header.
  std::vector<DWORD> gaps = GapsSince(first - 1);
  ASSERT_GE(gaps.size(), 3u);
  for (DWORD gap : gaps) EXPECT_TRUE(gap > 500 && gap <= 800) << gap;
  EXPECT_EQ(Locked([&] { return log_.reads; }), 1);
  EXPECT_EQ(MonitorRoot::PrinterStatus(), 0u);

  // An alarm reaches the spooler and the block; the thread then ticks every 10 ms but still
  // polls only once the interval has passed.
  Locked([&] {
    fake_.replies.push_back(StatusBlock("USTATUS DEVICE", alarm, "JAM", true));
    return 0;
  });
  Pass(700);
  EXPECT_EQ(Locked([&] { return DWORD(context_->shared->status); }), alarm);
  StatusLookup lookup{};
  LookupStatusCode(alarm, 1, &lookup);
  EXPECT_EQ(MonitorRoot::PrinterStatus(), lookup.status);
  EXPECT_TRUE(Locked([&] { return (context_->flags & PF_ERROR_STATE) != 0; }));
  size_t alarmFrom = Locked([&] { return log_.pollTicks.size(); });
  Pass(2000);
  std::vector<DWORD> alarmGaps = GapsSince(alarmFrom - 1);
  ASSERT_GE(alarmGaps.size(), 3u);
  for (DWORD gap : alarmGaps) EXPECT_TRUE(gap > 500 && gap < 600) << gap;

  // In the error state a failed write is not retried.
  Locked([&] { return fake_.writeFailures = 1; });
  DWORD error = 0;
  EXPECT_FALSE(Write("more", &error));
  EXPECT_EQ(error, DWORD(ERROR_TIMEOUT));

  // Ready again: the error state and the printer status clear, and the tick slows down.
  Locked([&] {
    fake_.replies.push_back(StatusBlock("USTATUS DEVICE", STATUS_READY, "READY", true));
    return 0;
  });
  Pass(600);
  EXPECT_FALSE(Locked([&] { return (context_->flags & PF_ERROR_STATE) != 0; }));
  EXPECT_EQ(MonitorRoot::PrinterStatus(), 0u);
  EXPECT_EQ(Locked([&] { return DWORD(context_->shared->status); }), STATUS_READY);
  size_t readyFrom = Locked([&] { return log_.pollTicks.size(); });
  Pass(2000);
  for (DWORD gap : GapsSince(readyFrom - 1)) EXPECT_TRUE(gap >= 600 && gap <= 800) << gap;
  // Outside the error state a failed write waits for the next poll and is retried.
  Locked([&] { return fake_.writeFailures = 1; });
  EXPECT_TRUE(Write("more"));
  EndDoc();
  EXPECT_TRUE(Locked([&] { return log_.negotiated.empty(); }));  // no modes on a USB port
}

TEST_F(StatusPoll, APrinterThatHasNotAnsweredYetIsNoAlarm) {
  fake_.answers.clear();  // busy with its start: not even the header is answered
  OpenAndStart(u"USB001");
  ASSERT_TRUE(Write("job bytes"));
  Pass(2000);
  EXPECT_GE(Locked([&] { return log_.pollTicks.size(); }), 3u);
  EXPECT_FALSE(Locked([&] { return (context_->flags & (PF_ERROR_STATE | PF_PRINTER_STATUS_SET)) != 0; }));
  EXPECT_EQ(MonitorRoot::PrinterStatus(), 0u);
  // A write that times out meanwhile keeps the busy window.
  Locked([&] { return fake_.writeFailures = 1; });
  EXPECT_TRUE(Write("more"));
  // The first real answer is taken as any other.
  Locked([&] {
    fake_.replies.push_back(StatusBlock("USTATUS DEVICE", STATUS_READY, "READY", true));
    return 0;
  });
  Pass(700);
  EXPECT_EQ(Locked([&] { return DWORD(context_->statusCode); }), STATUS_READY);
  EXPECT_EQ(MonitorRoot::PrinterStatus(), 0u);
  EndDoc();
}

TEST_F(StatusPoll, JobDataFlowsWhileASlowReplyCompletes) {
  OpenAndStart(u"USB001");
  ASSERT_TRUE(Write("job bytes"));
  Pass(700);
  // A reply without its form feed: the poll reads on for up to 10 s to complete it.
  Locked([&] {
    fake_.replies.push_back("@PJL USTATUS DEVICE\r\nCODE=10023\r\n");
    return 0;
  });
  int reads = log_.readCalls;
  Pass(600);
  ASSERT_GT(log_.readCalls.load(), reads);
  // The job's next write does not wait for the completion (a look at anything under MonitorLock
  // would, and would move the clock past it).
  DWORD before = GetTickCount();
  ASSERT_TRUE(Write("more job bytes"));
  EXPECT_LT(GetTickCount() - before, 1000u);
  EXPECT_EQ(Locked([&] { return fake_.written.substr(fake_.written.size() - 23); }), "job bytesmore job bytes");
  // The rest of the reply arrives and completes it.
  Locked([&] {
    fake_.replies.push_back("DISPLAY=\"PROCESSING\"\r\nONLINE=TRUE\r\n\f");
    return 0;
  });
  Pass(1500);
  EXPECT_EQ(Locked([&] { return DWORD(context_->statusCode); }), 10023u);
  EndDoc();
}

TEST_F(StatusPoll, ParallelPowerOffBecomesNoResponseAfterOneRedetectionAndModesFollowTheJob) {
  OpenAndStart(u"LPT1");
  // Capability 0x0300 gives mode 0x200 at job start.
  ASSERT_EQ(Locked([&] { return log_.negotiated; }), (std::vector<std::pair<WORD, WORD>>{{0x200, 0x200}}));
  ASSERT_TRUE(Write("job bytes"));
  Pass(700);
  DWORD startTick = 0;
  int idsBefore = Locked([&] {
    startTick = GetTickCount();
    return log_.deviceIds;
  });
  // Power off: the empty reads become "not connected"; the printer still answers its device
  // ID, and gets one re-detection in the cycle before it counts as not answering.
  Locked([&] { return fake_.parallelStatus = 0x10; });
  Pass(8000);
  EXPECT_EQ(Locked([&] { return DWORD(context_->shared->status); }), CODE_NO_RESPONSE);
  EXPECT_EQ(Locked([&] { return DWORD(context_->shared->online); }), 0u);
  EXPECT_EQ(Locked([&] { return DWORD(context_->statusCode); }), CODE_NO_RESPONSE);
  StatusLookup lookup{};
  LookupStatusCode(CODE_NO_RESPONSE, 0, &lookup);
  EXPECT_EQ(MonitorRoot::PrinterStatus(), lookup.status);
  DWORD endTick = 0;
  int ids = Locked([&] {
              endTick = GetTickCount();
              return log_.deviceIds;
            }) -
            idsBefore;
  EXPECT_GE(ids, 1);
  // One per cycle of about 6.3 s. Waiting for MonitorLock moves the clock on too (the cycle
  // holds it across its sleeps), so the bound follows the time that really passed.
  EXPECT_LE(ids, 1 + int((endTick - startTick) / 6000)) << (endTick - startTick) << " ms";
  // The re-detection went back to the saved modes, waited and negotiated the job's mode again.
  auto negotiated = Locked([&] { return log_.negotiated; });
  ASSERT_GE(negotiated.size(), 3u);
  EXPECT_EQ(negotiated[1], std::make_pair(WORD(4), WORD(1)));
  EXPECT_EQ(negotiated[2], std::make_pair(WORD(0x200), WORD(0x200)));
  // The job ends while the printer stays off, and the port goes back to the saved modes.
  EndDoc();
  negotiated = Locked([&] { return log_.negotiated; });
  EXPECT_EQ(negotiated.back(), std::make_pair(WORD(4), WORD(1)));
}

TEST(ParallelModes, NegotiationByCapabilityWord) {
  struct Case {
    WORD caps;
    std::vector<std::pair<WORD, WORD>> atStart;
  } cases[] = {
      {0x0300, {{0x200, 0x200}}},
      {0x0100, {{0x100, 0x100}}},
      {0x0400, {}},
      {0x0000, {}},
  };
  for (const Case& c : cases) {
    FakePort fake;
    PollLog log;
    log.caps = c.caps;
    MONITOR table = fake.Table();
    table.pfnGetPrinterDataFromPort = PollLog::GetData;
    PortContext context{};
    context.portClass = PORTCLASS_PARALLEL;
    context.portMonitor = table;
    InitParallelModes(&context);
    EXPECT_EQ(context.parallelCaps, c.caps);
    NegotiateJobMode(&context);
    EXPECT_EQ(log.negotiated, c.atStart) << c.caps;
    RestoreCompatibilityMode(&context);
    // The saved masks come back only after a negotiation.
    if (c.atStart.empty())
      EXPECT_TRUE(log.negotiated.empty());
    else
      EXPECT_EQ(log.negotiated.back(), std::make_pair(WORD(4), WORD(1)));
    EXPECT_EQ(context.parallelNegotiated, 0);
  }
}

}  // namespace
