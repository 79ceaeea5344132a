// Global, local and heap memory: movable handles and their lock counts, refusal of handles that
// do not name a live block, reallocation rules, and the allocation-failure hook.
#include <windows.h>
#include <zrkv/system.h>
#include <zrkv/memory.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Ends injected failures when the test's scope closes, also when a failed ASSERT returns early.
// Without it the hook would stay armed and allocations in later tests of the same process would
// fail.
struct FailureHookGuard {
  ~FailureHookGuard() { ZrkvResetAllocationFailures(); }
};

// Checks n bytes from p; n of 0 gives true without touching p, otherwise p must point to at least
// n readable bytes.
bool AllZero(const void* p, size_t n) {
  const BYTE* b = static_cast<const BYTE*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// The lock count runs 0, 1, 2, then back 1, 0, with the same data address for both locks.
TEST(GlobalMemory, MovableBlockCountsLocks) {
  HGLOBAL h = GlobalAlloc(GHND, 100);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);

  BYTE* p = static_cast<BYTE*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h) << "a movable block's handle is not its address";
  EXPECT_TRUE(AllZero(p, 100));
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
  EXPECT_EQ(GlobalHandle(p), h);
  EXPECT_EQ(GlobalSize(h), 100u);

  EXPECT_TRUE(GlobalUnlock(h)) << "still locked once";
  // The last error starts at a non-zero value so that NO_ERROR below proves the unlock wrote it.
  SetLastError(ERROR_GEN_FAILURE);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), DWORD(NO_ERROR)) << "reaching zero is not a failure";
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);

  // One unlock too many also returns FALSE; only the last error tells it from the unlock that
  // brought the count to zero.
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_LOCKED));

  EXPECT_EQ(GlobalFree(h), nullptr);
}

// A fixed block's handle and data address are one value, which is why h can go straight to
// AllZero. Locking changes nothing, so no unlock has to balance it.
TEST(GlobalMemory, FixedBlockIsItsOwnAddress) {
  HGLOBAL h = GlobalAlloc(GPTR, 64);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(AllZero(h, 64));
  EXPECT_EQ(GlobalLock(h), h);
  EXPECT_EQ(GlobalLock(h), h);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u) << "fixed blocks have no lock count";
  EXPECT_TRUE(GlobalUnlock(h));
  EXPECT_EQ(GlobalHandle(h), h);
  EXPECT_EQ(GlobalSize(h), 64u);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, RefusesFreedForeignAndNullHandles) {
  HGLOBAL movable = GlobalAlloc(GMEM_MOVEABLE, 16);
  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 16);
  ASSERT_NE(movable, nullptr);
  ASSERT_NE(fixed, nullptr);
  // The data address is taken while the block lives, so that the loop can later offer it as a
  // handle after the block is gone.
  void* movableData = GlobalLock(movable);
  GlobalUnlock(movable);
  ASSERT_EQ(GlobalFree(movable), nullptr);
  ASSERT_EQ(GlobalFree(fixed), nullptr);

  int onStack = 0;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Freed handles, a stack address, a handle of another kind, an arbitrary number, a freed data
  // address and null must all get the same answers. The last error is cleared before the calls
  // whose error is checked, so a code left by an earlier one cannot pass for theirs.
  std::vector<HGLOBAL> bad = {movable, fixed, &onStack, event, reinterpret_cast<HGLOBAL>(0x1234),
                              movableData, nullptr};
  for (HGLOBAL h : bad) {
    SCOPED_TRACE(testing::Message() << "handle " << h);
    SetLastError(0);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GlobalFlags(h), UINT(GMEM_INVALID_HANDLE));
    EXPECT_EQ(GlobalReAlloc(h, 32, GMEM_MOVEABLE), nullptr);
    // Null is left out because freeing it succeeds and returns null, which would look the same as
    // a failed free handing the handle back. It is checked after the loop.
    if (h) {
      SetLastError(0);
      EXPECT_EQ(GlobalFree(h), h) << "a failed free hands the handle back";
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
  }
  EXPECT_EQ(GlobalHandle(&onStack), nullptr);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  CloseHandle(event);
}

