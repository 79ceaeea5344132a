// The document's colour sequence: the requests filled from the job's settings, the escapes in
// their order, the density-sensor loop, and on the real colour management module the blocks,
// gamma tables and cache files that serve the next document.
#include "interface_fixture.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "colour_transforms.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"

extern std::vector<int> g_promptAnswers;
extern std::vector<DWORD> g_promptStatuses;

namespace {

using namespace ui_test;

struct SentEscape {
  int Code;
  std::vector<BYTE> In;
};

// A recording stand-in of the colour management and density-sensor modules.
struct Recorder {
  std::vector<SentEscape> Escapes;
  std::vector<std::vector<DWORD>> Params;  // per transform request
  std::vector<std::vector<INT32>> Tones;
  std::vector<std::string> Paths;
  std::vector<std::vector<BYTE>> GammaRequests;
  std::vector<std::string> GammaTexts;  // "<null>" when no text was passed
  std::vector<DWORD> SensorJobs;
  std::vector<WORD> SensorStatuses;  // answered in turn, the last one repeated
  std::string SensorText = "1,2,3";
  bool SensorUnterminated = false;
  std::vector<int> Answers;  // the prompt's answers in turn
  std::vector<DWORD> Prompted;
  DWORD TransformSize = 4800;
  bool CreateFails = false;
  int Deleted = 0;
};
Recorder* g_rec = nullptr;

HANDLE WINAPI FakeCreate(const DWORD* params, const INT32* tone, DWORD, DWORD, LPCSTR path) {
  g_rec->Params.emplace_back(params, params + CCM_PARAMS_WORDS);
  g_rec->Tones.emplace_back(tone, tone + CT_TONE_WORDS);
  g_rec->Paths.emplace_back(path ? path : "<null>");
  if (g_rec->CreateFails) return nullptr;
  return reinterpret_cast<HANDLE>(uintptr_t(g_rec->Params.size()));
}
BOOL WINAPI FakeDelete(HANDLE) {
  ++g_rec->Deleted;
  return TRUE;
}
BOOL WINAPI FakeCopy(HANDLE h, void* out, DWORD* size) {
  if (!out) {
    *size = g_rec->TransformSize;
    return TRUE;
  }
  if (*size < g_rec->TransformSize) return FALSE;
  std::memset(out, int(uintptr_t(h)), g_rec->TransformSize);
  std::memcpy(out, &g_rec->TransformSize, 4);
  return TRUE;
}
INT32 WINAPI FakeGamma(const void* params, const char* text, BYTE* tables) {
  const BYTE* p = static_cast<const BYTE*>(params);
  g_rec->GammaRequests.emplace_back(p, p + DCS_GAMMA_PARAMS_BYTES);
  g_rec->GammaTexts.emplace_back(text ? text : "<null>");
  for (int i = 0; i < DCS_GAMMA_TABLE_BYTES; ++i) tables[i] = BYTE(i);
  return 0;
}
WORD WINAPI FakeSensor(LPCWSTR, char* text, DWORD jobId) {
  const size_t i = g_rec->SensorJobs.size();
  g_rec->SensorJobs.push_back(jobId);
  if (g_rec->SensorUnterminated) std::memset(text, 'A', DCS_DENSITY_TEXT_BYTES);
  else std::strcpy(text, g_rec->SensorText.c_str());
  const auto& s = g_rec->SensorStatuses;
  return s.empty() ? CT_SENSOR_TEXT_WRITTEN : s[std::min(i, s.size() - 1)];
}
int RecordEscape(void*, HDC, int code, int cbIn, const void* in) {
  const BYTE* b = static_cast<const BYTE*>(in);
  g_rec->Escapes.push_back({code, std::vector<BYTE>(b, b + cbIn)});
  return 1;
}
int ScriptedPrompt(void*, HANDLE, LPCWSTR, DWORD, DWORD status) {
  const size_t i = g_rec->Prompted.size();
  g_rec->Prompted.push_back(status);
  return i < g_rec->Answers.size() ? g_rec->Answers[i] : IDOK;
}

DWORD Word(const std::vector<BYTE>& bytes, size_t at) {
  DWORD v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
WORD Half(const std::vector<BYTE>& bytes, size_t at) {
  WORD v = 0;
  std::memcpy(&v, bytes.data() + at, 2);
  return v;
}

class ColourTransformsTest : public InterfaceFixture {
 protected:
  void SetUp() override {
    InterfaceFixture::SetUp();
    if (HasFatalFailure()) return;
    SetSettingsModule(module_);
    LoadModelData(kColorModel, nullptr, FALSE);
    dm_ = ColourDevmode();
    g_rec = &rec_;
    calls_.Create = FakeCreate;
    calls_.Delete = FakeDelete;
    calls_.Copy = FakeCopy;
    calls_.Gamma = FakeGamma;
    calls_.Sensor = FakeSensor;
    calls_.Escape = RecordEscape;
    calls_.Prompt = ScriptedPrompt;
  }
  void TearDown() override {
    g_rec = nullptr;
    FreeModelRecordList();
    SetSettingsModule(nullptr);
    InterfaceFixture::TearDown();
  }

  DriverDevmode ColourDevmode() {
    std::vector<BYTE> bytes = OutputDevmode(kColorPrinter);
    DriverDevmode dm{};
    std::memcpy(&dm, bytes.data(), std::min(bytes.size(), sizeof dm));
    return dm;
  }

  int Run(const char* prefix = "C:\\cache\\ZRKVCMS", DWORD jobId = 7) {
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(kColorPrinter);
    return RunColourSequence(&calls_, nullptr, reinterpret_cast<HDC>(1), &info, &dm_, jobId, prefix);
  }
  std::vector<int> Codes() const {
    std::vector<int> out;
    for (const SentEscape& e : rec_.Escapes) out.push_back(e.Code);
    return out;
  }

  DriverDevmode dm_{};
  Recorder rec_;
  ColourSequenceCalls calls_{};
};

// The transform mode follows the first page's media kind, and each set brings its own two
// transforms and gamma table; word 1 and the gamma colour type name transparency per set.
TEST_F(ColourTransformsTest, FirstPageMediaKindChoosesTheSetsAndEscapes) {
  struct Case {
    SHORT coverPrint;
    WORD coverKind, kind;
    DWORD mode;
    std::vector<int> codes;
    std::vector<DWORD> word1;
    std::vector<BYTE> colourType;
  };
  const Case cases[] = {
      {1, 3, 3, 0, {11046, 11040, 11041, 11044}, {0, 0}, {0}},
      {0, 7, 3, 0, {11046, 11040, 11041, 11044}, {0, 0}, {0}},
      {1, 7, 3, 1, {11046, 11040, 11041, 11042, 11043, 11044, 11045}, {0, 0, 1, 1}, {0, 1}},
      {1, 3, 7, 1, {11046, 11040, 11041, 11042, 11043, 11044, 11045}, {1, 1, 0, 0}, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.coverPrint << "/" << c.coverKind << "/" << c.kind);
    rec_ = Recorder{};
    dm_.priv.CoverPrint = c.coverPrint;
    dm_.priv.CoverThick = WORD((dm_.priv.CoverThick & ~0xF) | c.coverKind);
    dm_.priv.MediaNibbles = WORD((dm_.priv.MediaNibbles & ~0xF) | c.kind);
    dm_.priv.IgnoreDCS = 1;
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Codes(), c.codes);
    ASSERT_EQ(rec_.Escapes[0].In.size(), 4u);
    EXPECT_EQ(Word(rec_.Escapes[0].In, 0), c.mode);
    ASSERT_EQ(rec_.Params.size(), c.word1.size());
    for (size_t j = 0; j < c.word1.size(); ++j) {
      EXPECT_EQ(rec_.Params[j][1], c.word1[j]) << "slot " << j;
      EXPECT_EQ(rec_.Params[j][5], j % 2) << "slot " << j;
      EXPECT_EQ(rec_.Paths[j], "C:\\cache\\ZRKVCMS" + std::to_string(j) + ".BIN");
    }
    ASSERT_EQ(rec_.GammaRequests.size(), c.colourType.size());
    for (size_t k = 0; k < c.colourType.size(); ++k) EXPECT_EQ(rec_.GammaRequests[k][4], c.colourType[k]);
    // The block sent is the module's copy, whole.
    EXPECT_EQ(rec_.Escapes[1].In.size(), 4800u);
    EXPECT_EQ(Word(rec_.Escapes[1].In, 0), 4800u);
    EXPECT_EQ(rec_.Deleted, int(c.word1.size()));
    EXPECT_EQ(rec_.Escapes.back().In.size(), size_t(DCS_GAMMA_TABLE_BYTES));
  }
}

// Resolution words and the gamma request per quality flags; the gamma tables stay at 600 dpi.
TEST(ColourRequestTest, ResolutionWordsFollowTheQualityFlags) {
  struct Case {
    SHORT resolution, flags;
    DWORD x, y, w67;
    WORD gammaY;
    INT32 secondType;
  };
  const Case cases[] = {
      {300, 0, 300, 300, 0, 600, 0},   {300, 2, 300, 300, 0, 600, 0},   {600, 0, 600, 600, 0, 600, 0},
      {600, 1, 600, 1200, 0, 1200, 0}, {600, 2, 600, 600, 2, 600, 2}, {600, 3, 600, 600, 2, 600, 2},
      {1200, 1, 600, 1200, 0, 1200, 0},
  };
  DriverPrivate p{};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.resolution << "/" << c.flags);
    const ColourJobQuality job{c.resolution, c.flags, FALSE};
    DWORD params[CCM_PARAMS_WORDS] = {};
    FillCcmCommonWords(&p, &job, params);
    EXPECT_EQ(params[2], c.x);
    EXPECT_EQ(params[3], c.y);
    EXPECT_EQ(params[4], 1u);
    EXPECT_EQ(params[63], 3u);
    EXPECT_EQ(params[67], c.w67);
    std::vector<BYTE> g(DCS_GAMMA_PARAMS_BYTES);
    FillGammaParams(&p, params, 0, g.data());
    EXPECT_EQ(Half(g, 0), 600);
    EXPECT_EQ(Half(g, 2), c.gammaY);
    EXPECT_EQ(Word(g, 8), 1u);
    EXPECT_EQ(Word(g, 12), 0u);
    EXPECT_EQ(Word(g, 16), 1u);
    EXPECT_EQ(INT32(Word(g, 68)), c.secondType);
  }
}

