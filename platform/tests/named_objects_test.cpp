// Named mutexes, events and paging-file mappings: shared by name between handles and between
// processes of one system root, invisible to another root, abandoned when their owner dies.
#include <windows.h>
#include <zrkv/sysroot.h>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "temp_root.h"

namespace {

// Runs a function in a forked child process; its result is the child's exit status.
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  // The child leaves through _exit, so it neither carries on with the parent's test nor runs the
  // exit handlers it inherited from the test program.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status; 255 keeps it from passing for the 0 that means
  // success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// Returns while the child is still running, so that parent and child can overlap. The caller must
// pass the pid to Join, which reaps the child and yields its status.
pid_t StartChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int Join(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

class NamedObjects : public testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so each one starts in its own root and
  // names left by another test cannot be found.
  zrkv_test::TempSystemRoot root_;
};

TEST_F(NamedObjects, CreateOpensTheExistingObjectAndSaysSo) {
  // A failure code is planted first, so the ERROR_SUCCESS below proves that creating a new object
  // resets the last error.
  SetLastError(ERROR_GEN_FAILURE);
  HANDLE a = CreateMutexW(nullptr, FALSE, TEXT("ZRKV test mutex"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  // The narrow call must reach the object made by the wide one. It asks for ownership, which an
  // existing mutex does not grant.
  HANDLE b = CreateMutexA(nullptr, TRUE, "ZRKV test mutex");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_NE(a, b);
  EXPECT_FALSE(ReleaseMutex(b)) << "ownership is not granted for an existing mutex";

  // One object behind both handles: taken through one, re-entered and released through the other.
  ASSERT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  std::atomic<DWORD> other{0};
  // The wait needs another thread because a mutex is re-entrant for its owner: here it would
  // succeed again. The timeout shows that ownership lies with the thread, not with the handle.
  std::thread t([&] { other = WaitForSingleObject(b, 0); });
  t.join();
  EXPECT_EQ(other, DWORD(WAIT_TIMEOUT));
  // Two waits took the mutex, so two releases free it, through either handle; the third finds no
  // owner and fails.
  EXPECT_TRUE(ReleaseMutex(b));
  EXPECT_TRUE(ReleaseMutex(a));
  EXPECT_FALSE(ReleaseMutex(a));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));

  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, TEXT("Global\\ZRKV test mutex"));
  ASSERT_NE(opened, nullptr) << "Global\\ and Local\\ name the same objects";
  // All kinds of object share one set of names, so an event cannot take a name that a mutex holds.
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, TEXT("ZRKV test mutex")), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << "the name belongs to a mutex";
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, TEXT("zrkv TEST mutex")), nullptr) << "names are case-sensitive";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

  // A new mutex asked for with ownership belongs to its creator from the start.
  HANDLE owned = CreateMutexW(nullptr, TRUE, TEXT("ZRKV owned from birth"));
  ASSERT_NE(owned, nullptr);
  // Asked from a child, because this thread owns the mutex and would simply re-enter it.
  EXPECT_EQ(InChild([] {
              HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, TEXT("ZRKV owned from birth"));
              return h && WaitForSingleObject(h, 0) == WAIT_TIMEOUT ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(ReleaseMutex(owned));
  EXPECT_FALSE(ReleaseMutex(owned));
  CloseHandle(owned);

  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(opened);
  // All three handles have been closed by now; had one been left open, the name would still
  // resolve.
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, TEXT("ZRKV test mutex")), nullptr) << "gone with its last handle";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(NamedObjects, RefusesBadNames) {
  // Exactly MAX_PATH characters, which is already too long: the limit itself is refused.
  std::u16string tooLong(MAX_PATH, u'x');
  struct Case {
    const char16_t* name;
    DWORD error;
  } cases[] = {
      {tooLong.c_str(), ERROR_FILENAME_EXCED_RANGE},
      {TEXT("Dir\\Name"), ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that an error left by the case before cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Opening needs a name to look up, so null is an error here, whereas creating accepts a missing
  // name.
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  HANDLE unnamed = CreateEventW(nullptr, TRUE, FALSE, TEXT(""));
  ASSERT_NE(unnamed, nullptr) << "an empty name makes an unnamed object";
  CloseHandle(unnamed);
}

TEST_F(NamedObjects, EventsAcrossHandlesAndProcesses) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, TEXT("ZRKV event"));
  ASSERT_NE(e, nullptr);
  HANDLE same = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, "ZRKV event");
  ASSERT_NE(same, nullptr);
  // Set through one handle and consumed through the other: the first wait resets the event, so the
  // second finds it unset.
  ASSERT_TRUE(SetEvent(same));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(same, 0), DWORD(WAIT_TIMEOUT)) << "auto-reset";

  HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, TEXT("ZRKV manual event"));
  // A child waits for the auto-reset event; the parent's SetEvent releases it. The child answers
  // by resetting the manual one.
  pid_t child = StartChild([] {
    HANDLE ev = OpenEventW(SYNCHRONIZE, FALSE, TEXT("ZRKV event"));
    HANDLE mv = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, TEXT("ZRKV manual event"));
    // Each failing step has its own exit status, so the value Join reports tells which one went
    // wrong: 1 for opening, 2 for the manual event, 3 for the wait.
    if (!ev || !mv) return 1;
    if (WaitForSingleObject(mv, 0) != WAIT_OBJECT_0) return 2;
    // The wait is bounded, so a lost wake-up ends as status 3 instead of hanging the test.
    if (WaitForSingleObject(ev, 20000) != WAIT_OBJECT_0) return 3;
    ResetEvent(mv);
    return 0;
  });
  // Works whether or not the child is waiting yet, since the event stays set until one wait takes
  // it.
  SetEvent(e);
  // Joined before the two checks below, because only then has the child surely taken one event and
  // reset the other.
  EXPECT_EQ(Join(child), 0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_TIMEOUT)) << "reset by the child";
  EXPECT_EQ(WaitForSingleObject(e, 0), DWORD(WAIT_TIMEOUT)) << "taken by the child";
  CloseHandle(e);
  CloseHandle(same);
  CloseHandle(manual);
}

