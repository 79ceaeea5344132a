// Critical sections, interlocked operations, threads, events, unnamed mutexes, the wait
// functions and the one clock (real and manual), and the time conversions.
#include <windows.h>
#include <zrkv/clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Waits in real time: under the manual clock the layer's own Sleep does not pass.
bool Eventually(const std::function<bool()>& condition) {
  // Polls at most 5000 times with a pause of 1 ms, so a condition that never holds costs about
  // five seconds or somewhat more before the test fails; one that holds ends the loop at the next
  // poll.
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look after the final pause, so a condition that came true during it still counts.
  return condition();
}
// A short real-time grace for "this did not happen": long enough for a woken thread to run.
void Grace() { std::this_thread::sleep_for(30ms); }

// Runs a function on a thread made by CreateThread; the function's result is the exit code.
struct Task {
  // The thread gets only a pointer to its Task, so the Task and whatever its lambda captures by
  // reference must outlive the thread. One Task may serve several threads at once; they then run
  // the same body concurrently, and shared captures need their own locking.
  std::function<DWORD()> body;
  static DWORD WINAPI Run(LPVOID self) { return static_cast<Task*>(self)->body(); }
};
// Returns the handle from CreateThread, null on failure; the caller owns it and has to close it,
// which does not end the thread.
HANDLE Start(Task* task, DWORD flags = 0, DWORD* id = nullptr) {
  return CreateThread(nullptr, 0, Task::Run, task, flags, id);
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // A successful try counts as an entry too, so the section is now held twice and needs two leaves
  // from this thread.
  EXPECT_TRUE(TryEnterCriticalSection(&cs)) << "the owner re-enters";

  // Starts at -1, neither TRUE nor FALSE, so the check below passes only if the other thread
  // really stored a result.
  std::atomic<int> otherGotIt{-1};
  // The try has to come from another thread: on the owning one it would succeed by recursion and
  // prove nothing.
  std::thread other([&] { otherGotIt = TryEnterCriticalSection(&cs); });
  other.join();
  EXPECT_EQ(otherGotIt, FALSE);

  // A Leave by a thread that does not own the section must not unlock it for the owner.
  std::thread intruder([&] { LeaveCriticalSection(&cs); });
  intruder.join();
  LeaveCriticalSection(&cs);
  std::thread stillHeld([&] { otherGotIt = TryEnterCriticalSection(&cs); });
  stillHeld.join();
  EXPECT_EQ(otherGotIt, FALSE) << "entered twice, left once: still held";

  // The second leave matches the second entry, brings the depth to zero and frees the section for
  // the next thread.
  LeaveCriticalSection(&cs);
  std::thread free([&] {
    otherGotIt = TryEnterCriticalSection(&cs);
    // A thread that got the section must give it back before it ends, because the section is
    // deleted right after the join.
    if (otherGotIt) LeaveCriticalSection(&cs);
  });
  free.join();
  EXPECT_EQ(otherGotIt, TRUE);
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, SerialisesContendingThreads) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
  long counter = 0;  // deliberately not atomic
  Task task{[&]() -> DWORD {
    for (int i = 0; i < 20000; ++i) {
      // Entering twice on each pass checks the depth count under contention: the inner leave must
      // keep the section held, and only the outer one may hand it to another thread.
      EnterCriticalSection(&cs);
      EnterCriticalSection(&cs);
      // Reading and writing in two steps makes a broken lock visible: if two threads both saw 10,
      // both would store 11 and one increment would be lost, leaving the total below 80000.
      long seen = counter;
      counter = seen + 1;
      LeaveCriticalSection(&cs);
      LeaveCriticalSection(&cs);
    }
    return 0;
  }};
  HANDLE threads[4];
  for (HANDLE& t : threads) ASSERT_NE(t = Start(&task), nullptr);
  // Once all four threads have ended there is no writer left, so the plain counter can be read
  // without the lock.
  ASSERT_EQ(WaitForMultipleObjects(4, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(counter, 4 * 20000);
  for (HANDLE t : threads) CloseHandle(t);
  DeleteCriticalSection(&cs);
}

TEST(Interlocked, ReturnValuesFollowWindows) {
  LONG v = 5;
  // Increment and decrement return the new value, while the exchange, add, compare, or, and and
  // calls below return the one from before. The value goes 5, 6, 5, 9, 12.
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12) << "no match: unchanged";
  EXPECT_EQ(v, 12);
  // The new value comes before the comparand: 12 matches, so 1 is stored, and the old 12 is
  // returned.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
  // 1 | 6 gives 7 and returns the 1; then 7 & 3 leaves 3 and returns the 7.
  EXPECT_EQ(InterlockedOr(&v, 6), 1);
  EXPECT_EQ(InterlockedAnd(&v, 3), 7);
  EXPECT_EQ(v, 3);

  // A value above 32 bits shows up any operation that would cut its operand or its result to the
  // low half.
  LONG64 w = LONG64(1) << 40;
  EXPECT_EQ(InterlockedIncrement64(&w), (LONG64(1) << 40) + 1);
  EXPECT_EQ(InterlockedExchangeAdd64(&w, -1), (LONG64(1) << 40) + 1);
  // The increment and the added -1 cancel out, so the value is 2^40 again, matches the comparand
  // and becomes 0.
  EXPECT_EQ(InterlockedCompareExchange64(&w, 0, LONG64(1) << 40), LONG64(1) << 40);
  EXPECT_EQ(w, 0);

  int a = 0, b = 0;
  PVOID p = &a;
  EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
  // The pointer holds the address of b since the exchange above, so the comparison matches and
  // puts back the address of a.
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &b), &b);
  EXPECT_EQ(p, &a);

  LONG shared = 0;
  Task task{[&]() -> DWORD {
    // Two threads add 50000 each without a lock, so a single lost update would leave the sum under
    // 100000.
    for (int i = 0; i < 50000; ++i) InterlockedIncrement(&shared);
    return 0;
  }};
  HANDLE t1 = Start(&task), t2 = Start(&task);
  HANDLE both[] = {t1, t2};
  ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(shared, 100000);
  CloseHandle(t1);
  CloseHandle(t2);
}

