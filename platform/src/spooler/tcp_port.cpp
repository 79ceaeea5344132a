// The raw TCP port monitor ("Standard TCP/IP Port"): each document is one connection to the
// printer's raw port, opened at StartDocPort and closed at EndDocPort; what the printer says back
// on that connection is read with ReadPort.
//
// Ports are kept under Monitors\Standard TCP/IP Port\Ports\<name> with HostName, PortNumber and
// Protocol (1, raw). A port is named "host:port" or "host" (port 9100), "IP_" in front allowed;
// a port may also carry any other name (say "USB001") with its address in HostName and
// PortNumber, as Windows allows.
//
// Device controls: a port whose key has ControlPortNumber answers GetPrinterDataFromPort's
// device controls by asking the printer's control endpoint at HostName:ControlPortNumber, one
// connection per request: the request is a line ("ID", "STATUS", "CLEAR", "RESET") and the
// answer is everything the endpoint sends before it closes. The bytes waiting on the job's
// connection are counted here. Other codes give ERROR_INVALID_FUNCTION; a port without an
// endpoint answers none (ERROR_NOT_SUPPORTED).
//
// Time-outs follow COMMTIMEOUTS: a write waits at most WriteTotalTimeoutConstant plus the
// multiplier times its size (0 and 0: as long as it takes), a read at most the read constant plus
// its multiplier (0 and 0: only what has already arrived). Until SetPortTimeOuts says otherwise a
// write waits 60 s. A port whose key has WriteTimeOutLimit (milliseconds) never lets a write wait
// longer than that. A cancelled job gives up a waiting write at once. EndDocPort succeeds only
// when the printer has taken every byte written (see Disconnect); one that fails because the
// printer took nothing for the write time-out keeps the connection, so that a later EndDocPort
// goes on waiting for it (ClosePort ends it with a reset: the job was not sent).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <set>

#include "kernel/sysroot.h"
#include "kernel/utf.h"
#include "spooler/spooler.h"

using namespace zrkv;
using namespace zrkv::spooler;