// Word 0 (matching enabled), word 64 (black select) per slot kind and word 66 from the
// black-finish code, with colour off forcing black select 1.
TEST(ColourRequestTest, EnableAndBlackSelectWords) {
  struct Case {
    SHORT s692, s694, colorOn;
    WORD finish;
    DWORD w0, black0, black1, w66;
  };
  const Case cases[] = {
      {1, 2, 1, 0x00, 0, 0, 1, 0}, {1, 1, 1, 0x04, 1, 1, 1, 0}, {1, 1, 1, 0x02, 1, 0, 0, 0},
      {0, 2, 1, 0x06, 1, 0, 1, 0}, {1, 3, 1, 0x26, 1, 1, 0, 1}, {1, 1, 0, 0x02, 1, 1, 1, 0},
      {0, 0, 0, 0x20, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.s692 << "/" << c.s694 << "/" << c.colorOn << "/" << c.finish);
    DriverPrivate p{};
    p.Switch692 = c.s692;
    p.ColorAdjust = c.s694;
    p.ColorOn = c.colorOn;
    p.BlackFinishCode = c.finish;
    const ColourJobQuality job{600, 0, FALSE};
    DWORD params[CCM_PARAMS_WORDS] = {};
    FillCcmCommonWords(&p, &job, params);
    EXPECT_EQ(params[0], c.w0);
    FillCcmSlotWords(&p, &job, 0, params);
    EXPECT_EQ(params[64], c.black0);
    EXPECT_EQ(params[66], c.w66);
    FillCcmSlotWords(&p, &job, 1, params);
    EXPECT_EQ(params[64], c.black1);
  }
}

