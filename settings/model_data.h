// The process-wide list of model records, the common tables, and the two cache files that
// keep them between processes.
//
// Both driver DLLs compile this library and each keeps its own list. A record's address never
// changes once it has been handed out: records are allocated one by one, and a rebuilt record
// replaces the old one in its slot while the old one stays readable until the list is freed.
#pragma once
#include <windows.h>

#include "common_tables.h"
#include "model_record.h"

#define MAX_MODEL_RECORDS 64
#define COMMON_CACHE_BYTES 34896
#define MODEL_CACHE_BYTES 18060
#define COMMON_CACHE_PAPER_OFFSET 8
#define COMMON_CACHE_HALFTONE_OFFSET 11784
#define MODEL_CACHE_RECORD_OFFSET 4
// A signature is the four versions followed by two words set to 0.
#define VERSION_SIGNATURE_WORDS 6

// The critical section LoadModelData runs in: each DLL passes its own process-wide section at
// process attach (NULL before detach).
void SetModelDataLock(LPCRITICAL_SECTION lock);
// Holds that section for its scope (nothing without one): for a writer of a record's run-time
// word and for a reader copying a whole record that such a writer may change meanwhile.
class ModelDataGuard {
 public:
  ModelDataGuard();
  ~ModelDataGuard();
  ModelDataGuard(const ModelDataGuard&) = delete;
  ModelDataGuard& operator=(const ModelDataGuard&) = delete;

 private:
  LPCRITICAL_SECTION lock_;
};
// The shared settings file ZRKV.INI the imports write; empty or NULL turns the imports off.
void SetSharedSettingsPath(LPCWSTR path);
LPCWSTR GetSharedSettingsPath(void);

// Ensures the common tables and the model's record are current. With a signature (six words),
// returns 1 when the model's versions differ from it and 0 when they are equal, and stores the
// versions and two zero words into it; without one returns 0. force rebuilds both from the
// INI files.
int LoadModelData(LPCWSTR modelName, SHORT* signature, BOOL force);

ModelRecord* FindModelRecord(LPCWSTR modelName);
// For a DLL that reads the caches but never builds them. Puts a record read from a model cache
// into the list under modelName: a new slot, or in place of the slot's record, which stays
// readable until the list is freed. Takes the record (a GlobalAlloc block); returns it, or NULL
// (the block freed) when the list is full.
ModelRecord* PublishModelRecord(LPCWSTR modelName, ModelRecord* record);
// The same for common tables read from the common cache (a GlobalAlloc block, taken).
void PublishCommonTables(CommonTables* tables);
UserDefaults* FindUserDefaults(LPCWSTR modelName);
// Frees the list (process detach); no record may be used afterwards.
void FreeModelRecordList(void);

// The steps of LoadModelData.
// force skips the cache file.
void LoadCommonCache(const SHORT versions[2], BOOL force);
// Replaces the model's record from its cache or a rebuild; returns the record now in use.
ModelRecord* LoadModelCache(LPCWSTR modelName, const SHORT versions[4], BOOL force);
// Builds the common tables into `tables`; FALSE when a halftone resource was missing.
BOOL BuildCommonTables(CommonTables* tables);
void SaveCommonCache(const CommonTables* tables, const SHORT versions[2]);
void SaveModelCache(LPCWSTR modelName, const ModelRecord* record);
// Copies halftone table `id` of the module into table; FALSE when it is missing or not exactly
// HALFTONE_TABLE_BYTES long.
BOOL LoadHalftoneResource(HalftoneTable* table, int id, HMODULE module);

// Reads an existing file of exactly `size` bytes whose leading DWORD is size into a zero-filled
// movable buffer (locked into *data). On failure nothing stays open or allocated.
BOOL ReadCacheFile(LPCWSTR path, DWORD size, HANDLE* file, HGLOBAL* buffer, BYTE** data);
void CloseCacheFile(HANDLE file, HGLOBAL buffer);

// Checks a cache image before anything in it is used: counts within their capacities, rows
// within their tables, texts terminated.
BOOL CheckCommonCacheImage(const BYTE* image, DWORD size);
BOOL CheckModelCacheImage(const BYTE* image, DWORD size);

// The cache folder (DATA_PATH_CHARS units) and a cache path from a data file's name (empty
// when the name has no "." in its first 256 characters; FALSE then).
void GetCacheFolder(LPWSTR out);
BOOL MakeCachePath(LPWSTR out, LPCWSTR dataFileName);

// The installer's user papers and watermarks into ZRKV.INI.
void ImportUserPapers(void);
void ImportWatermarks(LPCWSTR initDataFile3, int count);
