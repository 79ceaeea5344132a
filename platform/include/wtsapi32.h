// Terminal services: the session list, the session queries and the message to a session's
// desktop. The module (WTSAPI32.DLL) is found at run time; these are its records and entry types.
#pragma once
#include <windows.h>

// Null is the hServer value for the local machine. A caller enumerates sessions, passes a
// SessionId on to the query or the message, and gives each returned buffer back through
// WTSFreeMemory.
#define WTS_CURRENT_SERVER_HANDLE ((HANDLE)NULL)

// The values cross the DLL boundary as plain numbers counted from 0 (WTSActive 0, WTSDisconnected
// 4, WTSInit 9), so the order must stay as it is.
typedef enum _WTS_CONNECTSTATE_CLASS {
  WTSActive,
  WTSConnected,
  WTSConnectQuery,
  WTSShadow,
  WTSDisconnected,
  WTSIdle,
  WTSListen,
  WTSReset,
  WTSDown,
  WTSInit
} WTS_CONNECTSTATE_CLASS;

// Numbered by position like the states: WTSSessionId is 4, WTSUserName 5. Inserting or moving an
// entry would make the DLL answer a different question.
typedef enum _WTS_INFO_CLASS {
  WTSInitialProgram,
  WTSApplicationName,
  WTSWorkingDirectory,
  WTSOEMId,
  WTSSessionId,
  WTSUserName,
  WTSWinStationName,
  WTSDomainName,
  WTSConnectState
} WTS_INFO_CLASS;

typedef struct _WTS_SESSION_INFOW {
  DWORD SessionId;
  LPWSTR pWinStationName;
  WTS_CONNECTSTATE_CLASS State;
} WTS_SESSION_INFOW, *PWTS_SESSION_INFOW;
// On a 64-bit build: 4 bytes of ID, 4 of padding, an 8-byte pointer, 4 of state and 4 of tail
// padding. The DLL fills an array of these, so another size would misplace each record after the
// first.
static_assert(sizeof(WTS_SESSION_INFOW) == 24, "WTS_SESSION_INFOW layout");

typedef BOOL(WINAPI* PFN_WTSEnumerateSessionsW)(HANDLE hServer, DWORD Reserved, DWORD Version,
                                                 PWTS_SESSION_INFOW* ppSessionInfo, DWORD* pCount);
// The buffer is typed as a string, but WTSSessionId and WTSConnectState return a number in it.
// pBytesReturned counts bytes, not characters.
typedef BOOL(WINAPI* PFN_WTSQuerySessionInformationW)(HANDLE hServer, DWORD SessionId, WTS_INFO_CLASS WTSInfoClass,
                                                       LPWSTR* ppBuffer, DWORD* pBytesReturned);
// Both lengths are in bytes, so a title of 5 characters has TitleLength 10.
typedef BOOL(WINAPI* PFN_WTSSendMessageW)(HANDLE hServer, DWORD SessionId, LPWSTR pTitle, DWORD TitleLength,
                                           LPWSTR pMessage, DWORD MessageLength, DWORD Style, DWORD Timeout,
                                           DWORD* pResponse, BOOL bWait);
typedef void(WINAPI* PFN_WTSFreeMemory)(PVOID pMemory);

// The entry points themselves (WTSAPI32.DLL; callers bind them at run time).
BOOL WINAPI WTSEnumerateSessionsW(HANDLE hServer, DWORD Reserved, DWORD Version, PWTS_SESSION_INFOW* ppSessionInfo,
                                  DWORD* pCount);
BOOL WINAPI WTSQuerySessionInformationW(HANDLE hServer, DWORD SessionId, WTS_INFO_CLASS WTSInfoClass,
                                        LPWSTR* ppBuffer, DWORD* pBytesReturned);
BOOL WINAPI WTSSendMessageW(HANDLE hServer, DWORD SessionId, LPWSTR pTitle, DWORD TitleLength, LPWSTR pMessage,
                            DWORD MessageLength, DWORD Style, DWORD Timeout, DWORD* pResponse, BOOL bWait);
void WINAPI WTSFreeMemory(PVOID pMemory);