TEST(Threads, ExitCodesIdsAndSuspendedStart) {
  // Keeps the thread alive while its handle is checked for the running state; without it the
  // thread could end before STILL_ACTIVE is read.
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> idInside{0};
  Task returns{[&]() -> DWORD {
    idInside = GetCurrentThreadId();
    WaitForSingleObject(gate, INFINITE);
    return 42;
  }};
  DWORD id = 0;
  HANDLE t = Start(&returns, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, DWORD(STILL_ACTIVE));
  // A zero time-out only asks for the state: the handle of a running thread is not signalled.
  EXPECT_EQ(WaitForSingleObject(t, 0), DWORD(WAIT_TIMEOUT));
  SetEvent(gate);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  // Compared only after the wait for the thread, when its store of the id is sure to have
  // happened.
  EXPECT_EQ(idInside.load(), id);
  EXPECT_EQ(GetThreadId(t), id);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0) << "a finished thread stays signalled";
  EXPECT_TRUE(CloseHandle(t));

  // ExitThread ends the thread with its code and runs the destructors on the way out.
  std::atomic<bool> unwound{false};
  struct SetOnDestroy {
    std::atomic<bool>* flag;
    ~SetOnDestroy() { *flag = true; }
  };
  Task exits{[&]() -> DWORD {
    SetOnDestroy guard{&unwound};
    // ExitThread does not return, which is why this lambda has no return statement; only the
    // guard's destructor sets the flag.
    ExitThread(7);
  }};
  t = Start(&exits);
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(unwound);
  CloseHandle(t);

  // A suspended thread runs nothing until it is resumed.
  std::atomic<bool> ran{false};
  Task marks{[&]() -> DWORD {
    ran = true;
    return 3;
  }};
  t = Start(&marks, CREATE_SUSPENDED);
  ASSERT_NE(t, nullptr);
  Grace();
  EXPECT_FALSE(ran);
  // ResumeThread returns the suspend count from before the call: 1 for a thread created suspended,
  // and 0 further down, where the thread has already finished.
  EXPECT_EQ(ResumeThread(t), 1u);
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(ResumeThread(t), 0u);
  CloseHandle(t);
  CloseHandle(gate);

  EXPECT_EQ(GetCurrentProcessId(), DWORD(getpid()));
  // A thread that asks for its own exit code is still running, so it gets STILL_ACTIVE.
  ASSERT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
  EXPECT_EQ(code, DWORD(STILL_ACTIVE));
}

