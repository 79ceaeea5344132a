// The package's print processor stand-in. RAW jobs pass straight through. A journaled document
// ("NT EMF 1.008") is played through a printer DC of the document's own devmode (its first
// page's; the job's for a file without one) as the graphics DLL expects it:
// - the number of sheet sides it will be given goes into the devmode's PageTotal, set on the DC
//   with a reset before the first page (the DLL orders sides and notices by it);
// - a devmode that the document brought between its pages is set on the DC before each page
//   that was drawn with it, with the same PageTotal and copies;
// - a booklet is played in folding order, each sheet side's two pages as the DLL's booklet
//   positions place the first and second page of a side: 8 and 1, 2 and 7, 6 and 3, 4 and 5 for
//   eight pages (the DLL places a booklet's sides the other way round, manual_duplex.h), padded
//   with blank pages to a multiple of four; with a set size (BookletSignature) each set of that
//   many sheets is a booklet of its own;
// - a manual-duplex document (DuplexOn), booklets included, is played in the order of the DLL's
//   side state, by the rule the two share for every source (manual_duplex.h): from the front
//   tray each sheet's back (the even side), then its front; from every other source all the
//   backs (padded with a blank one to an even count of sides), then all the fronts; where the
//   DLL places a hand-fed side's pages in the other order (the N-up edge whose first back it
//   turns over), each side's pages are played last first, so that every side reads in order;
// - a booklet is printed on its first page's paper: a page the application set on another paper
//   is played on that paper, scaled onto it in its own shape and centred;
// - a poster is played once per tile: each page, in its own shape (its paper and orientation),
//   enlarged so that the grid of sheets covers it
//   (PosterPages 2, 4, 9 or the custom PosterColumns x PosterRows), neighbouring tiles sharing
//   the overlap (OverlapWidth, with PosterFlags 0x8), with registration marks in
//   RegistMarkColor where a neighbour's edge lies (PosterFlags 0x4);
// - copies are made by playing the document again, as the DLL prints one copy of a duplex or
//   booklet document; collated copies repeat the whole document, others each sheet.
// Every record of the spool file is checked before the first page is played; a page that still
// fails ends the driver's document there (its job end written) and the job fails.
#include <windows.h>
#include <winppi.h>
#include <winspool.h>
#include <winsplp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include <cstring>

#include <zrkv/api.h>

#include "manual_duplex.h"

