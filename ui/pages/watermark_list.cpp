// The watermark definitions of ZRKV.INI and the sheet's list of them, and the custom colours.
#include "watermark_list.h"

#include <new>
#include <vector>

#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "named_mutex_hold.h"
#include "profile_section.h"

namespace {

#define WMK_VALUE_CHARS 255
#define WMK_FIELD_CHARS 256
#define WMK_FIELDS 16
#define WMK_SECTION_CHARS 64
#define WMK_FORMAT_CHARS 512
#define COLOR_KEY_LIST_CHARS 1023
#define COLOR_VALUE_CHARS 63
#define WMK_DEFAULT_SPARE 300
#define WMK_JOB_INFO_SIZE 50
#define WMK_JOB_INFO_TEXT_CHARS 32
#define WMK_JOB_INFO_DETAILS 0x1007u

// ZRKV.INI is written by every user of the machine: each rewrite of one of its sections runs
// under this lock, from the re-read to the last key written; an abandoned lock means its owner
// died mid-write, and the section is re-read all the same.
constexpr WCHAR kSectionLockName[] = TEXT("ZrkvSharedIniSections");
// A sheet in another process holding the lock must not hang this one. A load that waited in
// vain reads the file as it stands (each profile write is whole); a save gives up, as the
// overlay and user-paper saves do.
constexpr DWORD kSectionLockWait = 30000;

// What the list was loaded from: each element's key and its value as loaded, so that a save
// can tell what this sheet changed from what another sheet has since written.
struct LoadedEntry {
  WCHAR Key[WATERMARK_KEY_MAX_LENGTH + 1];
  WCHAR Value[WMK_FORMAT_CHARS];
};
struct LoadedSnapshot {
  LONG Count;
  LoadedEntry Entries[WATERMARK_LIST_MAX];
};

static_assert(sizeof(WatermarkRecord) + sizeof(HGLOBAL) <= sizeof(SheetContext::WatermarkStorage),
              "the working record and the snapshot fit behind the list head");
constexpr size_t kSnapshotSlot = (sizeof(WatermarkRecord) + 7) / 8 * 8;

HGLOBAL* SnapshotSlot(SheetContext* ctx) { return reinterpret_cast<HGLOBAL*>(ctx->WatermarkStorage + kSnapshotSlot); }

void WatermarkSection(LPWSTR section) { LoadOwnString(IDS_WATERMARK_SECTION, TEXT("Watermark"), section, WMK_SECTION_CHARS); }

void ColorSection(LPWSTR section) {
  LoadOwnString(IDS_CUSTOM_COLOR_SECTION, TEXT("Custom Colors"), section, WMK_SECTION_CHARS);
}

// A decimal field: optional blanks and sign, then digits, held to the 32-bit signed range;
// anything else reads as 0.
LONG ParseNumber(LPCWSTR text) {
  while (*text == TEXT(' ') || *text == TEXT('\t')) ++text;
  const bool negative = *text == TEXT('-');
  if (negative || *text == TEXT('+')) ++text;
  LONGLONG value = 0;
  for (; *text >= TEXT('0') && *text <= TEXT('9'); ++text)
    if (value <= 0x80000000LL) value = value * 10 + (*text - TEXT('0'));
  if (negative) value = -value;
  if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
  if (value < -0x80000000LL) value = -0x80000000LL;
  return LONG(value);
}

LONG Clamp(LONG value, LONG low, LONG high) { return value < low ? low : value > high ? high : value; }

// Keys of a profile section are one key whatever their case.
bool SameKey(LPCWSTR a, LPCWSTR b) { return lstrcmpiW(a, b) == 0; }

// The element with the key, NULL when there is none.
HGLOBAL FindWatermark(BlockList* list, LPCWSTR key) {
  if (!list || !key[0] || !BeginBlockListWalk(list)) return nullptr;
  while (auto* item = static_cast<const WatermarkRecord*>(NextBlockListItem(list))) {
    if (!SameKey(item->szKey, key)) continue;
    HGLOBAL element = list->Walks->Element;
    EndBlockListWalk(list);
    return element;
  }
  return nullptr;
}

// Copies the record into the element, keeping the element's links.
void CopyIntoElement(HGLOBAL element, const WatermarkRecord* record) {
  auto* item = static_cast<WatermarkRecord*>(GlobalLock(element));
  if (!item) return;
  const BlockListLinks links = item->Links;
  *item = *record;
  item->Links = links;
  GlobalUnlock(element);
}

HGLOBAL AddElement(BlockList* list, const WatermarkRecord* record) {
  HGLOBAL element = AddBlockListItem(list);
  if (element) CopyIntoElement(element, record);
  return element;
}

void FormatKey(DWORD sum, LPWSTR key) { wsprintfW(key, TEXT("W%07lu"), sum); }

DWORD TextSum(LPCWSTR text) {
  DWORD sum = 0;
  for (; *text; ++text) sum += *text;
  return sum;
}

// The key names of a section into a LocalAlloc block (NULL when memory ran out).
LPWSTR ReadKeyList(LPCWSTR section, LPCWSTR ini, DWORD chars) {
  auto* keys = static_cast<LPWSTR>(LocalAlloc(LPTR, (chars + 1) * sizeof(WCHAR)));
  if (keys) GetPrivateProfileStringW(section, nullptr, TEXT(""), keys, chars, ini);
  return keys;
}

bool KeyUsable(LPCWSTR key) { return key[0] && lstrlenW(key) <= WATERMARK_KEY_MAX_LENGTH; }

const UserDefaults* DefaultsOf(const SheetContext* ctx) {
  LPCWSTR model = ctx->Private && ctx->Private->ModelName[0] ? ctx->Private->ModelName : ctx->Info.ModelName;
  const UserDefaults* ud = FindUserDefaults(model);
  return ud ? ud : FindUserDefaults(ctx->Info.ModelName);
}

int CALLBACK FirstCharSetProc(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM param) {
  *reinterpret_cast<int*>(param) = font->lfCharSet;
  return 0;
}

// The character set of the first font the screen lists for the face; 0 when it has none.
BYTE ScreenCharSet(LPCWSTR face) {
  if (!face[0]) return 0;
  LOGFONTW wanted = {};
  wanted.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(wanted.lfFaceName, face, LF_FACESIZE);
  int charset = 0;
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesExW(dc, &wanted, FirstCharSetProc, reinterpret_cast<LPARAM>(&charset), 0);
  ReleaseDC(nullptr, dc);
  return BYTE(charset);
}

void FillFromDefaults(SheetContext* ctx, WatermarkRecord* record) {
  ZeroMemory(record, sizeof *record);
  record->wFontSize = 72;
  record->wAngle = 45;
  record->BasePos = 3;
  record->lfWeight = FW_NORMAL;
  record->dwSpare = WMK_DEFAULT_SPARE;
  const UserDefaults* ud = ctx ? DefaultsOf(ctx) : nullptr;
  if (!ud) return;
  record->wFontSize = WORD(Clamp(ud->UDwFontSize, WATERMARK_SIZE_MIN, WATERMARK_SIZE_MAX));
  record->wAngle = SHORT(Clamp(ud->UDwAngle, -WATERMARK_ANGLE_LIMIT, WATERMARK_ANGLE_LIMIT));
  lstrcpynW(record->szFont, ud->UDszFont, WATERMARK_FONT_CHARS);
  record->lfWeight = ud->UDlfWeight;
  record->lfItalic = ud->UDlfItalic;
  record->dwColor = DWORD(ud->UDdwColor) > WATERMARK_COLOR_MAX ? WATERMARK_COLOR_MAX : DWORD(ud->UDdwColor);
  record->xOffset = Clamp(ud->UDxOffset, -WATERMARK_OFFSET_LIMIT, WATERMARK_OFFSET_LIMIT);
  record->yOffset = Clamp(ud->UDyOffset, -WATERMARK_OFFSET_LIMIT, WATERMARK_OFFSET_LIMIT);
  record->BasePos = ud->UDBasePos >= 0 && ud->UDBasePos <= WATERMARK_PLACEMENT_REPEATED ? ud->UDBasePos : 3;
  record->Trim = ud->UDTrim >= 0 && ud->UDTrim <= 3 ? ud->UDTrim : 0;
  record->lfCharSet = ScreenCharSet(record->szFont);
}

void ResetList(SheetContext* ctx) {
  ClearBlockList(&ctx->WatermarkHead);
  InitBlockList(&ctx->WatermarkHead, sizeof(WatermarkRecord));
  ctx->Watermarks = &ctx->WatermarkHead;
}

void FreeSnapshot(SheetContext* ctx) {
  HGLOBAL* slot = SnapshotSlot(ctx);
  if (*slot) GlobalFree(*slot);
  *slot = nullptr;
}

// Notes the list's elements as they now stand: what the file held when the list was built.
void TakeSnapshot(SheetContext* ctx) {
  FreeSnapshot(ctx);
  HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(LoadedSnapshot));
  if (!block) return;
  auto* snapshot = static_cast<LoadedSnapshot*>(static_cast<void*>(block));
  if (BeginBlockListWalk(ctx->Watermarks)) {
    while (auto* item = static_cast<const WatermarkRecord*>(NextBlockListItem(ctx->Watermarks))) {
      if (!KeyUsable(item->szKey) || snapshot->Count >= WATERMARK_LIST_MAX) continue;
      LoadedEntry& e = snapshot->Entries[snapshot->Count++];
      lstrcpynW(e.Key, item->szKey, WATERMARK_KEY_MAX_LENGTH + 1);
      FormatWatermarkValue(item, e.Value, WMK_FORMAT_CHARS);
    }
  }
  *SnapshotSlot(ctx) = block;
}

