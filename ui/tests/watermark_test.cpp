// The watermark definitions of the machine's ZRKV.INI and the two watermark dialogs: what a
// section reads as, what a save writes (also when another sheet saved in between), and the list
// and editor dialogs driven as a user drives them, checked in the devmode, the file and the
// messages the preview receives.
#include "watermark_list.h"

#include <shlobj.h>
#include <zrkv/clock.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "default_devmode.h"
#include "dialog_fixture.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "preview_controls.h"
#include "resource_modules.h"
#include "sheet_services.h"

namespace ui_test {
namespace {

constexpr const char16_t* kDriverPath = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
constexpr const char16_t* kSection = u"Watermark";

using Section = std::vector<std::pair<std::u16string, std::u16string>>;

std::u16string Digits(unsigned long n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

class WatermarkTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    LoadModelData(W(kColorModel), nullptr, TRUE);
    defaults_ = FindUserDefaults(W(kColorModel));
    ASSERT_NE(defaults_, nullptr);
    savedJobInfo_ = defaults_->UDJobInfo;
    ctx_ = Context();
  }

  void TearDown() override {
    if (defaults_) defaults_->UDJobInfo = savedJobInfo_;
    for (auto& c : extra_) FreeWatermarkList(c.get());
    if (ctx_) FreeWatermarkList(ctx_.get());
    if (HGLOBAL old = SetUserPaperTable(nullptr)) GlobalFree(old);
    DialogFixture::TearDown();
  }

  std::unique_ptr<SheetContext> Context() {
    auto ctx = DefaultContext(kColorModel);
    if (!ctx->Private) return ctx;
    ctx->Printer = Open(kColorPrinter);
    ctx->MayChange = 1;
    ctx->Watermarks = &ctx->WatermarkHead;
    return ctx;
  }

  // The built-in job-information watermark: the model asks for it, and the job-information
  // module is or is not installed in the driver directory.
  void OfferJobInfo(bool modelAsks, bool moduleInstalled) {
    defaults_->UDJobInfo = modelAsks ? 1 : 0;
    const std::string module = zrkv_test::Joined({kDriverDir, "ZRJOBWMK.DLL"});
    if (moduleInstalled)
      root_.WriteFile(module, "job-information module stand-in");
    else
      DeleteFileW((std::u16string(kDriverPath) + u"ZRJOBWMK.DLL").c_str());
  }

  void WriteSection(const Section& keys) {
    WritePrivateProfileStringW(kSection, nullptr, nullptr, ini_.c_str());
    for (const auto& [key, value] : keys) WritePrivateProfileStringW(kSection, key.c_str(), value.c_str(), ini_.c_str());
  }

  Section FileSection() const {
    Section out;
    std::vector<WCHAR> keys(8192);
    GetPrivateProfileStringW(kSection, nullptr, u"", keys.data(), 8191, ini_.c_str());
    for (const WCHAR* key = keys.data(); *key; key += lstrlenW(key) + 1) {
      WCHAR value[256] = {};
      GetPrivateProfileStringW(kSection, key, u"", value, 256, ini_.c_str());
      out.emplace_back(key, value);
    }
    return out;
  }

  static std::vector<WatermarkRecord> List(SheetContext* ctx) {
    std::vector<WatermarkRecord> out;
    if (!BeginBlockListWalk(ctx->Watermarks)) return out;
    while (auto* item = static_cast<const WatermarkRecord*>(NextBlockListItem(ctx->Watermarks))) out.push_back(*item);
    return out;
  }

  // The file's bytes as they are on disk, pending profile writes flushed first.
  std::string IniBytes() const {
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, ini_.c_str());
    HANDLE file = CreateFileW(ini_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read) bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
  }

  // Runs the list dialog on the context: script on it, editor on each editor it opens.
  INT_PTR RunList(std::function<void(HWND)> script, std::function<void(HWND)> editor = nullptr) {
    editor_ = std::move(editor);
    ZrkvUserSetProcScript(
        WatermarkEditDlgProc,
        [](HWND dialog, LPARAM self) {
          auto* test = reinterpret_cast<WatermarkTest*>(self);
          if (test->editor_) test->editor_(dialog);
          else ZrkvUserCancel(dialog);
        },
        reinterpret_cast<LPARAM>(this));
    ZrkvUserQueueScript([](HWND dialog, LPARAM s) { (*reinterpret_cast<std::function<void(HWND)>*>(s))(dialog); },
                        reinterpret_cast<LPARAM>(&script));
    return DialogBoxParamW(dialogs_, MAKEINTRESOURCEW(IDD_WATERMARK_DIALOG), nullptr, WatermarkDlg,
                           reinterpret_cast<LPARAM>(ctx_.get()));
  }

  UserDefaults* defaults_ = nullptr;
  SHORT savedJobInfo_ = 0;
  std::unique_ptr<SheetContext> ctx_;
  std::vector<std::unique_ptr<SheetContext>> extra_;
  std::function<void(HWND)> editor_;
};