// Brightness and contrast by colour mode, and the toner-saving and office-document additions,
// none past 50.
TEST(ColourRequestTest, ToneAdjustmentTable) {
  struct Case {
    SHORT colorOn, s692, imageB, imageC, cmB, cmC, tonerSave, density, colorMode;
    BOOL office;
    INT32 brightness, contrast;
  };
  const Case cases[] = {
      {0, 0, 148, 100, 5, 6, 0, 0, 0, FALSE, 20, -28},  // colour off: the image sliders
      {1, 1, 148, 100, 5, 6, 0, 0, 0, FALSE, 5, 6},     // colour matching's own sliders
      {1, 0, 148, 100, 5, 6, 0, 0, 0, FALSE, 0, 0},
      {0, 0, 148, 128, 0, 0, 1, 1, 3, TRUE, 50, 0},     // special job, toner save: 20+45 capped
      {0, 0, 128, 128, 0, 0, 1, 1, 3, TRUE, 45, 0},
      {0, 0, 128, 128, 0, 0, 1, 0, 3, TRUE, 30, 0},     // not special without the 1494 word
      {0, 0, 128, 128, 0, 0, 1, 1, 2, TRUE, 30, 0},     // nor with another 720 word
      {0, 0, 128, 128, 0, 0, 0, 1, 3, TRUE, 20, 0},
      {0, 0, 128, 128, 0, 0, 0, 0, 0, TRUE, 0, 0},
      {0, 0, 100, 128, 0, 0, 1, 1, 3, FALSE, -3, 0},    // no office flag: toner save +25 only
      {1, 1, 0, 0, 40, -7, 1, 0, 0, FALSE, 50, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << &c - cases);
    DriverPrivate p{};
    p.ColorOn = c.colorOn;
    p.Switch692 = c.s692;
    p.ImageAdjustA = c.imageB;
    p.ImageAdjustB = c.imageC;
    p.ColorBalanceA = c.cmB;
    p.ColorBalanceB = c.cmC;
    p.TonerSave = c.tonerSave;
    p.ColorDensity = c.density;
    p.ColorModeCode = c.colorMode;
    const ColourJobQuality job{600, 0, c.office};
    INT32 tone[CT_TONE_WORDS] = {1, 1, 1, 1};
    FillToneAdjustment(&p, &job, tone);
    EXPECT_EQ(tone[0], c.brightness);
    EXPECT_EQ(tone[1], c.contrast);
    EXPECT_EQ(tone[2], 0);
    EXPECT_EQ(tone[3], 0);
  }
}

