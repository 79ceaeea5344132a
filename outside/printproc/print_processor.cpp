// The package's print processor stand-in. RAW jobs pass straight through. A journaled document
// ("NT EMF 1.008") is played through a printer DC of the job's devmode as the graphics DLL
// expects it:
// - the number of sheet sides it will be given goes into the devmode's PageTotal, set on the DC
//   with a reset before the first page (the DLL orders sides and notices by it);
// - a manual-duplex document (DuplexOn) is played in the order of the DLL's side state: from
//   the front tray each sheet's back (the even side), then its front; from every other source
//   all the backs (padded with a blank one to an even count of sides), then all the fronts;
// - a booklet is played in folding order, each sheet side's two pages as the DLL's booklet
//   positions place the first and second page of a side: 1 and 8, 7 and 2, 3 and 6, 5 and 4 for
//   eight pages, padded with blank pages to a multiple of four;
// - copies are made by playing the document again, as the DLL prints one copy of a duplex or
//   booklet document; collated copies repeat the whole document, others each side.
#include <windows.h>
#include <winppi.h>
#include <winspool.h>
#include <winsplp.h>

#include <new>
#include <vector>

#include <cstring>

#include <zrkv/api.h>

namespace {

// The driver's private devmode fields this processor reads and writes (offsets from the first
// private byte).
constexpr size_t kLayoutMode = 0, kNupPages = 4, kNupMode = 24, kPageTotal = 100, kDuplexOn = 104;
constexpr LONG kNupModes[] = {1, 2, 4, 6, 8, 9, 16};
constexpr DWORD kSignature = 0x32505A52;
const WCHAR kRaw[] = {'R', 'A', 'W', 0};
const WCHAR kEmf[] = {'N', 'T', ' ', 'E', 'M', 'F', ' ', '1', '.', '0', '0', '8', 0};

struct Processor {
  DWORD signature = kSignature;
  bool emf = false;
  volatile bool cancelled = false;
  std::vector<WCHAR> printer, document;
  std::vector<BYTE> devmode;
};

Processor* Of(HANDLE h) {
  auto* p = static_cast<Processor*>(h);
  if (!p || p->signature != kSignature) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return p;
}

std::vector<WCHAR> Copy(LPCWSTR s) {
  std::vector<WCHAR> v;
  for (; s && *s; ++s) v.push_back(*s);
  v.push_back(0);
  return v;
}

template <class T>
bool Field(const std::vector<BYTE>& dm, size_t offset, T* value) {
  if (dm.size() < sizeof(DEVMODEW)) return false;
  const DEVMODEW* d = reinterpret_cast<const DEVMODEW*>(dm.data());
  const size_t at = size_t(d->dmSize) + offset;
  if (d->dmDriverExtra < offset + sizeof(T) || at + sizeof(T) > dm.size()) return false;
  memcpy(value, dm.data() + at, sizeof(T));
  return true;
}

template <class T>
void SetField(std::vector<BYTE>* dm, size_t offset, T value) {
  T old;
  if (Field(*dm, offset, &old))
    memcpy(dm->data() + reinterpret_cast<const DEVMODEW*>(dm->data())->dmSize + offset, &value, sizeof(T));
}

bool PlayRaw(Processor& p, LPWSTR document) {
  HANDLE job = nullptr;
  if (!OpenPrinterW(document, &job, nullptr)) return false;
  BYTE chunk[4096];
  BOOL ok = TRUE;
  while (ok && !p.cancelled) {
    DWORD got = 0, written = 0;
    if (!ReadPrinter(job, chunk, sizeof chunk, &got) || got == 0) break;
    ok = WritePrinter(job, chunk, got, &written) && written == got;
  }
  ClosePrinter(job);
  return ok != FALSE;
}

// The order in which the pages are played (1-based; 0 is a blank page), copies included.
std::vector<DWORD> PageOrder(DWORD pages, bool booklet, bool duplex, LONG perSide, short source, int copies,
                             bool collate) {
  std::vector<DWORD> one, order;
  if (booklet) {
    const DWORD padded = (pages + 3) / 4 * 4;
    auto page = [&](DWORD n) { return n <= pages ? n : 0; };
    for (DWORD s = 0; s < padded / 4; ++s) {
      one.push_back(page(2 * s + 1));
      one.push_back(page(padded - 2 * s));
      one.push_back(page(padded - 2 * s - 1));
      one.push_back(page(2 * s + 2));
    }
  }
  if (booklet || !duplex) {
    if (!booklet)
      for (DWORD n = 1; n <= pages; ++n) one.push_back(n);
    for (int c = 0; c < copies && collate; ++c) order.insert(order.end(), one.begin(), one.end());
    if (!collate)
      for (DWORD n : one) order.insert(order.end(), size_t(copies), n);
    return order;
  }
  // Sheets of two sides (front, back; side 0 is blank), a side being perSide pages.
  const DWORD sides = (pages + DWORD(perSide) - 1) / DWORD(perSide);
  std::vector<std::pair<DWORD, DWORD>> sheets, all;
  for (DWORD s = 1; s <= sides; s += 2) sheets.push_back({s, s + 1 <= sides ? s + 1 : 0});
  for (int c = 0; c < copies && collate; ++c) all.insert(all.end(), sheets.begin(), sheets.end());
  if (!collate)
    for (const auto& sheet : sheets) all.insert(all.end(), size_t(copies), sheet);
  auto side = [&](DWORD s) {
    for (DWORD n = 1; n <= DWORD(perSide); ++n) {
      const DWORD page = s ? (s - 1) * DWORD(perSide) + n : 0;
      order.push_back(page <= pages ? page : 0);
    }
  };
  if (source == DMBIN_MANUAL) {
    // Fed by hand one side at a time: each sheet's back, then its front; a last sheet without
    // a back only its front.
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].second || i + 1 < all.size()) side(all[i].second);
      side(all[i].first);
    }
  } else {
    // Every back first (blank ones included, so that the count of sides is even), then every
    // front, after the stack has been turned over.
    for (const auto& sheet : all) side(sheet.second);
    for (const auto& sheet : all) side(sheet.first);
  }
  return order;
}

