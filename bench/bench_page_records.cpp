// One A4 600-dpi colour sheet's four 1-bit planes written as NOVARC records through the spool
// buffer, raw and coded by the JBIG module, against a plain memcpy of the same plane bytes: how
// much the record writers and the coder cost over moving the bytes at all. The printer is a sink
// that discards what it gets; bytes/s counts the plane bytes of a sheet, and "wire" the bytes of
// the job stream that one sheet became.
#include <benchmark/benchmark.h>

#include "page_bench_support.h"

namespace {

using namespace page_bench;

enum class Writer { Memcpy, Raw, Jbig };

// The page-plane emission's way: raw planes in blocks of 256 lines through the PlaneBuffers, a
// JBIG plane coded whole; then the page's end.
bool WriteSheet(Device& device, const Page& planes, bool jbig) {
  DriverPdev* p = device.pdev.get();
  // The renderer marks the inks a sheet used; every sheet here uses all four (a sheet's end
  // clears the marks).
  device.BeginSheet(jbig, 0x1F);
  if (!StartPageRecords(p, FALSE)) return false;
  if (jbig) {
    p->cLinesInBlock = kCy;
    for (DWORD plane = 0; plane < PLANE_COUNT; ++plane)
      if (!WriteBandRecord(p, BAND_DESCRIPTOR(plane), nullptr, planes[plane].data(), DWORD(kPlaneBytes)))
        return false;
  } else {
    for (DWORD first = 0; first < kCy; first += LINES_PER_BLOCK) {
      const DWORD n = kCy - first < LINES_PER_BLOCK ? kCy - first : LINES_PER_BLOCK;
      const size_t bytes = size_t(n) * kLineBytes;
      p->cLinesInBlock = LINES_PER_BLOCK;
      for (DWORD plane = 0; plane < PLANE_COUNT; ++plane) {
        PlaneBuffer& b = p->planeBuf[plane];
        memcpy(b.pBase, planes[plane].data() + size_t(first) * kLineBytes, bytes);
        memset(b.pBase + bytes, 0, size_t(LINES_PER_BLOCK - n) * kLineBytes);
        b.cbFilled = LINES_PER_BLOCK * kLineBytes;
        b.pCursor = b.pBase + b.cbFilled;
        if (!WriteBandRecord(p, BAND_DESCRIPTOR(plane), &b, b.pBase, b.cbFilled)) return false;
      }
    }
  }
  p->cLinesInBlock = 0;
  return FinishPage(p) && SpoolFlush(p);
}

void BM_PageRecords(benchmark::State& state, Pattern pattern, Writer writer) {
  const Page& planes = Planes(pattern);
  Device& device = TheDevice();
  if (writer == Writer::Jbig && !device.jbigLoaded) {
    state.SkipWithError(device.jbigProblem.c_str());
    return;
  }
  std::vector<BYTE> target(writer == Writer::Memcpy ? PLANE_COUNT * kPlaneBytes : 0);
  g_wireBytes = 0;
  for (auto _ : state) {
    if (writer == Writer::Memcpy) {
      for (DWORD plane = 0; plane < PLANE_COUNT; ++plane)
        memcpy(target.data() + plane * kPlaneBytes, planes[plane].data(), kPlaneBytes);
      benchmark::DoNotOptimize(target.data());
      benchmark::ClobberMemory();
      g_wireBytes += PLANE_COUNT * kPlaneBytes;
    } else if (!WriteSheet(device, planes, writer == Writer::Jbig)) {
      state.SkipWithError("a sheet's records failed");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PLANE_COUNT * kPlaneBytes));
  state.counters["wire"] = benchmark::Counter(double(g_wireBytes), benchmark::Counter::kAvgIterations,
                                              benchmark::Counter::kIs1024);
}

BENCHMARK_CAPTURE(BM_PageRecords, blank_memcpy, Pattern::Blank, Writer::Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PageRecords, blank_raw, Pattern::Blank, Writer::Raw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PageRecords, blank_jbig, Pattern::Blank, Writer::Jbig)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PageRecords, sparse_memcpy, Pattern::Sparse, Writer::Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PageRecords, sparse_raw, Pattern::Sparse, Writer::Raw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PageRecords, sparse_jbig, Pattern::Sparse, Writer::Jbig)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PageRecords, dense_memcpy, Pattern::Dense, Writer::Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PageRecords, dense_raw, Pattern::Dense, Writer::Raw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PageRecords, dense_jbig, Pattern::Dense, Writer::Jbig)->Unit(benchmark::kMillisecond);

}  // namespace
