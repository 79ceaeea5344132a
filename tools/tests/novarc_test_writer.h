// A small job writer for the decoder's tests, written from the record tables of the job format:
// a PJL job header and page set-up, NOVARC sheets (raw, or JBIG-coded through the JBIG module
// loaded by name) and the PJL trailer.
#pragma once
#include <windows.h>

#include <zrkv_jbig_module.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace jobtest {

using Bytes = std::vector<uint8_t>;

inline void PutBE(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void PutLE(Bytes& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s));
}
inline void PutText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline uint32_t RoundBlock(uint32_t v) { return (v + 255) / 256 * 256; }

constexpr char kUel[] = "\x1B%-12345X";

enum class Layout {
  OneBit,  // 1-bit planes
  TwoBitPacked,  // 2-bit planes sent as they are painted (page-plane mode, raw)
  TwoBitSplit,  // 2-bit planes as a low-bit line, a high-bit line and two blank lines per line
};

// One sheet: `cyPlane` device lines of `cx` dots; 1-bit planes hold `lineFactor` x cyPlane lines.
struct SheetSpec {
  uint32_t mode = 0x11;
  bool colour = false;
  bool jbig = false;
  Layout layout = Layout::OneBit;
  uint32_t cx = 64;
  uint32_t cyPlane = 300;
  uint32_t lineFactor = 1;  // 2 for the doubled line count of mode 0x21
  std::string media;
  bool blankSkip = false;
  uint32_t sideState = 0;
  // The dot value (0..1, or 0..3 for 2-bit planes) of plane p at (x, y).
  std::function<uint32_t(int, uint32_t, uint32_t)> dot;

  bool TwoBit() const { return layout != Layout::OneBit; }
  uint32_t Lines() const { return cyPlane * lineFactor; }
  uint32_t CyPageAlloc() const { return TwoBit() ? RoundBlock(4 * cyPlane) : lineFactor * RoundBlock(cyPlane); }
  uint32_t LineBytes() const { return layout == Layout::TwoBitPacked ? cx / 4 : cx / 8; }
  std::vector<int> Planes() const { return colour ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{3}; }
  // Plane p as painted: 1-bit lines of cx / 8 bytes, or packed 2-bit lines of cx / 4 bytes.
  Bytes Painted(int p) const {
    size_t stride = TwoBit() ? cx / 4 : cx / 8;
    Bytes b(stride * Lines(), 0);
    for (uint32_t y = 0; y < Lines(); ++y)
      for (uint32_t x = 0; x < cx; ++x) {
        uint32_t v = dot ? dot(p, x, y) : 0;
        if (TwoBit())
          b[y * stride + x / 4] |= uint8_t((v & 3) << (6 - 2 * (x % 4)));
        else if (v)
          b[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
      }
    return b;
  }
  // The 2-bit plane as bit lines: low bits, high bits, two blank lines per device line.
  Bytes Split(int p) const {
    Bytes packed = Painted(p);
    size_t h = cx / 8;
    Bytes b(4 * h * cyPlane, 0);
    for (uint32_t y = 0; y < cyPlane; ++y)
      for (uint32_t x = 0; x < cx; ++x) {
        uint32_t v = (packed[y * (cx / 4) + x / 4] >> (6 - 2 * (x % 4))) & 3;
        if (v & 1) b[(4 * y) * h + x / 8] |= uint8_t(0x80 >> (x % 8));
        if (v & 2) b[(4 * y + 1) * h + x / 8] |= uint8_t(0x80 >> (x % 8));
      }
    return b;
  }
};

inline uint8_t ScreenCode(const SheetSpec& s, int p) {
  static const uint8_t colour[4][4] = {{13, 13, 16, 20}, {13, 13, 16, 20}, {20, 20, 12, 20}, {13, 13, 16, 20}};
  static const uint8_t mono[4] = {16, 16, 12, 12};
  int row = s.mode == 0x00 ? 0 : s.mode == 0x11 ? 1 : s.mode == 0x21 ? 2 : 3;
  return s.colour ? colour[row][p] : mono[row];
}

struct Record {
  char kind;  // 'M' media, 'H' plane header, 'B' band, 'E' end of page
  size_t offset;
};

class JobWriter {
 public:
  explicit JobWriter(HMODULE jbig) {
    if (jbig) {
      init_ = reinterpret_cast<PFN_JBIGlibInitEncode>(reinterpret_cast<void*>(GetProcAddress(jbig, "JBIGlibInitEncode")));
      do_ = reinterpret_cast<PFN_JBIGlibDoEncode>(reinterpret_cast<void*>(GetProcAddress(jbig, "JBIGlibDoEncode")));
      end_ = reinterpret_cast<PFN_JBIGlibEndEncode>(reinterpret_cast<void*>(GetProcAddress(jbig, "JBIGlibEndEncode")));
    }
  }