TEST_F(NamedObjects, MutexGuardsAMappingSharedByTwoProcesses) {
  constexpr int kRounds = 300;
  // INVALID_HANDLE_VALUE asks for memory backed by the paging file instead of by a file, so the
  // size has to be given here.
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4596,
                                      "Global\\ZRKV_shared_block_USB001");
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "ZRKV_block_mutex_USB001");
  ASSERT_NE(mutex, nullptr);
  // A length of 0 maps the whole object. The pointer is volatile so that each round really reads
  // and writes the shared memory.
  auto* block = static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 0) << "a new mapping is zero-filled";

  // Both processes add to the counter in the block with a read, a pause and a write: only the
  // mutex keeps increments from being lost.
  auto work = [](HANDLE m, volatile LONG* counter) {
    for (int i = 0; i < kRounds; ++i) {
      if (WaitForSingleObject(m, 20000) != WAIT_OBJECT_0) return 1;
      // Without the mutex both processes could read 5 and both write 6, losing one increment; the
      // yield before the write makes such an overlap likelier.
      LONG seen = counter[0];
      std::this_thread::yield();
      counter[0] = seen + 1;
      if (!ReleaseMutex(m)) return 2;
    }
    return 0;
  };
  pid_t child = StartChild([&] {
    // The child opens its own handles by name instead of using the inherited ones, so the test
    // covers lookup from another process.
    HANDLE map = OpenFileMappingA(FILE_MAP_WRITE, FALSE, "Global\\ZRKV_shared_block_USB001");
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "ZRKV_block_mutex_USB001");
    // 10 and 11 stay clear of the 1 and 2 that work returns, so the exit status remains
    // unambiguous.
    if (!map || !m) return 10;
    auto* view = static_cast<volatile LONG*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 4596));
    if (!view) return 11;
    int r = work(m, view);
    UnmapViewOfFile(const_cast<LONG*>(view));
    CloseHandle(m);
    CloseHandle(map);
    return r;
  });
  // The parent does its rounds before joining; joining first would run the two loops one after the
  // other and leave nothing to contend for.
  EXPECT_EQ(work(mutex, block), 0);
  EXPECT_EQ(Join(child), 0);
  // 300 rounds in each of two processes give 600; any lower value means an increment was lost.
  EXPECT_EQ(block[0], 2 * kRounds);

  // Opening it again by name, in this process, shows the same bytes.
  HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4596,
                                    TEXT("Global\\ZRKV_shared_block_USB001"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  auto* view = static_cast<LONG*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0], 2 * kRounds);
  EXPECT_TRUE(UnmapViewOfFile(view));
  CloseHandle(again);
  EXPECT_TRUE(UnmapViewOfFile(const_cast<LONG*>(block)));
  CloseHandle(mutex);
  CloseHandle(mapping);
}

