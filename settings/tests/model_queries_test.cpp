// The paper, source, media, quality and limit queries over a model record.
#include "model_queries.h"

#include <string>
#include <vector>

#include <zrkv/locale.h>

#include "queries_fixture.h"
#include "string_services_double.h"

namespace settings_test {
namespace {

// The size goes to the call in bytes, as the routine expects, while the buffer holds four
// characters more and starts out as '#', so the text ends only where the call puts its terminator.
// The returned string is copied before the vector is destroyed.
std::u16string DisplayName(const PrinterInfo* info, int row, SHORT w, SHORT l, int unit, size_t bytes = 128) {
  std::vector<WCHAR> out(bytes / 2 + 4, u'#');
  GetPaperDisplayName(info, row, out.data(), bytes, w, l, unit);
  return out.data();
}

using ModelQueryTest = QueryFixture;

TEST_F(ModelQueryTest, PaperRowsMapToTableIdsAndFallBackToThePaperOrderRow) {
  ASSERT_EQ(info_->Paper.Count, 6);
  // Paper IDs in list order. The loop checks both directions, so an ID listed twice would fail,
  // because the reverse lookup gives a single row.
  const SHORT ids[] = {9, 1, 256, 73, 11, 264};
  for (int row = 0; row < 6; ++row) {
    EXPECT_EQ(GetPaperIdByRow(info_, row), ids[row]) << row;
    EXPECT_EQ(FindPaperRow(info_, ids[row]), row) << row;
  }
  EXPECT_EQ(GetPaperIdByRow(info_, 6), 0) << "no fall-back for the ID";
  EXPECT_EQ(GetPaperIdByRow(info_, -1), 0);
  EXPECT_EQ(FindPaperRow(info_, 0), -1);
  EXPECT_EQ(FindPaperRow(info_, 5), -1);
  EXPECT_EQ(FindPaperRow(info_, 300), -1) << "no user paper table";

  // Each row gets its own mask, so the result tells which row was read: 0x1003 is row 3, and
  // 0x1001 for the unlisted row 6 is row 1, the PaperOrder row. The ID query above gives 0 for the
  // same row 6.
  for (int r = 0; r < 6; ++r) record_->PaperSourceMask[r] = 0x1000u + r;
  EXPECT_EQ(GetPaperSourceMask(info_, 3), 0x1003u);
  EXPECT_EQ(GetPaperSourceMask(info_, 6), 0x1001u) << "outside the list: the PaperOrder paper";
  EXPECT_EQ(GetPaperSourceMask(nullptr, 0), 0u);

  // A list whose rows point outside the paper table, and a PaperOrder outside the list.
  PrinterInfo bad = *info_;
  // Row 200 lies below the raised Count of 300 but past the end of the list array, so Count alone
  // must not decide whether a row may be read. With Order at 70 the fall-back row is unusable as
  // well, which leaves 0 or -1 as the answer.
  bad.Paper.List[0] = 64;
  bad.Paper.List[1] = -3;
  bad.Paper.Order = 70;
  bad.Paper.Count = 300;
  EXPECT_EQ(GetPaperIdByRow(&bad, 0), 0);
  EXPECT_EQ(GetPaperIdByRow(&bad, 1), 0);
  EXPECT_EQ(GetPaperTableRow(&bad, 200), -1);
  EXPECT_EQ(GetPaperSourceMask(&bad, 200), 0u);
  EXPECT_EQ(FindPaperRow(&bad, 0), -1);
}

TEST_F(ModelQueryTest, PaperSizesComeFromMillimetresOrFromDots) {
  struct Case {
    int row;
    SHORT width, length;
  } cases[] = {
      {0, 2100, 2970},  // 2480 x 3508 dots, no millimetre size
      {1, 2159, 2794},  // the millimetre pair
      {4, 0, 2100},     // a millimetre width of 0 with a length
      {6, 0, 0},        // outside the list
  };
  // Sizes are in tenths of a millimetre, and dots count as 300 to the inch: 2480 dots x 254 / 300
  // gives 2100. Both outputs start at -1, so the zeros expected for row 6 prove that the call
  // writes them even for a row outside the list.
  for (const Case& c : cases) {
    SHORT w = -1, l = -1;
    GetPaperSize(info_, c.row, &w, &l);
    EXPECT_EQ(w, c.width) << c.row;
    EXPECT_EQ(l, c.length) << c.row;
  }
  // The pair is width then length in dots. Landscape swaps the two, so 3408 comes first, and an
  // unlisted row gives 0.
  SHORT pair[2];
  GetPrintableArea(info_, 0, DMORIENT_PORTRAIT, pair);
  EXPECT_EQ(pair[0], 2380);
  EXPECT_EQ(pair[1], 3408);
  GetPrintableArea(info_, 0, DMORIENT_LANDSCAPE, pair);
  EXPECT_EQ(pair[0], 3408);
  GetPrintableArea(info_, 9, DMORIENT_PORTRAIT, pair);
  EXPECT_EQ(pair[0], 0);
}

TEST_F(ModelQueryTest, SizeTemplatesAreFilledAsTextNeverAsAFormat) {
  EXPECT_EQ(DisplayName(info_, 0, 2159, 2794, 0), u"A4");
  // Unit 0 prints tenths of a millimetre with one decimal; unit 1 divides by 254 and prints two,
  // so 2159 becomes 215.9 or 8.50.
  EXPECT_EQ(DisplayName(info_, 2, 2159, 2794, 0), u"Custom 215.9 x 279.4mm");
  EXPECT_EQ(DisplayName(info_, 2, 2159, 2794, 1), u"Custom 8.50 x 11.00inch");
  // Only two "%d" are replaced; every other "%" stays as it stands.
  EXPECT_EQ(DisplayName(info_, 5, 1000, 2000, 0), u"Odd %s 100.0%% %n 200.0 %dmm");
  // 30 bytes are 15 characters: the 14 of the cut text and the terminator.
  EXPECT_EQ(DisplayName(info_, 2, 2159, 2794, 0, 30), u"Custom 215.9 x");
  EXPECT_EQ(DisplayName(info_, 6, 1, 1, 0), u"");
  WCHAR out[8];
  EXPECT_EQ(GetPaperDisplayName(info_, 1, out, sizeof out, 0, 0, 0), 1);
  EXPECT_EQ(std::u16string(out), u"Letter");
}

TEST_F(ModelQueryTest, EnvelopesAndDuplexablePapers) {
  struct Case {
    SHORT id;
    int includeCustom;
    int envelope;
  } cases[] = {{73, 0, 1}, {74, 0, 1}, {91, 0, 1}, {264, 0, 1}, {271, 0, 1},
               {256, 0, 0}, {256, 1, 1}, {9, 1, 0}, {300, 0, 0}};
  // includeCustom matters for the custom paper 256 alone: it turns that one into an envelope, but
  // neither A4 (9) nor the unknown ID 300 changes with it or counts as one.
  for (const Case& c : cases) EXPECT_EQ(IsEnvelopePaper(info_, c.id, c.includeCustom), c.envelope) << c.id;

  // All masks are cleared first, so the duplex bit set on A4 is the only one and every other paper
  // has to fall back to Letter, ID 1.
  for (int r = 0; r < 6; ++r) record_->PaperSourceMask[r] = 0;
  record_->PaperSourceMask[0] = PAPER_MASK_DUPLEX;  // A4
  EXPECT_EQ(GetDuplexablePaper(info_, 9), 9);
  EXPECT_EQ(GetDuplexablePaper(info_, 73), 1) << "not duplexable: the PaperOrder paper";
  EXPECT_EQ(GetDuplexablePaper(info_, 5), 1) << "not listed: the PaperOrder paper";
  EXPECT_EQ(GetDuplexablePaper(info_, 276), 1) << "a user paper is looked up as 256";
  // List row 2 is paper 256. Once it is duplexable, user paper 276 passes too, and the caller gets
  // back its own ID 276, not the 256 used for the lookup.
  record_->PaperSourceMask[2] = PAPER_MASK_DUPLEX;  // 256
  EXPECT_EQ(GetDuplexablePaper(info_, 276), 276);
  EXPECT_EQ(GetDuplexablePaper(info_, 256), 256);

  // The graphics DLL's own lookup is the one the routine uses.
  SetPaperRowLookup([](const PrinterInfo*, SHORT id) { return id == 73 ? 0 : -1; });
  // The replacement sends 73 to row 0, whose mask has the duplex bit, while the mask of its real
  // row 3 is 0. Paper 9 is then not found at all, so the built-in search is not used as a second
  // try.
  EXPECT_EQ(GetDuplexablePaper(info_, 73), 73) << "row 0 is duplexable";
  EXPECT_EQ(LookupPaperRow(info_, 9), -1);
  // The lookup is shared by the whole process, so it must be put back or later tests would search
  // through the replacement.
  SetPaperRowLookup(nullptr);
  EXPECT_EQ(LookupPaperRow(info_, 9), 0);
}

TEST_F(ModelQueryTest, SourcesPaperTypesAndMediaRows) {
  // Source=0,1,2,6 (bins 7, 1, 259, 258), SourceOrder 1; PaperType=0,2,4, PaperTypeOrder 2;
  // MediaType=0,1,6 (media indices 0, 1, 9), MediatypeOrder 1.
  EXPECT_EQ(FindSourceRow(info_, 258), 3);
  EXPECT_EQ(FindSourceRow(info_, 4), -1);
  EXPECT_EQ(GetSourceIdByRow(info_, 2), 259);
  // Row 4 is past the four listed sources, so SourceOrder 1 answers with bin 1.
  EXPECT_EQ(GetSourceIdByRow(info_, 4), 1);
  // Rows from 256 up stand for paper types, and their IDs start at 512: 257 is type row 1, which
  // lists type 2, hence 514. Row 256 + 7 below is past the list, so PaperTypeOrder 2 picks type 4,
  // hence 516.
  EXPECT_EQ(GetSourceIdByRow(info_, 257), 514);
  EXPECT_EQ(FindPaperTypeRow(info_, 516), 2);
  EXPECT_EQ(FindPaperTypeRow(info_, 513), -1);
  EXPECT_EQ(GetPaperTypeIdByRow(info_, 256 + 7), 516);

  EXPECT_EQ(FindMediaRow(info_, 9), 2);
  EXPECT_EQ(FindMediaRow(info_, 2), -1);
  EXPECT_EQ(GetMediaIdByRow(info_, 2), 9);
  EXPECT_EQ(GetMediaNameId(info_, 2), 1309);
  EXPECT_EQ(GetMediaIdByRow(info_, 5), 1) << "MediatypeOrder";
  // List row 2 holds media table row 6, so the mask is set on Media[6] and read back through row
  // 2.
  record_->Media[6].SourceMask = 0xABCDu;
  EXPECT_EQ(GetMediaSourceMask(info_, 2), 0xABCDu);

  // Rows of the lists that point outside their tables give nothing.
  PrinterInfo bad = *info_;
  // A listed row that points outside its table gives 0 and does not fall back to the order row.
  // Row 9 does try the fall-back, but the order of -7 is itself outside the list.
  bad.MediaList[0] = 31;
  bad.SourceList[0] = 99;
  bad.MediatypeOrder = -7;
  EXPECT_EQ(GetMediaIdByRow(&bad, 0), 0);
  EXPECT_EQ(GetMediaIdByRow(&bad, 9), 0);
  EXPECT_EQ(GetSourceIdByRow(&bad, 0), 0);
  PrinterInfo stranger = *info_;
  // Records are found by model name. The changed first letter matches none, so the media queries
  // fail although the copied list is intact.
  stranger.ModelName[0] = u'X';
  EXPECT_EQ(FindMediaRow(&stranger, 0), -1) << "no record for the model";
  EXPECT_EQ(GetMediaSourceMask(&stranger, 0), 0u);
}

TEST_F(ModelQueryTest, QualityIndicesAndResolutions) {
  // QualityType 3,2,1,0: -4 row 3 (600, 0x2), -3 row 2 (600, 0x1), -2 row 1 (600, 0),
  // -1 row 0 (300, 0x10).
  EXPECT_EQ(GetDefaultQuality(info_), -3);
  struct Case {
    SHORT quality, dpi;
  } cases[] = {{-4, 600}, {-1, 300}, {1200, 1200}, {300, 300}, {150, 600}, {-9, 600}};
  // Index q reads QualityType[q + 4], so -4 is entry 0 and -1 is entry 3. The values 300 and 1200
  // count as resolutions and come back unchanged, even though no offered row has 1200; 150 and -9
  // are neither, so the default -3 gives 600.
  for (const Case& c : cases) EXPECT_EQ(QualityToResolution(info_, c.quality), c.dpi) << c.quality;
  EXPECT_EQ(QualityToModeFlags(info_, -4, 0), 0x2);
  EXPECT_EQ(QualityToModeFlags(info_, 600, -1), 0x10) << "a dpi uses the fallback";
  EXPECT_EQ(QualityToModeFlags(info_, -7, 0), 0x1) << "the default's flags";
  // 2-bit planes never come with a doubling: such a row keeps the doubling.
  const SHORT flags[][2] = {{0x0, 0x0}, {0x1, 0x1}, {0x2, 0x2}, {0x10, 0x10}, {0x3, 0x1}, {0x12, 0x10}, {0x13, 0x11}};
  // Bit 0x2 survives only when neither 0x1 nor 0x10 is set: 0x2 stays 0x2, but 0x13 becomes 0x11.
  for (const auto& f : flags) EXPECT_EQ(DrawableModeFlags(f[0]), f[1]) << f[0];
  // Three indices have 600 dpi and the lowest, -4, is given. A resolution that no row has also
  // gives -1, so that answer alone does not prove a match.
  EXPECT_EQ(FindQualityIndex(info_, 600), -4);
  EXPECT_EQ(FindQualityIndex(info_, 300), -1);
  EXPECT_EQ(FindQualityIndex(info_, 1200), -1);
  EXPECT_EQ(GetPlainQuality(info_), -2);

  // The steps from here build on each other. An index that is no longer offered takes the
  // default's row, so when -3 is moved to a 1200 dpi row the answer for -1 moves with it.
  info_->QualityType[3] = -1;  // index -1 not offered
  EXPECT_EQ(QualityToResolution(info_, -1), 600) << "the default quality's row";
  info_->QualityType[1] = 5;   // -3 is 1200 dpi now
  EXPECT_EQ(QualityToResolution(info_, -1), 1200);
  info_->QualityType[0] = 99;  // outside the table: not offered
  EXPECT_EQ(QualityToResolution(info_, -4), 1200);

  struct Default {
    SHORT stored, quality;
  } defaults[] = {{-3, -3}, {-4, -4}, {-5, -3}, {300, 300}, {1200, 1200}, {150, 600}, {0, 600}};
  // A stored index is checked against the range and not against QualityType: -4 is returned
  // although its entry is 99 by now, while -5 becomes -3. A stored number that is no known
  // resolution, such as 150 or 0, becomes 600.
  for (const Default& d : defaults) {
    record_->Defaults.UDPrintQuality = d.stored;
    EXPECT_EQ(GetDefaultQuality(info_), d.quality) << d.stored;
  }
  // With a resolution stored as the default, the plain quality is also given as a resolution,
  // where the stored index -3 gave -2 above.
  record_->Defaults.UDPrintQuality = 600;
  info_->QualityType[0] = 3;
  info_->QualityType[1] = 5;
  info_->QualityType[2] = 1;
  info_->QualityType[3] = 0;
  EXPECT_EQ(GetPlainQuality(info_), 600) << "from -1 down: -2 is row 1, flags 0";
  // With -2 withdrawn the walk goes on to -3, which is row 5 and has 1200 dpi.
  info_->QualityType[2] = -1;
  EXPECT_EQ(GetPlainQuality(info_), 1200);
  PrinterInfo stranger = *info_;
  stranger.ModelName[0] = u'X';
  EXPECT_EQ(GetDefaultQuality(&stranger), -3);
}

TEST_F(ModelQueryTest, MemoryAndSizeLimits) {
  struct Case {
    int option, dpi;
    LONG figure;
  } cases[] = {{0, 300, 3316 - 160 + 180}, {1, 600, 11408 - 320 + 180}, {3, 1200, 35984 - 480 + 180},
               {7, 600, 3316 - 320 + 180}, {-1, 300, 3316 - 160 + 180}};
  // The option picks the base figure, the resolution takes off 160, 320 or 480, and 180 is added:
  // option 1 at 600 dpi gives 11408 - 320 + 180 = 11268. Options 7 and -1 use the figure of option
  // 0.
  for (const Case& c : cases) EXPECT_EQ(EstimatePrintMemory(info_, c.option, c.dpi), c.figure) << c.option;
  // With resident fonts the 180 is not added.
  info_->Flags |= PIF_RESIDENT_FONT;
  EXPECT_EQ(EstimatePrintMemory(info_, 2, 600), 19600 - 320);

  EXPECT_EQ(GetUserSizeLimits(info_).MaxLength, 2970) << "free-size portrait";
  info_->wFinisherType |= FINISHER_INSTALLED;
  EXPECT_EQ(GetUserSizeLimits(info_).MaxLength, 12000) << "A3 printer with a finisher";
  // The long limit needs both the A3 flag and the finisher; the finisher is still installed here,
  // yet the limit drops back to 2970.
  info_->Flags &= ~PIF_A3_PRINTER;
  EXPECT_EQ(GetUserSizeLimits(info_).MaxLength, 2970);
  EXPECT_EQ(GetUserSizeLimits(nullptr).MaxLength, 0);
}

TEST_F(ModelQueryTest, FindPrinterInfoPutsTheLocalesPaperGroupInUse) {
  LoadModelData(u"Zordata NV C3520", nullptr, FALSE);
  // The language changes after the data was loaded, and nothing is reloaded in between, so it is
  // the lookup that copies the inch or millimetre group into Paper.
  ASSERT_TRUE(ZrkvSetLanguage(0x0409, 0x0409));
  PrinterInfo* info = FindPrinterInfo(u"Zordata NV C3520");
  ASSERT_NE(info, nullptr);
  // A value set by hand, so the 2 read after the next lookup shows that the lookup itself writes
  // InfoType. That lookup also uses a lower-case name, so case does not matter.
  info->InfoType = 3;
  info = FindPrinterInfo(u"zordata nv c3520");
  EXPECT_EQ(info->InfoType, 2);
  EXPECT_EQ(info->Paper.Count, info->PaperInch.Count);
  EXPECT_EQ(info->Paper.List[0], 5);
  ASSERT_TRUE(ZrkvSetLanguage(0x0809, 0x0809));
  info = FindPrinterInfo(u"Zordata NV C3520");
  EXPECT_EQ(info->Paper.Count, info->PaperMm.Count);
  EXPECT_EQ(info->Paper.List[0], 0);
  // A Japan model keeps its own list.
  PrinterInfo* japan = FindPrinterInfo(kQueryModel);
  ASSERT_NE(japan, nullptr);
  EXPECT_EQ(japan->Paper.Count, 6);
  EXPECT_EQ(FindPrinterInfo(u"No Such Model"), nullptr);
}

TEST_F(ModelQueryTest, NamesComeFromTheStringModule) {
  SetTestStringModule(nullptr);
  LoadSourceNames();  // no module: nothing changes
  EXPECT_EQ(std::u16string(GetMillimetreUnitText()), u"mm");
  WCHAR name[SOURCE_NAME_CHARS];

  // As a data file the module gives its resources only; its code is not run.
  HMODULE strings = LoadLibraryExW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKV_UI.DLL", nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(strings, nullptr);
  SetTestStringModule(strings);
  LoadSourceNames();
  LoadPaperTypeNames();
  LoadPaperTableNames();

  GetSourceName(info_, 0, name, sizeof name);
  EXPECT_EQ(std::u16string(name), u"Automatic");
  GetSourceName(info_, 9, name, sizeof name);
  EXPECT_EQ(std::u16string(name), u"Tray 1") << "SourceOrder";
  // 8 bytes leave room for three characters and the terminator.
  WCHAR small[4];
  GetSourceName(info_, 0, small, sizeof small);
  EXPECT_EQ(std::u16string(small), u"Aut");
  EXPECT_EQ(std::u16string(GetPaperTypeTable()[2].Name), u"Thick paper");
  // The module's text has a dot that the built-in "mm" lacks, which shows where the unit now comes
  // from.
  EXPECT_EQ(std::u16string(GetMillimetreUnitText()), u"mm.");

  EXPECT_EQ(DisplayName(info_, 0, 0, 0, 0), u"A4 210 x 297 mm");
  EXPECT_EQ(DisplayName(info_, 2, 1000, 1480, 0), u"User size 100.0 by 148.0mm.");
  EXPECT_EQ(DisplayName(info_, 3, 0, 0, 0), u"Envelope Chou 3") << "no string 311: the table's name";

  WCHAR second[64];
  EXPECT_EQ(LoadPaperName(strings, info_, 1, second, sizeof second), 1);
  EXPECT_EQ(std::u16string(second), u"Letter sheet");
  // The return value is the paper ID even when the name is cut. A row outside the list gives 0 and
  // also empties the buffer, which still held "A4 " from this call.
  EXPECT_EQ(LoadPaperName(strings, info_, 0, second, 8), 9);
  EXPECT_EQ(std::u16string(second), u"A4 ");
  EXPECT_EQ(LoadPaperName(strings, info_, 6, second, sizeof second), 0);
  EXPECT_EQ(std::u16string(second), u"");

  // Clears the module pointer before the library is freed, and restores the unit text, which
  // loading the names had replaced for the whole process.
  SetTestStringModule(nullptr);
  StoreMillimetreUnitText(u"mm");
  FreeLibrary(strings);
}

class PosterDirection : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    memset(&dm_, 0, sizeof dm_);
    dm_.dm.dmPaperSize = 9;  // A4: printable 2380 x 3408 dots
    dm_.dm.dmOrientation = DMORIENT_PORTRAIT;
    // Bit 0x1 asks for the better direction to be worked out; without it the answer is fixed, 1
    // with 0x2 and 2 with no bits.
    dm_.priv.PosterFlags = 0x1;
    dm_.priv.PosterColumns = 2;
    dm_.priv.PosterRows = 2;
  }
  DriverDevmode dm_;
};

