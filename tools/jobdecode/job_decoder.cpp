// The job-stream decoder. The stream alternates between PJL text and NOVARC records: a PJL block
// opens with the universal exit language sequence and ends with the line that enters NOVARC (or
// with the end of the file after the trailer); records follow until the next exit sequence.
#include "job_decoder.h"

extern "C" {
#include <jbig85.h>
}

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

namespace zrkvjob {
namespace {

constexpr char kUel[] = "\x1B%-12345X";
// One escape byte and eight characters, without the terminating zero that sizeof would count.
constexpr size_t kUelLength = 9;
constexpr char kEnterNovarc[] = "@PJL ENTER LANGUAGE=NOVARC";
constexpr char kBlockSizeKey[] = "@PJL SET NOVARCEFFECTIVEBLOCKSIZE=";
constexpr char kJobName[] = "@PJL JOB NAME = ";
constexpr char kEoj[] = "@PJL EOJ NAME = \"End \"";

// These sizes include the length and type words that open a record, just as the length word itself
// does.
constexpr uint32_t kPlaneHeaderBytes = 52;
constexpr uint32_t kBandHeaderBytes = 20;
constexpr uint32_t kMediaHeaderBytes = 16;
constexpr uint32_t kEndOfPageBytes = 8;
constexpr uint32_t kBlockLines = 256;

// Built byte by byte, so neither the host's byte order nor alignment matters: a media name of odd
// length leaves the records after it at odd offsets.
uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t LE32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// Screen codes by mode code: C, M, Y, K of a colour sheet, then K of a monochrome sheet.
struct ModeScreens {
  uint32_t mode;
  uint8_t colour[4];
  uint8_t mono;
};
// ReadPlaneHeader holds each header's screen code against this table: in mode 0x21 plane 2 of a
// colour sheet must carry 12, and so must the single plane of a monochrome one.
constexpr ModeScreens kModes[] = {
    {0x00, {13, 13, 16, 20}, 16},
    {0x11, {13, 13, 16, 20}, 16},
    {0x21, {20, 20, 12, 20}, 12},
    {0x31, {13, 13, 16, 20}, 12},
};

const ModeScreens* FindMode(uint32_t mode) {
  for (const ModeScreens& m : kModes)
    if (m.mode == mode) return &m;
  return nullptr;
}

// A plane while its sheet is being read.
struct PlaneInput {
  DecodedPlane plane;
  // JBIG data is decoded only at the end of the page, so the header's place is kept for errors
  // found then.
  size_t headerOffset = 0;
  std::vector<uint8_t> raw;  // raw band bytes as they came
  uint64_t rawLines = 0;  // in lines of the record layout
  // JBIG: where each delivery's bytes start in `plane.bie` and in the file.
  std::vector<std::pair<size_t, size_t>> pieces;
};

// Replaced as a whole when a sheet opens and again when it is finished, so nothing carries over
// from one sheet to the next.
struct SheetInput {
  bool open = false;
  DecodedSheet sheet;
  uint32_t headersSeen = 0;
  bool bandsStarted = false;
  std::vector<PlaneInput> planes;
};

class Decoder {
 public:
  Decoder(std::span<const uint8_t> data, DecodedJob* job, DecodeError* error, const DecodeLimits& limits)
      : d_(data), job_(job), error_(error), limits_(limits) {}

  bool Run();

 private:
  // Returns false so that callers can return the call itself. The offset counts from the start of
  // the input.
  bool Fail(size_t offset, const std::string& message) {
    error_->offset = offset;
    error_->message = message;
    return false;
  }
  // pos_ never passes the end of the data, which keeps this subtraction from wrapping; each step
  // forward is checked before it is made.
  bool Has(size_t n) const { return d_.size() - pos_ >= n; }
  bool AtUel() const { return Has(kUelLength) && std::memcmp(d_.data() + pos_, kUel, kUelLength) == 0; }
  // The mark is a whole end-of-page record, length 8 and type 0x7F. Run and ReadPjlBlock compare
  // the bytes themselves because they do not read records.
  bool AtDiscardMark() const {
    static const uint8_t mark[8] = {0, 0, 0, 8, 0, 0, 0, 0x7F};
    return Has(8) && std::memcmp(d_.data() + pos_, mark, 8) == 0;
  }

