// ZRUSB035's entry point USB_IO_IF: its command codes, parameter blocks and result codes, as
// the programs that load the library by name (the dispatcher among them) call it.
//
// Every block has natural alignment and pointer-width pointers. Results are 0 or a negative code;
// a few positive system errors are passed through where noted, and USBIO_EXTENDED answers a
// success flag.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

enum UsbIoCommand : DWORD {
  USBIO_OPEN = 1,
  USBIO_CLOSE = 2,
  USBIO_WRITE = 3,
  USBIO_READ = 4,
  USBIO_ASYNC_WRITE = 5,
  USBIO_ASYNC_QUERY = 6,
  USBIO_CHECK = 9,
  USBIO_GET_DEVICE_ID = 10,
  USBIO_SOFT_RESET = 11,
  USBIO_GET_STATUS = 12,
  USBIO_GET_DESCRIPTOR = 13,
  USBIO_EXTENDED = 3000,
};

enum UsbIoExtended : DWORD {
  USBIO_EXT_ABORT_WRITE = 1,
  USBIO_EXT_VENDOR_OUT = 100,
  USBIO_EXT_VENDOR_IN = 101,
};

enum UsbIoResult : int32_t {
  USBIO_OK = 0,
  USBIO_ERR_ARGUMENT = -101,       // bad argument, unknown mode, device not found, refused port name
  USBIO_ERR_HANDLE = -103,         // invalid handle, pipe not open, no asynchronous write to query
  USBIO_ERR_LOCK = -104,           // the caller's buffer cannot be locked
  USBIO_ERR_OPEN = -130,           // access mode 2, or the write pipe cannot be opened
  USBIO_ERR_WRITE = -132,          // a chunk failed or went out short; an aborted asynchronous write
  USBIO_ERR_NOT_READY = -133,      // an asynchronous write stopped: printer not ready or status unreadable
  USBIO_ERR_BUSY = -135,           // print class: printer not ready before a write
  USBIO_ERR_MEMORY = -140,
  USBIO_ERR_NO_PROGRESS = -151,    // an asynchronous write made no progress within its time-out
  USBIO_ERR_READ = -160,           // a read failed with system error 2, 5 or 6
  USBIO_ERR_DEVICE_ID = -170,
  USBIO_ERR_STATUS = -172,
};

// The status byte of a printer that is selected and without error.
constexpr BYTE USBIO_STATUS_READY = 0x18;

struct UsbIoOpenBlock {
  const char* printer;  // may be null or empty: the settings of "Common"
  const char* port;
  DWORD access;         // 2 is refused
};

struct UsbIoTransferBlock {  // USBIO_WRITE, USBIO_READ
  void* data;
  DWORD length;
  DWORD* count;
  DWORD timeout;
};

struct UsbIoAsyncWriteBlock {
  HGLOBAL buffer;
  DWORD offset;
  DWORD length;
  DWORD timeout;
};

struct UsbIoAsyncQueryBlock {
  DWORD* finished;
  DWORD* transferred;
};

struct UsbIoDeviceIdBlock {
  void* buffer;
  DWORD size;
  DWORD* length;
  DWORD timeout;
};

struct UsbIoSoftResetBlock {
  DWORD value;
};

struct UsbIoStatusBlock {
  BYTE* status;
  DWORD timeout;
};

struct UsbIoDescriptorBlock {
  void* buffer;
  DWORD size;
  DWORD* length;
  DWORD timeout;
  DWORD which;  // 0 device descriptor, other the configuration descriptor
};

struct UsbIoExtendedBlock {
  DWORD sub;
  void* block;
};

struct UsbIoVendorBlock {
  const WORD* request;  // request, value, index, length
  DWORD requestLength;
  void* reply;
  DWORD replySize;
  DWORD* replyLength;
};

#if defined(__LP64__) || defined(_WIN64)
static_assert(sizeof(UsbIoOpenBlock) == 24 && sizeof(UsbIoTransferBlock) == 32 &&
                  offsetof(UsbIoTransferBlock, count) == 16 && offsetof(UsbIoTransferBlock, timeout) == 24,
              "USB_IO_IF blocks (64-bit)");
static_assert(sizeof(UsbIoDescriptorBlock) == 32 && offsetof(UsbIoDescriptorBlock, which) == 28 &&
                  sizeof(UsbIoVendorBlock) == 40 && offsetof(UsbIoVendorBlock, replyLength) == 32,
              "USB_IO_IF blocks (64-bit)");
#else
static_assert(sizeof(UsbIoOpenBlock) == 12 && sizeof(UsbIoTransferBlock) == 16 &&
                  sizeof(UsbIoDescriptorBlock) == 20 && sizeof(UsbIoVendorBlock) == 20,
              "USB_IO_IF blocks (32-bit)");
#endif

typedef int32_t(WINAPI* USB_IO_IF_PROC)(DWORD command, UINT_PTR handle, void* block);