// The command records reach the request only when the settings use them, each slot with its
// own record: a shorter second record leaves nothing of the first, and the words past the copy
// keep their own values. Stored lengths beyond the record are bounded.
TEST(ColourRequestTest, CommandRecordsPerSlot) {
  DriverPrivate p{};
  p.ColorOn = 1;
  p.Switch692 = 1;
  p.ColorAdjust = 1;
  p.BlackFinishCode = 0x20;
  for (int i = 0; i < 256; ++i) p.ColorMatchCmdA[i] = BYTE(0x80 + i);
  p.ColorMatchCmdALength = 255;
  p.ColorMatchCmdB[0] = 1;
  p.ColorMatchCmdB[1] = 2;
  p.ColorMatchCmdB[2] = 3;
  p.ColorMatchCmdBLength = 3;
  const ColourJobQuality job{600, 2, FALSE};
  DWORD params[CCM_PARAMS_WORDS] = {};
  FillCcmCommonWords(&p, &job, params);
  FillCcmSlotWords(&p, &job, 0, params);
  const BYTE* bytes = reinterpret_cast<const BYTE*>(params);
  // Slot 0: the first record up to the request's last word, over words 63, 65..67 (word 64 is
  // the black select, set after the copy).
  EXPECT_EQ(std::memcmp(bytes + 24, p.ColorMatchCmdA, 232), 0);
  EXPECT_EQ(std::memcmp(bytes + 260, p.ColorMatchCmdA + 236, 12), 0);
  FillCcmSlotWords(&p, &job, 1, params);
  EXPECT_EQ(bytes[24], 1);
  EXPECT_EQ(bytes[26], 3);
  for (int at = 27; at < 252; ++at) ASSERT_EQ(bytes[at], 0) << at;
  EXPECT_EQ(params[63], 3u);
  EXPECT_EQ(params[65], 0u);
  EXPECT_EQ(params[66], 1u);
  EXPECT_EQ(params[67], 2u);
  EXPECT_EQ(params[64], 1u);

  for (SHORT s694 : {0, 2}) {
    p.ColorAdjust = s694;
    DWORD none[CCM_PARAMS_WORDS] = {};
    FillCcmCommonWords(&p, &job, none);
    FillCcmSlotWords(&p, &job, 0, none);
    for (int w = 6; w <= 62; ++w) ASSERT_EQ(none[w], 0u) << s694;
  }
  p.ColorAdjust = 3;
  for (SHORT stored : {SHORT(-5), SHORT(300), SHORT(32767)}) {
    p.ColorMatchCmdALength = stored;
    DWORD req[CCM_PARAMS_WORDS + 4] = {};
    req[CCM_PARAMS_WORDS] = 0xDEADBEEF;
    FillCcmCommonWords(&p, &job, req);
    FillCcmSlotWords(&p, &job, 0, req);
    EXPECT_EQ(req[CCM_PARAMS_WORDS], 0xDEADBEEFu);
    EXPECT_EQ(req[6], stored < 0 ? 0u : 0x83828180u);
  }
}

