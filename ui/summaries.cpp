#include "summaries.h"

#include "common_tables.h"
#include "default_devmode.h"
#include "model_queries.h"
#include "resource_modules.h"

namespace {

constexpr int kPaperNameChars = 64;
constexpr int kWordChars = 128;
constexpr SHORT kNoPaperRow = -1;
constexpr SHORT kUserPaperRow = -2;
constexpr DWORD kMaskFitToOutput = 0x200;

// Appends text to out as far as the room left allows; the text always stays terminated.
class SummaryText {
 public:
  SummaryText(LPWSTR out, int chars) : out_(out), chars_(chars) {
    if (chars_ > 0) out_[0] = 0;
  }
  void Append(LPCWSTR text) {
    if (!text) return;
    while (*text && used_ + 1 < chars_) out_[used_++] = *text++;
    if (chars_ > 0) out_[used_] = 0;
  }
  void AppendString(HMODULE module, UINT id) {
    WCHAR text[kWordChars];
    LoadResourceString(module, id, text, kWordChars);
    Append(text);
  }

 private:
  LPWSTR out_;
  int chars_;
  int used_ = 0;
};

// The bare name of a user paper, empty when the table does not know it.
void UserPaperName(const PrinterInfo* info, SHORT paperId, WCHAR (&out)[kPaperNameChars]) {
  out[0] = 0;
  // The query writes whole, terminated names only.
  WCHAR name[UPQ_NAME_CHARS] = {};
  if (QueryUserPapers(info, UPQ_NAMES, name, sizeof name, paperId) != -1)
    lstrcpynW(out, name, kPaperNameChars);
}

struct PaperRow {
  int Row = 0;          // a row of the model's list, or -2 for a user paper
  DWORD Mask = 0;
  bool Listed = false;  // within the model's paper count
};

PaperRow ResolvePaper(const SheetContext* ctx, bool summaryLine) {
  const PrinterInfo* info = &ctx->Info;
  PaperRow r;
  r.Row = FindPaperRow(info, ctx->Current->dm.dmPaperSize);
  if (r.Row == kNoPaperRow) r.Row = summaryLine ? 0 : info->Paper.Order;
  if (r.Row == kUserPaperRow) {
    r.Mask = GetPaperSourceMask(info, FindPaperRow(info, PAPER_ID_CUSTOM));
    r.Listed = true;
  } else {
    r.Listed = r.Row >= 0 && r.Row < info->Paper.Count;
    if (r.Listed) r.Mask = GetPaperSourceMask(info, r.Row);
  }
  return r;
}

void AppendPaperText(const SheetContext* ctx, const PaperRow& paper, SummaryText& text) {
  if (!paper.Listed) return;
  const PrinterInfo* info = &ctx->Info;
  const DEVMODEW& dm = ctx->Current->dm;
  const DriverPrivate& p = ctx->Current->priv;
  const bool user = paper.Row == kUserPaperRow;
  WCHAR name[kPaperNameChars] = {};
  if ((p.OutputPaperFlags & 1u) || (paper.Mask & kMaskFitToOutput)) {
    if (user)
      UserPaperName(info, dm.dmPaperSize, name);
    else
      LoadPaperName(ctx->StringModule, info, paper.Row, name, sizeof name);
    text.Append(name);
    text.Append(TEXT(" -> "));
    const SHORT output = SHORT(p.OutputPaper);
    int row = FindPaperRow(info, output);
    if (row == kNoPaperRow) row = info->Paper.Order;
    name[0] = 0;
    if (row == kUserPaperRow)
      UserPaperName(info, output, name);
    else
      LoadPaperName(ctx->StringModule, info, row, name, sizeof name);
    text.Append(name);
  } else if (user) {
    WCHAR list[UPQ_TEXT_CHARS] = {};
    if (QueryUserPapers(info, UPQ_TEXTS, list, sizeof list, dm.dmPaperSize) != -1) text.Append(list);
  } else {
    GetPaperDisplayName(info, paper.Row, name, sizeof name, p.CustomWidth, p.CustomLength, p.DispType);
    text.Append(name);
  }
}

UINT SourceStringId(const PrinterInfo* info, SHORT source) {
  switch (source) {
    case 1: return (info->Flags & PIF_DUPLEX) ? 206 : 2103;
    case 4:
    case 258: return 2105;
    case 7: return 2112;
    case 257: return 2108;
    case 259: return 2104;
    case 260: return 2107;
    case 261: return 2110;
    case 262: return 2111;
  }
  if (source < 512) return 2103;
  if (source <= 519) return 9800 + UINT(source - 512);
  if (source >= 521 && source <= 525) return 9809 + UINT(source - 521);
  return 0;
}

// Paper types 520 and above 525 have no text of their own: they are shown with the text of the
// model's default source.
void AppendSourceName(const SheetContext* ctx, SummaryText& text) {
  UINT id = SourceStringId(&ctx->Info, ctx->Current->dm.dmDefaultSource);
  if (!id) id = SourceStringId(&ctx->Info, DefaultSourceOf(&ctx->Info));
  text.AppendString(ctx->StringModule, id ? id : 2103);
}

// The media index of word 238 that belongs to the paper: the low nibble for plain papers, the
// high one for envelopes and the heavier classes.
SHORT MediaIndexOf(const SheetContext* ctx, const PaperRow& paper) {
  const WORD word = ctx->Current->priv.MediaNibbles;
  if (paper.Row == kUserPaperRow) {
    SHORT kind = 0;
    QueryUserPapers(&ctx->Info, UPQ_KINDS, &kind, sizeof kind, ctx->Current->dm.dmPaperSize);
    return SHORT(kind != 0 ? (word >> 4) & 0xF : word & 0xF);
  }
  int paperClass = 0;
  if (paper.Listed) {
    const int tableRow = GetPaperTableRow(&ctx->Info, paper.Row);
    if (tableRow >= 0 && tableRow < PAPER_TABLE_ROWS) paperClass = GetCommonTables()->Paper[tableRow].Flags;
  }
  switch (paperClass) {
    case 0:
    case 1: return SHORT(word & 0xF);
    case 4:
    case 6:
    case 7:
    case 12: return SHORT((word >> 4) & 0xF);
  }
  // Other classes take the nibble their value shifts down; a class of 16 or more would shift
  // the word away and reads the low nibble.
  return SHORT(paperClass > 0 && paperClass < 16 ? (word >> paperClass) & 0xF : word & 0xF);
}

UINT ColorStringId(const DriverPrivate& p) {
  if (p.ColorOn == 0) return 5901;
  switch (p.ColorModeCode) {
    case 0: return 5900;
    case 1: return 5902;
    case 2: return 5903;
  }
  return 5904;
}

UINT QualityStringId(const SheetContext* ctx) {
  const PrinterInfo* info = &ctx->Info;
  const SHORT quality = ctx->Current->dm.dmPrintQuality;
  const SHORT dpi = QualityToResolution(info, quality);
  // The interface passes the UI quality where the graphics DLL does: as the fallback of a
  // quality the model's table does not name.
  const SHORT flags = QualityToModeFlags(info, quality, ctx->Current->priv.UiQuality);
  if (dpi == 300) return ((info->Flags & PIF_FAST600) && (flags & 0x20)) ? 8006 : 2402;
  if (dpi == 600 || dpi == 1200) {
    if (flags & 0x40) return 8300;
    if (flags & 0x20) return 8001;
    if (flags & 0x02) return 8302;
    if (flags & 0x01) return 8002;
  }
  return 2404;
}

bool Usable(const SheetContext* ctx) { return ctx && ctx->Current; }

}  // namespace

