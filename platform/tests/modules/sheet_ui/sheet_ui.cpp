// A test interface module: document and printer sheets of two pages. Everything it hears is
// appended to the platform's test log "sheet" ("INIT;HEADER;..."), so a test can
// read the order of reasons, page messages and notifications. Its OK writes the copies count
// into the output devmode; a checked option makes the first page refuse to be left.
#include <windows.h>
#include <commctrl.h>
#include <compstui.h>
#include <prsht.h>
#include <winddiui.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <zrkv/test_log.h>

namespace {

// Adds two property pages to a sheet and logs each event they and the sheet receive. DllMain keeps
// the module handle, which the page templates and the header need later. Both exported functions
// pass UI calls to one reason switch: INIT fills a shared context and adds the pages, and later
// reasons fill the header, hand over the result and log the end. The pages reach the context
// through their window data. Without a UI, the document function only sizes or fills a devmode.
HINSTANCE g_instance = nullptr;
// Private bytes counted behind the public DEVMODEW, in both the reported size and dmDriverExtra;
// the two must agree.
constexpr DWORD kExtra = 16;

void Log(const std::string &word) {
  ZrkvTestLogAppend("sheet", (word + ";").c_str());
}

struct Context {
  DOCUMENTPROPERTYHEADER *document;  // null for the printer sheets
  bool readOnly;
};

INT_PTR CALLBACK PageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      // For a property page, lParam is the page's own PROPSHEETPAGEW, whose lParam carries the
      // context. It is stored in the window because later messages do not bring it.
      auto *psp = reinterpret_cast<PROPSHEETPAGEW *>(lParam);
      SetWindowLongPtrW(page, DWLP_USER, psp->lParam);
      // A page is told apart by its controls: the one that has control 1001 is logged as 1, the
      // other as 2.
      Log("INITDIALOG " + std::to_string(GetDlgItem(page, 1001) ? 1 : 2));
      return TRUE;
    }
    case WM_CHILDACTIVATE: Log("CHILDACTIVATE"); return FALSE;
    case WM_NOTIFY: {
      auto *n = reinterpret_cast<NMHDR *>(lParam);
      auto *c = reinterpret_cast<Context *>(GetWindowLongPtrW(page, DWLP_USER));
      std::string which = GetDlgItem(page, 1001) ? "1" : "2";
      switch (n->code) {
        case PSN_SETACTIVE: Log("SETACTIVE " + which); break;
        case PSN_KILLACTIVE:
          Log("KILLACTIVE " + which);
          // A nonzero message result keeps the page active, so a checked box gives 1 and blocks
          // leaving; TRUE is returned so that the result is used.
          SetWindowLongPtrW(page, DWLP_MSGRESULT, IsDlgButtonChecked(page, 1001) == BST_CHECKED);
          return TRUE;
        case PSN_APPLY:
          Log("APPLY " + which);
          // Only a page with control 1002 writes the copies, and only for a document sheet with an
          // output devmode; printer sheets have a null document.
          if (c && c->document && c->document->pdmOut && GetDlgItem(page, 1002)) {
            BOOL ok = FALSE;
            UINT copies = GetDlgItemInt(page, 1002, &ok, FALSE);
            // Text that is not a number leaves ok FALSE and the devmode's count as it was.
            if (ok) c->document->pdmOut->dmCopies = short(copies);
          }
          SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
          return TRUE;
        case PSN_RESET: Log("RESET " + which); break;
        case PSN_HELP: Log("HELP " + which); break;
      }
      return FALSE;
    }
    case WM_COMMAND:
      // Tells the sheet that the page has unsaved edits, which enables its Apply button where
      // there is one.
      if (HIWORD(wParam) == EN_CHANGE) SendMessageW(GetParent(page), PSM_CHANGED, WPARAM(page), 0);
      return FALSE;
  }
  return FALSE;
}

