// The printer emulator over real loopback sockets: each answer byte for byte, unsolicited
// status, the control port, the job report, and every fault.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "printer_emulator.h"

namespace {

using zrkv_emulator::Faults;
using zrkv_emulator::PrinterEmulator;
using zrkv_emulator::PrinterState;

// Nine bytes: the escape character and eight printable ones. The hex escape ends at the percent
// sign, which is no hex digit. The byte totals further down count these nine for each UEL.
const std::string kUel = "\x1B%-12345X";

// The caller owns the returned descriptor and must close it. A failed connect is recorded with
// EXPECT because gtest's ASSERT macros need a function returning void, so the test runs on after
// it.
int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// A failed ASSERT here leaves only this helper; the calling test goes on. A short send counts as a
// failure too.
void Send(int fd, const std::string& bytes) { ASSERT_EQ(send(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }

// Reads until `expected` bytes came or nothing more arrives for `quietMs`.
std::string Receive(int fd, size_t expected, int quietMs = 300) {
  // With `expected` 0 the loop is never entered and the socket is not looked at. To show that
  // nothing comes, a caller has to ask for at least one byte.
  std::string got;
  char buffer[4096];
  while (got.size() < expected) {
    pollfd p{fd, POLLIN, 0};
    // The time-out starts anew for each chunk, so `quietMs` limits the gap between chunks and not
    // the whole wait.
    if (poll(&p, 1, quietMs) <= 0) break;
    // Takes whatever is there, up to 4096 bytes, so the result can be longer than `expected`.
    // Surplus bytes then show up in the caller's comparison.
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // An orderly close (0) and an error such as a reset (-1) both end the reading, and the bytes
    // received until then are still returned.
    if (n <= 0) break;
    got.append(buffer, size_t(n));
  }
  return got;
}

std::string Ask(uint16_t port, const std::string& request) {
  int fd = Connect(port);
  Send(fd, request + "\n");
  // One mebibyte is far more than the answers tested here, so reading ends when the printer closes
  // the connection or after 300 ms of quiet.
  std::string answer = Receive(fd, 1 << 20);
  close(fd);
  return answer;
}

// Each test gets a fresh fixture and so its own printer on free ports. Connection counts and
// reports start from zero in each test and add up within it.
class Emulator : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(printer_.Start()); }
  PrinterEmulator printer_;
};

TEST_F(Emulator, AnswersEachDialogueLineExactly) {
  PrinterState s;
  s.code = 10023;
  s.display = "PROCESSING";
  printer_.SetState(s);
  struct Case {
    std::string request, answer;
  } cases[] = {
      {"@PJL INFO STATUS\r\n", "@PJL INFO STATUS\r\nCODE=10023\r\nDISPLAY=\"PROCESSING\"\r\nONLINE=TRUE\r\n\f"},
      {"@PJL INFO ZORSTATUS\r\n", "@PJL INFO ZORSTATUS\r\nCODE=10023\r\nDISPLAY=\"PROCESSING\"\r\nONLINE=TRUE\r\n\f"},
      {"@PJL INFO CONFIG\r\n", "@PJL INFO CONFIG\r\nMEMORY=67108864\r\n\f"},
      {"@PJL INFO MEMORY\r\n", "@PJL INFO MEMORY\r\nTOTAL=50331648\r\nLARGEST=33554432\r\n\f"},
      {"@PJL DINQUIRE ZORXFERADJUSTDCS\r\n", "@PJL DINQUIRE ZORXFERADJUSTDCS\r\n1,2.3 4\r\n\f"},
      {"@PJL USTATUS DEVICE=ON\n", ""},
  };
  for (const Case& c : cases) {
    int fd = Connect(printer_.dataPort());
    // The second UEL closes the dialogue block, so nothing of these connections counts as job
    // data.
    Send(fd, kUel + c.request + kUel);
    EXPECT_EQ(Receive(fd, c.answer.size()), c.answer) << c.request;
    close(fd);
  }
  // The status header of header mode 1 with the inquiry: two answers, in order.
  int fd = Connect(printer_.dataPort());
  // The first line ends in a bare LF and the others in CR LF; both forms must be understood. "JOB"
  // follows the closing UEL and is therefore job data.
  Send(fd, kUel + "@PJL USTATUS DEVICE=ON\n@PJL INFO STATUS\r\n@PJL DINQUIRE ZORXFERADJUSTDCS\r\n" + kUel + "JOB");
  // Cases 0 and 4 are the status and the DINQUIRE answers, so reordering the table breaks this.
  // The USTATUS line adds no answer of its own.
  std::string both = cases[0].answer + cases[4].answer;
  EXPECT_EQ(Receive(fd, both.size()), both);
  // Unsolicited status once it is on.
  s.code = 40021;
  s.display = "CLOSE DOOR";
  s.online = false;
  // The connection must still be open here, since the block goes out on it without a request.
  printer_.SetState(s);
  std::string block = "@PJL USTATUS DEVICE\r\nCODE=40021\r\nDISPLAY=\"CLOSE DOOR\"\r\nONLINE=FALSE\r\n\f";
  EXPECT_EQ(Receive(fd, block.size()), block);
  close(fd);
  // Six connections from the table and this one make seven. Waiting first matters because the
  // verdict and totals are checked for a finished connection.
  ASSERT_TRUE(printer_.WaitForClosed(7, 5000));
  auto reports = printer_.Reports();
  ASSERT_EQ(reports.size(), 7u);
  const auto& last = reports.back();
  EXPECT_EQ(last.job, "JOB");
  EXPECT_EQ(last.verdict, "raw");
  ASSERT_EQ(last.dialogue.size(), 3u);
  EXPECT_EQ(last.dialogue[0], "@PJL USTATUS DEVICE=ON");
  // The header is 9 + 23 + 18 + 32 + 9 = 91 bytes: UEL, the three lines with their line ends, UEL.
  // The job adds 3.
  EXPECT_EQ(last.bytes, 91u + 3u);
  std::string sent = kUel + "@PJL USTATUS DEVICE=ON\n@PJL INFO STATUS\r\n@PJL DINQUIRE ZORXFERADJUSTDCS\r\n" + kUel;
  EXPECT_EQ(last.headerBytes, sent);
  std::string all = sent + "JOB";
  EXPECT_EQ(last.checksum, PrinterEmulator::Crc32(0, all.data(), all.size()));
}

TEST_F(Emulator, ControlPortAnswersIdAndStatus) {
  EXPECT_EQ(Ask(printer_.controlPort(), "ID"), "MFG:Zor;CMD:PJL,NOVARC;MDL:T;");
  // The status is one raw byte, the default 0x18, with no line end after it.
  EXPECT_EQ(Ask(printer_.controlPort(), "STATUS"), std::string(1, '\x18'));
  EXPECT_EQ(Ask(printer_.controlPort(), "CLEAR"), "");
  auto requests = printer_.ControlRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2], "CLEAR");
}

