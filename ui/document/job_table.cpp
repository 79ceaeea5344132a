// The process-wide job table: one record per printer DC in blocks of slots, the per-DC devmode
// copies and the document renames. Every walk holds the DLL's lock; reference counts and
// ActiveEvents change only by interlocked operations.
#include "document_events.h"

#include <cstring>

#include "interface_module.h"

namespace {

// A block of DOC_TABLE_STEP slots, locked from its allocation to the DLL's detach. The devmode
// handed out at CREATEDCPRE and RESETDCPRE lies in a slot and the caller keeps it as the DC's
// devmode for as long as the DC lives, so a block never moves: the table grows by adding one.
struct SlotBlock {
  HGLOBAL Memory;
  DocumentJobRecord* Slots;
};

struct JobTable {
  HGLOBAL BlockMemory = nullptr;  // the array of SlotBlock; only the table itself points into it
  SlotBlock* Blocks = nullptr;
  DWORD BlockCount = 0;
  DWORD Capacity = 0;
  DWORD LiveCount = 0;
  DWORD HighWater = 0;
  DWORD NextSerial = 1;
};

JobTable g_table;
LONG g_activeEvents = 0;
DcSettingsEntry* g_dcSettings = nullptr;
DocumentRenameEntry g_renames[DOC_RENAME_ENTRIES];

// Each thread falls back on a record of its own, so that two threads without a slot never share
// one document's state.
thread_local DocumentJobRecord t_spare;
// The slot this thread's CREATEDCPRE took: a creation that fails sends its POST with no DC, and
// only this says which slot to give back.
thread_local DWORD t_openCreateSerial = 0;
// Whether this thread's last CREATEDCPRE still holds ActiveEvents raised for its POST.
thread_local bool t_openCreateRaised = false;

struct Lock {
  Lock() { EnterCriticalSection(InterfaceLock()); }
  ~Lock() { LeaveCriticalSection(InterfaceLock()); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
};

DocumentJobRecord* SlotAt(DWORD i) { return &g_table.Blocks[i / DOC_TABLE_STEP].Slots[i % DOC_TABLE_STEP]; }

// One more block of zeroed slots; on failure the table stays as it was.
bool AddSlotBlock() {
  const DWORD count = g_table.BlockCount + 1;
  HGLOBAL directory = g_table.BlockMemory;
  if (directory) GlobalUnlock(directory);
  directory = directory ? GlobalReAlloc(directory, SIZE_T(count) * sizeof(SlotBlock), GMEM_MOVEABLE | GMEM_ZEROINIT)
                        : GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(count) * sizeof(SlotBlock));
  if (directory) g_table.BlockMemory = directory;
  g_table.Blocks = g_table.BlockMemory ? static_cast<SlotBlock*>(GlobalLock(g_table.BlockMemory)) : nullptr;
  if (!directory || !g_table.Blocks) return false;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(DOC_TABLE_STEP) * sizeof(DocumentJobRecord));
  auto* slots = memory ? static_cast<DocumentJobRecord*>(GlobalLock(memory)) : nullptr;
  if (!slots) {
    if (memory) GlobalFree(memory);
    return false;
  }
  g_table.Blocks[g_table.BlockCount] = {memory, slots};
  g_table.BlockCount = count;
  g_table.Capacity += DOC_TABLE_STEP;
  return true;
}

bool EnsureTable() { return g_table.Blocks && g_table.BlockCount ? true : AddSlotBlock(); }

void ZeroSlot(DocumentJobRecord* slot) {
  std::memset(slot, 0, sizeof *slot);
  if (g_table.LiveCount) --g_table.LiveCount;
}

void PurgeIdleSlots() {
  for (DWORD i = 0; i < g_table.Capacity; ++i) {
    DocumentJobRecord* slot = SlotAt(i);
    if (slot->Serial && slot->RefCount == 0) ZeroSlot(slot);
  }
}

// The table grows only while no other call is inside and no PRE event waits for its POST, as
// it always has; adding a block moves no record.
void GrowWhenIdle() {
  // The count changes outside the table's lock (a call lowers it on its way out): read it as
  // one interlocked value.
  if (InterlockedCompareExchange(&g_activeEvents, 0, 0) != 1 || g_table.HighWater < g_table.Capacity / 2) return;
  if (AddSlotBlock()) g_table.HighWater = 0;
}