UINT CALLBACK PageCallback(HWND, UINT msg, PROPSHEETPAGEW *) {
  if (msg == PSPCB_RELEASE) Log("RELEASE");
  // The result counts when a page is being created: zero would stop it from being made.
  return 1;
}

LONG Sheets(PPROPSHEETUI_INFO info, LPARAM lParam, bool document) {
  // Static because the pages keep its address after this call returns. Each INIT overwrites it, so
  // it describes one open sheet at a time.
  static Context context;
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      Log("INIT");
      if (document) {
        context = {reinterpret_cast<DOCUMENTPROPERTYHEADER *>(lParam), false};
      } else {
        auto *h = reinterpret_cast<DEVICEPROPERTYHEADER *>(lParam);
        context = {nullptr, (h->Flags & DPS_NOPERMISSION) != 0};
        if (context.readOnly) Log("NOPERMISSION");
      }
      for (WORD id : {WORD(100), WORD(101)}) {
        PROPSHEETPAGEW page = {};
        page.dwSize = sizeof(page);
        page.dwFlags = PSP_USECALLBACK | (id == 100 ? PSP_HASHELP : 0);
        page.hInstance = g_instance;
        page.pszTemplate = MAKEINTRESOURCEW(id);
        page.pfnDlgProc = PageProc;
        page.lParam = reinterpret_cast<LPARAM>(&context);
        page.pfnCallback = PageCallback;
        HPROPSHEETPAGE h = CreatePropertySheetPageW(&page);
        if (!h || !info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_HPROPSHEETPAGE, reinterpret_cast<LPARAM>(h), 0))
          return -1;
      }
      info->UserData = 1;
      return 1;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      Log("HEADER");
      auto *h = reinterpret_cast<PROPSHEETUI_INFO_HEADER *>(lParam);
      h->Flags = document ? (PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE) : PSUIHDRF_PROPTITLE;
      h->pTitle = const_cast<LPWSTR>(TEXT("Test Printer"));
      h->hInst = g_instance;
      h->IconID = document ? 13 : IDI_CPSUI_PRINTER;
      return 1;
    }
    case PROPSHEETUI_REASON_SET_RESULT: {
      auto *r = reinterpret_cast<SETRESULT_INFO *>(lParam);
      Log("SET_RESULT " + std::to_string(r->Result));
      info->Result = r->Result;
      return 1;
    }
    case PROPSHEETUI_REASON_DESTROY: Log("DESTROY"); return 1;
  }
  return -1;
}

}  // namespace

ZRKV_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_instance = instance;
  return TRUE;
}

ZRKV_EXPORT LONG WINAPI DrvDocumentPropertySheets(PPROPSHEETUI_INFO info,
                                                                                     LPARAM lParam) {
  if (!info) {
    // Without UI: the size, or the output devmode from the input one.
    auto *h = reinterpret_cast<DOCUMENTPROPERTYHEADER *>(lParam);
    LONG size = LONG(sizeof(DEVMODEW) + kExtra);
    // Mode 0 or no output buffer is a size query, answered with sizeof(DEVMODEW) + 16.
    if (h->fMode == 0 || !h->pdmOut) return size;
    if (h->cbOut < DWORD(size)) return -1;
    std::memset(h->pdmOut, 0, size_t(size));
    // An input of another size is ignored, leaving zeros; private bytes are never copied.
    if (h->pdmIn && h->pdmIn->dmSize == sizeof(DEVMODEW)) std::memcpy(h->pdmOut, h->pdmIn, sizeof(DEVMODEW));
    // Set after the copy, which may have brought the input's own dmDriverExtra.
    h->pdmOut->dmSize = sizeof(DEVMODEW);
    h->pdmOut->dmDriverExtra = WORD(kExtra);
    return 1;
  }
  return Sheets(info, lParam, true);
}

ZRKV_EXPORT LONG WINAPI DrvDevicePropertySheets(PPROPSHEETUI_INFO info,
                                                                                   LPARAM lParam) {
  if (!info) return -1;
  return Sheets(info, lParam, false);
}