const LoadedEntry* FindLoaded(SheetContext* ctx, LPCWSTR key) {
  auto* snapshot = static_cast<const LoadedSnapshot*>(static_cast<void*>(*SnapshotSlot(ctx)));
  if (!snapshot) return nullptr;
  for (LONG i = 0; i < snapshot->Count; ++i)
    if (SameKey(snapshot->Entries[i].Key, key)) return &snapshot->Entries[i];
  return nullptr;
}

bool KeyInList(LPCWSTR list, LPCWSTR key) {
  for (LPCWSTR k = list; *k; k += lstrlenW(k) + 1)
    if (SameKey(k, key)) return true;
  return false;
}

// Gives a record added by this sheet a key that neither the list nor the file uses yet: a
// definition another sheet saved under the same key must not be overwritten.
void RekeyAgainstFile(SheetContext* ctx, HGLOBAL element, LPCWSTR fileKeys) {
  auto* item = static_cast<WatermarkRecord*>(GlobalLock(element));
  if (!item) return;
  WCHAR old[WATERMARK_KEY_CHARS];
  lstrcpynW(old, item->szKey, WATERMARK_KEY_CHARS);
  DWORD sum = TextSum(item->szText);
  WCHAR key[WATERMARK_KEY_CHARS];
  FormatKey(sum, key);
  while (KeyInList(fileKeys, key) || (!SameKey(key, old) && FindWatermark(ctx->Watermarks, key))) FormatKey(++sum, key);
  lstrcpynW(item->szKey, key, WATERMARK_KEY_CHARS);
  GlobalUnlock(element);
  WatermarkRecord* working = WorkingWatermark(ctx);
  if (SameKey(working->szKey, old)) lstrcpynW(working->szKey, key, WATERMARK_KEY_CHARS);
  if (ctx->Private && SameKey(ctx->Private->WatermarkKey, old)) lstrcpynW(ctx->Private->WatermarkKey, key, 20);
}

}  // namespace

