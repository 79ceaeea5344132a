// Jobs through the spooler, the language monitor and the Standard TCP/IP port "USB001" to the
// printer emulator on loopback: the status header then every job byte exactly once, status
// from the printer's replies, a printer that disconnects mid-job, one that stalls, replies of
// garbage, and a job paused while it is sent.
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "monitor_fixture.h"
#include "port_context.h"
#include "printer_emulator.h"
#include "spooler/spooler.h"

namespace {

using namespace monitor_test;

const std::string kHeader91 = std::string(kUel) +
                              "@PJL USTATUS DEVICE=ON\n@PJL INFO STATUS\r\n@PJL DINQUIRE ZORXFERADJUSTDCS\r\n" + kUel;

constexpr size_t kSilentJobBytes = size_t(2) << 20;

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + i / 251) & 0xFF);
  return bytes;
}

class SpoolerPath : public ::testing::Test {
 protected:
  SpoolerPath() : root_(HostFile(ZRDMN_MODULE_PATH)) {}
  void SetUp() override {
    ASSERT_TRUE(printer_.Start());
    root_.WriteCapability(1, 1);
    MonitorRoot::AddTcpPort(u"USB001", printer_.dataPort(), printer_.controlPort());
    MonitorRoot::UsePort(u"USB001", 2);  // a 2 s busy window
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(W(kPrinterW), &h_, &all));
  }
  void TearDown() override {
    EXPECT_TRUE(zrkv::spooler::WaitForSpoolerIdle(30000));
    ClosePrinter(h_);
    printer_.Stop();
  }
  DWORD Print(const std::string& bytes) {
    DOC_INFO_1W doc{W(u"raw document"), nullptr, W(u"RAW")};
    DWORD job = StartDocPrinterW(h_, 1, reinterpret_cast<LPBYTE>(&doc));
    EXPECT_NE(job, 0u) << GetLastError();
    for (size_t at = 0; at < bytes.size(); at += 65536) {
      DWORD n = DWORD(std::min<size_t>(65536, bytes.size() - at)), written = 0;
      EXPECT_TRUE(WritePrinter(h_, const_cast<char*>(bytes.data() + at), n, &written));
    }
    EXPECT_TRUE(EndDocPrinter(h_));
    return job;
  }
  DWORD JobStatus(DWORD job) {
    DWORD needed = 0;
    GetJobW(h_, job, 1, nullptr, 0, &needed);
    if (!needed) return 0xFFFFFFFF;
    std::vector<BYTE> buffer(needed);
    if (!GetJobW(h_, job, 1, buffer.data(), needed, &needed)) return 0xFFFFFFFF;
    return reinterpret_cast<JOB_INFO_1W*>(buffer.data())->Status;
  }

  zrkv_emulator::PrinterEmulator printer_;
  MonitorRoot root_;
  HANDLE h_ = nullptr;
};

TEST_F(SpoolerPath, HeaderThenEveryJobByteOnce) {
  const std::string job = Pattern(300000);
  Print(job);
  ASSERT_TRUE(printer_.WaitForClosed(1, 20000));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(20000));
  auto reports = printer_.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].headerBytes, kHeader91);
  EXPECT_TRUE(reports[0].job == job) << reports[0].job.size() << " bytes of " << job.size();
  ASSERT_EQ(reports[0].dialogue.size(), 3u);
  // The printer's INFO STATUS answer (ready) did not leave a status behind, and the monitor
  // asked the port's control endpoint for the device ID.
  auto requests = printer_.ControlRequests();
  EXPECT_FALSE(requests.empty());
  EXPECT_EQ(requests.front(), "ID");
  EXPECT_EQ(MonitorRoot::PrinterStatus() & ~DWORD(PRINTER_STATUS_PRINTING), 0u);
}

