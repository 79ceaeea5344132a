// Network status against a real snmpd on loopback, through the network-port module and the SNMP
// client built beside the monitor: the walks and their bounds, the status order and the block's
// code list, the language bits, a job on a network port, the interface check, a stopped agent,
// and the callback and close rules between the monitor and the client.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <zrkv/net.h>
#include <zrkv_snmp_client.h>
#include <ws2tcpip.h>

#include "monitor_fixture.h"
#include "port_context.h"
#include "snmp_agent.h"
#include "udp_agent.h"

namespace {

using namespace monitor_test;
using namespace zrdmn;

// Checks what the monitor makes of a printer's SNMP answers, from the raw client callback up to
// the spooler's printer status. The fixture starts an agent, puts the two client modules into the
// driver directory, writes the agent's port to the client's settings and moves P1 to an
// SNMP-enabled port; only then does a test open the port. A test scripts the agent with Serve,
// runs a query and compares the result, the shared block and the number of requests that TakeCalls
// returns. The poll thread and the client's callbacks touch the context too, so tests read it
// under MonitorLockScope while those may run. The NetworkRules tests at the end need no agent and
// call the mapping, parsing and callback functions directly.
constexpr char kDriverDir[] = "C/Windows/System32/spool/drivers/x64/3";

std::string StatusOid(int n) { return zrkv_test::Joined({kStatusOidPrefix, "."}) + std::to_string(n); }
std::string LanguageOid(int n) { return zrkv_test::Joined({kLanguageOidPrefix, "."}) + std::to_string(n); }
// One line of the agent's script: this OID alone has this value. The tests also write "prefix"
// lines, which give one value to every index below an OID.
std::string Exact(const std::string& oid, const std::string& value) { return "exact " + oid + " " + value; }

void SetInterfaces(bool withNetwork) {
  std::vector<ZRKV_INTERFACE> list = {{IFF_UP | IFF_LOOPBACK, htonl(0x7F000001), htonl(0xFF000000)}};
  if (withNetwork) list.push_back({IFF_UP | IFF_BROADCAST | IFF_MULTICAST, htonl(0xC0A80002), htonl(0xFFFFFF00)});
  ZrkvSetInterfaceList(list.data(), DWORD(list.size()));
}

// A TCP/IP port with SNMP status on or off, at 127.0.0.1.
void AddSnmpPort(const char16_t* name, DWORD enabled) {
  // Has to come first: RegOpenKeyExA below opens the port's key but does not create it.
  MonitorRoot::AddTcpPort(name, 9, 0);
  std::string key = "System\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
  for (const char16_t* c = name; *c; ++c) key += char(*c);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  RegSetValueExA(k, "SNMP Enabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enabled), sizeof enabled);
  RegCloseKey(k);
}

// Members are destroyed in reverse order and after TearDown, so the port is closed while the fake
// port, the system root and the agent still exist.
class NetworkStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureMonitorLock();
    ASSERT_TRUE(agent_.running()) << "snmpd did not start: " << agent_.log();
    // The modules are read from the build directory of the host and written to the test root, from
    // where one test also loads the client by its full path.
    for (const char* module : {"ZRNCWNXT.DLL", "ZRNCWNXS.DLL"})
      root_.root().WriteFile(zrkv_test::Joined({kDriverDir, "/", module}),
                             HostFile(zrkv_test::Joined({ZRKV_TEST_MODULE_DIR, "/", module}).c_str()));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, ZRNCWNXS_SETTINGS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // snmpd listens on a port of its own choosing, and the client learns it from this value. It
    // has to be written before a client is bound.
    DWORD port = agent_.port();
    RegSetValueExA(key, ZRNCWNXS_PORT_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
    RegCloseKey(key);
    SetInterfaces(true);
    AddSnmpPort(u"NET1", 1);
    // The port has to exist before the printer can be moved to it.
    MonitorRoot::UsePort(u"NET1");
    root_.WriteCapability(1, 0);
  }
  void TearDown() override {
    // A test that closes the port itself sets handle_ to null, so that it is not closed twice.
    // EXPECT and not ASSERT, so that a failed close does not skip the line after it.
    if (handle_) {
      EXPECT_TRUE(ClosePort(handle_));
    }
    ZrkvSetInterfaceList(nullptr, 0);
  }

  // The handle is the context itself. It is kept in handle_ for TearDown, and a failed open
  // returns null because handle_ starts as null.
  PortContext* Open() {
    MONITOR table = fake_.Table();
    EXPECT_TRUE(OpenPortEx(W(u"NET1"), W(kPrinterW), &handle_, &table)) << GetLastError();
    return static_cast<PortContext*>(handle_);
  }
  // Copies the list while the block is held. `count` is the block's own number and the copy stops
  // at kCodeListEntries, so comparing the two shows a count that overruns the list. A block that
  // cannot be reached gives 0 and an empty list.
  std::vector<DWORD> CodeList(PortContext* context, DWORD* count) {
    SharedBlockAccess block(context);
    *count = block.ok() ? block->codeCount : 0;
    std::vector<DWORD> list;
    for (DWORD i = 0; block.ok() && i < *count && i < kCodeListEntries; ++i) list.push_back(block->codeList[i]);
    return list;
  }

  SnmpAgent agent_;
  MonitorRoot root_;
  FakePort fake_;
  HANDLE handle_ = nullptr;
};

// NET0 is set up like NET1 but with SNMP switched off; USB001 is a TCP/IP port that gets no SNMP
// setting from the test; the last is the file port the printer was created on.
TEST_F(NetworkStatus, OnlyPrintersOnAnSnmpPortAreNetworkPrinters) {
  AddSnmpPort(u"NET0", 0);
  MonitorRoot::AddTcpPort(u"USB001", 9, 0);
  struct {
    const char16_t* port;
    bool network;
  } rows[] = {{u"NET1", true}, {u"NET0", false}, {u"USB001", false}, {u"C:\\Output\\p1.prn", false}};
  for (const auto& row : rows) {
    // Open() passes "NET1" in every row, so the expected difference can come only from the port
    // the printer is assigned to.
    MonitorRoot::UsePort(row.port);
    PortContext* context = Open();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->networkPort, row.network ? 1u : 0u);
    if (row.network) {
      EXPECT_STREQ(context->printerAddress, "127.0.0.1");
      EXPECT_EQ(context->portClass, DWORD(PORTCLASS_NETWORK));
      EXPECT_NE(context->winsock, nullptr);
    }
    EXPECT_TRUE(ClosePort(handle_));
    handle_ = nullptr;
  }
}

