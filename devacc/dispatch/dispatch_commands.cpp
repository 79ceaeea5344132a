// The commands on an open handle: which transport command each one sends, with which block, how
// it loops and how the transport's codes become the dispatcher's.
#include <usb_io.h>

#include <atomic>
#include <cstring>

#include "dispatch_module.h"
#include "dispatch_rules.h"

namespace zrkv_devacc {
namespace {

// The status cache of the USB handles: while an asynchronous write runs the status byte comes
// from here rather than from the busy device.
std::atomic<BYTE> g_usbStatusLive{0};
// One pair serves all USB handles of the process, not one pair per handle. GetStatus asks the
// device only while g_usbStatusLive is nonzero; AsyncWrite clears it and AsyncQuery sets it from
// the finished flag.
std::atomic<BYTE> g_usbStatusByte{0};

constexpr DWORD kPage = 4096;

bool IsMfp(DWORD kind) { return IsMultifunctionKind(kind); }
// The kinds that keep the caller's buffers in global memory (and have no other case).
bool InRange3To10Or100Or1000(DWORD kind) {
  return (kind >= DEVKIND_USB && kind <= DEVKIND_MFP_10) || kind == DEVKIND_USB_TO_PARALLEL ||
         kind == DEVKIND_DEFAULT;
}

// When this is true, a caller's HGLOBAL is really an identifier of the transport. The buffer
// commands must test it before they pass the value to GlobalLock, GlobalSize or any other global
// memory function.
bool TransportBuffers(const LockedRecord& r) {
  return r.kind() == DEVKIND_PARALLEL && r.Read<ParallelArea>().transportBuffers != 0;
}

DWORD BufferId(HGLOBAL buffer) { return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(buffer)); }

// Rounds up, so 5000 bytes become 2 pages and PagedSize reports 8192. The sum is made in 64 bits
// because adding 4095 to a size near 4 GB would wrap in a DWORD.
DWORD Pages(DWORD bytes) { return static_cast<DWORD>((uint64_t{bytes} + kPage - 1) / kPage); }
DWORD PagedSize(DWORD pages) {
  const uint64_t size = uint64_t{pages} * kPage;
  // A request of 0xFFFFF001 bytes takes 0x100000 pages, which is exactly 4 GB and one more than a
  // DWORD holds, so the reported size stops at 0xFFFFFFFF.
  return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(size);
}

// Parallel transfer failures.
int32_t MapTransfer(int32_t code) {
  // Codes are translated for the parallel transport only; the other kinds' results go back to the
  // caller as they come. The same number can map differently by command: -14 is a locked buffer in
  // MapBuffer but a transfer error in AsyncWrite.
  switch (code) {
    case -7: return DEVIO_E_TRANSFER;
    case -19: return DEVIO_E_WRITE;
    case -9: return DEVIO_E_READ;
    default: return DEVIO_E_ARGUMENT;
  }
}
int32_t MapBuffer(int32_t code) { return code == -14 ? DEVIO_E_BUFFER_LOCKED : DEVIO_E_BUFFER; }
int32_t MapSeven(int32_t code) { return code == -7 ? DEVIO_E_TRANSFER : DEVIO_E_ARGUMENT; }

// Moveable blocks keep a lock count. A nonzero count here usually means that an asynchronous
// parallel write still holds the buffer, since AsyncWrite leaves it locked until AsyncQuery sees
// the end.
bool Locked(HGLOBAL buffer) { return (GlobalFlags(buffer) & GMEM_LOCKCOUNT) != 0; }
// offset + length inside the block: nothing is copied past a caller's buffer.
bool Fits(HGLOBAL buffer, DWORD offset, DWORD length) {
  // In 32 bits, offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 and pass; in 64 bits it is
  // 0x100000010 and fails. GlobalSize gives 0 for an invalid handle, so a nonzero length is
  // refused there too.
  return uint64_t{offset} + length <= GlobalSize(buffer);
}

// Transport blocks.
struct AllocatePages {
  DWORD pages;
  HGLOBAL* slot;
};
struct IdPages {
  DWORD id;
  DWORD pages;
};
struct IdOnly {
  DWORD id;
};
struct IdCopy {
  DWORD id;
  const void* data;
  DWORD length;
  DWORD* count;
};
struct IdCommit {
  DWORD id;
  DWORD offset;
  DWORD flag;
};
struct ParallelAsync {
  DWORD id;
  const void* at;  // the address, or the offset in a transport buffer
  DWORD length;
};
// Transport command 13 moves data both ways with this one block: ParallelWrite fills the first
// three fields and ParallelRead the last three, leaving the other half null and zero.
struct WriteRead {
  const void* write;
  DWORD writeLength;
  DWORD* written;
  void* read;
  DWORD readLength;
  DWORD* readCount;
};
struct PointerBlock {
  void* pointer;
};
struct BufferSizeLength {
  void* buffer;
  DWORD size;
  DWORD* length;
};
struct MfpWrite {
  void* data;
  DWORD length;
  DWORD* count;
  DWORD unit;
  DWORD timeout;
  DWORD flags;
};
struct MfpAsyncWrite {
  HGLOBAL buffer;
  DWORD offset;
  DWORD length;
  DWORD unit;
  DWORD timeout;
  DWORD flags;
  PortTransferSettings* settings;
};
struct PlainTransfer {
  void* data;
  DWORD length;
  DWORD* count;
};

constexpr DWORD kMfpUnit = 1024;
DWORD MfpFlags(DWORD kind) { return kind == DEVKIND_MFP ? 0x20001 : 0; }

int32_t AllocBuffer(LockedRecord& r, DeviceIoBufferBlock* b, bool resize) {
  if (b == nullptr || b->slot == nullptr || b->bytes == 0) return DEVIO_E_ARGUMENT;
  if (r.kind() == DEVKIND_SNMP) return 0;
  // A kind without caller buffers succeeds without doing anything: neither the slot nor the size
  // is written, so a result of 0 alone does not prove that a buffer exists.
  if (r.kind() != DEVKIND_PARALLEL && !InRange3To10Or100Or1000(r.kind())) return 0;
  if (resize && *b->slot == nullptr) return DEVIO_E_BUFFER;
  if (TransportBuffers(r)) {
    const DWORD pages = Pages(b->bytes);
    int32_t result;
    if (resize) {
      IdPages block{BufferId(*b->slot), pages};
      result = r.Call(9, &block);
    } else {
      AllocatePages block{pages, b->slot};
      result = r.Call(5, &block);
    }
    if (result != 0) return DEVIO_E_MEMORY;
    if (b->size) *b->size = PagedSize(pages);
    return 0;
  }
  // The result goes into a local first: when GlobalReAlloc fails the old block is still valid, and
  // the caller's slot must keep pointing to it. Growth is zero-filled, as a new block is.
  HGLOBAL block = resize ? GlobalReAlloc(*b->slot, b->bytes, GMEM_MOVEABLE | GMEM_ZEROINIT)
                         : GlobalAlloc(GHND, b->bytes);
  if (block == nullptr) return DEVIO_E_MEMORY;
  *b->slot = block;
  if (b->size) *b->size = b->bytes;
  return 0;
}

int32_t FreeBuffer(LockedRecord& r, DeviceIoFreeBlock* b) {
  if (b == nullptr || b->slot == nullptr || *b->slot == nullptr) return DEVIO_E_BUFFER;
  if (r.kind() == DEVKIND_SNMP) return 0;
  if (r.kind() != DEVKIND_PARALLEL && !InRange3To10Or100Or1000(r.kind())) return 0;
  if (TransportBuffers(r)) {
    IdOnly block{BufferId(*b->slot)};
    const int32_t result = r.Call(10, &block);
    return result == 0 ? 0 : MapBuffer(result);
  }
  const SIZE_T size = GlobalSize(*b->slot);
  // With a 4096-byte block, giving back 1024 shrinks it to 3072 and reports the new size through
  // the same field. Giving back 0 or exactly 4096 frees the whole block below, and more than 4096
  // is an error.
  if (b->giveBack != nullptr && *b->giveBack != 0 && *b->giveBack != size) {
    if (size < *b->giveBack) return DEVIO_E_BUFFER;
    HGLOBAL shrunk = GlobalReAlloc(*b->slot, size - *b->giveBack, GMEM_MOVEABLE);
    if (shrunk == nullptr) return DEVIO_E_MEMORY;
    *b->slot = shrunk;
    *b->giveBack = static_cast<DWORD>(GlobalSize(shrunk));
    return 0;
  }
  return GlobalFree(*b->slot) == nullptr ? 0 : DEVIO_E_BUFFER_LOCKED;
}

int32_t PutBuffer(LockedRecord& r, DeviceIoPutBlock* b) {
  if (b == nullptr) return DEVIO_E_ARGUMENT;
  if (b->source != nullptr && b->count == nullptr) return DEVIO_E_ARGUMENT;
  if (b->buffer == nullptr) return DEVIO_E_BUFFER;
  if (b->count) *b->count = 0;
  if (r.kind() == DEVKIND_SNMP) return 0;
  if (r.kind() != DEVKIND_PARALLEL && !InRange3To10Or100Or1000(r.kind())) return 0;
  if (TransportBuffers(r)) {
    const DWORD id = BufferId(b->buffer);
    if (b->source != nullptr) {
      IdCopy put{id, b->source, b->length, b->count};
      const int32_t result = r.Call(6, &put);
      if (result == 0) return 0;
      // A failed copy is followed by a commit with flag 0. The call still reports a failure: the
      // commit's own code if that fails as well, otherwise the copy's.
      IdCommit commit{id, b->offset, 0};
      const int32_t committed = r.Call(8, &commit);
      return committed != 0 ? MapBuffer(committed) : MapBuffer(result);
    }
    IdCommit commit{id, b->offset, b->flag};
    const int32_t result = r.Call(8, &commit);
    return result == 0 ? 0 : MapBuffer(result);
  }
  // Committing has a meaning only for transport buffers, so a null source is a successful no-op
  // for global memory. Past this line the source is set, and the check at the top guarantees a
  // count pointer too.
  if (b->source == nullptr) return 0;
  if (Locked(b->buffer)) return DEVIO_E_BUFFER_LOCKED;
  if (!Fits(b->buffer, b->offset, b->length)) return DEVIO_E_ARGUMENT;
  BYTE* bytes = static_cast<BYTE*>(GlobalLock(b->buffer));
  if (bytes == nullptr) return DEVIO_E_BUFFER;
  std::memcpy(bytes + b->offset, b->source, b->length);
  GlobalUnlock(b->buffer);
  *b->count = b->length;
  return 0;
}

int32_t GetBuffer(LockedRecord& r, DeviceIoGetBlock* b) {
  if (b == nullptr || b->destination == nullptr || b->count == nullptr) return DEVIO_E_ARGUMENT;
  if (b->buffer == nullptr) return DEVIO_E_BUFFER;
  *b->count = 0;
  if (r.kind() == DEVKIND_SNMP) return 0;
  if (r.kind() != DEVKIND_PARALLEL && !InRange3To10Or100Or1000(r.kind())) return 0;
  if (TransportBuffers(r)) {
    IdCopy get{BufferId(b->buffer), b->destination, b->length, b->count};
    const int32_t result = r.Call(7, &get);
    return result == 0 ? 0 : MapBuffer(result);
  }
  if (Locked(b->buffer)) return DEVIO_E_BUFFER_LOCKED;
  if (!Fits(b->buffer, b->offset, b->length)) return DEVIO_E_ARGUMENT;
  const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(b->buffer));
  if (bytes == nullptr) return DEVIO_E_BUFFER;
  std::memcpy(b->destination, bytes + b->offset, b->length);
  GlobalUnlock(b->buffer);
  *b->count = b->length;
  return 0;
}