void BuildPaperSummary(const SheetContext* ctx, LPWSTR out, int outChars) {
  SummaryText text(out, outChars);
  if (!Usable(ctx)) return;
  AppendPaperText(ctx, ResolvePaper(ctx, true), text);
}

void BuildSettingSummary(const SheetContext* ctx, WORD sections, LPWSTR out, int outChars) {
  SummaryText text(out, outChars);
  if (!Usable(ctx)) return;
  HMODULE strings = ctx->StringModule;
  if (sections & SUMMARY_PAPER) {
    const PaperRow paper = ResolvePaper(ctx, false);
    text.AppendString(strings, 9100);
    AppendPaperText(ctx, paper, text);
    text.Append(TEXT("\r\n"));
    text.AppendString(strings, 9101);
    AppendSourceName(ctx, text);
    text.Append(TEXT("\r\n"));
    text.AppendString(strings, 9102);
    const SHORT nameId = GetMediaNameId(&ctx->Info, FindMediaRow(&ctx->Info, MediaIndexOf(ctx, paper)));
    if (nameId > 0) text.AppendString(strings, UINT(nameId));
    text.Append(TEXT("\r\n"));
  }
  if (sections & SUMMARY_COLOR) {
    text.AppendString(strings, 9103);
    text.AppendString(strings, ColorStringId(ctx->Current->priv));
    text.Append(TEXT("\r\n"));
  }
  if (sections & SUMMARY_QUALITY) {
    text.AppendString(strings, 9104);
    text.AppendString(strings, QualityStringId(ctx));
  }
}

void ShowPaperSummary(HWND page, const SheetContext* ctx, int controlId) {
  WCHAR text[SUMMARY_CHARS];
  BuildPaperSummary(ctx, text, SUMMARY_CHARS);
  SetDlgItemTextW(page, controlId, text);
}

void ShowSettingSummary(HWND page, const SheetContext* ctx, WORD sections) {
  WCHAR text[SUMMARY_CHARS];
  BuildSettingSummary(ctx, sections, text, SUMMARY_CHARS);
  SetDlgItemTextW(page, IDC_SETTING_SUMMARY_TEXT, text);
}
