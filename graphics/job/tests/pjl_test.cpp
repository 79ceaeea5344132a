/*
 * Compares the PJL text of a job, byte for byte, with what the printer should receive: the job
 * header, the set-up before a page, the side notices of manual duplex and the trailer. A table row
 * usually starts with Reset, changes a few devmode or record fields, calls the writer and reads
 * the flushed output. Between cuts out the lines that a row is about, so unrelated set-up lines
 * need not be repeated. The last test checks the number and string formatter by itself, without a
 * record or a printer.
 */
#include <cstring>

#include <temp_root.h>

#include "job_fixture.h"
#include "pjl_format.h"

namespace job_test {
namespace {

using PjlTest = JobTest;

// The opening line ends in CR LF, while the later PJL lines end in LF alone. kPlainHeader is built
// from this string, so it has to stay below it: globals of one source file are initialised in the
// order they are written.
const std::string kUelPjl = zrkv_test::Joined({kUel, "@PJL\r\n"});
const std::string kPlainHeader =
    kUelPjl + "@PJL JOB NAME = \"WindowsNT\"\n@PJL RDYMSG DISPLAY = \"\"\n";

// The text between two markers (the first after `after`, up to `before`).
std::string Between(const std::string& s, const std::string& after, const std::string& before) {
  // An empty after matches at position 0, so the result starts with the output itself. A marker
  // that is not found gives a text such as "<no COPIES=1\n>", which then shows up in the failed
  // comparison.
  const size_t a = s.find(after);
  if (a == std::string::npos) return "<no " + after + ">";
  const size_t from = a + after.size();
  const size_t b = s.find(before, from);
  if (b == std::string::npos) return "<no " + before + ">";
  return s.substr(from, b - from);
}

// Cuts at LF and drops it, but keeps a CR, so the opening line comes back as "...@PJL\r". Text
// after the last LF counts as a line; an LF at the very end adds no empty one.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t i; (i = s.find('\n', from)) != std::string::npos; from = i + 1) lines.push_back(s.substr(from, i - from));
  if (from < s.size()) lines.push_back(s.substr(from));
  return lines;
}

TEST_F(PjlTest, HeaderOfJobTypes) {
  struct Case {
    const char* name;
    SHORT jobType;
    DWORD pin, typeOption;
    WORD deviceOption, detailFlags;
    const char* jobName;  // SETJOBNAME, or null
    std::string expected;
  };
  // Follows the job name in the expected headers, whatever the job type.
  const std::string rdy = "@PJL RDYMSG DISPLAY = \"\"\n";
  // The spool-all line needs both DeviceOption 0x2 and DetailFlags 0x40. Job types 1 and 2 put
  // their own line in its place, even with both bits set, and use the name from SETJOBNAME, or an
  // empty one. In the type 2 rows, option 0x4 gives PERMANENT=ON and 0x3 gives ONCE. The PIN is
  // padded to four digits, so 42 becomes 0042.
  const Case cases[] = {
      {"plain", 0, 0, 0, 0, 0, nullptr, kPlainHeader},
      {"plain ignores the job name", 0, 0, 0, 0, 0, "Mine", kPlainHeader},
      {"spool all", 0, 0, 0, 0x2, 0x40, nullptr,
       kUelPjl + "@PJL ZORSPOOL MODE=ALL\n@PJL JOB NAME = \"WindowsNT\"\n" + rdy},
      {"disk without the switch", 0, 0, 0, 0x2, 0, nullptr, kPlainHeader},
      {"proof", 1, 42, 0, 0, 0, "Report",
       kUelPjl + "@PJL ZORPROOF PASSWORD=0042 PERMANENT=ONCE\n@PJL JOB NAME = \"Report\"\n" + rdy},
      {"secure kept", 2, 9876, 0x4, 0x2, 0x40, nullptr,
       kUelPjl + "@PJL ZORSECURE PASSWORD=9876 PERMANENT=ON\n@PJL JOB NAME = \"\"\n" + rdy},
      {"secure PIN 0", 2, 0, 0x3, 0, 0, "", kUelPjl + "@PJL ZORSECURE PASSWORD=0000 PERMANENT=ONCE\n@PJL JOB NAME = \"\"\n" + rdy},
  };
  for (const Case& c : cases) {
    Reset();
    DriverPrivate& p = pdev()->dm.priv;
    p.JobType = c.jobType;
    p.JobPin = c.pin;
    p.JobTypeOption = c.typeOption;
    p.DeviceOption = c.deviceOption;
    p.DetailFlags = c.detailFlags;
    if (c.jobName) {
      // The count includes the NUL, so an empty name is passed as one byte; a count of 0 would be
      // refused.
      ASSERT_EQ(Escape(ESC_SETJOBNAME, c.jobName, ULONG(strlen(c.jobName) + 1)), 1u);
    }
    EXPECT_EQ(Header(), c.expected) << c.name;
  }
}

TEST_F(PjlTest, AccountingCombinations) {
  struct Case {
    const char *a, *u, *l, *j;
    const char* expected;  // after the RDYMSG line
  };
  // The line appears once an account id, a user id or an alternate user id is set; a job name
  // alone writes nothing. The user id wins over the alternate one, as "bob" does over "alt". When
  // the alternate id is used, JOBNAME is written even without a job name, and an empty alternate
  // id still counts as set.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, ""},
      {"77", nullptr, nullptr, nullptr, "@PJL ZORJOBACCOUNTJOB JOBACCOUNTID=77\n"},
      {"77", "bob", nullptr, nullptr, "@PJL ZORJOBACCOUNTJOB JOBACCOUNTID=77 USERID=\"bob\"\n"},
      {nullptr, "bob", "alt", nullptr, "@PJL ZORJOBACCOUNTJOB USERID=\"bob\"\n"},
      {nullptr, nullptr, "alt", nullptr, "@PJL ZORJOBACCOUNTJOB USERID=\"alt\" JOBNAME=\"\"\n"},
      {nullptr, nullptr, "", nullptr, "@PJL ZORJOBACCOUNTJOB USERID=\"\" JOBNAME=\"\"\n"},
      {"77", "bob", nullptr, "Q1", "@PJL ZORJOBACCOUNTJOB JOBACCOUNTID=77 USERID=\"bob\" JOBNAME=\"Q1\"\n"},
      {nullptr, "bob", nullptr, "Q1", "@PJL ZORJOBACCOUNTJOB USERID=\"bob\" JOBNAME=\"Q1\"\n"},
      {"77", nullptr, "alt", "Q1", "@PJL ZORJOBACCOUNTJOB JOBACCOUNTID=77 USERID=\"alt\" JOBNAME=\"Q1\"\n"},
      {"77", nullptr, nullptr, "Q1", "@PJL ZORJOBACCOUNTJOB JOBACCOUNTID=77 JOBNAME=\"Q1\"\n"},
      {nullptr, nullptr, nullptr, "Q1", ""},
  };
  for (const Case& c : cases) {
    Reset();
    const std::pair<ULONG, const char*> values[] = {
        {ESC_SETJOBACCOUNTID, c.a}, {ESC_SETJOBUSERID, c.u}, {ESC_SETALTUSERID, c.l}, {ESC_SETACCOUNTJOBNAME, c.j}};
    for (const auto& [code, text] : values)
      if (text) {
        ASSERT_EQ(Escape(code, text, ULONG(strlen(text) + 1)), 1u);
      }
    const std::string header = Header();
    // The plain header has to match before the rest is compared. This must stay an ASSERT: on a
    // shorter header the substr of the next check would throw.
    ASSERT_EQ(header.substr(0, kPlainHeader.size()), kPlainHeader);
    EXPECT_EQ(header.substr(kPlainHeader.size()), c.expected)
        << (c.a ? c.a : "-") << (c.u ? c.u : "-") << (c.l ? c.l : "-") << (c.j ? c.j : "-");
  }
}