// Sends what is left until all of it is out, the transport fails or the time runs out. Of 1000
// bytes with 600 accepted first, the count becomes 600 and the next call offers the other 400. On
// an error the count still holds what was sent before it, because Write zeroes it and this loop
// only adds.
int32_t ParallelWrite(LockedRecord& r, DeviceIoTransferBlock* b) {
  const BYTE* data = static_cast<const BYTE*>(b->data);
  DWORD remaining = b->length;
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD chunk = 0;
    WriteRead block{data, remaining, &chunk, nullptr, 0, nullptr};
    const int32_t result = r.Call(13, &block);
    // Without this limit, the unsigned remaining would wrap to a huge value below and the data
    // pointer would run past the caller's buffer.
    if (chunk > remaining) chunk = remaining;  // a transport that claims more than it was given
    *b->count += chunk;
    if (result != 0) return MapTransfer(result);
    data += chunk;
    remaining -= chunk;
    // The unsigned difference stays right when GetTickCount wraps to 0. The time is checked after
    // a chunk, so even a time-out of 0 makes one attempt.
    if (remaining == 0 || GetTickCount() - start > b->timeout) return 0;
  }
}

// Returns with the first data that arrives and does not wait to fill the buffer. When the time-out
// passes with nothing read the result is 0 and the count stays 0, so the caller must look at the
// count. A time-out of 0 polls once.
int32_t ParallelRead(LockedRecord& r, DeviceIoTransferBlock* b) {
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD count = 0;
    WriteRead block{nullptr, 0, nullptr, b->data, b->length, &count};
    const int32_t result = r.Call(13, &block);
    if (result != 0) return MapTransfer(result);
    if (count != 0) {
      *b->count = count > b->length ? b->length : count;
      return 0;
    }
    if (GetTickCount() - start >= b->timeout) return 0;
  }
}

