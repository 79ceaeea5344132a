// The job decoder against jobs written from the format's tables: every resolution mode and plane
// layout, raw and JBIG, read back to the planes that went in; blank sheets; malformed jobs
// reported at their first bad byte; the PNG output and the command.
#include <windows.h>

#include <gtest/gtest.h>
#include <png.h>
#include <temp_root.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "job_decoder.h"
#include "novarc_test_writer.h"

namespace {

using jobtest::Bytes;
using jobtest::JobWriter;
using jobtest::Layout;
using jobtest::SheetSpec;

// Gives the dot value a test expects at (x, y), with a different picture per plane so that swapped
// planes cannot pass. Two-bit values run from 0 to 3, one-bit values are 0 or 1. For plane 0 in
// two-bit mode, (7, 1) gives (7 / 3 + 1) % 4 = 3, while in one-bit mode it is a checker board of 4
// x 4 squares. Plane 1 is a diagonal, plane 2 a scatter, and the rest have three lines out of 50
// plus the two left columns.
uint32_t Pattern(int p, uint32_t x, uint32_t y, bool twoBit) {
  switch (p) {
    case 0: return twoBit ? (x / 3 + y) % 4 : ((x / 4) + (y / 4)) % 2;
    case 1: return x % 97 == y % 97 ? (twoBit ? 2 : 1) : 0;
    case 2: return ((x * 7919u + y * 104729u) >> 4) % 7 == 0 ? (twoBit ? 3 : 1) : 0;
    default: return y % 50 < 3 || x < 2 ? (twoBit ? 1 + (x % 3) : 1) : 0;
  }
}

// Fixture that loads the JBIG module for the job writers, builds one-sheet jobs and compares a
// decoded sheet with the spec it was written from. Tests hand jbig_ to each JobWriter, so a writer
// must not be used after TearDown.
class JobDecoder : public ::testing::Test {
 protected:
  // The module is copied into the temporary system root before it is loaded by its bare name. If
  // the load fails, the fatal assertion keeps the test body from running, but TearDown still runs,
  // which is why that checks for null.
  void SetUp() override {
    std::filesystem::copy_file(ZRKV_JBIG_MODULE, root_.HostPath("C/Windows/System32/spool/drivers/x64/3/ZRKVSQMU.DLL"));
    jbig_ = LoadLibraryW(u"ZRKVSQMU.DLL");
    ASSERT_NE(jbig_, nullptr);
  }
  void TearDown() override {
    if (jbig_) FreeLibrary(jbig_);
  }

  // Writes header, sheet and trailer in that order. A caller that needs the record offsets or
  // counters passes its own writer; otherwise a local one is used and dropped. The check on the
  // sheet is an EXPECT because a fatal assertion cannot be used in a function that returns a
  // value.
  Bytes OneSheetJob(const SheetSpec& s, JobWriter* w = nullptr) {
    JobWriter local(jbig_);
    JobWriter& writer = w ? *w : local;
    writer.JobHeader(s);
    EXPECT_TRUE(writer.Sheet(s));
    writer.Trailer();
    return writer.out;
  }

