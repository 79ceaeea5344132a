// The JBIG compression module: T.82 coding of NOVARC planes through jbigkit's streaming (T.85)
// encoder, whose parameter set (one layer, one plane, MY 0) is exactly the image header the
// graphics DLL sends. jbigkit writes its own image header first and then, per stripe, the coded
// bytes one call at a time followed by the stripe's end marker in a call of its own; this module
// drops the header, gathers a stripe into the block chain and delivers it at the marker call.
//
// Lines in the middle of a stripe do not go through jbigkit's line coder, whose pixel loop calls
// the arithmetic coder for every dot: they are modelled here and only the coder steps that change
// more than the interval (a less probable symbol, a renormalisation) are handed to jbigkit's
// coder; the stream is the one jbigkit's line coder writes, byte for byte. A blank line (three in
// four of a 2-bit plane's bit lines are blank or under a blank one) has a loop of its own.
#include <windows.h>

// jbigkit declares its functions without C linkage of its own.
extern "C" {
#include <jbig85.h>
#include <jbig_ar.h>
}
#include <zrkv_jbig_module.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <vector>

namespace {

constexpr BYTE kMarkerEsc = 0xFF;
constexpr BYTE kMarkerSdnorm = 0x02;

struct Encoder {
  jbg85_enc_state state = {};
  JBIG_OUTPUT_CALLBACK callback = nullptr;
  void* context = nullptr;
  DWORD height = 0;  // lines taken from the caller
  DWORD codedHeight = 0;  // the height rounded up to whole stripes
  size_t lineBytes = 0;
  BYTE lastByteMask = 0xFF;
  DWORD linesCoded = 0;
  // The coder reads the two lines above the current one; it gets them from this ring.
  std::vector<BYTE> ring;
  // What jbigkit has written so far that still belongs to its image header.
  size_t headerBytesLeft = JBIG_BIH_BYTES;
  bool stripeHasDots = false;
  bool discard = false;  // deliver nothing more
  bool failed = false;  // out of memory: what is left of the plane cannot be delivered whole
  std::vector<std::unique_ptr<JbigBlock>> blocks;
  size_t blocksUsed = 0;
  JbigBlock* open = nullptr;  // the last block of the stripe, which takes the next bytes
  DWORD stripeBytes = 0;
};

// Encoders alive in this process, so that a module unloaded under them does not leak them.
std::mutex g_liveLock;
std::set<Encoder*>* g_live = nullptr;

void Track(Encoder* e) {
  std::lock_guard<std::mutex> lock(g_liveLock);
  if (!g_live) g_live = new (std::nothrow) std::set<Encoder*>;
  if (g_live) g_live->insert(e);
}

bool Untrack(Encoder* e) {
  std::lock_guard<std::mutex> lock(g_liveLock);
  return g_live && g_live->erase(e) == 1;
}

bool Append(Encoder* e, const BYTE* data, size_t length) {
  while (length > 0) {
    if (e->blocksUsed == 0 || e->blocks[e->blocksUsed - 1]->count == JBIG_BLOCK_DATA_BYTES) {
      if (e->blocksUsed == e->blocks.size()) {
        JbigBlock* block = new (std::nothrow) JbigBlock;
        if (!block) return false;
        e->blocks.emplace_back(block);
      }
      JbigBlock* fresh = e->blocks[e->blocksUsed++].get();
      fresh->count = 0;
      fresh->next = nullptr;
    }
    JbigBlock* block = e->blocks[e->blocksUsed - 1].get();
    e->open = block;
    size_t room = JBIG_BLOCK_DATA_BYTES - block->count;
    size_t n = length < room ? length : room;
    std::memcpy(block->data + block->count, data, n);
    block->count += DWORD(n);
    e->stripeBytes += DWORD(n);
    data += n;
    length -= n;
  }
  return true;
}

void DeliverStripe(Encoder* e) {
  if (e->blocksUsed > 0 && !e->discard && !e->failed) {
    for (size_t i = 0; i + 1 < e->blocksUsed; ++i) e->blocks[i]->next = e->blocks[i + 1].get();
    e->blocks[e->blocksUsed - 1]->next = nullptr;
    e->callback(e->blocks[0].get(), e->stripeBytes, e->context);
  }
  e->blocksUsed = 0;
  e->open = nullptr;
  e->stripeBytes = 0;
  e->stripeHasDots = false;
}

// jbigkit's output. The coded bytes of a stripe come one call at a time; the stripe's end marker
// comes as one call of exactly two bytes, and no coded byte is ever delivered in such a call, so
// the marker is recognised by the call and never by scanning coded bytes (an adaptive-template
// move segment can hold the same two bytes).
void DataOut(unsigned char* start, size_t length, void* file) {
  Encoder* e = static_cast<Encoder*>(file);
  // A coded byte, the call made for nearly every byte of a plane, goes straight into the block
  // that has room for it.
  if (length == 1 && e->headerBytesLeft == 0 && e->open && e->open->count < JBIG_BLOCK_DATA_BYTES) {
    e->open->data[e->open->count++] = *start;
    ++e->stripeBytes;
    return;
  }
  if (e->headerBytesLeft > 0) {
    size_t skip = length < e->headerBytesLeft ? length : e->headerBytesLeft;
    e->headerBytesLeft -= skip;
    start += skip;
    length -= skip;
    if (length == 0) return;
  }
  bool stripeEnd = length == 2 && start[0] == kMarkerEsc && start[1] == kMarkerSdnorm;
  if (stripeEnd) {
    // A stripe of no dots codes to the marker alone and must be exactly three bytes; a stripe
    // with dots must never be, whatever the coder made of it. Zero bytes before the marker are
    // what a decoder assumes at the end of coded data anyway, so both paddings decode the same.
    static const BYTE zero = 0;
    DWORD wanted = e->stripeHasDots ? JBIG_BLANK_STRIPE_BYTES + 1 : JBIG_BLANK_STRIPE_BYTES;
    while (!e->failed && e->stripeBytes + 2 < wanted) {
      if (!Append(e, &zero, 1)) e->failed = true;
    }
  }
  if (!e->failed && !Append(e, start, length)) e->failed = true;
  if (stripeEnd) DeliverStripe(e);
}

bool AnyDot(const BYTE* line, size_t bytes) {
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t word;
    std::memcpy(&word, line + i, 8);
    if (word) return true;
  }
  for (; i < bytes; ++i)
    if (line[i]) return true;
  return false;
}

