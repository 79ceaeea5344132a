// The interface DLL's answers without UI: device capabilities, devmode conversion and the
// driver events.
#include <windows.h>
#include <winddiui.h>
#include <winspool.h>

#include <cstring>
#include <memory>

#include "common_tables.h"
#include "default_devmode.h"
#include "device_options.h"
#include "devmode_convert.h"
#include "interface_module.h"
#include "locator.h"
#include "merge_devmode.h"
#include "model_data.h"
#include "model_queries.h"
#include "module_api.h"
#include "resource_modules.h"
#include "sheet_services.h"
#include "spooler_info.h"
#include "user_paper_table.h"

namespace {

#define GENERAL_STRING_MODULE 11
// Windows fixes the width of one name slot in the DC_PAPERNAMES and DC_BINNAMES buffers at 64 and
// 24 characters, so neither number may change. The name of paper entry 3, counted from 0, starts
// at character 192.
#define PAPER_NAME_OUT_CHARS 64
#define BIN_NAME_OUT_CHARS 24
// Bits 17 to 19 of the mask GetPaperSourceMask returns. With a finisher installed, PaperList drops
// a row that has none of the three.
#define FINISHER_PAPER_MASK 0xE0000u
#define BIN_AUTO_SELECT 7
#define BIN_EXTRA_SOURCE 258
// Lies above the low byte of the source option, which SourceList reads as a tray number, so the
// two do not mix: 0x102 means the extra source and a tray value of 2.
#define SOURCE_OPTION_EXTRA 0x100


// The string module for one call, in a handle of its own: a sheet open at the same time keeps
// the module it loaded.
struct CallStringModule {
  HMODULE module = nullptr;
  explicit CallStringModule(LPCWSTR model) {
    WCHAR dir[MAX_PATH];
    GetInterfaceDirectory(dir, MAX_PATH);
    WCHAR name[41] = {};
    // The name is appended to a directory, so anything but a plain file name is refused. The
    // fallback is copied with its %s unexpanded and goes to LoadResourceModule in that form.
    if (!GetGeneralEntry(GENERAL_STRING_MODULE, model, name, 41) || !IsPlainFileName(name))
      lstrcpyW(name, TEXT("ZRKVS%s.DLL"));
    WCHAR path[MAX_PATH];
    // The sum must stay below MAX_PATH to leave room for the NUL: 259 characters pass, 260 do not.
    // No separator is added, so the directory has to end in one. On this return module stays null,
    // which the caller tests.
    if (lstrlenW(dir) + lstrlenW(name) >= MAX_PATH) return;
    lstrcpyW(path, dir);
    lstrcatW(path, name);
    module = LoadResourceModule(path);
  }
  ~CallStringModule() {
    if (module) FreeResourceModule(module);
  }
};

// Reads the bit that DrvDeviceCapabilities sets in its own copy of the PrinterInfo, so the answer
// follows the printer's options and not the shared model data.
bool FinisherInstalled(const PrinterInfo* info) { return (info->wFinisherType & FINISHER_INSTALLED) != 0; }

// The paper list: the model's rows (with a finisher only those a finisher-capable source can
// feed), paper 264 left out, then the user-defined papers. The answer is the number of entries
// written, so that a buffer sized by the count call always holds the list.
LONG PaperList(const PrinterInfo* info, const DriverDevmode& dm, WORD cap, void* out) {
  // The refresh comes before the count, so that the count and the entries fetched further down
  // come from the refreshed table.
  RefreshUserPaperTable();
  SHORT users = 0;
  // A failed query or a negative count becomes 0: the returned total is not reduced, and the
  // size_t casts below get no negative number.
  if (QueryUserPapers(info, UPQ_FITTING_COUNT, &users, sizeof users, 0) < 0 || users < 0) users = 0;
  LONG written = 0;
  const CommonTables* tables = GetCommonTables();
  const int rows = info->Paper.Count < PAPER_LIST_CAPACITY ? info->Paper.Count : PAPER_LIST_CAPACITY;
  for (int r = 0; r < rows; ++r) {
    // The row is skipped before anything is written or counted, so the count call and the fill
    // call leave out the same rows.
    if (FinisherInstalled(info) && !(GetPaperSourceMask(info, r) & FINISHER_PAPER_MASK)) continue;
    SHORT id = GetPaperIdByRow(info, r);
    // A row whose paper the paper table lacks or has no size for (the table's file missing,
    // damaged or cut short) is no paper.
    if (!PaperRowUsable(info, r) || id == PAPER_ID_CUSTOM_264) continue;
    if (out) {
      switch (cap) {
        case DC_PAPERS: static_cast<WORD*>(out)[written] = WORD(id); break;
        case DC_PAPERSIZE: {
          // Slots go by written and not by r, because a skipped row leaves no gap: when row 1 is
          // dropped, row 2 lands in slot 1.
          POINT* size = static_cast<POINT*>(out) + written;
          int tableRow = GetPaperTableRow(info, r);
          // A table row with flag bit 0 takes its size from the devmode's custom width and length.
          // A negative table row must not be used as an index, hence the first test.
          if (tableRow >= 0 && (tables->Paper[tableRow].Flags & 1)) {
            size->x = dm.priv.CustomWidth;
            size->y = dm.priv.CustomLength;
          } else {
            // GetPaperSize fills SHORTs while a POINT holds LONGs, so the values pass through
            // locals of the right type.
            SHORT w = 0, l = 0;
            GetPaperSize(info, r, &w, &l);
            size->x = w;
            size->y = l;
          }
          break;
        }
        case DC_PAPERNAMES: {
          WCHAR* name = static_cast<WCHAR*>(out) + size_t(written) * PAPER_NAME_OUT_CHARS;
          // The buffer size is given in bytes here: 64 characters are 128 bytes.
          GetPaperDisplayName(info, r, name, PAPER_NAME_OUT_CHARS * sizeof(WCHAR), dm.priv.CustomWidth,
                              dm.priv.CustomLength, dm.priv.DispType);
          break;
        }
      }
    }
    ++written;
  }
  // User papers follow directly after the last model row. With 30 rows written and 4 user papers,
  // the names start at byte 30 * 64 * 2 = 3840 and take 512 bytes, and the call returns 34.
  if (out && users > 0) {
    BYTE* at = static_cast<BYTE*>(out);
    switch (cap) {
      case DC_PAPERS:
        QueryUserPapers(info, UPQ_IDS, at + written * sizeof(WORD), size_t(users) * sizeof(WORD), 0);
        break;
      case DC_PAPERSIZE:
        QueryUserPapers(info, UPQ_SIZES_LONG, at + written * sizeof(POINT), size_t(users) * sizeof(POINT), 0);
        break;
      case DC_PAPERNAMES:
        QueryUserPapers(info, UPQ_TEXTS, at + written * PAPER_NAME_OUT_CHARS * sizeof(WCHAR),
                        size_t(users) * PAPER_NAME_OUT_CHARS * sizeof(WCHAR), 0);
        break;
    }
  }
  return written + users;
}

// The name of a paper-type row as a bin name: the PaperTypeTable name, cut to 23 characters.
void PaperTypeBinName(const PrinterInfo* info, int row, WCHAR* out) {
  // Emptied first, so that the early return below leaves a valid empty name.
  out[0] = 0;
  int count = info->PaperTypeCount < SMALL_LIST_CAPACITY ? info->PaperTypeCount : SMALL_LIST_CAPACITY;
  // A row outside the list falls back to the entry PaperTypeOrder points at. If that is out of
  // range too, index stays -1 and the name stays empty.
  LONG index = -1;
  if (row >= 0 && row < count) index = info->PaperTypeList[row];
  else if (info->PaperTypeOrder >= 0 && info->PaperTypeOrder < count) index = info->PaperTypeList[info->PaperTypeOrder];
  if (index < 0 || index >= PAPER_TYPE_TABLE_ROWS) return;
  lstrcpynW(out, GetPaperTypeTable()[index].Name, BIN_NAME_OUT_CHARS);
}

// Lists the auto-select source first, then the other sources the source option admits, then one
// entry for each paper type. DC_BINS and DC_BINNAMES take the same path through put, so entry n of
// one list belongs to entry n of the other; a null out just counts.
LONG SourceList(const PrinterInfo* info, WORD sourceOption, WORD cap, void* out) {
  LONG n = 0;
  auto put = [&](SHORT id, auto nameOf) {
    if (out) {
      if (cap == DC_BINS) {
        static_cast<WORD*>(out)[n] = WORD(id);
      } else {
        WCHAR* name = static_cast<WCHAR*>(out) + size_t(n) * BIN_NAME_OUT_CHARS;
        nameOf(name);
        name[BIN_NAME_OUT_CHARS - 1] = 0;
      }
    }
    ++n;
  };
  const int sources = info->SourceCount < SMALL_LIST_CAPACITY ? info->SourceCount : SMALL_LIST_CAPACITY;
  // The returned lambda keeps its own copy of r, because it is called after the outer lambda's
  // parameter has gone.
  auto sourceName = [&](int r) {
    return [info, r](WCHAR* name) { GetSourceName(info, r, name, BIN_NAME_OUT_CHARS * sizeof(WCHAR)); };
  };
  for (int r = 0; r < sources; ++r)
    if (GetSourceIdByRow(info, r) == BIN_AUTO_SELECT) put(BIN_AUTO_SELECT, sourceName(r));
  const int trays = sourceOption & 0xFF;
  for (int r = 0; r < sources; ++r) {
    SHORT id = GetSourceIdByRow(info, r);
    if (id == BIN_AUTO_SELECT) continue;
    if (id == BIN_EXTRA_SOURCE && !(sourceOption & SOURCE_OPTION_EXTRA)) continue;
    // Ids 259 to 262 need a tray value of 1 to 4. With trays = 2, ids 259 and 260 stay, while 261
    // needs 3 and is left out.
    if (id >= 259 && id <= 262 && trays < id - 258) continue;
    put(id, sourceName(r));
  }
  const int types = info->PaperTypeCount < SMALL_LIST_CAPACITY ? info->PaperTypeCount : SMALL_LIST_CAPACITY;
  // The id lookup wants the row shifted by PAPER_TYPE_ROW_BASE, while the name lookup takes the
  // plain list row.
  for (int r = 0; r < types; ++r)
    put(GetPaperTypeIdByRow(info, r + PAPER_TYPE_ROW_BASE), [info, r](WCHAR* name) { PaperTypeBinName(info, r, name); });
  return n;
}

// Width goes in the low word and length in the high word, as DC_MINEXTENT and DC_MAXEXTENT
// require. The WORD casts stop a negative SHORT from spreading its sign into the other half. Width
// 100 and length 200 give 0x00C80064.
DWORD PackExtent(SHORT width, SHORT length) { return DWORD(WORD(width)) | (DWORD(WORD(length)) << 16); }

}  // namespace

