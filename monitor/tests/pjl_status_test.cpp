// The PJL status layer: the exact header and query bytes, the code tables and the rules that
// pick the reported code, the memory and density-adjustment reply scanners, and the reply
// handling that feeds the context and the shared block.
#include <cstring>
#include <string>

#include "monitor_fixture.h"
#include "port_context.h"

namespace {

using namespace monitor_test;
using namespace zrdmn;

// Calls the PJL layer's builders, code lookups and scanners directly with literal input, then runs
// whole replies through ApplyPjlReply and looks at what they leave behind. The first tests need no
// more than a zeroed PortContext or a byte string; Built turns a builder's buffer and returned
// length into a string, so a builder that refuses shows up as "". The PjlReplies tests share one
// context with its mutex and shared block, made in SetUp and released in TearDown. Within one of
// those tests the state carries over from reply to reply, so the order of the Apply calls matters.
std::string Built(DWORD (*build)(const PortContext*, BYTE*, DWORD), const PortContext& context, DWORD size = 256) {
  BYTE buffer[512] = {};
  DWORD n = build(&context, buffer, size);
  return std::string(reinterpret_cast<char*>(buffer), n);
}

// The two UELs frame whatever lies between them: mode 0 adds no status lines, modes 1 and 2 add
// their USTATUS and INFO pair, and a nonzero adjustDcs puts the inquiry last, before the closing
// UEL.
TEST(PjlStatusHeader, BytesPerModeAndInquiry) {
  const std::string uel = kUel, dinquire = "@PJL DINQUIRE ZORXFERADJUSTDCS\r\n";
  struct Case {
    DWORD mode;
    LONG adjust;
    std::string bytes;
  } cases[] = {
      {0, 0, uel + uel},
      {0, 1, uel + dinquire + uel},
      {1, 0, uel + "@PJL USTATUS DEVICE=ON\n@PJL INFO STATUS\r\n" + uel},
      {1, 1, uel + "@PJL USTATUS DEVICE=ON\n@PJL INFO STATUS\r\n" + dinquire + uel},
      {2, 0, uel + "@PJL USTATUS ZORDEVICE=ON\n@PJL INFO ZORSTATUS\r\n" + uel},
      {2, 1, uel + "@PJL USTATUS ZORDEVICE=ON\n@PJL INFO ZORSTATUS\r\n" + dinquire + uel},
  };
  // Written out as numbers because the expected strings are themselves put together from kUel. Two
  // 9-byte UELs make 18, the 32-byte inquiry brings that to 50, and the 41 bytes of mode 1's
  // status lines give 59, or 91 with both.
  const size_t lengths[] = {18, 50, 59, 91, 65, 97};
  for (size_t i = 0; i < std::size(cases); ++i) {
    PortContext context{};
    context.jobKind = 2;
    context.headerMode = cases[i].mode;
    context.adjustDcs = cases[i].adjust;
    std::string header = Built(BuildPjlStatusHeader, context);
    EXPECT_EQ(header, cases[i].bytes) << "mode " << cases[i].mode << " AdjustDCS " << cases[i].adjust;
    EXPECT_EQ(header.size(), lengths[i]);
  }
  PortContext context{};
  context.headerMode = 1;
  context.jobKind = 2;
  EXPECT_EQ(Built(BuildStatusQuery, context), uel + "@PJL INFO STATUS\r\n" + uel);
  context.headerMode = 0;
  EXPECT_EQ(Built(BuildStatusQuery, context).size(), 39u);  // every other mode asks for ZORSTATUS
  // The header for this context is only 18 bytes, yet 255 is refused: the builder goes by the size
  // of the buffer it is offered, not by what it would write.
  EXPECT_EQ(Built(BuildPjlStatusHeader, context, 255), "");
  // With job kind 1 neither builder writes anything, even into a buffer that is large enough.
  context.jobKind = 1;
  EXPECT_EQ(Built(BuildPjlStatusHeader, context), "");
  EXPECT_EQ(Built(BuildStatusQuery, context), "");
}

TEST(StatusCodeTables, RowCountsAndOneCodePerGroup) {
  // Each table ends with a row whose first field is zero, and these loops stop on it. A new row
  // must go before that terminator, and the count below must change with it.
  size_t a = 0, br = 0, be = 0, cr = 0, ce = 0;
  while (kTableA[a].code) ++a;
  while (kTableBRanges[br].low) ++br;
  while (kTableBExact[be].code) ++be;
  while (kTableCRanges[cr].low) ++cr;
  while (kTableCExact[ce].code) ++ce;
  EXPECT_EQ(a, 37u);
  EXPECT_EQ(br, 15u);
  EXPECT_EQ(be, 59u);
  EXPECT_EQ(cr, 30u);
  EXPECT_EQ(ce, 39u);

  struct Case {
    DWORD code, online;
    // A miss still fills in the result. Code 12345 returns 0 but gives a plain warning when
    // online, and NOT_AVAILABLE with an alarm when offline. Online can matter for a known code
    // too: 41150 keeps its manual-feed status but rises from warning to alarm when offline.
    int found;
    DWORD status, level;
  } cases[] = {
      {10001, 1, 1, 0, STATUS_LV_NORMAL},
      {10002, 1, 1, PRINTER_STATUS_OFFLINE, STATUS_LV_NORMAL},
      {30993, 0, 1, PRINTER_STATUS_PROCESSING, STATUS_LV_NORMAL},  // table A before table C
      {10082, 1, 1, PRINTER_STATUS_TONER_LOW, STATUS_LV_WARNING_NEARLIFE},
      {10969, 1, 1, PRINTER_STATUS_USER_INTERVENTION, STATUS_LV_WARNING_LIFE},
      {11500, 1, 1, 0, STATUS_LV_WARNING_BG},
      {16005, 1, 1, 0, STATUS_LV_WARNING_NEAR},
      {41150, 1, 1, PRINTER_STATUS_MANUAL_FEED, STATUS_LV_WARNING},
      {41150, 0, 1, PRINTER_STATUS_MANUAL_FEED, STATUS_LV_ALARM},
      {47500, 1, 1, PRINTER_STATUS_PAPER_OUT, STATUS_LV_ALARM},
      {40021, 0, 1, PRINTER_STATUS_DOOR_OPEN, STATUS_LV_ALARM},
      {40057, 0, 1, PRINTER_STATUS_NOT_AVAILABLE, STATUS_LV_FATAL_ERROR},
      {12345, 1, 0, 0, STATUS_LV_WARNING},
      {12345, 0, 0, PRINTER_STATUS_NOT_AVAILABLE, STATUS_LV_ALARM},
  };
  for (const Case& c : cases) {
    StatusLookup lookup{};
    EXPECT_EQ(LookupStatusCode(c.code, c.online, &lookup), c.found) << c.code;
    EXPECT_EQ(lookup.status, c.status) << c.code << " online " << c.online;
    EXPECT_EQ(lookup.level, c.level) << c.code << " online " << c.online;
  }
}

// The arguments are primary code, secondary code and online. A secondary of 0 leaves the primary
// in place. Offline, 30993 holds against 10001 because it is an error code; online the same pair
// reports 10001. Primary 10001 is no such code, so it gives way to 10006 even offline.
TEST(SelectReportedCode, SecondaryUnlessOfflineOnAnErrorCode) {
  EXPECT_EQ(SelectReportedCode(40021, 0, 0), 40021u);
  EXPECT_EQ(SelectReportedCode(30993, 10001, 0), 30993u);  // table C knows 30993
  EXPECT_EQ(SelectReportedCode(30993, 10001, 1), 10001u);
  EXPECT_EQ(SelectReportedCode(10001, 10006, 0), 10006u);
}

// The return value says whether the echo was found, not whether the number is usable. After the
// echo, a missing key, a stray letter, an overflow or a value cut off before its line end all give
// -1, while an empty value gives 0.
TEST(MemoryReply, ValueAfterTheEchoAndKey) {
  const std::string echo = "@PJL INFO CONFIG\r\n";
  struct Case {
    std::string reply;
    int found;
    LONG value;
  } cases[] = {
      {echo + "IN TRAYS [1 ENUMERATED]\r\nMEMORY=67108864\r\n\f", 1, 67108864},
      {"junk " + echo + "MEMORY=\r\n\f", 1, 0},
      {echo + "MEMORY=12A4\r\n\f", 1, -1},
      {echo + "MEMORY=4294967296\r\n\f", 1, -1},   // past 32 bits
      {echo + "MEMORY=99999999999999999999999\r\n", 1, -1},
      {echo + "MEMORY=1024", 1, -1},               // the value never ends
      {echo + "TOTAL=1024\r\n\f", 1, -1},          // echo without the key line
      {"@PJL INFO MEMORY\r\nMEMORY=5\r\n", 0, 0},  // another query's echo
      {"@PJL INFO CONF", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    LONG value = 0;
    EXPECT_EQ(ScanMemoryReply(reinterpret_cast<const BYTE*>(c.reply.data()), DWORD(c.reply.size()),
                              "@PJL INFO CONFIG\r\n", "MEMORY=", &value),
              c.found)
        << c.reply;
    // Without the echo there is no value to speak of, so only the return code is checked.
    if (c.found) {
      EXPECT_EQ(value, c.value) << c.reply;
    }
  }
}

// One bad character rejects the whole value: "1,2x" is not shortened to "1,2". An empty value and
// one without its CR count as not found as well, but records ahead of the echo are skipped.
TEST(AdjustDcsReply, ValueOfDigitsSpacesCommasAndDots) {
  const std::string echo = "@PJL DINQUIRE ZORXFERADJUSTDCS\r\n";
  struct Case {
    std::string reply;
    std::string value;  // empty: none found
  } cases[] = {
      {echo + "1,2.3 4\r\n\f", "1,2.3 4"},
      {"@PJL USTATUS DEVICE\r\n" + echo + "17\r\n\f", "17"},
      {echo + "\r\n\f", ""},
      {echo + "1,2x\r\n\f", ""},
      {echo + "1,2", ""},                          // no CR
      {"@PJL DINQUIRE ZORXFERADJUSTDCS\r", ""},    // no LF
      {"@PJL\f DINQUIRE\r\n" + echo + "5\r\n", ""},  // a form feed inside a line ends the scan
  };
  for (const Case& c : cases) {
    // The scanner hands back an offset and a length into the reply, not a copy, so the reply has
    // to outlive their use.
    DWORD start = 0, n = 0;
    int found = ScanAdjustDcsReply(reinterpret_cast<const BYTE*>(c.reply.data()), DWORD(c.reply.size()), &start, &n);
    EXPECT_EQ(found, c.value.empty() ? 0 : 1) << c.reply;
    if (found) {
      EXPECT_EQ(c.reply.substr(start, n), c.value);
    }
  }
}

// Replies against a context with a real shared block and port mutex.
class PjlReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lock has to exist before MonitorLockScope can take it.
    EnsureMonitorLock();
    MonitorLockScope lock;
    context_ = CreatePortContext("USB001", kPrinter);
    ASSERT_NE(context_, nullptr);
    context_->flags |= PF_PORT_OPEN | PF_STATUS_CAPABLE;
    context_->portMutex = OpenPortMutex(context_);
    ASSERT_NE(context_->portMutex, nullptr);
    ASSERT_EQ(CreateSharedPortStatus(context_), 1);
    ASSERT_NE(context_->shared, nullptr);
  }
  // Undoes SetUp backwards: the block and the mutex are reached through the context, so the
  // context goes last.
  void TearDown() override {
    MonitorLockScope lock;
    ReleaseSharedPortStatus(context_);
    CloseHandle(context_->portMutex);
    DestroyPortContext(context_);
  }
  int Apply(const std::string& reply) {
    MonitorLockScope lock;
    DWORD length = DWORD(reply.size());
    int result = ApplyPjlReply(context_, reinterpret_cast<const BYTE*>(reply.data()), &length);
    // The length is passed in and out, and 0 afterwards means the whole reply was consumed. This
    // is checked for replies without a status record too.
    EXPECT_EQ(length, 0u);
    return result;
  }
  // A member, so it is in place before SetUp runs and is still there during TearDown.
  MonitorRoot root_;
  PortContext* context_ = nullptr;
};

