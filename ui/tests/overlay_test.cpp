// Overlays: the [Defined Overlay] section of the machine's ZRKV.INI read into the sheet's list and
// written back, the form-number rule, and the two dialogs driven as a user drives them, the
// overlay dialog of the installed interface DLL among them.
#include "overlay.h"

#include <commctrl.h>
#include <prsht.h>
#include <shlobj.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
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

// A copy of one definition with its own strings, so a row stays valid after the list it came from
// is changed or cleared. The defaulted comparison lets whole lists be compared in order.
struct Row {
  DWORD id;
  std::u16string name, forms;
  DWORD pages;
  std::u16string range;
  bool operator==(const Row&) const = default;
};

// Widens byte by byte, which is right for ASCII text only.
std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Keeps one sheet context per test and drives the dialogs over it. Tests put text in the settings
// file, load it into the context's list, run a dialog with a script, and then compare the list,
// the four chosen slots and the file.
class OverlayTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    // The same file as the root sees it: "C:\x\y" is "C/x/y".
    for (char16_t c : ini_.substr(3)) iniInRoot_.push_back(c == u'\\' ? '/' : char(c));
    // The loop skipped the three characters of the drive, its colon and the backslash; the drive
    // comes back here as a directory.
    iniInRoot_ = "C/" + iniInRoot_;
    // This procedure comes from the interface DLL by name, while OverlayDefinitionDlgProc is
    // called directly.
    overlayProc_ = Proc<DLGPROC>(module_, "OverlayDlgProc");
    ASSERT_NE(overlayProc_, nullptr);
    LoadModelData(W(kColorModel), nullptr, TRUE);
    ctx_ = DefaultContext(kColorModel);
  }

  void TearDown() override {
    // TearDown also runs after an ASSERT has stopped SetUp, when the context may not exist yet.
    if (ctx_) ClearBlockList(&ctx_->OverlayHead);
    DialogFixture::TearDown();
  }

  // The file's text as it is, and the file replaced (the profile cache forgets it).
  std::string FileText() {
    // Flushed before the read, so that values still held in the profile cache are in the file.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, ini_.c_str());
    return root_.ReadFile(iniInRoot_);
  }
  void WriteFileText(const std::string& text) {
    root_.WriteFile(iniInRoot_, text);
    // Flushed after the write, so that the next profile read does not answer from the old text.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, ini_.c_str());
  }
  // A section of the given single-bit keys, each named after its bit.
  void WriteDefinitions(std::initializer_list<DWORD> ids) {
    std::string text = "[Defined Overlay]\r\n";
    // A line is the ID, then name, form numbers, page choice and range, separated by exclamation
    // marks: 8 gives "8=Form 8!8,!0!". The remainder keeps the form number below 97, within the
    // accepted range even for the highest bits.
    for (DWORD id : ids) text += std::to_string(id) + "=Form " + std::to_string(id) + "!" + std::to_string(id % 97) + ",!0!\r\n";
    WriteFileText(text);
  }

  std::vector<Row> List() const {
    std::vector<Row> rows;
    BlockList* list = &ctx_->OverlayHead;
    // When no walk can be started the result is an empty vector, so tests compare it like any
    // other list.
    if (!BeginBlockListWalk(list)) return rows;
    while (auto* item = static_cast<const OverlayDefinition*>(NextBlockListItem(list)))
      rows.push_back({item->Id, item->Name, item->FormIds, item->PrintPages, item->PageRange});
    return rows;
  }
  std::vector<DWORD> Slots() const {
    const DWORD* s = ctx_->Private->OverlayIds;
    return {s[0], s[1], s[2], s[3]};
  }

  // Expected messages are loaded from the string module by ID, so the tests do not repeat their
  // wording.
  std::u16string Text(UINT id) const {
    WCHAR text[512] = {};
    LoadStringW(strings_, id, text, 512);
    return text;
  }
  // The text and caption of the message box shown last, empty when none was.
  std::pair<std::u16string, std::u16string> LastMessage() const {
    const DWORD count = ZrkvUserCallCount(u"MessageBoxW");
    ZRKV_USER_CALL call{};
    // Calls are numbered from 0, so the last one is count - 1; the test for a zero count before it
    // keeps that from wrapping.
    if (!count || !ZrkvUserGetCall(u"MessageBoxW", count - 1, &call)) return {};
    return {call.Text, call.Caption};
  }
  std::pair<std::u16string, std::u16string> Message(UINT text, UINT caption) const { return {Text(text), Text(caption)}; }

  // Queues the script for the dialog about to open, then runs the dialog modally. The queue takes
  // a plain function and one LPARAM, so the lambda without captures gets the address of the
  // script; that address stays valid because this function does not return before the dialog has
  // ended. A script that finishes without pressing OK ends in IDCANCEL.
  INT_PTR Run(UINT templateId, DLGPROC proc, std::function<void(HWND)> script) {
    ZrkvUserQueueScript([](HWND dialog, LPARAM s) { (*reinterpret_cast<std::function<void(HWND)>*>(s))(dialog); },
                        reinterpret_cast<LPARAM>(&script));
    return DialogBoxParamW(dialogs_, MAKEINTRESOURCEW(templateId), nullptr, proc, reinterpret_cast<LPARAM>(ctx_.get()));
  }
  INT_PTR RunDefinitions(std::function<void(HWND)> script) {
    return Run(IDD_OVERLAY_DEFINITION, OverlayDefinitionDlgProc, std::move(script));
  }

  // Finds a row by the overlay ID kept in its lParam, so tests do not depend on row positions; -1
  // means that the ID is not shown.
  static int RowOf(HWND dialog, int list, DWORD id) {
    const int count = int(SendDlgItemMessageW(dialog, list, LVM_GETITEMCOUNT, 0, 0));
    for (int at = 0; at < count; ++at) {
      LVITEMW item{};
      item.mask = LVIF_PARAM;
      item.iItem = at;
      SendDlgItemMessageW(dialog, list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
      if (DWORD(item.lParam) == id) return at;
    }
    return -1;
  }
  // A click on the first row and a control-click on the others.
  static void SelectRows(HWND dialog, int list, std::initializer_list<DWORD> ids) {
    bool first = true;
    for (DWORD id : ids) {
      const int at = RowOf(dialog, list, id);
      ASSERT_GE(at, 0) << id;
      if (first) {
        // The first selection is a plain click, which replaces any earlier selection. The rows
        // after it only get the selected bit added, so those before them stay selected.
        ASSERT_TRUE(ZrkvUserSelect(dialog, list, at));
      } else {
        LVITEMW state{};
        state.state = state.stateMask = LVIS_SELECTED;
        SendDlgItemMessageW(dialog, list, LVM_SETITEMSTATE, WPARAM(at), reinterpret_cast<LPARAM>(&state));
      }
      first = false;
    }
  }
  static std::u16string FieldText(HWND dialog, int control) {
    WCHAR text[300] = {};
    GetDlgItemTextW(dialog, control, text, 300);
    return text;
  }
  // The pages argument is the index of the combo box entry, the same number that is stored as the
  // line's third field; 4 is the entry for a typed range.
  static void Fill(HWND dialog, const char16_t* name, const char16_t* forms, int pages, const char16_t* range) {
    SetDlgItemTextW(dialog, IDC_DEFINITION_NAME, name);
    SetDlgItemTextW(dialog, IDC_DEFINITION_FORMS, forms);
    // The range first: typed text chooses the range entry, an entry chosen after it stays.
    SetDlgItemTextW(dialog, IDC_DEFINITION_RANGE, range);
    ZrkvUserSelect(dialog, IDC_DEFINITION_PAGES, pages);
  }

  DLGPROC overlayProc_ = nullptr;
  std::string iniInRoot_;
  std::unique_ptr<SheetContext> ctx_;
};

