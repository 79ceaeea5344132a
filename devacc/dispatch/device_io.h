// ZRDVA035's entry point DeviceIO_IF: command codes, transport kinds and the records it shares
// with its callers. A handle record is one movable global block: the 56-byte header, the printer
// and port names, then the transport area of the handle's kind. DEVIO_GET_HANDLE_COPY and
// DEVIO_SET_SETTINGS expose the record byte for byte, so its layout is pinned below.
//
// Kept on purpose: an explicit transport kind the dispatcher does not know opens nothing, returns
// 0 and leaves 0 in the caller's handle slot; every later command on that zero handle gives -103.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

// Commands.
#define DEVIO_OPEN 1
#define DEVIO_CLOSE 2
#define DEVIO_ALLOC_BUFFER 3
#define DEVIO_REALLOC_BUFFER 4
#define DEVIO_FREE_BUFFER 5
#define DEVIO_PUT_BUFFER 6
#define DEVIO_GET_BUFFER 7
#define DEVIO_WRITE 8
#define DEVIO_READ 9
#define DEVIO_ASYNC_WRITE 10
#define DEVIO_ASYNC_QUERY 11
#define DEVIO_GET_MODE 12
#define DEVIO_GET_DEVICE_ID 13
#define DEVIO_RESET 14
#define DEVIO_GET_STATUS 15
#define DEVIO_GET_PRINTER_STATE 16
#define DEVIO_SET_VALUE 17
#define DEVIO_PARALLEL_CONTROL 18
#define DEVIO_SET_SETTINGS 19
#define DEVIO_GET_HANDLE_COPY 20
#define DEVIO_EXTENDED 30000

// Transport kinds.
#define DEVKIND_NONE 0  // what an unknown explicit kind resolves to: nothing is opened
#define DEVKIND_AUTO 1
#define DEVKIND_PARALLEL 2
#define DEVKIND_USB 3
#define DEVKIND_MFP 4
#define DEVKIND_USB_MFP 5
#define DEVKIND_MFP_6 6
#define DEVKIND_MFP_7 7
#define DEVKIND_MFP_8 8
#define DEVKIND_MFP_9 9
#define DEVKIND_MFP_10 10
#define DEVKIND_USB_TO_PARALLEL 100
#define DEVKIND_SNMP 101
#define DEVKIND_DEFAULT 1000

// Results.
#define DEVIO_E_ARGUMENT (-101)
#define DEVIO_E_PORT_NAME (-102)
#define DEVIO_E_HANDLE (-103)
#define DEVIO_E_LIBRARY (-120)
#define DEVIO_E_OPEN_REFUSED (-130)
#define DEVIO_E_PORT_BUSY (-131)
#define DEVIO_E_BUFFER (-104)
#define DEVIO_E_WRITE (-132)
#define DEVIO_E_MEMORY (-140)
#define DEVIO_E_BUFFER_LOCKED (-141)
#define DEVIO_E_ASYNC_REFUSED (-142)
#define DEVIO_E_TRANSFER (-150)
#define DEVIO_E_ASYNC_SHORT (-151)
#define DEVIO_E_READ (-160)
#define DEVIO_E_STATUS (-180)

// The eight transfer settings of a port, in their registry order.
struct PortTransferSettings {
  DWORD transferMode;          // low byte: the port mode; upper bits go to the transport unchanged
  DWORD jobTimeOut;            // ms
  DWORD busyTimeOut;           // ms
  DWORD busyConnectCheckTimeOut;  // ms
  DWORD receiveBlockSize;      // bytes
  DWORD ustatusTimeOut;        // ms
  DWORD goWaitBlockSize;
  DWORD transferRate;
};
static_assert(sizeof(PortTransferSettings) == 32, "PortTransferSettings is eight u32");

// The optional settings block of DEVIO_OPEN; its first u32 is one of these lengths.
#define DEVIO_OPEN_SETTINGS_FUNCTION 16
#define DEVIO_OPEN_SETTINGS_TRANSFER 36
#define DEVIO_OPEN_SETTINGS_FULL 48

