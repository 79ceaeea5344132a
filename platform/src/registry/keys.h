// Keys and values over the store, in UTF-16 names; the W and A entry points marshal to these.
#pragma once
#include <windows.h>
#include <winreg.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/store.h"

ZRKV_INTERNAL_NAMESPACE {
namespace registry {

// What an HKEY stands for: a key of one root's database and the rights it was opened with.
struct KeyRef {
  std::shared_ptr<Database> db;
  KeyId id = 0;
  REGSAM access = 0;
};

// A predefined key (the current root's) or an entry of the registry's handle table.
LONG ResolveKey(HKEY key, KeyRef* ref);
// Removes a handle from the table; predefined keys close without effect.
LONG CloseKey(HKEY key);

LONG OpenKey(const KeyRef& base, std::u16string_view path, REGSAM access, HKEY* result);
LONG CreateKey(const KeyRef& base, std::u16string_view path, std::u16string_view keyClass,
               DWORD options, REGSAM access, HKEY* result, DWORD* disposition);
LONG DeleteKey(const KeyRef& base, std::u16string_view path);
// Deletes the subkey at path with everything below it; a null path empties the key itself.
LONG DeleteTree(const KeyRef& base, const std::u16string_view* path);

struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::string data;  // the bytes as stored
};
LONG QueryValue(const KeyRef& key, std::u16string_view name, Value* value);
LONG SetValue(const KeyRef& key, std::u16string_view name, DWORD type, std::string_view data);
LONG DeleteValue(const KeyRef& key, std::u16string_view name);
// Creates the key at path (with the keys above it that are missing) and sets every value given,
// in one transaction: readers see the key as it was or with all of the values.
LONG CreateKeyWithValues(const KeyRef& base, std::u16string_view path, const std::vector<Value>& values);

struct Subkey {
  std::u16string name;
  std::u16string keyClass;
  int64_t lastWrite = 0;
};
LONG EnumKey(const KeyRef& key, DWORD index, Subkey* subkey);
LONG EnumValue(const KeyRef& key, DWORD index, Value* value);

struct KeyInfo {
  std::u16string keyClass;
  int64_t lastWrite = 0;
  std::vector<Subkey> subkeys;
  std::vector<Value> values;
};
LONG QueryKeyInfo(const KeyRef& key, KeyInfo* info);

LONG FlushKey(const KeyRef& key);

// The size-query protocol of RegQueryValueEx and RegEnumValue over bytes already converted.
LONG ReturnValueData(DWORD type, std::string_view data, LPDWORD typeOut, LPBYTE buffer,
                     LPDWORD size);

inline bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace registry
}  // namespace zrkv