TEST_F(NamedObjects, MutexOfADeadProcessIsAbandoned) {
  HANDLE m = CreateMutexW(nullptr, FALSE, TEXT("ZRKV abandoned"));
  ASSERT_NE(m, nullptr);
  // The child exits without releasing, so the mutex passes to the next waiter as abandoned.
  EXPECT_EQ(InChild([] {
              HANDLE mine = OpenMutexW(SYNCHRONIZE, FALSE, TEXT("ZRKV abandoned"));
              return mine && WaitForSingleObject(mine, 0) == WAIT_OBJECT_0 ? 0 : 1;  // dies owning it
            }),
            0);
  // An abandoned result still grants ownership, which is why a release must follow.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandonment is reported once";
  EXPECT_TRUE(ReleaseMutex(m));

  // A waiter blocked on the mutex is released, with WAIT_ABANDONED, when the owner dies.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, TEXT("ZRKV owner ready"));
  pid_t child = StartChild([] {
    HANDLE mine = OpenMutexW(SYNCHRONIZE, FALSE, TEXT("ZRKV abandoned"));
    HANDLE go = OpenEventW(EVENT_MODIFY_STATE, FALSE, TEXT("ZRKV owner ready"));
    // The mutex is taken before the ready event is set, so once the parent sees the event the
    // child is sure to own the mutex.
    if (!mine || !go || WaitForSingleObject(mine, 0) != WAIT_OBJECT_0) return 1;
    SetEvent(go);
    // Keeps the owner alive for 50 ms, giving the parent time to block in its wait before the
    // death that should release it.
    usleep(50000);
    return 0;
  });
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
  HANDLE waits[] = {ready, m};
  // The event is manual-reset and still set, so only the mutex holds this wait up. The added 1 is
  // the index of the abandoned mutex in the array.
  EXPECT_EQ(WaitForMultipleObjects(2, waits, TRUE, 20000), WAIT_ABANDONED_0 + 1);
  EXPECT_EQ(Join(child), 0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(ready);

  // Thread death abandons a named mutex too.
  std::thread owner([] {
    HANDLE mine = OpenMutexW(SYNCHRONIZE, FALSE, TEXT("ZRKV abandoned"));
    WaitForSingleObject(mine, 0);
    // Closing the handle does not release the mutex; the end of the thread that owns it does. The
    // object itself lives on through m.
    CloseHandle(mine);
  });
  owner.join();
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST_F(NamedObjects, WaitForAllGivesBackWhatItCouldTake) {
  HANDLE m = CreateMutexW(nullptr, FALSE, TEXT("ZRKV all or nothing"));
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, TEXT("ZRKV all or nothing event"));
  HANDLE both[] = {m, e};
  // The mutex is free but the event is unset, so the wait for both cannot finish and must not keep
  // the mutex.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), DWORD(WAIT_TIMEOUT));
  EXPECT_FALSE(ReleaseMutex(m)) << "the mutex was given back";
  // A second process confirms that the mutex is free, then dies owning it, which sets up the
  // abandoned state for the waits below.
  EXPECT_EQ(InChild([] {
              HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, TEXT("ZRKV all or nothing"));
              return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 0 : 1;
            }),
            0);
  // The child died owning it; the abandonment survives a wait for all that has to give it back.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), DWORD(WAIT_TIMEOUT));
  // With the event set both objects can be taken at once, and the mutex at index 0 reports the
  // abandonment that the timed-out wait did not use up.
  SetEvent(e);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
  CloseHandle(e);
}