TEST(Threads, ClosingTheHandleEarlyIsSafe) {
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> done{false};
  Task task{[&]() -> DWORD {
    WaitForSingleObject(gate, INFINITE);
    done = true;
    return 0;
  }};
  HANDLE t = Start(&task);
  // Closes the only handle while the thread is blocked on the gate, or about to be; the thread
  // must go on without it.
  EXPECT_TRUE(CloseHandle(t));
  EXPECT_FALSE(CloseHandle(t));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  SetEvent(gate);
  // With the handle gone there is nothing left to wait on, so the thread's end is seen through the
  // flag it sets.
  EXPECT_TRUE(Eventually([&] { return done.load(); }));
  CloseHandle(gate);
}

TEST(Events, AutoResetReleasesOneWaiterManualResetReleasesAll) {
  for (BOOL manual : {FALSE, TRUE}) {
    SCOPED_TRACE(manual ? "manual reset" : "auto reset");
    HANDLE event = CreateEventW(nullptr, manual, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    std::atomic<int> woken{0};
    Task waiter{[&]() -> DWORD {
      DWORD r = WaitForSingleObject(event, INFINITE);
      // Counted after the wait has returned, so the number tells how many threads the event let
      // through.
      ++woken;
      return r;
    }};
    HANDLE threads[3];
    for (HANDLE& t : threads) t = Start(&waiter);
    // Gives the three threads time to reach their wait, so that the zero below means blocked
    // rather than not yet started.
    Grace();
    EXPECT_EQ(woken, 0);
    ASSERT_TRUE(SetEvent(event));
    if (manual) {
      EXPECT_TRUE(Eventually([&] { return woken == 3; }));
      EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "stays signalled";
      ASSERT_TRUE(ResetEvent(event));
      EXPECT_EQ(WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT));
    } else {
      // Each release is awaited before the next set, as two sets with no wait finished between
      // them would let only one thread through.
      EXPECT_TRUE(Eventually([&] { return woken == 1; }));
      Grace();
      EXPECT_EQ(woken, 1) << "one set releases one waiter";
      EXPECT_EQ(WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT)) << "and resets the event";
      // Setting a signalled event again does nothing: release the others one by one.
      SetEvent(event);
      EXPECT_TRUE(Eventually([&] { return woken == 2; }));
      SetEvent(event);
      EXPECT_TRUE(Eventually([&] { return woken == 3; }));
    }
    ASSERT_EQ(WaitForMultipleObjects(3, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    for (HANDLE t : threads) {
      DWORD code;
      // The exit code is the result of the thread's wait, which shows it ended by the signal and
      // not by an error.
      GetExitCodeThread(t, &code);
      EXPECT_EQ(code, WAIT_OBJECT_0);
      CloseHandle(t);
    }
    CloseHandle(event);
  }

  HANDLE initiallySet = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  // The first wait takes the initial signal and resets the event, so the second finds nothing.
  EXPECT_EQ(WaitForSingleObject(initiallySet, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(initiallySet, 0), DWORD(WAIT_TIMEOUT));
  CloseHandle(initiallySet);
}

TEST(WaitForMultipleObjects, AnyGivesTheLowestSignalledIndex) {
  HANDLE events[3];
  for (HANDLE& e : events) e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Set in the order 2, 1 to show that the index decides and not the time of the signal. The first
  // wait returns 1 and resets just that event, the second returns 2, and the third times out.
  SetEvent(events[2]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), DWORD(WAIT_TIMEOUT));
  for (HANDLE e : events) CloseHandle(e);
}

TEST(WaitForMultipleObjects, AllTakesEverythingOrNothing) {
  HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                      CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  SetEvent(events[0]);
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0)
      << "a wait for all that failed must not consume the auto-reset event it could take";

  // The single wait above used up the signal, so the first event has to be set again.
  SetEvent(events[0]);
  std::atomic<DWORD> result{WAIT_FAILED};
  // Stores the wait's result and returns it as the exit code; until the wait ends, the variable
  // keeps its initial WAIT_FAILED, which the check below takes as still waiting.
  Task waiter{[&]() -> DWORD { return result = WaitForMultipleObjects(2, events, TRUE, INFINITE); }};
  HANDLE t = Start(&waiter);
  Grace();
  EXPECT_EQ(result, WAIT_FAILED) << "still waiting for the second";
  SetEvent(events[1]);
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(result, WAIT_OBJECT_0);
  // Waiting for any would succeed if even one event were still set, so the time-out shows that
  // both were reset.
  EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), DWORD(WAIT_TIMEOUT)) << "both taken";
  CloseHandle(t);
  for (HANDLE e : events) CloseHandle(e);
}

