// The JBIG module through its exports, loaded by name from the driver directory, checked against
// jbigkit's own decoders (the library's and the jbgtopbm program).
#include <windows.h>

#include <gtest/gtest.h>
// jbigkit declares its functions without C linkage of its own.
extern "C" {
#include <jbig85.h>
}
#include <temp_root.h>
#include <zrkv_jbig_module.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

template <typename T>
T Proc(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct Deliveries {
  std::vector<Bytes> parts;
  bool countsMatch = true;
  Bytes Joined() const {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
};

void WINAPI Collect(JbigBlock* first, DWORD total, void* context) {
  auto* d = static_cast<Deliveries*>(context);
  Bytes part;
  for (JbigBlock* b = first; b; b = b->next) {
    EXPECT_LE(b->count, DWORD(JBIG_BLOCK_DATA_BYTES));
    part.insert(part.end(), b->data, b->data + b->count);
  }
  if (part.size() != total) d->countsMatch = false;
  d->parts.push_back(part);
}

// A plane of width x height dots, one byte row per line.
struct Plane {
  DWORD width, height;
  Bytes bits;
  size_t Stride() const { return (width + 7) / 8; }
};

Plane MakePlane(DWORD width, DWORD height, const std::function<bool(DWORD, DWORD)>& dot) {
  Plane p{width, height, Bytes(((width + 7) / 8) * height, 0)};
  for (DWORD y = 0; y < height; ++y)
    for (DWORD x = 0; x < width; ++x)
      if (dot(x, y)) p.bits[y * p.Stride() + x / 8] |= BYTE(0x80 >> (x % 8));
  return p;
}

int LineOut(const jbg85_dec_state*, unsigned char* start, size_t len, unsigned long y, void* file) {
  auto* out = static_cast<Plane*>(file);
  if (y < out->height) std::memcpy(out->bits.data() + y * out->Stride(), start, std::min(len, out->Stride()));
  return 0;
}

// Decodes header + coded data with jbigkit's T.85 decoder.
bool Decode(const Bytes& bie, Plane* out) {
  DWORD xd = JbigReadBE32(bie.data() + 4), yd = JbigReadBE32(bie.data() + 8);
  *out = Plane{xd, yd, Bytes(((xd + 7) / 8) * yd, 0)};
  std::vector<unsigned char> lines(3 * out->Stride());
  jbg85_dec_state s;
  jbg85_dec_init(&s, lines.data(), lines.size(), LineOut, out);
  size_t cnt = 0;
  Bytes copy = bie;
  int r = jbg85_dec_in(&s, copy.data(), copy.size(), &cnt);
  if (r == JBG_EAGAIN) r = jbg85_dec_end(&s);
  return r == JBG_EOK;
}

class JbigModule : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(ZRKV_JBIG_MODULE, root_.HostPath("C/Windows/System32/spool/drivers/x64/3/ZRKVSQMU.DLL"));
    module_ = LoadLibraryW(u"zrkvsqmu.dll");
    ASSERT_NE(module_, nullptr);
    init_ = Proc<PFN_JBIGlibInitEncode>(module_, "JBIGlibInitEncode");
    do_ = Proc<PFN_JBIGlibDoEncode>(module_, "JBIGlibDoEncode");
    end_ = Proc<PFN_JBIGlibEndEncode>(module_, "JBIGlibEndEncode");
    ASSERT_TRUE(init_ && do_ && end_);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }

  // Codes a plane whose header says yd lines, feeding `feedLines` lines in blocks of `block`.
  Deliveries Encode(const Plane& p, DWORD yd, DWORD block, DWORD stride) {
    Deliveries d;
    JbigImageHeader bih = MakeNovarcImageHeader(p.width, yd);
    HANDLE enc = init_(reinterpret_cast<const BYTE*>(&bih), 16, Collect, &d, 1);
    EXPECT_NE(enc, nullptr);
    if (!enc) return d;
    EXPECT_TRUE(d.parts.empty()) << "nothing is delivered at creation";
    Bytes wide(size_t(stride) * p.height, 0xEE);
    for (DWORD y = 0; y < p.height; ++y) std::memcpy(&wide[y * stride], &p.bits[y * p.Stride()], p.Stride());
    for (DWORD y = 0; y < p.height; y += block) {
      DWORD n = std::min(block, p.height - y);
      EXPECT_TRUE(do_(enc, &wide[size_t(y) * stride], stride, n, 1));
    }
    EXPECT_TRUE(end_(enc, JBIG_END_DELIVER));
    return d;
  }

  // The coded data with an image header in front whose height is yd rounded up to whole stripes,
  // as the NOVARC plane header has it.
  Bytes WithHeader(const Plane& p, DWORD yd, const Deliveries& d) {
    JbigImageHeader bih = MakeNovarcImageHeader(p.width, (yd + 255) / 256 * 256);
    Bytes bie(reinterpret_cast<BYTE*>(&bih), reinterpret_cast<BYTE*>(&bih) + JBIG_BIH_BYTES);
    Bytes body = d.Joined();
    bie.insert(bie.end(), body.begin(), body.end());
    return bie;
  }

  zrkv_test::TempSystemRoot root_;
  HMODULE module_ = nullptr;
  PFN_JBIGlibInitEncode init_ = nullptr;
  PFN_JBIGlibDoEncode do_ = nullptr;
  PFN_JBIGlibEndEncode end_ = nullptr;
};

