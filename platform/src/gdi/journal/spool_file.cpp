// EMF spool files read back, and the calls with which a print processor plays one.
#include "gdi/journal/spool_file.h"

#include <winppi.h>
#include <winspool.h>

#include <mutex>
#include <new>
#include <set>

#include "gdi/front/front.h"
#include "gdi/journal/emf_player.h"
#include "gdi/journal/emf_records.h"
#include "spooler/spooler.h"

ZRKV_INTERNAL_NAMESPACE {
namespace journal {

bool ParseSpoolFile(const uint8_t* data, size_t size, SpoolFileIndex* index) {
  Reader h(data, size);
  const uint32_t version = h.U32(0), headerSize = h.U32(4);
  if (!h.ok() || version != kSpoolVersion || headerSize < kSpoolHeaderSize || headerSize > size) return false;
  *index = SpoolFileIndex();
  bool open = false;  // a page's metafile waits for its end record
  for (size_t at = headerSize; at < size;) {
    Reader r(data + at, size - at);
    const uint32_t type = r.U32(0), cb = r.U32(4);
    // Records keep four-byte steps, so that a devmode handed out from the file is aligned.
    if (!r.ok() || cb > size - at - 8 || cb % 4) return false;
    const size_t body = at + 8;
    switch (type) {
      case kEmriDevmode: {
        Reader d(data + body, cb);
        const uint32_t sizes = d.U32(offsetof(DEVMODEW, dmSize));  // dmSize, then dmDriverExtra
        const size_t dmSize = sizes & 0xFFFF, need = dmSize + (sizes >> 16);
        if (!d.ok() || dmSize < offsetof(DEVMODEW, dmFields) + sizeof(DWORD) || need > cb) return false;
        index->devmodes.emplace_back(body, need);
        break;
      }
      case kEmriMetafile:
      case kEmriMetafileData: {
        uint32_t bytes = 0;
        if (!CheckEmf(data + body, cb, &bytes)) return false;
        index->pages.push_back({body, bytes, int(index->devmodes.size()) - 1});
        open = type == kEmriMetafileData;
        break;
      }
      case kEmriMetafileExt: {
        Reader e(data + body, cb);
        const uint64_t back = uint64_t(e.U32(0)) | uint64_t(e.U32(4)) << 32;
        if (!e.ok() || !open || back > at || back == 0 || index->pages.back().offset != at - back + 8) return false;
        open = false;
        break;
      }
      default: break;  // fonts and other records this layer does not use
    }
    at = body + cb;
  }
  return !open;
}

bool CheckSpoolPages(const uint8_t* data, const SpoolFileIndex& index) {
  for (const SpoolPage& page : index.pages)
    if (!CheckEmfRecords(data + page.offset, page.size)) return false;
  return true;
}

namespace {

constexpr DWORD kSpoolSignature = 0x4C505345;
constexpr size_t kMaxSpoolBytes = size_t(1) << 30;

struct SpoolFile {
  DWORD signature = kSpoolSignature;
  std::vector<uint8_t> data;
  SpoolFileIndex index;
  HDC dc = nullptr;
};

std::mutex g_lock;
std::set<SpoolFile*>& Live() {
  static auto* live = new std::set<SpoolFile*>;
  return *live;
}

SpoolFile* Of(HANDLE h) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto* f = static_cast<SpoolFile*>(h);
  if (!Live().count(f)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return f;
}

const DEVMODEW* Devmode(const SpoolFile& f, int i) {
  if (i < 0 || size_t(i) >= f.index.devmodes.size()) return nullptr;
  return reinterpret_cast<const DEVMODEW*>(f.data.data() + f.index.devmodes[size_t(i)].first);
}

}  // namespace
}  // namespace journal
}  // namespace zrkv

using namespace zrkv;
using namespace zrkv::journal;

ZRKV_BEGIN_API

