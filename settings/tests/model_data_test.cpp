// LoadModelData, the common tables and the two cache files.
#include <cstring>
#include <thread>

#include "model_fixture.h"

namespace settings_test {
namespace {

constexpr const char16_t kColour[] = u"Zordata NV C3520";
constexpr const char16_t kMono[] = u"Zordata NV M2210";
constexpr const char16_t kCommonCache[] = u"ZRKVHTBL.cah";
// The stem comes from the model's default INI file, ZRKVC352.INI, not from the model name, so
// models that name the same default file share one cache file.
constexpr const char16_t kColourCache[] = u"ZRKVC352.cah";

// Copies with memcpy because the offset need not be aligned for T. An offset too near the end
// yields zero instead of reading past the buffer, so a short file shows up as a failed comparison.
template <class T>
T At(const std::string& bytes, size_t offset) {
  T v{};
  if (offset + sizeof v <= bytes.size()) memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// Keeps the low byte of each UTF-16 unit and stops at the first low byte that is zero or at the
// end of the data. That suits the ASCII names used here; other characters would come out wrong.
std::string Wide(const std::string& bytes, size_t offset) {
  std::string out;
  for (size_t i = offset; i + 1 < bytes.size() && bytes[i]; i += 2) out += bytes[i];
  return out;
}

class ModelDataTest : public ModelFixture {
 protected:
  // A new process: the list is gone, the files stay.
  void Restart() { FreeModelRecordList(); }
};

// Pins the byte layout, so a changed structure size or field order fails here. The common file is
// an 8-byte header, 64 paper rows of 184 bytes and 18 halftone tables of 1284 bytes: 8 + 11776 +
// 23112 = 34896.
TEST_F(ModelDataTest, CacheFilesHaveTheirLayout) {
  SHORT signature[VERSION_SIGNATURE_WORDS] = {};
  EXPECT_EQ(LoadModelData(kColour, signature, FALSE), 1) << "a zeroed signature receives the versions";
  EXPECT_EQ(std::vector<SHORT>(signature, signature + 6), (std::vector<SHORT>{1, 1, 1, 1, 0, 0}));
  // The first call filled the signature with the current versions, so the same array now matches
  // and the result is 0.
  EXPECT_EQ(LoadModelData(kColour, signature, FALSE), 0);

  const std::string common = ReadCache(kCommonCache);
  ASSERT_EQ(common.size(), 34896u);
  EXPECT_EQ(At<DWORD>(common, 0), 34896u);
  // The version at offset 4 belongs to the paper table. It becomes 3 when ZRKVPAPR.INI moves to
  // Ver=3.
  EXPECT_EQ(At<SHORT>(common, 4), 1);
  EXPECT_EQ(At<SHORT>(common, 6), 1);
  EXPECT_EQ(At<SHORT>(common, 8), 9);
  EXPECT_EQ(At<SHORT>(common, 8 + 2), 300);
  EXPECT_EQ(Wide(common, 8 + 4), "A4");
  EXPECT_EQ(At<SHORT>(common, 8 + 140), 2480);
  EXPECT_EQ(At<SHORT>(common, 8 + 180), 2100);
  // Rows count from 0, so row 35 is the 36th and last one filled from the INI file. The remaining
  // rows up to 63 are spare capacity.
  EXPECT_EQ(At<SHORT>(common, 8 + 184 * 35), 69);
  EXPECT_EQ(At<SHORT>(common, 8 + 184 * 36), 0) << "rows past the table are zero";
  // Each halftone table begins with its own number.
  const int order[18] = {1, 2, 3, 4, 7, 5, 8, 6, 9, 10, 11, 12, 13, 16, 14, 17, 15, 18};
  // Tables are stored in this order, not by number: position 4, at 11784 + 4 * 1284 = 16920, holds
  // table 7. Code that needs a table by number has to go through GetHalftoneTable.
  for (int k = 0; k < 18; ++k) EXPECT_EQ(At<BYTE>(common, 11784 + 1284 * k), order[k]) << k;

  const std::string model = ReadCache(kColourCache);
  ASSERT_EQ(model.size(), 18060u);
  EXPECT_EQ(At<DWORD>(model, 0), 18060u);
  EXPECT_EQ(At<DWORD>(model, 4), 1u);
  // Four version words start at offset 8, so the custom file's version, Versions[3], sits at 8 + 2
  // * 3 = 14. The other tests patch and read it there.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(At<SHORT>(model, 8 + 2 * i), 1);
  EXPECT_EQ(Wide(model, 2004), "Zordata NV C3520");
  EXPECT_EQ(Wide(model, 22), "Zordata NV C3520");

  // The same files give the same caches, byte for byte.
  ASSERT_EQ(LoadModelData(kColour, nullptr, TRUE), 0);
  EXPECT_TRUE(ReadCache(kCommonCache) == common);
  const std::string again = ReadCache(kColourCache);
  EXPECT_TRUE(again == model);
  // The comparison above only says that the images differ. This loop names each differing offset,
  // which helps to find a field or padding byte that is not set the same way on every build.
  for (size_t i = 0; i < again.size() && i < model.size(); ++i)
    if (again[i] != model[i]) ADD_FAILURE() << "model cache differs at " << i;

  const CommonTables* tables = GetCommonTables();
  EXPECT_EQ(tables->PaperCount, 36);
  EXPECT_EQ(GetHalftoneTable(7)->Bytes[0], 7);
  EXPECT_EQ(GetHalftoneTable(19), nullptr);
}

// Follows one model through three states: unchanged versions, a newer custom file, then a newer
// paper table. Values edited without a version change act as markers that tell whether the INI
// files were read again.
TEST_F(ModelDataTest, AWarmStartTakesTheCachesAndAVersionBumpRebuilds) {
  ASSERT_EQ(LoadModelData(kColour, nullptr, FALSE), 0);
  ASSERT_NE(FindModelRecord(kColour), nullptr);
  EXPECT_EQ(FindModelRecord(kColour)->Info.wPPM, 35);
  // A changed value without a version change is not seen: the caches are used.
  AppendDriverFile("ZRKVC35C.INI", "\n[OPTION]\nUDHdd=1\n");
  AppendDriverFile("ZRKVPAPR.INI", "\nAllPaper37=9, \"Extra\", 0, 0, 100, 100\n");
  Restart();
  // The first four words match the files and the last two do not. The result is still 0, and word
  // 4 is overwritten with 0, so a difference there does not count as a version change.
  SHORT signature[VERSION_SIGNATURE_WORDS] = {1, 1, 1, 1, 7, 7};
  EXPECT_EQ(LoadModelData(kColour, signature, FALSE), 0);
  EXPECT_EQ(signature[4], 0);
  ModelRecord* warm = FindModelRecord(kColour);
  ASSERT_NE(warm, nullptr);
  EXPECT_EQ(warm->Defaults.UDHdd, 0);
  EXPECT_EQ(GetCommonTables()->PaperCount, 64) << "a table from the cache counts its capacity";
  // The added AllPaper37 line would have put paper 9 in row 36. Since a cached table reports all
  // 64 rows, code that walks it must expect rows with a PaperId of 0.
  EXPECT_EQ(GetCommonTables()->Paper[36].PaperId, 0);

  // The custom file's version rises: the record is rebuilt, the old signature is stale.
  WriteDriverFile("ZRKVC35C.INI",
                  "[VERSION]\nVer=2\n[PRINTERINFO]\nwPPM=35\n[OPTION]\nUDautotray=1\nUDHdd=1\n");
  EXPECT_EQ(LoadModelData(kColour, signature, FALSE), 1);
  EXPECT_EQ(signature[3], 2);
  // The record has to be looked up again after a rebuild: the earlier pointer still leads to the
  // old values.
  ModelRecord* rebuilt = FindModelRecord(kColour);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->Defaults.UDHdd, 1);
  EXPECT_EQ(rebuilt->Versions[3], 2);
  // The record a reader held before stays readable.
  EXPECT_EQ(warm->Defaults.UDHdd, 0);
  EXPECT_EQ(At<SHORT>(ReadCache(kColourCache), 14), 2);

  // The paper table's version rises: the common tables and the record are rebuilt.
  AppendDriverFile("ZRKVPAPR.INI", "");
  std::string paper = root_.ReadFile(zrkv_test::Joined({kDriverDir, "ZRKVPAPR.INI"}));
  // Replaces five characters with five. If the text were absent, find would return npos and
  // replace would throw, so the test cannot go on with an unchanged version.
  paper.replace(paper.find("Ver=1"), 5, "Ver=3");
  WriteDriverFile("ZRKVPAPR.INI", paper);
  EXPECT_EQ(LoadModelData(kColour, signature, FALSE), 1);
  EXPECT_EQ(signature[0], 3);
  // 37 shows that the row added earlier is picked up only now, when the version rises.
  EXPECT_EQ(GetCommonTables()->PaperCount, 37);
  EXPECT_EQ(FindModelRecord(kColour)->Versions[0], 3);
  EXPECT_EQ(At<SHORT>(ReadCache(kCommonCache), 4), 3);
}

TEST_F(ModelDataTest, UnusableCachesAreRebuiltNeverTrusted) {
  ASSERT_EQ(LoadModelData(kColour, nullptr, FALSE), 0);
  const std::string common = ReadCache(kCommonCache);
  const std::string model = ReadCache(kColourCache);
  ASSERT_EQ(model.size(), 18060u);

  // Overwrites bytes in place and keeps the length at 18060, so the image gets past the file
  // length check and reaches the checks on its contents.
  auto patched = [&](size_t offset, const std::string& bytes) {
    std::string m = model;
    m.replace(offset, bytes.size(), bytes);
    return m;
  };
  const std::string hugeCount("\xF4\x01", 2);  // 500
  // The explicit length keeps the zero bytes, which would otherwise end the string. Valid rows are
  // 0 to 63, so 64 is the first one outside the table.
  const std::string badRow("\x40\x00\x00\x00", 4);  // paper-table row 64
  std::string unterminated = model;
  // Fills 128 UTF-16 units, bytes 2004 to 2259, with 'Z' and leaves no terminator. A reader that
  // trusted the name would run on into the data behind it.
  for (size_t i = 0; i < 256; i += 2) unterminated[2004 + i] = 'Z', unterminated[2005 + i] = 0;
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"short", model.substr(0, 18059)},
      {"long", model + std::string(1, '\0')},
      {"wrong size field", patched(0, std::string("\x8b\x46\x00\x00", 4))},
      {"old versions", patched(14, std::string("\x00\x00", 2))},
      {"paper count beyond the list", patched(4 + 16 + 396, hugeCount)},
      {"paper row beyond the table", patched(4 + 16 + 140, badRow)},
      {"source count beyond the list", patched(4 + 16 + 1080, hugeCount)},
      {"name without its end", unterminated},
      {"other model", patched(2004, std::string("Z\0o\0r\0", 6))},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    // Without this the record already in the list could answer, and the patched file might not be
    // read at all.
    Restart();
    WriteCache(kColourCache, c.bytes);
    LoadModelData(kColour, nullptr, FALSE);
    ModelRecord* r = FindModelRecord(kColour);
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ(r->Info.wPPM, 35) << c.what;
    EXPECT_EQ(r->Info.Paper.Count, 17) << c.what;
    // Comparing with the first image shows that the file was replaced too, so the next start finds
    // a usable cache.
    EXPECT_TRUE(ReadCache(kColourCache) == model) << c.what << ": the rebuilt cache is written again";
  }

