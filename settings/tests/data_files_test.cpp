// The installed driver data files: every key the readers use must parse as its reader expects,
// so that no value silently falls back to a built-in default, and every key a file holds must be
// one a reader asks for (a misspelt key is a silent fall-back too).
#include "ini_grammar.h"
#include "locator.h"

#include <gtest/gtest.h>
#include <temp_root.h>
#include <zrkv/module.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each unit from 0x80 up becomes one '?', so the result serves only for failure messages and is
// never compared.
std::string Narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
  return out;
}

// Copies byte by byte, which is right only for ASCII; the callers pass decimal numbers.
std::u16string Widen(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// A file that cannot be opened gives an empty string rather than an error, so callers must test
// for it. Binary mode keeps the line ends as they are on disk.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// How a reader consumes a key.
enum class Kind {
  Int,         // the system's integer read: optional sign, decimal or 0x digits
  Number,      // one token through ParseUnsignedToken / ParseSignedToken
  List,        // numbers by the list rule, up to the capacity
  YesNo,       // yes/no word
  SourceMask,  // paper-source / media mask
  // Finisher mask, built from the PUNCH. and TRAY. groups.
  FinisherMask,
  Quoted,      // text through ParseQuotedToken
  Keyword,     // colour-matching keyword text
  Subst,       // "first", "second", number
};

struct KeyRule {
  Kind kind;
  // Read for Kind::List only, as the highest count of items; the other kinds leave it 0.
  int capacity = 0;
};

std::u16string Trim(std::u16string s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.erase(s.begin());
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.pop_back();
  return s;
}

// A plain number: optional "-", then decimal digits or "0x" and hex digits; nothing else.
bool StrictNumber(std::u16string s) {
  // Blanks around the number are accepted, and a leading "+" as well as "-". Blanks after the sign
  // are not: "- 5" becomes " 5", whose blank is no digit.
  s = Trim(s);
  if (!s.empty() && (s[0] == u'-' || s[0] == u'+')) s.erase(s.begin());
  if (s.empty()) return false;
  // The size test keeps a bare "0x" out of this branch; it falls to the decimal loop and fails
  // there at the "x". "-0x1F" has lost its sign by now and passes.
  if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
    for (size_t i = 2; i < s.size(); ++i)
      if (!isxdigit(static_cast<int>(s[i]))) return false;
    return true;
  }
  for (char16_t c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Gives one part more than there are separators, so the result is never empty: "" gives one empty
// part and "1,,2" gives "1", "" and "2". StrictNumber refuses an empty part, which is how the
// callers catch doubled and trailing commas.
std::vector<std::u16string> Split(const std::u16string& s, char16_t sep) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::u16string::npos ? std::u16string::npos : at - start));
    if (at == std::u16string::npos) break;
    start = at + 1;
  }
  return parts;
}

// Mask groups as the grammar states them; a group that is not exactly one of these would OR its
// "malformed" bits into the mask.
bool StrictMaskGroup(const std::u16string& group, bool finisher) {
  // One group is the prefix followed by exactly one unit for each of the letters, in their order.
  // Each position holds its own letter or, where allowed, an underscore.
  struct Form {
    const char16_t* prefix;
    const char16_t* letters;
    // Index of the one letter that an underscore may not replace, or -1 when each may be replaced.
    // For EJS it is 2, the "L".
    int required;
  };
  static const Form source[] = {{u"TRAY.", u"12345AMPDF", -1}, {u"STK.", u"UD", -1},
                                {u"FIN.", u"UD", -1},          {u"EJS", u"23L23PS", 2}};
  static const Form fin[] = {{u"PUNCH.", u"234", -1}, {u"TRAY.", u"12345", -1}};
  const Form* forms = finisher ? fin : source;
  // These counts are the lengths of fin and source above and must change with them.
  const size_t count = finisher ? 2 : 4;
  for (size_t f = 0; f < count; ++f) {
    const std::u16string prefix = forms[f].prefix;
    const std::u16string letters = forms[f].letters;
    // A group shorter than the prefix simply compares unequal here. No prefix in a table begins
    // another one, so the first match decides and a later form need not be tried.
    if (group.compare(0, prefix.size(), prefix) != 0) continue;
    if (group.size() != prefix.size() + letters.size()) return false;
    for (size_t i = 0; i < letters.size(); ++i) {
      const char16_t c = group[prefix.size() + i];
      if (c == letters[i]) continue;
      // "TRAY.1_3_______" passes, since each unit is its letter or an underscore, while
      // "TRAY.31________" fails at once because the first place belongs to "1". "EJS23_23PS" fails
      // because the underscore stands at the required index 2.
      if (c == u'_' && static_cast<int>(i) != forms[f].required) continue;
      return false;
    }
    return true;
  }
  // No known prefix. An empty group ends here too, so an empty mask value or a doubled "+" is
  // reported as malformed.
  return false;
}