TEST_F(OverlayTest, TheSectionIsReadWithinItsFieldsAndWrittenBackExactly) {
  // Each text is longer than its field can hold: 100 characters for 63, 50 for 31 and 300 for 255.
  const std::string longName(100, 'N'), longForms(50, '1'), longRange(300, '9');
  WriteFileText(
      "[Defined Overlay]\r\n"
      "1=A!1,!0!\r\n"
      "3=Two bits!1,!0!\r\n"
      "0=No bit!1,!0!\r\n"
      "x4=Not a number!1,!0!\r\n"
      "4294967296=Above 32 bits!1,!0!\r\n"
      "2147483648=Top!7,!4!1-3\r\n"
      "16=" + longName + "!" + longForms + "!9!" + longRange + "!more\r\n"
      "1=Again!2,!0!\r\n"
      "8=B!3,5,7,!2\r\n"
      "[Other]\r\nkey=kept\r\n");
  // Four of the nine lines are definitions. A key has to be a decimal number with exactly one of
  // 32 bits set: 3 has two bits, 0 has none, 4294967296 is bit 32, and x4 is no number. The second
  // line for 1 repeats an ID, and the first one wins.
  ASSERT_EQ(LoadOverlayList(ctx_.get()), 0);
  const std::vector<Row> expected = {
      {1, u"A", u"1,", 0, u""},
      {0x80000000u, u"Top", u"7,", 4, u"1-3"},
      // Each field cut to its own capacity; a page choice the combo does not have prints all.
      {16, U(longName.substr(0, 63)), U(longForms.substr(0, 31)), 0, U(longRange.substr(0, 255))},
      {8, u"B", u"3,5,7,", 2, u""},
  };
  // The order is that of the lines in the file, not of the IDs: 2147483648 comes before 16 and 8.
  EXPECT_EQ(List(), expected);

  SaveOverlayList(ctx_.get());
  const std::string text = FileText();
  // Saving writes what was kept, not what was read: the page choice 9 becomes 0, the text after
  // the range is gone, and the line for 8 gains the mark it lacked.
  const std::string section = "[Defined Overlay]\r\n1=A!1,!0!\r\n2147483648=Top!7,!4!1-3\r\n16=" + longName.substr(0, 63) +
                              "!" + longForms.substr(0, 31) + "!0!" + longRange.substr(0, 255) + "\r\n8=B!3,5,7,!2!\r\n";
  EXPECT_NE(text.find(section), std::string::npos) << text;
  EXPECT_NE(text.find("[Other]\r\nkey=kept\r\n"), std::string::npos) << text;
  // Lines that name no definition, or repeat one, are another writer's: they stay, after the
  // list's definitions.
  EXPECT_NE(text.find(section + "3=Two bits!1,!0!\r\n0=No bit!1,!0!\r\nx4=Not a number!1,!0!\r\n"
                      "4294967296=Above 32 bits!1,!0!\r\n1=Again!2,!0!\r\n[Other]"),
            std::string::npos)
      << text;
  // Reading the saved file again has to give the same list, so the lines kept from the other
  // writer must still be passed over.
  ASSERT_EQ(LoadOverlayList(ctx_.get()), 0);
  EXPECT_EQ(List(), expected);
}