TEST_F(WatermarkTest, StoredValuesAreClampedAndCutToTheirFields) {
  OfferJobInfo(false, false);
  const std::u16string longFace(40, u'F'), longText(80, u'T');
  const struct {
    const char* what;
    std::u16string value;
    WORD size;
    SHORT angle;
    DWORD color;
    LONG x, y;
    size_t font, text;
  } cases[] = {
      {"size 0", u"0,10,255,5,-5,400,0,0,Arial,,A,,,3,0,0", 1, 10, 255, 5, -5, 5, 1},
      {"size 700", u"700,0,0,0,0,400,0,0,Arial,,A,,,3,0,0", 600, 0, 0, 0, 0, 5, 1},
      {"negative size", u"-5,0,0,0,0,400,0,0,Arial,,A,,,3,0,0", 600, 0, 0, 0, 0, 5, 1},
      {"angle -200", u"72,-200,0,0,0,400,0,0,Arial,,A,,,3,0,0", 72, -180, 0, 0, 0, 5, 1},
      {"offsets", u"72,0,0,5000,-5000,400,0,0,Arial,,A,,,3,0,0", 72, 0, 0, 1000, -1000, 5, 1},
      {"colour", u"72,0,16777216,0,0,400,0,0,Arial,,A,,,3,0,0", 72, 0, 0xFFFFFF, 0, 0, 5, 1},
      {"long face and text", u"72,0,0,0,0,400,0,0," + longFace + u",," + longText + u",,,3,0,0", 72, 0, 0, 0, 0, 31, 63},
      {"fields missing", u"72", 72, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSection({{u"W0000001", c.value}});
    ASSERT_EQ(LoadWatermarkList(ctx_.get()), 0);
    const auto list = List(ctx_.get());
    ASSERT_EQ(list.size(), 2u);
    const WatermarkRecord& r = list[1];
    EXPECT_EQ(r.wFontSize, c.size);
    EXPECT_EQ(r.wAngle, c.angle);
    EXPECT_EQ(r.dwColor, c.color);
    EXPECT_EQ(r.xOffset, c.x);
    EXPECT_EQ(r.yOffset, c.y);
    EXPECT_EQ(size_t(lstrlenW(r.szFont)), c.font);
    EXPECT_EQ(size_t(lstrlenW(r.szText)), c.text);
    EXPECT_EQ(std::u16string(r.szKey), u"W0000001");
  }
  // A key too long for the devmode's key field is skipped; the none entry always comes first.
  WriteSection({{u"W12345678901234567890", u"72,0,0,0,0,400,0,0,Arial,,Long,,,3,0,0"},
                {u"W0000002", u"72,0,0,0,0,400,0,0,Arial,,Short,,,3,0,0"}});
  ASSERT_EQ(LoadWatermarkList(ctx_.get()), 0);
  const auto list = List(ctx_.get());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].szKey[0], 0);
  EXPECT_EQ(std::u16string(list[1].szText), u"Short");
}

// The list holds 17 entries. While the built-in job-information watermark takes one of them, a
// user's sixteenth definition is not read, but it stays in the file through the save.
TEST_F(WatermarkTest, SixteenUserKeysSurviveSaveWithAndWithoutTheJobInfoModule) {
  Section file;
  for (int i = 0; i < 16; ++i)
    file.emplace_back(u"W10000" + Digits(10 + i), u"72,0,0,0,0,400,0,0,Arial,,Text " + Digits(i) + u",,,3,0,0");
  const struct {
    const char* what;
    bool installed;
    size_t entries;
    bool builtIn;
  } cases[] = {{"module installed", true, 17, false}, {"module absent", false, 17, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSection(file);
    OfferJobInfo(true, c.installed);
    ASSERT_EQ(LoadWatermarkList(ctx_.get()), 0);
    auto list = List(ctx_.get());
    ASSERT_EQ(list.size(), c.entries);
    EXPECT_EQ(list[1].JobInfo != 0, c.builtIn);
    SaveWatermarkList(ctx_.get());
    const Section saved = FileSection();
    for (const auto& [key, value] : file) {
      bool found = false;
      for (const auto& [k, v] : saved) found = found || (k == key && v == value);
      EXPECT_TRUE(found) << std::string(key.begin(), key.end());
    }
    EXPECT_EQ(saved.size(), file.size() + (c.builtIn ? 1 : 0));
  }
  // With the module installed, a stored job-information record is not shown, and not lost.
  WriteSection({{u"W0000005", u"50,0,0,0,0,400,0,0,Arial,,Job,,,3,0,4103"}});
  OfferJobInfo(true, true);
  ASSERT_EQ(LoadWatermarkList(ctx_.get()), 0);
  EXPECT_EQ(List(ctx_.get()).size(), 1u);
  SaveWatermarkList(ctx_.get());
  EXPECT_EQ(FileSection().size(), 1u);
}

TEST_F(WatermarkTest, NewKeysAreTheTextSumAndTheExactValueIsWritten) {
  OfferJobInfo(false, false);
  WriteSection({});
  ASSERT_EQ(LoadWatermarkList(ctx_.get()), 0);
  WatermarkRecord r = {};
  MakeDefaultWatermark(ctx_.get(), &r);
  lstrcpyW(r.szText, u"DRAFT");
  r.wFontSize = 80;
  r.wAngle = -30;
  r.dwColor = 0x0000FF;
  r.xOffset = 12;
  r.yOffset = -7;
  r.lfWeight = 700;
  r.lfItalic = 1;
  r.lfCharSet = 0;
  lstrcpyW(r.szFont, u"Arial");
  r.BasePos = 5;
  r.Trim = 2;
  WatermarkRecord twin = r;
  ASSERT_EQ(StoreWatermark(ctx_.get(), &r), 1);
  ASSERT_EQ(StoreWatermark(ctx_.get(), &twin), 1);
  const unsigned long sum = u'D' + u'R' + u'A' + u'F' + u'T';
  EXPECT_EQ(std::u16string(r.szKey), u"W0000" + Digits(sum));
  EXPECT_EQ(std::u16string(twin.szKey), u"W0000" + Digits(sum + 1));
  // The same values again change nothing; another text does.
  EXPECT_EQ(StoreWatermark(ctx_.get(), &r), 0);
  lstrcpyW(r.szText, u"draft");
  EXPECT_EQ(StoreWatermark(ctx_.get(), &r), 0);  // texts compare without case
  lstrcpyW(r.szText, u"COPY");
  EXPECT_EQ(StoreWatermark(ctx_.get(), &r), 1);
  SaveWatermarkList(ctx_.get());
  const Section saved = FileSection();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].second, u"80,-30,255,12,-7,700,1,0,Arial,,COPY,,,5,2,0");
  EXPECT_EQ(saved[1].second, u"80,-30,255,12,-7,700,1,0,Arial,,DRAFT,,,5,2,0");
}