// Chooses the block layout and command number by kind, since the transports do not share one write
// command. A kind with no branch here, such as SNMP, returns 0 with a count of 0.
int32_t Write(LockedRecord& r, DeviceIoTransferBlock* b) {
  if (b == nullptr || b->data == nullptr || b->count == nullptr || b->length == 0) return DEVIO_E_ARGUMENT;
  *b->count = 0;
  const DWORD kind = r.kind();
  if (kind == DEVKIND_PARALLEL) return ParallelWrite(r, b);
  if (kind == DEVKIND_USB || kind == DEVKIND_DEFAULT) {
    UsbIoTransferBlock block{b->data, b->length, b->count, b->timeout};
    return r.Call(USBIO_WRITE, &block);
  }
  if (IsMfp(kind)) {
    MfpWrite block{b->data, b->length, b->count, kMfpUnit, b->timeout, MfpFlags(kind)};
    return r.Call(3, &block);
  }
  if (kind == DEVKIND_USB_TO_PARALLEL) {
    PlainTransfer block{b->data, b->length, b->count};
    return r.Call(3, &block);
  }
  return 0;
}

int32_t Read(LockedRecord& r, DeviceIoTransferBlock* b) {
  if (b == nullptr || b->data == nullptr || b->count == nullptr || b->length == 0) return DEVIO_E_ARGUMENT;
  *b->count = 0;
  const DWORD kind = r.kind();
  if (kind == DEVKIND_PARALLEL) return ParallelRead(r, b);
  if (kind == DEVKIND_USB || kind == DEVKIND_DEFAULT || IsMfp(kind)) {
    UsbIoTransferBlock block{b->data, b->length, b->count, b->timeout};
    return r.Call(USBIO_READ, &block);
  }
  if (kind == DEVKIND_USB_TO_PARALLEL) {
    PlainTransfer block{b->data, b->length, b->count};
    return r.Call(4, &block);
  }
  if (kind == DEVKIND_SNMP) {
    if (r.transportHandle() == 0) return DEVIO_E_HANDLE;
    if (b->length < 4) return DEVIO_E_ARGUMENT;
    // Command 2 delivers the value as its return value, not as a result code. The value is kept in
    // the record's area as well as copied out, which is why at least 4 bytes are required of the
    // caller.
    const DWORD value = static_cast<DWORD>(r.Call(2, nullptr));
    SnmpArea area = r.Read<SnmpArea>();
    area.lastValue = value;
    r.Write(area);
    std::memcpy(b->data, &value, sizeof value);
    *b->count = sizeof value;
  }
  return 0;
}