// Keys that name no definition fill more than any fixed key list before the definitions: the
// definitions are still read, and a save keeps them and every other line.
TEST_F(OverlayTest, DefinitionsPastALongRunOfOtherKeysAreReadAndKept) {
  std::string text = "[Defined Overlay]\r\n";
  // Each name has 10 characters, so with terminators the 1200 names take 13,200 characters ahead
  // of the definition's key.
  for (int i = 0; i < 1200; ++i) text += "Note" + std::to_string(100000 + i) + "=not an overlay\r\n";
  text += "8=B!3,5,7,!2!\r\n";
  WriteFileText(text);
  ASSERT_EQ(LoadOverlayList(ctx_.get()), 0);
  EXPECT_EQ(List(), (std::vector<Row>{{8, u"B", u"3,5,7,", 2, u""}}));
  SaveOverlayList(ctx_.get());
  const std::string after = FileText();
  EXPECT_NE(after.find("8=B!3,5,7,!2!\r\n"), std::string::npos);
  // The first and the last note are looked for, so a save that cuts the run at either end is
  // noticed.
  EXPECT_NE(after.find("Note100000=not an overlay\r\n"), std::string::npos);
  EXPECT_NE(after.find("Note101199=not an overlay\r\n"), std::string::npos);
}

TEST_F(OverlayTest, FormNumbersAreRewrittenOrRefused) {
  // A refused value of 0 means accepted; otherwise it is the ID of the message. A null stored text
  // means that the input must come back unchanged.
  const struct {
    const char16_t* typed;
    UINT refused;
    const char16_t* stored;
  } cases[] = {
      {u"3, ,5,,7", 0, u"3,5,7,"},
      {u"007 12", 0, u"7,12,"},
      {u"32767", 0, u"32767,"},
      {u"", IDS_OVERLAY_FORMS_EMPTY, nullptr},
      {u"1;2", IDS_OVERLAY_FORMS_CHARACTER, nullptr},
      {u"-1", IDS_OVERLAY_FORMS_CHARACTER, nullptr},
      {u"32768", IDS_OVERLAY_FORMS_TOO_LARGE, nullptr},
      {u"4294967297", IDS_OVERLAY_FORMS_TOO_LARGE, nullptr},  // would be 1 in 32 bits
      {u"1,2,3,4", IDS_OVERLAY_FORMS_TOO_MANY, nullptr},
      {u" , ,", IDS_OVERLAY_FORMS_NONE, nullptr},
  };
  // Accepted text is rewritten as plain numbers, each followed by a comma. In "3, ,5,,7" the empty
  // entries drop out and "3,5,7," remains; in "007 12" the space separates and the leading zeros
  // go. Three numbers are the limit, and 32767 is the highest. Text made only of separators gets a
  // different message from empty text.
  for (const auto& c : cases) {
    WCHAR text[OVERLAY_FORM_CHARS];
    // The function rewrites its buffer in place, so each case works on a copy.
    lstrcpynW(text, c.typed, OVERLAY_FORM_CHARS);
    EXPECT_EQ(NormalizeFormIds(text, OVERLAY_FORM_CHARS), c.refused) << reinterpret_cast<const char*>(c.typed);
    EXPECT_EQ(std::u16string(text), std::u16string(c.stored ? c.stored : c.typed));
  }
}