TEST_F(PjlReplies, MultiRecordReplyThatClearsAnErrorIsPublished) {
  context_->jobKind = 2;
  ASSERT_EQ(Apply(StatusBlock("USTATUS DEVICE", 40021, "DOOR OPEN", false)), 1);
  EXPECT_EQ(context_->statusCode, 40021u);
  EXPECT_EQ(context_->publishedStatus, DWORD(PRINTER_STATUS_DOOR_OPEN));
  // The door closes: the header's two answers come back as one reply, the last record wins.
  ASSERT_EQ(Apply(StatusBlock("USTATUS DEVICE", 40021, "DOOR OPEN", false) +
                  StatusBlock("INFO STATUS", 10001, "READY", true)),
            1);
  EXPECT_EQ(context_->statusCode, 10001u);
  EXPECT_EQ(context_->online, 1u);
  EXPECT_EQ(context_->publishedStatus, 0u);
  EXPECT_EQ(context_->shared->status, 10001u);
  EXPECT_EQ(context_->shared->online, 1u);
  // Read from the printer itself, to show that the cleared status went further than the context's
  // own copy.
  EXPECT_EQ(MonitorRoot::PrinterStatus(), 0u);
  // A reply without records changes nothing.
  EXPECT_EQ(Apply("@PJL ECHO hello\r\n\f"), 0);
  EXPECT_EQ(context_->statusCode, 10001u);
}

