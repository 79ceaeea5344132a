// ZRDMN035.DLL call by call, as the spooler drives it, over a port monitor of the test's own:
// the table, the port rules, device queries, the first write with its status header, the
// request buffer, the busy window, the hold word, the document end; and the shared block with
// its names, mutex and registry writer.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <tuple>
#include <thread>

#include <zrkv/clock.h>

#include "monitor_fixture.h"
#include "port_context.h"

namespace {

using namespace monitor_test;
using zrdmn::SharedPortStatus;

constexpr char kBlockUsb001[] = "Global\\ZorData_Z9990_2_MON_SHEARD_INF_USB001";
const std::string kHeader91 = std::string(kUel) +
                              "@PJL USTATUS DEVICE=ON\n@PJL INFO STATUS\r\n@PJL DINQUIRE ZORXFERADJUSTDCS\r\n" + kUel;

// A printer-data value the registry writer stores in its own time.
bool WaitForDriverData(const char* name, DWORD* value) {
  for (int i = 0; i < 1000; ++i) {
    if (MonitorRoot::ReadDword(HKEY_LOCAL_MACHINE, kDataKey, name, value)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

BOOL WINAPI SentinelAddPortEx(LPWSTR, DWORD, LPBYTE, LPWSTR) { return TRUE; }
BOOL WINAPI SentinelXcvClose(HANDLE) { return TRUE; }

class MonitorDll : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string image = HostFile(ZRDMN_MODULE_PATH);
    ASSERT_FALSE(image.empty()) << ZRDMN_MODULE_PATH;
    root_.root().WriteFile("C/Windows/System32/ZRDMN035.DLL", image);
    module_ = LoadLibraryW(u"ZRDMN035.DLL");
    ASSERT_NE(module_, nullptr) << GetLastError();
    auto init = reinterpret_cast<PFN_INITIALIZEMONITOREX>(
        reinterpret_cast<void*>(GetProcAddress(module_, "InitializeMonitorEx")));
    ASSERT_NE(init, nullptr);
    std::memset(&table_, 0xCD, sizeof table_);
    table_.pfnAddPortEx = SentinelAddPortEx;
    table_.pfnXcvClosePort = SentinelXcvClose;
    ASSERT_TRUE(init(W(u"Monitors\\ZRDMN035"), &table_));
    below_ = fake_.Table();
  }
  void TearDown() override {
    if (handle_) table_.pfnClosePort(handle_);
    if (ZrkvIsManualClock()) ZrkvUseRealClock();
    if (module_) FreeLibrary(module_);
  }

  BOOL Open(const char16_t* port, HANDLE* handle = nullptr) {
    HANDLE h = nullptr;
    BOOL ok = table_.pfnOpenPortEx(W(port), W(kPrinterW), &h, &below_);
    if (ok && !handle) handle_ = h;
    if (handle) *handle = h;
    return ok;
  }
  BOOL StartDoc(DWORD job = 7, HANDLE h = nullptr) {
    DOC_INFO_1W doc{W(u"Quarterly report"), nullptr, W(u"RAW")};
    return table_.pfnStartDocPort(h ? h : handle_, W(kPrinterW), job, 1, reinterpret_cast<LPBYTE>(&doc));
  }
  BOOL Write(const std::string& bytes, DWORD* written, HANDLE h = nullptr) {
    *written = 0xFFFF;
    return table_.pfnWritePort(h ? h : handle_, reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data())),
                               DWORD(bytes.size()), written);
  }
  BOOL Query(const char16_t* name, void* out, DWORD size, DWORD* returned) {
    return table_.pfnGetPrinterDataFromPort(handle_, 0, W(name), nullptr, 0, static_cast<LPWSTR>(out), size,
                                            returned);
  }
  SharedPortStatus* OpenBlock(const char* name, HANDLE* mapping) {
    *mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
    if (!*mapping) return nullptr;
    return static_cast<SharedPortStatus*>(MapViewOfFile(*mapping, FILE_MAP_WRITE, 0, 0, 0));
  }

  MonitorRoot root_;
  FakePort fake_;
  MONITOR table_{};
  MONITOR below_{};
  HMODULE module_ = nullptr;
  HANDLE handle_ = nullptr;
};

