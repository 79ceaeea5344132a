// WritePort through the language monitor to a port monitor that only copies, against calling
// that port monitor directly, at the spooler's usual write sizes. Each iteration times both in
// the same run; "ratio" is the direct time over the time through the monitor (1 = no overhead).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "port_context.h"
#include "temp_root.h"

namespace {

std::vector<BYTE>& Sink() {
  static std::vector<BYTE> sink(1 << 16);
  return sink;
}

BOOL WINAPI CopyOpen(LPWSTR, PHANDLE handle) {
  *handle = reinterpret_cast<HANDLE>(1);
  return TRUE;
}
BOOL WINAPI CopyStartDoc(HANDLE, LPWSTR, DWORD, DWORD, LPBYTE) { return TRUE; }
BOOL WINAPI CopyWrite(HANDLE, LPBYTE buffer, DWORD size, LPDWORD written) {
  std::memcpy(Sink().data(), buffer, size);
  *written = size;
  return TRUE;
}
BOOL WINAPI CopyRead(HANDLE, LPBYTE, DWORD, LPDWORD read) {
  *read = 0;
  return TRUE;
}
BOOL WINAPI CopyEndDoc(HANDLE) { return TRUE; }
BOOL WINAPI CopyClose(HANDLE) { return TRUE; }

void BM_WritePort(benchmark::State& state) {
  const DWORD size = DWORD(state.range(0));
  const double target = size >= 65536 ? 0.9 : 0.5;
  zrkv_test::TempSystemRoot root;
  zrdmn::EnsureMonitorLock();
  MONITOR below{};
  below.pfnOpenPort = CopyOpen;
  below.pfnStartDocPort = CopyStartDoc;
  below.pfnWritePort = CopyWrite;
  below.pfnReadPort = CopyRead;
  below.pfnEndDocPort = CopyEndDoc;
  below.pfnClosePort = CopyClose;
  HANDLE port = nullptr;
  char16_t name[] = u"USB001", printer[] = u"Bench";
  if (!zrdmn::OpenPortEx(name, printer, &port, &below)) {
    state.SkipWithError("OpenPortEx failed");
    return;
  }
  DOC_INFO_1W doc{printer, nullptr, nullptr};
  zrdmn::StartDocPort(port, printer, 1, 1, reinterpret_cast<LPBYTE>(&doc));
  std::vector<BYTE> data(size, 0x5A);
  DWORD written = 0;
  zrdmn::WritePort(port, data.data(), size, &written);  // the first write's steps are done here
  constexpr int kRounds = 64;
  double directNs = 0, monitorNs = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i) CopyWrite(nullptr, data.data(), size, &written);
    auto t1 = Clock::now();
    for (int i = 0; i < kRounds; ++i) zrdmn::WritePort(port, data.data(), size, &written);
    auto t2 = Clock::now();
    directNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    monitorNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    benchmark::DoNotOptimize(Sink().data());
  }
  zrdmn::EndDocPort(port);
  zrdmn::ClosePort(port);
  state.SetBytesProcessed(int64_t(state.iterations()) * kRounds * size);
  state.counters["ratio"] = monitorNs > 0 ? directNs / monitorNs : 0;
  state.counters["target"] = target;
}

BENCHMARK(BM_WritePort)->Arg(4096)->Arg(65536);

}  // namespace