TEST(WaitForMultipleObjects, RefusesBadArguments) {
  // Manual reset and set from the start, so waits on it succeed and do not use it up; a failure in
  // the cases below then comes from the arguments and not from the state of the event.
  HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
  std::vector<HANDLE> distinct;
  // A full set of 64 different events, since a wait for all refuses the same object twice and the
  // limit itself must be tested as allowed.
  for (int i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) distinct.push_back(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  HANDLE twice[] = {e, e};
  // A real handle value, but that of a heap, which cannot be waited on.
  HANDLE heapHandle = GetProcessHeap();
  struct Case {
    const char* what;
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  } cases[] = {
      {"no handles", 0, &e, FALSE, ERROR_INVALID_PARAMETER},
      {"more than 64", DWORD(many.size()), many.data(), FALSE, ERROR_INVALID_PARAMETER},
      {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {"one object twice in a wait for all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
      {"not a kernel handle", 1, &heapHandle, FALSE, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case so that an error left by the one before cannot pass for this one.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0) << "allowed in a wait for any";
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, distinct.data(), TRUE, 0), WAIT_OBJECT_0);
  CloseHandle(e);
  for (HANDLE h : distinct) CloseHandle(h);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED) << "a closed handle";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(Mutexes, RecursiveOwnershipAndAbandonment) {
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  // The mutex was created owned by this thread, so this wait makes the depth two and two releases
  // are due.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "the owner re-enters";

  std::atomic<DWORD> seen{0};
  std::atomic<BOOL> released{TRUE};
  Task other{[&]() -> DWORD {
    seen = WaitForSingleObject(m, 0);
    released = ReleaseMutex(m);
    // The last error belongs to the thread, so it is read right after the failed release and
    // carried out as the exit code; the main thread could not see it.
    return GetLastError();
  }};
  HANDLE t = Start(&other);
  WaitForSingleObject(t, INFINITE);
  DWORD code;
  GetExitCodeThread(t, &code);
  CloseHandle(t);
  EXPECT_EQ(seen, DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(released, FALSE);
  EXPECT_EQ(code, DWORD(ERROR_NOT_OWNER));

  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m)) << "released as often as taken";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));

  // A thread that ends while owning the mutex abandons it; the next taker is told, once.
  Task dies{[&]() -> DWORD { return WaitForSingleObject(m, INFINITE); }};
  t = Start(&dies);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  // An abandoned result still grants ownership, so it must be released like a normal one. The mark
  // is gone after that, and the next wait gives plain WAIT_OBJECT_0.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));

  t = Start(&dies);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE both[] = {e, m};
  // In a wait for all, the abandoned mutex is reported by its place in the array: the event at 0
  // is set and the mutex stands at 1, hence WAIT_ABANDONED_0 + 1.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(e);
  CloseHandle(m);
}