// A thread creates one DC at a time, PRE and POST within the one call: a new CREATEDCPRE while
// the last one is still open means the last creation was abandoned without its POST. Its slot
// and the raise it held are given back, or every such creation would keep a slot and stop the
// table from growing for good.
void DropAbandonedCreate() {
  if (t_openCreateRaised) {
    t_openCreateRaised = false;
    LowerActiveEvents();
  }
  const DWORD serial = t_openCreateSerial;
  t_openCreateSerial = 0;
  if (!serial || !g_table.Blocks) return;
  for (DWORD i = 0; i < g_table.Capacity; ++i)
    if (SlotAt(i)->Serial == serial && !SlotAt(i)->Dc) ZeroSlot(SlotAt(i));
}

DocumentJobRecord* TakeFreeSlot() {
  for (DWORD i = 0; i < g_table.Capacity; ++i) {
    DocumentJobRecord* slot = SlotAt(i);
    if (slot->Serial) continue;
    std::memset(slot, 0, sizeof *slot);
    ++g_table.LiveCount;
    if (g_table.LiveCount > g_table.HighWater) g_table.HighWater = g_table.LiveCount;
    slot->Serial = g_table.NextSerial++;
    if (g_table.NextSerial == 0) g_table.NextSerial = 1;
    return slot;
  }
  return nullptr;
}

DocumentJobRecord* SlotOfDevmode(const void* devmode) {
  for (DWORD i = 0; i < g_table.Capacity; ++i)
    if (SlotAt(i)->Serial && &SlotAt(i)->Devmode == devmode) return SlotAt(i);
  return nullptr;
}

DocumentJobRecord* SlotOfDc(HDC hdc) {
  for (DWORD i = 0; i < g_table.Capacity; ++i)
    if (SlotAt(i)->Serial && SlotAt(i)->Dc == hdc) return SlotAt(i);
  return nullptr;
}

bool IsTableRecord(const DocumentJobRecord* record) {
  if (!record || !g_table.Blocks) return false;
  for (DWORD b = 0; b < g_table.BlockCount; ++b) {
    const DocumentJobRecord* slots = g_table.Blocks[b].Slots;
    if (record >= slots && record < slots + DOC_TABLE_STEP) return true;
  }
  return false;
}

}  // namespace

void RaiseActiveEvents(void) { InterlockedIncrement(&g_activeEvents); }
void LowerActiveEvents(void) { InterlockedDecrement(&g_activeEvents); }

DocumentJobRecord* SpareJobRecord(void) { return &t_spare; }

DocumentJobRecord* LookupJobRecord(HDC hdc, int iEsc, PVOID pvIn) {
  Lock lock;
  RaiseActiveEvents();
  if (!EnsureTable()) return nullptr;
  if (!hdc && iEsc == 1) DropAbandonedCreate();
  if (g_table.LiveCount > DOC_TABLE_PURGE_LIVE) PurgeIdleSlots();
  GrowWhenIdle();

  DocumentJobRecord* record = nullptr;
  if (!hdc) {
    if (iEsc == 1) {
      record = TakeFreeSlot();
      t_openCreateSerial = record ? record->Serial : 0;
    }
  } else if (iEsc == 2 && pvIn) {
    // The front hands back the devmode pointer that CREATEDCPRE gave it.
    DEVMODEW* const* chosen = static_cast<DEVMODEW* const*>(pvIn);
    record = *chosen ? SlotOfDevmode(*chosen) : nullptr;
    if (record) record->Dc = hdc;
  } else {
    record = SlotOfDc(hdc);
  }
  if (!record) return nullptr;
  switch (iEsc) {
    case 1: case 3: case 5: case 6: InterlockedIncrement(&record->RefCount); break;
    case 2: case 4: InterlockedDecrement(&record->RefCount); break;
    case 8: InterlockedExchange(&record->RefCount, 0); break;
    default: break;
  }
  InterlockedIncrement(&record->RefCount);
  return record;
}

void ReleaseJobCall(DocumentJobRecord* record) {
  if (record && record != &t_spare) {
    Lock lock;
    if (IsTableRecord(record) && record->Serial) InterlockedDecrement(&record->RefCount);
  }
  LowerActiveEvents();
}

void FreeJobRecord(DocumentJobRecord* record) {
  Lock lock;
  if (IsTableRecord(record) && record->Serial) ZeroSlot(record);
}

void NoteOpenCreateRaise(void) { t_openCreateRaised = true; }