TEST_F(PjlTest, AuxValuesAndJobInfoCommand) {
  // The values are set in the order port, document, reception time, but the header writes them in
  // an order of its own: document, time, port.
  EscapeText(ESC_SETAUXPORTNAME, "USB001");
  // Ten bytes with a NUL after "Doc 1"; the value ends at that NUL and "tail" is not printed.
  EscapeText(ESC_SETAUXDOCUMENTNAME, std::string("Doc 1\0tail", 10));
  EscapeText(ESC_SETAUXRECEPTIONTIME, "2026/12/15 10:00");
  // The job info command goes out as raw bytes, last in the header. Its 24 bytes include a NUL and
  // 0x01, so both strings here need an explicit length.
  EscapeText(ESC_SETJOBINFOCOMMAND, std::string("@PJL SET JOBINFO=\"x\"\r\n\0\x01", 24));
  EXPECT_EQ(Header(), kPlainHeader +
                          "@PJL ZORAUXJOBINFO DATA=\"DocumentName=Doc 1\"\n"
                          "@PJL ZORAUXJOBINFO DATA=\"ReceptionTime=2026/12/15 10:00\"\n"
                          "@PJL ZORAUXJOBINFO DATA=\"PortName=USB001\"\n" +
                          std::string("@PJL SET JOBINFO=\"x\"\r\n\0\x01", 24));
}

