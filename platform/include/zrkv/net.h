// Winsock extras that are not Windows API: the interface list the layer reports, as tests set it.
#pragma once
#include <windows.h>

// One interface: Windows IFF_* flags and IPv4 address and mask in network byte order.
typedef struct _ZRKV_INTERFACE {
  ULONG Flags;
  ULONG Address;
  ULONG Netmask;
} ZRKV_INTERFACE;

ZRKV_BEGIN_API
// Replaces the host's interfaces (from getifaddrs) in SIO_GET_INTERFACE_LIST answers with this
// list; NULL goes back to the host's. The list is copied.
void ZrkvSetInterfaceList(const ZRKV_INTERFACE* list, DWORD count);
ZRKV_END_API
