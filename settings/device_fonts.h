// The printer's resident fonts: the device-font table resource of the driver's data file.
//
// The resource (type 0x110, ID 1) is a DWORD entry count, a DWORD byte size of the entry block,
// then the entry block: the 72-byte entries followed by their UTF-16 names. In the table the
// name offsets have become pointers into the copied block and each entry is linked to the font
// substitution row that names it.
#pragma once
#include <windows.h>

#include <cstddef>

#include "model_record.h"

#define DEVICE_FONT_RESOURCE_TYPE 0x110
#define DEVICE_FONT_RESOURCE_ID 1
#define DEVICE_FONT_ENTRY_BYTES 72
#define DEVICE_FONT_HEADER_BYTES 8

// DeviceFontEntry::TypeValue of the fonts that may replace a face whose character set is 128
// or above.
#define DEVICE_FONT_TYPE_FAR_EAST 12
// DeviceFontEntry::FlagWord bits.
#define DEVICE_FONT_PROPORTIONAL 0x100
#define DEVICE_FONT_SUBSTITUTABLE 0x800
// The code page whose fonts are kept only on systems that use it.
#define DEVICE_FONT_JAPANESE_CODE_PAGE 932

struct DeviceFontEntry {
  ULONGLONG Name;          // the name's offset in the entry block; a pointer in the table
  WORD TypeValue;          // read by the font substitution page
  WORD FlagWord;           // read by the font substitution page
  WORD Reserved12;
  WORD CodePage;
  BYTE Carried16[8];       // carried as they are
  ULONGLONG Substitution;  // the linked FontSubstitutionEntry, 0 for none
  BYTE Carried32[40];      // carried as they are
};
static_assert(sizeof(DeviceFontEntry) == DEVICE_FONT_ENTRY_BYTES);
static_assert(offsetof(DeviceFontEntry, TypeValue) == 8);
static_assert(offsetof(DeviceFontEntry, FlagWord) == 10);
static_assert(offsetof(DeviceFontEntry, CodePage) == 14);
static_assert(offsetof(DeviceFontEntry, Substitution) == 24);

struct DeviceFontTable {
  DWORD Count;
  DeviceFontEntry* Entries;  // the copied entry block (entries, then names)
};

// The table of the printer's driver data file (opened as a data file, never run), with entries
// linked to the record's font substitution rows (record may be NULL). NULL when the file or the
// resource is missing or the resource is malformed. Free it with FreeDeviceFontTable.
DeviceFontTable* LoadDeviceFontTable(HANDLE hPrinter, const ModelRecord* record);
// The same from a module already opened; the table does not refer to the module afterwards.
DeviceFontTable* LoadDeviceFontTableFromModule(HMODULE module, const ModelRecord* record);
// The same from the resource's bytes.
DeviceFontTable* ParseDeviceFontResource(const BYTE* bytes, DWORD size, const ModelRecord* record);
void FreeDeviceFontTable(DeviceFontTable* table);

// The entry's name and its linked substitution row (NULL for none).
LPCWSTR DeviceFontName(const DeviceFontEntry* entry);
const FontSubstitutionEntry* DeviceFontSubstitution(const DeviceFontEntry* entry);
