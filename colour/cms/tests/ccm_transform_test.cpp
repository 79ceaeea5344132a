// Colour-matching transforms on the colour-data stand-in: the request record, calibration, the
// identity block, the cache files and the copy protocol.
#include "ccm_transform.h"

#include <colour_block.h>
#include <colour_data_module.h>

#include <gtest/gtest.h>
#include <temp_root.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The cache file as the module is given it, a Windows path in the root.
const char* kCache = "C:\\Users\\ZRKVCMS0.BIN";

// Copies as many bytes as the block's own totalSize states, so the result outlives the handle and
// can be compared after the delete. The locked pointer is read unchecked, so callers assert the
// handle first.
std::vector<uint8_t> BlockBytes(HGLOBAL h) {
  const auto* block = static_cast<const ColorTransformBlock*>(GlobalLock(h));
  std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(block),
                             reinterpret_cast<const uint8_t*>(block) + block->totalSize);
  GlobalUnlock(h);
  return bytes;
}

// A file that cannot be opened gives an empty vector, because the iterator over a failed stream is
// at its end from the start.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Takes a host path and replaces what the file held. The temporary stream closes at the end of the
// statement, so the bytes are on file before the module is called next.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Gives each test its own system root with the colour-data library installed where the Windows
// path expects it, and a request for an enabled 600 x 600 transform. Tests alter single words of
// params_ and leave the rest as set here.
class CcmTransformTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* hostDir = "C/Windows/System32/spool/drivers/x64/3/";
    std::filesystem::create_directories(root_.HostPath(hostDir));
    std::filesystem::copy_file(ZRKV_COLOUR_DATA_LIBRARY, root_.HostPath(zrkv_test::Joined({hostDir, "ZRKWCMDT.DLL"})),
                               std::filesystem::copy_options::overwrite_existing);
    SetColorDataDllPath("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKWCMDT.DLL");
    params_[kCcmEnable] = 1;
    params_[kCcmResolutionX] = 600;
    params_[kCcmResolutionY] = 600;
    params_[kCcmOutputMode] = 4;
    params_[kCcmBlackSelect] = 1;
    std::filesystem::create_directories(root_.HostPath("C/Users"));
    cache_ = root_.HostPath("C/Users/ZRKVCMS0.BIN");
  }
  // The library path is state of the process, not of the fixture. It is reset here so that a later
  // test does not inherit a path into this test's root.
  void TearDown() override { SetColorDataDllPath(""); }

  zrkv_test::TempSystemRoot root_;
  uint32_t params_[kCcmParamsWords] = {};
  std::string cache_;  // the host path of kCache
};

// The two axes are not interchangeable: 600x1200 gives 0 while 1200x600 gives 3. Class 1 covers
// 600x600 and also sizes such as 0x0 and 300x600.
TEST(CcmRecords, ResolutionClassTable) {
  const struct { uint32_t x, y; int32_t c; } cases[] = {
      {300, 300, 2}, {600, 2400, 2}, {1200, 2400, 2}, {600, 1200, 0}, {1200, 1200, 0},
      {1200, 600, 3}, {600, 600, 1},  {2400, 600, 1},  {0, 0, 1},      {300, 600, 1}};
  for (const auto& c : cases) EXPECT_EQ(ResolutionClass(c.x, c.y), c.c) << c.x << "x" << c.y;
}

TEST(CcmRecords, ParameterBlockWordsTurnToHostOrder) {
  uint32_t in[kCcmParamsWords], out[kCcmParamsWords];
  // The low byte carries the word's index, so a word taken from the wrong place shows up. No such
  // value reads the same in both byte orders: word 6 is 0x01020306 and swaps to 0x06030201.
  for (size_t w = 0; w < kCcmParamsWords; ++w) in[w] = 0x01020300u + uint32_t(w);
  ConvertCcmParams(in, out);
  for (size_t w = 0; w < kCcmParamsWords; ++w) {
    // Both ranges are inclusive, 17 words and 9 words; the others must pass through unchanged.
    // Word 62, the last one swapped, is used again by the cache cases below.
    const bool swapped = (w >= 6 && w <= 22) || (w >= 54 && w <= 62);
    EXPECT_EQ(out[w], swapped ? __builtin_bswap32(in[w]) : in[w]) << w;
  }
}