// Values from applications cannot end their string or line, nor add a parameter.
TEST_F(PjlTest, HostileValuesKeepTheStructure) {
  std::string hostile = "a\"b\nc\r@PJL EOJ\x1B%-12345X d\te";
  // Makes the value longer than PJL_VALUE_BUFFER, the 256 bytes of the formatter's callers. The
  // expected text holds all 1,000 letters, so long values must not be cut.
  hostile += std::string(1000, 'n');
  // Quotes, CR, LF, ESC and tab are taken out, while spaces stay. What is left of "@PJL EOJ" and
  // of the UEL is plain text inside the quotes.
  const std::string cleaned = "abc@PJL EOJ%-12345X de" + std::string(1000, 'n');
  pdev()->dm.priv.JobType = 2;
  EscapeText(ESC_SETJOBNAME, hostile);
  // The account id is written without quotes, so a space would start a new parameter. Spaces are
  // therefore removed too, and the expected value is 1USERID=evil@PJLRESET.
  EscapeText(ESC_SETJOBACCOUNTID, "1 USERID=\"evil\"\n@PJL RESET");
  EscapeText(ESC_SETJOBUSERID, hostile);
  EscapeText(ESC_SETACCOUNTJOBNAME, hostile);
  EscapeText(ESC_SETAUXUSERNAME, hostile);
  const std::string header = Header();
  const auto lines = Lines(header);
  // The six lines are the opening, the secure job line, the job name, the ready message, the
  // accounting line and the user name. One line break left in a value would raise the count.
  ASSERT_EQ(lines.size(), 6u) << header;
  EXPECT_EQ(lines[0], zrkv_test::Joined({kUel, "@PJL\r"}));
  EXPECT_EQ(lines[1], "@PJL ZORSECURE PASSWORD=0000 PERMANENT=ONCE");
  EXPECT_EQ(lines[2], "@PJL JOB NAME = \"" + cleaned + "\"");
  EXPECT_EQ(lines[4], "@PJL ZORJOBACCOUNTJOB JOBACCOUNTID=1USERID=evil@PJLRESET USERID=\"" + cleaned +
                          "\" JOBNAME=\"" + cleaned + "\"");
  EXPECT_EQ(lines[5], "@PJL ZORAUXJOBINFO DATA=\"UserName=" + cleaned + "\"");
  for (const auto& line : lines) {
    // The search starts at index 1 because the opening line begins with the ESC of the header's
    // own UEL.
    EXPECT_EQ(line.find('\x1B', 1), std::string::npos);
    // Every quoted string is closed on its own line.
    EXPECT_EQ(std::count(line.begin(), line.end(), '"') % 2, 0) << line;
  }
}

// Writes one page set-up and returns what the printer got. BuildPageMedia runs first because the
// writer takes the tray and media texts from its result. The set-up is called directly here,
// without asking PageSetupDue.
struct SetupFixture : JobTest {
  std::string Setup(BOOL first = TRUE) {
    PageMedia media = {};
    BuildPageMedia(pdev(), &media);
    EXPECT_TRUE(WritePageSetupPjl(pdev(), &media, first));
    return Written();
  }
};
using PageSetupTest = SetupFixture;

TEST_F(PageSetupTest, PlainFirstAndLaterPage) {
  const std::string body =
      "@PJL SET ZORCUPAPERSIZECHECK=DISABLE\n"
      "@PJL SET ZORPAPERSIZECHECK=DISABLE\n"
      "@PJL SET ZORAUTOTRAYSWITCH=OFF\n"
      "@PJL SET QTY=1\n"
      "@PJL SET COPIES=1\n"
      "@PJL SET ZORDRUMCLEANINGMODE=OFF\n"
      "@PJL SET RESOLUTION=600\n"
      "@PJL SET LPARM:PCL ZORPRINTMARGIN=INCH1D6\n"
      "@PJL SET PAPER=A4\n"
      "@PJL SET NOVARCEFFECTIVEBLOCKSIZE=158740\n"
      "@PJL ENTER LANGUAGE=NOVARC\n";
  EXPECT_EQ(Setup(TRUE), body);
  Reset();
  pdev()->sDpi = 1200;
  // A first page follows the job header, which has already opened PJL. A later page has to leave
  // the page language first, hence the extra UEL, the @PJL line and the RESET.
  EXPECT_EQ(Setup(FALSE), kUelPjl + "@PJL RESET\n" + body) << "1,200 dpi still says 600";
}

