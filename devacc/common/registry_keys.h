// Key names of the common library and the small owners it uses for them.
#pragma once
#include <windows.h>
#include <winreg.h>

#include <initializer_list>

namespace zrclb {

// A text in a fixed global block, freed with the owner.
class GlobalText {
 public:
  GlobalText() = default;
  explicit GlobalText(LPSTR text) : text_(text) {}
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (text_) GlobalFree(text_);
  }
  LPSTR get() const { return text_; }
  LPSTR* out() { return &text_; }
  explicit operator bool() const { return text_ != nullptr; }

 private:
  LPSTR text_ = nullptr;
};

// An open registry key, closed with the owner.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }
  HKEY get() const { return key_; }
  PHKEY out() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

// The parts joined with "\" in a new global block; NULL with the last error set when out of
// memory.
LPSTR JoinKeyName(std::initializer_list<LPCSTR> parts);

// A name that becomes one key of a path: not empty and without a "\", so that it cannot name
// a key elsewhere in the tree.
bool IsKeyComponent(LPCSTR name);

// Reads a value with the size query first into a new zero-filled block one byte longer than the
// value, so that a text stored without its terminator is terminated all the same.
LONG QueryValueAlloc(HKEY key, LPCSTR valueName, LPDWORD type, LPBYTE* data, LPDWORD size);

}  // namespace zrclb
