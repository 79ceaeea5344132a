// The process-wide model-record list, the common tables and the two cache files.
#include "model_data.h"

#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "ini_grammar.h"
#include "locator.h"

namespace {

// File slot k of the common cache holds halftone table kCacheHalftoneOrder[k].
constexpr int kCacheHalftoneOrder[HALFTONE_TABLE_COUNT] = {1, 2, 3, 4, 7, 5, 8, 6, 9,
                                                           10, 11, 12, 13, 16, 14, 17, 15, 18};

// Records which data-file versions the published common tables stand for: ver2 is that of
// InitDataFile2, ver3 that of InitDataFile3. LoadModelData reloads the tables when either differs
// from the file on disk. PublishCommonTables sets commonLoaded alone and leaves the two versions
// as they were.
struct ListHeader {
  BOOL commonLoaded;
  SHORT ver2;
  SHORT ver3;
};

// Readers walk the slots without a lock: a slot is filled before the count that makes it
// visible, and a record, once published, is never written again or freed before the list is.
struct ModelSlot {
  // The key FindSlot compares. It is written once, before the slot is counted, and stays the same
  // when the slot's record is replaced.
  WCHAR name[MODEL_NAME_CHARS];
  std::atomic<ModelRecord*> record;
};

// Serialises the writers of the list. While it is null, a ModelDataGuard does nothing.
LPCRITICAL_SECTION g_lock = nullptr;
ListHeader g_header = {};
ModelSlot g_slots[MAX_MODEL_RECORDS];
// Grows by one for each new slot and drops only in FreeModelRecordList. Its release store pairs
// with the acquire load in the lookups, so a reader that sees the new count also sees the slot's
// name and record.
std::atomic<int> g_slotCount{0};

// A zeroed set of tables that stands in while none is published. It is allocated once by the first
// caller and never goes on the retired list, because it has to outlast every FreeModelRecordList.
CommonTables* EmptyTables() {
  static CommonTables* tables = [] {
    auto* t = static_cast<CommonTables*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(CommonTables)));
    if (t) t->PaperCount = PAPER_TABLE_ROWS;
    return t;
  }();
  return tables;
}
std::atomic<CommonTables*> g_tables{nullptr};

// Blocks replaced while readers may still hold them; freed with the list. The vector itself goes
// with the list too: a driver DLL that frees its list and is then unloaded leaves nothing behind.
std::vector<void*>* g_retired = nullptr;
// Has no lock of its own. The publishing functions, LoadModelData and FreeModelRecordList reach it
// while holding a ModelDataGuard.
std::vector<void*>& Retired() {
  if (!g_retired) g_retired = new std::vector<void*>;
  return *g_retired;
}

WCHAR g_sharedSettings[DATA_PATH_CHARS] = {};
// Tells "not decided yet" from "set to an empty path". An empty string sets the flag and the path
// stays empty; a null path clears it, so the next GetSharedSettingsPath works out the default.
bool g_sharedSettingsSet = false;

bool HasText(LPCWSTR s) { return s && *s; }

// Looks for the NUL inside the array only. Text copied from a cache file can fill all N units, and
// a string function would then read on into the next field.
template <size_t N>
bool Terminated(const WCHAR (&text)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (text[i] == 0) return true;
  return false;
}

// With GMEM_FIXED the handle is the pointer itself, so a block can be passed around as a plain
// pointer and given to GlobalFree later.
void* AllocBlock(size_t bytes) { return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes); }

// Swaps the set in one step and retires the old one instead of freeing it, since a caller of
// GetCommonTables may still be reading it. Null unpublishes. The caller holds the lock, because
// Retired() is not protected by itself.
void PublishTables(CommonTables* tables) {
  CommonTables* old = g_tables.exchange(tables);
  if (old && old != EmptyTables()) Retired().push_back(old);
}

