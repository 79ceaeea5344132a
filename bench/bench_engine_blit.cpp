// The engine's fills and copies on one band of a 600-dpi A4 page in 24-bit colour (4,960 x 256
// pixels, 3.8 MB), side by side with memset and memcpy of the same bytes.
#include <winddi.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr LONG kWidth = 4960;
constexpr LONG kHeight = 256;

struct Band {
  HSURF hsurf;
  SURFOBJ *so;
  Band() {
    hsurf = reinterpret_cast<HSURF>(EngCreateBitmap({kWidth, kHeight}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr));
    so = EngLockSurface(hsurf);
  }
  ~Band() {
    EngUnlockSurface(so);
    EngDeleteSurface(hsurf);
  }
  size_t Bytes() const { return so->cjBits; }
};

void SetBytes(benchmark::State &state, size_t bytes) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_EngBitBlt_PatCopy(benchmark::State &state) {
  Band band;
  // A solid brush is all in the public record: its colour in the target's format.
  BRUSHOBJ solid = {0x336699, nullptr, 0};
  BRUSHOBJ *brush = &solid;
  RECTL r = {0, 0, kWidth, kHeight};
  for (auto _ : state) {
    EngBitBlt(band.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, brush, nullptr, 0xF0F0);
    benchmark::DoNotOptimize(band.so->pvBits);
  }
  SetBytes(state, band.Bytes());
}
BENCHMARK(BM_EngBitBlt_PatCopy);

void BM_Memset(benchmark::State &state) {
  Band band;
  for (auto _ : state) {
    std::memset(band.so->pvBits, 0x66, band.Bytes());
    benchmark::DoNotOptimize(band.so->pvBits);
    benchmark::ClobberMemory();
  }
  SetBytes(state, band.Bytes());
}
BENCHMARK(BM_Memset);

void BM_EngBitBlt_SrcCopy(benchmark::State &state) {
  Band src, dst;
  RECTL r = {0, 0, kWidth, kHeight};
  POINTL zero = {0, 0};
  for (auto _ : state) {
    EngBitBlt(dst.so, src.so, nullptr, nullptr, nullptr, &r, &zero, nullptr, nullptr, nullptr, 0xCCCC);
    benchmark::DoNotOptimize(dst.so->pvBits);
  }
  SetBytes(state, dst.Bytes());
}
BENCHMARK(BM_EngBitBlt_SrcCopy);

void BM_Memcpy(benchmark::State &state) {
  Band src, dst;
  for (auto _ : state) {
    std::memcpy(dst.so->pvBits, src.so->pvBits, dst.Bytes());
    benchmark::DoNotOptimize(dst.so->pvBits);
    benchmark::ClobberMemory();
  }
  SetBytes(state, dst.Bytes());
}
BENCHMARK(BM_Memcpy);

// The general routine's speed, for comparison: a ROP3 with pattern, source and destination.
void BM_EngBitBlt_General(benchmark::State &state) {
  Band src, dst;
  // A solid brush is all in the public record: its colour in the target's format.
  BRUSHOBJ solid = {0x336699, nullptr, 0};
  BRUSHOBJ *brush = &solid;
  RECTL r = {0, 0, kWidth, kHeight};
  POINTL zero = {0, 0};
  for (auto _ : state) {
    EngBitBlt(dst.so, src.so, nullptr, nullptr, nullptr, &r, &zero, nullptr, brush, nullptr, 0xE2E2);
    benchmark::DoNotOptimize(dst.so->pvBits);
  }
  SetBytes(state, dst.Bytes());
}
BENCHMARK(BM_EngBitBlt_General);

}  // namespace