WatermarkRecord* WorkingWatermark(SheetContext* ctx) { return reinterpret_cast<WatermarkRecord*>(ctx->WatermarkStorage); }

BOOL JobInfoWatermarkOffered(SheetContext* ctx) {
  const UserDefaults* ud = DefaultsOf(ctx);
  if (!ud || ud->UDJobInfo == 0) return FALSE;
  WCHAR path[MAX_PATH] = {};
  GetJobInfoWmkPath(ctx->Printer, ctx->Info.ModelName, path, MAX_PATH);
  return !(path[0] && FileExists(path));
}

void ParseWatermarkValue(LPCWSTR value, WatermarkRecord* record) {
  WCHAR fields[WMK_FIELDS][WMK_FIELD_CHARS + 1] = {};
  int field = 0, at = 0;
  for (LPCWSTR c = value; *c && field < WMK_FIELDS; ++c) {
    if (*c == TEXT(',')) {
      ++field;
      at = 0;
    } else if (at < WMK_FIELD_CHARS) {
      fields[field][at++] = *c;
    }
  }
  // Stored as the unsigned 16-bit number it was written as: a negative size is a large one.
  const WORD size = WORD(ParseNumber(fields[0]));
  record->wFontSize = size == 0 ? WATERMARK_SIZE_MIN : size > WATERMARK_SIZE_MAX ? WATERMARK_SIZE_MAX : size;
  record->wAngle = SHORT(Clamp(ParseNumber(fields[1]), -WATERMARK_ANGLE_LIMIT, WATERMARK_ANGLE_LIMIT));
  const DWORD color = DWORD(ParseNumber(fields[2]));
  record->dwColor = color > WATERMARK_COLOR_MAX ? WATERMARK_COLOR_MAX : color;
  record->xOffset = Clamp(ParseNumber(fields[3]), -WATERMARK_OFFSET_LIMIT, WATERMARK_OFFSET_LIMIT);
  record->yOffset = Clamp(ParseNumber(fields[4]), -WATERMARK_OFFSET_LIMIT, WATERMARK_OFFSET_LIMIT);
  record->lfWeight = ParseNumber(fields[5]);
  record->lfItalic = BYTE(ParseNumber(fields[6]));
  record->lfCharSet = BYTE(ParseNumber(fields[7]));
  lstrcpynW(record->szFont, fields[8], WATERMARK_FONT_CHARS);
  lstrcpynW(record->szSpare, fields[9], WATERMARK_FONT_CHARS);
  lstrcpynW(record->szText, fields[10], WATERMARK_TEXT_CHARS);
  record->dwSpare = DWORD(ParseNumber(fields[12]));
  // Placements and frames the editor cannot show become its defaults, so the devmode never
  // carries one.
  const LONG place = ParseNumber(fields[13]);
  record->BasePos = SHORT(place >= 0 && place <= WATERMARK_PLACEMENT_REPEATED ? place : 3);
  const LONG trim = ParseNumber(fields[14]);
  record->Trim = SHORT(trim >= 0 && trim <= 3 ? trim : 0);
  record->JobInfo = WORD(ParseNumber(fields[15]));
}

