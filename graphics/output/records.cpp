// The NOVARC records of a sheet and the JBIG encoders behind its band records.
#include "records.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "escapes.h"
#include "imposition.h"
#include "modules.h"
#include "repack_2bit.h"
#include "spool.h"

namespace {

BOOL Status(const DriverPdev* pdev) { return SpoolWriteFailed(pdev) ? FALSE : TRUE; }

// Band records coded behind the caller go out before anything written after them.
void WriteQueued(DriverPdev* pdev) {
  if (pdev && pdev->jbigModule.pBandQueue) WriteQueuedBandRecords(pdev);
}

// Appends a record or its payload to the SpoolBuffer. Without a document's buffer nothing can be
// written, which the record writer reports as its own failure.
bool Append(DriverPdev* pdev, const void* data, DWORD count) {
  WriteQueued(pdev);
  DWORD accepted = 0;
  return SpoolWrite(pdev, data, count, &accepted) && accepted == count;
}

template <size_t N>
void PutWords(BYTE (&record)[N], std::initializer_list<DWORD> words) {
  size_t at = 0;
  for (DWORD w : words) {
    JbigWriteBE32(record + at, w);
    at += 4;
  }
}

// The bytes a PlaneBuffer really holds: its recorded capacity, or the block size the document start
// allocates when it records none.
SIZE_T PlaneBufferBytes(const DriverPdev* pdev, const PlaneBuffer* buffer) {
  if (!buffer->pBase) return 0;
  if (buffer->cbCapacity) return buffer->cbCapacity;
  return SIZE_T(pdev->cLinesPerBlock + 1) * pdev->cbPlaneLine;
}

void ResetPlaneBuffer(const DriverPdev* pdev, PlaneBuffer* buffer) {
  if (buffer->pBase) memset(buffer->pBase, 0, PlaneBufferBytes(pdev, buffer));
  buffer->cbFilled = 0;
  buffer->pCursor = buffer->pBase;
}

bool AnyInk(const BYTE* data, SIZE_T count) {
  if (!data) return false;
  SIZE_T i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    memcpy(&word, data + i, 8);
    if (word) return true;
  }
  for (; i < count; ++i)
    if (data[i]) return true;
  return false;
}

PFN_JBIGlibEndEncode EndEncoder(const DriverPdev* pdev) {
  return reinterpret_cast<PFN_JBIGlibEndEncode>(reinterpret_cast<void*>(pdev->jbigModule.pfnEndEncode));
}

// Ends every encoder still open. Delivering ones label their output by iCurrentPlane, which is
// therefore set to each plane before its encoder runs.
void EndEncoders(DriverPdev* pdev, DWORD how) {
  WriteQueued(pdev);
  JbigModuleState& j = pdev->jbigModule;
  PFN_JBIGlibEndEncode end = EndEncoder(pdev);
  for (DWORD p = 0; p < PLANE_COUNT; ++p) {
    if (!j.hEncoder[p]) continue;
    j.iCurrentPlane = p;
    if (end) end(j.hEncoder[p], how);
    j.hEncoder[p] = nullptr;
  }
}