  std::string badCommand = common;
  // The byte is at 8 + 368 + 152 = 528, in paper row 2.
  badCommand[8 + 184 * 2 + 152] = 9;  // nine portrait command bytes
  std::string unterminatedName = common;
  // Writes 64 units of 'Q' over the whole name, row offsets 4 to 131, so no terminator is left
  // inside it.
  for (size_t i = 0; i < 128; ++i) unterminatedName[8 + 4 + i] = (i % 2) ? 0 : 'Q';
  const struct {
    const char* what;
    std::string bytes;
  } commonCases[] = {{"short", common.substr(0, 100)},
                     {"command count", badCommand},
                     {"paper name", unterminatedName},
                     {"old versions", common.substr(0, 4) + std::string(4, '\0') + common.substr(8)}};
  for (const auto& c : commonCases) {
    Restart();
    WriteCache(kCommonCache, c.bytes);
    LoadModelData(kColour, nullptr, FALSE);
    // The count tells the source apart: a table taken from the cache would report 64, one read
    // from the INI file reports 36.
    EXPECT_EQ(GetCommonTables()->PaperCount, 36) << c.what << ": rebuilt from the INI file";
    EXPECT_TRUE(ReadCache(kCommonCache) == common) << c.what;
  }
}

// ReadCacheFile must find both the file length and the leading DWORD equal to the size asked for.
// The cases break one condition at a time.
TEST_F(ModelDataTest, CacheReaderChecksSizeAndLeadingWord) {
  const std::u16string path = cacheFolder_ + u"\\probe.cah";
  HANDLE file;
  HGLOBAL buffer;
  BYTE* data;
  EXPECT_FALSE(ReadCacheFile(path.c_str(), 16, &file, &buffer, &data)) << "missing";
  // A failed read leaves the buffer null, so the caller has nothing to release.
  EXPECT_EQ(buffer, nullptr);
  WriteCache(u"probe.cah", std::string("\x10\0\0\0", 4) + std::string(12, 'x'));
  ASSERT_TRUE(ReadCacheFile(path.c_str(), 16, &file, &buffer, &data));
  EXPECT_EQ(data[4], 'x');
  // After a successful read the caller holds the open file and the buffer, and gives both back
  // here before the probe file is written again.
  CloseCacheFile(file, buffer);
  EXPECT_FALSE(ReadCacheFile(path.c_str(), 15, &file, &buffer, &data));
  // The file is still 16 bytes long but its leading word says 17, so only the check on that word
  // can refuse it.
  WriteCache(u"probe.cah", std::string("\x11\0\0\0", 4) + std::string(12, 'x'));
  EXPECT_FALSE(ReadCacheFile(path.c_str(), 16, &file, &buffer, &data));
  EXPECT_FALSE(CheckModelCacheImage(nullptr, 0));
}

