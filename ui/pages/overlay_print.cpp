// The overlay test print: a one-page job that uses one overlay and no watermark, sent to the
// printer through the spooler like any document.
#include <cstring>

#include "overlay.h"

namespace {

// The five devmode fields the test print changes and puts back.
struct KeptFields {
  SHORT Switch;
  WORD WatermarkFlags;
  DWORD Slots[OVERLAY_SLOTS];
};

void Keep(const DriverPrivate& p, KeptFields* kept) {
  kept->Switch = p.Select832;
  kept->WatermarkFlags = p.WatermarkFlags;
  std::memcpy(kept->Slots, p.OverlayIds, sizeof kept->Slots);
}

void PutBack(DriverPrivate& p, const KeptFields& kept) {
  p.Select832 = kept.Switch;
  p.WatermarkFlags = kept.WatermarkFlags;
  std::memcpy(p.OverlayIds, kept.Slots, sizeof kept.Slots);
}

// A byte count of 2 and two ESC bytes.
constexpr char kTestCommand[] = {2, 0, 0x1B, 0x1B};

int SendTestPage(SheetContext* ctx) {
  // The device is the printer's full name: the devmode's device name holds only 31 characters,
  // and longer printer names (network printers' often are) would name no printer.
  LoadContextPrinterName(ctx);
  if (!ctx->PrinterNameCopy[0]) return 0;
  // The model name fills its field when it is 32 characters long.
  WCHAR driver[sizeof ctx->Private->ModelName / sizeof(WCHAR) + 1];
  lstrcpynW(driver, ctx->Private->ModelName, sizeof driver / sizeof(WCHAR));
  HDC dc = CreateDCW(driver, ctx->PrinterNameCopy, nullptr, &ctx->Current->dm);
  if (!dc) return 0;
  DOCINFOW doc = {};
  doc.cbSize = sizeof doc;
  doc.lpszDocName = TEXT("Overlay Test Print");
  int sent = 0;
  if (StartDocW(dc, &doc) > 0) {
    if (StartPage(dc) > 0) {
      const bool passed = ExtEscape(dc, PASSTHROUGH, sizeof kTestCommand, kTestCommand, 0, nullptr) > 0;
      const bool ended = EndPage(dc) > 0;
      sent = EndDoc(dc) > 0 && ended && passed;
    } else {
      // The document is gone after AbortDoc: nothing more is sent to it.
      AbortDoc(dc);
    }
  }
  DeleteDC(dc);
  return sent;
}

}  // namespace

int PrintOverlayTest(SheetContext* ctx, DWORD id) {
  if (!ctx || !ctx->Current || !ctx->Private || !id) return 0;
  DriverPrivate& p = *ctx->Private;
  KeptFields kept;
  Keep(p, &kept);
  p.Select832 = OVERLAY_SWITCH_TEST;
  p.WatermarkFlags = 0;
  p.OverlayIds[0] = id;
  for (int i = 1; i < OVERLAY_SLOTS; ++i) p.OverlayIds[i] = 0;
  const int sent = SendTestPage(ctx);
  PutBack(p, kept);
  return sent;
}
