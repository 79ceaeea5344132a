// The graphics DLL's model-record list, read from the common and model caches.
//
// Records live in the settings library's list, one block per record: a record once handed to a
// DriverPdev never moves and is never written again. A cache read again (its INI files are newer
// than it, so it is read at every enable) replaces the record only when its bytes differ, and
// the replaced block stays readable until DrvDisableDriver frees the list.
#include "render_model.h"

#include <cstring>

#include "common_tables.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"

namespace {

bool g_commonLoaded = false;

bool HasText(LPCWSTR s) { return s && *s; }

SHORT ReadVersion(LPCWSTR path) {
  if (!HasText(path)) return 0;
  return static_cast<SHORT>(GetPrivateProfileIntW(TEXT("VERSION"), TEXT("Ver"), 0, path));
}

// The cache path of a data file the locator names (section, key), or FALSE.
BOOL CachePathOf(LPCWSTR section, LPCWSTR key, LPWSTR path) {
  WCHAR name[DATA_PATH_CHARS];
  if (GetDataFilePath(section, key, name, FALSE) == 0) return FALSE;
  return MakeCachePath(path, name);
}

class CacheImage {
 public:
  CacheImage(LPCWSTR path, DWORD size) { ok_ = ReadCacheFile(path, size, &file_, &buffer_, &data_) != FALSE; }
  ~CacheImage() {
    if (ok_) CloseCacheFile(file_, buffer_);
  }
  CacheImage(const CacheImage&) = delete;
  CacheImage& operator=(const CacheImage&) = delete;
  const BYTE* data() const { return ok_ ? data_ : nullptr; }

 private:
  bool ok_ = false;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HGLOBAL buffer_ = nullptr;
  BYTE* data_ = nullptr;
};

const PaperTableEntry* PaperEntryOfRow(const PrinterInfo* info, int row) {
  if (!info || row < 0 || row >= info->Paper.Count || row >= PAPER_LIST_CAPACITY) return nullptr;
  const LONG tableRow = info->Paper.List[row];
  if (tableRow < 0 || tableRow >= PAPER_TABLE_ROWS) return nullptr;
  return &GetCommonTables()->Paper[tableRow];
}

void CopyGeometry(PaperGeometry* g, const PaperTableEntry& e) {
  g->PaperId = e.PaperId;
  g->Flags = e.Flags;
  g->Width = e.Width;
  g->Length = e.Length;
  memcpy(g->PortraitArea, e.PortraitArea, sizeof g->PortraitArea);
  g->PortraitCommandCount = e.PortraitCommandCount;
  memcpy(g->PortraitCommand, e.PortraitCommand, sizeof g->PortraitCommand);
  memcpy(g->LandscapeArea, e.LandscapeArea, sizeof g->LandscapeArea);
  g->LandscapeCommandCount = e.LandscapeCommandCount;
  memcpy(g->LandscapeCommand, e.LandscapeCommand, sizeof g->LandscapeCommand);
}

// 300-dpi dots to 1/100 mm.
LONG DotsToHundredthsMm(SHORT dots) { return LONG(dots) * 254 / 30; }

}  // namespace

const ModelRecord* FindRenderModelRecord(LPCWSTR modelName) { return FindModelRecord(modelName); }

void ReadCommonCache(void) {
  WCHAR path[DATA_PATH_CHARS];
  if (!CachePathOf(TEXT("Common"), TEXT("InitDataFile1"), path)) return;
  CacheImage image(path, COMMON_CACHE_BYTES);
  if (!image.data() || !CheckCommonCacheImage(image.data(), COMMON_CACHE_BYTES)) return;
  const BYTE* paper = image.data() + COMMON_CACHE_PAPER_OFFSET;
  const BYTE* halftone = image.data() + COMMON_CACHE_HALFTONE_OFFSET;
  const CommonTables* current = GetCommonTables();
  if (g_commonLoaded && memcmp(current->Paper, paper, sizeof current->Paper) == 0) return;
  auto* tables = static_cast<CommonTables*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(CommonTables)));
  if (!tables) return;
  memcpy(tables->Paper, paper, sizeof tables->Paper);
  // Kept in the order of the file: this DLL never reads the halftone tables.
  memcpy(tables->Halftone, halftone, sizeof tables->Halftone);
  PublishCommonTables(tables);
  g_commonLoaded = true;
}

void ReadModelCache(LPCWSTR driverName) {
  WCHAR path[DATA_PATH_CHARS];
  if (!CachePathOf(driverName, TEXT("DefaultFile"), path)) return;
  CacheImage image(path, MODEL_CACHE_BYTES);
  if (!image.data() || !CheckModelCacheImage(image.data(), MODEL_CACHE_BYTES)) return;
  const BYTE* bytes = image.data() + MODEL_CACHE_RECORD_OFFSET;
  const ModelRecord* current = FindModelRecord(driverName);
  if (current && current->Valid && memcmp(current, bytes, sizeof(ModelRecord)) == 0) return;
  auto* record = static_cast<ModelRecord*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(ModelRecord)));
  if (!record) return;
  memcpy(record, bytes, sizeof *record);
  record->Valid = 1;
  // Every lookup of the model here clears this bit; clearing it once, before any reader sees the
  // record, keeps the shared record unwritten afterwards.
  record->Info.InfoType &= ~1u;
  PublishModelRecord(driverName, record);
}

