// The printer emulator: listeners, the dialogue answers, faults and per-connection reports.
#include "printer_emulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/ioctl.h>
#include <linux/sockios.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "job_decoder.h"

namespace zrkv_emulator {

namespace {

// Plays a printer on two loopback ports: one takes jobs and answers PJL status queries, the other
// answers short control requests. Each data connection has a worker running Serve, which reads,
// applies the faults and scans for dialogue lines, and a sender thread running SendLoop, which
// writes the answers that Queue hands over. lock_ guards the state, faults, reports and connection
// list, while each connection's sendLock guards its queue; the two are not held together. Serve
// ends by joining its sender, judging the job and marking the report closed, which wakes
// WaitForClosed. Stop joins the acceptors before the workers.
const std::string kUel = "\x1B%-12345X";

// The attribute lets the compiler check the arguments against the format; it stands on a separate
// declaration because GCC does not accept it there on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length it wanted, which can exceed the buffer, so longer text is cut to
  // 2047 characters and an error gives an empty string.
  return std::string(buffer, n < 0 ? 0 : size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
}

std::string StatusBody(const PrinterState& s) {
  // The code is padded to five digits, so 123 becomes 00123, and the form feed marks the end of
  // the record.
  return Format("CODE=%05u\r\nDISPLAY=\"%s\"\r\nONLINE=%s\r\n\f", s.code, s.display.c_str(),
                s.online ? "TRUE" : "FALSE");
}

// The match is exact, so the caller removes the line ending first. Any other line beginning with
// "@" counts as part of a job.
bool IsDialogueLine(const std::string& line) {
  static const char* const kLines[] = {"@PJL USTATUS DEVICE=ON", "@PJL USTATUS ZORDEVICE=ON", "@PJL INFO STATUS",
                                       "@PJL INFO ZORSTATUS",    "@PJL INFO CONFIG",          "@PJL INFO MEMORY",
                                       "@PJL DINQUIRE ZORXFERADJUSTDCS"};
  for (const char* l : kLines)
    if (line == l) return true;
  return false;
}

// Port 0 lets the system choose a free port, which is why the port really bound is read back.
// Returns -1 with nothing left open on failure.
int Listen(uint16_t port, uint16_t* bound, int receiveBuffer = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // Allows a port to be bound again while connections of an earlier run still linger on it.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Set before listen, so that the accepted connections get it from their start.
  if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *bound = ntohs(a.sin_port);
  return fd;
}

// Waits for a connection, looking at the stop flag every 50 ms.
int AcceptOne(int fd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept goes back to waiting, so -1 is returned only once the stop flag is set.
      if (c >= 0) return c;
    }
  }
  return -1;
}

// Sends everything unless `quit` comes first (a connection that ends while the host reads nothing).
void SendAll(int fd, const std::string& bytes, const std::atomic<bool>* quit = nullptr) {
  size_t at = 0;
  while (at < bytes.size()) {
    if (quit && *quit) return;
    // A full socket gives EAGAIN instead of blocking, so quit is looked at again at least every 50
    // ms. MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE.
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 50);
      continue;
    }
    if (n <= 0) return;
    at += size_t(n);
  }
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The host reset the connection (it gave up on the job).
bool HostReset(int fd) {
  pollfd p{fd, 0, 0};
  // poll reports POLLERR and POLLHUP even when no events are asked for, so unread data does not
  // count as a reset.
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP));
}

}  // namespace

using Clock = std::chrono::steady_clock;

// Shared by the connection list, the worker and the sender, so it outlives both threads and its
// report can still be read afterwards. The parser fields belong to Serve; unsolicited and the
// report are also read by other threads and are changed under lock_.
struct PrinterEmulator::Connection {
  int fd = -1;
  // The answers waiting for the sender thread, and what tells it to end.
  std::mutex sendLock;
  std::condition_variable sendWake;
  std::vector<std::string> outgoing;
  bool ending = false;
  // Atomic because SendAll reads it in the middle of a send, without sendLock.
  std::atomic<bool> quit{false};
  std::thread sender;
  // Parser state: every byte so far, how far it is scanned, and the leading status blocks.
  std::string all;
  size_t scan = 0;
  bool inBlock = false;
  bool blockIsStatus = true;
  int blockLines = 0;
  // True while nothing but status dialogue has come; it does not become true again on this
  // connection.
  bool leading = true;
  // Bytes before this offset are the opening status dialogue, and the bytes from it on are the
  // job.
  size_t headerEnd = 0;
  // 0 for no unsolicited status, 1 for the DEVICE form and 2 for the ZORDEVICE form.
  int unsolicited = 0;
  ConnectionReport report;
};

