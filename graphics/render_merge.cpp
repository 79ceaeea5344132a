// The job's devmode merge of the graphics DLL: the steps of MergeDevmode, with the rules that
// differ where a renderer needs them (its own model lookup, user-defined papers known only by
// the sizes the caller gives, the output-paper and long-paper rules).
#include <cstring>

#include "default_devmode.h"
#include "merge_devmode.h"
#include "model_queries.h"
#include "render_model.h"

namespace {

WCHAR FoldAscii(WCHAR c) { return (c >= TEXT('a') && c <= TEXT('z')) ? WCHAR(c - TEXT('a') + TEXT('A')) : c; }

// Same length, equal with only the letters a-z compared without case; two empty names are equal.
bool RenderModelNamesEqual(const WCHAR (&a)[32], const WCHAR (&b)[32]) {
  for (int i = 0; i < 32; ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

bool ModelHasPaper(const PrinterInfo* info, SHORT id) { return FindRenderPaperRow(info, id) >= 0; }

// A caller's paper that the model's list lacks, from 276 up, is a user-defined paper of the
// caller's size; this DLL has no user-paper table to check it against, so the size must lie
// within the model's user-size limits or the paper becomes the model's default.
void MergeRenderPaper(MergeContext& ctx) {
  if (!(ctx.callerFields & DM_PAPERSIZE)) return;
  const PrinterInfo* info = ctx.info;
  DEVMODEW& t = ctx.target->dm;
  const SHORT id = ctx.caller.dm.dmPaperSize;
  const int row = FindRenderPaperRow(info, id);
  if (row < 0 && id >= PAPER_ID_FIRST_USER) {
    SHORT w = ctx.caller.dm.dmPaperWidth, l = ctx.caller.dm.dmPaperLength;
    if (!(info->Flags & PIF_WIDE_USER_DEFINE_PAPER) && w > l) {
      const SHORT s = w;
      w = l;
      l = s;
    }
    if (SizeWithinLimits(ctx.limits, w, l)) {
      t.dmPaperSize = id;
      t.dmPaperWidth = w;
      t.dmPaperLength = l;
      return;
    }
    ctx.caller.dm.dmPaperSize = 0;  // no paper of the list: the model's default
  }
  MergePaper(ctx);
  if (row >= 0) {
    DriverPrivate& p = ctx.target->priv;
    if (!(info->Flags & PIF_A3_PRINTER) && !(p.OutputPaperFlags & 1) &&
        (GetPaperSourceMask(info, row) & 0x200))
      p.OutputPaperFlags |= 1;
  }
}

// Output-bin and source checks with user-defined papers checked as 256. UserPaperKind is never
// set here; it is cleared only when the model has no paper 264 to print such a paper as.
void MergeRenderPaperSourceCheck(MergeContext& ctx) {
  DriverPrivate& p = ctx.target->priv;
  const SHORT kind = p.UserPaperKind;
  const SHORT m = (p.OutputPaperFlags & 1) ? SHORT(p.OutputPaper) : ctx.target->dm.dmPaperSize;
  MergePaperSourceCheck(ctx, false);
  if (m >= PAPER_ID_FIRST_USER && ModelHasPaper(ctx.info, PAPER_ID_CUSTOM_264)) p.UserPaperKind = kind;
}

// Papers longer than the model's resolution-change limit print at a quality without mode flags.
void MergeLongPaperQuality(MergeContext& ctx, WORD modeFlags, const ModelRecord* record) {
  if (modeFlags == 0 || !record) return;
  DEVMODEW& t = ctx.target->dm;
  DriverPrivate& p = ctx.target->priv;
  const LONG limit = record->SizeLimits[SIZE_LIMITS_DPI_CHANGE_PORTRAIT].MaxLength;
  if (!(p.OutputPaperFlags & 1) && t.dmPaperLength > limit)
    t.dmPrintQuality = t.dmPrintQuality < 0 ? GetPlainQuality(ctx.info) : SHORT(600);
  if (p.LayoutMode == 2) {
    const SHORT out = (p.OutputPaperFlags & 1) ? SHORT(p.OutputPaper) : t.dmPaperSize;
    const int row = FindRenderPaperRow(ctx.info, out);
    if (row >= 0) {
      SHORT w = 0, l = 0;
      GetPaperSize(ctx.info, row, &w, &l);
      if (l > limit) t.dmPrintQuality = t.dmPrintQuality < 0 ? SHORT(-1) : SHORT(600);
    }
  }
}

}  // namespace

int MergeRenderDevmode(DriverDevmode* devmode, const DEVMODEW* caller, PrinterInfo* info) {
  if (!devmode || !info) return 1;
  MergeContext ctx;
  if (caller)
    MergePrepareCaller(ctx, devmode, caller, size_t(caller->dmSize) + caller->dmDriverExtra);
  else
    MergePrepareCaller(ctx, devmode, devmode, sizeof *devmode);
  MergeTakeCallerPrivate(ctx, RenderModelNamesEqual);
  const SHORT uiQuality = devmode->priv.UiQuality;
  MergeCopyDisplayFields(ctx);
  MergeFindModel(ctx, info);
  const WORD modeFlags = WORD(QualityToModeFlags(info, ctx.callerResolution, uiQuality));
  MergeLayoutAndOptions(ctx);
  MergeDuplex(ctx);
  MergeOrientationAndCopies(ctx);
  MergeQuality(ctx);
  MergeRenderPaper(ctx);
  MergeDuplexablePaper(ctx);
  MergeCustomSizeFields(ctx);
  MergeSource(ctx);
  MergeScale(ctx);
  MergeTrueTypeOption(ctx);
  MergeColor(ctx);
  MergeCollate(ctx);
  MergeYResolution(ctx);
  MergeFieldChecks(ctx);
  MergeRenderPaperSourceCheck(ctx);
  MergeLongPaperQuality(ctx, modeFlags, FindRenderModelRecord(info->ModelName));
  DriverPrivate& p = devmode->priv;
  if (p.LayoutMode == 2) devmode->dm.dmDuplex = DMDUP_SIMPLEX;
  if (p.ColorModeCode == 3) p.ColorBalanceA = p.ColorBalanceB = 0;
  MergeDerivations(ctx);
  ApplyIcmSettings(devmode, info);
  return 1;
}