namespace {

constexpr int kConnectTimeoutMs = 10000;
constexpr int kSliceMs = 50;  // how often a waiting transfer looks for a cancel
// A printer that hangs up once it has the job does so within moments of its last read; one that
// ends its side with bytes left unread resets the connection when it closes, a few seconds on.
constexpr int kSettleMs = 100;
constexpr int kHangUpGraceMs = 5000;
constexpr int kDrainReads = 64;  // of what the printer says, dropped at the end of a job
constexpr int kUnreadLimit = 64 * 1024;  // what the printer said that nobody reads, kept at the end
constexpr int kControlTimeoutMs = 2000;
constexpr DWORD kControlReplyLimit = 4096;
constexpr int kSendBufferBytes = 64 * 1024;

// The device controls this port answers (the codes of the parallel and USB printing classes).
enum : DWORD {
  kQueryInformation = 0x160004,
  kQueryDeviceId = 0x16000C,
  kVendorSet = 0x220038,
  kVendorGet = 0x22003C,
  kSoftReset = 0x220040,
};

struct TcpPort {
  std::u16string name;
  std::string root, host;
  DWORD portNumber = kDefaultRawPortNumber;
  DWORD controlPort = 0;  // 0: no control endpoint
  DWORD writeLimit = 0;   // WriteTimeOutLimit: the longest a write waits (ms); 0: as asked
  int fd = -1;
  // Held while a reader (the status reads of the monitor, which go on while the job's end waits)
  // uses the connection, and while it is closed; the reader notes a reset it meets under it.
  std::mutex io;
  std::atomic<DWORD> jobId{0};
  std::atomic<bool> cancelled{false};
  // A send met the connection's end (a reset): nothing more reaches the printer on it, and the
  // reset is not reported again (SO_ERROR reads 0 once a send took it).
  bool broken = false;
  // A read met a reset: what the printer had not read is gone with it.
  std::atomic<bool> reset{false};
  // What tells a printer that ended its side early and read on from one that stopped: the bytes
  // sent, those it had acknowledged when its end was first seen, and the largest receive window
  // it advertised (about what its TCP can hold unread).
  std::atomic<uint64_t> sent{0}, ackedAtEnd{0};
  std::atomic<bool> endSeen{false};
  std::atomic<int64_t> largestWindow{0};
  // The end of the data has been sent (a later EndDocPort goes on from there).
  bool finSent = false;
  // An end gave up on a printer that took nothing and kept the connection: closing it otherwise
  // abandons the job, and the printer is told so (a reset), not handed an end of data.
  bool endLeft = false;
  // Set by the monitor while its status poll may be reading: kept under a lock of their own.
  std::mutex timeoutLock;
  COMMTIMEOUTS timeouts{0, 0, 0, 0, 60000};
};

COMMTIMEOUTS TimeoutsOf(TcpPort& port) {
  std::lock_guard<std::mutex> guard(port.timeoutLock);
  return port.timeouts;
}

std::mutex& PortLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::set<TcpPort*>& OpenPorts() {
  static auto* ports = new std::set<TcpPort*>;
  return *ports;
}

TcpPort* ReferencePort(HANDLE hPort) {
  std::lock_guard<std::mutex> guard(PortLock());
  auto* port = static_cast<TcpPort*>(hPort);
  if (!OpenPorts().count(port)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return port;
}

using Clock = std::chrono::steady_clock;

int64_t MsLeft(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// A transfer's time-out from its COMMTIMEOUTS pair, capped where poll's milliseconds end.
DWORD TotalTimeout(DWORD constant, DWORD multiplier, DWORD bytes) {
  uint64_t ms = uint64_t(constant) + uint64_t(multiplier) * bytes;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : DWORD(ms);
}

// Waits for the socket in slices, so that a cancel is seen; 1 ready, 0 timed out, -1 cancelled
// or failed. A zero time-out waits for ever.
int WaitFor(TcpPort& port, short events, DWORD timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (port.cancelled) return -1;
    int slice = kSliceMs;
    if (timeoutMs) {
      int64_t left = MsLeft(deadline);
      if (left <= 0) return 0;
      if (left < slice) slice = int(left);
    }
    pollfd p{port.fd, events, 0};
    int rc = poll(&p, 1, slice);
    if (rc > 0) return 1;
    if (rc < 0 && errno != EINTR) return -1;
  }
}

DWORD ConnectError(int error) {
  switch (error) {
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
    case ENETUNREACH:
    case EHOSTUNREACH: return ERROR_HOST_UNREACHABLE;
    default: return ERROR_PORT_UNREACHABLE;
  }
}

// Opens the connection to the printer; false with the last error.
bool Connect(TcpPort& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port.portNumber);
  if (getaddrinfo(port.host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    SetLastError(ERROR_HOST_UNREACHABLE);
    return false;
  }
  DWORD error = ERROR_PORT_UNREACHABLE;
  for (addrinfo* a = found; a && port.fd < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    // A bounded send buffer, as a Windows socket has: the host's grows to megabytes, and a job
    // would sit there whole while the writes report it sent long before the printer has read it
    // (and said anything about it).
    int sendBuffer = kSendBufferBytes;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    int rc = connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      port.fd = fd;
      int ready = WaitFor(port, POLLOUT, kConnectTimeoutMs);
      port.fd = -1;
      int soError = 0;
      socklen_t len = sizeof soError;
      if (ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0) {
        rc = 0;
      } else {
        error = ready == 0 ? ERROR_SEM_TIMEOUT : ready < 0 ? ERROR_PRINT_CANCELLED : ConnectError(soError);
        rc = -1;
      }
    } else if (rc != 0) {
      error = ConnectError(errno);
    }
    if (rc == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      port.fd = fd;
    } else {
      close(fd);
    }
  }
  freeaddrinfo(found);
  if (port.fd < 0) {
    SetLastError(error);
    return false;
  }
  return true;
}

// Bytes written that the printer has not acknowledged yet (its TCP has not taken them), the end
// of the data included once it is sent; -1 when the socket cannot tell.
int Unacknowledged(int fd) {
  int pending = 0;
  return ioctl(fd, SIOCOUTQ, &pending) == 0 ? pending : -1;
}

// The receive window the printer last advertised, in bytes; -1 when the socket cannot tell. A
// printer that reads what it got opens it again; one that leaves data unread keeps it short.
int64_t PeerWindow(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd)
    return -1;
  return info.tcpi_snd_wnd;
}