#pragma pack(push, 4)
struct DeviceIoOpenSettingsFunction {  // length 16
  DWORD length;
  DWORD functionCode;
  const char* language;
};
struct DeviceIoOpenSettingsTransfer {  // length 36
  DWORD length;
  PortTransferSettings settings;
};
struct DeviceIoOpenSettingsFull {  // length 48
  DWORD length;
  DWORD functionCode;
  const char* language;
  PortTransferSettings settings;
};
#pragma pack(pop)

struct DeviceIoOpenBlock {
  const char* printer;     // may be null or empty
  const char* port;        // may be null: the printer's "Port" value
  UINT_PTR* handleSlot;
  const void* settings;    // a DeviceIoOpenSettings* block, or null
  void* defaultContext;    // passed to the default transport
  void** copy;             // these three together ask for a handle copy
  DWORD* copyNameAreaLength;
  DWORD* copyTransportAreaSize;
};

// The record's fixed header; the names start at kDeviceAccessHeaderSize.
constexpr DWORD kDeviceAccessHeaderSize = 56;
struct DeviceAccessHeader {
  DWORD nameAreaLength;  // header + both names with their zeros; where the transport area starts
  DWORD kind;
  HMODULE module;        // empty for DEVKIND_USB, whose library stays loaded
  void* entry;
  DWORD transportAreaSize;
  BYTE reserved[kDeviceAccessHeaderSize - 3 * sizeof(DWORD) - 2 * sizeof(void*)];
};
static_assert(sizeof(DeviceAccessHeader) == kDeviceAccessHeaderSize, "the handle header is 56 bytes");
static_assert(offsetof(DeviceAccessHeader, nameAreaLength) == 0 && offsetof(DeviceAccessHeader, kind) == 4 &&
                  offsetof(DeviceAccessHeader, module) == 8,
              "handle header fields");

// Transport areas, by kind. They follow the names and so sit unaligned: read and write them by copy.
#pragma pack(push, 4)
struct ParallelArea {
  UINT_PTR handle;
  INT32 portNumber;
  DWORD transportBuffers;
  PortTransferSettings settings;
};
struct UsbArea {  // also the USB-to-parallel kind
  UINT_PTR handle;
  INT32 portNumber;
  DWORD open;
  BYTE reserved[12];
};
struct MfpArea {
  UINT_PTR handle;
  DWORD transportWord;
  DWORD transportBuffers;
  PortTransferSettings settings;
  BYTE reserved[12];
};
struct UsbMfpArea {
  UINT_PTR handle;
  BYTE reserved[12];
};
struct SnmpArea {
  UINT_PTR handle;
  BYTE reserved[128];
  DWORD lastValue;  // the 34th 32-bit word
  BYTE reserved2[24];
};
struct DefaultArea {
  UINT_PTR handle;
};
#pragma pack(pop)

#if defined(__LP64__) || defined(_WIN64)
static_assert(offsetof(DeviceAccessHeader, entry) == 16 && offsetof(DeviceAccessHeader, transportAreaSize) == 24,
              "handle header fields (64-bit)");
static_assert(sizeof(ParallelArea) == 48 && sizeof(UsbArea) == 28 && sizeof(MfpArea) == 60 &&
                  sizeof(UsbMfpArea) == 20 && sizeof(SnmpArea) == 164 && sizeof(DefaultArea) == 8,
              "transport areas (64-bit)");
static_assert(offsetof(SnmpArea, lastValue) == 34 * 4, "the SNMP value is the 34th word after the 8-byte handle");
static_assert(sizeof(DeviceIoOpenSettingsFunction) == DEVIO_OPEN_SETTINGS_FUNCTION &&
                  sizeof(DeviceIoOpenSettingsFull) == DEVIO_OPEN_SETTINGS_FULL,
              "open settings blocks (64-bit)");
#else
static_assert(offsetof(DeviceAccessHeader, entry) == 12 && offsetof(DeviceAccessHeader, transportAreaSize) == 16,
              "handle header fields (32-bit)");
static_assert(sizeof(ParallelArea) == 44 && sizeof(UsbArea) == 24 && sizeof(MfpArea) == 56 &&
                  sizeof(UsbMfpArea) == 16 && sizeof(SnmpArea) == 160 && sizeof(DefaultArea) == 4,
              "transport areas (32-bit)");
