// Network status: how a port is recognised as a network port, the SNMP client it is asked
// through, the synchronous wait for an answer with the interface check, the printer's languages
// from its device ID or command-set table, and its status codes into the context and the block.
//
// The client calls back on a thread of its own and takes MonitorLock for the copy, so SnmpGet
// and everything that waits through it must be entered without MonitorLock held: the lock is
// recursive, and a hold of the caller's would keep the callback out for the whole wait.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zrkv_snmp_client.h>

#include "port_context.h"

namespace zrdmn {

namespace {

constexpr char kNetworkPortModule[] = "ZRNCWNXT.DLL";
constexpr char kSnmpClientModule[] = "ZRNCWNXS.DLL";
constexpr char kWinsockModule[] = "Ws2_32.dll";

constexpr char kDeviceIdOid[] = "1.3.6.1.4.1.11.2.3.9.1.1.7.0";
constexpr char kLanguageOidFormat[] = "1.3.6.1.4.1.32473.1.1.1.1.1.3500.1.2.%d";
constexpr char kStatusCodeOidFormat[] = "1.3.6.1.4.1.32473.1.3.1.1.8.3.1.2.%d";
constexpr char kOnlineOid[] = "1.3.6.1.4.1.32473.1.1.1.1.2.30.0";

constexpr DWORD SNMP_POSTED = 0x10000000, SNMP_ARRIVED = 0x20000000;
// A request given up before its callback came: until the client calls back for it, no other
// request is posted, so that its late answer (or time-out, which names no OID) cannot be taken
// for another's.
constexpr DWORD SNMP_ABANDONED = 0x40000000;
constexpr DWORD kAddressBytes = 260;
constexpr DWORD kWaitLimitMs = 15000;
// One poll of a printer (its status walk, or its languages) asks nothing more after this long and
// keeps what it has read by then; a question it waits for ends then too. Without it an agent that
// answers every index slowly would hold the poll, and EndDocPort behind it, for minutes, and one
// that answers OIDs it was not asked for would cost the full wait on every read. The default
// network poll interval, so that a poll never takes longer than the pause between two.
constexpr DWORD kNetworkPollLimitMs = 5000;
constexpr DWORD kInterfaceBufferBytes = 20 * sizeof(INTERFACE_INFO);
constexpr DWORD kShortValueLimit = 40;  // language names and status codes are 1 to 39 bytes
constexpr DWORD kKeptStatusCodes = 250;
// An agent that answers every index would keep a walk (and the poll thread) going for ever.
constexpr int kStatusWalkLimit = 255;
constexpr int kLanguageWalkLimit = 64;
// What the copy of a response takes from the client; more is taken as a broken response.
constexpr DWORD kMaxResponseBindings = 64;
constexpr DWORD kMaxOidBytes = 1024;
constexpr DWORD kMaxValueBytes = 0x10000;
// A failed close of the client is tried again this often before the handle is kept.
constexpr int kCloseTries = 5;
constexpr DWORD kCloseRetryMs = 100;

static_assert(kInterfaceBufferBytes == 1520);

typedef int(WINAPI* WsaStartupProc)(WORD, LPWSADATA);
typedef int(WINAPI* WsaCleanupProc)();
typedef SOCKET(WINAPI* WsaSocketProc)(int, int, int, LPWSAPROTOCOL_INFOA, GROUP, DWORD);
typedef int(WINAPI* WsaIoctlProc)(SOCKET, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPWSAOVERLAPPED,
                                  LPWSAOVERLAPPED_COMPLETION_ROUTINE);
typedef int(WINAPI* CloseSocketProc)(SOCKET);

template <typename T>
T Entry(FARPROC proc) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(proc));
}

// "%s\%s" of a directory and a file name; false when it does not fit.
bool JoinPath(char* out, DWORD size, const char* directory, const char* name) {
  int n = snprintf(out, size, "%s\\%s", directory, name);
  return n > 0 && DWORD(n) < size;
}

