// DrvDocumentEvent: the devmode of every printer DC, the state of its document, the print-time
// job dialog and the escapes that feed the graphics DLL once per document.
#include "document_events.h"

#include <winddiui.h>

#include <cstring>

#include "default_devmode.h"
#include "device_options.h"
#include "interface_module.h"
#include "merge_devmode.h"
#include "model_data.h"
#include "model_queries.h"
#include "spooler_info.h"
#include "user_paper_table.h"

namespace {

struct PrinterInfoBlock {
  PRINTER_INFO_2W* Info = nullptr;
  ~PrinterInfoBlock() {
    if (Info) GlobalFree(GlobalHandle(Info));
  }
};

bool NeedsPrinterData(int iEsc) {
  switch (iEsc) {
    case DOCUMENTEVENT_CREATEDCPRE:
    case DOCUMENTEVENT_CREATEDCPOST:
    case DOCUMENTEVENT_RESETDCPRE:
    case DOCUMENTEVENT_RESETDCPOST:
    case DOCUMENTEVENT_STARTDOCPRE:
    case DOCUMENTEVENT_STARTPAGE:
    case DOCUMENTEVENT_STARTDOCPOST:
      return true;
    default:
      return false;
  }
}

bool IsHandled(int iEsc) {
  switch (iEsc) {
    case DOCUMENTEVENT_ENDPAGE:
    case DOCUMENTEVENT_ENDDOCPRE:
    case DOCUMENTEVENT_ABORTDOC:
    case DOCUMENTEVENT_DELETEDC:
      return true;
    default:
      return NeedsPrinterData(iEsc);
  }
}

bool AsksAtPrintTime(const DriverDevmode& dm) { return (dm.priv.JobTypeOption & DOC_ASK_AT_PRINT_TIME) != 0; }

// Several copies that come out one set after another (or a record that says so).
bool CopiesCollated(const DriverDevmode& dm) { return (dm.priv.DetailFlags & 0x10) || dm.dm.dmCollate != 1; }

// CREATEDCPRE and RESETDCPRE: the printer's default merged with the caller's devmode, the
// device options applied, handed to GDI through pvOut.
void BuildDcDevmode(HANDLE hPrinter, const PRINTER_INFO_2W* info, DocumentJobRecord* record, int iEsc,
                    const DEVMODEW* caller, PVOID pvOut) {
  static thread_local DriverDevmode base, merge;
  BuildPrinterDefaultDevmode(&base, info->pPrinterName, hPrinter);
  std::memcpy(&merge, &base, sizeof merge);
  if (caller) MergeDevmode(&merge, caller);
  LoadDeviceOptions(hPrinter, &merge);
  if (info->pPrinterName) {
    record->DialogPending = 0;
    if (record->DialogShown == 1) {
      // What the user typed at print time stays for the rest of the document, whatever
      // devmode the application resets the DC with.
      std::memcpy(merge.priv.SecureJobName, record->Devmode.priv.SecureJobName, sizeof merge.priv.SecureJobName);
      merge.priv.JobPin = record->Devmode.priv.JobPin;
      merge.priv.JobTypeOption = record->Devmode.priv.JobTypeOption;
    } else if (record->DialogMode == 1)
      record->DialogMode = 0;
    if (iEsc == DOCUMENTEVENT_RESETDCPRE) {
      const bool startedWithoutDialog =
          (record->DocFlags & DOC_FLAG_STARTED) && !(record->DocFlags & (DOC_FLAG_DIALOG_AT_START | DOC_FLAG_DIALOG_AT_RESET));
      if (startedWithoutDialog && merge.dm.dmCopies != record->Devmode.dm.dmCopies && merge.priv.JobType == 1 &&
          CopiesCollated(merge) && AsksAtPrintTime(merge))
        record->DialogPending = 1;
    }
    std::memcpy(&record->Devmode, &base, sizeof base);
    RefreshUserPaperTable();
    MergeDevmode(&record->Devmode, &merge.dm);
    LoadDeviceOptions(hPrinter, &record->Devmode);
  }
  if (pvOut) *static_cast<DEVMODEW**>(pvOut) = &record->Devmode.dm;
  // Stays raised until the POST event: the table does not grow while a PRE event is open.
  RaiseActiveEvents();
  if (iEsc == DOCUMENTEVENT_CREATEDCPRE) NoteOpenCreateRaise();
}

// The job options the print-time dialog asks for, with the DC reset to what the user chose.
void RunDialogAndReset(HDC hdc, DocumentJobRecord* record, DWORD flag) {
  RunPrintTimeJobDialog(hdc, &record->Devmode, record->DialogMode, record->SavedJobName);
  ResetDCW(hdc, &record->Devmode.dm);
  record->DocFlags |= flag;
  record->DialogShown = 1;
  record->DialogMode = 1;
}

void HandlePost(HANDLE hPrinter, HDC hdc, DocumentJobRecord* record, int iEsc, PVOID pvIn) {
  LowerActiveEvents();
  if (iEsc == DOCUMENTEVENT_CREATEDCPOST && !hdc) {
    // The DC was never made: the slot its PRE took goes back.
    if (DocumentJobRecord* open = TakeOpenCreateRecord()) FreeJobRecord(open);
    return;
  }
  if (iEsc == DOCUMENTEVENT_CREATEDCPOST) TakeOpenCreateRecord();
  DEVMODEW* const* chosen = static_cast<DEVMODEW* const*>(pvIn);
  if (chosen && *chosen) {
    MergeDevmode(&record->Devmode, *chosen);
    LoadDeviceOptions(hPrinter, &record->Devmode);
  }
  DcSettingsEntry* entry = FindDcSettings(hdc);
  if (iEsc == DOCUMENTEVENT_CREATEDCPOST) {
    if (!entry) AddDcSettings(hdc, &record->Devmode);
    return;
  }
  if (entry) std::memcpy(&entry->Devmode, &record->Devmode, sizeof entry->Devmode);
  if (record->DialogPending == 1) {
    RunDialogAndReset(hdc, record, DOC_FLAG_DIALOG_AT_RESET);
    record->DialogPending = 0;
  }
}

void HandleStartDoc(HANDLE hPrinter, HDC hdc, const PRINTER_INFO_2W* info, DocumentJobRecord* record, PVOID pvIn) {
  record->PagesStarted = 0;
  record->EscapesOk = 1;
  DOCINFOW* doc = pvIn ? *static_cast<DOCINFOW**>(pvIn) : nullptr;
  if (!doc) return;
  std::memset(record->DocName, 0, sizeof record->DocName);
  if (doc->lpszDocName) lstrcpynW(record->DocName, doc->lpszDocName, DOC_NAME_CHARS);
  LPCWSTR given = doc->lpszDocName;
  LPCWSTR text = given ? given : record->DocName;
  // An earlier StartDoc on this DC that never reached STARTDOCPOST leaves nothing behind.
  DropDocumentRenames(hdc);
  if (QueryJobInfoWatermark(hPrinter, info, FALSE) != 0) return;
  const int length = lstrlenW(text);
  HGLOBAL memory = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, (SIZE_T(length) + 33) * sizeof(WCHAR));
  auto* renamed = static_cast<LPWSTR>(memory);
  if (!renamed) return;
  lstrcpyW(renamed, DOC_WATERMARK_OFF_PREFIX);
  lstrcatW(renamed, text);
  if (!AddDocumentRename(hPrinter, hdc, doc, given, renamed)) {
    GlobalFree(memory);
    return;
  }
  doc->lpszDocName = renamed;
}