TEST_F(NamedObjects, ObjectsOfDeadProcessesAreGone) {
  EXPECT_EQ(InChild([] {
              // Created set, while the parent asks for an unset one, so a surviving object would
              // show itself by its state.
              HANDLE e = CreateEventW(nullptr, TRUE, TRUE, TEXT("ZRKV left behind"));
              return e ? 0 : 1;  // exits without closing
            }),
            0);
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, TEXT("ZRKV left behind"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS)) << "nobody held the old one any more";
  // The timeout shows a fresh object: the child's event was set and would have satisfied this
  // wait.
  EXPECT_EQ(WaitForSingleObject(e, 0), DWORD(WAIT_TIMEOUT));
  CloseHandle(e);
}

// Any number of processes hold one object at once (a spooler's users all open its queue's mutex),
// and it lives while any of them does.
TEST_F(NamedObjects, ManyProcessesHoldOneObjectAtOnce) {
  constexpr int kProcesses = 80;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, TEXT("ZRKV held by many"));
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, TEXT("ZRKV many may go"));
  ASSERT_TRUE(event && go);
  int ready[2];
  // The children report through a pipe, so the count does not rely on the named objects being
  // tested.
  ASSERT_EQ(pipe(ready), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    children.push_back(StartChild([&] {
      HANDLE mine = OpenEventW(SYNCHRONIZE, FALSE, TEXT("ZRKV held by many"));
      HANDLE wait = OpenEventW(SYNCHRONIZE, FALSE, TEXT("ZRKV many may go"));
      const char opened = mine && wait ? '1' : '0';
      // One byte per child, sent after both opens: '1' if they worked, '0' if not. The child then
      // stays alive, holding its handles, until the second event is set.
      if (write(ready[1], &opened, 1) != 1) return 2;
      return opened == '1' && WaitForSingleObject(wait, 60000) == WAIT_OBJECT_0 ? 0 : 1;
    }));
    ASSERT_GT(children.back(), 0);
  }
  int opened = 0;
  // Reading one byte for each of the 80 children means all of them have tried their opens before
  // the creator's handle is closed.
  for (int i = 0; i < kProcesses; ++i) {
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    opened += c == '1';
  }
  EXPECT_EQ(opened, kProcesses);
  // The children's holds keep the object when the creator lets go of it.
  CloseHandle(event);
  HANDLE again = OpenEventW(SYNCHRONIZE, FALSE, TEXT("ZRKV held by many"));
  EXPECT_NE(again, nullptr);
  // A manual-reset event stays set, so a single call releases all the children, including any that
  // have not begun to wait.
  SetEvent(go);
  for (pid_t child : children) EXPECT_EQ(Join(child), 0);
  close(ready[0]);
  close(ready[1]);
  // The last hold: the children have exited and the creator's handle is closed, so the name must
  // vanish after this.
  CloseHandle(again);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, TEXT("ZRKV held by many")), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  CloseHandle(go);
}

TEST_F(NamedObjects, AnotherRootSeesNothing) {
  HANDLE m = CreateMutexW(nullptr, FALSE, TEXT("ZRKV per root"));
  HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, TEXT("ZRKV map per root"));
  ASSERT_NE(m, nullptr);
  ASSERT_NE(map, nullptr);
  // Kept because the second root becomes the current one, and the test has to switch back by path.
  std::string first = root_.host();
  {
    zrkv_test::TempSystemRoot other;
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, TEXT("ZRKV per root")), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, TEXT("ZRKV map per root")), nullptr);
    // A forked child inherits the current root, so it must miss the name just as its parent does.
    EXPECT_EQ(InChild([] { return OpenMutexW(SYNCHRONIZE, FALSE, TEXT("ZRKV per root")) ? 1 : 0; }), 0);
    // Taken with ownership, so that if the two roots shared one mutex, the child below would time
    // out.
    HANDLE own = CreateMutexW(nullptr, TRUE, TEXT("ZRKV per root"));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS)) << "a separate object";
    // Switches back while the other root and its owned mutex still exist, so both objects of the
    // same name are alive during the check.
    ZrkvSetSystemRoot(first.c_str());
    EXPECT_EQ(InChild([] {
                HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, TEXT("ZRKV per root"));
                return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 0 : 1;
              }),
              0)
        << "the first root's mutex is free although the other root's is owned";
    CloseHandle(own);
  }
  // Set once more after the inner scope ends, so the lookup does not depend on which root that
  // scope's destructor leaves current.
  ZrkvSetSystemRoot(first.c_str());
  HANDLE reopened = OpenMutexW(SYNCHRONIZE, FALSE, TEXT("ZRKV per root"));
  EXPECT_NE(reopened, nullptr);
  CloseHandle(reopened);
  CloseHandle(m);
  CloseHandle(map);
}

