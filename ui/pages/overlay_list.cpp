// The sheet's overlay list and the [Defined Overlay] section of ZRKV.INI it comes from. Every user
// of the machine may write that file, so a key or value read from it is held to the fields of
// the list's items: a key that names no single bit or repeats one is skipped, and every field is
// cut at its own capacity.
#include "overlay.h"

#include <new>
#include <vector>

#include "named_mutex_hold.h"
#include "profile_section.h"

namespace {

#define OVERLAY_SAVE_MUTEX TEXT("ZRKV defined overlays")
constexpr DWORD kSaveMutexWait = 30000;

// The overlay part of the context's storage: the definition the definitions dialog edits, and
// the IDs the list held when it last came from the file or went to it.
struct OverlayListState {
  OverlayDefinition Current;
  DWORD ReadIds;
};

OverlayListState* OverlayState(SheetContext* ctx) {
  static_assert(sizeof(OverlayListState) <= sizeof ctx->OverlayStorage, "the overlay state fits");
  return reinterpret_cast<OverlayListState*>(ctx->OverlayStorage);
}

// One value.
#define OVERLAY_VALUE_CHARS 1024
#define OVERLAY_SECTION_CHARS 64
#define OVERLAY_KEY_CHARS 16

void OverlaySection(LPWSTR section) {
  LoadOwnString(IDS_OVERLAY_SECTION, TEXT("Defined Overlay"), section, OVERLAY_SECTION_CHARS);
}

void ResetList(SheetContext* ctx) {
  ClearBlockList(&ctx->OverlayHead);
  InitBlockList(&ctx->OverlayHead, sizeof(OverlayDefinition));
  ctx->Overlays = &ctx->OverlayHead;
}

// Copies text up to the next '!' (or the end) into the field, cut to its capacity; the
// position after the field's '!', or NULL when the text ended.
LPCWSTR TakeField(LPCWSTR text, LPWSTR field, int capacity) {
  int length = 0;
  for (; text[length] && text[length] != TEXT('!'); ++length)
    if (length < capacity - 1) field[length] = text[length];
  field[length < capacity - 1 ? length : capacity - 1] = 0;
  return text[length] ? text + length + 1 : nullptr;
}

}  // namespace

BOOL ParseOverlayKey(LPCWSTR key, DWORD* id) {
  if (!key || !key[0]) return FALSE;
  ULONGLONG value = 0;
  for (int i = 0; key[i]; ++i) {
    if (key[i] < TEXT('0') || key[i] > TEXT('9') || i >= 10) return FALSE;
    value = value * 10 + ULONGLONG(key[i] - TEXT('0'));
  }
  if (value == 0 || value > 0xFFFFFFFFull || (value & (value - 1)) != 0) return FALSE;
  *id = DWORD(value);
  return TRUE;
}

void ParseOverlayValue(LPCWSTR value, OverlayDefinition* item) {
  item->Name[0] = item->FormIds[0] = item->PageRange[0] = 0;
  item->PrintPages = 0;
  LPCWSTR at = TakeField(value, item->Name, OVERLAY_NAME_CHARS);
  if (at) at = TakeField(at, item->FormIds, OVERLAY_FORM_CHARS);
  if (at) {
    WCHAR number[12];
    at = TakeField(at, number, 12);
    DWORD pages = 0;
    int digits = 0;
    for (; number[digits] >= TEXT('0') && number[digits] <= TEXT('9'); ++digits)
      pages = pages * 10 + DWORD(number[digits] - TEXT('0'));
    // A choice the combo does not have prints every page.
    item->PrintPages = (digits > 0 && digits < 3 && pages < OVERLAY_PAGE_CHOICES) ? pages : 0;
  }
  if (at) TakeField(at, item->PageRange, OVERLAY_RANGE_CHARS);
}