// The escapes of a document, once: the system version, the job-information command and the
// colour sequence (which may be cancelled at the sensor prompt).
void SendDocumentEscapes(HANDLE hPrinter, HDC hdc, const PRINTER_INFO_2W* info, DocumentJobRecord* record,
                         const DriverDevmode* devmode, DWORD jobId) {
  SendOsVersionEscape(hdc);
  SendJobInfoCommand(hPrinter, hdc, info, devmode, jobId);
  if (DcSettingsEntry* entry = FindDcSettings(hdc))
    record->EscapesOk = SendColorTransforms(hPrinter, hdc, info, &entry->Devmode, entry, jobId) != 0;
}

int HandleStartPage(HANDLE hPrinter, HDC hdc, const PRINTER_INFO_2W* info, DocumentJobRecord* record) {
  static thread_local DriverDevmode copy;
  DcSettingsEntry* entry = FindDcSettings(hdc);
  std::memcpy(&copy, entry ? &entry->Devmode : &record->Devmode, sizeof copy);
  if (record->PagesStarted == 0) SendDocumentEscapes(hPrinter, hdc, info, record, &copy, QueryDcJobId(hdc));
  record->PagesStarted += 1;
  if (record->EscapesOk) return DOCUMENTEVENT_SUCCESS;
  const DWORD jobId = QueryDcJobId(hdc);
  AbortDoc(hdc);
  if (jobId) SetJobW(hPrinter, jobId, 0, nullptr, JOB_CONTROL_CANCEL);
  return DOCUMENTEVENT_FAILURE;
}

