// The built-in print processor's player for enhanced-metafile spool files: each page played
// through a printer DC made with the job's devmode, copies made by playing the document again
// (collated: the whole document per copy; not collated: each page as often as there are copies),
// and a devmode a page brought set on the DC before that page.
#include <winppi.h>
#include <winspool.h>

#include <cstddef>
#include <vector>

#include "spooler/winprint.h"

ZRKV_INTERNAL_NAMESPACE {
namespace winprint {

namespace {

// Whether a devmode's public part reaches to the end of the field at `offset`: the spool file's
// devmodes and the job's come from the application and may be shorter than DEVMODEW.
bool Covers(const DEVMODEW* dm, size_t offset, size_t size) { return dm && size_t(dm->dmSize) >= offset + size; }

short Copies(const DEVMODEW* dm) {
  if (!Covers(dm, offsetof(DEVMODEW, dmCopies), sizeof(dm->dmCopies)) || !(dm->dmFields & DM_COPIES)) return 1;
  return dm->dmCopies > 1 ? dm->dmCopies : 1;
}

bool Collated(const DEVMODEW* dm) {
  return Covers(dm, offsetof(DEVMODEW, dmCollate), sizeof(dm->dmCollate)) && (dm->dmFields & DM_COLLATE) &&
         dm->dmCollate == DMCOLLATE_TRUE;
}

// The devmode a page is played with: its own, with one copy, since the copies are played here.
// A devmode too short to hold dmCopies asks for no copies and is taken as it is.
std::vector<BYTE> OneCopy(const DEVMODEW* dm) {
  std::vector<BYTE> b;
  if (!dm) return b;
  b.assign(reinterpret_cast<const BYTE*>(dm), reinterpret_cast<const BYTE*>(dm) + dm->dmSize + dm->dmDriverExtra);
  auto* one = reinterpret_cast<DEVMODEW*>(b.data());
  if (Covers(one, offsetof(DEVMODEW, dmCopies), sizeof(one->dmCopies))) one->dmCopies = 1;
  return b;
}

}  // namespace

bool PlayEmfJob(Context& c, LPWSTR document) {
  const DEVMODEW* job = c.devmode.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(c.devmode.data());
  const int copies = Copies(job);
  const bool collate = Collated(job);
  std::vector<BYTE> first = OneCopy(job);
  HANDLE spool = GdiGetSpoolFileHandle(c.printer.data(), first.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(first.data()),
                                       document);
  if (!spool) return false;
  const DWORD pages = GdiGetPageCount(spool);
  DOCINFOW doc = {sizeof(DOCINFOW), c.document.c_str(), nullptr, nullptr, 0};
  bool ok = GdiStartDocEMF(spool, &doc) != FALSE;
  const bool started = ok;
  const DEVMODEW* current = nullptr;
  auto play = [&](DWORD page) {
    DEVMODEW *dm = nullptr, *last = nullptr;
    if (!GdiGetDevmodeForPage(spool, page, &dm, &last)) return false;
    if (dm && dm != current && current) {
      std::vector<BYTE> one = OneCopy(dm);
      if (!GdiResetDCEMF(spool, reinterpret_cast<DEVMODEW*>(one.data()))) return false;
    }
    current = dm;
    DWORD type = 0;
    HANDLE h = GdiGetPageHandle(spool, page, &type);
    return h && GdiStartPageEMF(spool) && GdiPlayPageEMF(spool, h, nullptr, nullptr, nullptr) &&
           GdiEndPageEMF(spool, 0);
  };
  if (collate)
    for (int copy = 0; ok && copy < copies && !c.cancelled; ++copy)
      for (DWORD page = 1; ok && page <= pages && !c.cancelled; ++page) ok = play(page);
  else
    for (DWORD page = 1; ok && page <= pages && !c.cancelled; ++page)
      for (int copy = 0; ok && copy < copies && !c.cancelled; ++copy) ok = play(page);
  DWORD error = GetLastError();
  if (ok) {
    ok = GdiEndDocEMF(spool) != FALSE;
    error = GetLastError();
  } else if (started) {
    // The printer has had the pages before the failed one: the driver ends its job there (a
    // printer left inside a job waits for the rest of it), and the job fails with the page's
    // error.
    if (HDC dc = GdiGetDC(spool)) AbortDoc(dc);
  }
  GdiDeleteSpoolFileHandle(spool);
  SetLastError(error);
  return ok || c.cancelled;
}

}  // namespace winprint
}  // namespace zrkv
