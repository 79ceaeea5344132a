// Building a ModelRecord from a model's DefaultFile and CustomFile.
#include <cstring>
#include <fstream>
#include <vector>

#include "model_fixture.h"
#include "model_queries.h"
#include "model_record.h"

namespace settings_test {
namespace {

class ModelRecordTest : public ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    // ModelFixture::SetUp must have installed ZRKV.DAT first. The leading newline puts the section
    // header on a line of its own whatever the installed file ends with.
    AppendDriverFile("ZRKV.DAT", "\n[Test Model]\nDefaultFile=TESTD.INI\nCustomFile=TESTC.INI\n");
  }
  // The record of the test model built from the two given files.
  std::unique_ptr<ModelRecord> Build(const std::string& defaultText, const std::string& customText,
                                     const char16_t* model = u"Test Model") {
    // Both files are replaced on each call, so a second Build in the same test sees nothing of the
    // first one's text.
    WriteDriverFile("TESTD.INI", defaultText);
    WriteDriverFile("TESTC.INI", customText);
    // The paper table of the installed InitDataFile2.
    LoadModelData(u"Zordata NV C3520", nullptr, FALSE);
    auto record = std::make_unique<ModelRecord>();
    // The record is handed over zeroed, and the tests rely on it: unused mesh entries and masks
    // past the paper table are expected to read 0.
    memset(record.get(), 0, sizeof *record);
    BuildModelRecord(model, record.get());
    return record;
  }
};

// Reads a field by its byte offset through memcpy, so neither the alignment nor the declared type
// of the field matters.
template <class T>
T At(const void* base, size_t offset) {
  T v;
  memcpy(&v, static_cast<const BYTE*>(base) + offset, sizeof v);
  return v;
}