TEST_F(OverlayTest, AddTakesTheLowestFreeBitAndOkWritesTheFile) {
  WriteDefinitions({1, 2, 8});
  ASSERT_EQ(LoadOverlayList(ctx_.get()), 0);
  EXPECT_EQ(RunDefinitions([&](HWND d) {
              // Change is disabled when the dialog opens and becomes available once the fields
              // have been filled in.
              EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDC_DEFINITION_CHANGE)));
              Fill(d, u"Letterhead", u"3, ,5,,7", 1, u"");
              EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDC_DEFINITION_CHANGE)));
              ASSERT_TRUE(ZrkvUserClick(d, IDC_DEFINITION_ADD));
              EXPECT_EQ(FieldText(d, IDC_DEFINITION_FORMS), u"3,5,7,");
              // With 1, 2 and 8 in use the lowest free bit is 4. The new row still goes to the
              // end, index 3, because the list keeps the order of entry and not of IDs; the file
              // below shows the same order.
              EXPECT_EQ(RowOf(d, IDC_DEFINITION_LIST, 4), 3);
              // A range typed chooses the range entry; another entry empties the range again.
              SetDlgItemTextW(d, IDC_DEFINITION_RANGE, u"5,1-3");
              EXPECT_EQ(SendDlgItemMessageW(d, IDC_DEFINITION_PAGES, CB_GETCURSEL, 0, 0), OVERLAY_PAGES_RANGE);
              ASSERT_TRUE(ZrkvUserClick(d, IDC_DEFINITION_CHANGE));
              // Change also rewrites the range, here into ascending order.
              EXPECT_EQ(FieldText(d, IDC_DEFINITION_RANGE), u"1-3,5");
              // This edit is made after Change and not stored, which is what makes OK ask its
              // question.
              ZrkvUserSelect(d, IDC_DEFINITION_PAGES, 2);
              EXPECT_EQ(FieldText(d, IDC_DEFINITION_RANGE), u"");
              // The unsaved edit is asked about and dropped by No.
              ZrkvUserQueueMessageBoxAnswer(IDNO);
              ZrkvUserOk(d);
            }),
            IDOK);
  const std::string text = FileText();
  // The line for 4 still has page choice 4 and the range, so the entry chosen after Change was
  // dropped.
  EXPECT_NE(text.find("[Defined Overlay]\r\n1=Form 1!1,!0!\r\n2=Form 2!2,!0!\r\n8=Form 8!8,!0!\r\n4=Letterhead!3,5,7,!4!1-3,5\r\n"),
            std::string::npos)
      << text;
}