void NoteWindow(TcpPort& port) {
  int64_t window = PeerWindow(port.fd);
  if (window > port.largestWindow) port.largestWindow = window;
}

// The bytes the printer has acknowledged.
uint64_t Acknowledged(TcpPort& port) {
  int pending = Unacknowledged(port.fd);
  uint64_t sent = port.sent;
  return pending > 0 && uint64_t(pending) <= sent ? sent - uint64_t(pending) : pending == 0 ? sent : 0;
}

void NoteEnd(TcpPort& port) {
  if (port.endSeen.exchange(true)) return;
  port.ackedAtEnd = Acknowledged(port);
}

// Whether a printer that ended its side read on after that: its TCP alone cannot have taken more
// than twice what it ever offered to hold, so acknowledgements past that were its reading.
bool ReadAfterEnd(TcpPort& port) {
  uint64_t acked = Acknowledged(port), atEnd = port.ackedAtEnd;
  int64_t window = port.largestWindow;
  return window > 0 && acked > atEnd && acked - atEnd > 2 * uint64_t(window);
}

// The error the connection has met (a reset), 0 while it has none.
int SocketError(int fd) {
  int error = 0;
  socklen_t len = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
  return error;
}

// Whether the printer has ended its side (its FIN came), whatever it said before that is still
// unread; a reset reads as an end too, so the reset is looked for first.
bool PeerEnded(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLRDHUP);
}

// Whether the connection has closed, both ends sent or reset.
bool IsClosed(int fd) {
  constexpr uint8_t kClosedState = 7;  // the kernel's TCP_CLOSE
  tcp_info info{};
  socklen_t len = sizeof info;
  return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == kClosedState;
}

// Reads and drops what the printer has said, so that closing the connection does not reset it.
void DropReplies(int fd, int reads) {
  char scratch[4096];
  for (int i = 0; i < reads; ++i) {
    ssize_t got = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (got > 0 || (got < 0 && errno == EINTR)) continue;
    break;
  }
}

// Whether the connection has been reset (io held): a reset that a send or a read met, or one
// seen now. A connection that closed without both ends having been sent was reset too (a reader
// may have taken its error).
bool WasReset(TcpPort& port) {
  if (port.broken || port.reset) return true;
  if (SocketError(port.fd) != 0) return port.reset = true;
  if (!port.endSeen && PeerEnded(port.fd)) NoteEnd(port);
  if (IsClosed(port.fd) && !(port.finSent && port.endSeen)) return port.reset = true;
  return false;
}

