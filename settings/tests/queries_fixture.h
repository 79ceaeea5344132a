// A small model for the model-data queries: six papers, four sources, three paper types, three
// media rows and the quality entries 3,2,1,0, installed beside the shipped data files.
#pragma once
#include <winspool.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "model_fixture.h"
#include "model_queries.h"

namespace settings_test {

constexpr const char16_t kQueryModel[] = u"Query Model";

// Paper-table rows: 0 A4 (size only in dots), 1 Letter, 2 the free custom size, 3 an envelope,
// 4 A5 (millimetre width 0), 5 a size template with stray "%" signs.
constexpr const char kQueryPapers[] =
    "[VERSION]\nVer=1\n[AllPaper]\n"
    "AllPaper1=9, \"A4\", 0, 0, 2480, 3508\n"
    "AllPaper2=1, \"Letter\", 0, 0, 2550, 3300\n"
    "AllPaper3=256, \"Custom %d x %d\", 1, 0, 2480, 3508\n"
    "AllPaper4=73, \"Envelope Chou 3\", 0, 0, 1417, 2776\n"
    "AllPaper5=11, \"A5\", 0, 0, 1748, 2480\n"
    "AllPaper6=264, \"Odd %s %d%% %n %d %d\", 1, 0, 1299, 2598\n"
    "AllPaper_port1=2380, 3408, 50, 50, 0, \"\"\n"
    "AllPaper_land1=3408, 2380, 50, 50, 0, \"\"\n"
    "AllPaper_port2=2450, 3200, 50, 50, 0, \"\"\n"
    "AllPaper_mmSize2=2159, 2794\n"
    "AllPaper_mmSize5=0, 2100\n";

constexpr const char kQueryModelFile[] =
    "[VERSION]\nVer=1\n[PRINTERINFO]\n"
    "Japan=Yes\nA3Printer=Yes\nResidentFont=No\n"
    "PaperOrder=1\nPaperSize=0,1,2,3,4,5\n"
    "SourceOrder=1\nSource=0,1,2,6\n"
    "PaperTypeOrder=2\nPaperType=0,2,4\n"
    "MediatypeOrder=1\nMediaType=0,1,6\n"
    "QualityType=3,2,1,0\n"
    "[RESOLUTION]\nUDPrintQuality=-3\n";

// Installs driver "Query Model" from C:\Install with the given data file and dependent files
// (each a name and its bytes; the data file's bytes come first in `files`) and adds a printer
// that uses it. NULL when the spooler refuses.
inline HANDLE InstallQueryPrinter(zrkv_test::TempSystemRoot& root, const std::u16string& dataFile,
                                  const std::vector<std::pair<std::string, std::string>>& files,
                                  const std::vector<std::u16string>& dependents,
                                  std::u16string printer = u"Query printer") {
  root.WriteFile("C/Install/ZRKV_UM.DLL", "driver");
  root.WriteFile("C/Install/ZRKVQCFG.DLL", "configuration");
  for (const auto& [name, bytes] : files) root.WriteFile("C/Install/" + name, bytes);
  std::u16string multi;
  for (const auto& d : dependents) multi += d + u'\0';
  multi += u'\0';
  std::u16string name = kQueryModel, driverPath = u"C:\\Install\\ZRKV_UM.DLL", data = dataFile,
                 config = u"ZRKVQCFG.DLL", raw = u"RAW";
  DRIVER_INFO_3W d{};
  d.cVersion = 3;
  d.pName = name.data();
  d.pDriverPath = driverPath.data();
  d.pDataFile = data.data();
  d.pConfigFile = config.data();
  d.pDependentFiles = dependents.empty() ? nullptr : multi.data();
  d.pDefaultDataType = raw.data();
  if (!AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_ALL_FILES)) return nullptr;
  std::u16string port = u"NUL:", monitor = u"Local Port";
  PORT_INFO_1W portInfo{port.data()};
  AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&portInfo), monitor.data());
  PRINTER_INFO_2W info{};
  info.pPrinterName = printer.data();
  info.pPortName = port.data();
  info.pDriverName = name.data();
  return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
}

class QueryFixture : public ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    WriteDriverFile("ZRKVPAPR.INI", kQueryPapers);
    AppendDriverFile("ZRKV.DAT", "\n[Query Model]\nDefaultFile=QTESTD.INI\nCustomFile=QTESTC.INI\n");
    WriteDriverFile("QTESTD.INI", kQueryModelFile);
    WriteDriverFile("QTESTC.INI", "[VERSION]\nVer=1\n");
    LoadModelData(kQueryModel, nullptr, FALSE);
    record_ = FindModelRecord(kQueryModel);
    ASSERT_NE(record_, nullptr);
    info_ = &record_->Info;
  }
  void TearDown() override {
    SetPaperRowLookup(nullptr);
    ModelFixture::TearDown();
  }

  ModelRecord* record_ = nullptr;
  PrinterInfo* info_ = nullptr;
};

}  // namespace settings_test