// Checks one group of set-up lines per row, cut out between after and before. The markers also fix
// the order of the lines: the two size checks, for instance, appear in the opposite order when the
// check is enabled.
TEST_F(PageSetupTest, SwitchesCopiesAndDuplex) {
  struct Case {
    const char* name;
    void (*set)(DriverPdev*);
    const char* after;
    const char* before;
    const char* expected;
  };
  const Case cases[] = {
      {"size check", [](DriverPdev* p) { p->dm.priv.PaperHandlingFlags = 1; }, "", "@PJL SET ZORAUTO",
       "@PJL SET ZORPAPERSIZECHECK=ENABLE\n@PJL SET ZORCUPAPERSIZECHECK=ENABLE\n"},
      {"size check, custom in the front tray",
       [](DriverPdev* p) {
         // Paper 256 is a custom size and source 257 the front tray; together they turn off the
         // second check while the first stays enabled.
         p->dm.priv.PaperHandlingFlags = 1;
         p->dm.dm.dmPaperSize = 256;
         p->dm.dm.dmDefaultSource = 257;
       },
       "", "@PJL SET ZORAUTO", "@PJL SET ZORPAPERSIZECHECK=ENABLE\n@PJL SET ZORCUPAPERSIZECHECK=DISABLE\n"},
      {"auto tray", [](DriverPdev* p) { p->dm.priv.AutoTray = 3; }, "DISABLE\n@PJL SET ZORPAPERSIZECHECK=DISABLE\n",
       "@PJL SET QTY", "@PJL SET ZORAUTOTRAYSWITCH=ON\n"},
      {"five copies", [](DriverPdev* p) { p->cCopies = 5; }, "SWITCH=OFF\n", "@PJL SET ZORDRUM",
       "@PJL SET QTY=1\n@PJL SET COPIES=5\n"},
      {"five collated",
       [](DriverPdev* p) {
         // Collating moves the number from COPIES to QTY: five copies are QTY=1 and COPIES=5
         // without it, QTY=5 and COPIES=1 with it.
         p->cCopies = 5;
         p->dm.priv.Collate = 1;
       },
       "SWITCH=OFF\n", "@PJL SET ZORDRUM", "@PJL SET QTY=5\n@PJL SET COPIES=1\n"},
      {"proof of five",
       [](DriverPdev* p) {
         // A proof job asks for one set fewer, so five collated copies give QTY=4. The next row
         // shows the lower bound: a single copy stays at QTY=1 and does not become 0.
         p->cCopies = 5;
         p->dm.priv.JobType = 1;
         p->dm.priv.Collate = 1;
       },
       "SWITCH=OFF\n", "@PJL SET ZORDRUM", "@PJL SET QTY=4\n@PJL SET COPIES=1\n"},
      {"proof of one", [](DriverPdev* p) { p->dm.priv.JobType = 1; }, "SWITCH=OFF\n", "@PJL SET ZORDRUM",
       "@PJL SET QTY=1\n@PJL SET COPIES=1\n"},
      {"duplex", [](DriverPdev* p) { p->dm.dm.dmFields |= DM_DUPLEX, p->dm.dm.dmDuplex = 2; }, "COPIES=1\n",
       "@PJL SET ZORDRUM", "@PJL SET DUPLEX=ON\n"},
      {"simplex", [](DriverPdev* p) { p->dm.dm.dmFields |= DM_DUPLEX; }, "COPIES=1\n", "@PJL SET ZORDRUM",
       "@PJL SET DUPLEX=OFF\n"},
      {"sides ordered by the driver",
       [](DriverPdev* p) {
         // dmDuplex 3 asks for two-sided printing, but with DuplexOn the driver orders the sides
         // itself, so the printer has to be told OFF.
         p->dm.dm.dmFields |= DM_DUPLEX, p->dm.dm.dmDuplex = 3;
         p->dm.priv.DuplexOn = 1;
       },
       "COPIES=1\n", "@PJL SET ZORDRUM", "@PJL SET DUPLEX=OFF\n"},
      {"drum cleaning", [](DriverPdev* p) { p->dm.priv.DetailFlags = 0x20; }, "COPIES=1\n", "@PJL SET RESOLUTION",
       "@PJL SET ZORDRUMCLEANINGMODE=ON\n"},
      {"fast mono", [](DriverPdev* p) { p->dm.priv.ColorOn = 0; }, "PAPER=A4\n", "@PJL SET NOVARC",
       "@PJL SET ZORMONOPRINTSPEED=FASTMONO\n"},
      {"fast mono model in colour", [](DriverPdev* p) { p->cbPlaneLine = 1; }, "PAPER=A4\n", "@PJL SET NOVARC", ""},
      {"manual duplex announced",
       [](DriverPdev* p) {
         // With manual duplex and more than one page the announcement goes out while cPagesDone is
         // 0; the next row, with one page done, expects nothing.
         p->dm.priv.DuplexOn = 1;
         p->dm.priv.PageTotal = 2;
       },
       "BLOCKSIZE=158740\n", "@PJL ENTER",
       "@PJL SET ZORMANUALDUPLEX=ON\n@PJL SET ZORNOTIFYPAPERSIDE=OFF\n"},
      {"manual duplex, later sheet",
       [](DriverPdev* p) {
         p->dm.priv.DuplexOn = 1;
         p->dm.priv.PageTotal = 2;
         p->cPagesDone = 1;
       },
       "BLOCKSIZE=158740\n", "@PJL ENTER", ""},
  };
  PrinterInfo info = {};
  // The fast mono flag is set for the whole table, so the line must depend on ColorOn as well: it
  // appears with ColorOn 0 and is absent in colour.
  info.Flags = PIF_FAST_MONO_PRINT;
  for (const Case& c : cases) {
    Reset();
    pdev()->pPrinterInfo = &info;
    // Runs after the shared fields are filled in, so a row can override any of them.
    c.set(pdev());
    const std::string out = Setup();
    EXPECT_EQ(Between(out, c.after, c.before), c.expected) << c.name << "\n" << out;
  }
}