// Follows one save that has to merge two sets of changes: this dialog's edits since the list was
// loaded, and those another process wrote to the file while the dialog was open.
TEST_F(OverlayTest, AnotherProcessSavingMeanwhileKeepsItsDefinitionsAndThisOneKeepsItsEdits) {
  WriteDefinitions({1, 2, 4, 64});
  ASSERT_EQ(LoadOverlayList(ctx_.get()), 0);
  DWORD* slots = ctx_->Private->OverlayIds;
  slots[0] = 64, slots[1] = 1;
  EXPECT_EQ(RunDefinitions([&](HWND d) {
              SelectRows(d, IDC_DEFINITION_LIST, {2});
              Fill(d, u"Mine 2", u"2", 0, u"");
              ASSERT_TRUE(ZrkvUserClick(d, IDC_DEFINITION_CHANGE));
              Fill(d, u"Mine new", u"9", 0, u"");
              ASSERT_TRUE(ZrkvUserClick(d, IDC_DEFINITION_ADD));
              // 1, 2 and 4 are taken and 64 is high above, so the new overlay gets 8 and becomes
              // the fifth row.
              ASSERT_EQ(RowOf(d, IDC_DEFINITION_LIST, 8), 4);
              // The slots now hold 64, 1 and 8: one overlay the other process will delete, one it
              // will change, and one whose ID will have to move.
              slots[2] = 8;
              SelectRows(d, IDC_DEFINITION_LIST, {4});
              ASSERT_TRUE(ZrkvUserClick(d, IDC_DEFINITION_DELETE));
              // Another user's process of the same root saves its own list meanwhile: it changes 1
              // and 2, writes 4 again, deletes 64 and adds 8 (the ID this process also took) and 32.
              pid_t child = fork();
              if (child == 0) {
                HANDLE mutex = CreateMutexW(nullptr, FALSE, u"ZRKV defined overlays");
                // The child waits without limit here, and the parent waits for the child, so the
                // dialog must not hold this mutex while it is open.
                WaitForSingleObject(mutex, INFINITE);
                LPCWSTR ini = SharedIniPath();
                for (auto [key, value] : {std::pair{u"1", u"Theirs 1!1,!0!"}, {u"2", u"Theirs 2!2,!0!"},
                                          {u"4", u"Theirs 4!4,!0!"}, {u"8", u"Theirs new!8,!0!"},
                                          {u"32", u"Theirs other!5,!0!"}})
                  WritePrivateProfileStringW(u"Defined Overlay", key, value, ini);
                // A null value deletes the key.
                WritePrivateProfileStringW(u"Defined Overlay", u"64", nullptr, ini);
                // The child's profile cache is flushed while it still owns the mutex, so the next
                // owner finds the complete change in the file.
                WritePrivateProfileStringW(nullptr, nullptr, nullptr, ini);
                ReleaseMutex(mutex);
                // Leaves at once, without running the destructors and exit handlers of the test
                // program it was copied from.
                _exit(0);
              }
              // Starts as a failure, so a waitpid that reports nothing cannot pass for a clean
              // exit of the child.
              int status = 1;
              waitpid(child, &status, 0);
              EXPECT_EQ(status, 0);
              ZrkvUserOk(d);
            }),
            IDOK);
  // Untouched here: the other's change of 1 and deletion of 64 stand. Changed or deleted here: 2
  // and 4 as this process left them. Both took 8: this process's moves to
  // the lowest bit free then, the 4 that its own deletion freed.
  const std::vector<Row> expected = {
      {1, u"Theirs 1", u"1,", 0, u""},      {2, u"Mine 2", u"2,", 0, u""},
      {4, u"Mine new", u"9,", 0, u""},     {8, u"Theirs new", u"8,", 0, u""},
      {32, u"Theirs other", u"5,", 0, u""},
  };
  EXPECT_EQ(List(), expected);
  // The slots were 64, 1, 8: the deleted 64 drops out, 1 moves up to the first slot, and this
  // process's 8 is now 4. The other process's overlay 8 must not appear as chosen in its place.
  EXPECT_EQ(Slots(), (std::vector<DWORD>{1, 4, 0, 0})) << "the moved overlay's slot follows, the deleted one's goes";
  const std::string text = FileText();
  EXPECT_NE(text.find("[Defined Overlay]\r\n1=Theirs 1!1,!0!\r\n2=Mine 2!2,!0!\r\n4=Mine new!9,!0!\r\n"
                      "8=Theirs new!8,!0!\r\n32=Theirs other!5,!0!\r\n"),
            std::string::npos)
      << text;
  // The other process wrote 4 again, but it was deleted here, and the deletion counts.
  EXPECT_EQ(text.find("Theirs 4"), std::string::npos) << text;
  // Saving again with nothing changed here keeps what is in the file now.
  WritePrivateProfileStringW(u"Defined Overlay", u"1", u"Later!1,!0!", ini_.c_str());
  // The direct write stands for a later change by someone else. This list has no edits of its own
  // since the last save, so saving takes the file's version into the list instead of writing the
  // old name back.
  SaveOverlayList(ctx_.get());
  EXPECT_EQ(List().at(0).name, u"Later");
}