void ClearSnmpEntries(PortContext* context) {
  context->snmpOpenPort = context->snmpPostMessage = context->snmpClosePort = nullptr;
}

// The binding of a response with this OID and a value of 1 to limit-1 bytes, or null.
const SnmpVarBind* FindValue(const PortContext* context, const char* oid, DWORD limit) {
  auto* response = static_cast<const SnmpRequest*>(context->snmpResponse);
  if (!response) return nullptr;
  for (DWORD i = 0; i < response->bindingCount; ++i) {
    const SnmpVarBind& binding = response->bindings[i];
    if (binding.oid && lstrcmpiA(binding.oid, oid) == 0)
      return binding.length >= 1 && binding.length < limit && binding.data ? &binding : nullptr;
  }
  return nullptr;
}

int SnmpGetWithin(PortContext* context, DWORD pduType, const char* oid, DWORD valueType, DWORD length, void* data,
                  DWORD waitMs);

// What is left of a poll's time.
struct PollBudget {
  DWORD start = GetTickCount();
  DWORD Left() const {
    DWORD spent = GetTickCount() - start;
    return spent < kNetworkPollLimitMs ? kNetworkPollLimitMs - spent : 0;
  }
};

// Reads one OID and copies its value (1 to limit-1 bytes) with a terminator; 0 on a miss, and
// without asking once the poll's time is spent.
DWORD ReadValue(PortContext* context, const char* oid, char* out, DWORD limit, const PollBudget& budget) {
  DWORD length = 0;
  DWORD left = budget.Left();
  if (!left) return 0;
  if (SnmpGetWithin(context, SNMP_PDU_GET, oid, SNMP_TYPE_NULL, 0, nullptr, left)) {
    MonitorLockScope lock;
    if (const SnmpVarBind* binding = FindValue(context, oid, limit)) {
      length = binding->length;
      std::memcpy(out, binding->data, length);
      out[length] = '\0';
    }
  }
  MonitorLockScope lock;
  FreeSnmpResponse(context);
  return length;
}

// A status code as decimal text; anything else is not a code.
bool ParseStatusCode(const char* text, DWORD* code) {
  if (!text[0]) return false;
  unsigned long long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + unsigned(*p - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  *code = DWORD(value);
  return true;
}

bool InTableA(DWORD code) {
  for (const ExactStatusRow* row = kTableA; row->code; ++row)
    if (row->code == code) return true;
  return false;
}

}  // namespace

DWORD SnmpClientError(int result) {
  switch (result) {
    case 0:
    case 1:
    case 3: return 0;
    case -1:
    case -8: return ERROR_NETWORK_BUSY;
    case -5:
    case -6:
    case -7: return ERROR_INVALID_PARAMETER;
    case -4: return ERROR_OPEN_FAILED;
    case -3: return ERROR_NOT_ENOUGH_MEMORY;
    case -2: return ERROR_INVALID_HANDLE;
    default: return ERROR_INVALID_FUNCTION;
  }
}

DWORD SnmpErrorStatusError(DWORD status) {
  switch (status) {
    case 0: return 0;
    case 1: return ERROR_INSUFFICIENT_BUFFER;
    case 2: return ERROR_INVALID_ID_AUTHORITY;
    case 4: return ERROR_WRITE_FAULT;
    case 6: return ERROR_ACCESS_DENIED;
    case 7: return ERROR_INVALID_DATATYPE;
    default: return status == 3 || (status >= 8 && status <= 18) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_FUNCTION;
  }
}

