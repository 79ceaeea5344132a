// What the page benchmarks share: one A4 600-dpi sheet's planes (blank, a letter-like sparse page,
// dense noise; one or two bits per dot), a printer that discards what it gets and counts it, and
// a DriverPdev of its own in a temporary system root with the JBIG module in its driver directory.
//
// The JBIG module is the one built in this tree (modules/ZRKVSQMU.DLL beside the program's
// folder), or the file the environment variable ZRKV_JBIG_MODULE names.
//
// One source file of each benchmark program includes this header: it also defines the two
// screen-set services that the records ask about, whose real code lives in the DLL proper.
#pragma once
#include <windows.h>

#include <unistd.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gdi/engine/engine.h"
#include "modules.h"
#include "pdev.h"
#include "records.h"
#include "spool.h"
#include "temp_root.h"

namespace page_bench {

// The printable area of A4 at 600 dpi.
constexpr DWORD kCx = 4760;
constexpr DWORD kCy = 6816;
constexpr DWORD kLineBytes = kCx / 8;
constexpr size_t kPlaneBytes = size_t(kLineBytes) * kCy;

constexpr const char* kDriverDir = "C/Windows/System32/spool/drivers/x64/3";
constexpr const char16_t kDriverDirWindows[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";

// The sink: counts what the spool buffer and the JBIG output hand the printer and keeps none of it.
inline uint64_t g_wireBytes = 0;
inline BOOL SinkWrite(HANDLE, LPVOID, DWORD count, LPDWORD written) {
  g_wireBytes += count;
  *written = count;
  return TRUE;
}
inline DWORD SinkGetData(HANDLE, LPWSTR, LPDWORD, LPBYTE, DWORD, LPDWORD) { return ERROR_FILE_NOT_FOUND; }
inline DWORD SinkSetData(HANDLE, LPWSTR, DWORD, LPBYTE, DWORD) { return ERROR_SUCCESS; }
inline BOOL SinkCancelled(HANDLE) { return FALSE; }
inline constexpr zrkv::EngPrinterFunctions kSink = {SinkWrite, SinkGetData, SinkSetData, SinkCancelled};

// Sparse: a coloured heading and lines of black text. SparseFourInk: the same with the text in
// all four planes, as the rasterizers leave black when four-ink black is on. Dense: noise in every
// plane, every dot inked with even odds (no printed page is that busy: the coder's worst case).
// Photo: smooth tones over the whole page in every plane, screened by an 8 x 8 ordered dither, as
// a full-page picture prints.
enum class Pattern { Blank, Sparse, SparseFourInk, Dense, Photo };
using Page = std::array<std::vector<BYTE>, PLANE_COUNT>;

struct Rng {
  uint64_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 32);
  }
};

// Plane line bytes with `bits` bits per dot.
constexpr DWORD LineBytes(int bits) { return kLineBytes * DWORD(bits); }
constexpr size_t PlaneBytes(int bits) { return size_t(LineBytes(bits)) * kCy; }

// Inks one dot fully: with two bits per dot both of its bits (dot i of a byte in bits 7 - 2i, 6 - 2i).
inline void SetDot(std::vector<BYTE>& plane, int bits, DWORD x, DWORD y) {
  const size_t line = size_t(y) * LineBytes(bits);
  if (bits == 2)
    plane[line + x / 4] |= BYTE(0xC0 >> (2 * (x % 4)));
  else
    plane[line + x / 8] |= BYTE(0x80 >> (x % 8));
}