  bool ReadPjlBlock();
  bool ReadPjlLine(bool* enterNovarc);
  bool ReadRecords();
  bool ReadMediaName(size_t at, uint32_t length);
  bool ReadPlaneHeader(size_t at, uint32_t length);
  bool ReadBand(size_t at, uint32_t length);
  bool ReadEndOfPage(size_t at, uint32_t length);
  bool FinishSheet(bool printed);
  bool DecodeJbigPlane(PlaneInput& in);
  bool BuildRawPlane(PlaneInput& in);
  // Reads the field without a bounds check: the caller must have checked the record length first.
  // The error points at the field, not at the record.
  bool Constant(size_t at, uint32_t field, uint32_t want, const char* what) {
    uint32_t got = BE32(d_.data() + at + field);
    if (got == want) return true;
    return Fail(at + field, std::string(what) + ": " + std::to_string(got) + " where " + std::to_string(want) +
                                " belongs");
  }
  // Bytes per line of raw plane data: packed 2-bit lines only when the page set-up's block size
  // says so, else one bit per dot (2-bit planes then come as low-bit and high-bit lines).
  bool PackedTwoBit(const DecodedPlane& p) const {
    // For a line of 4800 dots a block size of 256 * 1200 + 20 = 307220 means packed lines, and
    // 153620 means separate bit lines. With no size announced the answer is false.
    return p.bitsPerDot == 2 && !p.jbig && job_->effectiveBlockSize == kBlockLines * (p.cxPlaneLine / 4) + 20;
  }
  size_t RawLineBytes(const DecodedPlane& p) const { return PackedTwoBit(p) ? p.cxPlaneLine / 4 : p.cxPlaneLine / 8; }