void FormatWatermarkValue(const WatermarkRecord* r, LPWSTR value, int chars) {
  WCHAR text[WMK_FORMAT_CHARS];
  wsprintfW(text, TEXT("%u,%d,%lu,%d,%d,%d,%d,%d,%s,,%s,,,%d,%d,%d"), unsigned(r->wFontSize), int(r->wAngle),
            r->dwColor, int(r->xOffset), int(r->yOffset), int(r->lfWeight),
            int(r->lfItalic), int(r->lfCharSet), r->szFont, r->szText, int(r->BasePos), int(r->Trim),
            int(r->JobInfo));
  lstrcpynW(value, text, chars);
}

void MakeDefaultWatermark(SheetContext* ctx, WatermarkRecord* record) {
  const BlockListLinks links = record->Links;
  FillFromDefaults(ctx, record);
  record->Links = links;
}

void MakeJobInfoWatermark(SheetContext* ctx, WatermarkRecord* record) {
  MakeDefaultWatermark(ctx, record);
  record->wFontSize = WMK_JOB_INFO_SIZE;
  WCHAR text[WATERMARK_TEXT_CHARS] = {};
  if (ctx && LoadStringW(ctx->StringModule, IDS_WMK_JOB_INFO, text, WATERMARK_TEXT_CHARS) <= 0) text[0] = 0;
  lstrcpynW(record->szText, text, WMK_JOB_INFO_TEXT_CHARS + 1);
  record->JobInfo = WMK_JOB_INFO_DETAILS;
}

