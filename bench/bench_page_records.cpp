// One A4 600-dpi colour sheet's four 1-bit planes written as NOVARC records through the spool
// buffer, raw and coded by the JBIG module, against a plain memcpy of the same plane bytes: how
// much the record writers and the coder cost over moving the bytes at all. The printer is a sink
// that discards what it gets; bytes/s counts the plane bytes of a sheet, and "wire" the bytes of
// the job stream that one sheet became.
//
// The JBIG module is the one built in this tree (modules/ZRKVSQMU.DLL beside the program's
// folder), or the file the environment variable ZRKV_JBIG_MODULE names.
#include <windows.h>

#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gdi/engine/engine.h"
#include "modules.h"
#include "pdev.h"
#include "records.h"
#include "spool.h"
#include "temp_root.h"

// The screen builder lives in the DLL proper; the records only ask about and free its screens,
// and this sheet has none.
void FreeScreenSet(ScreenSet* set) {
  for (BYTE*& m : set->pMatrix) {
    if (m) GlobalFree(m);
    m = nullptr;
  }
}
BOOL ScreenSetComplete(const ScreenSet* set) {
  for (const BYTE* m : set->pMatrix)
    if (!m) return FALSE;
  return TRUE;
}

namespace {

// The printable area of A4 at 600 dpi.
constexpr DWORD kCx = 4760;
constexpr DWORD kCy = 6816;
constexpr DWORD kLineBytes = kCx / 8;
constexpr size_t kPlaneBytes = size_t(kLineBytes) * kCy;

constexpr const char* kDriverDir = "C/Windows/System32/spool/drivers/x64/3";
constexpr const char16_t kDriverDirWindows[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";

// The sink: counts what the spool buffer hands the printer and keeps none of it.
uint64_t g_wireBytes = 0;
BOOL SinkWrite(HANDLE, LPVOID, DWORD count, LPDWORD written) {
  g_wireBytes += count;
  *written = count;
  return TRUE;
}
DWORD SinkGetData(HANDLE, LPWSTR, LPDWORD, LPBYTE, DWORD, LPDWORD) { return ERROR_FILE_NOT_FOUND; }
DWORD SinkSetData(HANDLE, LPWSTR, DWORD, LPBYTE, DWORD) { return ERROR_SUCCESS; }
BOOL SinkCancelled(HANDLE) { return FALSE; }
const zrkv::EngPrinterFunctions kSink = {SinkWrite, SinkGetData, SinkSetData, SinkCancelled};

enum class Pattern { Blank, Sparse, Dense };
using Page = std::array<std::vector<BYTE>, PLANE_COUNT>;
enum class Writer { Memcpy, Raw, Jbig };

struct Rng {
  uint64_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 32);
  }
};

void SetDot(std::vector<BYTE>& plane, DWORD x, DWORD y) { plane[size_t(y) * kLineBytes + x / 8] |= BYTE(0x80 >> (x % 8)); }

// A letter-like page: a coloured heading and a dozen lines of black "words" (cells of 30 x 42
// dots, a third of them inked), the rest of the sheet blank.
void DrawSparse(Page& planes) {
  Rng rng{0x9E3779B97F4A7C15ull};
  for (DWORD y = 300; y < 372; ++y)
    for (DWORD x = 400; x < 3000; ++x)
      if (((x / 40) + (y / 8)) % 3 != 0) {
        SetDot(planes[0], x, y);
        if (x % 2) SetDot(planes[1], x, y);
      }
  for (DWORD line = 0; line < 12; ++line) {
    const DWORD top = 600 + line * 100;
    DWORD x = 400;
    while (x + 30 < kCx - 400) {
      const DWORD letters = 2 + rng.Next() % 8;
      for (DWORD l = 0; l < letters && x + 30 < kCx - 400; ++l, x += 34)
        for (DWORD dy = 0; dy < 42; ++dy)
          for (DWORD dx = 0; dx < 30; ++dx)
            if (rng.Next() % 3 == 0) SetDot(planes[PLANE_BLACK], x + dx, top + dy);
      x += 40;
    }
  }
}

const Page& Planes(Pattern pattern) {
  static const std::array<Page, 3> pages = [] {
    std::array<Page, 3> made;
    for (Page& page : made)
      for (auto& plane : page) plane.assign(kPlaneBytes, 0);
    DrawSparse(made[int(Pattern::Sparse)]);
    Rng rng{0x2545F4914F6CDD1Dull};
    for (auto& plane : made[int(Pattern::Dense)])
      for (BYTE& b : plane) b = BYTE(rng.Next());
    return made;
  }();
  return pages[int(pattern)];
}