TEST_F(ModelRecordTest, AModelWithoutFilesGetsEveryBuiltInValue) {
  auto r = Build("", "", u"No Such Model");
  const PrinterInfo& pi = r->Info;
  EXPECT_EQ(Narrow(pi.ModelName), "No Such Model");
  EXPECT_EQ(pi.Flags, PIF_BUILTIN);
  EXPECT_EQ(pi.iLogoBmpID, 1);
  // The built-in flags include Japan, so the PaperSize list stays the list in use.
  EXPECT_EQ(pi.Paper.Count, 22);
  EXPECT_EQ(pi.Paper.Order, 1);
  EXPECT_EQ(pi.Paper.List[16], 20);
  EXPECT_EQ(pi.Paper.List[21], 19);
  EXPECT_EQ(pi.PaperInch.Count, 1);
  EXPECT_EQ(pi.PaperMm.Count, 1);
  EXPECT_EQ(pi.SourceCount, 5);
  EXPECT_EQ(pi.SourceList[1], 7);
  EXPECT_EQ(pi.PaperTypeCount, 8);
  EXPECT_EQ(pi.PaperTypeList[7], 2);
  EXPECT_EQ(pi.MediaCount, 9);
  EXPECT_EQ(pi.MediaList[7], 10);
  // Mesh tables are numbered 1 to 9 and line tables 10 to 18. The entries hold the numbers as
  // configured and the tables hold what they select, which is the same here because all are in
  // range.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(pi.MeshEntries[i], i + 1);
    EXPECT_EQ(pi.MeshTable[i], ULONGLONG(i + 1));
    EXPECT_EQ(pi.LineEntries[i], i + 10);
    EXPECT_EQ(pi.LineTable[i], ULONGLONG(i + 10));
  }
  EXPECT_EQ(pi.MeshTable[9], 0u);
  EXPECT_EQ(pi.dwDefAvlMemory, 3696u);
  EXPECT_EQ(pi.wPPM, 18);
  EXPECT_EQ(pi.wModelID, 32);
  EXPECT_EQ(pi.wFinisherType, 0x1A01);
  EXPECT_EQ(std::vector<SHORT>(pi.QualityType, pi.QualityType + 4), (std::vector<SHORT>{3, 2, 1, 0}));

  // Every UD key at its built-in value, against the key table as written down independently.
  std::ifstream golden(zrkv_test::Joined({ZRKV_DATA_DIR, "/../settings/tests/golden/builtin_user_defaults.txt"}));
  ASSERT_TRUE(golden.good());
  std::string line;
  int rows = 0;
  const UserDefaults& ud = r->Defaults;
  // Each row gives a byte offset, a width (1, 2, 4 or text) and a value. Rows are counted before
  // the exceptions below skip the comparison, so the total also catches a shortened file.
  while (std::getline(golden, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    size_t offset;
    std::string width, value;
    in >> offset >> width >> value;
    ++rows;
    if (width == "text") {
      EXPECT_EQ(Narrow(reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(&ud) + offset)), value);
      continue;
    }
    // Base 0 accepts both decimal and 0x numbers.
    const long expected = std::stol(value, nullptr, 0);
    long actual = 0;
    if (width == "1") actual = At<BYTE>(&ud, offset);
    if (width == "2") actual = At<SHORT>(&ud, offset);
    if (width == "4") actual = At<LONG>(&ud, offset);
    if (offset == 288) continue;  // UDwJobType is always 0
    if (offset == 428) {
      EXPECT_EQ(actual, 1) << "EMF spooling off unless a file says UDSpoolEMF=1";
      continue;
    }
    // Both sides are narrowed to SHORT, so a value written as 0xFFFF equals a stored -1.
    if (width == "2") EXPECT_EQ(static_cast<SHORT>(actual), static_cast<SHORT>(expected)) << "offset " << offset;
    else EXPECT_EQ(actual, expected) << "offset " << offset;
  }
  EXPECT_EQ(rows, 109);
  EXPECT_EQ(Narrow(ud.ModelName), "No Such Model");
  // PaperOrder 1 of the list is table row 1: A5, 1748 x 2480 dots.
  EXPECT_EQ(GetCommonTables()->Paper[1].PaperId, 11);
  EXPECT_EQ(ud.DefaultPaperId, 11);
  // Dots at 300 to the inch become tenths of a millimetre, rounded: (1748 * 127 + 75) / 150 =
  // 1480, and 2480 dots give 2100 in the same way.
  EXPECT_EQ(ud.DefaultPaperWidth, 1480);
  EXPECT_EQ(ud.DefaultPaperLength, 2100);
  EXPECT_EQ(ud.CoverBinId, 4) << "UDSource_Cover 1 is source row 1, PaperSourceTable row 7";

  // The count is the full table size even when nothing was read, so an empty FirstName is what
  // marks an unused row.
  EXPECT_EQ(r->FontSubstitutionCount, 32);
  EXPECT_EQ(r->FontSubstitution[0].FirstName[0], 0);
  const SHORT limits[6][8] = {{2159, 2970, 2550, 3507, 900, 1480, 1062, 1748},
                              {2970, 2159, 3507, 2550, 1480, 900, 1748, 1062},
                              {2159, 2970, 2550, 3507, 900, 1480, 1062, 1748},
                              {2970, 2159, 3507, 2550, 1480, 900, 1748, 1062},
                              {2970, 12000, 3508, 14173, 1000, 1480, 1181, 1748},
                              {12000, 2970, 14173, 3508, 1480, 1000, 1748, 1181}};
  // The 16 bytes are the eight SHORTs of one entry: the largest size in tenths of a millimetre and
  // then in dots, followed by the smallest in the same order. Odd rows are the even ones with
  // width and length swapped.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(memcmp(&r->SizeLimits[i], limits[i], 16), 0) << i;
  EXPECT_EQ(r->PaperSourceMask[0], 0x5F0F01FFu);
  // The paper table ends at row 35. Rows without a setting allow the full built-in mask up to
  // there, and later rows stay 0.
  EXPECT_EQ(r->PaperSourceMask[35], 0x5F0F01FFu);
  EXPECT_EQ(r->PaperSourceMask[36], 0u) << "rows past the paper table";
  EXPECT_EQ(r->MediaCount, 15);
  EXPECT_EQ(r->Media[6].MediaIndex, 9);
  EXPECT_EQ(r->Media[6].NameId, 1309);
  EXPECT_EQ(r->Media[14].MediaIndex, 15);
  EXPECT_EQ(r->Media[14].SourceMask, 0x5F0F01FFu);
  EXPECT_EQ(r->Media[15].MediaIndex, 0);
}

