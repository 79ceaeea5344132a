// The common property-sheet UI: it asks an interface module for its pages (INIT), for the
// sheet's title and icon (GET_INFO_HEADER), runs the sheet, and tells the result (SET_RESULT)
// before the pages are released and the module is told to clean up (DESTROY).
#include <compstui.h>

#include "user/record.h"
#include "user/sheet.h"
#include "user/user.h"

#include <mutex>
#include <set>
#include <vector>

// Lets a callback build a property sheet page by page. CommonPropertySheetUIW keeps a Host on its
// stack and gives the callback its address as a handle, which the callback passes back to
// ComPropSheet to add pages or ask for their count. A locked set of live hosts makes ComPropSheet
// refuse a handle whose call has returned. One info structure serves all the callback's calls,
// with just its Reason changed, so what the callback stores there is still present in the next
// call.
ZRKV_INTERNAL_NAMESPACE {
namespace user {
namespace {

// The common UI's pages are limited as its own sheets are.
constexpr size_t kMaxHostPages = 64;

struct Host {
  std::vector<HPROPSHEETPAGE> pages;
  LPARAM result = 0;
};

std::mutex &HostLock() {
  static auto *m = new std::mutex;
  return *m;
}
std::set<Host *> &Hosts() {
  static auto *s = new std::set<Host *>;
  return *s;
}

// The pointer is only compared, not followed, until it is found in the set, so a stale or foreign
// handle gives null.
Host *HostOf(HANDLE h) {
  std::lock_guard<std::mutex> g(HostLock());
  auto *host = static_cast<Host *>(h);
  return Hosts().count(host) ? host : nullptr;
}

LONG_PTR CALLBACK ComPropSheet(HANDLE handle, UINT function, LPARAM l1, LPARAM l2) {
  RecordCall(u"ComPropSheet", nullptr, function, ULONG_PTR(l1), ULONG_PTR(l2));
  Host *host = HostOf(handle);
  if (!host) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (function) {
    case CPSFUNC_ADD_HPROPSHEETPAGE:
    case CPSFUNC_ADD_PROPSHEETPAGEW: {
      // Checked before a page is made, so a refused 65th page leaves nothing to release.
      if (!l1 || host->pages.size() >= kMaxHostPages) return 0;
      // A ready page is taken as it is; a structure is turned into a page first. Either way the
      // host then holds the page and must release it or pass it on.
      HPROPSHEETPAGE page = function == CPSFUNC_ADD_HPROPSHEETPAGE
                                ? reinterpret_cast<HPROPSHEETPAGE>(l1)
                                : CreatePropertySheetPageW(reinterpret_cast<LPCPROPSHEETPAGEW>(l1));
      if (!page) return 0;
      host->pages.push_back(page);
      return reinterpret_cast<LONG_PTR>(page);
    }
    case CPSFUNC_SET_RESULT: host->result = l2; return 1;
    case CPSFUNC_GET_PAGECOUNT: return LONG_PTR(host->pages.size());
  }
  return 0;
}

struct HostRegistration {
  Host *host;
  explicit HostRegistration(Host *h) : host(h) {
    std::lock_guard<std::mutex> g(HostLock());
    Hosts().insert(h);
  }
  ~HostRegistration() {
    std::lock_guard<std::mutex> g(HostLock());
    Hosts().erase(host);
  }
};

}  // namespace
}  // namespace user
}  // namespace zrkv

using namespace zrkv::user;

ZRKV_BEGIN_API