DocumentJobRecord* TakeOpenCreateRecord(void) {
  const DWORD serial = t_openCreateSerial;
  t_openCreateSerial = 0;
  t_openCreateRaised = false;
  if (!serial) return nullptr;
  Lock lock;
  if (!g_table.Blocks) return nullptr;
  for (DWORD i = 0; i < g_table.Capacity; ++i)
    if (SlotAt(i)->Serial == serial && !SlotAt(i)->Dc) return SlotAt(i);
  return nullptr;
}

void FreeDocumentJobTable(void) {
  // The module's shut-down alone frees the table, under the loader's lock, when no other thread
  // is inside the module: no interface lock (see CreateUserPaperTable).
  for (DWORD b = 0; b < g_table.BlockCount; ++b) {
    GlobalUnlock(g_table.Blocks[b].Memory);
    GlobalFree(g_table.Blocks[b].Memory);
  }
  if (g_table.BlockMemory) {
    if (g_table.Blocks) GlobalUnlock(g_table.BlockMemory);
    GlobalFree(g_table.BlockMemory);
  }
  g_table = JobTable();
  while (g_dcSettings) {
    DcSettingsEntry* next = g_dcSettings->Next;
    HGLOBAL memory = g_dcSettings->Memory;
    GlobalUnlock(memory);
    GlobalFree(memory);
    g_dcSettings = next;
  }
  for (DocumentRenameEntry& e : g_renames) {
    if (e.PrefixedName) GlobalFree(GlobalHandle(e.PrefixedName));
    e = DocumentRenameEntry();
  }
}

// ---------------------------------------------------------------------------------------------
// Per-DC devmode copies

DcSettingsEntry* FindDcSettings(HDC hdc) {
  Lock lock;
  for (DcSettingsEntry* e = g_dcSettings; e; e = e->Next)
    if (e->Dc == hdc) return e;
  return nullptr;
}

DcSettingsEntry* AddDcSettings(HDC hdc, const DriverDevmode* devmode) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DcSettingsEntry));
  if (!memory) return nullptr;
  auto* entry = static_cast<DcSettingsEntry*>(GlobalLock(memory));
  if (!entry) {
    GlobalFree(memory);
    return nullptr;
  }
  entry->Memory = memory;
  entry->Dc = hdc;
  std::memcpy(&entry->Devmode, devmode, sizeof entry->Devmode);
  Lock lock;
  DcSettingsEntry** tail = &g_dcSettings;
  while (*tail) tail = &(*tail)->Next;
  *tail = entry;
  return entry;
}

int RemoveDcSettings(HDC hdc) {
  Lock lock;
  for (DcSettingsEntry** link = &g_dcSettings; *link; link = &(*link)->Next) {
    if ((*link)->Dc != hdc) continue;
    DcSettingsEntry* entry = *link;
    *link = entry->Next;
    HGLOBAL memory = entry->Memory;
    GlobalUnlock(memory);
    GlobalFree(memory);
    break;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Document renames

BOOL AddDocumentRename(HANDLE printer, HDC hdc, DOCINFOW* docInfo, LPCWSTR givenName, LPWSTR prefixedName) {
  Lock lock;
  for (DocumentRenameEntry& e : g_renames) {
    if (e.Printer) continue;
    e.Printer = printer;
    e.Dc = hdc;
    e.DocInfo = docInfo;
    e.GivenName = givenName;
    e.PrefixedName = prefixedName;
    return TRUE;
  }
  return FALSE;
}

// The DOCINFOW is the front's own record, alive through the whole StartDoc call, so the name
// pointer goes back without probing the memory.
void UndoDocumentRename(HANDLE printer, HDC hdc) {
  Lock lock;
  for (DocumentRenameEntry& e : g_renames) {
    if (!e.Printer || e.Printer != printer || e.Dc != hdc) continue;
    if (e.DocInfo && e.DocInfo->lpszDocName == e.PrefixedName) e.DocInfo->lpszDocName = e.GivenName;
    if (e.PrefixedName) GlobalFree(GlobalHandle(e.PrefixedName));
    e = DocumentRenameEntry();
    return;
  }
}

void DropDocumentRenames(HDC hdc) {
  Lock lock;
  for (DocumentRenameEntry& e : g_renames) {
    if (!e.Printer || e.Dc != hdc) continue;
    if (e.PrefixedName) GlobalFree(GlobalHandle(e.PrefixedName));
    e = DocumentRenameEntry();
  }
}