// A missing path, file or key reads as 0, so a file that stays absent keeps matching the version
// stored for it. The number is cut to 16 bits: 65537 reads as 1.
SHORT ReadVersion(LPCWSTR path) {
  if (!HasText(path)) return 0;
  return static_cast<SHORT>(GetPrivateProfileIntW(TEXT("VERSION"), TEXT("Ver"), 0, path));
}

// The name of a data file as ZRKV.DAT gives it, without any directory part.
DWORD DataFileName(LPCWSTR section, LPCWSTR key, LPWSTR out) {
  if (GetDataFilePath(section, key, out, FALSE) == 0) {
    out[0] = 0;
    return 0;
  }
  return static_cast<DWORD>(lstrlenW(out));
}

// Entries past Count are not looked at, and neither is Order, so the code that reads a group has
// to stay below Count and test Order itself.
bool CheckPaperGroup(const PaperGroup& g) {
  if (g.Count < 0 || g.Count > PAPER_LIST_CAPACITY) return false;
  for (int i = 0; i < g.Count; ++i)
    if (g.List[i] < 0 || g.List[i] >= PAPER_TABLE_ROWS) return false;
  return true;
}

bool CheckSmallList(const LONG* list, SHORT count, int tableRows) {
  if (count < 0 || count > SMALL_LIST_CAPACITY) return false;
  for (int i = 0; i < count; ++i)
    if (list[i] < 0 || list[i] >= tableRows) return false;
  return true;
}

// The source and paper-type lists are checked here only against SMALL_LIST_CAPACITY, not against
// the row counts of their own tables. The queries therefore test each table row again before using
// it.
bool CheckPrinterInfo(const PrinterInfo& pi) {
  if (!Terminated(pi.ModelName)) return false;
  if (!CheckPaperGroup(pi.Paper) || !CheckPaperGroup(pi.PaperInch) || !CheckPaperGroup(pi.PaperMm)) return false;
  if (!CheckSmallList(pi.SourceList, pi.SourceCount, SMALL_LIST_CAPACITY)) return false;
  if (!CheckSmallList(pi.PaperTypeList, pi.PaperTypeCount, SMALL_LIST_CAPACITY)) return false;
  if (!CheckSmallList(pi.MediaList, pi.MediaCount, MEDIA_TABLE_CAPACITY)) return false;
  // Halftone tables are numbered from 1 to HALFTONE_TABLE_COUNT. A 0 passes here as well, and
  // GetHalftoneTable answers that number with null.
  for (int i = 0; i < SMALL_LIST_CAPACITY; ++i)
    if (pi.MeshTable[i] > HALFTONE_TABLE_COUNT || pi.LineTable[i] > HALFTONE_TABLE_COUNT) return false;
  return true;
}

bool CheckUserDefaults(const UserDefaults& ud) {
  return Terminated(ud.ModelName) && Terminated(ud.WatermarkKey) && Terminated(ud.UDszFont);
}

// A cached record is raw bytes copied over the struct, so each count that later bounds a loop and
// each name that is later compared is checked here first. The substitution names are checked in
// all rows, also those past FontSubstitutionCount.
bool CheckRecord(const ModelRecord& r) {
  if (!CheckPrinterInfo(r.Info) || !CheckUserDefaults(r.Defaults)) return false;
  if (!CheckUserDefaults(r.SettingDefaults) || !Terminated(r.SettingInfo.ModelName)) return false;
  if (r.FontSubstitutionCount < 0 || r.FontSubstitutionCount > FONT_SUBSTITUTION_ROWS) return false;
  for (const FontSubstitutionEntry& f : r.FontSubstitution)
    if (!Terminated(f.FirstName) || !Terminated(f.SecondName)) return false;
  if (r.MediaCount < 0 || r.MediaCount > MEDIA_TABLE_CAPACITY) return false;
  return true;
}