int StoreWatermark(SheetContext* ctx, WatermarkRecord* record) {
  BlockList* list = ctx->Watermarks;
  if (!list) return 0;
  if (!record->szKey[0]) {
    DWORD sum = TextSum(record->szText);
    FormatKey(sum, record->szKey);
    while (FindWatermark(list, record->szKey)) FormatKey(++sum, record->szKey);
    return AddElement(list, record) ? 1 : 0;
  }
  HGLOBAL element = FindWatermark(list, record->szKey);
  if (!element) return 0;
  auto* item = static_cast<const WatermarkRecord*>(GlobalLock(element));
  if (!item) return 0;
  const bool same = item->wFontSize == record->wFontSize && item->wAngle == record->wAngle &&
                    item->dwColor == record->dwColor && item->xOffset == record->xOffset &&
                    item->yOffset == record->yOffset && item->lfWeight == record->lfWeight &&
                    item->lfItalic == record->lfItalic && item->lfCharSet == record->lfCharSet &&
                    item->BasePos == record->BasePos && item->Trim == record->Trim &&
                    item->JobInfo == record->JobInfo && lstrcmpiW(item->szFont, record->szFont) == 0 &&
                    lstrcmpiW(item->szText, record->szText) == 0;
  GlobalUnlock(element);
  if (same) return 0;
  CopyIntoElement(element, record);
  return 1;
}

int LoadWatermarkList(SheetContext* ctx) {
  if (!ctx) return 1;
  const bool offered = JobInfoWatermarkOffered(ctx) != FALSE;
  ResetList(ctx);
  FreeSnapshot(ctx);
  WCHAR section[WMK_SECTION_CHARS];
  WatermarkSection(section);
  const LPCWSTR ini = SharedIniPath();
  // One entry is the none entry and, while it is offered, one the built-in job information.
  const LONG userMax = WATERMARK_LIST_MAX - 1 - (offered ? 1 : 0);
  LONG users = 0;
  HGLOBAL jobInfo = nullptr;
  bool ok = true;
  {
    NamedMutexHold lock(kSectionLockName, kSectionLockWait);
    std::vector<WCHAR> keys;
    try {
      keys = ReadProfileKeyNames(section, ini);
    } catch (const std::bad_alloc&) {
      return 1;
    }
    for (LPCWSTR key = keys.data(); *key && ok; key += lstrlenW(key) + 1) {
      if (!KeyUsable(key) || FindWatermark(ctx->Watermarks, key)) continue;
      WCHAR value[WMK_VALUE_CHARS + 1] = {};
      GetPrivateProfileStringW(section, key, TEXT(""), value, WMK_VALUE_CHARS, ini);
      WatermarkRecord record = {};
      ParseWatermarkValue(value, &record);
      lstrcpynW(record.szKey, key, WATERMARK_KEY_CHARS);
      if (record.JobInfo != 0) {
        // Kept only while the built-in one is offered, and then only the first.
        if (!offered || jobInfo) continue;
        ok = (jobInfo = AddElement(ctx->Watermarks, &record)) != nullptr;
      } else {
        if (users >= userMax) continue;
        ok = AddElement(ctx->Watermarks, &record) != nullptr;
        ++users;
      }
    }
  }
  if (ok && jobInfo) MoveBlockListItemToFront(ctx->Watermarks, jobInfo);
  TakeSnapshot(ctx);
  if (ok && offered && !jobInfo) {
    WatermarkRecord record = {};
    MakeJobInfoWatermark(ctx, &record);
    ok = StoreWatermark(ctx, &record) == 1;
    if (ok) MoveBlockListItemToFront(ctx->Watermarks, ctx->Watermarks->Last);
  }
  if (ok) {
    WatermarkRecord none = {};
    MakeDefaultWatermark(ctx, &none);
    HGLOBAL element = AddElement(ctx->Watermarks, &none);
    ok = element != nullptr;
    if (ok) MoveBlockListItemToFront(ctx->Watermarks, element);
  }
  if (!ok) {
    ResetList(ctx);
    FreeSnapshot(ctx);
    return 1;
  }
  return 0;
}

