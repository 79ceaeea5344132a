// The document events of the interface DLL: what it keeps per device context and per document,
// and the services the events use (the print-time job dialog, the warnings, the sensor prompt and
// the escapes to the graphics DLL).
#pragma once
#include <windows.h>
#include <winspool.h>

#include "colour_transforms.h"
#include "devmode.h"
#include "module_api.h"

#define DOC_NAME_CHARS 256
#define DOC_RENAME_ENTRIES 32
// Slots the job table starts with and grows by; above DOC_TABLE_PURGE_LIVE live slots the
// records no call holds are freed.
#define DOC_TABLE_STEP 256
#define DOC_TABLE_PURGE_LIVE 512
// The mark put before a document name while the job-information watermark is off.
#define DOC_WATERMARK_OFF_PREFIX TEXT("WM\x30AA\x30D5/")
// Bit 0 of JobTypeOption: the job's name and PIN are asked for when the document starts.
#define DOC_ASK_AT_PRINT_TIME 0x1u

// DocFlags.
#define DOC_FLAG_STARTED 0x1u
#define DOC_FLAG_DIALOG_AT_START 0x2u
#define DOC_FLAG_DIALOG_AT_RESET 0x4u

// Private escapes the events send.
#define DOC_ESC_SETOSVERSION 10200
#define DOC_ESC_GETJOBID 11023
#define DOC_ESC_CLEARRAWPATTERN 11037
#define DOC_ESC_SETJOBINFOCOMMAND 11060
#define DOC_ESC_SETCUSTOMSIZEUNIT 11100
// The graphics DLL keeps no job-information command beyond this size.
#define DOC_JOB_INFO_COMMAND_LIMIT 0x100000u

typedef struct _DocumentJobRecord {
  DWORD Serial;  // 0: free slot
  LONG RefCount;
  HDC Dc;
  DriverDevmode Devmode;
  DWORD PagesStarted;
  DWORD DialogShown;
  DWORD DialogMode;
  DWORD DocFlags;
  DWORD DialogPending;
  WCHAR DocName[DOC_NAME_CHARS];
  DWORD EscapesOk;
  // The job name as it was before the print-time dialog first ran; the dialog shows it again
  // when it runs once more for the same DC.
  WCHAR SavedJobName[40];
} DocumentJobRecord;

typedef struct _DcSettingsEntry {
  HDC Dc;
  DriverDevmode Devmode;
  struct _DcSettingsEntry* Next;
  HGLOBAL Memory;
} DcSettingsEntry;

typedef struct _DocumentRenameEntry {
  HANDLE Printer;  // 0: free
  HDC Dc;
  DOCINFOW* DocInfo;
  LPCWSTR GivenName;  // the application's own pointer, null included
  LPWSTR PrefixedName;
} DocumentRenameEntry;

// What GetJobInfoCmd is given.
typedef struct _JobInfoRequest {
  char* PrinterName;
  char* CapabilityFile;
  DWORD JobId;
  DWORD PagesPerSide;
  DWORD Reserved;
  DWORD Padding;
} JobInfoRequest;
static_assert(sizeof(JobInfoRequest) == 32, "JobInfoRequest layout");

typedef BOOL(WINAPI* PFN_GetJobInfoCmd)(DWORD reserved, JobInfoRequest* request, char* buffer, DWORD* size);
typedef BOOL(WINAPI* PFN_JobInfoWMK_IsJobInfoWMK_ONW)(LPCWSTR printerName);

// The export GDI calls around every printer DC and document.
ZRKV_EXPORT int WINAPI DrvDocumentEvent(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut,
                                        PVOID pvOut);

// The job table. LookupJobRecord raises ActiveEvents for the call; ReleaseJobCall lowers it.
DocumentJobRecord* LookupJobRecord(HDC hdc, int iEsc, PVOID pvIn);
void ReleaseJobCall(DocumentJobRecord* record);
// The record this thread works on when the table has none for it, cleared for a PRE event.
DocumentJobRecord* SpareJobRecord(void);
// ActiveEvents: calls in progress and PRE events still waiting for their POST.
void RaiseActiveEvents(void);
void LowerActiveEvents(void);
// The slot of a record: zeroed, LiveCount lowered (under the lock).
void FreeJobRecord(DocumentJobRecord* record);
// The slot this thread's open CREATEDCPRE took (the spare when none), forgotten by the call.
DocumentJobRecord* TakeOpenCreateRecord(void);
// A CREATEDCPRE of this thread has raised ActiveEvents for its POST.
void NoteOpenCreateRaise(void);
void FreeDocumentJobTable(void);

DcSettingsEntry* FindDcSettings(HDC hdc);
DcSettingsEntry* AddDcSettings(HDC hdc, const DriverDevmode* devmode);
int RemoveDcSettings(HDC hdc);

// Renames: an entry taken for (printer, DC), given back by UndoDocumentRename (the
// application's name pointer restored) or dropped with DropDocumentRenames (the DOCINFOW is no
// longer the application's to touch).
BOOL AddDocumentRename(HANDLE printer, HDC hdc, DOCINFOW* docInfo, LPCWSTR givenName, LPWSTR prefixedName);
void UndoDocumentRename(HANDLE printer, HDC hdc);
void DropDocumentRenames(HDC hdc);

// Dialogs and messages.
void RunPrintTimeJobDialog(HDC hdc, DriverDevmode* devmode, DWORD mode, WCHAR* savedJobName);
int CheckPcEnvironment(const DriverDevmode* devmode);
void ShowRawDataWarning(HANDLE hPrinter, LPCWSTR modelName);
BOOL GetSpoolDiskFreeMB(DWORD* freeMB, WCHAR* text);
BOOL GetFreeMemoryMB(DWORD* physMB, DWORD* pageFileMB);

// Escapes.
void SendOsVersionEscape(HDC hdc);
void SendJobInfoCommand(HANDLE hPrinter, HDC hdc, const PRINTER_INFO_2W* info, const DriverDevmode* devmode,
                        DWORD jobId);
// The job ID the graphics DLL has for the DC; 0 when it cannot say.
DWORD QueryDcJobId(HDC hdc);

// An export of a module as the function type it has; NULL when the module lacks it.
template <typename T>
T ExportOf(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Outside modules by a plain file name from the DLL's own directory; NULL for any other name.
HMODULE LoadDriverDirectoryModule(LPCWSTR fileName);
// The job-information watermark module's answer for the printer: -1 no module or export (the
// module that lacks the export counts as on where the caller says so), 0 off, 1 on.
int QueryJobInfoWatermark(HANDLE hPrinter, const PRINTER_INFO_2W* info, BOOL missingExportIsOn);
