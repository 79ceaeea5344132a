// The status parser over canned printer replies. Every reply is copied into a heap block of
// exactly its length, so that a sanitizer build sees any read past the end.
#include <printer_status.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An owned copy of one sub-code. The defaulted comparison matters because comparing two Records
// compares their vectors of Sub element by element.
struct Sub {
  DWORD index;
  DWORD code;
  std::string display;
  bool operator==(const Sub&) const = default;
};

// An owned copy of one parsed record, which stays valid after the parser's list has been freed.
// Sizes and pointers are left out: Parse checks them while the list is still alive.
struct Record {
  DWORD kind;
  DWORD code;
  std::string display;  // empty when the record has none
  DWORD online;
  std::vector<Sub> subs;
  bool operator==(const Record&) const = default;
};

// GoogleTest uses this operator to print records when a comparison fails; without it a mismatch
// would show raw bytes.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  os << "{kind " << r.kind << ", code " << r.code << ", \"" << r.display << "\", online " << r.online;
  for (const Sub& s : r.subs) os << ", sub " << s.index << ":" << s.code << " \"" << s.display << "\"";
  return os << "}";
}

// Everything one parser call hands back. The pages field starts at 0xDEAD so that a case wanting 0
// pages passes only if the parser really stored 0, even when the call returns FALSE.
struct Parsed {
  BOOL ok = FALSE;
  INT kind = 0;
  DWORD lastError = 0;
  DWORD pages = 0xDEAD;
  std::vector<Record> records;
};

// Checks the block invariants of every record and sub-code while copying them out.
Parsed Parse(const std::string& reply, INT kind = 0) {
  std::vector<BYTE> bytes(reply.begin(), reply.end());
  Parsed p;
  // The kind goes in and comes out: 0 asks the parser to detect it, and the value found is written
  // back here.
  p.kind = kind;
  PrinterStatusRecord* list = nullptr;
  DWORD count = 0xDEAD;
  p.ok = GetStatusCodeFromReadData(&p.kind, bytes.data(), DWORD(bytes.size()), &list, &count, &p.pages);
  // Read straight after the call, before anything else can change the thread's last error.
  p.lastError = GetLastError();
  if (!p.ok) {
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0xDEADu);  // the count is stored only with a list
    return p;
  }
  for (const PrinterStatusRecord* r = list; r; r = r->Next) {
    Record out{r->Kind, r->Code, {}, r->Online, {}};
    EXPECT_EQ(r->Reserved, 0u);
    // The text lies directly behind the record in the same block. DisplayLength leaves out the
    // terminating zero, which must still be there.
    if (r->Display) {
      EXPECT_EQ(r->Display, reinterpret_cast<const char*>(r) + sizeof(PrinterStatusRecord));
      EXPECT_EQ(r->Display[r->DisplayLength], '\0');
      out.display.assign(r->Display, r->DisplayLength);
    } else {
      EXPECT_EQ(r->DisplayLength, 0u);
    }
    // A record of a text reply has room for the terminator even without a display. "READY" adds 5
    // + 1 bytes, no display adds 0 + 1, and a binary record adds nothing.
    if (p.kind == 2)
      EXPECT_EQ(r->Size, sizeof(PrinterStatusRecord) + r->DisplayLength + 1);
    else
      EXPECT_EQ(r->Size, sizeof(PrinterStatusRecord));
    for (const PrinterStatusSubCode* s = r->SubCodes; s; s = s->Next) {
      Sub sub{s->Index, s->Code, {}};
      // Unlike a text record, a sub-code without a display takes no extra terminator byte.
      if (s->Display) {
        EXPECT_EQ(s->Size, sizeof(PrinterStatusSubCode) + s->DisplayLength + 1);
        EXPECT_EQ(s->Display[s->DisplayLength], '\0');
        sub.display.assign(s->Display, s->DisplayLength);
      } else {
        EXPECT_EQ(s->Size, sizeof(PrinterStatusSubCode));
      }
      out.subs.push_back(sub);
    }
    p.records.push_back(out);
  }
  EXPECT_EQ(count, p.records.size());
  // Freeing comes after the copying, because Display and SubCodes point into the parser's memory.
  // One call on the head is given the whole list.
  EXPECT_TRUE(StatusBufferFree(list));
  return p;
}

const std::string kFF = "\f";

// Only the header gets its line ending here. The body lines bring their own, so a case can pass a
// wrong ending on purpose.
std::string Block(const std::string& header, const std::string& lines) {
  return header + "\r\n" + lines + kFF;
}