void SaveWatermarkList(SheetContext* ctx) {
  if (!ctx || !ctx->Watermarks) return;
  WCHAR section[WMK_SECTION_CHARS];
  WatermarkSection(section);
  const LPCWSTR ini = SharedIniPath();
  NamedMutexHold lock(kSectionLockName, kSectionLockWait);
  if (!lock.held()) return;
  // What the file holds now, every line as it stands, before the section is replaced.
  std::vector<ProfileLine> lines;
  std::vector<WCHAR> fileKeys;
  try {
    lines = ReadProfileSectionLines(section, ini);
    for (const ProfileLine& line : lines)
      if (!line.Key.empty()) fileKeys.insert(fileKeys.end(), line.Key.c_str(), line.Key.c_str() + line.Key.size() + 1);
    fileKeys.push_back(0);
  } catch (const std::bad_alloc&) {
    return;
  }
  auto fileLine = [&](LPCWSTR key) -> const ProfileLine* {
    for (const ProfileLine& line : lines)
      if (!line.Key.empty() && SameKey(line.Key.c_str(), key)) return &line;
    return nullptr;
  };
  // Records this sheet added take keys the file has not given away meanwhile.
  for (HGLOBAL element = ctx->Watermarks->First; element;) {
    HGLOBAL next = nullptr;
    if (auto* item = static_cast<const WatermarkRecord*>(GlobalLock(element))) {
      next = item->Links.Next;
      const bool added = item->szKey[0] && !FindLoaded(ctx, item->szKey) && fileLine(item->szKey);
      GlobalUnlock(element);
      if (added) RekeyAgainstFile(ctx, element, fileKeys.data());
    }
    element = next;
  }
  ProfileSectionWriter out;
  try {
    if (BeginBlockListWalk(ctx->Watermarks)) {
      while (auto* item = static_cast<const WatermarkRecord*>(NextBlockListItem(ctx->Watermarks))) {
        if (!item->szKey[0] || !KeyUsable(item->szKey)) continue;
        WCHAR value[WMK_FORMAT_CHARS];
        FormatWatermarkValue(item, value, WMK_FORMAT_CHARS);
        const LoadedEntry* loaded = FindLoaded(ctx, item->szKey);
        if (loaded && lstrcmpW(loaded->Value, value) == 0) {
          // Left as loaded here: another sheet's change or removal of it since stands.
          if (const ProfileLine* now = fileLine(item->szKey)) out.AddLine(now->Line);
          continue;
        }
        out.Add(item->szKey, value);
      }
    }
    // Lines this list never held: definitions added by another sheet since or never read (past
    // the list's limit, or job information while the module is installed), and keys another
    // program keeps here. Those this list loaded and no longer holds were deleted here.
    for (const ProfileLine& line : lines) {
      if (!line.Key.empty() && (FindLoaded(ctx, line.Key.c_str()) || FindWatermark(ctx->Watermarks, line.Key.c_str())))
        continue;
      out.AddLine(line.Line);
    }
  } catch (const std::bad_alloc&) {
    return;
  }
  out.Write(section, ini);
  TakeSnapshot(ctx);
}

void FreeWatermarkList(SheetContext* ctx) {
  if (!ctx) return;
  FreeSnapshot(ctx);
  if (ctx->WatermarkHead.Count) ClearBlockList(&ctx->WatermarkHead);
}

void WriteWatermarkToDevmode(SheetContext* ctx, const WatermarkRecord* r) {
  DriverPrivate& p = *ctx->Private;
  const bool chosen = r->szKey[0] != 0;
  p.WatermarkFlags = WORD(chosen ? (p.WatermarkFlags | 0x1u) : (p.WatermarkFlags & ~0x1u));
  ZeroMemory(p.WatermarkKey, sizeof p.WatermarkKey);
  lstrcpynW(p.WatermarkKey, r->szKey, sizeof p.WatermarkKey / sizeof(WCHAR));
  ZeroMemory(p.WatermarkText, sizeof p.WatermarkText);
  lstrcpynW(p.WatermarkText, r->szText, sizeof p.WatermarkText / sizeof(WCHAR));
  ZeroMemory(p.WatermarkFont, sizeof p.WatermarkFont);
  lstrcpynW(p.WatermarkFont, r->szFont, sizeof p.WatermarkFont / sizeof(WCHAR));
  p.Reserved486[0] = 0;
  p.WatermarkSize = SHORT(r->wFontSize);
  p.WatermarkAngle = r->wAngle;
  p.WatermarkColor = r->dwColor;
  p.WatermarkX = SHORT(r->xOffset);
  p.WatermarkY = SHORT(r->yOffset);
  p.WatermarkItalic = r->lfItalic;
  p.WatermarkWeight = LONG(SHORT(r->lfWeight));
  p.WatermarkCharSet = r->lfCharSet;
  p.WatermarkBasePos = r->BasePos;
  p.WatermarkTrim = r->Trim;
  p.WatermarkJobInfo = SHORT(r->JobInfo);
}