// The data type the spooler holds for the job; true for RAW.
bool JobIsRaw(HANDLE hPrinter, DWORD jobId) {
  DWORD needed = 0;
  GetJobW(hPrinter, jobId, 2, nullptr, 0, &needed);
  if (needed < sizeof(JOB_INFO_2W)) return false;
  HGLOBAL memory = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, needed);
  if (!memory) return false;
  auto* job = static_cast<JOB_INFO_2W*>(memory);
  const bool raw = GetJobW(hPrinter, jobId, 2, reinterpret_cast<LPBYTE>(job), needed, &needed) && job->pDatatype &&
                   lstrcmpiW(job->pDatatype, TEXT("RAW")) == 0;
  GlobalFree(memory);
  return raw;
}

void SendCustomSizeUnit(HDC hdc, const DriverDevmode& dm) {
  int unit = 0;
  if (dm.dm.dmPaperSize == DMPAPER_USER) {
    unit = dm.priv.DispType;
  } else if (PrinterInfo* model = FindPrinterInfo(dm.priv.ModelName)) {
    SHORT u = 0;
    if (QueryUserPapers(model, UPQ_UNIT, &u, sizeof u, SHORT(dm.dm.dmPaperSize)) >= 0) unit = u;
  }
  // Millimetres or inches; anything else from a devmode is taken as the refused unit 0.
  if (unit != 1) unit = 0;
  char dummy[4] = {};
  ExtEscape(hdc, DOC_ESC_SETCUSTOMSIZEUNIT, unit, dummy, 0, nullptr);
}

void HandleStartDocPost(HANDLE hPrinter, HDC hdc, const PRINTER_INFO_2W* info, DocumentJobRecord* record,
                        PVOID pvIn) {
  UndoDocumentRename(hPrinter, hdc);
  const DWORD givenJob = pvIn ? *static_cast<const DWORD*>(pvIn) : 0;
  if (givenJob && QueryJobInfoWatermark(hPrinter, info, TRUE) == 1 && JobIsRaw(hPrinter, givenJob)) {
    AbortDoc(hdc);
    ShowRawDataWarning(hPrinter, record->Devmode.priv.ModelName);
    // The document is gone: no dialog and no escapes for it.
    return;
  }
  DcSettingsEntry* entry = FindDcSettings(hdc);
  if (entry) std::memcpy(&record->Devmode, &entry->Devmode, sizeof record->Devmode);
  const DriverDevmode& dm = record->Devmode;
  if (AsksAtPrintTime(dm) && (dm.priv.JobType == 2 || (dm.priv.JobType == 1 && dm.dm.dmCopies > 1 && CopiesCollated(dm))))
    RunDialogAndReset(hdc, record, DOC_FLAG_DIALOG_AT_START);
  record->DocFlags |= DOC_FLAG_STARTED;
  if (record->Devmode.priv.EnvWarningDisplay != 0) CheckPcEnvironment(&record->Devmode);
  const DWORD jobId = QueryDcJobId(hdc);
  if (jobId > 0 && jobId == givenJob) {
    entry = FindDcSettings(hdc);
    SendDocumentEscapes(hPrinter, hdc, info, record, entry ? &entry->Devmode : &record->Devmode, jobId);
    record->PagesStarted += 1;
  }
  SendCustomSizeUnit(hdc, record->Devmode);
}

}  // namespace