bool PlayEmf(Processor& p, LPWSTR document) {
  std::vector<BYTE> dm = p.devmode;
  HANDLE spool = GdiGetSpoolFileHandle(p.printer.data(), dm.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(dm.data()),
                                       document);
  if (!spool) return false;
  const DWORD pages = GdiGetPageCount(spool);
  LONG layout = 0, nupPages = 0, nupMode = 0;
  short duplexOn = 0;
  Field(dm, kLayoutMode, &layout);
  Field(dm, kDuplexOn, &duplexOn);
  if (!Field(dm, kNupPages, &nupPages) || nupPages < 1 || nupPages > 16)
    nupPages = Field(dm, kNupMode, &nupMode) && nupMode >= 0 && nupMode < 7 ? kNupModes[nupMode] : 1;
  const DEVMODEW* pub = dm.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(dm.data());
  const bool booklet = layout == 1, duplex = duplexOn != 0;
  const short source = pub ? pub->dmDefaultSource : 0;
  int copies = pub && (pub->dmFields & DM_COPIES) && pub->dmCopies > 1 ? pub->dmCopies : 1;
  const bool collate = pub && (pub->dmFields & DM_COLLATE) && pub->dmCollate == DMCOLLATE_TRUE;
  // The driver makes the copies itself unless it prints on both sides.
  if (!booklet && !duplex) copies = 1;
  const std::vector<DWORD> order = PageOrder(pages, booklet, duplex, nupPages, source, copies, collate);
  if (!dm.empty()) {
    // The DLL counts the sheet sides it has finished against the total: a side of a booklet
    // holds two pages, one of an N-up document as many as its grid.
    const size_t perSide = booklet ? 2 : duplex ? size_t(nupPages) : 1;
    SetField(&dm, kPageTotal, LONG((order.size() + perSide - 1) / perSide));
    if (booklet || duplex) reinterpret_cast<DEVMODEW*>(dm.data())->dmCopies = 1;
  }
  DOCINFOW doc = {sizeof(DOCINFOW), nullptr, nullptr, nullptr, 0};
  bool ok = (dm.empty() || GdiResetDCEMF(spool, reinterpret_cast<DEVMODEW*>(dm.data()))) && GdiStartDocEMF(spool, &doc);
  for (size_t i = 0; ok && i < order.size() && !p.cancelled; ++i) {
    ok = GdiStartPageEMF(spool) != FALSE;
    if (ok && order[i]) {
      DWORD type = 0;
      HANDLE page = GdiGetPageHandle(spool, order[i], &type);
      ok = page && GdiPlayPageEMF(spool, page, nullptr, nullptr, nullptr);
    }
    if (ok) ok = GdiEndPageEMF(spool, 0) != FALSE;
  }
  if (ok) ok = GdiEndDocEMF(spool) != FALSE;
  DWORD error = GetLastError();
  GdiDeleteSpoolFileHandle(spool);
  SetLastError(error);
  return ok || p.cancelled;
}

}  // namespace