// A letter-like page: a coloured heading and a dozen lines of "words" (cells of 30 x 42 dots, a
// third of them inked), the rest of the sheet blank.
inline void DrawSparse(Page& planes, int bits, bool fourInkText) {
  Rng rng{0x9E3779B97F4A7C15ull};
  for (DWORD y = 300; y < 372; ++y)
    for (DWORD x = 400; x < 3000; ++x)
      if (((x / 40) + (y / 8)) % 3 != 0) {
        SetDot(planes[PLANE_CYAN], bits, x, y);
        if (x % 2) SetDot(planes[PLANE_MAGENTA], bits, x, y);
      }
  for (DWORD line = 0; line < 12; ++line) {
    const DWORD top = 600 + line * 100;
    DWORD x = 400;
    while (x + 30 < kCx - 400) {
      const DWORD letters = 2 + rng.Next() % 8;
      for (DWORD l = 0; l < letters && x + 30 < kCx - 400; ++l, x += 34)
        for (DWORD dy = 0; dy < 42; ++dy)
          for (DWORD dx = 0; dx < 30; ++dx)
            if (rng.Next() % 3 == 0) {
              if (fourInkText)
                for (auto& plane : planes) SetDot(plane, bits, x + dx, top + dy);
              else
                SetDot(planes[PLANE_BLACK], bits, x + dx, top + dy);
            }
      x += 40;
    }
  }
}