// Pins the black table at the step from 89 to 90 and at its end, and requires that it never falls
// in between. The four colour curves are the identity, and the ink limit is the same at each
// index.
TEST(CcmRecords, DefaultCalibration) {
  const DefaultCalibrationData& d = DefaultCalibration();
  EXPECT_EQ(d.black[89], 0);
  EXPECT_EQ(d.black[90], 257);
  EXPECT_EQ(d.black[255], 43690);
  for (int i = 91; i < 256; ++i) EXPECT_GE(d.black[i], d.black[i - 1]) << i;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(d.inkLimit[i], 638);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(d.curves[c][i], i);
  }
  EXPECT_EQ(d.flags, 0);
}

TEST_F(CcmTransformTest, CalibrationFromTheLibraryOrTheDefaults) {
  std::vector<uint8_t> block(kIdentityBlockBytes);
  auto* b = reinterpret_cast<ColorTransformBlock*>(block.data());
  FillCalibrationTables(b, 4, 1, 0, 0);
  std::vector<uint16_t> fromLibrary(b->blackTable, b->blackTable + 256);
  // The 512 bytes are the table's 256 entries of two bytes. The library's table has to differ from
  // the default one, or the checks after the path is reset would prove nothing.
  EXPECT_NE(memcmp(b->blackTable, DefaultCalibration().black, 512), 0) << "the stand-in's table";

  // The stand-in's three-colour tables carry flag bit 1, its tables for a black selector bit 2;
  // bit 2 stays in three-colour output only when the request keeps it.
  const struct { int32_t outputMode, blackSelect, keepFlag2; uint32_t mode; int32_t flags; } kept[] = {
      {3, 1, 0, 3, 2}, {3, 1, 1, 3, 6}, {3, 0, 0, 3, 2}, {4, 1, 0, 4, 4}, {4, 0, 1, 4, 0}};
  // With three colours and a black selector the tables carry 2 and 4 together, so the flags are 6
  // when bit 2 is kept and 2 when it is not. Four-colour output keeps its 4 without asking. One
  // block serves all rows, so each call must also clear the flags of the row before: the last row
  // expects 0 right after a 4.
  for (const auto& k : kept) {
    FillCalibrationTables(b, k.outputMode, k.blackSelect, 0, k.keepFlag2);
    EXPECT_EQ(b->outputMode, k.mode) << k.outputMode << " " << k.blackSelect << " " << k.keepFlag2;
    EXPECT_EQ(b->calibrationFlags, k.flags) << k.outputMode << " " << k.blackSelect << " " << k.keepFlag2;
  }

  SetColorDataDllPath("");
  // The block still holds the library's tables from the loop, so the defaults must overwrite them
  // and not merely be left in place.
  FillCalibrationTables(b, 4, 1, 0, 0);
  EXPECT_EQ(memcmp(b->blackTable, DefaultCalibration().black, 512), 0);
  EXPECT_EQ(memcmp(b->inkLimitTable, DefaultCalibration().inkLimit, 512), 0);
  EXPECT_EQ(b->outputMode, 4u);
  EXPECT_EQ(b->calibrationFlags, 0);
}

TEST_F(CcmTransformTest, IdentityAndRepeatedBuilds) {
  // A request with the enable word at 0 still yields a valid block, of the fixed identity size.
  params_[kCcmEnable] = 0;
  HGLOBAL identity = BuildCcmTransform(params_, nullptr, 1);
  ASSERT_NE(identity, nullptr);
  const auto bytes = BlockBytes(identity);
  EXPECT_EQ(bytes.size(), kIdentityBlockBytes);
  EXPECT_TRUE(ValidateColorTransformBlock(bytes.data(), bytes.size()));
  EXPECT_EQ(DeleteTransformHandle(identity), 1);

  params_[kCcmEnable] = 1;
  const ToneAdjustment tone = {20, -10, {0, 0}};
  HGLOBAL a = BuildCcmTransform(params_, &tone, 1);
  HGLOBAL b = BuildCcmTransform(params_, &tone, 1);
  ASSERT_TRUE(a && b);
  const auto first = BlockBytes(a), second = BlockBytes(b);
  EXPECT_EQ(first.size(), 140864u);
  // Equal requests must give equal bytes over the whole block, including parts that carry no
  // colour data. The cache tests depend on this when they compare a loaded or rebuilt block with
  // an earlier one.
  EXPECT_EQ(first, second);
  const auto* block = reinterpret_cast<const ColorTransformBlock*>(first.data());
  EXPECT_EQ(block->brightness, 20);
  EXPECT_EQ(block->contrast, -10);
  EXPECT_EQ(block->stageCount, 2u);
  DeleteTransformHandle(a);
  DeleteTransformHandle(b);

  SetColorDataDllPath("");
  // An enabled request needs the colour data, so without the library there is no transform at all;
  // the default calibration does not stand in for the missing stages.
  EXPECT_EQ(BuildCcmTransform(params_, nullptr, 0), nullptr);
  EXPECT_EQ(BuildCcmTransform(nullptr, nullptr, 0), nullptr);
}

