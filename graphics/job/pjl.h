// The PJL frame of a job: the job header at the first page, the page set-up that switches the
// printer into NOVARC, the side notices of a job whose sides the driver orders, and the trailer.
//
// Values that come from escapes (job name, accounting and aux values) are written so that they
// can never end their string or line: a value stops at its first NUL, double quotes and bytes
// below 0x20 are left out, and the one value written without quotes (the account ID) also loses
// its spaces, so that it cannot start a parameter of its own.
#pragma once
#include "pdev.h"

// PrinterInfo flag of models with the fast monochrome mode.
#ifndef PIF_FAST_MONO_PRINT
#define PIF_FAST_MONO_PRINT 0x10000000u
#endif

#define PAPER_KEYWORD_ROWS 36
#define PJL_AUTOMATIC_TRAY 0

struct PaperKeywordRow {
  WORD PaperId;
  const char* Keyword;
  const char* LongEdgeKeyword;
};
extern const PaperKeywordRow PaperKeywordTable[PAPER_KEYWORD_ROWS];

struct PageMedia {
  DWORD iSource;
  DWORD iMedia;
  const char* pszMediaType;  // with its LF, or null
  const char* pszWeight;     // with its LF, or null
  const char* pszMediaName;  // never null, possibly empty
  DWORD iPaperRow;
  DWORD bCustomSize;
};

// Tray kind, media keywords and media name of a page's source and media index.
void MapPageMedia(DWORD source, DWORD mediaIndex, SHORT mpfIsManual, const DriverPdev* pdev, PageMedia* media);
// The PageMedia of the page about to start; a cover page taken from its own tray sets flState
// 0x1000 so that the next page gets its own set-up again.
void BuildPageMedia(DriverPdev* pdev, PageMedia* media);
// Whether the page about to start gets a page set-up.
BOOL PageSetupDue(const DriverPdev* pdev, BOOL bFirstPage);
// The side notice due before the page: 1 or 2, 0 for none.
DWORD DuplexSideDue(const DriverPdev* pdev, const PageMedia* media);

// The writers report FALSE once a printer write of the record has failed.
BOOL WriteJobHeader(DriverPdev* pdev);
BOOL WritePageSetupPjl(DriverPdev* pdev, const PageMedia* media, BOOL bFirstPage);
void WriteDuplexSidePjl(DriverPdev* pdev, DWORD side);
BOOL WriteJobTrailer(DriverPdev* pdev);
// The PJL before a page's records: the set-up when it is due (clearing flState 0x1000), then the
// side notice when one is due.
BOOL WritePagePjl(DriverPdev* pdev, const PageMedia* media, BOOL bFirstPage);