// GetPaperTableName hands out the row's Name directly and relies on the terminator proved here.
bool CheckPaperRow(const PaperTableEntry& row) {
  return Terminated(row.Name) && row.PortraitCommandCount >= 0 &&
         row.PortraitCommandCount <= PAPER_COMMAND_BYTES && row.LandscapeCommandCount >= 0 &&
         row.LandscapeCommandCount <= PAPER_COMMAND_BYTES;
}

DWORD LeadingSize(const BYTE* image) {
  DWORD size;
  memcpy(&size, image, sizeof size);
  return size;
}

// Saving is best effort, because the caller already has the data in memory. A file cut short by a
// failed write does not have the size ReadCacheFile demands, so the next process builds its data
// again instead of using it.
void WriteCacheFile(LPCWSTR path, const void* bytes, DWORD size) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, bytes, size, &written, nullptr);
  CloseHandle(file);
}

// Compares the slot's key, while FindModelRecord compares the name inside the record. Writers use
// this one to decide between replacing a record and adding a slot.
int FindSlot(LPCWSTR modelName) {
  const int count = g_slotCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i)
    if (CompareTextNoCase(g_slots[i].name, modelName) == 0) return i;
  return -1;
}

// The ZRKV.INI path an interface DLL uses unless it names one itself.
void DefaultSharedSettingsPath(LPWSTR out) {
  out[0] = 0;
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version)) return;
  WCHAR folder[MAX_PATH];
  // From major version 6 on the file lies in a subfolder of the common application data folder,
  // before that in the Windows directory. If the folder cannot be found, out stays empty.
  if (version.dwMajorVersion > 5) {
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder))) return;
    lstrcatW(folder, TEXT("\\ZRKV"));
  } else if (GetWindowsDirectoryW(folder, MAX_PATH) == 0) {
    return;
  }
  // The copy holds at most DATA_PATH_CHARS - 11 characters, so the nine characters of the file
  // name and the NUL still fit behind it.
  lstrcpynW(out, folder, DATA_PATH_CHARS - 10);
  lstrcatW(out, TEXT("\\ZRKV.INI"));
}

}  // namespace

void SetModelDataLock(LPCRITICAL_SECTION lock) { g_lock = lock; }

// Keeps its own copy of the pointer, so the destructor leaves the section that was entered even if
// SetModelDataLock has changed g_lock meanwhile. A critical section can be entered again by its
// owner, so guards may nest on one thread.
ModelDataGuard::ModelDataGuard() : lock_(g_lock) {
  if (lock_) EnterCriticalSection(lock_);
}
ModelDataGuard::~ModelDataGuard() {
  if (lock_) LeaveCriticalSection(lock_);
}

void SetSharedSettingsPath(LPCWSTR path) {
  g_sharedSettingsSet = path != nullptr;
  lstrcpynW(g_sharedSettings, path ? path : TEXT(""), DATA_PATH_CHARS);
}

// Works out the default path on first use and keeps it. The result points to the static buffer,
// which a later SetSharedSettingsPath overwrites.
LPCWSTR GetSharedSettingsPath(void) {
  if (!g_sharedSettingsSet) {
    DefaultSharedSettingsPath(g_sharedSettings);
    g_sharedSettingsSet = true;
  }
  return g_sharedSettings;
}

// The set stays readable after a newer one is published, until FreeModelRecordList. Two calls may
// return different sets, so code that needs rows to agree should keep one pointer.
const CommonTables* GetCommonTables(void) {
  CommonTables* t = g_tables.load(std::memory_order_acquire);
  return t ? t : EmptyTables();
}

const HalftoneTable* GetHalftoneTable(int n) {
  if (n < 1 || n > HALFTONE_TABLE_COUNT) return nullptr;
  return &GetCommonTables()->Halftone[n - 1];
}