// Retry asks the sensor again with the same job ID; Cancel stops the document; OK goes on
// without measurements. The text reaches the gamma requests when the sensor says it is usable.
TEST_F(ColourTransformsTest, DensitySensorLoop) {
  struct Case {
    std::vector<WORD> statuses;
    std::vector<int> answers;
    int result;
    size_t queries;
    std::string text;
  };
  const Case cases[] = {
      {{CT_SENSOR_TEXT_WRITTEN}, {}, 1, 1, "1,2,3"},
      {{0x02, 0x04, CT_SENSOR_TEXT_WRITTEN}, {IDRETRY, IDTRYAGAIN}, 1, 3, "1,2,3"},
      {{0x08}, {IDRETRY, IDCANCEL}, 0, 2, "<null>"},
      {{0x02}, {IDABORT}, 0, 1, "<null>"},
      {{0x02}, {IDOK}, 1, 1, "<null>"},
      {{0x22}, {IDOK}, 1, 1, "1,2,3"},
  };
  dm_.priv.IgnoreDCS = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << &c - cases);
    rec_ = Recorder{};
    rec_.SensorStatuses = c.statuses;
    rec_.Answers = c.answers;
    EXPECT_EQ(Run(nullptr, 4321), c.result);
    EXPECT_EQ(rec_.SensorJobs, std::vector<DWORD>(c.queries, 4321u));
    ASSERT_FALSE(rec_.GammaTexts.empty());
    EXPECT_EQ(rec_.GammaTexts[0], c.text);
    EXPECT_EQ(Codes().back(), 11044);
  }
  // The sensor switch off: no query at all.
  rec_ = Recorder{};
  dm_.priv.IgnoreDCS = 1;
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(rec_.SensorJobs.empty());
  EXPECT_EQ(rec_.GammaTexts[0], "<null>");
  // A text that fills the whole buffer is cut inside it.
  rec_ = Recorder{};
  dm_.priv.IgnoreDCS = 0;
  rec_.SensorUnterminated = true;
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(rec_.GammaTexts[0], std::string(DCS_DENSITY_TEXT_BYTES - 1, 'A'));
  // Without the sensor's module the tables are built without measurements.
  rec_ = Recorder{};
  calls_.Sensor = nullptr;
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(rec_.GammaTexts[0], "<null>");
  EXPECT_TRUE(rec_.Prompted.empty());
}

// Transforms the module cannot build or whose size is no block are not sent; the rest goes on.
TEST_F(ColourTransformsTest, TransformsWithoutAUsableBlockAreSkipped) {
  dm_.priv.IgnoreDCS = 1;
  for (DWORD size : {0u, CT_TRANSFORM_LIMIT + 1}) {
    rec_ = Recorder{};
    rec_.TransformSize = size;
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Codes(), (std::vector<int>{11046, 11044}));
    EXPECT_EQ(rec_.Deleted, 2);
  }
  // A devmode of another model, its name filling the field without an end: the same sequence
  // on the quality defaults, nothing read past the field.
  rec_ = Recorder{};
  DriverDevmode saved = dm_;
  for (WCHAR& c : dm_.priv.ModelName) c = 'X';
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Codes(), (std::vector<int>{11046, 11040, 11041, 11044}));
  dm_ = saved;
  rec_ = Recorder{};
  rec_.CreateFails = true;
  EXPECT_EQ(Run(""), 1);
  EXPECT_EQ(Codes(), (std::vector<int>{11046, 11044}));
  EXPECT_EQ(rec_.Paths, (std::vector<std::string>{"<null>", "<null>"}));
  EXPECT_EQ(rec_.Deleted, 0);
}

