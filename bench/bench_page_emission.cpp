// The PagePlaneMode page end over one A4 600-dpi sheet (4760 x 6816 dots): EmitPagePlanes, raw
// and JBIG-coded, colour (four planes, four-ink black on) and monochrome (K alone), with 1-bit
// planes and with 2-bit planes (the 1,200-dpi-class quality, whose device lines go out split into
// bit lines); and the whole-page plane routines on their own: the four-ink black reduction in both
// forms and the blank-sheet test, beside a plain copy of the same bytes. Sheets are blank, sparse
// (a heading and a dozen lines of text), photo (tones over the whole page, screened) or dense
// (noise in every plane). The printer is a sink; bytes/s counts the plane bytes the routine reads,
// "wire" the job-stream bytes one sheet became.
//
// Targets. At 30 pages per minute the printer takes a sheet every 2 s, and in that time the
// driver must also render the page and the spooler and port must move it. What the emission does
// itself must stay small beside that:
//   - EmitPagePlanes raw, any sheet: <= 100 ms (16 MB of colour planes, 32 MB with 2-bit ones);
//   - ReduceFourInkBlack over a whole colour page: <= 25 ms on any sheet (>= 650 MB/s over the
//     four planes it reads); ReduceFourInkBlack2Bit over the 2-bit page: <= 50 ms;
//   - IsPageBlank over a blank colour page, which it must read whole: <= 5 ms (>= 3 GB/s);
//   - JBIG: the sheet's time is the coder's (jbigkit's arithmetic coder over every dot of every
//     plane, BM_JbigCoder runs the module alone on the same planes); the emission may add at most
//     10% to it. A sheet of text must leave in <= 500 ms, a full-page picture in <= 1 s with 1-bit
//     planes (half the 2 s a sheet may take) and <= 2 s with 2-bit planes, whose 1,200-dpi-class
//     quality the printer runs at half speed (a sheet every 4 s).
// The dense sheet of noise is no page of print: it is the JBIG coder's worst case, measured to
// show the coder's bound, and held only to the emission's own targets above (its raw emission).
#include <benchmark/benchmark.h>

#include <thread>

#include "page_bench_support.h"
#include "page_plane.h"

// The DLL's memory services (the rest of the DLL proper is not linked into this program).
void* PdevAlloc(SIZE_T bytes) { return bytes ? GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes) : nullptr; }
void PdevFree(void* block) {
  if (block) GlobalFree(block);
}

namespace {

using namespace page_bench;

enum class Output { Raw, Jbig };
enum class Ink { Colour, Mono };

// Colorant-use flags of a colour sheet whose renderer used every ink.
constexpr DWORD kAllInks = 0x1F;

// The rendered sheet as the emission finds it: the planes hold the pattern (the emission clears
// them afterwards), the document is open, the inks are marked and four-ink black is on in colour.
void LoadSheet(Device& device, const Page& page, int bits, Output output, Ink ink) {
  DriverPdev* p = device.pdev.get();
  const size_t bytes = PlaneBytes(bits);
  for (int plane = 0; plane < PLANE_COUNT; ++plane)
    if (p->pPlane[plane]) memcpy(p->pPlane[plane], page[plane].data(), bytes);
  device.BeginSheet(output == Output::Jbig, ink == Ink::Colour ? kAllInks : 0x10);
  p->bFourInkBlack = ink == Ink::Colour ? 1 : 0;
  p->cBandDone8 = 0;
}

void BM_EmitPagePlanes(benchmark::State& state, Pattern pattern, Output output, Ink ink, int bits) {
  Device& device = TheDevice();
  if (output == Output::Jbig && !device.jbigLoaded) {
    state.SkipWithError(device.jbigProblem.c_str());
    return;
  }
  if (!device.Configure(bits, ink == Ink::Colour) || !device.AllocPagePlanes()) {
    state.SkipWithError("no memory for the sheet");
    return;
  }
  // The monochrome sheet of the sparse page is its black text alone.
  if (ink == Ink::Colour && pattern == Pattern::Sparse) pattern = Pattern::SparseFourInk;
  const Page& page = Planes(pattern, bits);
  DriverPdev* p = device.pdev.get();
  g_wireBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    LoadSheet(device, page, bits, output, ink);
    const uint64_t before = g_wireBytes;
    state.ResumeTiming();
    if (!EmitPagePlanes(p) || !SpoolFlush(p)) {
      state.SkipWithError("the sheet's emission failed");
      return;
    }
    if (g_wireBytes == before) {
      state.SkipWithError("the sheet reached no printer");
      return;
    }
  }
  const int planes = ink == Ink::Colour ? PLANE_COUNT : 1;
  state.SetBytesProcessed(int64_t(state.iterations()) * planes * int64_t(PlaneBytes(bits)));
  state.counters["wire"] = benchmark::Counter(double(g_wireBytes), benchmark::Counter::kAvgIterations,
                                              benchmark::Counter::kIs1024);
}