// Ends the connection. With `deliver`, every byte written reaches the printer first, and the job
// counts as delivered only when the printer has read every byte, once: TCP tells what the
// printer's end acknowledged, not what the printer read, so the port goes by how the printer
// ends the connection.
//
// - A printer that is still reading when the data is all acknowledged gets the end of the data
//   (FIN) a moment later (a printer that hangs up by itself once it has the job does so at once)
//   and answers it with its own end once it has read up to it: delivered. One that resets the
//   connection instead, now or within kHangUpGraceMs, had bytes left unread: not delivered. One
//   that keeps its side open for kHangUpGraceMs after it had everything is taken as done.
// - A printer that ended its side before it had acknowledged every byte ended before it had the
//   job, and fails it, unless it plainly read on after its end (it acknowledged more than its TCP
//   could hold): such printers end their side at once and read on (half-closers).
// - A printer that ended its side once it had every byte, or a half-closer, has either read
//   everything or left bytes unread that a reset shows when it closes: the end of the data goes
//   out only kHangUpGraceMs after it had everything and ended, and a reset before that fails the
//   job. (Once both ends are sent the connection is gone, and with it any reset that came later.)
//
// Not told apart, as TCP cannot tell them: a printer that answers the end of the data with its
// own while it leaves bytes unread, and resets only after that.
//
// The port waits as long as the printer keeps taking data and gives up once it has taken nothing
// for the write time-out (WriteTotalTimeoutConstant, 60 s until SetPortTimeOuts): then it fails
// with ERROR_SEM_TIMEOUT and keeps the connection, so that a later call goes on waiting. It fails
// with ERROR_WRITE_FAULT for a reset or an early end, and with ERROR_PRINT_CANCELLED when bytes
// may not have arrived because of a cancel. What the printer says meanwhile is left for the
// monitor's status reads, unless it piles up unread.
bool Disconnect(TcpPort& port, bool deliver) {
  if (port.fd < 0) return true;
  bool delivered = deliver || !port.endLeft;
  port.endLeft = false;
  if (deliver && port.broken) {
    delivered = false;
    SetLastError(ERROR_WRITE_FAULT);
  } else if (deliver) {
    const DWORD writeLimit = TimeoutsOf(port).WriteTotalTimeoutConstant;
    DWORD idleLimit = writeLimit ? writeLimit : 60000;
    int pending = Unacknowledged(port.fd);
    // Since when the printer has had every byte (and, once it ended its side, since its end).
    Clock::time_point progress = Clock::now(), quiet = Clock::now();
    bool endKnown = port.endSeen;
    auto since = [](Clock::time_point t) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    for (;;) {
      if (port.cancelled) {
        delivered = port.finSent && pending == 0;
        SetLastError(ERROR_PRINT_CANCELLED);
        break;
      }
      {
        std::lock_guard<std::mutex> guard(port.io);
        if (WasReset(port)) {
          delivered = false;
          break;
        }
        int waiting = 0;
        if (ioctl(port.fd, FIONREAD, &waiting) == 0 && waiting > kUnreadLimit) DropReplies(port.fd, kDrainReads);
      }
      int now = Unacknowledged(port.fd);
      if (now < 0) now = pending;
      if (now != pending) {
        progress = Clock::now();
        pending = now;
      }
      NoteWindow(port);
      const bool allTaken = pending == 0;
      // The printer's end came before it had every byte: it has not taken the job, unless it
      // reads on.
      const bool endedEarly = port.endSeen && port.ackedAtEnd < port.sent;
      if (!allTaken || endKnown != port.endSeen) quiet = Clock::now();
      endKnown = port.endSeen;
      if (allTaken && !port.finSent) {
        if (endedEarly && !ReadAfterEnd(port)) {
          delivered = false;
          break;
        }
        const int64_t wait = port.endSeen ? kHangUpGraceMs : kSettleMs;
        if (since(quiet) >= wait) {
          shutdown(port.fd, SHUT_WR);
          port.finSent = true;
          pending = Unacknowledged(port.fd);
          progress = quiet = Clock::now();
          continue;
        }
      }
      if (allTaken && port.finSent && (port.endSeen || since(quiet) >= kHangUpGraceMs)) break;
      if (!allTaken && since(progress) >= int64_t(idleLimit)) {
        // The printer takes nothing: the connection stays for a later end to go on waiting.
        port.endLeft = true;
        SetLastError(ERROR_SEM_TIMEOUT);
        return false;
      }
      if (port.endSeen) {
        poll(nullptr, 0, kSliceMs);  // its socket stays at its end from now on
      } else {
        pollfd p{port.fd, POLLRDHUP, 0};
        if (poll(&p, 1, kSliceMs) < 0 && errno != EINTR) {
          delivered = false;
          break;
        }
      }
    }
    if (!delivered && !port.cancelled) SetLastError(ERROR_WRITE_FAULT);
  }
  std::lock_guard<std::mutex> guard(port.io);
  if (delivered) {
    // What the printer said last is read, so that the close is an orderly one.
    DropReplies(port.fd, kDrainReads);
  } else {
    // Nothing more will go out; the printer learns so at once rather than from a time-out.
    linger abort{1, 0};
    setsockopt(port.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  close(port.fd);
  port.fd = -1;
  return delivered;
}

// One request to the control endpoint; false with the last error when it cannot be asked.
bool AskControl(const TcpPort& port, const char* request, std::string* answer) {
  answer->clear();
  TcpPort control;
  control.host = port.host;
  control.portNumber = port.controlPort;
  if (!Connect(control)) return false;
  std::string line = std::string(request) + "\n";
  bool ok = send(control.fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size());
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kControlTimeoutMs);
  char buffer[1024];
  while (ok) {
    int64_t left = MsLeft(deadline);
    pollfd p{control.fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, int(left)) <= 0) {
      ok = false;
      break;
    }
    ssize_t n = recv(control.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (answer->size() + size_t(n) > kControlReplyLimit) {
      ok = false;
      break;
    }
    answer->append(buffer, size_t(n));
  }
  Disconnect(control, false);
  if (!ok) SetLastError(ERROR_SEM_TIMEOUT);
  return ok;
}

BOOL WINAPI TcpGetPrinterDataFromPort(HANDLE hPort, DWORD ControlID, LPWSTR, LPWSTR, DWORD, LPWSTR lpOutBuffer,
                                      DWORD cbOutBuffer, LPDWORD lpcbReturned) {
  TcpPort* port = ReferencePort(hPort);
  if (!port) return FALSE;
  DWORD scratch = 0;
  if (!lpcbReturned) lpcbReturned = &scratch;
  *lpcbReturned = 0;
  if (!port->controlPort) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const char* request = nullptr;
  switch (ControlID) {
    case kQueryDeviceId: request = "ID"; break;
    case kQueryInformation: request = "STATUS"; break;
    case kVendorSet: request = "CLEAR"; break;
    case kSoftReset: request = "RESET"; break;
    case kVendorGet: {
      if (!lpOutBuffer || cbOutBuffer < 4) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      int waiting = 0;
      {
        std::lock_guard<std::mutex> guard(port->io);
        if (port->fd >= 0 && ioctl(port->fd, FIONREAD, &waiting) != 0) waiting = 0;
      }
      DWORD pending = DWORD(waiting < 0 ? 0 : waiting);
      std::memcpy(lpOutBuffer, &pending, sizeof pending);
      *lpcbReturned = sizeof pending;
      return TRUE;
    }
    default: SetLastError(ERROR_INVALID_FUNCTION); return FALSE;
  }
  std::string answer;
  if (!AskControl(*port, request, &answer)) return FALSE;
  if (ControlID == kVendorSet || ControlID == kSoftReset) return TRUE;
  if (answer.empty()) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  if (!lpOutBuffer || !cbOutBuffer) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  DWORD n = DWORD(std::min<size_t>(answer.size(), cbOutBuffer));
  std::memcpy(lpOutBuffer, answer.data(), n);
  *lpcbReturned = n;
  return TRUE;
}

BOOL WINAPI TcpEnumPorts(LPWSTR, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                         LPDWORD pcReturned) {
  return EnumPortsW(nullptr, Level, pPorts, cbBuf, pcbNeeded, pcReturned);
}

BOOL WINAPI TcpOpenPort(LPWSTR pName, PHANDLE pHandle) {
  if (!pName || !pHandle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string stored;
  if (!IsRegisteredTcpPort(WideView(pName), &stored)) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return FALSE;
  }
  auto* port = new TcpPort;
  port->name = stored;
  port->root = SystemRootHostPath();
  ParseTcpPortName(stored, &port->host, &port->portNumber);
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, Join(kTcpPortsKey, stored)) == ERROR_SUCCESS) {
    std::u16string host = ReadStringOr(key.get(), u"HostName");
    DWORD number = ReadDword(key.get(), u"PortNumber", port->portNumber);
    std::string h;
    DWORD n = 0;
    // The stored values are used only when they would make a valid port name themselves.
    if (!host.empty() && number && number <= 65535 && ParseTcpPortName(host, &h, &n)) {
      port->host = h;
      port->portNumber = number;
    }
    DWORD control = ReadDword(key.get(), u"ControlPortNumber", 0);
    if (control <= 65535) port->controlPort = control;
    port->writeLimit = ReadDword(key.get(), u"WriteTimeOutLimit", 0);
  }
  std::lock_guard<std::mutex> guard(PortLock());
  OpenPorts().insert(port);
  *pHandle = port;
  return TRUE;
}

