// The monitor under load for ZRKV_SOAK_SECONDS (30 by default): eight USB ports on a port
// monitor of the test's own and four network ports asking a real snmpd print job after job, each
// polled by its own status thread, while a sampler measures how long MonitorLock keeps others
// out. Every job must arrive once and whole, and every EndDocPort and ClosePort must return.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zrkv/net.h>
#include <zrkv_snmp_client.h>
#include <ws2tcpip.h>

#include "monitor_fixture.h"
#include "port_context.h"
#include "snmp_agent.h"

namespace {

using namespace monitor_test;
using namespace zrdmn;
using Clock = std::chrono::steady_clock;

// A port monitor whose ports each keep their own stream and replies.
struct SoakPorts {
  // A port's full record for the whole run: nothing clears written between jobs, so the closing
  // checks can search it for each job by name. replies is a queue that Write fills and Read
  // drains, and lock covers all the fields.
  struct Port {
    std::mutex lock;
    std::string written;
    std::string replies;
    int startDocs = 0, endDocs = 0;
  };
  // Ports are added but never erased, so the raw Port pointers that OpenPort hands out as handles
  // stay valid through the test, even after Close.
  static std::map<std::u16string, std::unique_ptr<Port>>& All() {
    static std::map<std::u16string, std::unique_ptr<Port>> ports;
    return ports;
  }
  // Guards the map alone. What a Port holds is under that Port's own lock, so traffic on one port
  // does not hold up another.
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static BOOL WINAPI OpenPort(LPWSTR name, PHANDLE handle) {
    std::lock_guard<std::mutex> guard(Lock());
    // A new name gets an empty entry here. Opening a known name again returns the same Port, with
    // its stream and counts carried on.
    auto& port = All()[name];
    if (!port) port = std::make_unique<Port>();
    *handle = port.get();
    return TRUE;
  }
  static Port& Of(HANDLE h) { return *static_cast<Port*>(h); }
  static BOOL WINAPI StartDoc(HANDLE h, LPWSTR, DWORD, DWORD, LPBYTE) {
    std::lock_guard<std::mutex> guard(Of(h).lock);
    ++Of(h).startDocs;
    return TRUE;
  }
  static BOOL WINAPI Write(HANDLE h, LPBYTE buffer, DWORD size, LPDWORD written) {
    Port& p = Of(h);
    std::lock_guard<std::mutex> guard(p.lock);
    std::string chunk(reinterpret_cast<char*>(buffer), size);
    p.written += chunk;
    // The query is looked for within this one chunk, so one split over two writes would queue no
    // reply, and two in one chunk queue a single reply.
    if (chunk.find("@PJL INFO STATUS") != std::string::npos)
      p.replies += StatusBlock("INFO STATUS", STATUS_READY, "READY", true);
    *written = size;
    return TRUE;
  }
  static BOOL WINAPI Read(HANDLE h, LPBYTE buffer, DWORD size, LPDWORD read) {
    Port& p = Of(h);
    std::lock_guard<std::mutex> guard(p.lock);
    // Never waits: an empty queue gives TRUE with 0 bytes read. With 10 bytes queued and a size of
    // 4, 4 are copied and the other 6 move to the front for the next call.
    DWORD n = DWORD(std::min<size_t>(size, p.replies.size()));
    std::memcpy(buffer, p.replies.data(), n);
    p.replies.erase(0, n);
    *read = n;
    return TRUE;
  }
  static BOOL WINAPI EndDoc(HANDLE h) {
    std::lock_guard<std::mutex> guard(Of(h).lock);
    ++Of(h).endDocs;
    return TRUE;
  }
  // Leaves the Port in the map, because the test reads its stream and counts after ClosePort.
  static BOOL WINAPI Close(HANDLE) { return TRUE; }
  static BOOL WINAPI GetData(HANDLE h, DWORD code, LPWSTR, LPWSTR, DWORD, LPWSTR out, DWORD outSize,
                             LPDWORD returned) {
    Port& p = Of(h);
    std::lock_guard<std::mutex> guard(p.lock);
    DWORD scratch = 0;
    // A caller may pass null for the count; pointing it at a local lets the code below store
    // through it unconditionally.
    if (!returned) returned = &scratch;
    *returned = 0;
    if (code == IOCTL_PAR_QUERY_DEVICE_ID) {
      static const char id[] = "MFG:Zor;CMD:PJL,NOVARC;MDL:S;";
      // The terminating zero is left out of the count, and a short buffer gets a cut-off ID: the
      // string has 29 characters, so an outSize of 10 receives the first 10 and still succeeds.
      DWORD n = std::min<DWORD>(outSize, sizeof id - 1);
      std::memcpy(out, id, n);
      *returned = n;
      return TRUE;
    }
    if (code == IOCTL_USBPRINT_VENDOR_GET_COMMAND && outSize >= 4) {
      // The answer is the number of bytes Read could return now. A buffer under 4 bytes misses
      // this branch and ends in ERROR_INVALID_FUNCTION.
      DWORD pending = DWORD(p.replies.size());
      std::memcpy(out, &pending, 4);
      *returned = 4;
      return TRUE;
    }
    // Accepted without effect: replies already queued stay queued, and the returned count stays 0.
    if (code == IOCTL_USBPRINT_VENDOR_SET_COMMAND) return TRUE;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  static MONITOR Table() {
    // Zeroed first, so the entries not set below are null.
    MONITOR t{};
    t.pfnOpenPort = OpenPort;
    t.pfnStartDocPort = StartDoc;
    t.pfnWritePort = Write;
    t.pfnReadPort = Read;
    t.pfnEndDocPort = EndDoc;
    t.pfnClosePort = Close;
    t.pfnGetPrinterDataFromPort = GetData;
    return t;
  }
};

void AddSoakPrinter(const std::u16string& name, const std::u16string& port) {
  PRINTER_INFO_2W info{};
  info.pPrinterName = const_cast<LPWSTR>(name.c_str());
  info.pPortName = const_cast<LPWSTR>(port.c_str());
  info.pDriverName = W(u"Zor Test Driver");
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  // ASSERT in a helper returns from the helper only; the calling test records the failure and goes
  // on.
  ASSERT_NE(h, nullptr) << GetLastError();
  ClosePrinter(h);
}

// Widens byte by byte, which is right for ASCII only, as the names and titles here are.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(MonitorSoak, LocalAndNetworkPortsPrintWhileTheirStatusIsPolled) {
  const char* setting = getenv("ZRKV_SOAK_SECONDS");
  // Unset, zero, negative and non-numeric settings all fall back to 30.
  const int seconds = setting && atoi(setting) > 0 ? atoi(setting) : 30;
  EnsureMonitorLock();
  SnmpAgent agent;
  ASSERT_TRUE(agent.running()) << agent.log();
  // Each value begins with the space that parts it from its OID in the state file. An OID without
  // a line here gets NONE from the pass script.
  agent.Serve({"exact " + zrkv_test::Joined({kDeviceIdOid, " MFG:Zor;CMD:PJL,NOVARC;"}), "exact " +
                   zrkv_test::Joined({kOnlineOid, " TRUE"}),
               "exact " + zrkv_test::Joined({kStatusOidPrefix, ".1 10001"}), "exact " + std::string(kStatusOidPrefix) +
                   ".2 40000"});
  MonitorRoot root;
  root.WriteCapability(1, 0);
  for (const char* module : {"ZRNCWNXT.DLL", "ZRNCWNXS.DLL"})
    root.root().WriteFile(std::string("C/Windows/System32/spool/drivers/x64/3/") + module,
                          HostFile(zrkv_test::Joined({ZRKV_TEST_MODULE_DIR, "/", module}).c_str()));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, ZRNCWNXS_SETTINGS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  DWORD agentPort = agent.port();
  RegSetValueExA(key, ZRNCWNXS_PORT_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&agentPort), 4);
  RegCloseKey(key);
  const ZRKV_INTERFACE interfaces[] = {{IFF_UP | IFF_LOOPBACK, htonl(0x7F000001), htonl(0xFF000000)},
                                       {IFF_UP, htonl(0xC0A80002), htonl(0xFFFFFF00)}};
  ZrkvSetInterfaceList(interfaces, 2);