void* CopySnmpResponse(const SnmpRequest* response) {
  if (!response || response->bindingCount > kMaxResponseBindings ||
      (response->bindingCount && !response->bindings))
    return nullptr;
  DWORD count = response->bindingCount;
  // The size first, every part bounded, so that nothing is read past what the client handed.
  SIZE_T size = sizeof(SnmpRequest) + SIZE_T(count) * sizeof(SnmpVarBind);
  for (DWORD i = 0; i < count; ++i) {
    const SnmpVarBind& binding = response->bindings[i];
    SIZE_T oidBytes = binding.oid ? strnlen(binding.oid, kMaxOidBytes) : 0;
    if (oidBytes == kMaxOidBytes || binding.length > kMaxValueBytes) return nullptr;
    size += oidBytes + 1 + (binding.data ? binding.length : 0);
  }
  auto* block = static_cast<BYTE*>(GlobalAlloc(GPTR, size));
  if (!block) return nullptr;
  auto* copy = reinterpret_cast<SnmpRequest*>(block);
  std::memcpy(copy, response, sizeof *copy);
  auto* bindings = reinterpret_cast<SnmpVarBind*>(block + sizeof(SnmpRequest));
  copy->bindings = count ? bindings : nullptr;
  BYTE* at = block + sizeof(SnmpRequest) + SIZE_T(count) * sizeof(SnmpVarBind);
  for (DWORD i = 0; i < count; ++i) {
    const SnmpVarBind& from = response->bindings[i];
    SIZE_T oidBytes = from.oid ? strnlen(from.oid, kMaxOidBytes) : 0;
    bindings[i].type = from.type;
    bindings[i].oid = reinterpret_cast<char*>(at);
    if (oidBytes) std::memcpy(at, from.oid, oidBytes);
    at += oidBytes + 1;
    bindings[i].length = from.data ? from.length : 0;
    bindings[i].data = bindings[i].length ? at : nullptr;
    if (bindings[i].length) std::memcpy(at, from.data, from.length);
    at += bindings[i].length;
  }
  return block;
}

void FreeSnmpResponse(PortContext* context) {
  if (context->snmpResponse) GlobalFree(context->snmpResponse);
  context->snmpResponse = nullptr;
}

int DetectNetworkPort(PortContext* context) {
  char directory[MAX_PATH] = {};
  DWORD length = sizeof directory;
  char path[2 * MAX_PATH];
  if (!GetDriverDirectory(context, directory, &length) ||
      !JoinPath(path, sizeof path, directory, kNetworkPortModule) || !PathExists(path))
    return 0;
  HMODULE module = LoadLibraryA(path);
  if (!module) return 0;
  auto getAddress = Entry<GetIPAddressProc>(GetProcAddress(module, "GetIPAddress"));
  auto isValid = Entry<IsValidPortProc>(GetProcAddress(module, "IsValidPort"));
  int network = 0;
  char address[kAddressBytes] = {};
  if (getAddress && isValid && context->printerName && isValid(context->printerName) &&
      getAddress(context->printerName, address, sizeof address)) {
    address[sizeof address - 1] = '\0';
    char* copy = DuplicateString(address);
    char* directoryCopy = DuplicateString(directory);
    if (copy && directoryCopy) {
      FreeString(context->printerAddress);
      context->printerAddress = copy;
      FreeString(context->networkModuleDirectory);
      context->networkModuleDirectory = directoryCopy;
      network = 1;
    } else {
      FreeString(copy);
      FreeString(directoryCopy);
    }
  }
  FreeLibrary(module);
  return network;
}

int BindSnmpClient(PortContext* context) {
  MonitorLockScope lock;
  if (!context->networkPort || !context->networkModuleDirectory || !context->printerAddress) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
  }
  if (context->snmpModule && context->snmpClient) return 1;
  if (!context->snmpModule) {
    char path[2 * MAX_PATH];
    if (!JoinPath(path, sizeof path, context->networkModuleDirectory, kSnmpClientModule) || !PathExists(path))
      return 0;
    context->snmpModule = LoadLibraryA(path);
    if (!context->snmpModule) return 0;
  }
  context->snmpOpenPort = GetProcAddress(context->snmpModule, "ZorSnmpc_OpenPort");
  context->snmpPostMessage = GetProcAddress(context->snmpModule, "ZorSnmpc_PostSnmpMessage");
  context->snmpClosePort = GetProcAddress(context->snmpModule, "ZorSnmpc_ClosePort");
  int handle = 0;
  if (context->snmpOpenPort && context->snmpPostMessage && context->snmpClosePort)
    handle = Entry<ZorSnmpcOpenPortProc>(context->snmpOpenPort)(1, 0);
  if (handle <= 0) {
    FreeLibrary(context->snmpModule);
    context->snmpModule = nullptr;
    ClearSnmpEntries(context);
    return 0;
  }
  context->snmpClient = DWORD(handle);
  return 1;
}