// Takes no lock. A slot whose record is null, as FreeModelRecordList leaves it, is skipped. The
// pointer stays valid after the record is replaced, but then shows the old contents until it is
// looked up again.
ModelRecord* FindModelRecord(LPCWSTR modelName) {
  if (!HasText(modelName)) return nullptr;
  const int count = g_slotCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    ModelRecord* r = g_slots[i].record.load(std::memory_order_acquire);
    if (r && CompareTextNoCase(r->Info.ModelName, modelName) == 0) return r;
  }
  return nullptr;
}

// Owns the record from the call on: an empty name or a full list frees it. Nothing here looks
// inside it, so its counts and texts must have passed CheckModelCacheImage before.
ModelRecord* PublishModelRecord(LPCWSTR modelName, ModelRecord* record) {
  if (!record) return nullptr;
  if (!HasText(modelName)) {
    GlobalFree(record);
    return nullptr;
  }
  ModelDataGuard guard;
  const int slot = FindSlot(modelName);
  if (slot >= 0) {
    ModelRecord* old = g_slots[slot].record.exchange(record, std::memory_order_acq_rel);
    if (old) Retired().push_back(old);
    return record;
  }
  const int next = g_slotCount.load();
  if (next >= MAX_MODEL_RECORDS) {
    GlobalFree(record);
    return nullptr;
  }
  lstrcpynW(g_slots[next].name, modelName, MODEL_NAME_CHARS);
  g_slots[next].record.store(record, std::memory_order_release);
  g_slotCount.store(next + 1, std::memory_order_release);
  return record;
}

void PublishCommonTables(CommonTables* tables) {
  if (!tables) return;
  ModelDataGuard guard;
  // The cache image has no field for the row count, so it is set here to the full table.
  tables->PaperCount = PAPER_TABLE_ROWS;
  PublishTables(tables);
  g_header.commonLoaded = TRUE;
}

// Matches the name in the record's Defaults, not the one in its Info. The result points into the
// record and lives as long as the record does.
UserDefaults* FindUserDefaults(LPCWSTR modelName) {
  if (!HasText(modelName)) return nullptr;
  const int count = g_slotCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    ModelRecord* r = g_slots[i].record.load(std::memory_order_acquire);
    if (r && CompareTextNoCase(r->Defaults.ModelName, modelName) == 0) return &r->Defaults;
  }
  return nullptr;
}

void FreeModelRecordList(void) {
  ModelDataGuard guard;
  // Taking the count to 0 first hides the slots from new lookups while they are emptied. Nothing
  // waits for code that already holds a record, so all readers must have finished before this
  // runs.
  const int count = g_slotCount.exchange(0);
  for (int i = 0; i < count; ++i) {
    ModelRecord* r = g_slots[i].record.exchange(nullptr);
    if (r) GlobalFree(r);
    g_slots[i].name[0] = 0;
  }
  // Unpublishing retires the tables in use, so it comes before the retired blocks are freed.
  PublishTables(nullptr);
  if (g_retired) {
    for (void* block : *g_retired) GlobalFree(block);
    delete g_retired;
    g_retired = nullptr;
  }
  // With commonLoaded cleared, a later LoadModelData loads the common tables again instead of
  // relying on freed ones.
  g_header = {};
}

BOOL ReadCacheFile(LPCWSTR path, DWORD size, HANDLE* file, HGLOBAL* buffer, BYTE** data) {
  *file = INVALID_HANDLE_VALUE;
  *buffer = nullptr;
  *data = nullptr;
  if (!HasText(path) || size < sizeof(DWORD)) return FALSE;
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return FALSE;
  // A longer file is as foreign as a shorter one.
  DWORD high = 0;
  const DWORD low = GetFileSize(f, &high);
  HGLOBAL mem = nullptr;
  BYTE* bytes = nullptr;
  DWORD read = 0;
  // Each step runs only if the one before it succeeded, so bytes and mem tell the cleanup below
  // how far it got. On success the file stays open, shared for reading only, which keeps other
  // processes from rewriting it until CloseCacheFile.
  if (low == size && high == 0 && (mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size)) &&
      (bytes = static_cast<BYTE*>(GlobalLock(mem))) && ReadFile(f, bytes, size, &read, nullptr) &&
      read == size && LeadingSize(bytes) == size) {
    *file = f;
    *buffer = mem;
    *data = bytes;
    return TRUE;
  }
  if (bytes) GlobalUnlock(mem);
  if (mem) GlobalFree(mem);
  CloseHandle(f);
  return FALSE;
}