int32_t AsyncWrite(LockedRecord& r, DeviceIoAsyncWriteBlock* b) {
  if (b == nullptr || b->length == 0) return DEVIO_E_ARGUMENT;
  if (b->buffer == nullptr) return DEVIO_E_BUFFER;
  const DWORD kind = r.kind();
  if (kind == DEVKIND_PARALLEL) {
    const bool transportBuffers = TransportBuffers(r);
    // In a transport buffer the handle is only an identifier, so its size cannot be checked here
    // and the offset is passed on in place of an address.
    if (!transportBuffers && !Fits(b->buffer, b->offset, b->length)) return DEVIO_E_ARGUMENT;
    DWORD adjust = 0;
    const bool known = ReadTransferSpeedAdjust(r.printer(), &adjust);
    ParallelArea area = r.Read<ParallelArea>();
    // For an asynchronous write the transferRate field carries the time-out worked out from the
    // caller's value and the printer's speed adjustment. It is written to the record before
    // command 21 and has to be in place before command 12 starts the transfer.
    area.settings.transferRate = AsyncWriteTimeOut(b->parallelTimeout, known, adjust);
    r.Write(area);
    PointerBlock settings{r.settings()};
    r.Call(21, &settings);  // the transport takes the new time-out; its answer changes nothing here
    int32_t result;
    if (transportBuffers) {
      ParallelAsync block{BufferId(b->buffer), reinterpret_cast<const void*>(UINT_PTR{b->offset}), b->length};
      result = r.Call(12, &block);
    } else {
      BYTE* bytes = static_cast<BYTE*>(GlobalLock(b->buffer));
      if (bytes == nullptr) return DEVIO_E_BUFFER;
      // The buffer stays locked until a query reports the write finished.
      ParallelAsync block{0, bytes + b->offset, b->length};
      result = r.Call(12, &block);
      // No write is running after a refusal, so no query would ever release this lock.
      if (result != 0) GlobalUnlock(b->buffer);
    }
    if (result == 0) return 0;
    if (result == -7 || result == -14) return DEVIO_E_TRANSFER;
    if (result == -4 || result == -15) return DEVIO_E_ASYNC_REFUSED;
    return DEVIO_E_ARGUMENT;
  }
  if (IsMfp(kind)) {
    MfpAsyncWrite block{b->buffer, b->offset, b->length, kMfpUnit, b->timeout, MfpFlags(kind), r.settings()};
    return r.Call(5, &block);
  }
  if (kind == DEVKIND_USB || kind == DEVKIND_USB_TO_PARALLEL || kind == DEVKIND_DEFAULT) {
    UsbIoAsyncWriteBlock block{b->buffer, b->offset, b->length, b->timeout};
    const int32_t result = r.Call(USBIO_ASYNC_WRITE, &block);
    // From here on GetStatus answers from the cached byte, until AsyncQuery reports a nonzero
    // finished flag.
    if (result == 0 && kind == DEVKIND_USB) g_usbStatusLive = 0;
    return result;
  }
  return 0;
}

