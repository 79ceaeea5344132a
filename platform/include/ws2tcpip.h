// The TCP/IP part of Winsock 2 that the package uses: the interface list control and its record.
#pragma once
#include <winsock2.h>

#include <cstddef>

// The old IPv6 socket address (without the scope), which sizes the address union below.
struct sockaddr_in6_old {
  short sin6_family;
  unsigned short sin6_port;
  ULONG sin6_flowinfo;
  BYTE sin6_addr[16];
};

typedef union sockaddr_gen {
  struct sockaddr Address;
  struct sockaddr_in AddressIn;
  struct sockaddr_in6_old AddressIn6;
} sockaddr_gen;

typedef struct _INTERFACE_INFO {
  ULONG iiFlags;
  sockaddr_gen iiAddress;
  sockaddr_gen iiBroadcastAddress;
  sockaddr_gen iiNetmask;
} INTERFACE_INFO, *LPINTERFACE_INFO;
static_assert(sizeof(sockaddr_gen) == 24 && sizeof(INTERFACE_INFO) == 76, "Windows' interface record");
static_assert(offsetof(INTERFACE_INFO, iiAddress) == 4 && offsetof(INTERFACE_INFO, iiNetmask) == 52,
              "Windows' interface record");

// Interface flags as Windows numbers them (not as Linux does).
#define IFF_UP 0x00000001
#define IFF_BROADCAST 0x00000002
#define IFF_LOOPBACK 0x00000004
#define IFF_POINTTOPOINT 0x00000008
#define IFF_MULTICAST 0x00000010

// _IOR('t', 127, u_long) in Winsock's numbering.
#define SIO_GET_INTERFACE_LIST 0x4004747F