uint32_t PrinterEmulator::Crc32(uint32_t crc, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Inverting at the start and the end lets a result be passed back in to continue: the CRC of
  // "ab" carried on over "c" equals the CRC of "abc" done at once. The first call starts from 0.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= p[i];
    // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, which
    // replaces a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string PrinterEmulator::UnsolicitedBlock(const PrinterState& state, int mode) {
  return std::string(mode == 2 ? "@PJL USTATUS ZORDEVICE\r\n" : "@PJL USTATUS DEVICE\r\n") + StatusBody(state);
}

std::string PrinterEmulator::Answer(const std::string& line, const PrinterState& s, int) {
  if (line == "@PJL INFO STATUS") return "@PJL INFO STATUS\r\n" + StatusBody(s);
  if (line == "@PJL INFO ZORSTATUS") return "@PJL INFO ZORSTATUS\r\n" + StatusBody(s);
  if (line == "@PJL INFO CONFIG") return Format("@PJL INFO CONFIG\r\nMEMORY=%u\r\n\f", s.installedMemory);
  if (line == "@PJL INFO MEMORY")
    return Format("@PJL INFO MEMORY\r\nTOTAL=%u\r\nLARGEST=%u\r\n\f", s.availableMemory, s.largestBlock);
  if (line == "@PJL DINQUIRE ZORXFERADJUSTDCS")
    return "@PJL DINQUIRE ZORXFERADJUSTDCS\r\n" + s.adjustDcs + "\r\n\f";
  // The USTATUS lines end up here: they switch a mode on but get no direct answer.
  return "";
}

PrinterEmulator::PrinterEmulator() = default;

// A std::thread that is still joinable when it is destroyed ends the program, so the threads are
// joined here.
PrinterEmulator::~PrinterEmulator() { Stop(); }

bool PrinterEmulator::Start(uint16_t dataPort, uint16_t controlPort) {
  dataFd_ = Listen(dataPort, &dataPort_, receiveBuffer_);
  controlFd_ = Listen(controlPort, &controlPort_);
  // When one port fails, Stop closes the other; no thread has been started yet.
  if (dataFd_ < 0 || controlFd_ < 0) {
    Stop();
    return false;
  }
  stop_ = false;
  dataThread_ = std::thread([this] { AcceptData(); });
  controlThread_ = std::thread([this] { AcceptControl(); });
  return true;
}

void PrinterEmulator::Stop() {
  stop_ = true;
  // The acceptors end first, so no worker can be added after the list is taken. The workers are
  // joined without lock_, because Serve needs that lock to finish. The connections stay in place,
  // so Reports still works after Stop.
  if (dataThread_.joinable()) dataThread_.join();
  if (controlThread_.joinable()) controlThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(lock_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  if (dataFd_ >= 0) close(dataFd_);
  if (controlFd_ >= 0) close(controlFd_);
  dataFd_ = controlFd_ = -1;
}

void PrinterEmulator::SetState(const PrinterState& state) {
  std::vector<std::shared_ptr<Connection>> listeners;
  Faults faults;
  {
    std::lock_guard<std::mutex> g(lock_);
    state_ = state;
    faults = faults_;
    // The listeners are copied so that queuing happens after lock_ is released; the shared
    // pointers keep the connections alive meanwhile.
    for (auto& c : connections_)
      if (c->unsolicited && !c->report.closed) listeners.push_back(c);
  }
  // With silence set the new state is stored, but no listener hears of it.
  if (faults.silence) return;
  for (auto& c : listeners) Queue(*c, UnsolicitedBlock(state, c->unsolicited));
}

PrinterState PrinterEmulator::state() const {
  std::lock_guard<std::mutex> g(lock_);
  return state_;
}

void PrinterEmulator::SetFaults(const Faults& faults) {
  std::lock_guard<std::mutex> g(lock_);
  // Running connections copy the faults on each turn of their loops, so a change takes effect
  // without a reconnect.
  faults_ = faults;
}

std::vector<ConnectionReport> PrinterEmulator::Reports() const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<ConnectionReport> out;
  for (auto& c : connections_) out.push_back(c->report);
  return out;
}