// Two sheets, of this process or another, load the list, each adds or deletes and saves: each
// keeps what the other did. The save runs under a lock named for the machine's file.
TEST_F(WatermarkTest, TwoSheetsSavingInTurnBothKeepTheirs) {
  OfferJobInfo(false, false);
  WriteSection({{u"W0000100", u"72,0,0,0,0,400,0,0,Arial,,Old,,,3,0,0"},
                {u"W0000101", u"72,0,0,0,0,400,0,0,Arial,,Doomed,,,3,0,0"}});
  extra_.push_back(Context());
  SheetContext* a = ctx_.get();
  SheetContext* b = extra_.back().get();
  ASSERT_EQ(LoadWatermarkList(a), 0);
  ASSERT_EQ(LoadWatermarkList(b), 0);
  WatermarkRecord r = {};
  MakeDefaultWatermark(a, &r);
  lstrcpyW(r.szText, u"Mine");
  ASSERT_EQ(StoreWatermark(a, &r), 1);
  WatermarkRecord s = {};
  MakeDefaultWatermark(b, &s);
  lstrcpyW(s.szText, u"Yours");
  ASSERT_EQ(StoreWatermark(b, &s), 1);
  // b also changes the old one and deletes the doomed one.
  auto listB = List(b);
  WatermarkRecord old = listB[1];
  old.wAngle = 90;
  ASSERT_EQ(StoreWatermark(b, &old), 1);
  for (HGLOBAL e = b->Watermarks->First; e;) {
    auto* item = static_cast<WatermarkRecord*>(GlobalLock(e));
    HGLOBAL next = item->Links.Next;
    const bool doomed = lstrcmpW(item->szText, u"Doomed") == 0;
    GlobalUnlock(e);
    if (doomed) DeleteBlockListItem(b->Watermarks, e);
    e = next;
  }
  SaveWatermarkList(a);
  SaveWatermarkList(b);
  std::vector<std::u16string> texts;
  for (const auto& [key, value] : FileSection()) texts.push_back(value.substr(value.find(u",,") + 2));
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"Old,,,3,0,0", u"Yours,,,3,0,0", u"Mine,,,3,0,0"}));
  EXPECT_NE(FileSection()[0].second.find(u"72,90,"), std::u16string::npos);
  // A sheet that adds the same text as the other sheet did gets the next free key.
  extra_.push_back(Context());
  SheetContext* c = extra_.back().get();
  ASSERT_EQ(LoadWatermarkList(c), 0);
  ASSERT_EQ(LoadWatermarkList(a), 0);
  WatermarkRecord t1 = {}, t2 = {};
  MakeDefaultWatermark(a, &t1);
  lstrcpyW(t1.szText, u"Same");
  t2 = t1;
  t2.wAngle = 10;
  ASSERT_EQ(StoreWatermark(a, &t1), 1);
  ASSERT_EQ(StoreWatermark(c, &t2), 1);
  EXPECT_EQ(lstrcmpW(t1.szKey, t2.szKey), 0);
  SaveWatermarkList(a);
  SaveWatermarkList(c);
  EXPECT_EQ(FileSection().size(), 5u);
}