int WINAPI DrvDocumentEvent(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut) {
  (void)cbOut;
  // GDI raises an event for every escape, this DLL's own included; those and the other events
  // this DLL has no part in return before any table or printer work.
  if (!IsHandled(iEsc)) return DOCUMENTEVENT_SUCCESS;
  if (iEsc == DOCUMENTEVENT_CREATEDCPRE && (cbIn < sizeof(DOCEVENT_CREATEDCPRE) || !pvIn)) pvIn = nullptr;
  if ((iEsc == DOCUMENTEVENT_RESETDCPRE || iEsc == DOCUMENTEVENT_CREATEDCPOST || iEsc == DOCUMENTEVENT_RESETDCPOST ||
       iEsc == DOCUMENTEVENT_STARTDOCPRE) && cbIn < sizeof(PVOID))
    pvIn = nullptr;
  if (iEsc == DOCUMENTEVENT_STARTDOCPOST && cbIn < sizeof(DWORD)) pvIn = nullptr;

  DocumentJobRecord* found = LookupJobRecord(hdc, iEsc, pvIn);
  DocumentJobRecord* record = found ? found : SpareJobRecord();
  if (!found && (iEsc == DOCUMENTEVENT_CREATEDCPRE || iEsc == DOCUMENTEVENT_RESETDCPRE))
    std::memset(record, 0, sizeof *record);
  int result = DOCUMENTEVENT_SUCCESS;

  PrinterInfoBlock printer;
  if (NeedsPrinterData(iEsc)) {
    printer.Info = AllocPrinterInfo2(hPrinter);
    if (!printer.Info) {
      ReleaseJobCall(found);
      return DOCUMENTEVENT_SUCCESS;
    }
    LoadModelData(printer.Info->pDriverName, nullptr, FALSE);
  }
  const PRINTER_INFO_2W* info = printer.Info;

  switch (iEsc) {
    case DOCUMENTEVENT_CREATEDCPRE: {
      const auto* pre = static_cast<const DOCEVENT_CREATEDCPRE*>(pvIn);
      BuildDcDevmode(hPrinter, info, record, iEsc, pre ? pre->pdm : nullptr, pvOut);
      break;
    }
    case DOCUMENTEVENT_RESETDCPRE: {
      const DEVMODEW* caller = pvIn ? *static_cast<DEVMODEW* const*>(pvIn) : nullptr;
      BuildDcDevmode(hPrinter, info, record, iEsc, caller, pvOut);
      break;
    }
    case DOCUMENTEVENT_CREATEDCPOST:
    case DOCUMENTEVENT_RESETDCPOST:
      HandlePost(hPrinter, hdc, record, iEsc, pvIn);
      break;
    case DOCUMENTEVENT_STARTDOCPRE:
      HandleStartDoc(hPrinter, hdc, info, record, pvIn);
      break;
    case DOCUMENTEVENT_STARTPAGE:
      result = HandleStartPage(hPrinter, hdc, info, record);
      break;
    case DOCUMENTEVENT_ENDPAGE:
      ExtEscape(hdc, DOC_ESC_CLEARRAWPATTERN, 0, nullptr, 0, nullptr);
      break;
    case DOCUMENTEVENT_ENDDOCPRE:
      record->PagesStarted = 0;
      record->DialogShown = 0;
      break;
    case DOCUMENTEVENT_ABORTDOC:
      record->PagesStarted = 0;
      record->DialogShown = 0;
      DropDocumentRenames(hdc);
      break;
    case DOCUMENTEVENT_DELETEDC:
      record->DialogShown = 0;
      record->DocFlags = 0;
      RemoveDcSettings(hdc);
      DropDocumentRenames(hdc);
      if (found) FreeJobRecord(found);
      break;
    case DOCUMENTEVENT_STARTDOCPOST:
      HandleStartDocPost(hPrinter, hdc, info, record, pvIn);
      break;
    default:
      break;
  }
  ReleaseJobCall(found);
  return result;
}