bool PrinterEmulator::WaitForClosed(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> g(lock_);
  // The condition is tested before waiting, so connections that have already closed count. The
  // result is false when the time runs out first.
  return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    size_t closed = 0;
    for (auto& c : connections_) closed += c->report.closed;
    return closed >= count;
  });
}

std::vector<std::string> PrinterEmulator::ControlRequests() const {
  std::lock_guard<std::mutex> g(lock_);
  return controlRequests_;
}

void PrinterEmulator::Queue(Connection& c, const std::string& answer) {
  if (answer.empty()) return;
  std::lock_guard<std::mutex> g(c.sendLock);
  c.outgoing.push_back(answer);
  c.sendWake.notify_all();
}

// The faults build on each other: the form feed is removed first, then garbage is put in front.
// Dripping takes precedence over splitting when both are set.
void PrinterEmulator::Transmit(Connection& c, const std::string& answer, const Faults& faults) {
  if (faults.silence || answer.empty()) return;
  std::string bytes = answer;
  if (faults.noFormFeed && !bytes.empty() && bytes.back() == '\f') bytes.pop_back();
  if (faults.garbage) bytes = std::string("\x01\x7F garbage \xFE\r\n", 15) + bytes;
  if (faults.dripMs) {
    // Sends four bytes at a time with a pause before each further piece, so a 10-byte answer goes
    // out as 4, 4 and 2.
    for (size_t at = 0; at < bytes.size() && !stop_; at += 4) {
      if (at) std::this_thread::sleep_for(std::chrono::milliseconds(faults.dripMs));
      SendAll(c.fd, bytes.substr(at, 4), &c.quit);
    }
  } else if (faults.split && bytes.size() > 1) {
    SendAll(c.fd, bytes.substr(0, bytes.size() / 2), &c.quit);
    // The pause makes it likely that the host gets the two halves in separate reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SendAll(c.fd, bytes.substr(bytes.size() / 2), &c.quit);
  } else {
    SendAll(c.fd, bytes, &c.quit);
  }
}

// The connection's sender: its queued answers in order, and the unsolicited status blocks of the
// status interval. A block of the interval is left out while the host has not read the last ones
// (as a printer keeps only its newest state), so that a host that reads nothing cannot stop the
// printer from reading its data.
void PrinterEmulator::SendLoop(std::shared_ptr<Connection> c) {
  Clock::time_point nextStatus = Clock::now();
  for (;;) {
    std::vector<std::string> batch;
    Faults faults;
    int unsolicited = 0;
    PrinterState state;
    {
      std::lock_guard<std::mutex> g(lock_);
      faults = faults_;
      unsolicited = c->unsolicited;
      state = state_;
    }
    {
      std::unique_lock<std::mutex> g(c->sendLock);
      // Without a status interval the sender still wakes every 50 ms, so that newly set faults or
      // a newly requested status mode are noticed.
      auto wake = faults.statusIntervalMs && unsolicited ? nextStatus : Clock::now() + std::chrono::milliseconds(50);
      c->sendWake.wait_until(g, wake, [&] { return c->ending || !c->outgoing.empty(); });
      // Answers still queued when the connection ends are dropped.
      if (c->ending) return;
      // Taking the whole queue lets the slow sending run without sendLock, so Queue does not wait
      // for the socket.
      batch.swap(c->outgoing);
    }
    for (const std::string& answer : batch) Transmit(*c, answer, faults);
    if (faults.statusIntervalMs && unsolicited && Clock::now() >= nextStatus) {
      // Counted from now and not from the last due time, so a late sender does not catch up with a
      // burst of blocks. The time moves on even when the block is left out.
      nextStatus = Clock::now() + std::chrono::milliseconds(faults.statusIntervalMs);
      int unsent = 0, room = 0;
      socklen_t len = sizeof room;
      // SIOCOUTQ gives the bytes still in the send queue. With a send buffer of 16384, a block is
      // left out once 8192 or more are waiting.
      getsockopt(c->fd, SOL_SOCKET, SO_SNDBUF, &room, &len);
      if (ioctl(c->fd, SIOCOUTQ, &unsent) == 0 && unsent < room / 2)
        Transmit(*c, UnsolicitedBlock(state, unsolicited), faults);
    }
  }
}

