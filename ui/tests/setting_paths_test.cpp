// Where a user's saved settings are named and stored: the section from the user's profile
// folder and the model's DefaultFile, the file from the slot that carries the setting's name.
#include <windows.h>

#include <gtest/gtest.h>
#include <temp_root.h>
#include <zrkv/module.h>
#include <zrkv/system.h>

#include <algorithm>
#include <memory>
#include <string>

#include "locator.h"
#include "setting_file.h"
#include "setting_list.h"
#include "setting_paths.h"

namespace {

// Gives the path functions a user name, a settings module, a locator file and a shared INI path,
// all of them process-wide or on the temporary root, and a SheetContext whose pointers lead into
// its own Working devmode. Because of those pointers the context must stay where it was made and
// not be copied.
class SettingPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZrkvSetUserName(u"alice");
    ASSERT_TRUE(ZrkvRegisterBuiltinModule(u"ZRKV_UI.DLL", nullptr, 0));
    self_ = LoadLibraryW(u"ZRKV_UI.DLL");
    ASSERT_NE(self_, nullptr);
    SetSettingsModule(self_);
    // The value has two dots on purpose: the base name expected below is ZRMA, so the cut is at
    // the first dot and not the last. DataFolder shows up in the path for interface version 5.
    root_.WriteFile("C/Windows/System32/ZRKV.DAT", "[Model A]\r\nDefaultFile=ZRMA.DEF.1\r\nDataFolder=MyData\r\n");
    SetSharedIniPath(u"C:\\Windows\\ZRKV.INI");
    ctx_ = std::make_unique<SheetContext>();
    ctx_->Current = &ctx_->Working;
    ctx_->Private = &ctx_->Working.priv;
    std::u16string model = u"Model A";
    // The copy brings no terminating null, so the field has to be zero behind the name.
    std::copy(model.begin(), model.end(), ctx_->Info.ModelName);
  }
  // Runs even when an ASSERT ends SetUp early, hence the test of self_. The module is unset before
  // it is freed, and the version goes back to 10 because a test may leave it at 5.
  void TearDown() override {
    SetSettingsModule(nullptr);
    if (self_) FreeLibrary(self_);
    SetSharedIniPath(nullptr);
    SetInterfaceMajorVersion(10);
    ZrkvResetSystemSettings();
  }
  std::u16string Path() {
    WCHAR path[SETTING_PATH_CHARS];
    GetSettingFilePath(ctx_.get(), path);
    return path;
  }

  zrkv_test::TempSystemRoot root_;
  HMODULE self_ = nullptr;
  std::unique_ptr<SheetContext> ctx_;
};

TEST_F(SettingPathsTest, SectionAndFileFollowTheUserAndTheSlot) {
  WCHAR section[SETTING_SECTION_CHARS];
  WCHAR base[SETTING_BASE_CHARS];
  GetSettingSection(ctx_.get(), section, base);
  EXPECT_EQ(std::u16string(section), u"alice, ZRMA, Driver Setting File");
  EXPECT_EQ(std::u16string(base), u"ZRMA");
  // The base name is optional: a null pointer skips it and the section comes out the same.
  GetSettingSection(ctx_.get(), section, nullptr);
  EXPECT_EQ(std::u16string(section), u"alice, ZRMA, Driver Setting File");

  ASSERT_TRUE(EnsureSettingListSection(u"C:\\Windows\\ZRKV.INI", section, u"Defaults", u"Current"));
  // The fixed rows hold slots 1 and 2, so Draft gets slot 3, and that number becomes the file's
  // extension, .B3.
  ASSERT_EQ(AddSettingListEntry(u"C:\\Windows\\ZRKV.INI", section, u"Draft"), 3);
  std::u16string name = u"Draft";
  std::copy(name.begin(), name.end(), ctx_->Private->SavedSettingName);

  SetInterfaceMajorVersion(10);
  EXPECT_EQ(Path(), u"C:\\Users\\alice\\AppData\\Roaming\\ZRKV\\ZRMA.B3");
  // Nothing else in the test is given this folder, so its existence shows that asking for the path
  // also creates it.
  EXPECT_NE(GetFileAttributesW(u"C:\\Users\\alice\\AppData\\Roaming\\ZRKV"), INVALID_FILE_ATTRIBUTES);
  SetInterfaceMajorVersion(5);
  EXPECT_EQ(Path(), u"C:\\Users\\alice\\MyData\\ZRMA.B3");
  EXPECT_NE(GetFileAttributesW(u"C:\\Users\\alice\\MyData"), INVALID_FILE_ATTRIBUTES);

  // A name no listed slot carries, and one that fills the devmode's field without its null.
  for (char16_t fill : {u'd', u'x'}) {
    std::fill(std::begin(ctx_->Private->SavedSettingName), std::end(ctx_->Private->SavedSettingName), fill);
    // Without a slot the path stops at the folder's backslash and names no file.
    EXPECT_EQ(Path(), u"C:\\Users\\alice\\MyData\\");
  }
}

