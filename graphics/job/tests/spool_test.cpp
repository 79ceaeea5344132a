/*
 * Sends data through SpoolWrite, SpoolWriteStrings and SpoolFlush and checks what reaches the fake
 * printer behind g_printer. The tests share the fixture's pdev(): bytes gather in its spool
 * buffer, cbFilled counts those still waiting, and a full 4096 bytes go out as one printer write.
 * A failed write leaves PDEV_WRITE_FAILED in flState, which the job and page writers must then
 * report too.
 */
#include "job_fixture.h"

namespace job_test {
namespace {

using SpoolTest = JobTest;

// The 23-byte cycle does not divide 4096 (remainder 2), so adjacent full buffers differ and a
// swapped or repeated one shows up in a comparison.
std::string Pattern(size_t n, char seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = char(seed + i % 23);
  return s;
}

TEST_F(SpoolTest, GathersBytesIntoFullBuffers) {
  struct Case {
    DWORD before, append;
    std::vector<DWORD> writes;
    DWORD left;
  };
  const Case cases[] = {
      {0, 4095, {}, 4095},
      {4095, 1, {4096}, 0},            // exactly filling the buffer writes it at once
      {100, 10000, {4096, 4096}, 1908},
      {0, 4096 * 3, {4096, 4096, 4096}, 0},
  };
  for (const Case& c : cases) {
    Reset();
    const std::string a = Pattern(c.before, 'a'), b = Pattern(c.append, 'A');
    DWORD accepted = 0;
    ASSERT_TRUE(SpoolWrite(pdev(), a.data(), c.before, &accepted));
    ASSERT_TRUE(SpoolWrite(pdev(), b.data(), c.append, &accepted));
    EXPECT_EQ(accepted, c.append);
    EXPECT_EQ(g_printer.sizes, c.writes) << c.before << "+" << c.append;
    EXPECT_EQ(pdev()->spool.cbFilled, c.left);
    EXPECT_EQ(Written(), a + b) << "bytes keep their order";
  }
}

TEST_F(SpoolTest, EdgeArguments) {
  // A nonzero start value proves that the empty write really stores 0.
  DWORD accepted = 77;
  EXPECT_TRUE(SpoolWrite(pdev(), nullptr, 0, &accepted));
  EXPECT_EQ(accepted, 0u);
  EXPECT_FALSE(SpoolWrite(pdev(), nullptr, 5, &accepted));
  EXPECT_FALSE(SpoolWrite(pdev(), "abc", 3, nullptr));
  EXPECT_TRUE(SpoolFlush(pdev()));
  EXPECT_EQ(g_printer.calls, 0) << "an empty flush does not reach the spooler";
  EXPECT_TRUE(SpoolWriteStrings(pdev(), nullptr, nullptr, nullptr));
  // The suffix is passed before the value.
  EXPECT_TRUE(SpoolWriteStrings(pdev(), "key=", "\n", "value"));
  EXPECT_EQ(Written(), "key=value\n") << "prefix, value, suffix";
  EXPECT_FALSE(SpoolFlush(nullptr));

  // Outside a document there is no buffer: a clean failure.
  FreeSpoolBuffer(pdev());
  EXPECT_FALSE(SpoolWrite(pdev(), "abc", 3, &accepted));
  EXPECT_EQ(accepted, 0u);
  EXPECT_FALSE(SpoolWriteStrings(pdev(), "x", nullptr, nullptr) && pdev()->spool.cbFilled);
  EXPECT_TRUE(SpoolFlush(pdev()));
}

// A failed (or short) printer write at the N-th flush sets the sticky bit: that write and every
// later one report FALSE, while later flushes still reach the printer.
TEST_F(SpoolTest, WriteFailureIsSticky) {
  for (const bool shortWrite : {false, true}) {
    for (int n = 1; n <= 3; ++n) {
      Reset();
      (shortWrite ? g_printer.shortCall : g_printer.failCall) = n;
      const std::string block = Pattern(4096, 'q');
      DWORD accepted = 0;
      // Each full block causes one printer write, so n - 1 blocks succeed and the next one meets
      // the armed call.
      for (int i = 1; i < n; ++i) ASSERT_TRUE(SpoolWrite(pdev(), block.data(), 4096, &accepted));
      EXPECT_FALSE(SpoolWrite(pdev(), block.data(), 4096, &accepted)) << n;
      EXPECT_EQ(accepted, 0u) << "the failed round is not counted as taken";
      EXPECT_TRUE(pdev()->flState & PDEV_WRITE_FAILED);

      const int calls = g_printer.calls;
      EXPECT_FALSE(SpoolWrite(pdev(), "x", 1, &accepted));
      EXPECT_FALSE(SpoolWriteStrings(pdev(), "@PJL", "\n", nullptr));
      EXPECT_FALSE(SpoolFlush(pdev()));
      // An empty flush makes no printer call, so the extra call shows that bytes were still
      // buffered although the writes returned FALSE.
      EXPECT_EQ(g_printer.calls, calls + 1) << "a later flush still tries to write";
      EXPECT_FALSE(WriteJobHeader(pdev()));
      PageMedia media = {};
      BuildPageMedia(pdev(), &media);
      EXPECT_FALSE(WritePageSetupPjl(pdev(), &media, TRUE));
      EXPECT_FALSE(WritePagePjl(pdev(), &media, FALSE));
      EXPECT_FALSE(WriteJobTrailer(pdev()));
      // Even the empty write, which succeeds on a healthy job, reports the earlier failure.
      EXPECT_FALSE(SpoolWrite(pdev(), nullptr, 0, &accepted));
    }
  }
}

}  // namespace
}  // namespace job_test
