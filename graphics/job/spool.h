// The SpoolBuffer: every byte of the job stream, gathered into 4,096-byte printer writes.
//
// A failed or short printer write sets the DriverPdev's sticky write-failed bit (flState 0x2).
// Later calls still try to write (the trailer's UEL can still bring the printer back to a known
// state), but from then on every one of them reports FALSE.
#pragma once
#include "pdev.h"

// Sets up the buffer of a document: frees a leftover one, allocates 4,096 zero-filled bytes.
BOOL AllocSpoolBuffer(DriverPdev* pdev);
// Frees the buffer at the end of the document (nothing is flushed here).
void FreeSpoolBuffer(DriverPdev* pdev);

// Appends count bytes. *pcbAccepted gets the bytes taken (all of them unless a write failed).
// FALSE without a document's buffer, for null data or pcbAccepted, when a write failed in this
// call, or once any write of the record has failed.
BOOL SpoolWrite(DriverPdev* pdev, const void* data, DWORD count, DWORD* pcbAccepted);
// Writes what is waiting. TRUE when nothing waits or the write succeeded, and no earlier write of
// the record failed.
BOOL SpoolFlush(DriverPdev* pdev);
// Appends prefix, value and suffix (in that order), each without its NUL; a null string is
// skipped. FALSE once a write of the record has failed.
BOOL SpoolWriteStrings(DriverPdev* pdev, const char* prefix, const char* suffix, const char* value);

inline bool SpoolWriteFailed(const DriverPdev* pdev) { return (pdev->flState & PDEV_WRITE_FAILED) != 0; }
