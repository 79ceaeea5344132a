// The poster direction: whether the sheets of a poster cover the page better upright or turned.
#include "model_queries.h"

namespace {

long long TenthMmToDots(long long value) { return (value * 3000 + 1270) / 2540; }

// Devmode values reach here before any validation; bounding them keeps the products below far
// inside 64 bits whatever an application sent.
long long Bound(long long value, long long limit) { return value < -limit ? -limit : value > limit ? limit : value; }

// The size of a paper in 300-dpi dots: a custom size from the given 0.1 mm pair, any other paper
// from the first pair of its printable area (a paper the model does not list takes the default
// paper's row).
void PaperDots(const PrinterInfo* info, LONG paperId, LONG customWidth, LONG customLength,
               long long* w, long long* h) {
  if (IsCustomSizePaper(paperId)) {
    *w = TenthMmToDots(customWidth);
    *h = TenthMmToDots(customLength);
    return;
  }
  int row = LookupPaperRow(info, static_cast<SHORT>(paperId));
  if (row < 0) row = GetDefaultPaperRow(info);
  SHORT pair[2];
  GetPrintableArea(info, row, DMORIENT_PORTRAIT, pair);
  *w = pair[0];
  *h = pair[1];
}

}  // namespace

int ChooseLayoutOrientation(const DriverDevmode* devmode, const PrinterInfo* info) {
  if (!devmode) return 1;
  const DriverPrivate& priv = devmode->priv;
  if (!(priv.PosterFlags & 0x1)) return (priv.PosterFlags & 0x2) ? 1 : 2;
  if (!info) return 1;

  long long w, h;
  PaperDots(info, devmode->dm.dmPaperSize, devmode->dm.dmPaperWidth, devmode->dm.dmPaperLength, &w, &h);
  const bool portrait = devmode->dm.dmOrientation == DMORIENT_PORTRAIT;
  const long long pw = portrait ? w : h;
  const long long ph = portrait ? h : w;
  // A page without area (a zero custom size, an empty printable area) has no better direction.
  if (pw <= 0 || ph <= 0) return 1;

  long long d = pw, c = ph;
  if (priv.OutputPaperFlags & 0x1) {
    long long sw, sh;
    PaperDots(info, priv.OutputPaper, priv.OutputCustomWidth, priv.OutputCustomLength, &sw, &sh);
    d = portrait ? sw : sh;
    c = portrait ? sh : sw;
  }

  const long long g = Bound(priv.PosterColumns, 4096);
  const long long hRows = Bound(priv.PosterRows, 4096);
  const long long l = TenthMmToDots(Bound(priv.OverlapWidth, 1000000));
  auto minOf = [](long long a, long long b) { return a < b ? a : b; };
  const long long a = minOf(((g * d - (g - 1) * l) * 100) / pw, ((hRows * c - (hRows - 1) * l) * 100) / ph);
  const long long b = minOf(((g * c - (g - 1) * l) * 100) / pw, ((hRows * d - (hRows - 1) * l) * 100) / ph);
  return a < b ? 2 : 1;
}