// The size of the less probable symbol's interval (Qe) of each of the coder's probability states.
// They are read off jbigkit's own coder, once: an MPS coded from a full interval takes exactly Qe
// from it and renormalises nothing, so the shortcut below and the coder can never disagree on a
// state.
struct CoderStates {
  // Indexed by a context's state byte XOR the dot in its top bit: Qe where the dot is the more
  // probable symbol, kNoShortcut where it is not (or the state was not probed).
  int32_t qe[256];
};

constexpr int kCoderStates = 113;  // the states of the T.82 probability estimation table
constexpr int32_t kNoShortcut = 0x10000;  // no interval is larger: never leaves 0x8000 or more

const CoderStates& ReadCoderStates() {
  static const CoderStates states = [] {
    CoderStates t;
    for (int32_t& q : t.qe) q = kNoShortcut;
    jbg_arenc_state probe;
    arith_encode_init(&probe, 0);
    probe.byte_out = [](int, void*) {};
    probe.file = nullptr;
    for (int state = 0; state < kCoderStates; ++state) {
      probe.st[0] = BYTE(state);  // MPS 0
      probe.a = 0x10000;
      arith_encode(&probe, 0, 0);
      const unsigned long qe = 0x10000 - probe.a;
      // Anything else than a plain MPS step is not a state this path can take over.
      if (probe.st[0] == state && qe > 0 && qe < 0x8000) t.qe[state] = int32_t(qe);
    }
    return t;
  }();
  return states;
}

// T.82's context of the typical-prediction pseudo-pixel with the two-line template.
constexpr int kTypicalContextTwoLine = 0x195;

// The dots of a blank line that is not typical (the line above has dots), as CodeLineDirect
// codes them: each is a 0 whose context is the line above's part of the template alone (the
// adaptive pixel, in this line, is 0 too), so nothing depends on the dots before it. Blank lines
// under lines with dots are one in four of a 2-bit plane's bit lines.
void CodeBlankDots(jbg_arenc_state& coder, const CoderStates& states, const BYTE* above, size_t bytes,
                   unsigned long width, uint32_t aboveMask) {
  int32_t a = int32_t(coder.a);
  for (size_t k = 0; k < bytes; ++k) {
    const uint32_t window = (k ? uint32_t(above[k - 1]) << 16 : 0) | uint32_t(above[k]) << 8 |
                            (k + 1 < bytes ? above[k + 1] : 0);
    const unsigned dots = k + 1 < bytes ? 8 : unsigned(width - 8 * k);
    const uint32_t aboveBits = (window >> 6) & 0x1FFF;
    if (dots == 8 && (aboveBits == 0 || aboveBits == 0x1FFF)) {
      const int32_t qe = states.qe[coder.st[(aboveBits & aboveMask) << 4]];
      if (a - 8 * qe >= 0x8000) {
        a -= 8 * qe;
        continue;
      }
    }
    for (unsigned b = 0; b < dots; ++b) {
      const unsigned cx = ((window >> (13 - b)) & aboveMask) << 4;
      const int32_t qe = states.qe[coder.st[cx]];
      if (a - qe >= 0x8000) {
        a -= qe;
        continue;
      }
      coder.a = (unsigned long)a;
      arith_encode(&coder, int(cx), 0);
      a = int32_t(coder.a);
    }
  }
  coder.a = (unsigned long)a;
}