// Why a value does not parse as its reader expects; empty when it does.
std::string Check(const std::u16string& value, const KeyRule& rule) {
  // A terminated copy for the token parsers. Only the yes/no, quoted and substitution rules go
  // through the cursor; the other rules judge the value itself.
  std::vector<WCHAR> buf(value.begin(), value.end());
  buf.push_back(0);
  IniTokenCursor cursor(buf.data());
  switch (rule.kind) {
    case Kind::Int:
      return StrictNumber(value) ? "" : "not an integer";
    case Kind::Number:
      return StrictNumber(value) ? "" : "not a number";
    case Kind::List: {
      const auto items = Split(value, u',');
      // The capacity is an upper bound only, so a shorter list passes. An empty value counts as
      // one empty item and fails the number check below.
      if (static_cast<int>(items.size()) > rule.capacity) return "longer than the list's capacity";
      for (const auto& item : items)
        if (!StrictNumber(item)) return "an item is not a number: '" + Narrow(item) + "'";
      return "";
    }
    case Kind::YesNo:
      // The readers' own parser judges the word, so no second list of accepted words has to be
      // kept in step here.
      return ParseYesNoToken(cursor) == INI_KEEP_DEFAULT ? "neither yes nor no" : "";
    case Kind::SourceMask:
    case Kind::FinisherMask:
      // Blanks around each "+" are allowed. The first bad group ends the check and is the one
      // named in the message.
      for (const auto& part : Split(value, u'+')) {
        const std::u16string group = Trim(part);
        if (!StrictMaskGroup(group, rule.kind == Kind::FinisherMask))
          return "malformed group '" + Narrow(group) + "'";
      }
      return "";
    case Kind::Quoted: {
      WCHAR out[64];
      return ParseQuotedToken(cursor, out, 64) > 0 ? "" : "empty text";
    }
    case Kind::Keyword: {
      static const char16_t* words[] = {u"DigitalCamera", u"Light", u"Natural", u"sRGB", u"Vivid"};
      // The whole trimmed value must be one of the words, in either case; a word with something
      // after it fails.
      for (const char16_t* w : words)
        if (CompareTextNoCase(Trim(value).c_str(), w) == 0) return "";
      return "not a colour-matching keyword";
    }
    case Kind::Subst: {
      WCHAR first[64], second[64];
      // The steps follow the order of the text, since each one leaves the cursor where the next
      // begins: first name, separator, second name, separator.
      if (ParseQuotedToken(cursor, first, 64) == 0) return "no first name";
      if (!cursor.StepOver()) return "no second name";
      if (ParseQuotedToken(cursor, second, 64) == 0) return "no second name";
      if (!cursor.StepOver()) return "no value";
      // Only the part after the last comma is taken as the value, so commas inside the quoted
      // names do no harm. For "A,B","C",1 the split gives four parts, and the last one, 1, is
      // checked.
      const auto parts = Split(value, u',');
      return StrictNumber(parts.back()) ? "" : "value is not a number";
    }
  }
  // Each kind above returns from its own case, so only a kind added without a case gets here.
  return "unknown rule";
}

using Rules = std::map<std::u16string, std::map<std::u16string, KeyRule>>;  // section -> key