namespace {

// The driver's private devmode fields this processor reads and writes (offsets from the first
// private byte).
constexpr size_t kLayoutMode = 0, kNupPages = 4, kNupMode = 24, kBookletSignature = 32, kPosterPages = 68,
                 kPosterColumns = 72, kPosterRows = 76, kPosterFlags = 80, kRegistMarkColor = 84,
                 kOverlapWidth = 88, kPageTotal = 100, kDuplexOn = 104;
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

// Whether the devmode's public part holds the field at `offset`: a devmode from the
// application, or one the document brought, may be shorter than DEVMODEW.
bool Covers(const std::vector<BYTE>& dm, size_t offset, size_t size) {
  if (dm.size() < offsetof(DEVMODEW, dmFields) + sizeof(DWORD)) return false;
  const size_t dmSize = reinterpret_cast<const DEVMODEW*>(dm.data())->dmSize;
  return dmSize >= offset + size && dmSize <= dm.size();
}

template <class T>
bool Field(const std::vector<BYTE>& dm, size_t offset, T* value) {
  if (dm.size() < offsetof(DEVMODEW, dmFields) + sizeof(DWORD)) return false;
  const DEVMODEW* d = reinterpret_cast<const DEVMODEW*>(dm.data());
  const size_t at = size_t(d->dmSize) + offset;
  if (d->dmDriverExtra < offset + sizeof(T) || at + sizeof(T) > dm.size()) return false;
  memcpy(value, dm.data() + at, sizeof(T));
  return true;
}

// The devmode's copies, collation and source, each as a devmode without the field means it.
short Copies(const std::vector<BYTE>& dm) {
  const auto* d = reinterpret_cast<const DEVMODEW*>(dm.data());
  if (!Covers(dm, offsetof(DEVMODEW, dmCopies), sizeof(short)) || !(d->dmFields & DM_COPIES)) return 1;
  return d->dmCopies > 1 ? d->dmCopies : 1;
}
bool Collated(const std::vector<BYTE>& dm) {
  const auto* d = reinterpret_cast<const DEVMODEW*>(dm.data());
  return Covers(dm, offsetof(DEVMODEW, dmCollate), sizeof(short)) && (d->dmFields & DM_COLLATE) &&
         d->dmCollate == DMCOLLATE_TRUE;
}
short Source(const std::vector<BYTE>& dm) {
  const auto* d = reinterpret_cast<const DEVMODEW*>(dm.data());
  return Covers(dm, offsetof(DEVMODEW, dmDefaultSource), sizeof(short)) ? d->dmDefaultSource : 0;
}
short DuplexEdge(const std::vector<BYTE>& dm) {
  const auto* d = reinterpret_cast<const DEVMODEW*>(dm.data());
  return Covers(dm, offsetof(DEVMODEW, dmDuplex), sizeof(short)) ? d->dmDuplex : DMDUP_SIMPLEX;
}
void SetOneCopy(std::vector<BYTE>* dm) {
  if (Covers(*dm, offsetof(DEVMODEW, dmCopies), sizeof(short))) reinterpret_cast<DEVMODEW*>(dm->data())->dmCopies = 1;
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

// A sheet as the processor plays it: the pages of its front side and of its back side (0 a
// blank page), the back empty when the sheet has none.
struct Sheet {
  std::vector<DWORD> front, back;
};

// The sheets of a booklet: sets of `setSheets` sheets (0: one set), each folded on its own.
std::vector<Sheet> BookletSheets(DWORD pages, DWORD setSheets) {
  std::vector<Sheet> sheets;
  const DWORD setPages = setSheets ? 4 * setSheets : (pages + 3) / 4 * 4;
  for (DWORD first = 0; first < pages; first += setPages) {
    const DWORD in = pages - first < setPages ? pages - first : setPages;
    const DWORD padded = (in + 3) / 4 * 4;
    auto page = [&](DWORD n) { return n <= in ? first + n : 0; };
    for (DWORD s = 0; s < padded / 4; ++s)
      sheets.push_back({{page(2 * s + 1), page(padded - 2 * s)}, {page(padded - 2 * s - 1), page(2 * s + 2)}});
  }
  return sheets;
}

// The sheets of a two-sided document, a side being perSide pages.
std::vector<Sheet> DuplexSheets(DWORD pages, DWORD perSide) {
  const DWORD sides = (pages + perSide - 1) / perSide;
  auto side = [&](DWORD s) {
    std::vector<DWORD> v;
    for (DWORD n = 1; n <= perSide; ++n) {
      const DWORD page = (s - 1) * perSide + n;
      v.push_back(page <= pages ? page : 0);
    }
    return v;
  };
  std::vector<Sheet> sheets;
  for (DWORD s = 1; s <= sides; s += 2) sheets.push_back({side(s), s + 1 <= sides ? side(s + 1) : std::vector<DWORD>()});
  return sheets;
}

// The order in which the pages are played (1-based; 0 is a blank page), copies included.
// A side whose pages the DLL places in the other order (manual_duplex.h: every booklet's, and
// some fed by hand) is played from its last page to its first, so that it reads in order.
std::vector<DWORD> PageOrder(DWORD pages, bool booklet, bool duplex, LONG perSide, DWORD setSheets, short source,
                             short duplexEdge, int copies, bool collate) {
  std::vector<DWORD> order;
  if (!booklet && !duplex) {
    for (DWORD n = 1; n <= pages; ++n) order.push_back(n);
    return order;
  }
  const std::vector<Sheet> sheets = booklet ? BookletSheets(pages, setSheets) : DuplexSheets(pages, DWORD(perSide));
  std::vector<Sheet> all;
  for (int c = 0; c < copies && collate; ++c) all.insert(all.end(), sheets.begin(), sheets.end());
  if (!collate)
    for (const Sheet& sheet : sheets) all.insert(all.end(), size_t(copies), sheet);
  const size_t sidePages = booklet ? 2 : size_t(perSide);
  const bool reversed = PlacesSidesReversed(duplex, source, duplexEdge, booklet);
  auto side = [&](const std::vector<DWORD>& pagesOfSide) {
    if (pagesOfSide.empty())
      order.insert(order.end(), sidePages, 0);
    else if (reversed)
      order.insert(order.end(), pagesOfSide.rbegin(), pagesOfSide.rend());
    else
      order.insert(order.end(), pagesOfSide.begin(), pagesOfSide.end());
  };
  if (!duplex) {
    // A booklet through the duplex unit: each sheet's front, then its back.
    for (const Sheet& sheet : all) side(sheet.front), side(sheet.back);
  } else if (ManualDuplexSheetBySheet(source)) {
    // Fed by hand one side at a time: each sheet's back, then its front; a last sheet without
    // a back only its front.
    for (size_t i = 0; i < all.size(); ++i) {
      if (!all[i].back.empty() || i + 1 < all.size()) side(all[i].back);
      side(all[i].front);
    }
  } else {
    // Every back first (blank ones included, so that the count of sides is even), then every
    // front, after the stack has been turned over.
    for (const Sheet& sheet : all) side(sheet.back);
    for (const Sheet& sheet : all) side(sheet.front);
  }
  return order;
}

// A poster's grid of tiles (sheets), and what joins them.
struct Poster {
  LONG columns = 1, rows = 1;
  bool turned = false;    // the sheets lie across the page's orientation
  LONG overlap = 0;       // 0.1 mm shared by neighbouring tiles
  bool marks = false;
  COLORREF markColour = 0;
  LONG Tiles() const { return columns * rows; }
};

Poster PosterOf(const std::vector<BYTE>& dm) {
  Poster t;
  LONG tiles = 2, columns = 2, rows = 2, overlap = 0;
  DWORD flags = 0, colour = 0;
  Field(dm, kPosterPages, &tiles);
  Field(dm, kPosterColumns, &columns);
  Field(dm, kPosterRows, &rows);
  Field(dm, kPosterFlags, &flags);
  Field(dm, kRegistMarkColor, &colour);
  Field(dm, kOverlapWidth, &overlap);
  if (tiles == 4 || tiles == 9) {
    t.columns = t.rows = tiles == 4 ? 2 : 3;
  } else if (tiles == -1) {
    // A custom grid of up to 4 x 4 sheets, the sheets turned unless the direction says upright.
    t.columns = columns >= 1 && columns <= 4 ? columns : 1;
    t.rows = rows >= 1 && rows <= 4 ? rows : 1;
    t.turned = !(flags & 0x2);
  } else {
    // Two sheets: each half of the page on a sheet turned across it, one above the other.
    t.rows = 2;
    t.turned = true;
  }
  if (flags & 0x8) t.overlap = overlap >= 0 && overlap <= 200 ? overlap : 0;
  t.marks = (flags & 0x4) != 0;
  t.markColour = colour & 0x00FFFFFF;
  return t;
}

bool Landscape(const std::vector<BYTE>& dm) {
  const auto* d = reinterpret_cast<const DEVMODEW*>(dm.data());
  return Covers(dm, offsetof(DEVMODEW, dmOrientation), sizeof(short)) && (d->dmFields & DM_ORIENTATION) &&
         d->dmOrientation == DMORIENT_LANDSCAPE;
}

// The devmode a page is played with, as the processor sets it on the DC: the page total it
// plays and, when it makes the copies, one copy; a poster's sheets turned as its grid needs.
std::vector<BYTE> PlayedDevmode(const BYTE* dm, size_t size, LONG pageTotal, bool oneCopy, bool turned) {
  std::vector<BYTE> b(dm, dm + size);
  SetField(&b, kPageTotal, pageTotal);
  if (oneCopy) SetOneCopy(&b);
  if (turned && Covers(b, offsetof(DEVMODEW, dmOrientation), sizeof(short))) {
    auto* d = reinterpret_cast<DEVMODEW*>(b.data());
    const bool landscape = (d->dmFields & DM_ORIENTATION) && d->dmOrientation == DMORIENT_LANDSCAPE;
    d->dmFields |= DM_ORIENTATION;
    d->dmOrientation = landscape ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
  }
  return b;
}

// Where the page lies on one tile: enlarged to fill the grid's area (less the overlaps), kept
// in shape and centred, and moved by the tile's place in the grid.
RECT TileRect(const Poster& t, LONG tile, SIZE page, SIZE sheet, LONG overlap) {
  const double coverW = double(t.columns) * sheet.cx - double(t.columns - 1) * overlap;
  const double coverH = double(t.rows) * sheet.cy - double(t.rows - 1) * overlap;
  const double scale = std::min(coverW / page.cx, coverH / page.cy);
  const double w = scale * page.cx, h = scale * page.cy;
  const double left = (coverW - w) / 2 - double(tile % t.columns) * (sheet.cx - overlap);
  const double top = (coverH - h) / 2 - double(tile / t.columns) * (sheet.cy - overlap);
  return {LONG(std::lround(left)), LONG(std::lround(top)), LONG(std::lround(left + w)), LONG(std::lround(top + h))};
}

// The page's own size as its application drew it: the printable area of its devmode's paper in
// its orientation, asked of an information context so that the job's DC is not reset for it.
// None when the printer cannot make one.
SIZE DrawnPageSize(const Processor& p, const std::vector<BYTE>& dm) {
  if (dm.empty()) return {0, 0};
  HDC ic = CreateICW(nullptr, p.printer.data(), nullptr, reinterpret_cast<const DEVMODEW*>(dm.data()));
  if (!ic) return {0, 0};
  const SIZE size = {GetDeviceCaps(ic, HORZRES), GetDeviceCaps(ic, VERTRES)};
  DeleteDC(ic);
  return size;
}

// Whether two devmodes name the same paper.
bool SamePaper(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  const size_t end = offsetof(DEVMODEW, dmPaperWidth) + sizeof(short);
  if (!Covers(a, 0, end) || !Covers(b, 0, end)) return true;
  const auto *x = reinterpret_cast<const DEVMODEW*>(a.data()), *y = reinterpret_cast<const DEVMODEW*>(b.data());
  return x->dmPaperSize == y->dmPaperSize && x->dmPaperLength == y->dmPaperLength && x->dmPaperWidth == y->dmPaperWidth;
}

// A booklet is printed on one paper, its first page's: a page of another paper keeps its own
// devmode but for the paper, and is scaled onto the booklet's page (FitRect).
void TakePaper(std::vector<BYTE>* dm, const std::vector<BYTE>& from) {
  const size_t end = offsetof(DEVMODEW, dmPaperWidth) + sizeof(short);
  if (!Covers(*dm, 0, end) || !Covers(from, 0, end)) return;
  auto* d = reinterpret_cast<DEVMODEW*>(dm->data());
  const auto* f = reinterpret_cast<const DEVMODEW*>(from.data());
  const DWORD paperFields = DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
  d->dmFields = (d->dmFields & ~paperFields) | (f->dmFields & paperFields);
  d->dmPaperSize = f->dmPaperSize;
  d->dmPaperLength = f->dmPaperLength;
  d->dmPaperWidth = f->dmPaperWidth;
}

// Where a page of its own shape lies on a page of another: as large as it fits, centred.
RECT FitRect(SIZE page, SIZE onto) {
  const double scale = std::min(double(onto.cx) / page.cx, double(onto.cy) / page.cy);
  const double w = scale * page.cx, h = scale * page.cy;
  const double left = (onto.cx - w) / 2, top = (onto.cy - h) / 2;
  return {LONG(std::lround(left)), LONG(std::lround(top)), LONG(std::lround(left + w)), LONG(std::lround(top + h))};
}

// Short marks where each neighbouring tile's edge lies on this one, at both ends of the edge.
bool DrawRegistrationMarks(HDC dc, const Poster& t, LONG tile, SIZE sheet, LONG overlap, LONG dpi) {
  const LONG thick = std::max<LONG>(1, dpi / 100), length = std::max<LONG>(4, dpi / 6);
  const LONG column = tile % t.columns, row = tile / t.columns;
  HBRUSH brush = CreateSolidBrush(t.markColour);
  if (!brush) return false;
  bool ok = true;
  auto mark = [&](LONG l, LONG tp, LONG r, LONG b) {
    const RECT rect = {std::max<LONG>(l, 0), std::max<LONG>(tp, 0), std::min(r, sheet.cx), std::min(b, sheet.cy)};
    ok = FillRect(dc, &rect, brush) != 0 && ok;
  };
  auto across = [&](LONG x) {  // a neighbour's left or right edge at x
    x = std::min(std::max<LONG>(x, 0), sheet.cx - thick);
    mark(x, 0, x + thick, length);
    mark(x, sheet.cy - length, x + thick, sheet.cy);
  };
  auto down = [&](LONG y) {
    y = std::min(std::max<LONG>(y, 0), sheet.cy - thick);
    mark(0, y, length, y + thick);
    mark(sheet.cx - length, y, sheet.cx, y + thick);
  };
  if (column > 0) across(overlap);
  if (column + 1 < t.columns) across(sheet.cx - overlap);
  if (row > 0) down(overlap);
  if (row + 1 < t.rows) down(sheet.cy - overlap);
  DeleteObject(brush);
  return ok;
}

bool PlayEmf(Processor& p, LPWSTR document) {
  std::vector<BYTE> dm = p.devmode;
  HANDLE spool = GdiGetSpoolFileHandle(p.printer.data(), dm.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(dm.data()),
                                       document);
  if (!spool) return false;
  const DWORD pages = GdiGetPageCount(spool);
  // The document is played as it was drawn: with the settings its first page brought, which the
  // job's stand for in a file without any (a spool file given to another printer or queue keeps
  // its own layout, copies and sides).
  DEVMODEW *first = nullptr, *none = nullptr;
  if (pages && GdiGetDevmodeForPage(spool, 1, &first, &none) && first)
    dm.assign(reinterpret_cast<const BYTE*>(first),
              reinterpret_cast<const BYTE*>(first) + size_t(first->dmSize) + first->dmDriverExtra);
  LONG layout = 0, nupPages = 0, nupMode = 0, signature = -1;
  short duplexOn = 0;
  Field(dm, kLayoutMode, &layout);
  Field(dm, kDuplexOn, &duplexOn);
  Field(dm, kBookletSignature, &signature);
  if (!Field(dm, kNupPages, &nupPages) || nupPages < 1 || nupPages > 16)
    nupPages = Field(dm, kNupMode, &nupMode) && nupMode >= 0 && nupMode < 7 ? kNupModes[nupMode] : 1;
  const bool booklet = layout == 1, duplex = duplexOn != 0 && layout != 2;
  const Poster poster = layout == 2 ? PosterOf(dm) : Poster();
  const short source = dm.empty() ? 0 : Source(dm);
  // The driver makes the copies itself unless it prints on both sides.
  const int copies = !dm.empty() && (booklet || duplex) ? Copies(dm) : 1;
  const bool collate = !dm.empty() && Collated(dm);
  const DWORD setSheets = signature >= 1 && signature <= 4 ? DWORD(signature) : 0;
  const short edge = dm.empty() ? DMDUP_SIMPLEX : DuplexEdge(dm);
  std::vector<DWORD> order = PageOrder(pages, booklet, duplex, nupPages, setSheets, source, edge, copies, collate);
  if (poster.Tiles() > 1) {
    std::vector<DWORD> tiles;
    for (DWORD page : order) tiles.insert(tiles.end(), size_t(poster.Tiles()), page);
    order = std::move(tiles);
  }
  // The DLL counts the sheet sides it has finished against the total: a side of a booklet holds
  // two pages, one of an N-up document as many as its grid.
  const size_t perSide = booklet ? 2 : duplex ? size_t(nupPages) : 1;
  const LONG pageTotal = LONG((order.size() + perSide - 1) / perSide);
  HDC dc = GdiGetDC(spool);
  // A page's size as it was drawn, before the sheets are turned for a poster's tiles: its own
  // devmode's paper and orientation. Where the printer gives no information context for it, the
  // job's page, across for a page drawn in the other orientation (the same paper turned).
  const SIZE jobPageSize = {dc ? GetDeviceCaps(dc, HORZRES) : 0, dc ? GetDeviceCaps(dc, VERTRES) : 0};
  const bool jobLandscape = Landscape(p.devmode);
  auto drawnSize = [&](const std::vector<BYTE>& pageDm) {
    const SIZE own = layout == 2 || booklet ? DrawnPageSize(p, pageDm) : SIZE{0, 0};
    if (own.cx > 0 && own.cy > 0) return own;
    return Landscape(pageDm) == jobLandscape ? jobPageSize : SIZE{jobPageSize.cy, jobPageSize.cx};
  };
  SIZE pageSize = drawnSize(dm);
  const std::vector<BYTE> jobDm = dm;
  if (!dm.empty()) dm = PlayedDevmode(dm.data(), dm.size(), pageTotal, booklet || duplex, poster.turned);
  DOCINFOW doc = {sizeof(DOCINFOW), nullptr, nullptr, nullptr, 0};
  bool ok = (dm.empty() || GdiResetDCEMF(spool, reinterpret_cast<DEVMODEW*>(dm.data()))) && GdiStartDocEMF(spool, &doc);
  const bool started = ok;
  // A sheet's size follows the devmode on the DC.
  SIZE sheetSize = {dc ? GetDeviceCaps(dc, HORZRES) : 0, dc ? GetDeviceCaps(dc, VERTRES) : 0};
  const LONG dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
  const LONG overlap = LONG(std::lround(double(poster.overlap) * dpi / 254));
  // The devmode on the DC, as the document brought it: its first page's at first. Every page is
  // played on its own devmode: one the application turned before drawing it is set on the DC
  // before it, and the first again before a page drawn with that.
  std::vector<BYTE> current = jobDm;
  DEVMODEW* last = nullptr;
  for (size_t i = 0; ok && i < order.size() && !p.cancelled; ++i) {
    if (order[i]) {
      DEVMODEW* pageDm = nullptr;
      ok = GdiGetDevmodeForPage(spool, order[i], &pageDm, &last) != FALSE;
      const size_t pageDmSize = pageDm ? size_t(pageDm->dmSize) + pageDm->dmDriverExtra : 0;
      if (ok && pageDm &&
          (pageDmSize != current.size() || memcmp(pageDm, current.data(), pageDmSize) != 0)) {
        current.assign(reinterpret_cast<const BYTE*>(pageDm), reinterpret_cast<const BYTE*>(pageDm) + pageDmSize);
        std::vector<BYTE> reset = PlayedDevmode(current.data(), current.size(), pageTotal, booklet || duplex,
                                                poster.turned);
        if (booklet) TakePaper(&reset, jobDm);
        ok = GdiResetDCEMF(spool, reinterpret_cast<DEVMODEW*>(reset.data())) != FALSE;
        if (dc) sheetSize = {GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
        pageSize = drawnSize(current);
      }
    }
    const bool tiled = poster.Tiles() > 1 && pageSize.cx > 0 && pageSize.cy > 0 && sheetSize.cx > overlap &&
                       sheetSize.cy > overlap;
    // A booklet page of another paper than the booklet's, scaled onto the booklet's page.
    const bool fitted = booklet && !SamePaper(current, jobDm) && pageSize.cx > 0 && pageSize.cy > 0 &&
                        sheetSize.cx > 0 && sheetSize.cy > 0;
    if (ok) ok = GdiStartPageEMF(spool) != FALSE;
    if (ok && order[i]) {
      DWORD type = 0;
      HANDLE page = GdiGetPageHandle(spool, order[i], &type);
      const LONG tile = LONG(i % size_t(poster.Tiles()));
      RECT rect = tiled ? TileRect(poster, tile, pageSize, sheetSize, overlap) : fitted ? FitRect(pageSize, sheetSize) : RECT{};
      ok = page && GdiPlayPageEMF(spool, page, tiled || fitted ? &rect : nullptr, nullptr, nullptr);
      if (ok && tiled && poster.marks) ok = DrawRegistrationMarks(dc, poster, tile, sheetSize, overlap, dpi);
    }
    if (ok) ok = GdiEndPageEMF(spool, 0) != FALSE;
  }
  DWORD error = GetLastError();
  if (ok) {
    ok = GdiEndDocEMF(spool) != FALSE;
    error = GetLastError();
  } else if (started) {
    // The printer has had the sheets before the failed page: the driver ends its job there, so
    // that the printer is not left inside it, and the job fails with the page's error.
    if (HDC dc = GdiGetDC(spool)) AbortDoc(dc);
  }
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
    if (dm->dmSize >= offsetof(DEVMODEW, dmFields) + sizeof(DWORD) && size <= 0x10000)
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