TEST_F(PjlReplies, CodeListFromSubCodesAndTheSecondaryOnlyRule) {
  // Filler and a count of 9 that no reply here would produce, so that a list left alone can be
  // told from one rewritten or cleared.
  std::memset(context_->shared->codeList, 0xAB, sizeof context_->shared->codeList);
  context_->shared->codeCount = 9;
  // CODE2 as the only sub-code: status, secondary and online change, the list does not.
  ASSERT_EQ(Apply("@PJL INFO STATUS\r\nCODE=40021\r\nCODE2=10006\r\nONLINE=FALSE\r\n\f"), 1);
  EXPECT_EQ(context_->shared->status, 40021u);
  EXPECT_EQ(context_->shared->secondary, 10006u);
  EXPECT_EQ(context_->shared->online, 0u);
  EXPECT_EQ(context_->shared->codeCount, 9u);
  EXPECT_EQ(context_->secondaryCode, 10006u);

  ASSERT_EQ(Apply("@PJL INFO STATUS\r\nCODE=40021\r\nCODE2=10006\r\nCODE3=10082\r\nONLINE=FALSE\r\n\f"), 1);
  // The primary and CODE2 come first and are closed by a zero; the further codes follow, closed by
  // two zeros. That makes six entries with the one further code, 10082.
  const DWORD expected[] = {40021, 10006, 0, 10082, 0, 0};
  EXPECT_EQ(context_->shared->codeCount, 6u);
  EXPECT_EQ(std::memcmp(context_->shared->codeList, expected, sizeof expected), 0);
  EXPECT_EQ(context_->shared->codeList[6], 0u);  // cleared behind the list
}

