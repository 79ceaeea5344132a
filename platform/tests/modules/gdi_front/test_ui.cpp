// A recording printer interface DLL: DrvDocumentEvent logs each event with what it carries.
// Configuration words (ZRKV_GDI_TEST_CONFIG): "uicopies=N" hands GDI a devmode with N copies at
// CREATEDCPRE and RESETDCPRE; "uifail=E" answers event E with DOCUMENTEVENT_FAILURE;
// "uirename" renames the document at STARTDOCPRE.
#include <windows.h>
#include <winddiui.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "test_log.h"

namespace {

// Turns an event code into the word used in the log; codes without a case all appear as "OTHER".
const char *Name(int iEsc) {
  switch (iEsc) {
    case DOCUMENTEVENT_CREATEDCPRE: return "CREATEDCPRE";
    case DOCUMENTEVENT_CREATEDCPOST: return "CREATEDCPOST";
    case DOCUMENTEVENT_RESETDCPRE: return "RESETDCPRE";
    case DOCUMENTEVENT_RESETDCPOST: return "RESETDCPOST";
    case DOCUMENTEVENT_STARTDOCPRE: return "STARTDOCPRE";
    case DOCUMENTEVENT_STARTPAGE: return "STARTPAGE";
    case DOCUMENTEVENT_ENDPAGE: return "ENDPAGE";
    case DOCUMENTEVENT_ENDDOCPRE: return "ENDDOCPRE";
    case DOCUMENTEVENT_ABORTDOC: return "ABORTDOC";
    case DOCUMENTEVENT_DELETEDC: return "DELETEDC";
    case DOCUMENTEVENT_ESCAPE: return "ESCAPE";
    case DOCUMENTEVENT_ENDDOCPOST: return "ENDDOCPOST";
    case DOCUMENTEVENT_STARTDOCPOST: return "STARTDOCPOST";
    default: return "OTHER";
  }
}

// Holds the devmode handed back to GDI. It is global because the caller uses the pointer after
// DrvDocumentEvent returns; the next replacement overwrites it.
std::vector<BYTE> g_devmode;
// Static for the same reason: the caller's DOCINFOW keeps pointing at it after the call.
WCHAR g_newName[] = u"renamed";

}  // namespace

ZRKV_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

ZRKV_EXPORT int WINAPI DrvDocumentEvent(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut,
                                        PVOID pvOut) {
  (void)cbOut;
  const char *name = Name(iEsc);
  switch (iEsc) {
    case DOCUMENTEVENT_CREATEDCPRE:
    case DOCUMENTEVENT_RESETDCPRE: {
      const DEVMODEW *in = nullptr;
      // CREATEDCPRE delivers a structure containing the devmode pointer, whereas RESETDCPRE
      // delivers the address of the pointer itself.
      if (iEsc == DOCUMENTEVENT_CREATEDCPRE && pvIn && cbIn >= sizeof(DOCEVENT_CREATEDCPRE))
        in = static_cast<DOCEVENT_CREATEDCPRE *>(pvIn)->pdm;
      if (iEsc == DOCUMENTEVENT_RESETDCPRE && pvIn) in = *static_cast<DEVMODEW **>(pvIn);
      // A devmode of an application or a spool file may end before dmCopies.
      const bool hasCopies = in && in->dmSize >= offsetof(DEVMODEW, dmCopies) + sizeof(in->dmCopies);
      // "in" is the copy count, 0 for a devmode that ends before dmCopies, or -1 for none.
      TestLog("%s hdc=%d in=%d", name, hdc ? 1 : 0, hasCopies ? in->dmCopies : in ? 0 : -1);
      long copies = TestConfigValue("uicopies", 0);
      // hasCopies also guards the write below: without it, dmCopies could lie beyond the end of
      // the copied bytes. A count of 0 means no replacement.
      if (copies && hasCopies && pvOut) {
        // Copies the public part and the driver's private data behind it, so a dmSize of 220 with
        // 100 extra bytes gives a buffer of 320.
        g_devmode.assign(reinterpret_cast<const BYTE *>(in), reinterpret_cast<const BYTE *>(in) + in->dmSize + in->dmDriverExtra);
        reinterpret_cast<DEVMODEW *>(g_devmode.data())->dmCopies = short(copies);
        *static_cast<DEVMODEW **>(pvOut) = reinterpret_cast<DEVMODEW *>(g_devmode.data());
      }
      break;
    }
    case DOCUMENTEVENT_CREATEDCPOST:
    case DOCUMENTEVENT_RESETDCPOST: {
      // For both POST events the input is read as the address of a devmode pointer, and "pre" logs
      // its copies by the same 0 and -1 convention.
      const DEVMODEW *dm = pvIn ? *static_cast<DEVMODEW **>(pvIn) : nullptr;
      const bool hasCopies = dm && dm->dmSize >= offsetof(DEVMODEW, dmCopies) + sizeof(dm->dmCopies);
      TestLog("%s hdc=%d pre=%d", name, hdc ? 1 : 0, hasCopies ? dm->dmCopies : dm ? 0 : -1);
      break;
    }
    case DOCUMENTEVENT_STARTDOCPRE: {
      DOCINFOW *di = pvIn ? *static_cast<DOCINFOW **>(pvIn) : nullptr;
      TestLog("%s doc=%d", name, di && di->lpszDocName ? 1 : 0);
      // Done after logging, so "doc" reports whether the application itself gave a name.
      if (di && TestConfigHas("uirename")) di->lpszDocName = g_newName;
      break;
    }
    case DOCUMENTEVENT_STARTDOCPOST:
      // Logs only whether a job number is present, since the number itself can differ between
      // runs.
      TestLog("%s job=%d", name, pvIn && *static_cast<DWORD *>(pvIn) ? 1 : 0);
      break;
    case DOCUMENTEVENT_ESCAPE: {
      auto *e = static_cast<DOCEVENT_ESCAPE *>(pvIn);
      TestLog("%s %d %d", name, e ? e->iEscape : -1, e ? e->cjInput : -1);
      break;
    }
    default: TestLog("%s", name); break;
  }
  (void)hPrinter;
  // Checked after the switch, so a failing event is still logged and its replacements are still
  // made. The default of 0 matches no document event, as their codes start at 1.
  if (TestConfigValue("uifail", 0) == iEsc) return DOCUMENTEVENT_FAILURE;
  return DOCUMENTEVENT_SUCCESS;
}
