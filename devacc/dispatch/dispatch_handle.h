// The dispatcher's handle record: made for an open, copied out for the caller and its transfer
// settings replaced from a copy.
#pragma once
#include "device_io.h"

namespace zrkv_devacc {

// The first digit 1 to 9 in a port name minus '0', or -1 when there is none.
INT32 PortNumberFromName(const char* port);

// The transport-area size of a kind; 0 for a kind without one.
DWORD TransportAreaSize(DWORD kind);

// A new movable, zero-filled record for the kind with the header and both names filled in (an
// empty or missing printer name is one zero byte). 0 or -140; *record is untouched on failure.
int32_t AllocateHandleRecord(DWORD kind, const char* printer, const char* port, HGLOBAL* record);

// The record's header, read by copy; false when the record cannot be locked.
bool ReadHeader(HGLOBAL record, DeviceAccessHeader* header);

// DEVIO_GET_HANDLE_COPY: a new locked block holding the whole record. 0, -101 or -140.
int32_t DeviceIoGetHandleCopy(HGLOBAL record, void** copy, DWORD* nameAreaLength, DWORD* transportAreaSize);

// DEVIO_SET_SETTINGS on a parallel handle. Only the image's transfer settings and buffers flag
// are taken: the live transport handle and port number stay, so a stale or edited image cannot
// hand a dead or forged handle to the transport. 0 or -101.
int32_t DeviceIoSetSettings(HGLOBAL record, const void* image, INT32 marker, DWORD checkOnly);

// The parallel transport's entry (it takes the port number between the handle and the block).
typedef int32_t(WINAPI* PARALLEL_IO_IF_PROC)(DWORD command, UINT_PTR handle, INT32 portNumber, void* block);

}  // namespace zrkv_devacc