// Starts from one good cache file and keeps its bytes in file. Each later step puts that file
// back, changes one thing about the file, the request or the colour data, and judges by the
// returned block and the file's bytes or write time whether the cache was used or rebuilt.
TEST_F(CcmTransformTest, CacheFileHitsAndRebuilds) {
  HGLOBAL built = CreateCcmTransformCached(params_, nullptr, 1, kCache);
  ASSERT_NE(built, nullptr);
  const auto block = BlockBytes(built);
  DeleteTransformHandle(built);
  const auto file = FileBytes(cache_);
  // The file is the header followed directly by the block, with nothing after it.
  ASSERT_EQ(file.size(), kCcmCacheHeaderBytes + block.size());
  EXPECT_TRUE(std::equal(block.begin(), block.end(), file.begin() + kCcmCacheHeaderBytes));
  EXPECT_FALSE(std::filesystem::exists(cache_ + ".tmp"));

  // A hit reads the file and leaves it alone.
  const auto stamp = std::filesystem::last_write_time(cache_);
  HGLOBAL hit = CreateCcmTransformCached(params_, nullptr, 1, kCache);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(BlockBytes(hit), block);
  DeleteTransformHandle(hit);
  // Only the write time tells a hit from a rebuild here, since a rebuild for the same request
  // would write the very same bytes.
  EXPECT_EQ(std::filesystem::last_write_time(cache_), stamp);

  // Garbage in the stored process-local area is not taken over.
  auto garbled = file;
  memset(garbled.data() + kCcmCacheHeaderBytes + COLOR_TRANSFORM_PROCESS_LOCAL, 0xA5,
         COLOR_TRANSFORM_PROCESS_LOCAL_BYTES);
  WriteFile(cache_, garbled);
  hit = CreateCcmTransformCached(params_, nullptr, 1, kCache);
  ASSERT_NE(hit, nullptr);
  // The garbage lies outside the check value, so it does not make the file invalid. The block must
  // nevertheless come back as first built, which means that the area is reset and not copied from
  // the file.
  EXPECT_EQ(BlockBytes(hit), block);
  EXPECT_EQ(DeleteTransformHandle(hit), 1);

  // Anything else that differs makes a rebuild: another request, a damaged file (a cut, a
  // stage record, bytes of the stored tables, the check value itself) or other colour data.
  struct Case {
    // Each field has a value that means no change: -1 for word and stageByte, 0 for brightness,
    // cut, tableBytes and checkByte, 1 for caches, null for dataSwitch. Each row departs from
    // these in one field, so a failure names its cause.
    const char* what; int word; int32_t brightness; uint32_t caches; int cut; int stageByte; int tableBytes;
    size_t checkByte; const char* dataSwitch;
  };
  const Case cases[] = {
      {"word 1", kCcmLutSelect1, 0, 1, 0, -1, 0, 0, nullptr},   {"word 62", 62, 0, 1, 0, -1, 0, 0, nullptr},
      {"adjustment", -1, 5, 1, 0, -1, 0, 0, nullptr},            {"flag", -1, 0, 0, 0, -1, 0, 0, nullptr},
      {"one byte short", -1, 0, 1, 1, -1, 0, 0, nullptr},        {"stage field", -1, 0, 1, 0, 24, 0, 0, nullptr},
      {"81 table bytes", -1, 0, 1, 0, -1, 81, 0, nullptr},
      {"check value", -1, 0, 1, 0, -1, 0, kCcmCacheCheckOffset + 3, nullptr},
      {"other colour data", -1, 0, 1, 0, -1, 0, 0, "hue101"}};
  for (const Case& c : cases) {
    // The variable must be set before the cached call and stay set through the direct build and
    // the second call, so that all three see the same colour data. It is cleared at the end of the
    // case.
    if (c.dataSwitch) setenv("ZRKWCMDT_TEST", c.dataSwitch, 1);
    WriteFile(cache_, file);
    uint32_t request[kCcmParamsWords];
    memcpy(request, params_, sizeof request);
    const ToneAdjustment tone = {c.brightness, 0, {0, 0}};
    // Word 62 is 0 in params_, so it becomes 0x01000000 here and 1 once converted to host order.
    // The flip is made in a copy, which leaves params_ as the request the good file was made for.
    if (c.word >= 0) request[c.word] ^= 0x01000000u;  // word 62 arrives big-endian
    if (c.cut) WriteFile(cache_, std::vector<uint8_t>(file.begin(), file.end() - c.cut));
    if (c.stageByte >= 0) {
      auto damaged = file;
      // The first stage record's input space.
      const auto* stored = reinterpret_cast<const ColorTransformBlock*>(file.data() + kCcmCacheHeaderBytes);
      // The stored stagesPtr counts from the start of the block, so the header's size is added to
      // reach the byte in the file.
      damaged[kCcmCacheHeaderBytes + stored->stagesPtr + size_t(c.stageByte)] ^= 0x40;
      WriteFile(cache_, damaged);
    }
    if (c.tableBytes || c.checkByte) {
      // Bytes in the middle of the stored stage tables, where no structural check looks.
      auto damaged = file;
      // The bytes are 7 apart, from the middle of the file to 560 bytes past it. An XOR with a
      // nonzero value changes each of them for certain, so the check value has to catch the
      // damage.
      for (int i = 0; i < c.tableBytes; ++i) damaged[file.size() / 2 + size_t(i) * 7] ^= 0x5A;
      if (c.checkByte) damaged[c.checkByte] ^= 0x01;
      WriteFile(cache_, damaged);
    }
    // The adjustment is passed only where the case has one; the good file was made with none, and
    // a null here keeps the other cases equal to it in that respect.
    HGLOBAL h = CreateCcmTransformCached(request, c.brightness ? &tone : nullptr, c.caches, kCache);
    ASSERT_NE(h, nullptr) << c.what;
    const auto rebuilt = FileBytes(cache_);
    EXPECT_EQ(rebuilt.size(), kCcmCacheHeaderBytes + BlockBytes(h).size()) << c.what;
    EXPECT_TRUE(ValidateColorTransformBlock(rebuilt.data() + kCcmCacheHeaderBytes,
                                            rebuilt.size() - kCcmCacheHeaderBytes)) << c.what;
    // A different request, flag or data must leave a different file. Where only the file was
    // damaged, the rebuild must restore the original byte for byte, header and check value
    // included.
    if (c.word >= 0 || c.brightness || c.caches != 1 || c.dataSwitch) {
      EXPECT_NE(rebuilt, file) << c.what;
    } else {
      EXPECT_EQ(rebuilt, file) << c.what;
    }
    if (c.dataSwitch) {
      // The rebuilt transform is the other data's, and a second call with that data hits it.
      HGLOBAL fresh = BuildCcmTransform(request, nullptr, c.caches);
      ASSERT_NE(fresh, nullptr);
      // A block built without the cache from the same data is the yardstick: equality with it, and
      // a difference from the first block, shows that no old tables were served.
      EXPECT_EQ(BlockBytes(h), BlockBytes(fresh)) << c.what;
      EXPECT_NE(BlockBytes(h), block) << c.what;
      DeleteTransformHandle(fresh);
      const auto written = std::filesystem::last_write_time(cache_);
      HGLOBAL again = CreateCcmTransformCached(request, nullptr, c.caches, kCache);
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(BlockBytes(again), BlockBytes(h)) << c.what;
      EXPECT_EQ(std::filesystem::last_write_time(cache_), written) << c.what;
      DeleteTransformHandle(again);
      unsetenv("ZRKWCMDT_TEST");
    }
    DeleteTransformHandle(h);
  }

  // A cache whose colour data cannot be read now is not served: nothing tells it is current.
  WriteFile(cache_, file);
  SetColorDataDllPath("");
  EXPECT_EQ(CreateCcmTransformCached(params_, nullptr, 1, kCache), nullptr);
  SetColorDataDllPath("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKWCMDT.DLL");

  // Where no file can be written (a missing folder; a host path, which names nothing in the
  // root) the transform still comes and nothing is left behind.
  WriteFile(cache_, file);
  for (const std::string& path : {std::string("C:\\No\\Such\\ZRKVCMS0.BIN"), cache_}) {
    params_[kCcmLutSelect1] ^= 1;
    HGLOBAL h = CreateCcmTransformCached(params_, nullptr, 1, path.c_str());
    ASSERT_NE(h, nullptr) << path;
    DeleteTransformHandle(h);
  }
  EXPECT_FALSE(std::filesystem::exists(root_.HostPath("C/No")));
  // The failed writes must leave the good cache file as it was.
  EXPECT_EQ(FileBytes(cache_), file);
  EXPECT_FALSE(std::filesystem::exists(cache_ + ".tmp"));
}