BOOL WINAPI TcpStartDocPort(HANDLE hPort, LPWSTR, DWORD JobId, DWORD, LPBYTE) {
  TcpPort* port = ReferencePort(hPort);
  if (!port) return FALSE;
  if (port->fd >= 0) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  port->cancelled = false;
  port->broken = false;
  port->reset = false;
  port->finSent = false;
  port->endLeft = false;
  port->sent = 0;
  port->ackedAtEnd = 0;
  port->endSeen = false;
  port->largestWindow = 0;
  port->jobId = JobId;
  if (!Connect(*port)) {
    port->jobId = 0;
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI TcpWritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
  TcpPort* port = ReferencePort(hPort);
  if (!port) return FALSE;
  if (!pcbWritten || (!pBuffer && cbBuf)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcbWritten = 0;
  if (port->fd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (cbBuf == 0) return TRUE;
  const COMMTIMEOUTS timeouts = TimeoutsOf(*port);
  DWORD timeout =
      TotalTimeout(timeouts.WriteTotalTimeoutConstant, timeouts.WriteTotalTimeoutMultiplier, cbBuf);
  if (port->writeLimit && (!timeout || timeout > port->writeLimit)) timeout = port->writeLimit;
  int ready = WaitFor(*port, POLLOUT, timeout);
  if (ready <= 0) {
    SetLastError(ready == 0 ? ERROR_SEM_TIMEOUT : port->cancelled ? ERROR_PRINT_CANCELLED : ERROR_WRITE_FAULT);
    return FALSE;
  }
  ssize_t sent;
  do sent = send(port->fd, pBuffer, cbBuf, MSG_NOSIGNAL | MSG_DONTWAIT);
  while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return TRUE;  // nothing taken this time
    port->broken = true;
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  port->sent += uint64_t(sent);
  NoteWindow(*port);
  // A printer's early end is seen at once, whatever it said before it.
  if (!port->endSeen && PeerEnded(port->fd)) NoteEnd(*port);
  *pcbWritten = DWORD(sent);
  return TRUE;
}

BOOL WINAPI TcpReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead) {
  TcpPort* port = ReferencePort(hPort);
  if (!port) return FALSE;
  if (!pcbRead || !pBuffer || !cbBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcbRead = 0;
  if (port->fd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const COMMTIMEOUTS timeouts = TimeoutsOf(*port);
  DWORD timeout =
      TotalTimeout(timeouts.ReadTotalTimeoutConstant, timeouts.ReadTotalTimeoutMultiplier, cbBuffer);
  if (timeout) {
    int ready = WaitFor(*port, POLLIN, timeout);
    if (ready <= 0) return TRUE;  // nothing said in time
  }
  // The job's end may close the connection meanwhile (the monitor reads on while it waits).
  std::lock_guard<std::mutex> guard(port->io);
  if (port->fd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ssize_t got;
  do got = recv(port->fd, pBuffer, cbBuffer, MSG_DONTWAIT);
  while (got < 0 && errno == EINTR);
  if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    port->reset = true;
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
  }
  if (got == 0) NoteEnd(*port);
  *pcbRead = got > 0 ? DWORD(got) : 0;
  return TRUE;
}

// A job counts as sent only when the printer has taken every byte of it.
BOOL WINAPI TcpEndDocPort(HANDLE hPort) {
  TcpPort* port = ReferencePort(hPort);
  if (!port) return FALSE;
  bool delivered = Disconnect(*port, !port->cancelled);
  if (port->fd < 0) port->jobId = 0;  // a connection kept for a later end stays the job's
  return delivered ? TRUE : FALSE;
}

BOOL WINAPI TcpClosePort(HANDLE hPort) {
  TcpPort* port = ReferencePort(hPort);
  if (!port) return FALSE;
  {
    std::lock_guard<std::mutex> guard(PortLock());
    OpenPorts().erase(port);
  }
  Disconnect(*port, false);
  delete port;
  return TRUE;
}

BOOL WINAPI TcpAddPortEx(LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName) {
  return AddPortExW(pName, Level, lpBuffer, lpMonitorName);
}

BOOL WINAPI TcpDeletePort(LPWSTR pName, HWND hWnd, LPWSTR pPortName) {
  return DeletePortW(pName, hWnd, pPortName);
}

BOOL WINAPI TcpSetPortTimeOuts(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD) {
  TcpPort* port = ReferencePort(hPort);
  if (!port) return FALSE;
  if (!lpCTO) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(port->timeoutLock);
  port->timeouts = *lpCTO;
  return TRUE;
}

constexpr MONITOR kTcpMonitor = {
    TcpEnumPorts,  TcpOpenPort,   nullptr,       TcpStartDocPort, TcpWritePort,       TcpReadPort,
    TcpEndDocPort, TcpClosePort,  nullptr,       TcpAddPortEx,    nullptr,            TcpDeletePort,
    TcpGetPrinterDataFromPort, TcpSetPortTimeOuts, nullptr, nullptr, nullptr,
};

bool IsHostChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
         c == u'-';
}

}  // namespace

ZRKV_INTERNAL_NAMESPACE {
namespace spooler {

const MONITOR* TcpMonitorTable() { return &kTcpMonitor; }

bool ParseTcpPortName(std::u16string_view name, std::string* host, DWORD* port) {
  if (name.size() > 3 && EqualNoCase(name.substr(0, 3), u"IP_")) name.remove_prefix(3);
  DWORD number = kDefaultRawPortNumber;
  size_t colon = name.find(u':');
  if (colon != std::u16string_view::npos) {
    std::u16string_view digits = name.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return false;
    number = 0;
    for (char16_t c : digits) {
      if (c < u'0' || c > u'9') return false;
      number = number * 10 + DWORD(c - u'0');
    }
    if (number == 0 || number > 65535) return false;
    name = name.substr(0, colon);
  }
  if (name.empty() || name.size() > 253 || name.front() == u'-' || name.front() == u'.') return false;
  std::string h;
  for (char16_t c : name) {
    if (!IsHostChar(c)) return false;
    h += char(c);
  }
  *host = h;
  *port = number;
  return true;
}

bool IsRegisteredTcpPort(std::u16string_view name, std::u16string* stored) {
  RegKey ports;
  if (ports.Open(HKEY_LOCAL_MACHINE, kTcpPortsKey) != ERROR_SUCCESS) return false;
  for (const auto& n : SubkeyNames(ports.get()))
    if (EqualNoCase(n, name)) {
      if (stored) *stored = n;
      return true;
    }
  return false;
}

std::vector<std::u16string> TcpPortNames() {
  RegKey ports;
  if (ports.Open(HKEY_LOCAL_MACHINE, kTcpPortsKey) != ERROR_SUCCESS) return {};
  return SubkeyNames(ports.get());
}

LONG AddTcpPort(std::u16string_view name) {
  std::string host;
  DWORD number = 0;
  if (!ParseTcpPortName(name, &host, &number)) return ERROR_INVALID_PARAMETER;
  RegKey key;
  LONG rc = key.Create(HKEY_LOCAL_MACHINE, Join(kTcpPortsKey, name));
  if (rc != ERROR_SUCCESS) return rc;
  std::u16string host16(host.begin(), host.end());
  rc = WriteString(key.get(), u"HostName", host16);
  if (rc == ERROR_SUCCESS) rc = WriteDword(key.get(), u"PortNumber", number);
  if (rc == ERROR_SUCCESS) rc = WriteDword(key.get(), u"Protocol", 1);
  return rc;
}

LONG DeleteTcpPort(std::u16string_view name) {
  RegKey ports;
  LONG rc = ports.Open(HKEY_LOCAL_MACHINE, kTcpPortsKey, KEY_ALL_ACCESS);
  if (rc != ERROR_SUCCESS) return rc;
  return RegDeleteTreeW(ports.get(), std::u16string(name).c_str());
}

void CancelTcpPortJob(DWORD jobId) {
  std::string root = SystemRootHostPath();
  std::lock_guard<std::mutex> guard(PortLock());
  for (TcpPort* port : OpenPorts())
    if (port->jobId == jobId && port->root == root) port->cancelled = true;
}

}  // namespace spooler
}  // namespace zrkv
