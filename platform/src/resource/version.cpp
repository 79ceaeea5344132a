// Version information (version.dll): the VERSIONINFO resource of a module file and queries into
// its block tree. Each block is wLength, wValueLength, wType, a NUL-terminated UTF-16 key, padding
// to 32 bits, the value (wValueLength bytes, or characters when wType is 1), padding, then the
// child blocks. Every length is checked against its parent before it is followed.
//
// The buffer that GetFileVersionInfoW fills holds the block, then the signature "FE2X" and room
// for the ANSI copies of text values that VerQueryValueA hands out, as Windows lays it out.
#include <winver.h>

#include <cstring>

#include "byte_reader.h"
#include "kernel/utf.h"
#include "module/module.h"

namespace zrkv {
namespace {

constexpr DWORD kBlockSignature = 0x58324546;  // "FE2X"
constexpr size_t kBlockHeader = 6;

struct VersionNode {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t keyStart = 0;
  uint64_t keyLength = 0;  // characters without the NUL
  uint64_t value = 0;
  uint64_t valueBytes = 0;
  WORD valueLength = 0;
  WORD type = 0;
  uint64_t children = 0;
};

bool ParseNode(const ByteReader& r, uint64_t at, uint64_t limit, VersionNode* node) {
  if (at + kBlockHeader > limit) return false;
  WORD length = r.U16(at);
  if (length < kBlockHeader || at + length > limit) return false;
  node->start = at;
  node->end = at + length;
  node->valueLength = r.U16(at + 2);
  node->type = r.U16(at + 4);
  node->keyStart = at + kBlockHeader;
  uint64_t p = node->keyStart;
  for (;; p += 2) {
    if (p + 2 > node->end) return false;
    if (r.U16(p) == 0) break;
  }
  node->keyLength = (p - node->keyStart) / 2;
  node->value = AlignUp4(p + 2);
  node->valueBytes = node->type == 1 ? uint64_t(node->valueLength) * 2 : node->valueLength;
  if (node->valueBytes == 0) {
    node->value = std::min(node->value, node->end);
  } else if (node->value + node->valueBytes > node->end) {
    return false;
  }
  node->children = std::min(AlignUp4(node->value + node->valueBytes), node->end);
  return true;
}

bool KeyIs(const ByteReader& r, const VersionNode& node, std::u16string_view wanted) {
  if (node.keyLength != wanted.size()) return false;
  for (size_t i = 0; i < wanted.size(); ++i)
    if (FoldUpper(char16_t(r.U16(node.keyStart + i * 2))) != FoldUpper(wanted[i])) return false;
  return true;
}

// Finds the block a sub-block path names ("\", "\VarFileInfo\Translation",
// "\StringFileInfo\040904B0\CompanyName"); components are compared ignoring case.
bool FindNode(LPCVOID block, std::u16string_view path, VersionNode* found) {
  const BYTE* base = static_cast<const BYTE*>(block);
  WORD rootLength;
  memcpy(&rootLength, base, sizeof rootLength);
  ByteReader r(std::span<const BYTE>(base, rootLength));
  VersionNode node;
  if (!ParseNode(r, 0, rootLength, &node)) return false;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == u'\\') ++i;
    if (i >= path.size()) break;
    size_t end = path.find(u'\\', i);
    if (end == std::u16string_view::npos) end = path.size();
    std::u16string_view component = path.substr(i, end - i);
    i = end;
    bool descended = false;
    for (uint64_t at = node.children; at + kBlockHeader <= node.end;) {
      VersionNode child;
      if (!ParseNode(r, at, node.end, &child)) break;
      if (KeyIs(r, child, component)) {
        node = child;
        descended = true;
        break;
      }
      at = AlignUp4(child.end);
    }
    if (!descended) return false;
  }
  *found = node;
  return true;
}