  // Every dot of the sheet as it went in, and nothing beyond it.
  void ExpectPlanes(const SheetSpec& s, const zrkvjob::DecodedSheet& sheet) {
    // A fatal failure here leaves just this helper, and the calling test goes on.
    ASSERT_EQ(sheet.planes.size(), s.Planes().size());
    for (int p : s.Planes()) {
      const zrkvjob::DecodedPlane* plane = sheet.Plane(uint32_t(p));
      ASSERT_NE(plane, nullptr);
      EXPECT_EQ(plane->bitsPerDot, s.TwoBit() ? 2u : 1u);
      EXPECT_EQ(plane->width, s.cx);
      // The decoded plane may have more lines than the spec, as when whole blocks are sent. The
      // loop below runs to the plane's own line count and wants 0 in the surplus lines.
      ASSERT_GE(plane->lines, s.Lines());
      size_t wrong = 0;
      for (uint32_t y = 0; y < plane->lines; ++y)
        for (uint32_t x = 0; x < s.cx; ++x) {
          // The condition covers both tests, so a line past the spec's end and a spec without a
          // dot function both expect a bare dot.
          uint32_t want = y < s.Lines() && s.dot ? s.dot(p, x, y) : 0;
          // The counter goes up for mismatches alone, and the first three are printed. The total
          // is checked after the loop, so a badly decoded plane does not flood the log.
          if (plane->Dot(x, y) != want && wrong++ < 3) ADD_FAILURE() << "plane " << p << " dot " << x << "," << y;
        }
      EXPECT_EQ(wrong, 0u) << "plane " << p;
      // Counts over rectangles that start and end inside bytes, cross the plane's edges or lie
      // past them.
      const uint32_t rects[][4] = {{0, 0, s.cx, plane->lines}, {3, 1, 4, 9},   {5, 2, 190, 7},
                                   {9, 0, 15, 3},              {197, 5, 400, 600}, {250, 0, 300, 5}};
      // The expected counts are taken dot by dot from the spec, clamped to the plane. With a width
      // of 200, the rectangle from x 197 to 400 counts columns 197 to 199, and the one starting at
      // x 250 counts nothing.
      for (const auto& r : rects) {
        uint64_t inked = 0, sum = 0;
        for (uint32_t y = r[1]; y < std::min(r[3], plane->lines); ++y)
          for (uint32_t x = r[0]; x < std::min(r[2], s.cx); ++x) {
            const uint32_t want = y < s.Lines() && s.dot ? s.dot(p, x, y) : 0;
            // The two counts differ on two-bit planes: a dot of level 3 adds 1 to the inked dots
            // and 3 to the sum.
            inked += want != 0, sum += want;
          }
        EXPECT_EQ(plane->Inked(r[0], r[1], r[2], r[3]), inked) << "plane " << p << " from " << r[0] << "," << r[1];
        EXPECT_EQ(plane->Sum(r[0], r[1], r[2], r[3]), sum) << "plane " << p << " from " << r[0] << "," << r[1];
      }
    }
  }

