// Which proposed settings the model cannot print: the conflict bits from the paper's and the
// media's source masks, the layout, the finishing and the trays' size limits; and the dialog
// runs that follow a conflict.
#include "conflicts.h"

#include "model_queries.h"
#include "resource_modules.h"

namespace {

// FindSettingConflicts tests these bits at the same positions in the paper's mask and in the
// media's mask, so either one can refuse a duplex unit or a bin by itself. The source bits of
// kSourceBits share the same masks; 0x80 stands there for source 7 as well.
constexpr DWORD kDuplexBit = 0x100;
constexpr DWORD kFaceUpBit = 0x10000;
constexpr DWORD kFaceDownBit = 0x20000;
constexpr DWORD kFinisherBin1Bit = 0x40000;
constexpr DWORD kFinisherBin2Bit = 0x80000;
constexpr DWORD kAutoSelectBit = 0x80;

bool IsUserPaper(SHORT paperId) { return paperId >= PAPER_ID_FIRST_USER; }
bool IsFreeSize(SHORT paperId) { return IsCustomSizePaper(paperId) || IsUserPaper(paperId); }

// Finishing codes (staple in bit 0, punch nibbles above) and the capability bit of the paper's
// mask each needs; 0 for a code the table does not know.
DWORD FinishingCapability(DWORD code, SHORT outputBin) {
  switch (code) {
    // Any code with bit 0 set needs only the staple capability, even when it holds a punch nibble
    // too: 0x10001 gives 0x40000000, not the 0x2000000 of 0x10000.
    case 0x1: case 0x10001: case 0x100001: case 0x1000001: return 0x40000000;
    case 0x10000: return 0x2000000;
    case 0x20000: return 0x1000000;
    // The only codes whose capability depends on the bin: 0x100000 needs 0x10000000 in bin 18 and
    // 0x8000000 in the others.
    case 0x100000: case 0x1000000: return outputBin == 18 ? 0x10000000 : 0x8000000;
    case 0x200000: case 0x2000000: return 0x4000000;
    default: return 0;
  }
}
// Bin 0 is passed only to fill the argument; the staple codes give the same capability for every
// bin.
bool IsStapleCode(DWORD code) { return FinishingCapability(code, 0) == 0x40000000; }
bool IsWidePunchCode(DWORD code) { return code == 0x200000 || code == 0x2000000; }

// The source bits of the mask for each tray source.
struct SourceBit {
  SHORT Source;
  DWORD Bit;
};
// Sources 4 and 257 share bit 0x4. A source below 512 that is not listed here matches nothing in
// FindSettingConflicts and ends up refused for both paper and media.
constexpr SourceBit kSourceBits[] = {{1, 0x1},   {259, 0x2}, {260, 0x10}, {261, 0x20}, {262, 0x40},
                                     {258, 0x8}, {7, 0x80},  {4, 0x4},    {257, 0x4}};

bool IsMultiPurposeTray(SHORT source) { return source == 4 || source == 257; }
bool IsSizeLimitedTray(SHORT source) { return source == 1 || (source >= 259 && source <= 262); }

// Whether a paper type takes the media: four types name their media, the others follow the
// media's automatic-selection bit.
bool PaperTypeTakesMedia(SHORT type, SHORT media, DWORD mediaMask) {
  switch (type) {
    case 512: return media >= 0 && media <= 6;
    case 515: return media == 0 || media == 10 || media == 11;
    case 514: return media == 0 || media == 7;
    case 520: return media == 0 || media == 12;
    default: return (mediaMask & kAutoSelectBit) != 0;
  }
}

// Papers a paper-type source cannot take.
bool PaperTypeRefusesPaper(SHORT paperId) {
  switch (paperId) {
    case 19: case 20: case 27: case 28: case 30: case 37: case 43: case 73: case 74: case 82: case 91:
    case 271: return true;
    default: return false;
  }
}

// The largest LONG, so the test against the upper limit can never refuse a length.
constexpr LONG kNoLimit = 0x7FFFFFFF;

// Both ends of each range are inclusive, in 0.1 mm. CheckPaperRange takes the first row that
// matches, so a row with source 0 must not stand before a narrower row for the same model.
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

// For model 16 and source 259, a sheet of 2100 x 2970 lies within 1480 to 2159 and above 2100, so
// it fits; the same model with source 258 has no row and takes any size.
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
  // In fit-to-output mode a length one unit short is rounded up to 1480, the minimum in every row
  // except those for source 259.
  if (FitToOutput(ctx) && length == 1479) length = 1480;
  // The width gets the same one-unit tolerance, but only while DispType is set: for model 16 and
  // source 1 a width of 1049 becomes 1050 and passes. For models 23 and 24 it is 999 that becomes
  // 1000.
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
  // The output size goes first, because in this mode it is the size measured whatever paper was
  // asked for, even one of a fixed size.
  if (FitToOutput(ctx)) {
    width = p.OutputCustomWidth;
    length = p.OutputCustomLength;
  } else if (IsCustomSizePaper(paperId)) {
    width = p.CustomWidth;
    length = p.CustomLength;
  } else if (paperId >= PAPER_ID_FIRST_USER) {
    UserPaperRow row{};
    // A failed query passes the paper; going on would measure the empty row as 0 by 0, which every
    // listed range refuses.
    if (QueryUserPapers(&ctx->Info, UPQ_ROWS, &row, sizeof row, paperId) < 0) return 1;
    width = row.Width;
    length = row.Length;
  } else {
    return 1;
  }
  return CheckPaperRange(ctx, width, length, source);
}