  std::span<const uint8_t> d_;
  DecodedJob* job_;
  DecodeError* error_;
  DecodeLimits limits_;
  size_t pos_ = 0;
  SheetInput sheet_;
  bool inJob_ = false;  // a job header seen and no trailer yet
};

// Every pass consumes at least the 8 bytes of a mark or the 9 of an exit sequence, so the loop
// ends. Records are reached only through a PJL block, and empty input gives an empty job without
// error.
bool Decoder::Run() {
  while (pos_ < d_.size()) {
    if (AtUel()) {
      if (!ReadPjlBlock()) return false;
      continue;
    }
    // A cancelled job may leave a lone discard mark anywhere, even before its header.
    if (AtDiscardMark()) {
      ++job_->loneDiscardMarks;
      pos_ += 8;
      continue;
    }
    return Fail(pos_, "expected the universal exit language sequence");
  }
  // ReadRecords accepts the end of the data between two records, so a sheet cut off there is
  // caught only here.
  if (sheet_.open) return Fail(pos_, "the file ends inside a sheet");
  if (job_->hasJobHeader && !job_->hasTrailer) return Fail(pos_, "the job has a header but no trailer");
  return true;
}

// UEL, then either "@PJL" CR LF and lines, or (a side notice) the lines at once; the block ends
// with the line that enters NOVARC, at another UEL, or at the end of the file.
bool Decoder::ReadPjlBlock() {
  pos_ += kUelLength;
  if (pos_ == d_.size()) return true;  // the trailer's closing UEL
  // Two exit sequences in a row: the second is left for Run, which starts a new block with it.
  if (AtUel()) return true;
  // This opening line is the only one that may end in CR LF. It has to be consumed here because
  // ReadPjlLine refuses a CR; the "@PJL " form below is only looked at and then read as an
  // ordinary line.
  if (Has(6) && std::memcmp(d_.data() + pos_, "@PJL\r\n", 6) == 0) {
    job_->pjlLines.push_back("@PJL");
    pos_ += 6;
  } else if (!(Has(5) && std::memcmp(d_.data() + pos_, "@PJL ", 5) == 0)) {
    return Fail(pos_, "the universal exit language sequence is not followed by \"@PJL\"");
  }
  while (pos_ < d_.size()) {
    if (AtUel()) return true;
    if (AtDiscardMark()) {
      ++job_->loneDiscardMarks;
      pos_ += 8;
      continue;
    }
    bool enter = false;
    if (!ReadPjlLine(&enter)) return false;
    // ReadRecords stops at an exit sequence or at the end of the data, and Run carries on from
    // either.
    if (enter) return ReadRecords();
  }
  return true;
}

bool Decoder::ReadPjlLine(bool* enterNovarc) {
  size_t start = pos_;
  if (!(Has(4) && std::memcmp(d_.data() + pos_, "@PJL", 4) == 0)) return Fail(pos_, "a PJL line must begin with \"@PJL\"");
  size_t i = pos_;
  while (i < d_.size() && d_[i] != '\n') {
    uint8_t c = d_[i];
    if (c == '\r') return Fail(i, "a PJL line ends with LF alone");
    // Tab passes, and so do bytes from 0x80 up, which are kept in the line as they came.
    if (c < 0x20 && c != '\t') return Fail(i, "control byte in a PJL line");
    ++i;
  }
  // Even the last line of the file needs its LF.
  if (i == d_.size()) return Fail(i, "the PJL line has no line end");
  std::string line(reinterpret_cast<const char*>(d_.data() + start), i - start);
  pos_ = i + 1;
  job_->pjlLines.push_back(line);
  if (line == kEnterNovarc) {
    *enterNovarc = true;
  } else if (line.rfind(kBlockSizeKey, 0) == 0) {
    // sizeof counts the terminating zero, hence the - 1. At most nine digits are let through, so
    // the value stays within 999999999, fits 32 bits and cannot make stoul throw.
    std::string value = line.substr(sizeof kBlockSizeKey - 1);
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
      return Fail(start + sizeof kBlockSizeKey - 1, "the block size is not a decimal number");
    // Stays in force for later sheets until another such line replaces it.
    job_->effectiveBlockSize = uint32_t(std::stoul(value));
  } else if (line.rfind(kJobName, 0) == 0) {
    // Headers are matched by prefix, as the job name follows; the trailer must match as a whole
    // line. inJob_ makes the two alternate.
    if (inJob_) return Fail(start, "a second job header before the trailer");
    job_->hasJobHeader = true;
    inJob_ = true;
  } else if (line == kEoj) {
    if (!inJob_) return Fail(start, "a trailer without a job header");
    job_->hasTrailer = true;
    inJob_ = false;
  }
  return true;
}

bool Decoder::ReadRecords() {
  while (pos_ < d_.size()) {
    // Tested before the record header is read, because the sequence would pass for one: its first
    // four bytes make a length of 0x1B252D31.
    if (AtUel()) {
      // This also keeps the block size from changing within a sheet, so ReadBand and BuildRawPlane
      // agree on the raw line layout.
      if (sheet_.open) return Fail(pos_, "PJL inside a sheet");
      return true;
    }
    size_t at = pos_;
    if (!Has(8)) return Fail(at, "truncated record");
    uint32_t length = BE32(d_.data() + at);
    uint32_t kind = BE32(d_.data() + at + 4);
    if (length < 8) return Fail(at, "record length below 8");
    // From here on the whole record lies inside the data, and the methods below need to check only
    // their own lengths.
    if (!Has(length)) return Fail(at, "the record runs past the end of the file");
    bool ok;
    switch (kind) {
      case 0: ok = ReadPlaneHeader(at, length); break;
      case 1: ok = ReadBand(at, length); break;
      case 2: ok = ReadMediaName(at, length); break;
      case 0xFF:
      case 0x7F: ok = ReadEndOfPage(at, length); break;
      default: return Fail(at + 4, "unknown record type");
    }
    if (!ok) return false;
    // The methods work from the record's start and leave pos_ alone; it moves only once the record
    // is accepted.
    pos_ = at + length;
  }
  return true;
}

bool Decoder::ReadMediaName(size_t at, uint32_t length) {
  if (length < kMediaHeaderBytes) return Fail(at, "media name record shorter than its header");
  if (!Constant(at, 8, 1, "media name record word 2")) return false;
  uint32_t n = BE32(d_.data() + at + 12);
  if (n < 1 || n > 23) return Fail(at + 12, "media name length outside 1..23");
  // The name fills the rest of the record exactly: 6 bytes of name need a length of 22.
  if (length != kMediaHeaderBytes + n) return Fail(at, "media name record length is not 16 + the name length");
  // The media name opens a sheet, so it comes before the plane headers, and a second one needs an
  // end of page in between.
  if (sheet_.open) return Fail(at, "media name inside a sheet");
  sheet_ = SheetInput();
  sheet_.open = true;
  sheet_.sheet.offset = at;
  sheet_.sheet.mediaName.assign(reinterpret_cast<const char*>(d_.data() + at + 16), n);
  return true;
}

bool Decoder::ReadPlaneHeader(size_t at, uint32_t length) {
  if (length != kPlaneHeaderBytes) return Fail(at, "plane header length is not 52");
  const uint8_t* r = d_.data() + at;
  if (!Constant(at, 8, 16, "plane header word 2") || !Constant(at, 20, 0, "plane header word 5") ||
      !Constant(at, 28, 20, "image header length") || !Constant(at, 32, 0x100, "image header layers and planes") ||
      !Constant(at, 44, 256, "image header stripe height") || !Constant(at, 48, 0x10000048, "image header options"))
    return false;
  // For example 0x04028011 is four planes, index 2, the JBIG bit and mode 0x11.
  uint32_t descriptor = BE32(r + 12);
  uint32_t count = descriptor >> 24, index = (descriptor >> 16) & 0xFF, mode = descriptor & 0xFF;
  bool jbig = (descriptor & 0x8000) != 0;
  if (descriptor & 0x7F00) return Fail(at + 12, "reserved plane descriptor bits set");
  if (count != 4 && count != 1) return Fail(at + 12, "plane count is neither 4 nor 1");
  const ModeScreens* ms = FindMode(mode);
  if (!ms) return Fail(at + 15, "unknown resolution mode code");
  uint32_t cx = BE32(r + 16), cy = BE32(r + 40);
  if (BE32(r + 36) != cx) return Fail(at + 36, "image header width differs from the plane line width");
  // Whole bytes per line, and never zero: ReadBand divides by the line length that follows from
  // this width.
  if (cx == 0 || cx % 8 || cx > limits_.maxPlaneWidth) return Fail(at + 16, "plane line width not a multiple of 8 within limits");
  if (cy == 0 || cy % kBlockLines || cy > limits_.maxPlaneLines) return Fail(at + 40, "page height not whole 256-line blocks within limits");
  // The one little-endian word of the record: bytes 14 00 01 00 give 0x00010014, screen code 20
  // with side state 0x10000.
  uint32_t screen = LE32(r + 24);
  uint32_t side = screen & 0xFFFF0000u;
  if (side != 0 && side != 0x10000 && side != 0x20000) return Fail(at + 24, "unknown side state in the screen word");
  if (screen & 0xFF00) return Fail(at + 25, "reserved screen word bits set");

  // Without a media name record the first plane header opens the sheet, and the sheet's offset is
  // then that of this header.
  if (!sheet_.open) {
    sheet_ = SheetInput();
    sheet_.open = true;
    sheet_.sheet.offset = at;
  }
  if (sheet_.bandsStarted) return Fail(at, "plane header after the sheet's band records");
  // The first header fixes plane count, mode and coding for the sheet; the later ones must repeat
  // them.
  if (sheet_.headersSeen == 0) {
    sheet_.sheet.planeCount = count;
    sheet_.sheet.modeCode = mode;
    sheet_.sheet.jbig = jbig;
  } else if (count != sheet_.sheet.planeCount || mode != sheet_.sheet.modeCode || jbig != sheet_.sheet.jbig) {
    return Fail(at + 12, "plane descriptor disagrees with the sheet's first header");
  }
  if (sheet_.headersSeen >= count) return Fail(at, "more plane headers than the descriptor counts");
  // A single plane must carry index 3, while four planes must come in the order 0, 1, 2, 3.
  uint32_t wantIndex = count == 1 ? 3 : sheet_.headersSeen;
  if (index != wantIndex) return Fail(at + 13, "plane index out of order");
  uint32_t wantScreen = count == 1 ? ms->mono : ms->colour[index];
  if ((screen & 0xFF) != wantScreen) return Fail(at + 24, "screen code does not belong to the resolution mode");
  if (sheet_.headersSeen > 0 && cx != sheet_.planes[0].plane.cxPlaneLine) return Fail(at + 16, "plane widths differ within a sheet");
  if (sheet_.headersSeen > 0 && cy != sheet_.planes[0].plane.cyPageAlloc) return Fail(at + 40, "page heights differ within a sheet");

  PlaneInput in;
  in.headerOffset = at;
  DecodedPlane& p = in.plane;
  p.index = index;
  p.descriptor = descriptor;
  p.screenWord = screen;
  p.cxPlaneLine = cx;
  p.cyPageAlloc = cy;
  p.jbig = jbig;
  p.bitsPerDot = mode == 0x31 ? 2 : 1;
  p.width = cx;
  // A block is 256 lines plus the 20-byte band header. At 4800 dots that is 153620, and in mode
  // 0x31 the packed size 307220 is accepted too. Without an announced size nothing is compared.
  if (job_->effectiveBlockSize != 0) {
    uint32_t want = kBlockLines * (cx / 8) + 20;
    bool ok = job_->effectiveBlockSize == want;
    if (!ok && p.bitsPerDot == 2) ok = job_->effectiveBlockSize == kBlockLines * (cx / 4) + 20;
    if (!ok) return Fail(at + 16, "plane line width disagrees with NOVARCEFFECTIVEBLOCKSIZE");
  }
  if (jbig) {
    // The last 20 bytes of the record are the JBIG image header. They start the coded stream, so
    // the first band's data lands at position 20 of bie.
    p.bie.assign(r + 32, r + 52);
  }
  sheet_.planes.push_back(std::move(in));
  ++sheet_.headersSeen;
  return true;
}

bool Decoder::ReadBand(size_t at, uint32_t length) {
  if (length < kBandHeaderBytes) return Fail(at, "band record shorter than its header");
  if (!Constant(at, 8, 4, "band record word 2")) return false;
  uint32_t descriptor = BE32(d_.data() + at + 12);
  if (descriptor & 0x00FFFFFF) return Fail(at + 12, "band descriptor holds more than a plane index");
  uint32_t n = BE32(d_.data() + at + 16);
  if (length != kBandHeaderBytes + uint64_t(n)) return Fail(at, "band record length is not 20 + its data count");
  // No band is taken until every plane has its header, and after the first band ReadPlaneHeader
  // refuses further ones.
  if (!sheet_.open || sheet_.headersSeen != sheet_.sheet.planeCount)
    return Fail(at, "band record before the sheet's plane headers are complete");
  sheet_.bandsStarted = true;
  uint32_t index = descriptor >> 24;
  PlaneInput* in = nullptr;
  // The plane is looked up by index for each band, so bands of different planes may come mixed.
  for (PlaneInput& p : sheet_.planes)
    if (p.plane.index == index) in = &p;
  if (!in) return Fail(at + 12, "band record for a plane the sheet has no header for");
  const uint8_t* data = d_.data() + at + kBandHeaderBytes;
  if (in->plane.jbig) {
    // Noted before the bytes are appended, since the present size of bie is where this delivery
    // will start.
    in->pieces.emplace_back(in->plane.bie.size(), at + kBandHeaderBytes);
    in->plane.bie.insert(in->plane.bie.end(), data, data + n);
    return true;
  }
  // The printer takes raw records into buffers of the block size the page set-up announces.
  if (job_->effectiveBlockSize != 0 && uint64_t(n) + kBandHeaderBytes > job_->effectiveBlockSize)
    return Fail(at, "raw band record larger than NOVARCEFFECTIVEBLOCKSIZE");
  size_t lineBytes = RawLineBytes(in->plane);
  if (n % lineBytes) return Fail(at + 16, "raw band data is not whole plane lines");
  uint64_t bytes = in->raw.size() + uint64_t(n);
  // Lines as painted hold four bit lines each; their blocks of 256 are whole blocks too.
  uint64_t maxLines = PackedTwoBit(in->plane) ? (uint64_t(in->plane.cyPageAlloc) / 4 + 255) / 256 * 256
                                              : in->plane.cyPageAlloc;
  // For packed lines the limit is a quarter of the page height, rounded up to whole blocks: 6656 /
  // 4 = 1664 becomes 7 * 256 = 1792.
  if (in->rawLines + n / lineBytes > maxLines) return Fail(at, "raw lines exceed the page height of the plane header");
  if (bytes > limits_.maxPlaneBytes) return Fail(at, "plane larger than the decoder's limit");
  // A raw plane comes in many bands: room for the rest of it at once, so that its bytes are not
  // moved again at every band that outgrows the buffer. Never more than the file still holds or
  // the plane's header allows, whatever a damaged header says.
  if (in->raw.capacity() < bytes) {
    const uint64_t left = d_.size() - (at + kBandHeaderBytes);
    // None of these differences can wrap, because the checks above have already refused a band
    // that exceeds one of them. For the same reason the smallest still has room for this band.
    in->raw.reserve(in->raw.size() + std::min<uint64_t>({left, (maxLines - in->rawLines) * lineBytes,
                                                         limits_.maxPlaneBytes - in->raw.size()}));
  }
  in->raw.insert(in->raw.end(), data, data + n);
  in->rawLines += n / lineBytes;
  return true;
}

bool Decoder::ReadEndOfPage(size_t at, uint32_t length) {
  if (length != kEndOfPageBytes) return Fail(at, "end-of-page record length is not 8");
  bool printed = BE32(d_.data() + at + 4) == 0xFF;
  // A discard mark without a sheet is merely counted, like those between PJL lines; an end of page
  // that prints needs a sheet.
  if (!sheet_.open) {
    if (printed) return Fail(at, "end of page without a sheet");
    ++job_->loneDiscardMarks;
    return true;
  }
  if (sheet_.headersSeen != sheet_.sheet.planeCount) return Fail(at, "end of page before the sheet's plane headers are complete");
  // A discarded sheet is decoded and kept as well, with its printed flag false, so broken data in
  // it still fails the job.
  return FinishSheet(printed);
}

bool Decoder::BuildRawPlane(PlaneInput& in) {
  DecodedPlane& p = in.plane;
  // These layouts already match what Dot reads, so the bytes are moved over rather than copied.
  if (p.bitsPerDot == 1 || PackedTwoBit(p)) {
    p.stride = RawLineBytes(p);
    p.lines = uint32_t(in.rawLines);
    p.linesReceived = p.lines;
    p.data = std::move(in.raw);
    return true;
  }
  // Low-bit and high-bit lines of each device line, then two lines of nothing.
  p.stride = p.cxPlaneLine / 4;
  p.lines = uint32_t((in.rawLines + 3) / 4);
  p.linesReceived = uint32_t(in.rawLines);
  size_t h = p.cxPlaneLine / 8;
  p.data.assign(size_t(p.lines) * p.stride, 0);
  // A byte of 8 dots spread to the low bits of 8 dot pairs (16 bits, first dot highest).
  static const auto spread = [] {
    // Bit b moves to bit 2b: 0xA0, with bits 7 and 5 set, becomes 0x4400.
    std::array<uint16_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v)
      for (unsigned b = 0; b < 8; ++b) t[v] = uint16_t(t[v] | ((v >> b) & 1u) << (2 * b));
    return t;
  }();
  // Only the dots of the line's width: bits past it stay clear.
  const size_t bytes = std::min(h, (size_t(p.width) + 7) / 8);
  const uint8_t tail = p.width % 8 ? uint8_t(0xFF << (8 - p.width % 8)) : 0xFF;
  for (uint32_t k = 0; k < p.lines; ++k) {
    const uint8_t* low = 4 * size_t(k) < in.rawLines ? in.raw.data() + 4 * size_t(k) * h : nullptr;
    const uint8_t* high = 4 * size_t(k) + 1 < in.rawLines ? in.raw.data() + (4 * size_t(k) + 1) * h : nullptr;
    uint8_t* out = p.data.data() + size_t(k) * p.stride;
    for (size_t i = 0; i < bytes; ++i) {
      const uint8_t keep = i + 1 == bytes && bytes * 8 > p.width ? tail : 0xFF;
      // With low 0x80 and high 0xC0 the pairs are 0x4000 | 0xA000 = 0xE000, so the first byte 0xE0
      // holds the dots 3, 2, 0, 0.
      const uint16_t pairs = uint16_t(spread[low ? low[i] & keep : 0] | spread[high ? high[i] & keep : 0] << 1);
      out[2 * i] = uint8_t(pairs >> 8);
      if (2 * i + 1 < p.stride) out[2 * i + 1] = uint8_t(pairs);
    }
  }
  return true;
}

struct JbigSink {
  std::vector<uint8_t>* bits;
  size_t stride;
  uint32_t lines;
  uint32_t produced;
};

// Called by jbg85 for each decoded line; returning 0 lets it go on. Lines past the page height are
// dropped and longer ones cut, so a stream that disagrees with the plane header cannot write
// outside the buffer.
int JbigLineOut(const jbg85_dec_state*, unsigned char* start, size_t len, unsigned long y, void* file) {
  auto* sink = static_cast<JbigSink*>(file);
  if (y < sink->lines) {
    std::memcpy(sink->bits->data() + y * sink->stride, start, std::min(len, sink->stride));
    sink->produced = uint32_t(y + 1);
  }
  return 0;
}

bool Decoder::DecodeJbigPlane(PlaneInput& in) {
  DecodedPlane& p = in.plane;
  size_t h = p.cxPlaneLine / 8;
  // Multiplied in 64 bits and checked before the allocation below, as both factors come from the
  // file.
  if (uint64_t(h) * p.cyPageAlloc > limits_.maxPlaneBytes) return Fail(in.headerOffset, "plane larger than the decoder's limit");
  std::vector<uint8_t> bits(h * p.cyPageAlloc, 0);
  // Work space for jbg85, which needs the lines before the current one as context.
  std::vector<uint8_t> lineBuffer(3 * h);
  JbigSink sink{&bits, h, p.cyPageAlloc, 0};
  jbg85_dec_state s;
  jbg85_dec_init(&s, lineBuffer.data(), lineBuffer.size(), JbigLineOut, &sink);
  // Fed one delivery at a time, so that a fault is placed inside the record that holds it.
  std::vector<uint8_t> coded = p.bie;  // the decoder wants writable input
  // Each pair maps a position in the coded stream to its place in the file. The first piece is the
  // image header, 32 bytes into the plane header record.
  std::vector<std::pair<size_t, size_t>> pieces = {{0, in.headerOffset + 32}};
  pieces.insert(pieces.end(), in.pieces.begin(), in.pieces.end());
  int result = JBG_EAGAIN;
  size_t failedAt = 0;
  for (size_t i = 0; i < pieces.size() && result == JBG_EAGAIN; ++i) {
    size_t begin = pieces[i].first, end = i + 1 < pieces.size() ? pieces[i + 1].first : coded.size();
    size_t done = begin;
    while (done < end) {
      size_t used = 0;
      result = jbg85_dec_in(&s, coded.data() + done, end - done, &used);
      done += used;
      // The decoder may pause with input left over; used tells how much it took, and the loop
      // feeds it the rest.
      if (result == JBG_EOK_INTR) continue;
      break;
    }
    if (result != JBG_EAGAIN && result != JBG_EOK) {
      // Keeps the reported place inside this piece even when the decoder had taken all of it
      // before failing.
      size_t last = end > begin ? end - 1 : begin;
      failedAt = pieces[i].second + (std::min(done, last) - begin);
    } else if (result == JBG_EOK && (done < end || i + 1 < pieces.size())) {
      // Points at the first surplus byte of this delivery or, if it was used up, at the start of
      // the next one. Any further band after the end of the image is an error, even an empty one.
      size_t at = done < end ? pieces[i].second + (done - begin) : pieces[i + 1].second;
      return Fail(std::min(at, d_.size()), "JBIG data goes on past the end of the plane");
    }
  }
  // The input ran out without the decoder seeing the end of the image, so it is told that nothing
  // more comes and can deliver what it still holds.
  if (result == JBG_EAGAIN) result = jbg85_dec_end(&s);
  // An image that ends early keeps its remaining lines blank: the coder may end a plane at a
  // height below the page height of the header.
  if (result != JBG_EOK && result != JBG_EAGAIN) {
    return Fail(std::min(failedAt, d_.size()), std::string("JBIG data does not decode: ") + jbg85_strerror(result));
  }
  // Lines the decoder really delivered, while the plane keeps the full page height.
  p.linesReceived = sink.produced;
  if (p.bitsPerDot == 1) {
    p.stride = h;
    p.lines = p.cyPageAlloc;
    p.data = std::move(bits);
    return true;
  }
  in.raw = std::move(bits);
  in.rawLines = p.cyPageAlloc;
  // BuildRawPlane sets linesReceived from rawLines, here the full page height, so the true count
  // is put back after the call.
  uint32_t received = p.linesReceived;
  BuildRawPlane(in);
  p.linesReceived = received;
  return true;
}

bool Decoder::FinishSheet(bool printed) {
  DecodedSheet& sheet = sheet_.sheet;
  sheet.printed = printed;
  // Planes keep the order of their headers. If one fails, the sheet is not added to the job;
  // sheets finished earlier stay.
  for (PlaneInput& in : sheet_.planes) {
    if (in.plane.jbig ? !DecodeJbigPlane(in) : !BuildRawPlane(in)) return false;
    sheet.planes.push_back(std::move(in.plane));
  }
  job_->sheets.push_back(std::move(sheet));
  sheet_ = SheetInput();
  return true;
}

}  // namespace