  // The fixture's members are destroyed after TearDown, so the module is freed while this root
  // still exists.
  zrkv_test::TempSystemRoot root_;
  HMODULE jbig_ = nullptr;
};

TEST_F(JobDecoder, EveryModeAndLayoutReadsBackTheSamePlanes) {
  struct Case {
    const char* name;
    uint32_t mode;
    bool colour, jbig;
    Layout layout;
    uint32_t lineFactor;
  } cases[] = {
      {"300 dpi mono raw", 0x00, false, false, Layout::OneBit, 1},
      {"300 dpi colour JBIG", 0x00, true, true, Layout::OneBit, 1},
      {"600 dpi colour raw", 0x11, true, false, Layout::OneBit, 1},
      {"600 dpi mono JBIG", 0x11, false, true, Layout::OneBit, 1},
      {"600 dpi doubled colour raw", 0x21, true, false, Layout::OneBit, 2},
      {"600 dpi doubled colour JBIG", 0x21, true, true, Layout::OneBit, 2},
      {"2-bit colour raw as painted", 0x31, true, false, Layout::TwoBitPacked, 1},
      {"2-bit colour raw in bit lines", 0x31, true, false, Layout::TwoBitSplit, 1},
      {"2-bit colour JBIG", 0x31, true, true, Layout::TwoBitSplit, 1},
      {"2-bit mono JBIG", 0x31, false, true, Layout::TwoBitSplit, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SheetSpec s;
    s.mode = c.mode, s.colour = c.colour, s.jbig = c.jbig, s.layout = c.layout, s.lineFactor = c.lineFactor;
    s.cx = 200, s.cyPlane = 300, s.media = "Plain";
    // Taken after the mode is set, and captured by value below so that the stored function does
    // not depend on this variable.
    bool twoBit = s.TwoBit();
    s.dot = [twoBit](int p, uint32_t x, uint32_t y) { return Pattern(p, x, y, twoBit); };
    Bytes job = OneSheetJob(s);
    zrkvjob::DecodedJob decoded;
    zrkvjob::DecodeError error;
    ASSERT_TRUE(zrkvjob::DecodeJob(job, &decoded, &error)) << error.offset << ": " << error.message;
    EXPECT_TRUE(decoded.hasJobHeader);
    EXPECT_TRUE(decoded.hasTrailer);
    ASSERT_EQ(decoded.sheets.size(), 1u);
    const zrkvjob::DecodedSheet& sheet = decoded.sheets[0];
    EXPECT_TRUE(sheet.printed);
    EXPECT_EQ(sheet.mediaName, "Plain");
    EXPECT_EQ(sheet.modeCode, c.mode);
    EXPECT_EQ(sheet.jbig, c.jbig);
    ExpectPlanes(s, sheet);
  }
}

// Three unlike sheets go through one writer and one decode: colour raw, mono JBIG, then colour raw
// again after a new page setup. Each is compared with its own spec, so settings carried over from
// the sheet before would show.
TEST_F(JobDecoder, SeveralSheetsWithSetupsAndSideNotices) {
  SheetSpec a;
  a.colour = true, a.cx = 64, a.cyPlane = 100;
  a.dot = [](int p, uint32_t x, uint32_t y) { return (x + y + uint32_t(p)) % 5 == 0 ? 1u : 0u; };
  SheetSpec b = a;
  b.jbig = true, b.colour = false, b.sideState = 0x10000;
  b.dot = [](int, uint32_t x, uint32_t) { return x == 9 ? 1u : 0u; };
  JobWriter w(jbig_);
  w.JobHeader(a);
  ASSERT_TRUE(w.Sheet(a));
  w.SideNotice(1);
  ASSERT_TRUE(w.Sheet(b));
  w.PageSetup(a, false);
  ASSERT_TRUE(w.Sheet(a));
  w.Trailer();
  zrkvjob::DecodedJob decoded;
  zrkvjob::DecodeError error;
  ASSERT_TRUE(zrkvjob::DecodeJob(w.out, &decoded, &error)) << error.offset << ": " << error.message;
  ASSERT_EQ(decoded.sheets.size(), 3u);
  ExpectPlanes(a, decoded.sheets[0]);
  ExpectPlanes(b, decoded.sheets[1]);
  // The word holds the 0x10000 given as sideState above a low half of 0x10.
  EXPECT_EQ(decoded.sheets[1].planes[0].screenWord, 0x10010u);
  ExpectPlanes(a, decoded.sheets[2]);
}

TEST_F(JobDecoder, BlankSheetsRawAndJbig) {
  for (bool jbig : {false, true}) {
    SCOPED_TRACE(jbig ? "JBIG" : "raw");
    SheetSpec blank;
    blank.colour = true, blank.jbig = jbig, blank.blankSkip = true, blank.cx = 64, blank.cyPlane = 600;
    SheetSpec inked = blank;
    // One black dot far down the page, with the blank-skip setting still on from the copied spec:
    // a sheet with three bare planes and a single dot must still count as printed.
    inked.dot = [](int p, uint32_t x, uint32_t y) { return p == 3 && x == 30 && y == 500 ? 1u : 0u; };
    JobWriter w(jbig_);
    w.JobHeader(blank);
    ASSERT_TRUE(w.Sheet(blank));
    // The counters are read before the inked sheet is written, so they describe the blank sheet
    // alone: 4 planes of 3 stripes make 12.
    if (jbig) {
      EXPECT_EQ(w.deliveries, 12u) << "three stripes for each of four planes";
      EXPECT_EQ(w.blankDeliveries, w.deliveries) << "a blank sheet codes to three-byte stripes only";
    }
    ASSERT_TRUE(w.Sheet(inked));
    w.Trailer();
    zrkvjob::DecodedJob decoded;
    zrkvjob::DecodeError error;
    ASSERT_TRUE(zrkvjob::DecodeJob(w.out, &decoded, &error)) << error.offset << ": " << error.message;
    ASSERT_EQ(decoded.sheets.size(), 2u);
    // A discarded sheet stays in the list with its planes, so the inked sheet is at index 1.
    EXPECT_FALSE(decoded.sheets[0].printed) << "the blank sheet carries the discard mark";
    for (const auto& p : decoded.sheets[0].planes) EXPECT_TRUE(p.Blank());
    EXPECT_TRUE(decoded.sheets[1].printed);
    EXPECT_EQ(decoded.sheets[1].Plane(3)->Dot(30, 500), 1u);
  }
}

// One mark stands before the job header and one after the sheet. Both are counted, and neither
// adds a sheet or marks the real one.
TEST_F(JobDecoder, LoneDiscardMarksOfACancelledJob) {
  SheetSpec s;
  s.dot = [](int, uint32_t x, uint32_t y) { return x == y % 64 ? 1u : 0u; };
  JobWriter w(jbig_);
  w.DiscardMark();
  w.JobHeader(s);
  ASSERT_TRUE(w.Sheet(s));
  w.DiscardMark();
  w.Trailer();
  zrkvjob::DecodedJob decoded;
  zrkvjob::DecodeError error;
  ASSERT_TRUE(zrkvjob::DecodeJob(w.out, &decoded, &error)) << error.offset << ": " << error.message;
  EXPECT_EQ(decoded.loneDiscardMarks, 2u);
  EXPECT_EQ(decoded.sheets.size(), 1u);
}

// Each case damages a copy of one good job and names the offset to be reported. The 266 lines need
// a second band, which several cases rely on. Setting the height's low bytes to 1 and 0 makes it
// 256 lines, so the first band still fits and the second is the first error.
TEST_F(JobDecoder, MalformedJobsAreReportedAtTheirFirstBadByte) {
  SheetSpec s;
  s.cx = 64, s.cyPlane = 266, s.media = "Glossy";
  s.dot = [](int, uint32_t x, uint32_t y) { return (x ^ y) & 1; };
  JobWriter w(jbig_);
  Bytes good = OneSheetJob(s, &w);
  // The count drops only on records of the wanted kind, because the kind is tested first:
  // find('B', 1) passes over the first band and returns the second. It returns 0 when there is no
  // such record.
  auto find = [&](char kind, int nth = 0) {
    for (const auto& r : w.records)
      if (r.kind == kind && nth-- == 0) return r.offset;
    return size_t(0);
  };
  size_t media = find('M'), header = find('H'), band = find('B'), band2 = find('B', 1), eop = find('E');
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    // For a damaged word this is the word's first byte, not the changed one: altering header + 11
    // is reported at header + 8. The mode code is reported at its own byte, header + 15, and a cut
    // record at its start.
    size_t offset;
  } cases[] = {
      {"plane header word 2", [&](Bytes& b) { b[header + 11] = 17; }, header + 8},
      {"image header options", [&](Bytes& b) { b[header + 51] = 0x49; }, header + 48},
      {"screen code of the mode", [&](Bytes& b) { b[header + 24] = 13; }, header + 24},
      {"unknown mode code", [&](Bytes& b) { b[header + 15] = 0x01; }, header + 15},
      {"width not a multiple of 8", [&](Bytes& b) { b[header + 19] = 65; b[header + 39] = 65; }, header + 16},
      {"image header width", [&](Bytes& b) { b[header + 39] = 72; }, header + 36},
      {"CR in a PJL line", [&](Bytes& b) { b[w.pjlRdymsgEnd - 1] = '\r'; }, w.pjlRdymsgEnd - 1},
      {"band for a plane without header", [&](Bytes& b) { b[band + 12] = 0; }, band + 12},
      {"band descriptor low bits", [&](Bytes& b) { b[band + 15] = 1; }, band + 12},
      {"media name of 24 bytes", [&](Bytes& b) { b[media + 15] = 24; }, media + 12},
      {"media name length word", [&](Bytes& b) { b[media + 3] = 23; }, media},
      {"unknown record type", [&](Bytes& b) { b[band + 7] = 9; }, band + 4},
      {"raw lines beyond the page height", [&](Bytes& b) { b[header + 42] = 1; b[header + 43] = 0; }, band2},
      {"raw band larger than the announced block",
       [&](Bytes& b) {
         // The first two blocks of the plane as one record of 512 lines.
         auto word = [&](size_t at) { return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]; };
         // Stores the value with its most significant byte first, the order in which word reads
         // it.
         auto put = [&](size_t at, uint32_t v) {
           for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
         };
         // Both data lengths are read before the erase below removes the second record's header.
         // The merged record's first word then counts its 20 header bytes and the n data bytes.
         const uint32_t n = word(band + 16) + word(band2 + 16);
         put(band, 20 + n);
         put(band + 16, n);
         // Takes out the 20 header bytes between the two blocks, so that their data becomes
         // continuous.
         b.erase(b.begin() + ptrdiff_t(band2), b.begin() + ptrdiff_t(band2 + 20));
       },
       band},
      {"end mark word", [&](Bytes& b) { b[eop + 7] = 0x80; }, eop + 4},
      {"truncated inside a band", [&](Bytes& b) { b.resize(band2 + 100); }, band2},
      {"truncated after the header of a record", [&](Bytes& b) { b.resize(band2 + 4); }, band2},
      {"no trailer", [&](Bytes& b) { b.resize(eop + 8); }, eop + 8},
      {"garbage after the trailer", [&](Bytes& b) { b.push_back('x'); }, good.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case keeps one case's damage out of the next.
    Bytes bad = good;
    c.change(bad);
    zrkvjob::DecodedJob decoded;
    zrkvjob::DecodeError error;
    EXPECT_FALSE(zrkvjob::DecodeJob(bad, &decoded, &error));
    EXPECT_EQ(error.offset, c.offset) << error.message;
  }

  // A block size that does not fit the plane width.
  JobWriter w2(jbig_);
  // The steps are spelled out here because OneSheetJob does not pass a block size to JobHeader.
  w2.JobHeader(s, 8);
  ASSERT_TRUE(w2.Sheet(s));
  w2.Trailer();
  zrkvjob::DecodedJob decoded;
  zrkvjob::DecodeError error;
  EXPECT_FALSE(zrkvjob::DecodeJob(w2.out, &decoded, &error));
  EXPECT_EQ(error.offset, w2.records[1].offset + 16) << error.message;
}

TEST_F(JobDecoder, BadJbigDataIsReportedInsideItsBandRecord) {
  SheetSpec s;
  s.jbig = true, s.cx = 64, s.cyPlane = 600;
  s.dot = [](int, uint32_t x, uint32_t y) { return y > 300 && x == 3 ? 1u : 0u; };
  JobWriter w(jbig_);
  Bytes job = OneSheetJob(s, &w);
  // The first stripe is blank: 00 FF 02. An unknown marker in its place cannot decode.
  size_t band = 0;
  for (const auto& r : w.records)
    if (r.kind == 'B') {
      band = r.offset;
      break;
    }
  ASSERT_EQ(job[band + 21], 0xFF);
  // The band's data starts at byte 20, so 00 FF 02 lies at bytes 20 to 22 and this replaces the
  // 02. The checks below accept an offset from the first of these bytes to the one just after
  // them.
  job[band + 22] = 0x09;
  zrkvjob::DecodedJob decoded;
  zrkvjob::DecodeError error;
  EXPECT_FALSE(zrkvjob::DecodeJob(job, &decoded, &error));
  EXPECT_GE(error.offset, band + 20) << error.message;
  EXPECT_LE(error.offset, band + 23) << error.message;
}

// Compares the decoder with an independent one: the plane's stored JBIG data goes through
// jbgtopbm, and the bitmap must equal the decoded plane byte for byte.
TEST_F(JobDecoder, JbgtopbmDecodesADumpedPlaneToTheSameBits) {
  if (std::string(ZRKV_JBGTOPBM).empty() || !std::filesystem::exists(ZRKV_JBGTOPBM)) GTEST_SKIP() << "no jbgtopbm";
  SheetSpec s;
  s.jbig = true, s.colour = true, s.cx = 120, s.cyPlane = 512;
  s.dot = [](int p, uint32_t x, uint32_t y) { return Pattern(p, x, y, false); };
  zrkvjob::DecodedJob decoded;
  zrkvjob::DecodeError error;
  ASSERT_TRUE(zrkvjob::DecodeJob(OneSheetJob(s), &decoded, &error)) << error.message;
  const zrkvjob::DecodedPlane* m = decoded.sheets.at(0).Plane(1);
  ASSERT_NE(m, nullptr);
  std::string in = root_.HostPath("m.jbg"), out = root_.HostPath("m.pbm");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the command reads it.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(m->bie.data()), std::streamsize(m->bie.size()));
  ASSERT_EQ(std::system(zrkv_test::Joined({ZRKV_JBGTOPBM, " '", in, "' '", out, "'"}).c_str()), 0);
  std::ifstream pbm(out, std::ios::binary);
  std::string magic;
  uint32_t w = 0, h = 0;
  pbm >> magic >> w >> h;
  // Skips the single whitespace byte between the PBM header and the binary rows; without it the
  // comparison would be off by one byte.
  pbm.get();
  ASSERT_EQ(magic, "P4");
  // 120 dots fill exactly 15 bytes, so the rows have no padding bits that could differ.
  ASSERT_EQ(w, 120u);
  ASSERT_EQ(h, m->lines);
  Bytes bits(m->data.size());
  pbm.read(reinterpret_cast<char*>(bits.data()), std::streamsize(bits.size()));
  EXPECT_EQ(bits, m->data);
}

