// System time and its conversions. All of it reads the one clock. The host keeps its time zone to
// itself here: local time is UTC, which keeps results the same on every machine that runs the
// tests.
#include <windows.h>

#include "waitable.h"

namespace zrkv {
namespace {

constexpr ULONGLONG kTicksPerMs = 10000;
constexpr ULONGLONG kTicksPerDay = 86400ull * 1000 * kTicksPerMs;
// Days from 1601-01-01 to 1970-01-01.
constexpr LONGLONG kDays1601To1970 = 134774;
// The last moment FileTimeToSystemTime accepts, as on Windows: the signed 64-bit range.
constexpr ULONGLONG kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
  y -= m <= 2;
  LONGLONG era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = unsigned(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + LONGLONG(doe) - 719468;
}

void CivilFromDays(LONGLONG z, LONGLONG* year, unsigned* month, unsigned* day) {
  z += 719468;
  LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = unsigned(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = LONGLONG(yoe) + era * 400 + (*month <= 2);
}

bool IsLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

void ToSystemTime(ULONGLONG fileTime, SYSTEMTIME* st) {
  ULONGLONG days = fileTime / kTicksPerDay;
  ULONGLONG msOfDay = (fileTime % kTicksPerDay) / kTicksPerMs;
  LONGLONG year;
  unsigned month, day;
  CivilFromDays(LONGLONG(days) - kDays1601To1970, &year, &month, &day);
  st->wYear = WORD(year);
  st->wMonth = WORD(month);
  st->wDay = WORD(day);
  st->wDayOfWeek = WORD((days + 1) % 7);  // 1601-01-01 was a Monday
  st->wHour = WORD(msOfDay / 3600000);
  st->wMinute = WORD(msOfDay / 60000 % 60);
  st->wSecond = WORD(msOfDay / 1000 % 60);
  st->wMilliseconds = WORD(msOfDay % 1000);
}

ULONGLONG FromFileTime(const FILETIME* ft) {
  return (ULONGLONG(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
}

void ToFileTime(ULONGLONG value, FILETIME* ft) {
  ft->dwLowDateTime = DWORD(value);
  ft->dwHighDateTime = DWORD(value >> 32);
}

}  // namespace
}  // namespace zrkv

ZRKV_BEGIN_API

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  if (lpSystemTimeAsFileTime) zrkv::ToFileTime(zrkv::ClockFileTime(), lpSystemTimeAsFileTime);
}

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  if (lpSystemTime) zrkv::ToSystemTime(zrkv::ClockFileTime(), lpSystemTime);
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) { GetSystemTime(lpSystemTime); }

// The day of the week is ignored, as on Windows; every other field must name a real moment
// between 1601 and 30827.
BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (!lpSystemTime || !lpFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME& st = *lpSystemTime;
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > zrkv::DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
      st.wSecond > 59 || st.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONGLONG days = zrkv::DaysFromCivil(st.wYear, st.wMonth, st.wDay) + zrkv::kDays1601To1970;
  ULONGLONG ms = ((ULONGLONG(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
  zrkv::ToFileTime(ULONGLONG(days) * zrkv::kTicksPerDay + ms * zrkv::kTicksPerMs, lpFileTime);
  return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime || zrkv::FromFileTime(lpFileTime) > zrkv::kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  zrkv::ToSystemTime(zrkv::FromFileTime(lpFileTime), lpSystemTime);
  return TRUE;
}

// Local time is UTC (see above), so both directions copy.
BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  if (!lpFileTime || !lpLocalFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpLocalFileTime = *lpFileTime;
  return TRUE;
}

BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
  return FileTimeToLocalFileTime(lpLocalFileTime, lpFileTime);
}

LONG WINAPI CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
  ULONGLONG a = zrkv::FromFileTime(lpFileTime1), b = zrkv::FromFileTime(lpFileTime2);
  return a < b ? -1 : a > b ? 1 : 0;
}

ZRKV_END_API