TEST(GlobalMemory, ReAllocKeepsContentsAndMovableHandle) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_NE(h, nullptr);
  memcpy(GlobalLock(h), "ABCDEFGH", 8);
  GlobalUnlock(h);

  // The block grows from 8 bytes to 1 MiB under the same handle, but its data may move, so the
  // address has to be fetched again with GlobalLock.
  ASSERT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
  EXPECT_EQ(GlobalSize(h), size_t(1) << 20);
  BYTE* p = static_cast<BYTE*>(GlobalLock(h));
  EXPECT_EQ(memcmp(p, "ABCDEFGH", 8), 0);
  // The check starts at 8, the old size: the first 8 bytes must be kept, not cleared.
  EXPECT_TRUE(AllZero(p + 8, (1 << 20) - 8)) << "ZEROINIT clears the grown part";
  EXPECT_EQ(GlobalHandle(p), h);

  // A locked block may not move unless the caller allows it.
  EXPECT_EQ(GlobalReAlloc(h, 4 << 20, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  // This is a second lock on top of the one that gave p, hence the two unlocks that follow. The
  // resize after them needs the count back at zero.
  EXPECT_EQ(GlobalLock(h), p) << "a failed reallocation leaves the block alone";
  GlobalUnlock(h);
  GlobalUnlock(h);

  ASSERT_EQ(GlobalReAlloc(h, 4, 0), h) << "shrinking";
  EXPECT_EQ(GlobalSize(h), 4u);
  EXPECT_EQ(memcmp(GlobalLock(h), "ABCD", 4), 0);
  GlobalUnlock(h);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, FixedBlockMovesOnlyWhenAllowed) {
  BYTE* p = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, 16));
  ASSERT_NE(p, nullptr);
  memcpy(p, "0123456789abcdef", 16);
  EXPECT_EQ(GlobalReAlloc(p, 1 << 20, 0), nullptr) << "fixed blocks grow in place or not at all";
  // Here GMEM_MOVEABLE only permits a new address. The result is still a fixed block, as locking
  // it returns the same value further down.
  BYTE* moved = static_cast<BYTE*>(GlobalReAlloc(p, 1 << 20, GMEM_MOVEABLE));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(memcmp(moved, "0123456789abcdef", 16), 0);
  // A grow may also succeed in place; p would then still name the live block, so the old address
  // is tested only if it changed.
  if (moved != p) {
    EXPECT_EQ(GlobalSize(p), 0u) << "the old address is no longer a block";
  }
  EXPECT_EQ(GlobalLock(moved), moved);
  EXPECT_EQ(GlobalFree(moved), nullptr);
}

TEST(GlobalMemory, DiscardAndModify) {
  // A movable block of zero bytes is a handle without memory.
  HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GlobalFlags(empty) & GMEM_DISCARDED, UINT(GMEM_DISCARDED));
  EXPECT_EQ(GlobalLock(empty), nullptr);
  // Giving the empty handle a size brings it back to life: same handle, DISCARDED flag gone, 10
  // zeroed bytes behind it.
  ASSERT_EQ(GlobalReAlloc(empty, 10, GMEM_MOVEABLE | GMEM_ZEROINIT), empty);
  EXPECT_EQ(GlobalFlags(empty) & GMEM_DISCARDED, 0u);
  // This lock stays held on purpose, so that the next resize to zero meets a locked block and is
  // refused. After the unlock the same call discards the memory and keeps the handle.
  EXPECT_TRUE(AllZero(GlobalLock(empty), 10));
  EXPECT_EQ(GlobalReAlloc(empty, 0, GMEM_MOVEABLE), nullptr) << "locked memory is never discarded";
  GlobalUnlock(empty);
  ASSERT_EQ(GlobalReAlloc(empty, 0, GMEM_MOVEABLE), empty);
  EXPECT_EQ(GlobalSize(empty), 0u);
  EXPECT_EQ(GlobalFree(empty), nullptr);

  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4);
  // Without GMEM_MODIFY a size of 0 would discard the block; with it only the attributes change
  // and the 4 bytes stay.
  ASSERT_EQ(GlobalReAlloc(h, 0, GMEM_MODIFY | GMEM_DISCARDABLE), h);
  EXPECT_EQ(GlobalFlags(h), UINT(GMEM_DISCARDABLE));
  EXPECT_EQ(GlobalSize(h), 4u) << "GMEM_MODIFY ignores the size";
  EXPECT_EQ(GlobalFree(h), nullptr);

  // GMEM_MODIFY | GMEM_MOVEABLE turns a fixed block into a movable one under a new handle.
  void* fixed = GlobalAlloc(GMEM_FIXED, 4);
  // The data stays where it was: locking the new handle yields the old address. Ownership passes
  // to the new handle, so only that one is freed, here with its one lock still held.
  HGLOBAL converted = GlobalReAlloc(fixed, 0, GMEM_MODIFY | GMEM_MOVEABLE);
  ASSERT_NE(converted, nullptr);
  EXPECT_NE(converted, fixed);
  EXPECT_EQ(GlobalLock(converted), fixed);
  EXPECT_EQ(GlobalHandle(fixed), converted);
  EXPECT_EQ(GlobalFlags(converted) & GMEM_LOCKCOUNT, 1u);
  EXPECT_EQ(GlobalFree(converted), nullptr);
}

