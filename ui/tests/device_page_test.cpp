// The printer's installed options: read through the extension stand-ins installed in the root's
// system directory from option reports the tests write, and stated on the device options page of
// the installed interface DLL, with the process-mode dialog, the about box and the support page.
#include "device_page.h"

#include <commctrl.h>
#include <prsht.h>
#include <shlobj.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "default_devmode.h"
#include "device_options.h"
#include "interface_fixture.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "preview_controls.h"
#include "resource_modules.h"

namespace ui_test {
namespace {

constexpr const char16_t* kDriverPath = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
// A colour model of kind 0 (one to three trays) whose finisher takes one or three trays only.
constexpr const char16_t* kKindZeroModel = u"Zordata NV C3520 Kind0";
constexpr const char16_t* kKindZeroPrinter = u"Kind-0 printer";
constexpr const char16_t* kUsbPrinter = u"USB printer";

std::function<void(HWND)> g_script;
void CALLBACK RunScript(HWND window, LPARAM) {
  if (g_script) g_script(window);
}

std::u16string Text(HWND dialog, int id) {
  WCHAR text[1024] = {};
  GetDlgItemTextW(dialog, id, text, 1024);
  return text;
}

// The page keeps a record of its own whose first field is the sheet's context.
SheetContext* PageContext(HWND page) {
  return *reinterpret_cast<SheetContext**>(GetWindowLongPtrW(page, GWLP_USERDATA));
}

void Spin(HWND page, int direction) {
  SendMessageW(page, WM_VSCROLL, MAKEWPARAM(direction > 0 ? SB_LINEUP : SB_LINEDOWN, 0),
               reinterpret_cast<LPARAM>(GetDlgItem(page, IDC_DEVICE_TRAY_SPIN)));
}

// The page's controls that a model hides still take their commands, as the page sends them.
void Press(HWND page, int id) { SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

class DevicePageTest : public InterfaceFixture {
 protected:
  void SetUp() override {
    InterfaceFixture::SetUp();
    std::string locator = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZRKV.DAT"}));
    locator += "\r\n[Zordata NV C3520 Kind0]\r\nDefaultFile=ZRKVC352.INI\r\nCustomFile=ZRKVKND0.INI\r\n";
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKV.DAT"}), locator);
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVKND0.INI"}),
                    "[PRINTERINFO]\r\nwModelID=0\r\nwFinisherType=TRAY.1_3__\r\n");
    InstallPrinter(kKindZeroModel, kKindZeroPrinter);
    InstallPrinterOnPort(kColorModel, kUsbPrinter, u"usb001");
    for (const char* name : {ZRKV_NETWORK_EXTENSION, ZRKV_USB_EXTENSION}) {
      std::string path = name;
      root_.WriteFile("C/Windows/System32/" + path.substr(path.find_last_of('/') + 1), ReadHostFile(path));
    }
    WCHAR folder[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, folder), S_OK);
    appData_ = folder;
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder), S_OK);
    ini_ = std::u16string(folder) + u"\\ZRKV\\ZRKV.INI";
    // Detection runs here with the test's own settings library, over the DLL's model data.
    SetSettingsModule(module_);
    SetSharedSettingsPath(ini_.c_str());
    for (const char16_t* model : {kColorModel, kMonoModel, kKindZeroModel}) LoadModelData(W(model), nullptr, TRUE);
  }
  void TearDown() override {
    SetSettingsModule(nullptr);
    ZrkvSetFreeDiskSpace(FALSE, 0);
    ZrkvSetFreeMemory(FALSE, 0, 0);
    InterfaceFixture::TearDown();
  }

  void InstallPrinterOnPort(const char16_t* model, const char16_t* printer, const char16_t* port) {
    // The system's USB port monitor is not part of the platform: the port is listed among the
    // local ports, which is all that the sheets see of it.
    HKEY ports = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Print\\Monitors\\Local Port\\Ports",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &ports, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(ports, port, 0, REG_SZ, reinterpret_cast<const BYTE*>(u""), 2);
    RegCloseKey(ports);
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(printer);
    info.pPortName = W(port);
    info.pDriverName = W(model);
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
  }

  // An option report as an extension leaves it: "Installed" and further lines of the printer.
  void WriteReport(const char* file, const char16_t* printer, const std::string& lines) {
    std::string name(printer, printer + std::char_traits<char16_t>::length(printer));
    std::string folder(appData_.begin(), appData_.end());
    std::string path = folder.substr(3) + "\\" + file;  // below the drive letter
    for (char& c : path) if (c == '\\') c = '/';
    root_.WriteFile("C/" + path, "[" + name + "]\r\n" + lines);
  }

  DWORD PrinterValue(const char16_t* printer, const char16_t* name) {
    HANDLE h = Open(printer);
    DWORD type = 0, needed = 0, data = 0xFFFFFFFF;
    if (GetPrinterDataW(h, W(name), &type, reinterpret_cast<LPBYTE>(&data), sizeof data, &needed) != ERROR_SUCCESS)
      return 0xFFFFFFFF;
    return data;
  }

  std::u16string IniValue(const char16_t* printer, const char16_t* key) {
    WCHAR value[64] = {};
    GetPrivateProfileStringW((std::u16string(printer) + u", Device Option").c_str(), key, u"-", value, 64,
                             ini_.c_str());
    return value;
  }

  // The device sheet of the installed DLL with the script on its page; confirmed afterwards.
  void DeviceSheet(const char16_t* printer, std::function<void(HWND page)> script) {
    HANDLE h = Open(printer, PRINTER_ALL_ACCESS);
    g_script = [&](HWND sheet) {
      script(ZrkvUserCurrentPage(sheet));
      if (ZrkvUserCurrentDialog()) ZrkvUserOk(sheet);
    };
    ZrkvUserQueueScript(RunScript, 0);
    EXPECT_TRUE(PrinterPropertiesW(nullptr, h));
    g_script = nullptr;
  }

  std::u16string appData_;
  std::u16string ini_;
};