// The end of the document's first sheet in transform mode 1: the transforms and screens of the
// later pages replace those of the first.
void SwitchToLaterPageColour(DriverPdev* pdev) {
  ColorModuleState& c = pdev->colorModule;
  if (c.hGeneralTransform) c.hGeneralTransform = CallFreeColorTransform(pdev, c.hGeneralTransform);
  if (c.hBlackWhiteTransform) c.hBlackWhiteTransform = CallFreeColorTransform(pdev, c.hBlackWhiteTransform);
  if (c.hColorModule && c.pfnCopyColorTransformMToH) {
    const int general = ESC_SETCOLORTRANSFORM - ESC_SETCOLORTRANSFORM;
    const int blackWhite = ESC_SETBWTRANSFORM - ESC_SETCOLORTRANSFORM;
    // A handle whose free did not clear it is not overwritten, so it is never lost.
    if (c.pTransformBlock[general] && !c.hGeneralTransform)
      c.hGeneralTransform = CallCopyColorTransform(pdev, c.pTransformBlock[general]);
    if (c.pTransformBlock[blackWhite] && !c.hBlackWhiteTransform)
      c.hBlackWhiteTransform = CallCopyColorTransform(pdev, c.pTransformBlock[blackWhite]);
  }
  // The screens are rebuilt only from a later-page table that arrived; without one the first
  // page's screens stay. Either way the brushes go: they were made with the old transforms.
  const RasterServices* raster = pdev->pRaster;
  if (!raster) return;
  if (const BYTE* deferred = DeferredScreenGamma(pdev)) {
    if (raster->pfnBuildScreens) raster->pfnBuildScreens(pdev, deferred);
  }
  if (raster->pfnForgetBrushes) raster->pfnForgetBrushes(pdev);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parameters

DWORD RecordLineBytes(const DriverPdev* pdev) { return pdev->cxPlaneLine / 8; }

BYTE ResolutionModeCode(const DriverPdev* pdev) {
  const WORD f = pdev->wResFlags;
  // 2-bit planes are always sent with 2-bit screens built: a plane header never claims the
  // 1-bit screen mode for 2-bit data, also when no gamma table arrived to build the screens.
  if (f & RES_TWO_BIT) {
    const DWORD mode = pdev->iScreenMode ? (pdev->iScreenMode & 0xF) : NOVARC_SCREEN_MODE_2BIT;
    return BYTE(16 * mode + 1);
  }
  if (pdev->sDpi == 300) return (f & RES_UPSCALED_300) ? NOVARC_MODE_600 : NOVARC_MODE_300;
  if (f & RES_DOUBLE_LINES) return NOVARC_MODE_600_DOUBLE_LINES;
  return NOVARC_MODE_600;
}

void PlaneScreenCodes(const DriverPdev* pdev, BOOL colourSheet, BYTE codes[PLANE_COUNT]) {
  static constexpr BYTE kPlain[PLANE_COUNT] = {13, 13, 16, 20};
  static constexpr BYTE kDoubleLines[PLANE_COUNT] = {20, 20, 12, 20};
  const WORD f = pdev->wResFlags;
  const bool twoBit = (f & RES_TWO_BIT) != 0;
  const bool doubleLines = !twoBit && pdev->sDpi != 300 && (f & RES_DOUBLE_LINES);
  memcpy(codes, doubleLines ? kDoubleLines : kPlain, PLANE_COUNT);
  if (!colourSheet) {
    codes[PLANE_CYAN] = codes[PLANE_MAGENTA] = codes[PLANE_YELLOW] = 0;
    codes[PLANE_BLACK] = (twoBit || doubleLines) ? 12 : 16;
  }
}

DWORD PlaneScreenWord(const DriverPdev* pdev, BYTE screenCode) {
  return DWORD(screenCode) | (pdev->dm.priv.DuplexOn ? 0 : pdev->ulSideState);
}

BOOL IsColourSheet(const DriverPdev* pdev) {
  return HasColorPlanes(pdev) && ((pdev->flColorantUse & COLORANT_USE_COLOUR_INKS) || EngineBandMode(pdev));
}

// The encoder is told the height the plane header announces, in every mode. A plane of
// cyPlane x d lines told as such would end after its own last stripe, while the header the
// printer decodes against counts cyPageAlloc lines, which (2 x R(cyPlane) with doubled lines) can
// be a whole stripe more: the printer would wait for a stripe that never comes. Coded to the full
// height, the plane is a complete image of that header; the stripes past the plane are blank and
// cost three bytes each.
DWORD JbigImageHeight(const DriverPdev* pdev) { return pdev->cyPageAlloc; }

JbigImageHeader BuildPlaneImageHeader(const DriverPdev* pdev) {
  return MakeNovarcImageHeader(pdev->cxPlaneLine, JbigImageHeight(pdev));
}

namespace {

// The bits of x at even positions (0, 2, .. 62) gathered, in order, into its low 32 bits.
inline uint64_t GatherEvenBits(uint64_t x) {
  x &= 0x5555555555555555u;
  x = (x | (x >> 1)) & 0x3333333333333333u;
  x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0Fu;
  x = (x | (x >> 4)) & 0x00FF00FF00FF00FFu;
  x = (x | (x >> 8)) & 0x0000FFFF0000FFFFu;
  return (x | (x >> 16)) & 0x00000000FFFFFFFFu;
}

}  // namespace

void RepackLine2Bit(const BYTE* source, DWORD cxDots, BYTE* lowOut, BYTE* highOut) {
  const DWORD sourceBytes = (cxDots + 3) / 4;
  const DWORD outBytes = (cxDots + 7) / 8;
  DWORD j = 0;
  // Eight source bytes (32 dots) at a time, read most significant byte first so that a dot's
  // high bit is at an odd position and its low bit at the even one below it.
  for (; 2 * j + 8 <= sourceBytes; j += 4) {
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = (w << 8) | source[2 * j + i];
    const uint64_t low = GatherEvenBits(w), high = GatherEvenBits(w >> 1);
    for (int i = 0; i < 4; ++i) {
      lowOut[j + i] = BYTE(low >> (24 - 8 * i));
      highOut[j + i] = BYTE(high >> (24 - 8 * i));
    }
  }
  for (; j < outBytes; ++j) {
    const BYTE b0 = source[2 * j];
    const BYTE b1 = 2 * j + 1 < sourceBytes ? source[2 * j + 1] : 0;
    lowOut[j] = BYTE(kRepack2BitTable.entry[b0][0] | kRepack2BitTable.entry[b1][2]);
    highOut[j] = BYTE(kRepack2BitTable.entry[b0][1] | kRepack2BitTable.entry[b1][3]);
  }
  if (cxDots % 8 && outBytes) {
    const BYTE keep = BYTE(0xFF00 >> (cxDots % 8));
    lowOut[outBytes - 1] &= keep;
    highOut[outBytes - 1] &= keep;
  }
}

// ---------------------------------------------------------------------------------------------
// Records

BOOL WritePlaneHeader(DriverPdev* pdev, const PageMedia*, DWORD descriptor, DWORD screenWord) {
  if (!pdev) return FALSE;
  BYTE record[NOVARC_PLANE_HEADER_BYTES];
  const JbigImageHeader bih = BuildPlaneImageHeader(pdev);
  PutWords(record, {NOVARC_PLANE_HEADER_BYTES, 0, 16, descriptor, pdev->cxPlaneLine, 0, 0, JBIG_BIH_BYTES});
  for (int i = 0; i < 4; ++i) record[24 + i] = BYTE(screenWord >> (8 * i));
  memcpy(record + 32, &bih, JBIG_BIH_BYTES);
  const bool appended = Append(pdev, record, sizeof record);

  if (pdev->bJbig) {
    JbigModuleState& j = pdev->jbigModule;
    const DWORD plane = (descriptor >> 16) & 0xFF;
    if (plane >= PLANE_COUNT) return FALSE;
    j.iCurrentPlane = plane;
    if (!j.hEncoder[plane]) {
      auto init = reinterpret_cast<PFN_JBIGlibInitEncode>(reinterpret_cast<void*>(j.pfnInitEncode));
      if (!init) return FALSE;
      j.hEncoder[plane] = init(reinterpret_cast<const BYTE*>(&bih), BYTE(screenWord), JbigOutputCallback,
                               pdev, 1);
      if (!j.hEncoder[plane]) return FALSE;
    }
  }
  SpoolFlush(pdev);
  return appended ? Status(pdev) : FALSE;
}

BOOL StartPageRecords(DriverPdev* pdev, BOOL bFirstPage) {
  if (!pdev) return FALSE;
  const DriverPrivate& p = pdev->dm.priv;
  // Read before the page set-up: the sheet takes its media from the cover settings.
  const bool coverSheet = pdev->cPagesDone == 0 && p.CoverPrint != 0;

  // Encoders a broken-off sheet left open would mix their planes into this one.
  EndEncoders(pdev, JBIG_END_DISCARD);

  PageMedia media = {};
  BuildPageMedia(pdev, &media);
  WritePagePjl(pdev, &media, bFirstPage);
  pdev->bPageBlank = 1;

  const char* name = media.pszMediaName ? media.pszMediaName : "";
  const DWORD nameBytes = DWORD(strnlen(name, NOVARC_MEDIA_NAME_MAX + 1));
  if (nameBytes >= 1 && nameBytes <= NOVARC_MEDIA_NAME_MAX) {
    BYTE record[NOVARC_MEDIA_NAME_HEADER_BYTES + NOVARC_MEDIA_NAME_MAX];
    PutWords(record, {NOVARC_MEDIA_NAME_HEADER_BYTES + nameBytes, 2, 1, nameBytes});
    memcpy(record + NOVARC_MEDIA_NAME_HEADER_BYTES, name, nameBytes);
    Append(pdev, record, NOVARC_MEDIA_NAME_HEADER_BYTES + nameBytes);
  }

  const DWORD modeWord = ResolutionModeCode(pdev) | (pdev->bJbig ? PLANE_DESC_JBIG : 0);
  const BOOL colourSheet = IsColourSheet(pdev);
  BYTE codes[PLANE_COUNT];
  PlaneScreenCodes(pdev, colourSheet, codes);
  if (colourSheet) {
    for (DWORD plane = 0; plane < PLANE_COUNT; ++plane)
      if (!WritePlaneHeader(pdev, &media, PLANE_DESCRIPTOR(4, plane) | modeWord, PlaneScreenWord(pdev, codes[plane])))
        return FALSE;
  } else {
    // A missing encoder shows at the sheet's first band record.
    WritePlaneHeader(pdev, &media, PLANE_DESCRIPTOR(1, PLANE_BLACK) | modeWord, PlaneScreenWord(pdev, codes[PLANE_BLACK]));
  }

  if ((pdev->dm.dm.dmFields & DM_DUPLEX) && pdev->dm.dm.dmDuplex != DMDUP_SIMPLEX && p.DuplexOn == 0 &&
      p.LayoutMode != 1 && coverSheet)
    pdev->ulSideState = 0;
  return Status(pdev);
}

BOOL WriteBandRecord(DriverPdev* pdev, DWORD bandDescriptor, PlaneBuffer* buffer, const BYTE* data, DWORD n) {
  if (!pdev) return FALSE;
  WriteQueued(pdev);
  const DWORD plane = bandDescriptor >> 24;
  const DWORD lineBytes = RecordLineBytes(pdev);
  const BYTE* source = buffer ? buffer->pBase : data;
  const SIZE_T available = buffer ? PlaneBufferBytes(pdev, buffer) : (data ? n : 0);
  bool ok = true;

  if (pdev->bJbig) {
    JbigModuleState& j = pdev->jbigModule;
    HANDLE encoder = plane < PLANE_COUNT ? j.hEncoder[plane] : nullptr;
    auto encode = reinterpret_cast<PFN_JBIGlibDoEncode>(reinterpret_cast<void*>(j.pfnDoEncode));
    if (!encoder || !encode) {
      pdev->flState |= PDEV_WRITE_FAILED;
    } else {
      j.iCurrentPlane = plane;
      // The encoder reads wire lines (cxPlaneLine dots), never more of them than the data holds.
      DWORD lines = pdev->cLinesInBlock;
      if (!source || lineBytes == 0) lines = 0;
      else if (lines > available / lineBytes) lines = DWORD(available / lineBytes);
      // A coded plane whose data the module could not keep is a lost plane, not a printed one.
      if (lines && !encode(encoder, source, lineBytes, lines, 1)) pdev->flState |= PDEV_WRITE_FAILED;
    }
  } else {
    SIZE_T bytes = buffer ? SIZE_T(pdev->cLinesInBlock) * lineBytes : (data ? n : 0);
    if (bytes > available) bytes = available;
    BYTE header[NOVARC_BAND_HEADER_BYTES];
    PutWords(header, {DWORD(NOVARC_BAND_HEADER_BYTES + bytes), 1, 4, BAND_DESCRIPTOR(plane & 0xFF), DWORD(bytes)});
    ok = Append(pdev, header, sizeof header) && (bytes == 0 || Append(pdev, source, DWORD(bytes)));
    // Raw data is looked at for ink, since no encoder's output tells a blank sheet here.
    if (pdev->bPageBlank && AnyInk(source, bytes)) pdev->bPageBlank = 0;
  }

  if (buffer) ResetPlaneBuffer(pdev, buffer);
  return ok ? Status(pdev) : FALSE;
}

namespace {

// A plane coded on a worker thread: its encoder's deliveries are held here and written on the
// document's thread once every plane of the sheet is coded, in the order the planes were given,
// so the stream is the one that coding them one after another writes.
struct HeldPlane {
  HANDLE encoder = nullptr;
  PFN_JBIGlibDoEncode encode = nullptr;
  DWORD plane = 0;
  const BYTE* data = nullptr;
  DWORD lineBytes = 0;
  DWORD lines = 0;
  BOOL encoded = TRUE;
  bool failed = false;  // a delivery whose chain did not add up
  std::vector<std::vector<BYTE>> records;
};
thread_local HeldPlane* t_heldPlane = nullptr;
std::atomic<bool> g_parallelPlaneCoding{true};

DWORD WINAPI CodeHeldPlane(LPVOID parameter) {
  auto* held = static_cast<HeldPlane*>(parameter);
  t_heldPlane = held;
  held->encoded = held->lines ? held->encode(held->encoder, held->data, held->lineBytes, held->lines, 1) : TRUE;
  t_heldPlane = nullptr;
  return 0;
}

// The header of one band record of coded data, after whatever waits in the SpoolBuffer; then
// its payload, piece by piece.
bool WriteCodedHeader(DriverPdev* pdev, DWORD plane, DWORD total) {
  if (pdev->spool.cbFilled && !SpoolFlush(pdev)) return false;
  BYTE header[NOVARC_BAND_HEADER_BYTES];
  PutWords(header, {total + NOVARC_BAND_HEADER_BYTES, 1, 4, BAND_DESCRIPTOR(plane & 0xFF), total});
  DWORD written = 0;
  if (!EngWritePrinter(pdev->hPrinter, header, sizeof header, &written) || written != sizeof header) {
    pdev->flState |= PDEV_WRITE_FAILED;
    return false;
  }
  return true;
}

bool WriteCodedBytes(DriverPdev* pdev, const BYTE* data, DWORD count) {
  if (count == 0) return true;
  DWORD written = 0;
  if (!EngWritePrinter(pdev->hPrinter, const_cast<BYTE*>(data), count, &written) || written != count) {
    pdev->flState |= PDEV_WRITE_FAILED;
    return false;
  }
  return true;
}

// The records a worker held for a plane, written in the order its encoder delivered them.
void WriteHeldRecords(DriverPdev* pdev, const HeldPlane& held) {
  pdev->jbigModule.iCurrentPlane = held.plane;
  if (held.failed || !held.encoded) pdev->flState |= PDEV_WRITE_FAILED;
  for (const std::vector<BYTE>& record : held.records) {
    const DWORD total = DWORD(record.size());
    if (!WriteCodedHeader(pdev, held.plane, total) || !WriteCodedBytes(pdev, record.data(), total)) break;
    if (pdev->bPageBlank && total != JBIG_BLANK_STRIPE_BYTES) pdev->bPageBlank = 0;
  }
}

}  // namespace

void SetParallelPlaneCoding(BOOL on) { g_parallelPlaneCoding = on != FALSE; }

BOOL WriteCodedPlanes(DriverPdev* pdev, const DWORD* planes, DWORD count, const BYTE* const* data, DWORD bytes) {
  if (!pdev || !planes || !data) return FALSE;
  WriteQueued(pdev);
  JbigModuleState& j = pdev->jbigModule;
  auto encode = reinterpret_cast<PFN_JBIGlibDoEncode>(reinterpret_cast<void*>(j.pfnDoEncode));
  const DWORD lineBytes = RecordLineBytes(pdev);
  bool parallel = g_parallelPlaneCoding && pdev->bJbig && encode && lineBytes && count > 1 && count <= PLANE_COUNT;
  for (DWORD i = 0; parallel && i < count; ++i)
    parallel = planes[i] < PLANE_COUNT && j.hEncoder[planes[i]] && data[i];
  if (!parallel) {
    for (DWORD i = 0; i < count; ++i)
      if (!WriteBandRecord(pdev, BAND_DESCRIPTOR(planes[i] & 0xFF), nullptr, data[i], bytes)) return FALSE;
    return TRUE;
  }

  // The lines each encoder reads, as WriteBandRecord counts them.
  DWORD lines = pdev->cLinesInBlock;
  if (lines > bytes / lineBytes) lines = bytes / lineBytes;
  HeldPlane held[PLANE_COUNT];
  HANDLE threads[PLANE_COUNT] = {};
  for (DWORD i = 0; i < count; ++i) {
    held[i].encoder = j.hEncoder[planes[i]];
    held[i].encode = encode;
    held[i].plane = planes[i];
    held[i].data = data[i];
    held[i].lineBytes = lineBytes;
    held[i].lines = lines;
  }
  // The last plane is coded on this thread while the workers code the others; a worker that
  // cannot be started leaves its plane to this thread.
  for (DWORD i = 0; i + 1 < count; ++i) threads[i] = CreateThread(nullptr, 0, CodeHeldPlane, &held[i], 0, nullptr);
  CodeHeldPlane(&held[count - 1]);
  for (DWORD i = 0; i + 1 < count; ++i) {
    if (threads[i]) {
      WaitForSingleObject(threads[i], INFINITE);
      CloseHandle(threads[i]);
    } else {
      CodeHeldPlane(&held[i]);
    }
  }
  for (DWORD i = 0; i < count; ++i) WriteHeldRecords(pdev, held[i]);
  return Status(pdev);
}

namespace {

// A block of one plane queued for coding: its lines, copied, and what its coder made of them.
struct QueuedBlock {
  HeldPlane held;
  std::vector<BYTE> lines;
  std::atomic<bool> coded{false};
};

// The coder of one plane: a thread of the document that codes the plane's blocks in the order
// they were queued, with the plane's one encoder.
struct PlaneCoder {
  HANDLE thread = nullptr;
  HANDLE wake = nullptr;  // auto-reset: a block was queued, or the coder is to stop
  HANDLE done = nullptr;  // auto-reset: a block was coded
  CRITICAL_SECTION lock;
  std::deque<QueuedBlock*> pending;  // under lock
  bool stop = false;  // under lock
};

DWORD WINAPI RunPlaneCoder(LPVOID parameter) {
  auto* coder = static_cast<PlaneCoder*>(parameter);
  for (;;) {
    QueuedBlock* block = nullptr;
    EnterCriticalSection(&coder->lock);
    const bool stop = coder->stop;
    if (!coder->pending.empty()) {
      block = coder->pending.front();
      coder->pending.pop_front();
    }
    LeaveCriticalSection(&coder->lock);
    if (block) {
      CodeHeldPlane(&block->held);
      block->coded.store(true, std::memory_order_release);
      SetEvent(coder->done);
    } else if (stop) {
      return 0;
    } else {
      WaitForSingleObject(coder->wake, INFINITE);
    }
  }
}

// How many blocks may wait for their records: the caller waits for the oldest beyond that, so a
// coder slower than the converter holds a few blocks in memory, never a page of them.
constexpr size_t kMostQueuedBlocks = 16;

}  // namespace

struct BandCodingQueue {
  std::deque<std::unique_ptr<QueuedBlock>> blocks;  // in the order of the stream
  std::deque<DWORD> planes;  // the plane of each block
  PlaneCoder* coder[PLANE_COUNT] = {};
};

namespace {

// The coder of a plane, started at its first block; null when no thread can be had.
PlaneCoder* CoderOf(BandCodingQueue& q, DWORD plane) {
  if (q.coder[plane]) return q.coder[plane];
  auto* coder = new (std::nothrow) PlaneCoder;
  if (!coder) return nullptr;
  InitializeCriticalSection(&coder->lock);
  coder->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  coder->done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (coder->wake && coder->done) coder->thread = CreateThread(nullptr, 0, RunPlaneCoder, coder, 0, nullptr);
  if (!coder->thread) {
    if (coder->wake) CloseHandle(coder->wake);
    if (coder->done) CloseHandle(coder->done);
    DeleteCriticalSection(&coder->lock);
    delete coder;
    return nullptr;
  }
  q.coder[plane] = coder;
  return coder;
}

void StopCoder(PlaneCoder* coder) {
  EnterCriticalSection(&coder->lock);
  coder->stop = true;
  LeaveCriticalSection(&coder->lock);
  SetEvent(coder->wake);
  WaitForSingleObject(coder->thread, INFINITE);
  CloseHandle(coder->thread);
  CloseHandle(coder->wake);
  CloseHandle(coder->done);
  DeleteCriticalSection(&coder->lock);
  delete coder;
}

// Writes the records of the queued blocks from the oldest on: all of them (waiting for their
// coders), or, with `wait` false, those already coded.
void WriteQueuedBlocks(DriverPdev* pdev, bool wait) {
  BandCodingQueue* q = pdev->jbigModule.pBandQueue;
  if (!q) return;
  while (!q->blocks.empty()) {
    QueuedBlock& b = *q->blocks.front();
    PlaneCoder* coder = q->coder[q->planes.front()];
    while (!b.coded.load(std::memory_order_acquire)) {
      if (!wait) return;
      // The coder signals after every block it codes; a signal left from an earlier block only
      // makes this look again.
      WaitForSingleObject(coder->done, INFINITE);
    }
    // After a failed write nothing more goes out, as the record writers would have stopped.
    if (!SpoolWriteFailed(pdev)) WriteHeldRecords(pdev, b.held);
    q->blocks.pop_front();
    q->planes.pop_front();
  }
}

}  // namespace

namespace {

// The queue behind QueueBandRecord and QueueBandLines: the record of `available` bytes from
// `source` (a PlaneBuffer's, emptied afterwards, or the caller's lines), coded behind the caller,
// or written at once where it cannot be.
BOOL QueueRecord(DriverPdev* pdev, DWORD bandDescriptor, PlaneBuffer* buffer, const BYTE* source,
                 SIZE_T available) {
  JbigModuleState& j = pdev->jbigModule;
  auto encode = reinterpret_cast<PFN_JBIGlibDoEncode>(reinterpret_cast<void*>(j.pfnDoEncode));
  const DWORD plane = bandDescriptor >> 24;
  const DWORD lineBytes = RecordLineBytes(pdev);
  auto now = [&] {
    return buffer ? WriteBandRecord(pdev, bandDescriptor, buffer, nullptr, 0)
                  : WriteBandRecord(pdev, bandDescriptor, nullptr, source, DWORD(available));
  };
  if (!g_parallelPlaneCoding || !pdev->bJbig || !encode || lineBytes == 0 || plane >= PLANE_COUNT ||
      !j.hEncoder[plane] || !source)
    return now();
  if (SpoolWriteFailed(pdev)) {
    if (buffer) ResetPlaneBuffer(pdev, buffer);
    return FALSE;
  }
  if (!j.pBandQueue) j.pBandQueue = new (std::nothrow) BandCodingQueue;
  std::unique_ptr<QueuedBlock> block(new (std::nothrow) QueuedBlock);
  PlaneCoder* coder = j.pBandQueue && block ? CoderOf(*j.pBandQueue, plane) : nullptr;
  if (!coder) return now();
  BandCodingQueue& q = *j.pBandQueue;
  // The lines the encoder reads, as WriteBandRecord counts them.
  DWORD lines = pdev->cLinesInBlock;
  if (lines > available / lineBytes) lines = DWORD(available / lineBytes);
  try {
    block->lines.assign(source, source + SIZE_T(lines) * lineBytes);
    q.blocks.push_back(nullptr);
    q.planes.push_back(plane);
  } catch (const std::bad_alloc&) {
    if (q.blocks.size() > q.planes.size()) q.blocks.pop_back();
    return now();
  }
  HeldPlane& held = block->held;
  held.encoder = j.hEncoder[plane];
  held.encode = encode;
  held.plane = plane;
  held.data = block->lines.data();
  held.lineBytes = lineBytes;
  held.lines = lines;
  QueuedBlock* queued = block.get();
  q.blocks.back() = std::move(block);
  EnterCriticalSection(&coder->lock);
  try {
    coder->pending.push_back(queued);
  } catch (const std::bad_alloc&) {
    // Coded here instead; the coder codes the plane's blocks in turn, so it is waited for first.
    LeaveCriticalSection(&coder->lock);
    WriteQueuedBlocks(pdev, true);
    CodeHeldPlane(&queued->held);
    queued->coded = true;
    EnterCriticalSection(&coder->lock);
  }
  LeaveCriticalSection(&coder->lock);
  SetEvent(coder->wake);
  if (buffer) ResetPlaneBuffer(pdev, buffer);

  WriteQueuedBlocks(pdev, false);
  while (q.blocks.size() > kMostQueuedBlocks) {
    QueuedBlock& oldest = *q.blocks.front();
    PlaneCoder* c = q.coder[q.planes.front()];
    while (!oldest.coded.load(std::memory_order_acquire)) WaitForSingleObject(c->done, INFINITE);
    WriteQueuedBlocks(pdev, false);
  }
  return Status(pdev);
}

}  // namespace

BOOL QueueBandRecord(DriverPdev* pdev, DWORD bandDescriptor, PlaneBuffer* buffer) {
  if (!pdev || !buffer) return FALSE;
  return QueueRecord(pdev, bandDescriptor, buffer, buffer->pBase, buffer->pBase ? PlaneBufferBytes(pdev, buffer) : 0);
}

BOOL QueueBandLines(DriverPdev* pdev, DWORD bandDescriptor, const BYTE* data, DWORD bytes) {
  if (!pdev) return FALSE;
  return QueueRecord(pdev, bandDescriptor, nullptr, data, data ? bytes : 0);
}

BOOL WriteQueuedBandRecords(DriverPdev* pdev) {
  if (!pdev) return FALSE;
  WriteQueuedBlocks(pdev, true);
  return Status(pdev);
}

void EndBandCoding(DriverPdev* pdev) {
  if (!pdev || !pdev->jbigModule.pBandQueue) return;
  WriteQueuedBlocks(pdev, true);
  BandCodingQueue* q = pdev->jbigModule.pBandQueue;
  for (PlaneCoder*& coder : q->coder)
    if (coder) {
      StopCoder(coder);
      coder = nullptr;
    }
  delete q;
  pdev->jbigModule.pBandQueue = nullptr;
}

void DiscardBandCoding(DriverPdev* pdev) {
  if (!pdev || !pdev->jbigModule.pBandQueue) return;
  BandCodingQueue* q = pdev->jbigModule.pBandQueue;
  for (PlaneCoder*& coder : q->coder)
    if (coder) {
      EnterCriticalSection(&coder->lock);
      coder->pending.clear();
      LeaveCriticalSection(&coder->lock);
      StopCoder(coder);  // joins the thread: no block it reads is freed before it is done
      coder = nullptr;
    }
  delete q;
  pdev->jbigModule.pBandQueue = nullptr;
}

void WINAPI JbigOutputCallback(JbigBlock* first, DWORD total, void* context) {
  auto* pdev = static_cast<DriverPdev*>(context);
  if (!pdev || !first || total == 0) return;
  // The chain is checked against its total before anything goes out: a length word that does
  // not match its payload would misalign every record after it.
  // A plane coded on a worker thread keeps its deliveries for the document's thread to write.
  HeldPlane* held = t_heldPlane;
  DWORD sum = 0;
  DWORD blocks = 0;
  for (const JbigBlock* b = first; b; b = b->next) {
    if (b->count > JBIG_BLOCK_DATA_BYTES || ++blocks > total || b->count > total - sum) {
      if (held) held->failed = true;
      else pdev->flState |= PDEV_WRITE_FAILED;
      return;
    }
    sum += b->count;
  }
  if (sum != total || total > 0xFFFFFFFFu - NOVARC_BAND_HEADER_BYTES) {
    if (held) held->failed = true;
    else pdev->flState |= PDEV_WRITE_FAILED;
    return;
  }
  if (held) {
    std::vector<BYTE> record;
    record.reserve(total);
    for (const JbigBlock* b = first; b; b = b->next) record.insert(record.end(), b->data, b->data + b->count);
    held->records.push_back(std::move(record));
    return;
  }
  if (!WriteCodedHeader(pdev, pdev->jbigModule.iCurrentPlane, total)) return;
  for (JbigBlock* b = first; b; b = b->next)
    if (!WriteCodedBytes(pdev, b->data, b->count)) return;
  if (pdev->bPageBlank && total != JBIG_BLANK_STRIPE_BYTES) pdev->bPageBlank = 0;
}

BOOL WriteEndOfPage(DriverPdev* pdev) {
  if (!pdev) return FALSE;
  if (pdev->bJbig) {
    EndEncoders(pdev, JBIG_END_DELIVER);
    SpoolFlush(pdev);
  }
  const DriverPrivate& p = pdev->dm.priv;
  const bool discard = p.LayoutMode != 1 && pdev->dm.dm.dmDuplex == DMDUP_SIMPLEX && p.DuplexOn == 0 &&
                       p.BlankPaperSkip != 0 && pdev->bPageBlank == 1;
  BYTE record[NOVARC_END_OF_PAGE_BYTES];
  PutWords(record, {NOVARC_END_OF_PAGE_BYTES, discard ? NOVARC_DISCARD_SHEET : NOVARC_PRINT_SHEET});
  const bool ok = Append(pdev, record, sizeof record);

  if (pdev->cPagesDone == 0 && pdev->colorModule.iTransformMode != 0) SwitchToLaterPageColour(pdev);
  return ok ? Status(pdev) : FALSE;
}

BOOL WriteEndMark(DriverPdev* pdev) {
  if (!pdev) return FALSE;
  // The sheet is given up: its encoders are freed without a further delivery.
  EndEncoders(pdev, JBIG_END_DISCARD);
  BYTE record[NOVARC_END_OF_PAGE_BYTES];
  PutWords(record, {NOVARC_END_OF_PAGE_BYTES, NOVARC_DISCARD_SHEET});
  Append(pdev, record, sizeof record);
  if (pdev->bJbig) SpoolFlush(pdev);
  return TRUE;
}

BOOL FinishPage(DriverPdev* pdev) {
  if (!pdev) return FALSE;
  const DWORD r = pdev->cLinesInBlock;
  if (r != 0) {
    const DWORD block = pdev->cLinesPerBlock ? pdev->cLinesPerBlock : LINES_PER_BLOCK;
    const DWORD lineBytes = RecordLineBytes(pdev);
    const bool twoBit = (pdev->wResFlags & RES_TWO_BIT) != 0;
    const DWORD done = r < block ? r : block;
    // 2-bit bands went out as records of their own, so the buffers hold only the blank rest of
    // the block; 1-bit buffers still hold the block's r lines.
    const DWORD held = twoBit ? 0 : done;
    const DWORD count = twoBit ? block - done : block;
    const bool colour = IsColourSheet(pdev) != FALSE;
    for (DWORD plane = colour ? 0 : PLANE_BLACK; plane < PLANE_COUNT; ++plane) {
      PlaneBuffer& b = pdev->planeBuf[plane];
      const SIZE_T size = PlaneBufferBytes(pdev, &b);
      const SIZE_T from = SIZE_T(held) * lineBytes;
      const SIZE_T to = SIZE_T(count) * lineBytes;
      if (b.pBase && from < size) {
        memset(b.pBase + from, 0, (to < size ? to : size) - from);
        b.cbFilled = DWORD(to < size ? to : size);
        b.pCursor = b.pBase + b.cbFilled;
      }
    }
    pdev->cLinesInBlock = count;
    if (count) {
      for (DWORD plane = colour ? 0 : PLANE_BLACK; plane < PLANE_COUNT; ++plane) {
        if (!WriteBandRecord(pdev, BAND_DESCRIPTOR(plane), &pdev->planeBuf[plane], nullptr, 0) && colour) {
          pdev->cLinesInBlock = 0;
          return FALSE;
        }
      }
    }
    pdev->cLinesInBlock = 0;
  }
  const BOOL ended = WriteEndOfPage(pdev);
  ++pdev->cPagesDone;
  pdev->iPageOnSheet = 0;
  pdev->flColorantUse = 0;
  SetPageRotation(pdev);
  return ended;
}
