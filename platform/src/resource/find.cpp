// FindResource and its family, and the string tables of LoadString.
#include <cstring>
#include <string>

#include "byte_reader.h"
#include "module/module.h"

namespace zrkv {
namespace {

// A found resource: the image that owns its bytes stays alive while the caller works.
struct Found {
  std::shared_ptr<const ModuleImage> image;
  // Points into the resource tree held by image, so it is valid only while that image is alive.
  const ResourceLanguage* language = nullptr;
};

// Narrows step by step from module to type, name and language. Each stage that fails sets its own
// last error, so callers only pass the failure on. *found is written only on full success.
bool Find(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, Found* found) {
  if (!type || !name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD error = ERROR_SUCCESS;
  std::shared_ptr<const ModuleImage> image = ModuleResources(module, &error);
  if (!image) {
    SetLastError(error);
    return false;
  }
  // An image with no resources at all is told apart from one that merely lacks the type asked for.
  if (image->resources.empty()) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  ResourceKey typeKey, nameKey;
  if (!KeyFromApi(type, &typeKey)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
  }
  if (!KeyFromApi(name, &nameKey)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  const ResourceType* t = FindType(image->resources, typeKey);
  if (!t) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
  }
  const ResourceName* n = FindName(*t, nameKey);
  if (!n) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  const ResourceLanguage* l = ChooseLanguage(*n, language);
  if (!l) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return false;
  }
  // Only the shared pointer moves, not the image it owns, so l stays valid afterwards.
  found->image = std::move(image);
  found->language = l;
  return true;
}

// The resource an HRSRC stands for, when it belongs to the module.
const ResourceLanguage* Validate(HMODULE module, HRSRC resource,
                                 std::shared_ptr<const ModuleImage>* keep) {
  // An HRSRC is nothing but an address, so it has to be matched against the module's own entries
  // before it may be dereferenced. The scan walks every type and name and accepts an address that
  // falls inside one of their language arrays.
  DWORD error = ERROR_SUCCESS;
  std::shared_ptr<const ModuleImage> image = ModuleResources(module, &error);
  if (!image) {
    SetLastError(error);
    return nullptr;
  }
  auto wanted = reinterpret_cast<const ResourceLanguage*>(resource);
  for (const ResourceType& t : image->resources.types)
    for (const ResourceName& n : t.names)
      if (!n.languages.empty() && wanted >= n.languages.data() &&
          wanted < n.languages.data() + n.languages.size()) {
        // A caller that passes null for keep gets a bare pointer and holds no reference to the
        // image once this returns.
        if (keep) *keep = image;
        return wanted;
      }
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return nullptr;
}

// An enumeration callback gets a key the way Windows gives it: an ordinal as MAKEINTRESOURCE, a
// string as a NUL-terminated copy.
struct ApiKey {
  // Backs the pointer that Get returns for a string key, so the ApiKey must outlive the callback
  // that receives it, and a second Get call overwrites the text.
  std::u16string text;
  LPWSTR Get(const ResourceKey& key) {
    // An ordinal travels inside the pointer value itself and leaves text unused.
    if (!key.isString) return MAKEINTRESOURCEW(key.id);
    text = key.name;
    return text.data();
  }
};

}  // namespace

// The string of a string table: blocks of 16 under RT_STRING ID (id / 16) + 1, each string a
// length followed by that many UTF-16 units. Null when the string is missing or empty.
bool LoadTableString(HINSTANCE module, UINT id, const WCHAR** text, int* length,
                     std::shared_ptr<const ModuleImage>* keep) {
  // Only the low 16 bits of the ID count, so 0x10005 finds the same string as 5.
  WORD wid = WORD(id);
  Found found;
  // ID 37 gives block (37 >> 4) + 1 = 3, and inside that block the string at index 37 & 15 = 5.
  if (!Find(module, RT_STRING, MAKEINTRESOURCEW((wid >> 4) + 1),
            MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), &found))
    return false;
  ByteReader r(std::span<const BYTE>(found.language->data, found.language->size));
  uint64_t at = 0;
  // Strings differ in length, so the wanted one is reached only by stepping over those before it.
  // The loop has no bound of its own: it ends at the wanted index, at most 15, or where the bytes
  // run out.
  for (unsigned index = 0;; ++index) {
    if (!r.Has(at, 2)) break;
    WORD count = r.U16(at);
    // The whole string must lie inside the resource before its address is handed out or its length
    // is used to step on.
    if (!r.Has(at + 2, uint64_t(count) * 2)) break;
    if (index == (wid & 15u)) {
      // An odd address is no string table a compiler writes; refuse rather than misread it.
      if (count == 0 || (reinterpret_cast<ULONG_PTR>(found.language->data + at) & 1)) break;
      *text = reinterpret_cast<const WCHAR*>(found.language->data + at + 2);
      *length = count;
      *keep = found.image;
      // *text points into the resource bytes and is not a copy; *keep is what holds them for the
      // caller.
      return true;
    }
    // The step is the length word plus two bytes per unit: a string of 3 units moves on by 8
    // bytes, an empty one by 2.
    at += 2 + uint64_t(count) * 2;
  }
  // A truncated block, an empty string and an odd address all end here with the same error, while
  // a failed Find keeps the error it set.
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return false;
}

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
  Found found;
  if (!Find(hModule, lpType, lpName, wLanguage, &found)) return nullptr;
  // The handle is the address of the language entry and holds no reference; found releases its own
  // on return.
  return reinterpret_cast<HRSRC>(const_cast<ResourceLanguage*>(found.language));
}