const std::string kReadyLines = "CODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=TRUE\r\n";

// One reply and its expected result. An empty want also means that the call must return FALSE. The
// name becomes part of the test name, so it has to be unique and made of letters and digits.
struct PjlCase {
  const char* name;
  std::string reply;
  std::vector<Record> want;
  DWORD pages;
};

class PjlReplyTest : public ::testing::TestWithParam<PjlCase> {};

// Parse passes kind 0, so each case also tests detection, which must answer 2 even when no block
// is usable. The return value follows the records alone: a reply holding just a page block returns
// FALSE and still reports its page.
TEST_P(PjlReplyTest, GivesTheRecordsOfItsWellFormedBlocks) {
  const PjlCase& c = GetParam();
  Parsed p = Parse(c.reply);
  EXPECT_EQ(p.kind, 2);
  EXPECT_EQ(p.ok, c.want.empty() ? FALSE : TRUE);
  EXPECT_EQ(p.records, c.want);
  EXPECT_EQ(p.pages, c.pages);
}

// One bad line costs its whole block, but a later good block still counts, as after the four-digit
// code. In BlanksAndIndexZero, "CODE 0" means the same as "CODE", and the display is the text
// between the first two quotes, so x"A ""B" gives "A " with its blank kept. Pages are counted by
// block and not read from the PAGE line: PAGE=3 alone gives 1, while two page blocks give 2.
INSTANTIATE_TEST_SUITE_P(
    Replies, PjlReplyTest,
    ::testing::Values(
        PjlCase{"InfoStatus", Block("@PJL INFO STATUS", kReadyLines), {{1, 10001, "READY", 1, {}}}, 0},
        PjlCase{"UstatusDevice",
                Block("@PJL USTATUS DEVICE", "CODE=40021\r\nDISPLAY=\"CLOSE COVER\"\r\nONLINE=FALSE\r\n"),
                {{2, 40021, "CLOSE COVER", 0, {}}}, 0},
        PjlCase{"EveryHeaderKind",
                Block("@PJL INFO STATUS", "CODE=10001\r\n") + Block("@PJL USTATUS DEVICE", "CODE=10023\r\n") +
                    Block("@PJL USTATUS TIMED", "CODE=30016\r\n") +
                    Block("@PJL INFO ZORSTATUS", "CODE=35078\r\n") +
                    Block("@PJL USTATUS ZORDEVICE", "CODE=41213\r\n"),
                {{1, 10001, "", 0, {}}, {2, 10023, "", 0, {}}, {3, 30016, "", 0, {}},
                 {4, 35078, "", 0, {}}, {5, 41213, "", 0, {}}},
                0},
        // ONLINE belongs to its block: the second block reports offline.
        PjlCase{"OnlinePerBlock",
                Block("@PJL USTATUS DEVICE", kReadyLines) +
                    Block("@PJL USTATUS DEVICE", "CODE=40010\r\nDISPLAY=\"TONER LOW\"\r\n"),
                {{2, 10001, "READY", 1, {}}, {2, 40010, "TONER LOW", 0, {}}}, 0},
        PjlCase{"SubCodeWithDisplay",
                Block("@PJL USTATUS DEVICE",
                      "CODE=10001\r\nDISPLAY=\"READY\"\r\nCODE2=40010\r\nDISPLAY2=\"TONER LOW\"\r\n"
                      "ONLINE=TRUE\r\n"),
                {{2, 10001, "READY", 1, {{2, 40010, "TONER LOW"}}}}, 0},
        // After ONLINE, bare codes are further sub-codes numbered from 1; a line that does not start
        // with a digit is not one.
        PjlCase{"ContinuationCodes",
                Block("@PJL USTATUS DEVICE", "CODE=10001\r\nONLINE=TRUE\r\n30010\r\n 99999\r\n42202 \r\n"),
                {{2, 10001, "", 1, {{1, 30010, ""}, {2, 42202, ""}}}}, 0},
        PjlCase{"BlanksAndIndexZero",
                Block("@PJL INFO STATUS", "CODE 0 = 10001  \r\nDISPLAY = x\"A \"\"B\" \r\nONLINE=\tTRUE\r\n"),
                {{1, 10001, "A ", 1, {}}}, 0},
        PjlCase{"FourDigitCodeThenGoodBlock",
                Block("@PJL USTATUS DEVICE", "CODE=1000\r\nONLINE=TRUE\r\n") +
                    Block("@PJL USTATUS DEVICE", kReadyLines),
                {{2, 10001, "READY", 1, {}}}, 0},
        PjlCase{"SixDigitCode", Block("@PJL INFO STATUS", "CODE=100011\r\n"), {}, 0},
        PjlCase{"DisplayIndexMismatch",
                Block("@PJL USTATUS DEVICE", "CODE=10001\r\nDISPLAY2=\"READY\"\r\nONLINE=TRUE\r\n"), {}, 0},
        PjlCase{"EmptyDisplay", Block("@PJL INFO STATUS", "CODE=10001\r\nDISPLAY=\"\"\r\n"), {}, 0},
        PjlCase{"UnclosedDisplay", Block("@PJL INFO STATUS", "CODE=10001\r\nDISPLAY=\"READY\r\n"), {}, 0},
        PjlCase{"SecondFirstCode", Block("@PJL INFO STATUS", "CODE=10001\r\nCODE=10002\r\n"), {}, 0},
        PjlCase{"SubCodeWithoutFirst", Block("@PJL INFO STATUS", "CODE2=10001\r\n"), {}, 0},
        PjlCase{"BadOnline", Block("@PJL INFO STATUS", "CODE=10001\r\nONLINE=YES\r\n"), {}, 0},
        // CODE lines need their carriage return; an LF-only header is no header at all.
        PjlCase{"LineFeedOnlyCode", Block("@PJL INFO STATUS", "CODE=10001\nONLINE=TRUE\r\n"), {}, 0},
        PjlCase{"LineFeedOnlyHeader", "@PJL INFO STATUS\nCODE=10001\r\n\f", {}, 0},
        // A block closed by the end of the reply instead of a form feed still counts.
        PjlCase{"NoFormFeed", "@PJL INFO STATUS\r\n" + kReadyLines, {{1, 10001, "READY", 1, {}}}, 0},
        PjlCase{"NoiseAndUnknownLines",
                "\x1b%-12345X@PJL ECHO x\r\n" +
                    Block("@PJL INFO STATUS", "ID=1\r\n" + kReadyLines + "EXTRA=2\r\n"),
                {{1, 10001, "READY", 1, {}}}, 0},
        PjlCase{"PageOnly", "@PJL USTATUS PAGE\r\nPAGE=3\r\n\f", {}, 1},
        PjlCase{"PagesAndStatus",
                "@PJL USTATUS PAGE\r\nPAGE=1\r\n\f" + Block("@PJL USTATUS DEVICE", kReadyLines) +
                    "@PJL USTATUS PAGE\r\nPAGE=2\r\n\f",
                {{2, 10001, "READY", 1, {}}}, 2},
        // A line without a line feed at an "@" ends the whole parse.
        PjlCase{"UnterminatedAtEndsParse", "@PJL" + kFF + Block("@PJL INFO STATUS", kReadyLines), {}, 0}),
    [](const ::testing::TestParamInfo<PjlCase>& info) { return std::string(info.param.name); });