// The client promises no callback once its close has returned; a close that fails is tried
// again, and when it never succeeds the handle and the module are kept (the context then is
// not freed either: see ClosePort), since the client may still call back into it.
int ReleaseSnmpClient(PortContext* context) {
  HMODULE module;
  ZorSnmpcClosePortProc close;
  int handle;
  {
    MonitorLockScope lock;
    if (!context->networkPort || !context->snmpModule || !context->snmpClient || !context->snmpClosePort) {
      SetLastError(ERROR_INVALID_FUNCTION);
      return 0;
    }
    module = context->snmpModule;
    close = Entry<ZorSnmpcClosePortProc>(context->snmpClosePort);
    handle = int(context->snmpClient);
  }
  // The close joins the client's thread, whose callback takes MonitorLock: not under it.
  bool closed = false;
  for (int attempt = 0; attempt < kCloseTries && !closed; ++attempt) {
    if (attempt) Sleep(kCloseRetryMs);
    closed = close(handle) != 0;
  }
  MonitorLockScope lock;
  if (!closed) {
    SetLastError(0);
    return 0;
  }
  context->snmpClient = 0;
  ClearSnmpEntries(context);
  context->snmpModule = nullptr;
  context->snmpState &= ~(SNMP_POSTED | SNMP_ARRIVED | SNMP_ABANDONED);
  FreeSnmpResponse(context);
  FreeLibrary(module);
  return 1;
}

int IsSnmpClientPresent(PortContext* context) {
  if (context->snmpModule || !context->networkModuleDirectory) return 0;
  char path[2 * MAX_PATH];
  return JoinPath(path, sizeof path, context->networkModuleDirectory, kSnmpClientModule) && PathExists(path) ? 1
                                                                                                          : 0;
}

int LoadWinsock(PortContext* context) {
  context->winsock = nullptr;
  context->wsaStartup = context->wsaCleanup = context->wsaSocket = context->wsaIoctl = context->closeSocket =
      nullptr;
  char path[MAX_PATH] = {};
  if (!FindLibraryPath(kWinsockModule, path, sizeof path)) return 1;
  HMODULE module = LoadLibraryA(path);
  if (!module) return 1;
  context->wsaStartup = GetProcAddress(module, "WSAStartup");
  context->wsaCleanup = GetProcAddress(module, "WSACleanup");
  context->wsaSocket = GetProcAddress(module, "WSASocketA");
  context->wsaIoctl = GetProcAddress(module, "WSAIoctl");
  context->closeSocket = GetProcAddress(module, "closesocket");
  if (!context->wsaStartup || !context->wsaCleanup || !context->wsaSocket || !context->wsaIoctl ||
      !context->closeSocket) {
    FreeLibrary(module);
    context->wsaStartup = context->wsaCleanup = context->wsaSocket = context->wsaIoctl = context->closeSocket =
        nullptr;
    return 0;
  }
  context->winsock = module;
  WSADATA data{};
  if (Entry<WsaStartupProc>(context->wsaStartup)(MAKEWORD(2, 0), &data) != 0) {
    // Without a start-up there is nothing to clean up: the module goes again.
    FreeLibrary(module);
    context->winsock = nullptr;
    context->wsaStartup = context->wsaCleanup = context->wsaSocket = context->wsaIoctl = context->closeSocket =
        nullptr;
    return 0;
  }
  return 1;
}