// The path is built from the last component of the name, cut at its first dot, plus ".cah".
// "A.B.C" therefore gives "A.cah", and different names with the same stem collide.
TEST_F(ModelDataTest, CachePaths) {
  WCHAR out[DATA_PATH_CHARS];
  EXPECT_TRUE(MakeCachePath(out, u"ZRKVC352.INI"));
  EXPECT_EQ(std::u16string(out), cacheFolder_ + u"\\ZRKVC352.cah");
  EXPECT_TRUE(MakeCachePath(out, u"A.B.C"));
  EXPECT_EQ(std::u16string(out), cacheFolder_ + u"\\A.cah");
  EXPECT_TRUE(MakeCachePath(out, u"..\\..\\Windows\\EVIL.INI"));
  EXPECT_EQ(std::u16string(out), cacheFolder_ + u"\\EVIL.cah") << "a name never leaves the folder";
  EXPECT_FALSE(MakeCachePath(out, u"NODOT"));
  // On failure the buffer still holds the bare folder, so callers must test the result before
  // using the path.
  EXPECT_EQ(std::u16string(out), cacheFolder_);
  EXPECT_FALSE(MakeCachePath(out, (std::u16string(300, u'A') + u".INI").c_str()));
  EXPECT_FALSE(MakeCachePath(out, u".INI"));
}

