// Conversion between the public devmode sizes and the copies handed to callers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devmode.h"
#include "devmode_convert.h"

namespace {

// A devmode of the given public and private sizes in a buffer of its own, every byte marked.
struct Buffer {
  std::vector<BYTE> bytes;
  // Fills everything with one marker byte and then sets the header fields over it. The 64 spare
  // bytes let a test read just behind the last part and see whether a copy ran too far.
  Buffer(WORD size, WORD extra, WORD spec, BYTE fill) : bytes(size_t(size) + extra + 64, fill) {
    dm()->dmSize = size;
    dm()->dmDriverExtra = extra;
    dm()->dmSpecVersion = spec;
    dm()->dmDriverVersion = 0x500;
  }
  DEVMODEW* dm() { return reinterpret_cast<DEVMODEW*>(bytes.data()); }
};

// The source is marked 0x11 and the target 0x22, so each byte shows where it came from. The
// expected version follows the target's public size: 188 gives 0x320, 212 gives 0x400 and 220
// gives 0x401, whatever the source's size.
TEST(CopyDevmodeParts, CopiesTheSmallerPartsAndKeepsTheTargetsHeader) {
  struct Case {
    WORD srcSize, srcExtra, dstSize, dstExtra;
    LONG copied;
    WORD spec;
  };
  const Case cases[] = {
      {220, 1512, 188, 1512, 188 + 1512, 0x320}, {188, 1512, 220, 1512, 188 + 1512, 0x401},
      {212, 100, 220, 1512, 212 + 100, 0x401},   {220, 1512, 212, 0, 212, 0x400},
  };
  for (const Case& c : cases) {
    Buffer src(c.srcSize, c.srcExtra, 0x401, 0x11), dst(c.dstSize, c.dstExtra, 0x999, 0x22);
    // Set apart from the source's 0x500, so a copied driver version would be noticed.
    dst.dm()->dmDriverVersion = 0x350;
    EXPECT_EQ(CopyDevmodeParts(src.dm(), dst.dm()), c.copied);
    EXPECT_EQ(dst.dm()->dmSize, c.dstSize);
    EXPECT_EQ(dst.dm()->dmDriverExtra, c.dstExtra);
    EXPECT_EQ(dst.dm()->dmDriverVersion, 0x350);
    EXPECT_EQ(dst.dm()->dmSpecVersion, c.spec);
    const WORD pub = c.srcSize < c.dstSize ? c.srcSize : c.dstSize;
    // Public bytes past the source's size keep their old content; the private part lands behind
    // the target's public part.
    EXPECT_EQ(dst.bytes[pub - 1], 0x11);
    // Applies when the source is the shorter one: with 188 bytes copied into 220, byte 188 must
    // still be the target's.
    if (pub < c.dstSize) {
      EXPECT_EQ(dst.bytes[pub], 0x22);
    }
    // For private sizes 100 and 1512 behind a 220-byte public part, byte 319 is the last one
    // copied and byte 320 is untouched. With a private size of 0 nothing may land behind the
    // public part.
    const WORD priv = c.srcExtra < c.dstExtra ? c.srcExtra : c.dstExtra;
    if (priv) {
      EXPECT_EQ(dst.bytes[c.dstSize + priv - 1], 0x11);
    }
    EXPECT_EQ(dst.bytes[c.dstSize + priv], 0x22);
  }
}

// One header field is changed at a time on the same two buffers, so each step builds on the one
// before and the order matters.
TEST(CopyDevmodeParts, RefusesWhatItCannotRead) {
  Buffer src(220, 1512, 0x401, 0), dst(220, 1512, 0x401, 0);
  EXPECT_EQ(CopyDevmodeParts(nullptr, dst.dm()), -1);
  EXPECT_EQ(CopyDevmodeParts(src.dm(), nullptr), -1);
  src.dm()->dmSize = 200;  // not a public size, but a version
  EXPECT_EQ(CopyDevmodeParts(src.dm(), dst.dm()), 200 + 1512);
  // An unlisted size such as 200 is accepted while the version is nonzero. Without a version there
  // is nothing left to recognise the record by.
  src.dm()->dmSpecVersion = 0;
  EXPECT_EQ(CopyDevmodeParts(src.dm(), dst.dm()), -1);
  src.dm()->dmSpecVersion = 0x401;
  src.dm()->dmSize = 10;  // cannot even hold the header it claims
  EXPECT_EQ(CopyDevmodeParts(src.dm(), dst.dm()), -1);
  src.dm()->dmSize = 220;
  // The source is good again here, so the refusal comes from the target, whose header is checked
  // by the same kind of rule.
  dst.dm()->dmSize = 100;
  dst.dm()->dmSpecVersion = 0;
  EXPECT_EQ(CopyDevmodeParts(src.dm(), dst.dm()), -1);
}

// The target's own header does not count: it starts as 220 bytes and version 0x401 and ends with
// the reference's 188 and 0x320.
TEST(CopyDevmodeToCaller, TakesTheSmallerSizesOfSourceAndReference) {
  Buffer src(220, 1512, 0x401, 0x11), ref(188, 1512, 0x320, 0), dst(220, 1512, 0x401, 0x22);
  ref.dm()->dmDriverVersion = 0x350;
  EXPECT_TRUE(CopyDevmodeToCaller(src.dm(), ref.dm(), dst.dm()));
  EXPECT_EQ(dst.dm()->dmSize, 188);
  EXPECT_EQ(dst.dm()->dmSpecVersion, 0x320);
  EXPECT_EQ(dst.dm()->dmDriverExtra, 1512);
  EXPECT_EQ(dst.dm()->dmDriverVersion, 0x500) << "equal private sizes: the source's";
  Buffer plain(220, 1512, 0x401, 0);
  EXPECT_TRUE(CopyDevmodeToCaller(src.dm(), nullptr, plain.dm()));
  // Without a reference the copy is complete: 1732 is 220 public plus 1512 private bytes, header
  // included.
  EXPECT_EQ(std::memcmp(plain.bytes.data(), src.bytes.data(), 1732), 0);
  EXPECT_FALSE(CopyDevmodeToCaller(nullptr, nullptr, plain.dm()));
}

// The size argument goes both ways: it brings in the room of the output buffer and takes back the
// size used or needed. Each mode is tried just below the size it needs and then with enough.
TEST(HandleConvertDevMode, Modes) {
  Buffer src(220, 1512, 0x401, 0x11), dst(220, 1512, 0x401, 0);
  LONG size = 1732;
  EXPECT_EQ(HandleConvertDevMode(src.dm(), dst.dm(), &size, CDM_CONVERT), TRUE);
  EXPECT_EQ(size, 1732);
  size = 1731;
  // Cleared so that the error read below must come from this call.
  SetLastError(0);
  EXPECT_EQ(HandleConvertDevMode(src.dm(), dst.dm(), &size, CDM_CONVERT), FALSE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  Buffer old(220, 1512, 0x401, 0);
  // One byte short of 188 + 1512 = 1700. Unlike CDM_CONVERT above, this mode reports an
  // insufficient buffer and writes back the size it needs.
  size = 1699;
  EXPECT_EQ(HandleConvertDevMode(src.dm(), old.dm(), &size, CDM_CONVERT351), FALSE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, 1700);
  // Passes the size that the failed call just wrote, which is how a caller is expected to retry.
  EXPECT_EQ(HandleConvertDevMode(src.dm(), old.dm(), &size, CDM_CONVERT351), TRUE);
  EXPECT_EQ(size, 1700);
  EXPECT_EQ(old.dm()->dmSize, 188);
  EXPECT_EQ(old.dm()->dmSpecVersion, 0x320);
  EXPECT_EQ(old.dm()->dmDriverVersion, 0x350);
  EXPECT_EQ(old.bytes[188 + 1511], 0x11);

  // The first call fails but leaves 1732 in size, and the two after it rely on that value.
  size = 100;
  EXPECT_EQ(HandleConvertDevMode(src.dm(), dst.dm(), &size, CDM_DRIVER_DEFAULT), FALSE);
  EXPECT_EQ(size, 1732);
  EXPECT_EQ(HandleConvertDevMode(src.dm(), dst.dm(), &size, CDM_DRIVER_DEFAULT), 2);
  // An unknown mode with no output buffer gives the same result, 2, as a successful request for
  // the driver default.
  EXPECT_EQ(HandleConvertDevMode(src.dm(), nullptr, &size, 99), 2);
  EXPECT_EQ(HandleConvertDevMode(src.dm(), dst.dm(), nullptr, CDM_CONVERT), FALSE);
}

}  // namespace
