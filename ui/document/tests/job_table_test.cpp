// The job table seen through DrvDocumentEvent: a PRE event's devmode pointer stays valid while
// other threads create DCs, the slot of a creation that failed is given back, and the table
// grows only when no call is inside.
#include <set>
#include <thread>

#include "document_fixture.h"

namespace document_test {
namespace {

class JobTable : public DocumentFixture {
 protected:
  DEVMODEW* Pre(HANDLE h) {
    DOCEVENT_CREATEDCPRE pre = {W(kColorModel), W(kColorPrinter), nullptr, FALSE};
    DEVMODEW* chosen = nullptr;
    EXPECT_EQ(documentEvent_(h, nullptr, DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, sizeof chosen, &chosen), 1);
    return chosen;
  }
  void Post(HANDLE h, HDC dc, DEVMODEW* chosen) {
    if (dc)
      EXPECT_EQ(documentEvent_(h, dc, DOCUMENTEVENT_CREATEDCPOST, sizeof chosen, &chosen, 0, nullptr), 1);
    else
      EXPECT_EQ(documentEvent_(h, nullptr, DOCUMENTEVENT_CREATEDCPOST, 0, nullptr, 0, nullptr), 1);
  }
  void Delete(HANDLE h, HDC dc) { EXPECT_EQ(documentEvent_(h, dc, DOCUMENTEVENT_DELETEDC, 0, nullptr, 0, nullptr), 1); }
  static HDC FakeDc(int i) { return reinterpret_cast<HDC>(0x600000 + i); }
  // A creation in progress on another thread, as GDI has it while that thread is inside CreateDC.
  DEVMODEW* PreOnAnotherThread(HANDLE h) {
    DEVMODEW* chosen = nullptr;
    std::thread([&] { chosen = Pre(h); }).join();
    return chosen;
  }
};

TEST_F(JobTable, AnOpenPreEventKeepsItsRecordInPlaceWhileAnotherThreadCreatesDcs) {
  HANDLE h = Open(kColorPrinter);
  DEVMODEW* held = Pre(h);
  ASSERT_NE(held, nullptr);
  const std::u16string name(held->dmDeviceName);
  EXPECT_EQ(name, std::u16string(kColorPrinter).substr(0, CCHDEVICENAME - 1));

  constexpr int kDcs = 300;  // more than half the first block: the table would grow if it could
  std::thread other([&] {
    HANDLE own = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    ASSERT_TRUE(OpenPrinterW(W(kColorPrinter), &own, &defaults));
    for (int i = 0; i < kDcs; ++i) {
      DEVMODEW* chosen = Pre(own);
      ASSERT_NE(chosen, nullptr);
      Post(own, FakeDc(i), chosen);
      // Meanwhile the held record is untouched and where it was.
      ASSERT_EQ(std::u16string(held->dmDeviceName), name);
    }
    ClosePrinter(own);
  });
  other.join();
  EXPECT_EQ(held->dmSize, sizeof(DEVMODEW));
  std::vector<BYTE> copy(reinterpret_cast<BYTE*>(held), reinterpret_cast<BYTE*>(held) + held->dmSize + held->dmDriverExtra);
  Post(h, FakeDc(kDcs), held);

  // Bound to its DC, the record answers the DC's next PRE event.
  DEVMODEW* in = reinterpret_cast<DEVMODEW*>(copy.data());
  DEVMODEW* again = nullptr;
  ASSERT_EQ(documentEvent_(h, FakeDc(kDcs), DOCUMENTEVENT_RESETDCPRE, sizeof in, &in, sizeof again, &again), 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::u16string(again->dmDeviceName), name);
  EXPECT_EQ(documentEvent_(h, FakeDc(kDcs), DOCUMENTEVENT_RESETDCPOST, sizeof again, &again, 0, nullptr), 1);
  for (int i = 0; i <= kDcs; ++i) Delete(h, FakeDc(i));
}

// The devmode a PRE event hands out is the DC's devmode for as long as the DC lives: a ResetDC
// passes it back, however many DCs were made since and however often the table grew.
TEST_F(JobTable, EveryLiveDcsDevmodeStaysWhereItWasHandedOutWhileTheTableGrows) {
  HANDLE h = Open(kColorPrinter);
  constexpr int kDcs = 400;  // the table grows at 128 and again at 256 live DCs
  std::vector<DEVMODEW*> held;
  for (int i = 0; i < kDcs; ++i) {
    DEVMODEW* chosen = Pre(h);
    ASSERT_NE(chosen, nullptr) << i;
    Post(h, FakeDc(2000 + i), chosen);
    held.push_back(chosen);
    // The first DC resets with the devmode it was created with, as an application's ResetDC
    // of the DC's own devmode does.
    DEVMODEW* in = held[0];
    DEVMODEW* again = nullptr;
    ASSERT_EQ(documentEvent_(h, FakeDc(2000), DOCUMENTEVENT_RESETDCPRE, sizeof in, &in, sizeof again, &again), 1);
    ASSERT_EQ(again, held[0]) << i << ": the DC's record moved";
    ASSERT_EQ(documentEvent_(h, FakeDc(2000), DOCUMENTEVENT_RESETDCPOST, sizeof again, &again, 0, nullptr), 1);
  }
  const std::u16string name = std::u16string(kColorPrinter).substr(0, CCHDEVICENAME - 1);
  for (int i = 0; i < kDcs; ++i) {
    ASSERT_EQ(std::u16string(held[i]->dmDeviceName), name) << i;
    DEVMODEW* in = held[i];
    DEVMODEW* again = nullptr;
    ASSERT_EQ(documentEvent_(h, FakeDc(2000 + i), DOCUMENTEVENT_RESETDCPRE, sizeof in, &in, sizeof again, &again), 1);
    EXPECT_EQ(again, held[i]) << i;
    ASSERT_EQ(documentEvent_(h, FakeDc(2000 + i), DOCUMENTEVENT_RESETDCPOST, sizeof again, &again, 0, nullptr), 1);
  }
  for (int i = 0; i < kDcs; ++i) Delete(h, FakeDc(2000 + i));
}

TEST_F(JobTable, ACreationThatFailedGivesItsSlotBack) {
  HANDLE h = Open(kColorPrinter);
  // An open PRE of its own keeps the table from moving, so slots compare by address.
  DEVMODEW* pinned = PreOnAnotherThread(h);
  DEVMODEW* first = Pre(h);
  Post(h, nullptr, nullptr);
  DEVMODEW* second = Pre(h);
  EXPECT_EQ(second, first) << "the failed creation's slot is the first free one again";
  Post(h, nullptr, nullptr);
  Post(h, FakeDc(900), pinned);
  Delete(h, FakeDc(900));
}

TEST_F(JobTable, ThePrintersOwnFailedCreationLeavesNoSlotBehind) {
  // The graphics DLL missing: CreateDCW fails after CREATEDCPRE.
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKV_UM.DLL"}), "no module");
  HANDLE h = Open(kMonoPrinter);
  DEVMODEW* pinned = PreOnAnotherThread(h);
  DEVMODEW* before = Pre(h);
  Post(h, nullptr, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CreateDCW(nullptr, kMonoPrinter, nullptr, nullptr), nullptr);
  DEVMODEW* after = Pre(h);
  EXPECT_EQ(after, before);
  Post(h, nullptr, nullptr);
  Post(h, FakeDc(901), pinned);
  Delete(h, FakeDc(901));
}

// A thread makes one DC at a time: a CREATEDCPRE that never saw its POST was abandoned, and its
// slot is given back at the thread's next creation instead of filling the table.
TEST_F(JobTable, PreEventsWithoutTheirPostDoNotPoisonTheTable) {
  HANDLE h = Open(kColorPrinter);
  Pre(h);  // the first may still grow the table a test before this one filled
  DEVMODEW* abandoned = Pre(h);
  ASSERT_NE(abandoned, nullptr);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Pre(h), abandoned) << i << ": an abandoned creation kept its slot";
  std::set<DEVMODEW*> records;
  for (int i = 0; i < 50; ++i) {
    DEVMODEW* chosen = Pre(h);
    ASSERT_NE(chosen, nullptr);
    Post(h, FakeDc(1000 + i), chosen);
    records.insert(chosen);
  }
  EXPECT_EQ(records.size(), 50u) << "live DCs share a record";
  for (int i = 0; i < 50; ++i) Delete(h, FakeDc(1000 + i));
}

}  // namespace
}  // namespace document_test