// Reads a PNG into 8-bit samples.
bool ReadPng(const std::string& path, uint32_t* w, uint32_t* h, int* channels, Bytes* pixels) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Reduces the file to 8-bit RGB or grey without alpha. This must come before the buffer is
  // sized, since the size macro works from the format.
  image.format = (image.format & PNG_FORMAT_FLAG_COLOR) ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  *channels = PNG_IMAGE_SAMPLE_CHANNELS(image.format);
  pixels->resize(PNG_IMAGE_SIZE(image));
  *w = image.width, *h = image.height;
  // A row stride of 0 means tightly packed rows, which the pixel indexing in the test below relies
  // on.
  return png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr) != 0;
}

// Runs the command line tool on a job file and checks the pixels it writes, then checks its exit
// status and report for a damaged job.
TEST_F(JobDecoder, CommandWritesPlanesAndPreview) {
  SheetSpec s;
  s.colour = true, s.cx = 16, s.cyPlane = 4, s.mode = 0x31, s.layout = Layout::TwoBitPacked;
  // Cyan full ink at the top-left dot, black one level at (5, 2), red (magenta + yellow) at (9, 3).
  s.dot = [](int p, uint32_t x, uint32_t y) -> uint32_t {
    if (p == 0 && x == 0 && y == 0) return 3;
    if (p == 3 && x == 5 && y == 2) return 1;
    if ((p == 1 || p == 2) && x == 9 && y == 3) return 3;
    return 0;
  };
  std::string job = root_.HostPath("job.prn"), prefix = root_.HostPath("out");
  Bytes bytes = OneSheetJob(s);
  std::ofstream(job, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_EQ(std::system(zrkv_test::Joined({ZRKV_JOB_TOOL, " '", job, "' --png '", prefix, "' > /dev/null"}).c_str()),
            0);
  uint32_t w = 0, h = 0;
  int ch = 0;
  Bytes px;
  ASSERT_TRUE(ReadPng(prefix + "-side1-preview.png", &w, &h, &ch, &px));
  ASSERT_EQ(ch, 3);
  EXPECT_EQ(w, 16u);
  auto rgb = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &px[(y * w + x) * 3];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(rgb(0, 0), (std::vector<int>{0, 255, 255}));
  // Level 1 of 3 takes a third of 255 off each channel: 255 - 85 = 170. Full level 3 takes a
  // channel to 0.
  EXPECT_EQ(rgb(5, 2), (std::vector<int>{170, 170, 170}));
  EXPECT_EQ(rgb(9, 3), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(rgb(1, 1), (std::vector<int>{255, 255, 255}));
  ASSERT_TRUE(ReadPng(prefix + "-side1-K.png", &w, &h, &ch, &px));
  ASSERT_EQ(ch, 1);
  // The grey image of the black plane uses the same scale, with bare paper at 255; the cyan dot at
  // (0, 0) must not show in it.
  EXPECT_EQ(px[2 * w + 5], 170);
  EXPECT_EQ(px[0], 255);

  // A malformed job: exit status 1 and the offset on the output.
  bytes[bytes.size() - 1] = 'x';
  std::ofstream(job, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::string report = root_.HostPath("report.txt");
  int status = std::system(zrkv_test::Joined({ZRKV_JOB_TOOL, " '", job, "' > '", report, "'"}).c_str());
  // std::system returns a wait status, from which the exit code has to be extracted.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream r(report);
  std::stringstream text;
  text << r.rdbuf();
  // The expected offset lies 8 bytes before the altered last byte: the damage is reported where
  // the closing sequence starts, not at the byte itself.
  EXPECT_NE(text.str().find("malformed at offset " + std::to_string(bytes.size() - 9)), std::string::npos) << text.str();
}

}  // namespace