// The public order is name then type, while FindResourceExW takes type then name, so the two swap
// places here.
HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  return FindResourceExW(hModule, lpType, lpName, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
}

HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
  // An integer identifier passes as it is; a string name becomes UTF-16 (unterminated or
  // unconvertible names find nothing).
  auto wide = [](LPCSTR s, std::u16string* out) -> bool {
    // Null also counts as an integer identifier, so it passes through and is refused later by Find
    // with ERROR_INVALID_PARAMETER.
    if (IS_INTRESOURCE(s)) return true;
    // A length of -1 makes the count include the terminating NUL, so "ABC" gives 4 and a result of
    // 0 means failure.
    const int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    if (n <= 0) return false;
    out->resize(size_t(n));
    return MultiByteToWideChar(CP_ACP, 0, s, -1, reinterpret_cast<LPWSTR>(out->data()), n) == n;
  };
  std::u16string name, type;
  if (!wide(lpName, &name) || !wide(lpType, &type)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // For identifiers the converted string was left empty, so the original pointer value must be
  // used instead.
  const LPCWSTR n = IS_INTRESOURCE(lpName) ? reinterpret_cast<LPCWSTR>(lpName) : reinterpret_cast<LPCWSTR>(name.c_str());
  const LPCWSTR t = IS_INTRESOURCE(lpType) ? reinterpret_cast<LPCWSTR>(lpType) : reinterpret_cast<LPCWSTR>(type.c_str());
  return FindResourceW(hModule, n, t);
}

// A result of 0 means either a handle that Validate refused, with the last error set, or a
// resource of no bytes.
DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  const ResourceLanguage* l = Validate(hModule, hResInfo, nullptr);
  return l ? l->size : 0;
}

HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo) {
  const ResourceLanguage* l = Validate(hModule, hResInfo, nullptr);
  if (!l) return nullptr;
  // The data lives as long as the module; the "global" is its address, as on Windows.
  return const_cast<BYTE*>(l->data);
}

// LoadResource already returned the address of the bytes, so there is nothing to lock, and null
// stays null.
LPVOID WINAPI LockResource(HGLOBAL hResData) { return hResData; }

// FALSE is the success value of this call; LoadResource allocates nothing that would need freeing.
BOOL WINAPI FreeResource(HGLOBAL) { return FALSE; }

