// Both driver DLLs installed for real on FILE: printers of the two data models, with the outside
// stand-ins beside them and the escapes recorded as the graphics DLL answers them.
#pragma once
#include <winddiui.h>

#include <zrkv/escape_observer.h>
#include <zrkv/module.h>
#include <zrkv/system.h>
#include <zrkv/test_log.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "devmode.h"
#include "document_events.h"
#include "spooler/spooler.h"
#include "interface_fixture.h"

namespace document_test {

using namespace ui_test;

// Sets up printers whose graphics DLL can run whole documents, and keeps a record of the escapes.
// SetUp writes the modules, registers the drivers again, names the printers' colour and
// compression modules and sets the observer last, so its own work leaves no records. From then on
// Observe turns each reported escape into a SeenEscape in seen_, which tests read through Seen and
// empty through ForgetEscapes, under one lock. The devmode helpers supply what a test prints with,
// and JobFile reads the result once the spooler is idle.
struct SeenEscape {
  HDC Dc;
  int Code;
  int InBytes;
  std::string In;
  int Result;
};

class DocumentFixture : public InterfaceFixture {
 protected:
  void SetUp() override {
    InterfaceFixture::SetUp();
    // A fatal failure in the base SetUp returns from that function only, so it has to be looked
    // for here.
    if (HasFatalFailure()) return;
    const std::string dir(kDriverDir);
    root_.WriteFile(dir + "ZRKV_UM.DLL", ReadHostFile(ZRKV_GRAPHICS_MODULE));
    root_.WriteFile(dir + "ZRKVHTBL.DLL", ReadHostFile(ZRKV_HALFTONE_MODULE));
    root_.WriteFile(dir + "ZRKVSQMU.DLL", ReadHostFile(ZRKV_JBIG_MODULE));
    root_.WriteFile(dir + "ZRKVCMSU.DLL", ReadHostFile(ZRKV_COLOUR_MODULE));
    root_.WriteFile(dir + "ZRJOBWMK.DLL", ReadHostFile(zrkv_test::Joined({ZRKV_MODULE_DIR, "/ZRJOBWMK.DLL"})));
    root_.WriteFile(dir + "ZRJOBCMD.DLL", ReadHostFile(zrkv_test::Joined({ZRKV_MODULE_DIR, "/ZRJOBCMD.DLL"})));
    // The capability file names the job-information command module for both models.
    std::string cap = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZVMODELS.CAP"}));
    for (const char* section : {"[C3520]", "[M2210]"}) {
      size_t at = cap.find(section);
      ASSERT_NE(at, std::string::npos);
      // The key goes directly behind the section's closing bracket, so it belongs to that section
      // whatever follows. "[C3520]" and its line end become "[C3520]", a line with JobInfoDll,
      // then the rest as before.
      cap.insert(at + std::string(section).size(), "\r\nJobInfoDll=ZRJOBCMD.DLL");
    }
    root_.WriteFile(dir + "ZVMODELS.CAP", cap);
    // Writing a file here makes the folder that the documents' output path, C:\Output\job.prn,
    // needs.
    root_.WriteFile("C/Output/.keep", "");
    // The drivers again, now with the graphics DLL's halftone module among their files.
    for (const char16_t* model : {kColorModel, kMonoModel}) {
      DRIVER_INFO_3W d{};
      d.cVersion = 3;
      d.pName = W(model);
      d.pDriverPath = W(u"ZRKV_UM.DLL");
      d.pDataFile = W(u"ZRKV.DAT");
      d.pConfigFile = W(u"ZRKV_UI.DLL");
      // A list of names each ended by a null; the last written null and the literal's own
      // terminator together mark its end.
      d.pDependentFiles =
          W(u"ZRKVPAPR.INI\0ZRKVUSER.INI\0ZRKVSENU.DLL\0ZRKVRENU.DLL\0ZVMODELS.CAP\0ZRKVHTBL.DLL\0");
      d.pDefaultDataType = W(u"RAW");
      ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_NEW_FILES))
          << GetLastError();
    }
    for (const char16_t* printer : {kColorPrinter, kMonoPrinter}) {
      // Writing printer data needs administrative access to the printer, which a default open does
      // not ask for.
      HANDLE h = Open(printer, PRINTER_ALL_ACCESS);
      ASSERT_NE(h, nullptr);
      SetText(h, u"ColorModule3", u"ZRKVCMSU.DLL");
      SetText(h, u"CompressModule3", u"ZRKVSQMU.DLL");
    }
    documentEvent_ = Proc<PFN_DrvDocumentEvent>(module_, "DrvDocumentEvent");
    ASSERT_NE(documentEvent_, nullptr);
    ZrkvTestLog("jobinfo", true);
    ZrkvSetEscapeObserver(&DocumentFixture::Observe, this);
  }

  void TearDown() override {
    // The observer holds a pointer to this fixture, so it is taken away before anything is torn
    // down.
    ZrkvSetEscapeObserver(nullptr, nullptr);
    ZrkvSetFreeDiskSpace(FALSE, 0);
    ZrkvSetFreeMemory(FALSE, 0, 0);
    InterfaceFixture::TearDown();
  }

  static void Observe(void* context, HDC hdc, int code, int cjIn, LPCSTR in, int, LPSTR, int result) {
    auto* self = static_cast<DocumentFixture*>(context);
    std::lock_guard<std::mutex> guard(self->seenLock_);
    std::string bytes;
    // InBytes keeps the full count even when the copy is cut: an input of 10000 bytes is recorded
    // with InBytes 10000 and 4096 bytes in In, unless keepWhole_ is set. A null input or a count
    // of zero or less gives an empty In.
    if (in && cjIn > 0) bytes.assign(in, in + (self->keepWhole_ ? cjIn : std::min(cjIn, 4096)));
    self->seen_.push_back({hdc, code, cjIn, bytes, result});
  }

  // Returns copies in order of arrival, so a test can walk them without the lock while further
  // escapes are recorded.
  std::vector<SeenEscape> Seen(int code) {
    std::lock_guard<std::mutex> guard(seenLock_);
    std::vector<SeenEscape> out;
    for (const SeenEscape& e : seen_)
      if (e.Code == code) out.push_back(e);
    return out;
  }
  void ForgetEscapes() {
    std::lock_guard<std::mutex> guard(seenLock_);
    seen_.clear();
  }

  void SetText(HANDLE h, const char16_t* name, std::u16string_view text) {
    ASSERT_EQ(SetPrinterDataW(h, W(name), REG_SZ, reinterpret_cast<LPBYTE>(const_cast<char16_t*>(text.data())),
                              DWORD(text.size() * 2)),
              DWORD(ERROR_SUCCESS));
  }
  void SetDword(const char16_t* printer, const char16_t* name, DWORD value) {
    HANDLE h = Open(printer, PRINTER_ALL_ACCESS);
    ASSERT_EQ(SetPrinterDataW(h, W(name), REG_DWORD, reinterpret_cast<LPBYTE>(&value), sizeof value),
              DWORD(ERROR_SUCCESS));
  }

  // The printer's default devmode as an application gets it.
  DriverDevmode Devmode(const char16_t* printer) {
    std::vector<BYTE> bytes = OutputDevmode(printer);
    DriverDevmode dm{};
    // A devmode shorter than DriverDevmode leaves the remaining fields zero, and a longer one is
    // cut.
    std::memcpy(&dm, bytes.data(), std::min(bytes.size(), sizeof dm));
    return dm;
  }

  // The printer's document sheet with `script` run on it as a user works it; a sheet or dialog
  // the script leaves open is confirmed with OK. The devmode the sheet hands back.
  DriverDevmode PromptDocumentSheet(const char16_t* printer, std::function<void(HWND sheet)> script) {
    HANDLE h = Open(printer);
    // The whole DriverDevmode is copied out of this buffer below, so kDevmodeSize must not be
    // smaller than it.
    std::vector<BYTE> out(kDevmodeSize, 0);
    SheetScript() = [&](HWND sheet) {
      script(sheet);
      // DocumentPropertiesW returns only when the sheet is closed, so a script that leaves it open
      // would otherwise hold up the test.
      if (ZrkvUserCurrentDialog()) ZrkvUserOk(sheet);
    };
    // Queued before the call, because the prompt keeps this thread until the user's part is done.
    ZrkvUserQueueScript(RunSheetScript, 0);
    EXPECT_EQ(DocumentPropertiesW(nullptr, h, W(printer), reinterpret_cast<DEVMODEW*>(out.data()), nullptr,
                                  DM_IN_PROMPT | DM_OUT_BUFFER),
              IDOK);
    // The stored function refers to this call's script by reference and must not outlive it.
    SheetScript() = nullptr;
    DriverDevmode dm{};
    std::memcpy(&dm, out.data(), sizeof dm);
    return dm;
  }
  // RunSheetScript is a plain callback that cannot capture anything, so the script reaches it
  // through this one static, shared by all fixtures; one sheet can be scripted at a time.
  static std::function<void(HWND)>& SheetScript() {
    static std::function<void(HWND)> script;
    return script;
  }
  static void CALLBACK RunSheetScript(HWND sheet, LPARAM) {
    if (SheetScript()) SheetScript()(sheet);
  }

  // The job file the spooler wrote for the last document.
  std::string JobFile() {
    // The spooler may still be writing after EndDoc has returned; reading earlier could give part
    // of a file.
    WaitForIdle();
    return root_.ReadFile("C/Output/job.prn");
  }
  static void WaitForIdle() { zrkv::spooler::WaitForSpoolerIdle(20000); }

  std::u16string ModuleString(UINT id) {
    HMODULE strings = LoadLibraryExW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKVSENU.DLL", nullptr,
                                     LOAD_LIBRARY_AS_DATAFILE);
    // Stays empty when the module cannot be loaded or has no such string; a text longer than 599
    // characters is cut.
    WCHAR text[600] = {};
    if (strings) {
      LoadStringW(strings, id, text, 600);
      FreeLibrary(strings);
    }
    return text;
  }

  PFN_DrvDocumentEvent documentEvent_ = nullptr;
  std::mutex seenLock_;
  std::vector<SeenEscape> seen_;
  bool keepWhole_ = false;  // every escape's whole input, transform blocks too
};

}  // namespace document_test