int32_t AsyncQuery(LockedRecord& r, DeviceIoAsyncQueryBlock* b) {
  if (b == nullptr || b->finished == nullptr || b->transferred == nullptr) return DEVIO_E_ARGUMENT;
  const DWORD kind = r.kind();
  if (kind == DEVKIND_PARALLEL) {
    UsbIoAsyncQueryBlock block{b->finished, b->transferred};
    if (r.Call(4, &block) != 0) return DEVIO_E_ARGUMENT;
    if (*b->finished == 0) return 0;
    // Undoes the lock AsyncWrite left on the buffer. The Locked test keeps a repeated query on a
    // finished write from unlocking again. The caller must pass the same buffer it wrote from;
    // with a null one the lock remains.
    if (!TransportBuffers(r) && b->buffer != nullptr && Locked(b->buffer)) GlobalUnlock(b->buffer);
    // The write is over in both cases; the short result only says that the transferred count
    // differs from what the caller expected.
    return *b->transferred != b->expected ? DEVIO_E_ASYNC_SHORT : 0;
  }
  if (kind == DEVKIND_USB || IsMfp(kind) || kind == DEVKIND_USB_TO_PARALLEL || kind == DEVKIND_DEFAULT) {
    UsbIoAsyncQueryBlock block{b->finished, b->transferred};
    const int32_t result = r.Call(USBIO_ASYNC_QUERY, &block);
    if (kind == DEVKIND_USB) g_usbStatusLive = static_cast<BYTE>(*b->finished);
    return result;
  }
  return 0;
}