SHORT ConflictTriggerKind(const SheetContext* ctx) { return ctx ? SHORT(LOWORD(ctx->ConflictTrigger)) : 0; }

SHORT ConflictRequestedPaper(const SheetContext* ctx) {
  if (!ctx) return 0;
  // A trigger of 0x00090001 has kind 1 in the low word, so the requested paper is 9 from the high
  // word.
  if (ConflictTriggerKind(ctx) == CONFLICT_TRIGGER_PAPER) return SHORT(HIWORD(ctx->ConflictTrigger));
  return ctx->Current ? ctx->Current->dm.dmPaperSize : 0;
}

int GetConflictPaperRow(const SheetContext* ctx, SHORT paperId, SHORT outputPaperId) {
  if (!ctx) return 0;
  SHORT id = FitToOutput(ctx) ? outputPaperId : paperId;
  // User papers are looked up under the one custom entry, so they all share that row's source
  // mask.
  if (IsUserPaper(id)) id = PAPER_ID_CUSTOM;
  const int row = FindPaperRow(&ctx->Info, id);
  return row >= 0 ? row : int(ctx->Info.Paper.Order);
}

// The steps add their bits to f and do not stop at the first conflict, so one call can report
// several. Their order matters: step 3 reads bits that steps 1 and 2 have set. The trigger also
// changes which bits are reported, so the same settings can give different results after different
// changes. Without a context, a devmode or private data the answer is 0, the same as for settings
// that fit.
DWORD FindSettingConflicts(const SheetContext* ctx, int paperRow, SHORT source, SHORT mediaKind, SHORT duplex,
                           SHORT outputBin, LONG layout, WORD deviceOptions, WORD handlingFlags, DWORD finishing) {
  if (!ctx || !ctx->Current || !ctx->Private) return 0;
  const PrinterInfo* info = &ctx->Info;
  const DriverPrivate& priv = *ctx->Private;
  const SHORT trigger = ConflictTriggerKind(ctx);
  const SHORT paper = GetPaperIdByRow(info, paperRow);
  const DWORD pm = GetPaperSourceMask(info, paperRow);
  // Sources from 512 up are paper types, for which the mask of media 0 is taken; the real
  // mediaKind is judged later by PaperTypeTakesMedia.
  const DWORD mm = GetMediaSourceMask(info, FindMediaRow(info, source >= 512 ? SHORT(0) : mediaKind));
  const bool duplexOn = duplex != DMDUP_SIMPLEX;
  const bool longEdge = (handlingFlags & 0x2) != 0;
  // This is 0 both without finishing and for an unknown code, so every test of a mask against it
  // then fails.
  const DWORD need = FinishingCapability(finishing, outputBin);
  DWORD f = 0;

  // 1. Layout.
  if (layout == 2) {
    if (IsFreeSize(paper)) f |= 0x800000;
    if (finishing) f |= 0x2000000;
  } else if (layout == 1) {
    if (!(pm & kDuplexBit) || IsFreeSize(paper)) f |= 0x10;
    if (!(mm & kDuplexBit)) f |= 0x800;
    if (finishing) f |= 0x200000;
  } else if (duplexOn) {
    if (!(pm & kDuplexBit)) f |= 0x4;
    // Media 9 from the multi-purpose tray is refused for duplex even when its mask has the duplex
    // bit.
    if (!(mm & kDuplexBit) || (mediaKind == 9 && IsMultiPurposeTray(source))) f |= 0x200;
    if (priv.NupMode != 0) f |= CONFLICT_NUP_DUPLEX;
  }

  // 2. Output bin: may the paper (a) and the media (b) go there?
  bool a = false, b = true;
  // Each case sets a and b from the masks and may set them back to true once it has reported the
  // conflict with a more exact bit, which keeps the general tests below from adding 0x8 or 0x400.
  // An unknown bin leaves b true and reports 0x8 alone.
  switch (outputBin) {
    case 0:
      a = (pm & kFaceDownBit) != 0;
      b = (mm & kFaceDownBit) != 0;
      if (finishing) {
        // When paper and media can both take the finishing, the conflict is the bin and not the
        // sheet, so only 0x40000 is reported. An example is code 0x1 with 0x40000000 in both
        // masks.
        if ((pm & need) && (mm & need)) {
          f |= 0x40000;
          a = b = true;
        }
        if (!(pm & need) && IsWidePunchCode(finishing)) f |= 0x100000;
        // Finishing just chosen while the sheets go face down: they have to go to the finisher.
        if (trigger == CONFLICT_TRIGGER_FINISHING) f |= 0x40000;
      }
      break;
    case 1:
      a = (pm & kFaceUpBit) != 0;
      b = (mm & kFaceUpBit) != 0;
      break;
    case 17:
      a = (pm & kFinisherBin1Bit) != 0;
      b = (mm & kFinisherBin1Bit) != 0;
      if (finishing) {
        if (IsStapleCode(finishing)) f |= 0x40000;
        if (!(pm & need) && IsWidePunchCode(finishing)) f |= 0x100000;
      }
      // A paper that bin 17 cannot take gets 0x400000, with 0x400 added when the media cannot go
      // face down either.
      if (!a) {
        f |= (mm & kFaceDownBit) ? 0x400000 : 0x400400;
        a = b = true;
      }
      break;
    case 18:
      a = (pm & kFinisherBin2Bit) != 0;
      b = (mm & kFinisherBin2Bit) != 0;
      if (finishing) {
        if (finishing == 0x20000 || IsWidePunchCode(finishing) || need == 0) f |= 0x40000;
        if (finishing == 0x10000) {
          // Code 0x10000 is tested against 0x10000000 here, unless the paper is refused by bin 18
          // but taken by bin 17; then the ordinary 0x2000000 counts.
          const DWORD punch = (!a && (pm & kFinisherBin1Bit)) ? 0x2000000 : 0x10000000;
          if (!(pm & punch)) f |= 0x40000;
        }
        if (!(pm & need) && IsWidePunchCode(finishing)) f |= 0x100000;
      }
      if (a && b) {
        if (IsMultiPurposeTray(source) && !longEdge) f |= 0x80000;
      } else if (a) {
        // Only the media is refused. Setting b keeps the block after the switch from adding
        // 0x400000 as well.
        f |= 0x400;
        b = true;
      } else if (!(pm & kFinisherBin1Bit)) {
        f |= (mm & kFaceDownBit) ? 0x400000 : 0x400400;
        a = b = true;
      }
      break;
    default:
      a = false;
      break;
  }
  if (!a) f |= 0x8;
  if (!b) {
    f |= 0x400;
    // These three papers get the extra bit only when something other than the paper was changed.
    if ((deviceOptions & 0x1) && trigger != CONFLICT_TRIGGER_PAPER && (paper == 266 || paper == 267 || paper == 269))
      f |= 0x400000;
  }

  // 3. Source: may the paper (s) and the media (m) come from it?
  bool s = false, m = false;
  if (source >= 512 && source <= 525) {
    s = (pm & kAutoSelectBit) != 0;
    if ((info->Flags & PIF_A3_PRINTER) && (source == 514 || source == 515) && (outputBin == 0 || outputBin == 18))
      f |= 0x80;
    if ((source == 514 || source == 515 || source == 520) && duplexOn) f |= 0x40;
    m = PaperTypeTakesMedia(source, mediaKind, mm);
    if (PaperTypeRefusesPaper(paper)) f |= 0x1;
  } else {
    for (const SourceBit& sb : kSourceBits)
      if (sb.Source == source) {
        s = (pm & sb.Bit) != 0;
        m = (mm & sb.Bit) != 0;
      }
    // On models without PIF_MPT_DUPLEX this tray cannot feed two-sided jobs; a layout of 1 and
    // plain duplex get different bits.
    if (IsMultiPurposeTray(source) && !(info->Flags & PIF_MPT_DUPLEX)) {
      if (layout == 1)
        f |= 0x100;
      else if (duplexOn)
        f |= 0x40;
      const bool paperOrEarlier = paper == 1 || paper == 9 || paper == 13 ||
                                  (trigger != CONFLICT_TRIGGER_PAPER && (f & 0x40001F));
      // Codes with bits in 0x1110001 need long-edge feed and those in 0x2220000 need it off:
      // 0x10000 clashes without long edge, 0x20000 clashes with it.
      const bool feedClash = ((finishing & 0x1110001) && !longEdge) || ((finishing & 0x2220000) && longEdge);
      if (paperOrEarlier && feedClash) f |= 0x20000;
    }
  }

  // 4. The size limits of the trays.
  if (IsSizeLimitedTray(source) && !CheckPaperForTray(ctx, ConflictRequestedPaper(ctx), source)) f |= 0x1;

  // 5. Copies and the cover page with two-sided printing.
  const bool booklet = layout == 1;
  // In f this value is a conflict bit, unrelated to the staple capability of the same value in the
  // masks.
  if (ctx->Current->dm.dmCopies > 1 && (booklet || duplexOn)) f |= 0x40000000;
  if (priv.CoverPrint) {
    if (booklet)
      f |= 0x10000;
    else if (duplexOn)
      f |= 0x8000;
  }

  // 6. Neither paper nor media from this source.
  if (!s) f |= 0x1;
  // A change to the cover reports its media apart, so the dialog can tell it from the document's
  // own media.
  if (!m)
    f |= (trigger == CONFLICT_TRIGGER_COVER_SOURCE || trigger == CONFLICT_TRIGGER_COVER_MEDIA) ? CONFLICT_COVER_MEDIA
                                                                                              : 0x20;
  return f;
}