// The colour-matching records the sheet put into the devmode from the model's record file reach
// the transform requests byte for byte, each slot with its own record.
void CALLBACK ApplyAndClose(HWND sheet, LPARAM) {
  HWND page = ZrkvUserCurrentPage(sheet);
  PSHNOTIFY apply = {{sheet, 0, UINT(PSN_APPLY)}, 0};
  SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&apply));
  ZrkvUserOk(sheet);
}

std::string Record(int n, int seed) {
  std::string r(256, '\0');
  r[0] = char(n);
  for (int i = 0; i < n; ++i) r[1 + i] = char(seed + i);
  return r;
}

TEST_F(ColourTransformsTest, SheetRecordsArriveUnchangedInTheRequests) {
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZVCCM050.BIN"}), Record(0, 0) + Record(3, 1) + Record(255, 7));
  for (SHORT mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    std::vector<BYTE> in = OutputDevmode(kColorPrinter);
    auto& caller = reinterpret_cast<DriverDevmode*>(in.data())->priv;
    caller.ColorOn = 1;
    caller.ColorModeCode = 0;
    caller.ColorAdjust = 1;
    caller.ColorMatchMode = mode;
    caller.CcmSettingKind = 0;
    caller.CcmSettingNumber = 0;
    HANDLE h = Open(kColorPrinter);
    std::vector<BYTE> out(kDevmodeSize, 0);
    ZrkvUserQueueScript(ApplyAndClose, 0);
    ASSERT_EQ(DocumentPropertiesW(nullptr, h, W(kColorPrinter), reinterpret_cast<DEVMODEW*>(out.data()),
                                  reinterpret_cast<DEVMODEW*>(in.data()), DM_IN_PROMPT | DM_IN_BUFFER | DM_OUT_BUFFER),
              IDOK);
    std::memcpy(&dm_, out.data(), std::min(out.size(), sizeof dm_));
    const int n = mode == 0 ? 0 : mode == 1 ? 3 : 255;
    ASSERT_EQ(dm_.priv.ColorMatchCmdALength, n);
    dm_.priv.Switch692 = 1;
    dm_.priv.IgnoreDCS = 1;
    rec_ = Recorder{};
    EXPECT_EQ(Run(), 1);
    ASSERT_EQ(rec_.Params.size(), 2u);
    for (const std::vector<DWORD>& params : rec_.Params) {
      const BYTE* bytes = reinterpret_cast<const BYTE*>(params.data());
      // Word 64 (the black select) is the request's own; the rest of the record is as stored.
      for (int i = 0; i < std::min(n, 248); ++i) {
        if (i >= 232 && i < 236) continue;
        ASSERT_EQ(bytes[24 + i], BYTE(dm_.priv.ColorMatchCmdA[i])) << i;
        ASSERT_EQ(bytes[24 + i], BYTE((mode == 1 ? 1 : 7) + i)) << i;
      }
      if (n < 232) {
        for (int at = 24 + n; at < 252; ++at) ASSERT_EQ(bytes[at], 0) << at;
      }
    }
  }
}

