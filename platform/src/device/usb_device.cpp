// The simulated USB printers, host controllers and hubs behind CreateFile's device names.
//
// A printer's data goes to the printer emulator's data port over one connection per device,
// which every handle on the device shares, so that what a vendor driver's OUT pipe writes is
// answered on its IN pipe. The device ID and the IEEE 1284 status byte come from the emulator's
// control port. Transfers on the printer handles are queued and end on the object's worker
// thread, so an overlapped caller sees them pending as a real device driver leaves them.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <usbioctl.h>
#include <usbprint.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "device/usb_device_log.h"
#include "device/usb_tree.h"
#include "file/file_object.h"

ZRKV_INTERNAL_NAMESPACE {
namespace {

using Clock = std::chrono::steady_clock;

// The vendor driver's control codes.
enum : DWORD {
  kVendorAbort = 0x220000,
  kVendorDeviceId = 0x22000C,
  kVendorReset = 0x220010,
  kVendorStatus = 0x220014,
  kVendorConfig = 0x220018,
  kVendorDevice = 0x22001C,
  kVendorTimeout = 0x220020,
  kVendorDataWaiting = 0x220024,
  kVendorRequest = 0x220028,
  kVendorRequestReply = 0x22002C,
};

constexpr uint32_t kStepBytes = 4096;
constexpr int kSettleLooks = 1000;  // 1 ms apart: bytes on their way land long before
// How long a lost link waits for the kernel's word of the printer's socket's end.
constexpr int kEndWordMs = 200;

const char kDefaultDeviceId[] = "MFG:Zor;CMD:PJL,NOVARC;MDL:Simulated;";

int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One request line to the control port and its whole answer, or nothing when it cannot be had.
std::optional<std::string> AskControlPort(uint16_t port, const char* request) {
  if (!port) return std::nullopt;
  int fd = ConnectLoopback(port);
  if (fd < 0) return std::nullopt;
  std::string line = std::string(request) + "\n";
  if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
    close(fd);
    return std::nullopt;
  }
  std::string answer;
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline && answer.size() < 4096) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[512];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, size_t(n));
  }
  close(fd);
  return answer;
}

// How many bytes the socket at local:localPort, connected to remote:remotePort on loopback, has
// received and its reader not yet read, asked of the kernel's socket diagnostics. Nothing when
// there is no such connection (a listening socket on the port is not it).
std::optional<uint32_t> UnreadAt(int diagFd, uint16_t localPort, uint16_t remotePort) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0u;
  query.request.id.idiag_sport = htons(localPort);
  query.request.id.idiag_dport = htons(remotePort);
  query.request.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  query.request.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
  query.request.id.idiag_cookie[0] = query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (send(diagFd, &query, sizeof query, 0) != ssize_t(sizeof query)) return std::nullopt;
  alignas(nlmsghdr) char reply[1024];
  ssize_t n = recv(diagFd, reply, sizeof reply, 0);
  auto* header = reinterpret_cast<nlmsghdr*>(reply);
  if (n <= 0 || !NLMSG_OK(header, size_t(n)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return std::nullopt;
  auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  constexpr uint8_t kListen = 10;
  if (message->idiag_state == kListen || message->id.idiag_dport != htons(remotePort)) return std::nullopt;
  return message->idiag_rqueue;
}

// A socket that hears of the end of the TCP socket at local:localPort connected to
// remote:remotePort on loopback (the kernel's socket diagnostics tell of every TCP socket it
// destroys; a filter keeps that one's): -1 when the kernel offers no such word.
int ListenForEnd(uint16_t localPort, uint16_t remotePort) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  // The ports of the message's inet_diag_msg, after its netlink header, in network order (as
  // the filter loads them).
  constexpr uint32_t kSport = NLMSG_HDRLEN + offsetof(inet_diag_msg, id) + offsetof(inet_diag_sockid, idiag_sport),
                     kDport = NLMSG_HDRLEN + offsetof(inet_diag_msg, id) + offsetof(inet_diag_sockid, idiag_dport);
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kSport),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, localPort, 0, 3),
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kDport),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, remotePort, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog program{sizeof code / sizeof code[0], code};
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = 1u << (SKNLGRP_INET_TCP_DESTROY - 1);
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What the socket at local:localPort connected to remote:remotePort had read when the kernel
// destroyed it: the bytes it received less those left unread, from the word ListenForEnd's
// socket heard, waiting up to `waitMs` for it. Nothing when no such word comes.
std::optional<uint64_t> ReadAtEnd(int endFd, uint16_t localPort, uint16_t remotePort, int waitMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    alignas(nlmsghdr) char buffer[8192];
    ssize_t n = recv(endFd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) return std::nullopt;
    size_t length = n > 0 ? size_t(n) : 0;
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (message->idiag_family != AF_INET || message->id.idiag_sport != htons(localPort) ||
          message->id.idiag_dport != htons(remotePort))
        continue;
      int rest = int(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
      for (auto* attribute = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(attribute, rest);
           attribute = RTA_NEXT(attribute, rest)) {
        if (attribute->rta_type != INET_DIAG_INFO ||
            RTA_PAYLOAD(attribute) < offsetof(tcp_info, tcpi_bytes_received) + sizeof(uint64_t))
          continue;
        uint64_t received = 0;
        memcpy(&received, static_cast<const char*>(RTA_DATA(attribute)) + offsetof(tcp_info, tcpi_bytes_received),
               sizeof received);
        return received - std::min<uint64_t>(received, message->idiag_rqueue);
      }
    }
    if (n > 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{endFd, POLLIN, 0};
    poll(&p, 1, int(std::min<int64_t>(left, 20)));
  }
}