TEST_F(Emulator, Faults) {
  // No closing UEL follows, so the answer has to come as soon as the line is complete.
  const std::string query = kUel + "@PJL INFO CONFIG\r\n";
  const std::string answer = "@PJL INFO CONFIG\r\nMEMORY=67108864\r\n\f";
  // The initialisers are positional and follow the order of the members in Faults, so a member
  // inserted among the first seven shifts their meaning. The garbage text has 14 written bytes;
  // length 15 also takes in the literal's terminating zero.
  struct Case {
    Faults faults;
    std::string expected;
  } cases[] = {
      {Faults{0, false, false, false, true, false, false}, answer.substr(0, answer.size() - 1)},
      {Faults{0, false, true, false, false, false, false}, std::string("\x01\x7F garbage \xFE\r\n", 15) + answer},
      {Faults{0, false, false, false, false, true, false},
       "@PJL USTATUS DEVICE\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=TRUE\r\n\f" + answer},
      {Faults{0, false, false, false, false, false, true}, ""},
      {Faults{0, false, false, true, false, false, false}, answer},
  };
  for (const Case& c : cases) {
    printer_.SetFaults(c.faults);
    int fd = Connect(printer_.dataPort());
    Send(fd, query);
    // Asking for one byte more than expected catches anything sent after the answer, and for the
    // silent printer makes Receive really wait. The price is 300 ms of quiet per case.
    EXPECT_EQ(Receive(fd, c.expected.size() + 1), c.expected);
    close(fd);
  }
  // A split answer comes in two segments.
  printer_.SetFaults(Faults{0, false, false, true, false, false, false});
  int fd = Connect(printer_.dataPort());
  Send(fd, query);
  // The answer has 36 bytes, so the first segment is the 18 bytes of the echo line. Receive must
  // return within the 50 ms gap, or it would pick up both halves at once.
  std::string first = Receive(fd, answer.size() / 2, 1000);
  EXPECT_EQ(first, answer.substr(0, answer.size() / 2));
  EXPECT_EQ(Receive(fd, answer.size(), 1000), answer.substr(answer.size() / 2));
  close(fd);

  // Disconnect after N bytes: the printer takes exactly N and closes.
  printer_.SetFaults(Faults{100, false, false, false, false, false, false});
  fd = Connect(printer_.dataPort());
  std::string data(1000, 'x');
  // Plain send, because the printer may hang up during it: MSG_NOSIGNAL prevents a SIGPIPE from
  // ending the test process, and the result does not matter.
  send(fd, data.data(), data.size(), MSG_NOSIGNAL);
  // Five table cases, the split one and this make seven. The host closes only afterwards, so the
  // close seen here is the printer's.
  ASSERT_TRUE(printer_.WaitForClosed(7, 5000));
  close(fd);
  EXPECT_EQ(printer_.Reports().back().bytes, 100u);

  // A stalled printer reads nothing until the stall ends.
  printer_.SetFaults(Faults{0, true, false, false, false, false, false});
  fd = Connect(printer_.dataPort());
  Send(fd, "abc");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(printer_.Reports().back().bytes, 0u);
  // The stall has to be lifted before the wait. The three bytes sit in the socket buffers and are
  // still delivered after the host's close.
  printer_.SetFaults(Faults{});
  close(fd);
  ASSERT_TRUE(printer_.WaitForClosed(8, 5000));
  EXPECT_EQ(printer_.Reports().back().bytes, 3u);
}