// Without a CODE2 the list starts 40021, 0, and the further codes begin at entry 2. Two entries
// stay reserved for the closing zeros, so of 255 entries 251 are left for codes: 10100 to 10350
// fit, and the last 49 of the 300 are dropped.
TEST_F(PjlReplies, ThreeHundredFurtherCodesStopAtTheLastEntries) {
  std::string reply = "@PJL USTATUS DEVICE\r\nCODE=40021\r\nONLINE=FALSE\r\n";
  // Bare numbers on lines of their own, with no CODEn= key, are taken as further codes.
  for (int i = 0; i < 300; ++i) reply += std::to_string(10100 + i) + "\r\n";
  reply += "\f";
  ASSERT_EQ(Apply(reply), 1);
  const SharedPortStatus& block = *context_->shared;
  EXPECT_EQ(block.codeCount, 255u);
  EXPECT_EQ(block.codeList[0], 40021u);
  EXPECT_EQ(block.codeList[1], 0u);
  EXPECT_EQ(block.codeList[2], 10100u);
  EXPECT_EQ(block.codeList[252], 10350u);
  EXPECT_EQ(block.codeList[253], 0u);
  EXPECT_EQ(block.codeList[254], 0u);
}

TEST_F(PjlReplies, UnknownCodesOnAPortThatIsNotStatusCapable) {
  context_->jobKind = 2;
  context_->flags &= ~PF_STATUS_CAPABLE;
  // 10001 is in the tables and would give status 0, so NOT_AVAILABLE here comes from the missing
  // capability flag and not from the code.
  EXPECT_EQ(PublishPrinterStatus(context_, 10001, 1), DWORD(PRINTER_STATUS_NOT_AVAILABLE));
  context_->flags |= PF_STATUS_CAPABLE;
  EXPECT_EQ(PublishPrinterStatus(context_, 47500, 0), DWORD(PRINTER_STATUS_PAPER_OUT));
  // The flag records that a printer status was set through this context.
  EXPECT_TRUE(context_->flags & PF_PRINTER_STATUS_SET);
  EXPECT_EQ(MonitorRoot::PrinterStatus(), DWORD(PRINTER_STATUS_PAPER_OUT));
}

}  // namespace
