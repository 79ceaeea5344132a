// MergeDevmode: the twenty steps, the field-check table and the invariant check.
#include "merge_devmode.h"

#include <cstring>

#include "default_devmode.h"
#include "ini_grammar.h"
#include "model_data.h"
#include "model_queries.h"

namespace {

constexpr DWORD kPaperSizeFields = DM_PAPERLENGTH | DM_PAPERWIDTH;
// C's private part must reach past ModelName to be compared at all.
constexpr WORD kMinCallerExtra = 664;

template <class T>
T Clamp(T v, T lo, T hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// A paper ID held in a 32-bit field (OutputPaper) as the 16-bit lookups take it; a value no
// 16-bit ID can have is no paper.
SHORT PaperIdArg(LONG id) { return (id >= -32768 && id <= 32767) ? SHORT(id) : SHORT(-1); }

bool ModelHasPaper(const PrinterInfo* info, SHORT id) { return LookupPaperRow(info, id) >= 0; }

// The row of the model's default paper; the PaperOrder row when no row names a paper (the
// target then keeps the paper its default was built with).
int DefaultPaperRow(const PrinterInfo* info) {
  const int row = GetDefaultPaperRow(info);
  return row >= 0 ? row : info->Paper.Order;
}

// The default paper with the size of its own row.
void TakeDefaultPaper(DriverDevmode& t, const PrinterInfo* info) {
  const int row = GetDefaultPaperRow(info);
  if (row < 0) return;
  t.dm.dmPaperSize = GetPaperIdByRow(info, row);
  GetPaperSize(info, row, &t.dm.dmPaperWidth, &t.dm.dmPaperLength);
}

void TerminateText(WCHAR* text, size_t units) { text[units - 1] = 0; }

// The preset whose zoom is the scale; 6, the free zoom, for any other scale.
SHORT ZoomPresetOfScale(LONG scale) {
  for (int i = 0; i < ZOOM_PRESET_COUNT; ++i)
    if (kZoomPresetTable[i] == scale) return SHORT(i);
  return 6;
}

// A colour-matching record is n command bytes and a check byte; a length that does not fit the
// area, or a check byte that does not match, leaves no record.
void CheckColorMatchRecord(BYTE (&area)[256], SHORT& length) {
  if (length == 0) return;
  if (length < 0 || length > 255 ||
      area[length] != ColorMatchCheckByte(std::span<const BYTE>(area, size_t(length)))) {
    std::memset(area, 0, sizeof area);
    length = 0;
  }
}

// ---- special rules of the field-check table ----

void CheckDitherMode(MergeContext& ctx) { ctx.target->priv.DitherMode = CheckedDitherMode(ctx.target->priv.DitherMode); }

void CheckCustomSize(MergeContext& ctx) {
  DriverPrivate& p = ctx.target->priv;
  const UserSizeLimits& l = ctx.limits;
  if (p.CustomWidth < l.MinWidth || p.CustomWidth > l.MaxWidth) p.CustomWidth = 2100;
  if (p.CustomLength < l.MinLength || p.CustomLength > l.MaxLength) p.CustomLength = 2970;
}

// The switch is 0 or 1, and 1 only on a model that offers paper 264.
void CheckUserPaperKind(MergeContext& ctx) {
  SHORT& kind = ctx.target->priv.UserPaperKind;
  if ((kind != 0 && kind != 1) || !ModelHasPaper(ctx.info, PAPER_ID_CUSTOM_264)) kind = 0;
}

void CheckImageOptionWord(MergeContext& ctx) {
  WORD& v = ctx.target->priv.ImageOptionWord;
  if ((v & 0xFF) > 3) v = WORD(1 | (v & 0x100));
  if ((v >> 8) > 1) v &= 0xFF;
}

void CheckWatermarkFlags(MergeContext& ctx) {
  DriverPrivate& p = ctx.target->priv;
  if (!(p.WatermarkFlags & ~0x0103u)) return;
  p.WatermarkFlags = 0;
  std::memset(p.WatermarkKey, 0, sizeof p.WatermarkKey);
}

void AfterNupMode(MergeContext& ctx) { DeriveNupFields(ctx.target->priv); }
void AfterPosterSize(MergeContext& ctx) { DerivePosterPages(ctx.target->priv); }

// A COLORREF has no top byte; the value is compared unsigned, so a negative one is cut too.
void CheckRegistMarkColor(MergeContext& ctx) { ctx.target->priv.RegistMarkColor &= 0x00FFFFFFu; }

void CheckPosterDirection(MergeContext& ctx) {
  DriverPrivate& p = ctx.target->priv;
  if (!(p.PosterFlags & 0x1)) return;
  if (ChooseLayoutOrientation(ctx.target, ctx.info) == 1)
    p.PosterFlags |= 0x2;
  else
    p.PosterFlags &= ~0x2u;
}

// The low-resolution switch is judged by the resolution the job will print at, which the quality
// step has settled by now.
void CheckLowResSwitch(MergeContext& ctx) {
  DriverPrivate& p = ctx.target->priv;
  const SHORT dpi = QualityToResolution(ctx.info, ctx.target->dm.dmPrintQuality);
  if (p.LowResSwitch != 0 && (p.LowResSwitch != 1 || dpi >= 600)) p.LowResSwitch = 0;
}

void AfterBlackFinishCode(MergeContext& ctx) { UpdateBlackFinishFields(&ctx.target->priv); }

constexpr LONG kBookletSignatures[] = {-1, 1, 2, 3, 4};
constexpr LONG kOutputBins[] = {0, 1, 17, 18};

#define OFF(field) WORD(offsetof(DriverPrivate, field))
#define SZ(field) BYTE(sizeof(DriverPrivate::field))
#define RANGE(field, sgn, lo, hi, rep) \
  {#field, OFF(field), SZ(field), sgn, FieldCheckKind::Range, lo, hi, FieldFixKind::Value, rep, nullptr, 0, nullptr, false}
#define RANGE_THEN(field, lo, hi, rep, after) \
  {#field, OFF(field), SZ(field), true, FieldCheckKind::Range, lo, hi, FieldFixKind::Value, rep, nullptr, 0, after, false}
#define FLAG_OR_MODEL(field, flag) \
  {#field, OFF(field), SZ(field), true, FieldCheckKind::Range, 0, 1, FieldFixKind::ModelFlag, LONG(flag), nullptr, 0, nullptr, false}
#define BITS_CLEAR(field, mask) \
  {#field, OFF(field), SZ(field), false, FieldCheckKind::Bits, LONG(mask), 0, FieldFixKind::ClearOtherBits, 0, nullptr, 0, nullptr, false}
#define BITS_SET(field, mask, rep) \
  {#field, OFF(field), SZ(field), false, FieldCheckKind::Bits, LONG(mask), 0, FieldFixKind::Value, LONG(rep), nullptr, 0, nullptr, false}
#define BITS_THEN(field, mask, fixkind, rep, after) \
  {#field, OFF(field), SZ(field), false, FieldCheckKind::Bits, LONG(mask), 0, fixkind, LONG(rep), nullptr, 0, after, false}
#define CONSTANT(field, rep) \
  {#field, OFF(field), SZ(field), true, FieldCheckKind::Constant, 0, 0, FieldFixKind::Value, rep, nullptr, 0, nullptr, false}
#define ONE_OF(field, set, rep, later) \
  {#field, OFF(field), SZ(field), true, FieldCheckKind::OneOf, 0, 0, FieldFixKind::Value, rep, set, BYTE(std::size(set)), nullptr, later}
#define SPECIAL(field, fn, later) \
  {#field, OFF(field), SZ(field), false, FieldCheckKind::Special, 0, 0, FieldFixKind::Special, 0, nullptr, 0, fn, later}

const FieldCheck kFieldChecks[] = {
    SPECIAL(DitherMode, CheckDitherMode, false),
    RANGE(ImageAdjustA, true, 0, 255, 128),
    RANGE(ImageAdjustB, true, 0, 255, 128),
    BITS_CLEAR(FlipBits, 0x7),
    RANGE(ImageLevel, true, 0, 4, 1),
    CONSTANT(Reserved208, 0),
    BITS_CLEAR(ImageOptionBits, 0x3),
    RANGE(ImageSelect, true, 0, 2, 2),
    SPECIAL(CustomWidth, CheckCustomSize, false),
    RANGE(PageBorder, true, 0, 5, 1),
    RANGE(HbrMode, true, 0, 4, 0),
    CONSTANT(Reserved228, 1),
    SPECIAL(UserPaperKind, CheckUserPaperKind, true),
    {"PrDensity", OFF(PrDensity), SZ(PrDensity), true, FieldCheckKind::RangeNotZero, -5, 5, FieldFixKind::Value, -3,
     nullptr, 0, nullptr, false},
    RANGE(ImageFlag, true, 0, 1, 0),
    BITS_CLEAR(SourceOption, 0x107),
    SPECIAL(ImageOptionWord, CheckImageOptionWord, false),
    CONSTANT(Reserved248, 0),
    RANGE(TonerSave, true, 0, 2, 0),
    {"WatermarkFlags", OFF(WatermarkFlags), SZ(WatermarkFlags), false, FieldCheckKind::Special, 0x0103, 0,
     FieldFixKind::Special, 0, nullptr, 0, CheckWatermarkFlags, false},
    RANGE(Select578, true, 0, 3, 0),
    RANGE(Select580, true, 0, 17, 0),
    RANGE(Select582, true, 0, 17, 0),
    RANGE(LandscapeRotate, true, 0, 1, 1),
    FLAG_OR_MODEL(PortraitDirect, PIF_REVERSE_PORTRAIT),
    RANGE(BindWidth, true, 0, 300, 0),
    RANGE(BindWidthNup, true, 0, 300, 0),
    RANGE(BindWidthBooklet, true, 0, 300, 0),
    RANGE(PrintMode, true, 0, 1, 1),
    FLAG_OR_MODEL(FontSubstitution, PIF_FONT_SUBSTITUTION),
    RANGE_THEN(NupMode, 0, 6, 0, AfterNupMode),
    BITS_SET(NupOrder, 0x000F000F, 0x00020001),
    ONE_OF(BookletSignature, kBookletSignatures, -1, false),
    BITS_SET(BookletFlags, 0x80000037, 0),
    RANGE_THEN(PosterSize, 0, 3, 0, AfterPosterSize),
    RANGE(PosterColumns, true, 0, 4, 2),
    RANGE(PosterRows, true, 0, 4, 2),
    BITS_SET(PosterFlags, 0x8000000F, 0x8000000F),
    SPECIAL(RegistMarkColor, CheckRegistMarkColor, false),
    RANGE(OverlapWidth, true, 0, 200, 0),
    SPECIAL(PosterFlags, CheckPosterDirection, true),
    RANGE(ImageSwitch, true, 0, 1, 0),
    RANGE(ColorOn, true, 0, 1, 1),
    // UpdateBlackFinishFields sets the level again from BlackFinishCode below (2 included).
    {"BlackFinish", OFF(BlackFinish), SZ(BlackFinish), true, FieldCheckKind::Range, 0, 1, FieldFixKind::Value, 1,
     nullptr, 0, nullptr, true},
    RANGE(Switch688, true, 0, 1, 1),
    RANGE(Switch834, true, 0, 1, 1),
    RANGE(Switch686, true, 0, 1, 0),
    RANGE(Switch692, true, 0, 1, 0),
    RANGE(Switch706, true, 0, 1, 0),
    RANGE(Switch708, true, 0, 1, 0),
    RANGE(Halftone, true, 0, 2, 0),
    RANGE(ColorBalanceA, true, -100, 100, 0),
    RANGE(ColorBalanceB, true, -100, 100, 0),
    RANGE(ColorAdjust, true, 0, 3, 0),
    RANGE(ColorMatchMode, true, 0, 4, 0),
    RANGE(CcmSettingKind, true, 0, 1, 0),
    RANGE(CcmSettingNumber, true, 0, 100, 0),
    RANGE(JobType, true, 0, 2, 0),
    ONE_OF(OutputBin, kOutputBins, 0, false),
    BITS_SET(FinisherOptions, 0x03330001, 0),
    RANGE(ColorModeCode, true, 0, 3, 3),
    SPECIAL(LowResSwitch, CheckLowResSwitch, false),
    RANGE(ImageMode, true, 0, 2, 1),
    BITS_CLEAR(JobTypeOption, 0x7),
    RANGE(Select832, true, 0, 2, 0),
    BITS_SET(DetailFlags, 0xFFFF & ~0x7704, 0x8018),
    RANGE(ColorProcessMode, true, 0, 3, 0),
    RANGE(ImageThinOut, true, 33, 100, 100),
    BITS_THEN(BlackFinishCode, 0xFFFF & ~0xFEC8, FieldFixKind::ModelFlag, PIF_VAD, AfterBlackFinishCode),
    RANGE(Value848, true, 0, 999, 2),
    BITS_SET(OverPrint, 0x3, 0),
    RANGE(ColorDensity, true, 0, 1, 0),
    RANGE(SuperColor, true, 0, 1, 0),
};

#undef OFF
#undef SZ
#undef RANGE
#undef RANGE_THEN
#undef FLAG_OR_MODEL
#undef BITS_CLEAR
#undef BITS_SET
#undef BITS_THEN
#undef CONSTANT
#undef ONE_OF
#undef SPECIAL

void WriteCheckedField(DriverPrivate& priv, const FieldCheck& check, LONG value) {
  BYTE* at = reinterpret_cast<BYTE*>(&priv) + check.offset;
  if (check.size == 2) {
    const WORD v = WORD(value);
    std::memcpy(at, &v, 2);
  } else {
    const DWORD v = DWORD(value);
    std::memcpy(at, &v, 4);
  }
}

// The bin bit of a source in a paper-source mask.
DWORD SourceBinBit(SHORT bin) {
  switch (bin) {
    case 1: return 0x1;
    case 4: case 257: return 0x4;
    case 258: return 0x8;
    case 259: return 0x2;
    case 260: return 0x10;
    case 261: return 0x20;
    case 262: return 0x40;
    default: return 0x80;
  }
}

DWORD OutputBinBit(SHORT bin) {
  switch (bin) {
    case 0: return 0x20000;
    case 1: return 0x10000;
    case 17: return 0x40000;
    default: return 0x80000;  // 18; the field check has left no other value
  }
}

// The extra-bin bit a finisher option needs at an output bin; 0 when the option is not offered
// there.
DWORD FinisherRequiredBit(SHORT bin, DWORD options) {
  if (bin == 17) {
    switch (options) {
      case 0x10000: return 0x2000000;
      case 0x20000: return 0x1000000;
      case 0x100000: case 0x1000000: return 0x8000000;
      case 0x200000: case 0x2000000: return 0x4000000;
      default: return 0;
    }
  }
  if (bin == 18) {
    switch (options) {
      case 0x1: case 0x10000: case 0x10001: case 0x100000: case 0x100001: case 0x1000000: case 0x1000001:
        return 0x10000000;
      default: return 0;
    }
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::span<const FieldCheck> FieldCheckTable() { return kFieldChecks; }

LONG ReadCheckedField(const DriverPrivate& priv, const FieldCheck& check) {
  const BYTE* at = reinterpret_cast<const BYTE*>(&priv) + check.offset;
  if (check.size == 2) {
    WORD v;
    std::memcpy(&v, at, 2);
    return check.isSigned ? LONG(SHORT(v)) : LONG(v);
  }
  DWORD v;
  std::memcpy(&v, at, 4);
  return LONG(v);
}

bool FieldValuePasses(const FieldCheck& check, LONG value) {
  switch (check.kind) {
    case FieldCheckKind::Range: return value >= check.lo && value <= check.hi;
    case FieldCheckKind::RangeNotZero: return value != 0 && value >= check.lo && value <= check.hi;
    case FieldCheckKind::Bits: return (DWORD(value) & ~DWORD(check.lo)) == 0;
    case FieldCheckKind::OneOf:
      for (BYTE i = 0; i < check.count; ++i)
        if (check.values[i] == value) return true;
      return false;
    default: return true;
  }
}

bool ModelNamesEqualNoCase(const WCHAR (&a)[32], const WCHAR (&b)[32]) {
  WCHAR x[33] = {}, y[33] = {};
  std::memcpy(x, a, sizeof a);
  std::memcpy(y, b, sizeof b);
  return CompareTextNoCase(x, y) == 0;
}

void MergePrepareCaller(MergeContext& ctx, DriverDevmode* target, const void* caller, size_t callerBytes) {
  ctx.target = target;
  std::memset(&ctx.caller, 0, sizeof ctx.caller);
  ctx.callerPrivateTaken = false;
  ctx.info = nullptr;
  ctx.callerResolution = 0;
  ctx.limits = UserSizeLimits{};
  const BYTE* bytes = static_cast<const BYTE*>(caller);
  // The header words tell how the bytes are laid out; they count only as far as they are there.
  DEVMODEW header{};
  std::memcpy(&header, bytes, callerBytes < sizeof header ? callerBytes : sizeof header);
  const size_t publicSize = header.dmSize;
  const size_t declared = publicSize + header.dmDriverExtra;
  const size_t available = callerBytes < declared ? callerBytes : declared;
  const size_t publicBytes = available < publicSize ? available : publicSize;
  std::memcpy(&ctx.caller.dm, bytes, publicBytes < DRIVER_PUBLIC_SIZE ? publicBytes : DRIVER_PUBLIC_SIZE);
  if (available > publicSize) {
    size_t privateBytes = available - publicSize;
    if (privateBytes > DRIVER_EXTRA_SIZE) privateBytes = DRIVER_EXTRA_SIZE;
    std::memcpy(&ctx.caller.priv, bytes + publicSize, privateBytes);
  }
  // Fields the copy did not reach are zero, so the header words read back as what is really there.
  ctx.callerFields = ctx.caller.dm.dmFields;
}

bool CallerHasDriverHeader(const MergeContext& ctx) {
  const DEVMODEW& c = ctx.caller.dm;
  return c.dmSize == DRIVER_PUBLIC_SIZE && c.dmDriverExtra >= kMinCallerExtra && c.dmSpecVersion == DRIVER_SPEC_VERSION &&
         c.dmDriverVersion == DRIVER_DRIVER_VERSION;
}

void MergeTakeCallerPrivate(MergeContext& ctx, bool (*sameModel)(const WCHAR (&)[32], const WCHAR (&)[32])) {
  if (!CallerHasDriverHeader(ctx)) return;
  if (!sameModel(ctx.caller.priv.ModelName, ctx.target->priv.ModelName)) return;
  const WORD extra = ctx.caller.dm.dmDriverExtra < ctx.target->dm.dmDriverExtra ? ctx.caller.dm.dmDriverExtra
                                                                                  : ctx.target->dm.dmDriverExtra;
  const size_t bytes = extra < DRIVER_EXTRA_SIZE ? extra : DRIVER_EXTRA_SIZE;
  std::memcpy(&ctx.target->priv, &ctx.caller.priv, bytes);
  ctx.callerPrivateTaken = true;
}

void MergeCopyDisplayFields(MergeContext& ctx) {
  DEVMODEW& t = ctx.target->dm;
  const DEVMODEW& c = ctx.caller.dm;
  std::memcpy(t.dmFormName, c.dmFormName, sizeof t.dmFormName);
  // A form name that fills all 32 units is cut to 31 so that it ends inside its field.
  TerminateText(t.dmFormName, CCHFORMNAME);
  t.dmLogPixels = c.dmLogPixels;
  t.dmBitsPerPel = c.dmBitsPerPel;
  t.dmPelsWidth = c.dmPelsWidth;
  t.dmPelsHeight = c.dmPelsHeight;
  t.dmDisplayFlags = c.dmDisplayFlags;
  t.dmDisplayFrequency = c.dmDisplayFrequency;
}

bool MergeFindModel(MergeContext& ctx, PrinterInfo* info) {
  ctx.info = info;
  if (!info) return false;
  ctx.callerResolution = QualityToResolution(info, ctx.caller.dm.dmPrintQuality);
  return true;
}

void MergeLayoutAndOptions(MergeContext& ctx) {
  DriverPrivate& p = ctx.target->priv;
  if (p.LayoutMode < 0 || p.LayoutMode > 2) p.LayoutMode = 0;
  if (p.OutputPaperFlags & ~0x13u) p.OutputPaperFlags = 0;
  if (p.DeviceOption & 0xFFD4) p.DeviceOption &= 0x2B;
  const WORD installed = (p.DeviceOption & 0x1) ? FINISHER_INSTALLED : 0;
  // The limits follow this devmode's own finisher switch. Two printers of one model share the
  // model's word, and a merge for the other printer may change it at any time: it is written, and
  // copied with this devmode's bit, under the lock that readers copying the record take.
  PrinterInfo own;
  {
    ModelDataGuard guard;
    const WORD word = WORD((ctx.info->wFinisherType & ~FINISHER_INSTALLED) | installed);
    if (ctx.info->wFinisherType != word) ctx.info->wFinisherType = word;
    own = *ctx.info;
  }
  ctx.limits = GetUserSizeLimits(&own);
}

void MergeDuplex(MergeContext& ctx) {
  DEVMODEW& t = ctx.target->dm;
  const DEVMODEW& c = ctx.caller.dm;
  if (ctx.target->priv.DeviceOption & 0x8) {
    t.dmFields |= DM_DUPLEX;
    if (c.dmDuplex < 1 || c.dmDuplex > 3)
      t.dmDuplex = 1;
    else if (ctx.callerFields & DM_DUPLEX)
      t.dmDuplex = c.dmDuplex;
  } else {
    t.dmFields &= ~DWORD(DM_DUPLEX);
    DriverPrivate& p = ctx.target->priv;
    if (p.DuplexOn == 0) {
      t.dmDuplex = 1;
      // Without the unit and without sides by hand a booklet cannot be printed: its pages go
      // out one after another, as the device options page leaves a booklet without the unit.
      if (p.LayoutMode == 1) p.LayoutMode = 0;
    } else if (ctx.callerPrivateTaken && c.dmDuplex >= 1 && c.dmDuplex <= 3) {
      // Sides by hand: the edge the user binds on decides how each back is turned. A devmode
      // of this model without the unit never carries DM_DUPLEX, so the caller's private part
      // is what says the edge is its own.
      t.dmDuplex = c.dmDuplex;
    }
  }
}

void MergeOrientationAndCopies(MergeContext& ctx) {
  DEVMODEW& t = ctx.target->dm;
  const DEVMODEW& c = ctx.caller.dm;
  if (ctx.callerFields & DM_ORIENTATION)
    t.dmOrientation = (c.dmOrientation == DMORIENT_PORTRAIT || c.dmOrientation == DMORIENT_LANDSCAPE) ? c.dmOrientation
                                                                                                       : DMORIENT_PORTRAIT;
  if (ctx.callerFields & DM_COPIES) t.dmCopies = Clamp<short>(c.dmCopies, 1, 999);
  DriverPrivate& p = ctx.target->priv;
  if (p.BlankPaperSkip != 0 && p.BlankPaperSkip != 1) p.BlankPaperSkip = 0;
}

void MergeQuality(MergeContext& ctx) {
  DEVMODEW& t = ctx.target->dm;
  DriverPrivate& p = ctx.target->priv;
  const PrinterInfo* info = ctx.info;
  const SHORT def = GetDefaultQuality(info);
  const SHORT q = ctx.caller.dm.dmPrintQuality;
  if (def < 0) {
    const bool offered = q >= -4 && q <= -1 && info->QualityType[q + 4] >= 0 &&
                         info->QualityType[q + 4] < QUALITY_MODE_TABLE_ROWS;
    SHORT result = offered ? q : def;
    if (result == -4 && info->UiResHighOnly == 1 && p.UiQuality != -4) result = -3;
    t.dmPrintQuality = result;
    return;
  }
  // The dialogs' quality index survives only while it is one of the 600-dpi indices. The index
  // is T's: it is C's own when C's private part was taken, and C's bytes mean nothing otherwise.
  const SHORT kept = (p.UiQuality >= -4 && p.UiQuality <= -2) ? p.UiQuality : SHORT(-2);
  switch (q) {
    case 150: case 300:
      t.dmPrintQuality = q;
      p.UiQuality = -1;
      break;
    case 600:
      t.dmPrintQuality = 600;
      p.UiQuality = kept;
      break;
    case 1200:
      t.dmPrintQuality = def;
      p.UiQuality = kept;
      break;
    case -4: case -3: case -2:
      t.dmPrintQuality = 600;
      p.UiQuality = q;
      break;
    case -1:
      t.dmPrintQuality = 300;
      p.UiQuality = -1;
      break;
    default:
      t.dmPrintQuality = def;
      break;
  }
}

void MergePaper(MergeContext& ctx) {
  if (!(ctx.callerFields & DM_PAPERSIZE)) return;
  DriverDevmode& t = *ctx.target;
  const DEVMODEW& c = ctx.caller.dm;
  const PrinterInfo* info = ctx.info;
  const SHORT id = c.dmPaperSize;
  const int row = LookupPaperRow(info, id);
  if (row >= 0) {
    t.dm.dmPaperSize = id;
    if (IsCustomSizePaper(id)) {
      SHORT w = c.dmPaperWidth, l = c.dmPaperLength;
      if (!SizeWithinLimits(ctx.limits, w, l)) GetPaperSize(info, DefaultPaperRow(info), &w, &l);
      t.dm.dmPaperWidth = w;
      t.dm.dmPaperLength = l;
      StoreCustomSize(&t.priv, info, w, l);
    } else {
      GetPaperSize(info, row, &t.dm.dmPaperWidth, &t.dm.dmPaperLength);
    }
  } else if (row == -2 && id >= PAPER_ID_FIRST_USER) {
    SHORT size[2] = {0, 0};
    if (QueryUserPapers(info, UPQ_SIZES, size, sizeof size, id) != -1) {
      t.dm.dmPaperSize = id;
      t.dm.dmPaperWidth = size[0];
      t.dm.dmPaperLength = size[1];
    } else {
      TakeDefaultPaper(t, info);
    }
    StoreCustomSize(&t.priv, info, t.dm.dmPaperWidth, t.dm.dmPaperLength);
  } else {
    TakeDefaultPaper(t, info);
  }
}

// The booklet needs papers that can be printed on both sides, and a duplex job on a paper that
// cannot be turns simplex. These rules hold for the paper the devmode ends with, whether or not
// the caller chose it.
void MergeDuplexablePaper(MergeContext& ctx) {
  DriverDevmode& t = *ctx.target;
  DriverPrivate& p = t.priv;
  const PrinterInfo* info = ctx.info;
  if (p.LayoutMode == 1) {
    if (!(p.OutputPaperFlags & 1) && GetDuplexablePaper(info, t.dm.dmPaperSize) != t.dm.dmPaperSize)
      p.OutputPaperFlags |= 1;
    if (p.OutputPaperFlags & 1) {
      const SHORT duplexable = GetDuplexablePaper(info, PaperIdArg(p.OutputPaper));
      if (duplexable != p.OutputPaper) {
        p.OutputPaper = duplexable;
        p.OutputPaperFlags &= ~0x10u;
      }
    }
  } else if (t.dm.dmDuplex != 1) {
    SHORT inUse = (p.OutputPaperFlags & 1) ? PaperIdArg(p.OutputPaper) : t.dm.dmPaperSize;
    if (inUse > PAPER_ID_FIRST_USER) inUse = PAPER_ID_CUSTOM;
    int row = LookupPaperRow(info, inUse);
    if (row < 0) row = DefaultPaperRow(info);
    if (!(GetPaperSourceMask(info, row) & PAPER_MASK_DUPLEX)) t.dm.dmDuplex = 1;
  }
}

void MergeCustomSizeFields(MergeContext& ctx) {
  DriverDevmode& t = *ctx.target;
  if (t.dm.dmPaperSize == PAPER_ID_CUSTOM)
    t.dm.dmFields |= kPaperSizeFields;
  else
    t.dm.dmFields &= ~kPaperSizeFields;
  const DEVMODEW& c = ctx.caller.dm;
  if ((ctx.callerFields & kPaperSizeFields) && t.dm.dmPaperSize == PAPER_ID_CUSTOM &&
      SizeWithinLimits(ctx.limits, c.dmPaperWidth, c.dmPaperLength)) {
    t.dm.dmPaperWidth = c.dmPaperWidth;
    t.dm.dmPaperLength = c.dmPaperLength;
    // The private custom size is the one the pages and the graphics DLL read; it follows.
    StoreCustomSize(&t.priv, ctx.info, c.dmPaperWidth, c.dmPaperLength);
  }
}

void MergeSource(MergeContext& ctx) {
  if (!(ctx.callerFields & DM_DEFAULTSOURCE)) return;
  const PrinterInfo* info = ctx.info;
  const SHORT bin = ctx.caller.dm.dmDefaultSource;
  SHORT& t = ctx.target->dm.dmDefaultSource;
  if (FindSourceRow(info, bin) >= 0 || FindPaperTypeRow(info, bin) >= 0)
    t = bin;
  else if (bin == 4 && FindSourceRow(info, 257) >= 0)
    t = 257;
  else
    t = DefaultSourceOf(info);
}

void MergeScale(MergeContext& ctx) {
  DEVMODEW& t = ctx.target->dm;
  const DEVMODEW& c = ctx.caller.dm;
  if ((ctx.callerFields & DM_SCALE) && c.dmScale != 0) {
    t.dmScale = Clamp<short>(c.dmScale, 25, 400);
    ctx.target->priv.ZoomPreset = ZoomPresetOfScale(t.dmScale);
  }
  if (ctx.callerFields & DM_SCALE)
    t.dmFields |= DM_SCALE;
  else
    t.dmFields &= ~DWORD(DM_SCALE);
}

void MergeTrueTypeOption(MergeContext& ctx) {
  if (!(ctx.callerFields & DM_TTOPTION)) return;
  const short v = ctx.caller.dm.dmTTOption;
  if (v < 1 || v > 4) ctx.target->dm.dmTTOption = 2;
}

void MergeColor(MergeContext& ctx) {
  DEVMODEW& t = ctx.target->dm;
  DriverPrivate& p = ctx.target->priv;
  if (ctx.callerFields & DM_COLOR) {
    const short v = ctx.caller.dm.dmColor;
    if (v == DMCOLOR_MONOCHROME || v == DMCOLOR_COLOR) {
      t.dmColor = v;
      if (p.ColorOn == 0 && v == DMCOLOR_COLOR) {
        p.ColorOn = 1;
        p.ColorModeCode = 3;
      } else if (p.ColorOn == 1 && v == DMCOLOR_MONOCHROME) {
        p.ColorOn = 0;
        p.ColorModeCode = 0;
      }
    }
  }
  // A monochrome model has no colour to print in, whatever the caller's public or private part
  // asks for.
  if (ctx.info->Flags & PIF_MONOCHROME) {
    t.dmColor = DMCOLOR_MONOCHROME;
    p.ColorOn = 0;
    p.ColorModeCode = 0;
  }
}

void MergeCollate(MergeContext& ctx) {
  if (!(ctx.callerFields & DM_COLLATE)) return;
  const short v = ctx.caller.dm.dmCollate;
  if (v != 0 && v != 1) return;
  DEVMODEW& t = ctx.target->dm;
  DriverPrivate& p = ctx.target->priv;
  if (p.DetailFlags & 0x10) {
    t.dmCollate = v;
    p.Collate = v;
  } else {
    const SHORT both = (v == 1 || p.Collate == 1) ? 1 : 0;
    t.dmCollate = both;
    p.Collate = both;
  }
}

void MergeYResolution(MergeContext& ctx) {
  if (ctx.callerFields & DM_YRESOLUTION) ctx.target->dm.dmYResolution = ctx.caller.dm.dmYResolution;
}

void MergeFieldChecks(MergeContext& ctx) {
  DriverPrivate& p = ctx.target->priv;
  for (const FieldCheck& check : kFieldChecks) {
    if (check.kind == FieldCheckKind::Special) {
      check.special(ctx);
      continue;
    }
    const LONG value = ReadCheckedField(p, check);
    if (check.kind == FieldCheckKind::Constant) {
      WriteCheckedField(p, check, check.replacement);
    } else if (!FieldValuePasses(check, value)) {
      switch (check.fix) {
        case FieldFixKind::Value: WriteCheckedField(p, check, check.replacement); break;
        case FieldFixKind::ClearOtherBits: WriteCheckedField(p, check, LONG(DWORD(value) & DWORD(check.lo))); break;
        case FieldFixKind::ModelFlag:
          WriteCheckedField(p, check, (ctx.info->Flags & DWORD(check.replacement)) ? 1 : 0);
          break;
        case FieldFixKind::Special: break;
      }
    }
    if (check.special) check.special(ctx);
  }
}

void MergePaperSourceCheck(MergeContext& ctx, bool userPaperKinds) {
  DriverDevmode& t = *ctx.target;
  DriverPrivate& p = t.priv;
  const PrinterInfo* info = ctx.info;

  SHORT m = (p.OutputPaperFlags & 1) ? PaperIdArg(p.OutputPaper) : t.dm.dmPaperSize;
  if (m >= PAPER_ID_FIRST_USER) {
    SHORT kind = 0;
    if (userPaperKinds) QueryUserPapers(info, UPQ_KINDS, &kind, sizeof kind, m);
    // An envelope-kind user paper is handled as paper 264, which only a model offering 264 has.
    if (kind != 0 && ModelHasPaper(info, PAPER_ID_CUSTOM_264)) {
      m = PAPER_ID_CUSTOM_264;
      p.UserPaperKind = 1;
    } else {
      m = PAPER_ID_CUSTOM;
      p.UserPaperKind = 0;
    }
  }
  const DWORD n = GetPaperSourceMask(info, LookupPaperRow(info, m));
  DWORD k = GetMediaSourceMask(info, FindMediaRow(info, SHORT(p.MediaNibbles & 0xF)));

  DWORD bin = SourceBinBit(t.dm.dmDefaultSource);
  if (!(n & bin)) {
    t.dm.dmDefaultSource = 257;
    bin = 0x4;
  }
  if (!(k & bin)) {
    p.MediaNibbles = 0;
    k = GetMediaSourceMask(info, FindMediaRow(info, 0));
  }

  const DWORD out = OutputBinBit(p.OutputBin);
  if (!(n & out) || !(k & out)) {
    if (p.DeviceOption & 0x1)
      p.OutputBin = p.OutputBin == 17 ? 0 : 17;
    else
      p.OutputBin = 1;
  }

  if (p.FinisherOptions != 0) {
    const DWORD required = FinisherRequiredBit(p.OutputBin, p.FinisherOptions);
    if (required == 0 || !(n & required) || !(k & required)) p.FinisherOptions = 0;
  }

  const SHORT source = t.dm.dmDefaultSource, paper = t.dm.dmPaperSize;
  if ((source == 4 || source == 257) && (paper == DMPAPER_A4 || paper == DMPAPER_LETTER || paper == DMPAPER_B5)) {
    if (p.OutputBin == 18 || (p.FinisherOptions & 0x1110000))
      p.PaperHandlingFlags |= 0x2;
    else if (p.FinisherOptions & 0x2220000)
      p.PaperHandlingFlags &= WORD(~0x2u);
  }
}

SHORT DeriveNupLayoutCode(const DriverDevmode& devmode) {
  const DriverPrivate& p = devmode.priv;
  const bool portrait = devmode.dm.dmOrientation == DMORIENT_PORTRAIT;
  const DWORD w = portrait ? (p.NupOrder & 0xFFFF) : (p.NupOrder >> 16);
  if (p.NupMode == 1) return (portrait && (w == 4 || w == 8)) ? 4 : 1;
  if (p.NupMode >= 2 && p.NupMode <= 6) return w == 2 ? 3 : w == 4 ? 5 : w == 8 ? 6 : 2;
  return 0;
}

void MergeDerivations(MergeContext& ctx) {
  DriverDevmode& t = *ctx.target;
  DriverPrivate& p = t.priv;
  p.NupLayoutCode = DeriveNupLayoutCode(t);
  p.PageBorderCopy = SHORT(p.PageBorder);
  if (t.dm.dmDuplex < 1 || t.dm.dmDuplex > 3) t.dm.dmDuplex = 1;
  if (p.DuplexOn != 0 && p.DuplexOn != 1) p.DuplexOn = 0;
  if (t.dm.dmDuplex != 1) p.DuplexOn = 1;
  p.OutputBinCopy = p.OutputBin;
  if (p.DuplexOn == 0 || t.dm.dmDefaultSource == 4) p.GuidanceFlags &= ~0x1u;

  // A caller's private part may bring a custom size that the checks above replaced, or a size
  // pair that disagrees with the public one: the checked private size wins.
  if (IsCustomSizePaper(t.dm.dmPaperSize)) {
    const bool same = t.dm.dmPaperWidth == p.CustomWidth && t.dm.dmPaperLength == p.CustomLength;
    const bool swapped = t.dm.dmPaperWidth == p.CustomLength && t.dm.dmPaperLength == p.CustomWidth;
    if (!same && !swapped) {
      t.dm.dmPaperWidth = p.CustomWidth;
      t.dm.dmPaperLength = p.CustomLength;
    }
  }
  // Collate may come from a caller's private part without DM_COLLATE; both fields agree again.
  SetDevmodeCollate(&t, &p, &p.Collate);

  // Texts are read as NUL-terminated strings by both DLLs.
  TerminateText(p.WatermarkKey, std::size(p.WatermarkKey));
  TerminateText(p.WatermarkText, std::size(p.WatermarkText));
  TerminateText(p.WatermarkFont, std::size(p.WatermarkFont));
  TerminateText(p.SecureJobName, std::size(p.SecureJobName));
  TerminateText(p.SavedSettingName, std::size(p.SavedSettingName));
  TerminateText(p.ModelName, std::size(p.ModelName));
  CheckColorMatchRecord(p.ColorMatchCmdA, p.ColorMatchCmdALength);
  CheckColorMatchRecord(p.ColorMatchCmdB, p.ColorMatchCmdBLength);
  // The saved-setting list has at most 16 rows; row 0 means none.
  if (p.SavedSettingCount < 0 || p.SavedSettingCount > 16) p.SavedSettingCount = 0;
  if (p.SavedSettingIndex < 0 || p.SavedSettingIndex > p.SavedSettingCount) p.SavedSettingIndex = 0;
  // The zoom preset indexes the preset table: a value outside it is recomputed from the scale.
  if (p.ZoomPreset < -1 || p.ZoomPreset > 6) p.ZoomPreset = ZoomPresetOfScale(t.dm.dmScale);
  // The dialogs' quality index is one of -4..-1.
  if (p.UiQuality < -4 || p.UiQuality > -1) p.UiQuality = -2;
}

int MergeDevmodeBytes(DriverDevmode* target, const void* caller, size_t callerBytes) {
  if (!target) return 1;
  MergeContext ctx;
  if (caller)
    MergePrepareCaller(ctx, target, caller, callerBytes);
  else
    MergePrepareCaller(ctx, target, target, sizeof *target);
  WCHAR model[33] = {};
  std::memcpy(model, target->priv.ModelName, sizeof target->priv.ModelName);
  PrinterInfo* info = FindPrinterInfo(model);
  // Without the model's data nothing can be checked; the devmode stays as it is.
  if (!info) return 1;
  MergeTakeCallerPrivate(ctx, ModelNamesEqualNoCase);
  MergeCopyDisplayFields(ctx);
  MergeFindModel(ctx, info);
  MergeLayoutAndOptions(ctx);
  MergeDuplex(ctx);
  MergeOrientationAndCopies(ctx);
  MergeQuality(ctx);
  MergePaper(ctx);
  MergeDuplexablePaper(ctx);
  MergeCustomSizeFields(ctx);
  MergeSource(ctx);
  MergeScale(ctx);
  MergeTrueTypeOption(ctx);
  MergeColor(ctx);
  MergeCollate(ctx);
  MergeYResolution(ctx);
  MergeFieldChecks(ctx);
  MergePaperSourceCheck(ctx, true);
  MergeDerivations(ctx);
  ApplyIcmSettings(target, info);
  return 1;
}

int MergeDevmode(DriverDevmode* target, const DEVMODEW* caller) {
  if (!caller) return MergeDevmodeBytes(target, nullptr, 0);
  return MergeDevmodeBytes(target, caller, size_t(caller->dmSize) + caller->dmDriverExtra);
}

// ---------------------------------------------------------------------------------------------

const char* CheckDevmodeInvariants(const DriverDevmode& devmode, bool merged) {
  const DEVMODEW& dm = devmode.dm;
  const DriverPrivate& p = devmode.priv;
  if (!IsDriverDevmodeHeader(dm)) return "header";
  if ((dm.dmFields & DRIVER_BASE_FIELDS) != DRIVER_BASE_FIELDS || !(dm.dmFields & DM_COLLATE)) return "dmFields base bits";
  if (dm.dmCollate != p.Collate || (p.Collate != 0 && p.Collate != 1)) return "dmCollate == Collate";
  if (p.OutputBinCopy != p.OutputBin) return "OutputBinCopy == OutputBin";
  if (!(dm.dmFields & DM_DUPLEX) != !(p.DeviceOption & 0x8)) return "DM_DUPLEX with DeviceOption 0x8";
  if (dm.dmOrientation != DMORIENT_PORTRAIT && dm.dmOrientation != DMORIENT_LANDSCAPE) return "dmOrientation";
  if (dm.dmCopies < 1 || dm.dmCopies > 999) return "dmCopies";
  if (IsCustomSizePaper(dm.dmPaperSize)) {
    const bool same = dm.dmPaperWidth == p.CustomWidth && dm.dmPaperLength == p.CustomLength;
    const bool swapped = dm.dmPaperWidth == p.CustomLength && dm.dmPaperLength == p.CustomWidth;
    if (!same && !swapped) return "custom paper size == CustomWidth/CustomLength";
  }
  if (p.ModelName[31] != 0) return "ModelName terminated";
  if (!merged) return nullptr;

  if (p.PageBorderCopy != SHORT(p.PageBorder)) return "PageBorderCopy == PageBorder";
  if (p.NupMode < 0 || p.NupMode > 6) return "NupMode";
  const NupModeInfo& nup = kNupModeTable[p.NupMode];
  if (p.NupPages != nup.pages || p.NupGridA != nup.gridA || p.NupGridB != nup.gridB) return "Nup counts from NupMode";
  if (p.PosterSize < 0 || p.PosterSize > 3 || p.PosterPages != kPosterPagesTable[p.PosterSize])
    return "PosterPages from PosterSize";
  if (!(dm.dmFields & DM_PAPERLENGTH) != !(dm.dmFields & DM_PAPERWIDTH) ||
      !(dm.dmFields & DM_PAPERWIDTH) != (dm.dmPaperSize != PAPER_ID_CUSTOM))
    return "DM_PAPERLENGTH/DM_PAPERWIDTH exactly for paper 256";
  if (dm.dmScale < 25 || dm.dmScale > 400) return "dmScale";
  if (dm.dmDuplex < 1 || dm.dmDuplex > 3) return "dmDuplex";
  if (p.LayoutMode < 0 || p.LayoutMode > 2) return "LayoutMode";
  if (p.DeviceOption & ~0x2Bu) return "DeviceOption";
  if (p.OutputPaperFlags & ~0x13u) return "OutputPaperFlags";
  if (p.BlackFinish < 0 || p.BlackFinish > 2) return "BlackFinish";
  if (p.UserPaperKind != 0 && p.UserPaperKind != 1) return "UserPaperKind";
  if (p.NupLayoutCode != DeriveNupLayoutCode(devmode)) return "NupLayoutCode";
  if (p.DuplexOn != 0 && p.DuplexOn != 1) return "DuplexOn";
  if (p.ZoomPreset < -1 || p.ZoomPreset > 6) return "ZoomPreset";
  if (p.UiQuality < -4 || p.UiQuality > -1) return "UiQuality";
  for (const FieldCheck& check : kFieldChecks) {
    if (check.derivedLater) continue;
    if (check.kind == FieldCheckKind::Constant) {
      if (ReadCheckedField(p, check) != check.replacement) return check.name;
    } else if (!FieldValuePasses(check, ReadCheckedField(p, check))) {
      return check.name;
    }
  }
  if (p.FinisherOptions & ~0x03330001u) return "FinisherOptions";
  if (p.RegistMarkColor > 0xFFFFFF) return "RegistMarkColor";
  if (p.WatermarkKey[19] || p.WatermarkText[63] || p.WatermarkFont[31] || p.SecureJobName[39] ||
      p.SavedSettingName[31] || dm.dmFormName[31])
    return "texts terminated";
  if (p.ColorMatchCmdALength < 0 || p.ColorMatchCmdALength > 255 || p.ColorMatchCmdBLength < 0 ||
      p.ColorMatchCmdBLength > 255)
    return "colour-matching record lengths";
  return nullptr;
}