TEST_F(DevicePageTest, DetectionStoresWhatTheReportSays) {
  struct Case {
    const char* what;
    const char16_t* printer;
    int installed;
    DWORD storedDevice;  // DeviceOption before the read (0xFFFFFFFF: none)
    DWORD source, device;
  };
  const Case cases[] = {
      {"two consecutive trays", kColorPrinter, 0x3, 0xFFFFFFFF, 2, 0},
      {"the count stops at the first missing tray", kColorPrinter, 0x5, 0xFFFFFFFF, 1, 0},
      {"disk, duplex unit and finisher", kColorPrinter, 0xE0, 0xFFFFFFFF, 0, 0x0B},
      {"the extra source", kColorPrinter, 0x10, 0xFFFFFFFF, 0x100, 0},
      {"spooling is kept, an old finisher dropped", kColorPrinter, 0x80, 0x21, 0, 0x22},
      {"held to the model's two trays", kMonoPrinter, 0xF, 0xFFFFFFFF, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE h = Open(c.printer, PRINTER_ALL_ACCESS);
    DeletePrinterDataW(h, W(u"DeviceOption"));
    WritePrivateProfileStringW((std::u16string(c.printer) + u", Device Option").c_str(), nullptr, nullptr,
                               ini_.c_str());
    if (c.storedDevice != 0xFFFFFFFF)
      SetPrinterDataW(h, W(u"DeviceOption"), REG_DWORD, reinterpret_cast<LPBYTE>(const_cast<DWORD*>(&c.storedDevice)),
                      4);
    WriteReport("ZRNETEXT.DAT", c.printer, "Installed=" + std::to_string(c.installed) + "\r\n");
    DetectDeviceOptions(h, c.printer);
    EXPECT_EQ(PrinterValue(c.printer, u"SourceOption"), c.source);
    EXPECT_EQ(PrinterValue(c.printer, u"DeviceOption"), c.device);
    const std::string source = std::to_string(c.source);
    EXPECT_EQ(IniValue(c.printer, u"SourceOption"), std::u16string(source.begin(), source.end()));
    std::string device = std::to_string(c.device);
    EXPECT_EQ(IniValue(c.printer, u"DeviceOption"), std::u16string(device.begin(), device.end()));
  }
}

TEST_F(DevicePageTest, AUsbPortIsReadThroughTheUsbExtension) {
  // Both extensions would answer; a port named "usb..." in any case is the USB extension's.
  WriteReport("ZRNETEXT.DAT", kUsbPrinter, "Installed=1\r\n");
  WriteReport("ZUREZEZI.DAT", kUsbPrinter, "Installed=3\r\n");
  DetectDeviceOptions(Open(kUsbPrinter, PRINTER_ALL_ACCESS), kUsbPrinter);
  EXPECT_EQ(PrinterValue(kUsbPrinter, u"SourceOption"), 2u);
  // Without a report for the printer nothing is read and what is stored stays.
  HANDLE h = Open(kColorPrinter, PRINTER_ALL_ACCESS);
  DWORD stored = 4;
  SetPrinterDataW(h, W(u"SourceOption"), REG_DWORD, reinterpret_cast<LPBYTE>(&stored), 4);
  WritePrivateProfileStringW(u"Colour printer, Device Option", u"SourceOption", u"4", ini_.c_str());
  DetectDeviceOptions(h, kColorPrinter);
  EXPECT_EQ(PrinterValue(kColorPrinter, u"SourceOption"), 4u);
  EXPECT_EQ(IniValue(kColorPrinter, u"SourceOption"), u"4");
}

TEST_F(DevicePageTest, TheTrayCountWrapsAndStepsOverCountsTheFinisherRefuses) {
  DeviceSheet(kKindZeroPrinter, [](HWND page) {
    EXPECT_EQ(GetDlgItemInt(page, IDC_DEVICE_TRAY_COUNT, nullptr, FALSE), 1u);
    std::vector<UINT> seen;
    for (int direction : {1, 1, 1, -1}) {
      Spin(page, direction);
      seen.push_back(GetDlgItemInt(page, IDC_DEVICE_TRAY_COUNT, nullptr, FALSE));
    }
    EXPECT_EQ(seen, (std::vector<UINT>{2, 3, 1, 3}));
    Spin(page, 1);  // back to 1
    // A kind-0 model shows no finisher box; with the finisher, two trays are skipped.
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, IDC_DEVICE_FINISHER)));
    Press(page, IDC_DEVICE_FINISHER);
    Spin(page, 1);
    EXPECT_EQ(GetDlgItemInt(page, IDC_DEVICE_TRAY_COUNT, nullptr, FALSE), 3u);
    Spin(page, -1);
    EXPECT_EQ(GetDlgItemInt(page, IDC_DEVICE_TRAY_COUNT, nullptr, FALSE), 1u);
    Spin(page, -1);
    EXPECT_EQ(GetDlgItemInt(page, IDC_DEVICE_TRAY_COUNT, nullptr, FALSE), 3u);
  });
  EXPECT_EQ(PrinterValue(kKindZeroPrinter, u"SourceOption"), 2u);
  EXPECT_EQ(PrinterValue(kKindZeroPrinter, u"DeviceOption") & 0x1, 0x1u);
}