TEST_F(MonitorDll, TableAndPortRules) {
  EXPECT_EQ(table_.pfnEnumPorts, nullptr);
  EXPECT_EQ(table_.pfnOpenPort, nullptr);
  EXPECT_EQ(table_.pfnAddPort, nullptr);
  EXPECT_EQ(table_.pfnSetPortTimeOuts, nullptr);
  EXPECT_EQ(table_.pfnAddPortEx, SentinelAddPortEx);
  EXPECT_EQ(table_.pfnXcvClosePort, SentinelXcvClose);
  ASSERT_TRUE(table_.pfnOpenPortEx && table_.pfnStartDocPort && table_.pfnWritePort && table_.pfnReadPort &&
              table_.pfnEndDocPort && table_.pfnClosePort && table_.pfnGetPrinterDataFromPort);

  MONITOR incomplete = below_;
  incomplete.pfnReadPort = nullptr;
  HANDLE h = nullptr;
  EXPECT_FALSE(table_.pfnOpenPortEx(W(u"USB001"), W(kPrinterW), &h, &incomplete));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINT_MONITOR));
  EXPECT_TRUE(fake_.opened.empty());

  fake_.failOpen = true;
  EXPECT_FALSE(Open(u"USB001", &h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  fake_.failOpen = false;

  ASSERT_TRUE(Open(u"USB001")) << GetLastError();  // the failed open left nothing behind
  EXPECT_FALSE(Open(u"usb001", &h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BUSY));
  EXPECT_TRUE(table_.pfnClosePort(handle_));
  handle_ = nullptr;
  EXPECT_TRUE(Open(u"usb001"));
  EXPECT_EQ(fake_.opened.size(), 2u);

  DWORD read = 5;
  BYTE buffer[4];
  EXPECT_FALSE(table_.pfnReadPort(handle_, buffer, 0, &read));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  fake_.replies.push_back("ab");
  EXPECT_TRUE(table_.pfnReadPort(handle_, buffer, sizeof buffer, &read));
  EXPECT_EQ(read, 2u);
}

TEST_F(MonitorDll, DeviceControlsAndValueNames) {
  ASSERT_TRUE(Open(u"USB001"));
  HANDLE lpt = nullptr;
  ASSERT_TRUE(Open(u"LPT1:", &lpt));
  DWORD returned = 0;
  EXPECT_TRUE(table_.pfnGetPrinterDataFromPort(handle_, 7, nullptr, nullptr, 0, nullptr, 0, &returned));
  EXPECT_TRUE(table_.pfnGetPrinterDataFromPort(lpt, 7, nullptr, nullptr, 0, nullptr, 0, &returned));
  ASSERT_GE(fake_.controls.size(), 2u);
  EXPECT_EQ(fake_.controls[fake_.controls.size() - 2], 0x220040u);
  EXPECT_EQ(fake_.controls.back(), 7u);
  table_.pfnClosePort(lpt);

  BYTE out[8];
  // Outside a job the port is not known to answer status queries.
  EXPECT_FALSE(Query(u"Installed Memory", out, 4, &returned));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(Query(u"Free Memory", out, 4, &returned));

  root_.WriteCapability(1, 0);
  fake_.answers = {{"@PJL INFO CONFIG", "@PJL INFO CONFIG\r\nMEMORY=67108864\r\n\f"},
                   {"@PJL INFO MEMORY", "@PJL INFO MEMORY\r\nTOTAL=1048576\r\nLARGEST=1000\r\n\f"}};
  // A job makes the port known to answer; the printer is then asked between jobs.
  ASSERT_TRUE(StartDoc());
  EXPECT_TRUE(table_.pfnEndDocPort(handle_));
  EXPECT_FALSE(Query(u"installed memory", out, 3, &returned));  // too small for the value
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  returned = 0;
  ASSERT_TRUE(Query(u"installed memory", out, 4, &returned)) << GetLastError();
  EXPECT_EQ(returned, 4u);
  DWORD value = 0;
  std::memcpy(&value, out, 4);
  EXPECT_EQ(value, 67108864u);
  ASSERT_TRUE(Query(u"Available Memory", out, 8, &returned));
  std::memcpy(&value, out, 4);
  EXPECT_EQ(value, 1048576u);
  // The queries went out as UEL, then the query line alone.
  EXPECT_NE(fake_.written.find(zrkv_test::Joined({kUel, "@PJL INFO CONFIG\r\n"})), std::string::npos);
  DWORD stored = 0, type = 0;
  ASSERT_TRUE(MonitorRoot::ReadDword(HKEY_LOCAL_MACHINE, kDataKey, "Installed Memory", &stored, &type));
  EXPECT_EQ(stored, 67108864u);
  EXPECT_EQ(type, DWORD(REG_DWORD));  // the writer keeps the type it is given
  EXPECT_TRUE(MonitorRoot::ReadDword(HKEY_LOCAL_MACHINE, kDataKey, "Available Memory", &stored));
  EXPECT_EQ(stored, 1048576u);
  EXPECT_FALSE(Query(u"ZorXferAdjustDCS", out, 8, &returned));  // AdjustDCS is 0 for this driver
}

TEST_F(MonitorDll, FirstWriteSendsTheHeaderThenTheJobAndStatusReachesSpoolerAndBlock) {
  root_.WriteCapability(1, 1);
  fake_.answers = {
      {"@PJL INFO CONFIG", StatusBlock("USTATUS DEVICE", 40021, "CLOSE DOOR", false) +
                               "@PJL INFO CONFIG\r\nMEMORY=1000\r\n\f"},
      {"@PJL INFO MEMORY", StatusBlock("USTATUS DEVICE", 47500, "LOAD PAPER", false) +
                               "@PJL INFO MEMORY\r\nTOTAL=900\r\n\f"},
  };
  auto answerNext = [&](DWORD code, const char* display, bool online) {
    fake_.answers = {{"@PJL INFO MEMORY", StatusBlock("USTATUS DEVICE", code, display, online) +
                                              "@PJL INFO MEMORY\r\nTOTAL=900\r\n\f"}};
  };
  ASSERT_TRUE(Open(u"USB001"));
  ASSERT_TRUE(StartDoc()) << GetLastError();
  EXPECT_TRUE(fake_.timeoutsSet);
  EXPECT_EQ(fake_.timeouts.ReadTotalTimeoutConstant, 5000u);
  DWORD written = 0;
  const std::string job = zrkv_test::Joined({kUel, "@PJL JOB\r\nNOVARC data", kUel});
  ASSERT_TRUE(Write(job, &written)) << GetLastError();
  EXPECT_EQ(written, job.size());
  EXPECT_EQ(fake_.written, kHeader91 + job);
  ASSERT_EQ(fake_.writeSizes.size(), 2u);

  HANDLE mapping = nullptr;
  SharedPortStatus* block = OpenBlock(kBlockUsb001, &mapping);
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block->documentName, "Quarterly report");
  EXPECT_STREQ(block->deviceId, "MFG:Zor;CMD:PJL,NOVARC;MDL:T;");
  EXPECT_EQ(block->posted, 1u);
  EXPECT_EQ(block->jobActive & 1, 1u);

  // While the job is open a query writes nothing into it; with no value known yet it is busy.
  BYTE out[4];
  DWORD returned = 0;
  EXPECT_FALSE(Query(u"Installed Memory", out, 4, &returned));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BUSY));
  EXPECT_EQ(fake_.written, kHeader91 + job);
  // The document's end asks it after the job's last byte and keeps the answer; the status that
  // came with it reaches the block, and the end takes back the printer status it set.
  ASSERT_TRUE(table_.pfnEndDocPort(handle_));
  EXPECT_EQ(fake_.written, kHeader91 + job + kUel + "@PJL INFO CONFIG\r\n");
  DWORD kept = 0;
  ASSERT_TRUE(MonitorRoot::ReadDword(HKEY_LOCAL_MACHINE, kDataKey, "Installed Memory", &kept));
  EXPECT_EQ(kept, 1000u);
  EXPECT_EQ(block->status, 40021u);
  EXPECT_EQ(block->online, 0u);
  EXPECT_EQ(MonitorRoot::PrinterStatus(), 0u);
  EXPECT_EQ(block->jobActive & 1, 0u);
  EXPECT_EQ(fake_.endDocs, 1);

  // Between jobs the printer is asked, and the status that comes with each answer counts.
  ASSERT_TRUE(Query(u"Available Memory", out, 4, &returned));
  EXPECT_EQ(MonitorRoot::PrinterStatus(), DWORD(PRINTER_STATUS_PAPER_OUT));
  EXPECT_EQ(block->status, 47500u);
  answerNext(10002, "OFFLINE", false);
  ASSERT_TRUE(Query(u"Available Memory", out, 4, &returned));
  EXPECT_EQ(MonitorRoot::PrinterStatus(), DWORD(PRINTER_STATUS_OFFLINE));
  EXPECT_EQ(block->status, 10002u);
  answerNext(10001, "READY", true);
  ASSERT_TRUE(Query(u"Available Memory", out, 4, &returned));
  EXPECT_EQ(MonitorRoot::PrinterStatus(), 0u);
  EXPECT_EQ(block->status, 10001u);
  EXPECT_EQ(block->online, 1u);

  // The next job's queries take the values learnt, again without a byte to the printer.
  ASSERT_TRUE(StartDoc(8)) << GetLastError();
  size_t before = fake_.written.size();
  ASSERT_TRUE(Query(u"Installed Memory", out, 4, &returned)) << GetLastError();
  DWORD value = 0;
  std::memcpy(&value, out, 4);
  EXPECT_EQ(value, 1000u);
  EXPECT_EQ(fake_.written.size(), before);
  ASSERT_TRUE(table_.pfnEndDocPort(handle_));
  EXPECT_EQ(MonitorRoot::PrinterStatus(), 0u);  // the monitor takes back what it set
  ASSERT_TRUE(table_.pfnClosePort(handle_));
  handle_ = nullptr;
  EXPECT_EQ(block->portOpen & 1, 0u);
  UnmapViewOfFile(block);
  CloseHandle(mapping);
}