void CloseCacheFile(HANDLE file, HGLOBAL buffer) {
  if (file != INVALID_HANDLE_VALUE && file) CloseHandle(file);
  if (buffer) {
    GlobalUnlock(buffer);
    GlobalFree(buffer);
  }
}

// Only the paper rows carry counts and texts. The halftone tables are plain bytes of fixed length,
// and the versions at byte 4 are compared by LoadCommonCache. Each row is copied out before it is
// checked, which also gives it proper alignment.
BOOL CheckCommonCacheImage(const BYTE* image, DWORD size) {
  if (!image || size != COMMON_CACHE_BYTES || LeadingSize(image) != COMMON_CACHE_BYTES) return FALSE;
  for (int r = 0; r < PAPER_TABLE_ROWS; ++r) {
    PaperTableEntry row;
    memcpy(&row, image + COMMON_CACHE_PAPER_OFFSET + r * sizeof row, sizeof row);
    if (!CheckPaperRow(row)) return FALSE;
  }
  return TRUE;
}

BOOL CheckModelCacheImage(const BYTE* image, DWORD size) {
  if (!image || size != MODEL_CACHE_BYTES || LeadingSize(image) != MODEL_CACHE_BYTES) return FALSE;
  // The record starts at byte 4 of the image, so it is checked in a copy of its own that has the
  // alignment of a ModelRecord.
  auto record = std::make_unique<ModelRecord>();
  memcpy(record.get(), image + MODEL_CACHE_RECORD_OFFSET, sizeof(ModelRecord));
  return CheckRecord(*record) ? TRUE : FALSE;
}

void GetCacheFolder(LPWSTR out) {
  out[0] = 0;
  const DWORD version = GetPlatformVersion();
  if (LOBYTE(LOWORD(version)) >= 6) {
    WCHAR folder[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder))) return;
    lstrcpynW(out, folder, DATA_PATH_CHARS - 8);
    lstrcatW(out, TEXT("\\ZRKV"));
    return;
  }
  const UINT n = GetSystemDirectoryW(out, DATA_PATH_CHARS);
  // When the buffer is too small, GetSystemDirectoryW returns the size it needs and copies no
  // usable path, so a result of DATA_PATH_CHARS or more counts as a failure.
  if (n == 0 || n >= DATA_PATH_CHARS) out[0] = 0;
}

BOOL MakeCachePath(LPWSTR out, LPCWSTR dataFileName) {
  GetCacheFolder(out);
  if (!out[0] || !HasText(dataFileName)) return FALSE;
  // Only the file name counts: a name from ZRKV.DAT never leads out of the cache folder.
  LPCWSTR name = dataFileName;
  for (LPCWSTR p = dataFileName; *p; ++p)
    if (*p == TEXT('\\') || *p == TEXT('/') || *p == TEXT(':')) name = p + 1;
  // The name ends at its first dot: "sub\Model.v2.ini" gives "Model" with dot = 5, and the cache
  // file becomes "Model.cah". A name without a dot, or one that starts with it, is refused.
  int dot = -1;
  for (int i = 0; i < 256 && name[i]; ++i) {
    if (name[i] == TEXT('.')) {
      dot = i;
      break;
    }
  }
  if (dot <= 0) return FALSE;
  int len = lstrlenW(out);
  if (len > 0 && out[len - 1] != TEXT('\\')) {
    if (len + 1 >= DATA_PATH_CHARS) return FALSE;
    out[len++] = TEXT('\\');
    out[len] = 0;
  }
  // The 5 is ".cah" plus the NUL. On refusal out is cut back to the folder, so it never ends in
  // half a file name.
  if (len + dot + 5 >= DATA_PATH_CHARS) {
    out[len] = 0;
    return FALSE;
  }
  memcpy(out + len, name, dot * sizeof(WCHAR));
  lstrcpynW(out + len + dot, TEXT(".cah"), 5);
  return TRUE;
}

