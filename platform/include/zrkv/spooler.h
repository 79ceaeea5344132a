// What the spooler knows of a job that has left a printer's queue, and the end of a process's
// despooling (not Windows APIs).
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
// For a program that ends before its jobs have printed (it waited as long as it would): the
// process's despoolers take no further job, and each send in hand stops now instead of at the
// program's exit, when it no longer moves on. A job the printer has none of waits, whole, for
// the next process that prints; one it has part of stays in the queue in error, cut short,
// until it is restarted. Returns when the despoolers have let go of their jobs; FALSE with
// ERROR_TIMEOUT when one did not within 30 s. The process sends no job after it.
BOOL ZrkvStopDespooling(void);
ZRKV_END_API