TEST_F(MonitorDll, ShortHeaderWriteResumesAtTheFirstUnsentByte) {
  root_.WriteCapability(1, 1);
  ASSERT_TRUE(Open(u"USB001"));
  ASSERT_TRUE(StartDoc());
  fake_.acceptLimit = 40;
  DWORD written = 0;
  const std::string job = "JOBDATA";
  EXPECT_FALSE(Write(job, &written));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(GetLastError(), 0u);  // a short write has no reason of its own
  EXPECT_TRUE(Write(job, &written));
  EXPECT_EQ(written, 0u);  // the header is done; the spooler offers the buffer again
  EXPECT_TRUE(Write(job, &written));
  EXPECT_EQ(written, job.size());
  EXPECT_EQ(fake_.written, kHeader91 + job);
}

TEST_F(MonitorDll, PortsWithoutStatusPassTheJobUntouched) {
  root_.WriteCapability(1, 1);
  struct Case {
    const char16_t* port;
    const char* deviceId;
    bool expectHeader;
    bool ok;
  } cases[] = {
      {u"IP_10.0.0.9", "MFG:Zor;CMD:PJL;", false, true},  // a dotted name the network module did not confirm
      {u"C:\\Output\\p1.prn", "MFG:Zor;CMD:PJL;", false, true},
      // Status on for the driver, but the device ID names no PJL or is missing: the printer is
      // not status-capable and the first write fails.
      {u"USB001", "MFG:Zor;CMD:NOVARC;", false, false},
      {u"USB001", "", false, false},
  };
  for (const Case& c : cases) {
    fake_.deviceId = c.deviceId;
    fake_.written.clear();
    HANDLE h = nullptr;
    ASSERT_TRUE(Open(c.port, &h));
    ASSERT_TRUE(StartDoc(7, h));
    DWORD written = 0;
    EXPECT_EQ(Write("DATA", &written, h), c.ok ? TRUE : FALSE);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_DEVICE));
    }
    EXPECT_EQ(fake_.written, c.ok ? "DATA" : "") << std::string(c.deviceId);
    EXPECT_TRUE(table_.pfnEndDocPort(h));
    EXPECT_TRUE(table_.pfnClosePort(h));
  }
}