// The first dot sits in the highest bits: 1-bit dot 10 is byte 1 shifted by 5, 2-bit dot 5 is byte
// 1 shifted by 4. Outside the plane the answer is 0.
uint32_t DecodedPlane::Dot(uint32_t x, uint32_t y) const {
  if (x >= width || y >= lines) return 0;
  const uint8_t* line = data.data() + size_t(y) * stride;
  if (bitsPerDot == 2) return (line[x / 4] >> (6 - 2 * (x % 4))) & 3;
  return (line[x / 8] >> (7 - x % 8)) & 1;
}

namespace {

// Dots of a line's bytes [x0, x1) that carry ink and their values' sum, with per-byte tables.
struct ByteCounts {
  // A byte is enough, as the largest entry is 4 * 3 = 12.
  uint8_t inked[256];
  uint8_t sum[256];
};
const ByteCounts& CountsOf(uint32_t bitsPerDot) {
  static const ByteCounts one = [] {
    ByteCounts c{};
    for (unsigned v = 0; v < 256; ++v) c.inked[v] = c.sum[v] = uint8_t(std::popcount(v));
    return c;
  }();
  static const ByteCounts two = [] {
    ByteCounts c{};
    for (unsigned v = 0; v < 256; ++v)
      for (unsigned d = 0; d < 4; ++d) {
        const unsigned dot = (v >> (2 * d)) & 3;
        c.inked[v] = uint8_t(c.inked[v] + (dot != 0));
        c.sum[v] = uint8_t(c.sum[v] + dot);
      }
    return c;
  }();
  return bitsPerDot == 2 ? two : one;
}

uint64_t CountDots(const DecodedPlane& p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, bool sum) {
  x1 = std::min(x1, p.width);
  // Rows are limited by the bytes actually held as well as by the line count, and a stride of zero
  // gives no rows instead of a division by zero.
  y1 = std::min(y1, std::min<uint32_t>(p.lines, uint32_t(p.stride ? p.data.size() / p.stride : 0)));
  if (x0 >= x1 || y0 >= y1) return 0;
  const uint32_t bits = p.bitsPerDot == 2 ? 2 : 1, perByte = 8 / bits;
  const ByteCounts& counts = CountsOf(bits);
  const uint8_t* table = sum ? counts.sum : counts.inked;
  // For 1-bit dots 3 to 12 (x0 = 3, x1 = 13) first is 0 and last is 1, head is 0x1F and tail 0xF8:
  // five dots from each byte.
  const uint32_t first = x0 / perByte, last = (x1 - 1) / perByte;
  // The bits of the first and last byte that lie inside [x0, x1).
  const uint8_t head = uint8_t(0xFF >> ((x0 % perByte) * bits));
  const uint8_t tail = uint8_t(0xFF << ((perByte - 1 - (x1 - 1) % perByte) * bits));
  uint64_t n = 0;
  for (uint32_t y = y0; y < y1; ++y) {
    const uint8_t* line = p.data.data() + size_t(y) * p.stride;
    // A range within one byte needs both masks at once; the general case would count that byte
    // twice.
    if (first == last) {
      n += table[line[first] & head & tail];
      continue;
    }
    n += table[line[first] & head] + table[line[last] & tail];
    for (uint32_t i = first + 1; i < last; ++i) n += table[line[i]];
  }
  return n;
}

}  // namespace

uint64_t DecodedPlane::Inked(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const {
  return CountDots(*this, x0, y0, x1, y1, false);
}

uint64_t DecodedPlane::Sum(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const {
  return CountDots(*this, x0, y0, x1, y1, true);
}

// True for a plane without data too.
bool DecodedPlane::Blank() const {
  return std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; });
}

// Null when the sheet has no such plane. The pointer leads into the sheet's own vector and lasts
// only as long as that is unchanged.
const DecodedPlane* DecodedSheet::Plane(uint32_t index) const {
  for (const DecodedPlane& p : planes)
    if (p.index == index) return &p;
  return nullptr;
}

bool DecodeJob(std::span<const uint8_t> data, DecodedJob* job, DecodeError* error, const DecodeLimits& limits) {
  *job = DecodedJob();
  *error = DecodeError();
  // Sizes taken from the file are limited but may still exceed the memory at hand; that becomes an
  // ordinary error, with the offset left as reset. After a failure the job holds what was read up
  // to then.
  try {
    Decoder decoder(data, job, error, limits);
    return decoder.Run();
  } catch (const std::bad_alloc&) {
    error->message = "out of memory";
    return false;
  }
}

}  // namespace zrkvjob
