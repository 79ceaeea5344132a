// The built-in print processor's player for enhanced-metafile spool files: each page played
// through a printer DC made with the job's devmode, copies made by playing the document again
// (collated: the whole document per copy; not collated: each page as often as there are copies),
// and a devmode a page brought set on the DC before that page.
#include <winppi.h>
#include <winspool.h>

#include <vector>

#include "spooler/winprint.h"

ZRKV_INTERNAL_NAMESPACE {
namespace winprint {

namespace {

// The devmode a page is played with: its own, with one copy, since the copies are played here.
std::vector<BYTE> OneCopy(const DEVMODEW* dm) {
  std::vector<BYTE> b;
  if (!dm) return b;
  b.assign(reinterpret_cast<const BYTE*>(dm), reinterpret_cast<const BYTE*>(dm) + dm->dmSize + dm->dmDriverExtra);
  reinterpret_cast<DEVMODEW*>(b.data())->dmCopies = 1;
  return b;
}

}  // namespace

bool PlayEmfJob(Context& c, LPWSTR document) {
  const DEVMODEW* job = c.devmode.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(c.devmode.data());
  int copies = job && (job->dmFields & DM_COPIES) && job->dmCopies > 1 ? job->dmCopies : 1;
  const bool collate = job && (job->dmFields & DM_COLLATE) && job->dmCollate == DMCOLLATE_TRUE;
  std::vector<BYTE> first = OneCopy(job);
  HANDLE spool = GdiGetSpoolFileHandle(c.printer.data(), first.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(first.data()),
                                       document);
  if (!spool) return false;
  const DWORD pages = GdiGetPageCount(spool);
  DOCINFOW doc = {sizeof(DOCINFOW), c.document.c_str(), nullptr, nullptr, 0};
  bool ok = GdiStartDocEMF(spool, &doc) != FALSE;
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
  if (ok) ok = GdiEndDocEMF(spool) != FALSE;
  else error = GetLastError();
  GdiDeleteSpoolFileHandle(spool);
  SetLastError(error);
  return ok || c.cancelled;
}

}  // namespace winprint
}  // namespace zrkv