void UnloadWinsock(PortContext* context) {
  if (context->winsock) {
    if (context->wsaCleanup) Entry<WsaCleanupProc>(context->wsaCleanup)();
    FreeLibrary(context->winsock);
  }
  context->winsock = nullptr;
  context->wsaStartup = context->wsaCleanup = context->wsaSocket = context->wsaIoctl = context->closeSocket =
      nullptr;
}

int IsNetworkUp(PortContext* context) {
  if (!context->winsock || !context->wsaSocket || !context->wsaIoctl || !context->closeSocket) return 0;
  SOCKET s = Entry<WsaSocketProc>(context->wsaSocket)(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
  if (s == INVALID_SOCKET) return 0;
  INTERFACE_INFO interfaces[kInterfaceBufferBytes / sizeof(INTERFACE_INFO)] = {};
  DWORD returned = 0;
  int result = Entry<WsaIoctlProc>(context->wsaIoctl)(s, SIO_GET_INTERFACE_LIST, nullptr, 0, interfaces,
                                                      sizeof interfaces, &returned, nullptr, nullptr);
  Entry<CloseSocketProc>(context->closeSocket)(s);
  if (result != 0) return 0;
  DWORD count = returned / sizeof(INTERFACE_INFO);
  if (count > ARRAYSIZE(interfaces)) count = ARRAYSIZE(interfaces);
  bool loopback = false, other = false;
  for (DWORD i = 0; i < count; ++i) {
    if (!(interfaces[i].iiFlags & IFF_UP)) continue;
    if (interfaces[i].iiFlags & IFF_LOOPBACK)
      loopback = true;
    else
      other = true;
  }
  if (loopback && other) return 1;
  SetLastError(ERROR_NETWORK_ACCESS_DENIED);
  return 0;
}

int CheckNetworkReady(PortContext* context) {
  if (IsWindowsAtLeast(context, VER_PLATFORM_WIN32_NT, 5, 0, 0)) return IsNetworkUp(context);
  return 1;
}

// MonitorLock is held.
int PostSnmpRequest(PortContext* context, SnmpVarBind* bindings, DWORD count, DWORD pduType) {
  if (!context->snmpPostMessage || !context->snmpClient) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
  }
  if (!CheckNetworkReady(context)) return 0;
  if (context->snmpState & SNMP_ABANDONED) {
    SetLastError(ERROR_NETWORK_BUSY);
    return 0;
  }
  SnmpRequest request{};
  request.address = context->printerAddress;
  request.pduType = pduType;
  request.timeValue1 = 5000;
  request.timeValue2 = 3000;
  request.timeValue3 = 1000;
  request.bindingCount = count;
  request.bindings = bindings;
  request.callback = SnmpResponseCallback;
  request.callbackContext = context;
  FreeSnmpResponse(context);
  context->snmpState &= ~(SNMP_POSTED | SNMP_ARRIVED);
  // Posted before the call: a client may answer on its own thread before the call returns.
  context->snmpState |= SNMP_POSTED;
  int result = Entry<ZorSnmpcPostSnmpMessageProc>(context->snmpPostMessage)(int(context->snmpClient), &request);
  if (result < 0) {
    context->snmpState &= ~(SNMP_POSTED | SNMP_ARRIVED);
    FreeSnmpResponse(context);
    SetLastError(SnmpClientError(result));
    return 0;
  }
  SetLastError(0);
  return 1;
}

