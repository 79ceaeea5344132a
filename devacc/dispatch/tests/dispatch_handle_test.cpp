// Handle records: their layout, the copy a caller gets and the settings a copy may bring back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dispatch_handle.h"

namespace {

using namespace zrkv_devacc;

// Handle records are built by AllocateHandleRecord, copied by DeviceIoGetHandleCopy and changed
// through DeviceIoSetSettings, and the tests compare their raw bytes around those calls. The
// SetSettings fixture plants a recording callback in the record's header, so its tests can see
// which handle, port number and settings were sent on; the calls gather in gCalls, which SetUp
// empties. A copy is handed back locked, so it is released with GlobalHandle, GlobalUnlock and
// GlobalFree in that order.
TEST(DispatchHandle, PortNumberIsTheFirstNonzeroDigit) {
  const struct {
    const char* port;
    INT32 number;
  } rows[] = {{"LPT1:", 1}, {"USB002", 2}, {"ABC09", 9}, {"COM0", -1}, {"\\\\host\\queue", -1}, {"", -1}, {nullptr, -1}};
  for (const auto& r : rows) EXPECT_EQ(PortNumberFromName(r.port), r.number) << (r.port ? r.port : "(null)");
}

TEST(DispatchHandle, RecordHoldsHeaderNamesAndAZeroTransportArea) {
  const struct {
    DWORD kind;
    const char* printer;
    const char* port;
  } rows[] = {{DEVKIND_PARALLEL, "Office", "LPT1:"}, {DEVKIND_SNMP, nullptr, "10.0.0.1"}, {DEVKIND_DEFAULT, "", "FILE:"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.kind);
    HGLOBAL record = nullptr;
    ASSERT_EQ(AllocateHandleRecord(r.kind, r.printer, r.port, &record), 0);
    const std::string printer = r.printer ? r.printer : "";
    // The names start at byte 56 and bring two terminators, hence 58: "Office" with "LPT1:" gives
    // 58 + 6 + 5 = 69, the offset where the transport area begins.
    const DWORD nameArea = static_cast<DWORD>(58 + printer.size() + std::strlen(r.port));
    DeviceAccessHeader h{};
    ASSERT_TRUE(ReadHeader(record, &h));
    EXPECT_EQ(h.nameAreaLength, nameArea);
    EXPECT_EQ(h.kind, r.kind);
    EXPECT_EQ(h.transportAreaSize, TransportAreaSize(r.kind));
    EXPECT_EQ(h.module, nullptr);
    // GlobalSize may report more than was asked for, so only a lower bound is tested.
    ASSERT_GE(GlobalSize(record), nameArea + h.transportAreaSize);
    const char* bytes = static_cast<const char*>(GlobalLock(record));
    EXPECT_EQ(std::string(bytes + 56), printer);
    EXPECT_EQ(std::string(bytes + 56 + printer.size() + 1), r.port);
    for (DWORD i = 0; i < h.transportAreaSize; ++i) ASSERT_EQ(bytes[nameArea + i], 0) << i;
    GlobalUnlock(record);
    GlobalFree(record);
  }
  // This marker is not a real block; finding it unchanged shows that a refused kind does not write
  // the output slot.
  HGLOBAL untouched = reinterpret_cast<HGLOBAL>(0x1234);
  EXPECT_EQ(AllocateHandleRecord(DEVKIND_NONE, "P", "LPT1:", &untouched), DEVIO_E_MEMORY);
  EXPECT_EQ(untouched, reinterpret_cast<HGLOBAL>(0x1234));
}

TEST(DispatchHandle, CopyIsTheWholeRecordInABlockTheCallerFrees) {
  HGLOBAL record = nullptr;
  ASSERT_EQ(AllocateHandleRecord(DEVKIND_USB, "P", "USB001", &record), 0);
  void* copy = nullptr;
  DWORD nameArea = 0, areaSize = 0;
  EXPECT_EQ(DeviceIoGetHandleCopy(record, nullptr, &nameArea, &areaSize), DEVIO_E_ARGUMENT);
  EXPECT_EQ(DeviceIoGetHandleCopy(record, &copy, nullptr, &areaSize), DEVIO_E_ARGUMENT);
  ASSERT_EQ(DeviceIoGetHandleCopy(record, &copy, &nameArea, &areaSize), 0);
  EXPECT_EQ(nameArea, 58u + 1 + 6);
  EXPECT_EQ(areaSize, sizeof(UsbArea));
  const void* live = GlobalLock(record);
  EXPECT_EQ(std::memcmp(copy, live, nameArea + areaSize), 0);
  GlobalUnlock(record);
  // GlobalHandle turns the locked pointer back into the handle that GlobalUnlock and GlobalFree
  // need.
  HGLOBAL copyBlock = GlobalHandle(copy);
  ASSERT_NE(copyBlock, nullptr);
  GlobalUnlock(copyBlock);
  // GlobalFree answers null when it succeeds.
  EXPECT_EQ(GlobalFree(copyBlock), nullptr);

  // A record whose name-area length was lost cannot be copied; a freed one cannot be locked.
  auto* bytes = static_cast<BYTE*>(GlobalLock(record));
  // The name-area length is the record's first DWORD, so clearing four bytes leaves everything
  // else intact.
  std::memset(bytes, 0, sizeof(DWORD));
  GlobalUnlock(record);
  EXPECT_EQ(DeviceIoGetHandleCopy(record, &copy, &nameArea, &areaSize), DEVIO_E_MEMORY);
  GlobalFree(record);
  EXPECT_EQ(DeviceIoGetHandleCopy(record, &copy, &nameArea, &areaSize), DEVIO_E_ARGUMENT);
}

// One call as the callback saw it. The settings are held by value, so they can be checked after
// the sender's block is gone.
struct ParallelCall {
  DWORD command;
  UINT_PTR handle;
  INT32 port;
  PortTransferSettings settings;
};
// Global because the callback is a plain function with no context argument to carry a list.
std::vector<ParallelCall> gCalls;

// Reached through the entry pointer that SetUp plants. The block holds a pointer to the settings,
// hence the extra dereference before the copy.
int32_t WINAPI RecordingParallel(DWORD command, UINT_PTR handle, INT32 port, void* block) {
  ParallelCall c{command, handle, port, {}};
  std::memcpy(&c.settings, *static_cast<PortTransferSettings**>(block), sizeof c.settings);
  gCalls.push_back(c);
  return -7;  // ignored
}

// Gives each test a live parallel record and a copy of it to edit. The planted handle 0xABCD and
// port 1 are the values an edited copy must not replace.
class SetSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls.clear();
    ASSERT_EQ(AllocateHandleRecord(DEVKIND_PARALLEL, "P", "LPT1:", &record_), 0);
    BYTE* bytes = static_cast<BYTE*>(GlobalLock(record_));
    DeviceAccessHeader h;
    std::memcpy(&h, bytes, sizeof h);
    h.entry = reinterpret_cast<void*>(&RecordingParallel);
    std::memcpy(bytes, &h, sizeof h);
    ParallelArea area{0xABCD, 1, 0, {0x302, 1, 2, 3, 4, 5, 6, 7}};
    // The area follows the names at an offset that depends on their length, so it is written with
    // memcpy and not through a cast pointer.
    std::memcpy(bytes + h.nameAreaLength, &area, sizeof area);
    nameArea_ = h.nameAreaLength;
    GlobalUnlock(record_);
    DWORD n = 0, size = 0;
    // Copied after the planting, so the image starts out equal to the live record.
    ASSERT_EQ(DeviceIoGetHandleCopy(record_, &image_, &n, &size), 0);
  }
  void TearDown() override {
    HGLOBAL copy = GlobalHandle(image_);
    GlobalUnlock(copy);
    GlobalFree(copy);
    GlobalFree(record_);
  }
  // Returns a snapshot by value, so the states before and after a call can be compared with no
  // lock held.
  ParallelArea Live() {
    ParallelArea a;
    std::memcpy(&a, static_cast<BYTE*>(GlobalLock(record_)) + nameArea_, sizeof a);
    GlobalUnlock(record_);
    return a;
  }
  void EditImage(const ParallelArea& a) { std::memcpy(static_cast<BYTE*>(image_) + nameArea_, &a, sizeof a); }

  HGLOBAL record_ = nullptr;
  void* image_ = nullptr;
  DWORD nameArea_ = 0;
};

