// The synthesised colour-matching profiles written through their tag lists: LittleCMS opens the
// assembled profiles and reads every tag, and the profile library reloads them with the same
// conversions.
#include "ccm_profile.h"

#include <colour_block.h>
#include <icc_header.h>
#include <profile_writer.h>
#include <tag_directory.h>

#include <gtest/gtest.h>
#include <lcms2.h>
#include <temp_root.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class CcmProfileTags : public testing::Test {
 protected:
  void SetUp() override {
    const char* hostDir = "C/Windows/System32/spool/drivers/x64/3/";
    std::filesystem::create_directories(root_.HostPath(hostDir));
    std::filesystem::copy_file(ZRKV_COLOUR_DATA_LIBRARY, root_.HostPath(std::string(hostDir) + "ZRKWCMDT.DLL"),
                               std::filesystem::copy_options::overwrite_existing);
    SetColorDataDllPath("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKWCMDT.DLL");
  }
  // The engine and the library path are shared by the whole process, so both are cleared before
  // the next test installs its own copy.
  void TearDown() override {
    CcmDeleteEngine();
    SetColorDataDllPath("");
  }
  zrkv_test::TempSystemRoot root_;
};

// Takes a profile through memory and back: tags and header are assembled into bytes, LittleCMS
// must read each tag, and a reloaded profile must convert like the original. A fatal assertion
// leaves only this helper, so the caller goes on to its next profile.
void CheckWritten(const ColorProfile& p, uint32_t device, uint32_t pcs, uint32_t expectedEntries) {
  TagDirectory d;
  ASSERT_EQ(p.GetModel()->WriteTags(&d), 0);
  EXPECT_EQ(d.count, expectedEntries);
  IccHeader header = p.GetHeader();
  SwapHeaderToHost(&header);  // back to the file's byte order
  const std::vector<uint8_t> bytes = AssembleProfile(reinterpret_cast<const uint8_t*>(&header), d);

  cmsHPROFILE h = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
  ASSERT_NE(h, nullptr);
  for (uint32_t i = 0; i < d.count; ++i)
    EXPECT_NE(cmsReadTag(h, cmsTagSignature(d.entries[i].signature)), nullptr) << i;
  cmsCloseProfile(h);

  ColorProfile q;
  ASSERT_EQ(q.LoadProfile(bytes.data(), -1, uint32_t(bytes.size())), 0);
  EXPECT_EQ(q.GetProfileKind(), p.GetProfileKind());
  std::vector<float> a;
  // Nine four-channel pixels spread over 0 to 1 in eighths; n = 4 gives 3/8, 7/8, 2/8 and 6/8. The
  // channels step differently, so swapped channels would show.
  for (int n = 0; n <= 8; ++n)
    for (int c = 0; c < 4; ++c) a.push_back(float((n * (c + 3)) % 9) / 8);
  // Forward overwrites its pixels, so the second profile needs its own copy of the same input.
  std::vector<float> b = a;
  const int count = int(a.size() / 4);
  ASSERT_EQ(p.GetModel()->Forward(device, a.data(), count, pcs, 0), 0);
  ASSERT_EQ(q.GetModel()->Forward(device, b.data(), count, pcs, 0), 0);
  for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-4) << k;
}

TEST_F(CcmProfileTags, SynthesisedDisplayAndResidentProfilesAreWritten) {
  CcmEngine* e = CcmGetEngine();
  ASSERT_NE(e, nullptr);
  // Configuration returns true on failure, and both builders below sample the configured engine.
  ASSERT_FALSE(CcmEngineConfigure(e, nullptr, 0, 0, 1, 0, 1, 4, 0));
  CcmColorProfile display, resident;
  ASSERT_EQ(BuildCcmTestProfile(&display, e, 1024), 0);
  ASSERT_EQ(BuildResidentProfile(&resident, e, 17, 1), 0);
  CheckWritten(display, kSpaceRgb, kSpaceXyz, 9);
  CheckWritten(resident, kSpaceCmyk, kSpaceLab, 10);
}

}  // namespace