TEST_F(MonitorDll, LongNamesAndDeviceIdsStayTerminatedInTheBlock) {
  root_.WriteCapability(1, 0);
  fake_.deviceId = "MFG:Zor;CMD:PJL;" + std::string(1500, 'x');
  ASSERT_TRUE(Open(u"USB001"));
  std::u16string name(300, u'n');
  DOC_INFO_1W doc{name.data(), nullptr, W(u"RAW")};
  ASSERT_TRUE(table_.pfnStartDocPort(handle_, W(kPrinterW), 7, 1, reinterpret_cast<LPBYTE>(&doc)));
  HANDLE mapping = nullptr;
  SharedPortStatus* block = OpenBlock(kBlockUsb001, &mapping);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(strnlen(block->documentName, sizeof block->documentName), 255u);
  EXPECT_EQ(strnlen(block->deviceId, sizeof block->deviceId), 1023u);
  DWORD written = 0;
  EXPECT_TRUE(Write("data", &written));  // the long ID still names PJL
  EXPECT_EQ(fake_.written.substr(0, 9), kUel);
  table_.pfnEndDocPort(handle_);
  UnmapViewOfFile(block);
  CloseHandle(mapping);
}

TEST_F(MonitorDll, DirectChannelDocumentsGetNoHeader) {
  root_.WriteCapability(1, 1);
  ASSERT_TRUE(Open(u"USB001"));
  DOC_INFO_2W doc{W(u"raw"), nullptr, W(u"RAW"), DI_CHANNEL, 0};
  ASSERT_TRUE(table_.pfnStartDocPort(handle_, W(kPrinterW), 9, 2, reinterpret_cast<LPBYTE>(&doc)));
  DWORD written = 0;
  ASSERT_TRUE(Write("OWN BYTES", &written)) << GetLastError();
  EXPECT_EQ(fake_.written, "OWN BYTES");
  table_.pfnEndDocPort(handle_);
}

TEST_F(MonitorDll, DensityAdjustmentRequestIsAnsweredNotPrinted) {
  root_.WriteCapability(1, 1);
  fake_.answers = {{"@PJL DINQUIRE", "@PJL DINQUIRE ZORXFERADJUSTDCS\r\n1,2.3 4\r\n\f"}};
  ASSERT_TRUE(Open(u"USB001"));
  ASSERT_TRUE(StartDoc());
  DWORD written = 0;
  ASSERT_TRUE(Write("ZorXferAdjustDCS", &written));
  EXPECT_EQ(written, 16u);
  EXPECT_EQ(fake_.written, zrkv_test::Joined({kUel, "@PJL DINQUIRE ZORXFERADJUSTDCS\r\n", kUel}));
  ASSERT_TRUE(table_.pfnEndDocPort(handle_));
  char value[16] = {};
  DWORD size = sizeof value, type = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zordata\\USB001", 0, KEY_READ, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegQueryValueExA(key, "ZorXferAdjustDCS", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(value, size), "1,2.3 4");
  EXPECT_EQ(type, DWORD(REG_BINARY));
  DWORD date = 0;
  ASSERT_TRUE(MonitorRoot::ReadDword(HKEY_CURRENT_USER, "Software\\Zordata\\USB001", "Date", &date, &type));
  EXPECT_EQ(type, DWORD(REG_DWORD));
  EXPECT_GT(date, 1700000000u);
  RegCloseKey(key);

  // The same text in lower case is data.
  fake_.written.clear();
  ASSERT_TRUE(StartDoc());
  ASSERT_TRUE(Write("zorxferadjustdcs", &written));
  EXPECT_EQ(fake_.written, kHeader91 + "zorxferadjustdcs");
  table_.pfnEndDocPort(handle_);
}

TEST_F(MonitorDll, DensityAdjustmentAtJobStartAndOnRequest) {
  // AdjustDCS 2 asks at every job start on a USB port, before any job byte.
  root_.WriteCapability(1, 2);
  fake_.answers = {{"@PJL DINQUIRE", "@PJL DINQUIRE ZORXFERADJUSTDCS\r\n8.5,9\r\n\f"}};
  const std::string inquiry = zrkv_test::Joined({kUel, "@PJL DINQUIRE ZORXFERADJUSTDCS\r\n", kUel});
  ASSERT_TRUE(Open(u"USB001"));
  ASSERT_TRUE(StartDoc());
  EXPECT_EQ(fake_.written, inquiry);
  // The value on request, through GetPrinterDataFromPort, while the job is open: the answer the
  // job start brought, with nothing more written into the job.
  char out[16] = {};
  DWORD returned = 0;
  ASSERT_TRUE(Query(u"zorxferadjustdcs", out, sizeof out, &returned)) << GetLastError();
  EXPECT_EQ(std::string(out, returned), "8.5,9");
  EXPECT_FALSE(Query(u"ZorXferAdjustDCS", out, 3, &returned));  // does not fit
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(fake_.written, inquiry);
  // It is kept with the printer's data, where the spooler finds it next time.
  char kept[16] = {};
  DWORD keptSize = sizeof kept;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDataKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "ZorXferAdjustDCS", nullptr, nullptr, reinterpret_cast<LPBYTE>(kept), &keptSize),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::string(kept, keptSize), "8.5,9");
  table_.pfnEndDocPort(handle_);
  // On an LPT port the job start asks nothing.
  fake_.written.clear();
  HANDLE lpt = nullptr;
  ASSERT_TRUE(Open(u"LPT1", &lpt));
  ASSERT_TRUE(StartDoc(8, lpt));
  EXPECT_EQ(fake_.written, "");
  table_.pfnEndDocPort(lpt);
  table_.pfnClosePort(lpt);
}