int32_t GetMode(LockedRecord& r, DeviceIoModeBlock* b) {
  if (b == nullptr || b->mode == nullptr) return DEVIO_E_ARGUMENT;
  const DWORD kind = r.kind();
  if (kind == DEVKIND_PARALLEL) {
    PointerBlock block{b->mode};
    const int32_t result = r.Call(20, &block);
    return result == 0 ? 0 : MapSeven(result);
  }
  if (kind == DEVKIND_USB) {
    *b->mode = r.Read<UsbArea>().open == 1 ? 1 : 2;
    return 0;
  }
  if (IsMfp(kind) || kind == DEVKIND_DEFAULT) {
    *b->mode = 1;
    return 0;
  }
  if (kind == DEVKIND_USB_TO_PARALLEL) {
    PointerBlock block{b->mode};
    return r.Call(7, &block);
  }
  return 0;
}

constexpr char kSnmpDeviceId[] = "CMD:SNMP;MDL:SNMP;";
constexpr DWORD kSnmpDeviceIdLength = sizeof kSnmpDeviceId - 1;

// Asks until an identifier arrives, the transport fails or the time-out ends. Lengths 0 and 1 both
// count as no identifier yet. Running out of time is not an error: the result is 0 with the length
// left at 0.
int32_t GetDeviceId(LockedRecord& r, DeviceIoDeviceIdBlock* b) {
  if (b == nullptr || b->buffer == nullptr || b->size == 0 || b->length == nullptr) return DEVIO_E_ARGUMENT;
  *b->length = 0;
  const DWORD kind = r.kind();
  const bool known = kind == DEVKIND_PARALLEL || kind == DEVKIND_USB || IsMfp(kind) || kind == DEVKIND_DEFAULT ||
                     kind == DEVKIND_USB_TO_PARALLEL || kind == DEVKIND_SNMP;
  if (!known) return 0;
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD length = 0;
    int32_t result = 0;
    if (kind == DEVKIND_PARALLEL) {
      BufferSizeLength block{b->buffer, b->size, &length};
      result = r.Call(16, &block);
      if (result != 0) result = MapSeven(result);
    } else if (kind == DEVKIND_SNMP) {
      // The constant is 18 characters long and is copied without a terminator, so a caller must
      // use the returned length and not treat the buffer as a C string.
      if (b->size < kSnmpDeviceIdLength) return DEVIO_E_ARGUMENT;
      std::memcpy(b->buffer, kSnmpDeviceId, kSnmpDeviceIdLength);
      length = kSnmpDeviceIdLength;
    } else {
      UsbIoDeviceIdBlock block{b->buffer, b->size, &length, b->timeout};
      result = r.Call(kind == DEVKIND_USB_TO_PARALLEL ? 8u : DWORD{USBIO_GET_DEVICE_ID}, &block);
    }
    if (result != 0) return result;
    if (length != 0 && length != 1) {
      *b->length = length > b->size ? b->size : length;  // never more than the buffer holds
      return 0;
    }
    if (b->timeout == 0) return 0;
    // The pause comes before the time check, so the wait can exceed the time-out. With 1200 ms and
    // pauses of 500, attempts fall at about 0, 500 and 1000, and the call gives up at about 1500.
    Sleep(kind == DEVKIND_USB_TO_PARALLEL ? 2000 : 500);
    if (GetTickCount() - start >= b->timeout) return 0;
  }
}

