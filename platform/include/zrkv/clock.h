// Test hooks of the one clock.
//
// Every Sleep, time-out and time query of the layer reads one clock. By default it is the host's
// monotonic clock (tick counts, time-outs) and its wall clock (system time). A test may install a
// manual clock instead: then time stands still until the test advances it, Sleep(n) and a wait
// with a time-out of n ms return only once the clock has been advanced by n ms, and advancing it
// wakes them at once — so a two-minute time-out is tested in milliseconds.
#pragma once
#include <windows.h>

ZRKV_BEGIN_API

// Installs the manual clock with GetTickCount64() == startTickMs. The system time continues from
// the real time of the switch unless set with ZrkvSetManualSystemTime.
void ZrkvUseManualClock(ULONGLONG startTickMs);
// Moves the manual clock (tick count and system time) forward and wakes the waits and sleeps that
// are due. Ignored under the real clock.
void ZrkvAdvanceClock(ULONGLONG milliseconds);
// Sets the manual clock's system time. Ignored under the real clock.
void ZrkvSetManualSystemTime(const FILETIME* systemTime);
// Goes back to the real clocks. Waits in progress keep what is left of their time-outs.
void ZrkvUseRealClock(void);
// TRUE while the manual clock is installed.
BOOL ZrkvIsManualClock(void);
// The number of threads blocked right now in a Sleep or a wait with a finite time-out, so that a
// test can advance the clock once they are all asleep. Under the manual clock a waiter whose
// time-out the clock has reached counts no more: it is waking, not asleep.
DWORD ZrkvTimedWaiterCount(void);

ZRKV_END_API