TEST_F(PosterDirection, FixedDirectionsFollowTheFlags) {
  dm_.priv.PosterFlags = 0;
  EXPECT_EQ(ChooseLayoutOrientation(&dm_, info_), 2);
  dm_.priv.PosterFlags = 0x2;
  EXPECT_EQ(ChooseLayoutOrientation(&dm_, info_), 1);
}

TEST_F(PosterDirection, TheBetterCoverWins) {
  EXPECT_EQ(ChooseLayoutOrientation(&dm_, info_), 1) << "2 x 2 sheets of the page's own size";
  dm_.dm.dmOrientation = DMORIENT_LANDSCAPE;
  EXPECT_EQ(ChooseLayoutOrientation(&dm_, info_), 1);

  // A wide custom page on A4 sheets covers better with the sheets turned.
  dm_.dm.dmOrientation = DMORIENT_PORTRAIT;
  dm_.dm.dmPaperSize = 256;
  // The page is three times as wide as it is long. An upright A4 sheet offers 2380 printable dots
  // across and a turned one 3408, so direction 2 wins, and an overlap of 100 does not change that.
  dm_.dm.dmPaperWidth = 3000;
  dm_.dm.dmPaperLength = 1000;
  dm_.priv.OutputPaperFlags = 0x1;
  dm_.priv.OutputPaper = 9;
  dm_.priv.PosterColumns = 1;
  dm_.priv.PosterRows = 1;
  EXPECT_EQ(ChooseLayoutOrientation(&dm_, info_), 2);
  dm_.priv.OverlapWidth = 100;
  EXPECT_EQ(ChooseLayoutOrientation(&dm_, info_), 2);

  // The graphics DLL's lookup is the one used.
  dm_.priv.OutputPaperFlags = 0;
  dm_.dm.dmPaperSize = 77;  // unlisted: the PaperOrder row (Letter, 2450 x 3200)
  dm_.priv.PosterColumns = 2;
  dm_.priv.PosterRows = 2;
  EXPECT_EQ(ChooseLayoutOrientation(&dm_, info_), 1);
}