// A section longer than any fixed key list, with a key too long to be a watermark's (another
// program's): a save keeps every line it did not load and rewrites the section once.
TEST_F(WatermarkTest, SaveKeepsEveryKeyOfALongSectionAndKeysItDoesNotUse) {
  OfferJobInfo(false, false);
  std::u16string lines;
  for (int i = 0; i < 1201; ++i) {
    std::string key = "W" + std::to_string(1000000 + i);
    lines += std::u16string(key.begin(), key.end()) + u"=72,0,0,0,0,400,0,0,Arial,,Kept,,,3,0,0";
    lines.push_back(0);
  }
  const std::u16string foreign = u"AnotherProgramsLongKeyName";
  lines += foreign + u"=its own value";
  lines.push_back(0);
  ASSERT_TRUE(WritePrivateProfileSectionW(kSection, lines.c_str(), ini_.c_str()));
  ASSERT_EQ(LoadWatermarkList(ctx_.get()), 0);
  WatermarkRecord r = {};
  MakeDefaultWatermark(ctx_.get(), &r);
  lstrcpyW(r.szText, u"Mine");
  ASSERT_EQ(StoreWatermark(ctx_.get(), &r), 1);
  SaveWatermarkList(ctx_.get());
  std::vector<WCHAR> keys(1 << 16);
  const DWORD n = GetPrivateProfileStringW(kSection, nullptr, u"", keys.data(), DWORD(keys.size()), ini_.c_str());
  ASSERT_LT(n + 2, keys.size());
  int count = 0;
  bool foreignKept = false;
  for (const WCHAR* key = keys.data(); *key; key += lstrlenW(key) + 1) {
    ++count;
    foreignKept = foreignKept || foreign == key;
  }
  EXPECT_EQ(count, 1201 + 1 + 1);
  EXPECT_TRUE(foreignKept);
  WCHAR value[64] = {};
  GetPrivateProfileStringW(kSection, foreign.c_str(), u"", value, 64, ini_.c_str());
  EXPECT_EQ(std::u16string(value), u"its own value");
  GetPrivateProfileStringW(kSection, u"W1001200", u"", value, 64, ini_.c_str());
  EXPECT_NE(std::u16string(value).find(u"Kept"), std::u16string::npos) << "the last key of the long list";
}

// A sheet elsewhere holding the sections' lock delays a load by the lock's time-out at most: the
// load then reads the file as it stands, and a save gives up and writes nothing.
TEST_F(WatermarkTest, ALockHeldElsewhereDelaysLoadsAndSavesBoundedly) {
  OfferJobInfo(false, false);
  WriteSection({{u"W0000100", u"72,0,0,0,0,400,0,0,Arial,,Kept,,,3,0,0"}});
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr), release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"ZrkvSharedIniSections");
    SetEvent(held);
    WaitForSingleObject(release, INFINITE);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  WaitForSingleObject(held, INFINITE);
  ZrkvUseManualClock(1000);
  // Runs call under the held lock; true when it came back once the clock passed the time-out.
  auto returnsAfterTheTimeOut = [](std::function<void()> call) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([call, done] {
      call();
      *done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (ZrkvTimedWaiterCount() == 0 && !*done && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ZrkvAdvanceClock(30000);
    while (!*done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool finished = *done;
    if (finished) t.join();
    else t.detach();  // a wait without end would otherwise hold the test here for good
    return finished;
  };
  int loaded = -1;
  EXPECT_TRUE(returnsAfterTheTimeOut([&] { loaded = LoadWatermarkList(ctx_.get()); }));
  const Section before = FileSection();
  bool saved = returnsAfterTheTimeOut([&] { SaveWatermarkList(ctx_.get()); });
  EXPECT_TRUE(saved);
  EXPECT_EQ(FileSection(), before);
  SetEvent(release);
  holder.join();
  ZrkvUseRealClock();
  EXPECT_EQ(loaded, 0);
  auto list = List(ctx_.get());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::u16string(list[1].szText), u"Kept");
  CloseHandle(held);
  CloseHandle(release);
}

TEST_F(WatermarkTest, CustomColoursRoundTripAndKeepAnotherProcesssChanges) {
  WritePrivateProfileStringW(u"Custom Colors", nullptr, nullptr, ini_.c_str());
  WritePrivateProfileStringW(u"Custom Colors", u"Color0", u"1,2,3", ini_.c_str());
  WritePrivateProfileStringW(u"Custom Colors", u"Color1", u"256,511,-1", ini_.c_str());
  LoadCustomColors();
  COLORREF* colors = WatermarkCustomColors();
  EXPECT_EQ(colors[0], RGB(1, 2, 3));
  EXPECT_EQ(colors[1], RGB(0, 255, 255));
  colors[2] = RGB(9, 8, 7);
  // Meanwhile another process stores its sixteen, with a colour 3 of its own.
  for (int i = 2; i < 16; ++i)
    WritePrivateProfileStringW(u"Custom Colors", (u"Color" + Digits(i)).c_str(), i == 3 ? u"4,5,6" : u"192,192,192",
                               ini_.c_str());
  SaveCustomColors();
  WCHAR value[64];
  const struct {
    const char16_t* key;
    const char16_t* value;
  } expected[] = {{u"Color0", u"1,2,3"}, {u"Color2", u"9,8,7"}, {u"Color3", u"4,5,6"}, {u"Color15", u"192,192,192"}};
  for (const auto& e : expected) {
    GetPrivateProfileStringW(u"Custom Colors", e.key, u"", value, 64, ini_.c_str());
    EXPECT_EQ(std::u16string(value), e.value) << std::string(e.key, e.key + lstrlenW(e.key));
  }
}

// New, then Cancel in the list dialog: the file, the list and the devmode are as they were.
// New, then OK: the definition is stored, chosen, and written into the devmode.
TEST_F(WatermarkTest, NewThenCancelLeavesTheFileAndDevmodeNewThenOkStoresAndChooses) {
  OfferJobInfo(false, false);
  WriteSection({{u"W0000100", u"72,0,0,0,0,400,0,0,Arial,,Old,,,3,0,0"}});
  ASSERT_EQ(LoadWatermarkList(ctx_.get()), 0);
  // The saved-settings list writes its own section the first time it is shown.
  RunList([](HWND dialog) { ZrkvUserCancel(dialog); });
  const std::string before = IniBytes();
  const DriverDevmode devmode = ctx_->Working;
  auto typeText = [](HWND editor) {
    ZrkvUserType(editor, IDC_WMK_TEXT, u"NEU,X");  // the comma is refused
    ZrkvUserOk(editor);
  };
  EXPECT_EQ(RunList(
                [](HWND dialog) {
                  ZrkvUserClick(dialog, IDC_WMK_FIRST_PAGE);
                  ZrkvUserClick(dialog, 21);
                  ZrkvUserClick(dialog, IDC_WMK_NEW);
                  EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_WMK_LIST, LB_GETCOUNT, 0, 0), 3);
                  ZrkvUserCancel(dialog);
                },
                typeText),
            IDCANCEL);
  EXPECT_EQ(IniBytes(), before);
  EXPECT_EQ(memcmp(&devmode, &ctx_->Working, sizeof devmode), 0);
  EXPECT_EQ(List(ctx_.get()).size(), 2u);

  EXPECT_EQ(RunList(
                [](HWND dialog) {
                  ZrkvUserClick(dialog, IDC_WMK_NEW);
                  ZrkvUserOk(dialog);
                },
                typeText),
            IDOK);
  const Section saved = FileSection();
  ASSERT_EQ(saved.size(), 2u);
  const DWORD sum = u'N' + u'E' + u'U' + u'X';
  EXPECT_EQ(saved[1].first, u"W0000" + Digits(sum));
  const DriverPrivate& p = ctx_->Working.priv;
  EXPECT_EQ(p.WatermarkFlags & 0x1, 1);
  EXPECT_EQ(std::u16string(p.WatermarkKey), saved[1].first);
  EXPECT_EQ(std::u16string(p.WatermarkText), u"NEUX");
  EXPECT_EQ(p.WatermarkSize, defaults_->UDwFontSize);
  // Choosing the none entry clears the watermark bit again.
  EXPECT_EQ(RunList([](HWND dialog) {
              ZrkvUserSelect(dialog, IDC_WMK_LIST, 0);
              EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDC_WMK_EDIT)));
              ZrkvUserOk(dialog);
            }),
            IDOK);
  EXPECT_EQ(p.WatermarkFlags & 0x1, 0);
}

