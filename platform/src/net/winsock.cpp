// Ws2_32.dll over POSIX sockets: the start-up count, datagram sockets, and the interface list
// control answered from getifaddrs (or from the list a test sets).
//
// Only what the package asks of Winsock is here. A SOCKET is a handle of its own table that stands
// for a host socket; a value the table did not hand out (a host descriptor, a kernel handle, a
// socket already closed) is WSAENOTSOCK, so a stale SOCKET never reaches a descriptor reused
// since. Calls
// other than WSAStartup fail with WSANOTINITIALISED while the start-up count is 0, as Windows'
// do; WSACleanup without a matching start-up fails the same way. The clean-up that brings the
// count to 0 closes every socket still open, as Windows' does: none of them is a socket after it,
// even once Winsock is started again.
#include <ifaddrs.h>
#include <unistd.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <zrkv/module.h>
#include <zrkv/net.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

// The Linux numbering of the flags Windows reports (net/if.h is not included: its names are
// Windows' too).
constexpr unsigned kLinuxUp = 0x1, kLinuxBroadcast = 0x2, kLinuxLoopback = 0x8, kLinuxPointToPoint = 0x10,
                   kLinuxMulticast = 0x1000;

struct WinsockState {
  std::mutex lock;
  int startups = 0;
  std::optional<std::vector<ZRKV_INTERFACE>> injected;
};

// A host socket behind a SOCKET; its descriptor is closed when the last user lets go of it.
struct HostSocket {
  int fd;
  explicit HostSocket(int d) : fd(d) {}
  ~HostSocket() { close(fd); }
  HostSocket(const HostSocket&) = delete;
  HostSocket& operator=(const HostSocket&) = delete;
};

// SOCKET values: multiples of four in a range none of the layer's other handle tables hands out.
constexpr SOCKET kFirstSocket = 0x90000000, kLastSocket = 0xBFFFFFFC;

struct SocketTable {
  std::mutex lock;
  std::unordered_map<SOCKET, std::shared_ptr<HostSocket>> sockets;
  SOCKET next = kFirstSocket;
};

SocketTable& Sockets() {
  static auto* table = new SocketTable;  // outlives every static destructor
  return *table;
}

// Called with the start-up state's lock held, so that no socket is entered after the last
// clean-up emptied the table.
SOCKET InsertSocket(int fd) {
  auto socket = std::make_shared<HostSocket>(fd);
  SocketTable& t = Sockets();
  std::lock_guard<std::mutex> guard(t.lock);
  SOCKET value;
  do {
    value = t.next;
    t.next = t.next >= kLastSocket ? kFirstSocket : t.next + 4;
  } while (t.sockets.count(value));
  t.sockets.emplace(value, std::move(socket));
  return value;
}

std::shared_ptr<HostSocket> FindSocket(SOCKET s) {
  SocketTable& t = Sockets();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.sockets.find(s);
  return it == t.sockets.end() ? nullptr : it->second;
}

// Takes a socket out of the table; its descriptor closes once no call is still using it.
bool RemoveSocket(SOCKET s) {
  std::shared_ptr<HostSocket> doomed;  // released outside the lock
  SocketTable& t = Sockets();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.sockets.find(s);
  if (it == t.sockets.end()) return false;
  doomed = std::move(it->second);
  t.sockets.erase(it);
  return true;
}

// Takes every socket out of the table; each descriptor closes once no call is still using it.
void RemoveAllSockets() {
  std::unordered_map<SOCKET, std::shared_ptr<HostSocket>> doomed;  // released outside the lock
  SocketTable& t = Sockets();
  std::lock_guard<std::mutex> guard(t.lock);
  doomed.swap(t.sockets);
}

WinsockState& State() {
  static auto* state = new WinsockState;
  return *state;
}

bool Started() {
  WinsockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.startups > 0;
}

int ErrorFromErrno(int error) {
  switch (error) {
    case EBADF: return WSAENOTSOCK;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    default: return WSAENETDOWN;
  }
}

ULONG WindowsFlags(unsigned linux) {
  ULONG flags = 0;
  if (linux & kLinuxUp) flags |= IFF_UP;
  if (linux & kLinuxBroadcast) flags |= IFF_BROADCAST;
  if (linux & kLinuxLoopback) flags |= IFF_LOOPBACK;
  if (linux & kLinuxPointToPoint) flags |= IFF_POINTTOPOINT;
  if (linux & kLinuxMulticast) flags |= IFF_MULTICAST;
  return flags;
}

ULONG Ipv4(const sockaddr* address) {
  if (!address || address->sa_family != AF_INET) return 0;
  sockaddr_in in;
  std::memcpy(&in, address, sizeof in);
  return in.sin_addr.s_addr;
}

// The IPv4 interfaces of the host (Windows lists no others in this control).
std::vector<ZRKV_INTERFACE> HostInterfaces() {
  std::vector<ZRKV_INTERFACE> list;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return list;
  for (ifaddrs* i = all; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    list.push_back({WindowsFlags(i->ifa_flags), Ipv4(i->ifa_addr), Ipv4(i->ifa_netmask)});
  }
  freeifaddrs(all);
  return list;
}