TEST_F(SetSettings, TakesOnlyTheSettingsAndFlagAndKeepsTheLiveHandle) {
  // Handle 0x666 and port 9 are forged and must be dropped; the 1 after them is the buffer flag,
  // which is taken over with the settings.
  ParallelArea edited{0x666, 9, 1, {0x303, 10, 20, 30, 40, 50, 60, 70}};
  EditImage(edited);
  // The third argument has to be negative: 0x80000000 passes here, while 5 and 0 are refused in
  // the next test.
  ASSERT_EQ(DeviceIoSetSettings(record_, image_, INT32(0x80000000), 0), 0);
  const ParallelArea live = Live();
  EXPECT_EQ(live.handle, 0xABCDu);
  EXPECT_EQ(live.portNumber, 1);
  EXPECT_EQ(live.transportBuffers, 1u);
  EXPECT_EQ(std::memcmp(&live.settings, &edited.settings, sizeof live.settings), 0);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].command, 21u);
  EXPECT_EQ(gCalls[0].handle, 0xABCDu);
  EXPECT_EQ(gCalls[0].port, 1);
  EXPECT_EQ(gCalls[0].settings.transferMode, 0x303u);
}

TEST_F(SetSettings, RefusedOrCheckOnlyLeavesTheRecordAlone) {
  ParallelArea edited{0x666, 9, 1, {0x303, 10, 20, 30, 40, 50, 60, 70}};
  EditImage(edited);
  const ParallelArea before = Live();
  EXPECT_EQ(DeviceIoSetSettings(record_, image_, -1, 1), 0);  // check only
  EXPECT_EQ(DeviceIoSetSettings(record_, image_, 5, 0), DEVIO_E_ARGUMENT);
  EXPECT_EQ(DeviceIoSetSettings(record_, image_, 0, 0), DEVIO_E_ARGUMENT);
  EXPECT_EQ(DeviceIoSetSettings(record_, nullptr, -1, 0), DEVIO_E_ARGUMENT);
  // An image that is not a record copy in its own block, or whose area size differs.
  std::vector<BYTE> loose(static_cast<BYTE*>(image_), static_cast<BYTE*>(image_) + nameArea_ + sizeof(ParallelArea));
  EXPECT_EQ(DeviceIoSetSettings(record_, loose.data(), -1, 0), DEVIO_E_ARGUMENT);
  DeviceAccessHeader h;
  std::memcpy(&h, image_, sizeof h);
  h.transportAreaSize = 24;
  std::memcpy(image_, &h, sizeof h);
  EXPECT_EQ(DeviceIoSetSettings(record_, image_, -1, 0), DEVIO_E_ARGUMENT);
  // The right area size is put back first, so that only the name-area length is wrong in the last
  // case.
  h.transportAreaSize = sizeof(ParallelArea);
  h.nameAreaLength = 0x7FFFFFFF;  // points far past the image
  std::memcpy(image_, &h, sizeof h);
  EXPECT_EQ(DeviceIoSetSettings(record_, image_, -1, 0), DEVIO_E_ARGUMENT);
  const ParallelArea after = Live();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  EXPECT_TRUE(gCalls.empty());
}

TEST(DispatchHandle, SetSettingsOnOtherKindsChangesNothing) {
  HGLOBAL record = nullptr;
  ASSERT_EQ(AllocateHandleRecord(DEVKIND_USB, "P", "USB001", &record), 0);
  void* image = nullptr;
  DWORD n = 0, size = 0;
  ASSERT_EQ(DeviceIoGetHandleCopy(record, &image, &n, &size), 0);
  // Changes the first byte of the image's transport area; had it been taken over, the live record
  // would show 0x55.
  static_cast<BYTE*>(image)[n] = 0x55;
  // A third argument of 7 would be refused on a parallel record, but a USB record answers 0.
  EXPECT_EQ(DeviceIoSetSettings(record, image, 7, 0), 0);
  EXPECT_EQ(static_cast<BYTE*>(GlobalLock(record))[n], 0);
  GlobalUnlock(record);
  HGLOBAL copy = GlobalHandle(image);
  GlobalUnlock(copy);
  GlobalFree(copy);
  GlobalFree(record);
}

}  // namespace