TEST_F(ModelRecordTest, CustomFileWinsThenDefaultFileThenBuiltIn) {
  auto r = Build(
      "[PRINTERINFO]\nwPPM=20\nwModelID=7\nDuplex=Yes\nResidentFont=No\nVAD=Yes\nGL2=Yes\n"
      "dwDefAvlMemory=19600\nSource=0,1,2\niLogoBmpID=5\n"
      "[USERFREESIZE]\nUDFreeSize_Portrait=1,2,3,4,5,6,7,8\n"
      "[PaperSourceType]\n1=TRAY.1_________\n2=TRAY._2________\n",
      "[PRINTERINFO]\nwPPM=35\nDuplex=No\nResidentFont=maybe\nVAD=\nGL2=Nope\ndwDefAvlMemory=\nSource=\n"
      "iLogoBmpID=x\n"
      "[PaperSourceType]\n2=STK.U_\n3=\n");
  const PrinterInfo& pi = r->Info;
  EXPECT_EQ(pi.wPPM, 35) << "custom number";
  EXPECT_EQ(pi.wModelID, 7) << "default number";
  EXPECT_EQ(pi.iLogoBmpID, 0) << "a custom text that is no number reads as the profile call gives it";
  EXPECT_EQ(pi.Flags & PIF_DUPLEX, 0u) << "custom no";
  EXPECT_NE(pi.Flags & PIF_RESIDENT_FONT, 0u)
      << "a custom text that is neither yes nor no keeps the built-in, not the default file's no";
  EXPECT_NE(pi.Flags & PIF_VAD, 0u) << "an empty custom value reads the default file";
  EXPECT_EQ(pi.Flags & PIF_GL2, 0u) << "custom no (Nope)";
  EXPECT_EQ(pi.dwDefAvlMemory, 19600u);
  EXPECT_EQ(pi.SourceCount, 3) << "an empty custom list reads the default file";
  // The eight numbers fill the entry in order, so the last one is MinLengthDots. The next check
  // shows that setting one list leaves the others at their built-in values.
  EXPECT_EQ(r->SizeLimits[SIZE_LIMITS_FREE_SIZE_PORTRAIT].MinLengthDots, 8);
  EXPECT_EQ(r->SizeLimits[SIZE_LIMITS_DPI_CHANGE_PORTRAIT].MaxWidth, 2159);
  // Keys count from 1 and rows from 0. Key 1 exists only in the default file, key 2 is replaced by
  // the custom one, and key 3 is empty in the custom file and absent in the default, so row 2
  // keeps the built-in mask.
  EXPECT_EQ(r->PaperSourceMask[0], 0x1u);
  EXPECT_EQ(r->PaperSourceMask[1], 0x10000u);
  EXPECT_EQ(r->PaperSourceMask[2], 0x5F0F01FFu);
}