// The switches of the misbehaving printer the monitor's job tests use.
TEST_F(Emulator, StatusIntervalTimedStallAndReset) {
  // Unsolicited status every 100 ms once the job asked for it.
  Faults status;
  status.statusIntervalMs = 100;
  printer_.SetFaults(status);
  int fd = Connect(printer_.dataPort());
  Send(fd, kUel + "@PJL USTATUS DEVICE=ON\n" + kUel);
  std::string got;
  // Receive returns at the first data or after 50 ms, so the deadline is checked often. About four
  // intervals of 100 ms fit into 450 ms; asking for three leaves room for a late one.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(450);
       std::chrono::steady_clock::now() < until;)
    got += Receive(fd, 1, 50);
  size_t blocks = 0;
  for (size_t at = got.find("@PJL USTATUS DEVICE\r\n"); at != std::string::npos;
       at = got.find("@PJL USTATUS DEVICE\r\n", at + 1))
    ++blocks;
  EXPECT_GE(blocks, 3u) << got;
  close(fd);
  ASSERT_TRUE(printer_.WaitForClosed(1, 5000));

  // After 5 bytes the printer reads nothing for 300 ms, then everything.
  Faults stall;
  stall.stallAfter = 5;
  stall.stallMs = 300;
  printer_.SetFaults(stall);
  fd = Connect(printer_.dataPort());
  Send(fd, "12345678");
  // Halfway through the 300 ms stall, exactly 5 of the 8 bytes may have been read; the other 3
  // follow once it ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(printer_.Reports().back().bytes, 5u);
  close(fd);
  ASSERT_TRUE(printer_.WaitForClosed(2, 5000));
  EXPECT_EQ(printer_.Reports().back().bytes, 8u);

  // A reset after 10 bytes: the host's next read meets ECONNRESET.
  Faults reset;
  reset.resetAfter = 10;
  printer_.SetFaults(reset);
  fd = Connect(printer_.dataPort());
  Send(fd, std::string(100, 'x'));
  ASSERT_TRUE(printer_.WaitForClosed(3, 5000));
  char byte;
  pollfd p{fd, POLLIN, 0};
  // poll also wakes for an error or hang-up, which it reports without being asked, so the reset
  // ends the wait.
  poll(&p, 1, 1000);
  EXPECT_EQ(recv(fd, &byte, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  close(fd);
  EXPECT_EQ(printer_.Reports().back().bytes, 10u);
  EXPECT_TRUE(printer_.Reports().back().reset);
}

// The switches of a printer switched on late, one that hangs up with bytes unread once the host
// has ended its side, and a stall held until a file exists.
TEST(EmulatorSwitches, OffThenOnUnreadHangUpAndHeldStall) {
  // Unlike Connect, a refusal is an expected result here: it gives -1 and records no failure.
  auto tryConnect = [](uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    return -1;
  };
  {
    PrinterEmulator printer;
    Faults off;
    off.offForMs = 400;
    // Set before Start, so that the very first connection attempts already meet the switched-off
    // printer.
    printer.SetFaults(off);
    ASSERT_TRUE(printer.Start());
    EXPECT_EQ(tryConnect(printer.dataPort()), -1) << "refused while off";
    EXPECT_EQ(tryConnect(printer.controlPort()), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    int fd = tryConnect(printer.dataPort());
    ASSERT_GE(fd, 0) << "served once on";
    Send(fd, "abc");
    close(fd);
    ASSERT_TRUE(printer.WaitForClosed(1, 5000));
    EXPECT_EQ(printer.Reports().back().bytes, 3u);
  }
  PrinterEmulator printer;
  ASSERT_TRUE(printer.Start());
  // Ten bytes read, the rest left unread; the host's end is answered with a reset.
  Faults unread;
  unread.unreadAfter = 10;
  unread.finCloseMs = 100;
  printer.SetFaults(unread);
  int fd = Connect(printer.dataPort());
  Send(fd, std::string(100, 'x'));
  // Twice the 100 ms of finCloseMs, which shows that this time does not begin before the host ends
  // its side.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(printer.Reports().size(), 1u);
  EXPECT_FALSE(printer.Reports().back().closed) << "open until the host ends its side";
  EXPECT_EQ(printer.Reports().back().bytes, 10u);
  // Only the sending direction is ended; the descriptor stays open so that the reset can be read
  // from it below.
  shutdown(fd, SHUT_WR);
  ASSERT_TRUE(printer.WaitForClosed(1, 5000));
  EXPECT_EQ(printer.Reports().back().bytes, 10u);
  EXPECT_TRUE(printer.Reports().back().reset);
  char byte;
  pollfd p{fd, POLLIN, 0};
  poll(&p, 1, 1000);
  EXPECT_EQ(recv(fd, &byte, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  close(fd);

  // A stall of 50 ms that lasts until the file is there.
  const std::string release = ::testing::TempDir() + "emulator_release_" + std::to_string(getpid());
  // A file left from an earlier run would release the stall at once. The process ID in the name
  // keeps parallel runs apart.
  unlink(release.c_str());
  Faults held;
  held.stallAfter = 5;
  held.stallMs = 50;
  held.stallUntil = release;
  printer.SetFaults(held);
  fd = Connect(printer.dataPort());
  Send(fd, "12345678");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(printer.Reports().back().bytes, 5u) << "held past its time";
  // Only the file's existence counts, so the new descriptor is closed right away with nothing
  // written.
  close(creat(release.c_str(), 0600));
  close(fd);
  ASSERT_TRUE(printer.WaitForClosed(2, 5000));
  EXPECT_EQ(printer.Reports().back().bytes, 8u);
  unlink(release.c_str());
}

}  // namespace