// Counts only while a request is posted and nothing has arrived for it yet, so that a late
// answer to an earlier request cannot end a later wait; both the answer and the time-out are
// taken under MonitorLock.
void WINAPI SnmpResponseCallback(void* callbackContext, SnmpRequest* response) {
  auto* context = static_cast<PortContext*>(callbackContext);
  if (!context) return;
  MonitorLockScope lock;
  if (context->signature != kPortSignature) return;
  if (context->snmpState & SNMP_ABANDONED) {
    context->snmpState &= ~SNMP_ABANDONED;
    return;
  }
  if (!(context->snmpState & SNMP_POSTED) || (context->snmpState & SNMP_ARRIVED)) return;
  if (!response) {
    context->snmpResult = ERROR_TIMEOUT;
  } else {
    FreeSnmpResponse(context);
    context->snmpResponse = CopySnmpResponse(response);
    context->snmpResult = context->snmpResponse ? SnmpErrorStatusError(response->errorStatus)
                                                : ERROR_INSUFFICIENT_BUFFER;
  }
  context->snmpState |= SNMP_ARRIVED;
}

int SnmpGet(PortContext* context, DWORD pduType, const char* oid, DWORD valueType, DWORD length, void* data) {
  return SnmpGetWithin(context, pduType, oid, valueType, length, data, kWaitLimitMs);
}

namespace {

int SnmpGetWithin(PortContext* context, DWORD pduType, const char* oid, DWORD valueType, DWORD length, void* data,
                  DWORD waitMs) {
  if (waitMs > kWaitLimitMs) waitMs = kWaitLimitMs;
  MonitorLockScope lock;
  if (!context->snmpPostMessage || !context->snmpClient) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
  }
  if (!oid || (pduType == SNMP_PDU_SET && (!data || !length))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!CheckNetworkReady(context)) return 0;
  SnmpVarBind binding{const_cast<char*>(oid), valueType, length, data};
  if (!PostSnmpRequest(context, &binding, 1, pduType)) return 0;
  DWORD start = GetTickCount();
  LeaveCriticalSection(&MonitorLock);
  EnterCriticalSection(&MonitorLock);
  DWORD error = 0;
  bool answered = false;  // the client called back for this request (matching or not)
  for (;;) {
    if (context->snmpState & SNMP_ARRIVED) {
      answered = true;
      if (context->snmpResult || pduType == SNMP_PDU_GETNEXT) break;
      auto* response = static_cast<const SnmpRequest*>(context->snmpResponse);
      bool match = false;
      for (DWORD i = 0; response && i < response->bindingCount; ++i)
        if (response->bindings[i].oid && lstrcmpiA(response->bindings[i].oid, oid) == 0) match = true;
      if (match) break;
      FreeSnmpResponse(context);
      context->snmpState &= ~SNMP_ARRIVED;
    }
    LeaveCriticalSection(&MonitorLock);
    Sleep(1);
    EnterCriticalSection(&MonitorLock);
    if (!CheckNetworkReady(context)) {
      error = ERROR_NETWORK_ACCESS_DENIED;
      break;
    }
    if (GetTickCount() - start > waitMs) {
      error = ERROR_TIMEOUT;
      break;
    }
  }
  int result = 1;
  if (error) {
    result = 0;
  } else if (context->snmpState & SNMP_ARRIVED) {
    error = context->snmpResult;
    if (error) result = 0;
  }
  if (!answered && !(context->snmpState & SNMP_ARRIVED)) context->snmpState |= SNMP_ABANDONED;
  context->snmpState &= ~(SNMP_POSTED | SNMP_ARRIVED);
  SetLastError(error);
  return result;
}

}  // namespace