BOOL WINAPI EnumResourceTypesW(HMODULE hModule, ENUMRESTYPEPROCW lpEnumFunc, LONG_PTR lParam) {
  if (!lpEnumFunc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = ERROR_SUCCESS;
  // The local reference keeps the list being walked alive even if the callback frees the module.
  auto image = ModuleResources(hModule, &error);
  if (!image || image->resources.empty()) {
    SetLastError(image ? ERROR_RESOURCE_DATA_NOT_FOUND : error);
    return FALSE;
  }
  for (const ResourceType& t : image->resources.types) {
    // A fresh ApiKey for each turn means a string name is valid only during its callback, which
    // must copy it to keep it.
    ApiKey type;
    if (!lpEnumFunc(hModule, type.Get(t.key), lParam)) break;
  }
  // Stopping early from the callback still counts as success.
  return TRUE;
}

BOOL WINAPI EnumResourceNamesW(HMODULE hModule, LPCWSTR lpType, ENUMRESNAMEPROCW lpEnumFunc,
                               LONG_PTR lParam) {
  if (!lpEnumFunc || !lpType) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = ERROR_SUCCESS;
  auto image = ModuleResources(hModule, &error);
  if (!image || image->resources.empty()) {
    SetLastError(image ? ERROR_RESOURCE_DATA_NOT_FOUND : error);
    return FALSE;
  }
  ResourceKey typeKey;
  // A type that cannot be turned into a key is reported just like one that the image does not
  // have.
  const ResourceType* t = KeyFromApi(lpType, &typeKey) ? FindType(image->resources, typeKey) : nullptr;
  if (!t) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  for (const ResourceName& n : t->names) {
    ApiKey name;
    // The callback gets back the caller's own lpType, and only the name is rebuilt from the stored
    // key.
    if (!lpEnumFunc(hModule, lpType, name.Get(n.key), lParam)) break;
  }
  return TRUE;
}

BOOL WINAPI EnumResourceLanguagesW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName,
                                   ENUMRESLANGPROCW lpEnumFunc, LONG_PTR lParam) {
  if (!lpEnumFunc || !lpType || !lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = ERROR_SUCCESS;
  auto image = ModuleResources(hModule, &error);
  if (!image || image->resources.empty()) {
    SetLastError(image ? ERROR_RESOURCE_DATA_NOT_FOUND : error);
    return FALSE;
  }
  ResourceKey typeKey, nameKey;
  const ResourceType* t = KeyFromApi(lpType, &typeKey) ? FindType(image->resources, typeKey) : nullptr;
  if (!t) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  const ResourceName* n = KeyFromApi(lpName, &nameKey) ? FindName(*t, nameKey) : nullptr;
  if (!n) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return FALSE;
  }
  // The language is passed by value, so no ApiKey is needed here.
  for (const ResourceLanguage& l : n->languages)
    if (!lpEnumFunc(hModule, lpType, lpName, l.language, lParam)) break;
  return TRUE;
}

int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const WCHAR* text = nullptr;
  int length = 0;
  std::shared_ptr<const ModuleImage> keep;
  if (!LoadTableString(hInstance, uID, &text, &length, &keep)) {
    // With a size of 0 the buffer is really a place for a pointer, so it is left untouched on
    // failure.
    if (cchBufferMax > 0) lpBuffer[0] = 0;
    return 0;
  }
  // Length 0 asks for the string in place: read-only, not NUL-terminated, valid until the module
  // is freed.
  if (cchBufferMax == 0) {
    const WCHAR* inPlace = text;
    // lpBuffer is here the address of the caller's pointer variable, so a whole pointer is written
    // to it, not characters.
    memcpy(lpBuffer, &inPlace, sizeof inPlace);
    return length;
  }
  // One unit is kept back for the NUL: 10 units into a buffer of 5 copy 4 and return 4, and a
  // buffer of 1 gets just the NUL and returns 0.
  int n = length < cchBufferMax - 1 ? length : cchBufferMax - 1;
  memcpy(lpBuffer, text, size_t(n) * sizeof(WCHAR));
  lpBuffer[n] = 0;
  return n;
}

int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  // Unlike LoadStringW, a size of 0 is refused: the stored text is UTF-16, so there is no ANSI
  // string to point at in place.
  if (!lpBuffer || cchBufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const WCHAR* text = nullptr;
  int length = 0;
  std::shared_ptr<const ModuleImage> keep;
  if (!LoadTableString(hInstance, uID, &text, &length, &keep)) {
    lpBuffer[0] = 0;
    return 0;
  }
  std::u16string wide(size_t(length), u'\0');
  memcpy(wide.data(), text, size_t(length) * sizeof(WCHAR));  // the table need not be aligned
  std::string ansi = WideToAnsi(wide);
  // The limit and the result count bytes of the converted text, which can differ from the number
  // of UTF-16 units.
  int n = int(ansi.size()) < cchBufferMax - 1 ? int(ansi.size()) : cchBufferMax - 1;
  memcpy(lpBuffer, ansi.data(), size_t(n));
  lpBuffer[n] = 0;
  return n;
}

ZRKV_END_API
