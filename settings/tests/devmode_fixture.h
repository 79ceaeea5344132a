// Model data of the installed data files loaded for the devmode tests, the defaults of both
// models, and a printer on the spooler for the tests that need a handle.
#pragma once
#include <windows.h>
#include <winspool.h>

#include <cstring>
#include <string>

#include "default_devmode.h"
#include "merge_devmode.h"
#include "model_fixture.h"
#include "model_queries.h"

namespace settings_test {

constexpr const char16_t kColourModel[] = u"Zordata NV C3520";
constexpr const char16_t kMonoModel[] = u"Zordata NV M2210";

// The spooler structures take writable string pointers. The cast only satisfies their types: the
// text is constant and must not be written through the result.
inline LPWSTR W(const char16_t* text) { return const_cast<LPWSTR>(text); }

// Owns the printer handle and the user paper table of a test and gives both back in TearDown. The
// two model infos are only looked up, not freed here.
class DevmodeFixture : public ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    ASSERT_EQ(LoadModelData(kColourModel, nullptr, FALSE), 0);
    ASSERT_EQ(LoadModelData(kMonoModel, nullptr, FALSE), 0);
    colourInfo_ = FindPrinterInfo(kColourModel);
    monoInfo_ = FindPrinterInfo(kMonoModel);
    ASSERT_NE(colourInfo_, nullptr);
    ASSERT_NE(monoInfo_, nullptr);
  }
  void TearDown() override {
    if (printer_) ClosePrinter(printer_);
    // Setting null hands back the table in use, which then belongs to the caller. Leaving it set
    // would let one test's papers reach the next.
    HGLOBAL old = SetUserPaperTable(nullptr);
    if (old) GlobalFree(old);
    ModelFixture::TearDown();
  }

  // A failed build is reported as a test failure, but the record is still returned, so later
  // checks in the same test may fail as a consequence.
  DriverDevmode Default(const char16_t* model = kColourModel) {
    DriverDevmode dm;
    EXPECT_EQ(BuildDefaultDevmode(&dm, FindPrinterInfo(model), u"Test printer", model), 1);
    return dm;
  }
  // The default after one merge with itself: every field in range.
  DriverDevmode Merged(const char16_t* model = kColourModel) {
    DriverDevmode dm = Default(model);
    // The merge gets a copy as its input, so it does not read from the record it is writing.
    DriverDevmode self = dm;
    MergeDevmode(&dm, &self.dm);
    return dm;
  }

  // A printer of the model on a NUL: port.
  void InstallPrinter(const char16_t* printerName, const char16_t* model) {
    // The driver files must exist before the driver is added, since they are copied from here.
    // Each just contains its own name.
    for (const char* f : {"ZRKV_UM.DLL", "ZRKV_UI.DLL", "ZRKV.DAT"})
      root_.WriteFile(std::string("C/Install/") + f, f);
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = W(model);
    d.pDriverPath = W(u"C:\\Install\\ZRKV_UM.DLL");
    d.pDataFile = W(u"C:\\Install\\ZRKV.DAT");
    d.pConfigFile = W(u"C:\\Install\\ZRKV_UI.DLL");
    d.pDefaultDataType = W(u"RAW");
    ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_NEW_FILES)) << GetLastError();
    PORT_INFO_1W port{W(u"NUL:")};
    // The result is not checked; the printer creation below is the step that has to succeed.
    AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&port), W(u"Local Port"));
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(printerName);
    info.pPortName = W(u"NUL:");
    info.pDriverName = W(model);
    printer_ = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(printer_, nullptr) << GetLastError();
  }

  // A UserPaperTable of the given rows.
  void SetUserPapers(std::initializer_list<UserPaperRow> rows) {
    const SIZE_T bytes = sizeof(UserPaperHeader) + rows.size() * sizeof(UserPaperRow);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    BYTE* p = static_cast<BYTE*>(GlobalLock(block));
    // The highest id starts at 0 and is raised by the loop: ids 280, 300 and 290 give 300. The row
    // count must fit a SHORT.
    UserPaperHeader header{0, SHORT(rows.size()), 1};
    for (const UserPaperRow& r : rows)
      if (r.PaperId > header.HighestId) header.HighestId = r.PaperId;
    std::memcpy(p, &header, sizeof header);
    std::memcpy(p + sizeof header, rows.begin(), rows.size() * sizeof(UserPaperRow));
    // Unlocked before the handle is passed on, since p must not be used after that.
    GlobalUnlock(block);
    // Returns the table set before, so repeated calls in one test do not leak.
    HGLOBAL old = SetUserPaperTable(block);
    if (old) GlobalFree(old);
  }

  PrinterInfo* colourInfo_ = nullptr;
  PrinterInfo* monoInfo_ = nullptr;
  HANDLE printer_ = nullptr;
};

inline UserPaperRow UserPaper(SHORT id, SHORT width, SHORT length, SHORT kind = 0) {
  UserPaperRow r{};
  r.PaperId = id;
  const char16_t name[] = u"Card";
  // The size includes the NUL, and the rest of the name is already zero from the initialisation.
  std::memcpy(r.Name, name, sizeof name);
  r.Width = width;
  r.Length = length;
  r.Kind = kind;
  return r;
}

}  // namespace settings_test