int QueryNetworkCapability(PortContext* context) {
  bool bound = false;
  {
    MonitorLockScope lock;
    context->languageBits = 0;
    bound = !context->snmpClient;
  }
  if (bound && !BindSnmpClient(context)) return 0;
  PollBudget budget;
  DWORD bits = 0;
  char id[kDeviceIdBytes];
  if (DWORD length = ReadValue(context, kDeviceIdOid, id, kDeviceIdBytes, budget)) {
    {
      SharedBlockAccess block(context);
      if (block.ok()) {
        std::memset(block->deviceId, 0, sizeof block->deviceId);
        std::memcpy(block->deviceId, id, length + 1);
      }
    }
    DeviceIdRecord record;
    ParseDeviceId(id, &record);
    for (int i = 0; i < record.count; ++i) LanguageBitsFromName(record.commandSet[i], &bits);
  }
  if (!bits) {
    for (int n = 1; n <= kLanguageWalkLimit; ++n) {
      char oid[64], name[kShortValueLimit];
      snprintf(oid, sizeof oid, kLanguageOidFormat, n);
      if (!ReadValue(context, oid, name, kShortValueLimit, budget)) break;
      LanguageBitsFromName(name, &bits);
    }
  }
  if (bound) ReleaseSnmpClient(context);
  if (bits & 0xB18) bits |= LANG_PJL;
  MonitorLockScope lock;
  context->languageBits = bits;
  return (bits & LANG_PJL) ? 1 : 0;
}

int QueryNetworkStatus(PortContext* context, DWORD* code, DWORD* secondary, DWORD* online) {
  PollBudget budget;
  char value[kShortValueLimit];
  if (!ReadValue(context, kOnlineOid, value, kShortValueLimit, budget)) return 0;
  DWORD isOnline = lstrcmpiA(value, "FALSE") == 0 ? 0 : 1;
  DWORD codes[kKeptStatusCodes];
  DWORD count = 0;
  for (int n = 1; n <= kStatusWalkLimit; ++n) {
    char oid[64];
    snprintf(oid, sizeof oid, kStatusCodeOidFormat, n);
    DWORD parsed = 0;
    if (!ReadValue(context, oid, value, kShortValueLimit, budget) || !ParseStatusCode(value, &parsed)) break;
    if (count < kKeptStatusCodes) codes[count++] = parsed;
  }
  if (!count) return 0;
  DWORD first = codes[0], second = 0;
  for (DWORD i = 1; i < count && !second; ++i)
    if (InTableA(codes[i])) second = codes[i];
  if (isOnline && second) {
    DWORD swap = first;
    first = second;
    second = swap;
  }
  *code = first;
  *secondary = second;
  *online = isOnline;
  SharedBlockAccess block(context);
  if (block.ok()) {
    std::memset(block->codeList, 0, sizeof block->codeList);
    block->codeCount = 0;
    block->codeList[0] = first;
    DWORD at = 2;
    if (second) {
      block->codeList[1] = second;
      at = 3;
    }
    // Two 0 entries always end the list.
    DWORD room = kCodeListEntries - 2 - at;
    DWORD copied = count < room ? count : room;
    std::memcpy(&block->codeList[at], codes, copied * sizeof(DWORD));
    block->codeCount = copied + at + 2;
    block->status = first;
    block->secondary = second;
    block->online = isOnline;
  }
  return 1;
}

// MonitorLock is held on entry and on return; it is left while the client is asked.
void PollNetworkOnce(PortContext* context, DWORD* code, DWORD* secondary, DWORD* online) {
  *code = STATUS_NONE;
  *secondary = 0;
  if (!(context->flags & PF_STATUS_CAPABLE)) {
    LeaveCriticalSection(&MonitorLock);
    int capable = QueryNetworkCapability(context);
    EnterCriticalSection(&MonitorLock);
    if (capable) {
      context->flags |= PF_STATUS_CAPABLE;
      *code = STATUS_READY;
      *secondary = 0;
      *online = 1;
    }
  }
  if (context->languageBits & LANG_PJL) {
    DWORD polled = 0, polledSecondary = 0, polledOnline = 0;
    LeaveCriticalSection(&MonitorLock);
    int known = QueryNetworkStatus(context, &polled, &polledSecondary, &polledOnline);
    EnterCriticalSection(&MonitorLock);
    if (known) {
      *code = polled;
      *secondary = polledSecondary;
      *online = polledOnline;
    }
    return;
  }
  *code = CODE_NO_RESPONSE;
  *secondary = 0;
  *online = 0;
  StoreBlockStatus(context, CODE_NO_RESPONSE, 0, 0);
}

}  // namespace zrdmn