TEST_F(PageSetupTest, TraysWeightsAndMedia) {
  struct Case {
    SHORT source;
    WORD media;
    SHORT manual;
    WORD sourceOption;
    const char* expected;  // between the margin line and the paper line
  };
  // The front tray (sources 4 and 257) is media tray 1, and paper feed TRAY1 is media tray 2. From
  // there the numbers drift apart: source 260 feeds from TRAY3 but names its media INTRAY5.
  // MANUALFEED is written for sources 1, 4 and 257. Media 0 adds no media lines, and media 7 and
  // 12 write a type without a weight. Sources 7, 518 and 999 select no feed; they send the weight
  // to several trays, which SourceOption decides for source 7.
  const Case cases[] = {
      {1, 0, 0, 0,
       "@PJL SET MANUALFEED=OFF\n@PJL SET ZORTRAYSEQUENCE=PAPERFEEDTRAY\n@PJL SET ZORPAPERFEED=TRAY1\n"},
      {1, 5, 0, 0,
       "@PJL SET MANUALFEED=OFF\n@PJL SET ZORTRAYSEQUENCE=PAPERFEEDTRAY\n@PJL SET ZORPAPERFEED=TRAY1\n"
       "@PJL SET ZORMEDIAINTRAY2=HEAVY\n@PJL SET ZORMEDIATYPEINTRAY2=PLAIN\n"},
      {4, 7, 1, 0,
       "@PJL SET MANUALFEED=ON\n@PJL SET ZORTRAYSEQUENCE=PAPERFEEDTRAY\n@PJL SET ZORPAPERFEED=FRONTTRAY\n"
       "@PJL SET ZORMEDIATYPEINTRAY1=TRANSPARENCY\n"},
      {257, 13, 0, 0,
       "@PJL SET MANUALFEED=OFF\n@PJL SET ZORTRAYSEQUENCE=PAPERFEEDTRAY\n@PJL SET ZORPAPERFEED=FRONTTRAY\n"
       "@PJL SET ZORMEDIAINTRAY1=MEDIUM\n@PJL SET ZORMEDIATYPEINTRAY1=GLOSSY1\n"},
      {258, 3, 0, 0, "@PJL SET ZORMEDIAINTRAY4=MEDIUM\n@PJL SET ZORMEDIATYPEINTRAY4=PLAIN\n"},
      {259, 0, 0, 0, "@PJL SET ZORTRAYSEQUENCE=PAPERFEEDTRAY\n@PJL SET ZORPAPERFEED=TRAY2\n"},
      {260, 10, 0, 0,
       "@PJL SET ZORTRAYSEQUENCE=PAPERFEEDTRAY\n@PJL SET ZORPAPERFEED=TRAY3\n"
       "@PJL SET ZORMEDIAINTRAY5=HEAVY\n@PJL SET ZORMEDIATYPEINTRAY5=LABELS\n"},
      {261, 12, 0, 0,
       "@PJL SET ZORTRAYSEQUENCE=PAPERFEEDTRAY\n@PJL SET ZORPAPERFEED=TRAY4\n@PJL SET ZORMEDIATYPEINTRAY6=GLOSSY\n"},
      {262, 9, 0, 0,
       "@PJL SET ZORTRAYSEQUENCE=PAPERFEEDTRAY\n@PJL SET ZORPAPERFEED=TRAY5\n"
       "@PJL SET ZORMEDIAINTRAY7=ULTRAHEAVY\n@PJL SET ZORMEDIATYPEINTRAY7=PLAIN\n"},
      {7, 0, 0, 0x104, ""},
      {7, 1, 0, 0x102,
       "@PJL SET ZORMEDIAINTRAY1=LIGHT\n@PJL SET ZORMEDIAINTRAY2=LIGHT\n@PJL SET ZORMEDIAINTRAY3=LIGHT\n"
       "@PJL SET ZORMEDIAINTRAY4=LIGHT\n@PJL SET ZORMEDIAINTRAY5=LIGHT\n"},
      {7, 14, 0, 0x4,
       "@PJL SET ZORMEDIAINTRAY1=ULTRAHEAVY\n@PJL SET ZORMEDIAINTRAY2=ULTRAHEAVY\n@PJL SET ZORMEDIAINTRAY3=ULTRAHEAVY\n"
       "@PJL SET ZORMEDIAINTRAY5=ULTRAHEAVY\n@PJL SET ZORMEDIAINTRAY6=ULTRAHEAVY\n@PJL SET ZORMEDIAINTRAY7=ULTRAHEAVY\n"},
      {518, 2, 0, 0, "@PJL SET ZORMEDIAINTRAY1=MEDIUMLIGHT\n@PJL SET ZORMEDIAINTRAY2=MEDIUMLIGHT\n"},
      {999, 11, 0, 0, "@PJL SET ZORMEDIAINTRAY1=ULTRAHEAVY\n@PJL SET ZORMEDIAINTRAY2=ULTRAHEAVY\n"},
  };
  for (const Case& c : cases) {
    Reset();
    pdev()->dm.dm.dmDefaultSource = c.source;
    pdev()->dm.priv.MediaNibbles = c.media;
    pdev()->dm.priv.MPFisManual = c.manual;
    pdev()->dm.priv.SourceOption = c.sourceOption;
    // The tray and media lines stand between the margin line and the paper line, so an empty
    // result means that the two are neighbours.
    EXPECT_EQ(Between(Setup(), "INCH1D6\n", "@PJL SET PAPER="), c.expected) << c.source << "/" << c.media;
  }
}