// The cases follow the order of the fields, and each has one faulty field with the others valid,
// so the message can come only from that field. The exclamation mark is refused in a name because
// it separates the fields of a stored line.
TEST_F(OverlayTest, EveryFieldErrorShowsItsMessageAndAddsNothing) {
  WriteDefinitions({1});
  ASSERT_EQ(LoadOverlayList(ctx_.get()), 0);
  const struct {
    const char16_t *name, *forms;
    int pages;
    const char16_t* range;
    UINT text, caption;
  } cases[] = {
      {u"", u"1", 0, u"", IDS_OVERLAY_NAME_EMPTY, IDS_OVERLAY_NAME_CAPTION},
      {u"A!B", u"1", 0, u"", IDS_OVERLAY_NAME_MARK, IDS_OVERLAY_NAME_CAPTION},
      {u"A", u"", 0, u"", IDS_OVERLAY_FORMS_EMPTY, IDS_OVERLAY_FORMS_CAPTION},
      {u"A", u"1,2,3,4", 0, u"", IDS_OVERLAY_FORMS_TOO_MANY, IDS_OVERLAY_FORMS_CAPTION},
      {u"A", u"40000", 0, u"", IDS_OVERLAY_FORMS_TOO_LARGE, IDS_OVERLAY_FORMS_CAPTION},
      {u"A", u"1", 4, u"", IDS_OVERLAY_RANGE_EMPTY, IDS_OVERLAY_RANGE_CAPTION},
      {u"A", u"1", 4, u"3-x", IDS_OVERLAY_RANGE_BAD, IDS_OVERLAY_RANGE_CAPTION},
  };
  RunDefinitions([&](HWND d) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      // Cleared for each case, so that the box of the case before cannot satisfy the check when
      // none is shown.
      ZrkvUserClearRecords();
      Fill(d, c.name, c.forms, c.pages, c.range);
      ASSERT_TRUE(ZrkvUserClick(d, IDC_DEFINITION_ADD));
      EXPECT_EQ(LastMessage(), Message(c.text, c.caption));
      // The count stays at the one definition loaded at the start, so a refused entry leaves no
      // row behind.
      EXPECT_EQ(SendDlgItemMessageW(d, IDC_DEFINITION_LIST, LVM_GETITEMCOUNT, 0, 0), 1);
    }
  });
  EXPECT_EQ(List().size(), 1u) << "Cancel reads the file back";
}

TEST_F(OverlayTest, TheThirtyThirdDefinitionIsRefused) {
  std::string text = "[Defined Overlay]\r\n";
  // The shift is done in 64 bits, so bit 31 gives 2147483648 and not a negative number. The 32
  // definitions use every possible ID.
  for (int bit = 0; bit < 32; ++bit) text += std::to_string(1ull << bit) + "=F" + std::to_string(bit) + "!1,!0!\r\n";
  WriteFileText(text);
  ASSERT_EQ(LoadOverlayList(ctx_.get()), 0);
  ASSERT_EQ(List().size(), 32u);
  RunDefinitions([&](HWND d) {
    // All fields are valid, so the full list is the only reason left to refuse.
    Fill(d, u"One more", u"1", 0, u"");
    ASSERT_TRUE(ZrkvUserClick(d, IDC_DEFINITION_ADD));
    EXPECT_EQ(LastMessage(), Message(IDS_OVERLAY_LIST_FULL, IDS_OVERLAY_CAPTION));
    EXPECT_EQ(SendDlgItemMessageW(d, IDC_DEFINITION_LIST, LVM_GETITEMCOUNT, 0, 0), 32);
  });
  EXPECT_EQ(List().size(), 32u);
}