// The real colour management module beside the interface DLL, with the shipped locator.
class RealColourModuleTest : public ColourTransformsTest {
 protected:
  void SetUp() override {
    ColourTransformsTest::SetUp();
    if (HasFatalFailure()) return;
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKWCMSC.DLL"}), ReadHostFile(ZRKV_CMS_MODULE));
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKWCMDT.DLL"}),
                    ReadHostFile(zrkv_test::Joined({ZRKV_MODULE_DIR, "/ZRKWCMDT.DLL"})));
    // One set on the pages, one on a transparency first page: all four slots.
    dm_.priv.CoverPrint = 1;
    dm_.priv.CoverThick = WORD((dm_.priv.CoverThick & ~0xF) | 7);
    dm_.priv.MediaNibbles = WORD(dm_.priv.MediaNibbles & ~0xF);
    dm_.priv.IgnoreDCS = 1;
    char prefix[CT_CACHE_PATH_BYTES];
    GetTransformCachePath(prefix, FindPrinterInfo(kColorModel));
    prefix_ = prefix;
  }

  std::u16string CacheFile(int j) {
    std::u16string out;
    for (char c : prefix_ + std::to_string(j) + ".BIN") out.push_back(char16_t(BYTE(c)));
    return out;
  }
  // The last write of each cache file; 0 for one that is missing.
  std::vector<ULONGLONG> Stamps() {
    std::vector<ULONGLONG> out;
    for (int j = 0; j < 4; ++j) {
      WIN32_FILE_ATTRIBUTE_DATA a{};
      if (!GetFileAttributesExW(CacheFile(j).c_str(), GetFileExInfoStandard, &a)) {
        out.push_back(0);
        continue;
      }
      out.push_back((ULONGLONG(a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime);
    }
    return out;
  }
  void BindReal(HMODULE m) {
    calls_.Create = Proc<PFN_CreateColorTransformCCMCache>(m, "CreateColorTransformCCMCache");
    calls_.Delete = Proc<PFN_DeleteColorTransform>(m, "DeleteColorTransform");
    calls_.Copy = Proc<PFN_CopyColorTransformHToM>(m, "CopyColorTransformHToM");
    calls_.Gamma = Proc<PFN_DCS_GetGammaResource2>(m, "DCS_GetGammaResource2");
  }
  std::string prefix_;
};

// The cache prefix is the locator's, in the user's application-data folder.
TEST_F(RealColourModuleTest, CachePathIsTheApplicationDataFolderAndPrefix) {
  WCHAR folder[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, folder), S_OK);
  std::string expected;
  for (LPCWSTR c = folder; *c; ++c) expected.push_back(char(*c));
  EXPECT_EQ(prefix_, expected + "\\ZRKV\\ZRKVCMS");
}

// Real blocks and gamma tables reach the escapes; the four cache files appear and serve the
// next document, which gets the same blocks without rewriting them.
TEST_F(RealColourModuleTest, RealBlocksAndCacheFilesServeTheNextDocument) {
  HMODULE m = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKWCMSC.DLL");
  ASSERT_NE(m, nullptr);
  BindReal(m);
  ASSERT_TRUE(calls_.Create && calls_.Delete && calls_.Copy && calls_.Gamma);
  EXPECT_EQ(Stamps(), std::vector<ULONGLONG>(4, 0));
  EXPECT_EQ(Run(prefix_.c_str()), 1);
  EXPECT_EQ(Codes(), (std::vector<int>{11046, 11040, 11041, 11042, 11043, 11044, 11045}));
  std::vector<SentEscape> first = rec_.Escapes;
  for (int j = 1; j <= 4; ++j) {
    SCOPED_TRACE(j);
    ASSERT_GE(first[j].In.size(), 4780u);
    EXPECT_EQ(Word(first[j].In, 0), first[j].In.size());
  }
  EXPECT_EQ(first[5].In.size(), size_t(DCS_GAMMA_TABLE_BYTES));
  const std::vector<ULONGLONG> written = Stamps();
  for (ULONGLONG t : written) EXPECT_NE(t, 0u);

  rec_ = Recorder{};
  EXPECT_EQ(Run(prefix_.c_str()), 1);
  EXPECT_EQ(Stamps(), written);
  ASSERT_EQ(rec_.Escapes.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(rec_.Escapes[i].In, first[i].In) << i;
  FreeLibrary(m);
}

// The whole call binds the module by the locator's name and writes the cache files; a module
// that is missing or lacks an entry point sends nothing and lets the document go on.
TEST_F(RealColourModuleTest, SendColorTransformsBindsTheModuleByItsLocatorName) {
  PRINTER_INFO_2W info{};
  info.pPrinterName = W(kColorPrinter);
  EXPECT_EQ(SendColorTransforms(nullptr, nullptr, &info, &dm_, nullptr, 1), 1);
  for (ULONGLONG t : Stamps()) EXPECT_NE(t, 0u);

  for (int j = 0; j < 4; ++j) DeleteFileW(CacheFile(j).c_str());
  // A locator naming the module with a path is refused, though the module is there.
  const std::string locator = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZRKV.DAT"}));
  std::string pathed = locator;
  for (size_t at = 0; (at = pathed.find("ColorModuleCommonFile=", at)) != std::string::npos; at += 22)
    pathed.insert(at + 22, "sub\\");
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKV.DAT"}), pathed);
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "sub/ZRKWCMSC.DLL"}), ReadHostFile(ZRKV_CMS_MODULE));
  EXPECT_EQ(SendColorTransforms(nullptr, nullptr, &info, &dm_, nullptr, 1), 1);
  EXPECT_EQ(Stamps(), std::vector<ULONGLONG>(4, 0));
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKV.DAT"}), locator);
  // A module without the entry points in its place.
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKWCMSC.DLL"}),
                  ReadHostFile(zrkv_test::Joined({ZRKV_MODULE_DIR, "/ZRKWCMDT.DLL"})));
  EXPECT_EQ(SendColorTransforms(nullptr, nullptr, &info, &dm_, nullptr, 1), 1);
  DeleteFileW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKWCMSC.DLL");
  EXPECT_EQ(SendColorTransforms(nullptr, nullptr, &info, &dm_, nullptr, 1), 1);
  EXPECT_EQ(Stamps(), std::vector<ULONGLONG>(4, 0));
}

