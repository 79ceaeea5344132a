// The parallel asynchronous time-out and the printer-state word.
#include <windows.h>

#include <gtest/gtest.h>
#include <temp_root.h>

#include "dispatch_rules.h"

namespace {

using namespace zrkv_devacc;

TEST(DispatchRules, AsyncWriteTimeOutScalesClampsAndFloors) {
  const struct {
    DWORD timeOut;
    bool known;
    DWORD adjust;
    DWORD want;
  } rows[] = {
      {300, true, 50, 200},            // 150 raised to the floor
      {10000, true, 50, 5000},
      {10000, true, 300, 30000},
      {10000, true, 0, 0},             // no time-out at all
      {10000, true, 1001, 10000},      // out of range: as 100
      {10000, false, 0, 10000},        // unreadable: as 100
      {0, true, 100, 200},
      {0xFFFFFFFF, true, 1000, 0xFFFFFFFF},  // would wrap in 32 bits
      {50000000, true, 900, 450000000},      // 4.5e10 / 100 fits only when taken in 64 bits
  };
  for (const auto& r : rows)
    EXPECT_EQ(AsyncWriteTimeOut(r.timeOut, r.known, r.adjust), r.want) << r.timeOut << " x " << r.adjust;
}

TEST(DispatchRules, TransferSpeedAdjustReadsFourBytesOfDriverData) {
  zrkv_test::TempSystemRoot root;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Printers\\P\\PrinterDriverData",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  DWORD adjust = 0;
  EXPECT_FALSE(ReadTransferSpeedAdjust("P", &adjust));
  EXPECT_FALSE(ReadTransferSpeedAdjust(nullptr, &adjust));
  const DWORD value = 50;
  RegSetValueExA(key, "TransfarSpeedAdjust", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  ASSERT_TRUE(ReadTransferSpeedAdjust("P", &adjust));
  EXPECT_EQ(adjust, 50u);
}

TEST(DispatchRules, ParallelPrinterStateTable) {
  const struct {
    BYTE mode;
    DWORD flags;
    BYTE status;
    DWORD state;
    BYTE computed;
    bool refresh;
  } rows[] = {
      // By the status byte's busy and paper bits.
      {2, 0, 0x00, 0x3010100, 1, false},
      {2, 0, 0x10, 0x1000000, 1, false},
      {2, 0, 0x20, 0x3000200, 1, false},
      {2, 0, 0x30, 0x3000100, 1, false},
      {5, 1, 0x20, 0x3000200, 1, false},  // status mode with flag bit 0 set reads the bits too
      // Status modes without flag bit 0, or flag bit 1: only the 0x90 bits count.
      {5, 0, 0x80, 0x1000000, 1, false},
      {6, 0, 0x10, 0x1000000, 1, false},
      {6, 0, 0x20, 0x1000100, 1, false},
      {2, 2, 0x00, 0x1000100, 1, false},
      {2, 6, 0x40, 0x1000100, 1, false},
      // The refresh cases: the preset state, computed 0.
      {5, 1, 0x40, 0x1000000, 0, true},
      {6, 5, 0x60, 0x1000000, 0, true},
      {2, 4, 0x20, 0x1000000, 0, true},
      {5, 3, 0x40, 0x1000100, 1, false},  // flag bit 1 stops the first refresh case
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << int(r.mode) << " flags " << r.flags << " status " << int(r.status));
    const PrinterState s = ParallelPrinterState(r.mode, r.flags, r.status);
    EXPECT_EQ(s.state, r.state);
    EXPECT_EQ(s.computed, r.computed);
    EXPECT_EQ(s.refresh, r.refresh);
  }
}

}  // namespace