// Every key the model readers ask for, by section.
Rules ModelFileRules(int paperRows) {
  // The result must cover every key in the model files, because ModelFilesParseWithoutFallBack
  // fails on a section or key that is not in it. A new key in a reader therefore needs an entry
  // here before a data file may use it.
  Rules r;
  // This reference stays valid while further sections are added below, because a std::map does not
  // move its elements.
  auto& pi = r[u"PRINTERINFO"];
  for (const char16_t* k : {u"InfoType", u"iLogoBmpID", u"PaperOrder", u"PaperOrder_inch", u"PaperOrder_mm",
                            u"SourceOrder", u"PaperTypeOrder", u"MediatypeOrder", u"wPPM", u"wModelID",
                            u"UiResHighOnly"})
    pi[k] = {Kind::Int};
  pi[u"PaperSize"] = pi[u"PaperSize_inch"] = pi[u"PaperSize_mm"] = {Kind::List, 64};
  pi[u"Source"] = pi[u"PaperType"] = pi[u"MediaType"] = {Kind::List, 32};
  // The capacity only limits the length; ModelListsIndexTheirTables demands that there are exactly
  // four items.
  pi[u"QualityType"] = {Kind::List, 4};
  pi[u"dwDefAvlMemory"] = {Kind::Number};
  pi[u"wFinisherType"] = {Kind::FinisherMask};
  for (const char16_t* k :
       {u"True1200", u"ResidentFont", u"Japan", u"A3Printer", u"NoWatermark", u"Duplex", u"DirectRaster",
        u"HeiseFont", u"EnvRotate", u"Collate", u"FontSubstitution", u"DuplexOption", u"Fast600",
        u"OnlyFast600", u"Monochrome", u"ReversePortrait", u"VAD", u"GL2", u"MTP_ShortFeed", u"Finisher",
        u"WideUserDefinePaper", u"MPT_Duplex", u"OptionTray", u"OperationPanel", u"FastMonoPrint",
        u"OfficeDocument", u"PermanentOverlay"})
    pi[k] = {Kind::YesNo};
  r[u"DITHER"][u"UDlpgrayEntryMesh"] = r[u"DITHER"][u"UDlpgrayEntryLine"] = {Kind::List, 32};

  // Sections whose keys listed here are all plain integers. The names are matched letter for
  // letter, so spellings such as ORIENTAION and UDSouceOption have to stay the same here and in
  // the data files.
  const std::pair<const char16_t*, std::vector<const char16_t*>> ud[] = {
      {u"PAPER", {u"UDfitpage", u"UDCoverPrint", u"UDSource_Cover", u"UDCoverPrintThick", u"UDDriverSetting_Pinfof"}},
      {u"ORIENTAION", {u"UDOrientation", u"UDPortDirect", u"UDLandDirect", u"UDLongEdge", u"UDMPFisManual"}},
      {u"COPIES", {u"UDCopies", u"UDwJobType", u"UDfCollate"}},
      {u"REQUESTEVERY", {u"UDdwJobTypeOption"}},
      {u"OPTION", {u"UDSouceOption", u"UDautotray", u"UDsizechk", u"UDDuplex", u"UDHdd", u"UDJobSpool",
                   u"UDFinisher", u"UDIntraySize"}},
      {u"LAYOUTTYPE", {u"UDdwFinishingMode", u"UDmultipage", u"UDdwPageBorder", u"UDmultiPort", u"UDmultiLand",
                       u"UDdwSignature", u"UD2UP", u"UDRightToLeft", u"UDEnlarge", u"UDRegistMarks", u"UDOverlap",
                       u"UDOverlapWidth", u"UDCstmX", u"UDCstmY", u"UDDirectionPort", u"UDDirectionAuto"}},
      {u"ETC", {u"UDdmScale", u"UDBandArea_Nup", u"UDBandArea_BookLet", u"UDTonerSave", u"UDSuperColor",
                u"UDIgnoreDCS"}},
      {u"FINISHING", {u"UDOutputBin"}},
      {u"PROCESSMODE", {u"UDColorProcessMode"}},
      {u"DUPLEX", {u"UDdmDuplex", u"UDManualDuplex", u"UDGuidancePrint"}},
      {u"COLORMODE", {u"UDcolormode", u"UDColorDensity"}},
      {u"COLORMODECOLOR", {u"UDhalftone", u"UDcoloradjust", u"UDcoloradjustOpt"}},
      {u"DETAILSETTING", {u"UDfOverPrint", u"UDfDriverExpand", u"UDRop_MultiColor", u"UDAlMatte", u"UDSpoolEMF",
                          u"UDTIFF", u"UDAdjLine", u"UDAP_Collate", u"UDMaintenanceCycle"}},
      {u"BLACKFINISH", {u"UDBlackFinish"}},
      {u"APCOLOR", {u"UDfColor"}},
      {u"RESOLUTION", {u"UDPrintQuality", u"UDUiQuality"}},
      {u"IMAGEQUALITY", {u"UDImageThinOut"}},
      {u"FONT", {u"UDOUTorBIT"}},
      {u"WATERMARK", {u"UDwFontSize", u"UDwAngle", u"UDlfWeight", u"UDlfItalic", u"UDxOffset", u"UDyOffset",
                      u"UDBasePos", u"UDTrim", u"UDWM_XOffset", u"UDWM_YOffset", u"UDJobInfo"}},
      {u"PCENV", {u"UDDocContents", u"UDEnvWarningDlg", u"UDFreeHdd_General32", u"UDFreeMem_General32",
                  u"UDFreeGdi_General32", u"UDFreeHdd_DTP32", u"UDFreeMem_DTP32", u"UDFreeGdi_DTP32",
                  u"UDEnableEnv"}},
      {u"MISC", {u"UDDizaling", u"UDPrintMode", u"UDExpand", u"UDfBanding", u"UDfHbrMode", u"UDfPaperKind",
                 u"UDfUserDefPaper", u"UDPrDensity", u"UDScaleField", u"UDBlankPaper_Skip", u"UDICMMethod",
                 u"UDICMIntent"}},
      {u"USERFREESIZE", {u"UDDispType"}},
  };
  // Fills in the integer keys first; the lines below add keys of other kinds to some of the same
  // sections.
  for (const auto& [section, keys] : ud)
    for (const char16_t* k : keys) r[section][k] = {Kind::Int};
  // The four UD keys read as text and the quoted face name.
  r[u"LAYOUTTYPE"][u"UDdwRegistColor"] = r[u"WATERMARK"][u"UDdwColor"] = {Kind::Number};
  r[u"ETC"][u"UDBandWidth_Nup"] = r[u"ETC"][u"UDBandWidth_BookLet"] = {Kind::Number};
  r[u"WATERMARK"][u"UDszFont"] = {Kind::Quoted};
  for (const char16_t* k : {u"UDDPIChange_Portrait", u"UDDPIChange_Landscape", u"UDFreeSize_Portrait",
                            u"UDFreeSize_Landscape", u"UDFinisherSize_Portrait", u"UDFinisherSize_Landscape"})
    r[u"USERFREESIZE"][k] = {Kind::List, 8};
  // The row numbers are keys without leading zeros, "1" to "32", so a key written "01" is reported
  // as one that no reader reads.
  for (int i = 1; i <= 32; ++i) r[u"SUBSTTABLE"][Widen(std::to_string(i))] = {Kind::Subst};
  // One key for each row of the paper table, so a source mask for a row past the end of the table
  // is reported as unread.
  for (int i = 1; i <= paperRows; ++i) r[u"PaperSourceType"][Widen(std::to_string(i))] = {Kind::SourceMask};
  for (int i = 1; i <= 15; ++i) r[u"AllMediatype"][Widen(std::to_string(i))] = {Kind::SourceMask};
  // Each name gives two keys, for instance Auto_NT and Auto_NV, which makes twelve in this
  // section.
  for (const char16_t* k : {u"StdMonitor", u"Vivid", u"HighBrightness", u"DigitalCamera", u"sRGB", u"Auto"}) {
    r[u"COLORMATCHING"][std::u16string(k) + u"_NT"] = {Kind::Keyword};
    r[u"COLORMATCHING"][std::u16string(k) + u"_NV"] = {Kind::Keyword};
  }
  for (const char16_t* k : {u"DigitalCamera", u"Light", u"Natural", u"sRGB", u"Vivid"})
    r[u"COLORMATCHING_FILE"][k] = {Kind::Int};
  r[u"VERSION"][u"Ver"] = {Kind::Int};
  return r;
}

