// The image page's presets over an arbitrary colour-matching information file, which every user
// may write: at most 100 presets of each kind are listed, the combo holds exactly the presets
// counted, every entry's data names a listed preset, and the devmode is left naming a listed
// preset (or none when there are none).
#include <windows.h>
#include <winspool.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image_page.h"
#include "temp_root.h"
#include <zrkv/profile.h>

namespace {

// The same text is the driver name, the key in the ZVFUZZ.CAP text below and the context's
// ModelName. The CAP text spells it out as a literal, so change both together.
constexpr const char16_t* kModel = u"Fuzz Model";
constexpr const char* kDriverDir = "C/Windows/System32/spool/drivers/x64/3/";

void Check(bool ok) {
  if (!ok) abort();
}

struct Setup {
  zrkv_test::TempSystemRoot root;
  HANDLE printer = nullptr;
  HWND page = nullptr;
  SheetContext* ctx = nullptr;
};

// Writes the driver's files before AddPrinterDriverExW, which has to copy them. The CAP text leads
// from the model to section F, whose CCMInfoFile names the CCM.INI that each run rewrites.
HANDLE InstallPrinter(zrkv_test::TempSystemRoot& root) {
  root.WriteFile("C/Install/ZRKV_UM.DLL", "driver");
  root.WriteFile("C/Install/ZRKVFCFG.DLL", "configuration");
  root.WriteFile("C/Install/ZRKV.DAT", "[Common]\n");
  root.WriteFile("C/Install/ZVFUZZ.CAP", "[Capability]\nFuzz Model=F\n[F]\nCCMInfoFile=CCM.INI\n");
  // The dependent file list is a multi-string: the explicit zero ends the one name and the
  // string's own terminator ends the list.
  std::u16string name = kModel, driverPath = u"C:\\Install\\ZRKV_UM.DLL", data = u"ZRKV.DAT",
                 config = u"ZRKVFCFG.DLL", raw = u"RAW", dependents = std::u16string(u"ZVFUZZ.CAP") + u'\0';
  DRIVER_INFO_3W d{};
  d.cVersion = 3;
  d.pName = name.data();
  d.pDriverPath = driverPath.data();
  d.pDataFile = data.data();
  d.pConfigFile = config.data();
  d.pDependentFiles = dependents.data();
  d.pDefaultDataType = raw.data();
  Check(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_ALL_FILES));
  std::u16string port = u"NUL:", monitor = u"Local Port", printerName = u"Fuzz printer";
  PORT_INFO_1W portInfo{port.data()};
  AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&portInfo), monitor.data());
  PRINTER_INFO_2W info{};
  info.pPrinterName = printerName.data();
  info.pPortName = port.data();
  info.pDriverName = name.data();
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  Check(h != nullptr);
  return h;
}

// The page's controls that the presets touch: the adjustment radios and the preset combo.
HWND MakePage() {
  HWND page = CreateWindowExW(0, u"STATIC", u"", WS_OVERLAPPED, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  Check(page != nullptr);
  for (int id : {IDC_ADJUST_AUTO, IDC_ADJUST_MATCHING, IDC_ADJUST_SYSTEM, IDC_ADJUST_PRESETS})
    CreateWindowExW(0, u"BUTTON", u"", WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON, 0, id - 340, 100, 10, page,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  // Without CBS_SORT the rows keep the order in which they are inserted.
  CreateWindowExW(0, u"COMBOBOX", u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 0, 50, 100, 100, page,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_CCM_PRESET)), nullptr, nullptr);
  return page;
}

// Installing a printer is done once per process; later inputs reuse the same printer, window and
// context. The Setup is never deleted, so its root lasts as long as the process.
Setup& Once() {
  static Setup* setup = [] {
    ZrkvSetProfileWriteFlush(0);
    auto* s = new Setup;
    s->printer = InstallPrinter(s->root);
    s->page = MakePage();
    s->ctx = static_cast<SheetContext*>(calloc(1, sizeof(SheetContext)));
    s->ctx->Printer = s->printer;
    // Current and Private point into the context's own Working, so the context must not be copied
    // or moved as plain bytes.
    s->ctx->Current = &s->ctx->Working;
    s->ctx->Private = &s->ctx->Working.priv;
    std::memcpy(s->ctx->Info.ModelName, kModel, (std::char_traits<char16_t>::length(kModel) + 1) * sizeof(char16_t));
    return s;
  }();
  return *setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup& s = Once();
  SheetContext* ctx = s.ctx;
  // The first bytes choose the devmode's stored preset and adjustment; the rest is the file.
  DriverPrivate& p = *ctx->Private;
  // Absent bytes fall back to kind 0, number 0 and adjustment 3. Bytes 01 05 03 give kind 1,
  // number 5, adjustment 3; the number is always 0 to 255.
  p.CcmSettingKind = size > 0 ? SHORT(data[0] & 1) : 0;
  p.CcmSettingNumber = size > 1 ? SHORT(data[1]) : 0;
  p.ColorAdjust = size > 2 ? SHORT(data[2] & 3) : 3;
  std::string text = size > 3 ? std::string(reinterpret_cast<const char*>(data) + 3, size - 3) : std::string();
  s.root.WriteFile(std::string(kDriverDir) + "CCM.INI", text);
  // With all three strings null this writes no entry but drops the profile cache for the file,
  // which was just replaced without the profile functions.
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\CCM.INI");

  // Page and context still hold the previous input's presets, so the load has to replace them;
  // leftover combo rows would fail the count check below.
  LoadColorPresets(s.page, ctx);

  const ImagePageState& st = ctx->ImagePage;
  Check(st.ColorPresetCount <= IMAGE_PRESETS_MAX && st.GammaPresetCount <= IMAGE_PRESETS_MAX);
  Check(st.PresetsExist == (st.ColorPresetCount + st.GammaPresetCount > 0));
  HWND combo = GetDlgItem(s.page, IDC_CCM_PRESET);
  const LRESULT rows = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  Check(rows == st.ColorPresetCount + st.GammaPresetCount);
  for (LRESULT row = 0; row < rows; ++row) {
    const LRESULT item = SendMessageW(combo, CB_GETITEMDATA, WPARAM(row), 0);
    Check(item >= 0 && item < rows);
  }
  // Even an input that asks for adjustment 3 must have been moved off it when the file lists no
  // preset.
  if (!st.PresetsExist) {
    Check(p.ColorAdjust != 3);
    return 0;
  }
  // The devmode names a listed preset, and the combo shows it.
  const LONG* ids = p.CcmSettingKind == 1 ? st.GammaPresetIds : st.ColorPresetIds;
  const int count = p.CcmSettingKind == 1 ? st.GammaPresetCount : st.ColorPresetCount;
  int found = -1;
  for (int i = 0; i < count && found < 0; ++i)
    if (ids[i] == p.CcmSettingNumber) found = i;
  // A stored number that is not listed must have been replaced by the load, whatever the
  // adjustment is.
  Check(found >= 0);
  const LRESULT selected = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  Check(selected >= 0);
  const LRESULT item = SendMessageW(combo, CB_GETITEMDATA, WPARAM(selected), 0);
  // Item data counts through the colour presets first, then the gamma ones. With 2 colour and 3
  // gamma presets, item 3 is GammaPresetIds[1]. The loop over the rows has already bounded every
  // item.
  const LONG shown = item < st.ColorPresetCount ? st.ColorPresetIds[item] : st.GammaPresetIds[item - st.ColorPresetCount];
  Check(shown == p.CcmSettingNumber);
  return 0;
}
