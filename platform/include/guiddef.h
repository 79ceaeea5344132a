// Globally unique identifiers.
#pragma once
#include <windef.h>

#ifndef GUID_DEFINED
#define GUID_DEFINED
// Sixteen bytes without padding (4 + 2 + 2 + 8), so two identifiers can be compared bytewise.
typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID;
static_assert(sizeof(GUID) == 16, "GUID layout");
#endif
typedef const GUID* LPCGUID;