// Both models derive the cache name ZRKVC352.cah, so whichever was built last owns the file. The
// name stored at offset 2004 tells whose data it is.
TEST_F(ModelDataTest, TwoModelsSharingADefaultFileAlternate) {
  AppendDriverFile("ZRKV.DAT", "\n[Zordata NV C3520 Twin]\nDefaultFile=ZRKVC352.INI\nCustomFile=ZRKVTWIN.INI\n");
  WriteDriverFile("ZRKVTWIN.INI", "[VERSION]\nVer=1\n[PRINTERINFO]\nwPPM=40\n");
  LoadModelData(kColour, nullptr, FALSE);
  LoadModelData(u"Zordata NV C3520 Twin", nullptr, FALSE);
  EXPECT_EQ(Wide(ReadCache(kColourCache), 2004), "Zordata NV C3520 Twin");
  Restart();
  // The file holds the twin's data at this point. Taking it unchecked would give this model a wPPM
  // of 40 instead of 35.
  LoadModelData(kColour, nullptr, FALSE);
  LoadModelData(u"Zordata NV C3520 Twin", nullptr, FALSE);
  ModelRecord* a = FindModelRecord(kColour);
  // Lookup ignores case but needs the full name: the prefix "Zordata NV C352" below finds nothing.
  ModelRecord* b = FindModelRecord(u"zordata nv c3520 twin");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->Info.wPPM, 35);
  EXPECT_EQ(b->Info.wPPM, 40);
  EXPECT_EQ(Narrow(FindUserDefaults(kColour)->ModelName), "Zordata NV C3520");
  EXPECT_EQ(FindModelRecord(u""), nullptr);
  EXPECT_EQ(FindModelRecord(u"Zordata NV C352"), nullptr);
}