  Bytes out;
  std::vector<Record> records;
  size_t pjlRdymsgEnd = 0;
  std::string setupLines;  // further "@PJL SET" lines of the job's first page set-up, each with its LF

  void JobHeader(const SheetSpec& first, int blockSizeDelta = 0) {
    PutText(out, zrkv_test::Joined({kUel, "@PJL\r\n"}));
    PutText(out, "@PJL JOB NAME = \"WindowsNT\"\n");
    PutText(out, "@PJL RDYMSG DISPLAY = \"\"\n");
    pjlRdymsgEnd = out.size() - 1;
    PageSetup(first, true, blockSizeDelta);
  }
  void PageSetup(const SheetSpec& s, bool first, int blockSizeDelta = 0) {
    if (!first) PutText(out, zrkv_test::Joined({kUel, "@PJL\r\n@PJL RESET\n"}));
    PutText(out, "@PJL SET QTY=1\n@PJL SET COPIES=1\n@PJL SET RESOLUTION=600\n");
    PutText(out, "@PJL SET NOVARCEFFECTIVEBLOCKSIZE=" + std::to_string(256 * s.LineBytes() + 20 + blockSizeDelta) + "\n");
    if (first) PutText(out, setupLines);
    PutText(out, "@PJL ENTER LANGUAGE=NOVARC\n");
  }
  void SideNotice(int side) {
    PutText(out, zrkv_test::Joined({kUel, "@PJL SET ZORNOTIFYPAPERSIDE="}) + (side == 1 ? "ON" : "OFF") + "\n");
    PutText(out, "@PJL ENTER LANGUAGE=NOVARC\n");
  }
  void Trailer() {
    PutText(out, std::string(kUel) + "@PJL\r\n@PJL EOJ NAME = \"End \"\n" + kUel);
  }
  void DiscardMark() {
    PutBE(out, 8);
    PutBE(out, 0x7F);
  }