TEST_F(MonitorDll, FailedWritesInsideTheBusyWindowReportNothingWritten) {
  // No header mode, so no poll thread: the retry answers at once instead of waiting for a poll.
  root_.WriteCapability(0, 0);
  // The spooler's transmission retry time-out (1 s) is the window.
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(W(kPrinterW), &printer, &all));
  PRINTER_INFO_5W five{W(kPrinterW), W(u"C:\\Output\\p1.prn"), PRINTER_ATTRIBUTE_LOCAL, 15, 1};
  ASSERT_TRUE(SetPrinterW(printer, 5, reinterpret_cast<LPBYTE>(&five), 0));
  ClosePrinter(printer);
  ZrkvUseManualClock(1000000);
  ASSERT_TRUE(Open(u"USB001"));
  ASSERT_TRUE(StartDoc());
  DWORD written = 0;
  ASSERT_TRUE(Write("first", &written));
  fake_.writeFailures = 100;
  EXPECT_TRUE(Write("second", &written));
  EXPECT_EQ(written, 0u);
  ZrkvAdvanceClock(600);
  EXPECT_TRUE(Write("second", &written));
  ZrkvAdvanceClock(600);
  EXPECT_FALSE(Write("second", &written));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
  fake_.writeFailures = 0;
  EXPECT_TRUE(Write("second", &written));
  EXPECT_EQ(written, 6u);
  // A new failure starts a new window.
  fake_.writeFailures = 1;
  EXPECT_TRUE(Write("third", &written));
  EXPECT_EQ(written, 0u);
  table_.pfnEndDocPort(handle_);
}