// The offsets belong to the offset choice: centred, every offset control is greyed; chosen, they
// take what is typed, and a typed 0 does not grey the field being typed into.
TEST_F(WatermarkTest, EditorOffsetsAreUsableOnlyWithTheOffsetChoice) {
  OfferJobInfo(false, false);
  WriteSection({{u"W0000100", u"72,0,0,0,0,400,0,0,Arial,,Centred,,,3,0,0"},
                {u"W0000200", u"72,0,0,30,40,400,0,0,Arial,,Moved,,,3,0,0"}});
  ASSERT_EQ(LoadWatermarkList(ctx_.get()), 0);
  static constexpr int kControls[] = {IDC_WMK_X_LABEL, IDC_WMK_X,     IDC_WMK_X_SPIN, IDC_WMK_X_BAR,
                                      IDC_WMK_Y_LABEL, IDC_WMK_Y,     IDC_WMK_Y_SPIN, IDC_WMK_Y_BAR};
  // The offset controls that are enabled now.
  static auto enabled = [](HWND editor) {
    std::vector<int> ids;
    for (int id : kControls)
      if (IsWindowEnabled(GetDlgItem(editor, id))) ids.push_back(id);
    return ids;
  };
  const std::vector<int> all(std::begin(kControls), std::end(kControls));
  struct Seen {
    std::vector<int> opened, centred, chosen, typed, again;
    bool typedIntoCentred = true;
  };
  for (int entry : {1, 2}) {
    SCOPED_TRACE(entry);
    Seen seen;
    EXPECT_EQ(RunList(
                  [entry](HWND dialog) {
                    ZrkvUserSelect(dialog, IDC_WMK_LIST, entry);
                    ZrkvUserClick(dialog, IDC_WMK_EDIT);
                    ZrkvUserOk(dialog);
                  },
                  [&](HWND editor) {
                    seen.opened = enabled(editor);
                    ZrkvUserClick(editor, IDC_WMK_CENTER);
                    seen.centred = enabled(editor);
                    seen.typedIntoCentred = ZrkvUserType(editor, IDC_WMK_X, u"5") != FALSE;
                    ZrkvUserClick(editor, IDC_WMK_OFFSET);
                    seen.chosen = enabled(editor);
                    SendDlgItemMessageW(editor, IDC_WMK_X, EM_SETSEL, 0, -1);
                    ZrkvUserType(editor, IDC_WMK_X, u"0");
                    seen.typed = enabled(editor);
                    SendDlgItemMessageW(editor, IDC_WMK_Y, EM_SETSEL, 0, -1);
                    ZrkvUserType(editor, IDC_WMK_Y, u"25");
                    ZrkvUserOk(editor);
                  }),
              IDOK);
    EXPECT_EQ(seen.opened, entry == 1 ? std::vector<int>{} : all) << "as the stored offsets say";
    EXPECT_EQ(seen.centred, std::vector<int>{});
    EXPECT_FALSE(seen.typedIntoCentred);
    EXPECT_EQ(seen.chosen, all);
    EXPECT_EQ(seen.typed, all);
    EXPECT_EQ(ctx_->Working.priv.WatermarkX, 0);
    EXPECT_EQ(ctx_->Working.priv.WatermarkY, 25);
  }
}