// The context travels to ConflictDlgProc as the dialog parameter. PendingConflict has to be set
// before the call, and the context must outlive the dialog.
INT_PTR RunConflictDialog(HWND owner, SheetContext* ctx) {
  if (!ctx) return IDCANCEL;
  return ResourceDialogBox(ctx->Instance, ctx->DialogModule, IDD_CONFLICT, owner, ConflictDlgProc,
                           reinterpret_cast<LPARAM>(ctx));
}

int CheckSettingConflicts(HWND dialog, SheetContext* ctx, int paperRow, SHORT source, SHORT mediaKind,
                          SHORT duplex, SHORT outputBin, LONG layout, WORD deviceOptions, WORD handlingFlags,
                          DWORD finishing) {
  const DWORD f = FindSettingConflicts(ctx, paperRow, source, mediaKind, duplex, outputBin, layout, deviceOptions,
                                       handlingFlags, finishing);
  // A null context leaves here too, since the search returns 0 for it; past this line ctx can be
  // used.
  if (f == 0) return 1;
  ctx->PendingConflict = f;
  return int(RunConflictDialog(dialog, ctx));
}

INT_PTR ShowConflictDialog(HWND dialog, SheetContext* ctx, int densityOn, int superColorOn) {
  if (!ctx) return 1;
  // Cleared before the switches are tested, so bits from an earlier check do not reach this
  // dialog.
  ctx->PendingConflict = 0;
  if (densityOn != 1 || superColorOn != 1) return 1;
  ctx->PendingConflict |= CONFLICT_DENSITY_SUPER;
  return RunConflictDialog(dialog, ctx);
}