// One document's DriverPdev in a system root of its own, with the JBIG module in its driver
// directory when one was found.
struct Device {
  std::unique_ptr<zrkv_test::TempSystemRoot> root;
  std::unique_ptr<DriverPdev> pdev;
  bool jbigLoaded = false;
  std::string jbigProblem;

  Device() {
    zrkv::SetEngPrinterFunctions(&kSink);
    root = std::make_unique<zrkv_test::TempSystemRoot>();
    std::filesystem::create_directories(root->HostPath(kDriverDir));
    pdev = std::make_unique<DriverPdev>();
    DriverPdev* p = pdev.get();
    p->dwSignature = p->dwSignature2 = DRIVER_PDEV_SIGNATURE;
    p->hPrinter = reinterpret_cast<HANDLE>(0x55);
    p->dm.dm.dmSize = DRIVER_PUBLIC_SIZE;
    p->dm.dm.dmDriverExtra = DRIVER_EXTRA_SIZE;
    p->dm.dm.dmFields = DRIVER_BASE_FIELDS;
    p->dm.dm.dmOrientation = DMORIENT_PORTRAIT;
    p->dm.dm.dmPaperSize = 9;
    p->dm.dm.dmDefaultSource = 7;
    p->dm.dm.dmDuplex = DMDUP_SIMPLEX;
    p->dm.priv.ColorOn = 1;
    p->cLinesPerBlock = LINES_PER_BLOCK;
    p->bPageBlank = 1;
    memcpy(p->wszModuleDir, kDriverDirWindows, sizeof kDriverDirWindows);
    lstrcpynW(p->wszCompressModule, u"ZRKVSQMU.DLL", MODULE_NAME_CHARS);
    p->sDpi = 600;
    p->cxPlane = kCx;
    p->cyPlane = kCy;
    p->cxPlaneLine = kCx;
    p->cbPlaneLine = kLineBytes;
    p->cyPageAlloc = (kCy + LINES_PER_BLOCK - 1) / LINES_PER_BLOCK * LINES_PER_BLOCK;
    AllocSpoolBuffer(p);
    for (PlaneBuffer& b : p->planeBuf) {
      const DWORD bytes = (LINES_PER_BLOCK + 1) * kLineBytes;
      b.pBase = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes));
      b.pCursor = b.pBase;
      b.cbCapacity = b.pBase ? bytes : 0;
    }
    InstallJbig();
  }

  ~Device() {
    DriverPdev* p = pdev.get();
    UnloadCompressModule(p);
    for (PlaneBuffer& b : p->planeBuf)
      if (b.pBase) GlobalFree(b.pBase);
    FreeSpoolBuffer(p);
    if (p->pJobColor) GlobalFree(p->pJobColor);
    zrkv::SetEngPrinterFunctions(nullptr);
    pdev.reset();
    root.reset();
  }

  static std::string BuiltModule() {
    if (const char* named = getenv("ZRKV_JBIG_MODULE")) return named;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    return (std::filesystem::path(std::string(self, size_t(n))).parent_path().parent_path() / "modules" /
            "ZRKVSQMU.DLL")
        .string();
  }

  void InstallJbig() {
    const std::string built = BuiltModule();
    std::error_code ec;
    if (built.empty() || !std::filesystem::is_regular_file(built, ec)) {
      jbigProblem = "no JBIG module at '" + built +
                    "': build the zrkv_jbig_module target or set ZRKV_JBIG_MODULE to ZRKVSQMU.DLL";
      return;
    }
    std::filesystem::copy_file(built, root->HostPath(std::string(kDriverDir) + "/ZRKVSQMU.DLL"),
                               std::filesystem::copy_options::overwrite_existing, ec);
    jbigLoaded = !ec && LoadCompressModule(pdev.get());
    if (!jbigLoaded) jbigProblem = "the JBIG module " + built + " did not load";
  }

  // The page-plane emission's way: raw planes in blocks of 256 lines through the PlaneBuffers, a
  // JBIG plane coded whole; then the page's end.
  bool WriteSheet(const Page& planes, bool jbig) {
    DriverPdev* p = pdev.get();
    p->flState = PDEV_DOC_OPEN;
    p->cPagesDone = 0;
    p->cLinesInBlock = 0;
    // The renderer marks the inks a sheet used; every sheet here uses all four (a sheet's end
    // clears the marks).
    p->flColorantUse = 0x1F;
    p->bJbig = jbig ? 1 : 0;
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
};

Device& TheDevice() {
  static Device device;
  return device;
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
    } else if (!device.WriteSheet(planes, writer == Writer::Jbig)) {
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
