// The device-font table from the driver's data file.
#include "device_fonts.h"

#include <cstdint>
#include <cstring>

#include "ini_grammar.h"
#include "locator.h"
#include "spooler_info.h"

namespace {

// Turns the device-font resource of the driver's data file into a table whose entries hold real
// addresses. LoadDeviceFontTable opens the file, LoadDeviceFontTableFromModule finds the resource,
// and ParseDeviceFontResource checks it, copies it and links each kept font to a substitution row.
// The table owns its copy, so the module can be unloaded after parsing, but the links point into
// the caller's ModelRecord, which must outlive their use. FreeDeviceFontTable releases the result.
DWORD ReadDword(const BYTE* p) {
  DWORD v;
  memcpy(&v, p, sizeof v);
  return v;
}

// A name offset from the file is used only when it lies in the names part of the block, on a
// character boundary, with its NUL inside the block.
bool NameInBlock(ULONGLONG offset, DWORD entryBytes, DWORD blockBytes, const BYTE* block) {
  if (offset < entryBytes || offset >= blockBytes || (offset & 1)) return false;
  // Steps by whole characters, so two zero bytes that straddle a character boundary do not count
  // as a NUL.
  for (ULONGLONG at = offset; at + 1 < blockBytes; at += 2)
    if (block[at] == 0 && block[at + 1] == 0) return true;
  return false;
}

const FontSubstitutionEntry* LinkedRow(const ModelRecord* record, LPCWSTR name) {
  if (!record || !name[0]) return nullptr;
  // The stored count is clamped to the array, so a negative or oversized one cannot lead outside
  // it.
  const int rows = record->FontSubstitutionCount < 0 ? 0
                   : record->FontSubstitutionCount > FONT_SUBSTITUTION_ROWS ? FONT_SUBSTITUTION_ROWS
                                                                            : record->FontSubstitutionCount;
  for (int i = 0; i < rows; ++i) {
    const FontSubstitutionEntry& row = record->FontSubstitution[i];
    // A name that fills its field to the last character may lack a NUL and cannot be compared as a
    // string.
    if (row.SecondName[FONT_NAME_CHARS - 1] != 0 || row.SecondName[0] == 0) continue;
    if (CompareTextNoCase(row.SecondName, name) == 0) return &row;
  }
  return nullptr;
}

}  // namespace

LPCWSTR DeviceFontName(const DeviceFontEntry* entry) {
  // Only entries of a parsed table hold an address here; in the resource the field is an offset.
  return entry ? reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(entry->Name)) : nullptr;
}

const FontSubstitutionEntry* DeviceFontSubstitution(const DeviceFontEntry* entry) {
  return entry ? reinterpret_cast<const FontSubstitutionEntry*>(static_cast<uintptr_t>(entry->Substitution))
               : nullptr;
}

void FreeDeviceFontTable(DeviceFontTable* table) {
  if (!table) return;
  // The names share this block, so pointers from DeviceFontName end with it.
  if (table->Entries) GlobalFree(table->Entries);
  GlobalFree(table);
}

DeviceFontTable* ParseDeviceFontResource(const BYTE* bytes, DWORD size, const ModelRecord* record) {
  if (!bytes || size < DEVICE_FONT_HEADER_BYTES) return nullptr;
  const DWORD count = ReadDword(bytes);
  const DWORD blockBytes = ReadDword(bytes + 4);
  if (blockBytes != size - DEVICE_FONT_HEADER_BYTES) return nullptr;
  // The 64-bit product keeps a huge count from wrapping past the check below.
  const ULONGLONG entryBytes = ULONGLONG(count) * DEVICE_FONT_ENTRY_BYTES;
  if (entryBytes > blockBytes) return nullptr;
  const BYTE* block = bytes + DEVICE_FONT_HEADER_BYTES;

  // Every entry is checked before anything is kept, whether it is kept or not.
  for (DWORD i = 0; i < count; ++i) {
    DeviceFontEntry e;
    memcpy(&e, block + ULONGLONG(i) * DEVICE_FONT_ENTRY_BYTES, sizeof e);
    if (!NameInBlock(e.Name, DWORD(entryBytes), blockBytes, block)) return nullptr;
  }

  auto* table = static_cast<DeviceFontTable*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(DeviceFontTable)));
  if (!table) return nullptr;
  // At least one byte is requested, so NULL means a failed allocation even for an empty block.
  table->Entries = static_cast<DeviceFontEntry*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, blockBytes ? blockBytes : 1));
  if (!table->Entries) {
    GlobalFree(table);
    return nullptr;
  }
  if (blockBytes) memcpy(table->Entries, block, blockBytes);

  // The names stay where they are behind the entries, so dropping entries moves only entries.
  const bool japanese = GetACP() == DEVICE_FONT_JAPANESE_CODE_PAGE;
  BYTE* base = reinterpret_cast<BYTE*>(table->Entries);
  DWORD kept = 0;
  for (DWORD i = 0; i < count; ++i) {
    // Copied out first, because slot kept is never beyond i and may be this very entry.
    DeviceFontEntry e = table->Entries[i];
    if (e.CodePage == DEVICE_FONT_JAPANESE_CODE_PAGE && !japanese) continue;
    const LPCWSTR name = reinterpret_cast<LPCWSTR>(base + e.Name);
    e.Name = reinterpret_cast<uintptr_t>(name);
    e.Substitution = reinterpret_cast<uintptr_t>(LinkedRow(record, name));
    table->Entries[kept++] = e;
  }
  // Slots from kept onward still hold raw offsets and must not be used.
  table->Count = kept;
  return table;
}

DeviceFontTable* LoadDeviceFontTableFromModule(HMODULE module, const ModelRecord* record) {
  if (!module) return nullptr;
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(DEVICE_FONT_RESOURCE_ID),
                             MAKEINTRESOURCEW(DEVICE_FONT_RESOURCE_TYPE));
  if (!info) return nullptr;
  const DWORD size = SizeofResource(module, info);
  HGLOBAL loaded = LoadResource(module, info);
  const BYTE* bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  // A resource that could not be locked arrives as null and is rejected there.
  return ParseDeviceFontResource(bytes, size, record);
}

DeviceFontTable* LoadDeviceFontTable(HANDLE hPrinter, const ModelRecord* record) {
  WCHAR path[DATA_PATH_CHARS];
  GetDriverDataFile(hPrinter, path, DATA_PATH_CHARS);
  if (!path[0]) return nullptr;
  // Mapped for its resources only; no code of the file runs.
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return nullptr;
  DeviceFontTable* table = LoadDeviceFontTableFromModule(module, record);
  FreeLibrary(module);
  return table;
}
