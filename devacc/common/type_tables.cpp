// The port-type and model-type tables: a port name is classified by its prefix, a printer model
// by its name, from built-in lists that the driver's registry keys extend. The registry nodes
// live only inside one call, under the library's named mutex, which serialises every walk with
// the reading of the registry extensions across threads and processes.
#include <windows.h>
#include <winreg.h>

#include <cstring>

#include "common_library.h"
#include "registry_keys.h"

namespace {

struct TypeListNode {
  TypeListNode* next;
  DWORD type1;
  DWORD type2;
  LPCSTR name;
};

struct BuiltInType {
  const char* name;
  DWORD type1;
  DWORD type2;
};

// Port name prefixes, searched in this order (the repeated entry is part of the list).
constexpr BuiltInType kBuiltInPorts[] = {
    {"LPT", PORTTYPE_PARALLEL, 0},
    {"ZR1USB", PORTTYPE_USB, 0},
    {"USB", PORTTYPE_USB, 0},
    {"KpUSB", PORTTYPE_USB, 0},
    {"ZR1USB", PORTTYPE_USB, 0},
    {"PRNUSB", PORTTYPE_USB_TO_PARALLEL, 0},
    {"LPTUSB", PORTTYPE_USB_TO_PARALLEL, 0},
    {"USBLPT", PORTTYPE_USB_TO_PARALLEL, 0},
    {"KQ1USB", PORTTYPE_USB, 0},
};

// Models: the model code (type1) and the family code (type2). Variants of one engine (a duplex
// unit, a PostScript option) share their pair.
constexpr BuiltInType kBuiltInModels[] = {
    {"Zordata ZC-1000", 3, 1},
    {"Zordata ZC-1100", 4, 1},
    {"Zordata ZC-1200", 5, 2},
    {"Zordata ZC-1300", 6, 2},
    {"Zordata ZC-1400", 7, 3},
    {"Zordata ZC-1500", 8, 3},
    {"Zordata ZC-1600", 9, 4},
    {"Zordata ZC-1700", 10, 4},
    {"Zordata ZC-1800", 11, 5},
    {"Zordata ZC-1900", 12, 5},
    {"Zordata ZC-2000", 13, 6},
    {"Zordata ZC-2100", 14, 6},
    {"Zordata ZC-2200", 15, 7},
    {"Zordata ZC-2300", 16, 7},
    {"Zordata ZC-2400", 17, 8},
    {"Zordata ZC-2500", 18, 8},
    {"Zordata ZC-2600", 19, 9},
    {"Zordata ZC-2700", 20, 9},
    {"Zordata ZC-2800", 21, 10},
    {"Zordata ZC-3100 NV", 9001, 11},
    {"Zordata ZC-3100 NV PS", 9001, 11},
    {"Zordata ZC-3300 NV", 9002, 11},
    {"Zordata ZC-3300 NV PS", 9002, 11},
    {"Zordata ZC-3500 NV", 9003, 12},
    {"Zordata ZC-3500 NV PS", 9003, 12},
    {"Zordata ZC-3700 NV", 9004, 12},
    {"Zordata ZC-3900 NV", 9005, 13},
    {"Zordata ZC-4100 NV", 9006, 13},
    {"Zordata ZC-4300 NV", 9007, 13},
    {"Zordata ZP-5000", 10001, 1},
    {"Zordata ZP-5000 Duplex", 10001, 1},
    {"Zordata ZP-5200", 10002, 2},
    {"Zordata ZP-5400", 10003, 3},
    {"Zordata ZP-5600", 10004, 4},
    {"Zordata ZP-5800", 10005, 5},
    {"Zordata ZP-6000", 11001, 6},
    {"Zordata ZP-6200", 11002, 7},
    {"Zordata ZP-6400", 11003, 8},
    {"Zordata ZP-6600", 11004, 9},
    {"Zordata ZM-7000 MFP", 20001, 10},
    {"Zordata ZM-7200 MFP", 20002, 10},
    {"Zordata ZM-7400 MFP", 20003, 11},
    {"Zordata ZM-7600 MFP", 20004, 12},
    {"Zordata ZM-7800 MFP", 20005, 13},
    {"Zordata ZW-8000", 30001, 2},
    {"Zordata ZW-8200", 30002, 3},
    {"Zordata ZW-8400", 30003, 4},
    {"Zordata ZW-8600", 30004, 5},
    {"Zordata ZX-9000", 40001, 6},
    {"Zordata ZX-9200", 40002, 7},
    {"Zordata ZX-9400", 40003, 8},
    {"Zordata ZX-9600", 40004, 9},
    {"Zordata ZN-200", 50001, 1},
    {"Zordata ZN-300", 50002, 2},
    {"Zordata ZN-400", 50003, 3},
    {"Zordata ZN-500", 50004, 4},
    {"Zordata ZG-1000 Wide", 60001, 257},
    {"Zordata ZG-1200 Wide", 60002, 258},
    {"Zordata ZG-1400 Wide", 60003, 259},
    {"Zordata ZG-1600 Wide", 60004, 260},
    {"Zordata ZG-1600 Wide PS", 60004, 13},
    {"Zordata ZN-600", 50004, 4},
};
static_assert(sizeof kBuiltInModels / sizeof kBuiltInModels[0] == 62, "built-in model list");

constexpr char kMutexName[] = "Mutex_Object_ZRCOMLIB";
constexpr char kSoftwareKey[] = "Software\\Zordata";
constexpr char kAddPortKey[] = "AddPort";
constexpr char kAddPrinterKey[] = "AddPrinter";
constexpr char kType1Value[] = "Type1";
constexpr char kType2Value[] = "Type2";

// Registry key names are at most 255 characters.
constexpr DWORD kSubkeyNameBytes = 256;

enum class TypeList { kPorts = 1, kModels = 2 };

// Holds the library's named mutex for one call. Without the mutex (it could not be created or
// waited for) the call goes on alone: its registry nodes are its own and the built-in lists
// are never changed, so nothing shared is touched.
class TypeTableLock {
 public:
  TypeTableLock() : mutex_(CreateMutexA(nullptr, FALSE, kMutexName)) {}
  TypeTableLock(const TypeTableLock&) = delete;
  TypeTableLock& operator=(const TypeTableLock&) = delete;
  ~TypeTableLock() {
    if (owned_) ReleaseMutex(mutex_);
    if (mutex_) CloseHandle(mutex_);
  }
  void Acquire() {
    if (!mutex_ || owned_) return;
    DWORD wait = WaitForSingleObject(mutex_, INFINITE);
    // An abandoned mutex is owned all the same; its last holder only read the registry.
    owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
  }