// The connection of one device to the emulator's data port.
//
// A printer takes a write when it has read the bytes, not when they sit in a socket buffer on
// their way: what the printer has taken is what has left this end's socket (acknowledged) less
// what waits unread in the printer's socket. This end is looked at first, so the figure never
// overstates: bytes acknowledged later can only have been read later.
//
// Bytes go into the socket only as far as the printer's end can accept them at once (its
// advertised window), so that nothing waits in this end's socket: a write that ends early (a
// cancel, a time-out, an unplug) cannot take bytes back once they are there, and they would
// reach the printer after the write had reported them unsent. Such a write counts what the
// printer's end has accepted, which the printer reads when it reads on; a resend from the count
// then neither repeats nor skips a byte.
//
// A printer that hangs up with bytes unread resets the link and drops them; what it had read by
// then may be more than the last look saw. The kernel tells of the printer's socket as it
// destroys it: the count then is what it read, exactly.
struct DataLink {
  std::mutex lock;
  std::mutex writeLock;  // one write at a time, so each knows where its bytes start
  int fd = -1;
  int diagFd = -1;       // socket diagnostics; -1 when the kernel offers none
  int endFd = -1;        // hears of the end of the printer's socket; -1 when it cannot
  bool failed = false;
  uint16_t port = 0;
  uint16_t localPort = 0;
  uint64_t sent = 0;    // bytes put into the socket since it connected
  uint64_t taken = 0;   // of them, what the printer has read
  std::string pendingReply;  // bytes already taken from the socket by a probe

