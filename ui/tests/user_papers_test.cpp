// The user-defined paper editor driven through its template as a user would, and its save read
// back from ZRKV.INI byte for byte and from the process's table; a second process of the same
// root saves in between where the save must keep that process's papers.
#include "user_papers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "default_devmode.h"
#include "interface_fixture.h"
#include "interface_module.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "resource_modules.h"
#include "setting_paths.h"
#include "user_paper_table.h"

namespace {

using ui_test::InterfaceFixture;
using ui_test::kColorModel;
using ui_test::ReadHostFile;
using ui_test::W;

// It ends in a backslash, so a module's file name is appended directly.
constexpr const char16_t* kDriverPath = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
// The same file as the C:\ProgramData path given to SetSharedIniPath in SetUp, seen from the host
// side of the temporary root. Change both together, or WriteSection fills a file that the code
// under test does not read.
constexpr const char* kIniHostPath = "C/ProgramData/ZRKV/ZRKV.INI";

// The queued callback is a plain function pointer and cannot carry captures, so the test's lambda
// waits here. Edit and Save set it; it stays set until the next call or TearDown.
std::function<void(HWND)> g_script;
void CALLBACK RunScript(HWND dialog, LPARAM) {
  if (g_script) g_script(dialog);
}

// LB_GETTEXT takes no buffer size, so the 128 characters must exceed the longest line. A bad index
// leaves the zeroed buffer alone and gives an empty string.
std::u16string ItemText(HWND dialog, int index) {
  WCHAR text[128] = {};
  SendDlgItemMessageW(dialog, IDC_UDEF_LIST, LB_GETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text));
  return text;
}
std::vector<std::u16string> Lines(HWND dialog) {
  std::vector<std::u16string> lines;
  const int n = int(SendDlgItemMessageW(dialog, IDC_UDEF_LIST, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) lines.push_back(ItemText(dialog, i));
  return lines;
}
std::u16string Field(HWND dialog, int id) {
  WCHAR text[64] = {};
  GetDlgItemTextW(dialog, id, text, 64);
  return text;
}
// The field is emptied first so that the typed characters do not join the old text. Typing is used
// for the new text because it goes through the edit as a user's keys would.
void Retype(HWND dialog, int id, const char16_t* text) {
  SetDlgItemTextW(dialog, id, u"");
  ZrkvUserType(dialog, id, text);
}
// Types a paper (of the paper kind) into the fields (unit first, so that the sizes are read in it) and adds it.
bool AddPaper(HWND dialog, const char16_t* name, const char16_t* width, const char16_t* length, bool inches = false) {
  // Switching the unit converts whatever sizes the fields hold, so a click after typing would
  // alter them: 210.0 mm goes to 8.27 in and comes back as 210.1 mm.
  ZrkvUserClick(dialog, inches ? IDC_UDEF_INCH : IDC_UDEF_MM);
  ZrkvUserClick(dialog, IDC_UDEF_PAPER);
  Retype(dialog, IDC_UDEF_NAME, name);
  Retype(dialog, IDC_UDEF_WIDTH, width);
  Retype(dialog, IDC_UDEF_LENGTH, length);
  // The result tells whether the button could be clicked, not whether the paper was accepted: a
  // full list refuses the paper with a message and this is still true. Check Lines or Messages for
  // the outcome.
  return ZrkvUserClick(dialog, IDC_UDEF_ADD);
}

// Each test gets a context for the color model, with default settings and English resources. It
// usually seeds the section with WriteSection, runs a script inside the modal editor through Edit
// or Save, then compares the file, the table and the message boxes.
class UserPapersTest : public InterfaceFixture {
 protected:
  void SetUp() override {
    InterfaceFixture::SetUp();
    SetSettingsModule(module_);
    SetInterfaceMajorVersion(10);
    SetSharedIniPath(u"C:\\ProgramData\\ZRKV\\ZRKV.INI");
    strings_ = LoadResourceModule((std::u16string(kDriverPath) + u"ZRKVSENU.DLL").c_str());
    dialogs_ = LoadResourceModule((std::u16string(kDriverPath) + u"ZRKVRENU.DLL").c_str());
    ASSERT_NE(strings_, nullptr);
    ASSERT_NE(dialogs_, nullptr);
    // The model data must be loaded before the lookup below, which has to find this model's
    // printer information.
    LoadModelData(W(kColorModel), nullptr, TRUE);
    const PrinterInfo* info = FindPrinterInfo(W(kColorModel));
    ASSERT_NE(info, nullptr);
    ctx_ = std::make_unique<SheetContext>();
    // A copy, so a test may change the model's limits or paper count for its own context without
    // touching the shared data.
    ctx_->Info = *info;
    ASSERT_EQ(BuildDefaultDevmode(&ctx_->Working, &ctx_->Info, W(kColorModel), W(kColorModel)), 1);
    // Current and Private point into the context's own Working member. Copying the context would
    // leave them aimed at the old object; the heap allocation keeps its address fixed.
    ctx_->Current = &ctx_->Working;
    ctx_->Private = &ctx_->Working.priv;
    ctx_->StringModule = strings_;
    ctx_->DialogModule = dialogs_;
  }
  // Undoes SetUp in roughly reverse order. The script goes first because its captures refer to
  // locals of a test that has ended, and the base fixture goes last.
  void TearDown() override {
    g_script = nullptr;
    // An editor run through Edit leaves its pending, deleted and result lists behind, since no
    // save follows to free them. Without this call they would leak into the next test.
    FreeUserPaperWork();
    // The setter hands back the previous block and with it the duty to free it. Detaching it
    // before freeing means the process never holds a dead handle.
    if (HGLOBAL old = SetUserPaperTable(nullptr)) GlobalFree(old);
    FreeResourceModule(dialogs_);
    FreeResourceModule(strings_);
    SetSharedIniPath(nullptr);
    SetSettingsModule(nullptr);
    ZrkvResetSystemSettings();
    InterfaceFixture::TearDown();
  }

  // The section as the file holds it, and the process's table built from it.
  void WriteSection(const std::string& lines) {
    root_.WriteFile(kIniHostPath, "[UserDefPaper]\r\n" + lines);
    // With all names null this call flushes the profile cache. The file was just written without
    // the profile functions, so a cached older section could otherwise be read.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, SharedIniPath());
    // The table is rebuilt from the new section, so that the editor starts with the same papers as
    // the file.
    if (HGLOBAL old = SetUserPaperTable(nullptr)) GlobalFree(old);
    CreateUserPaperTable();
  }
  std::string Ini() { return root_.ReadFile(kIniHostPath); }

  // Runs the editor alone: nothing is written to the INI file, and the working lists can still be
  // inspected afterwards. The result is the dialog's, IDOK or IDCANCEL.
  INT_PTR Edit(std::function<void(HWND)> script) {
    g_script = std::move(script);
    // Queued before the dialog opens, because the modal call does not return until the script
    // closes it. Each script therefore has to end in ZrkvUserOk or ZrkvUserCancel.
    ZrkvUserQueueScript(RunScript, 0);
    return ResourceDialogBox(nullptr, dialogs_, IDD_USER_PAPER_EDITOR, nullptr, DialogDm_UdefPaper,
                             reinterpret_cast<LPARAM>(ctx_.get()));
  }
  // Runs the whole save, which opens the editor itself. TRUE means the section was written; a
  // cancelled editor gives FALSE and leaves the file as it was.
  BOOL Save(std::function<void(HWND)> script) {
    g_script = std::move(script);
    ZrkvUserQueueScript(RunScript, 0);
    return SaveUserPapers(nullptr, ctx_.get());
  }

  std::vector<UserPaperRow> Table() { return SnapshotUserPapers(); }
  UserPaperHeader Header() {
    // Stays all zero when there is no table to lock.
    UserPaperHeader h{};
    if (auto* p = static_cast<const UserPaperHeader*>(GlobalLock(GetUserPaperTable()))) {
      h = *p;
      GlobalUnlock(GetUserPaperTable());
    }
    return h;
  }
  // The texts of the message boxes shown since the last call.
  std::vector<std::u16string> Messages() {
    std::vector<std::u16string> texts;
    ZRKV_USER_CALL call;
    for (DWORD i = 0; ZrkvUserGetCall(u"MessageBoxW", i, &call); ++i) texts.push_back(call.Text);
    // Clears the records of all calls, not just message boxes, so the next call reports only what
    // came later. Tests also call this function simply to discard earlier messages.
    ZrkvUserClearRecords();
    return texts;
  }
  std::u16string Text(UINT id) {
    WCHAR text[512] = {};
    LoadResourceString(strings_, id, text, 512);
    return text;
  }

  // Both modules are loaded for each test and lent to the context, so they must outlive any dialog
  // that uses it.
  HMODULE strings_ = nullptr;
  HMODULE dialogs_ = nullptr;
  std::unique_ptr<SheetContext> ctx_;
};

// A row is name, width, length, kind and unit, with sizes in tenths of a millimetre whatever the
// unit: Card's 1000 by 1500 shows as 100.0 x 150.0mm. Huge, at 900 mm a side, exceeds the model's
// limits and stands for a stored paper that the editor hides.
constexpr const char* kThreePapers =
    "numDefine=3\r\nUpdateNo=4\r\nPaperEntry=277,278,279,\r\n"
    "Paper277=Card,1000,1500,0,0\r\nPaper278=Huge,9000,9000,0,0\r\nPaper279=Note,1200,1800,1,0\r\n";

TEST_F(UserPapersTest, SaveWritesTheSectionAndSwapsTheTable) {
  WriteSection(kThreePapers);
  // Delete asks for confirmation. The answer is queued beforehand because the script cannot act
  // while the message box is open.
  ZrkvUserQueueMessageBoxAnswer(IDYES);
  EXPECT_TRUE(Save([&](HWND d) {
    // The paper outside the model's limits is not listed.
    EXPECT_EQ(Lines(d), (std::vector<std::u16string>{u"Card 100.0 x 150.0mm", u"Note 120.0 x 180.0mm"}));
    EXPECT_EQ(Field(d, IDC_UDEF_NAME), u"Card");
    EXPECT_TRUE(ZrkvUserClick(d, IDC_UDEF_DELETE));
    EXPECT_EQ(Field(d, IDC_UDEF_NAME), u"Note");
    EXPECT_TRUE(AddPaper(d, u"Letter8", u"8.50", u"11.00", true));
    EXPECT_EQ(Lines(d), (std::vector<std::u16string>{u"Note 120.0 x 180.0mm", u"Letter8 8.50 x 11.00in"}));
    EXPECT_EQ(Field(d, IDC_UDEF_WIDTH), u"8.50");
    EXPECT_EQ(Field(d, IDC_UDEF_LENGTH), u"11.00");
    UserPaperRow added{};
    ASSERT_EQ(FindPendingUserPaper(&added, -1), 0) << "the first slot's provisional ID is ~0";
    // An inch is 254 tenths of a millimetre: 8.50 x 254 = 2159 and 11.00 x 254 = 2794. Unit 1
    // merely records that the paper is shown in inches.
    EXPECT_EQ(added.Width, 2159);
    EXPECT_EQ(added.Length, 2794);
    EXPECT_EQ(added.Unit, 1);
    ZrkvUserOk(d);
  }));
  // Listed papers in list order, the new one with the next ID, the hidden one at the end; the
  // deleted key is kept empty.
  EXPECT_EQ(Ini(),
            "[UserDefPaper]\r\nnumDefine=3\r\nUpdateNo=5\r\nPaperEntry=279,280,278,\r\nPaper277=\r\n"
            "Paper278=Huge,9000,9000,0,0\r\nPaper279=Note,1200,1800,1,0\r\nPaper280=Letter8,2159,2794,0,1\r\n");
  // The table keeps the order of PaperEntry, not the numeric order, so 278 comes last.
  std::vector<SHORT> ids;
  for (const UserPaperRow& row : Table()) ids.push_back(row.PaperId);
  EXPECT_EQ(ids, (std::vector<SHORT>{279, 280, 278}));
  EXPECT_EQ(Header().UpdateNo, 5);
  EXPECT_EQ(Header().HighestId, 280);
  EXPECT_EQ(LONG(UserPaperResultCount()), -1) << "the working lists are freed";

  // Deleting only: one paper less; Cancel saves nothing.
  ZrkvUserQueueMessageBoxAnswer(IDYES);
  EXPECT_TRUE(Save([&](HWND d) {
    ZrkvUserSelect(d, IDC_UDEF_LIST, 1);
    EXPECT_TRUE(ZrkvUserClick(d, IDC_UDEF_DELETE));
    ZrkvUserOk(d);
  }));
  // The entry list loses 280, while the key of 277, deleted in the earlier save, is still there
  // and empty.
  EXPECT_NE(Ini().find("numDefine=2\r\nUpdateNo=6\r\nPaperEntry=279,278,\r\nPaper277=\r\n"), std::string::npos) << Ini();
  EXPECT_NE(Ini().find("Paper280=\r\n"), std::string::npos);
  const std::string before = Ini();
  EXPECT_FALSE(Save([&](HWND d) {
    AddPaper(d, u"Gone", u"100.0", u"200.0");
    ZrkvUserCancel(d);
  }));
  EXPECT_EQ(Ini(), before);
}

// More papers than any fixed cap once held: a save keeps every one it did not delete.
TEST_F(UserPapersTest, ASaveKeepsElevenHundredPapers) {
  std::string list, papers;
  for (int id = 277; id < 277 + 1100; ++id) {
    list += std::to_string(id) + ",";
    papers += "Paper" + std::to_string(id) + "=P" + std::to_string(id) + ",1000,1500,0,0\r\n";
  }
  WriteSection("numDefine=1100\r\nUpdateNo=1\r\nPaperEntry=" + list + "\r\n" + papers);
  ZrkvUserQueueMessageBoxAnswer(IDYES);
  EXPECT_TRUE(Save([&](HWND d) {
    // The editor lists the first papers only; the first one goes.
    EXPECT_TRUE(ZrkvUserClick(d, IDC_UDEF_DELETE));
    ZrkvUserOk(d);
  }));
  const std::string ini = Ini();
  EXPECT_NE(ini.find("numDefine=1099\r\n"), std::string::npos) << ini.substr(0, 200);
  EXPECT_NE(ini.find("PaperEntry=278,279,"), std::string::npos);
  // The last ID is 277 + 1099 = 1376.
  EXPECT_NE(ini.find("1374,1375,1376,\r\n"), std::string::npos) << "the papers after the thousandth";
  EXPECT_NE(ini.find("Paper1376=P1376,1000,1500,0,0\r\n"), std::string::npos);
  EXPECT_EQ(Table().size(), 1099u);
}

// The update number only has to change: at the largest number it starts again at 1.
TEST_F(UserPapersTest, UpdateNumberAtItsLargestStartsAgain) {
  WriteSection("numDefine=1\r\nUpdateNo=2147483647\r\nPaperEntry=277,\r\nPaper277=Card,1000,1500,0,0\r\n");
  ZrkvUserQueueMessageBoxAnswer(IDYES);
  EXPECT_TRUE(Save([&](HWND d) {
    EXPECT_TRUE(AddPaper(d, u"Wide", u"200.0", u"150.0"));
    ZrkvUserOk(d);
  }));
  EXPECT_NE(Ini().find("UpdateNo=1\r\n"), std::string::npos) << Ini();
  EXPECT_EQ(Header().UpdateNo, 1);
}

// In the first case 531 is the highest ID, so the first new paper gets 532 and the second falls
// back to 276, the lowest free one. In the second case 532 is already taken, so the search starts
// at 276 and then skips 277 to reach 278.
TEST_F(UserPapersTest, NewPapersTakeTheNextIdThenTheLowestFree) {
  const struct {
    const char* section;
    std::vector<SHORT> added;
  } cases[] = {
      {"numDefine=2\r\nPaperEntry=277,531,\r\nPaper277=A,1000,1500,0,0\r\nPaper531=B,1000,1500,0,0\r\n", {532, 276}},
      {"numDefine=2\r\nPaperEntry=277,532,\r\nPaper277=A,1000,1500,0,0\r\nPaper532=B,1000,1500,0,0\r\n", {276, 278}},
  };
  for (const auto& c : cases) {
    WriteSection(c.section);
    EXPECT_TRUE(Save([&](HWND d) {
      EXPECT_TRUE(AddPaper(d, u"New1", u"100.0", u"200.0"));
      EXPECT_TRUE(AddPaper(d, u"New2", u"110.0", u"210.0"));
      ZrkvUserOk(d);
    }));
    std::vector<SHORT> ids;
    for (const UserPaperRow& row : Table()) ids.push_back(row.PaperId);
    // Has to stop the test on a wrong count, since the next line steps two rows into the list.
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(std::vector<SHORT>(ids.begin() + 2, ids.end()), c.added);
  }
}

TEST_F(UserPapersTest, AnotherProcessSavingMeanwhileKeepsItsPapers) {
  WriteSection("numDefine=1\r\nUpdateNo=4\r\nPaperEntry=277,\r\nPaper277=Card,1000,1500,0,0\r\n");
  EXPECT_TRUE(Save([&](HWND d) {
    // Added before the other process saves, so the paper is pending here under a provisional ID
    // and its final number is still open.
    EXPECT_TRUE(AddPaper(d, u"Mine", u"100.0", u"200.0"));
    // Another user's process of the same root saves its own new paper, 278, the ID this
    // process would also choose.
    pid_t child = fork();
    if (child == 0) {
      // The child holds the named mutex across all its writes, so a process that takes the same
      // mutex cannot read a half-written section.
      HANDLE mutex = CreateMutexW(nullptr, FALSE, u"ZRKV user-defined papers");
      WaitForSingleObject(mutex, INFINITE);
      LPCWSTR ini = SharedIniPath();
      WritePrivateProfileStringW(u"UserDefPaper", u"Paper278", u"Theirs,1100,1600,0,0", ini);
      WritePrivateProfileStringW(u"UserDefPaper", u"PaperEntry", u"277,278,", ini);
      WritePrivateProfileStringW(u"UserDefPaper", u"numDefine", u"2", ini);
      WritePrivateProfileStringW(u"UserDefPaper", u"UpdateNo", u"5", ini);
      // Flushes the writes to the file before the mutex is released, so that its next holder reads
      // them.
      WritePrivateProfileStringW(nullptr, nullptr, nullptr, ini);
      ReleaseMutex(mutex);
      // Leaves without running destructors or exit handlers, which in the child would act on the
      // fixture and temporary root it shares with the parent.
      _exit(0);
    }
    // Starts as a failure, so that a waitpid that fails does not pass for a clean exit. Waiting
    // here puts the other save wholly before OK.
    int status = 1;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    ZrkvUserOk(d);
  }));
  EXPECT_EQ(Ini(),
            "[UserDefPaper]\r\nnumDefine=3\r\nUpdateNo=6\r\nPaperEntry=277,279,278,\r\nPaper277=Card,1000,1500,0,0\r\n"
            "Paper278=Theirs,1100,1600,0,0\r\nPaper279=Mine,1000,2000,0,0\r\n");
  EXPECT_EQ(Table().size(), 3u);
}

TEST_F(UserPapersTest, PapersBeyondTheListedSurvive) {
  std::string section = "numDefine=34\r\nPaperEntry=";
  for (int id = 277; id < 277 + 34; ++id) section += std::to_string(id) + ",";
  section += "\r\n";
  for (int id = 277; id < 277 + 34; ++id) section += "Paper" + std::to_string(id) + "=P" + std::to_string(id) + ",1000,1500,0,0\r\n";
  WriteSection(section);
  EXPECT_TRUE(Save([&](HWND d) {
    // The list takes 32 lines, so the papers 309 and 310 are stored but not shown.
    EXPECT_EQ(Lines(d).size(), 32u);
    EXPECT_TRUE(AddPaper(d, u"Extra", u"100.0", u"200.0"));
    EXPECT_EQ(Messages(), std::vector<std::u16string>{Text(IDS_UDEF_FULL)});
    EXPECT_EQ(Lines(d).size(), 32u);
    ZrkvUserOk(d);
  }));
  const std::vector<UserPaperRow> table = Table();
  ASSERT_EQ(table.size(), 34u);
  // The listed papers 277 to 308 are written first and the two unlisted ones after them, which
  // leaves the order unchanged.
  for (int i = 0; i < 34; ++i) EXPECT_EQ(table[size_t(i)].PaperId, 277 + i);
  EXPECT_NE(Ini().find("numDefine=34\r\n"), std::string::npos);
}

TEST_F(UserPapersTest, TypedPapersAreRefusedWithTheirReason) {
  WriteSection(kThreePapers);
  // The cases run in one dialog and build on each other: an accepted paper stays in the list for
  // those that follow. The limits show in pairs, such as 457.0 mm accepted and 457.1 mm refused.
  // The length of Wrap, cut to 16 bits, would be 67,536 - 65,536 = 2,000 and look valid.
  const struct {
    const char16_t *name, *width, *length;
    bool inches;
    UINT message;  // 0: added
  } cases[] = {
      {u"A4", u"100.0", u"200.0", false, IDS_UDEF_NAME_TAKEN},        // the model's "A4"
      {u"B5", u"100.0", u"200.0", false, IDS_UDEF_NAME_TAKEN},        // "B5 (JIS)" up to its blank
      {u"Card", u"100.0", u"200.0", false, IDS_UDEF_NAME_TAKEN},      // a stored paper
      {u"Huge", u"100.0", u"200.0", false, IDS_UDEF_NAME_TAKEN},      // a stored paper not listed
      {u"a,b", u"100.0", u"200.0", false, IDS_UDEF_COMMA},
      {u"abcdefghijk,", u"100.0", u"200.0", false, IDS_UDEF_COMMA},   // the edit's last character
      {u"Wide", u"250.0", u"200.0", false, IDS_UDEF_WIDE},
      {u"Narrow", u"89.9", u"200.0", false, IDS_UDEF_WIDTH_RANGE},
      {u"Blank", u"abc", u"200.0", false, IDS_UDEF_WIDTH_RANGE},
      {u"Tall", u"200.0", u"457.1", false, IDS_UDEF_LENGTH_RANGE},
      {u"Wrap", u"200.0", u"6753.6", false, IDS_UDEF_LENGTH_RANGE},   // 67,536 tenths, not 2,000
      {u"WrapIn", u"8.00", u"300.00", true, IDS_UDEF_LENGTH_RANGE},  // 76,200 tenths
      {u"JIS", u"90.0", u"457.0", false, 0},
      {u"Inch", u"3.54", u"17.99", true, 0},  // 899 is clamped to the minimum within the inch limits
  };
  EXPECT_EQ(Edit([&](HWND d) {
              // Drops any records from before the first case.
              Messages();
              size_t lines = Lines(d).size();
              for (const auto& c : cases) {
                AddPaper(d, c.name, c.width, c.length, c.inches);
                const std::vector<std::u16string> shown = Messages();
                if (c.message) {
                  // The failure text copies three characters of the name. For a two-letter name
                  // the third is its terminating null; a shorter name would be read past its end.
                  EXPECT_EQ(shown, std::vector<std::u16string>{Text(c.message)}) << std::string(c.name, c.name + 3);
                  EXPECT_EQ(Lines(d).size(), lines);
                } else {
                  EXPECT_TRUE(shown.empty());
                  EXPECT_EQ(Lines(d).size(), ++lines);
                }
              }
              UserPaperRow row{};
              // Provisional IDs are the complement of the slot: JIS has ~0 = -1 and Inch ~1 = -2.
              // A result of 0 means found, not a position. Inch gives 3.54 x 254 = 899, raised to
              // 900, and 17.99 x 254 = 4569.
              ASSERT_EQ(FindPendingUserPaper(&row, -2), 0);
              EXPECT_EQ(row.Width, 900);
              EXPECT_EQ(row.Length, 4569);

              // A comma past the edit's reach, as a longer name would carry it, is found too.
              UserPaperRow longName{};
              // The comma is the 39th character, the last that a row's name keeps. The row is
              // checked directly because the edit field would not let so long a name be typed.
              lstrcpynW(longName.Name, u"abcdefghijklmnopqrstuvwxyzabcdefghijkl,", USER_PAPER_NAME_CHARS);
              EXPECT_EQ(ValidateUserPaper(d, &longName, UDEF_CHECK_NAME, ctx_.get()), UDEF_BAD_NAME);
              EXPECT_EQ(Messages(), std::vector<std::u16string>{Text(IDS_UDEF_COMMA)});

              // A deleted paper's name is free again.
              ZrkvUserQueueMessageBoxAnswer(IDYES);
              ZrkvUserSelect(d, IDC_UDEF_LIST, 0);
              EXPECT_TRUE(ZrkvUserClick(d, IDC_UDEF_DELETE));
              // Discards the record of the delete question, so the check after the add sees only
              // the add's own messages.
              Messages();
              EXPECT_TRUE(AddPaper(d, u"Card", u"100.0", u"200.0"));
              EXPECT_TRUE(Messages().empty());
              ZrkvUserCancel(d);
            }),
            IDCANCEL);
}

TEST_F(UserPapersTest, UnitsConvertAndDeleteSelectsThePreviousLine) {
  WriteSection(
      "numDefine=3\r\nPaperEntry=277,278,279,\r\nPaper277=A,1000,1500,0,0\r\nPaper278=B,1100,1600,0,0\r\n"
      "Paper279=C,1200,1700,0,0\r\n");
  EXPECT_EQ(Edit([&](HWND d) {
              Retype(d, IDC_UDEF_WIDTH, u"210.0");
              Retype(d, IDC_UDEF_LENGTH, u"297.0");
              EXPECT_TRUE(ZrkvUserClick(d, IDC_UDEF_INCH));
              // 2100 / 254 = 8.267, shown as 8.27, and 2970 / 254 = 11.693, shown as 11.69.
              EXPECT_EQ(Field(d, IDC_UDEF_WIDTH), u"8.27");
              EXPECT_EQ(Field(d, IDC_UDEF_LENGTH), u"11.69");
              EXPECT_EQ(Field(d, IDC_UDEF_LIMITS), u"17.99") << "the maximum length in inches";
              EXPECT_TRUE(ZrkvUserClick(d, IDC_UDEF_MM));
              // The way back starts from the rounded text: 8.27 x 254 = 2100.6 gives 210.1 and
              // 11.69 x 254 = 2969.3 gives 296.9. Switching units is therefore not lossless.
              EXPECT_EQ(Field(d, IDC_UDEF_WIDTH), u"210.1");
              EXPECT_EQ(Field(d, IDC_UDEF_LENGTH), u"296.9");
              // The update stores the changed row and relists it in place.
              EXPECT_TRUE(ZrkvUserClick(d, IDC_UDEF_UPDATE));
              EXPECT_EQ(ItemText(d, 0), u"A 210.1 x 296.9mm");

              // No answers the question: the line stays.
              ZrkvUserQueueMessageBoxAnswer(IDNO);
              ZrkvUserClick(d, IDC_UDEF_DELETE);
              EXPECT_EQ(Lines(d).size(), 3u);
              ZrkvUserSelect(d, IDC_UDEF_LIST, 2);
              // One answer for each of the three deletions below.
              for (int answer = 0; answer < 3; ++answer) ZrkvUserQueueMessageBoxAnswer(IDYES);
              EXPECT_TRUE(ZrkvUserClick(d, IDC_UDEF_DELETE));
              EXPECT_EQ(SendDlgItemMessageW(d, IDC_UDEF_LIST, LB_GETCURSEL, 0, 0), 1);
              EXPECT_EQ(Field(d, IDC_UDEF_NAME), u"B");
              // The first line has no line before it, so deleting A selects B, which moves up into
              // its place.
              ZrkvUserSelect(d, IDC_UDEF_LIST, 0);
              EXPECT_TRUE(ZrkvUserClick(d, IDC_UDEF_DELETE));
              EXPECT_EQ(Field(d, IDC_UDEF_NAME), u"B");
              EXPECT_TRUE(ZrkvUserClick(d, IDC_UDEF_DELETE));
              EXPECT_EQ(Field(d, IDC_UDEF_NAME), u"");
              EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDC_UDEF_DELETE)));
              EXPECT_EQ(DeletedUserPaperCount(), 3);
              ZrkvUserOk(d);
            }),
            IDOK);
  // OK leaves an empty result rather than none. A count of 0 here differs from the -1 seen once
  // the lists are freed.
  EXPECT_EQ(UserPaperResultCount(), 0);
}

