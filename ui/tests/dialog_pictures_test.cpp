// The dialog modules' templates as the headless layer draws them: every caption fits its
// control in both languages, and the setting-name dialog matches its small golden picture.
#include <windows.h>
#include <zrkv/user.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "png_golden.h"
#include "setup_page_classes.h"
#include "temp_root.h"

namespace {

constexpr char kDriverDir[] = "C/Windows/System32/spool/drivers/x64/3/";

std::string ModuleBytes(const std::string& file) {
  std::ifstream in(zrkv_test::Joined({ZRKV_MODULE_DIR, "/", file}), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

INT_PTR CALLBACK Quiet(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

class DialogPicturesTest : public ::testing::Test {
 protected:
  void SetUp() override { ZrkvUserReset(); }

  HMODULE Load(const char* file) {
    std::string bytes = ModuleBytes(file);
    EXPECT_FALSE(bytes.empty()) << file << " was not built";
    root_.WriteFile(zrkv_test::Joined({kDriverDir, file}), bytes);
    std::u16string path = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
    for (const char* c = file; *c; ++c) path.push_back(char16_t(*c));
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }

  // The template made into a dialog; a page goes into a plain parent window as a sheet holds it.
  HWND Show(HMODULE module, WORD id, HWND* parent) {
    HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    EXPECT_NE(r, nullptr) << id;
    if (!r) return nullptr;
    auto tmpl = static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(module, r)));
    *parent = nullptr;
    // The extended layout keeps its style after the version, signature, help ID and extended style.
    bool extended = reinterpret_cast<const WORD*>(tmpl)[1] == 0xFFFF;
    DWORD style = extended ? reinterpret_cast<const DWORD*>(tmpl)[3] : tmpl->style;
    if (style & WS_CHILD) {
      *parent = CreateWindowExW(0, u"#32770", u"", WS_POPUP | WS_VISIBLE, 20, 20, 420, 380, nullptr, nullptr,
                                nullptr, nullptr);
    }
    HWND dialog = CreateDialogIndirectParamW(module, tmpl, *parent, Quiet, 0);
    if (dialog) ShowWindow(dialog, SW_SHOW);
    return dialog;
  }

  zrkv_test::TempSystemRoot root_;
};

TEST_F(DialogPicturesTest, NoCaptionIsClippedInEitherLanguage) {
  for (const char* file : {"ZRKVRENU.DLL", "ZRKVRDEU.DLL"}) {
    HMODULE module = Load(file);
    ASSERT_NE(module, nullptr) << file;
    ui_test::PreviewClassesForTemplate classes(module);
    for (WORD id : {WORD(100), WORD(2100)}) {
      HWND parent = nullptr;
      HWND dialog = Show(module, id, &parent);
      ASSERT_NE(dialog, nullptr) << file << " " << id;
      WCHAR report[2048];
      DWORD clipped = ZrkvUserClipReport(dialog, report, 2048);
      std::u16string text(report);
      EXPECT_EQ(clipped, 0u) << file << " " << id << ": " << std::string(text.begin(), text.end());
      std::string png = root_.HostPath(zrkv_test::Joined({file, "-"}) + std::to_string(id) + ".png");
      EXPECT_TRUE(ZrkvSaveWindowPng(parent ? parent : dialog, png.c_str()));
      DestroyWindow(parent ? parent : dialog);
    }
    FreeLibrary(module);
  }
}

TEST_F(DialogPicturesTest, SettingNameDialogMatchesItsGolden) {
  HMODULE module = Load("ZRKVRENU.DLL");
  ASSERT_NE(module, nullptr);
  HWND parent = nullptr;
  HWND dialog = Show(module, 2100, &parent);
  ASSERT_NE(dialog, nullptr);
  SetFocus(nullptr);  // no focus frame: the picture does not depend on where focus went
  std::string path = root_.HostPath("2100.png");
  ASSERT_TRUE(ZrkvSaveWindowPng(dialog, path.c_str()));
  DestroyWindow(dialog);
  FreeLibrary(module);
  EXPECT_EQ(zrkv_test::ComparePngWithGolden(path, zrkv_test::Joined({ZRKV_UI_GOLDEN_DIR, "/setting_name_enu.png"})),
            "");
}

}  // namespace