// Builds the devmode in force (printer default, then the caller's or the stored devmode, then the
// device options) and answers from it and from a private copy of the model data. Returns 0 when
// the printer, its default devmode or its model cannot be read, and -1 for a query it does not
// handle.
ZRKV_EXPORT DWORD WINAPI DrvDeviceCapabilities(HANDLE hPrinter, PWSTR pDeviceName, WORD iDevCap, VOID* pvOutput,
                                               PDEVMODEW pDevMode) {
  DWORD platform = GetPlatformVersion();
  BYTE major = BYTE(platform & 0xFF), minor = BYTE((platform >> 8) & 0xFF);
  bool emf = major >= 4 || (major == 3 && minor >= 95);
  PrinterInfoPtr info(ReadPrinterInfo2(hPrinter));
  if (!info) return 0;
  // Points into the block info owns, so info must live until the merge below is done; after
  // info.reset() this pointer is dead.
  const DEVMODEW* stored = info->pDevMode;
  // Both the total and the public size must match before the stored devmode may be read as a
  // DriverDevmode; otherwise the private fields would lie elsewhere or be absent.
  bool current = stored && DWORD(stored->dmSize) + stored->dmDriverExtra == INTERFACE_DEVMODE_SIZE &&
                 stored->dmSize == DRIVER_PUBLIC_SIZE;
  SHORT signature[VERSION_SIGNATURE_WORDS] = {};
  if (current) std::memcpy(signature, reinterpret_cast<const DriverDevmode*>(stored)->priv.VersionSignature, 8);
  bool changed = LoadModelData(info->pDriverName, signature, FALSE) != 0;
  auto dm = std::make_unique<DriverDevmode>();
  if (!BuildPrinterDefaultDevmode(dm.get(), pDeviceName, hPrinter)) return 0;
  std::memcpy(dm->priv.VersionSignature, signature, sizeof dm->priv.VersionSignature);
  std::memset(dm->priv.Reserved864, 0, sizeof dm->priv.Reserved864);
  // The caller's devmode takes precedence. The stored one is merged only if its layout is current
  // and LoadModelData reported no change.
  if (pDevMode)
    MergeDevmode(dm.get(), pDevMode);
  else if (current && !changed)
    MergeDevmode(dm.get(), stored);
  // Runs after the merge, so that the merge cannot overwrite the options loaded here.
  LoadNamedDeviceOptions(hPrinter, info->pPrinterName, dm.get());
  info.reset();

  // A copy of the model's PrinterInfo for this call: the finisher state is this printer's, and a
  // call for another printer at the same time keeps its own.
  auto model = std::make_unique<PrinterInfo>();
  EnterCriticalSection(InterfaceLock());
  // The found entry belongs to a shared list that DrvUpgradePrinter frees under this lock, so it
  // is copied before the lock is left. Afterwards shared is tested for null but not read through.
  const PrinterInfo* shared = FindPrinterInfo(dm->priv.ModelName);
  if (shared) *model = *shared;
  LeaveCriticalSection(InterfaceLock());
  if (!shared) return 0;
  if (dm->priv.DeviceOption & 1)
    model->wFinisherType |= FINISHER_INSTALLED;
  else
    model->wFinisherType &= WORD(~FINISHER_INSTALLED);

  // Names are read from the string module only by the queries that hand names out. The loaded
  // names are process-wide and another thread's call may load them again in its own language:
  // they are loaded and handed out under the interface lock, so that a call answers with the
  // names of its own module, whole.
  std::unique_ptr<CallStringModule> strings;
  // Releases the lock on whichever return the switch takes. Being declared after strings, it is
  // destroyed first, so the lock is left before the string module is freed.
  struct NamesHeld {
    bool held = false;
    ~NamesHeld() {
      if (held) LeaveCriticalSection(InterfaceLock());
    }
  } names;
  if (iDevCap == DC_PAPERNAMES || iDevCap == DC_BINNAMES) {
    strings = std::make_unique<CallStringModule>(dm->priv.ModelName);
    EnterCriticalSection(InterfaceLock());
    names.held = true;
    if (strings->module) {
      LoadPaperTableNames();
      LoadSourceNames();
      LoadPaperTypeNames();
    }
  }

  const PrinterInfo* pi = model.get();
  switch (iDevCap) {
    case DC_FIELDS: return dm->dm.dmFields;
    case DC_PAPERS:
    case DC_PAPERSIZE:
    case DC_PAPERNAMES: return DWORD(PaperList(pi, *dm, iDevCap, pvOutput));
    case DC_MINEXTENT: {
      UserSizeLimits limits = GetUserSizeLimits(pi);
      return PackExtent(limits.MinWidth, limits.MinLength);
    }
    case DC_MAXEXTENT: {
      UserSizeLimits limits = GetUserSizeLimits(pi);
      return PackExtent(limits.MaxWidth, limits.MaxLength);
    }
    case DC_BINS:
    case DC_BINNAMES: return DWORD(SourceList(pi, dm->priv.SourceOption, iDevCap, pvOutput));
    case DC_DUPLEX: return (dm->priv.DeviceOption & 8) ? 1 : 0;
    case DC_SIZE: return dm->dm.dmSize;
    case DC_EXTRA: return dm->dm.dmDriverExtra;
    case DC_VERSION: return dm->dm.dmSpecVersion;
    case DC_DRIVER: return dm->dm.dmDriverVersion;
    case DC_ENUMRESOLUTIONS: {
      // A model without a default quality reports no resolutions at all. Otherwise the buffer gets
      // two x/y pairs, four LONGs, and the return value counts pairs.
      if (GetDefaultQuality(pi) < 0) return DWORD(-1);
      if (pvOutput) {
        LONG* pairs = static_cast<LONG*>(pvOutput);
        pairs[0] = pairs[1] = QualityToResolution(pi, -2);
        pairs[2] = pairs[3] = QualityToResolution(pi, -1);
      }
      return 2;
    }
    case DC_FILEDEPENDENCIES:
      if (pvOutput) static_cast<WCHAR*>(pvOutput)[0] = 0;
      return 0;
    // 15 is the sum of the four DCTT flags: bitmap 1, download 2, substitution by device fonts 4
    // and outline download 8.
    case DC_TRUETYPE: return (pi->Flags & PIF_RESIDENT_FONT) ? 15 : 1;
    case DC_ORIENTATION: return dm->priv.LandscapeRotate ? 90 : 270;
    case DC_COPIES: return 999;
    case DC_EMF_COMPLIANT: return emf ? 1 : DWORD(-1);
    case DC_COLLATE: return InterfaceMajorVersion() == 4 ? DWORD(-1) : 1;
    case DC_PRINTRATE:
    case DC_PRINTRATEPPM: return pi->wPPM;
    case DC_PRINTRATEUNIT: return PRINTRATEUNIT_PPM;
    case DC_MEDIAREADY:
      if (pvOutput) lstrcpynW(static_cast<WCHAR*>(pvOutput), UsesInchPapers() ? TEXT("Letter") : TEXT("A4"), 64);
      return 1;
    case DC_STAPLE: return dm->priv.DeviceOption & 1;
    case DC_COLORDEVICE: return 1;
    case DC_NUP: return 0;
  }
  // -1 is how this API reports a capability the driver does not support.
  return DWORD(-1);
}