TEST_F(PageSetupTest, PapersAndCustomSizes) {
  struct Case {
    SHORT paper, orientation, width, length, unit;
    DWORD turned;
    WORD paperFlags;
    const char* expected;  // from the margin line's end to the block size line
  };
  // Sizes are in tenths of a millimetre. In inches 2159 / 254 gives 8.5 and 900 / 254 = 3.54 is
  // cut to 3.5; in millimetres 215.9 is cut to 215. Landscape swaps the two, so 1100 by 2200 is
  // sent as 220 by 110. A turned A4 becomes A4LONGEDGE while a turned B4 keeps its name. Paper 100
  // falls back to A4; paper 300 does too, but still gets its dimensions. A negative width is
  // written as 0.0.
  const Case cases[] = {
      {9, 1, 2100, 2970, 0, 1, 0, "@PJL SET PAPER=A4LONGEDGE\n"},
      {1, 1, 2159, 2794, 0, 0, 0, "@PJL SET PAPER=LETTER\n"},
      {8, 1, 2970, 4200, 0, 0, 0, "@PJL SET PAPER=A3\n"},
      {69, 1, 2000, 1480, 0, 0, 0, "@PJL SET PAPER=JPOSTD\n"},
      {12, 2, 2570, 3640, 0, 1, 0, "@PJL SET PAPER=B4\n"},
      {100, 1, 1000, 1000, 0, 0, 0, "@PJL SET PAPER=A4\n"},
      {256, 1, 2159, 2794, 1, 0, 0,
       "@PJL SET ZORUNITOFMEASURE=INCH\n@PJL SET ZORXDIMENSIONINCH=8.5\n@PJL SET ZORYDIMENSIONINCH=11.0\n"
       "@PJL SET PAPER=CUSTOM\n"},
      {256, 1, 2159, 2794, 0, 0, 0,
       "@PJL SET ZORUNITOFMEASURE=MILLIMETER\n@PJL SET ZORXDIMENSIONMILLIMETER=215\n"
       "@PJL SET ZORYDIMENSIONMILLIMETER=279\n@PJL SET PAPER=CUSTOM\n"},
      {264, 2, 1100, 2200, 0, 0, 0,
       "@PJL SET ZORUNITOFMEASURE=MILLIMETER\n@PJL SET ZORXDIMENSIONMILLIMETER=220\n"
       "@PJL SET ZORYDIMENSIONMILLIMETER=110\n@PJL SET PAPER=ENVELOPECUSTOM\n"},
      {263, 1, 900, 1300, 1, 0, 0,
       "@PJL SET ZORUNITOFMEASURE=INCH\n@PJL SET ZORXDIMENSIONINCH=3.5\n@PJL SET ZORYDIMENSIONINCH=5.1\n"
       "@PJL SET PAPER=CUSTOM\n"},
      {300, 1, 1000, 1500, 0, 0, 0,
       "@PJL SET ZORUNITOFMEASURE=MILLIMETER\n@PJL SET ZORXDIMENSIONMILLIMETER=100\n"
       "@PJL SET ZORYDIMENSIONMILLIMETER=150\n@PJL SET PAPER=A4\n"},
      {256, 1, -5, 1000, 1, 0, 0,
       "@PJL SET ZORUNITOFMEASURE=INCH\n@PJL SET ZORXDIMENSIONINCH=0.0\n@PJL SET ZORYDIMENSIONINCH=3.9\n"
       "@PJL SET PAPER=CUSTOM\n"},
  };
  for (const Case& c : cases) {
    Reset();
    DEVMODEW& dm = pdev()->dm.dm;
    dm.dmPaperSize = c.paper;
    dm.dmOrientation = c.orientation;
    dm.dmPaperWidth = c.width;
    dm.dmPaperLength = c.length;
    pdev()->sCustomSizeUnit = c.unit;
    pdev()->bPaperTurned = c.turned;
    pdev()->paperJob.Flags = SHORT(c.paperFlags);
    EXPECT_EQ(Between(Setup(), "INCH1D6\n", "@PJL SET NOVARC"), c.expected) << c.paper;
  }
}