static_assert(offsetof(SnmpArea, lastValue) == 33 * 4, "the SNMP value is the 34th word");
#endif
static_assert(sizeof(DeviceIoOpenSettingsTransfer) == DEVIO_OPEN_SETTINGS_TRANSFER, "open settings block");

// Parameter blocks of the commands on an open handle. A transfer buffer is a movable global block
// the caller owns, or, on a parallel port whose transport allocates the buffers, the 32-bit
// identifier the transport left in the slot.
struct DeviceIoBufferBlock {  // DEVIO_ALLOC_BUFFER, DEVIO_REALLOC_BUFFER
  HGLOBAL* slot;
  DWORD bytes;
  DWORD* size;  // receives the size given
};
struct DeviceIoFreeBlock {  // DEVIO_FREE_BUFFER
  HGLOBAL* slot;
  DWORD* giveBack;  // may be null: bytes to give back instead of freeing; receives the new size
};
struct DeviceIoPutBlock {  // DEVIO_PUT_BUFFER
  HGLOBAL buffer;
  DWORD offset;
  const void* source;  // may be null: only commit the transport's buffer
  DWORD length;
  DWORD* count;
  DWORD flag;
};
struct DeviceIoGetBlock {  // DEVIO_GET_BUFFER
  HGLOBAL buffer;
  DWORD offset;
  void* destination;
  DWORD length;
  DWORD* count;
};
// DEVIO_WRITE, DEVIO_READ. A parallel write whose time-out runs out between chunks ends with 0
// and the count of what went out so far: a caller checks the count, not only the result.
struct DeviceIoTransferBlock {
  void* data;
  DWORD length;
  DWORD* count;
  DWORD timeout;
};
struct DeviceIoAsyncWriteBlock {  // DEVIO_ASYNC_WRITE
  HGLOBAL buffer;
  DWORD offset;
  DWORD length;
  DWORD parallelTimeout;
  DWORD timeout;  // every other transport's
};
struct DeviceIoAsyncQueryBlock {  // DEVIO_ASYNC_QUERY
  HGLOBAL buffer;
  DWORD* finished;
  DWORD expected;
  DWORD* transferred;
};
struct DeviceIoModeBlock {  // DEVIO_GET_MODE
  INT32* mode;
};
struct DeviceIoDeviceIdBlock {  // DEVIO_GET_DEVICE_ID
  void* buffer;
  DWORD size;
  DWORD* length;
  DWORD timeout;
};
struct DeviceIoValueBlock {  // DEVIO_RESET, DEVIO_SET_VALUE
  DWORD value;
};
struct DeviceIoStatusBlock {  // DEVIO_GET_STATUS
  BYTE* status;
};
struct DeviceIoPrinterStateBlock {  // DEVIO_GET_PRINTER_STATE
  const BYTE* status;
  DWORD* state;
  DWORD flags;
  BYTE* computed;
};
struct DeviceIoSetSettingsBlock {  // DEVIO_SET_SETTINGS
  const void* image;
  INT32 marker;  // must be negative
  DWORD checkOnly;
};
struct DeviceIoHandleCopyBlock {  // DEVIO_GET_HANDLE_COPY
  void** copy;
  DWORD* nameAreaLength;
  DWORD* transportAreaSize;
};

#if defined(__LP64__) || defined(_WIN64)
static_assert(sizeof(DeviceIoOpenBlock) == 64 && sizeof(DeviceIoPutBlock) == 48 &&
                  offsetof(DeviceIoPutBlock, count) == 32 && sizeof(DeviceIoAsyncWriteBlock) == 24 &&
                  sizeof(DeviceIoAsyncQueryBlock) == 32 && offsetof(DeviceIoPrinterStateBlock, computed) == 24,
              "DeviceIO_IF blocks (64-bit)");
#else
static_assert(sizeof(DeviceIoOpenBlock) == 32 && sizeof(DeviceIoPutBlock) == 24 &&
                  sizeof(DeviceIoAsyncWriteBlock) == 20 && sizeof(DeviceIoAsyncQueryBlock) == 16,
              "DeviceIO_IF blocks (32-bit)");
#endif

typedef int32_t(WINAPI* DeviceIO_IF_PROC)(DWORD command, UINT_PTR handle, void* block);