// The list holds the chosen code, the secondary code if there is one, a zero, the codes in the
// order walked, and two zeros. Codes 40000, 10001 and 10023 while online make 2 + 1 + 3 + 2 = 8
// entries. The calls are one for the online value, one for each index that answers and one for the
// index that ends the walk: 1 + 3 + 1 = 5. In the third row 34 zeros and "40000" make 39 bytes and
// still read as 40000.
TEST_F(NetworkStatus, StatusWalkOrderBoundsAndTheBlock) {
  PortContext* context = Open();
  ASSERT_EQ(context->networkPort, 1u);
  ASSERT_TRUE(BindSnmpClient(context));
  const std::string online = Exact(kOnlineOid, "TRUE");
  struct Case {
    const char* name;
    std::vector<std::string> served;
    int result;
    DWORD code, secondary, online;
    std::vector<DWORD> list;
    size_t calls;
  } cases[] = {
      {"online: the table-A code comes first",
       {online, Exact(StatusOid(1), "40000"), Exact(StatusOid(2), "10001"), Exact(StatusOid(3), "10023")},
       1, 10001, 40000, 1, {10001, 40000, 0, 40000, 10001, 10023, 0, 0}, 5},
      {"offline in lower case keeps the order",
       {Exact(kOnlineOid, "false"), Exact(StatusOid(1), "40000"), Exact(StatusOid(2), "10001"),
        Exact(StatusOid(3), "10023")},
       1, 40000, 10001, 0, {40000, 10001, 0, 40000, 10001, 10023, 0, 0}, 5},
      {"a 40-byte value ends the walk, 39 bytes do not",
       {online, Exact(StatusOid(1), std::string(34, '0') + "40000"), Exact(StatusOid(2), std::string(40, '1')),
        Exact(StatusOid(3), "10023")},
       1, 40000, 0, 1, {40000, 0, 40000, 0, 0}, 3},
      {"a code that is not decimal ends the walk", {online, Exact(StatusOid(1), "12a")}, 0, 0, 0, 0, {}, 2},
      {"no online value, no status", {Exact(StatusOid(1), "10001")}, 0, 0, 0, 0, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent_.Serve(c.served);
    // Throws away the requests noted so far, so that the count below belongs to this query alone.
    agent_.TakeCalls();
    {
      SharedBlockAccess block(context);
      ASSERT_TRUE(block.ok());
      // Without this, a list left by the row before could pass for this row's.
      block->codeCount = 0;
    }
    // 9 is neither of the expected values, so a query that leaves the online flag untouched is
    // noticed.
    DWORD code = 0, secondary = 0, on = 9;
    EXPECT_EQ(QueryNetworkStatus(context, &code, &secondary, &on), c.result);
    EXPECT_EQ(agent_.TakeCalls().size(), c.calls);
    // A query without a result is judged by its return value and its number of calls only; the
    // zeros in such rows are not compared.
    if (!c.result) continue;
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(secondary, c.secondary);
    EXPECT_EQ(on, c.online);
    DWORD count = 0;
    EXPECT_EQ(CodeList(context, &count), c.list);
  }

  // An agent that answers every index: the walk stops at 255 and the block keeps 250 codes.
  agent_.Serve({online, "prefix " + std::string(kStatusOidPrefix) + " 40000"});
  agent_.TakeCalls();
  DWORD code = 0, secondary = 0, on = 0;
  ASSERT_EQ(QueryNetworkStatus(context, &code, &secondary, &on), 1) << GetLastError();
  // One request for the online value and 255 for the indexes.
  EXPECT_EQ(agent_.TakeCalls().size(), 1u + 255u);
  DWORD count = 0;
  std::vector<DWORD> list = CodeList(context, &count);
  // The 250 codes kept, 2 entries for the leading code and its zero, and the 2 closing zeros.
  EXPECT_EQ(count, 250u + 2u + 2u);
  ASSERT_EQ(list.size(), count);
  EXPECT_EQ(list[count - 3], 40000u);
  EXPECT_EQ(list[count - 2], 0u);
  EXPECT_EQ(list[count - 1], 0u);
  EXPECT_TRUE(ReleaseSnmpClient(context));
}

// Agents snmpd cannot play, on the manual clock (moved on 2 ms at a time while the poll waits,
// so that a 40 ms answer costs the poll several hundred ms of it): one poll of the status walk ends
// within its 5 s, keeping the codes read by then.
TEST_F(NetworkStatus, APollEndsWithinItsBoundAgainstSlowAndStrayAgents) {
  const std::string online = std::string(kOnlineOid + 1), statusPrefix = std::string(kStatusOidPrefix + 1) + ".";
  struct Case {
    const char* name;
    UdpAgent::Policy policy;
    int result;
  } cases[] = {
      {"slow, and answering every index",
       [&](const std::string& oid) {
         // The third field is the delay in milliseconds. The online value has to be "TRUE", or the
         // walk would not begin; every other OID gets a code.
         return AgentAnswer{oid, oid == online ? "TRUE" : "40000", 40};
       },
       1},
      {"answering another OID than the one asked",
       [&](const std::string& oid) { return AgentAnswer{oid + ".9", "TRUE", 0}; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpAgent agent(c.policy);
    ASSERT_NE(agent.port(), 0u);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ZRNCWNXS_SETTINGS_KEY, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    DWORD port = agent.port();
    RegSetValueExA(key, ZRNCWNXS_PORT_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
    RegCloseKey(key);
    PortContext* context = handle_ ? static_cast<PortContext*>(handle_) : Open();
    ASSERT_TRUE(BindSnmpClient(context));
    // Has to be on before the clock thread starts and before `start` is taken, or the time spent
    // would mix two clocks.
    ZrkvUseManualClock(5000000);
    std::atomic<bool> done{false};
    std::thread clock([&] {
      while (!done) {
        // Time moves only while some thread is in a timed wait. With 2 ms for each real sleep of
        // at least 200 microseconds, a real delay of 40 ms can cost up to about 400 ms of manual
        // time, so some 12 answers use up the 5 s.
        if (ZrkvTimedWaiterCount()) ZrkvAdvanceClock(2);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    DWORD start = GetTickCount(), code = 0, secondary = 0, on = 0;
    int result = QueryNetworkStatus(context, &code, &secondary, &on);
    DWORD spent = GetTickCount() - start;
    done = true;
    // Joined before the real clock returns, so that the thread cannot advance a clock no longer in
    // use.
    clock.join();
    ZrkvUseRealClock();
    EXPECT_EQ(result, c.result);
    // The 5 s bound with 100 ms to spare for the steps in which the clock moves.
    EXPECT_LE(spent, 5100u);
    // A full walk would take 256 requests; fewer show that the time limit ended it and not the
    // index limit.
    EXPECT_LT(agent.requests(), 1 + 255);
    if (result) {
      EXPECT_EQ(code, 40000u);
      DWORD count = 0;
      std::vector<DWORD> list = CodeList(context, &count);
      // The shortest list with a result has 5 entries: the code, a zero, one walked code and two
      // zeros.
      ASSERT_GE(count, 5u);
      EXPECT_EQ(list[count - 3], 40000u);
    }
    // A question given up on is answered before the next goes out, so its answer is never
    // taken for another's.
    auto givenUp = [&] {
      // The client's callback changes snmpState on another thread, hence the lock.
      MonitorLockScope lock;
      return (context->snmpState & 0x40000000) != 0;
    };
    // Waits on the real clock, for at most about 1 s. Going on earlier would release the client,
    // and destroy the agent, with a question still open.
    for (int i = 0; i < 100 && givenUp(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ReleaseSnmpClient(context));
  }
}

// The device ID is asked first, and the table is walked only when it is missing. PCL gives 0x8 and
// brings PJL's 0x2, and ZREL adds 0x1, which makes 0xB; the calls are the device ID, two names and
// the missing third index, 4 in all. The endless table costs 1 + 64 = 65 calls and returns 0,
// although the bits it found stay set.
TEST_F(NetworkStatus, LanguagesFromTheDeviceIdOrTheCommandSetTable) {
  PortContext* context = Open();
  ASSERT_EQ(context->networkPort, 1u);
  const std::string id = "MFG:Zor;CMD:PJL,NOVARC,POSTSCRIPT;MDL:N1;";
  struct Case {
    const char* name;
    std::vector<std::string> served;
    int result;
    DWORD bits;
    size_t calls;
  } cases[] = {
      {"the device ID's command set", {Exact(kDeviceIdOid, id)}, 1, 0x902, 1},
      {"the table when there is no device ID; PCL brings PJL",
       {Exact(LanguageOid(1), "PCL"), Exact(LanguageOid(2), "ZREL")}, 1, 0xB, 4},
      {"a 40-byte name ends the table", {Exact(LanguageOid(1), "PCL" + std::string(37, 'X'))}, 0, 0, 2},
      {"a table that never ends stops at 64", {"prefix " + std::string(kLanguageOidPrefix) + " ESCP"}, 0, 0x400, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent_.Serve(c.served);
    agent_.TakeCalls();
    // The capability query binds a client for the one call when none is bound.
    EXPECT_EQ(QueryNetworkCapability(context), c.result);
    EXPECT_EQ(context->languageBits, c.bits);
    EXPECT_EQ(agent_.TakeCalls().size(), c.calls);
    // The client bound for the query is gone again, module included, so each row starts unbound.
    EXPECT_EQ(context->snmpClient, 0u);
    EXPECT_EQ(context->snmpModule, nullptr);
  }
  SharedBlockAccess block(context);
  ASSERT_TRUE(block.ok());
  // The later rows serve no device ID, and the block still holds the one from the first row.
  EXPECT_STREQ(block->deviceId, id.c_str());
}

TEST_F(NetworkStatus, AJobOnANetworkPortGetsNoHeaderAndItsStatusReachesSpoolerAndBlock) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Zordata\\Zor Test Driver", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Written before the port is opened and the document started, since polling begins with the
  // document.
  DWORD interval = 1000;
  RegSetValueExA(key, "Network Status Read Interval Time", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&interval),
                 sizeof interval);
  RegCloseKey(key);
  // The device ID offers PJL, so the missing header is due to the network port and not to the
  // printer's languages.
  agent_.Serve({Exact(kDeviceIdOid, "MFG:Zor;CMD:PJL,NOVARC;"), Exact(kOnlineOid, "TRUE"),
                Exact(StatusOid(1), "40000"), Exact(StatusOid(2), "10001"), Exact(StatusOid(3), "10023")});
  PortContext* context = Open();
  DOC_INFO_1W doc{W(u"Net"), nullptr, W(u"RAW")};
  ASSERT_TRUE(StartDocPort(handle_, W(kPrinterW), 7, 1, reinterpret_cast<LPBYTE>(&doc))) << GetLastError();
  {
    // The poll thread runs from here on: the context is read under its lock.
    MonitorLockScope lock;
    EXPECT_NE(context->snmpClient, 0u);
    EXPECT_TRUE(context->flags & PF_STATUS_CAPABLE);
  }
  const std::string job = "\x1B%-12345X@PJL JOB\r\nbytes";
  DWORD written = 0;
  ASSERT_TRUE(WritePort(handle_, reinterpret_cast<LPBYTE>(const_cast<char*>(job.data())), DWORD(job.size()),
                        &written));
  // Compares the whole output: a PJL header ahead of the job or a rewritten byte would show here.
  EXPECT_EQ(fake_.written, job);

  auto waitFor = [&](DWORD status, DWORD secondary) {
    // 200 tries, 50 ms apart, allow about 10 s for a poll to arrive.
    for (int i = 0; i < 200; ++i) {
      {
        // The inner braces let go of the block before the sleep; held through it, it could keep
        // the poll thread from writing the status waited for. Status and secondary are read in one
        // access, so they belong together.
        SharedBlockAccess block(context);
        if (block.ok() && block->status == status && block->secondary == secondary) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  ASSERT_TRUE(waitFor(10001, 40000));
  DWORD count = 0;
  EXPECT_EQ(CodeList(context, &count), (std::vector<DWORD>{10001, 40000, 0, 40000, 10001, 10023, 0, 0}));
  {
    SharedBlockAccess block(context);
    EXPECT_EQ(block->online, 1u);
  }
  // The reported code is the secondary one while online, and 40000 is an error to the spooler.
  for (int i = 0; i < 100 && MonitorRoot::PrinterStatus() != PRINTER_STATUS_ERROR; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Asked again because the loop above also ends when its 5 s run out; a failure then prints the
  // status the spooler really has.
  EXPECT_EQ(MonitorRoot::PrinterStatus(), DWORD(PRINTER_STATUS_ERROR));

  // Only the online value changes. Offline keeps the order walked, so 40000 and 10001 trade
  // places.
  agent_.Serve({Exact(kDeviceIdOid, "MFG:Zor;CMD:PJL,NOVARC;"), Exact(kOnlineOid, "FALSE"),
                Exact(StatusOid(1), "40000"), Exact(StatusOid(2), "10001"), Exact(StatusOid(3), "10023")});
  EXPECT_TRUE(waitFor(40000, 10001));
  EXPECT_TRUE(EndDocPort(handle_));
  EXPECT_EQ(context->snmpClient, 0u);
  // Still the job alone: status went over SNMP, and neither polling nor the end of the document
  // wrote to the port.
  EXPECT_EQ(fake_.written, job);
}

TEST_F(NetworkStatus, OnlyLoopbackFailsAtOnceAndAStoppedAgentTimesOut) {
  PortContext* context = Open();
  ASSERT_TRUE(BindSnmpClient(context));
  agent_.Serve({Exact(kOnlineOid, "TRUE")});
  agent_.TakeCalls();
  // The agent is itself on loopback and still running, so the failure comes from the interface
  // check. The empty call list shows that nothing was sent.
  SetInterfaces(false);
  EXPECT_FALSE(SnmpGet(context, SNMP_PDU_GET, kOnlineOid + 1, SNMP_TYPE_NULL, 0, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NETWORK_ACCESS_DENIED));
  EXPECT_TRUE(agent_.TakeCalls().empty());

  SetInterfaces(true);
  EXPECT_TRUE(SnmpGet(context, SNMP_PDU_GET, kOnlineOid + 1, SNMP_TYPE_NULL, 0, nullptr)) << GetLastError();
  {
    MonitorLockScope lock;
    // A successful SnmpGet leaves its response on the context, and the caller has to free it. The
    // lock is needed because the client's callback writes the same fields.
    FreeSnmpResponse(context);
  }
  agent_.Stop();
  EXPECT_FALSE(SnmpGet(context, SNMP_PDU_GET, kOnlineOid + 1, SNMP_TYPE_NULL, 0, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
  DWORD code = 0, secondary = 0, online = 0;
  // The first question, for the online value, already times out, so there is no status at all. The
  // client can still be released afterwards.
  EXPECT_EQ(QueryNetworkStatus(context, &code, &secondary, &online), 0);
  EXPECT_TRUE(ReleaseSnmpClient(context));
}

// The client itself: one callback per request, and none once its close has returned.
TEST_F(NetworkStatus, TheClientCallsBackOncePerRequestAndNeverAfterItsClose) {
  HMODULE module = LoadLibraryA("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRNCWNXS.DLL");
  ASSERT_NE(module, nullptr);
  auto open = reinterpret_cast<ZorSnmpcOpenPortProc>(reinterpret_cast<void*>(GetProcAddress(module, "ZorSnmpc_OpenPort")));
  auto post = reinterpret_cast<ZorSnmpcPostSnmpMessageProc>(
      reinterpret_cast<void*>(GetProcAddress(module, "ZorSnmpc_PostSnmpMessage")));
  auto close = reinterpret_cast<ZorSnmpcClosePortProc>(reinterpret_cast<void*>(GetProcAddress(module, "ZorSnmpc_ClosePort")));
  ASSERT_TRUE(open && post && close);

  // The callback may run on a thread of the client's, so the counters are atomic. The string is
  // not: it is written before `answers` is raised and read only after `answers` is seen non-zero.
  struct Seen {
    std::atomic<int> answers{0}, timeouts{0};
    std::string value;
  } seen;
  SnmpCallback callback = [](void* context, SnmpRequest* response) {
    auto* s = static_cast<Seen*>(context);
    if (!response) {
      ++s->timeouts;
      return;
    }
    // The value comes with a length, which is used in place of a terminating zero.
    if (response->bindingCount == 1 && response->bindings[0].data)
      s->value.assign(static_cast<char*>(response->bindings[0].data), response->bindings[0].length);
    ++s->answers;
  };
  char address[] = "127.0.0.1";
  // The numeric form of the object served as kOnlineOid below.
  char oid[] = "1.3.6.1.4.1.32473.1.1.1.1.2.30.0";
  SnmpVarBind binding{oid, SNMP_TYPE_NULL, 0, nullptr};
  SnmpRequest request{};
  request.address = address;
  request.pduType = SNMP_PDU_GET;
  request.timeValue1 = 5000;
  request.timeValue2 = 3000;
  request.timeValue3 = 1000;
  request.bindingCount = 1;
  request.bindings = &binding;
  // The callback has no captures, so it converts to a plain function pointer; its state travels
  // through callbackContext.
  request.callback = callback;
  request.callbackContext = &seen;

  agent_.Serve({Exact(kOnlineOid, "TRUE")});
  int handle = open(1, 0);
  ASSERT_GT(handle, 0);
  ASSERT_EQ(post(handle, &request), 0);
  // Waits for at most about 2 s; the checks below then tell an answer from a time-out.
  for (int i = 0; i < 200 && !seen.answers; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(seen.answers, 1);
  EXPECT_EQ(seen.value, "TRUE");

  // Requests the agent will not answer in time are called back, with no response, by the close.
  agent_.Stop();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(post(handle, &request), 0);
  EXPECT_NE(close(handle), 0);
  // Checked without waiting: the three callbacks have to be finished when the close returns.
  EXPECT_EQ(seen.timeouts, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // One answer and three time-outs make 4. The pause gives a late callback the chance to show
  // itself as a fifth.
  EXPECT_EQ(seen.answers + seen.timeouts, 4);
  // The closed handle is refused by a post and by a second close, which returns 0.
  EXPECT_EQ(post(handle, &request), SNMPC_INVALID_HANDLE);
  EXPECT_EQ(close(handle), 0);
  char bad[] = "1.3.x";
  // The request points to this binding, so changing the OID here changes the next post. "x" is not
  // a number, which makes the OID invalid.
  binding.oid = bad;
  handle = open(1, 0);
  EXPECT_EQ(post(handle, &request), SNMPC_INVALID_PARAMETER);
  // A refused request leaves the handle open, so it still has to be closed, and before the module
  // is unloaded.
  EXPECT_NE(close(handle), 0);
  FreeLibrary(module);
}

// ---- Without an agent ----

TEST(NetworkRules, ErrorMaps) {
  // The client's results 0, 1 and 3 are no errors. 2 and -9 have no entry of their own and fall to
  // 1, ERROR_INVALID_FUNCTION.
  struct {
    int result;
    DWORD error;
  } client[] = {{0, 0},  {1, 0},  {3, 0},  {-1, 54}, {-8, 54}, {-5, 87}, {-6, 87},
                {-7, 87}, {-4, 110}, {-3, 8}, {-2, 6},  {2, 1},   {-9, 1}};
  for (const auto& row : client) EXPECT_EQ(SnmpClientError(row.result), row.error) << row.result;
  // The SNMP error-status values. 18 is the last that maps to 87, and 19 falls to 1.
  struct {
    DWORD status, error;
  } agent[] = {{0, 0}, {1, 122}, {2, 1343}, {3, 87}, {4, 29}, {5, 1}, {6, 5}, {7, 1804}, {8, 87}, {18, 87}, {19, 1}};
  for (const auto& row : agent) EXPECT_EQ(SnmpErrorStatusError(row.status), row.error) << row.status;
}

TEST(NetworkRules, DeviceIdCommandSets) {
  // Ten names fill eight places, the eighth keeping the rest as "H,I,J"; names not known set
  // 0x80000000. Of two CMD fields the first counts, the key has to be in capitals, and the last
  // field needs no semicolon. A field without a colon ahead of CMD gives no command set at all.
  struct {
    const char* id;
    int count;
    DWORD bits;
    const char* eighth;
  } rows[] = {
      {"MFG:Zor;CMD:PJL,NOVARC,POSTSCRIPT;", 3, 0x902, nullptr},
      {"COMMAND SET:PCL;", 1, 0x8, nullptr},
      {"CMD:A,B,C,D,E,F,G,H,I,J;MDL:x;", 8, 0x80000000, "H,I,J"},
      {"CMD:PJL;CMD:NOVARC;", 1, 0x2, nullptr},
      {"cmd:PJL;", 0, 0, nullptr},
      {"CMD:PJL", 1, 0x2, nullptr},
      {"no key at all", 0, 0, nullptr},
      {"MFG;CMD:PJL;", 0, 0, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    // A copy, because ParseDeviceId takes a writable buffer. It lives as long as the record, whose
    // entries are read below.
    std::string text = row.id;
    DeviceIdRecord record;
    ParseDeviceId(text.data(), &record);
    ASSERT_EQ(record.count, row.count);
    // Starts at zero because LanguageBitsFromName adds to it: PJL alone leaves 0x2, and the other
    // two names of the first row raise it to 0x902.
    DWORD bits = 0;
    for (int i = 0; i < record.count; ++i) LanguageBitsFromName(record.commandSet[i], &bits);
    EXPECT_EQ(bits, row.bits);
    if (row.eighth) {
      EXPECT_STREQ(record.commandSet[7], row.eighth);
    }
  }
}

// The monitor calls the close through a bare function pointer with only the handle, so script and
// count are kept in function statics. A test has to set both before each use.
struct CloseCalls {
  static int& failures() {
    static int n = 0;
    return n;
  }
  static int& calls() {
    static int n = 0;
    return n;
  }
  static int WINAPI Close(int) {
    ++calls();
    // Compares first and then counts down. Starting at 2, the calls return 0, 0 and 1, so the
    // third succeeds.
    return failures()-- > 0 ? 0 : 1;
  }
};

TEST(NetworkRules, CallbacksCountOnlyForAPostedRequestAndAFailedCloseIsRetried) {
  EnsureMonitorLock();
  PortContext context{};
  context.signature = kPortSignature;
  // No request is posted, so the callback has to leave the state at 0.
  SnmpResponseCallback(&context, nullptr);
  EXPECT_EQ(context.snmpState, 0u);

  char oid[] = "1.3.6.1.2";
  char value[] = "TRUE";
  SnmpVarBind binding{oid, SNMP_TYPE_OCTETS, 4, value};
  SnmpRequest response{};
  response.errorStatus = 2;
  response.bindingCount = 1;
  response.bindings = &binding;
  // Marks a request as posted. The callback adds 0x20000000, which gives the 0x30000000 expected
  // below.
  context.snmpState = 0x10000000;
  SnmpResponseCallback(&context, &response);
  EXPECT_EQ(context.snmpState, 0x30000000u);
  // The callback turns the agent's error status 2 into this Windows error and still keeps the
  // response.
  EXPECT_EQ(context.snmpResult, DWORD(ERROR_INVALID_ID_AUTHORITY));
  // The copy is one block: its binding points into it, not at the client's bytes.
  auto* copy = static_cast<SnmpRequest*>(context.snmpResponse);
  ASSERT_NE(copy, nullptr);
  auto* begin = reinterpret_cast<BYTE*>(copy);
  auto* end = begin + GlobalSize(copy);
  ASSERT_EQ(copy->bindingCount, 1u);
  EXPECT_STREQ(copy->bindings[0].oid, oid);
  // Compared by length, since the binding gives 4 bytes and promises no terminating zero.
  EXPECT_EQ(std::string(static_cast<char*>(copy->bindings[0].data), 4), "TRUE");
  for (void* p : {static_cast<void*>(copy->bindings), static_cast<void*>(copy->bindings[0].oid), copy->bindings[0].data})
    EXPECT_TRUE(static_cast<BYTE*>(p) >= begin && static_cast<BYTE*>(p) < end);
  // A second callback for the same request (a late time-out) changes nothing.
  SnmpResponseCallback(&context, nullptr);
  EXPECT_EQ(context.snmpResult, DWORD(ERROR_INVALID_ID_AUTHORITY));
  EXPECT_EQ(context.snmpResponse, copy);

  // A response the copy refuses surfaces as ERROR_INSUFFICIENT_BUFFER.
  context.snmpState = 0x10000000;
  // The array still holds one binding, so the refusal has to come from the count and not from
  // reading that many.
  response.bindingCount = 1000;
  SnmpResponseCallback(&context, &response);
  EXPECT_EQ(context.snmpResult, DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(context.snmpResponse, nullptr);

  // The close is tried again; a client that never closes keeps its handle.
  context.networkPort = 1;
  context.snmpClient = 5;
  // A real module, because the release unloads whatever is stored here. The client handle 5 means
  // something only to CloseCalls.
  context.snmpModule = LoadLibraryA("Ws2_32.dll");
  context.snmpClosePort = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&CloseCalls::Close));
  CloseCalls::failures() = 2;
  CloseCalls::calls() = 0;
  EXPECT_EQ(ReleaseSnmpClient(&context), 1);
  // Two failed closes and the one that succeeds.
  EXPECT_EQ(CloseCalls::calls(), 3);
  EXPECT_EQ(context.snmpClient, 0u);
  EXPECT_EQ(context.snmpModule, nullptr);
  context.snmpClient = 5;
  context.snmpModule = LoadLibraryA("Ws2_32.dll");
  context.snmpClosePort = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&CloseCalls::Close));
  CloseCalls::failures() = 100;
  CloseCalls::calls() = 0;
  EXPECT_EQ(ReleaseSnmpClient(&context), 0);
  // With 100 failures scripted, the release tries more than once, then gives up and returns 0 with
  // the handle kept.
  EXPECT_GT(CloseCalls::calls(), 1);
  EXPECT_EQ(context.snmpClient, 5u);
  // The release that failed did not unload the module, so the test gives back its own reference.
  FreeLibrary(context.snmpModule);
}

}  // namespace