// The four-ink reduction over a whole colour page; C, M and Y are restored (untimed) before each
// pass, since the reduction clears their shared dots.
void BM_ReduceFourInkBlack(benchmark::State& state, Pattern pattern, int bits) {
  Device& device = TheDevice();
  if (!device.Configure(bits, true)) {
    state.SkipWithError("no memory for the sheet");
    return;
  }
  const Page& page = Planes(pattern, bits);
  const size_t bytes = PlaneBytes(bits);
  Page work = page;
  const DriverPdev* p = device.pdev.get();
  for (auto _ : state) {
    state.PauseTiming();
    for (int plane = PLANE_CYAN; plane < PLANE_BLACK; ++plane)
      memcpy(work[plane].data(), page[plane].data(), bytes);
    state.ResumeTiming();
    if (bits == 2)
      ReduceFourInkBlack2Bit(p, work[0].data(), work[1].data(), work[2].data(), work[3].data(), bytes);
    else
      ReduceFourInkBlack(p, work[0].data(), work[1].data(), work[2].data(), work[3].data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * PLANE_COUNT * int64_t(bytes));
}

// The blank-sheet test reads every byte of a blank colour page before it can say so.
void BM_IsPageBlank(benchmark::State& state, int bits) {
  Device& device = TheDevice();
  if (!device.Configure(bits, true)) {
    state.SkipWithError("no memory for the sheet");
    return;
  }
  const Page& page = Planes(Pattern::Blank, bits);
  const size_t bytes = PlaneBytes(bits);
  const DriverPdev* p = device.pdev.get();
  for (auto _ : state) {
    const BOOL blank = IsPageBlank(p, page[0].data(), page[1].data(), page[2].data(), page[3].data(), bytes);
    benchmark::DoNotOptimize(blank);
    if (!blank) {
      state.SkipWithError("a blank sheet was judged inked");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * PLANE_COUNT * int64_t(bytes));
}

// The JBIG module alone on the four 1-bit planes of a colour sheet as rendered (before the
// four-ink reduction), with the image header the emission gives it: one plane after another as
// the emission codes them, or the four planes at once on threads of their own (the encoders are
// independent; only the plane order of the records ties them). The first is the coder's share of
// a JBIG sheet, the second what coding the planes side by side would leave of it.
uint64_t g_codedBytes[PLANE_COUNT];
void WINAPI CountCoded(JbigBlock*, DWORD total, void* context) { *static_cast<uint64_t*>(context) += total; }

void BM_JbigCoder(benchmark::State& state, Pattern pattern, bool sideBySide) {
  Device& device = TheDevice();
  if (!device.jbigLoaded) {
    state.SkipWithError(device.jbigProblem.c_str());
    return;
  }
  device.Configure(1, true);
  const Page& page = Planes(pattern == Pattern::Sparse ? Pattern::SparseFourInk : pattern, 1);
  const DriverPdev* p = device.pdev.get();
  const JbigImageHeader header = BuildPlaneImageHeader(p);
  auto init = reinterpret_cast<PFN_JBIGlibInitEncode>(reinterpret_cast<void*>(p->jbigModule.pfnInitEncode));
  auto encode = reinterpret_cast<PFN_JBIGlibDoEncode>(reinterpret_cast<void*>(p->jbigModule.pfnDoEncode));
  auto end = reinterpret_cast<PFN_JBIGlibEndEncode>(reinterpret_cast<void*>(p->jbigModule.pfnEndEncode));
  bool failed[PLANE_COUNT] = {};
  auto codePlane = [&](int plane) {
    HANDLE encoder = init(reinterpret_cast<const BYTE*>(&header), 13, CountCoded, &g_codedBytes[plane], 1);
    failed[plane] = !encoder || !encode(encoder, page[plane].data(), kLineBytes, kCy, 1) ||
                    !end(encoder, JBIG_END_DELIVER);
  };
  for (uint64_t& n : g_codedBytes) n = 0;
  for (auto _ : state) {
    if (sideBySide) {
      std::thread threads[PLANE_COUNT];
      for (int plane = 0; plane < PLANE_COUNT; ++plane) threads[plane] = std::thread(codePlane, plane);
      for (std::thread& t : threads) t.join();
    } else {
      for (int plane = 0; plane < PLANE_COUNT; ++plane) codePlane(plane);
    }
    for (bool f : failed)
      if (f) {
        state.SkipWithError("the JBIG module refused a plane");
        return;
      }
  }
  uint64_t coded = 0;
  for (uint64_t n : g_codedBytes) coded += n;
  state.SetBytesProcessed(int64_t(state.iterations()) * PLANE_COUNT * int64_t(kPlaneBytes));
  state.counters["wire"] = benchmark::Counter(double(coded), benchmark::Counter::kAvgIterations,
                                              benchmark::Counter::kIs1024);
}

// The floor of every whole-page pass: copying the four planes once.
void BM_PlaneCopy(benchmark::State& state, int bits) {
  const Page& page = Planes(Pattern::Dense, bits);
  const size_t bytes = PlaneBytes(bits);
  std::vector<BYTE> target(PLANE_COUNT * bytes);
  for (auto _ : state) {
    for (int plane = 0; plane < PLANE_COUNT; ++plane) memcpy(target.data() + plane * bytes, page[plane].data(), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * PLANE_COUNT * int64_t(bytes));
}

#define EMIT(name, pattern, output, ink, bits)                                                    \
  BENCHMARK_CAPTURE(BM_EmitPagePlanes, name, Pattern::pattern, Output::output, Ink::ink, bits) \
      ->Unit(benchmark::kMillisecond)                                                            \
      ->UseRealTime()

EMIT(blank_raw_colour, Blank, Raw, Colour, 1);
EMIT(sparse_raw_colour, Sparse, Raw, Colour, 1);
EMIT(dense_raw_colour, Dense, Raw, Colour, 1);
EMIT(blank_raw_mono, Blank, Raw, Mono, 1);
EMIT(sparse_raw_mono, Sparse, Raw, Mono, 1);
EMIT(dense_raw_mono, Dense, Raw, Mono, 1);
EMIT(photo_raw_colour, Photo, Raw, Colour, 1);
EMIT(blank_jbig_colour, Blank, Jbig, Colour, 1);
EMIT(sparse_jbig_colour, Sparse, Jbig, Colour, 1);
EMIT(dense_jbig_colour, Dense, Jbig, Colour, 1);
EMIT(photo_jbig_colour, Photo, Jbig, Colour, 1);
EMIT(blank_jbig_mono, Blank, Jbig, Mono, 1);
EMIT(sparse_jbig_mono, Sparse, Jbig, Mono, 1);
EMIT(dense_jbig_mono, Dense, Jbig, Mono, 1);
EMIT(photo_jbig_mono, Photo, Jbig, Mono, 1);
EMIT(blank_raw_colour_2bit, Blank, Raw, Colour, 2);
EMIT(sparse_raw_colour_2bit, Sparse, Raw, Colour, 2);
EMIT(dense_raw_colour_2bit, Dense, Raw, Colour, 2);
EMIT(blank_jbig_colour_2bit, Blank, Jbig, Colour, 2);
EMIT(sparse_jbig_colour_2bit, Sparse, Jbig, Colour, 2);
EMIT(dense_jbig_colour_2bit, Dense, Jbig, Colour, 2);
EMIT(photo_jbig_colour_2bit, Photo, Jbig, Colour, 2);
EMIT(blank_jbig_mono_2bit, Blank, Jbig, Mono, 2);
EMIT(sparse_jbig_mono_2bit, Sparse, Jbig, Mono, 2);
EMIT(dense_jbig_mono_2bit, Dense, Jbig, Mono, 2);

// The whole JBIG emission with the sheet's planes coded one after another and side by side.
void BM_EmitPlaneCoding(benchmark::State& state, Pattern pattern, bool sideBySide) {
  SetParallelPlaneCoding(sideBySide);
  BM_EmitPagePlanes(state, pattern, Output::Jbig, Ink::Colour, 1);
  SetParallelPlaneCoding(TRUE);
}
BENCHMARK_CAPTURE(BM_EmitPlaneCoding, photo_planes_in_turn, Pattern::Photo, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EmitPlaneCoding, photo_planes_side_by_side, Pattern::Photo, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EmitPlaneCoding, sparse_planes_in_turn, Pattern::Sparse, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EmitPlaneCoding, sparse_planes_side_by_side, Pattern::Sparse, true)->Unit(benchmark::kMillisecond)->UseRealTime();

#define CODER(name, pattern, sideBySide)                                                 \
  BENCHMARK_CAPTURE(BM_JbigCoder, name, Pattern::pattern, sideBySide)                    \
      ->Unit(benchmark::kMillisecond)                                                      \
      ->UseRealTime()

CODER(sparse_planes_in_turn, Sparse, false);
CODER(photo_planes_in_turn, Photo, false);
CODER(dense_planes_in_turn, Dense, false);
CODER(sparse_planes_side_by_side, Sparse, true);
CODER(photo_planes_side_by_side, Photo, true);
CODER(dense_planes_side_by_side, Dense, true);

BENCHMARK_CAPTURE(BM_ReduceFourInkBlack, blank, Pattern::Blank, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReduceFourInkBlack, sparse, Pattern::SparseFourInk, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReduceFourInkBlack, dense, Pattern::Dense, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReduceFourInkBlack, photo, Pattern::Photo, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReduceFourInkBlack, blank_2bit, Pattern::Blank, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReduceFourInkBlack, sparse_2bit, Pattern::SparseFourInk, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReduceFourInkBlack, dense_2bit, Pattern::Dense, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReduceFourInkBlack, photo_2bit, Pattern::Photo, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsPageBlank, blank, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsPageBlank, blank_2bit, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlaneCopy, colour, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlaneCopy, colour_2bit, 2)->Unit(benchmark::kMillisecond);

}  // namespace