int32_t Reset(LockedRecord& r, DeviceIoValueBlock* b) {
  if (b == nullptr) return DEVIO_E_ARGUMENT;
  const DWORD kind = r.kind();
  if (kind == DEVKIND_PARALLEL) {
    const DWORD start = GetTickCount();
    // The reset is sent at least once and then repeated without a pause until the given
    // milliseconds have passed; a value of 0 sends it just once. The first failure ends the loop.
    do {
      if (r.Call(15, nullptr) != 0) return DEVIO_E_ARGUMENT;
    } while (b->value != 0 && GetTickCount() - start < b->value);
    return 0;
  }
  if (kind == DEVKIND_USB) {
    // The caller's value is not used for USB; the reset block holds a fixed 100.
    UsbIoSoftResetBlock block{100};
    return r.Call(USBIO_SOFT_RESET, &block);
  }
  if (IsMfp(kind) || kind == DEVKIND_DEFAULT) return r.Call(11, nullptr);
  if (kind == DEVKIND_USB_TO_PARALLEL) {
    DeviceIoValueBlock block{b->value};
    return r.Call(9, &block);
  }
  return 0;
}

int32_t GetStatus(LockedRecord& r, DeviceIoStatusBlock* b) {
  if (b == nullptr || b->status == nullptr) return DEVIO_E_ARGUMENT;
  const DWORD kind = r.kind();
  if (kind == DEVKIND_PARALLEL) {
    PointerBlock block{b->status};
    const int32_t result = r.Call(14, &block);
    return result == 0 ? 0 : (result == -17 ? DEVIO_E_STATUS : DEVIO_E_ARGUMENT);
  }
  if (kind == DEVKIND_USB) {
    if (g_usbStatusLive == 0) {
      *b->status = g_usbStatusByte;
      return 0;
    }
    BYTE status = 0;
    UsbIoStatusBlock block{&status, 100};
    const int32_t result = r.Call(USBIO_GET_STATUS, &block);
    if (result != 0) return result;
    // The two top bits are forced on before the byte is cached, so live and cached answers look
    // alike: 0x18 from the device becomes 0xD8, the same byte ResetUsbStatusCache starts with.
    status |= 0xC0;
    g_usbStatusByte = status;
    *b->status = status;
    return 0;
  }
  if (IsMfp(kind) || kind == DEVKIND_DEFAULT || kind == DEVKIND_USB_TO_PARALLEL) {
    PointerBlock block{b->status};
    return r.Call(kind == DEVKIND_USB_TO_PARALLEL ? 10u : DWORD{USBIO_GET_STATUS}, &block);
  }
  return 0;
}

int32_t GetPrinterState(LockedRecord& r, DeviceIoPrinterStateBlock* b) {
  if (b == nullptr || b->status == nullptr || b->state == nullptr || b->computed == nullptr) return DEVIO_E_ARGUMENT;
  *b->state = 0x1000000;
  *b->computed = 0;
  // Both outputs already hold their defaults at this point, so every other kind succeeds with
  // state 0x1000000 and computed 0.
  if (r.kind() != DEVKIND_PARALLEL) return 0;
  if (r.header().entry == nullptr) return DEVIO_E_ARGUMENT;
  const PrinterState s = ParallelPrinterState(static_cast<BYTE>(r.transferMode()), b->flags, *b->status);
  if (s.refresh) {
    BYTE fresh = 0;
    PointerBlock block{&fresh};
    r.Call(14, &block);
    return 0;
  }
  *b->state = s.state;
  *b->computed = s.computed;
  return 0;
}

int32_t SetValue(LockedRecord& r, DeviceIoValueBlock* b) {
  if (b == nullptr || b->value == 0) return DEVIO_E_ARGUMENT;
  if (r.kind() == DEVKIND_PARALLEL) {
    DeviceIoValueBlock block{b->value};
    const int32_t result = r.Call(23, &block);
    if (result == 0) return 0;
    return result == -7 ? DEVIO_E_TRANSFER : (result == -9 ? DEVIO_E_READ : DEVIO_E_ARGUMENT);
  }
  // The kinds that keep buffers in global memory refuse this command as a bad argument, while SNMP
  // and unknown kinds accept it and do nothing. ParallelControl follows the same rule.
  return InRange3To10Or100Or1000(r.kind()) ? DEVIO_E_ARGUMENT : 0;
}

