// SNMP responses on arbitrary bytes through the language monitor's response copy, its waits and
// its walks: a client of the fuzzer's own answers every posted request at once from the input
// (bindings with the requested OID or another one, values of any length and content, errors,
// time-outs, and answers that never end a walk), and the capability and status queries must
// keep the block's code list and device ID within their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

#include <zrkv_snmp_client.h>

#include "port_context.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool empty() const { return at >= size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::string Bytes(size_t n) {
    n = n < size - at ? n : size - at;
    std::string s(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return s;
  }
};

Input* g_input = nullptr;
int g_posts = 0;
std::vector<std::thread> g_lateTimeouts;

// A response without the requested OID leaves the monitor waiting for another one; the client
// of this fuzzer then times the request out, once the monitor has put that response aside (or
// times out whichever request is posted by then: a late time-out).
void TimeOutLater(void* callbackContext) {
  auto* context = static_cast<zrdmn::PortContext*>(callbackContext);
  g_lateTimeouts.emplace_back([context] {
    for (;;) {
      DWORD state;
      {
        zrdmn::MonitorLockScope lock;
        state = context->snmpState;
      }
      if (!(state & 0x10000000)) return;
      if (!(state & 0x20000000)) {
        zrdmn::SnmpResponseCallback(context, nullptr);
        return;
      }
      std::this_thread::yield();
    }
  });
}

// Without MonitorLock held: the threads take it.
void JoinLateTimeouts() {
  for (std::thread& t : g_lateTimeouts) t.join();
  g_lateTimeouts.clear();
}

// Answers one request from the input, through the monitor's callback, before returning.
int WINAPI Post(int, SnmpRequest* request) {
  ++g_posts;
  Input& in = *g_input;
  uint8_t kind = in.Byte();
  if (in.empty() && (kind & 3) != 3) kind = 0;
  if ((kind & 7) == 7) return -1 - (kind >> 4);  // a client failure: no callback comes
  if ((kind & 3) == 0) {
    request->callback(request->callbackContext, nullptr);
    return 0;
  }
  std::vector<std::string> oids, values;
  std::vector<bool> nullData;
  size_t count = (kind >> 2) & 3;
  for (size_t i = 0; i < count; ++i) {
    uint8_t choice = in.Byte();
    std::string oid;
    switch (choice & 3) {
      case 0: oid = request->bindings[0].oid; break;
      case 1: oid = in.Bytes(choice >> 2); break;
      case 2: oid = std::string(1000 + (choice >> 2), '1'); break;
      default: oid = std::string(request->bindings[0].oid) + ".1"; break;
    }
    size_t length = in.Byte();
    if (choice & 0x80) length = length * 8;
    // A walk that never ends: every index answers with a short code.
    values.push_back((kind & 3) == 3 ? std::string("10001") : in.Bytes(length));
    oids.push_back(oid);
    nullData.push_back((choice & 0x40) != 0);
  }
  std::vector<SnmpVarBind> bindings(count);
  for (size_t i = 0; i < count; ++i)
    bindings[i] = {oids[i].data(), SNMP_TYPE_OCTETS, DWORD(values[i].size()),
                   nullData[i] ? nullptr : values[i].data()};
  SnmpRequest response{};
  response.errorStatus = (kind & 0x20) ? in.Byte() : 0;
  response.bindingCount = DWORD(count);
  response.bindings = count ? bindings.data() : nullptr;
  bool answered = false;
  for (size_t i = 0; i < count; ++i)
    if (strcasecmp(oids[i].c_str(), request->bindings[0].oid) == 0) answered = true;
  request->callback(request->callbackContext, &response);
  if (!answered && !response.errorStatus) TimeOutLater(request->callbackContext);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  zrdmn::EnsureMonitorLock();
  static zrdmn::SharedPortStatus block;
  static HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  std::memset(&block, 0, sizeof block);
  Input input{data, size};
  g_input = &input;
  g_posts = 0;

  zrdmn::PortContext context{};
  context.signature = zrdmn::kPortSignature;
  context.shared = &block;
  context.portMutex = mutex;
  context.networkPort = 1;
  char address[] = "127.0.0.1";
  context.printerAddress = address;
  context.snmpClient = 1;
  context.snmpPostMessage = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&Post));
  // Before NT 5.0 no interface check is made, so no Winsock is needed.
  context.version.dwPlatformId = VER_PLATFORM_WIN32_NT;
  context.version.dwMajorVersion = 4;

  zrdmn::QueryNetworkCapability(&context);
  JoinLateTimeouts();
  Check(g_posts <= 1 + 64);
  Check(std::memchr(block.deviceId, 0, sizeof block.deviceId) != nullptr);
  g_posts = 0;
  DWORD code = 0, secondary = 0, online = 0;
  if (zrdmn::QueryNetworkStatus(&context, &code, &secondary, &online)) {
    Check(block.codeCount >= 4 && block.codeCount <= zrdmn::kCodeListEntries);
    Check(block.codeList[block.codeCount - 1] == 0 && block.codeList[block.codeCount - 2] == 0);
    Check(block.status == code && block.secondary == secondary && online <= 1);
  }
  Check(g_posts <= 1 + 255);
  JoinLateTimeouts();
  {
    zrdmn::MonitorLockScope lock;
    zrdmn::FreeSnmpResponse(&context);
  }
  context.printerAddress = nullptr;
  g_input = nullptr;
  return 0;
}