// Names in a double-NUL list.
std::vector<std::u16string> NameList(const WCHAR* list) {
  std::vector<std::u16string> names;
  // The step runs after the body, so names.back() is the name just added; its length plus one
  // skips the terminator as well. An empty name ends the list, and a list that starts with a NUL
  // gives no names.
  for (const WCHAR* p = list; *p; p += names.back().size() + 1) names.emplace_back(p);
  return names;
}

// A missing key and an empty value both give an empty text. PaperRows relies on this to find the
// end of the table.
std::u16string Value(LPCWSTR section, LPCWSTR key, const std::u16string& file) {
  WCHAR buf[INI_VALUE_CHARS];
  const DWORD n = GetPrivateProfileStringW(section, key, u"", buf, INI_VALUE_CHARS, file.c_str());
  return std::u16string(buf, n);
}

// Puts the data files into a temporary system directory and finds them from there through the
// library's own locator functions, so the tests follow the same path from model name to file as
// the readers.
class DataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module is registered under its name before LoadLibraryW asks for that name, and the
    // handle goes to the settings code only once it is known to be valid.
    ASSERT_TRUE(ZrkvRegisterBuiltinModule(u"ZRKV_UI.DLL", nullptr, 0));
    module_ = LoadLibraryW(u"ZRKV_UI.DLL");
    ASSERT_NE(module_, nullptr);
    SetSettingsModule(module_);
    // The installation copies the data files into the directory of the driver DLLs.
    for (const char* name : {"ZRKV.DAT", "ZRKVPAPR.INI", "ZRKVUSER.INI", "ZRKVC352.INI", "ZRKVC35C.INI",
                             "ZRKVM221.INI", "ZRKVM22C.INI"}) {
      const std::string bytes = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/", name}));
      // A missing host file also reads as empty, so it stops the setup here under its own name
      // instead of showing up later as missing keys.
      ASSERT_FALSE(bytes.empty()) << name;
      root_.WriteFile(std::string("C/Windows/System32/") + name, bytes);
    }
  }
  void TearDown() override {
    // The settings code gives up the handle before the module is freed. TearDown also runs after a
    // failed SetUp, hence the test for a null handle.
    SetSettingsModule(nullptr);
    if (module_) FreeLibrary(module_);
  }
  // A result of 0 becomes an empty path, which the locator test asserts against before it uses the
  // path.
  std::u16string DataPath(LPCWSTR section, LPCWSTR key) {
    WCHAR out[DATA_PATH_CHARS];
    if (GetDataFilePath(section, key, out, TRUE) == 0) return u"";
    return out;
  }
  // Every section of the locator other than Common and General is taken as a model name, so a
  // model added to the locator is covered by these tests without a change here.
  std::vector<std::u16string> Models() {
    WCHAR names[4096];
    GetPrivateProfileSectionNamesW(names, 4096, locator_.c_str());
    std::vector<std::u16string> models;
    for (const auto& s : NameList(names))
      if (CompareTextNoCase(s.c_str(), u"Common") != 0 && CompareTextNoCase(s.c_str(), u"General") != 0)
        models.push_back(s);
    return models;
  }
  // Counts the rows from AllPaper1 up to the first number that is missing or empty. A gap ends the
  // table: with rows 1, 2 and 4 the result is 2.
  int PaperRows() {
    int rows = 0;
    const std::u16string paper = DataPath(u"Common", u"InitDataFile2");
    while (!Value(u"AllPaper", (u"AllPaper" + Widen(std::to_string(rows + 1))).c_str(), paper).empty()) ++rows;
    return rows;
  }

  // Must stay declared before locator_, whose initialiser asks for the system directory: members
  // are built in the order of declaration, so the temporary root exists by then.
  zrkv_test::TempSystemRoot root_;
  HMODULE module_ = nullptr;
  std::u16string locator_ = [] {
    WCHAR dir[MAX_PATH];
    GetSystemDirectoryW(dir, MAX_PATH);
    return std::u16string(dir) + u"\\ZRKV.DAT";
  }();
};