namespace {

// Appends the section's definitions to an empty list; 0, or 1 when memory ran out.
int ReadOverlaySection(BlockList* list, LPCWSTR section) {
  const LPCWSTR ini = SharedIniPath();
  std::vector<WCHAR> keys;
  try {
    keys = ReadProfileKeyNames(section, ini);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  auto* value = static_cast<LPWSTR>(LocalAlloc(LPTR, OVERLAY_VALUE_CHARS * sizeof(WCHAR)));
  if (!value) return 1;
  DWORD used = 0;
  int result = 0;
  for (LPCWSTR key = keys.data(); *key && list->Count < OVERLAY_DEFINITIONS_MAX; key += lstrlenW(key) + 1) {
    DWORD id = 0;
    if (!ParseOverlayKey(key, &id) || (used & id)) continue;
    GetPrivateProfileStringW(section, key, TEXT(""), value, OVERLAY_VALUE_CHARS, ini);
    HGLOBAL element = AddBlockListItem(list);
    auto* item = element ? static_cast<OverlayDefinition*>(GlobalLock(element)) : nullptr;
    if (!item) {
      if (element) DeleteBlockListItem(list, element);
      result = 1;
      break;
    }
    item->Id = id;
    item->Edited = FALSE;
    ParseOverlayValue(value, item);
    GlobalUnlock(element);
    used |= id;
  }
  LocalFree(value);
  return result;
}

std::vector<OverlayDefinition> ItemsOf(BlockList* list) {
  std::vector<OverlayDefinition> items;
  if (BeginBlockListWalk(list))
    while (auto* item = static_cast<const OverlayDefinition*>(NextBlockListItem(list))) items.push_back(*item);
  return items;
}

DWORD IdsOf(const std::vector<OverlayDefinition>& items) {
  DWORD ids = 0;
  for (const OverlayDefinition& item : items) ids |= item.Id;
  return ids;
}

const OverlayDefinition* FindById(const std::vector<OverlayDefinition>& items, DWORD id) {
  for (const OverlayDefinition& item : items)
    if (item.Id == id) return &item;
  return nullptr;
}

// The list the section gets: this process's list in its order, where a definition it has not
// touched takes the file's value (or its deletion), then the definitions another process saved
// at IDs this process did not read. Where both processes took a new ID, this process's
// definition moves to the lowest free bit and the slots and the edited definition follow; with
// no bit free it is left out. Throws std::bad_alloc.
std::vector<OverlayDefinition> MergeOverlays(SheetContext* ctx, const std::vector<OverlayDefinition>& mine,
                                             const std::vector<OverlayDefinition>& stored) {
  const DWORD read = OverlayState(ctx)->ReadIds;
  std::vector<OverlayDefinition> merged;
  std::vector<size_t> moving;
  DWORD gone = 0;
  for (const OverlayDefinition& item : mine) {
    const OverlayDefinition* theirs = FindById(stored, item.Id);
    if (!item.Edited) {
      if (theirs)
        merged.push_back(*theirs);
      else
        gone |= item.Id;
      continue;
    }
    if (theirs && !(read & item.Id)) moving.push_back(merged.size());
    merged.push_back(item);
  }
  for (const OverlayDefinition& item : stored)
    if (!(read & item.Id)) merged.push_back(item);

  DWORD taken = IdsOf(merged);
  DriverPrivate* p = ctx->Private;
  OverlayDefinition* current = CurrentOverlayDefinition(ctx);
  for (size_t at : moving) {
    const DWORD from = merged[at].Id;
    DWORD to = 0;
    for (int bit = 0; bit < OVERLAY_DEFINITIONS_MAX && !to; ++bit)
      if (!(taken & (DWORD(1) << bit))) to = DWORD(1) << bit;
    merged[at].Id = to;
    taken |= to;
    if (current->Id == from) current->Id = to;
    if (!p) continue;
    if (!to) {
      RemoveChosenOverlay(p, from);
      continue;
    }
    for (DWORD& slot : p->OverlayIds)
      if (slot == from) slot = to;
  }
  // A chosen overlay another process deleted no longer names a definition.
  if (p)
    for (int bit = 0; bit < OVERLAY_DEFINITIONS_MAX; ++bit)
      if (gone & (DWORD(1) << bit)) RemoveChosenOverlay(p, DWORD(1) << bit);
  std::vector<OverlayDefinition> kept;
  for (OverlayDefinition& item : merged)
    if (item.Id) {
      item.Edited = FALSE;
      kept.push_back(item);
    }
  return kept;
}

// A list of copies of the items; FALSE (and nothing left) when memory ran out.
BOOL BuildList(BlockList* list, const std::vector<OverlayDefinition>& items) {
  InitBlockList(list, sizeof(OverlayDefinition));
  for (const OverlayDefinition& from : items) {
    HGLOBAL element = AddBlockListItem(list);
    auto* item = element ? static_cast<OverlayDefinition*>(GlobalLock(element)) : nullptr;
    if (!item) {
      ClearBlockList(list);
      return FALSE;
    }
    const BlockListLinks links = item->Links;
    *item = from;
    item->Links = links;
    GlobalUnlock(element);
  }
  return TRUE;
}

}  // namespace

int LoadOverlayList(SheetContext* ctx) {
  if (!ctx) return 1;
  ResetList(ctx);
  WCHAR section[OVERLAY_SECTION_CHARS];
  OverlaySection(section);
  const int result = ReadOverlaySection(ctx->Overlays, section);
  DWORD ids = 0;
  if (BeginBlockListWalk(ctx->Overlays))
    while (auto* item = static_cast<const OverlayDefinition*>(NextBlockListItem(ctx->Overlays))) ids |= item->Id;
  OverlayState(ctx)->ReadIds = ids;
  return result;
}

void SaveOverlayList(SheetContext* ctx) {
  if (!ctx || !ctx->Overlays) return;
  // Held from the reread to the last write. Without it nothing is written, and the list keeps
  // this process's edits.
  NamedMutexHold mutex(OVERLAY_SAVE_MUTEX, kSaveMutexWait);
  if (!mutex.held()) return;
  WCHAR section[OVERLAY_SECTION_CHARS];
  OverlaySection(section);
  const LPCWSTR ini = SharedIniPath();
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, ini);
  BlockList stored;
  InitBlockList(&stored, sizeof(OverlayDefinition));
  const int unread = ReadOverlaySection(&stored, section);
  // Short of memory nothing is written.
  BlockList fresh{};
  bool built = false;
  std::vector<OverlayDefinition> merged;
  ProfileSectionWriter out;
  try {
    if (!unread) {
      merged = MergeOverlays(ctx, ItemsOf(ctx->Overlays), ItemsOf(&stored));
      for (const OverlayDefinition& item : merged) {
        WCHAR key[OVERLAY_KEY_CHARS];
        // Name, forms and range together stay far below wsprintfW's 1,024 characters.
        WCHAR value[OVERLAY_NAME_CHARS + OVERLAY_FORM_CHARS + OVERLAY_RANGE_CHARS + 16];
        wsprintfW(key, TEXT("%lu"), item.Id);
        wsprintfW(value, TEXT("%s!%s!%u!%s"), item.Name, item.FormIds, item.PrintPages, item.PageRange);
        out.Add(key, value);
      }
      // Lines the list does not own stay as the file has them: keys that name no definition,
      // and a key that repeats an earlier key's definition.
      DWORD owned = 0;
      for (const ProfileLine& line : ReadProfileSectionLines(section, ini)) {
        DWORD id = 0;
        if (!line.Key.empty() && ParseOverlayKey(line.Key.c_str(), &id) && !(owned & id)) {
          owned |= id;
          continue;
        }
        out.AddLine(line.Line);
      }
      built = BuildList(&fresh, merged);
    }
  } catch (const std::bad_alloc&) {
    if (built) ClearBlockList(&fresh);
    built = false;
  }
  ClearBlockList(&stored);
  if (!built) return;