TEST_F(ModelRecordTest, ListCapacitiesAndEmptyValues) {
  std::string many = "[PRINTERINFO]\nJapan=No\nPaperSize_inch=";
  // Gives 70 entries, and the 1 added after the loop makes 71, more than the 64 a paper list
  // holds. The media list below has 34 for its 32 places. The surplus is dropped.
  for (int i = 0; i < 70; ++i) many += std::to_string(i % 30) + ",";
  many += "1\nPaperType=\nSource=\nQualityType=5,4\n";
  many += "MediaType=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,7,8\n";
  auto r = Build(many, "");
  const PrinterInfo& pi = r->Info;
  // An empty value does not mean the same for every list: paper types end up with no rows, whereas
  // sources get a single row 0.
  EXPECT_EQ(pi.PaperTypeCount, 0) << "empty PaperType";
  EXPECT_EQ(pi.SourceCount, 1) << "empty Source is one row 0";
  EXPECT_EQ(pi.SourceList[0], 0);
  EXPECT_EQ(pi.PaperInch.Count, 64);
  EXPECT_EQ(pi.MediaCount, 32);
  EXPECT_EQ(pi.QualityType[0], 5);
  EXPECT_EQ(pi.QualityType[1], 4);
  EXPECT_EQ(pi.QualityType[2], -1) << "indices the list does not reach are not offered";
  // U.S. locale: the inch group is the list in use.
  EXPECT_EQ(pi.Paper.Count, 64);
  EXPECT_EQ(memcmp(pi.Paper.List, pi.PaperInch.List, sizeof pi.Paper.List), 0);
}

TEST_F(ModelRecordTest, NonJapanModelUsesTheGroupOfTheLocale) {
  const std::string files = "[PRINTERINFO]\nJapan=No\nPaperSize_inch=5,6\nPaperOrder_inch=1\nPaperSize_mm=0,1,2\n";
  auto us = Build(files, "");
  // The locale is the U.S. one left by SetUp, so the inch list of rows 5 and 6 is used, and order
  // 1 makes row 6 the default paper.
  EXPECT_EQ(us->Info.Paper.Count, 2);
  EXPECT_EQ(us->Info.Paper.Order, 1);
  // Row 6 of the table is Legal; the U.S. default paper follows the inch group.
  EXPECT_EQ(us->Defaults.DefaultPaperId, 5);
  // The group is chosen while the record is built, so the language must be set before the next
  // Build.
  ASSERT_TRUE(ZrkvSetLanguage(0x0809, 0x0809));  // United Kingdom, country 44
  auto uk = Build(files, "");
  EXPECT_EQ(uk->Info.Paper.Count, 3);
  EXPECT_EQ(uk->Defaults.DefaultPaperId, 9);
  // A4's length gains a dot before the conversion: 3509 dots.
  EXPECT_EQ(uk->Defaults.DefaultPaperWidth, 2100);
  // The extra dot shows in the result: 3509 dots give 2971, where 3508 would give 2970.
  EXPECT_EQ(uk->Defaults.DefaultPaperLength, (3509 * 127 + 75) / 150);
  auto none = Build("[PRINTERINFO]\nJapan=No\n", "");
  EXPECT_EQ(none->Info.Paper.Count, 1) << "no group lists: one row 0";
  EXPECT_EQ(none->Info.Paper.List[0], 0);
}