TEST_F(DataFilesTest, LocatorNamesFilesThatExist) {
  for (const char16_t* key : {u"InitDataFile2", u"InitDataFile3"}) {
    const std::u16string path = DataPath(u"Common", key);
    ASSERT_FALSE(path.empty()) << Narrow(key);
    EXPECT_TRUE(FileExists(path.c_str())) << Narrow(path);
  }
  WCHAR out[DATA_PATH_CHARS];
  // Only the path is required for this entry; unlike the other two, the file is not looked for.
  EXPECT_GT(GetDataFilePath(u"Common", u"InitDataFile1", out, FALSE), 0u);
  const auto models = Models();
  // At least two models, as the tests need one colour and one monochrome model.
  ASSERT_GE(models.size(), 2u);
  for (const auto& model : models) {
    EXPECT_LE(model.size(), 31u) << "a devmode holds 31 characters of the model name";
    for (const char16_t* key : {u"DefaultFile", u"CustomFile"}) {
      const std::u16string path = DataPath(model.c_str(), key);
      ASSERT_FALSE(path.empty()) << Narrow(model) << " " << Narrow(key);
      EXPECT_TRUE(FileExists(path.c_str())) << Narrow(path);
      // A file without a version gives an empty text, which is not a number, so the key has to be
      // present in both files of each model.
      EXPECT_TRUE(StrictNumber(Value(u"VERSION", u"Ver", path))) << Narrow(path);
    }
    for (int id : {11, 12, 31}) EXPECT_GT(GetGeneralEntry(id, model.c_str(), out, DATA_PATH_CHARS), 0u) << id;
  }
  // Every key of the locator is one the locator's readers know.
  WCHAR keys[8192];
  // A null key name asks for the names of all keys in the section, as a double-NUL list.
  GetPrivateProfileStringW(u"General", nullptr, u"", keys, 8192, locator_.c_str());
  for (const auto& key : NameList(keys)) {
    bool known = false;
    // Tries the ids below 200 and skips those without a key. An entry with a higher id would be
    // reported as unknown until this bound is raised.
    for (int id = 0; id < 200 && !known; ++id)
      known = GeneralEntryKey(id) && CompareTextNoCase(GeneralEntryKey(id), key.c_str()) == 0;
    EXPECT_TRUE(known) << "[General] " << Narrow(key);
  }
}