// A cache written by another build of the colour module (another module file) is rebuilt; the
// same build hits it again.
TEST_F(CcmTransformTest, CacheFileOfAnotherModuleBuildIsRebuilt) {
  const std::string older = root_.HostPath("C/older.dll"), newer = root_.HostPath("C/newer.dll");
  // Both files have the same length, so the length alone cannot tell the two builds apart.
  WriteFile(older, std::vector<uint8_t>(4096, 0x11));
  WriteFile(newer, std::vector<uint8_t>(4096, 0x22));
  SetCcmModuleFile("C:\\older.dll");
  HGLOBAL h = CreateCcmTransformCached(params_, nullptr, 1, kCache);
  ASSERT_NE(h, nullptr);
  DeleteTransformHandle(h);
  const auto written = FileBytes(cache_);
  SetCcmModuleFile("C:\\newer.dll");
  h = CreateCcmTransformCached(params_, nullptr, 1, kCache);
  ASSERT_NE(h, nullptr);
  DeleteTransformHandle(h);
  const auto rewritten = FileBytes(cache_);
  EXPECT_NE(rewritten, written);
  // Only the check value differs: the same request and data make the same block.
  ASSERT_EQ(rewritten.size(), written.size());
  EXPECT_TRUE(std::equal(rewritten.begin() + kCcmCacheHeaderBytes, rewritten.end(),
                         written.begin() + kCcmCacheHeaderBytes));
  const auto stamp = std::filesystem::last_write_time(cache_);
  h = CreateCcmTransformCached(params_, nullptr, 1, kCache);
  ASSERT_NE(h, nullptr);
  DeleteTransformHandle(h);
  EXPECT_EQ(std::filesystem::last_write_time(cache_), stamp);
  // The module file is state of the process as well; without the reset, later tests would still
  // name a file in this test's root.
  SetCcmModuleFile(nullptr);
}

