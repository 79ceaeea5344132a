// The GDI calls a print processor plays an EMF spool file with: the job's spool file opened for
// a printer DC, its pages counted, fetched and played, and the DC's documents, pages and resets.
#pragma once
#include <windows.h>

#define EMF_PP_NORMAL 0x01

ZRKV_BEGIN_API

HANDLE WINAPI GdiGetSpoolFileHandle(LPWSTR pwszPrinterName, LPDEVMODEW pDevmode, LPWSTR pwszDocName);
BOOL WINAPI GdiDeleteSpoolFileHandle(HANDLE SpoolFileHandle);
DWORD WINAPI GdiGetPageCount(HANDLE SpoolFileHandle);
HDC WINAPI GdiGetDC(HANDLE SpoolFileHandle);
HANDLE WINAPI GdiGetPageHandle(HANDLE SpoolFileHandle, DWORD Page, LPDWORD pdwPageType);
BOOL WINAPI GdiStartDocEMF(HANDLE SpoolFileHandle, DOCINFOW* pDocInfo);
BOOL WINAPI GdiStartPageEMF(HANDLE SpoolFileHandle);
BOOL WINAPI GdiPlayPageEMF(HANDLE SpoolFileHandle, HANDLE hemf, RECT* prectDocument, RECT* prectBorder,
                           RECT* prectClip);
BOOL WINAPI GdiEndPageEMF(HANDLE SpoolFileHandle, DWORD dwOptimization);
BOOL WINAPI GdiEndDocEMF(HANDLE SpoolFileHandle);
BOOL WINAPI GdiGetDevmodeForPage(HANDLE SpoolFileHandle, DWORD dwPageNumber, PDEVMODEW* pCurrDM, PDEVMODEW* pLastDM);
BOOL WINAPI GdiResetDCEMF(HANDLE SpoolFileHandle, PDEVMODEW pCurrDM);

ZRKV_END_API