// Where the model has no finisher box, the rows below it and the next group move up into its
// place: the options group shows no empty row and ends as far below its last row as it does
// with the box.
TEST_F(DevicePageTest, AHiddenFinisherLeavesNoEmptyRow) {
  struct Layout {
    std::vector<LONG> rows;  // the tops of the group's visible check boxes, in order
    LONG groupEnd = 0, jobTypeTop = 0;
  };
  auto place = [](HWND page, int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(page, id), &r);
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  auto layoutOf = [&](const char16_t* printer) {
    Layout l;
    DeviceSheet(printer, [&](HWND page) {
      for (int id : {IDC_DEVICE_OPTIONAL_TRAY, IDC_DEVICE_EXTRA_SOURCE, IDC_DEVICE_FINISHER, IDC_DEVICE_DISK,
                     IDC_DEVICE_SPOOLING})
        if (IsWindowVisible(GetDlgItem(page, id))) l.rows.push_back(place(page, id).top);
      l.groupEnd = place(page, IDC_DEVICE_OPTIONS_GROUP).bottom;
      l.jobTypeTop = place(page, IDC_DEVICE_JOB_TYPE).top;
    });
    return l;
  };
  const Layout with = layoutOf(kColorPrinter);
  ASSERT_EQ(with.rows.size(), 5u);
  const LONG pitch = with.rows[1] - with.rows[0];
  for (const char16_t* printer : {kMonoPrinter, kKindZeroPrinter}) {
    SCOPED_TRACE(std::string(printer, printer + std::char_traits<char16_t>::length(printer)));
    const Layout without = layoutOf(printer);
    EXPECT_EQ(without.rows, std::vector<LONG>(with.rows.begin(), with.rows.end() - 1)) << "one row each, no gap";
    EXPECT_EQ(without.groupEnd, with.groupEnd - pitch);
    EXPECT_EQ(without.jobTypeTop, with.jobTypeTop - pitch) << "the next group follows";
  }
}