// A held lock does not prevent the free, and the handle is invalid straight afterwards.
TEST(GlobalMemory, FreesALockedBlock) {
  HGLOBAL h = GlobalAlloc(GHND, 4);
  ASSERT_NE(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalFree(h), nullptr);
  EXPECT_EQ(GlobalFlags(h), UINT(GMEM_INVALID_HANDLE));
}

// The size is an ordinary one, so the refusal comes from the flags alone.
TEST(GlobalMemory, RefusesUnknownFlags) {
  EXPECT_EQ(GlobalAlloc(0x8000, 4), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// Local and global calls work on the same blocks, so GlobalSize answers for a handle from
// LocalAlloc.
TEST(LocalMemory, SharesBlocksWithGlobalMemory) {
  HLOCAL h = LocalAlloc(LHND, 32);
  ASSERT_NE(h, nullptr);
  void* p = LocalLock(h);
  EXPECT_TRUE(AllZero(p, 32));
  EXPECT_EQ(LocalFlags(h) & LMEM_LOCKCOUNT, 1u);
  EXPECT_EQ(GlobalSize(h), 32u);
  EXPECT_EQ(LocalHandle(p), h);
  // One lock was taken, so this unlock reaches zero and returns FALSE with NO_ERROR, which is
  // success.
  EXPECT_FALSE(LocalUnlock(h));
  EXPECT_EQ(GetLastError(), DWORD(NO_ERROR));
  ASSERT_EQ(LocalReAlloc(h, 64, LMEM_MOVEABLE | LMEM_ZEROINIT), h);
  EXPECT_EQ(LocalSize(h), 64u);
  EXPECT_EQ(LocalFree(h), nullptr);
  EXPECT_EQ(LocalFree(h), h);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

  void* fixed = LocalAlloc(LPTR, 8);
  EXPECT_TRUE(AllZero(fixed, 8));
  EXPECT_EQ(LocalLock(fixed), fixed);
  EXPECT_EQ(LocalFree(fixed), nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST(HeapMemory, ProcessHeapAndPrivateHeaps) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  BYTE* p = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 40));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllZero(p, 40));
  EXPECT_EQ(HeapSize(heap, 0, p), 40u);
  memset(p, 0x5A, 40);
  p = static_cast<BYTE*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 1 << 20));
  ASSERT_NE(p, nullptr);
  // Byte 39 is the last of the old 40 and must keep its value; zeroing may begin only at byte 40.
  EXPECT_EQ(p[39], 0x5A);
  EXPECT_TRUE(AllZero(p + 40, (1 << 20) - 40));
  EXPECT_TRUE(HeapFree(heap, 0, p));
  EXPECT_FALSE(HeapFree(heap, 0, p)) << "a freed block is refused, not freed twice";
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));

  HANDLE own = HeapCreate(0, 0, 0);
  ASSERT_NE(own, nullptr);
  void* a = HeapAlloc(own, 0, 10);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(HeapFree(heap, 0, a)) << "a block of another heap";
  // Failure is SIZE_T(-1) rather than 0, because a heap block may have size 0.
  EXPECT_EQ(HeapSize(heap, 0, a), SIZE_T(-1));
  // Both this block and a are still allocated when the heap goes; HeapDestroy releases them, so
  // neither is freed singly.
  HeapAlloc(own, 0, 20);  // left for HeapDestroy
  EXPECT_TRUE(HeapDestroy(own));
  EXPECT_EQ(HeapAlloc(own, 0, 10), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(HeapDestroy(heap)) << "the process heap stays";
}