TEST_F(ModelRecordTest, TheTwoUserDefaultPasses) {
  auto r = Build(
      "[COPIES]\nUDwJobType=2\nUDCopies=3\n[DETAILSETTING]\nUDSpoolEMF=1\n"
      "[WATERMARK]\nUDszFont=\"Courier New\"\nUDdwColor=0x00FF00\nUDwFontSize=40\n"
      "[LAYOUTTYPE]\nUDdwRegistColor=0x123\n[PAPER]\nUDSource_Cover=2\n[PRINTERINFO]\nSource=0,1,2\n",
      "[COPIES]\nUDwJobType=2\n[WATERMARK]\nUDwFontSize=50\n[LAYOUTTYPE]\nUDdwRegistColor=255\n");
  // The default file is read first and its results serve as the defaults for reading the custom
  // file. UDCopies, set only in the first, therefore stays 3, while the font size 40 is replaced
  // by 50. UDwJobType remains 0 although both files say 2.
  const UserDefaults& ud = r->Defaults;
  EXPECT_EQ(ud.UDwJobType, 0);
  EXPECT_EQ(ud.UDCopies, 3) << "pass 1 defaults to pass 0";
  EXPECT_EQ(ud.UDwFontSize, 50);
  EXPECT_EQ(ud.UDSpoolEMF, 0) << "UDSpoolEMF=1 in the default file: EMF spooling on";
  EXPECT_EQ(Narrow(ud.UDszFont), "Courier New") << "absent in the custom pass keeps pass 0";
  // The colour is read as a hexadecimal number, while the custom UDdwRegistColor is a plain
  // decimal 255.
  EXPECT_EQ(ud.UDdwColor, 0xFF00);
  EXPECT_EQ(ud.UDdwRegistColor, 255);
  EXPECT_EQ(ud.CoverBinId, 259) << "source row 2 is table row 2";
  EXPECT_EQ(ud.ImageAdjustA, 128);

  auto off = Build("[DETAILSETTING]\nUDSpoolEMF=0\n", "");
  // The stored value is the reverse of the file's: 0 in the file is stored as 1. The custom file's
  // 1 then overrides it and is stored as 0.
  EXPECT_EQ(off->Defaults.UDSpoolEMF, 1);
  auto custom = Build("[DETAILSETTING]\nUDSpoolEMF=0\n", "[DETAILSETTING]\nUDSpoolEMF=1\n");
  EXPECT_EQ(custom->Defaults.UDSpoolEMF, 0);
}

TEST_F(ModelRecordTest, SubstitutionTableStopsAtTheFirstGapAndReadsOnlyTheDefaultFile) {
  auto r = Build("[SUBSTTABLE]\n1=\"Arial\", \"NV Sans\", 1\n2=\"Times New Roman\",\"NV Serif\",-2\n"
                 "4=\"Courier\", \"NV Mono\", 1\n",
                 "[SUBSTTABLE]\n3=\"X\", \"Y\", 1\n");
  // Rows are read from key 1 until a key is missing. The default file has no key 3, so key 4 is
  // not reached, and the key 3 of the custom file does not close the gap.
  EXPECT_EQ(r->FontSubstitutionCount, 32);
  EXPECT_EQ(Narrow(r->FontSubstitution[0].FirstName), "Arial");
  EXPECT_EQ(Narrow(r->FontSubstitution[0].SecondName), "NV Sans");
  EXPECT_EQ(r->FontSubstitution[1].Value, -2);
  EXPECT_EQ(r->FontSubstitution[2].FirstName[0], 0);
  EXPECT_EQ(r->FontSubstitution[3].FirstName[0], 0);
  std::string longName(100, 'a');
  auto cut = Build("[SUBSTTABLE]\n1=\"" + longName + "\", \"b\", 1\n", "");
  // A name is cut to 63 characters, which leaves room for the terminator.
  EXPECT_EQ(Narrow(cut->FontSubstitution[0].FirstName), std::string(63, 'a'));
}

TEST_F(ModelRecordTest, MeshAndLineEntriesSelectTheirTables) {
  auto r = Build("[DITHER]\nUDlpgrayEntryMesh=3,6,42,0\nUDlpgrayEntryLine=10,15,19,16,9\n", "");
  const PrinterInfo& pi = r->Info;
  // A number outside 1 to 9 selects mesh table 6, as 42 and 0 do here, but MeshEntries keeps the
  // 42 as written. Line numbers outside 10 to 18 select table 15, so 19 and 9 both become 15.
  EXPECT_EQ(std::vector<ULONGLONG>(pi.MeshTable, pi.MeshTable + 4), (std::vector<ULONGLONG>{3, 6, 6, 6}));
  EXPECT_EQ(pi.MeshEntries[2], 42);
  EXPECT_EQ(std::vector<ULONGLONG>(pi.LineTable, pi.LineTable + 5), (std::vector<ULONGLONG>{10, 15, 15, 16, 15}));
  for (int n : {1, 9}) EXPECT_EQ(MeshTableNumber(n), n);
  for (int n : {-1, 10, 256}) EXPECT_EQ(MeshTableNumber(n), 6);
  for (int n : {10, 14, 16, 18}) EXPECT_EQ(LineTableNumber(n), n);
  for (int n : {9, 15, 19}) EXPECT_EQ(LineTableNumber(n), 15);
}

