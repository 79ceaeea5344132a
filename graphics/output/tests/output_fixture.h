// A DriverPdev of the test's own with an open document in a fresh system root, a printer that
// records every write, and a reader of the NOVARC records that decodes raw and JBIG planes.
#pragma once
#include <gtest/gtest.h>
#include <temp_root.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gdi/engine/engine.h"
#include "modules.h"
#include "pdev.h"
#include "records.h"
#include "spool.h"

#ifdef ZRKV_HAVE_JBIGKIT
extern "C" {
#include <jbig85.h>
}
#endif

namespace output_test {

using Bytes = std::vector<BYTE>;

// Records what the driver sends to the printer. The single g_printer is shared by every test:
// SetUp empties it, FakeWrite adds to it, and Written returns its bytes after a flush. A failed
// call counts in `calls` and `sizes` but adds nothing to `bytes`, so the totals of the two can
// differ.
struct FakePrinter {
  std::string bytes;
  std::vector<DWORD> sizes;
  int failCall = 0;  // 1-based write call that fails (0: none)
  int calls = 0;
};
inline FakePrinter g_printer;

inline BOOL FakeWrite(HANDLE, LPVOID data, DWORD count, LPDWORD written) {
  ++g_printer.calls;
  g_printer.sizes.push_back(count);
  *written = 0;
  // Just one call fails: with failCall 2, calls 1 and 3 succeed. Bytes turning up after the
  // failure therefore show that the driver went on writing.
  if (g_printer.calls == g_printer.failCall) return FALSE;
  g_printer.bytes.append(static_cast<const char*>(data), count);
  *written = count;
  return TRUE;
}
inline DWORD FakeGetData(HANDLE, LPWSTR, LPDWORD, LPBYTE, DWORD, LPDWORD) { return ERROR_FILE_NOT_FOUND; }
inline DWORD FakeSetData(HANDLE, LPWSTR, DWORD, LPBYTE, DWORD) { return ERROR_SUCCESS; }
inline BOOL FakeCancelled(HANDLE) { return FALSE; }
inline const zrkv::EngPrinterFunctions kFakePrinter = {FakeWrite, FakeGetData, FakeSetData, FakeCancelled};

inline DWORD BE32(const BYTE* p) { return JbigReadBE32(p); }

inline constexpr const char* kDriverDir = "C/Windows/System32/spool/drivers/x64/3";
// The directory of kDriverDir as the driver sees it. Change both together, or InstallModule copies
// modules to a place where the loader does not look. The closing backslash lets a module name
// follow directly.
inline constexpr const char16_t* kDriverDirWindows = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";

// One decoded sheet.
struct PlaneHeader {
  DWORD descriptor = 0;
  DWORD screenWord = 0;
  DWORD cxPlaneLine = 0;
  DWORD cyPageAlloc = 0;
  Bytes bih;  // bytes 32-51
  Bytes raw;  // the whole record
};
struct Sheet {
  std::string mediaName;
  std::vector<PlaneHeader> headers;
  // The outer index is the plane, 0 to 3, and each inner entry is the payload of one band record
  // in stream order. The four entries exist from the start, so ReadSheets can index them without
  // resizing.
  std::vector<std::vector<Bytes>> payloads = std::vector<std::vector<Bytes>>(4);  // per plane
  DWORD endMark = 0;
};

// Reads every record of a stream that holds NOVARC records only; fails the test on the first
// malformed one.
inline std::vector<Sheet> ReadSheets(const std::string& stream) {
  std::vector<Sheet> sheets;
  Sheet current;
  size_t at = 0;
  const BYTE* s = reinterpret_cast<const BYTE*>(stream.data());
  while (at < stream.size()) {
    if (stream.size() - at < 8) {
      ADD_FAILURE() << "truncated record at " << at;
      break;
    }
    const DWORD length = BE32(s + at);
    const DWORD w1 = BE32(s + at + 4);
    // Tested before the length check below, which would refuse an 8-byte record. A lone end
    // record, as a cancelled job writes, becomes a sheet without headers.
    if (length == 8 && (w1 == NOVARC_PRINT_SHEET || w1 == NOVARC_DISCARD_SHEET)) {
      current.endMark = w1;
      sheets.push_back(current);
      current = Sheet();
      at += 8;
      continue;
    }
    // `length` counts the whole record, its own word included. Refusing short values also keeps
    // the loop moving, since a length of 0 would never advance `at`.
    if (length < 16 || stream.size() - at < length) {
      ADD_FAILURE() << "bad record length " << length << " at " << at;
      break;
    }
    const DWORD w2 = BE32(s + at + 8);
    if (w1 == 2 && w2 == 1) {
      const DWORD n = BE32(s + at + 12);
      EXPECT_EQ(length, 16 + n);
      current.mediaName.assign(stream.data() + at + 16, n);
    } else if (w1 == 0 && w2 == 16 && length == 52) {
      PlaneHeader h;
      h.descriptor = BE32(s + at + 12);
      h.cxPlaneLine = BE32(s + at + 16);
      // The one little-endian word: bytes 01 02 00 00 read as 0x0201.
      h.screenWord = DWORD(s[at + 24]) | DWORD(s[at + 25]) << 8 | DWORD(s[at + 26]) << 16 | DWORD(s[at + 27]) << 24;
      EXPECT_EQ(BE32(s + at + 28), 20u);
      h.bih.assign(s + at + 32, s + at + 52);
      // Offset 40 lies inside the image header copied above: its byte 8, where T.82 keeps the
      // image height YD.
      h.cyPageAlloc = BE32(s + at + 40);
      h.raw.assign(s + at, s + at + 52);
      current.headers.push_back(h);
    } else if (w1 == 1 && w2 == 4) {
      const DWORD desc = BE32(s + at + 12);
      const DWORD n = BE32(s + at + 16);
      EXPECT_EQ(length, 20 + n);
      EXPECT_EQ(desc & 0x00FFFFFFu, 0u);
      // Descriptor 0x03000000 is plane 3. Plane headers carry the same index in bits 16-23
      // instead, hence the different shift below.
      const DWORD plane = desc >> 24;
      bool announced = false;
      for (const PlaneHeader& h : current.headers) announced |= ((h.descriptor >> 16) & 0xFF) == plane;
      EXPECT_TRUE(announced) << "band record for plane " << plane << " without its header";
      // A plane number above 3 has already failed the test; skipping it here keeps the index
      // inside `payloads`.
      if (plane < 4) current.payloads[plane].emplace_back(s + at + 20, s + at + 20 + n);
    } else {
      ADD_FAILURE() << "unknown record at " << at;
      break;
    }
    at += length;
  }
  EXPECT_EQ(current.headers.size(), 0u) << "sheet without end-of-page record";
  return sheets;
}

#ifdef ZRKV_HAVE_JBIGKIT
struct DecodeTarget {
  Bytes* lines;
  size_t stride;
  DWORD height;
};
inline int DecodedLine(const jbg85_dec_state*, unsigned char* start, size_t len, unsigned long y, void* file) {
  auto* t = static_cast<DecodeTarget*>(file);
  // Lines past the announced height are dropped and no more than one stride is copied, so the
  // callback stays within `lines`. Returning 0 tells the decoder to go on.
  if (y < t->height) memcpy(t->lines->data() + y * t->stride, start, std::min(len, t->stride));
  return 0;
}
#endif

// The wire lines of one plane of a sheet: raw payloads joined, or the JBIG payloads decoded
// against the plane header's image header. Always cyPageAlloc lines of cxPlaneLine / 8 bytes
// (missing lines are blank); false when the data does not decode.
inline bool PlaneLines(const Sheet& sheet, DWORD plane, Bytes* out) {
  const PlaneHeader* header = nullptr;
  for (const PlaneHeader& h : sheet.headers)
    if (((h.descriptor >> 16) & 0xFF) == plane) header = &h;
  if (!header) return false;
  const size_t stride = header->cxPlaneLine / 8;
  // With cxPlaneLine 64 and cyPageAlloc 256 this is 8 x 256 = 2048 zero bytes. Lines that never
  // arrive stay blank.
  out->assign(stride * header->cyPageAlloc, 0);
  Bytes joined;
  // Coded data may be split between band records at any byte, so the payloads are joined before
  // decoding.
  for (const Bytes& p : sheet.payloads[plane]) joined.insert(joined.end(), p.begin(), p.end());
  if (!(header->descriptor & PLANE_DESC_JBIG)) {
    if (joined.size() > out->size()) return false;
    std::copy(joined.begin(), joined.end(), out->begin());
    return true;
  }
#ifdef ZRKV_HAVE_JBIGKIT
  // The decoder expects the image header in front of the coded data, but band records do not carry
  // it. Taking it from the plane header also checks that the two agree.
  Bytes bie = header->bih;
  bie.insert(bie.end(), joined.begin(), joined.end());
  std::vector<unsigned char> work(3 * stride + 8);
  DecodeTarget target{out, stride, header->cyPageAlloc};
  jbg85_dec_state state;
  jbg85_dec_init(&state, work.data(), work.size(), DecodedLine, &target);
  size_t used = 0;
  int rc = jbg85_dec_in(&state, bie.data(), bie.size(), &used);
  // JBG_EAGAIN means that the decoder used up its input and would accept more; jbg85_dec_end tells
  // it that nothing follows.
  if (rc == JBG_EAGAIN) rc = jbg85_dec_end(&state);
  return rc == JBG_EOK;
#else
  return false;
#endif
}

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_printer = {};
    zrkv::SetEngPrinterFunctions(&kFakePrinter);
    root_ = std::make_unique<zrkv_test::TempSystemRoot>();
    std::filesystem::create_directories(root_->HostPath(kDriverDir));
    pdev_ = std::make_unique<DriverPdev>();
    DriverPdev* p = pdev_.get();
    p->dwSignature = p->dwSignature2 = DRIVER_PDEV_SIGNATURE;
    // Only a non-null token: the fake printer functions ignore the handle.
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
    p->flState = PDEV_DOC_OPEN;
    p->bPageBlank = 1;
    // The length plus one takes in the terminating zero, and each character is two bytes.
    memcpy(p->wszModuleDir, kDriverDirWindows, (std::char_traits<char16_t>::length(kDriverDirWindows) + 1) * 2);
    lstrcpynW(p->wszCompressModule, u"ZRKVSQMU.DLL", MODULE_NAME_CHARS);
    lstrcpynW(p->wszColorModule, u"ZRKVCMSU.DLL", MODULE_NAME_CHARS);
    lstrcpynW(p->wszSpecialColorModule, u"ZRKVCSCU.DLL", MODULE_NAME_CHARS);
    ASSERT_TRUE(AllocSpoolBuffer(p));
  }

  void TearDown() override {
    DriverPdev* p = pdev_.get();
    // Unloading comes first because it ends encoders that a test left open, which needs the module
    // and the pdev still in place.
    UnloadCompressModule(p);
    UnloadColorModule(p);
    FreePlaneBuffers();
    FreeSpoolBuffer(p);
    if (p->pJobColor) GlobalFree(p->pJobColor);
    p->pJobColor = nullptr;
    zrkv::SetEngPrinterFunctions(nullptr);
    pdev_.reset();
    root_.reset();
  }

  DriverPdev* pdev() { return pdev_.get(); }

  // Geometry as the PDEV set-up gives it for a plane of cx dots and cy lines.
  void SetGeometry(SHORT dpi, WORD flags, DWORD cx, DWORD cy, bool bandMode, bool jbig) {
    // Call this before AllocPlaneBuffers, which sizes the buffers from cbPlaneLine.
    DriverPdev* p = pdev();
    p->sDpi = dpi;
    p->wResFlags = flags;
    p->bJbig = jbig ? 1 : 0;
    if (bandMode)
      p->dm.priv.BlackFinishCode |= BLACK_FINISH_ENGINE_BANDS;
    else
      p->dm.priv.BlackFinishCode &= ~BLACK_FINISH_ENGINE_BANDS;
    const bool upscaled = dpi == 300 && (flags & RES_UPSCALED_300);
    p->cxPlane = cx;
    p->cyPlane = cy;
    // Rounded up to whole bytes, then doubled when upscaled: 100 dots give 104, or 208 upscaled.
    p->cxPlaneLine = ((cx + 7) / 8 * 8) * (upscaled ? 2 : 1);
    p->cbPlaneLine = p->cxPlaneLine / 8;
    // Packed 2-bit lines take twice the memory, while cxPlaneLine, and so the wire line, stays the
    // same.
    if ((flags & RES_TWO_BIT) && !bandMode) p->cbPlaneLine *= 2;
    // Rounds up to full blocks of 256 lines. Where lines are doubled, rounding comes first: 300
    // lines give 2 x 512 = 1024, not R(600) = 768. The 2-bit case multiplies first: 100 lines give
    // R(400) = 512.
    auto R = [](DWORD v) { return (v + 255) / 256 * 256; };
    if (flags & RES_TWO_BIT)
      p->cyPageAlloc = R(4 * cy);
    else if ((dpi == 600 && (flags & RES_DOUBLE_LINES)) || upscaled)
      p->cyPageAlloc = 2 * R(cy);
    else
      p->cyPageAlloc = R(cy);
    if (flags & RES_TWO_BIT) p->iScreenMode = NOVARC_SCREEN_MODE_2BIT;
  }

  // PlaneBuffers of a document: (block + 1) lines of cbPlaneLine bytes (doubled for 2-bit page
  // planes), for all four planes.
  void AllocPlaneBuffers(DWORD factor = 1) {
    // Lets a test allocate again after changing the geometry.
    FreePlaneBuffers();
    for (PlaneBuffer& b : pdev()->planeBuf) {
      const DWORD bytes = (LINES_PER_BLOCK + 1) * pdev()->cbPlaneLine * factor;
      b.pBase = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes));
      b.pCursor = b.pBase;
      b.cbFilled = 0;
      b.cbCapacity = bytes;
    }
  }
  void FreePlaneBuffers() {
    for (PlaneBuffer& b : pdev()->planeBuf) {
      if (b.pBase) GlobalFree(b.pBase);
      // Clearing the pointers makes a second call harmless, as when TearDown follows a test that
      // freed the buffers itself.
      b = {};
    }
  }

  // Puts a module built in this tree into the driver directory under its data-file name.
  void InstallModule(const char* built, const std::string& asName, const std::string& dir = kDriverDir) {
    std::filesystem::create_directories(root_->HostPath(dir));
    std::filesystem::copy_file(built, root_->HostPath(dir + "/" + asName),
                               std::filesystem::copy_options::overwrite_existing);
  }

  std::string Written() {
    // Records may still wait in the SpoolBuffer. This flush can itself be a write call, so it
    // counts towards failCall.
    SpoolFlush(pdev());
    return g_printer.bytes;
  }

  std::unique_ptr<zrkv_test::TempSystemRoot> root_;
  std::unique_ptr<DriverPdev> pdev_;
};

}  // namespace output_test