  ~DataLink() {
    if (fd >= 0) close(fd);
    if (diagFd >= 0) close(diagFd);
    if (endFd >= 0) close(endFd);
  }
  bool Connected() {
    if (fd < 0 && !failed && port) {
      fd = ConnectLoopback(port);
      failed = fd < 0;
      sockaddr_in local{};
      socklen_t length = sizeof local;
      if (fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        localPort = ntohs(local.sin_port);
        diagFd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        // A kernel that cannot answer for this very connection offers nothing to go by.
        if (diagFd >= 0 && !UnreadAt(diagFd, localPort, port)) {
          close(diagFd);
          diagFd = -1;
        }
        if (diagFd >= 0) endFd = ListenForEnd(port, localPort);
      }
    }
    return fd >= 0;
  }
  // Brings `taken` up to date; false when the printer's end of the connection is gone.
  bool UpdateTaken() {
    int unacknowledged = 0;
    if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0) return false;
    const uint64_t acknowledged = sent - std::min<uint64_t>(sent, uint64_t(unacknowledged));
    uint64_t unread = 0;
    if (diagFd >= 0) {
      std::optional<uint32_t> peer = UnreadAt(diagFd, port, localPort);
      if (!peer) return false;
      unread = *peer;
    }
    taken = std::max(taken, acknowledged - std::min(acknowledged, unread));
    return true;
  }
  // The link is lost: what the printer had read when its socket ended, if the kernel tells.
  void TakeFinalCount() {
    if (endFd < 0) return;
    if (std::optional<uint64_t> read = ReadAtEnd(endFd, port, localPort, kEndWordMs))
      taken = std::max(taken, std::min(*read, sent));
    close(endFd);
    endFd = -1;
  }
  // What may go into the socket now: the printer's advertised window less what is on its way.
  // A kernel that does not tell the window gets one step at a time, each once the last is
  // acknowledged.
  uint32_t Room(uint32_t unacknowledged) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
        length >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd)
      return info.tcpi_snd_wnd > unacknowledged ? info.tcpi_snd_wnd - unacknowledged : 0;
    return unacknowledged ? 0 : kStepBytes;
  }
  // The end of a write cut short, under `guard` (held on entry and return): what was sent is on
  // its way to the printer's socket and lands there at once; once it has, every byte sent has
  // been accepted. A link whose bytes do not land in time is reset, so that they never arrive.
  // The bytes of this write that the printer's end accepted.
  uint64_t Settle(std::unique_lock<std::mutex>& guard, uint64_t start) {
    int unacknowledged = 0;
    for (int i = 0; fd >= 0 && i < kSettleLooks; ++i) {
      if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0) break;
      if (unacknowledged == 0) return sent - start;
      guard.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      guard.lock();
    }
    if (fd < 0) return taken > start ? taken - start : 0;
    if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0) unacknowledged = 0;
    const uint64_t accepted = sent - std::min<uint64_t>(sent, uint64_t(unacknowledged));
    linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd);
    fd = -1;
    return accepted > start ? accepted - start : 0;
  }
  // Sends the bytes and waits until the printer has read them all: 0 then, or the error that
  // ended the wait, with *done the bytes of this write the printer got: its end accepted them
  // (a cancel, an unplug), or, when the printer reset the link and so dropped what it had not
  // read, it had read them. `check` is asked between looks and ends the wait with its error when
  // it gives one. Without a port the device swallows what it is sent, as a printer without a
  // back channel.
  DWORD Deliver(const void* data, DWORD size, DWORD* done, const std::function<DWORD()>& check) {
    *done = 0;
    std::lock_guard<std::mutex> one(writeLock);
    uint64_t start = 0;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (!port) {
        *done = size;
        return 0;
      }
      if (!Connected()) return ERROR_GEN_FAILURE;
      start = sent;
    }
    const char* bytes = static_cast<const char*>(data);
    DWORD queued = 0;
    auto pause = std::chrono::microseconds(20);
    for (;;) {
      bool lost = false;
      uint64_t now = 0;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (fd < 0) {
          lost = true;
        } else {
          int unacknowledged = 0;
          if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0) lost = true;
          uint32_t room = lost ? 0 : std::min<uint32_t>(Room(uint32_t(unacknowledged)), size - queued);
          while (room > 0) {
            ssize_t n = send(fd, bytes + queued, room, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
              queued += DWORD(n);
              sent += uint64_t(n);
              room -= uint32_t(n);
            } else if (n < 0 && errno == EINTR) {
              continue;
            } else {
              lost = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
              break;
            }
          }
          if (!UpdateTaken()) lost = true;
        }
        if (lost) TakeFinalCount();
        now = taken;
      }
      *done = DWORD(std::min<uint64_t>(now > start ? now - start : 0, size));
      if (*done == size) return 0;
      if (lost) return ERROR_GEN_FAILURE;
      if (DWORD error = check()) {
        std::unique_lock<std::mutex> guard(lock);
        *done = DWORD(std::min<uint64_t>(Settle(guard, start), size));
        return error;
      }
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(1));
    }
  }
  // Bytes that have arrived, without waiting; -1 when the link is lost.
  int Receive(void* buffer, DWORD size) {
    std::lock_guard<std::mutex> guard(lock);
    if (!port || size == 0) return 0;
    if (!pendingReply.empty()) {
      DWORD n = std::min<DWORD>(size, DWORD(pendingReply.size()));
      memcpy(buffer, pendingReply.data(), n);
      pendingReply.erase(0, n);
      return int(n);
    }
    if (!Connected()) return -1;
    ssize_t n = recv(fd, buffer, std::min<DWORD>(size, 1 << 20), MSG_DONTWAIT);
    if (n > 0) return int(n);
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
    return 0;
  }
  bool DataWaiting() {
    std::lock_guard<std::mutex> guard(lock);
    if (!pendingReply.empty()) return true;
    if (!port || !Connected()) return false;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
  }
  void Drop() {
    std::lock_guard<std::mutex> guard(lock);
    if (fd >= 0) close(fd);
    fd = -1;
    failed = true;
  }
};

std::mutex g_linksLock;
std::map<std::string, std::weak_ptr<DataLink>> g_links;

std::shared_ptr<DataLink> LinkFor(const UsbDeviceInfo& info) {
  std::lock_guard<std::mutex> guard(g_linksLock);
  std::shared_ptr<DataLink> link = g_links[info.instance].lock();
  if (!link) {
    link = std::make_shared<DataLink>();
    link->port = info.dataPort;
    g_links[info.instance] = link;
  }
  return link;
}

// The hub tree of one controller: which devices sit below a hub port.
struct PortOccupant {
  enum { Nothing, Hub, Device } what = Nothing;
  UsbDeviceInfo device;  // the device, when it is one
};

PortOccupant OccupantOf(DWORD controller, const std::vector<int>& hub, int port) {
  PortOccupant occupant;
  std::vector<int> path = hub;
  path.push_back(port);
  for (const UsbDeviceInfo& device : ReadUsbDevices()) {
    if (!device.present || device.controller != controller || device.location.size() < path.size() ||
        !std::equal(path.begin(), path.end(), device.location.begin()))
      continue;
    if (device.location.size() == path.size()) {
      occupant.what = PortOccupant::Device;
      occupant.device = device;
      return occupant;
    }
    occupant.what = PortOccupant::Hub;
  }
  return occupant;
}

bool ControllerExists(DWORD controller) {
  for (const UsbDeviceInfo& device : ReadUsbDevices())
    if (device.controller == controller) return true;
  return false;
}

std::string HubName(DWORD controller, const std::vector<int>& path) {
  if (path.empty()) return "ZRKV_ROOT_HUB" + std::to_string(controller);
  std::string name = "ZRKV_HUB" + std::to_string(controller);
  for (int port : path) name += "_" + std::to_string(port);
  return name;
}

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return tolower(static_cast<unsigned char>(x)) == tolower(static_cast<unsigned char>(y));
         });
}