TEST_F(SpoolerPath, TcpPortAnswersDeviceControlsThroughTheControlEndpoint) {
  const MONITOR* tcp = zrkv::spooler::TcpMonitorTable();
  ASSERT_TRUE(tcp->pfnGetPrinterDataFromPort);
  HANDLE port = nullptr;
  ASSERT_TRUE(tcp->pfnOpenPort(W(u"USB001"), &port));
  char out[1024] = {};
  DWORD returned = 0;
  ASSERT_TRUE(tcp->pfnGetPrinterDataFromPort(port, 0x16000C, nullptr, nullptr, 0, reinterpret_cast<LPWSTR>(out),
                                             sizeof out, &returned));
  EXPECT_EQ(std::string(out, returned), "MFG:Zor;CMD:PJL,NOVARC;MDL:T;");
  ASSERT_TRUE(tcp->pfnGetPrinterDataFromPort(port, 0x160004, nullptr, nullptr, 0, reinterpret_cast<LPWSTR>(out), 1,
                                             &returned));
  EXPECT_EQ(returned, 1u);
  EXPECT_EQ(BYTE(out[0]), 0x18);
  ASSERT_TRUE(tcp->pfnGetPrinterDataFromPort(port, 0x22003C, nullptr, nullptr, 0, reinterpret_cast<LPWSTR>(out), 4,
                                             &returned));
  EXPECT_EQ(returned, 4u);  // no job connection: nothing waits
  EXPECT_TRUE(tcp->pfnGetPrinterDataFromPort(port, 0x220038, nullptr, nullptr, 0, nullptr, 0, &returned));
  EXPECT_TRUE(tcp->pfnGetPrinterDataFromPort(port, 0x220040, nullptr, nullptr, 0, nullptr, 0, &returned));
  EXPECT_FALSE(tcp->pfnGetPrinterDataFromPort(port, 0x1B0020, nullptr, nullptr, 0, reinterpret_cast<LPWSTR>(out),
                                              20, &returned));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
  auto requests = printer_.ControlRequests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2], "CLEAR");
  EXPECT_EQ(requests[3], "RESET");
  tcp->pfnClosePort(port);

  // A port without a control endpoint answers no control.
  PORT_INFO_1W plain{W(u"127.0.0.1:9")};
  ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&plain), W(u"Standard TCP/IP Port")));
  ASSERT_TRUE(tcp->pfnOpenPort(plain.pName, &port));
  EXPECT_FALSE(tcp->pfnGetPrinterDataFromPort(port, 0x16000C, nullptr, nullptr, 0, reinterpret_cast<LPWSTR>(out),
                                              sizeof out, &returned));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
  tcp->pfnClosePort(port);
}

TEST_F(SpoolerPath, GarbageRepliesChangeNothing) {
  zrkv_emulator::Faults faults;
  faults.garbage = true;
  faults.split = true;
  printer_.SetFaults(faults);
  const std::string job = Pattern(70000);
  Print(job);
  ASSERT_TRUE(printer_.WaitForClosed(1, 20000));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(20000));
  auto reports = printer_.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].headerBytes, kHeader91);
  EXPECT_TRUE(reports[0].job == job);
}

TEST_F(SpoolerPath, AStallInsideTheBusyWindowLosesNothing) {
  zrkv_emulator::Faults stall;
  stall.stall = true;
  printer_.SetFaults(stall);
  const std::string job = Pattern(16 << 20);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    printer_.SetFaults(zrkv_emulator::Faults{});
  });
  Print(job);
  release.join();
  ASSERT_TRUE(printer_.WaitForClosed(1, 60000));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(30000));
  auto reports = printer_.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].job == job) << reports[0].job.size();
}

TEST_F(SpoolerPath, AStallPastTheBusyWindowFailsTheJobAndARestartDeliversIt) {
  zrkv_emulator::Faults stall;
  stall.stall = true;
  printer_.SetFaults(stall);
  const std::string job = Pattern(16 << 20);
  DWORD id = Print(job);
  // Each write waits out the port's 5 s write time-out; the second failure is past the window.
  bool inError = false;
  for (int i = 0; i < 600 && !inError; ++i) {
    DWORD status = JobStatus(id);
    ASSERT_NE(status, 0xFFFFFFFFu) << "the job was taken as printed";
    inError = (status & JOB_STATUS_ERROR) != 0;
    if (!inError) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(inError);
  printer_.SetFaults(zrkv_emulator::Faults{});
  ASSERT_TRUE(SetJobW(h_, id, 0, nullptr, JOB_CONTROL_RESTART)) << GetLastError();
  ASSERT_TRUE(printer_.WaitForClosed(2, 60000));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(30000));
  auto reports = printer_.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_LT(reports[0].bytes, job.size());
  EXPECT_EQ(reports[1].headerBytes, kHeader91);
  EXPECT_TRUE(reports[1].job == job) << reports[1].job.size();
}

TEST_F(SpoolerPath, ADeletedJobClearsThePrintersBuffer) {
  root_.WriteCapability(1, 1, "USBBufferClear=1\r\n");
  zrkv_emulator::Faults stall;
  stall.stall = true;
  printer_.SetFaults(stall);
  DWORD id = Print(Pattern(16 << 20));
  // Once the job is on the wire, the user deletes it.
  for (int i = 0; i < 100 && printer_.Reports().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(SetJobW(h_, id, 0, nullptr, JOB_CONTROL_DELETE)) << GetLastError();
  printer_.SetFaults(zrkv_emulator::Faults{});
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(30000));
  auto requests = printer_.ControlRequests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "CLEAR"), requests.end());
}

