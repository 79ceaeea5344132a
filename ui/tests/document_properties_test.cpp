// The interface DLL's devmode requests without UI, as applications make them through
// DocumentPropertiesW, and the DLL's own answers to callers the spooler does not size.
#include <cstring>

#include "devmode.h"
#include "interface_fixture.h"

namespace ui_test {
namespace {

// A view into the vector, not a copy: the vector must outlive it and hold a whole DriverDevmode,
// which is not checked here.
const DriverDevmode& AsDriver(const std::vector<BYTE>& bytes) {
  return *reinterpret_cast<const DriverDevmode*>(bytes.data());
}

class DocumentPropertiesTest : public InterfaceFixture {};

TEST_F(DocumentPropertiesTest, SizeRequestAnswersTheDevmodeSizeAndStoresNothing) {
  HANDLE h = Open(kColorPrinter);
  // Read before the request, so that the comparison at the end would show any write to the stored
  // devmode.
  const std::vector<BYTE> before = StoredDevmode(kColorPrinter);  // the driver default, from AddPrinterW
  EXPECT_EQ(DocumentPropertiesW(nullptr, h, W(kColorPrinter), nullptr, nullptr, 0), LONG(kDevmodeSize));
  EXPECT_EQ(StoredDevmode(kColorPrinter), before);
}

TEST_F(DocumentPropertiesTest, OutputIsTheModelDefaultAndTakesTheCallersFields) {
  for (const char16_t* printer : {kColorPrinter, kMonoPrinter}) {
    SCOPED_TRACE(reinterpret_cast<const char*>(printer));
    std::vector<BYTE> out = OutputDevmode(printer);
    const DriverDevmode& dm = AsDriver(out);
    // A public part of 220 bytes and a private part of 1512 make a devmode of 1732 bytes.
    EXPECT_EQ(dm.dm.dmSize, 220);
    EXPECT_EQ(dm.dm.dmDriverExtra, 1512);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(dm.dm.dmDeviceName)), printer);
    EXPECT_NE(dm.priv.VersionSignature[0] | dm.priv.VersionSignature[1], 0);

    // The caller's devmode is the default with only the copy count changed, so the 5 in the result
    // can come from nowhere else.
    std::vector<BYTE> in = out;
    reinterpret_cast<DriverDevmode*>(in.data())->dm.dmCopies = 5;
    std::vector<BYTE> merged = OutputDevmode(printer, reinterpret_cast<DEVMODEW*>(in.data()));
    EXPECT_EQ(AsDriver(merged).dm.dmCopies, 5);
  }
}

TEST_F(DocumentPropertiesTest, SmallOutputBufferIsNotOverrun) {
  HANDLE h = Open(kColorPrinter);
  // The three sizes cut the devmode at different points: 260 leaves 40 bytes of the private part,
  // 220 leaves just the public part, and 100 ends inside the public part.
  for (DWORD room : {DWORD(220 + 40), DWORD(220), DWORD(100)}) {
    SCOPED_TRACE(room);
    // The 64 bytes past the allowed room are a guard area. With a room of 100, bytes 100 to 163
    // must still be 0xCD after the call.
    std::vector<BYTE> buffer(room + 64, 0xCD);
    DOCUMENTPROPERTYHEADER header{sizeof header, 0, h, W(kColorPrinter), nullptr,
                                  reinterpret_cast<DEVMODEW*>(buffer.data()), room, DM_OUT_BUFFER};
    // Calls the DLL's entry directly, because DocumentPropertiesW has no parameter for the size of
    // the output buffer.
    EXPECT_EQ(documentSheets_(nullptr, reinterpret_cast<LPARAM>(&header)), 1);
    for (size_t i = room; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCD) << i;
    auto* dm = reinterpret_cast<DEVMODEW*>(buffer.data());
    // A reader finds the end of a devmode from these two sizes, so they must describe no more than
    // was given: at most 260 in the first round.
    EXPECT_LE(DWORD(dm->dmSize) + dm->dmDriverExtra, room);
  }
}