// Placement 7 repeats the text over the page: the frame goes, the offsets grey out. The last job
// detail of a job-information watermark cannot be switched off.
TEST_F(WatermarkTest, EditorPlacementSevenAndTheLastJobDetail) {
  OfferJobInfo(true, false);
  WriteSection({{u"W0000100", u"72,0,0,30,40,400,0,0,Arial,,Old,,,3,2,0"}});
  ASSERT_EQ(LoadWatermarkList(ctx_.get()), 0);
  ctx_->Working.priv.WatermarkFlags |= 1;
  lstrcpyW(ctx_->Working.priv.WatermarkKey, u"W0000100");
  EXPECT_EQ(RunList(
                [](HWND dialog) {
                  ZrkvUserClick(dialog, IDC_WMK_EDIT);
                  ZrkvUserOk(dialog);
                },
                [](HWND editor) {
                  ASSERT_EQ(SendDlgItemMessageW(editor, IDC_WMK_PLACEMENT, CB_GETCOUNT, 0, 0), 8);
                  ZrkvUserSelect(editor, IDC_WMK_PLACEMENT, 7);
                  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(editor, IDC_WMK_X)));
                  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(editor, IDC_WMK_Y_SPIN)));
                  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(editor, IDC_WMK_FRAME_NONE + 2)));
                  EXPECT_EQ(IsDlgButtonChecked(editor, IDC_WMK_FRAME_NONE), BST_CHECKED);
                  ZrkvUserOk(editor);
                }),
            IDOK);
  std::u16string edited;
  for (const auto& [key, value] : FileSection())
    if (key == u"W0000100") edited = value;
  EXPECT_EQ(edited, u"72,0,0,0,0,400,0,0,Arial,,Old,,,7,0,0");
  EXPECT_EQ(ctx_->Working.priv.WatermarkBasePos, 7);
  EXPECT_EQ(ctx_->Working.priv.WatermarkTrim, 0);

  // The built-in job information (entry 1) with details 1, 2 and 3: turning all off keeps 3.
  EXPECT_EQ(RunList(
                [](HWND dialog) {
                  ZrkvUserSelect(dialog, IDC_WMK_LIST, 1);
                  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDC_WMK_DELETE)));
                  ZrkvUserClick(dialog, IDC_WMK_EDIT);
                  ZrkvUserOk(dialog);
                },
                [](HWND editor) {
                  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(editor, IDC_WMK_TEXT)));
                  for (int id : {IDC_WMK_JOB_FIRST, IDC_WMK_JOB_FIRST + 1, IDC_WMK_JOB_FIRST + 2}) ZrkvUserClick(editor, id);
                  EXPECT_EQ(IsDlgButtonChecked(editor, IDC_WMK_JOB_FIRST + 2), BST_CHECKED);
                  ZrkvUserOk(editor);
                }),
            IDOK);
  EXPECT_EQ(ctx_->Working.priv.WatermarkJobInfo, SHORT(WATERMARK_JOB_BUILT_IN | 0x4));
}

struct PreviewMessages {
  std::vector<MSG> all;
  const MSG* Last(UINT message) const {
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->message == message) return &*it;
    return nullptr;
  }
};

