// A small SNMPv2c agent of the test's own on a free 127.0.0.1 UDP port, for the agents snmpd
// cannot play: each GetRequest is answered by a routine of the test (the OID asked, in dotted
// text, gives the OID to answer with, the value, and how long to wait first), one at a time.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace monitor_test {

struct AgentAnswer {
  std::string oid;    // empty: no answer at all
  std::string value;  // an OCTET STRING
  int delayMs = 0;
};

// The policy is called on the agent's own thread, so whatever it shares with the test body needs
// its own synchronisation.
class UdpAgent {
 public:
  using Policy = std::function<AgentAnswer(const std::string& oid)>;

  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. If a step
  // fails, no thread starts and port() stays 0. The thread starts last, when all the members it
  // uses are ready.
  explicit UdpAgent(Policy policy) : policy_(std::move(policy)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // The join comes before the close, so the descriptor stays open while Run may still use it. A
  // policy call in progress has to return before the join can finish.
  ~UdpAgent() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  UdpAgent(const UdpAgent&) = delete;
  UdpAgent& operator=(const UdpAgent&) = delete;

  unsigned port() const { return port_; }
  // Counts the well-formed GetRequests, including those the policy leaves unanswered; it rises
  // before the policy runs.
  int requests() const { return requests_; }

 private:
  // BER: one element at `at`, its tag, and where its contents lie; false when it does not fit.
  static bool Element(const std::string& b, size_t at, uint8_t* tag, size_t* start, size_t* length) {
    if (at + 2 > b.size()) return false;
    *tag = uint8_t(b[at]);
    size_t n = uint8_t(b[at + 1]), p = at + 2;
    // Long form: the low seven bits count the length bytes that follow, so 82 01 2C gives 300.
    if (n & 0x80) {
      size_t bytes = n & 0x7F;
      // Refuses the indefinite form (no length bytes); at most three bytes keep n below 2^24.
      if (bytes == 0 || bytes > 3 || p + bytes > b.size()) return false;
      n = 0;
      for (size_t i = 0; i < bytes; ++i) n = (n << 8) | uint8_t(b[p++]);
    }
    if (p + n > b.size()) return false;
    *start = p;
    *length = n;
    return true;
  }
  // A body of 128 bytes or more gets a two-byte length, so it must not exceed 65535 bytes.
  static std::string Tlv(uint8_t tag, const std::string& body) {
    std::string out(1, char(tag));
    if (body.size() < 0x80) {
      out += char(body.size());
    } else {
      out += char(0x82);
      out += char(body.size() >> 8);
      out += char(body.size() & 0xFF);
    }
    return out + body;
  }
  // The first byte packs two arcs: 43 gives 1.3. The others are base 128 with the high bit set on
  // all but the last byte: 87 67 gives 7 * 128 + 103 = 999.
  static std::string OidText(const std::string& b) {
    if (b.empty()) return "";
    std::string text = std::to_string(uint8_t(b[0]) / 40) + "." + std::to_string(uint8_t(b[0]) % 40);
    uint32_t v = 0;
    for (size_t i = 1; i < b.size(); ++i) {
      v = (v << 7) | (uint8_t(b[i]) & 0x7F);
      if (!(uint8_t(b[i]) & 0x80)) {
        text += "." + std::to_string(v);
        v = 0;
      }
    }
    return text;
  }
  // Needs at least two decimal parts and no empty one, since std::stoul throws on an empty part.
  static std::string OidBytes(const std::string& text) {
    std::vector<uint32_t> parts;
    size_t at = 0;
    while (at <= text.size()) {
      size_t dot = text.find('.', at);
      if (dot == std::string::npos) dot = text.size();
      parts.push_back(uint32_t(std::stoul(text.substr(at, dot - at))));
      at = dot + 1;
    }
    std::string out(1, char(parts[0] * 40 + parts[1]));
    for (size_t i = 2; i < parts.size(); ++i) {
      std::string groups(1, char(parts[i] & 0x7F));
      for (uint32_t v = parts[i] >> 7; v; v >>= 7) groups.insert(groups.begin(), char(0x80 | (v & 0x7F)));
      out += groups;
    }
    return out;
  }

  void Run() {
    char buffer[2048];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The timeout lets the loop notice stop_ within about 50 ms when nothing arrives.
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n <= 0) continue;
      std::string b(buffer, size_t(n));
      // message { version, community, GetRequest { id, 0, 0, { { oid, null } } } }
      uint8_t tag;
      size_t s, l, vs, vl, cs, cl, ps, pl, is, il, e1s, e1l, e2s, e2l, ls, ll, bs, bl, os, ol;
      // Each element starts where its sibling ends, or at its parent's contents. Only the first
      // binding's OID is read.
      if (!Element(b, 0, &tag, &s, &l) || !Element(b, s, &tag, &vs, &vl) || !Element(b, vs + vl, &tag, &cs, &cl) ||
          !Element(b, cs + cl, &tag, &ps, &pl) || tag != 0xA0 || !Element(b, ps, &tag, &is, &il) ||
          !Element(b, is + il, &tag, &e1s, &e1l) || !Element(b, e1s + e1l, &tag, &e2s, &e2l) ||
          !Element(b, e2s + e2l, &tag, &ls, &ll) || !Element(b, ls, &tag, &bs, &bl) ||
          !Element(b, bs, &tag, &os, &ol) || tag != 0x06)
        continue;
      ++requests_;
      AgentAnswer answer = policy_(OidText(b.substr(os, ol)));
      if (answer.oid.empty()) continue;
      // Sleeping in 10 ms slices keeps a long delay from holding up the destructor; 25 ms becomes
      // three slices.
      for (int waited = 0; waited < answer.delayMs && !stop_; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::string binding = Tlv(0x30, Tlv(0x06, OidBytes(answer.oid)) + Tlv(0x04, answer.value));
      // The request id is echoed with its tag and single length byte, hence the 2, so that the
      // client can match the reply.
      std::string pdu = Tlv(0xA2, b.substr(is - 2, il + 2) + Tlv(0x02, std::string(1, '\0')) +
                                      Tlv(0x02, std::string(1, '\0')) + Tlv(0x30, binding));
      std::string message = Tlv(0x30, b.substr(vs - 2, vl + 2) + b.substr(cs - 2, cl + 2) + pdu);
      sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  }

  Policy policy_;
  int fd_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace monitor_test