TEST_F(NamedObjects, MappingViewsAndTheirLimits) {
  // Memory backed by the paging file has no file to take a length from, so a size of 0 is refused.
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, TEXT("ZRKV empty")), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // A null handle is not the marker for the paging file; it counts as a bad file handle.
  EXPECT_EQ(CreateFileMappingW(nullptr, nullptr, PAGE_READWRITE, 0, 16, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

  // 0x30000 is three blocks of 64 KiB, the unit in which view offsets must be aligned.
  HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x30000, nullptr);
  ASSERT_NE(map, nullptr);
  // The first case starts at 0x1000, which is not a multiple of 0x10000. The second is aligned but
  // starts at the very end, where nothing is left to map. The third ends at 0x20000 + 0x10001 =
  // 0x30001, one byte past the end.
  struct Case {
    DWORD offset;
    SIZE_T bytes;
    DWORD error;
  } bad[] = {
      {0x1000, 16, ERROR_MAPPED_ALIGNMENT},
      {0x30000, 0, ERROR_ACCESS_DENIED},
      {0x20000, 0x10001, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : bad) {
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(map, FILE_MAP_WRITE, 0, c.offset, c.bytes), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  BYTE* whole = static_cast<BYTE*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  BYTE* tail = static_cast<BYTE*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0x20000, 0x10000));
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(tail, nullptr);
  CloseHandle(map);  // the views keep the memory
  // The tail view starts at 0x20000, so this byte is its index 5: both views show the same memory.
  whole[0x20005] = 0xA5;
  EXPECT_EQ(tail[5], 0xA5);
  EXPECT_TRUE(UnmapViewOfFile(tail));
  // The view is already gone, so its address no longer names one.
  EXPECT_FALSE(UnmapViewOfFile(tail));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
  // A view is identified by its base address alone; one byte further in is refused, and the view
  // stays mapped for the next call.
  EXPECT_FALSE(UnmapViewOfFile(whole + 1));
  EXPECT_TRUE(UnmapViewOfFile(whole));

  HANDLE readOnly = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 16, nullptr);
  ASSERT_NE(readOnly, nullptr);
  // The protection chosen at creation limits every view, even through the creator's own handle.
  EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  void* read = MapViewOfFile(readOnly, FILE_MAP_READ, 0, 0, 0);
  EXPECT_NE(read, nullptr);
  UnmapViewOfFile(read);
  CloseHandle(readOnly);
}