TEST_F(DevicePageTest, RemovedUnitsPullTheirSettingsAlong) {
  DeviceSheet(kColorPrinter, [](HWND page) {
    SheetContext* ctx = PageContext(page);
    DriverPrivate& p = *ctx->Private;
    DEVMODEW& dm = ctx->Current->dm;
    // The disk: a secure job becomes a normal one.
    p.DeviceOption |= 0x2;
    p.JobType = 2;
    SendMessageW(page, WM_CHILDACTIVATE, 0, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_DEVICE_SECURE_SETTINGS)));
    EXPECT_TRUE(ZrkvUserClick(page, IDC_DEVICE_DISK));
    EXPECT_EQ(p.JobType, 0);
    EXPECT_EQ(SendDlgItemMessageW(page, IDC_DEVICE_JOB_TYPE, CB_GETCURSEL, 0, 0), 0);
    for (int id : {IDC_DEVICE_SPOOLING, IDC_DEVICE_JOB_TYPE, IDC_DEVICE_SECURE_SETTINGS})
      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, id))) << id;
    // The duplex unit: with duplex off a booklet becomes N-up; with duplex on it stays.
    for (SHORT duplexOn : {0, 1}) {
      p.DeviceOption |= 0x8;
      p.DuplexOn = duplexOn;
      p.LayoutMode = 1;
      dm.dmDuplex = DMDUP_VERTICAL;
      Press(page, IDC_DEVICE_DUPLEX_UNIT);
      EXPECT_EQ(p.DeviceOption & 0x8, 0);
      EXPECT_EQ(dm.dmFields & DM_DUPLEX, 0u);
      EXPECT_EQ(p.LayoutMode, duplexOn ? 1 : 0);
      EXPECT_EQ(dm.dmDuplex, duplexOn ? DMDUP_VERTICAL : DMDUP_SIMPLEX);
    }
    // The finisher: bin 1 moves to the finisher's bin and back.
    p.OutputBin = 1;
    Press(page, IDC_DEVICE_FINISHER);
    EXPECT_EQ(p.OutputBin, 17);
    EXPECT_NE(ctx->Info.wFinisherType & 0x8000, 0);
    p.FinisherOptions = 0x5;
    Press(page, IDC_DEVICE_FINISHER);
    EXPECT_EQ(p.OutputBin, 1);
    EXPECT_EQ(p.FinisherOptions, 0u);
    EXPECT_EQ(ctx->Info.wFinisherType & 0x8000, 0);
  });
}

