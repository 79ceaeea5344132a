// The printer's IEEE 1284 device ID: its command-set entries and the language bits they give.
#include <cstring>

#include "port_context.h"

namespace zrdmn {

namespace {

struct LanguageName {
  const char* name;
  DWORD bits;
};

// The first name that the entry begins with wins, so the longer names come first.
constexpr LanguageName kLanguages[] = {
    {"PJL", 0x2},           {"NOVAR-C", 0x100},      {"NOVARC", 0x100},     {"SDL", 0x200},
    {"POSTSCRIPT", 0x800},  {"PCLXL", 0x10},         {"ENHANCED PCL", 0x8}, {"HP ENHANCED PCL", 0x8},
    {"PCL", 0x8},           {"ZREL", 0x1},           {"NOVARWINDOWS", 0x4}, {"IPL3", 0x22},
    {"ESCP", 0x400},
};

}  // namespace

void LanguageBitsFromName(const char* name, DWORD* bits) {
  if (!name || !bits) return;
  for (const LanguageName& language : kLanguages) {
    if (strncmp(name, language.name, strlen(language.name)) == 0) {
      *bits |= language.bits;
      return;
    }
  }
  *bits |= 0x80000000;
}

void ParseDeviceId(char* text, DeviceIdRecord* record) {
  std::memset(record, 0, sizeof *record);
  if (!text) return;
  bool commandSetSeen = false;
  char* key = text;
  for (;;) {
    char* colon = strchr(key, ':');
    if (!colon) return;
    char* value = colon + 1;
    char* semicolon = strchr(value, ';');
    if (semicolon) *semicolon = '\0';
    size_t keyLength = size_t(value - key);  // with the ':'
    auto isKey = [&](const char* name) { return keyLength == strlen(name) && strncmp(key, name, keyLength) == 0; };
    if (key[0] == 'C' && !commandSetSeen && (isKey("COMMAND SET:") || isKey("CMD:"))) {
      commandSetSeen = true;
      char* entry = value;
      for (;;) {
        record->commandSet[record->count++] = entry;
        if (record->count == kMaxCommandSet) return;  // the 8th entry keeps the rest of the text
        char* comma = strchr(entry, ',');
        if (!comma) break;
        *comma = '\0';
        entry = comma + 1;
      }
    } else if (key[0] == 'M' && !record->manufacturer &&
               (isKey("MANUFACTURER:") || isKey("MFG:") || isKey("MANUFACTURE:"))) {
      record->manufacturer = value;
    }
    if (!semicolon) return;
    key = semicolon + 1;
  }
}

}  // namespace zrdmn