struct PatternCase {
  const char* name;
  DWORD width, height, block, stride;
  std::function<bool(DWORD, DWORD)> dot;
};

TEST_F(JbigModule, PatternsRoundTripThroughJbigkit) {
  const PatternCase cases[] = {
      {"checker", 64, 300, 256, 8, [](DWORD x, DWORD y) { return ((x / 4) + (y / 4)) % 2 == 0; }},
      {"diagonal, wide stride", 200, 520, 256, 40, [](DWORD x, DWORD y) { return x == y % 200; }},
      {"noise, whole plane at once", 96, 700, 700, 12, [](DWORD x, DWORD y) { return ((x * 7919u + y * 104729u) >> 3) % 5 == 0; }},
      {"odd width, small blocks", 37, 260, 17, 5, [](DWORD x, DWORD y) { return (x + y) % 3 == 0; }},
      {"solid", 128, 256, 64, 16, [](DWORD, DWORD) { return true; }},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.name);
    Plane p = MakePlane(c.width, c.height, c.dot);
    Deliveries d = Encode(p, c.height, c.block, c.stride);
    EXPECT_TRUE(d.countsMatch);
    EXPECT_EQ(d.parts.size(), (c.height + 255) / 256) << "one delivery per stripe";
    Plane back;
    ASSERT_TRUE(Decode(WithHeader(p, c.height, d), &back));
    Bytes head(back.bits.begin(), back.bits.begin() + ptrdiff_t(p.bits.size()));
    EXPECT_EQ(head, p.bits);
    EXPECT_TRUE(std::all_of(back.bits.begin() + ptrdiff_t(p.bits.size()), back.bits.end(), [](BYTE b) { return b == 0; }));
  }
}

// jbigkit's streaming coder run on its own with the NOVARC parameters (two-line template,
// typical prediction, 256-line stripes, MX 16) over the plane rounded up to whole stripes: the
// coded bytes after its image header.
Bytes JbigkitStream(const Plane& p) {
  Bytes out;
  const DWORD height = (p.height + 255) / 256 * 256;
  jbg85_enc_state s;
  auto collect = [](unsigned char* start, size_t len, void* file) {
    static_cast<Bytes*>(file)->insert(static_cast<Bytes*>(file)->end(), start, start + len);
  };
  jbg85_enc_init(&s, p.width, height, collect, &out);
  jbg85_enc_options(&s, JBIG_OPTION_LRLTWO | JBIG_OPTION_TPBON, 256, 16);
  std::vector<Bytes> lines(height, Bytes(p.Stride(), 0));
  for (DWORD y = 0; y < p.height; ++y) std::memcpy(lines[y].data(), &p.bits[y * p.Stride()], p.Stride());
  for (DWORD y = 0; y < height; ++y)
    jbg85_enc_lineout(&s, lines[y].data(), y ? lines[y - 1].data() : nullptr, y > 1 ? lines[y - 2].data() : nullptr);
  out.erase(out.begin(), out.begin() + JBIG_BIH_BYTES);
  return out;
}

uint32_t Noise(DWORD x, DWORD y) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 1) * 0x85EBCA77u;
  h ^= h >> 15;
  return h * 0x2C1B3C6Du >> 16;
}