// A handle opened by name grants the access it was opened with, generic rights standing for the
// object's own, and nothing more: a view, a wait or a change of state it does not grant is
// refused with ERROR_ACCESS_DENIED, whichever other handles to the object grant.
TEST_F(NamedObjects, OpenedHandlesGrantOnlyTheAccessAskedFor) {
  HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, TEXT("ZRKV access map"));
  ASSERT_NE(map, nullptr);
  // Each row gives the access asked for at opening and the views it should then allow. Read and
  // write are separate: write alone does not allow a read-only view, and SECTION_QUERY opens the
  // object but maps nothing.
  const struct {
    DWORD opened;
    bool read, write;  // may the handle map a read-only (and copy-on-write) view, a read/write one
  } mappings[] = {
      {FILE_MAP_READ, true, false},  {FILE_MAP_WRITE, false, true},       {FILE_MAP_READ | FILE_MAP_WRITE, true, true},
      {FILE_MAP_ALL_ACCESS, true, true}, {GENERIC_READ, true, false},     {GENERIC_WRITE, false, true},
      {GENERIC_ALL, true, true},     {MAXIMUM_ALLOWED, true, true},       {SECTION_QUERY, false, false},
  };
  for (const auto& c : mappings) {
    SCOPED_TRACE(testing::Message() << "opened with 0x" << std::hex << c.opened);
    HANDLE opened = OpenFileMappingW(c.opened, FALSE, TEXT("ZRKV access map"));
    ASSERT_NE(opened, nullptr);
    for (DWORD view : {DWORD(FILE_MAP_READ), DWORD(FILE_MAP_COPY), DWORD(FILE_MAP_WRITE),
                       DWORD(FILE_MAP_READ | FILE_MAP_WRITE), DWORD(FILE_MAP_ALL_ACCESS)}) {
      // A view that includes the write bit needs write access; the others, copy-on-write among
      // them, need read. With GENERIC_WRITE, the read and copy views are refused and the other
      // three are granted.
      const bool granted = view & FILE_MAP_WRITE ? c.write : c.read;
      SetLastError(0);
      void* base = MapViewOfFile(opened, view, 0, 0, 0);
      EXPECT_EQ(base != nullptr, granted) << "view 0x" << std::hex << view;
      if (!granted) {
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
      }
      if (base) UnmapViewOfFile(base);
    }
    CloseHandle(opened);
  }
  // The creator's handle keeps every right.
  void* creators = MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 0);
  EXPECT_NE(creators, nullptr);
  UnmapViewOfFile(creators);
  CloseHandle(map);

  // Manual-reset and set at the start, so a permitted wait succeeds without changing the state for
  // the next row.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, TEXT("ZRKV access event"));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, TEXT("ZRKV access mutex"));
  ASSERT_TRUE(event && mutex);
  const struct {
    DWORD opened;
    bool wait, modify;
  } events[] = {
      {SYNCHRONIZE, true, false}, {EVENT_MODIFY_STATE, false, true}, {EVENT_MODIFY_STATE | SYNCHRONIZE, true, true},
      {GENERIC_READ, false, false}, {GENERIC_WRITE, false, true},    {GENERIC_EXECUTE, true, false},
      {EVENT_ALL_ACCESS, true, true}, {GENERIC_ALL, true, true},
  };
  for (const auto& c : events) {
    SCOPED_TRACE(testing::Message() << "event opened with 0x" << std::hex << c.opened);
    HANDLE opened = OpenEventW(c.opened, FALSE, TEXT("ZRKV access event"));
    ASSERT_NE(opened, nullptr);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(opened, 0), c.wait ? WAIT_OBJECT_0 : WAIT_FAILED);
    if (!c.wait) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
    SetLastError(0);
    // Reset comes before set, so a handle with modify access leaves the event set again, and one
    // without never changes it. Either way the next row starts from a set event.
    EXPECT_EQ(ResetEvent(opened), c.modify ? TRUE : FALSE);
    if (!c.modify) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(SetEvent(opened), c.modify ? TRUE : FALSE);
    // Checked through the creator's handle, which may wait whatever the row's handle was granted.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "still set";
    CloseHandle(opened);
  }
  // A wait on several objects is refused whole when one handle may not be waited on.
  HANDLE noWait = OpenMutexW(MUTEX_MODIFY_STATE, FALSE, TEXT("ZRKV access mutex"));
  HANDLE canWait = OpenMutexW(SYNCHRONIZE, FALSE, TEXT("ZRKV access mutex"));
  ASSERT_TRUE(noWait && canWait);
  // The set event comes first, so a wait for any one object would succeed at once if the handle
  // without access were merely skipped.
  HANDLE both[] = {event, noWait};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // The same mutex can be taken and released through a handle with SYNCHRONIZE, so the refusal
  // came from the handle and not from the object.
  ASSERT_EQ(WaitForSingleObject(canWait, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(canWait));
  CloseHandle(noWait);
  CloseHandle(canWait);
  CloseHandle(event);
  CloseHandle(mutex);
}

}  // namespace