int32_t ParallelControl(LockedRecord& r) {
  if (r.kind() == DEVKIND_PARALLEL) {
    const int32_t result = r.Call(24, nullptr);
    return result == 0 ? 0 : MapSeven(result);
  }
  return InRange3To10Or100Or1000(r.kind()) ? DEVIO_E_ARGUMENT : 0;
}

// The caller's block goes to the transport unchanged, so its layout is a matter between those two;
// only null is refused here.
int32_t Extended(LockedRecord& r, void* block) {
  if (block == nullptr) return DEVIO_E_ARGUMENT;
  if (r.kind() == DEVKIND_USB) return r.Call(USBIO_EXTENDED, block);
  if (IsMfp(r.kind())) return r.Call(DEVIO_EXTENDED, block);
  return 0;
}

}  // namespace

// Both variables start at 0, a state in which GetStatus would return the cached 0 without asking
// the device. This sets a starting byte and turns live reading on. The byte is stored first, so a
// thread that sees the flag change finds the new byte in place.
void ResetUsbStatusCache() {
  g_usbStatusByte = 0xD8;
  g_usbStatusLive = 1;
}

// Runs one command on an open handle's record. The command number alone decides which structure
// the untyped block is cast to, so a caller that pairs them wrongly is not detected. The handlers
// check their own blocks for null, and ParallelControl takes none.
int32_t DeviceIoCommand(DWORD command, HGLOBAL record, void* block) {
  LockedRecord r(record);
  if (!r.ok()) return DEVIO_E_ARGUMENT;
  switch (command) {
    case DEVIO_ALLOC_BUFFER: return AllocBuffer(r, static_cast<DeviceIoBufferBlock*>(block), false);
    case DEVIO_REALLOC_BUFFER: return AllocBuffer(r, static_cast<DeviceIoBufferBlock*>(block), true);
    case DEVIO_FREE_BUFFER: return FreeBuffer(r, static_cast<DeviceIoFreeBlock*>(block));
    case DEVIO_PUT_BUFFER: return PutBuffer(r, static_cast<DeviceIoPutBlock*>(block));
    case DEVIO_GET_BUFFER: return GetBuffer(r, static_cast<DeviceIoGetBlock*>(block));
    case DEVIO_WRITE: return Write(r, static_cast<DeviceIoTransferBlock*>(block));
    case DEVIO_READ: return Read(r, static_cast<DeviceIoTransferBlock*>(block));
    case DEVIO_ASYNC_WRITE: return AsyncWrite(r, static_cast<DeviceIoAsyncWriteBlock*>(block));
    case DEVIO_ASYNC_QUERY: return AsyncQuery(r, static_cast<DeviceIoAsyncQueryBlock*>(block));
    case DEVIO_GET_MODE: return GetMode(r, static_cast<DeviceIoModeBlock*>(block));
    case DEVIO_GET_DEVICE_ID: return GetDeviceId(r, static_cast<DeviceIoDeviceIdBlock*>(block));
    case DEVIO_RESET: return Reset(r, static_cast<DeviceIoValueBlock*>(block));
    case DEVIO_GET_STATUS: return GetStatus(r, static_cast<DeviceIoStatusBlock*>(block));
    case DEVIO_GET_PRINTER_STATE: return GetPrinterState(r, static_cast<DeviceIoPrinterStateBlock*>(block));
    case DEVIO_SET_VALUE: return SetValue(r, static_cast<DeviceIoValueBlock*>(block));
    case DEVIO_PARALLEL_CONTROL: return ParallelControl(r);
    case DEVIO_EXTENDED: return Extended(r, block);
    // Commands without a case here, DEVIO_SET_SETTINGS and DEVIO_GET_HANDLE_COPY among them,
    // return 0 with their block untouched.
    default: return 0;
  }
}

}  // namespace zrkv_devacc