  bool Sheet(const SheetSpec& s) {
    pageBlank_ = true;
    if (!s.media.empty() && s.media.size() <= 23) {
      records.push_back({'M', out.size()});
      PutBE(out, 16 + uint32_t(s.media.size()));
      PutBE(out, 2);
      PutBE(out, 1);
      PutBE(out, uint32_t(s.media.size()));
      PutText(out, s.media);
    }
    uint32_t count = s.colour ? 4 : 1;
    uint32_t yd = s.TwoBit() ? s.CyPageAlloc() : s.Lines();
    for (int p : s.Planes()) {
      records.push_back({'H', out.size()});
      uint32_t descriptor = count << 24 | uint32_t(p) << 16 | (s.jbig ? 0x8000u : 0) | s.mode;
      PutBE(out, 52);
      PutBE(out, 0);
      PutBE(out, 16);
      PutBE(out, descriptor);
      PutBE(out, s.cx);
      PutBE(out, 0);
      PutLE(out, ScreenCode(s, p) | s.sideState);
      PutBE(out, 20);
      PutBE(out, 256);
      PutBE(out, s.cx);
      PutBE(out, s.CyPageAlloc());
      PutBE(out, 256);
      PutBE(out, 0x10000048);
      if (s.jbig) {
        JbigImageHeader bih = MakeNovarcImageHeader(s.cx, yd);
        encoder_[p] = init_ ? init_(reinterpret_cast<const BYTE*>(&bih), ScreenCode(s, p), Deliver, this, 1) : nullptr;
        if (!encoder_[p]) return false;
      }
    }
    bool anyInk = false;
    for (int p : s.Planes()) {
      Bytes data = s.layout == Layout::TwoBitSplit ? s.Split(p) : s.Painted(p);
      for (uint8_t b : data) anyInk |= b != 0;
      size_t lineBytes = s.layout == Layout::TwoBitPacked ? s.cx / 4 : s.cx / 8;
      size_t lines = data.size() / lineBytes;
      if (s.jbig) {
        current_ = uint32_t(p);
        if (!do_(encoder_[p], data.data(), DWORD(lineBytes), DWORD(lines), 1)) return false;
        continue;
      }
      if (s.layout == Layout::TwoBitSplit) {
        // Bands of 64 device lines, one record each, then the blank rest of the last block.
        for (size_t y = 0; y < lines; y += 256) Band(p, data.data() + y * lineBytes, std::min<size_t>(256, lines - y) * lineBytes);
        size_t r = lines % 256;
        if (r) {
          Bytes blank((256 - r) * lineBytes, 0);
          Band(p, blank.data(), blank.size());
        }
        continue;
      }
      // Blocks of 256 lines, the last one filled with blank lines.
      for (size_t y = 0; y < lines; y += 256) {
        Bytes block(256 * lineBytes, 0);
        std::memcpy(block.data(), data.data() + y * lineBytes, std::min<size_t>(256, lines - y) * lineBytes);
        Band(p, block.data(), block.size());
      }
    }
    if (s.jbig) {
      for (int p : s.Planes()) {
        current_ = uint32_t(p);
        end_(encoder_[p], JBIG_END_DELIVER);
        encoder_[p] = nullptr;
      }
    } else {
      pageBlank_ = !anyInk;
    }
    records.push_back({'E', out.size()});
    PutBE(out, 8);
    PutBE(out, s.blankSkip && pageBlank_ ? 0x7F : 0xFF);
    return true;
  }

  size_t deliveries = 0;
  size_t blankDeliveries = 0;

 private:
  void Band(int p, const uint8_t* data, size_t n) {
    records.push_back({'B', out.size()});
    PutBE(out, 20 + uint32_t(n));
    PutBE(out, 1);
    PutBE(out, 4);
    PutBE(out, uint32_t(p) << 24);
    PutBE(out, uint32_t(n));
    out.insert(out.end(), data, data + n);
  }
  static void WINAPI Deliver(JbigBlock* first, DWORD total, void* context) {
    auto* w = static_cast<JobWriter*>(context);
    if (!first || !total) return;
    w->records.push_back({'B', w->out.size()});
    PutBE(w->out, total + 20);
    PutBE(w->out, 1);
    PutBE(w->out, 4);
    PutBE(w->out, w->current_ << 24);
    PutBE(w->out, total);
    for (JbigBlock* b = first; b; b = b->next) w->out.insert(w->out.end(), b->data, b->data + b->count);
    ++w->deliveries;
    if (total == JBIG_BLANK_STRIPE_BYTES) ++w->blankDeliveries;
    if (total != JBIG_BLANK_STRIPE_BYTES) w->pageBlank_ = false;
  }

  PFN_JBIGlibInitEncode init_ = nullptr;
  PFN_JBIGlibDoEncode do_ = nullptr;
  PFN_JBIGlibEndEncode end_ = nullptr;
  HANDLE encoder_[4] = {};
  uint32_t current_ = 0;
  bool pageBlank_ = true;
};

}  // namespace jobtest