TEST_F(ModelRecordTest, InstalledModels) {
  LoadModelData(u"Zordata NV C3520", nullptr, FALSE);
  auto colour = std::make_unique<ModelRecord>();
  memset(colour.get(), 0, sizeof *colour);
  BuildModelRecord(u"Zordata NV C3520", colour.get());
  EXPECT_EQ(colour->Info.wPPM, 35);
  EXPECT_EQ(colour->Info.Flags & PIF_JAPAN, 0u);
  EXPECT_NE(colour->Info.Flags & PIF_DUPLEX, 0u);
  // Without the Japan flag the list in use is the group of the locale, here the U.S. inch papers.
  EXPECT_EQ(colour->Info.Paper.Count, colour->Info.PaperInch.Count);
  EXPECT_EQ(colour->Defaults.DefaultPaperId, 1) << "Letter heads the inch group";
  EXPECT_EQ(Narrow(colour->FontSubstitution[3].SecondName), "NV Sans Heavy");
  // 0 means that EMF spooling is on, since the field holds the reverse of the setting.
  EXPECT_EQ(colour->Defaults.UDSpoolEMF, 0);

  auto mono = std::make_unique<ModelRecord>();
  memset(mono.get(), 0, sizeof *mono);
  BuildModelRecord(u"Zordata NV M2210", mono.get());
  EXPECT_NE(mono->Info.Flags & PIF_MONOCHROME, 0u);
  // Entry 0 stands for quality index -4, so this model does not offer that quality.
  EXPECT_EQ(mono->Info.QualityType[0], -1);
}

TEST(ModelQueries, SourceIdsAndInchCountries) {
  // Built by hand and without the fixture: these lookups need only the lists in PrinterInfo, with
  // no model record behind them.
  PrinterInfo pi = {};
  pi.SourceCount = 3;
  pi.SourceList[0] = 0;
  pi.SourceList[1] = 6;
  pi.SourceList[2] = 40;  // no such table row
  pi.SourceOrder = 1;
  pi.PaperTypeCount = 2;
  pi.PaperTypeList[0] = 3;
  pi.PaperTypeList[1] = 8;
  EXPECT_EQ(GetSourceIdByRow(&pi, 0), 7);
  EXPECT_EQ(GetSourceIdByRow(&pi, 1), 258);
  // A listed row that points to no table row gives 0; SourceOrder answers only for rows outside
  // the list, as the next two checks show.
  EXPECT_EQ(GetSourceIdByRow(&pi, 2), 0);
  EXPECT_EQ(GetSourceIdByRow(&pi, 5), 258) << "outside the list: SourceOrder";
  EXPECT_EQ(GetSourceIdByRow(&pi, -1), 258);
  // 257 - 256 is row 1 of the paper types, which lists type 8, and 512 + 8 is 520.
  EXPECT_EQ(GetSourceIdByRow(&pi, 257), 520) << "paper-type row 1";
  EXPECT_EQ(GetSourceIdByRow(nullptr, 0), 0);
  ZrkvResetLocale();
  EXPECT_EQ(UsesInchPapers(), 1);
  ASSERT_TRUE(ZrkvSetLanguage(0x0411, 0x0411));  // Japan, 81
  EXPECT_EQ(UsesInchPapers(), 0);
  // The locale is shared by the process and this test has no TearDown, so it restores the locale
  // itself.
  ZrkvResetLocale();
}

}  // namespace
}  // namespace settings_test