// What the preview is told of the paper: the size and the printable origin in points, from
// the paper table for a table paper, from the devmode for a user paper, turned for landscape.
TEST_F(WatermarkTest, PreviewGetsThePaperInPoints) {
  OfferJobInfo(false, false);
  WriteSection({});
  ASSERT_EQ(LoadWatermarkList(ctx_.get()), 0);
  const UserPaperRow rows[1] = {{300, u"Inside", 2100, 2970, 0, 0}};
  HGLOBAL block = GlobalAlloc(GHND, sizeof(UserPaperHeader) + sizeof rows);
  auto* bytes = static_cast<BYTE*>(GlobalLock(block));
  const UserPaperHeader header = {300, 1, 1};
  memcpy(bytes, &header, sizeof header);
  memcpy(bytes + sizeof header, rows, sizeof rows);
  GlobalUnlock(block);
  if (HGLOBAL old = SetUserPaperTable(block)) GlobalFree(old);

  const PaperTableEntry& a4 = GetCommonTables()->Paper[GetPaperTableRow(&ctx_->Info, FindPaperRow(&ctx_->Info, 9))];
  ASSERT_EQ(a4.Width, 2480);
  const PaperTableEntry& custom =
      GetCommonTables()->Paper[GetPaperTableRow(&ctx_->Info, FindPaperRow(&ctx_->Info, 256))];
  const struct {
    const char* what;
    SHORT paper;
    SHORT orientation;
    WORD width, length, originX, originY;
  } cases[] = {
      {"A4", 9, DMORIENT_PORTRAIT, 595, 842, WORD(MulDiv(a4.PortraitArea[2], 72, 300)),
       WORD(MulDiv(a4.PortraitArea[3], 72, 300))},
      {"A4 landscape", 9, DMORIENT_LANDSCAPE, 842, 595, WORD(MulDiv(a4.LandscapeArea[3], 72, 300)),
       WORD(MulDiv(a4.LandscapeArea[2], 72, 300))},
      {"user paper", 300, DMORIENT_PORTRAIT, 1000, 2000, WORD(MulDiv(custom.PortraitArea[2], 72, 300)),
       WORD(MulDiv(custom.PortraitArea[3], 72, 300))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ctx_->Working.dm.dmPaperSize = c.paper;
    ctx_->Working.dm.dmOrientation = c.orientation;
    ctx_->Working.dm.dmPaperWidth = 3528;   // 1000 points in 0.1 mm
    ctx_->Working.dm.dmPaperLength = 7056;  // 2000 points
    PreviewMessages seen;
    RunList([&](HWND dialog) {
      HWND preview = GetDlgItem(dialog, IDC_WMK_PREVIEW);
      ZrkvUserClearRecords();
      ZrkvUserRecordMessages(preview, TRUE);
      ZrkvUserSelect(dialog, IDC_WMK_LIST, 0);
      for (DWORD i = 0; i < ZrkvUserRecordedMessageCount(); ++i) {
        MSG m;
        if (ZrkvUserGetRecordedMessage(i, &m)) seen.all.push_back(m);
      }
      ZrkvUserRecordMessages(preview, FALSE);
      ZrkvUserCancel(dialog);
    });
    const MSG* size = seen.Last(WPCM_SETPAPERSIZE);
    const MSG* origin = seen.Last(WPCM_SETPRINTORIGIN);
    const MSG* offset = seen.Last(WPCM_SETDEFAULTOFFSET);
    ASSERT_TRUE(size && origin && offset);
    EXPECT_EQ(LOWORD(size->lParam), c.width);
    EXPECT_EQ(HIWORD(size->lParam), c.length);
    EXPECT_EQ(LOWORD(origin->lParam), c.originX);
    EXPECT_EQ(HIWORD(origin->lParam), c.originY);
    EXPECT_EQ(LOWORD(offset->lParam), WORD(MulDiv(defaults_->UDWM_XOffset, 72, 300)));
    const MSG* angle = seen.Last(WPCM_SETANGLE);
    ASSERT_TRUE(angle);
    const SHORT expectedAngle = defaults_->UDwAngle < 0 ? SHORT(defaults_->UDwAngle + 360) : defaults_->UDwAngle;
    EXPECT_EQ(LOWORD(angle->lParam), WORD(expectedAngle));
  }
}


// A full list refuses New with its warning and opens no editor; the up-down arrows wrap at the
// ends of their range, and a font chosen in the font dialog comes back clamped to 600 points.
TEST_F(WatermarkTest, FullListRefusesNewAndTheEditorsNumbersWrap) {
  OfferJobInfo(false, false);
  Section file;
  for (int i = 0; i < 16; ++i)
    file.emplace_back(u"W20000" + Digits(10 + i), u"600,-180,0,0,0,400,0,0,Arial,,Full " + Digits(i) + u",,,3,0,0");
  WriteSection(file);
  ASSERT_EQ(LoadWatermarkList(ctx_.get()), 0);
  int editors = 0;
  EXPECT_EQ(RunList(
                [](HWND dialog) {
                  ZrkvUserClearRecords();
                  ZrkvUserClick(dialog, IDC_WMK_NEW);
                  ASSERT_EQ(ZrkvUserCallCount(u"MessageBoxW"), 1u);
                  ZRKV_USER_CALL call{};
                  ASSERT_TRUE(ZrkvUserGetCall(u"MessageBoxW", 0, &call));
                  EXPECT_EQ(std::u16string(call.Text), u"No more than 16 watermarks can be defined.");
                  ZrkvUserSelect(dialog, IDC_WMK_LIST, 1);
                  ZrkvUserClick(dialog, IDC_WMK_EDIT);
                  ZrkvUserOk(dialog);
                },
                [&](HWND editor) {
                  ++editors;
                  ZrkvUserSpin(editor, IDC_WMK_SIZE_SPIN, 1);    // 600 -> 1
                  ZrkvUserSpin(editor, IDC_WMK_ANGLE_SPIN, -1);  // -180 -> 180
                  ZrkvUserClick(editor, IDC_WMK_OFFSET);
                  ZrkvUserSpin(editor, IDC_WMK_X_SPIN, -1);      // 0 -> -1
                  EXPECT_EQ(GetDlgItemInt(editor, IDC_WMK_SIZE, nullptr, TRUE), 1u);
                  EXPECT_EQ(int(GetDlgItemInt(editor, IDC_WMK_ANGLE, nullptr, TRUE)), 180);
                  LOGFONTW font{};
                  lstrcpyW(font.lfFaceName, u"DejaVu Serif");
                  font.lfWeight = FW_BOLD;
                  ZrkvUserQueueFontChoice(&font, 7200);
                  ZrkvUserClick(editor, IDC_WMK_FONT);
                  ZRKV_USER_CALL call{};
                  ASSERT_TRUE(ZrkvUserGetCall(u"ChooseFontW", 0, &call));
                  EXPECT_EQ(call.Values[0], ULONG_PTR(0x40043));
                  EXPECT_EQ(GetDlgItemInt(editor, IDC_WMK_SIZE, nullptr, TRUE), 600u);
                  ZrkvUserOk(editor);
                }),
            IDOK);
  EXPECT_EQ(editors, 1);
  const DriverPrivate& p = ctx_->Working.priv;
  EXPECT_EQ(p.WatermarkSize, 600);
  EXPECT_EQ(p.WatermarkAngle, 180);
  EXPECT_EQ(p.WatermarkX, -1);
  EXPECT_EQ(std::u16string(p.WatermarkFont), u"DejaVu Serif");
  EXPECT_EQ(p.WatermarkWeight, FW_BOLD);
}

// Every caption of both dialogs fits its control in both languages. With ZRKV_TEST_PICTURES
// naming a folder, a picture of each is left there to look at.
TEST_F(WatermarkTest, CaptionsFitInBothLanguages) {
  OfferJobInfo(false, false);
  WriteSection({{u"W0000100", u"72,30,255,0,0,700,0,0,DejaVu Sans,,Confidential,,,3,2,0"}});
  ASSERT_EQ(LoadWatermarkList(ctx_.get()), 0);
  ctx_->Working.priv.WatermarkFlags |= 1;
  lstrcpyW(ctx_->Working.priv.WatermarkKey, u"W0000100");
  for (const char* language : {"ENU", "DEU"}) {
    SCOPED_TRACE(language);
    const std::string code(language);
    const std::u16string wide(code.begin(), code.end());
    HMODULE strings = LoadResourceModule((std::u16string(kDriverPath) + u"ZRKVS" + wide + u".DLL").c_str());
    HMODULE dialogs = LoadResourceModule((std::u16string(kDriverPath) + u"ZRKVR" + wide + u".DLL").c_str());
    ASSERT_NE(strings, nullptr);
    ASSERT_NE(dialogs, nullptr);
    ctx_->StringModule = strings;
    ctx_->DialogModule = dialogs;
    auto check = [code](HWND dialog, const char* name) {
      WCHAR report[2048] = {};
      EXPECT_EQ(ZrkvUserClipReport(dialog, report, 2048), 0u) << name << ": " << std::string(report, report + lstrlenW(report));
      if (const char* folder = std::getenv("ZRKV_TEST_PICTURES")) {
        ZrkvUserPaintWindow(dialog);
        EXPECT_TRUE(ZrkvSaveWindowPng(dialog, zrkv_test::Joined({folder, "/", name, "_", code, ".png"}).c_str()));
      }
    };
    std::swap(dialogs_, dialogs);
    RunList(
        [&](HWND dialog) {
          EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_WMK_LIST, LB_GETCOUNT, 0, 0), 2);
          EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_WMK_LIST, LB_GETCURSEL, 0, 0), 1);
          check(dialog, "watermark_list");
          ZrkvUserClick(dialog, IDC_WMK_EDIT);
          ZrkvUserCancel(dialog);
        },
        [&](HWND editor) {
          check(editor, "watermark_editor");
          ZrkvUserCancel(editor);
        });
    std::swap(dialogs_, dialogs);
    ctx_->StringModule = strings_;
    ctx_->DialogModule = dialogs_;
    FreeResourceModule(dialogs);
    FreeResourceModule(strings);
  }
}