bool IStartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && IEquals(text.substr(0, prefix.size()), prefix);
}

// Copies an answer into the caller's output buffer as far as it fits.
bool Answer(const std::string& bytes, void* out, DWORD outSize, DWORD* returned) {
  DWORD n = std::min<DWORD>(outSize, DWORD(bytes.size()));
  if (n) memcpy(out, bytes.data(), n);
  *returned = n;
  return true;
}

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A name record {u32 index (when named by a port), u32 whole size, UTF-16 name}; a buffer too
// small for the name gets the size it needs and as much as fits.
std::string NameRecord(bool withIndex, ULONG index, const std::string& name) {
  std::u16string wide = Wide(name);
  std::string record;
  const ULONG whole = ULONG((withIndex ? 8 : 4) + (wide.size() + 1) * 2);
  if (withIndex) record.append(reinterpret_cast<const char*>(&index), 4);
  record.append(reinterpret_cast<const char*>(&whole), 4);
  record.append(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * 2);
  return record;
}

// Everything a device handle of the printer does: its description, kept current, and its
// controls' shared checks.
class PrinterDevice {
 public:
  explicit PrinterDevice(UsbDeviceInfo info) : info_(std::move(info)), generation_(UsbDeviceGeneration()) {}

  // The current description; false (ERROR_DEVICE_NOT_CONNECTED) once the printer is unplugged.
  bool Refresh(UsbDeviceInfo* out = nullptr) {
    std::lock_guard<std::mutex> guard(lock_);
    uint64_t generation = UsbDeviceGeneration();
    if (generation != generation_) {
      generation_ = generation;
      auto fresh = ReadUsbDevice(info_.instance);
      if (fresh && fresh->kind == info_.kind)
        info_ = *fresh;
      else
        info_.present = false;
    }
    if (out) *out = info_;
    if (!info_.present || unplugged_) {
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return false;
    }
    return true;
  }

  // A write that ended; the printer of an "unplug after writes" description goes with the last
  // one, between two transfers.
  void CountWrite() {
    std::lock_guard<std::mutex> guard(lock_);
    if (info_.unplugAfterWrites && ++writes_ >= info_.unplugAfterWrites) unplugged_ = true;
  }

  // The shared start of every control: a present device, and a one-time failure when set.
  bool BeginControl(DWORD code, const void* in, DWORD inSize, UsbDeviceInfo* info) {
    if (!Refresh(info)) return false;
    RecordUsbControl(info->instance, code, in, inSize);
    if (info->failOnce && info->failOnce == code) {
      ClearUsbFailOnce(info->instance);
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    return true;
  }

  std::string DeviceId(const UsbDeviceInfo& info) {
    if (info.deviceId) return *info.deviceId;
    if (auto answer = AskControlPort(info.controlPort, "ID")) return *answer;
    return info.controlPort ? std::string() : std::string(kDefaultDeviceId);
  }
  std::optional<uint8_t> Status(const UsbDeviceInfo& info) {
    if (info.statusByte) return info.statusByte;
    if (!info.controlPort) return uint8_t(0x18);
    auto answer = AskControlPort(info.controlPort, "STATUS");
    if (!answer || answer->empty()) return std::nullopt;
    return uint8_t((*answer)[0]);
  }
  void Reset(const UsbDeviceInfo& info) { AskControlPort(info.controlPort, "RESET"); }

 private:
  std::mutex lock_;
  UsbDeviceInfo info_;
  uint64_t generation_;
  DWORD writes_ = 0;
  bool unplugged_ = false;
};

// A printer handle that moves data: the print-class interface, or a vendor pipe.
class PrinterHandle : public FileObject {
 public:
  enum class Role { Interface, VendorControl, OutPipe, InPipe };

  PrinterHandle(UsbDeviceInfo info, Role role)
      : link_(LinkFor(info)), device_(std::move(info)), role_(role) {}
  ~PrinterHandle() override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
      cancelled_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    AbortQueued();
  }

  DWORD FileType() const override { return FILE_TYPE_CHAR; }

  bool Read(void* buffer, DWORD size, DWORD* done, const ULONGLONG*) override {
    return RunNow(false, buffer, size, done);
  }
  bool Write(const void* buffer, DWORD size, DWORD* done, const ULONGLONG*) override {
    return RunNow(true, const_cast<void*>(buffer), size, done);
  }