 private:
  HANDLE mutex_;
  bool owned_ = false;
};

bool ReadDword(HKEY key, LPCSTR valueName, DWORD* value) {
  DWORD type = REG_NONE, size = sizeof(DWORD), data = 0;
  if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size) != ERROR_SUCCESS)
    return false;
  if (size != sizeof(DWORD)) return false;
  *value = data;
  return true;
}

TypeListNode* NewTypeNode(LPCSTR name) {
  const SIZE_T length = strlen(name);
  auto* node = static_cast<TypeListNode*>(GlobalAlloc(GPTR, sizeof(TypeListNode) + length + 1));
  if (!node) return nullptr;
  char* text = reinterpret_cast<char*>(node) + sizeof(TypeListNode);
  memcpy(text, name, length);
  node->name = text;
  return node;
}

void FreeRegistryTypeNodes(TypeListNode** first) {
  TypeListNode* node = *first;
  while (node) {
    TypeListNode* next = node->next;
    GlobalFree(node);
    node = next;
  }
  *first = nullptr;
}

// The printer's "AddPort" or "AddPrinter" subkeys as nodes after *first, in enumeration order.
void AppendRegistryTypeNodes(LPCSTR printerName, TypeList list, TypeListNode** first) {
  *first = nullptr;
  if (!printerName) return;
  zrclb::GlobalText driver;
  if (GetOriginalDriverName(printerName, driver.out()) != ERROR_SUCCESS) return;
  if (!zrclb::IsKeyComponent(driver.get())) return;
  zrclb::GlobalText keyName(zrclb::JoinKeyName(
      {kSoftwareKey, driver.get(), list == TypeList::kPorts ? kAddPortKey : kAddPrinterKey}));
  if (!keyName) return;
  zrclb::RegistryKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.get(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) return;

  TypeListNode** tail = first;
  for (DWORD index = 0;; ++index) {
    char name[kSubkeyNameBytes + 1] = {};
    DWORD nameLength = kSubkeyNameBytes;
    LONG result = RegEnumKeyExA(key.get(), index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_MORE_DATA) continue;  // a name too long for any port or model
    if (result != ERROR_SUCCESS) break;
    name[kSubkeyNameBytes] = '\0';
    zrclb::RegistryKey subkey;
    if (RegOpenKeyExA(key.get(), name, 0, KEY_READ, subkey.out()) != ERROR_SUCCESS) break;
    TypeListNode* node = NewTypeNode(name);
    if (!node) break;
    bool complete = ReadDword(subkey.get(), kType1Value, &node->type1);
    if (complete && list == TypeList::kModels) complete = ReadDword(subkey.get(), kType2Value, &node->type2);
    if (!complete) {
      GlobalFree(node);
      continue;
    }
    *tail = node;
    tail = &node->next;
  }
}