TEST_F(ModelDataTest, MissingHalftoneModuleBuildsButKeepsNoCommonCache) {
  WriteDriverFile("ZRKVHTBL.DLL", "not a module");
  LoadModelData(kMono, nullptr, FALSE);
  // Writing the common cache now would carry the empty halftone tables over to later starts. Paper
  // rows and the model cache do not depend on the module and are still produced.
  EXPECT_EQ(ReadCache(kCommonCache), "");
  EXPECT_EQ(GetCommonTables()->PaperCount, 36);
  // The table pointer is still valid for a known number, but its contents are zero, so a null
  // check alone does not show that the tables were loaded.
  EXPECT_EQ(GetHalftoneTable(1)->Bytes[0], 0);
  EXPECT_EQ(ReadCache(u"ZRKVM221.cah").size(), 18060u);
}

// Reading stops at the first missing number. AllPaper4 is absent, so AllPaper5 is not reached and
// the result is 3.
TEST_F(ModelDataTest, AllPaperRowsAndTheirStrings) {
  WriteDriverFile("P.INI",
                  "[AllPaper]\nAllPaper1=9, \"A4\", 0, 0, 2480, 3508\nAllPaper2=11, \"A5\", 0, 0, 1, 2\n"
                  "AllPaper3=11, \"A5 again\", 0x21, 77, 1, 2\nAllPaper5=1, \"Letter\", 0, 0, 3, 4\n"
                  "AllPaper_port1=1, 2, 3, 4, 12, \"\\x1B\\x45\\x00\"\nAllPaper_land1=5, 6, 7, 8, 2, \"AB\"\n"
                  "AllPaper_mmSize1=2100, 2970\nAllPaper_port3=9,9,9,9, 3, \"\\x1B\"\n");
  std::vector<PaperTableEntry> rows(PAPER_TABLE_ROWS);
  // The filler makes untouched memory visible: a zero found later was written by ReadAllPaper and
  // was not there by chance.
  memset(rows.data(), 0x55, rows.size() * sizeof rows[0]);
  const std::u16string path = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\P.INI";
  ASSERT_EQ(ReadAllPaper(path.c_str(), rows.data()), 3);
  EXPECT_EQ(rows[0].NameId, 300);
  EXPECT_EQ(rows[0].SecondNameId, 9000);
  EXPECT_EQ(rows[1].NameId, 301);
  // Row 2's paper stands in the map only at row 1: map row 0's strings.
  EXPECT_EQ(rows[2].NameId, 300);
  EXPECT_EQ(rows[2].Flags, 0x21);
  EXPECT_EQ(rows[2].Field4, 77);
  EXPECT_EQ(rows[3].PaperId, 0) << "rows behind the last one read are cleared";
  EXPECT_EQ(rows[0].PortraitArea[3], 4);
  // The value asks for 12 bytes, but the text decodes to 1B 45 00. The count is cut to 3, and the
  // final zero byte counts as data, not as an end mark.
  EXPECT_EQ(rows[0].PortraitCommandCount, 3) << "no more bytes than the value holds";
  EXPECT_EQ(rows[0].PortraitCommand[0], 0x1B);
  EXPECT_EQ(rows[0].PortraitCommand[1], 0x45);
  EXPECT_EQ(rows[0].LandscapeCommandCount, 2);
  EXPECT_EQ(rows[0].LandscapeCommand[1], 'B');
  EXPECT_EQ(rows[0].WidthMm, 2100);
  EXPECT_EQ(rows[1].WidthMm, 0);
  EXPECT_EQ(rows[2].PortraitCommandCount, 1);
  SHORT name, second;
  LookupPaperStrings(30, 31, &name, &second);
  EXPECT_EQ(name, 323);
  LookupPaperStrings(8, 24, &name, &second);
  EXPECT_EQ(name, 318) << "the duplicate row at or after the paper's own row";
  // No entry for paper 8 stands at or after row 40, so the lookup falls back to the strings of row
  // 0, as it did for the third paper above.
  LookupPaperStrings(8, 40, &name, &second);
  EXPECT_EQ(name, 300);
}