TEST_F(DataFilesTest, PaperTableRowsParse) {
  const std::u16string paper = DataPath(u"Common", u"InitDataFile2");
  const int rows = PaperRows();
  // Too few rows point to a gap in the numbering, since the count stops at the first one. The
  // upper bound equals the capacity of the paper size lists.
  EXPECT_GE(rows, 20);
  EXPECT_LE(rows, 64);
  for (int r = 1; r <= rows; ++r) {
    const std::u16string n = Widen(std::to_string(r));
    const std::u16string row = Value(u"AllPaper", (u"AllPaper" + n).c_str(), paper);
    auto fields = Split(row, u',');
    // The split does not heed quotes, so a comma inside the paper name would make seven fields and
    // fail here. Field 1 is the quoted name, and the other five are numbers.
    ASSERT_EQ(fields.size(), 6u) << Narrow(row);
    EXPECT_TRUE(StrictNumber(fields[0]) && StrictNumber(fields[2]) && StrictNumber(fields[3]) &&
                StrictNumber(fields[4]) && StrictNumber(fields[5]))
        << Narrow(row);
    EXPECT_EQ(Check(fields[1], {Kind::Quoted}), "") << Narrow(row);
    for (const char16_t* prefix : {u"AllPaper_port", u"AllPaper_land"}) {
      const std::u16string area = Value(u"AllPaper", (prefix + n).c_str(), paper);
      const auto parts = Split(area, u',');
      ASSERT_EQ(parts.size(), 6u) << Narrow(area);
      // Only the first five parts are held to the number form; the sixth must be there but may be
      // any text.
      for (int i = 0; i < 5; ++i) EXPECT_TRUE(StrictNumber(parts[i])) << Narrow(area);
      EXPECT_LE(ParseInteger(Trim(parts[4]).c_str()), 8);
    }
    // Two is the most the list may hold, so a single number passes too. A missing row fails, since
    // its empty text is not a number.
    EXPECT_EQ(Check(Value(u"AllPaper", (u"AllPaper_mmSize" + n).c_str(), paper), {Kind::List, 2}), "");
  }
}

