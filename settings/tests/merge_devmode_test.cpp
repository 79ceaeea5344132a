// MergeDevmode: the field checks, the paper, source, layout, finisher and colour rules, callers'
// devmodes of every kind, and the invariants over random input.
#include <random>
#include <vector>

#include "devmode_fixture.h"

namespace settings_test {
namespace {

// Most tests edit a copy of a model's merged default, merge it back as the caller's devmode and
// look at the fields that should have changed or held.
class MergeDevmodeTest : public DevmodeFixture {
 protected:
  // C is a copy of T's merged default with one edit, merged into a fresh merged default.
  template <class Edit>
  DriverDevmode MergeEdited(Edit edit, const char16_t* model = kColourModel) {
    // The caller is copied before the edit, so the two devmodes differ by the edit alone and a
    // changed field can be traced to it.
    DriverDevmode t = Merged(model);
    DriverDevmode c = t;
    edit(c);
    EXPECT_EQ(MergeDevmode(&t, &c.dm), 1);
    // The check returns null or a text that names the broken rule. Because it runs here, a test
    // that drops the returned devmode still proves that its edit leaves a valid result.
    EXPECT_EQ(CheckDevmodeInvariants(t, true), nullptr);
    return t;
  }
};

// One private field of the caller set to a value; the merged field as expected.
struct FieldCase {
  // Looked up by name in FieldCheckTable, which supplies the offset and size, so the text must
  // match a table entry exactly.
  const char* field;
  LONG value;
  LONG expected;
};

// Returns null for an unknown name; the pointer refers to the table's own entry and is not to be
// freed.
const FieldCheck* FindCheck(const char* name) {
  for (const FieldCheck& c : FieldCheckTable())
    if (std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

// Writes through the byte offset from the table, so one helper reaches fields of either width. A
// two-byte field takes the low word of the value: -1 is stored as 0xFFFF. Other sizes are written
// as four bytes. memcpy avoids any demand on alignment.
void WriteField(DriverPrivate& p, const FieldCheck& c, LONG v) {
  BYTE* at = reinterpret_cast<BYTE*>(&p) + c.offset;
  if (c.size == 2) {
    const WORD w = WORD(v);
    std::memcpy(at, &w, 2);
  } else {
    std::memcpy(at, &v, 4);
  }
}

// Rows hold the field, the caller's value and the merged value. Plain ranges replace a bad value
// as a whole: ImageAdjustA 256 becomes 128. Masks drop foreign bits: FlipBits 0xFF becomes 0x7.
// Some fields are judged in halves, so one bad half does not cost the other: DitherMode 0x0504
// becomes 0x0501, 0x0603 becomes 0xFD03, and NupOrder 0x00100001 becomes 0x00020001.
TEST_F(MergeDevmodeTest, FieldChecksKeepValidValuesAndReplaceOthers) {
  // The colour model: VAD set, ReversePortrait clear, FontSubstitution set.
  const FieldCase cases[] = {
      {"DitherMode", 0x0503, 0x0503}, {"DitherMode", 0x0504, 0x0501}, {"DitherMode", 0x0603, 0xFD03},
      {"DitherMode", 0xFE02, 0xFE02}, {"DitherMode", 0x0707, 0xFD01},
      {"ImageAdjustA", 255, 255},     {"ImageAdjustA", 256, 128},     {"ImageAdjustB", -1, 128},
      {"FlipBits", 0xFF, 0x7},        {"ImageLevel", 4, 4},           {"ImageLevel", 5, 1},
      {"Reserved208", 9, 0},          {"ImageOptionBits", 0x7, 0x3},  {"ImageSelect", 3, 2},
      {"PageBorder", 5, 5},           {"PageBorder", 7, 1},           {"HbrMode", 4, 4},
      {"HbrMode", 5, 0},              {"Reserved228", 0, 1},          {"PrDensity", -5, -5},
      {"PrDensity", 0, -3},           {"PrDensity", 6, -3},           {"PrDensity", 5, 5},
      {"ImageFlag", 2, 0},            {"SourceOption", 0x1FF, 0x107}, {"ImageOptionWord", 0x0103, 0x0103},
      {"ImageOptionWord", 0x0104, 0x0101}, {"ImageOptionWord", 0x0203, 0x0003}, {"Reserved248", 1, 0},
      {"TonerSave", 2, 2},            {"TonerSave", 3, 0},            {"WatermarkFlags", 0x0103, 0x0103},
      {"WatermarkFlags", 0x0004, 0},  {"Select578", 4, 0},            {"Select580", 17, 17},
      {"Select582", 18, 0},           {"LandscapeRotate", 2, 1},      {"PortraitDirect", 2, 0},
      {"BindWidth", 300, 300},        {"BindWidth", 400, 0},          {"BindWidthNup", -1, 0},
      {"BindWidthBooklet", 301, 0},   {"PrintMode", 2, 1},            {"FontSubstitution", 3, 1},
      {"NupOrder", 0x00080004, 0x00080004}, {"NupOrder", 0x00100001, 0x00020001},
      {"BookletSignature", 4, 4},     {"BookletSignature", 0, -1},    {"BookletSignature", 5, -1},
      {"BookletFlags", LONG(0x80000037), LONG(0x80000037)}, {"BookletFlags", 0x8, 0},
      {"PosterColumns", 4, 4},        {"PosterColumns", 5, 2},        {"PosterRows", -1, 2},
      {"RegistMarkColor", 0x00FFFFFF, 0x00FFFFFF}, {"RegistMarkColor", 0x01000000, 0},
      {"RegistMarkColor", LONG(0xFF123456), 0x00123456},
      {"OverlapWidth", 200, 200},     {"OverlapWidth", 201, 0},       {"ImageSwitch", 2, 0},
      {"ColorOn", 2, 1},              {"Switch688", -1, 1},           {"Switch834", 2, 1},
      {"Switch686", 2, 0},            {"Switch692", 2, 0},            {"Switch706", 2, 0},
      {"Switch708", 2, 0},            {"Halftone", 3, 0},             {"ColorBalanceA", -100, -100},
      {"ColorBalanceA", -101, 0},     {"ColorBalanceB", 101, 0},      {"ColorAdjust", 4, 0},
      {"ColorMatchMode", 5, 0},       {"CcmSettingKind", 2, 0},       {"CcmSettingNumber", 100, 100},
      {"CcmSettingNumber", 101, 0},   {"JobType", 3, 0},              {"OutputBin", 0, 0},  
      {"OutputBin", 2, 0},            {"ColorModeCode", 4, 3},        {"ImageMode", 3, 1},
      {"JobTypeOption", 0xF, 0x7},    {"Select832", 3, 0},            {"DetailFlags", 0x0004, 0x8018},
      {"DetailFlags", 0x88FB, 0x88FB}, {"ColorProcessMode", 4, 0},    {"ImageThinOut", 33, 33},
      {"ImageThinOut", 32, 100},      {"ImageThinOut", -3, 100},      {"Value848", 999, 999},
      {"Value848", 1000, 2},          {"OverPrint", 0x4, 0},          {"ColorDensity", 2, 0},
      {"SuperColor", 2, 0},
  };
  for (const FieldCase& fc : cases) {
    const FieldCheck* check = FindCheck(fc.field);
    // A misspelt field name stops the test here instead of passing a null check to WriteField.
    ASSERT_NE(check, nullptr) << fc.field;
    // A new default is built for each row, so an earlier row's value cannot leak into a later one.
    const DriverDevmode t = MergeEdited([&](DriverDevmode& c) { WriteField(c.priv, *check, fc.value); });
    EXPECT_EQ(ReadCheckedField(t.priv, *check), fc.expected) << fc.field << " = " << fc.value;
  }
}

TEST_F(MergeDevmodeTest, FieldChecksWithDerivedFields) {
  // Nine is no valid mode. The mode goes back to 0, and NupPages has to follow it to 1 rather than
  // keep a count for a mode that is gone.
  DriverDevmode t = MergeEdited([](DriverDevmode& c) { c.priv.NupMode = 9; });
  EXPECT_EQ(t.priv.NupMode, 0);
  EXPECT_EQ(t.priv.NupPages, 1);
  // Mode 6 is valid and means 16 pages with a grid side of 4 (4 x 4). The page count, grid and
  // layout code are worked out by the merge; the caller sets just the mode and the order.
  t = MergeEdited([](DriverDevmode& c) { c.priv.NupMode = 6; c.priv.NupOrder = 0x00010004; });
  EXPECT_EQ(t.priv.NupPages, 16);
  EXPECT_EQ(t.priv.NupGridA, 4);
  EXPECT_EQ(t.priv.NupLayoutCode, 5);
  t = MergeEdited([](DriverDevmode& c) { c.priv.PosterSize = 4; });
  EXPECT_EQ(t.priv.PosterSize, 0);
  EXPECT_EQ(t.priv.PosterPages, 2);
  // Size 3 is a special case: the page count is -1 and not a number of sheets.
  t = MergeEdited([](DriverDevmode& c) { c.priv.PosterSize = 3; });
  EXPECT_EQ(t.priv.PosterPages, -1);
  // An invalid black-finish code becomes the model's VAD flag, and the derived fields follow.
  t = MergeEdited([](DriverDevmode& c) { c.priv.BlackFinishCode = 0x8; c.priv.BlackFinish = 0; });
  EXPECT_EQ(t.priv.BlackFinishCode, 1);
  EXPECT_EQ(t.priv.BlackFinish, 1);
  EXPECT_EQ(t.priv.BlackFinishLevel, 1);
  // 0x8000 is not a valid switch value, and resetting it also empties the key, so no key is left
  // behind without its switch.
  t = MergeEdited([](DriverDevmode& c) { c.priv.WatermarkFlags = 0x8000; c.priv.WatermarkKey[0] = u'W'; });
  EXPECT_EQ(t.priv.WatermarkFlags, 0);
  EXPECT_EQ(t.priv.WatermarkKey[0], 0);
  t = MergeEdited([](DriverDevmode& c) { c.priv.WatermarkFlags = 0; c.priv.WatermarkKey[0] = u'W'; });
  EXPECT_EQ(t.priv.WatermarkKey[0], u'W') << "a valid switch keeps its key";
  // The monochrome model has no VAD flag.
  t = MergeEdited([](DriverDevmode& c) { c.priv.BlackFinishCode = 0x8; }, kMonoModel);
  EXPECT_EQ(t.priv.BlackFinishCode, 0);
  // The low-resolution switch survives only below 600 dpi.
  t = MergeEdited([](DriverDevmode& c) { c.priv.LowResSwitch = 1; c.dm.dmPrintQuality = -1; });
  EXPECT_EQ(t.dm.dmPrintQuality, -1);
  // The expectation is computed from the model's own resolution for quality -1, so it holds
  // whichever side of 600 dpi the model data put it.
  EXPECT_EQ(t.priv.LowResSwitch, QualityToResolution(colourInfo_, -1) < 600 ? 1 : 0);
  t = MergeEdited([](DriverDevmode& c) { c.priv.LowResSwitch = 1; c.dm.dmPrintQuality = -3; });
  EXPECT_EQ(t.priv.LowResSwitch, 0);
}

TEST_F(MergeDevmodeTest, CallersPrivatePartIsTakenOnlyFromThisDriverAndModel) {
  struct Case {
    const char* what;
    WORD size, extra, spec, driver;
    const char16_t* model;
    bool taken;
  };
  const Case cases[] = {
      {"same driver and model", 220, 1512, 0x401, 0x500, kColourModel, true},
      {"model name in another case", 220, 1512, 0x401, 0x500, u"ZORDATA nv c3520", true},
      {"another model", 220, 1512, 0x401, 0x500, kMonoModel, false},
      {"another driver version", 220, 1512, 0x401, 0x400, kColourModel, false},
      {"another spec version", 220, 1512, 0x400, 0x500, kColourModel, false},
      {"an older public size", 188, 1512, 0x320, 0x500, kColourModel, false},
      {"a private part ending inside the model name", 220, 663, 0x401, 0x500, kColourModel, false},
      {"a private part just holding the model name", 220, 664, 0x401, 0x500, kColourModel, true},
  };
  for (const Case& k : cases) {
    DriverDevmode t = Merged();
    // The buffer is exactly as long as the header claims, and the private part starts at k.size.
    // With a public size of 188 it therefore begins at byte 188 and not at 220.
    std::vector<BYTE> c(size_t(k.size) + k.extra, 0);
    DriverDevmode src = Merged();
    // With no public field marked, a change in the result has to come from the private part.
    src.dm.dmFields = 0;
    src.dm.dmSize = k.size;
    src.dm.dmDriverExtra = k.extra;
    src.dm.dmSpecVersion = k.spec;
    src.dm.dmDriverVersion = k.driver;
    // PageBorder serves as the marker: 4 is valid and differs from the default of 1, so it
    // survives the field check if the private part was taken.
    src.priv.PageBorder = 4;
    // The old name is cleared first, because a shorter name copied over it would keep the old
    // tail. The zeros also supply the terminator.
    std::memset(src.priv.ModelName, 0, sizeof src.priv.ModelName);
    std::memcpy(src.priv.ModelName, k.model, std::char_traits<char16_t>::length(k.model) * 2);
    std::memcpy(c.data(), &src.dm, k.size);
    std::memcpy(c.data() + k.size, &src.priv, k.extra);
    MergeDevmodeBytes(&t, c.data(), c.size());
    EXPECT_EQ(t.priv.PageBorder, k.taken ? 4 : 1) << k.what;
    EXPECT_EQ(CheckDevmodeInvariants(t, true), nullptr) << k.what;
  }
}

TEST_F(MergeDevmodeTest, TheChosenOverlaysAndTheirSwitchComeThrough) {
  const DriverDevmode t = MergeEdited([](DriverDevmode& c) {
    // The ids are out of numeric order and one has the top bit set. They must come back in the
    // caller's order, followed by 0, so the merge may neither sort them nor treat the large one as
    // negative.
    c.priv.OverlayIds[0] = 0x80000000u, c.priv.OverlayIds[1] = 4, c.priv.OverlayIds[2] = 1;
    c.priv.Select832 = 2;
  });
  EXPECT_EQ(std::vector<DWORD>(t.priv.OverlayIds, t.priv.OverlayIds + 4), (std::vector<DWORD>{0x80000000u, 4, 1, 0}));
  EXPECT_EQ(t.priv.Select832, 2);
}

TEST_F(MergeDevmodeTest, OldPublicSizeContributesOnlyItsMarkedPublicFields) {
  DriverDevmode t = Merged();
  // 188 + 1512 bytes, so the header's sizes match the buffer. The old public size is then the one
  // reason to ignore the private part.
  std::vector<BYTE> c(188 + 1512, 0xEE);  // a private part of garbage
  DEVMODEW pub{};
  pub.dmSpecVersion = 0x320;
  pub.dmSize = 188;
  pub.dmDriverExtra = 1512;
  pub.dmDriverVersion = 0x500;
  pub.dmFields = DM_ORIENTATION | DM_COPIES;
  pub.dmOrientation = DMORIENT_LANDSCAPE;
  pub.dmCopies = 5;
  pub.dmPaperSize = DMPAPER_A3;  // not marked
  // Copying 188 bytes leaves the 0xEE filling directly behind the old public part, where a private
  // part would begin.
  std::memcpy(c.data(), &pub, 188);
  const DriverDevmode before = t;
  MergeDevmode(&t, reinterpret_cast<const DEVMODEW*>(c.data()));
  EXPECT_EQ(t.dm.dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(t.dm.dmCopies, 5);
  EXPECT_EQ(t.dm.dmPaperSize, before.dm.dmPaperSize);
  // The 0xEE bytes would show up in this array at once if any of the caller's private part had
  // been copied.
  EXPECT_EQ(std::memcmp(t.priv.ColorMatchCmdA, before.priv.ColorMatchCmdA, 256), 0);
  EXPECT_EQ(t.priv.PageBorder, before.priv.PageBorder);
  EXPECT_EQ(CheckDevmodeInvariants(t, true), nullptr);
}

TEST_F(MergeDevmodeTest, TruncatedAndTinyCallersReadOnlyTheirBytes) {
  DriverDevmode full = Merged();
  full.priv.PageBorder = 4;
  full.dm.dmCopies = 7;
  // Without this mark the merge would ignore the new copy count at every length.
  full.dm.dmFields |= DM_COPIES;
  // The lengths fall around the edges that matter: 70 ends before dmDriverExtra, 88 just includes
  // dmCopies (bytes 86 and 87), 300 reaches the private part but not the model name, 919 includes
  // the name, and 1731 is one byte short of the whole.
  for (size_t bytes : {size_t(0), size_t(1), size_t(70), size_t(88), size_t(300), size_t(219 + 700), size_t(1731)}) {
    DriverDevmode t = Merged();
    MergeDevmodeBytes(&t, &full, bytes);
    EXPECT_EQ(CheckDevmodeInvariants(t, true), nullptr) << bytes;
    EXPECT_EQ(t.dm.dmCopies, bytes >= 88 ? 7 : 1) << bytes;
    // The private part counts only when the model name is there.
    EXPECT_EQ(t.priv.PageBorder, bytes >= 220 + 664 ? 4 : 1) << bytes;
  }
  // A header that claims more than is there is cut at what the caller has.
  DriverDevmode t = Merged();
  // A null caller is accepted, returns 1 like an ordinary merge and leaves a valid devmode.
  EXPECT_EQ(MergeDevmode(&t, nullptr), 1);
  EXPECT_EQ(CheckDevmodeInvariants(t, true), nullptr);
}

TEST_F(MergeDevmodeTest, Papers) {
  const UserSizeLimits l = GetUserSizeLimits(colourInfo_);
  // The default paper and its size come from the model data, so the fallback checks below need no
  // fixed numbers.
  const SHORT defaultPaper = GetPaperIdByRow(colourInfo_, colourInfo_->Paper.Order);
  SHORT dw = 0, dl = 0;
  GetPaperSize(colourInfo_, colourInfo_->Paper.Order, &dw, &dl);
  // Width and length are filled in but not marked unless extraFields says so. The tests thereby
  // show that paper 256 uses the size with DM_PAPERSIZE alone, while an ordinary paper ignores it.
  auto withPaper = [&](SHORT id, SHORT w, SHORT len, DWORD extraFields = 0) {
    return MergeEdited([&](DriverDevmode& c) {
      c.dm.dmFields |= DM_PAPERSIZE | extraFields;
      c.dm.dmPaperSize = id;
      c.dm.dmPaperWidth = w;
      c.dm.dmPaperLength = len;
    });
  };
  // A paper the model offers takes its own size.
  DriverDevmode t = withPaper(DMPAPER_A3, 1, 1);
  EXPECT_EQ(t.dm.dmPaperSize, DMPAPER_A3);
  EXPECT_EQ(t.dm.dmPaperWidth, 2970);
  EXPECT_EQ(t.dm.dmPaperLength, 4200);
  EXPECT_FALSE(t.dm.dmFields & DM_PAPERWIDTH);
  // A paper it does not offer gives the default paper.
  t = withPaper(200, 1100, 2200);
  EXPECT_EQ(t.dm.dmPaperSize, defaultPaper);
  EXPECT_EQ(t.dm.dmPaperWidth, dw);
  // The custom size inside the limits, at the limits, and outside.
  t = withPaper(256, 1500, 2500);
  EXPECT_EQ(t.dm.dmPaperWidth, 1500);
  EXPECT_EQ(t.priv.CustomWidth, 1500);
  EXPECT_EQ(t.priv.CustomLength, 2500);
  EXPECT_EQ(t.dm.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH), DWORD(DM_PAPERWIDTH | DM_PAPERLENGTH));
  // Both limits are inclusive.
  t = withPaper(256, l.MinWidth, l.MaxLength);
  EXPECT_EQ(t.dm.dmPaperWidth, l.MinWidth);
  EXPECT_EQ(t.dm.dmPaperLength, l.MaxLength);
  // One bad side replaces both: 50 is too narrow, so the length of 2500 is dropped as well and the
  // default paper's size is used. The paper id stays 256.
  t = withPaper(256, 50, 2500);
  EXPECT_EQ(t.dm.dmPaperSize, 256);
  EXPECT_EQ(t.dm.dmPaperWidth, dw);
  EXPECT_EQ(t.dm.dmPaperLength, dl);
  // A landscape custom size is kept as given and stored short side first.
  t = withPaper(256, 2000, 1500);
  // The public width stays the larger side, 2000, while the private pair is swapped to 1500 x
  // 2000. Code that compares the two must allow for this order.
  EXPECT_EQ(t.dm.dmPaperWidth, 2000);
  EXPECT_EQ(t.priv.CustomWidth, 1500);
  EXPECT_EQ(t.priv.CustomLength, 2000);
  // The size bits alone change the custom size of a custom paper, and the private size follows.
  t = Merged();
  DriverDevmode c = withPaper(256, 1500, 2500);
  // The caller's private part still says 1500 x 2500, and just the two size bits are marked. The
  // marked public size has to win over that older private one.
  c.dm.dmFields = DM_PAPERWIDTH | DM_PAPERLENGTH;
  c.dm.dmPaperWidth = 1200;
  c.dm.dmPaperLength = 1800;
  DriverDevmode custom = withPaper(256, 1500, 2500);
  MergeDevmode(&custom, &c.dm);
  EXPECT_EQ(custom.dm.dmPaperWidth, 1200);
  EXPECT_EQ(custom.priv.CustomWidth, 1200);
  EXPECT_EQ(custom.priv.CustomLength, 1800);
  EXPECT_EQ(CheckDevmodeInvariants(custom, true), nullptr);
  // A caller's private custom size outside the limits is replaced, and the public size follows.
  t = withPaper(256, 1500, 2500);
  c = t;
  // No public field is marked, so the width of 10 reaches the merge through the private part
  // alone. The replacement is 2100, which is 210 mm.
  c.dm.dmFields = 0;
  c.priv.CustomWidth = 10;
  MergeDevmode(&t, &c.dm);
  EXPECT_EQ(t.priv.CustomWidth, 2100);
  EXPECT_EQ(t.dm.dmPaperWidth, 2100);
}

// An A3 model with its finisher installed allows the finisher's longer custom papers.
TEST_F(MergeDevmodeTest, CustomSizeLimitsFollowTheFinisherSwitch) {
  ASSERT_TRUE(colourInfo_->Flags & PIF_A3_PRINTER);
  // 0x1 is the finisher bit. The same length of 5000 has to be kept with it and replaced without
  // it, so the option must be settled before the paper is checked.
  for (WORD option : {WORD(0x1), WORD(0x0)}) {
    const DriverDevmode t = MergeEdited([&](DriverDevmode& c) {
      c.priv.DeviceOption = option;
      c.dm.dmFields |= DM_PAPERSIZE;
      c.dm.dmPaperSize = 256;
      c.dm.dmPaperWidth = 2000;
      c.dm.dmPaperLength = 5000;
    });
    EXPECT_EQ(t.dm.dmPaperLength == 5000, option == 0x1) << option;
    // Whether or not the length was replaced, the private and the public value have to agree.
    EXPECT_EQ(t.priv.CustomLength, t.dm.dmPaperLength);
  }
}

TEST_F(MergeDevmodeTest, UserDefinedPapers) {
  // The user papers must be in place before a merge looks them up. The arguments are id, width,
  // length and an optional kind; 299 is left out on purpose for the missing case below.
  SetUserPapers({UserPaper(276, 1500, 2000), UserPaper(277, 100, 100), UserPaper(278, 1200, 1900, 1)});
  const SHORT defaultPaper = GetPaperIdByRow(colourInfo_, colourInfo_->Paper.Order);
  auto withPaper = [&](SHORT id) {
    return MergeEdited([&](DriverDevmode& c) {
      c.dm.dmFields |= DM_PAPERSIZE;
      c.dm.dmPaperSize = id;
    });
  };
  DriverDevmode t = withPaper(276);
  EXPECT_EQ(t.dm.dmPaperSize, 276);
  EXPECT_EQ(t.dm.dmPaperWidth, 1500);
  EXPECT_EQ(t.priv.CustomLength, 2000);
  EXPECT_EQ(t.priv.UserPaperKind, 0);
  EXPECT_EQ(withPaper(277).dm.dmPaperSize, defaultPaper) << "outside the limits";
  EXPECT_EQ(withPaper(299).dm.dmPaperSize, defaultPaper) << "not in the table";
  // An envelope kind counts as paper 264 only on a model that offers 264.
  t = withPaper(278);
  // The id is kept either way. Just the kind depends on whether the model offers 264.
  EXPECT_EQ(t.dm.dmPaperSize, 278);
  EXPECT_EQ(t.priv.UserPaperKind, LookupPaperRow(colourInfo_, 264) >= 0 ? 1 : 0);
}

TEST_F(MergeDevmodeTest, SourcesAndOutputBins) {
  auto withSource = [&](SHORT bin) {
    return MergeEdited([&](DriverDevmode& c) {
      c.dm.dmFields |= DM_DEFAULTSOURCE;
      c.dm.dmDefaultSource = bin;
    });
  };
  // Goes through all sources of the model with the default paper. Which ones that paper can use
  // depends on the model data, so either the source itself or 257 is accepted.
  for (int row = 0; row < colourInfo_->SourceCount; ++row) {
    const SHORT bin = GetSourceIdByRow(colourInfo_, row);
    const DriverDevmode t = withSource(bin);
    // A source the paper cannot come from falls back to 257.
    const DWORD mask = GetPaperSourceMask(colourInfo_, LookupPaperRow(colourInfo_, t.dm.dmPaperSize));
    EXPECT_TRUE(t.dm.dmDefaultSource == bin || t.dm.dmDefaultSource == 257) << bin << " mask " << std::hex << mask;
  }
  const SHORT defaultSource = Default().dm.dmDefaultSource;
  const DriverDevmode t = withSource(999);
  // An unknown source is first replaced by the default one, which may in turn be one the paper
  // cannot use.
  EXPECT_TRUE(t.dm.dmDefaultSource == defaultSource || t.dm.dmDefaultSource == 257);

  // Without a finisher an output bin the paper cannot reach becomes 1; options the bin cannot
  // give are cleared.
  DriverDevmode u = MergeEdited([](DriverDevmode& c) {
    c.priv.OutputBin = 18;
    c.priv.FinisherOptions = 0x20000;
  });
  EXPECT_EQ(u.priv.FinisherOptions, 0u);
  // The copy has to follow the bin after any replacement, not hold the caller's 18.
  EXPECT_EQ(u.priv.OutputBinCopy, u.priv.OutputBin);
  u = MergeEdited([](DriverDevmode& c) {
    c.priv.OutputBin = 0;
    c.priv.FinisherOptions = 0x1;
  });
  EXPECT_EQ(u.priv.FinisherOptions, 0u) << "bins 0 and 1 have no finisher";
}

// The installed data reach the stacker's two outputs only (no finisher output, no extra bins).
TEST_F(MergeDevmodeTest, OutputBinsAndFinisherOptionsFollowTheMasks) {
  struct Case {
    WORD deviceOption;
    SHORT bin;
    DWORD options;
    SHORT expectedBin;
    DWORD expectedOptions;
  };
  const Case cases[] = {
      {0x0, 0, 0, 0, 0},             {0x0, 1, 0, 1, 0},
      {0x0, 17, 0, 1, 0},            // no finisher: an unreachable output becomes 1
      {0x1, 18, 0, 17, 0},           // a finisher: 18 becomes 17 ...
      {0x1, 17, 0, 0, 0},            // ... and 17 becomes 0
      {0x1, 17, 0x10000, 0, 0},      // options the final bin cannot give are cleared
      {0x0, 1, 0x1, 1, 0},           // bins 0 and 1 give no finishing
      {0x0, 18, 0x20000, 1, 0},
  };
  // The replacement is a single step: with a finisher 18 stops at 17, although 17 as the caller's
  // own value becomes 0. Options are judged against the final bin, so 0x10000 asked for with 17 is
  // cleared because the bin has become 0.
  for (const Case& k : cases) {
    const DriverDevmode t = MergeEdited([&](DriverDevmode& c) {
      c.priv.DeviceOption = k.deviceOption;
      c.priv.OutputBin = k.bin;
      c.priv.FinisherOptions = k.options;
    });
    EXPECT_EQ(t.priv.OutputBin, k.expectedBin) << k.deviceOption << " " << k.bin << " " << k.options;
    EXPECT_EQ(t.priv.FinisherOptions, k.expectedOptions) << k.bin << " " << k.options;
  }
}

TEST_F(MergeDevmodeTest, DuplexFollowsTheDuplexUnit) {
  // No duplex unit and no duplex by hand: the caller's request for edge 2 is refused, and the
  // field mark goes with it so the public part does not claim support.
  DriverDevmode t = MergeEdited([](DriverDevmode& c) {
    c.priv.DeviceOption = 0;
    c.priv.DuplexOn = 0;
    c.dm.dmDuplex = 2;
    c.dm.dmFields |= DM_DUPLEX;
  });
  EXPECT_FALSE(t.dm.dmFields & DM_DUPLEX);
  EXPECT_EQ(t.dm.dmDuplex, 1);
  // Without the unit, sides by hand keep the edge the caller binds on (it decides how each
  // back is turned); one-sided, a booklet becomes pages printed one after another.
  for (const short edge : {2, 3}) {
    for (const char16_t* model : {kColourModel, kMonoModel}) {
      t = MergeEdited(
          [edge](DriverDevmode& c) {
            // Clears the duplex unit bit and leaves the other device options as the default has
            // them.
            c.priv.DeviceOption &= ~WORD(0x8);
            c.priv.DuplexOn = 1;
            // DM_DUPLEX is not marked, as the printer itself cannot duplex. The edge in dmDuplex
            // must survive all the same.
            c.dm.dmFields &= ~DWORD(DM_DUPLEX);
            c.dm.dmDuplex = edge;
          },
          model);
      EXPECT_EQ(t.priv.DuplexOn, 1);
      EXPECT_EQ(t.dm.dmDuplex, edge);
    }
  }
  t = MergeEdited([](DriverDevmode& c) {
    c.priv.DeviceOption &= ~WORD(0x8);
    c.priv.DuplexOn = 0;
    // LayoutMode 1 is the booklet. It needs two sides, so without the unit and with DuplexOn 0 it
    // is reset, while the next case with DuplexOn 1 keeps it.
    c.priv.LayoutMode = 1;
  });
  EXPECT_EQ(t.dm.dmDuplex, 1);
  EXPECT_EQ(t.priv.LayoutMode, 0);
  t = MergeEdited([](DriverDevmode& c) {
    c.priv.DeviceOption &= ~WORD(0x8);
    c.priv.DuplexOn = 1;
    c.priv.LayoutMode = 1;
  });
  EXPECT_EQ(t.priv.LayoutMode, 1);
  t = MergeEdited([](DriverDevmode& c) {
    c.priv.DeviceOption = 0x8;
    c.dm.dmDuplex = 2;
    c.dm.dmFields |= DM_DUPLEX | DM_PAPERSIZE;
    c.dm.dmPaperSize = DMPAPER_A4;
  });
  EXPECT_TRUE(t.dm.dmFields & DM_DUPLEX);
  // A duplex unit is not enough; the paper must allow two sides too. The expectation is read from
  // the model's mask for A4, and DuplexOn has to agree with dmDuplex.
  const bool a4Duplexes = GetPaperSourceMask(colourInfo_, LookupPaperRow(colourInfo_, DMPAPER_A4)) & PAPER_MASK_DUPLEX;
  EXPECT_EQ(t.dm.dmDuplex, a4Duplexes ? 2 : 1);
  EXPECT_EQ(t.priv.DuplexOn, a4Duplexes ? 1 : 0);
  // Device options with foreign bits keep only the known ones; the finisher bit reaches the
  // model's finisher word.
  t = MergeEdited([](DriverDevmode& c) { c.priv.DeviceOption = 0xFFFF; });
  // 0xFFFF is cut to the known bits 0x1, 0x2, 0x8 and 0x20, which add up to 0x2B.
  EXPECT_EQ(t.priv.DeviceOption, 0x2B);
  // The merge also writes to the shared model information and not just to the devmode. This check
  // therefore depends on the last merge, and a merge placed in between could change it.
  EXPECT_TRUE(colourInfo_->wFinisherType & FINISHER_INSTALLED);
  // The result is dropped because the effect on the model information is what counts here.
  MergeEdited([](DriverDevmode& c) { c.priv.DeviceOption = 0; });
  EXPECT_FALSE(colourInfo_->wFinisherType & FINISHER_INSTALLED);
}

TEST_F(MergeDevmodeTest, BookletUsesDuplexablePapers) {
  const DriverDevmode t = MergeEdited([](DriverDevmode& c) {
    c.priv.LayoutMode = 1;
    // Starts with 0x10 set and the custom paper as output, so the result can show both being
    // replaced.
    c.priv.OutputPaperFlags = 0x10;
    c.priv.OutputPaper = 256;
    c.dm.dmFields |= DM_PAPERSIZE;
    c.dm.dmPaperSize = 256;
    c.dm.dmPaperWidth = 1500;
    c.dm.dmPaperLength = 2500;
  });
  const SHORT duplexable = GetDuplexablePaper(colourInfo_, 256);
  // When GetDuplexablePaper returns 256 itself there is no replacement to look for, and the
  // invariants checked in MergeEdited are all that applies.
  if (duplexable != 256) {
    // Bit 0x1 is set and 0x10 cleared together with the new output paper, so the flags and the
    // paper describe the same choice.
    EXPECT_TRUE(t.priv.OutputPaperFlags & 1);
    EXPECT_EQ(t.priv.OutputPaper, duplexable);
    EXPECT_FALSE(t.priv.OutputPaperFlags & 0x10);
  }
}

TEST_F(MergeDevmodeTest, PosterDirectionIsChosenWhileAutomatic) {
  const DriverDevmode t = MergeEdited([](DriverDevmode& c) {
    c.priv.LayoutMode = 2;
    // 0x1 is the automatic mode, and 0x2 holds the direction that the merge picks.
    c.priv.PosterFlags = 0x1;
    c.priv.PosterColumns = 2;
    c.priv.PosterRows = 2;
    c.priv.OverlapWidth = 0;
  });
  // The direction is chosen again from the finished devmode. The stored bit must match it, which
  // fails if the merge decides before the fields it depends on are settled.
  EXPECT_EQ((t.priv.PosterFlags & 0x2) != 0, ChooseLayoutOrientation(&t, colourInfo_) == 1);
  // Zero columns and rows with an overlap must not trouble the direction.
  MergeEdited([](DriverDevmode& c) {
    c.priv.PosterFlags = 0x1;
    c.priv.PosterColumns = 0;
    c.priv.PosterRows = 0;
    c.priv.OverlapWidth = 200;
  });
}

TEST_F(MergeDevmodeTest, ColourAndCollate) {
  // Switching the colour model to monochrome and back.
  DriverDevmode t = MergeEdited([](DriverDevmode& c) {
    c.dm.dmFields |= DM_COLOR;
    c.dm.dmColor = DMCOLOR_MONOCHROME;
  });
  EXPECT_EQ(t.priv.ColorOn, 0);
  EXPECT_EQ(t.priv.ColorModeCode, 0);
  // The caller's private part still has ColorOn 0 from the first merge, so it must be the public
  // dmColor that switches colour on again.
  DriverDevmode c = t;
  c.dm.dmColor = DMCOLOR_COLOR;
  MergeDevmode(&t, &c.dm);
  EXPECT_EQ(t.priv.ColorOn, 1);
  // The mode code follows the switch: 0 for monochrome, 3 for colour.
  EXPECT_EQ(t.priv.ColorModeCode, 3);
  // The monochrome model stays monochrome whatever the caller's public or private part says.
  t = MergeEdited([](DriverDevmode& c) {
    c.dm.dmFields |= DM_COLOR;
    c.dm.dmColor = DMCOLOR_COLOR;
    c.priv.ColorOn = 1;
  }, kMonoModel);
  EXPECT_EQ(t.dm.dmColor, DMCOLOR_MONOCHROME);
  EXPECT_EQ(t.priv.ColorOn, 0);

  // Collate: with application collate allowed the caller decides; otherwise either one turns it on.
  struct Case {
    WORD detail;
    SHORT current, caller, expected;
  };
  // 0x10 in DetailFlags is the application collate bit. With it, a current 1 and a caller's 0 give
  // 0; without it, the same pair gives 1. The last case shows that a caller's 3 counts as off.
  for (const Case& k : {Case{0x10, 1, 0, 0}, Case{0, 1, 0, 1}, Case{0, 0, 1, 1}, Case{0, 0, 0, 0}, Case{0x10, 0, 3, 0}}) {
    DriverDevmode tt = Merged();
    tt.priv.DetailFlags = k.detail;
    // Both devmodes start with the same Collate in the public and private part, so the caller's
    // dmCollate set below is the sole difference.
    tt.priv.Collate = tt.dm.dmCollate = k.current;
    DriverDevmode cc = tt;
    cc.dm.dmFields |= DM_COLLATE;
    cc.dm.dmCollate = k.caller;
    MergeDevmode(&tt, &cc.dm);
    EXPECT_EQ(tt.priv.Collate, k.expected) << k.detail << k.current << k.caller;
    EXPECT_EQ(tt.dm.dmCollate, k.expected);
  }
  // A private Collate without DM_COLLATE still agrees with dmCollate afterwards.
  t = MergeEdited([](DriverDevmode& c) {
    c.dm.dmFields &= ~DWORD(DM_COLLATE);
    // Makes the private value contradict the public one while the public one is not marked.
    c.priv.Collate = c.dm.dmCollate ? 0 : 1;
  });
  EXPECT_EQ(t.dm.dmCollate, t.priv.Collate);
}

TEST_F(MergeDevmodeTest, QualityScaleAndPublicFields) {
  struct Case {
    short caller;
    short expected;
  };
  // The colour model's default quality is an index (-1); QualityType 5,3,2,1 offers all four.
  for (const Case& k : {Case{-2, -2}, Case{-4, -4}, Case{600, -1}, Case{-5, -1}, Case{0, -1}}) {
    const DriverDevmode t = MergeEdited([&](DriverDevmode& c) { c.dm.dmPrintQuality = k.caller; });
    EXPECT_EQ(t.dm.dmPrintQuality, k.expected) << k.caller;
  }
  // The monochrome model offers no index -4.
  EXPECT_EQ(MergeEdited([](DriverDevmode& c) { c.dm.dmPrintQuality = -4; }, kMonoModel).dm.dmPrintQuality,
            GetDefaultQuality(monoInfo_));

  // Marks several public fields with values out of range in one merge, so the replacements must
  // not disturb each other. 1000 is cut to the upper limit of 400, but an orientation of 3 has no
  // nearest value and becomes portrait.
  DriverDevmode t = MergeEdited([](DriverDevmode& c) {
    c.dm.dmFields |= DM_SCALE | DM_COPIES | DM_ORIENTATION | DM_TTOPTION | DM_YRESOLUTION;
    c.dm.dmScale = 1000;
    c.dm.dmCopies = 0;
    c.dm.dmOrientation = 3;
    c.dm.dmTTOption = 9;
    c.dm.dmYResolution = 600;
  });
  EXPECT_EQ(t.dm.dmScale, 400);
  // The preset is derived from the corrected scale: 400 gives 6, and 141 below gives 1.
  EXPECT_EQ(t.priv.ZoomPreset, 6);
  EXPECT_EQ(t.dm.dmCopies, 1);
  EXPECT_EQ(t.dm.dmOrientation, DMORIENT_PORTRAIT);
  EXPECT_EQ(t.dm.dmTTOption, 2);
  EXPECT_EQ(t.dm.dmYResolution, 600);
  t = MergeEdited([](DriverDevmode& c) {
    c.dm.dmFields |= DM_SCALE | DM_COPIES;
    c.dm.dmScale = 141;
    c.dm.dmCopies = 1000;
  });
  EXPECT_EQ(t.priv.ZoomPreset, 1);
  // 999 is the highest copy count; 1000 is cut to it and not reset to 1.
  EXPECT_EQ(t.dm.dmCopies, 999);
  // The form name is carried, cut to end inside its field.
  t = MergeEdited([](DriverDevmode& c) {
    // Fills all 32 units and leaves no terminator. The merge has to give up the last character for
    // one, which leaves 31.
    for (WCHAR& ch : c.dm.dmFormName) ch = u'F';
  });
  EXPECT_EQ(std::u16string(t.dm.dmFormName), std::u16string(31, u'F'));
}

TEST_F(MergeDevmodeTest, TextsAndColourMatchingRecordsFromCallersAreMadeSafe) {
  const DriverDevmode t = MergeEdited([](DriverDevmode& c) {
    // No terminator is left in either text. The last unit, 63 here and 39 in the job name, must
    // become one, and the unit before it keeps its character.
    for (WCHAR& ch : c.priv.WatermarkText) ch = u'x';
    for (WCHAR& ch : c.priv.SecureJobName) ch = u'y';
    // 300 is more than the record's 256 bytes, so the length itself must be rejected before it is
    // used to reach a check byte.
    c.priv.ColorMatchCmdALength = 300;
    const BYTE cmd[3] = {1, 2, 3};
    // Stores the three bytes, their length and a check byte, so this record is valid beside the
    // broken one.
    StoreColorMatchRecord(c.priv.ColorMatchCmdB, c.priv.ColorMatchCmdBLength, cmd);
    c.priv.SavedSettingCount = 40;
    // The preset is worked out again from dmScale, so a bad value is not just limited to its
    // range.
    c.priv.ZoomPreset = 99;
    c.priv.UiQuality = 7;
  });
  EXPECT_EQ(t.priv.WatermarkText[63], 0);
  EXPECT_EQ(t.priv.WatermarkText[62], u'x');
  EXPECT_EQ(t.priv.SecureJobName[39], 0);
  EXPECT_EQ(t.priv.ColorMatchCmdALength, 0);
  EXPECT_EQ(t.priv.ColorMatchCmdBLength, 3) << "a record with its check byte stays";
  EXPECT_EQ(t.priv.SavedSettingCount, 0);
  EXPECT_EQ(t.priv.ZoomPreset, 0);  // dmScale 100 is preset 0
  EXPECT_EQ(t.priv.UiQuality, -2);
  DriverDevmode bad = MergeEdited([](DriverDevmode& c) {
    const BYTE cmd[3] = {1, 2, 3};
    StoreColorMatchRecord(c.priv.ColorMatchCmdA, c.priv.ColorMatchCmdALength, cmd);
    // Byte 3 follows the three command bytes and is the check byte. One flipped bit must be enough
    // to drop the record.
    c.priv.ColorMatchCmdA[3] ^= 1;
  });
  EXPECT_EQ(bad.priv.ColorMatchCmdALength, 0) << "a wrong check byte";
}

TEST_F(MergeDevmodeTest, AMergeResultMergesIntoItself) {
  for (const char16_t* model : {kColourModel, kMonoModel}) {
    const DriverDevmode once = Merged(model);
    DriverDevmode twice = once;
    DriverDevmode c = once;
    MergeDevmode(&twice, &c.dm);
    // The comparison covers the whole structure. A derived field that shifts on a second merge, or
    // a default that is not itself a valid value, would fail here.
    EXPECT_EQ(std::memcmp(&once, &twice, sizeof once), 0) << Narrow(model);
  }
}

// Random callers: random sizes and bytes, and valid devmodes with random edits, merged into each
// model's default, always give a devmode that keeps the invariants.
TEST_F(MergeDevmodeTest, RandomCallersAlwaysGiveAValidDevmode) {
  SetUserPapers({UserPaper(276, 1500, 2000), UserPaper(278, 1200, 1900, 1)});
  // The seed is fixed and mt19937 gives the same sequence everywhere, so a reported case number
  // can be run again.
  std::mt19937 rng(20261215);
  const DriverDevmode defaults[2] = {Merged(kColourModel), Merged(kMonoModel)};
  std::vector<BYTE> caller;
  // Even cases use the colour model and odd ones the monochrome model.
  for (int i = 0; i < 4000; ++i) {
    const DriverDevmode& base = defaults[i % 2];
    DriverDevmode t = base;
    const int kind = int(rng() % 3);
    if (kind == 0) {
      // Random bytes of a random length, sometimes with this driver's header.
      caller.assign(rng() % 2000, 0);
      for (BYTE& b : caller) b = BYTE(rng());
      // The first 72 bytes end just before dmFields. They carry the versions and sizes, so the
      // random bytes after them are read as marked fields instead of being turned away at the
      // header.
      if (caller.size() >= 72 && rng() % 2) std::memcpy(caller.data(), &base.dm, 72);
    } else {
      // The default (or the other model's) with random edits: bytes, words and fields.
      const DriverDevmode& src = (kind == 1) ? base : defaults[(i + 1) % 2];
      caller.assign(reinterpret_cast<const BYTE*>(&src), reinterpret_cast<const BYTE*>(&src) + sizeof src);
      const int edits = 1 + int(rng() % 12);
      for (int e = 0; e < edits; ++e) {
        // Edits start behind the 72 header bytes, so the devmode is still recognised. The upper
        // bound leaves room for a two-byte write: with 1732 bytes the last position is 1729.
        const size_t at = 72 + rng() % (caller.size() - 74);
        const uint32_t v = rng();
        switch (rng() % 3) {
          case 0: caller[at] = BYTE(v); break;
          case 1: caller[at] = BYTE(v), caller[at + 1] = BYTE(v >> 8); break;
          default: {
            const auto& table = FieldCheckTable();
            const FieldCheck& fc = table[v % table.size()];
            // Aims at the edges of a field's range, just inside and just outside, where random
            // bytes would seldom land.
            const LONG values[] = {fc.lo, fc.hi, fc.lo - 1, fc.hi + 1, LONG(v), 0, -1};
            // The low part of v picks the field and the bits from 8 up pick the value. The private
            // part starts at byte 220.
            WriteField(*reinterpret_cast<DriverPrivate*>(caller.data() + 220), fc, values[(v >> 8) % 7]);
          }
        }
      }
      // Must come before the cut below, which can leave too few bytes to hold dmFields.
      if (rng() % 4 == 0) reinterpret_cast<DEVMODEW*>(caller.data())->dmFields = rng();
      if (rng() % 8 == 0) caller.resize(rng() % caller.size());
    }
    // The real length is passed along, since after a cut the header may claim more than the buffer
    // holds.
    MergeDevmodeBytes(&t, caller.data(), caller.size());
    const char* broken = CheckDevmodeInvariants(t, true);
    // Stops at the first broken case. The message is built on failure alone, when broken is not
    // null.
    ASSERT_EQ(broken, nullptr) << broken << ": case " << i << " kind " << kind;
  }
}

}  // namespace
}  // namespace settings_test