TEST_F(DevicePageTest, ReadingThePrinterListsEachPartOfAValueAndTakesTheOptions) {
  WriteReport("ZRNETEXT.DAT", kColorPrinter,
              "ZOR Network Extension=1.2\r\nInstalled=" + std::to_string(0x1 | 0x40 | 0x80 | 0x10) +
                  "\r\nMemory=256 MB,Slot 1,Slot 2\r\nTrays=2\r\nEmpty=\r\nAfter=not shown\r\n");
  using Rows = std::vector<std::pair<std::u16string, std::u16string>>;
  Rows rows;
  DeviceSheet(kColorPrinter, [&](HWND page) {
    ASSERT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_DEVICE_READ)));
    ASSERT_TRUE(ZrkvUserClick(page, IDC_DEVICE_READ));
    HWND list = GetDlgItem(page, IDC_DEVICE_OPTION_LIST);
    const int count = int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      WCHAR key[64] = {}, part[64] = {};
      LVITEMW item = {};
      item.cchTextMax = 64;
      item.pszText = key;
      SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(i), reinterpret_cast<LPARAM>(&item));
      item.iSubItem = 1;
      item.pszText = part;
      SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(i), reinterpret_cast<LPARAM>(&item));
      rows.emplace_back(key, part);
    }
    EXPECT_EQ(IsDlgButtonChecked(page, IDC_DEVICE_FINISHER), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(page, IDC_DEVICE_DISK), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(page, IDC_DEVICE_EXTRA_SOURCE), BST_CHECKED);
  });
  EXPECT_EQ(rows, (Rows{{u"Memory", u"256 MB"}, {u"", u"Slot 1"}, {u"", u"Slot 2"}, {u"Trays", u"2"}}));
  EXPECT_EQ(PrinterValue(kColorPrinter, u"SourceOption"), 0x101u);
  EXPECT_EQ(PrinterValue(kColorPrinter, u"DeviceOption"), 0x3u);
}

// The data locator may name another network extension; the page loads it from the system
// directory, and only by a plain file name. The extension stays loaded for the process, so each
// case has a test of its own.
class NetworkExtensionNameTest : public DevicePageTest {
 protected:
  // The extension under its other name at place (a root path), none under the default name, and
  // the locator's key 21 set to name. Whether the page shows the printer-report controls.
  bool ShowsReportControls(const std::string& place, const char* name) {
    EXPECT_TRUE(DeleteFileW(u"C:\\Windows\\System32\\ZRNETEXT.DLL"));
    root_.WriteFile(place, ReadHostFile(ZRKV_NETWORK_EXTENSION));
    std::string locator = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZRKV.DAT"}));
    locator.replace(locator.find("[General]"), 9, std::string("[General]\r\nNetworkExtensionFile=") + name);
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKV.DAT"}), locator);
    bool shown = false;
    DeviceSheet(kColorPrinter, [&](HWND page) { shown = IsWindowVisible(GetDlgItem(page, IDC_DEVICE_READ)) != 0; });
    return shown;
  }
};

TEST_F(NetworkExtensionNameTest, APlainNameIsLoadedFromTheSystemDirectory) {
  EXPECT_TRUE(ShowsReportControls("C/Windows/System32/ZRNETALT.DLL", "ZRNETALT.DLL"));
}

TEST_F(NetworkExtensionNameTest, ANameWithAPathIsRefused) {
  EXPECT_FALSE(ShowsReportControls("C/Windows/ZRNETALT.DLL", "..\\ZRNETALT.DLL"));
}