// The import happens as part of LoadModelData, so the driver file and the existing user settings
// must both be in place before that call.
TEST_F(ModelDataTest, ImportsIntoTheSharedSettingsFile) {
  WriteDriverFile("ZRKVUSER.INI",
                  "[VERSION]\nVer=1\n[UserDefPaper]\nnumDefine=3\nPaperEntry=3,5\n"
                  "Paper3=\"Card\",1000,1500\nPaper5=\"Strip\",500,2000\n"
                  "[WatermarkList]\nnumDefine=2\nWatermarkEntry=2,1,9\nWMK1=\"Draft\"\nWMK2=\"Copy\"\nWMK9=\"No\"\n");
  WritePrivateProfileStringW(u"UserDefPaper", u"numDefine", u"2", zrkvIni_.c_str());
  WritePrivateProfileStringW(u"UserDefPaper", u"PaperEntry", u"5,7,", zrkvIni_.c_str());
  WritePrivateProfileStringW(u"UserDefPaper", u"Paper5", u"old", zrkvIni_.c_str());
  WritePrivateProfileStringW(u"Watermark", u"W0000009", u"mine", zrkvIni_.c_str());
  WritePrivateProfileStringW(u"Watermark", u"W0000001", u"old", zrkvIni_.c_str());
  WritePrivateProfileStringW(u"Watermark", u"W0000004", u"", zrkvIni_.c_str());
  LoadModelData(kMono, nullptr, FALSE);

  WCHAR value[512];
  GetPrivateProfileStringW(u"UserDefPaper", u"PaperEntry", u"", value, 512, zrkvIni_.c_str());
  // The lists 3,5 and 5,7 merge in ascending order and the shared 5 appears once. For that shared
  // number the imported definition replaces the user's.
  EXPECT_EQ(Narrow(value), "3,5,7,");
  EXPECT_EQ(GetPrivateProfileIntW(u"UserDefPaper", u"numDefine", 0, zrkvIni_.c_str()), 3u)
      << "the numbers the list holds, not numDefine of the import";
  GetPrivateProfileStringW(u"UserDefPaper", u"Paper5", u"", value, 512, zrkvIni_.c_str());
  EXPECT_EQ(Narrow(value), "\"Strip\",500,2000");

  // A null key returns all key names in the section, each ended by a zero, with an empty name
  // after the last.
  GetPrivateProfileStringW(u"Watermark", nullptr, u"", value, 512, zrkvIni_.c_str());
  std::vector<std::string> keys;
  for (const WCHAR* p = value; *p; p += keys.back().size() + 1) keys.push_back(Narrow(p));
  // Only the first two watermark numbers are taken, because the import's numDefine is 2, so 9
  // stays the user's own. Imported keys come first in import order, then the remaining old keys,
  // including the one with an empty value.
  EXPECT_EQ(keys, (std::vector<std::string>{"W0000002", "W0000001", "W0000009", "W0000004"}));
  GetPrivateProfileStringW(u"Watermark", u"W0000001", u"", value, 512, zrkvIni_.c_str());
  EXPECT_EQ(Narrow(value), "Draft");
}

// The reader uses each record after FindModelRecord has returned, without taking the lock itself.
// The test therefore depends on replaced records staying intact, not only on the lookup being
// guarded.
TEST_F(ModelDataTest, ConcurrentReadersSeeWholeRecords) {
  CRITICAL_SECTION lock;
  InitializeCriticalSection(&lock);
  // The lock is installed before the reader thread starts, so both threads use it from their first
  // shared access.
  SetModelDataLock(&lock);
  LoadModelData(kColour, nullptr, FALSE);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      ModelRecord* r = FindModelRecord(kColour);
      if (r && (r->Info.wPPM != 35 || r->Valid != 1)) ++torn;
    }
  });
  for (int i = 0; i < 20; ++i) {
    LoadModelData(kColour, nullptr, TRUE);
    LoadModelData(kMono, nullptr, i % 2);
  }
  stop = true;
  reader.join();
  // The lock is withdrawn only after the reader has ended and before it is deleted, so later loads
  // do not enter a deleted critical section.
  SetModelDataLock(nullptr);
  DeleteCriticalSection(&lock);
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace settings_test