TEST_F(OverlayTest, DeletingAChosenOverlayAsksFirstAndTheLaterSlotsMoveUp) {
  WriteDefinitions({1, 2, 4, 8});
  ASSERT_EQ(LoadOverlayList(ctx_.get()), 0);
  DWORD* slots = ctx_->Private->OverlayIds;
  slots[0] = 1, slots[1] = 2, slots[2] = 4, slots[3] = 8;
  EXPECT_EQ(RunDefinitions([&](HWND d) {
              SelectRows(d, IDC_DEFINITION_LIST, {2});
              EXPECT_EQ(FieldText(d, IDC_DEFINITION_NAME), u"Form 2") << "a click loads the overlay";
              // The question appears because overlay 2 sits in a slot. No has to leave both the
              // slots and the row alone, which the same deletion answered with Yes then changes.
              ZrkvUserQueueMessageBoxAnswer(IDNO);
              ASSERT_TRUE(ZrkvUserClick(d, IDC_DEFINITION_DELETE));
              EXPECT_EQ(LastMessage(), Message(IDS_OVERLAY_DELETE_CHOSEN, IDS_OVERLAY_CAPTION));
              EXPECT_EQ(Slots(), (std::vector<DWORD>{1, 2, 4, 8}));
              ZrkvUserQueueMessageBoxAnswer(IDYES);
              ASSERT_TRUE(ZrkvUserClick(d, IDC_DEFINITION_DELETE));
              // Slots are kept without gaps: taking 2 out of 1, 2, 4, 8 moves 4 and 8 up and
              // leaves a 0 at the end.
              EXPECT_EQ(Slots(), (std::vector<DWORD>{1, 4, 8, 0}));
              EXPECT_EQ(RowOf(d, IDC_DEFINITION_LIST, 2), -1);
              ZrkvUserOk(d);
            }),
            IDOK);
  EXPECT_EQ(FileText().find("2=Form 2"), std::string::npos);
  // Another deletion, cancelled: the slots and the list come back as stored.
  RunDefinitions([&](HWND d) {
    SelectRows(d, IDC_DEFINITION_LIST, {4});
    ZrkvUserQueueMessageBoxAnswer(IDYES);
    ASSERT_TRUE(ZrkvUserClick(d, IDC_DEFINITION_DELETE));
    EXPECT_EQ(Slots(), (std::vector<DWORD>{1, 8, 0, 0}));
  });
  // Inside the dialog the slots had already shrunk to 1 and 8; cancelling brings back the state in
  // which the dialog was opened, where 2 had been deleted for good and 4 had not.
  EXPECT_EQ(Slots(), (std::vector<DWORD>{1, 4, 8, 0}));
  EXPECT_EQ(List().size(), 3u);
}

