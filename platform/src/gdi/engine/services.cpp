// Engine memory, devices, and the printer services that the spooler serves.
#include "gdi/engine/engine.h"

#include "memory/alloc_hook.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// Gives drivers memory blocks with a hidden header, keeps device objects behind HDEV handles, and
// passes printer calls on to a replaceable function table. The exported Eng functions are thin:
// the memory ones share one allocator and one release routine, and the printer ones load the
// shared table pointer and fail, or report no abort, while it or the entry they need is null. A
// device must be created from the driver's function table before its hooks can be looked up or its
// printer asked about a cancelled job.
ZRKV_INTERNAL_NAMESPACE {

namespace {

// Every engine block carries its size and tag in front, aligned for any type.
struct alignas(16) BlockHeader {
  ULONG tag;
  ULONG magic;
  SIZE_T size;
};
constexpr ULONG kBlockMagic = 0x4D6E6745;  // "EngM"

void *AllocBlock(SIZE_T cj, ULONG tag, bool zero) {
  // The upper limit also keeps the header's size from overflowing the sum below where SIZE_T has
  // 32 bits.
  if (cj == 0 || cj > SIZE_T(0x7FFFFFFF)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (AllocationMustFail()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Header and payload are one allocation: with a 16-byte header, a request for 100 bytes takes
  // 116.
  void *raw = zero ? std::calloc(1, sizeof(BlockHeader) + cj) : std::malloc(sizeof(BlockHeader) + cj);
  if (!raw) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  BlockHeader *h = static_cast<BlockHeader *>(raw);
  h->tag = tag;
  h->magic = kBlockMagic;
  h->size = cj;
  // The caller gets the address just past the header, so FreeBlock must step back by one header to
  // reach what free expects.
  return h + 1;
}

void FreeBlock(void *pv) {
  if (!pv) return;
  // Valid only for a pointer exactly as AllocBlock returned it; one into the middle of a block
  // would give free a wrong address.
  BlockHeader *h = static_cast<BlockHeader *>(pv) - 1;
  h->magic = 0;
  std::free(h);
}

// Only the pointer is kept, so the table must outlive its use. Callers load it once, so the entry
// they test is the one they call.
std::atomic<const EngPrinterFunctions *> g_printer{nullptr};

}  // namespace

void SetEngPrinterFunctions(const EngPrinterFunctions *functions) { g_printer = functions; }

HDEV CreateEngineDevice(const DRVENABLEDATA *ded, DHPDEV dhpdev, FLONG flGraphicsCaps,
                        HANDLE hPrinter) {
  std::shared_ptr<EngDevice> device;
  try {
    device = std::make_shared<EngDevice>();
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (ded && ded->pdrvfn) {
    for (ULONG i = 0; i < ded->c; ++i) {
      ULONG index = ded->pdrvfn[i].iFunc;
      // Entries with an index past the end of the hooks are skipped, and of two entries with the
      // same index the later one wins.
      if (index <= ULONG(INDEX_LAST)) device->hooks[index] = ded->pdrvfn[i].pfn;
    }
  }
  device->dhpdev = dhpdev;
  device->flGraphicsCaps = flGraphicsCaps;
  device->hPrinter = hPrinter;
  void *handle = InsertGdiHandle(std::move(device));
  if (!handle) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return static_cast<HDEV>(handle);
}

bool DeleteEngineDevice(HDEV hdev) { return RemoveGdiHandle(hdev, GdiObjectType::Device); }

std::shared_ptr<EngDevice> ReferenceDevice(HDEV hdev) {
  return ReferenceGdiHandleAs<EngDevice>(hdev, GdiObjectType::Device);
}

PFN DeviceFunction(HDEV hdev, ULONG index) {
  if (index > ULONG(INDEX_LAST)) return nullptr;
  auto device = ReferenceDevice(hdev);
  return device ? device->hooks[index] : nullptr;
}

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

PVOID APIENTRY EngAllocMem(ULONG Flags, ULONG MemSize, ULONG Tag) {
  return AllocBlock(MemSize, Tag, (Flags & FL_ZERO_MEMORY) != 0);
}

void APIENTRY EngFreeMem(PVOID Mem) { FreeBlock(Mem); }

// User memory of a user-mode driver is the same memory; it is zeroed as the driver's own memory
// conventions ask of every block.
PVOID APIENTRY EngAllocUserMem(SIZE_T cj, ULONG tag) { return AllocBlock(cj, tag, true); }

void APIENTRY EngFreeUserMem(PVOID pv) { FreeBlock(pv); }

BOOL APIENTRY EngCheckAbort(SURFOBJ *pso) {
  const EngPrinterFunctions *f = g_printer.load();
  if (!pso || !f || !f->IsJobCancelled) return FALSE;
  auto device = ReferenceDevice(pso->hdev);
  if (!device || !device->hPrinter) return FALSE;
  return f->IsJobCancelled(device->hPrinter) ? TRUE : FALSE;
}

BOOL APIENTRY EngWritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  const EngPrinterFunctions *f = g_printer.load();
  if (!f || !f->WritePrinter) {
    // Clears the count so that a caller reading it after the failure sees no bytes written.
    if (pcWritten) *pcWritten = 0;
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return f->WritePrinter(hPrinter, pBuf, cbBuf, pcWritten);
}

DWORD APIENTRY EngGetPrinterData(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData,
                                 DWORD cjSize, LPDWORD pcjNeeded) {
  const EngPrinterFunctions *f = g_printer.load();
  if (!f || !f->GetPrinterData) {
    SetLastError(ERROR_NOT_SUPPORTED);
    // The result is itself an error code, so the failure is both returned and set as the last
    // error.
    return ERROR_NOT_SUPPORTED;
  }
  return f->GetPrinterData(hPrinter, pValueName, pType, pData, cjSize, pcjNeeded);
}

DWORD APIENTRY EngSetPrinterData(HANDLE hPrinter, LPWSTR pType, DWORD dwType, LPBYTE lpbPrinterData,
                                 DWORD cjPrinterData) {
  const EngPrinterFunctions *f = g_printer.load();
  if (!f || !f->SetPrinterData) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return ERROR_NOT_SUPPORTED;
  }
  return f->SetPrinterData(hPrinter, pType, dwType, lpbPrinterData, cjPrinterData);
}

ZRKV_END_API
