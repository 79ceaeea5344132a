/*
 * Drives JobDrvEscape, and for the support query also JobDrvDrawEscape, and checks the returned
 * value together with what the call left in the DriverPdev. The fixture's Escape helper passes a
 * surface whose dhpdev leads to the test's own record, so a test can set a field, make a call and
 * read the field back. Bytes meant for the printer wait in the spool buffer and are read with
 * Written, which flushes first. The colour tests put fakes in place of the colour module and the
 * screen builder; these count their calls in globals, which a test sets to zero before it relies
 * on them.
 */
#include <cstring>

#include "job_fixture.h"

namespace job_test {
namespace {

using EscapeTest = JobTest;

// Copies v in the machine's byte order, the form in which the DWORD escapes take their input. A
// caller can pass the same four bytes with a count of 3 to try a truncated call.
std::vector<BYTE> U32(DWORD v) {
  std::vector<BYTE> b(4);
  memcpy(b.data(), &v, 4);
  return b;
}

// A supported code answers 1 and an unknown one 0. The table runs a second time with a null
// SURFOBJ, because the query has to work before any record exists.
TEST_F(EscapeTest, QueryEscSupport) {
  const struct {
    WORD code;
    ULONG expected;
  } cases[] = {{8, 1}, {17, 1}, {19, 1}, {11023, 1}, {11046, 1}, {11100, 1}, {10200, 0}, {11022, 0}, {0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(Escape(ESC_QUERYESCSUPPORT, &c.code, 2), c.expected) << c.code;
    EXPECT_EQ(JobDrvEscape(nullptr, ESC_QUERYESCSUPPORT, 2, const_cast<WORD*>(&c.code), 0, nullptr), c.expected)
        << "answered before the record is looked at";
  }
  // Code 8 is supported, so a 0 here can come from nothing but the count: one byte cannot hold the
  // WORD.
  const WORD eight = 8;
  EXPECT_EQ(Escape(ESC_QUERYESCSUPPORT, &eight, 1), 0u);
  EXPECT_EQ(Escape(ESC_QUERYESCSUPPORT, nullptr, 2), 0u);
  BYTE osVersion[148] = {};
  EXPECT_EQ(Escape(10200, osVersion, sizeof osVersion, osVersion, 4), 0u) << "the system-version record is declined";

  // The drawing entry point gives its own answers: 8 is supported there, while 17, which
  // JobDrvEscape accepts, is not. A short count, a null input or an escape other than the query
  // gives FALSE.
  const WORD seventeen = 17;
  EXPECT_TRUE(JobDrvDrawEscape(nullptr, ESC_QUERYESCSUPPORT, nullptr, nullptr, 2, const_cast<WORD*>(&eight)));
  EXPECT_FALSE(JobDrvDrawEscape(nullptr, ESC_QUERYESCSUPPORT, nullptr, nullptr, 2, const_cast<WORD*>(&seventeen)));
  EXPECT_FALSE(JobDrvDrawEscape(nullptr, ESC_QUERYESCSUPPORT, nullptr, nullptr, 1, const_cast<WORD*>(&eight)));
  EXPECT_FALSE(JobDrvDrawEscape(nullptr, ESC_QUERYESCSUPPORT, nullptr, nullptr, 2, nullptr));
  EXPECT_FALSE(JobDrvDrawEscape(nullptr, ESC_SETCOPYCOUNT, nullptr, nullptr, 2, const_cast<WORD*>(&eight)));
}

TEST_F(EscapeTest, BadRecordIsRefused) {
  // SetUp writes both signatures, so clearing the second one spoils the record while the surface
  // still points at it.
  const auto one = U32(1);
  pdev()->dwSignature2 = 0;
  EXPECT_EQ(Escape(ESC_SETCOPYCOUNT, one.data(), 4), 0u);
  EXPECT_EQ(Escape(ESC_SETANDMODE, nullptr, 0), 0u);
  EXPECT_EQ(JobDrvEscape(nullptr, ESC_SETANDMODE, 0, nullptr, 0, nullptr), 0u);
  // A zeroed SURFOBJ has a null dhpdev, the case between no surface at all and a surface with a
  // spoiled record.
  SURFOBJ noRecord = {};
  EXPECT_EQ(JobDrvEscape(&noRecord, ESC_SETANDMODE, 0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(pdev()->flState & PDEV_AND_MODE, 0u);
}

// The count is held in the range 1 to 99: 0 is raised to 1, 250 is lowered to 99. 0xFFFFFFFF also
// gives 99, which shows an unsigned comparison; read as signed it would be -1 and end up as 1.
TEST_F(EscapeTest, CopyCountAndJobId) {
  const struct {
    DWORD in, copies;
  } cases[] = {{0, 1}, {1, 1}, {5, 5}, {99, 99}, {250, 99}, {0xFFFFFFFF, 99}};
  for (const auto& c : cases) {
    DWORD out = 1234;
    const auto in = U32(c.in);
    EXPECT_EQ(Escape(ESC_SETCOPYCOUNT, in.data(), 4, &out, 4), 1u);
    EXPECT_EQ(pdev()->cCopies, c.copies);
    EXPECT_EQ(out, c.copies) << "echoed";
  }
  DWORD out = 1234;
  const auto seven = U32(7);
  EXPECT_EQ(Escape(ESC_SETCOPYCOUNT, seven.data(), 3, &out, 4), 0u) << "short";
  EXPECT_EQ(Escape(ESC_SETCOPYCOUNT, nullptr, 4), 0u) << "missing";
  // Setting and echoing are separate: with three bytes of output the count still becomes 7 and the
  // call succeeds, but out keeps its 1234.
  EXPECT_EQ(Escape(ESC_SETCOPYCOUNT, seven.data(), 4, &out, 3), 1u) << "small output: not echoed";
  EXPECT_EQ(out, 1234u);
  EXPECT_EQ(pdev()->cCopies, 7u);

  pdev()->dwJobId = 4711;
  EXPECT_EQ(Escape(ESC_GETJOBID, nullptr, 0, &out, 4), 1u);
  EXPECT_EQ(out, 4711u);
  // Here the output is the whole purpose of the call, so a buffer too small for the DWORD makes it
  // fail, unlike the echo of the copy count.
  EXPECT_EQ(Escape(ESC_GETJOBID, nullptr, 0, &out, 3), 0u);
  EXPECT_EQ(Escape(ESC_GETJOBID, nullptr, 0, nullptr, 4), 0u);
}

TEST_F(EscapeTest, PassThrough) {
  // The first two bytes are the count, low byte first, and the data follows. The call passes 5
  // bytes, 2 for the count and 3 for the data, so 'y' and 'z' must not be sent.
  const BYTE good[] = {3, 0, 0x1B, 0x1B, 'x', 'y', 'z'};  // n = 3 with 2 bytes to spare
  EXPECT_EQ(Escape(ESC_PASSTHROUGH, good, 5), 1u);
  EXPECT_EQ(Written(), "\x1B\x1Bx");
  const BYTE four[] = {4, 0, 1, 2, 3};
  EXPECT_EQ(Escape(ESC_PASSTHROUGH, four, 5), 0u) << "count beyond the payload";
  EXPECT_EQ(Escape(ESC_PASSTHROUGH, four, 1), 0u);
  EXPECT_EQ(Escape(ESC_PASSTHROUGH, nullptr, 5), 0u);
  // The count is 0xFFFF. Adding the two header bytes in 16 bits would give 1, which would seem to
  // fit the 3 bytes passed, so the sum must not be formed that way.
  const BYTE wraps[] = {0xFF, 0xFF, 1};
  EXPECT_EQ(Escape(ESC_PASSTHROUGH, wraps, 3), 0u);
  EXPECT_EQ(g_printer.bytes.size(), 3u);

  // Outside a document the escape is refused, never written through a missing buffer.
  pdev()->flState &= ~DWORD(PDEV_DOC_OPEN);
  EXPECT_EQ(Escape(ESC_PASSTHROUGH, good, 5), 0u);
  // The document bit is set again so that the next refusal comes from the freed buffer alone.
  pdev()->flState |= PDEV_DOC_OPEN;
  FreeSpoolBuffer(pdev());
  EXPECT_EQ(Escape(ESC_PASSTHROUGH, good, 5), 0u);
}

TEST_F(EscapeTest, SwitchesAndRawPattern) {
  EXPECT_EQ(Escape(ESC_SETANDMODE, nullptr, 0), 1u);
  EXPECT_TRUE(pdev()->flState & PDEV_AND_MODE);
  EXPECT_EQ(Escape(ESC_CLEARANDMODE, nullptr, 0), 1u);
  EXPECT_FALSE(pdev()->flState & PDEV_AND_MODE);

  // Bit 0x2 is set beforehand to show that the raw pattern switch touches bit 0x8 alone: setting
  // it gives 0xA, and clearing it brings back 0x2.
  pdev()->dm.priv.RenderOptions = 0x2;
  EXPECT_EQ(Escape(ESC_SETRAWPATTERN, nullptr, 0), 0xAu);
  const BYTE any = 1;
  EXPECT_EQ(Escape(ESC_QUERYRAWPATTERN, &any, 1), 0xAu);
  EXPECT_EQ(Escape(ESC_QUERYRAWPATTERN, nullptr, 0), 0u) << "needs an input";
  EXPECT_EQ(Escape(ESC_CLEARRAWPATTERN, nullptr, 0), 0x2u);

  const BYTE dummy = 0;
  EXPECT_EQ(Escape(ESC_SETCUSTOMSIZEUNIT, &dummy, 1), 1u);
  EXPECT_EQ(pdev()->sCustomSizeUnit, 1);
  // This escape takes its value from the count and not from the input, so a count of 0x10005 with
  // a one-byte buffer is legal as long as the input is not read.
  EXPECT_EQ(Escape(ESC_SETCUSTOMSIZEUNIT, &dummy, 0x10005), 1u);
  EXPECT_EQ(pdev()->sCustomSizeUnit, 5) << "low 16 bits of the count";
  EXPECT_EQ(Escape(ESC_SETCUSTOMSIZEUNIT, nullptr, 0), 1u);
  EXPECT_EQ(pdev()->sCustomSizeUnit, 0) << "a count of 0 is millimetres";

  const auto one = U32(1);
  EXPECT_EQ(Escape(ESC_SETTRANSFORMMODE, one.data(), 4), 1u);
  EXPECT_EQ(pdev()->colorModule.iTransformMode, 1u);
  EXPECT_EQ(Escape(ESC_SETTRANSFORMMODE, one.data(), 3), 0u);
  EXPECT_EQ(Escape(ESC_SETTRANSFORMMODE, nullptr, 4), 0u);
}

// Runs the same sequence over the text escapes, reaching the block of each through a pointer to
// member. emptyRefused marks the three values for which an empty string is refused and the old
// value stays.
TEST_F(EscapeTest, TextValuesAreOwnedCopies) {
  struct Case {
    ULONG code;
    OwnedBlock DriverPdev::*block;
    bool emptyRefused;
  };
  const Case cases[] = {
      {ESC_SETJOBNAME, &DriverPdev::obJobName, false},
      {ESC_SETJOBACCOUNTID, &DriverPdev::obJobAccountId, true},
      {ESC_SETJOBUSERID, &DriverPdev::obJobUserId, true},
      {ESC_SETACCOUNTJOBNAME, &DriverPdev::obAccountJobName, true},
      {ESC_SETALTUSERID, &DriverPdev::obAltUserId, false},
      {ESC_SETAUXDOCUMENTNAME, &DriverPdev::obAuxDocumentName, false},
      {ESC_SETAUXUSERNAME, &DriverPdev::obAuxUserName, false},
      {ESC_SETAUXCOMPUTERNAME, &DriverPdev::obAuxComputerName, false},
      {ESC_SETAUXRECEPTIONTIME, &DriverPdev::obAuxReceptionTime, false},
      {ESC_SETAUXPORTNAME, &DriverPdev::obAuxPortName, false},
  };
  for (const Case& c : cases) {
    const OwnedBlock& b = pdev()->*c.block;
    char text[] = "first";
    // Five characters without a NUL are passed and 7 bytes are stored: the text and two zero
    // bytes, so the copy is terminated even when the input is not.
    ASSERT_EQ(Escape(c.code, text, 5), 1u) << c.code;
    text[0] = 'X';  // the caller's buffer is not kept
    ASSERT_EQ(b.cb, 7u);
    EXPECT_EQ(memcmp(b.pData, "first\0\0", 7), 0);

    EXPECT_EQ(EscapeText(c.code, "second value"), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.pData)), "second value") << "replaced";

    EXPECT_EQ(Escape(c.code, nullptr, 4), 0u) << "missing";
    EXPECT_EQ(Escape(c.code, "abc", 0), 0u) << "empty count";
    // The count of 1 covers just the NUL, which makes this an empty string, a different case from
    // the count of 0 above.
    EXPECT_EQ(Escape(c.code, "", 1), c.emptyRefused ? 0u : 1u) << c.code;
    EXPECT_STREQ(reinterpret_cast<char*>(b.pData), c.emptyRefused ? "second value" : "");
    const std::string oversized(ESCAPE_TEXT_LIMIT + 1, 'o');
    EXPECT_EQ(EscapeText(c.code, oversized), 0u) << "oversized";
    EXPECT_NE(b.pData, nullptr) << "a refused call keeps the value";
    // With the two added zero bytes this size would wrap to 1 in 32 bits. It must be refused
    // before any copy, since the literal has just four bytes.
    EXPECT_EQ(Escape(c.code, "abc", 0xFFFFFFFF), 0u) << "a size that would wrap";
  }
  FreeDocumentJobValues(pdev());
  for (const Case& c : cases) EXPECT_EQ((pdev()->*c.block).pData, nullptr);
}

TEST_F(EscapeTest, ByteValues) {
  const BYTE data[] = {1, 0, 2, 0};
  EXPECT_EQ(Escape(ESC_SETJOBDATA, data, 4), 1u);
  EXPECT_EQ(pdev()->obJobData.cb, 4u) << "byte payloads are kept at their size";
  // The array holds 4 bytes, so the limit has to be checked before the data is read.
  EXPECT_EQ(Escape(ESC_SETJOBDATA, data, ESCAPE_DATA_LIMIT + 1), 0u);

  EXPECT_EQ(EscapeText(ESC_SETJOBINFOCOMMAND, "@PJL SET X=1\n"), 1u);
  EXPECT_EQ(pdev()->obJobInfoCommand.cb, 13u);
  EXPECT_EQ(Escape(ESC_SETJOBINFOCOMMAND, nullptr, 0), 0u);
  EXPECT_EQ(pdev()->obJobInfoCommand.pData, nullptr) << "a refused command still removes the old one";
  EXPECT_EQ(EscapeText(ESC_SETJOBINFOCOMMAND, "A"), 1u);
  EXPECT_EQ(Escape(ESC_SETJOBINFOCOMMAND, data, ESCAPE_DATA_LIMIT + 1), 0u);
  EXPECT_EQ(pdev()->obJobInfoCommand.pData, nullptr);
}

// A transform block as the colour management module serialises it: its total size first.
std::vector<BYTE> TransformBlock(DWORD size, DWORD declared) {
  // size is what the vector holds and declared is what its first DWORD claims; the two differ in
  // the tests that check which one is believed.
  std::vector<BYTE> b(size, 0x5A);
  memcpy(b.data(), &declared, 4);
  return b;
}

int g_made = 0, g_freed = 0;
DWORD g_lastSize = 0;
HANDLE WINAPI FakeCopyTransform(const void* block) {
  // Reads the whole block it is given, as the colour module does.
  DWORD size;
  memcpy(&size, block, 4);
  // The volatile sum keeps the compiler from dropping the reads, so a memory checker can notice a
  // block shorter than its declared size.
  volatile BYTE sum = 0;
  for (DWORD i = 0; i < size; ++i) sum = BYTE(sum + static_cast<const BYTE*>(block)[i]);
  g_lastSize = size;
  // Handles count up from 1, so a handle's value tells which call made it.
  return reinterpret_cast<HANDLE>(intptr_t(++g_made));
}
HANDLE WINAPI FakeFreeTransform(HANDLE) {
  ++g_freed;
  return nullptr;
}

TEST_F(EscapeTest, TransformBlocks) {
  ColorModuleState& cm = pdev()->colorModule;
  // 6,000 bytes are stored although the block declares 5,000; the spare bytes are allowed, while
  // declaring more than is held, as in lies, is refused.
  const auto good = TransformBlock(6000, 5000);
  const auto shortBlock = TransformBlock(COLOR_TRANSFORM_FIXED_BYTES - 1, COLOR_TRANSFORM_FIXED_BYTES - 1);
  const auto lies = TransformBlock(5000, 9000);

  // Before the colour module is loaded the blocks are only kept.
  EXPECT_EQ(Escape(ESC_SETCOLORTRANSFORM, shortBlock.data(), ULONG(shortBlock.size())), 0u);
  EXPECT_EQ(Escape(ESC_SETCOLORTRANSFORM, lies.data(), ULONG(lies.size())), 0u) << "declares more than it holds";
  EXPECT_EQ(Escape(ESC_SETCOLORTRANSFORM, nullptr, 6000), 0u);
  EXPECT_EQ(Escape(ESC_SETCOLORTRANSFORM, good.data(), ESCAPE_TRANSFORM_LIMIT + 1), 0u);
  EXPECT_EQ(cm.pTransformBlock[0], nullptr);
  EXPECT_EQ(Escape(ESC_SETCOLORTRANSFORM, good.data(), ULONG(good.size())), 1u);
  ASSERT_NE(cm.pTransformBlock[0], nullptr);
  EXPECT_EQ(cm.cbTransformBlock[0], 6000u);
  EXPECT_EQ(memcmp(cm.pTransformBlock[0], good.data(), 6000), 0);
  BYTE* first = cm.pTransformBlock[0];
  const auto other = TransformBlock(7000, 7000);
  EXPECT_EQ(Escape(ESC_SETCOLORTRANSFORM, other.data(), ULONG(other.size())), 1u);
  EXPECT_EQ(cm.pTransformBlock[0], first) << "the first block of the document wins";
  EXPECT_EQ(cm.hGeneralTransform, nullptr);

  // With the module loaded: mode 0 makes transforms at once, mode 1 only the first-page ones.
  g_made = g_freed = 0;
  cm.hColorModule = reinterpret_cast<HMODULE>(0x1);
  cm.pfnCopyColorTransformMToH = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakeCopyTransform));
  cm.pfnFreeColorTransform = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakeFreeTransform));
  cm.iTransformMode = 1;
  EXPECT_EQ(Escape(ESC_SETBWTRANSFORM, good.data(), ULONG(good.size())), 1u);
  EXPECT_EQ(cm.hBlackWhiteTransform, nullptr) << "deferred to the later pages";
  EXPECT_EQ(Escape(ESC_SETFIRSTPAGECOLORTRANSFORM, good.data(), ULONG(good.size())), 1u);
  EXPECT_EQ(cm.hGeneralTransform, reinterpret_cast<HANDLE>(1));
  // The copy function sees the declared 5,000 bytes, not the 6,000 passed to the escape.
  EXPECT_EQ(g_lastSize, 5000u);
  cm.iTransformMode = 0;
  EXPECT_EQ(Escape(ESC_SETFIRSTPAGEBWTRANSFORM, good.data(), ULONG(good.size())), 1u);
  EXPECT_EQ(cm.hBlackWhiteTransform, reinterpret_cast<HANDLE>(2));
  EXPECT_EQ(g_made, 2);
  cm.hColorModule = nullptr;
}