// A key written without '=' is listed by the profile functions like any other: a save keeps it
// where it stands, so the list reads back in the same order.
TEST_F(WatermarkTest, AKeyWithoutAValueKeepsItsPlaceAcrossASave) {
  root_.WriteFile("C/Windows/ZRKV.INI",
                  "[Watermark]\r\nW0000374=72,455,10,-10,700,1,0,Arial,,DRAFT,,,3,2,0\r\nW0000037\r\n"
                  "W0000375=72,300,0,0,400,0,0,Arial,,COPY,,,3,0,0\r\n");
  ini_ = u"C:\\Windows\\ZRKV.INI";
  SetSharedIniPath(ini_.c_str());
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, ini_.c_str());
  auto keys = [](SheetContext* c) {
    std::vector<std::u16string> out;
    for (auto& r : List(c)) out.emplace_back(reinterpret_cast<const char16_t*>(r.szKey));
    return out;
  };
  ASSERT_EQ(LoadWatermarkList(ctx_.get()), 0);
  const std::vector<std::u16string> before = keys(ctx_.get());
  SaveWatermarkList(ctx_.get());
  ASSERT_EQ(LoadWatermarkList(ctx_.get()), 0);
  EXPECT_EQ(keys(ctx_.get()), before) << IniBytes();
}

}  // namespace
}  // namespace ui_test
