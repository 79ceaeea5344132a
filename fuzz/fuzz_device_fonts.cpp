// The device-font table resource of the driver data file on arbitrary bytes, parsed with no
// substitution rows and with rows whose count lies outside the table; every kept entry's name is
// read to its end and its linked row looked at. A read past the resource or the table is the fault
// looked for.
#include <device_fonts.h>
#include <model_record.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Rows that name the resident fonts, one of them unterminated, with a count the file could give.
std::unique_ptr<ModelRecord> MakeRecord(SHORT count) {
  auto record = std::make_unique<ModelRecord>();
  const char16_t* names[] = {u"NV Sans", u"NV Mono", u"nv gothic"};
  for (int i = 0; i < 3; ++i) lstrcpynW(record->FontSubstitution[i].SecondName, names[i], FONT_NAME_CHARS);
  for (auto& c : record->FontSubstitution[3].SecondName) c = u'N';
  record->FontSubstitutionCount = count;
  return record;
}

void Walk(const DeviceFontTable* table) {
  if (!table) return;
  size_t sum = 0;
  for (DWORD i = 0; i < table->Count; ++i) {
    const DeviceFontEntry* e = &table->Entries[i];
    sum += size_t(lstrlenW(DeviceFontName(e))) + e->TypeValue + e->FlagWord + e->CodePage;
    if (const FontSubstitutionEntry* row = DeviceFontSubstitution(e)) sum += size_t(lstrlenW(row->SecondName));
  }
  volatile size_t sink = sum;
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::unique_ptr<ModelRecord> records[] = {MakeRecord(3), MakeRecord(4), MakeRecord(-1),
                                                         MakeRecord(SHORT(0x7FFF))};
  // The resource's own copy, exactly as long as its bytes, so a read past the end is seen.
  std::vector<BYTE> bytes(data, data + size);
  const DWORD n = DWORD(bytes.size());
  DeviceFontTable* bare = ParseDeviceFontResource(bytes.empty() ? nullptr : bytes.data(), n, nullptr);
  Walk(bare);
  FreeDeviceFontTable(bare);
  const ModelRecord* record = records[size % 4].get();
  DeviceFontTable* linked = ParseDeviceFontResource(bytes.empty() ? nullptr : bytes.data(), n, record);
  Walk(linked);
  FreeDeviceFontTable(linked);
  return 0;
}