// Assembles a cache image by hand from the header, the block and the check value, then alters one
// input at a time to show what the check covers.
TEST_F(CcmTransformTest, CacheFileCheck) {
  uint32_t converted[kCcmParamsWords];
  ConvertCcmParams(params_, converted);
  uint8_t header[kCcmCacheHeaderBytes];
  MakeCcmCacheHeader(converted, ToneAdjustment{}, 0, header);
  // The nine characters of the version text start at offset 288, and the rest of the 20 bytes must
  // be zero.
  EXPECT_EQ(memcmp(header + 288, "2.0.5.X_0\0\0\0\0\0\0\0\0\0\0\0", 20), 0);
  HGLOBAL h = BuildCcmTransform(params_, nullptr, 0);
  ASSERT_NE(h, nullptr);
  auto image = std::vector<uint8_t>(header, header + kCcmCacheHeaderBytes);
  const auto block = BlockBytes(h);
  image.insert(image.end(), block.begin(), block.end());
  DeleteTransformHandle(h);
  const uint64_t stamp = CcmSourceStamp(converted);
  EXPECT_FALSE(CheckCcmCacheImage(image.data(), image.size(), header, stamp));  // no check value yet
  // The value covers the source stamp, the header and the block without its header. It is written
  // into the image only, while header stays without it; the image is still accepted, so the
  // comparison of the two headers leaves these eight bytes out.
  const uint64_t check = CcmCacheCheckValue(stamp, header, image.data() + kCcmCacheHeaderBytes, block.size());
  memcpy(image.data() + kCcmCacheCheckOffset, &check, 8);
  EXPECT_TRUE(CheckCcmCacheImage(image.data(), image.size(), header, stamp));
  EXPECT_FALSE(CheckCcmCacheImage(image.data(), image.size(), header, stamp + 1));
  EXPECT_FALSE(CheckCcmCacheImage(image.data(), image.size() - 1, header, stamp));
  // 100 bytes are fewer than the header alone, so the length has to be tested before anything
  // behind it is read.
  EXPECT_FALSE(CheckCcmCacheImage(image.data(), 100, header, stamp));
  // The process-local area is outside the check; the version text is not.
  image[kCcmCacheHeaderBytes + COLOR_TRANSFORM_PROCESS_LOCAL + 5] ^= 1;
  EXPECT_TRUE(CheckCcmCacheImage(image.data(), image.size(), header, stamp));
  // Offset 290 is the third character of the version text, so its 0 becomes a 1 and the stored
  // header no longer matches the expected one.
  image[290] ^= 1;
  EXPECT_FALSE(CheckCcmCacheImage(image.data(), image.size(), header, stamp));
}