TEST_F(PosterDirection, PagesWithoutAreaDoNotDivideByZero) {
  dm_.dm.dmPaperSize = 256;
  dm_.dm.dmPaperWidth = 0;
  dm_.dm.dmPaperLength = 2970;
  EXPECT_EQ(ChooseLayoutOrientation(&dm_, info_), 1);
  dm_.dm.dmPaperSize = 73;  // a listed paper with no printable area
  EXPECT_EQ(ChooseLayoutOrientation(&dm_, info_), 1);
  // Absurd grids stay in range of the arithmetic.
  dm_.dm.dmPaperSize = 9;
  // These values times a sheet width of 2380 do not fit in 32 bits, so the test asks only for a
  // valid direction and not for a particular one.
  dm_.priv.PosterColumns = 0x7FFFFFFF;
  dm_.priv.PosterRows = -0x7FFFFFFF;
  dm_.priv.OverlapWidth = 0x7FFFFFFF;
  const int r = ChooseLayoutOrientation(&dm_, info_);
  EXPECT_TRUE(r == 1 || r == 2);
  EXPECT_EQ(ChooseLayoutOrientation(nullptr, info_), 1);
  EXPECT_EQ(ChooseLayoutOrientation(&dm_, nullptr), 1);
}

}  // namespace
}  // namespace settings_test