TEST_F(PageSetupTest, MediaIndexFromTheRightNibble) {
  pdev()->dm.dm.dmDefaultSource = 1;
  // The two nibbles hold different media, so the index tells which one was read: the low one gives
  // 1, and paper flag 0x4 switches to the high one, 5.
  pdev()->dm.priv.MediaNibbles = 0x51;
  PageMedia media = {};
  BuildPageMedia(pdev(), &media);
  EXPECT_EQ(media.iMedia, 1u);
  EXPECT_STREQ(media.pszWeight, "LIGHT\n");
  EXPECT_STREQ(media.pszMediaName, "Plain");
  pdev()->paperJob.Flags = 0x4;
  BuildPageMedia(pdev(), &media);
  EXPECT_EQ(media.iMedia, 5u);
  pdev()->dm.dm.dmDefaultSource = 515;
  pdev()->dm.priv.MediaNibbles = 0;
  BuildPageMedia(pdev(), &media);
  // Source 515 is reported as 7 and supplies the media name itself, since the nibbles are 0 here.
  EXPECT_EQ(media.iSource, 7u);
  EXPECT_STREQ(media.pszMediaName, "Labels");
  EXPECT_EQ(media.pszMediaType, nullptr);

  // A cover page comes from its own tray and forces the next page's own set-up.
  pdev()->dm.priv.CoverPrint = 1;
  pdev()->dm.priv.CoverSource = 259;
  pdev()->dm.priv.CoverThick = 0x5;
  // Flag 0x4 is cleared so that the cover's tray and weight are checked without the nibble switch
  // of the steps above.
  pdev()->paperJob.Flags = 0;
  BuildPageMedia(pdev(), &media);
  EXPECT_EQ(media.iSource, 259u);
  EXPECT_STREQ(media.pszWeight, "HEAVY\n");
  EXPECT_TRUE(pdev()->flState & PDEV_PAGE_SETTINGS_CHANGED);
}