TEST_F(SettingPathsTest, SettingFileFollowsTheSelectedEntry) {
  SetInterfaceMajorVersion(10);
  auto record = std::make_unique<ModelRecord>();
  std::u16string model = u"Model A";
  // The name goes into both blocks and the devmode because a setting file whose blocks name
  // another model is refused.
  std::copy(model.begin(), model.end(), record->Info.ModelName);
  std::copy(model.begin(), model.end(), record->Defaults.ModelName);
  std::copy(model.begin(), model.end(), ctx_->Private->ModelName);
  record->Defaults.UDCopies = 1;
  std::u16string name = u"Draft";
  std::copy(name.begin(), name.end(), ctx_->Private->SavedSettingName);

  // No listed slot: nothing is written and the model's own blocks stand in.
  record->SettingDefaults.UDCopies = 7;
  WriteSettingFile(ctx_.get(), record.get());
  EXPECT_EQ(ReadSettingFile(ctx_.get(), record.get()), 0);
  EXPECT_EQ(record->SettingDefaults.UDCopies, 1);

  // The name is taken from SavedSettingName. No section was made first, so there are no fixed rows
  // and Draft gets slot 1, which gives the .B1 below.
  AddDriverSettingEntry(ctx_.get());  // a list not yet made: slot 1
  EXPECT_EQ(DriverSettingNameExists(ctx_.get(), u"Draft"), 1);
  record->SettingInfo = record->Info;
  record->SettingDefaults = record->Defaults;
  record->SettingDefaults.UDCopies = 7;
  WriteSettingFile(ctx_.get(), record.get());
  record->SettingDefaults.UDCopies = 0;
  EXPECT_EQ(ReadSettingFile(ctx_.get(), record.get()), 1);
  EXPECT_EQ(record->SettingDefaults.UDCopies, 7);

  // One byte short: the model's defaults again.
  WCHAR path[SETTING_PATH_CHARS];
  GetSettingFilePath(ctx_.get(), path);
  EXPECT_EQ(std::u16string(path), u"C:\\Users\\alice\\AppData\\Roaming\\ZRKV\\ZRMA.B1");
  root_.WriteFile("C/Users/alice/AppData/Roaming/ZRKV/ZRMA.B1",
                  root_.ReadFile("C/Users/alice/AppData/Roaming/ZRKV/ZRMA.B1").substr(0, SETTING_FILE_BYTES - 1));
  EXPECT_EQ(ReadSettingFile(ctx_.get(), record.get()), SETTING_FILE_DAMAGED);
  EXPECT_EQ(record->SettingDefaults.UDCopies, 1);

  // The fixed rows are never taken out; a saved one is.
  ctx_->Private->SavedSettingIndex = 1;
  // The guard goes by SavedSettingIndex and not by the slot: Draft sits in slot 1 both times, yet
  // it stays at index 1 and goes at index 2.
  RemoveDriverSettingEntry(ctx_.get());
  EXPECT_EQ(DriverSettingNameExists(ctx_.get(), u"Draft"), 1);
  ctx_->Private->SavedSettingIndex = 2;
  RemoveDriverSettingEntry(ctx_.get());
  EXPECT_EQ(DriverSettingNameExists(ctx_.get(), u"Draft"), 0);
}

}  // namespace