TEST_F(DevicePageTest, ProcessModeComparesTheNeedsWithTheFreeSpace) {
  HMODULE strings = LoadResourceModule((std::u16string(kDriverPath) + u"ZRKVSENU.DLL").c_str());
  auto text = [&](UINT id) {
    WCHAR t[512] = {};
    LoadStringW(strings, id, t, 512);
    return std::u16string(t);
  };
  const std::u16string enough = text(IDS_SPOOL_ENOUGH), disk = text(IDS_SPOOL_LOW_DISK) + u"\r\n",
                       memory = text(IDS_SPOOL_LOW_MEMORY) + u"\r\n", advice = text(IDS_SPOOL_ADVICE);
  FreeResourceModule(strings);
  // Needs: general 200 MB disk and 150 MB memory, DTP 500 and 400; free: physical and page file
  // together.
  struct Case {
    ULONGLONG disk, physical, pageFile;
    int radio;
    std::u16string verdict;
  } cases[] = {
      {300, 100, 60, IDC_PROCESS_GENERAL, enough},
      {100, 100, 60, IDC_PROCESS_GENERAL, disk + advice},
      {300, 100, 40, IDC_PROCESS_GENERAL, memory + advice},
      {300, 100, 60, IDC_PROCESS_DTP, disk + memory + advice},
  };
  struct Seen {
    int radio;
    std::u16string verdict, diskFree;
  } seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(&c - cases));
    ZrkvSetFreeDiskSpace(TRUE, c.disk << 20);
    ZrkvSetFreeMemory(TRUE, c.physical << 20, c.pageFile << 20);
    DeviceSheet(kColorPrinter, [&](HWND page) {
      DriverPrivate& p = *PageContext(page)->Private;
      p.FreeHddGeneral = 200, p.FreeMemGeneral = 150, p.FreeHddDtp = 500, p.FreeMemDtp = 400;
      p.EnvDocContents = 0;
      seen.radio = c.radio;
      ZrkvUserQueueScript(
          [](HWND dialog, LPARAM context) {
            auto* s = reinterpret_cast<Seen*>(context);
            if (s->radio == IDC_PROCESS_DTP) ZrkvUserClick(dialog, IDC_PROCESS_DTP);
            s->verdict = Text(dialog, IDC_PROCESS_VERDICT);
            s->diskFree = Text(dialog, IDC_PROCESS_DISK_FREE);
            ZrkvUserCancel(dialog);
          },
          reinterpret_cast<LPARAM>(&seen));
      SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_DEVICE_PROCESS_MODE, BN_CLICKED), 0);
      // Cancel puts the document kind back.
      EXPECT_EQ(p.EnvDocContents, 0);
    });
    EXPECT_EQ(seen.verdict, c.verdict);
    const std::string free = std::to_string(c.disk);
    EXPECT_EQ(seen.diskFree, std::u16string(free.begin(), free.end()));
  }
}

TEST_F(DevicePageTest, TheAboutBoxNamesTheModel) {
  DeviceSheet(kColorPrinter, [](HWND page) {
    ZrkvUserQueueScript(
        [](HWND dialog, LPARAM) {
          EXPECT_EQ(Text(dialog, IDC_ABOUT_MODEL), u"Printer driver for Zordata NV C3520");
          EXPECT_FALSE(Text(dialog, IDC_ABOUT_VERSION).empty());
          EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, IDC_ABOUT_LOGO)));
          ZrkvUserOk(dialog);
        },
        0);
    EXPECT_TRUE(ZrkvUserClick(page, IDC_DEVICE_ABOUT));
  });
}

TEST_F(DevicePageTest, TheSupportPageOpensOnlyWebAddresses) {
  const std::string capability = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZVMODELS.CAP"}));
  const std::string shipped = "https://support.zordata.example/nv-c3520";
  for (const std::string& address : {shipped, std::string("C:\\Windows\\notepad.exe"), std::string("http://")}) {
    SCOPED_TRACE(address);
    std::string cap = capability;
    cap.replace(cap.find(shipped), shipped.size(), address);
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZVMODELS.CAP"}), cap);
    ZrkvUserReset();
    HANDLE h = Open(kColorPrinter);
    std::vector<BYTE> out(kDevmodeSize);
    g_script = [](HWND sheet) {
      ASSERT_TRUE(ZrkvUserShowPage(sheet, 3));
      EXPECT_TRUE(ZrkvUserClick(ZrkvUserCurrentPage(sheet), IDC_SUPPORT_OPEN));
      ZrkvUserCancel(sheet);
    };
    ZrkvUserQueueScript(RunScript, 0);
    DocumentPropertiesW(nullptr, h, W(kColorPrinter), reinterpret_cast<DEVMODEW*>(out.data()), nullptr,
                        DM_IN_PROMPT | DM_OUT_BUFFER);
    g_script = nullptr;
    if (address == shipped) {
      ASSERT_EQ(ZrkvUserCallCount(u"ShellExecuteW"), 1u);
      ZRKV_USER_CALL call{};
      ASSERT_TRUE(ZrkvUserGetCall(u"ShellExecuteW", 0, &call));
      EXPECT_EQ(std::u16string(call.Text), std::u16string(shipped.begin(), shipped.end()));
      EXPECT_EQ(call.Values[0], ULONG_PTR(SW_SHOWNORMAL));
    } else {
      EXPECT_EQ(ZrkvUserCallCount(u"ShellExecuteW"), 0u);
    }
  }
}

}  // namespace
}  // namespace ui_test