// Cuts a reply at each possible length, so that the end falls inside headers, codes, quotes and
// line endings. A cut may lose records at the end, but must not invent, reorder or alter the code
// of one.
TEST(PjlReplyCut, EveryPrefixGivesAPrefixOfTheRecords) {
  const std::string reply = Block("@PJL USTATUS DEVICE",
                                  "CODE=10001\r\nDISPLAY=\"READY\"\r\nCODE2=40010\r\nONLINE=TRUE\r\n30010\r\n") +
                            "@PJL USTATUS PAGE\r\n\f" +
                            Block("@PJL INFO STATUS", "CODE=35078\r\nDISPLAY=\"PAPER OUT\"\r\nONLINE=FALSE\r\n");
  const Parsed full = Parse(reply);
  ASSERT_EQ(full.records.size(), 2u);
  // Starts at 1 because the parser refuses a length of 0 as an invalid parameter, and stops one
  // short of the full reply, which was parsed above.
  for (size_t n = 1; n < reply.size(); ++n) {
    Parsed p = Parse(reply.substr(0, n));
    // An assertion that stops the test, since the loop below indexes the full list with the same
    // positions.
    ASSERT_LE(p.records.size(), full.records.size()) << n;
    for (size_t i = 0; i < p.records.size(); ++i) {
      // Just kind and code are compared. A cut after the CODE line can give a record whose
      // display, online state and sub-codes are still missing.
      EXPECT_EQ(p.records[i].kind, full.records[i].kind) << n;
      EXPECT_EQ(p.records[i].code, full.records[i].code) << n;
    }
  }
}