TEST_F(DocumentPropertiesTest, UpdateBroadcastsTheChangeAndStoresNothing) {
  HANDLE h = Open(kColorPrinter);
  const std::vector<BYTE> before = StoredDevmode(kColorPrinter);
  std::vector<BYTE> out(kDevmodeSize);
  std::vector<BYTE> in = OutputDevmode(kColorPrinter);
  reinterpret_cast<DEVMODEW*>(in.data())->dmCopies = 9;
  EXPECT_EQ(DocumentPropertiesW(nullptr, h, W(kColorPrinter), reinterpret_cast<DEVMODEW*>(out.data()),
                                reinterpret_cast<DEVMODEW*>(in.data()), DM_UPDATE | DM_IN_BUFFER | DM_OUT_BUFFER),
            IDOK);
  EXPECT_EQ(reinterpret_cast<DEVMODEW*>(out.data())->dmCopies, 9);
  // Must stop the test on failure, since the lines below read the record of the first broadcast.
  ASSERT_EQ(ZrkvUserCallCount(u"Broadcast"), 1u);
  ZRKV_USER_CALL call;
  ASSERT_TRUE(ZrkvUserGetCall(u"Broadcast", 0, &call));
  EXPECT_EQ(call.Values[0], ULONG_PTR(WM_DEVMODECHANGE));
  EXPECT_EQ(StoredDevmode(kColorPrinter), before);
}

// A stored devmode of an older layout: a public part and a short private part whose copies
// differ from the default.
std::vector<BYTE> StaleDevmode(const std::vector<BYTE>& current) {
  // 236 bytes in all: the public part is copied with its dmSize, the 16 private bytes stay zero,
  // and dmDriverExtra is lowered to 16 to agree with the buffer.
  std::vector<BYTE> stale(220 + 16, 0);
  std::memcpy(stale.data(), current.data(), 220);
  auto* dm = reinterpret_cast<DEVMODEW*>(stale.data());
  dm->dmDriverExtra = 16;
  dm->dmCopies = 7;
  return stale;
}

TEST_F(DocumentPropertiesTest, StaleStoredDevmodeIsRepairedAndAnIdenticalCallerDevmodeDropped) {
  std::vector<BYTE> stale = StaleDevmode(OutputDevmode(kColorPrinter));
  StoreDevmode(kColorPrinter, stale);
  // A request that copies nothing out repairs nothing.
  HANDLE h = Open(kColorPrinter);
  // Without DM_OUT_BUFFER the request succeeds but leaves the stale bytes in place, so the repair
  // seen below belongs to the next request.
  EXPECT_EQ(DocumentPropertiesW(nullptr, h, W(kColorPrinter), nullptr, reinterpret_cast<DEVMODEW*>(stale.data()),
                                DM_IN_BUFFER),
            IDOK);
  EXPECT_EQ(StoredDevmode(kColorPrinter), stale);
  // The caller passes the very bytes that are stored, so its 7 copies are dropped and the default
  // of 1 comes out. A devmode that differs from the stored one has its fields merged, as the 5
  // copies above show.
  std::vector<BYTE> out = OutputDevmode(kColorPrinter, reinterpret_cast<DEVMODEW*>(stale.data()));
  EXPECT_EQ(AsDriver(out).dm.dmCopies, 1) << "the stale copy count came through";
  std::vector<BYTE> stored = StoredDevmode(kColorPrinter);
  // Must hold before the cast below: a stored devmode still 236 bytes long would be read past its
  // end.
  ASSERT_EQ(stored.size(), kDevmodeSize);
  EXPECT_EQ(std::memcmp(AsDriver(stored).priv.VersionSignature, AsDriver(out).priv.VersionSignature, 8), 0);
}

TEST_F(DocumentPropertiesTest, WithoutAdministerRightsTheRequestGoesOnUnrepaired) {
  std::vector<BYTE> stale = StaleDevmode(OutputDevmode(kColorPrinter));
  StoreDevmode(kColorPrinter, stale);
  // The repair cannot be written without these rights, yet the request must still deliver a usable
  // devmode and leave the stored bytes as they were.
  ZrkvSetPrinterAdministrator(FALSE);
  std::vector<BYTE> out = OutputDevmode(kColorPrinter);
  EXPECT_EQ(AsDriver(out).dm.dmSize, 220);
  EXPECT_EQ(StoredDevmode(kColorPrinter), stale);
}

}  // namespace
}  // namespace ui_test