TEST_F(DataFilesTest, ModelFilesParseWithoutFallBack) {
  // The paper rows are counted first because the rules for PaperSourceType depend on their number.
  const int paperRows = PaperRows();
  const Rules rules = ModelFileRules(paperRows);
  for (const auto& model : Models()) {
    for (const char16_t* which : {u"DefaultFile", u"CustomFile"}) {
      const std::u16string file = DataPath(model.c_str(), which);
      WCHAR sections[8192];
      GetPrivateProfileSectionNamesW(sections, 8192, file.c_str());
      for (const auto& section : NameList(sections)) {
        // The lookup is exact, upper and lower case included, so a section name in another case
        // counts as unknown.
        const auto known = rules.find(section);
        // An unknown section ends the whole test, for there are no rules to go on with. An unknown
        // key below is only noted, so that one run shows all of them in the known sections.
        ASSERT_NE(known, rules.end()) << Narrow(file) << ": no reader reads [" << Narrow(section) << "]";
        WCHAR keys[16384];
        GetPrivateProfileStringW(section.c_str(), nullptr, u"", keys, 16384, file.c_str());
        for (const auto& key : NameList(keys)) {
          const auto rule = known->second.find(key);
          if (rule == known->second.end()) {
            ADD_FAILURE() << Narrow(file) << ": no reader reads [" << Narrow(section) << "] " << Narrow(key);
            continue;
          }
          const std::u16string value = Value(section.c_str(), key.c_str(), file);
          // Comparing with the empty text makes a failure print the reason that Check returned.
          EXPECT_EQ(Check(value, rule->second), "")
              << Narrow(file) << " [" << Narrow(section) << "] " << Narrow(key) << "=" << Narrow(value);
        }
      }
    }
  }
}

// The lists hold rows of the tables they index; the order keys pick rows of their lists.
TEST_F(DataFilesTest, ModelListsIndexTheirTables) {
  const int paperRows = PaperRows();
  for (const auto& model : Models()) {
    const std::u16string df = DataPath(model.c_str(), u"DefaultFile");
    const std::u16string cf = DataPath(model.c_str(), u"CustomFile");
    // Reads a list through the library with both files of the model. A key that gives no text
    // leaves the list empty, which the assertions on it report.
    auto list = [&](LPCWSTR key) {
      WCHAR value[INI_VALUE_CHARS];
      std::vector<LONG> items;
      if (!ReadModelText(u"PRINTERINFO", key, cf.c_str(), df.c_str(), value, INI_VALUE_CHARS)) return items;
      IniTokenCursor c(value);
      // Parses before it steps, because there is one item more than there are separators: "8,0"
      // gives 8, one step, then 0.
      do items.push_back(ParseSignedToken(c));
      while (c.StepOver());
      return items;
    };
    // The fall-back of -99 lies outside each range tested below, so a missing order key fails
    // instead of passing as a valid row.
    auto number = [&](LPCWSTR key) { return ReadModelNumber(u"PRINTERINFO", key, -99, cf.c_str(), df.c_str()); };
    const struct {
      LPCWSTR list;
      LPCWSTR order;
      // Number of rows in the table that the list's values index; a value must be below it.
      int tableRows;
    } lists[] = {{u"PaperSize", u"PaperOrder", paperRows},   {u"PaperSize_inch", u"PaperOrder_inch", paperRows},
                 {u"PaperSize_mm", u"PaperOrder_mm", paperRows}, {u"Source", u"SourceOrder", 8},
                 {u"PaperType", u"PaperTypeOrder", 9},          {u"MediaType", u"MediatypeOrder", 17}};
    for (const auto& l : lists) {
      const auto items = list(l.list);
      ASSERT_FALSE(items.empty()) << Narrow(model) << " " << Narrow(l.list);
      for (LONG v : items) EXPECT_TRUE(v >= 0 && v < l.tableRows) << Narrow(model) << " " << Narrow(l.list) << " " << v;
      // The order key is a position in the list, not a row of the table. With the list "8,0" it
      // may be 0 or 1, and 0 picks table row 8.
      const int order = number(l.order);
      EXPECT_TRUE(order >= 0 && order < static_cast<int>(items.size())) << Narrow(model) << " " << Narrow(l.order);
    }
    const auto quality = list(u"QualityType");
    // Has to stop the test on failure, because the index into quality below relies on four items.
    ASSERT_EQ(quality.size(), 4u);
    // -1 marks a quality the model does not offer; the other values are rows 0 to 7.
    for (LONG q : quality) EXPECT_TRUE(q >= -1 && q < 8) << q;
    // The fall-back of 1 is outside the accepted range, so the key must really be there.
    const int def = ReadModelNumber(u"RESOLUTION", u"UDPrintQuality", 1, cf.c_str(), df.c_str());
    ASSERT_TRUE(def >= -4 && def <= -1) << def;
    // Print qualities -4 to -1 map to items 0 to 3. The default must not fall on an item that
    // holds -1.
    EXPECT_NE(quality[def + 4], -1) << "the default quality index is offered";
  }
}