void PrinterEmulator::AcceptData() {
  for (;;) {
    int fd = AcceptOne(dataFd_, stop_);
    if (fd < 0) return;
    int one = 1;
    // Without this, the small pieces of a dripped or split answer could be held back and joined
    // into one segment.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    // Connection and worker are added under one lock, and the new worker's Serve waits at that
    // lock before it reads.
    std::lock_guard<std::mutex> g(lock_);
    connections_.push_back(c);
    workers_.emplace_back([this, c] {
      // The sender is started by the worker itself, so it is in place before Serve can reach the
      // join at its end.
      c->sender = std::thread([this, c] { SendLoop(c); });
      Serve(c);
    });
  }
}

void PrinterEmulator::AcceptControl() {
  for (;;) {
    // Requests are served one after another on this thread, so a slow one holds up those behind
    // it.
    int fd = AcceptOne(controlFd_, stop_);
    if (fd < 0) return;
    if (unplugged_) {  // nothing there to answer
      close(fd);
      continue;
    }
    // Busy with the job it just got: the request waits (and the host may give up on it).
    while (!stop_ && NowMs() < controlBusyUntil_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string request;
    char ch;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The request ends at a newline, at 64 characters, when the host closes, or after two seconds.
    // Whatever has come by then is taken as the request.
    while (request.size() < 64 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      if (recv(fd, &ch, 1, 0) != 1 || ch == '\n') break;
      request += ch;
    }
    PrinterState s;
    uint64_t received = 0, closed = 0;
    {
      std::lock_guard<std::mutex> g(lock_);
      controlRequests_.push_back(request);
      s = state_;
      // BYTES and CLOSED add up all connections since the emulator was created, including finished
      // ones.
      for (auto& c : connections_) {
        received += c->report.bytes;
        closed += c->report.closed;
      }
    }
    // An unknown request is recorded but gets no bytes back, only the close below.
    if (request == "ID")
      SendAll(fd, s.deviceId);
    else if (request == "STATUS")
      SendAll(fd, std::string(1, char(s.statusByte)));
    else if (request == "BYTES")
      SendAll(fd, std::to_string(received));
    else if (request == "CLOSED")
      SendAll(fd, std::to_string(closed));
    close(fd);
  }
}

// Each turn copies the faults, acts on those now due, limits the next read so that it stops
// exactly at the nearest byte threshold, and then reads and scans. The break that leaves the loop
// decides between an orderly close and a reset.
void PrinterEmulator::Serve(std::shared_ptr<Connection> c) {
  char buffer[65536];
  const Clock::time_point start = Clock::now();
  Clock::time_point stallEnd{};
  uint32_t stallRestore = 0;  // the code the printer had before a stall that changed it ...
  bool stallSaid = false;     // ... while that stall lasts
  bool stalled = false, reset = false, rateLifted = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Only the sending side is closed: the host sees the end of the stream at once, while its data
    // is still read.
    if (faults_.finAtConnect) shutdown(c->fd, SHUT_WR);
  }
  for (;;) {
    Faults faults;
    {
      std::lock_guard<std::mutex> g(lock_);
      faults = faults_;
    }
    if (stop_) break;
    // Read without lock_ because this thread is the only one that changes the byte count.
    if (faults.finAfter && c->report.bytes >= faults.finAfter) {
      // The printer is done with the job as far as it is concerned: it says so, leaves what
      // else comes unread, and closes a second later.
      shutdown(c->fd, SHUT_WR);
      // With no time set, 1000 ms makes 100 waits of 10 ms, which end early on Stop or when the
      // host is gone.
      const uint32_t closeMs = faults.finCloseMs ? faults.finCloseMs : 1000;
      for (uint32_t i = 0; i < closeMs / 10 && !stop_ && !HostReset(c->fd); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      break;
    }
    if (faults.stallMs && !stalled && c->report.bytes >= faults.stallAfter) {
      // Stays true after the stall is over, so a connection stalls once.
      stalled = true;
      stallEnd = Clock::now() + std::chrono::milliseconds(faults.stallMs);
      // Out of paper or jammed: it says so (unsolicited too) for as long as it takes nothing.
      if (faults.stallCode) {
        PrinterState s = state();
        stallRestore = s.code;
        stallSaid = true;
        s.code = faults.stallCode;
        // Codes 40051 to 40999 show a paper jam, and other stall codes show a request for paper.
        s.display = faults.stallCode >= 40051 && faults.stallCode < 41000 ? "PAPER JAM" : "LOAD PAPER";
        SetState(s);
      }
    }
    if (stalled && faults.stallReset && Clock::now() >= stallEnd) {
      // The control port stops answering too, as if the whole device had lost its cable.
      unplugged_ = true;
      reset = true;
      break;
    }
    if (stallSaid && Clock::now() >= stallEnd) {
      // Refilled, cleared: ready again before it reads on.
      PrinterState s = state();
      s.code = stallRestore;
      s.display = "READY";
      stallSaid = false;
      SetState(s);
    }
    if (faults.stall || (stalled && Clock::now() < stallEnd)) {
      // A printer that reads nothing still sees the host give up on the connection.
      if (HostReset(c->fd)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Each threshold below shortens the read. With disconnectAfter at 100000 and 65536 bytes
    // taken, at most 34464 more are read.
    size_t want = sizeof buffer;
    if (faults.disconnectAfter) {
      if (c->report.bytes >= faults.disconnectAfter) break;
      want = std::min<size_t>(want, faults.disconnectAfter - c->report.bytes);
    }
    // The check above has already left the loop when the threshold is reached, so the difference
    // cannot wrap below zero.
    if (faults.finAfter) want = std::min<size_t>(want, faults.finAfter - c->report.bytes);
    if (faults.resetAfter) {
      if (c->report.bytes >= faults.resetAfter) {
        reset = true;
        break;
      }
      want = std::min<size_t>(want, faults.resetAfter - c->report.bytes);
    }
    if (faults.unplugAfter) {
      if (c->report.bytes >= faults.unplugAfter) {
        unplugged_ = true;
        reset = true;
        break;
      }
      want = std::min<size_t>(want, faults.unplugAfter - c->report.bytes);
    }
    if (faults.stallMs && !stalled && faults.stallAfter > c->report.bytes)
      want = std::min<size_t>(want, faults.stallAfter - c->report.bytes);
    // Once the named file exists, the rate stays lifted for the rest of this connection, even if
    // the file goes away again.
    if (faults.readRate && !rateLifted && !faults.rateUntil.empty() && access(faults.rateUntil.c_str(), F_OK) == 0)
      rateLifted = true;
    if (faults.readRate && !rateLifted) {
      // What the rate allows since the connection opened, taken in steps of at most 10 ms.
      double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      // The stall is taken out of the elapsed time; otherwise the rate would allow a burst
      // afterwards to make up for it.
      if (stalled) seconds -= faults.stallMs / 1000.0;
      double allowed = seconds * double(faults.readRate) - double(c->report.bytes);
      // At 50000 bytes a second the step is 500 bytes. If one second has passed and 49800 bytes
      // were taken, only 200 are allowed now.
      size_t step = std::max<size_t>(1, size_t(faults.readRate / 100));
      // The allowance can be negative, and it must be at least 1 before it is converted to an
      // unsigned size.
      if (allowed < 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      want = std::min({want, size_t(allowed), step});
    }
    pollfd p{c->fd, POLLIN, 0};
    // The short timeout brings the loop back to look at the stop flag and the faults while the
    // host sends nothing.
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(c->fd, buffer, want, 0);
    if (n <= 0) break;
    // Answers are collected under lock_ and queued after it is released.
    std::vector<std::string> answers;
    {
      std::lock_guard<std::mutex> g(lock_);
      c->report.bytes += uint64_t(n);
      c->report.checksum = Crc32(c->report.checksum, buffer, size_t(n));
      c->all.append(buffer, size_t(n));
      // Scan what arrived for dialogue blocks.
      for (;;) {
        std::string& all = c->all;
        if (!c->inBlock) {
          size_t uel = all.find(kUel, c->scan);
          if (uel == std::string::npos) {
            // The last nine bytes are kept for the next search, because a UEL may be split between
            // two reads.
            if (all.size() > c->scan + kUel.size()) c->scan = all.size() - kUel.size();
            // The opening dialogue is over as soon as the byte after it is not an escape.
            if (c->leading && all.size() > c->headerEnd && all.compare(c->headerEnd, 1, "\x1B") != 0)
              c->leading = false;
            break;
          }
          // Data stood before this UEL, so it no longer belongs to the opening dialogue.
          if (c->leading && uel != c->headerEnd) c->leading = false;
          c->inBlock = true;
          c->blockIsStatus = true;
          c->blockLines = 0;
          c->scan = uel + kUel.size();
          continue;
        }
        // The rest could be the beginning of a UEL, so more bytes are needed to decide. An empty
        // rest matches as well, which keeps the character access below inside the text.
        if (all.size() - c->scan < kUel.size() && kUel.compare(0, all.size() - c->scan, all, c->scan) == 0) break;
        if (all.compare(c->scan, kUel.size(), kUel) == 0) {
          // A UEL ends the block, and what follows it is PJL again (another block) until data
          // comes: a query that follows a block without data between is answered too.
          c->scan += kUel.size();
          // Moves the job's start past a block of status lines. A UEL that follows directly has no
          // lines before it and does not move the start, so a job keeps its own opening UEL.
          if (c->leading && c->blockIsStatus && c->blockLines) c->headerEnd = c->scan;
          c->blockIsStatus = true;
          c->blockLines = 0;
          continue;
        }
        if (all[c->scan] == '@') {
          size_t lf = all.find('\n', c->scan);
          // The line has not come completely; scan stays at its start until the next read.
          if (lf == std::string::npos) break;
          std::string line = all.substr(c->scan, lf - c->scan);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          c->scan = lf + 1;
          ++c->blockLines;
          if (!IsDialogueLine(line)) {
            c->blockIsStatus = false;
            c->leading = false;
            continue;
          }
          if (c->leading) c->report.dialogue.push_back(line);
          if (!c->leading) c->report.trailing.push_back(line);
          // The line is recorded as trailing but neither answered nor allowed to turn on
          // unsolicited status.
          if (!c->leading && faults.noPjlAfterJob) continue;
          if (line == "@PJL USTATUS DEVICE=ON") c->unsolicited = 1;
          if (line == "@PJL USTATUS ZORDEVICE=ON") c->unsolicited = 2;
          // Uses state_ directly, since lock_ is already held and state() would try to take it
          // again.
          std::string answer = Answer(line, state_, c->unsolicited);
          if (!answer.empty()) answers.push_back(answer);
          continue;
        }
        // scan is not moved, so the search for the next UEL starts at this byte.
        c->inBlock = false;  // printer data, not a dialogue
        c->blockIsStatus = false;
        c->leading = false;
      }
    }
    for (const std::string& a : answers) {
      std::string bytes = a;
      // The extra block and the answer go out as one entry, so the host finds two records where it
      // expects one.
      if (faults.multiRecord) bytes = UnsolicitedBlock(PrinterState{}, 1) + bytes;
      Queue(*c, bytes);
    }
  }
  if (reset) {
    // An abortive close: the host's next read or write meets ECONNRESET.
    linger abort{1, 0};
    // Lingering for zero seconds makes the close below discard unsent data and send a reset.
    setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  } else {
    shutdown(c->fd, SHUT_RDWR);
  }
  {
    std::lock_guard<std::mutex> g(c->sendLock);
    // Set under sendLock so that the sender cannot miss the wake between testing its condition and
    // going to sleep; quit also breaks off a send in progress.
    c->ending = true;
    c->quit = true;
    c->sendWake.notify_all();
  }
  // The sender must be gone before the descriptor is closed, because the system may give the same
  // number to a new connection.
  if (c->sender.joinable()) c->sender.join();
  std::lock_guard<std::mutex> g(lock_);
  // Set before the report is marked closed, so whoever waited for the close finds the control port
  // already busy.
  if (faults_.controlBusyMs) controlBusyUntil_ = NowMs() + faults_.controlBusyMs;
  close(c->fd);
  c->report.reset = reset;
  c->report.headerBytes = c->all.substr(0, c->headerEnd);
  c->report.job = c->all.substr(c->headerEnd);
  const std::string& job = c->report.job;
  // The job counts as PJL only when "@PJL" follows the opening UEL directly and a language is
  // entered somewhere; everything else is reported as raw.
  if (job.compare(0, kUel.size() + 4, kUel + "@PJL") == 0 && job.find("ENTER LANGUAGE") != std::string::npos) {
    zrkvjob::DecodedJob decoded;
    zrkvjob::DecodeError error;
    c->report.verdict =
        zrkvjob::DecodeJob(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(job.data()), job.size()),
                                   &decoded, &error)
            ? "decoded"
            : "error: " + error.message;
  } else {
    c->report.verdict = "raw";
  }
  // Set under the same lock as the fields above, so a reader who sees closed also sees the final
  // job and verdict.
  c->report.closed = true;
  changed_.notify_all();
}

}  // namespace zrkv_emulator