BOOL LoadHalftoneResource(HalftoneTable* table, int id, HMODULE module) {
  if (!module) return FALSE;
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(HALFTONE_RESOURCE_TYPE));
  // The size must match exactly, because the copy below always takes HALFTONE_TABLE_BYTES. The
  // resource memory belongs to the module, so the bytes are copied before the caller frees the
  // library.
  if (!info || SizeofResource(module, info) != HALFTONE_TABLE_BYTES) return FALSE;
  HGLOBAL res = LoadResource(module, info);
  const void* bytes = res ? LockResource(res) : nullptr;
  if (!bytes) return FALSE;
  memcpy(table->Bytes, bytes, HALFTONE_TABLE_BYTES);
  return TRUE;
}

// The result reports on the halftone tables alone. A missing one does not stop the loop, so the
// others are still filled, and its own table keeps the zeros of the caller's block.
BOOL BuildCommonTables(CommonTables* tables) {
  BOOL complete = TRUE;
  WCHAR path[DATA_PATH_CHARS];
  const bool haveModule = GetDataFilePath(TEXT("Common"), TEXT("InitDataFile1"), path, TRUE) != 0;
  for (int n = 1; n <= HALFTONE_TABLE_COUNT; ++n) {
    // The module holds data only; it is opened as a data file so none of its code can run.
    HMODULE module = haveModule ? LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE) : nullptr;
    if (!LoadHalftoneResource(&tables->Halftone[n - 1], n, module)) complete = FALSE;
    if (module) FreeLibrary(module);
  }
  WCHAR paper[DATA_PATH_CHARS];
  if (GetDataFilePath(TEXT("Common"), TEXT("InitDataFile2"), paper, TRUE) == 0) paper[0] = 0;
  tables->PaperCount = ReadAllPaper(paper, tables->Paper);
  ImportUserPapers();
  return complete;
}

// The image is the size at byte 0, the two versions at 4, the paper rows at 8 and the halftone
// tables from 11784. LoadCommonCache reads the same layout, so the two must change together. Slot
// k = 4, for example, holds table 7, taken from Halftone[6].
void SaveCommonCache(const CommonTables* tables, const SHORT versions[2]) {
  WCHAR name[DATA_PATH_CHARS];
  WCHAR path[DATA_PATH_CHARS];
  DataFileName(TEXT("Common"), TEXT("InitDataFile1"), name);
  if (!MakeCachePath(path, name)) return;
  std::vector<BYTE> image(COMMON_CACHE_BYTES);
  const DWORD size = COMMON_CACHE_BYTES;
  memcpy(image.data(), &size, 4);
  memcpy(image.data() + 4, versions, 4);
  memcpy(image.data() + COMMON_CACHE_PAPER_OFFSET, tables->Paper, sizeof tables->Paper);
  for (int k = 0; k < HALFTONE_TABLE_COUNT; ++k)
    memcpy(image.data() + COMMON_CACHE_HALFTONE_OFFSET + k * HALFTONE_TABLE_BYTES,
           tables->Halftone[kCacheHalftoneOrder[k] - 1].Bytes, HALFTONE_TABLE_BYTES);
  WriteCacheFile(path, image.data(), size);
}