void FillAddress(sockaddr_gen* out, ULONG address) {
  std::memset(out, 0, sizeof *out);
  out->AddressIn.sin_family = AF_INET;
  out->AddressIn.sin_addr.s_addr = address;
}

int Fail(int error) {
  SetLastError(DWORD(error));
  return SOCKET_ERROR;
}

// The list answers with as many whole records as the buffer holds; a buffer too small for all of
// them fails with WSAEFAULT, as Windows' control does.
int InterfaceList(LPVOID out, DWORD size, LPDWORD returned) {
  std::optional<std::vector<ZRKV_INTERFACE>> injected;
  {
    WinsockState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    injected = s.injected;
  }
  std::vector<ZRKV_INTERFACE> list = injected ? *injected : HostInterfaces();
  DWORD needed = DWORD(list.size() * sizeof(INTERFACE_INFO));
  if (!out || size < needed) {
    if (returned) *returned = 0;
    return Fail(WSAEFAULT);
  }
  auto* records = static_cast<INTERFACE_INFO*>(out);
  for (size_t n = 0; n < list.size(); ++n) {
    INTERFACE_INFO record{};
    record.iiFlags = list[n].Flags;
    FillAddress(&record.iiAddress, list[n].Address);
    FillAddress(&record.iiNetmask, list[n].Netmask);
    FillAddress(&record.iiBroadcastAddress, list[n].Address | ~list[n].Netmask);
    std::memcpy(&records[n], &record, sizeof record);
  }
  if (returned) *returned = needed;
  return 0;
}

const ZRKV_BUILTIN_EXPORT kWinsockExports[] = {
    {"WSAStartup", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&WSAStartup))},
    {"WSACleanup", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&WSACleanup))},
    {"WSAGetLastError", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&WSAGetLastError))},
    {"WSASetLastError", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&WSASetLastError))},
    {"WSASocketA", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&WSASocketA))},
    {"WSAIoctl", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&WSAIoctl))},
    {"closesocket", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&closesocket))},
};

struct RegisterWinsock {
  RegisterWinsock() { ZrkvRegisterBuiltinModule(u"WS2_32.DLL", kWinsockExports, ARRAYSIZE(kWinsockExports)); }
} g_registerWinsock;

}  // namespace

ZRKV_BEGIN_API

int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
  if (!lpWSAData) return WSAEFAULT;
  // 1.0 and below are not offered; anything from 1.1 on gets at most 2.2.
  BYTE major = LOBYTE(wVersionRequested), minor = HIBYTE(wVersionRequested);
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  std::memset(lpWSAData, 0, sizeof *lpWSAData);
  lpWSAData->wVersion = major > 2 || (major == 2 && minor > 2) ? MAKEWORD(2, 2) : wVersionRequested;
  lpWSAData->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(lpWSAData->szDescription, "WinSock 2.0");
  std::strcpy(lpWSAData->szSystemStatus, "Running");
  WinsockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  ++s.startups;
  return 0;
}

int WINAPI WSACleanup(void) {
  WinsockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.startups == 0) return Fail(WSANOTINITIALISED);
  if (--s.startups == 0) RemoveAllSockets();
  return 0;
}

int WINAPI WSAGetLastError(void) { return int(GetLastError()); }

void WINAPI WSASetLastError(int iError) { SetLastError(DWORD(iError)); }

SOCKET WINAPI WSASocketA(int af, int type, int protocol, LPWSAPROTOCOL_INFOA lpProtocolInfo, GROUP,
                         DWORD) {
  if (!Started()) {
    SetLastError(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  if (lpProtocolInfo) {
    SetLastError(WSAEOPNOTSUPP);
    return INVALID_SOCKET;
  }
  int fd = socket(af, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    SetLastError(DWORD(ErrorFromErrno(errno)));
    return INVALID_SOCKET;
  }
  WinsockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.startups == 0) {  // the last clean-up came while the socket was being made
    close(fd);
    SetLastError(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  return InsertSocket(fd);
}

int WINAPI WSAIoctl(SOCKET s, DWORD dwIoControlCode, LPVOID, DWORD, LPVOID lpvOutBuffer, DWORD cbOutBuffer,
                    LPDWORD lpcbBytesReturned, LPWSAOVERLAPPED lpOverlapped,
                    LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  std::shared_ptr<HostSocket> socket = FindSocket(s);
  if (!socket) return Fail(WSAENOTSOCK);
  if (lpOverlapped || lpCompletionRoutine) return Fail(WSAEOPNOTSUPP);
  if (dwIoControlCode != SIO_GET_INTERFACE_LIST) return Fail(WSAEINVAL);
  return InterfaceList(lpvOutBuffer, cbOutBuffer, lpcbBytesReturned);
}

int WINAPI closesocket(SOCKET s) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  if (!RemoveSocket(s)) return Fail(WSAENOTSOCK);
  return 0;
}

void ZrkvSetInterfaceList(const ZRKV_INTERFACE* list, DWORD count) {
  WinsockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!list)
    s.injected.reset();
  else
    s.injected.emplace(list, list + count);
}

ZRKV_END_API