// Lets HandleConvertDevMode do the standard work and steps in at two points: it declines
// conversions between differing devmodes beforehand, and it builds the printer's default when the
// helper answers 2.
ZRKV_EXPORT BOOL WINAPI DrvConvertDevMode(LPTSTR pPrinterName, PDEVMODEW pdmIn, PDEVMODEW pdmOut, PLONG pcbNeeded,
                                          DWORD fMode) {
  if (fMode == CDM_CONVERT && pdmIn && pdmOut) {
    DWORD inBytes = DWORD(pdmIn->dmSize) + pdmIn->dmDriverExtra;
    DWORD outBytes = DWORD(pdmOut->dmSize) + pdmOut->dmDriverExtra;
    // Devmodes of different layouts are left as they are: the conversion is not ours to make.
    if (inBytes != outBytes) return TRUE;
    // The signature is compared once the sizes have shown that both devmodes have the private
    // part. If the signatures differ, pdmOut stays untouched and the call still succeeds.
    if (inBytes == INTERFACE_DEVMODE_SIZE && pdmIn->dmSize == DRIVER_PUBLIC_SIZE &&
        std::memcmp(reinterpret_cast<DriverDevmode*>(pdmIn)->priv.VersionSignature,
                    reinterpret_cast<DriverDevmode*>(pdmOut)->priv.VersionSignature, 8) != 0)
      return TRUE;
  }
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BOOL result = HandleConvertDevMode(pdmIn, pdmOut, pcbNeeded, fMode);
  // 2 means that the helper leaves the request to the driver. Any other result is final and is
  // reduced to TRUE or FALSE.
  if (result != 2) return result ? TRUE : FALSE;
  if (fMode != CDM_DRIVER_DEFAULT || !pdmOut) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HANDLE printer = nullptr;
  if (!OpenPrinterW(pPrinterName, &printer, nullptr)) return FALSE;
  BOOL ok = FALSE;
  DWORD error = 0;
  if (LPBYTE driver = AllocDriverInfo(printer, 2)) {
    SHORT signature[VERSION_SIGNATURE_WORDS] = {};
    LoadModelData(reinterpret_cast<DRIVER_INFO_2W*>(driver)->pName, signature, FALSE);
    auto* dm = reinterpret_cast<DriverDevmode*>(pdmOut);
    if (BuildPrinterDefaultDevmode(dm, pPrinterName, printer)) {
      std::memcpy(dm->priv.VersionSignature, signature, sizeof dm->priv.VersionSignature);
      std::memset(dm->priv.Reserved864, 0, sizeof dm->priv.Reserved864);
      ok = TRUE;
    } else {
      // Kept at once, since GlobalFree and ClosePrinter may change the thread's last error.
      error = GetLastError();
    }
    GlobalFree(GlobalHandle(driver));
  }
  ClosePrinter(printer);
  // The default's reason (damaged paper data) outlives the clean-up calls.
  if (error) SetLastError(error);
  return ok;
}

ZRKV_EXPORT BOOL WINAPI DrvDriverEvent(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE pDriverInfo, LPARAM) {
  if (dwDriverEvent == DRIVER_EVENT_DELETE) RemoveDcsLoaderServiceOf(dwLevel, pDriverInfo);
  return TRUE;
}