// A printer that does not answer PJL after a job: the memory questions asked while the job went
// out cost its end at most 2 s of the monitor's clock together (they waited 20 s each), the job
// ends well, and answers that come later are kept when a later read meets them.
TEST_F(MonitorDll, QuestionsAfterAJobAreBoundedAndLateAnswersAreKept) {
  root_.WriteCapability(0, 0);  // no poll thread: only the questions wait on the clock
  ZrkvUseManualClock(1000000);
  ASSERT_TRUE(Open(u"USB001"));
  ASSERT_TRUE(StartDoc());
  DWORD written = 0;
  ASSERT_TRUE(Write("job data", &written));
  BYTE out[4];
  DWORD returned = 0;
  EXPECT_FALSE(Query(u"Installed Memory", out, 4, &returned));
  EXPECT_FALSE(Query(u"Available Memory", out, 4, &returned));
  const std::string sent = fake_.written;
  const ULONGLONG before = GetTickCount64();
  BOOL ended = FALSE;
  DriveClock([&] { ended = table_.pfnEndDocPort(handle_); }, [] { return ZrkvTimedWaiterCount() > 0; });
  EXPECT_TRUE(ended);
  EXPECT_LE(GetTickCount64() - before, 2100u);
  EXPECT_EQ(fake_.written, sent + kUel + "@PJL INFO CONFIG\r\n" + kUel + "@PJL INFO MEMORY\r\n");
  DWORD kept = 0;
  EXPECT_FALSE(MonitorRoot::ReadDword(HKEY_LOCAL_MACHINE, kDataKey, "Installed Memory", &kept));
  ZrkvUseRealClock();

  // The answers come while the next job goes out; its status polls keep them.
  root_.WriteCapability(1, 0);
  fake_.replies.push_back("@PJL INFO CONFIG\r\nMEMORY=1000\r\n\f@PJL INFO MEMORY\r\nTOTAL=900\r\n\f");
  ASSERT_TRUE(StartDoc(8));
  ASSERT_TRUE(Write("next job", &written));
  DWORD available = 0;
  for (int i = 0; i < 1000 && !MonitorRoot::ReadDword(HKEY_LOCAL_MACHINE, kDataKey, "Available Memory", &available);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(available, 900u);
  ASSERT_TRUE(MonitorRoot::ReadDword(HKEY_LOCAL_MACHINE, kDataKey, "Installed Memory", &kept));
  EXPECT_EQ(kept, 1000u);
  EXPECT_TRUE(table_.pfnEndDocPort(handle_));
}

// A network printer answers the questions asked after a job only once the job's connection has
// closed: the questions still open when the port closes are asked again on the next connection,
// ahead of its job's data, and that job's status reads keep the answers. Asked once more only: a
// printer that never answers is not asked on every job after.
TEST_F(MonitorDll, QuestionsOpenWhenThePortClosesAreAskedOnTheNextConnection) {
  DWORD written = 0;
  // One job on its own connection; `ask` is asked while it is open and finds no answer.
  auto job = [&](DWORD id, const char16_t* ask) {
    fake_.written.clear();
    ZrkvUseManualClock(1000000 * id);  // no poll thread: only the questions wait on the clock
    ASSERT_TRUE(Open(u"USB001"));
    ASSERT_TRUE(StartDoc(id));
    ASSERT_TRUE(Write("job data", &written));
    BYTE out[4];
    DWORD returned = 0;
    if (ask) {
      EXPECT_FALSE(Query(ask, out, 4, &returned));
    }
    BOOL ended = FALSE;
    DriveClock([&] { ended = table_.pfnEndDocPort(handle_); }, [] { return ZrkvTimedWaiterCount() > 0; });
    ZrkvUseRealClock();
    EXPECT_TRUE(ended);
    ASSERT_TRUE(table_.pfnClosePort(handle_));
    handle_ = nullptr;
  };
  root_.WriteCapability(0, 0);
  job(7, u"Installed Memory");
  EXPECT_NE(fake_.written.find("@PJL INFO CONFIG"), std::string::npos);  // asked after the job, unanswered

  // The next connection asks again ahead of the job's data; the printer answers what it is asked
  // on it, and the job's status reads keep the answer.
  root_.WriteCapability(1, 0);
  fake_.answers.push_back({"@PJL INFO CONFIG", "@PJL INFO CONFIG\r\nMEMORY=1000\r\n\f"});
  fake_.written.clear();
  ASSERT_TRUE(Open(u"USB001"));
  ASSERT_TRUE(StartDoc(8));
  ASSERT_TRUE(Write("job data", &written));
  const size_t asked = fake_.written.find(std::string(kUel) + "@PJL INFO CONFIG\r\n");
  ASSERT_NE(asked, std::string::npos) << fake_.written;
  EXPECT_LT(asked, fake_.written.find("job data"));
  DWORD kept = 0;
  EXPECT_TRUE(WaitForDriverData("Installed Memory", &kept));
  EXPECT_EQ(kept, 1000u);
  EXPECT_TRUE(table_.pfnEndDocPort(handle_));
  ASSERT_TRUE(table_.pfnClosePort(handle_));
  handle_ = nullptr;

  root_.WriteCapability(0, 0);
  fake_.answers.clear();
  job(9, nullptr);
  EXPECT_EQ(fake_.written.find("@PJL INFO CONFIG"), std::string::npos);  // answered: not asked again

  // A printer that never answers is asked once more, on the next connection, then no longer.
  job(10, u"Available Memory");
  job(11, nullptr);
  EXPECT_NE(fake_.written.find("@PJL INFO MEMORY"), std::string::npos);
  job(12, nullptr);
  EXPECT_EQ(fake_.written.find("@PJL INFO MEMORY"), std::string::npos);
}

// A write to a slow printer holds the monitor's lock while the printer takes its buffer; a memory
// query meanwhile answers from the value kept, or defers the question, without waiting for it.
TEST_F(MonitorDll, MemoryQueryDuringASlowWriteReturnsAtOnce) {
  root_.WriteCapability(0, 0);
  MonitorRoot::SetDriverData("Available Memory", 900);
  ASSERT_TRUE(Open(u"USB001"));
  ASSERT_TRUE(StartDoc());
  DWORD written = 0;
  ASSERT_TRUE(Write("first", &written));  // the status header goes out here
  std::promise<void> inWrite, release;
  std::shared_future<void> released = release.get_future().share();
  fake_.duringWrite = [&inWrite, released] {
    inWrite.set_value();
    released.wait();
  };
  std::thread writer([&] {
    DWORD n = 0;
    Write("slow", &n);
  });
  inWrite.get_future().wait();
  struct Case {
    const char16_t* name;
    BOOL result;
    DWORD error, value;
  };
  for (const Case& c : {Case{u"Installed Memory", FALSE, ERROR_BUSY, 0}, Case{u"Available Memory", TRUE, 0, 900}}) {
    auto answer = std::async(std::launch::async, [&] {
      DWORD value = 0, returned = 0;
      BOOL ok = Query(c.name, &value, 4, &returned);
      return std::make_tuple(ok, ok ? 0 : GetLastError(), value);
    });
    const bool prompt = answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!prompt) release.set_value();
    ASSERT_TRUE(prompt) << "the query waited for the write";
    auto [ok, error, value] = answer.get();
    EXPECT_EQ(ok, c.result);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(value, c.value);
  }
  release.set_value();
  writer.join();
  fake_.duringWrite = nullptr;
  // The deferred question is asked after the job's last byte.
  fake_.answers.push_back({"@PJL INFO CONFIG", "@PJL INFO CONFIG\r\nMEMORY=1000\r\n\f"});
  EXPECT_TRUE(table_.pfnEndDocPort(handle_));
  DWORD kept = 0;
  EXPECT_TRUE(WaitForDriverData("Installed Memory", &kept));
  EXPECT_EQ(kept, 1000u);
}

TEST_F(MonitorDll, HoldWordDelaysTheJobThenRefusesItAfterTwoMinutes) {
  ZrkvUseManualClock(5000000);
  ASSERT_TRUE(Open(u"USB001"));
  HANDLE mapping = nullptr;
  SharedPortStatus* block = OpenBlock(kBlockUsb001, &mapping);
  ASSERT_NE(block, nullptr);
  auto runStartDoc = [&](DWORD advanceMs, bool clearHold, BOOL* result, DWORD* error) {
    block->hold = 1;
    std::atomic<bool> done{false};
    std::thread job([&] {
      *result = StartDoc();
      *error = GetLastError();
      done = true;
    });
    for (DWORD passed = 0; passed < advanceMs && !done; passed += 100) {
      while (!done && ZrkvTimedWaiterCount() == 0) std::this_thread::yield();
      ZrkvAdvanceClock(100);
    }
    if (clearHold) block->hold = 0;
    while (!done) {
      if (ZrkvTimedWaiterCount()) ZrkvAdvanceClock(100);
      std::this_thread::yield();
    }
    job.join();
  };
  BOOL ok = FALSE;
  DWORD error = 0;
  runStartDoc(3000, true, &ok, &error);
  EXPECT_TRUE(ok) << error;
  EXPECT_EQ(block->jobActive & 1, 1u);
  EXPECT_TRUE(table_.pfnEndDocPort(handle_));

  runStartDoc(120000, false, &ok, &error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, DWORD(ERROR_BUSY));
  EXPECT_EQ(block->jobActive & 1, 0u);
  EXPECT_EQ(fake_.startDocs, 1);
  block->hold = 0;
  UnmapViewOfFile(block);
  CloseHandle(mapping);
}