  out.Write(section, ini);
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, ini);

  ClearBlockList(&ctx->OverlayHead);
  ctx->OverlayHead = fresh;
  ctx->Overlays = &ctx->OverlayHead;
  OverlayState(ctx)->ReadIds = IdsOf(merged);
}

UINT NormalizeFormIds(LPWSTR text, int chars) {
  if (!text || !text[0]) return IDS_OVERLAY_FORMS_EMPTY;
  for (LPCWSTR at = text; *at; ++at)
    if ((*at < TEXT('0') || *at > TEXT('9')) && *at != TEXT(' ') && *at != TEXT(',')) return IDS_OVERLAY_FORMS_CHARACTER;
  LONG numbers[OVERLAY_FORMS_MAX];
  int count = 0;
  bool tooLarge = false;
  for (LPCWSTR at = text; *at;) {
    if (*at == TEXT(' ') || *at == TEXT(',')) {
      ++at;
      continue;
    }
    // Read in 32 bits and held just above the limit, so that no length of digits wraps.
    LONG value = 0;
    for (; *at >= TEXT('0') && *at <= TEXT('9'); ++at)
      if (value <= OVERLAY_FORM_MAX_VALUE) value = value * 10 + (*at - TEXT('0'));
    if (value > OVERLAY_FORM_MAX_VALUE) tooLarge = true;
    if (count < OVERLAY_FORMS_MAX) numbers[count] = value;
    ++count;
  }
  if (tooLarge) return IDS_OVERLAY_FORMS_TOO_LARGE;
  if (count > OVERLAY_FORMS_MAX) return IDS_OVERLAY_FORMS_TOO_MANY;
  if (count == 0) return IDS_OVERLAY_FORMS_NONE;
  WCHAR out[OVERLAY_FORM_CHARS] = {};
  for (int i = 0; i < count; ++i) wsprintfW(out + lstrlenW(out), TEXT("%ld,"), numbers[i]);
  // Three numbers of five digits and their commas take 18 characters; a smaller field refuses.
  if (lstrlenW(out) >= chars) return IDS_OVERLAY_FORMS_TOO_MANY;
  lstrcpynW(text, out, chars);
  return 0;
}