void LoadCachedModelData(LPCWSTR driverName) {
  if (!HasText(driverName)) return;
  LPCRITICAL_SECTION lock = GetGraphicsLock();
  if (lock) EnterCriticalSection(lock);

  WCHAR file2[DATA_PATH_CHARS], file3[DATA_PATH_CHARS];
  WCHAR defaultFile[DATA_PATH_CHARS], customFile[DATA_PATH_CHARS];
  if (GetDataFilePath(TEXT("Common"), TEXT("InitDataFile2"), file2, TRUE) == 0) file2[0] = 0;
  if (GetDataFilePath(TEXT("Common"), TEXT("InitDataFile3"), file3, TRUE) == 0) file3[0] = 0;
  GetModelFiles(driverName, defaultFile, customFile);
  const SHORT versions[4] = {ReadVersion(file2), ReadVersion(file3), ReadVersion(defaultFile),
                             ReadVersion(customFile)};

  // The versions are compared with those inside the record, which come from the model cache:
  // a cache older than its INI files is read again at every enable and used as it is.
  const ModelRecord* record = FindModelRecord(driverName);
  const SHORT none[4] = {};
  const SHORT* stored = record ? record->Versions : none;
  if (!g_commonLoaded || stored[0] != versions[0] || stored[1] != versions[1]) ReadCommonCache();
  if (!record || !record->Valid || stored[2] != versions[2] || stored[3] != versions[3])
    ReadModelCache(driverName);

  if (lock) LeaveCriticalSection(lock);
}

void ForgetCommonTablesLoaded(void) { g_commonLoaded = false; }

int FindRenderPaperRow(const PrinterInfo* info, SHORT paperId) {
  if (paperId == 0) return -1;
  if (!info) return -2;
  for (int row = 0; row < info->Paper.Count && row < PAPER_LIST_CAPACITY; ++row) {
    const PaperTableEntry* e = PaperEntryOfRow(info, row);
    if (e && e->PaperId == paperId) return row;
  }
  return -2;
}

SHORT GetDefaultSourceId(const PrinterInfo* info) {
  if (!info) return 0;
  if (info->SourceOrder != -1) return GetSourceIdByRow(info, info->SourceOrder);
  LONG r = info->PaperTypeOrder - PAPER_TYPE_ROW_BASE;
  if (r < 0 || r >= info->PaperTypeCount) r = info->PaperTypeOrder;
  return GetPaperTypeIdByRow(info, PAPER_TYPE_ROW_BASE + r);
}

BOOL GetPaperGeometry(LPCWSTR modelName, const PrinterInfo* info, SHORT paperId,
                      PaperGeometry* geometry, PaperSizeRecord* size) {
  const ModelRecord* record = FindModelRecord(modelName);
  if (!record || !info) return FALSE;
  const PrinterInfo* model = &record->Info;
  if (model->Paper.Count <= 0) return FALSE;
  const SHORT wanted = (paperId == PAPER_ID_CUSTOM_263 || paperId == PAPER_ID_CUSTOM_264) ? SHORT(PAPER_ID_CUSTOM) : paperId;

  bool found = false;
  for (int row = 0; row < model->Paper.Count && row < PAPER_LIST_CAPACITY; ++row) {
    const PaperTableEntry* e = PaperEntryOfRow(model, row);
    if (!e || e->PaperId != wanted) continue;
    if (!found) {
      CopyGeometry(geometry, *e);
      if (wanted == PAPER_ID_CUSTOM) {
        const UserSizeLimits limits = GetUserSizeLimits(info);
        geometry->Width = limits.MaxWidthDots;
        geometry->Length = limits.MaxLengthDots;
        geometry->PortraitArea[0] = SHORT(geometry->Width - 2 * geometry->PortraitArea[2]);
        geometry->PortraitArea[1] = SHORT(geometry->Length - 2 * geometry->PortraitArea[3]);
        memcpy(geometry->LandscapeArea, geometry->PortraitArea, sizeof geometry->LandscapeArea);
        memcpy(geometry->LandscapeCommand, geometry->PortraitCommand, sizeof geometry->LandscapeCommand);
        geometry->LandscapeCommandCount = geometry->PortraitCommandCount;
        if (paperId == PAPER_ID_CUSTOM_263) {
          geometry->PaperId = PAPER_ID_CUSTOM_263;
          geometry->Flags = 0x1;
        } else {
          geometry->PaperId = PAPER_ID_CUSTOM_264;
          geometry->Flags = 0x7;
        }
      }
      found = true;
    }
    size->PaperId = e->PaperId;
    size->Width = DotsToHundredthsMm(e->PortraitArea[0]);
    size->Length = DotsToHundredthsMm(e->PortraitArea[1]);
  }
  return found ? TRUE : FALSE;
}
