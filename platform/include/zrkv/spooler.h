// What the spooler knows of a job that has left a printer's queue (not a Windows API).
#pragma once
#include <windef.h>
#include <zrkv/api.h>

ZRKV_BEGIN_API
// How job JobId of the printer ended once GetJobW no longer finds it: *pStatus gets
// JOB_STATUS_PRINTED when its port took all of it, JOB_STATUS_DELETED when it was deleted,
// cancelled or aborted before that, and *pPagesPrinted the pages it had printed. Any process of the
// root may have sent or deleted the job. The spooler keeps word of the last jobs of the root that
// ended; FALSE with ERROR_INVALID_PARAMETER for a job it has no word of (one still queued, or one
// that ended too long ago).
BOOL ZrkvGetJobEnd(HANDLE hPrinter, DWORD JobId, LPDWORD pStatus, LPDWORD pPagesPrinted);
ZRKV_END_API