// The version resource of a module file, checked: its root block fits the resource.
bool ReadVersionResource(LPCWSTR fileName, std::shared_ptr<ModuleImage>* image,
                         const ResourceLanguage** resource, WORD* rootLength) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::u16string windowsPath;
  std::string hostPath;
  if (!ResolveModuleFile(fileName, &windowsPath, &hostPath)) {
    if (GetLastError() == ERROR_MOD_NOT_FOUND) SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  DWORD error = ERROR_SUCCESS;
  if (!ReadModuleImage(hostPath, image, nullptr, nullptr, &error)) {
    SetLastError(error == ERROR_MOD_NOT_FOUND ? ERROR_FILE_NOT_FOUND : ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  if ((*image)->resources.empty()) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  ResourceKey type{false, 16, {}}, name{false, VS_VERSION_INFO, {}};
  const ResourceType* t = FindType((*image)->resources, type);
  if (!t) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
  }
  const ResourceName* n = FindName(*t, name);
  const ResourceLanguage* l = n ? ChooseLanguage(*n, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)) : nullptr;
  if (!l) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  ByteReader r(std::span<const BYTE>(l->data, l->size));
  VersionNode root;
  if (l->size < kBlockHeader || !ParseNode(r, 0, l->size, &root)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  *resource = l;
  *rootLength = WORD(root.end);
  return true;
}

DWORD BufferSize(WORD rootLength) { return DWORD(AlignUp4(rootLength) + 4 + rootLength); }

DWORD SizeOf(LPCWSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  std::shared_ptr<ModuleImage> image;
  const ResourceLanguage* resource;
  WORD rootLength;
  if (!ReadVersionResource(fileName, &image, &resource, &rootLength)) return 0;
  return BufferSize(rootLength);
}

BOOL Read(LPCWSTR fileName, DWORD length, LPVOID data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<ModuleImage> image;
  const ResourceLanguage* resource;
  WORD rootLength;
  if (!ReadVersionResource(fileName, &image, &resource, &rootLength)) return FALSE;
  // A cut copy would leave a root length that points past the caller's buffer.
  if (length < rootLength) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  BYTE* out = static_cast<BYTE*>(data);
  memcpy(out, resource->data, rootLength);
  if (length >= BufferSize(rootLength)) {
    uint64_t signature = AlignUp4(rootLength);
    memset(out + rootLength, 0, size_t(signature - rootLength));
    DWORD value = kBlockSignature;
    memcpy(out + signature, &value, sizeof value);
    memset(out + signature + 4, 0, rootLength);  // the ANSI area
  }
  return TRUE;
}

}  // namespace
}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  return SizeOf(lptstrFilename, lpdwHandle);
}

DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (!lptstrFilename) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string name = AnsiToWide(lptstrFilename);
  return SizeOf(name.c_str(), lpdwHandle);
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  return Read(lptstrFilename, dwLen, lpData);
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (!lptstrFilename) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string name = AnsiToWide(lptstrFilename);
  return Read(name.c_str(), dwLen, lpData);
}

BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  VersionNode node;
  if (!FindNode(pBlock, lpSubBlock, &node)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  const BYTE* base = static_cast<const BYTE*>(pBlock);
  std::u16string_view path(lpSubBlock);
  bool root = path.find_first_not_of(u'\\') == std::u16string_view::npos;
  if (root) {
    // The root's value is the fixed file information, recognised by its signature.
    DWORD signature = 0;
    if (node.valueBytes >= sizeof(VS_FIXEDFILEINFO)) memcpy(&signature, base + node.value, 4);
    if (signature != VS_FFI_SIGNATURE) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
    *lplpBuffer = const_cast<BYTE*>(base + node.value);
    if (puLen) *puLen = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  static const WCHAR empty[1] = {0};
  *lplpBuffer = node.valueBytes ? const_cast<BYTE*>(base + node.value)
                                : static_cast<void*>(const_cast<WCHAR*>(empty));
  if (puLen) *puLen = node.valueLength;
  return TRUE;
}

BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string path = AnsiToWide(lpSubBlock);
  VersionNode node;
  if (!FindNode(pBlock, path, &node)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  if (node.type != 1 || path.find_first_not_of(u'\\') == std::u16string::npos)
    return VerQueryValueW(pBlock, path.c_str(), lplpBuffer, puLen);

  BYTE* base = static_cast<BYTE*>(const_cast<void*>(pBlock));
  WORD rootLength;
  memcpy(&rootLength, base, sizeof rootLength);
  uint64_t area = AlignUp4(rootLength);
  DWORD signature;
  memcpy(&signature, base + area, sizeof signature);
  // Without the room GetFileVersionInfo leaves, there is nowhere to put the ANSI text.
  if (signature != kBlockSignature) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  uint64_t chars = node.valueLength;
  std::u16string wide(chars, u'\0');
  if (chars) memcpy(wide.data(), base + node.value, chars * 2);
  while (!wide.empty() && wide.back() == 0) wide.pop_back();
  // Each text value's ANSI slot lies as far into the ANSI area as the value lies into the block,
  // so it has the value's own bytes (two per character, enough for a double-byte code page) and
  // never meets another value's slot.
  uint64_t capacity = std::min<uint64_t>(chars * 2 + 2, rootLength - node.value);
  std::string ansi = WideToAnsi(wide);
  while (!wide.empty() && ansi.size() + 1 > capacity) {
    wide.pop_back();
    ansi = WideToAnsi(wide);
  }
  static const char empty[1] = {0};
  char* out = const_cast<char*>(empty);
  if (ansi.size() + 1 <= capacity) {
    out = reinterpret_cast<char*>(base + area + 4 + node.value);
    memcpy(out, ansi.c_str(), ansi.size() + 1);
  }
  *lplpBuffer = out;
  if (puLen) *puLen = node.valueLength;
  return TRUE;
}

ZRKV_END_API