// ---------------------------------------------------------------------------------------------
// Custom colours

namespace {

COLORREF g_customColors[WATERMARK_CUSTOM_COLORS] = {
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192),
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192),
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192),
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192)};
// The colours as last read or written, to tell this process's changes from another's.
COLORREF g_loadedColors[WATERMARK_CUSTOM_COLORS] = {
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192),
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192),
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192),
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192)};

COLORREF ParseColor(LPCWSTR value) {
  LONG parts[3] = {};
  int part = 0;
  WCHAR field[COLOR_VALUE_CHARS + 1] = {};
  int at = 0;
  for (LPCWSTR c = value;; ++c) {
    if (*c == TEXT(',') || !*c) {
      field[at] = 0;
      if (part < 3) parts[part++] = ParseNumber(field);
      at = 0;
      if (!*c) break;
    } else if (at < COLOR_VALUE_CHARS) {
      field[at++] = *c;
    }
  }
  return RGB(BYTE(parts[0]), BYTE(parts[1]), BYTE(parts[2]));
}

// The section's keys in file order, at most sixteen, into colors; how many were read.
int ReadCustomColors(COLORREF* colors) {
  WCHAR section[WMK_SECTION_CHARS];
  ColorSection(section);
  const LPCWSTR ini = SharedIniPath();
  LPWSTR keys = ReadKeyList(section, ini, COLOR_KEY_LIST_CHARS);
  if (!keys) return 0;
  int n = 0;
  for (LPCWSTR key = keys; *key && n < WATERMARK_CUSTOM_COLORS; key += lstrlenW(key) + 1) {
    WCHAR value[COLOR_VALUE_CHARS + 1] = {};
    GetPrivateProfileStringW(section, key, TEXT(""), value, COLOR_VALUE_CHARS, ini);
    colors[n++] = ParseColor(value);
  }
  LocalFree(keys);
  return n;
}

}  // namespace

COLORREF* WatermarkCustomColors(void) { return g_customColors; }

void LoadCustomColors(void) {
  NamedMutexHold lock(kSectionLockName, kSectionLockWait);
  const int n = ReadCustomColors(g_customColors);
  for (int i = 0; i < n; ++i) g_loadedColors[i] = g_customColors[i];
}

void SaveCustomColors(void) {
  WCHAR section[WMK_SECTION_CHARS];
  ColorSection(section);
  const LPCWSTR ini = SharedIniPath();
  NamedMutexHold lock(kSectionLockName, kSectionLockWait);
  if (!lock.held()) return;
  // A colour not changed here since it was read takes what the file holds now: another
  // process may have stored it meanwhile.
  COLORREF now[WATERMARK_CUSTOM_COLORS];
  const int n = ReadCustomColors(now);
  COLORREF colors[WATERMARK_CUSTOM_COLORS];
  for (int i = 0; i < WATERMARK_CUSTOM_COLORS; ++i)
    colors[i] = g_customColors[i] == g_loadedColors[i] && i < n ? now[i] : g_customColors[i];
  WritePrivateProfileStringW(section, nullptr, nullptr, ini);
  for (int i = 0; i < WATERMARK_CUSTOM_COLORS; ++i) {
    WCHAR key[16], value[32];
    wsprintfW(key, TEXT("Color%d"), i);
    const unsigned red = GetRValue(colors[i]), green = GetGValue(colors[i]), blue = GetBValue(colors[i]);
    wsprintfW(value, TEXT("%u,%u,%u"), red, green, blue);
    WritePrivateProfileStringW(section, key, value, ini);
    g_customColors[i] = g_loadedColors[i] = colors[i];
  }
}