// A line coded as jbigkit's line coder codes it. A dot that is the more probable symbol of its
// context and leaves the interval at 0x8000 or more only takes Qe from the interval; every other
// dot goes to jbigkit's coder, which does the rest (the other register, the state change, the
// renormalisation and its bytes) as it would from the line coder.
//
// Only lines in the middle of a stripe once the stripe's adaptive-template statistics are
// complete, with the NOVARC options (two-line template, typical prediction): there the line
// coder does nothing but code the typical-prediction bit and the dots, then count the line. A
// stripe's first line (marker segments, the coder restarted, the statistics gathered) and its
// last (the coder flushed, the end marker) return false and are left to jbigkit.
bool CodeLineDirect(Encoder* e, const BYTE* line, const BYTE* above, bool blank) {
  jbg85_enc_state& s = e->state;
  const CoderStates& states = ReadCoderStates();
  if (s.options != (JBG_LRLTWO | JBG_TPBON) || s.y == 0 || s.i == 0 || s.new_tx == -1 || s.i + 1 >= s.l0 ||
      s.y + 1 >= s.y0 || s.tx < 0 || s.tx > 16)
    return false;
  jbg_arenc_state& coder = s.s;
  const size_t bytes = e->lineBytes;
  const int typical = std::memcmp(line, above, bytes) == 0;
  arith_encode(&coder, kTypicalContextTwoLine, typical == s.ltp_old);
  s.ltp_old = typical;
  if (!typical && blank) {
    CodeBlankDots(coder, states, above, bytes, s.x0, s.tx ? 0x3E : 0x3F);
  } else if (!typical) {
    const uint32_t aboveMask = s.tx ? 0x3E : 0x3F;
    const unsigned tx = unsigned(s.tx);
    // The dots of this line the template of a whole byte reads before it: four, or up to the
    // adaptive pixel and its seven successors.
    const uint32_t historyMask = tx ? (1u << (tx + 7)) - 1 : 0xF;
    uint32_t history = 0;  // this line's dots so far, the last in bit 0
    int32_t a = int32_t(coder.a);
    for (size_t k = 0; k < bytes; ++k) {
      const uint32_t window = (k ? uint32_t(above[k - 1]) << 16 : 0) | uint32_t(above[k]) << 8 |
                              (k + 1 < bytes ? above[k + 1] : 0);
      const unsigned current = line[k];
      const unsigned dots = k + 1 < bytes ? 8 : unsigned(s.x0 - 8 * k);
      // Eight equal dots under and after equal dots have one context: eight MPS steps of one
      // Qe, when they leave the interval at 0x8000 or more, are one subtraction.
      const uint32_t aboveBits = (window >> 6) & 0x1FFF;
      if (dots == 8 && (current == 0 || current == 0xFF) && (aboveBits == 0 || aboveBits == 0x1FFF) &&
          (history & historyMask) == (current ? historyMask : 0)) {
        const unsigned pix = current & 1;
        unsigned cx = ((aboveBits & aboveMask) << 4) | (history & 0xF);
        if (tx) cx |= ((history >> (tx - 1)) & 1) << 4;
        const int32_t qe = states.qe[coder.st[cx] ^ (pix << 7)];
        if (a - 8 * qe >= 0x8000) {
          a -= 8 * qe;
          history = (history << 8) | current;
          continue;
        }
      }
      for (unsigned b = 0; b < dots; ++b) {
        const unsigned pix = (current >> (7 - b)) & 1;
        unsigned cx = (((window >> (13 - b)) & aboveMask) << 4) | (history & 0xF);
        if (tx) cx |= ((history >> (tx - 1)) & 1) << 4;
        history = (history << 1) | pix;
        const int32_t qe = states.qe[coder.st[cx] ^ (pix << 7)];
        if (a - qe >= 0x8000) {
          a -= qe;
          continue;
        }
        coder.a = (unsigned long)a;
        arith_encode(&coder, int(cx), int(pix));
        a = int32_t(coder.a);
      }
    }
    coder.a = (unsigned long)a;
  }
  ++s.i;
  ++s.y;
  return true;
}

