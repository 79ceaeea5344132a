/*
 * Maps a registry value type to constant text, so the caller has nothing to free; an unlisted type
 * such as REG_QWORD gives "REG_NONE".
 */
#include "reg_type_name.h"

#include <winreg.h>

LPCSTR GetRegTypeName(DWORD type) {
  switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK: return "REG_LINK";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_RESOURCE_LIST: return "REG_RESOURCE_LIST";
    default: return "REG_NONE";
  }
}
