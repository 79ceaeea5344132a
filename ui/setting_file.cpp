#include "setting_file.h"

#include <cstring>

namespace {

constexpr DWORD kHeaderBytes = 2;
constexpr DWORD kBlockHeaderBytes = 4;

SHORT ReadShort(const BYTE* at) {
  SHORT v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

void WriteShort(BYTE* at, SHORT v) { std::memcpy(at, &v, sizeof v); }

void UseOwnBlocks(ModelRecord* record) {
  record->SettingInfo = record->Info;
  record->SettingDefaults = record->Defaults;
}

// The model name a block holds at offset, cut at the block's end and terminated.
void BlockModelName(const BYTE* block, DWORD length, DWORD offset, WCHAR (&out)[MODEL_NAME_CHARS]) {
  std::memset(out, 0, sizeof out);
  if (length <= offset) return;
  DWORD bytes = length - offset;
  if (bytes > sizeof out - sizeof(WCHAR)) bytes = sizeof out - sizeof(WCHAR);
  std::memcpy(out, block + offset, bytes & ~DWORD(1));
}

}  // namespace

void FormatSettingFile(const ModelRecord* record, BYTE out[SETTING_FILE_BYTES]) {
  std::memset(out, 0, SETTING_FILE_BYTES);
  WriteShort(out, 2);
  BYTE* at = out + kHeaderBytes;
  WriteShort(at, SETTING_BLOCK_PRINTER_INFO);
  WriteShort(at + 2, SHORT(sizeof(PrinterInfo)));
  std::memcpy(at + kBlockHeaderBytes, &record->SettingInfo, sizeof(PrinterInfo));
  at += kBlockHeaderBytes + sizeof(PrinterInfo);
  WriteShort(at, SETTING_BLOCK_USER_DEFAULTS);
  WriteShort(at + 2, SHORT(sizeof(UserDefaults)));
  std::memcpy(at + kBlockHeaderBytes, &record->SettingDefaults, sizeof(UserDefaults));
  static_assert(kHeaderBytes + 2 * kBlockHeaderBytes + sizeof(PrinterInfo) + sizeof(UserDefaults) == SETTING_FILE_BYTES,
                "setting file layout");
}

int ParseSettingFile(const BYTE* bytes, DWORD size, LPCWSTR modelName, ModelRecord* record) {
  if (!record) return 0;
  if (!bytes || size != SETTING_FILE_BYTES || !modelName) {
    UseOwnBlocks(record);
    return bytes && modelName ? SETTING_FILE_DAMAGED : 0;
  }
  // The blocks go to the setting area only once the whole file has been walked: a setting half
  // read, or read over another model's blocks, is no setting the user saved.
  PrinterInfo info = record->SettingInfo;
  UserDefaults defaults = record->SettingDefaults;
  bool haveInfo = false, haveDefaults = false;
  const SHORT count = ReadShort(bytes);
  if (count < 0) return SETTING_FILE_REFUSED;
  DWORD at = kHeaderBytes;
  for (SHORT block = 0; block < count; ++block) {
    // A block whose length is negative or whose bytes pass the file's end makes the file
    // unreadable: it comes from a user's folder and may be anything.
    if (at + kBlockHeaderBytes > size) return SETTING_FILE_REFUSED;
    const SHORT kind = ReadShort(bytes + at);
    const SHORT length = ReadShort(bytes + at + 2);
    if (length < 0 || at + kBlockHeaderBytes + DWORD(length) > size) return SETTING_FILE_REFUSED;
    const BYTE* data = bytes + at + kBlockHeaderBytes;
    WCHAR name[MODEL_NAME_CHARS];
    if (kind == SETTING_BLOCK_PRINTER_INFO) {
      BlockModelName(data, DWORD(length), offsetof(PrinterInfo, ModelName), name);
      if (lstrcmpiW(name, modelName) != 0) return SETTING_FILE_REFUSED;
      std::memcpy(&info, data, length < SHORT(sizeof(PrinterInfo)) ? length : sizeof(PrinterInfo));
      haveInfo = true;
    } else if (kind == SETTING_BLOCK_USER_DEFAULTS) {
      BlockModelName(data, DWORD(length), offsetof(UserDefaults, ModelName), name);
      if (lstrcmpW(name, modelName) != 0) return SETTING_FILE_REFUSED;
      std::memcpy(&defaults, data, length < SHORT(sizeof(UserDefaults)) ? length : sizeof(UserDefaults));
      haveDefaults = true;
    }
    at += kBlockHeaderBytes + DWORD(length);
  }
  if (!haveInfo || !haveDefaults) return SETTING_FILE_REFUSED;
  record->SettingInfo = info;
  record->SettingDefaults = defaults;
  return 1;
}

int ReadSettingFileAt(LPCWSTR path, LPCWSTR modelName, ModelRecord* record) {
  if (!record) return 0;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    UseOwnBlocks(record);
    return 0;
  }
  // One byte more than the file should have shows a longer file.
  BYTE bytes[SETTING_FILE_BYTES + 1];
  DWORD read = 0;
  const BOOL ok = ReadFile(file, bytes, SETTING_FILE_BYTES + 1, &read, nullptr);
  CloseHandle(file);
  // A file that opens but cannot be read counts as one of no bytes.
  return ParseSettingFile(bytes, ok ? read : 0, modelName, record);
}

BOOL WriteSettingFileAt(LPCWSTR path, const ModelRecord* record) {
  if (!record) return FALSE;
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  BYTE bytes[SETTING_FILE_BYTES];
  FormatSettingFile(record, bytes);
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes, SETTING_FILE_BYTES, &written, nullptr) && written == SETTING_FILE_BYTES;
  CloseHandle(file);
  return ok;
}
