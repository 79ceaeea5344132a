// The spooler's monitor interface: the table of functions through which the spooler drives a
// port monitor, and through which a language monitor, stacked on top, drives the port monitor
// below it (its OpenPortEx receives a copy of the port monitor's table).
#pragma once
#include <windows.h>
#include <winspool.h>

// The position of an entry is the contract between separately built modules. Inserting, removing
// or reordering a pointer would make the other side call the wrong function. There is no instance
// argument here, which is the main difference from MONITOR2.
typedef struct _MONITOR {
  // The needed byte count and the number of records come back separately, so a caller whose buffer
  // was too small can allocate pcbNeeded bytes and ask again.
  BOOL(WINAPI* pfnEnumPorts)(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf,
                             LPDWORD pcbNeeded, LPDWORD pcReturned);
  // The handle stored through pHandle is the hPort of the document, read, write and close entries
  // below, and pfnClosePort ends its life.
  BOOL(WINAPI* pfnOpenPort)(LPWSTR pName, PHANDLE pHandle);
  // The open call for a language monitor: pMonitor carries the table of the port monitor beneath
  // it, which it needs for passing data down.
  BOOL(WINAPI* pfnOpenPortEx)(LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle,
                              struct _MONITOR* pMonitor);
  // pDocInfo is an untyped byte pointer; Level tells which DOC_INFO record it points to, so read
  // Level before casting.
  BOOL(WINAPI* pfnStartDocPort)(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level,
                                LPBYTE pDocInfo);
  // The count in pcbWritten is separate from the BOOL result, so a caller can see how much of
  // cbBuf was taken and continue from there.
  BOOL(WINAPI* pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
  BOOL(WINAPI* pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
  BOOL(WINAPI* pfnEndDocPort)(HANDLE hPort);
  BOOL(WINAPI* pfnClosePort)(HANDLE hPort);
  BOOL(WINAPI* pfnAddPort)(LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
  BOOL(WINAPI* pfnAddPortEx)(LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
  BOOL(WINAPI* pfnConfigurePort)(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
  BOOL(WINAPI* pfnDeletePort)(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
  // The buffers are typed as wide strings, but their sizes are byte counts: a buffer of 10 WCHARs
  // is passed as 20.
  BOOL(WINAPI* pfnGetPrinterDataFromPort)(HANDLE hPort, DWORD ControlID, LPWSTR pValueName,
                                          LPWSTR lpInBuffer, DWORD cbInBuffer,
                                          LPWSTR lpOutBuffer, DWORD cbOutBuffer,
                                          LPDWORD lpcbReturned);
  BOOL(WINAPI* pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
  // Opens the channel for port administration. The handle it yields is the hXcv of the two entries
  // after it and is not interchangeable with an hPort.
  BOOL(WINAPI* pfnXcvOpenPort)(LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv);
  // Returns a Win32 error code, where 0 is success, unlike the BOOL entries around it; testing it
  // like a BOOL would invert the outcome.
  DWORD(WINAPI* pfnXcvDataPort)(HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData,
                                DWORD cbInputData, PBYTE pOutputData, DWORD cbOutputData,
                                PDWORD pcbOutputNeeded);
  BOOL(WINAPI* pfnXcvClosePort)(HANDLE hXcv);
} MONITOR, *LPMONITOR;

// Catches an added or dropped entry at compile time: 17 pointers of 8 bytes make 136 bytes.
static_assert(sizeof(MONITOR) == 17 * sizeof(void*), "MONITOR is a table of 17 entry points");
// A swap of entries would leave the total size unchanged, so this also pins one slot: twelve
// entries precede it.
static_assert(offsetof(MONITOR, pfnGetPrinterDataFromPort) == 12 * sizeof(void*));

// A port monitor's table as its first-generation entry point returns it.
typedef struct _MONITOREX {
  // Four bytes of padding follow, because Monitor starts with a pointer; that is the 8 in the size
  // check below.
  DWORD dwMonitorSize;
  MONITOR Monitor;
} MONITOREX, *LPMONITOREX;

static_assert(sizeof(MONITOREX) == 8 + sizeof(MONITOR), "MONITOREX layout");

// ---- The second-generation interface: a monitor instance handle and a registry through the
// spooler ----

typedef HANDLE HKEYMONITOR;
// These types are only named here. Code can pass the pointers along, but needs the full
// definitions before it can look inside.
typedef struct _BIDI_REQUEST_CONTAINER* PBIDI_REQUEST_CONTAINER;
typedef struct _BIDI_RESPONSE_CONTAINER* PBIDI_RESPONSE_CONTAINER;
typedef struct _POWERBROADCAST_SETTING POWERBROADCAST_SETTING;

// The registry functions a monitor uses for its own keys, relative to hckRegistryRoot.
typedef struct _MONITORREG {
  // Followed by padding up to the first pointer, so the ten functions start at offset 8 and the
  // record is 88 bytes.
  DWORD cbSize;
  // Each function in this table ends with the hSpooler argument, which a monitor takes from its
  // MONITORINIT, and returns a LONG status in the style of the registry API, with 0 for success.
  LONG(WINAPI* fpCreateKey)(HANDLE hcKey, LPCWSTR pszSubKey, DWORD dwOptions, REGSAM samDesired,
                            PSECURITY_ATTRIBUTES pSecurityAttributes, PHANDLE phckResult,
                            PDWORD pdwDisposition, HANDLE hSpooler);
  LONG(WINAPI* fpOpenKey)(HANDLE hcKey, LPCWSTR pszSubKey, REGSAM samDesired, PHANDLE phkResult,
                          HANDLE hSpooler);
  LONG(WINAPI* fpCloseKey)(HANDLE hcKey, HANDLE hSpooler);
  LONG(WINAPI* fpDeleteKey)(HANDLE hcKey, LPCWSTR pszSubKey, HANDLE hSpooler);
  LONG(WINAPI* fpEnumKey)(HANDLE hcKey, DWORD dwIndex, LPWSTR pszName, PDWORD pcchName,
                          PFILETIME pftLastWriteTime, HANDLE hSpooler);
  LONG(WINAPI* fpQueryInfoKey)(HANDLE hcKey, PDWORD pcSubKeys, PDWORD pcbKey, PDWORD pcValues,
                               PDWORD pcbValue, PDWORD pcbData, PDWORD pcbSecurityDescriptor,
                               PFILETIME pftLastWriteTime, HANDLE hSpooler);
  LONG(WINAPI* fpSetValue)(HANDLE hcKey, LPCWSTR pszValue, DWORD dwType, const BYTE* pData,
                           DWORD cbData, HANDLE hSpooler);
  LONG(WINAPI* fpDeleteValue)(HANDLE hcKey, LPCWSTR pszValue, HANDLE hSpooler);
  LONG(WINAPI* fpEnumValue)(HANDLE hcKey, DWORD dwIndex, LPWSTR pszValue, PDWORD pcbValue,
                            PDWORD pType, PBYTE pData, PDWORD pcbData, HANDLE hSpooler);
  LONG(WINAPI* fpQueryValue)(HANDLE hcKey, LPCWSTR pszValue, PDWORD pType, PBYTE pData,
                             PDWORD pcbData, HANDLE hSpooler);
} MONITORREG, *PMONITORREG;

typedef struct _MONITORINIT {
  // The two four-byte members, this one and bLocal, are each padded to 8 so that the pointer after
  // them is aligned; six slots of 8 give the asserted 48 bytes.
  DWORD cbSize;
  HANDLE hSpooler;
  HKEYMONITOR hckRegistryRoot;
  // Call these functions with hckRegistryRoot, or a key opened beneath it, as hcKey and with
  // hSpooler from this same record.
  PMONITORREG pMonitorReg;
  BOOL bLocal;
  LPCWSTR pszServerName;
} MONITORINIT, *PMONITORINIT;

// Entries that concern the monitor as a whole take hMonitor, the instance handle returned at
// initialization. Entries that work on an open port or Xcv session take that handle instead. This
// lets one module serve several instances without global state.
typedef struct _MONITOR2 {
  // Tells the reader how long the table is, so an entry near the end should be used only when
  // cbSize reaches past it; a shorter table has no such slot.
  DWORD cbSize;
  BOOL(WINAPI* pfnEnumPorts)(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE pPorts,
                             DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
  BOOL(WINAPI* pfnOpenPort)(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle);
  // Two instances meet here: hMonitor is the language monitor's own, and hMonitorPort belongs to
  // the port monitor whose table is pMonitor2. Calls made through pMonitor2 that want an instance
  // need hMonitorPort.
  BOOL(WINAPI* pfnOpenPortEx)(HANDLE hMonitor, HANDLE hMonitorPort, LPWSTR pPortName,
                              LPWSTR pPrinterName, PHANDLE pHandle, struct _MONITOR2* pMonitor2);
  BOOL(WINAPI* pfnStartDocPort)(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level,
                                LPBYTE pDocInfo);
  BOOL(WINAPI* pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
  BOOL(WINAPI* pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
  BOOL(WINAPI* pfnEndDocPort)(HANDLE hPort);
  BOOL(WINAPI* pfnClosePort)(HANDLE hPort);
  BOOL(WINAPI* pfnAddPort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
  BOOL(WINAPI* pfnAddPortEx)(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE lpBuffer,
                             LPWSTR lpMonitorName);
  BOOL(WINAPI* pfnConfigurePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
  BOOL(WINAPI* pfnDeletePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
  BOOL(WINAPI* pfnGetPrinterDataFromPort)(HANDLE hPort, DWORD ControlID, LPWSTR pValueName,
                                          LPWSTR lpInBuffer, DWORD cbInBuffer,
                                          LPWSTR lpOutBuffer, DWORD cbOutBuffer,
                                          LPDWORD lpcbReturned);
  BOOL(WINAPI* pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
  BOOL(WINAPI* pfnXcvOpenPort)(HANDLE hMonitor, LPCWSTR pszObject, ACCESS_MASK GrantedAccess,
                               PHANDLE phXcv);
  DWORD(WINAPI* pfnXcvDataPort)(HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData,
                                DWORD cbInputData, PBYTE pOutputData, DWORD cbOutputData,
                                PDWORD pcbOutputNeeded);
  BOOL(WINAPI* pfnXcvClosePort)(HANDLE hXcv);
  // Ends the instance: hMonitor must not be used after this call. It returns nothing, so a failure
  // cannot be reported.
  VOID(WINAPI* pfnShutdown)(HANDLE hMonitor);
  // Also a DWORD error code rather than a BOOL. The response is handed back as a pointer through
  // ppResData, not written into a buffer of the caller's.
  DWORD(WINAPI* pfnSendRecvBidiDataFromPort)(HANDLE hPort, DWORD dwAccessBit, LPCWSTR pAction,
                                             PBIDI_REQUEST_CONTAINER pReqData,
                                             PBIDI_RESPONSE_CONTAINER* ppResData);
  // ppszPorts is an array of cPorts string pointers, not one string with several names in it.
  DWORD(WINAPI* pfnNotifyUsedPorts)(HANDLE hMonitor, DWORD cPorts, PCWSTR* ppszPorts);
  DWORD(WINAPI* pfnNotifyUnusedPorts)(HANDLE hMonitor, DWORD cPorts, PCWSTR* ppszPorts);
  DWORD(WINAPI* pfnPowerEvent)(HANDLE hMonitor, DWORD event, POWERBROADCAST_SETTING* pSettings);
} MONITOR2, *PMONITOR2, *LPMONITOR2;

static_assert(sizeof(MONITORREG) == 8 + 10 * sizeof(void*), "MONITORREG layout");
static_assert(sizeof(MONITORINIT) == 48, "MONITORINIT layout");
static_assert(offsetof(MONITORINIT, pMonitorReg) == 24 && offsetof(MONITORINIT, bLocal) == 32 &&
              offsetof(MONITORINIT, pszServerName) == 40);
// 17 entries match those of MONITOR by name and order, and five more follow from pfnShutdown on: 8
// + 22 * 8 = 184 bytes.
static_assert(sizeof(MONITOR2) == 8 + 22 * sizeof(void*), "MONITOR2 layout");
static_assert(offsetof(MONITOR2, pfnEnumPorts) == 8);
// The same slot number as in MONITOR, moved up by the 8 bytes of cbSize and its padding.
static_assert(offsetof(MONITOR2, pfnGetPrinterDataFromPort) == 8 + 12 * sizeof(void*));
static_assert(offsetof(MONITOR2, pfnShutdown) == 8 + 17 * sizeof(void*));

// The entry points a monitor module exports. A language monitor of the first generation fills
// the spooler's table; one of the second generation returns its own table for an instance.
typedef BOOL(WINAPI* PFN_INITIALIZEMONITOREX)(LPWSTR pRegisterRoot, LPMONITOR pMonitor);
// The returned table belongs to the module, so the caller must keep the module loaded while it
// uses the entries.
typedef LPMONITOREX(WINAPI* PFN_INITIALIZEPRINTMONITOR)(LPWSTR pRegistryRoot);
// Yields two results: the table as return value and, through phMonitor, the instance handle that
// later goes in as hMonitor.
typedef LPMONITOR2(WINAPI* PFN_INITIALIZEPRINTMONITOR2)(PMONITORINIT pMonitorInit, PHANDLE phMonitor);

// ---- Print processors ----

// What the spooler hands a print processor's OpenPrintProcessor for one job.
typedef struct _PRINTPROCESSOROPENDATA {
  PDEVMODEW pDevMode;
  LPWSTR pDatatype;
  LPWSTR pParameters;
  LPWSTR pDocumentName;
  // The one member that is not a pointer. Padding after it keeps pOutputFile aligned, which is why
  // the record still measures seven pointers, 56 bytes.
  DWORD JobId;
  LPWSTR pOutputFile;
  LPWSTR pPrinterName;
} PRINTPROCESSOROPENDATA, *PPRINTPROCESSOROPENDATA, *LPPRINTPROCESSOROPENDATA;

static_assert(sizeof(PRINTPROCESSOROPENDATA) == 7 * sizeof(void*), "PRINTPROCESSOROPENDATA layout");
static_assert(offsetof(PRINTPROCESSOROPENDATA, JobId) == 4 * sizeof(void*));

// The entry points a print processor module exports. The document name handed to
// PrintDocumentOnPrintProcessor is "<printer>, Job <id>": opened with OpenPrinterW it reads the
// job's spooled data (ReadPrinter) and writes to the printer's port (WritePrinter).
typedef BOOL(WINAPI* PFN_ENUMPRINTPROCESSORDATATYPESW)(LPWSTR pName, LPWSTR pPrintProcessorName, DWORD Level,
                                                       LPBYTE pDatatypes, DWORD cbBuf, LPDWORD pcbNeeded,
                                                       LPDWORD pcReturned);
// The handle it returns ties the remaining entry points together: it is passed to print, to
// control and finally to close. The job's settings come in here, since the print call brings just
// a document name.
typedef HANDLE(WINAPI* PFN_OPENPRINTPROCESSOR)(LPWSTR pPrinterName, PPRINTPROCESSOROPENDATA pPrintProcessorOpenData);
typedef BOOL(WINAPI* PFN_PRINTDOCUMENTONPRINTPROCESSOR)(HANDLE hPrintProcessor, LPWSTR pDocumentName);
// Command is a number such as pause, resume or cancel. These matter while a document is being
// printed, so a module has to expect the call during PrintDocumentOnPrintProcessor and guard the
// state that both use.
typedef BOOL(WINAPI* PFN_CONTROLPRINTPROCESSOR)(HANDLE hPrintProcessor, DWORD Command);
typedef BOOL(WINAPI* PFN_CLOSEPRINTPROCESSOR)(HANDLE hPrintProcessor);
