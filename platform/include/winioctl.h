// Device I/O control codes and the call that sends them.
#pragma once
#include <windows.h>

// Packs four fields into one 32-bit code: device type from bit 16, access at bits 14-15, function
// at bits 2-13, method at bits 0-1.
#define CTL_CODE(DeviceType, Function, Method, Access) \
  (((DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))
#define METHOD_BUFFERED 0
#define FILE_ANY_ACCESS 0
#define FILE_DEVICE_PARALLEL_PORT 0x16
#define FILE_DEVICE_UNKNOWN 0x22
#define FILE_DEVICE_USB FILE_DEVICE_UNKNOWN

// 0x16 << 16 gives 0x160000 and 3 << 2 gives 0xC; access and method add nothing, hence 0x16000C.
#define IOCTL_PAR_QUERY_DEVICE_ID CTL_CODE(FILE_DEVICE_PARALLEL_PORT, 3, METHOD_BUFFERED, FILE_ANY_ACCESS)
static_assert(IOCTL_PAR_QUERY_DEVICE_ID == 0x16000C, "device ID control");

ZRKV_BEGIN_API

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                            LPOVERLAPPED lpOverlapped);

ZRKV_END_API
