#include "conflicts.h"

#include "model_queries.h"

namespace {

constexpr LONG kNoLimit = 0x7FFFFFFF;

struct SizeRange {
  WORD FirstModel, LastModel;
  SHORT Source;  // 0: any source
  LONG MinWidth, MaxWidth, MinLength, MaxLength;
};

// The trays' limits by model; a model and source not listed take any size.
constexpr SizeRange kRanges[] = {
    {0, 0, 0, 1000, 2160, 1480, 3560},          {2, 2, 0, 1000, 2160, 1480, 3560},
    {1, 1, 0, 1000, 3280, 1480, 4570},          {16, 20, 1, 1050, 2159, 1480, kNoLimit},
    {16, 20, 259, 1480, 2159, 2100, kNoLimit},  {23, 24, 1, 1000, 2159, 1480, 3556},
    {32, 32, 258, 900, 2159, 1480, 2970},       {32, 32, 259, 1480, 2159, 2100, 3556},
    {32, 32, 1, 1050, 2159, 1480, kNoLimit},
};

bool FitToOutput(const SheetContext* ctx) { return ctx->Private && (ctx->Private->OutputPaperFlags & 1) != 0; }

}  // namespace

int CheckPaperRange(const SheetContext* ctx, LONG width, LONG length, SHORT source) {
  if (!ctx) return 0;
  const WORD model = ctx->Info.wModelID;
  const SizeRange* range = nullptr;
  for (const SizeRange& r : kRanges)
    if (model >= r.FirstModel && model <= r.LastModel && (r.Source == 0 || r.Source == source)) {
      range = &r;
      break;
    }
  if (!range) return 1;
  if (FitToOutput(ctx) && length == 1479) length = 1480;
  const LONG base = (model == 23 || model == 24) ? 1000 : 1050;
  if (ctx->Private && ctx->Private->DispType && width == base - 1) width = base;
  // Both ends of the length count: an over-long custom paper does not fit the tray either.
  if (length < range->MinLength || length > range->MaxLength) return 0;
  return width >= range->MinWidth && width <= range->MaxWidth ? 1 : 0;
}

int CheckPaperForTray(const SheetContext* ctx, SHORT paperId, SHORT source) {
  if (!ctx || !ctx->Private) return 0;
  const DriverPrivate& p = *ctx->Private;
  LONG width = 0, length = 0;
  if (FitToOutput(ctx)) {
    width = p.OutputCustomWidth;
    length = p.OutputCustomLength;
  } else if (IsCustomSizePaper(paperId)) {
    width = p.CustomWidth;
    length = p.CustomLength;
  } else if (paperId >= PAPER_ID_FIRST_USER) {
    UserPaperRow row{};
    if (QueryUserPapers(&ctx->Info, UPQ_ROWS, &row, sizeof row, paperId) < 0) return 1;
    width = row.Width;
    length = row.Length;
  } else {
    return 1;
  }
  return CheckPaperRange(ctx, width, length, source);
}
