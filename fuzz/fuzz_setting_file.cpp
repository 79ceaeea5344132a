// A saved-setting file from a user's folder, on arbitrary bytes: the walk never reads past the
// file's bytes, a file of another size is reported damaged, and a file of the one right size written
// back from what was read is the same length again.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "setting_file.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto model = [] {
    auto r = std::make_unique<ModelRecord>();
    lstrcpyW(r->Info.ModelName, TEXT("Zordata NV C3520"));
    lstrcpyW(r->Defaults.ModelName, TEXT("Zordata NV C3520"));
    return r;
  }();
  auto record = std::make_unique<ModelRecord>(*model);
  // Most inputs are stretched to the file's one size, so that the walk is reached; an exact
  // copy lives in its own allocation so that ASan sees any read past it.
  std::vector<BYTE> bytes(data, data + size);
  if (size && (data[0] & 1)) bytes.resize(SETTING_FILE_BYTES);
  std::unique_ptr<BYTE[]> exact(new BYTE[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  const int read = ParseSettingFile(exact.get(), DWORD(bytes.size()), model->Info.ModelName, record.get());
  Check(bytes.size() == SETTING_FILE_BYTES ? (read == 1 || read == SETTING_FILE_REFUSED) : read == SETTING_FILE_DAMAGED);
  BYTE out[SETTING_FILE_BYTES];
  FormatSettingFile(record.get(), out);
  Check(out[0] == 2 && out[1] == 0);
  return 0;
}