TEST_F(PageSetupTest, WhenTheSetupIsWritten) {
  struct Case {
    BOOL first;
    DWORD pagesDone, flags;
    SHORT cover;
    LONG layout;
    bool due;
  };
  // The first page and a changed setting make the set-up due. With a cover it is due once more on
  // the page after it: at one page done with LayoutMode 0, at two with LayoutMode 1. Without a
  // cover, one page done is not enough.
  const Case cases[] = {
      {TRUE, 0, 0, 0, 0, true},   {FALSE, 3, 0, 0, 0, false},
      {FALSE, 3, PDEV_PAGE_SETTINGS_CHANGED, 0, 0, true},
      {FALSE, 1, 0, 1, 0, true},  {FALSE, 1, 0, 1, 1, false}, {FALSE, 2, 0, 1, 1, true},
      {FALSE, 2, 0, 1, 0, false}, {FALSE, 1, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    Reset();
    pdev()->cPagesDone = c.pagesDone;
    pdev()->flState |= c.flags;
    pdev()->dm.priv.CoverPrint = c.cover;
    pdev()->dm.priv.LayoutMode = c.layout;
    // Asked before WritePagePjl, which clears PDEV_PAGE_SETTINGS_CHANGED and would change the
    // answer.
    EXPECT_EQ(PageSetupDue(pdev(), c.first) != FALSE, c.due) << c.pagesDone << " " << c.cover << c.layout;
    PageMedia media = {};
    // The media is mapped directly, because BuildPageMedia sets the changed bit for a cover page
    // and would make the set-up due in rows that expect none.
    MapPageMedia(7, 0, 0, pdev(), &media);
    EXPECT_TRUE(WritePagePjl(pdev(), &media, c.first));
    EXPECT_EQ(Written().find("@PJL ENTER LANGUAGE=NOVARC") != std::string::npos, c.due);
    EXPECT_FALSE(pdev()->flState & PDEV_PAGE_SETTINGS_CHANGED);
  }
}

TEST_F(PageSetupTest, SideNotices) {
  struct Case {
    DWORD source;
    LONG total;
    DWORD guidance, pagesDone;
    SHORT duplexOn;
    DWORD side;
  };
  // From a normal tray the notice (1) comes when half the pages, rounded up, are done: after 3 of
  // 5 or 2 of 4. A single page gets none. From the front tray (4 and 257) it comes after the first
  // page and is followed by 2 after the second. Guidance flag 1 moves these points one page later,
  // so 5 pages give it after 4.
  const Case cases[] = {
      {1, 5, 0, 3, 1, 1}, {1, 5, 0, 2, 1, 0}, {1, 5, 1, 4, 1, 1}, {1, 4, 0, 2, 1, 1}, {1, 4, 0, 2, 0, 0},
      {1, 1, 0, 1, 1, 0}, {4, 6, 0, 0, 1, 0}, {4, 6, 0, 1, 1, 1}, {4, 6, 0, 2, 1, 2}, {4, 6, 1, 0, 1, 0},
      {4, 6, 1, 1, 1, 0}, {4, 6, 1, 2, 1, 1}, {4, 6, 1, 3, 1, 2}, {257, 6, 0, 1, 1, 1}, {7, 6, 0, 1, 1, 0},
      {7, 6, 0, 3, 1, 1},
  };
  for (const Case& c : cases) {
    Reset();
    pdev()->dm.priv.PageTotal = c.total;
    pdev()->dm.priv.GuidanceFlags = c.guidance;
    pdev()->dm.priv.DuplexOn = c.duplexOn;
    pdev()->cPagesDone = c.pagesDone;
    PageMedia media = {};
    media.iSource = c.source;
    EXPECT_EQ(DuplexSideDue(pdev(), &media), c.side) << c.source << " " << c.total << " " << c.pagesDone;
  }
  Reset();
  WriteDuplexSidePjl(pdev(), 1);
  // 3 is not a side and must write nothing; the expected text goes straight from the ON notice to
  // the OFF one.
  WriteDuplexSidePjl(pdev(), 3);
  WriteDuplexSidePjl(pdev(), 2);
  EXPECT_EQ(Written(), zrkv_test::Joined({kUel, "@PJL SET ZORNOTIFYPAPERSIDE=ON\n@PJL ENTER LANGUAGE=NOVARC\n", kUel}) +
                           "@PJL SET ZORNOTIFYPAPERSIDE=OFF\n@PJL ENTER LANGUAGE=NOVARC\n");
}

TEST_F(PjlTest, TrailerIsFlushed) {
  pdev()->pwszDocName = const_cast<LPWSTR>(u"Quarterly \"report\"");
  // Read from g_printer directly, without Written, because the trailer has to flush the buffer
  // itself. The document name does not reach the EOJ line, so its quotes cannot either.
  ASSERT_TRUE(WriteJobTrailer(pdev()));
  EXPECT_EQ(pdev()->spool.cbFilled, 0u);
  EXPECT_EQ(g_printer.bytes, kUelPjl + "@PJL EOJ NAME = \"End \"\n" + kUel);
  // The name points at a string literal, which must not be freed, so it is taken out of the record
  // before the teardown.
  pdev()->pwszDocName = nullptr;
}

TEST(PjlFormat, Conversions) {
  struct Case {
    const char* format;
    std::vector<FormatArg> args;
    const char* expected;
  };
  // A width stays in force for later %d conversions, so 8 in "%4d|%d|%l" becomes 0008, while %l
  // ignores it. The sign counts towards the width, and a longer number is not cut. Numbers use
  // their low 32 bits: 0x100000005 prints as 5. For 0x1FF the fraction is 255 * 100000 / 256 =
  // 99609, and (99609 + 50) / 100 = 996, hence 1.996. A conversion without an argument reads 0.
  const Case cases[] = {
      {"%d", {42}, "42"},
      {"%4d PERMANENT=%s", {42, "ON"}, "0042 PERMANENT=ON"},
      {"%4d", {123456}, "123456"},
      {"%4d", {-5}, "-005"},
      {"%4d|%d|%l", {7, 8, 9}, "0007|0008|9"},
      {"%2d%6d", {1, 2}, "01000002"},
      {"%u", {-1}, "4294967295"},
      {"%d", {int64_t(0x100000005)}, "5"},
      {"%x %X %x", {0x5, 0xABCDE, 0}, "05 ABCDE 00"},
      {"%s|%s", {"abc", static_cast<const char*>(nullptr)}, "abc|"},
      {"%c%c", {'h', 'i'}, "hi"},
      {"%b %b", {0, 3}, "false true"},
      {"%f|%f|%f|%f", {0x180, 0x100, 0x140, 0x1FF}, "1.5|1|1.25|1.996"},
      {"%f", {-0x180}, "-1.5"},
      {"100%% %q", {}, "100% q"},
      {"end%", {}, "end"},
      {"%d %d", {1}, "1 0"},
  };
  for (const Case& c : cases) {
    // Left uninitialised, so the comparison also depends on the formatter writing the NUL.
    char buffer[PJL_VALUE_BUFFER];
    const size_t n = FormatValueV(buffer, sizeof buffer, c.format, c.args);
    EXPECT_STREQ(buffer, c.expected) << c.format;
    EXPECT_EQ(n, strlen(c.expected));
  }
  char small[5];
  // Five bytes leave room for four characters and the NUL. The result is the length written, 4,
  // and not the 8 characters that were asked for.
  EXPECT_EQ(FormatValue(small, sizeof small, "%s", "abcdefgh"), 4u);
  EXPECT_STREQ(small, "abcd") << "cut to the buffer";

  const struct {
    LONG tenths;
    const char* expected;
  } tenths[] = {{85, "8.5"}, {5, "0.5"}, {0, "0.0"}, {1100, "110.0"}, {99999, "9999.9"}, {-3, "0.0"}};
  for (const auto& t : tenths) {
    char buffer[PJL_VALUE_BUFFER];
    FormatTenths(buffer, sizeof buffer, t.tenths);
    EXPECT_STREQ(buffer, t.expected) << t.tenths;
  }
}

}  // namespace
}  // namespace job_test