// Asked while the job goes out, the memory values are asked of the printer after the job's last
// byte and kept; the density value comes from the header's answer.
TEST_F(SpoolerPath, PrinterDataQueriesNeverWriteIntoAJob) {
  // A printer with a printer's small receive buffer, reading 8 MiB/s: the spooler still writes
  // the job while it is asked.
  printer_.Stop();
  printer_.SetReceiveBuffer(256 << 10);
  ASSERT_TRUE(printer_.Start());
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "System\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\USB001",
                          0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  DWORD data = printer_.dataPort(), control = printer_.controlPort();
  RegSetValueExA(key, "PortNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), 4);
  RegSetValueExA(key, "ControlPortNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&control), 4);
  RegCloseKey(key);
  zrkv_emulator::Faults slow;
  slow.readRate = 8 << 20;
  printer_.SetFaults(slow);
  const std::string job = Pattern(12 << 20);
  Print(job);
  // Once the printer has answered the header and a poll has read the answers.
  for (int i = 0; i < 200 && (printer_.Reports().empty() || printer_.Reports()[0].bytes < (2 << 20)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  DWORD type = 0, needed = 0, memory = 0;
  EXPECT_EQ(GetPrinterDataW(h_, W(u"Installed Memory"), &type, reinterpret_cast<LPBYTE>(&memory), 4, &needed),
            DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetPrinterDataW(h_, W(u"Available Memory"), &type, reinterpret_cast<LPBYTE>(&memory), 4, &needed),
            DWORD(ERROR_FILE_NOT_FOUND));
  // The density adjustment is the answer the header brought (once a poll has read it), and is
  // kept from then on.
  char adjust[32] = {};
  DWORD asked = ERROR_FILE_NOT_FOUND;
  for (int i = 0; i < 30 && asked != ERROR_SUCCESS; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    asked = GetPrinterDataW(h_, W(u"ZorXferAdjustDCS"), &type, reinterpret_cast<LPBYTE>(adjust), sizeof adjust,
                            &needed);
  }
  ASSERT_EQ(asked, DWORD(ERROR_SUCCESS));
  EXPECT_EQ(std::string(adjust, needed), "1,2.3 4");
  ASSERT_TRUE(printer_.WaitForClosed(1, 20000));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(20000));
  auto reports = printer_.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].headerBytes, kHeader91);
  // The job whole, then the two memory questions after its last byte.
  const std::string questions = zrkv_test::Joined({kUel, "@PJL INFO CONFIG\r\n", kUel, "@PJL INFO MEMORY\r\n"});
  EXPECT_TRUE(reports[0].job == job + questions) << reports[0].job.size() << " bytes of " << job.size();
  EXPECT_EQ(reports[0].dialogue.size(), 3u);
  // Their answers are kept: the next questions are answered without the printer.
  EXPECT_EQ(GetPrinterDataW(h_, W(u"Installed Memory"), &type, reinterpret_cast<LPBYTE>(&memory), 4, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(memory, 67108864u);
  EXPECT_EQ(GetPrinterDataW(h_, W(u"Available Memory"), &type, reinterpret_cast<LPBYTE>(&memory), 4, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(memory, 50331648u);
  std::memset(adjust, 0, sizeof adjust);
  EXPECT_EQ(GetPrinterDataW(h_, W(u"ZorXferAdjustDCS"), &type, reinterpret_cast<LPBYTE>(adjust), sizeof adjust,
                            &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(std::string(adjust, needed), "1,2.3 4");
}

// A printer that answers no PJL after a job's data: the memory questions asked while the job
// goes out reach it after the job's last byte, go unanswered, and the job is printed whole; the
// next job's connection asks them again.
TEST_F(SpoolerPath, APrinterSilentAfterTheJobGetsTheQuestionsAndThePrintStands) {
  zrkv_emulator::Faults faults;
  faults.noPjlAfterJob = true;
  faults.readRate = kSilentJobBytes;  // a second for the job
  printer_.SetFaults(faults);
  const std::string job = Pattern(kSilentJobBytes);
  Print(job);
  for (int i = 0; i < 500 && (printer_.Reports().empty() || printer_.Reports()[0].bytes < 4096); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  DWORD type = 0, needed = 0, memory = 0;
  EXPECT_EQ(GetPrinterDataW(h_, W(u"Installed Memory"), &type, reinterpret_cast<LPBYTE>(&memory), 4, &needed),
            DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetPrinterDataW(h_, W(u"Available Memory"), &type, reinterpret_cast<LPBYTE>(&memory), 4, &needed),
            DWORD(ERROR_FILE_NOT_FOUND));
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(printer_.WaitForClosed(1, 60000));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(60000));
  std::cout << "the job left the queue "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()
            << " ms after the questions\n";
  auto reports = printer_.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].reset);
  const std::string questions = std::string(kUel) + "@PJL INFO CONFIG\r\n" + kUel + "@PJL INFO MEMORY\r\n";
  EXPECT_TRUE(reports[0].job == job + questions) << reports[0].job.size() << " bytes of " << job.size();
  EXPECT_EQ(reports[0].trailing, (std::vector<std::string>{"@PJL INFO CONFIG", "@PJL INFO MEMORY"}));
  EXPECT_EQ(GetPrinterDataW(h_, W(u"Installed Memory"), &type, reinterpret_cast<LPBYTE>(&memory), 4, &needed),
            DWORD(ERROR_FILE_NOT_FOUND));

  // The job's connection closed with the questions open: the next job's connection asks them
  // again ahead of its data, where this printer answers, and the answers are kept.
  const std::string next = Pattern(64 << 10);
  Print(next);
  ASSERT_TRUE(printer_.WaitForClosed(2, 20000));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(20000));
  reports = printer_.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].headerBytes, kHeader91 + questions + kUel);
  EXPECT_TRUE(reports[1].job == next) << reports[1].job.size() << " bytes of " << next.size();
  EXPECT_EQ(GetPrinterDataW(h_, W(u"Installed Memory"), &type, reinterpret_cast<LPBYTE>(&memory), 4, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(memory, 67108864u);
  EXPECT_EQ(GetPrinterDataW(h_, W(u"Available Memory"), &type, reinterpret_cast<LPBYTE>(&memory), 4, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(memory, 50331648u);
}

TEST_F(SpoolerPath, DisconnectMidJobLeavesTheJobInErrorAndARestartDeliversItOnce) {
  zrkv_emulator::Faults faults;
  faults.disconnectAfter = 100000;
  printer_.SetFaults(faults);
  // Large enough that the writes meet the closed connection rather than the socket buffers.
  const std::string job = Pattern(16 << 20);
  DWORD id = Print(job);
  ASSERT_TRUE(printer_.WaitForClosed(1, 20000));
  // The port fails its writes once the printer is gone; after the busy window the job errs.
  bool inError = false;
  for (int i = 0; i < 600 && !inError; ++i) {
    DWORD status = JobStatus(id);
    ASSERT_NE(status, 0xFFFFFFFFu) << "the job was taken as printed";
    inError = (status & JOB_STATUS_ERROR) != 0;
    if (!inError) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(inError);
  printer_.SetFaults(zrkv_emulator::Faults{});
  ASSERT_TRUE(SetJobW(h_, id, 0, nullptr, JOB_CONTROL_RESTART)) << GetLastError();
  ASSERT_TRUE(printer_.WaitForClosed(2, 30000));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(30000));
  auto reports = printer_.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].bytes, 100000u);
  EXPECT_EQ(reports[1].headerBytes, kHeader91);
  EXPECT_TRUE(reports[1].job == job) << reports[1].job.size();
}


// The printer with a printer's small receive buffer from its start, so that little of a job is
// on its way to it at any time.
class SlowSpoolerPath : public SpoolerPath {
 protected:
  SlowSpoolerPath() { printer_.SetReceiveBuffer(64 << 10); }
};

// A job paused while it is sent holds its connection: the printer gets nothing more until the
// resume, then the rest of the job, once, on that connection.
TEST_F(SlowSpoolerPath, APausedJobHoldsItsConnectionUntilItsResume) {
  zrkv_emulator::Faults slow;
  slow.readRate = 512 << 10;
  printer_.SetFaults(slow);
  const std::string job = Pattern(2 << 20);
  DWORD id = Print(job);
  auto received = [&] {
    uint64_t n = 0;
    for (auto& r : printer_.Reports()) n += r.bytes;
    return n;
  };
  for (int i = 0; i < 400 && received() < (512u << 10); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(received(), 512u << 10);
  ASSERT_TRUE(SetJobW(h_, id, 0, nullptr, JOB_CONTROL_PAUSE)) << GetLastError();
  // What was on its way when the pause came lands first.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const uint64_t held = received();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(received(), held) << "the printer got bytes while the job was paused";
  EXPECT_LT(held, job.size());
  const DWORD pausedPrinting = JOB_STATUS_PAUSED | JOB_STATUS_PRINTING;
  EXPECT_EQ(JobStatus(id) & pausedPrinting, pausedPrinting);
  ASSERT_TRUE(SetJobW(h_, id, 0, nullptr, JOB_CONTROL_RESUME)) << GetLastError();
  ASSERT_TRUE(printer_.WaitForClosed(1, 60000));
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(30000));
  auto reports = printer_.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].job == job) << reports[0].job.size() << " bytes";
}

}  // namespace