TEST_F(OverlayTest, TheOverlayDialogChoosesAtMostFourAndCancelKeepsTheSwitch) {
  WriteDefinitions({1, 2, 4, 8, 16});
  ASSERT_EQ(LoadOverlayList(ctx_.get()), 0);
  ctx_->Overlays = &ctx_->OverlayHead;
  EXPECT_EQ(Run(IDD_OVERLAY_DIALOG, overlayProc_, [&](HWND d) {
              EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDC_OVERLAY_ADD)));
              EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDC_OVERLAY_TEST)));
              // Selected as 4, 1, 16 on purpose, to show that the order of the clicks does not
              // matter.
              SelectRows(d, IDC_OVERLAY_DEFINED, {4, 1, 16});
              ASSERT_TRUE(ZrkvUserClick(d, IDC_OVERLAY_ADD));
              // Chosen in the order of the defined list, and shown in slot order.
              EXPECT_EQ(Slots(), (std::vector<DWORD>{1, 4, 16, 0}));
              EXPECT_EQ(RowOf(d, IDC_OVERLAY_CHOSEN, 16), 2);
              // Three slots are taken, so two more would make five. The whole addition is refused,
              // and not even the one that would still fit is added.
              SelectRows(d, IDC_OVERLAY_DEFINED, {2, 8});
              ZrkvUserClearRecords();
              ASSERT_TRUE(ZrkvUserClick(d, IDC_OVERLAY_ADD));
              EXPECT_EQ(LastMessage(), Message(IDS_OVERLAY_CHOSEN_FULL, IDS_OVERLAY_CAPTION));
              EXPECT_EQ(Slots(), (std::vector<DWORD>{1, 4, 16, 0}));
              SelectRows(d, IDC_OVERLAY_CHOSEN, {1});
              ASSERT_TRUE(ZrkvUserClick(d, IDC_OVERLAY_REMOVE));
              EXPECT_EQ(Slots(), (std::vector<DWORD>{4, 16, 0, 0}));
              ASSERT_TRUE(ZrkvUserClick(d, IDC_OVERLAY_SWITCH));
              // The switch is written to the settings while the dialog is still open, so
              // cancelling has to put the old value back.
              EXPECT_EQ(ctx_->Private->Select832, 1);
              EXPECT_EQ(IsDlgButtonChecked(d, IDC_OVERLAY_SWITCH), UINT(BST_CHECKED));
              // A test print without a printer to print on says so.
              SelectRows(d, IDC_OVERLAY_DEFINED, {2});
              ZrkvUserClearRecords();
              ASSERT_TRUE(ZrkvUserClick(d, IDC_OVERLAY_TEST));
              EXPECT_EQ(LastMessage(), Message(IDS_OVERLAY_TEST_FAILED, IDS_OVERLAY_CAPTION));
              // The test print was asked for overlay 2, which is not chosen; neither the slots nor
              // the switch may keep a trace of it, even when the print fails.
              EXPECT_EQ(Slots(), (std::vector<DWORD>{4, 16, 0, 0}));
              EXPECT_EQ(ctx_->Private->Select832, 1);
            }),
            IDCANCEL);
  // Back at its value from before the dialog.
  EXPECT_EQ(ctx_->Private->Select832, 0);
}

// Runs the same procedure and template as a property page. There, the initialisation message
// carries a pointer to the page structure instead of the context, so the procedure has to fetch
// the context from that structure's lParam.
TEST_F(OverlayTest, AsAPageOfASheetItShowsTheListsAndApplies) {
  WriteDefinitions({1, 2});
  ASSERT_EQ(LoadOverlayList(ctx_.get()), 0);
  PROPSHEETPAGEW page{};
  page.dwSize = sizeof page;
  page.hInstance = dialogs_;
  page.pszTemplate = MAKEINTRESOURCEW(IDD_OVERLAY_DIALOG);
  page.pfnDlgProc = overlayProc_;
  page.lParam = reinterpret_cast<LPARAM>(ctx_.get());
  // A page handle that is passed to PropertySheetW is destroyed by the sheet, so the test does not
  // free it.
  HPROPSHEETPAGE pages[] = {CreatePropertySheetPageW(&page)};
  ASSERT_NE(pages[0], nullptr);
  PROPSHEETHEADERW header{};
  header.dwSize = sizeof header;
  header.nPages = 1;
  // The header's flags stay 0, which makes this member an array of page handles and not of page
  // structures.
  header.phpage = pages;
  header.pszCaption = u"Overlay";
  // A count is never negative, so -1 surviving to the check would mean that the script did not
  // run.
  LRESULT defined = -1;
  std::function<void(HWND)> script = [&](HWND sheet) {
    // Read before OK, because the page and its lists are gone once the sheet has closed.
    defined = SendDlgItemMessageW(ZrkvUserCurrentPage(sheet), IDC_OVERLAY_DEFINED, LVM_GETITEMCOUNT, 0, 0);
    ZrkvUserOk(sheet);
  };
  ZrkvUserQueueScript([](HWND sheet, LPARAM s) { (*reinterpret_cast<std::function<void(HWND)>*>(s))(sheet); },
                      reinterpret_cast<LPARAM>(&script));
  // The sheet is modal, so the script and the variable it writes to, both local, outlive it.
  PropertySheetW(&header);
  EXPECT_EQ(defined, 2);
  EXPECT_TRUE(ctx_->Flags & SHEET_APPLIED);
}

}  // namespace
}  // namespace ui_test