TEST(PjlReplyManyBlocks, KeepsEveryRecordInOrder) {
  std::string reply;
  // The codes run from 10000 to 10499, so each has the five digits a code needs and each differs,
  // which makes a lost or swapped record visible.
  for (int i = 0; i < 500; ++i)
    reply += Block("@PJL USTATUS DEVICE", "CODE=" + std::to_string(10000 + i) + "\r\nONLINE=TRUE\r\n");
  Parsed p = Parse(reply);
  ASSERT_EQ(p.records.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(p.records[i].code, DWORD(10000 + i));
}

// The counterpart of PjlCase for binary packets. Replies are built with an explicit length because
// they contain zero bytes, which would otherwise end the string early.
struct BinaryCase {
  const char* name;
  std::string reply;
  std::vector<Record> want;
  DWORD pages;
};

class BinaryReplyTest : public ::testing::TestWithParam<BinaryCase> {};

// Detection must answer 1 here, even with other bytes before the first packet or with a packet
// that is cut off.
TEST_P(BinaryReplyTest, GivesItsRecords) {
  const BinaryCase& c = GetParam();
  Parsed p = Parse(c.reply);
  EXPECT_EQ(p.kind, 1);
  EXPECT_EQ(p.ok, c.want.empty() ? FALSE : TRUE);
  EXPECT_EQ(p.records, c.want);
  EXPECT_EQ(p.pages, c.pages);
}

// The fourth byte of a packet is the number of bytes that follow it. In 3C 1D 13 03 44 12 34 those
// are three, and the last two give the code 0x1234, high byte first. The entry packet holds 0x0C =
// 12 bytes, four entries of three: the two "C" entries make 2 pages, and of the two "A" entries
// the first gives the one record. Literals are split before "C" and "A" because these are hex
// digits and would be read into the escape before them.
INSTANTIATE_TEST_SUITE_P(
    Packets, BinaryReplyTest,
    ::testing::Values(
        BinaryCase{"StatusPacket", std::string("\x3C\x1D\x13\x03\x44\x12\x34", 7), {{1, 0x1234, "", 1, {}}}, 0},
        BinaryCase{"EntryPacket",
                   std::string("\x3C\x1D\x11\x0C" "C\x00\x01" "A\xAB\xCD" "C\x00\x02" "A\x11\x11", 16),
                   {{2, 0xABCD, "", 1, {}}}, 2},
        // An entry count that is not a whole number of entries uses the whole ones only.
        BinaryCase{"PartialEntry", std::string("\x3C\x1D\x11\x05" "C\x00\x01" "A\x01", 9), {}, 1},
        BinaryCase{"NoiseBetweenPackets",
                   std::string("xy\x3C\x1D\x13\x03\x44\x00\x07" "z" "\x3C\x1D\x22\x01\x00"
                               "\x3C\x1D\x13\x03\x44\x10\x00", 22),
                   {{1, 7, "", 1, {}}, {1, 0x1000, "", 1, {}}}, 0},
        // A packet longer than the bytes left ends the parse.
        BinaryCase{"CutPacket", std::string("\x3C\x1D\x13\x03\x44\x12\x34\x3C\x1D\x13\x03\x44\x56", 13),
                   {{1, 0x1234, "", 1, {}}}, 0},
        BinaryCase{"LengthBeyondData", std::string("\x3C\x1D\x11\xFF" "A\x00\x01", 7), {}, 0}),
    [](const ::testing::TestParamInfo<BinaryCase>& info) { return std::string(info.param.name); });

TEST(BinaryRecord, IsSizedForThisBuildsHeader) {
  const std::string reply("\x3C\x1D\x13\x03\x44\x12\x34", 7);
  std::vector<BYTE> bytes(reply.begin(), reply.end());
  INT kind = 1;
  PrinterStatusRecord* list = nullptr;
  // Kind 1 is given, so nothing needs detecting. The null count and page pointers show that both
  // outputs are optional.
  ASSERT_TRUE(GetStatusCodeFromReadData(&kind, bytes.data(), DWORD(bytes.size()), &list, nullptr, nullptr));
  EXPECT_EQ(list->Size, sizeof(PrinterStatusRecord));
  EXPECT_EQ(list->Display, nullptr);
  EXPECT_EQ(list->SubCodes, nullptr);
  // The record is a global memory block of its own, with no bytes beyond the structure. A parser
  // built with another layout of the structure would fail here.
  EXPECT_EQ(GlobalSize(list), sizeof(PrinterStatusRecord));
  EXPECT_TRUE(StatusBufferFree(list));
}

// A "<" counts as a binary marker only with 0x1C or 0x1D after it, and a text marker needs all of
// "@PJL". In "<A@PJ" neither is complete, so the result is 0. A lone "<" at the end checks that
// the following byte is not read.
TEST(ReplyKind, FirstMarkerDecides) {
  struct Case {
    std::string data;
    DWORD kind;
  } cases[] = {
      {"ab<\x1C", 1},
      {"<\x1D junk @PJL INFO", 1},
      {"xx@PJL INFO STATUS", 2},
      {"@PJ", 0},
      {"<", 0},
      {"<A@PJ", 0},
      {"no marker here", 0},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> bytes(c.data.begin(), c.data.end());
    // Plants an old error, so the check below proves that the call clears it. A result of 0 with
    // error 0 means no marker was found; bad arguments also give 0, but set an error.
    SetLastError(5);
    EXPECT_EQ(GetPrinterResponseDataKind(bytes.data(), DWORD(bytes.size())), c.kind) << c.data;
    EXPECT_EQ(GetLastError(), 0u);
  }
  BYTE one = '@';
  EXPECT_EQ(GetPrinterResponseDataKind(nullptr, 4), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetPrinterResponseDataKind(&one, 0), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(StatusArguments, AreCheckedBeforeUse) {
  BYTE data[] = {'@', 'P', 'J', 'L'};
  INT kind = 0;
  PrinterStatusRecord* list = nullptr;
  // Each call spoils one argument and leaves the others usable: the kind, the data, the length,
  // then the list pointer.
  EXPECT_FALSE(GetStatusCodeFromReadData(nullptr, data, 4, &list, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetStatusCodeFromReadData(&kind, nullptr, 4, &list, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetStatusCodeFromReadData(&kind, data, 0, &list, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetStatusCodeFromReadData(&kind, data, 4, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  // Neither kind: the detected kind (0) is stored and the data refused.
  Parsed p = Parse("plain text", 7);
  // The 7 passed in is not a known kind, so it does not stop detection, and the caller finds it
  // replaced by 0.
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.kind, 0);
  EXPECT_EQ(p.lastError, DWORD(ERROR_INVALID_DATA));

  // A kind given by the caller wins over detection.
  p = Parse(Block("@PJL INFO STATUS", kReadyLines), 1);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.kind, 1);
  // No packet is found in the text, so the call fails without an error code. That separates a
  // known kind without records from data of no known kind, which gives ERROR_INVALID_DATA.
  EXPECT_EQ(p.lastError, 0u);

  SetLastError(5);
  EXPECT_FALSE(StatusBufferFree(nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// The position of the slash selects the table. At index 8 the text after it is compared, as in
// "TRAY 1  /PAPEROUT"; at 16 the text before it, so "PAPER OUT" padded to 16 matches whatever
// follows. At 24 or elsewhere, such as index 10 in "PAPER OUT /PAPEROUT", nothing matches.
TEST(PaperOut, MatchesTheKnownTextsAtTheirSlashPosition) {
  struct Case {
    std::string text;
    DWORD want;
  } cases[] = {
      {"TRAY 1  /PAPEROUT", 1},
      {"TRAY 1  /PAPEROUT AND MORE", 1},
      {"KASETTE /PAP.ENDE", 1},
      {"TRAY 1  /PAPERO", 0},  // shorter than the entry
      {"TRAY 1  /READY", 0},
      {"PAPER OUT       /TRAY 2", 1},
      {"PAPER OUT       /", 1},
      {"\xD6\xB3\xBC\xB6\xDE\x20\xB1\xD8\xCF\xBE\xDD     /", 1},
      {"SLUT P\xD0 PAPPER  /KASSETT", 1},
      {"KA\x90IT YOK       /", 1},
      {"READY           /PAPER OUT", 0},
      {"PAPER OUT               /PAPEROUT", 0},  // the third table is empty
      {"PAPER OUT /PAPEROUT", 0},
      {"PAPEROUT", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    // The copy has no terminating zero, so the function has to work from the length alone.
    std::vector<char> bytes(c.text.begin(), c.text.end());
    EXPECT_EQ(PJL_CheckPaperOutString(bytes.data(), DWORD(bytes.size())), c.want) << c.text;
  }
  EXPECT_EQ(PJL_CheckPaperOutString(nullptr, 10), 0u);
  // The length bounds the search for the slash.
  EXPECT_EQ(PJL_CheckPaperOutString("TRAY 1  /PAPEROUT", 8), 0u);
}

}  // namespace