HANDLE WINAPI GdiGetSpoolFileHandle(LPWSTR pwszPrinterName, LPDEVMODEW pDevmode, LPWSTR pwszDocName) {
  if (!pwszPrinterName || !pwszDocName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::unique_ptr<SpoolFile> f;
  try {
    f = std::make_unique<SpoolFile>();
    HANDLE job = nullptr;
    if (!OpenPrinterW(pwszDocName, &job, nullptr)) return nullptr;
    std::vector<uint8_t> chunk(1 << 16);
    for (;;) {
      DWORD got = 0;
      if (!ReadPrinter(job, chunk.data(), DWORD(chunk.size()), &got)) {
        DWORD error = GetLastError();
        ClosePrinter(job);
        SetLastError(error);
        return nullptr;
      }
      if (got == 0) break;
      if (f->data.size() + got > kMaxSpoolBytes) {
        ClosePrinter(job);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      f->data.insert(f->data.end(), chunk.begin(), chunk.begin() + got);
    }
    ClosePrinter(job);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!ParseSpoolFile(f->data.data(), f->data.size(), &f->index) || !CheckSpoolPages(f->data.data(), f->index)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  const DEVMODEW* dm = pDevmode ? pDevmode : Devmode(*f, f->index.devmodes.empty() ? -1 : 0);
  f->dc = CreateDCW(nullptr, pwszDocName, nullptr, dm);
  if (!f->dc) return nullptr;
  std::lock_guard<std::mutex> guard(g_lock);
  Live().insert(f.get());
  return f.release();
}

BOOL WINAPI GdiDeleteSpoolFileHandle(HANDLE h) {
  SpoolFile* f = Of(h);
  if (!f) return FALSE;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    Live().erase(f);
  }
  if (f->dc) DeleteDC(f->dc);
  delete f;
  return TRUE;
}

DWORD WINAPI GdiGetPageCount(HANDLE h) {
  SpoolFile* f = Of(h);
  return f ? DWORD(f->index.pages.size()) : 0;
}

HDC WINAPI GdiGetDC(HANDLE h) {
  SpoolFile* f = Of(h);
  return f ? f->dc : nullptr;
}

// A page handle is the page's number, which GdiPlayPageEMF checks again.
HANDLE WINAPI GdiGetPageHandle(HANDLE h, DWORD Page, LPDWORD pdwPageType) {
  SpoolFile* f = Of(h);
  if (!f) return nullptr;
  if (Page == 0 || Page > f->index.pages.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (pdwPageType) *pdwPageType = EMF_PP_NORMAL;
  return reinterpret_cast<HANDLE>(uintptr_t(Page));
}

BOOL WINAPI GdiStartDocEMF(HANDLE h, DOCINFOW* pDocInfo) {
  SpoolFile* f = Of(h);
  return f && StartDocW(f->dc, pDocInfo) > 0;
}

BOOL WINAPI GdiStartPageEMF(HANDLE h) {
  SpoolFile* f = Of(h);
  return f && StartPage(f->dc) > 0;
}

BOOL WINAPI GdiPlayPageEMF(HANDLE h, HANDLE hemf, RECT* prectDocument, RECT*, RECT*) {
  SpoolFile* f = Of(h);
  if (!f) return FALSE;
  const uintptr_t page = reinterpret_cast<uintptr_t>(hemf);
  if (page == 0 || page > f->index.pages.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto dc = front::RefDc(f->dc);
  if (!dc) return FALSE;
  const SpoolPage& p = f->index.pages[page - 1];
  return PlayEmf(*dc, f->data.data() + p.offset, p.size, prectDocument);
}

BOOL WINAPI GdiEndPageEMF(HANDLE h, DWORD) {
  SpoolFile* f = Of(h);
  return f && EndPage(f->dc) > 0;
}

BOOL WINAPI GdiEndDocEMF(HANDLE h) {
  SpoolFile* f = Of(h);
  return f && EndDoc(f->dc) > 0;
}

BOOL WINAPI GdiGetDevmodeForPage(HANDLE h, DWORD dwPageNumber, PDEVMODEW* pCurrDM, PDEVMODEW* pLastDM) {
  SpoolFile* f = Of(h);
  if (!f) return FALSE;
  if (dwPageNumber == 0 || dwPageNumber > f->index.pages.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int current = f->index.pages[dwPageNumber - 1].devmode;
  const int last = dwPageNumber > 1 ? f->index.pages[dwPageNumber - 2].devmode : -1;
  if (pCurrDM) *pCurrDM = const_cast<PDEVMODEW>(Devmode(*f, current));
  if (pLastDM) *pLastDM = const_cast<PDEVMODEW>(Devmode(*f, last));
  return TRUE;
}

BOOL WINAPI GdiResetDCEMF(HANDLE h, PDEVMODEW pCurrDM) {
  SpoolFile* f = Of(h);
  return f && ResetDCW(f->dc, pCurrDM) != nullptr;
}

ZRKV_END_API