// The density-sensor module by the locator's name: Retry at the prompt asks it again for the
// same job, Cancel stops the document.
TEST_F(RealColourModuleTest, SensorModuleByItsLocatorNameWithRetryAndCancel) {
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVLDCS.DLL"}),
                  ReadHostFile(zrkv_test::Joined({ZRKV_MODULE_DIR, "/ZRKVLDCS.DLL"})));
  const std::string dir = root_.HostPath("dcs");
  setenv("ZRKV_DCS_STANDIN_DIR", dir.c_str(), 1);
  PRINTER_INFO_2W info{};
  info.pPrinterName = W(kColorPrinter);
  dm_.priv.IgnoreDCS = 0;
  struct Case {
    const char* statuses;
    std::vector<int> answers;
    int result;
    const char* log;
  };
  const Case cases[] = {
      {"1", {}, 1, "job=55 printer=Colour printer\n"},
      {"4,2,1", {IDRETRY, IDTRYAGAIN}, 1,
       "job=55 printer=Colour printer\njob=55 printer=Colour printer\njob=55 printer=Colour printer\n"},
      {"8", {IDCANCEL}, 0, "job=55 printer=Colour printer\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statuses);
    root_.WriteFile("dcs/statuses", c.statuses);
    root_.WriteFile("dcs/queries.log", "");
    // A fresh load of the module each document: its answers start again.
    g_promptAnswers = c.answers;
    g_promptStatuses.clear();
    EXPECT_EQ(SendColorTransforms(nullptr, nullptr, &info, &dm_, nullptr, 55), c.result);
    EXPECT_EQ(root_.ReadFile("dcs/queries.log"), c.log);
    EXPECT_EQ(g_promptStatuses.size(), c.answers.size());
  }
  // The sensor switch off: the module is not asked.
  root_.WriteFile("dcs/queries.log", "");
  dm_.priv.IgnoreDCS = 1;
  EXPECT_EQ(SendColorTransforms(nullptr, nullptr, &info, &dm_, nullptr, 55), 1);
  EXPECT_EQ(root_.ReadFile("dcs/queries.log"), "");
  unsetenv("ZRKV_DCS_STANDIN_DIR");
  g_promptAnswers.clear();
}

}  // namespace

// The document events' prompt stands in here: the sequence's own tests script its answers.
std::vector<int> g_promptAnswers;
std::vector<DWORD> g_promptStatuses;
int NotifySensorStatus(HANDLE, LPCWSTR, DWORD, DWORD status) {
  const size_t i = g_promptStatuses.size();
  g_promptStatuses.push_back(status);
  return i < g_promptAnswers.size() ? g_promptAnswers[i] : IDOK;
}
