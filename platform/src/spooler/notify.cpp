// Printer change notifications. The handle FindFirstPrinterChangeNotification returns is a
// manual-reset event, so that the ordinary wait functions wait on it; the changes that happened
// since the last FindNextPrinterChangeNotification are gathered beside it. A wait on a printer
// sees that printer's changes; a wait on the server sees those of every printer and of the
// ports. Changes are seen by the waiters of the process that makes them.
#include <algorithm>
#include <mutex>
#include <vector>

#include "kernel/sysroot.h"
#include "kernel/utf.h"
#include "spooler/spooler.h"

using namespace zrkv;
using namespace zrkv::spooler;

namespace {

struct ChangeWait {
  HANDLE event = nullptr;
  std::string root;
  bool server = false;
  std::u16string printer;
  DWORD filter = 0;
  DWORD pending = 0;
};

std::mutex& WaitLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::vector<ChangeWait>& Waits() {
  static auto* waits = new std::vector<ChangeWait>;
  return *waits;
}

ChangeWait* FindWait(HANDLE change) {
  for (auto& w : Waits())
    if (w.event == change) return &w;
  return nullptr;
}

}  // namespace

ZRKV_INTERNAL_NAMESPACE {
namespace spooler {

void NotifyPrinterChange(std::u16string_view printer, DWORD change) {
  std::string root = SystemRootHostPath();
  std::lock_guard<std::mutex> guard(WaitLock());
  for (auto& w : Waits()) {
    if (w.root != root || !(w.filter & change)) continue;
    if (!w.server && (printer.empty() || !EqualNoCase(w.printer, printer))) continue;
    w.pending |= change & w.filter;
    SetEvent(w.event);
  }
}

}  // namespace spooler
}  // namespace zrkv

ZRKV_BEGIN_API

// Field-level notifications (pPrinterNotifyOptions) are accepted; their answer only ever says
// that the fields were discarded, which tells the caller to read the state afresh.
HANDLE WINAPI FindFirstPrinterChangeNotification(HANDLE hPrinter, DWORD fdwFilter, DWORD fdwOptions,
                                                 LPVOID pPrinterNotifyOptions) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinterHandle(hPrinter);
  if (!h) return INVALID_HANDLE_VALUE;
  if (fdwOptions || (!fdwFilter && !pPrinterNotifyOptions) || (fdwFilter & ~DWORD(PRINTER_CHANGE_ALL))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) return INVALID_HANDLE_VALUE;
  ChangeWait w;
  w.event = event;
  w.root = h->root;
  w.server = h->server;
  w.printer = h->printer;
  w.filter = fdwFilter ? fdwFilter : DWORD(PRINTER_CHANGE_ALL);
  std::lock_guard<std::mutex> guard(WaitLock());
  Waits().push_back(std::move(w));
  return event;
}

BOOL WINAPI FindNextPrinterChangeNotification(HANDLE hChange, PDWORD pdwChange, LPVOID,
                                              LPVOID* ppPrinterNotifyInfo) {
  std::lock_guard<std::mutex> guard(WaitLock());
  ChangeWait* w = FindWait(hChange);
  if (!w) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (pdwChange) *pdwChange = w->pending;
  if (ppPrinterNotifyInfo) {
    auto* info = static_cast<PRINTER_NOTIFY_INFO*>(calloc(1, sizeof(PRINTER_NOTIFY_INFO)));
    if (info) {
      info->Version = 2;
      info->Flags = PRINTER_NOTIFY_INFO_DISCARDED;
    }
    *ppPrinterNotifyInfo = info;
  }
  w->pending = 0;
  ResetEvent(w->event);
  return TRUE;
}

BOOL WINAPI FreePrinterNotifyInfo(PPRINTER_NOTIFY_INFO pPrinterNotifyInfo) {
  free(pPrinterNotifyInfo);
  return TRUE;
}

BOOL WINAPI FindClosePrinterChangeNotification(HANDLE hChange) {
  HANDLE event = nullptr;
  {
    std::lock_guard<std::mutex> guard(WaitLock());
    auto& waits = Waits();
    auto it = std::find_if(waits.begin(), waits.end(), [&](const ChangeWait& w) { return w.event == hChange; });
    if (it == waits.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    event = it->event;
    waits.erase(it);
  }
  CloseHandle(event);
  return TRUE;
}

ZRKV_END_API