// The module models the lines itself and hands jbigkit's coder only the steps that are more than
// an interval subtraction; the stream must still be the one jbigkit's line coder writes, wherever
// the lines fall (a stripe's first and last line), for blank lines under ink, runs of white and
// of solid ink, and with the adaptive template pixel moved.
TEST_F(JbigModule, StreamIsTheOneJbigkitCodes) {
  const PatternCase cases[] = {
      // Bit lines of 2-bit dots: low bits, high bits, two blank lines.
      {"low, high, blank, blank", 203, 1000, 256, 26,
       [](DWORD x, DWORD y) { return y % 4 < 2 && Noise(x / 2, y / 4 + y % 4) % 3 == 0; }},
      // Every third line blank, so that blank lines open and close stripes.
      {"blank every third line", 96, 800, 100, 12, [](DWORD x, DWORD y) { return y % 3 != 2 && Noise(x, y) % 5 < 2; }},
      // Solid bars: a blank line there is the less probable symbol over most of its dots.
      {"blank under solid", 160, 600, 256, 20, [](DWORD x, DWORD y) { return y % 8 < 5 && (x < 150 || y % 16 < 3); }},
      // Lines repeating every 12 dots along the line and not down the page move the adaptive
      // template pixel to 12 dots back from the second stripe on.
      {"moved template", 200, 900, 256, 25,
       [](DWORD x, DWORD y) { return y % 4 != 3 && (x < 120 ? Noise(x % 12, y) % 2 == 0 : x >= 160); }},
      // No blank line at all: noise, solid runs and their edges under one another.
      {"inked lines only", 257, 700, 256, 33,
       [](DWORD x, DWORD y) { return ((x / 40 + y / 30) % 3 == 0) || Noise(x, y) % 4 == 0 || x == 256; }},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.name);
    Plane p = MakePlane(c.width, c.height, c.dot);
    const Bytes want = JbigkitStream(p);
    Deliveries d = Encode(p, c.height, c.block, c.stride);
    EXPECT_TRUE(d.countsMatch);
    EXPECT_EQ(d.Joined(), want);
    if (std::string(c.name) == "moved template") {
      const Bytes atmove = {0xFF, 0x06};
      EXPECT_NE(std::search(want.begin(), want.end(), atmove.begin(), atmove.end()), want.end()) << "the template moved";
    }
  }
}

TEST_F(JbigModule, BlankStripesAreThreeBytesAndInkedStripesNever) {
  // Stripe 0 blank; stripe 1 one dot, then a bar from line 500 that runs through all of stripe 2,
  // which the coder codes to nothing but its end marker (every line repeats the one above).
  Plane p = MakePlane(64, 1024, [](DWORD x, DWORD y) { return (y == 300 && x == 5) || (y >= 500 && y < 768 && x == 9); });
  Deliveries d = Encode(p, 1024, 256, 8);
  ASSERT_EQ(d.parts.size(), 4u);
  EXPECT_EQ(d.parts[0], (Bytes{0x00, 0xFF, 0x02}));
  EXPECT_GT(d.parts[1].size(), 3u);
  EXPECT_EQ(d.parts[2].size(), 4u);
  Plane back;
  ASSERT_TRUE(Decode(WithHeader(p, 1024, d), &back));
  EXPECT_EQ(back.bits, p.bits);

  Deliveries blank = Encode(MakePlane(64, 600, [](DWORD, DWORD) { return false; }), 600, 256, 8);
  ASSERT_EQ(blank.parts.size(), 3u);
  for (const Bytes& part : blank.parts) EXPECT_EQ(part, (Bytes{0x00, 0xFF, 0x02}));
}

TEST_F(JbigModule, ShortPlaneIsPaddedAndExtraLinesIgnored) {
  // Fed 100 lines of a 300-line header: the rest comes out blank, also when decoded with the
  // page height rounded up to whole blocks (512), as the NOVARC plane header gives it.
  Plane fed = MakePlane(32, 100, [](DWORD x, DWORD y) { return x == y % 32; });
  Deliveries d = Encode(fed, 300, 256, 4);
  ASSERT_EQ(d.parts.size(), 2u);
  Plane back;
  ASSERT_TRUE(Decode(WithHeader(fed, 512, d), &back));
  Plane want = MakePlane(32, 512, [](DWORD x, DWORD y) { return y < 100 && x == y % 32; });
  EXPECT_EQ(back.bits, want.bits);

  // Fed 512 lines of a 300-line header (a page padded to whole blocks): lines 300 on are not
  // coded, and the last stripe does not repeat line 299 into them.
  Plane tall = MakePlane(32, 512, [](DWORD x, DWORD y) { return (x + y) % 7 == 0; });
  Deliveries d2 = Encode(tall, 300, 256, 4);
  ASSERT_TRUE(Decode(WithHeader(tall, 512, d2), &back));
  Plane head = MakePlane(32, 512, [](DWORD x, DWORD y) { return y < 300 && (x + y) % 7 == 0; });
  EXPECT_EQ(back.bits, head.bits);
}