LONG WINAPI CommonPropertySheetUIW(HWND owner, PFNPROPSHEETUI pfn, LPARAM lParam, LPDWORD pResult) {
  if (!pfn) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERR_CPSUI_GETLASTERROR;
  }
  Host host;
  // Declared after the host, so on every return the handle leaves the set before the host itself
  // is gone.
  HostRegistration registration(&host);
  PROPSHEETUI_INFO info = {sizeof(PROPSHEETUI_INFO), PROPSHEETUI_INFO_VERSION, PSUIINFO_UNICODE,
                           PROPSHEETUI_REASON_INIT, &host, ComPropSheet, lParam, 0, 0};
  auto destroy = [&](LPARAM ok) {
    info.Reason = PROPSHEETUI_REASON_DESTROY;
    pfn(&info, ok);
  };
  // The list is emptied as well, so that no page can be destroyed twice.
  auto dropPages = [&] {
    for (HPROPSHEETPAGE p : host.pages) DestroyPropertySheetPage(p);
    host.pages.clear();
  };
  if (pfn(&info, lParam) <= 0) {
    // Kept aside because the module's cleanup and the release of the pages may change the last
    // error.
    DWORD error = GetLastError();
    destroy(FALSE);
    dropPages();
    SetLastError(error);
    return ERR_CPSUI_GETLASTERROR;
  }
  PROPSHEETUI_INFO_HEADER header = {sizeof(PROPSHEETUI_INFO_HEADER), 0, nullptr, owner, nullptr, {nullptr}};
  info.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
  LONG got = pfn(&info, reinterpret_cast<LPARAM>(&header));
  // A module that agrees but has added no page fails here too.
  if (got <= 0 || host.pages.empty()) {
    destroy(FALSE);
    dropPages();
    SetLastError(ERROR_INVALID_DATA);
    return ERR_CPSUI_NO_PROPSHEETPAGE;
  }
  std::u16string title = header.pTitle ? ToString(header.pTitle) : std::u16string();
  RecordCall(u"CommonPropertySheetUIW", owner, header.Flags, header.IconID, host.pages.size(), title);
  PROPSHEETHEADERW sheet = {};
  sheet.dwSize = sizeof(sheet);
  sheet.dwFlags = PSH_USEHICON;
  if (header.Flags & PSUIHDRF_PROPTITLE) sheet.dwFlags |= PSH_PROPTITLE;
  if (header.Flags & PSUIHDRF_NOAPPLYNOW) sheet.dwFlags |= PSH_NOAPPLYNOW;
  sheet.hwndParent = header.hWndParent ? header.hWndParent : owner;
  sheet.hInstance = header.hInst;
  // The sheet's icon: the module's own, or for the common UI's standard icons a plain one.
  if (header.Flags & PSUIHDRF_USEHICON) sheet.hIcon = header.hIcon;
  else if (header.IconID && header.IconID <= 0xFFFF && header.hInst)
    sheet.hIcon = LoadIconW(header.hInst, MAKEINTRESOURCEW(header.IconID));
  // Also reached when the module names an icon that does not load.
  if (!sheet.hIcon) sheet.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  sheet.pszCaption = title.c_str();
  sheet.nPages = UINT(host.pages.size());
  // The sheet gets its own array, because the module may still call ComPropSheet and change
  // host.pages while the sheet runs.
  std::vector<HPROPSHEETPAGE> pages = host.pages;
  host.pages.clear();  // the sheet owns them now and releases them
  sheet.phpage = pages.data();
  // SET_RESULT goes out from inside RunSheet, through this function. A result of 1 counts as OK
  // and anything else as cancelled.
  INT_PTR shown = RunSheet(sheet, [&](INT_PTR result) {
    SETRESULT_INFO sr = {sizeof(SETRESULT_INFO), 0, &host, result == 1 ? CPSUI_OK : CPSUI_CANCEL};
    info.Reason = PROPSHEETUI_REASON_SET_RESULT;
    pfn(&info, reinterpret_cast<LPARAM>(&sr));
  });
  destroy(shown == 1 ? TRUE : FALSE);
  // Read after DESTROY, so a value the module stores in its last call still counts. The earlier
  // error returns leave *pResult alone.
  if (pResult) *pResult = DWORD(info.Result);
  if (shown == -1) return ERR_CPSUI_GETLASTERROR;
  return shown == 1 ? CPSUI_OK : CPSUI_CANCEL;
}

ZRKV_END_API
