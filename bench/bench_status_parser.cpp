// Replies parsed per second: a full 64 KB reply buffer of small status blocks (what a poll of a
// busy printer reads back), one reply of a single block, and binary status packets.
#include <printer_status.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr size_t kReplyBuffer = 64 * 1024;

std::vector<BYTE> ManySmallBlocks() {
  const std::string block =
      "@PJL USTATUS DEVICE\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\nCODE2=40010\r\nONLINE=TRUE\r\n\f"
      "@PJL USTATUS PAGE\r\nPAGE=1\r\n\f";
  std::string reply;
  while (reply.size() + block.size() <= kReplyBuffer) reply += block;
  return std::vector<BYTE>(reply.begin(), reply.end());
}

// A reply of long lines that are no status at all: the line scanners must stay linear.
std::vector<BYTE> LongNoise() {
  std::string reply = "@PJL INFO STATUS\r\n";
  while (reply.size() < kReplyBuffer - 64) reply += "@PJL ECHO " + std::string(200, 'x') + "\r\n";
  reply += "CODE=10001\r\nONLINE=TRUE\r\n\f";
  return std::vector<BYTE>(reply.begin(), reply.end());
}

// One line of "@" characters: each is a candidate header on a line that is not one.
std::vector<BYTE> AtFlood() {
  std::vector<BYTE> reply(kReplyBuffer, '@');
  reply.back() = '\n';
  return reply;
}

std::vector<BYTE> BinaryPackets() {
  const BYTE packet[] = {0x3C, 0x1D, 0x11, 0x06, 'A', 0x12, 0x34, 'C', 0x00, 0x01};
  std::vector<BYTE> reply;
  while (reply.size() + sizeof packet <= kReplyBuffer) reply.insert(reply.end(), packet, packet + sizeof packet);
  return reply;
}

void ParseReply(benchmark::State& state, const std::vector<BYTE>& reply) {
  for (auto _ : state) {
    INT kind = 0;
    PrinterStatusRecord* list = nullptr;
    DWORD count = 0, pages = 0;
    if (GetStatusCodeFromReadData(&kind, reply.data(), DWORD(reply.size()), &list, &count, &pages))
      StatusBufferFree(list);
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(reply.size()));
}

void BM_Pjl64KSmallBlocks(benchmark::State& state) { ParseReply(state, ManySmallBlocks()); }
void BM_Pjl64KLongNoise(benchmark::State& state) { ParseReply(state, LongNoise()); }
void BM_Pjl64KAtFlood(benchmark::State& state) { ParseReply(state, AtFlood()); }
void BM_Binary64K(benchmark::State& state) { ParseReply(state, BinaryPackets()); }

void BM_PjlSingleBlock(benchmark::State& state) {
  const std::string r = "@PJL INFO STATUS\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=TRUE\r\n\f";
  ParseReply(state, std::vector<BYTE>(r.begin(), r.end()));
}

BENCHMARK(BM_Pjl64KSmallBlocks);
BENCHMARK(BM_Pjl64KLongNoise);
BENCHMARK(BM_Pjl64KAtFlood);
BENCHMARK(BM_Binary64K);
BENCHMARK(BM_PjlSingleBlock);

}  // namespace