TEST_F(JbigModule, JbgtopbmDecodesTheSameBits) {
  if (std::string(ZRKV_JBGTOPBM).empty() || !std::filesystem::exists(ZRKV_JBGTOPBM)) GTEST_SKIP() << "no jbgtopbm";
  Plane p = MakePlane(80, 400, [](DWORD x, DWORD y) { return (x * x + y) % 11 < 3; });
  Deliveries d = Encode(p, 400, 256, 10);
  Bytes bie = WithHeader(p, 400, d);
  std::string in = root_.HostPath("plane.jbg"), out = root_.HostPath("plane.pbm");
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bie.data()), std::streamsize(bie.size()));
  std::string cmd = zrkv_test::Joined({ZRKV_JBGTOPBM, " '", in, "' '", out, "'"});
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream pbm(out, std::ios::binary);
  std::string magic;
  DWORD w = 0, h = 0;
  pbm >> magic >> w >> h;
  pbm.get();
  ASSERT_EQ(magic, "P4");
  ASSERT_EQ(w, 80u);
  ASSERT_EQ(h, 512u);
  Bytes bits(p.bits.size());
  pbm.read(reinterpret_cast<char*>(bits.data()), std::streamsize(bits.size()));
  EXPECT_EQ(bits, p.bits);
}

TEST_F(JbigModule, BadArgumentsFailCleanly) {
  Deliveries d;
  JbigImageHeader good = MakeNovarcImageHeader(64, 64);
  auto bad = [&](auto change) {
    JbigImageHeader h = good;
    change(h);
    return init_(reinterpret_cast<const BYTE*>(&h), 16, Collect, &d, 1);
  };
  EXPECT_EQ(bad([](JbigImageHeader& h) { h.d = 1; }), nullptr);
  EXPECT_EQ(bad([](JbigImageHeader& h) { h.p = 2; }), nullptr);
  EXPECT_EQ(bad([](JbigImageHeader& h) { h.my = 1; }), nullptr);
  EXPECT_EQ(bad([](JbigImageHeader& h) { h.options |= JBIG_OPTION_VLENGTH; }), nullptr);
  EXPECT_EQ(bad([](JbigImageHeader& h) { JbigWriteBE32(h.xd, 0); }), nullptr);
  EXPECT_EQ(bad([](JbigImageHeader& h) { JbigWriteBE32(h.xd, JBIG_MAX_WIDTH + 1); }), nullptr);
  EXPECT_EQ(bad([](JbigImageHeader& h) { JbigWriteBE32(h.yd, 0); }), nullptr);
  EXPECT_EQ(bad([](JbigImageHeader& h) { JbigWriteBE32(h.l0, 0); }), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(init_(nullptr, 16, Collect, &d, 1), nullptr);
  EXPECT_EQ(init_(reinterpret_cast<const BYTE*>(&good), 16, nullptr, &d, 1), nullptr);

  HANDLE enc = init_(reinterpret_cast<const BYTE*>(&good), 16, Collect, &d, 1);
  ASSERT_NE(enc, nullptr);
  Bytes line(8, 0xFF);
  EXPECT_FALSE(do_(enc, line.data(), 7, 1, 1)) << "a line shorter than the width";
  EXPECT_FALSE(do_(nullptr, line.data(), 8, 1, 1));
  EXPECT_FALSE(end_(nullptr, JBIG_END_DELIVER));
  EXPECT_TRUE(do_(enc, line.data(), 8, 1, 1));
  // A cancelled sheet: the encoder goes without a word more.
  EXPECT_TRUE(end_(enc, JBIG_END_DISCARD));
  EXPECT_TRUE(d.parts.empty());
  EXPECT_EQ(GetProcAddress(module_, "JBIGlibFlushEncode"), nullptr);
}

TEST(JbigModuleLoad, MissingModuleFailsCleanly) {
  zrkv_test::TempSystemRoot root;
  EXPECT_EQ(LoadLibraryW(u"ZRKVSQMU.DLL"), nullptr);
}

}  // namespace