  // While the load runs, a lane is used by its own worker alone, and the main thread reads it
  // after the join, so it needs no lock. jobs is both the count so far and the number of the next
  // job.
  struct Lane {
    std::string port, printer;
    bool network;
    HANDLE handle = nullptr;
    int jobs = 0;
    bool ended = true;
  };
  // Filled completely before the workers start: they hold references to its elements, which growth
  // would invalidate.
  std::vector<Lane> lanes;
  for (int i = 1; i <= 8; ++i) lanes.push_back({"USB00" + std::to_string(i), "S" + std::to_string(i), false});
  for (int i = 1; i <= 4; ++i) lanes.push_back({"NET" + std::to_string(i), "N" + std::to_string(i), true});
  for (Lane& lane : lanes) {
    if (lane.network) {
      MonitorRoot::AddTcpPort(U16(lane.port).c_str(), 9, 0);
      std::string path = "System\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\" + lane.port;
      HKEY k = nullptr;
      ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
      DWORD on = 1;
      RegSetValueExA(k, "SNMP Enabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), 4);
      RegCloseKey(k);
    }
    AddSoakPrinter(U16(lane.printer), lane.network ? U16(lane.port) : u"C:\\Output\\p1.prn");
    // Network lanes open through this table too, so their bytes also land in SoakPorts and the
    // same checks serve both kinds.
    MONITOR table = SoakPorts::Table();
    ASSERT_TRUE(OpenPortEx(W(U16(lane.port).c_str()), W(U16(lane.printer).c_str()), &lane.handle, &table))
        << GetLastError();
    ASSERT_EQ(static_cast<PortContext*>(lane.handle)->networkPort, lane.network ? 1u : 0u) << lane.port;
  }

  // How long a thread that wants MonitorLock waits for it, sampled every millisecond.
  std::atomic<bool> sampling{true};
  std::vector<double> waits;
  std::thread sampler([&] {
    while (sampling) {
      auto before = Clock::now();
      // Taken and released at once, so the sample is the waiting time alone and the sampler adds
      // little contention.
      EnterCriticalSection(&MonitorLock);
      auto after = Clock::now();
      LeaveCriticalSection(&MonitorLock);
      waits.push_back(std::chrono::duration<double, std::milli>(after - before).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  // Tested between jobs only, so a job begun just before the deadline is still finished and
  // counted.
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> workers;
  for (size_t n = 0; n < lanes.size(); ++n) {
    // n is captured by value because the loop changes it while earlier threads are already
    // running.
    workers.emplace_back([&, n] {
      Lane& lane = lanes[n];
      std::u16string printer = U16(lane.printer);
      while (Clock::now() < deadline) {
        std::u16string title = U16("job " + std::to_string(lane.jobs));
        DOC_INFO_1W doc{const_cast<LPWSTR>(title.c_str()), nullptr, W(u"RAW")};
        if (!StartDocPort(lane.handle, const_cast<LPWSTR>(printer.c_str()), DWORD(100 + lane.jobs), 1,
                          reinterpret_cast<LPBYTE>(&doc)))
          break;
        lane.ended = false;
        // The closing bracket keeps job 1 from matching inside job 10, as in "<USB001 job 1>" and
        // "<USB001 job 10>".
        std::string body = "<" + lane.port + " job " + std::to_string(lane.jobs) + ">";
        // The pause after each chunk keeps a document open for about 60 ms at least, which leaves
        // time for status polls in the middle of it.
        for (int chunk = 0; chunk < 3; ++chunk) {
          DWORD written = 0;
          if (!WritePort(lane.handle, reinterpret_cast<LPBYTE>(body.data()), DWORD(body.size()), &written)) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        lane.ended = EndDocPort(lane.handle) == TRUE;
        ++lane.jobs;
      }
    });
  }
  // The workers use the handles, so they must be done before ClosePort. The sampler runs on
  // through the closing, so waits during ClosePort are measured too.
  for (std::thread& worker : workers) worker.join();
  int closed = 0;
  for (Lane& lane : lanes) closed += ClosePort(lane.handle) ? 1 : 0;
  sampling = false;
  // After this join nothing appends to waits, so it can be sorted without a lock.
  sampler.join();
  ZrkvSetInterfaceList(nullptr, 0);

  EXPECT_EQ(closed, int(lanes.size()));
  int total = 0;
  for (Lane& lane : lanes) {
    SCOPED_TRACE(lane.port);
    EXPECT_TRUE(lane.ended);
    EXPECT_GT(lane.jobs, 0);
    total += lane.jobs;
    SoakPorts::Port& port = *SoakPorts::All()[U16(lane.port)];
    EXPECT_EQ(port.startDocs, lane.jobs);
    EXPECT_EQ(port.endDocs, lane.jobs);
    // Every job arrived once, whole: its three chunks side by side and nowhere else.
    for (int job = 0; job < lane.jobs; ++job) {
      std::string body = "<" + lane.port + " job " + std::to_string(job) + ">";
      size_t first = port.written.find(body + body + body);
      EXPECT_NE(first, std::string::npos) << body;
      // Searches on from just past the three copies: "<USB001 job 0>" is 14 characters, so from
      // first + 42.
      EXPECT_EQ(port.written.find(body, first + 3 * body.size()), std::string::npos) << body;
    }
    // A network port's jobs carry no status header; a USB port's each carry one.
    size_t headers = 0;
    for (size_t at = port.written.find("@PJL INFO STATUS"); at != std::string::npos;
         at = port.written.find("@PJL INFO STATUS", at + 1))
      ++headers;
    if (lane.network)
      EXPECT_EQ(headers, 0u);
    else
      EXPECT_GE(headers, size_t(lane.jobs));
  }
  std::sort(waits.begin(), waits.end());
  // The index stays below the size: 200 samples give index 198, the second longest wait, and a
  // single sample gives index 0.
  double p99 = waits.empty() ? 0 : waits[waits.size() * 99 / 100];
  double longest = waits.empty() ? 0 : waits.back();
  // The waits are reported only; no check fails on a long one.
  printf("soak: %d s, %zu ports, %d jobs; MonitorLock waits over %zu samples: p99 %.2f ms, longest %.2f ms\n",
         seconds, lanes.size(), total, waits.size(), p99, longest);
}

}  // namespace