HGLOBAL FindOverlay(BlockList* list, DWORD id) {
  if (!list || !id || !BeginBlockListWalk(list)) return nullptr;
  while (auto* item = static_cast<const OverlayDefinition*>(NextBlockListItem(list))) {
    if (item->Id != id) continue;
    HGLOBAL element = list->Walks->Element;
    EndBlockListWalk(list);
    return element;
  }
  return nullptr;
}

DWORD LowestFreeOverlayBit(BlockList* list) {
  DWORD used = 0;
  if (list && BeginBlockListWalk(list))
    while (auto* item = static_cast<const OverlayDefinition*>(NextBlockListItem(list))) used |= item->Id;
  for (int bit = 0; bit < OVERLAY_DEFINITIONS_MAX; ++bit)
    if (!(used & (DWORD(1) << bit))) return DWORD(1) << bit;
  return 0;
}

BOOL IsOverlayChosen(const DriverPrivate* p, DWORD id) {
  if (!id) return FALSE;
  for (DWORD slot : p->OverlayIds)
    if (slot == id) return TRUE;
  return FALSE;
}

BOOL ChooseOverlay(DriverPrivate* p, DWORD id) {
  if (!id) return FALSE;
  if (IsOverlayChosen(p, id)) return TRUE;
  for (DWORD& slot : p->OverlayIds) {
    if (slot) continue;
    slot = id;
    return TRUE;
  }
  return FALSE;
}

void RemoveChosenOverlay(DriverPrivate* p, DWORD id) {
  if (!id) return;
  int kept = 0;
  for (int i = 0; i < OVERLAY_SLOTS; ++i)
    if (p->OverlayIds[i] != id) p->OverlayIds[kept++] = p->OverlayIds[i];
  for (; kept < OVERLAY_SLOTS; ++kept) p->OverlayIds[kept] = 0;
}

OverlayDefinition* CurrentOverlayDefinition(SheetContext* ctx) { return &OverlayState(ctx)->Current; }