TEST_F(MonitorDll, DocumentEndRules) {
  ASSERT_TRUE(Open(u"WSD-1234"));
  ASSERT_TRUE(StartDoc());
  EXPECT_FALSE(StartDoc());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BUSY));
  EXPECT_TRUE(table_.pfnEndDocPort(handle_));
  EXPECT_EQ(fake_.emptyWrites, 1);
  ASSERT_TRUE(StartDoc());
  DWORD written = 0;
  ASSERT_TRUE(Write("x", &written));
  EXPECT_TRUE(table_.pfnEndDocPort(handle_));
  EXPECT_EQ(fake_.emptyWrites, 1);  // data went out: no empty write
  fake_.failStartDoc = true;
  EXPECT_FALSE(StartDoc());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));
  fake_.failStartDoc = false;
  EXPECT_TRUE(StartDoc());  // the failed start left no document behind
  table_.pfnEndDocPort(handle_);
}

TEST_F(MonitorDll, ASecondProcessReadsTheBlockAndItsStateSurvivesAReopen) {
  root_.WriteCapability(1, 0);
  ASSERT_TRUE(Open(u"USB001"));
  ASSERT_TRUE(StartDoc());
  DWORD written = 0;
  ASSERT_TRUE(Write("data", &written));
  // The status program keeps its own view of the block.
  HANDLE mapping = nullptr;
  SharedPortStatus* keep = OpenBlock(kBlockUsb001, &mapping);
  ASSERT_NE(keep, nullptr);
  pid_t child = fork();
  if (child == 0) {
    HANDLE m = OpenFileMappingA(FILE_MAP_WRITE, FALSE, kBlockUsb001);
    auto* bytes = m ? static_cast<BYTE*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
    if (!bytes) _exit(10);
    auto word = [&](size_t offset) {
      DWORD v;
      std::memcpy(&v, bytes + offset, 4);
      return v;
    };
    if (word(0) != 4596) _exit(11);
    if ((word(0x14) & 1) != 1) _exit(12);
    if ((word(0x18) & 1) != 1) _exit(13);
    if (strcmp(reinterpret_cast<char*>(bytes + 0x8B0), "Quarterly report") != 0) _exit(14);
    if (strncmp(reinterpret_cast<char*>(bytes + 0x9B0), "MFG:Zor;", 8) != 0) _exit(15);
    if (word(0x11F0) != 1) _exit(16);
    const DWORD take = 1, status = 40021;
    std::memcpy(bytes + 0x1C, &take, 4);
    std::memcpy(bytes + 0xA4, &status, 4);
    std::memcpy(bytes + 0x04, "PerDoc", 7);
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(table_.pfnEndDocPort(handle_));
  ASSERT_TRUE(table_.pfnClosePort(handle_));
  handle_ = nullptr;
  EXPECT_EQ(keep->portOpen & 1, 0u);

  ASSERT_TRUE(Open(u"USB001"));
  EXPECT_EQ(keep->portOpen & 1, 1u);
  EXPECT_EQ(keep->posted, 0u);
  EXPECT_STREQ(keep->warningMode, "PerDoc");
  EXPECT_EQ(keep->takeCodes, 1u);
  // Take-codes: the job starts from the block's status.
  fake_.deviceId = "MFG:Zor;CMD:PCL;";
  ASSERT_TRUE(StartDoc());
  EXPECT_EQ(keep->status, 40021u);
  table_.pfnEndDocPort(handle_);
  UnmapViewOfFile(keep);
  CloseHandle(mapping);
}

// ---- The block, its names, its mutex and the writer, over the static library ----

class SharedBlock : public ::testing::Test {
 protected:
  void SetUp() override { zrdmn::EnsureMonitorLock(); }
  zrdmn::PortContext* NewContext(const char* port) {
    zrdmn::MonitorLockScope lock;
    zrdmn::PortContext* c = zrdmn::CreatePortContext(port, kPrinter);
    c->portMutex = zrdmn::OpenPortMutex(c);
    return c;
  }
  void Destroy(zrdmn::PortContext* c) {
    zrdmn::MonitorLockScope lock;
    zrdmn::ReleaseSharedPortStatus(c);
    if (c->portMutex) CloseHandle(c->portMutex);
    zrdmn::DestroyPortContext(c);
  }
  MonitorRoot root_;
};

TEST_F(SharedBlock, NamesAreCutLikePortNames) {
  zrdmn::PortContext* c = NewContext("IP_10.0.0.9,extra:");
  char block[128], mutex[260];
  ASSERT_TRUE(zrdmn::SharedBlockName(c, block, sizeof block));
  ASSERT_TRUE(zrdmn::PortMutexName(c, mutex, sizeof mutex));
  EXPECT_STREQ(block, "Global\\ZorData_Z9990_2_MON_SHEARD_INF_IP_10.0.0.9");
  EXPECT_STREQ(mutex, "ZRLMSHIFLCMUTEX_IP_10.0.0.9");
  Destroy(c);
  // A name too long for the block's 128 bytes makes no block rather than a cut one.
  zrdmn::PortContext* longName = NewContext(std::string(120, 'P').c_str());
  EXPECT_FALSE(zrdmn::SharedBlockName(longName, block, sizeof block));
  EXPECT_EQ(zrdmn::CreateSharedPortStatus(longName), 0);
  Destroy(longName);
}

TEST_F(SharedBlock, AnExistingBlockOfAnotherSizeIsNotUsed) {
  HANDLE foreign = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4596,
                                      "Global\\ZorData_Z9990_2_MON_SHEARD_INF_USB009");
  ASSERT_NE(foreign, nullptr);
  auto* words = static_cast<DWORD*>(MapViewOfFile(foreign, FILE_MAP_WRITE, 0, 0, 0));
  words[0] = 1234;
  zrdmn::PortContext* c = NewContext("USB009");
  EXPECT_EQ(zrdmn::CreateSharedPortStatus(c), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_BLOCK_LENGTH));
  EXPECT_EQ(c->shared, nullptr);
  EXPECT_EQ(words[0], 1234u);
  Destroy(c);
  UnmapViewOfFile(words);
  CloseHandle(foreign);
}