// The first node of the built-in list, then of the registry nodes, whose name equals name
// ignoring case.
template <size_t N>
bool FindType(const BuiltInType (&builtIn)[N], const TypeListNode* added, LPCSTR name, DWORD* type1,
              DWORD* type2) {
  for (const BuiltInType& t : builtIn) {
    if (lstrcmpiA(t.name, name) == 0) {
      *type1 = t.type1;
      *type2 = t.type2;
      return true;
    }
  }
  for (const TypeListNode* n = added; n; n = n->next) {
    if (lstrcmpiA(n->name, name) == 0) {
      *type1 = n->type1;
      *type2 = n->type2;
      return true;
    }
  }
  return false;
}

bool IsDigitOrColon(char c) { return c == ':' || (c >= '0' && c <= '9'); }

}  // namespace

ZRKV_BEGIN_API

BOOL WINAPI DeviceTypeCheck(LPCSTR printerName, LPCSTR portName, LPDWORD portType) {
  if (!portType) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TypeTableLock lock;
  *portType = PORTTYPE_UNKNOWN;
  if (!portName) return TRUE;

  // LPT1: is an LPT port, ZR1USB3 a ZR1USB port: the unit number and colon go.
  SIZE_T length = strlen(portName);
  while (length && IsDigitOrColon(portName[length - 1])) --length;
  if (!length) return TRUE;
  zrclb::GlobalText prefix(static_cast<LPSTR>(GlobalAlloc(GPTR, length + 1)));
  if (!prefix) return TRUE;
  memcpy(prefix.get(), portName, length);

  lock.Acquire();
  TypeListNode* added = nullptr;
  AppendRegistryTypeNodes(printerName, TypeList::kPorts, &added);
  DWORD type1 = 0, type2 = 0;
  const bool found = FindType(kBuiltInPorts, added, prefix.get(), &type1, &type2);
  FreeRegistryTypeNodes(&added);

  if (found) {
    *portType = type1;
  } else {
    // An IPv4 address names a network port.
    int dots = 0;
    for (LPCSTR c = portName; *c; ++c) dots += *c == '.';
    if (dots == 3) *portType = PORTTYPE_NETWORK;
  }
  return TRUE;
}

BOOL WINAPI PrinterTypeCheck(LPCSTR printerName, LPCSTR modelName, LPDWORD modelType) {
  if (!modelType) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TypeTableLock lock;
  *modelType = 0;
  if (!modelName) return TRUE;
  lock.Acquire();
  TypeListNode* added = nullptr;
  AppendRegistryTypeNodes(printerName, TypeList::kModels, &added);
  DWORD type1 = 0, type2 = 0;
  if (FindType(kBuiltInModels, added, modelName, &type1, &type2)) *modelType = type1 << 16 | (type2 & 0xFFFF);
  FreeRegistryTypeNodes(&added);
  return TRUE;
}

ZRKV_END_API