// A screen builder that keeps the curve it was given and completes the colour set.
std::vector<BYTE> g_builtCurve;
int g_builds = 0;
// Keeps a full block of the curve, so the caller must supply GAMMA_TABLE_BLOCK_BYTES even if the
// escape brought fewer. The one-byte matrix marks the black screen as present, and the test has to
// free it.
BOOL FakeBuildScreens(DriverPdev* pdev, const BYTE* curve) {
  ++g_builds;
  g_builtCurve.assign(curve, curve + GAMMA_TABLE_BLOCK_BYTES);
  ScreenPlane& k = pdev->screenColor.plane[PLANE_BLACK];
  k.cx = k.cy = k.cbStride = 1;
  k.pMatrix = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 1));
  return TRUE;
}
constexpr RasterServices kFakeRaster = {FakeBuildScreens, nullptr};

TEST_F(EscapeTest, GammaTables) {
  std::vector<BYTE> table(2000);
  // 7 is odd, so the values repeat only after 256 entries and a table read from the wrong offset
  // differs. Entry 1023 is 7161 mod 256 = 249, which cannot be taken for zero filling.
  for (size_t i = 0; i < table.size(); ++i) table[i] = BYTE(i * 7);
  g_builds = 0;
  pdev()->pRaster = &kFakeRaster;

  // Transform mode 1: the later-page table is deferred, the first-page table builds the screens.
  pdev()->colorModule.iTransformMode = 1;
  EXPECT_EQ(DeferredScreenGamma(pdev()), nullptr);
  EXPECT_EQ(Escape(ESC_SETGAMMATABLES, table.data(), 2000), 1u);
  EXPECT_EQ(memcmp(pdev()->colorModule.gammaDeferred, table.data(), 1024), 0) << "the first 1,024 bytes";
  EXPECT_EQ(DeferredScreenGamma(pdev()), pdev()->colorModule.gammaDeferred);
  EXPECT_EQ(g_builds, 0);
  EXPECT_EQ(Escape(ESC_SETFIRSTPAGEGAMMATABLES, table.data() + 1, 600), 1u);
  ASSERT_EQ(g_builds, 1);
  EXPECT_EQ(memcmp(g_builtCurve.data(), table.data() + 1, 600), 0);
  EXPECT_EQ(std::vector<BYTE>(g_builtCurve.begin() + 600, g_builtCurve.end()), std::vector<BYTE>(424, 0))
      << "zeros after 600";

  // Once the screens are built, later tables change nothing.
  EXPECT_EQ(Escape(ESC_SETFIRSTPAGEGAMMATABLES, table.data() + 5, 1024), 1u);
  EXPECT_EQ(g_builds, 1);
  EXPECT_EQ(Escape(ESC_SETGAMMATABLES, nullptr, 1024), 0u);
  // Frees the matrix made by FakeBuildScreens and clears the planes, so that nothing is left
  // pointing at freed memory when Reset tears the record down.
  GlobalFree(pdev()->screenColor.plane[PLANE_BLACK].pMatrix);
  pdev()->screenColor = {};

  // Mode 0 (and any value but 1) builds at once from SETGAMMATABLES.
  Reset();
  // Reset made a new DriverPdev, so the fake has to be installed again. g_builds carries on, which
  // is why the next build is number 2.
  pdev()->pRaster = &kFakeRaster;
  pdev()->colorModule.iTransformMode = 7;
  EXPECT_EQ(Escape(ESC_SETGAMMATABLES, table.data(), 1024), 1u);
  ASSERT_EQ(g_builds, 2);
  EXPECT_EQ(g_builtCurve[1023], table[1023]);
  EXPECT_EQ(DeferredScreenGamma(pdev()), nullptr);
  GlobalFree(pdev()->screenColor.plane[PLANE_BLACK].pMatrix);
  pdev()->screenColor = {};
  FreeJobColorRecord(pdev());
  EXPECT_EQ(pdev()->pJobColor, nullptr);
}

}  // namespace
}  // namespace job_test