// Writes the record just as it lies in memory, so the layout of ModelRecord is the file format.
void SaveModelCache(LPCWSTR modelName, const ModelRecord* record) {
  WCHAR name[DATA_PATH_CHARS];
  WCHAR path[DATA_PATH_CHARS];
  DataFileName(modelName, TEXT("DefaultFile"), name);
  if (!MakeCachePath(path, name)) return;
  std::vector<BYTE> image(MODEL_CACHE_BYTES);
  const DWORD size = MODEL_CACHE_BYTES;
  memcpy(image.data(), &size, 4);
  memcpy(image.data() + MODEL_CACHE_RECORD_OFFSET, record, sizeof *record);
  WriteCacheFile(path, image.data(), size);
}

void LoadCommonCache(const SHORT versions[2], BOOL force) {
  auto* tables = static_cast<CommonTables*>(AllocBlock(sizeof(CommonTables)));
  if (!tables) return;
  WCHAR name[DATA_PATH_CHARS];
  WCHAR path[DATA_PATH_CHARS];
  DataFileName(TEXT("Common"), TEXT("InitDataFile1"), name);
  bool loaded = false;
  HANDLE file;
  HGLOBAL buffer;
  BYTE* image;
  if (!force && MakeCachePath(path, name) && ReadCacheFile(path, COMMON_CACHE_BYTES, &file, &buffer, &image)) {
    // The image is copied into the tables only after its rows have been checked and its versions
    // match the current files. Otherwise the tables are built from the data files below.
    if (CheckCommonCacheImage(image, COMMON_CACHE_BYTES) && memcmp(image + 4, versions, 4) == 0) {
      memcpy(tables->Paper, image + COMMON_CACHE_PAPER_OFFSET, sizeof tables->Paper);
      for (int k = 0; k < HALFTONE_TABLE_COUNT; ++k)
        memcpy(tables->Halftone[kCacheHalftoneOrder[k] - 1].Bytes,
               image + COMMON_CACHE_HALFTONE_OFFSET + k * HALFTONE_TABLE_BYTES, HALFTONE_TABLE_BYTES);
      tables->PaperCount = PAPER_TABLE_ROWS;
      loaded = true;
    }
    CloseCacheFile(file, buffer);
  }
  if (!loaded) {
    // Tables built without every halftone resource are not kept for other processes.
    if (BuildCommonTables(tables)) SaveCommonCache(tables, versions);
  }
  PublishTables(tables);
  g_header.ver2 = versions[0];
  g_header.ver3 = versions[1];
  g_header.commonLoaded = TRUE;
}

// The returned block is not in the list yet: LoadModelData puts it there or frees it. Null means
// the allocation failed.
ModelRecord* LoadModelCache(LPCWSTR modelName, const SHORT versions[4], BOOL force) {
  auto* record = static_cast<ModelRecord*>(AllocBlock(sizeof(ModelRecord)));
  if (!record) return nullptr;
  WCHAR name[DATA_PATH_CHARS];
  WCHAR path[DATA_PATH_CHARS];
  DataFileName(modelName, TEXT("DefaultFile"), name);
  bool loaded = false;
  HANDLE file;
  HGLOBAL buffer;
  BYTE* image;
  if (!force && MakeCachePath(path, name) && ReadCacheFile(path, MODEL_CACHE_BYTES, &file, &buffer, &image)) {
    memcpy(record, image + MODEL_CACHE_RECORD_OFFSET, sizeof *record);
    CloseCacheFile(file, buffer);
    // The order matters. CheckRecord proves that Defaults.ModelName is terminated before the
    // comparison reads it. The comparison then rejects a cache file that was written for another
    // model.
    loaded = memcmp(record->Versions, versions, sizeof record->Versions) == 0 && CheckRecord(*record) &&
             CompareTextNoCase(record->Defaults.ModelName, modelName) == 0;
    // Clears what the rejected image left behind, so a build starts from the same zeroed record as
    // without a cache file.
    if (!loaded) ZeroMemory(record, sizeof *record);
  }
  if (!loaded) {
    memcpy(record->Versions, versions, sizeof record->Versions);
    record->Zero[0] = record->Zero[1] = 0;
    BuildModelRecord(modelName, record);
    record->Valid = 1;
    SaveModelCache(modelName, record);
  }
  record->Valid = 1;
  return record;
}