TEST(RealClock, TimedWaitsEndAndTimeMoves) {
  // The clock mode is shared by the whole process, so this test relies on the manual clock fixture
  // switching back after each of its tests.
  ASSERT_FALSE(ZrkvIsManualClock());
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ULONGLONG before = GetTickCount64();
  EXPECT_EQ(WaitForSingleObject(e, 20), DWORD(WAIT_TIMEOUT));
  EXPECT_GE(GetTickCount64(), before);
  Sleep(1);
  EXPECT_EQ(SleepEx(0, TRUE), 0u);
  CloseHandle(e);

  LARGE_INTEGER frequency, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  // Ten million ticks a second makes one tick 100 ns, the same unit as FILETIME; the manual clock
  // test relies on this when it compares both by one factor.
  EXPECT_EQ(frequency.QuadPart, 10000000);
  ASSERT_TRUE(QueryPerformanceCounter(&a));
  ASSERT_TRUE(QueryPerformanceCounter(&b));
  EXPECT_LE(a.QuadPart, b.QuadPart);

  // The wall clock is the host's: compare with time() to the second.
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULONGLONG now = (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // Takes off the 100 ns units between 1601 and 1970, then turns the rest into seconds at ten
  // million units each.
  ULONGLONG unixSeconds = (now - 116444736000000000ull) / 10000000;
  // The difference is signed, as either reading may be ahead; two seconds allow for rounding and
  // for the moment between the two reads.
  EXPECT_LE(ULONGLONG(llabs(LONGLONG(unixSeconds) - LONGLONG(time(nullptr)))), 2u);
}

// Starts each test at tick 1000 and goes back to the real clock afterwards, even if an ASSERT left
// the test early. The usual order in a test is to start threads, wait until Asleep confirms them,
// then advance the clock.
class ManualClock : public testing::Test {
 protected:
  void SetUp() override {
    ZrkvUseManualClock(1000);
    // Timed waits already pending elsewhere in the process are taken as the zero point, so only
    // the test's own threads count.
    baseline_ = ZrkvTimedWaiterCount();
  }
  void TearDown() override { ZrkvUseRealClock(); }
  // Waits (in real time) until n threads of this test are asleep in timed waits.
  bool Asleep(DWORD n) const {
    // Must hold before the clock is advanced: a thread that began its wait after the advance would
    // count its time-out from the later time and stay asleep.
    return Eventually([this, n] { return ZrkvTimedWaiterCount() == baseline_ + n; });
  }
  DWORD baseline_ = 0;
};

TEST_F(ManualClock, TimeStandsStillUntilAdvanced) {
  EXPECT_EQ(GetTickCount64(), 1000u);
  FILETIME t0, t1;
  GetSystemTimeAsFileTime(&t0);
  LARGE_INTEGER c0, c1;
  QueryPerformanceCounter(&c0);
  Grace();
  EXPECT_EQ(GetTickCount(), 1000u);
  ZrkvAdvanceClock(250);
  EXPECT_EQ(GetTickCount64(), 1250u);
  GetSystemTimeAsFileTime(&t1);
  QueryPerformanceCounter(&c1);
  ULONGLONG a = (ULONGLONG(t0.dwHighDateTime) << 32) | t0.dwLowDateTime;
  ULONGLONG b = (ULONGLONG(t1.dwHighDateTime) << 32) | t1.dwLowDateTime;
  // One millisecond is 10000 units of 100 ns, so 250 ms move the file time and the performance
  // counter by 2500000 alike.
  EXPECT_EQ(b - a, 250u * 10000);
  EXPECT_EQ(c1.QuadPart - c0.QuadPart, 250 * 10000);

  // GetTickCount is the low 32 bits and wraps, as on Windows after 49.7 days.
  ZrkvUseManualClock(0xFFFFFFF0ull);
  // 0xFFFFFFF0 + 0x20 is 0x100000010; the 64-bit count keeps the carry, the 32-bit one keeps 0x10.
  ZrkvAdvanceClock(0x20);
  EXPECT_EQ(GetTickCount(), 0x10u);
  EXPECT_EQ(GetTickCount64(), 0x100000010ull);

  // The third field is the day of the week, so this is 29 February 2024, one millisecond before
  // midnight. Advancing by 1 carries through every smaller field into 1 March, over the end of a
  // leap month.
  SYSTEMTIME st = {2024, 2, 0, 29, 23, 59, 59, 999};
  FILETIME pinned;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &pinned));
  ZrkvSetManualSystemTime(&pinned);
  ZrkvAdvanceClock(1);
  SYSTEMTIME now;
  GetSystemTime(&now);
  EXPECT_EQ(now.wYear, 2024);
  EXPECT_EQ(now.wMonth, 3);
  EXPECT_EQ(now.wDay, 1);
  EXPECT_EQ(now.wHour, 0);
  EXPECT_EQ(now.wMilliseconds, 0);
  GetLocalTime(&now);
  EXPECT_EQ(now.wDay, 1) << "local time is UTC";
}