// The copy takes two calls: with a size of 0 it reports the bytes needed and leaves the buffer
// alone, and with that size it copies. A size that is nonzero but too small fails without touching
// the buffer, which the 0xEE filling makes visible.
TEST_F(CcmTransformTest, CopyProtocol) {
  HGLOBAL h = BuildCcmTransform(params_, nullptr, 1);
  ASSERT_NE(h, nullptr);
  uint32_t size = 0;
  std::vector<uint8_t> buffer(200000, 0xEE);
  EXPECT_EQ(CopyTransformToMemory(h, buffer.data(), &size), 1);
  EXPECT_EQ(size, 140864u);
  EXPECT_EQ(buffer[0], 0xEE);
  uint32_t shortSize = size - 1;
  EXPECT_EQ(CopyTransformToMemory(h, buffer.data(), &shortSize), 0);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(CopyTransformToMemory(h, nullptr, &size), 0);
  EXPECT_EQ(CopyTransformToMemory(h, buffer.data(), nullptr), 0);
  // Garbage in the source's process-local area stays behind.
  auto* source = static_cast<uint8_t*>(GlobalLock(h));
  // Writes to the live block, so the garbage is in the source when the copy is made; the loop
  // below then expects zeros over the whole area in the copy.
  memset(source + 600, 0x5A, 64);
  GlobalUnlock(h);
  ASSERT_EQ(CopyTransformToMemory(h, buffer.data(), &size), 1);
  EXPECT_EQ(size, 140864u);
  EXPECT_TRUE(ValidateColorTransformBlock(buffer.data(), size));
  for (size_t i = COLOR_TRANSFORM_PROCESS_LOCAL; i < 2708; ++i) ASSERT_EQ(buffer[i], 0) << i;
  const auto* copy = reinterpret_cast<const ColorTransformBlock*>(buffer.data());
  const TransformStage* stage = BlockStage(copy, 1);
  ASSERT_NE(stage, nullptr);
  const uint8_t* lut = StageLut(copy, stage);
  // The table found through the copy must lie within the copy's own bytes. An address carried over
  // from the source block would point outside the buffer.
  EXPECT_TRUE(lut >= buffer.data() && lut < buffer.data() + size);
  memset(source, 0, 0);
  source = static_cast<uint8_t*>(GlobalLock(h));
  // Takes the garbage out again so that the delete meets a block without it.
  memset(source + 600, 0, 64);
  GlobalUnlock(h);
  EXPECT_EQ(DeleteTransformHandle(h), 1);
  // A null handle is refused with 0 by the delete and by the copy.
  EXPECT_EQ(DeleteTransformHandle(nullptr), 0);
  EXPECT_EQ(CopyTransformToMemory(nullptr, buffer.data(), &size), 0);
}

}  // namespace