  bool StartTransfer(bool write, void* buffer, DWORD size, LPOVERLAPPED overlapped, bool* queued) override {
    *queued = true;
    if (!Allowed(write)) return false;
    if (!device_.Refresh()) return false;
    __atomic_store_n(&overlapped->InternalHigh, ULONG_PTR(0), __ATOMIC_RELEASE);
    __atomic_store_n(&overlapped->Internal, ULONG_PTR(STATUS_PENDING), __ATOMIC_RELEASE);
    if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
      queue_.push_back({write, buffer, size, overlapped});
    }
    wake_.notify_all();
    SetLastError(ERROR_IO_PENDING);
    return false;
  }

  // Cancels what is queued and what runs, and returns once they have ended.
  bool CancelPending() override {
    std::unique_lock<std::mutex> guard(lock_);
    cancelled_ = true;
    cancelFlag_.store(true, std::memory_order_release);
    wake_.notify_all();
    idle_.wait(guard, [this] { return queue_.empty() && !running_; });
    cancelled_ = false;
    cancelFlag_.store(false, std::memory_order_release);
    return true;
  }

  bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    *returned = 0;
    UsbDeviceInfo info;
    if (!device_.BeginControl(code, in, inSize, &info)) return false;
    if (role_ == Role::Interface) return PrintClassControl(info, code, in, inSize, out, outSize, returned);
    if (role_ == Role::VendorControl) return VendorControl(info, code, in, inSize, out, outSize, returned);
    return Fail(ERROR_INVALID_FUNCTION);
  }

 private:
  struct Transfer {
    bool write;
    void* buffer;
    DWORD size;
    LPOVERLAPPED overlapped;
  };

  bool Allowed(bool write) {
    if (role_ == Role::VendorControl || (role_ == Role::OutPipe && !write) || (role_ == Role::InPipe && write))
      return Fail(ERROR_INVALID_FUNCTION);
    return true;
  }

  bool RunNow(bool write, void* buffer, DWORD size, DWORD* done) {
    *done = 0;
    if (!Allowed(write)) return false;
    DWORD error = Perform(write, buffer, size, nullptr, done, nullptr);
    if (error) return Fail(error);
    return true;
  }

  // Runs one transfer to its end; returns its Win32 result. `cancelled`, when given, ends it.
  DWORD Perform(bool write, void* buffer, DWORD size, LPOVERLAPPED overlapped, DWORD* done,
                const std::atomic<bool>* cancelled) {
    *done = 0;
    UsbDeviceInfo info;
    if (!device_.Refresh(&info)) return ERROR_DEVICE_NOT_CONNECTED;
    auto stop = [&] { return cancelled && cancelled->load(std::memory_order_acquire); };
    const auto due = Clock::now() + std::chrono::milliseconds(info.latencyMs);
    while (Clock::now() < due || info.stall) {
      if (stop()) return ERROR_OPERATION_ABORTED;
      if (!device_.Refresh(&info)) {
        link_->Drop();
        return ERROR_DEVICE_NOT_CONNECTED;
      }
      if (!cancelled && info.stall) return ERROR_SEM_TIMEOUT;  // a synchronous caller would hang
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (write) {
      // Done when the printer has read it; an unplug or a cancel ends the wait with what it has.
      // The link goes only once the write has counted what the printer got.
      DWORD error = link_->Deliver(buffer, size, done, [&]() -> DWORD {
        if (stop()) return ERROR_OPERATION_ABORTED;
        if (!device_.Refresh(&info)) return ERROR_DEVICE_NOT_CONNECTED;
        return 0;
      });
      if (error == ERROR_DEVICE_NOT_CONNECTED) link_->Drop();
      if (!error) device_.CountWrite();
      return error;
    }
    const DWORD limit = info.shortRead ? std::min(info.shortRead, size) : size;
    for (;;) {
      int n = link_->Receive(buffer, limit);
      if (n < 0) return ERROR_GEN_FAILURE;
      if (n > 0 || limit == 0) {
        *done = DWORD(n);
        return 0;
      }
      // Without a waiter to cancel it, a read of a silent printer ends empty.
      if (!cancelled) return 0;
      if (stop()) return ERROR_OPERATION_ABORTED;
      if (!device_.Refresh(&info)) return ERROR_DEVICE_NOT_CONNECTED;
      if (overlapped) SetOverlappedProgress(overlapped, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  void Work() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      if (cancelled_) {
        AbortQueued();
        idle_.notify_all();
        continue;
      }
      Transfer transfer = queue_.front();
      queue_.pop_front();
      running_ = true;
      guard.unlock();
      DWORD done = 0;
      DWORD error = cancelFlag_.load() ? ERROR_OPERATION_ABORTED
                                       : Perform(transfer.write, transfer.buffer, transfer.size,
                                                 transfer.overlapped, &done, &cancelFlag_);
      CompleteOverlapped(transfer.overlapped, error, done);
      guard.lock();
      running_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  void AbortQueued() {
    for (const Transfer& transfer : queue_) CompleteOverlapped(transfer.overlapped, ERROR_OPERATION_ABORTED, 0);
    queue_.clear();
  }

  bool PrintClassControl(const UsbDeviceInfo& info, DWORD code, const void* in, DWORD inSize, void* out,
                         DWORD outSize, DWORD* returned) {
    switch (code) {
      case IOCTL_PAR_QUERY_DEVICE_ID: {
        std::string id = device_.DeviceId(info);
        if (id.empty()) return Fail(ERROR_GEN_FAILURE);
        return Answer(id, out, outSize, returned);
      }
      case IOCTL_USBPRINT_GET_LPT_STATUS: {
        auto status = device_.Status(info);
        if (!status) return Fail(ERROR_GEN_FAILURE);
        return Answer(std::string(1, char(*status)) + std::string(3, '\0'), out, outSize, returned);
      }
      case IOCTL_USBPRINT_VENDOR_SET_COMMAND:
        return true;
      case IOCTL_USBPRINT_VENDOR_GET_COMMAND: {
        // The request 00 00 00 00 00 00 01 asks whether back-channel data waits.
        static const unsigned char kProbe[7] = {0, 0, 0, 0, 0, 0, 1};
        std::string reply(std::min<DWORD>(outSize, 256), '\0');
        if (inSize == 7 && memcmp(in, kProbe, 7) == 0 && !reply.empty())
          reply[0] = link_->DataWaiting() ? 1 : 0;
        return Answer(reply, out, outSize, returned);
      }
      case IOCTL_USBPRINT_SOFT_RESET:
        device_.Reset(info);
        return true;
      default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
  }

  bool VendorControl(const UsbDeviceInfo& info, DWORD code, const void*, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned) {
    switch (code) {
      case kVendorAbort:
        CancelPipes(info);
        return true;
      case kVendorDeviceId: {
        // A description's own answer is the reply as the driver gives it, length prefix included.
        if (info.deviceId) return Answer(*info.deviceId, out, outSize, returned);
        std::string id = device_.DeviceId(info);
        if (id.empty()) return Fail(ERROR_GEN_FAILURE);
        const size_t whole = std::min<size_t>(id.size() + 2, 0xFFFF);
        std::string reply{char(whole >> 8), char(whole & 0xFF)};
        reply += id.substr(0, whole - 2);
        return Answer(reply, out, outSize, returned);
      }
      case kVendorReset:
        device_.Reset(info);
        return true;
      case kVendorStatus: {
        auto status = device_.Status(info);
        if (!status) return Fail(ERROR_GEN_FAILURE);
        return Answer(std::string(1, char(*status)), out, outSize, returned);
      }
      case kVendorConfig:
        return Answer(info.configDescriptor, out, outSize, returned);
      case kVendorDevice:
        return Answer(info.deviceDescriptor, out, outSize, returned);
      case kVendorTimeout:
        if (inSize < 4) return Fail(ERROR_INVALID_PARAMETER);
        return true;
      case kVendorDataWaiting:
        return Answer(std::string(1, link_->DataWaiting() ? 1 : 0), out, outSize, returned);
      case kVendorRequest:
        if (inSize < 16) return Fail(ERROR_INVALID_PARAMETER);
        return true;
      case kVendorRequestReply:
        if (inSize < 16) return Fail(ERROR_INVALID_PARAMETER);
        return Answer(std::string(outSize, '\0'), out, outSize, returned);
      default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
  }

  static void CancelPipes(const UsbDeviceInfo& info);

  std::shared_ptr<DataLink> link_;
  PrinterDevice device_;
  Role role_;
  std::mutex lock_;
  std::condition_variable wake_, idle_;
  std::deque<Transfer> queue_;
  bool running_ = false, cancelled_ = false, stopping_ = false;
  std::atomic<bool> cancelFlag_{false};
  std::thread worker_;
};

// The open pipes of each vendor device, so that its abort control reaches them.
std::mutex g_pipesLock;
std::multimap<std::string, std::weak_ptr<PrinterHandle>> g_pipes;

void PrinterHandle::CancelPipes(const UsbDeviceInfo& info) {
  std::vector<std::shared_ptr<PrinterHandle>> pipes;
  {
    std::lock_guard<std::mutex> guard(g_pipesLock);
    auto [first, last] = g_pipes.equal_range(info.instance);
    for (auto it = first; it != last;) {
      if (auto pipe = it->second.lock()) {
        pipes.push_back(pipe);
        ++it;
      } else {
        it = g_pipes.erase(it);
      }
    }
  }
  for (auto& pipe : pipes) pipe->CancelPending();
}

// A host controller: it only names its root hub.
class ControllerHandle : public FileObject {
 public:
  explicit ControllerHandle(DWORD controller) : controller_(controller) {}
  DWORD FileType() const override { return FILE_TYPE_CHAR; }
  bool Read(void*, DWORD, DWORD* done, const ULONGLONG*) override {
    *done = 0;
    return Fail(ERROR_INVALID_FUNCTION);
  }
  bool Write(const void*, DWORD, DWORD* done, const ULONGLONG*) override {
    *done = 0;
    return Fail(ERROR_INVALID_FUNCTION);
  }
  bool Control(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD* returned) override {
    *returned = 0;
    if (code != IOCTL_USB_GET_ROOT_HUB_NAME) return Fail(ERROR_INVALID_FUNCTION);
    if (outSize < 4) return Fail(ERROR_INSUFFICIENT_BUFFER);
    return Answer(NameRecord(false, 0, HubName(controller_, {})), out, outSize, returned);
  }

 private:
  DWORD controller_;
};

// A hub, the root hub or one attached to a port: four ports, each empty, a hub or a printer.
class HubHandle : public FileObject {
 public:
  HubHandle(DWORD controller, std::vector<int> path) : controller_(controller), path_(std::move(path)) {}
  DWORD FileType() const override { return FILE_TYPE_CHAR; }
  bool Read(void*, DWORD, DWORD* done, const ULONGLONG*) override {
    *done = 0;
    return Fail(ERROR_INVALID_FUNCTION);
  }
  bool Write(const void*, DWORD, DWORD* done, const ULONGLONG*) override {
    *done = 0;
    return Fail(ERROR_INVALID_FUNCTION);
  }

  bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    *returned = 0;
    if (code == IOCTL_USB_GET_NODE_INFORMATION) {
      USB_NODE_INFORMATION node{};
      node.NodeType = UsbHub;
      node.u.HubInformation.HubDescriptor.bDescriptorLength = 9;
      node.u.HubInformation.HubDescriptor.bDescriptorType = 0x29;
      node.u.HubInformation.HubDescriptor.bNumberOfPorts = kPorts;
      node.u.HubInformation.HubIsBusPowered = path_.empty() ? 0 : 1;
      if (outSize < sizeof node) return Fail(ERROR_INSUFFICIENT_BUFFER);
      return Answer(std::string(reinterpret_cast<const char*>(&node), sizeof node), out, outSize, returned);
    }
    ULONG port = 0;
    if (inSize < 4) return Fail(ERROR_INVALID_PARAMETER);
    memcpy(&port, in, 4);
    if (port < 1 || port > kPorts) return Fail(ERROR_INVALID_PARAMETER);
    PortOccupant occupant = OccupantOf(controller_, path_, int(port));
    if (occupant.what == PortOccupant::Device) {
      PrinterDevice device(occupant.device);
      UsbDeviceInfo info;
      if (!device.BeginControl(code, in, inSize, &info)) return false;
    }
    switch (code) {
      case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION:
        if (outSize < FIELD_OFFSET(USB_NODE_CONNECTION_INFORMATION, PipeList)) return Fail(ERROR_INSUFFICIENT_BUFFER);
        return Answer(ConnectionInformation(port, occupant), out, outSize, returned);
      case IOCTL_USB_GET_NODE_CONNECTION_NAME:
        if (outSize < 8) return Fail(ERROR_INSUFFICIENT_BUFFER);
        return Answer(NameRecord(true, port, occupant.what == PortOccupant::Hub ? HubName(controller_, Below(port)) : ""),
                      out, outSize, returned);
      case IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME: {
        if (outSize < 8) return Fail(ERROR_INSUFFICIENT_BUFFER);
        if (occupant.what == PortOccupant::Nothing) return Fail(ERROR_DEVICE_NOT_CONNECTED);
        std::string key = occupant.what == PortOccupant::Device
                              ? occupant.device.driverKey
                              : "{36fc9e60-c465-11cf-8056-444553540000}\\" + HubName(controller_, Below(port));
        return Answer(NameRecord(true, port, key), out, outSize, returned);
      }
      case IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION: {
        if (inSize < 12 || outSize < 12) return Fail(ERROR_INSUFFICIENT_BUFFER);
        if (occupant.what != PortOccupant::Device) return Fail(ERROR_DEVICE_NOT_CONNECTED);
        USB_DESCRIPTOR_REQUEST request;
        memcpy(&request, in, 12);
        std::string reply(static_cast<const char*>(in), 12);
        const unsigned type = request.SetupPacket.wValue >> 8;
        const std::string& descriptor =
            type == USB_DEVICE_DESCRIPTOR_TYPE ? occupant.device.deviceDescriptor : occupant.device.configDescriptor;
        if (type != USB_DEVICE_DESCRIPTOR_TYPE && type != USB_CONFIGURATION_DESCRIPTOR_TYPE)
          return Fail(ERROR_INVALID_PARAMETER);
        reply += descriptor.substr(0, std::min<size_t>(request.SetupPacket.wLength, outSize - 12));
        return Answer(reply, out, outSize, returned);
      }
      default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
  }

 private:
  static constexpr ULONG kPorts = 4;

  std::vector<int> Below(ULONG port) const {
    std::vector<int> path = path_;
    path.push_back(int(port));
    return path;
  }

  std::string ConnectionInformation(ULONG port, const PortOccupant& occupant) const {
    USB_NODE_CONNECTION_INFORMATION info{};
    info.ConnectionIndex = port;
    std::vector<std::string> endpoints;
    if (occupant.what == PortOccupant::Device) {
      std::string descriptor = occupant.device.deviceDescriptor;
      descriptor.resize(sizeof info.DeviceDescriptor, '\0');
      memcpy(&info.DeviceDescriptor, descriptor.data(), sizeof info.DeviceDescriptor);
      endpoints = UsbEndpoints(occupant.device.configDescriptor);
      info.CurrentConfigurationValue = 1;
      info.DeviceAddress = USHORT(port + 1);
      info.ConnectionStatus = DeviceConnected;
    } else if (occupant.what == PortOccupant::Hub) {
      static const unsigned char kHub[18] = {18, 1, 0, 2, 9, 0, 1, 64, 0x34, 0x12, 0x01, 0x00, 0, 1, 0, 0, 0, 1};
      memcpy(&info.DeviceDescriptor, kHub, 18);
      endpoints.push_back(std::string("\x07\x05\x81\x03\x01\x00\x0C", 7));
      info.CurrentConfigurationValue = 1;
      info.DeviceIsHub = 1;
      info.DeviceAddress = USHORT(port + 1);
      info.ConnectionStatus = DeviceConnected;
    }
    info.NumberOfOpenPipes = ULONG(endpoints.size());
    std::string record(reinterpret_cast<const char*>(&info), FIELD_OFFSET(USB_NODE_CONNECTION_INFORMATION, PipeList));
    for (const std::string& endpoint : endpoints) record += endpoint + std::string(4, '\0');
    return record;
  }

  DWORD controller_;
  std::vector<int> path_;
};

bool ParseNumber(std::string_view text, int* value) {
  if (text.empty() || text.size() > 3) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// "ZRKV_ROOT_HUB<c>" or "ZRKV_HUB<c>_<port>_<port>..."
bool ParseHubName(std::string_view name, DWORD* controller, std::vector<int>* path) {
  int c = 0;
  if (IStartsWith(name, "ZRKV_ROOT_HUB")) {
    if (!ParseNumber(name.substr(13), &c)) return false;
    *controller = DWORD(c);
    path->clear();
    return true;
  }
  if (!IStartsWith(name, "ZRKV_HUB")) return false;
  std::string_view rest = name.substr(8);
  size_t bar = rest.find('_');
  if (bar == std::string_view::npos || !ParseNumber(rest.substr(0, bar), &c)) return false;
  *controller = DWORD(c);
  path->clear();
  rest.remove_prefix(bar + 1);
  while (!rest.empty()) {
    size_t next = rest.find('_');
    int port = 0;
    if (!ParseNumber(rest.substr(0, next), &port) || port < 1) return false;
    path->push_back(port);
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return !path->empty();
}

std::shared_ptr<FileObject> OpenUsbName(std::u16string_view wideName, DWORD, DWORD, DWORD, DWORD) {
  std::string name;
  for (char16_t c : wideName) {
    if (c > 0x7F) return nullptr;
    name += char(c);
  }
  if (IStartsWith(name, "usb#")) {
    for (const UsbDeviceInfo& device : ReadUsbDevices())
      if (device.kind == UsbDeviceKind::PrintClass && IEquals(name, UsbInterfaceName(device))) {
        if (!device.present) break;
        return std::make_shared<PrinterHandle>(device, PrinterHandle::Role::Interface);
      }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  int controller = 0;
  if (IStartsWith(name, "HCD") && ParseNumber(std::string_view(name).substr(3), &controller)) {
    if (ControllerExists(DWORD(controller))) return std::make_shared<ControllerHandle>(DWORD(controller));
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  DWORD hubController = 0;
  std::vector<int> hubPath;
  if (ParseHubName(name, &hubController, &hubPath)) {
    bool exists = hubPath.empty() ? ControllerExists(hubController)
                                  : OccupantOf(hubController, std::vector<int>(hubPath.begin(), hubPath.end() - 1),
                                               hubPath.back())
                                            .what == PortOccupant::Hub;
    if (exists) return std::make_shared<HubHandle>(hubController, hubPath);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // A vendor device "<port>" and its pipes "<port>\PIPEnn".
  std::string_view port = name, pipe;
  if (size_t slash = name.find('\\'); slash != std::string::npos) {
    port = std::string_view(name).substr(0, slash);
    pipe = std::string_view(name).substr(slash + 1);
  }
  for (const UsbDeviceInfo& device : ReadUsbDevices()) {
    if (device.kind != UsbDeviceKind::Vendor || device.vendorPort.empty() || !IEquals(port, device.vendorPort))
      continue;
    if (!device.present) break;
    if (pipe.empty()) return std::make_shared<PrinterHandle>(device, PrinterHandle::Role::VendorControl);
    int number = 0;
    if (!IStartsWith(pipe, "PIPE") || pipe.size() != 6 || !ParseNumber(pipe.substr(4), &number)) break;
    // Pipe n is the endpoint numbered n + 1.
    for (const std::string& endpoint : UsbEndpoints(device.configDescriptor)) {
      const uint8_t address = uint8_t(endpoint[2]);
      if ((address & 0x0F) != number + 1 || (endpoint[3] & 3) != 2) continue;
      auto handle = std::make_shared<PrinterHandle>(
          device, (address & 0x80) ? PrinterHandle::Role::InPipe : PrinterHandle::Role::OutPipe);
      std::lock_guard<std::mutex> guard(g_pipesLock);
      g_pipes.emplace(device.instance, handle);
      return handle;
    }
    break;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

const bool g_registered = (RegisterDeviceOpener(OpenUsbName), true);

}  // namespace
}  // namespace zrkv