TEST_F(ManualClock, SleepEndsOnlyWhenTheClockHasMovedFarEnough) {
  std::atomic<bool> awake{false};
  Task sleeper{[&]() -> DWORD {
    Sleep(120000);
    awake = true;
    return 0;
  }};
  HANDLE t = Start(&sleeper);
  ASSERT_TRUE(Asleep(1));
  Grace();
  EXPECT_FALSE(awake) << "no advance, no wake";
  ZrkvAdvanceClock(60000);
  // Together the two advances make 119999 ms of the 120000 asked for, so a sleeper that started
  // its time-out afresh at each advance, or woke at the first, would be caught.
  ZrkvAdvanceClock(59999);
  Grace();
  EXPECT_FALSE(awake) << "one millisecond short";
  ZrkvAdvanceClock(1);
  // An infinite wait does not depend on the clock, so it can be used to join a thread while time
  // stands still.
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(awake);
  // The sleeper has left the count of timed waiters, so a later Asleep starts from the right
  // number.
  EXPECT_EQ(ZrkvTimedWaiterCount(), baseline_);
  CloseHandle(t);
}

TEST_F(ManualClock, TimedWaitsTimeOutOnAdvanceAndEndEarlyOnSignal) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE other = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> single{WAIT_FAILED}, multiple{WAIT_FAILED};
  Task waitsOne{[&]() -> DWORD { return single = WaitForSingleObject(e, 120000); }};
  HANDLE pair[] = {e, other};
  Task waitsAll{[&]() -> DWORD { return multiple = WaitForMultipleObjects(2, pair, TRUE, 5000); }};
  HANDLE t1 = Start(&waitsOne);
  HANDLE t2 = Start(&waitsAll);
  ASSERT_TRUE(Asleep(2));

  // Brings the clock to 6000, just where the wait of 5000 ms begun at 1000 runs out.
  ZrkvAdvanceClock(5000);
  ASSERT_EQ(WaitForSingleObject(t2, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(multiple, DWORD(WAIT_TIMEOUT));
  Grace();
  EXPECT_EQ(single, WAIT_FAILED) << "115 s are left of its time-out";

  SetEvent(e);
  ASSERT_EQ(WaitForSingleObject(t1, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(single, WAIT_OBJECT_0);
  EXPECT_EQ(GetTickCount64(), 6000u) << "a signal does not move the clock";

  // A zero time-out never waits, whatever the clock.
  EXPECT_EQ(WaitForSingleObject(e, 0), DWORD(WAIT_TIMEOUT));
  CloseHandle(t1);
  CloseHandle(t2);
  CloseHandle(e);
  CloseHandle(other);
}

TEST_F(ManualClock, SwitchingBackToTheRealClockEndsPendingWaits) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> result{WAIT_FAILED};
  Task waiter{[&]() -> DWORD { return result = WaitForSingleObject(e, 10); }};
  HANDLE t = Start(&waiter);
  // Makes sure the wait began under the manual clock; otherwise it would run in real time from the
  // start and the switch would go untested.
  ASSERT_TRUE(Asleep(1));
  ZrkvUseRealClock();  // what is left (10 ms) now runs in real time
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(result, DWORD(WAIT_TIMEOUT));
  CloseHandle(t);
  CloseHandle(e);
}

TEST(TimeConversion, SystemTimeAndFileTimeRoundTrip) {
  // The day of the week in the input stays 0, and the expected one stands apart, counted from
  // Sunday as 0. The rows include the zero of file time, the Unix epoch, a leap day in a century
  // year, the second after a signed 32-bit Unix time runs out, and the last millisecond of year
  // 30827.
  struct Case {
    SYSTEMTIME st;
    ULONGLONG fileTime;
    WORD dayOfWeek;
  } cases[] = {
      {{1601, 1, 0, 1, 0, 0, 0, 0}, 0, 1},
      {{1970, 1, 0, 1, 0, 0, 0, 0}, 116444736000000000ull, 4},
      {{2000, 2, 0, 29, 12, 34, 56, 789}, 125963012967890000ull, 2},
      {{2038, 1, 0, 19, 3, 14, 8, 0}, 137919572480000000ull, 2},
      {{30827, 12, 0, 31, 23, 59, 59, 999}, 0x7FFF35F4F06C58F0ull, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.st.wYear);
    FILETIME ft;
    SYSTEMTIME in = c.st;
    // 6 is not the expected day in any row, so a conversion that merely passed it on would fail
    // the check below.
    in.wDayOfWeek = 6;  // ignored
    ASSERT_TRUE(SystemTimeToFileTime(&in, &ft));
    EXPECT_EQ((ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.fileTime);
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wMinute, c.st.wMinute);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
    FILETIME local;
    ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &local));
    // Local time equals UTC here, so the conversion must leave the value as it is.
    EXPECT_EQ(CompareFileTime(&ft, &local), 0);
  }
}