TEST(MemoryMacros, ZeroCopyMoveFill) {
  char buffer[8] = "abcdefg";
  // Source and target overlap: "abcd" moves to positions 1 to 4 and gives "aabcdfg". A plain
  // forward byte copy would spread the first 'a' over all of them.
  MoveMemory(buffer + 1, buffer, 4);
  EXPECT_STREQ(buffer, "aabcdfg");
  // Three x cover "aab", then "yz" replaces the "cd" at positions 3 and 4, leaving "fg" untouched.
  FillMemory(buffer, 3, 'x');
  CopyMemory(buffer + 3, "yz", 2);
  EXPECT_STREQ(buffer, "xxxyzfg");
  ZeroMemory(buffer, sizeof(buffer));
  EXPECT_TRUE(AllZero(buffer, sizeof(buffer)));
}

TEST(AllocationFailureHook, FailsTheChosenAllocation) {
  FailureHookGuard guard;
  // Counting starts here and runs across global, local and heap calls together: a is 1, b is 2, c
  // is 3 and fails, d is 4. FALSE limits the failure to that one call.
  ZrkvFailAllocation(3, FALSE);
  HGLOBAL a = GlobalAlloc(GMEM_MOVEABLE, 8);
  HLOCAL b = LocalAlloc(LPTR, 8);
  SetLastError(0);
  void* c = HeapAlloc(GetProcessHeap(), 0, 8);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  HGLOBAL d = GlobalAlloc(GMEM_FIXED, 8);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_NE(d, nullptr) << "only the third one fails";
  // The failed call counts as well: three successes and one failure make 4.
  EXPECT_EQ(ZrkvAllocationCount(), 4u);
  GlobalFree(a);
  LocalFree(b);
  GlobalFree(d);
}

TEST(AllocationFailureHook, FailsEveryAllocationAfter) {
  FailureHookGuard guard;
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_NE(h, nullptr);
  // Five bytes take in the terminator, which the string comparison after the failed growth relies
  // on.
  memcpy(GlobalLock(h), "kept", 5);
  GlobalUnlock(h);

  // With TRUE the second allocation and those after it fail. The block h was made before the hook
  // was armed, so it is not counted and first is number 1.
  ZrkvFailAllocation(2, TRUE);
  HGLOBAL first = GlobalAlloc(GMEM_FIXED, 8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 8), nullptr);
  EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 8), nullptr);
  SetLastError(0);
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE), nullptr) << "growing needs new memory";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_STREQ(static_cast<char*>(GlobalLock(h)), "kept") << "the old block survives";
  GlobalUnlock(h);

  // Reset by hand here, since the guard acts only at the end of the scope and the next allocation
  // has to succeed.
  ZrkvResetAllocationFailures();
  HGLOBAL again = GlobalAlloc(GMEM_FIXED, 8);
  EXPECT_NE(again, nullptr);
  GlobalFree(again);
  GlobalFree(first);
  GlobalFree(h);
}

TEST(MemoryStatus, ReportsPlausibleFigures) {
  MEMORYSTATUS status{};
  GlobalMemoryStatus(&status);
  // The structure went in zeroed, so the length seen here was filled in by the call.
  EXPECT_EQ(status.dwLength, sizeof(MEMORYSTATUS));
  EXPECT_GT(status.dwTotalPhys, 0u);
  EXPECT_LE(status.dwAvailPhys, status.dwTotalPhys);
  EXPECT_GE(status.dwAvailPageFile, status.dwAvailPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);
}

}  // namespace

// A test can set the available memory GlobalMemoryStatus reports.
TEST(MemoryStatusSwitch, ReportsTheFiguresSet) {
  ZrkvSetFreeMemory(TRUE, 10ull << 20, 30ull << 20);
  MEMORYSTATUS status{};
  status.dwLength = sizeof status;
  GlobalMemoryStatus(&status);
  EXPECT_EQ(status.dwAvailPhys, SIZE_T(10ull << 20));
  EXPECT_EQ(status.dwAvailPageFile, SIZE_T(30ull << 20));
  EXPECT_GT(status.dwMemoryLoad, 0u);
  // The override is process-wide and outlives the test unless it is switched off. The second query
  // shows that the set figure is no longer reported.
  ZrkvSetFreeMemory(FALSE, 0, 0);
  GlobalMemoryStatus(&status);
  EXPECT_NE(status.dwAvailPhys, SIZE_T(10ull << 20));
}