TEST_F(UserPapersTest, TemplateFitsItsTextsInBothLanguages) {
  WriteSection(kThreePapers);
  for (const char16_t* language : {u"ENU", u"DEU"}) {
    HMODULE strings = LoadResourceModule((std::u16string(kDriverPath) + u"ZRKVS" + language + u".DLL").c_str());
    HMODULE dialogs = LoadResourceModule((std::u16string(kDriverPath) + u"ZRKVR" + language + u".DLL").c_str());
    ASSERT_NE(strings, nullptr);
    ASSERT_NE(dialogs, nullptr);
    // The dialog comes from the local module passed below, but its texts are loaded through the
    // context, so both must be switched to the same language.
    ctx_->StringModule = strings;
    // Set directly instead of through Edit, which would open the template of the fixture's own
    // English module.
    g_script = [&](HWND d) {
      ZrkvUserPaintWindow(d);
      WCHAR report[2048] = {};
      EXPECT_EQ(ZrkvUserClipReport(d, report, 2048), 0u) << std::string(report, report + lstrlenW(report));
      EXPECT_TRUE(IsWindowVisible(GetDlgItem(d, IDC_UDEF_ENVELOPE))) << "the model lists the envelope size";
      EXPECT_TRUE(IsWindowVisible(GetDlgItem(d, IDC_UDEF_LIST)));
      ZrkvUserCancel(d);
    };
    ZrkvUserQueueScript(RunScript, 0);
    EXPECT_EQ(ResourceDialogBox(nullptr, dialogs, IDD_USER_PAPER_EDITOR, nullptr, DialogDm_UdefPaper,
                                reinterpret_cast<LPARAM>(ctx_.get())),
              IDCANCEL);
    // Restored before the modules are freed, so the context does not keep a handle to an unloaded
    // one.
    ctx_->StringModule = strings_;
    FreeResourceModule(dialogs);
    FreeResourceModule(strings);
  }
}