TEST_F(DataFilesTest, TheColourModelOffersTheSpecialModesAndTheMonoModelIsMonochrome) {
  int colour = 0, mono = 0;
  for (const auto& model : Models()) {
    const std::u16string df = DataPath(model.c_str(), u"DefaultFile");
    const std::u16string cf = DataPath(model.c_str(), u"CustomFile");
    const DWORD flags = [&] {
      // The start value has the bits 0x8000, 0x20 and 0x1 clear, so any of them found set below
      // was set by the reads that follow.
      DWORD w = 0x806;
      w = ReadModelFlag(u"PRINTERINFO", u"Monochrome", cf.c_str(), df.c_str(), w, 0x8000);
      w = ReadModelFlag(u"PRINTERINFO", u"Duplex", cf.c_str(), df.c_str(), w, 0x20);
      w = ReadModelFlag(u"PRINTERINFO", u"True1200", cf.c_str(), df.c_str(), w, 0x1);
      return w;
    }();
    WCHAR value[INI_VALUE_CHARS];
    ReadModelText(u"PRINTERINFO", u"QualityType", cf.c_str(), df.c_str(), value, INI_VALUE_CHARS);
    // A set, because only the presence of a row matters and a list may name a row twice.
    std::set<LONG> rows;
    IniTokenCursor c(value);
    do rows.insert(ParseSignedToken(c));
    while (c.StepOver());
    // The same buffer is used again, so the quality rows must have been collected before this
    // read.
    ReadModelText(u"PRINTERINFO", u"Source", cf.c_str(), df.c_str(), value, INI_VALUE_CHARS);
    const auto sources = Split(value, u',').size();
    if (flags & 0x8000) {
      ++mono;
      // The fall-back is 0, so the monochrome model's files must state the 2 themselves.
      EXPECT_EQ(ReadModelNumber(u"COLORMODE", u"UDcolormode", 0, cf.c_str(), df.c_str()), 2);
    } else {
      ++colour;
      // QualityModeTable rows: 2 = 600 doubled lines, 3 = 600 2-bit, 5 = 1200.
      EXPECT_TRUE(rows.count(2) && rows.count(3) && rows.count(5)) << Narrow(model);
      EXPECT_TRUE(flags & 0x20) << "duplex";
      EXPECT_TRUE(flags & 0x1) << "True1200";
      EXPECT_GE(sources, 5u) << "several trays";
    }
  }
  // Without these two counts the test would pass with one of the branches above never taken.
  EXPECT_GE(colour, 1);
  EXPECT_GE(mono, 1);
}

}  // namespace