TEST_F(SharedBlock, BlockAndMutexAreForSystemAndInteractiveUsersOnly) {
  zrdmn::PortContext* c = NewContext("USB001");
  ASSERT_EQ(zrdmn::CreateSharedPortStatus(c), 1);
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY, world = SECURITY_WORLD_SID_AUTHORITY;
  PSID system = nullptr, interactive = nullptr, everyone = nullptr;
  AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
  AllocateAndInitializeSid(&nt, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0, &interactive);
  AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
  for (HANDLE object : {c->sharedMapping, c->portMutex}) {
    BYTE sd[512];
    DWORD needed = 0;
    ASSERT_TRUE(GetKernelObjectSecurity(object, DACL_SECURITY_INFORMATION, sd, sizeof sd, &needed));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl);
    bool allowsSystem = false, allowsInteractive = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<LPVOID*>(&ace)));
      PSID sid = &ace->SidStart;
      EXPECT_FALSE(EqualSid(sid, everyone));
      if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE) {
        allowsSystem |= EqualSid(sid, system) != 0;
        allowsInteractive |= EqualSid(sid, interactive) != 0;
      }
    }
    EXPECT_TRUE(allowsSystem && allowsInteractive);
  }
  FreeSid(system);
  FreeSid(interactive);
  FreeSid(everyone);
  Destroy(c);
}

TEST_F(SharedBlock, PortMutexWaitsAreBoundedAndAbandonedCountsAsTaken) {
  zrdmn::PortContext* c = NewContext("USB001");
  ASSERT_EQ(zrdmn::CreateSharedPortStatus(c), 1);
  ZrkvUseManualClock(100000);
  std::atomic<int> stage{0};
  std::thread holder([&] {
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "ZRLMSHIFLCMUTEX_USB001");
    WaitForSingleObject(m, INFINITE);
    stage = 1;
    while (stage != 2) std::this_thread::yield();
    CloseHandle(m);  // ends holding it: abandoned
  });
  while (stage != 1) std::this_thread::yield();
  std::atomic<bool> done{false};
  bool taken = true;
  std::thread waiter([&] {
    zrdmn::StoreBlockStatus(c, 40021, 0, 0);  // skipped: the block stays as it was
    taken = zrdmn::LockPortMutex(c->portMutex);
    done = true;
  });
  DWORD advanced = 0;
  while (!done) {
    if (ZrkvTimedWaiterCount()) {
      ZrkvAdvanceClock(100);
      advanced += 100;
    }
    std::this_thread::yield();
  }
  waiter.join();
  EXPECT_GE(advanced, 4000u);  // two waits of 2 s, each given up
  EXPECT_FALSE(taken);
  EXPECT_EQ(c->shared->status, 0u);
  stage = 2;
  holder.join();
  EXPECT_TRUE(zrdmn::LockPortMutex(c->portMutex));
  zrdmn::UnlockPortMutex(c->portMutex);
  ZrkvUseRealClock();
  Destroy(c);
}

TEST_F(SharedBlock, RegistryWriterWritesAndRefusesWhenStopped) {
  zrdmn::PortContext* c = NewContext("USB001");
  ASSERT_EQ(zrdmn::StartRegistryWriter(c), 1);
  const DWORD value = 77;
  {
    zrdmn::MonitorLockScope lock;
    EXPECT_EQ(zrdmn::PostRegistryWrite(c, HKEY_LOCAL_MACHINE, "Software\\Zordata\\Test", 0, KEY_ALL_ACCESS, "V",
                                       REG_DWORD, &value, sizeof value),
              1);
    EXPECT_EQ(zrdmn::PostRegistryWrite(c, HKEY_LOCAL_MACHINE, "Software\\Zordata\\OnlyKey", 0, KEY_ALL_ACCESS,
                                       nullptr, 0, nullptr, 0),
              1);
  }
  DWORD back = 0, type = 0;
  EXPECT_TRUE(MonitorRoot::ReadDword(HKEY_LOCAL_MACHINE, "Software\\Zordata\\Test", "V", &back, &type));
  EXPECT_EQ(back, 77u);
  EXPECT_EQ(type, DWORD(REG_DWORD));
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Zordata\\OnlyKey", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  zrdmn::StopRegistryWriter(c);
  EXPECT_EQ(zrdmn::PostRegistryWrite(c, HKEY_LOCAL_MACHINE, "Software\\Zordata\\Test", 0, KEY_ALL_ACCESS, "V",
                                     REG_DWORD, &value, sizeof value),
            0);
  Destroy(c);
}

}  // namespace