ZRKV_BEGIN_API

BOOL WINAPI EnumPrintProcessorDatatypesW(LPWSTR, LPWSTR, DWORD Level, LPBYTE pDatatypes, DWORD cbBuf,
                                         LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (!pcbNeeded || !pcReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcReturned = 0;
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  const DWORD needed = 2 * sizeof(DATATYPES_INFO_1W) + sizeof kRaw + sizeof kEmf;
  *pcbNeeded = needed;
  if (!pDatatypes || cbBuf < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* info = reinterpret_cast<DATATYPES_INFO_1W*>(pDatatypes);
  auto* text = reinterpret_cast<WCHAR*>(pDatatypes + 2 * sizeof(DATATYPES_INFO_1W));
  memcpy(text, kEmf, sizeof kEmf);
  memcpy(text + ARRAYSIZE(kEmf), kRaw, sizeof kRaw);
  info[0].pName = text;
  info[1].pName = text + ARRAYSIZE(kEmf);
  *pcReturned = 2;
  return TRUE;
}

HANDLE WINAPI OpenPrintProcessor(LPWSTR pPrinterName, PPRINTPROCESSOROPENDATA data) {
  if (!pPrinterName || !data || !data->pDatatype) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool emf = lstrcmpiW(data->pDatatype, kEmf) == 0;
  if (!emf && lstrcmpiW(data->pDatatype, kRaw) != 0) {
    SetLastError(ERROR_INVALID_DATATYPE);
    return nullptr;
  }
  auto* p = new (std::nothrow) Processor;
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  p->emf = emf;
  p->printer = Copy(pPrinterName);
  p->document = Copy(data->pDocumentName);
  if (const DEVMODEW* dm = data->pDevMode) {
    const size_t size = size_t(dm->dmSize) + dm->dmDriverExtra;
    if (dm->dmSize >= 68 && size <= 0x10000)
      p->devmode.assign(reinterpret_cast<const BYTE*>(dm), reinterpret_cast<const BYTE*>(dm) + size);
  }
  return p;
}

BOOL WINAPI PrintDocumentOnPrintProcessor(HANDLE h, LPWSTR pDocumentName) {
  Processor* p = Of(h);
  if (!p || !pDocumentName) return FALSE;
  return (p->emf ? PlayEmf(*p, pDocumentName) : PlayRaw(*p, pDocumentName)) ? TRUE : FALSE;
}

BOOL WINAPI ControlPrintProcessor(HANDLE h, DWORD Command) {
  Processor* p = Of(h);
  if (!p) return FALSE;
  if (Command == JOB_CONTROL_CANCEL) p->cancelled = true;
  return TRUE;
}

BOOL WINAPI ClosePrintProcessor(HANDLE h) {
  Processor* p = Of(h);
  if (!p) return FALSE;
  p->signature = 0;
  delete p;
  return TRUE;
}

ZRKV_END_API