void CodeLine(Encoder* e, const BYTE* source) {
  if (e->linesCoded >= e->codedHeight) return;
  if (e->linesCoded >= e->height) source = nullptr;
  DWORD y = e->linesCoded;
  BYTE* current = e->ring.data() + (y % 3) * e->lineBytes;
  if (source) {
    std::memcpy(current, source, e->lineBytes);
    current[e->lineBytes - 1] &= e->lastByteMask;
  } else {
    std::memset(current, 0, e->lineBytes);
  }
  const bool dots = source && AnyDot(current, e->lineBytes);
  if (dots) e->stripeHasDots = true;
  BYTE* previous = y >= 1 ? e->ring.data() + ((y + 2) % 3) * e->lineBytes : nullptr;
  BYTE* beforePrevious = y >= 2 ? e->ring.data() + ((y + 1) % 3) * e->lineBytes : nullptr;
  ++e->linesCoded;
  if (previous && CodeLineDirect(e, current, previous, !dots)) return;
  jbg85_enc_lineout(&e->state, current, previous, beforePrevious);
}

void Destroy(Encoder* e) {
  Untrack(e);
  delete e;
}

}  // namespace

ZRKV_EXPORT HANDLE WINAPI JBIGlibInitEncode(const BYTE* header, BYTE, JBIG_OUTPUT_CALLBACK callback,
                                            void* context, DWORD) {
  if (!header || !callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  JbigImageHeader bih;
  std::memcpy(&bih, header, sizeof bih);
  DWORD width = JbigReadBE32(bih.xd);
  DWORD height = JbigReadBE32(bih.yd);
  DWORD stripe = JbigReadBE32(bih.l0);
  bool supported = bih.dl == 0 && bih.d == 0 && bih.p == 1 && bih.fill == 0 && bih.my == 0 && bih.order == 0 &&
                   (bih.options & ~(JBIG_OPTION_LRLTWO | JBIG_OPTION_TPBON)) == 0 && bih.mx <= 127 && width >= 1 &&
                   width <= JBIG_MAX_WIDTH && height >= 1 && height <= JBIG_MAX_HEIGHT && stripe >= 1 && stripe <= JBIG_MAX_HEIGHT;
  if (!supported) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Encoder* e = new (std::nothrow) Encoder;
  if (!e) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  e->callback = callback;
  e->context = context;
  e->height = height;
  // The last stripe is coded whole, its lines past the height blank. The printer decodes each
  // plane with the plane header's height, which is rounded up to whole blocks; a stripe that
  // ended early would have its missing lines predicted from the last line coded instead.
  e->codedHeight = DWORD((uint64_t(height) + stripe - 1) / stripe * stripe);
  e->lineBytes = (size_t(width) + 7) / 8;
  e->lastByteMask = BYTE(0xFF << ((8 - width % 8) % 8));
  try {
    e->ring.assign(3 * e->lineBytes, 0);
  } catch (const std::bad_alloc&) {
    delete e;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  jbg85_enc_init(&e->state, width, e->codedHeight, DataOut, e);
  jbg85_enc_options(&e->state, bih.options, stripe, bih.mx);
  Track(e);
  return e;
}

ZRKV_EXPORT BOOL WINAPI JBIGlibDoEncode(HANDLE encoder, const BYTE* lines, DWORD bytesPerLine, DWORD lineCount,
                                        DWORD) {
  Encoder* e = static_cast<Encoder*>(encoder);
  if (!e || (!lines && lineCount > 0) || bytesPerLine < e->lineBytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (DWORD i = 0; i < lineCount && e->linesCoded < e->height; ++i) CodeLine(e, lines + size_t(i) * bytesPerLine);
  return TRUE;
}

ZRKV_EXPORT BOOL WINAPI JBIGlibEndEncode(HANDLE encoder, DWORD how) {
  Encoder* e = static_cast<Encoder*>(encoder);
  if (!e) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (how == JBIG_END_DISCARD) {
    e->discard = true;
  } else {
    // The header carries no variable length, so the plane is completed with blank lines.
    while (e->linesCoded < e->codedHeight) CodeLine(e, nullptr);
  }
  BOOL ok = !e->failed;
  Destroy(e);
  if (!ok) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return ok;
}

ZRKV_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    std::lock_guard<std::mutex> lock(g_liveLock);
    if (g_live) {
      for (Encoder* e : *g_live) delete e;
      delete g_live;
      g_live = nullptr;
    }
  }
  return TRUE;
}