// The guard is held for the whole run, so two threads of the process never build at once. The
// common tables are brought up to date before the record, because the record takes its default
// paper from them.
int LoadModelData(LPCWSTR modelName, SHORT* signature, BOOL force) {
  if (!HasText(modelName)) return 0;
  ModelDataGuard guard;

  int slot = FindSlot(modelName);
  ModelRecord* record = slot >= 0 ? g_slots[slot].record.load() : nullptr;
  BOOL rebuild = force;
  if (record && CompareTextNoCase(record->Defaults.ModelName, modelName) != 0) rebuild = TRUE;

  WCHAR defaultFile[DATA_PATH_CHARS];
  WCHAR customFile[DATA_PATH_CHARS];
  WCHAR file2[DATA_PATH_CHARS];
  WCHAR file3[DATA_PATH_CHARS];
  GetModelFiles(modelName, defaultFile, customFile);
  if (GetDataFilePath(TEXT("Common"), TEXT("InitDataFile2"), file2, TRUE) == 0) file2[0] = 0;
  if (GetDataFilePath(TEXT("Common"), TEXT("InitDataFile3"), file3, TRUE) == 0) file3[0] = 0;
  // Indexes 0 and 1 belong to the common files, 2 and 3 to the model's default and custom files.
  // The record, the signature and the tests below all use this order.
  const SHORT versions[4] = {ReadVersion(file2), ReadVersion(file3), ReadVersion(defaultFile),
                             ReadVersion(customFile)};

  // Looks at the record itself, not only at g_header. Loading one model may already have refreshed
  // the common tables and the header, while another model's record still dates from the older
  // ones.
  const bool commonStale = record && (record->Versions[0] != versions[0] || record->Versions[1] != versions[1]);
  if (!g_header.commonLoaded || g_header.ver2 != versions[0] || g_header.ver3 != versions[1] || commonStale ||
      force)
    LoadCommonCache(versions, force);
  // A record built from older common tables holds an old default paper: build it again.
  if (commonStale) rebuild = TRUE;

  if (!record || !record->Valid || record->Versions[2] != versions[2] || record->Versions[3] != versions[3] ||
      rebuild) {
    // Passing rebuild as force skips the cache file. Without it, a new record or one with changed
    // versions may still come from a matching cache. If nothing could be allocated, the record in
    // the slot stays in use.
    ModelRecord* fresh = LoadModelCache(modelName, versions, rebuild);
    if (fresh) {
      if (slot < 0) {
        slot = g_slotCount.load();
        if (slot >= MAX_MODEL_RECORDS) {
          GlobalFree(fresh);
          return 0;
        }
        lstrcpynW(g_slots[slot].name, modelName, MODEL_NAME_CHARS);
        g_slots[slot].record.store(fresh, std::memory_order_release);
        g_slotCount.store(slot + 1, std::memory_order_release);
      } else {
        ModelRecord* old = g_slots[slot].record.exchange(fresh, std::memory_order_acq_rel);
        if (old) Retired().push_back(old);
      }
      record = fresh;
    }
  }

  if (!signature) return 0;
  // Compares and updates in one pass. With signature 3, 1, 2, 0 and versions 3, 1, 4, 0 the result
  // is 1 and the third word becomes 4, so the next call returns 0.
  int changed = 0;
  for (int i = 0; i < 4; ++i) {
    const SHORT current = record ? record->Versions[i] : versions[i];
    if (signature[i] != current) changed = 1;
    signature[i] = current;
  }
  signature[4] = signature[5] = 0;
  return changed;
}