TEST_F(UserPapersTest, KindRadiosOnlyWhereTheModelHasTheEnvelopeSize) {
  // The model's list cut before its envelope size.
  const int envelopeRow = FindPaperRow(&ctx_->Info, PAPER_ID_CUSTOM_264);
  // Rules out both a missing row and one at index 0, which would leave the model without any
  // paper.
  ASSERT_GT(envelopeRow, 0);
  // A row's index equals the number of rows before it, so using it as the count drops that row and
  // all after it.
  ctx_->Info.Paper.Count = envelopeRow;
  EXPECT_EQ(Edit([&](HWND d) {
              for (int id : {IDC_UDEF_KIND_GROUP, IDC_UDEF_PAPER, IDC_UDEF_ENVELOPE})
                EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, id))) << id;
              ZrkvUserCancel(d);
            }),
            IDCANCEL);
}

TEST_F(UserPapersTest, PendingListGrowsAndFreesOnlyWhatItHolds) {
  UserPaperRow row{};
  lstrcpynW(row.Name, u"P", USER_PAPER_NAME_CHARS);
  // New rows get ~0 to ~32, that is -1 to -33, so they cannot clash with the positive IDs of
  // stored papers. The 33rd row leaves room for 48.
  for (LONG slot = 0; slot < 33; ++slot) EXPECT_EQ(EditPendingUserPapers(PENDING_ADD_NEW, &row), ~slot);
  EXPECT_EQ(PendingUserPaperCapacity(), 48);

  // Freeing an ID the list does not hold changes nothing; freeing one frees its slot.
  row.PaperId = 300;
  // The result is 0 whether or not the ID was held, so the lookups tell the two apart.
  EXPECT_EQ(EditPendingUserPapers(PENDING_FREE, &row), 0);
  EXPECT_EQ(FindPendingUserPaper(nullptr, 300), -1);
  row.PaperId = ~4;
  EXPECT_EQ(EditPendingUserPapers(PENDING_FREE, &row), 0);
  EXPECT_EQ(FindPendingUserPaper(nullptr, ~4), -1);
  // Freeing slot 4 leaves its neighbour under the same ID; a shift would break the link between
  // slot and provisional ID.
  EXPECT_EQ(FindPendingUserPaper(nullptr, ~5), 0);
  // A stored row replaces the row of its ID.
  row.PaperId = 300;
  row.Width = 1234;
  EXPECT_EQ(EditPendingUserPapers(PENDING_STORE, &row), 300);
  row.Width = 1500;
  EXPECT_EQ(EditPendingUserPapers(PENDING_STORE, &row), 300);
  UserPaperRow found{};
  ASSERT_EQ(FindPendingUserPaper(&found, 300), 0);
  EXPECT_EQ(found.Width, 1500);

  // The deleted list has no fixed end.
  for (SHORT id = 276; id < 276 + 40; ++id) EXPECT_TRUE(AddDeletedUserPaper(id));
  EXPECT_EQ(DeletedUserPaperCount(), 40);
  // The last of the 40 IDs, 276 + 39.
  EXPECT_TRUE(IsDeletedUserPaper(315));
}

}  // namespace
