// The fixture of the tests that run the interface DLL's dialogs on a context of their own: the
// English resource modules, the picture controls' classes and the machine's ZRKV.INI (the file
// the installed DLL uses), and a context on a model's default devmode.
#pragma once
#include <shlobj.h>

#include <memory>
#include <string>

#include "default_devmode.h"
#include "interface_fixture.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "preview_controls.h"
#include "resource_modules.h"
#include "sheet_services.h"

namespace ui_test {

class DialogFixture : public InterfaceFixture {
 protected:
  void SetUp() override {
    InterfaceFixture::SetUp();
    SetSettingsModule(module_);
    const std::u16string driver = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
    strings_ = LoadResourceModule((driver + u"ZRKVSENU.DLL").c_str());
    dialogs_ = LoadResourceModule((driver + u"ZRKVRENU.DLL").c_str());
    ASSERT_NE(strings_, nullptr);
    ASSERT_NE(dialogs_, nullptr);
    ASSERT_TRUE(RegisterPreviewClasses(nullptr, dialogs_));
    WCHAR folder[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder), S_OK);
    ini_ = std::u16string(folder) + u"\\ZRKV\\ZRKV.INI";
    SetSharedIniPath(ini_.c_str());
  }

  void TearDown() override {
    for (LPCWSTR name : {u"ZORBITMAP_CTL", u"ZORPAGE_REGION_CTL", u"ZORPAGE_WATERMARK_CTL", u"ZORLAYOUTPREVIEW_CTL"})
      UnregisterClassW(name, nullptr);
    SetSettingsModule(nullptr);
    FreeResourceModule(dialogs_);
    FreeResourceModule(strings_);
    InterfaceFixture::TearDown();
  }

  // The model's default devmode in a context of its own with the resource modules, built with
  // the model's flags plus extraFlags from the model data already loaded; a model without a
  // record fails the test and leaves the context empty.
  std::unique_ptr<SheetContext> DefaultContext(const char16_t* model, DWORD extraFlags = 0) {
    auto ctx = std::make_unique<SheetContext>();
    const PrinterInfo* info = FindPrinterInfo(W(model));
    EXPECT_NE(info, nullptr);
    if (!info) return ctx;
    ctx->Info = *info;
    ctx->Info.Flags |= decltype(ctx->Info.Flags)(extraFlags);
    EXPECT_EQ(BuildDefaultDevmode(&ctx->Working, &ctx->Info, W(model), W(model)), 1);
    ctx->Current = &ctx->Working;
    ctx->Private = &ctx->Working.priv;
    ctx->StringModule = strings_;
    ctx->DialogModule = dialogs_;
    return ctx;
  }

  HMODULE strings_ = nullptr;
  HMODULE dialogs_ = nullptr;
  std::u16string ini_;
};

}  // namespace ui_test