// Tones that change slowly across the page, a different picture in each plane, screened: 1-bit
// dots against the 8 x 8 ordered-dither threshold, 2-bit dots as levels 0-3 dithered the same way.
inline void DrawPhoto(Page& planes, int bits) {
  static constexpr BYTE kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                        {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                        {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  std::vector<DWORD> across(kCx), down(kCy);
  for (int plane = 0; plane < PLANE_COUNT; ++plane) {
    // Tone in 1/256 steps: half from a wave across the page, half from one down it.
    for (DWORD x = 0; x < kCx; ++x) across[x] = DWORD(64 + 63 * std::sin(x / (200.0 + 70 * plane) + plane));
    for (DWORD y = 0; y < kCy; ++y) down[y] = DWORD(64 + 63 * std::cos(y / (260.0 + 50 * plane) + 2 * plane));
    for (DWORD y = 0; y < kCy; ++y)
      for (DWORD x = 0; x < kCx; ++x) {
        const DWORD tone = across[x] + down[y];  // 2..254
        const DWORD threshold = kBayer[y % 8][x % 8];
        const size_t line = size_t(y) * LineBytes(bits);
        if (bits == 2) {
          const DWORD level = (tone * 3 + threshold * 4) / 256;  // 0..3
          planes[plane][line + x / 4] |= BYTE((level > 3 ? 3 : level) << (6 - 2 * (x % 4)));
        } else if (tone / 4 > threshold) {
          planes[plane][line + x / 8] |= BYTE(0x80 >> (x % 8));
        }
      }
  }
}

// The sheet's four planes, made once per pattern and dot depth.
inline const Page& Planes(Pattern pattern, int bits = 1) {
  static std::map<std::pair<Pattern, int>, Page> made;
  const auto key = std::make_pair(pattern, bits);
  auto found = made.find(key);
  if (found != made.end()) return found->second;
  Page& page = made[key];
  for (auto& plane : page) plane.assign(PlaneBytes(bits), 0);
  if (pattern == Pattern::Sparse || pattern == Pattern::SparseFourInk)
    DrawSparse(page, bits, pattern == Pattern::SparseFourInk);
  if (pattern == Pattern::Photo) DrawPhoto(page, bits);
  if (pattern == Pattern::Dense) {
    Rng rng{0x2545F4914F6CDD1Dull};
    for (auto& plane : page)
      for (BYTE& b : plane) b = BYTE(rng.Next());
  }
  return page;
}

// One document's DriverPdev in a system root of its own, with the JBIG module in its driver
// directory when one was found. Configure() sets the sheet's dot depth and colour mode and sizes
// the PlaneBuffers as a PagePlaneMode document start does; AllocPagePlanes() adds the whole-page
// planes the emission reads.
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
    p->cLinesPerBlock = LINES_PER_BLOCK;
    p->bPageBlank = 1;
    memcpy(p->wszModuleDir, kDriverDirWindows, sizeof kDriverDirWindows);
    lstrcpynW(p->wszCompressModule, u"ZRKVSQMU.DLL", MODULE_NAME_CHARS);
    p->sDpi = 600;
    p->cxPlane = kCx;
    p->cyPlane = kCy;
    p->cxPlaneLine = kCx;
    AllocSpoolBuffer(p);
    Configure(1, true);
    InstallJbig();
  }

  ~Device() {
    DriverPdev* p = pdev.get();
    UnloadCompressModule(p);
    FreePlaneBuffers();
    FreePagePlanes();
    FreeSpoolBuffer(p);
    if (p->pJobColor) GlobalFree(p->pJobColor);
    zrkv::SetEngPrinterFunctions(nullptr);
    pdev.reset();
    root.reset();
  }

  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // 1-bit planes, or 2-bit planes (flag 0x02, four wire lines per device line); a colour job
  // (ColorOn 1) or a monochrome one.
  bool Configure(int bits, bool colour) {
    DriverPdev* p = pdev.get();
    p->dm.priv.ColorOn = colour ? 1 : 8;
    const bool twoBit = bits == 2;
    p->wResFlags = twoBit ? RES_TWO_BIT : 0;
    p->iScreenMode = twoBit ? NOVARC_SCREEN_MODE_2BIT : 0;
    const DWORD lineBytes = LineBytes(bits);
    const DWORD wireLines = twoBit ? 4 * kCy : kCy;
    p->cyPageAlloc = (wireLines + LINES_PER_BLOCK - 1) / LINES_PER_BLOCK * LINES_PER_BLOCK;
    if (p->cbPlaneLine == lineBytes && p->planeBuf[PLANE_BLACK].pBase) return true;
    p->cbPlaneLine = lineBytes;
    FreePlaneBuffers();
    const bool hadPlanes = p->pPlane[PLANE_BLACK] != nullptr;
    FreePagePlanes();
    const DWORD bytes = (LINES_PER_BLOCK + 1) * lineBytes * (twoBit ? 2 : 1);
    for (PlaneBuffer& b : p->planeBuf) {
      b.pBase = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes));
      if (!b.pBase) return false;
      b.pCursor = b.pBase;
      b.cbFilled = 0;
      b.cbCapacity = 0;
    }
    return !hadPlanes || AllocPagePlanes();
  }

  // The PagePlanes of the sheet, (cyPlane + 1) plane lines each as the surface set-up makes them:
  // C, M and Y only for a colour job.
  bool AllocPagePlanes() {
    DriverPdev* p = pdev.get();
    const SIZE_T bytes = SIZE_T(p->cyPlane + 1) * p->cbPlaneLine;
    for (int i = 0; i < PLANE_COUNT; ++i) {
      BYTE*& plane = p->pPlane[i];
      if (i != PLANE_BLACK && !HasColorPlanes(p)) {
        if (plane) GlobalFree(plane);
        plane = nullptr;
        continue;
      }
      if (!plane) plane = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes));
      if (!plane) return false;
    }
    return true;
  }

  void FreePlaneBuffers() {
    for (PlaneBuffer& b : pdev->planeBuf) {
      if (b.pBase) GlobalFree(b.pBase);
      b = {};
    }
  }
  void FreePagePlanes() {
    for (BYTE*& plane : pdev->pPlane) {
      if (plane) GlobalFree(plane);
      plane = nullptr;
    }
  }

  // A sheet begins: the document is open, no page is pending and the renderer marked the inks the
  // sheet used.
  void BeginSheet(bool jbig, DWORD colorantUse) {
    DriverPdev* p = pdev.get();
    p->flState = PDEV_DOC_OPEN;
    p->cPagesDone = 0;
    p->cLinesInBlock = 0;
    p->flColorantUse = colorantUse;
    p->bJbig = jbig ? 1 : 0;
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
};

inline Device& TheDevice() {
  static Device device;
  return device;
}

}  // namespace page_bench