TEST(TimeConversion, RefusesImpossibleTimes) {
  // Each entry breaks one rule: 2001 is no leap year, nor is 1900, divisible by 100 but not by
  // 400; the others have a month, day, hour, minute, second or millisecond just out of range, or a
  // date one day before 1601 begins.
  SYSTEMTIME bad[] = {
      {2001, 2, 0, 29, 0, 0, 0, 0},  {1900, 2, 0, 29, 0, 0, 0, 0}, {2024, 13, 0, 1, 0, 0, 0, 0},
      {2024, 0, 0, 1, 0, 0, 0, 0},   {2024, 4, 0, 31, 0, 0, 0, 0}, {2024, 1, 0, 1, 24, 0, 0, 0},
      {2024, 1, 0, 1, 0, 60, 0, 0},  {2024, 1, 0, 1, 0, 0, 60, 0}, {2024, 1, 0, 1, 0, 0, 0, 1000},
      {1600, 12, 0, 31, 0, 0, 0, 0}, {2024, 1, 0, 0, 0, 0, 0, 0},
  };
  for (const SYSTEMTIME& st : bad) {
    SCOPED_TRACE(testing::Message() << st.wYear << "-" << st.wMonth << "-" << st.wDay << " "
                                    << st.wHour << ":" << st.wMinute << ":" << st.wSecond);
    FILETIME ft = {1, 2};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  // The high half has only its top bit set, which makes 2^63, the first value too large for a
  // signed 64-bit time.
  FILETIME tooLate = {0, 0x80000000u};
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &st));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  // The values are 0x1FFFFFFFF and 0x200000000, one apart. The low halves alone would give the
  // opposite order, so the comparison has to go by the high half first.
  FILETIME a = {0xFFFFFFFFu, 1}, b = {0, 2};
  EXPECT_EQ(CompareFileTime(&a, &b), -1);
  EXPECT_EQ(CompareFileTime(&b, &a), 1);
}

}  // namespace
