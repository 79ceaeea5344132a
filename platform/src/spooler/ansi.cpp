// The 8-bit forms of the spooler calls the package makes. Each one converts its arguments in the
// ANSI code page, calls the UTF-16 form, and lays the answer out again with ANSI strings and an
// ANSI devmode, under the same buffer protocol (the needed size is that of the ANSI answer).
#include <cstring>
#include <vector>

#include "kernel/utf.h"
#include "module/module.h"
#include "spooler/spooler.h"

using namespace zrkv;
using namespace zrkv::spooler;

namespace {

// Bridges ANSI callers to the UTF-16 spooler calls by means of tables that say where each record
// level keeps its pointers. A Get call goes through GetWide, which fetches the UTF-16 answer into
// a private buffer, and then PackAnsi, which rebuilds it in the caller's buffer. A Set call goes
// the other way: WidenRecord makes a UTF-16 copy that has to live until the wide call returns.
// Devmodes are embedded blocks rather than strings, so they have converters of their own. Errors
// from the wide calls are left in place for the caller.
constexpr size_t kNone = size_t(-1);

// Where the text fields of one record of a level sit; both forms share the offsets.
struct RecordShape {
  // The size of the record's fixed part and the step from one record to the next. Zero marks a
  // level that has no table entry, which the Set calls test for.
  size_t fixed = 0;
  std::vector<size_t> strings;
  std::vector<size_t> multiStrings{};  // REG_MULTI_SZ-like lists of strings
  // Offset 0 is a real position (levels 8 and 9 of the printer record hold nothing but the devmode
  // pointer), so absence needs kNone rather than zero.
  size_t devmode = kNone;
};

#define AT(type, field) offsetof(type, field)

// The offsets are taken from the UTF-16 structures but serve the ANSI ones too, because the two
// differ only in what their pointers point to. Level 6 has no text, so its shape is a bare size.
RecordShape PrinterShape(DWORD level) {
  switch (level) {
    case 1: return {sizeof(PRINTER_INFO_1W), {AT(PRINTER_INFO_1W, pDescription), AT(PRINTER_INFO_1W, pName),
                                              AT(PRINTER_INFO_1W, pComment)}};
    case 2:
      return {sizeof(PRINTER_INFO_2W),
              {AT(PRINTER_INFO_2W, pServerName), AT(PRINTER_INFO_2W, pPrinterName), AT(PRINTER_INFO_2W, pShareName),
               AT(PRINTER_INFO_2W, pPortName), AT(PRINTER_INFO_2W, pDriverName), AT(PRINTER_INFO_2W, pComment),
               AT(PRINTER_INFO_2W, pLocation), AT(PRINTER_INFO_2W, pSepFile), AT(PRINTER_INFO_2W, pPrintProcessor),
               AT(PRINTER_INFO_2W, pDatatype), AT(PRINTER_INFO_2W, pParameters)},
              {},
              AT(PRINTER_INFO_2W, pDevMode)};
    case 4: return {sizeof(PRINTER_INFO_4W), {AT(PRINTER_INFO_4W, pPrinterName), AT(PRINTER_INFO_4W, pServerName)}};
    case 5: return {sizeof(PRINTER_INFO_5W), {AT(PRINTER_INFO_5W, pPrinterName), AT(PRINTER_INFO_5W, pPortName)}};
    case 6: return {sizeof(PRINTER_INFO_6), {}};
    case 7: return {sizeof(PRINTER_INFO_7W), {AT(PRINTER_INFO_7W, pszObjectGUID)}};
    case 8: return {sizeof(PRINTER_INFO_8W), {}, {}, AT(PRINTER_INFO_8W, pDevMode)};
    case 9: return {sizeof(PRINTER_INFO_9W), {}, {}, AT(PRINTER_INFO_9W, pDevMode)};
    default: return {};
  }
}

RecordShape JobShape(DWORD level) {
  switch (level) {
    case 1:
      return {sizeof(JOB_INFO_1W),
              {AT(JOB_INFO_1W, pPrinterName), AT(JOB_INFO_1W, pMachineName), AT(JOB_INFO_1W, pUserName),
               AT(JOB_INFO_1W, pDocument), AT(JOB_INFO_1W, pDatatype), AT(JOB_INFO_1W, pStatus)}};
    case 2:
    case 4: {
      // Level 4 is level 2 with one number more.
      RecordShape shape{sizeof(JOB_INFO_2W),
                        {AT(JOB_INFO_2W, pPrinterName), AT(JOB_INFO_2W, pMachineName), AT(JOB_INFO_2W, pUserName),
                         AT(JOB_INFO_2W, pDocument), AT(JOB_INFO_2W, pNotifyName), AT(JOB_INFO_2W, pDatatype),
                         AT(JOB_INFO_2W, pPrintProcessor), AT(JOB_INFO_2W, pParameters),
                         AT(JOB_INFO_2W, pDriverName), AT(JOB_INFO_2W, pStatus)},
                        {},
                        AT(JOB_INFO_2W, pDevMode)};
      // The strings and devmode keep their level 2 offsets; only the size to copy grows.
      if (level == 4) shape.fixed = sizeof(JOB_INFO_4W);
      return shape;
    }
    // Holds job numbers only, so the fixed bytes are the same in both forms.
    case 3: return {sizeof(JOB_INFO_3), {}};
    default: return {};
  }
}

RecordShape DriverShape(DWORD level) {
  switch (level) {
    case 1: return {sizeof(DRIVER_INFO_1W), {AT(DRIVER_INFO_1W, pName)}};
    case 2:
      return {sizeof(DRIVER_INFO_2W),
              {AT(DRIVER_INFO_2W, pName), AT(DRIVER_INFO_2W, pEnvironment), AT(DRIVER_INFO_2W, pDriverPath),
               AT(DRIVER_INFO_2W, pDataFile), AT(DRIVER_INFO_2W, pConfigFile)}};
    // Stands apart from the chain below: its text fields are those of level 2, but its tail is
    // different.
    case 5:
      return {sizeof(DRIVER_INFO_5W),
              {AT(DRIVER_INFO_5W, pName), AT(DRIVER_INFO_5W, pEnvironment), AT(DRIVER_INFO_5W, pDriverPath),
               AT(DRIVER_INFO_5W, pDataFile), AT(DRIVER_INFO_5W, pConfigFile)}};
    case 3:
    case 4:
    case 6:
    case 8: {
      // Each of these levels begins with the one before it.
      RecordShape shape{sizeof(DRIVER_INFO_3W),
                        {AT(DRIVER_INFO_3W, pName), AT(DRIVER_INFO_3W, pEnvironment), AT(DRIVER_INFO_3W, pDriverPath),
                         AT(DRIVER_INFO_3W, pDataFile), AT(DRIVER_INFO_3W, pConfigFile),
                         AT(DRIVER_INFO_3W, pHelpFile), AT(DRIVER_INFO_3W, pMonitorName),
                         AT(DRIVER_INFO_3W, pDefaultDataType)},
                        {AT(DRIVER_INFO_3W, pDependentFiles)}};
      // From here the shape grows step by step and returns at the level asked for. Level 6, for
      // example, passes through 3 and 4, ending with 8 + 4 = 12 strings and two lists. The order
      // of the steps must stay 3, 4, 6, 8.
      if (level == 3) return shape;
      shape.fixed = sizeof(DRIVER_INFO_4W);
      shape.multiStrings.push_back(AT(DRIVER_INFO_4W, pszzPreviousNames));
      if (level == 4) return shape;
      shape.fixed = sizeof(DRIVER_INFO_6W);
      for (size_t at : {AT(DRIVER_INFO_6W, pszMfgName), AT(DRIVER_INFO_6W, pszOEMUrl),
                        AT(DRIVER_INFO_6W, pszHardwareID), AT(DRIVER_INFO_6W, pszProvider)})
        shape.strings.push_back(at);
      if (level == 6) return shape;
      shape.fixed = sizeof(DRIVER_INFO_8W);
      for (size_t at : {AT(DRIVER_INFO_8W, pszPrintProcessor), AT(DRIVER_INFO_8W, pszVendorSetup),
                        AT(DRIVER_INFO_8W, pszInfPath)})
        shape.strings.push_back(at);
      shape.multiStrings.push_back(AT(DRIVER_INFO_8W, pszzColorProfiles));
      shape.multiStrings.push_back(AT(DRIVER_INFO_8W, pszzCoreDriverDependencies));
      return shape;
    }
    default: return {};
  }
}

#undef AT

template <class T>
T PointerAt(const BYTE* record, size_t offset) {
  // Copied bytewise because the caller's buffer need not be aligned for a pointer, and a BYTE
  // buffer may not be read directly as another type.
  T p;
  memcpy(&p, record + offset, sizeof p);
  return p;
}
template <class T>
void SetPointerAt(BYTE* record, size_t offset, T p) {
  memcpy(record + offset, &p, sizeof p);
}

// DEVMODEW and DEVMODEA differ in their two 32-character names: the device name at the start
// and the form name in the middle; everything else, the driver's private part included, is
// the same bytes.
constexpr size_t kNameChars = 32;
// The form name starts at byte 102 of a DEVMODEW, so the fields after it start at 102 + 64 = 166.
constexpr size_t kWideFormName = offsetof(DEVMODEW, dmFormName);
constexpr size_t kWideAfterForm = kWideFormName + kNameChars * 2;
// Each name shrinks from 64 bytes to 32, so the two save 64 together: a full DEVMODEW of 220 bytes
// becomes 156.
constexpr size_t kAnsiShrink = kNameChars * 2;  // what the two names save

void NarrowName(const BYTE* wide, char* ansi) {
  // The extra zero character ends a name that fills all 32 places without a terminator.
  WCHAR name[kNameChars + 1] = {};
  memcpy(name, wide, kNameChars * 2);
  std::string text = WideToAnsi(WideView(name));
  memset(ansi, 0, kNameChars);
  // At most 31 bytes are copied into the zeroed field, so the result is terminated even when the
  // converted text is longer.
  memcpy(ansi, text.data(), text.size() < kNameChars ? text.size() : kNameChars - 1);
}

void WidenName(const BYTE* ansi, BYTE* wide) {
  char name[kNameChars + 1] = {};
  // As in NarrowName, a 33rd zero byte ends a name that fills its field, and at most 31 characters
  // are written back.
  memcpy(name, ansi, kNameChars);
  std::u16string text = AnsiToWide(name);
  memset(wide, 0, kNameChars * 2);
  memcpy(wide, text.data(), (text.size() < kNameChars ? text.size() : kNameChars - 1) * 2);
}

// An ANSI devmode from a sane UTF-16 one; empty when it is too short to hold the form name.
std::string NarrowDevmode(const DEVMODEW* dm) {
  size_t total = DevmodeSize(dm);
  // A dmSize below 166 would end inside or before the form name, and the copies below would not
  // line up.
  if (!total || dm->dmSize < kWideAfterForm) return std::string();
  const BYTE* w = reinterpret_cast<const BYTE*>(dm);
  // total covers the private part as well: 320 bytes in give 256 out.
  std::string a(total - kAnsiShrink, '\0');
  BYTE* out = reinterpret_cast<BYTE*>(a.data());
  NarrowName(w, reinterpret_cast<char*>(out));
  // The fields between the names move down by 32 bytes, what the device name alone saves; those
  // after the form name move down by the full 64.
  memcpy(out + kNameChars, w + kNameChars * 2, kWideFormName - kNameChars * 2);
  NarrowName(w + kWideFormName, reinterpret_cast<char*>(out + kWideFormName - kNameChars));
  memcpy(out + kWideAfterForm - kAnsiShrink, w + kWideAfterForm, total - kWideAfterForm);
  // dmSize must describe the ANSI layout, or a reader would look for the private data in the wrong
  // place. dmDriverExtra is already right, as the private bytes are copied unchanged.
  WORD size = WORD(dm->dmSize - kAnsiShrink);
  memcpy(out + offsetof(DEVMODEW, dmSize) - kNameChars, &size, sizeof size);
  return a;
}

// A UTF-16 devmode from an ANSI one whose header accounts for its bytes; empty when not sane.
std::string WidenDevmode(const BYTE* a) {
  WORD size = 0, extra = 0;
  // Both counters lie after the device name, so in the ANSI form they sit 32 bytes lower than in
  // DEVMODEW.
  memcpy(&size, a + offsetof(DEVMODEW, dmSize) - kNameChars, sizeof size);
  memcpy(&extra, a + offsetof(DEVMODEW, dmDriverExtra) - kNameChars, sizeof extra);
  // The ANSI size must run from 102, the end of the form name, to 156, a full ANSI devmode. The
  // lower limit also keeps the last copy's length from going below zero.
  if (size < kWideAfterForm - kAnsiShrink || size > sizeof(DEVMODEW) - kAnsiShrink) return std::string();
  size_t total = size_t(size) + extra;
  std::string w(total + kAnsiShrink, '\0');
  BYTE* out = reinterpret_cast<BYTE*>(w.data());
  WidenName(a, out);
  memcpy(out + kNameChars * 2, a + kNameChars, kWideFormName - kNameChars * 2);
  WidenName(a + kWideFormName - kNameChars, out + kWideFormName);
  memcpy(out + kWideAfterForm, a + kWideAfterForm - kAnsiShrink, total - (kWideAfterForm - kAnsiShrink));
  WORD wideSize = WORD(size + kAnsiShrink);
  memcpy(out + offsetof(DEVMODEW, dmSize), &wideSize, sizeof wideSize);
  return w;
}

// Lays out `count` UTF-16 records as ANSI ones in the caller's buffer, with the buffer protocol.
BOOL PackAnsi(const RecordShape& shape, const BYTE* wide, DWORD count, LPBYTE out, DWORD cbBuf,
              LPDWORD pcbNeeded) {
  // The wide buffer's size is of no use here, since converted strings differ in length; PackInfo
  // is given the fixed part and the lambda adds each string as it is converted.
  return PackInfo(out, cbBuf, pcbNeeded, shape.fixed * count, [&](InfoPacker& pk, LPBYTE records) {
    for (DWORD r = 0; r < count; ++r) {
      const BYTE* w = wide + r * shape.fixed;
      BYTE* a = records + r * shape.fixed;
      // Brings the numbers over. The pointers at the shape's offsets still lead into the wide
      // buffer, which goes away when the calling function returns, so the steps below replace
      // them.
      memcpy(a, w, shape.fixed);
      for (size_t offset : shape.strings) {
        auto text = PointerAt<LPCWSTR>(w, offset);
        LPBYTE at = nullptr;
        if (text) {
          std::string n = WideToAnsi(WideView(text));
          // The size includes the terminator: "A4" takes 3 bytes. A null field stays null instead
          // of becoming an empty string.
          at = pk.Bytes(n.c_str(), n.size() + 1);
        }
        SetPointerAt(a, offset, at);
      }
      for (size_t offset : shape.multiStrings) {
        auto list = PointerAt<LPCWSTR>(w, offset);
        LPBYTE at = nullptr;
        if (list) {
          std::string all;
          // Steps from string to string until an empty one ends the list. "a.dll" and "b.dll"
          // become 6 + 6 + 1 = 13 bytes, the last being the closing zero.
          for (LPCWSTR p = list; *p; p += lstrlenW(p) + 1) {
            all += WideToAnsi(WideView(p));
            all += '\0';
          }
          all += '\0';
          at = pk.Bytes(all.data(), all.size());
        }
        SetPointerAt(a, offset, at);
      }
      if (shape.devmode != kNone) {
        auto dm = PointerAt<const DEVMODEW*>(w, shape.devmode);
        std::string n = dm ? NarrowDevmode(dm) : std::string();
        // A devmode that can't be narrowed is reported as null, so the caller never receives a
        // UTF-16 one.
        SetPointerAt(a, shape.devmode, n.empty() ? LPBYTE(nullptr) : pk.Bytes(n.data(), n.size()));
      }
    }
  });
}

// Runs a UTF-16 Get call into a buffer of its own and hands back the answer.
template <class Call>
bool GetWide(Call call, std::vector<BYTE>* buffer) {
  // The first call passes no buffer and normally fails, leaving the needed size behind.
  DWORD needed = 0;
  if (call(nullptr, 0, &needed)) {
    buffer->assign(needed ? needed : 1, 0);
    return true;
  }
  // The answer can grow between two calls, so each failed try updates needed and the next
  // allocates that much. After four tries, or on any other error, the last error of the wide call
  // stands.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    buffer->assign(needed, 0);
    if (call(buffer->data(), needed, &needed)) return true;
  }
  return false;
}

// A UTF-16 copy of an ANSI record for a Set call; the strings live in `keep` for the call.
struct WideRecord {
  // fixed holds pointers into texts and devmode, so a copy of this struct would still point into
  // the original.
  std::vector<BYTE> fixed;
  std::vector<std::u16string> texts;
  std::string devmode;
};

// Only strings and the devmode are converted. The printer and job shapes passed here have no
// multiStrings; a shape with lists would keep its ANSI pointers.
bool WidenRecord(const RecordShape& shape, const BYTE* a, WideRecord* w) {
  w->fixed.assign(a, a + shape.fixed);
  // Without this, growing the vector would move its strings, and short ones keep their characters
  // inside the string object, so pointers already stored in fixed would dangle.
  w->texts.reserve(shape.strings.size());
  for (size_t offset : shape.strings) {
    auto text = PointerAt<const char*>(a, offset);
    if (!text) continue;
    w->texts.push_back(AnsiToWide(text));
    SetPointerAt(w->fixed.data(), offset, w->texts.back().data());
  }
  if (shape.devmode != kNone) {
    auto dm = PointerAt<const BYTE*>(a, shape.devmode);
    if (dm) {
      w->devmode = WidenDevmode(dm);
      // A malformed devmode fails the whole record, which the Set calls report as
      // ERROR_INVALID_PARAMETER.
      if (w->devmode.empty()) return false;
      SetPointerAt(w->fixed.data(), shape.devmode, w->devmode.data());
    }
  }
  return true;
}

}  // namespace

ZRKV_BEGIN_API

// The defaults' devmode is not used when a printer is opened, in either form.
BOOL WINAPI OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault) {
  // datatype is declared out here because defaults points into it until OpenPrinterW returns.
  std::u16string name = AnsiToWide(pPrinterName), datatype;
  PRINTER_DEFAULTSW defaults{};
  if (pDefault) {
    datatype = AnsiToWide(pDefault->pDatatype);
    defaults.pDatatype = pDefault->pDatatype ? datatype.data() : nullptr;
    defaults.DesiredAccess = pDefault->DesiredAccess;
  }
  // A null name means the local print server, so it must arrive as null and not as an empty
  // string.
  return OpenPrinterW(pPrinterName ? name.data() : nullptr, phPrinter, pDefault ? &defaults : nullptr);
}

BOOL WINAPI GetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  // GetWide uses a counter of its own, so the wide call would never see that the caller's pointer
  // is null; it has to be refused here.
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<BYTE> wide;
  if (!GetWide([&](LPBYTE b, DWORD cb, LPDWORD n) { return GetPrinterW(hPrinter, Level, b, cb, n); }, &wide))
    return FALSE;
  return PackAnsi(PrinterShape(Level), wide.data(), 1, pPrinter, cbBuf, pcbNeeded);
}

BOOL WINAPI SetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
  // Level 0 carries a command (and for PRINTER_CONTROL_SET_STATUS the status in the pointer).
  RecordShape shape = PrinterShape(Level);
  // A level without a shape goes through unchanged, leaving the verdict to the UTF-16 call.
  if (Level == 0 || !pPrinter || !shape.fixed) return SetPrinterW(hPrinter, Level, pPrinter, Command);
  WideRecord w;
  if (!WidenRecord(shape, pPrinter, &w)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return SetPrinterW(hPrinter, Level, w.fixed.data(), Command);
}

BOOL WINAPI GetJobA(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<BYTE> wide;
  if (!GetWide([&](LPBYTE b, DWORD cb, LPDWORD n) { return GetJobW(hPrinter, JobId, Level, b, cb, n); }, &wide))
    return FALSE;
  return PackAnsi(JobShape(Level), wide.data(), 1, pJob, cbBuf, pcbNeeded);
}

BOOL WINAPI SetJobA(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
  RecordShape shape = JobShape(Level);
  // Level 0 has only a command and no record to convert. Null records and levels without a shape
  // are also passed on as they came.
  if (Level == 0 || !pJob || !shape.fixed) return SetJobW(hPrinter, JobId, Level, pJob, Command);
  WideRecord w;
  if (!WidenRecord(shape, pJob, &w)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return SetJobW(hPrinter, JobId, Level, w.fixed.data(), Command);
}

BOOL WINAPI GetPrinterDriverA(HANDLE hPrinter, LPSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                              DWORD cbBuf, LPDWORD pcbNeeded) {
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string environment = AnsiToWide(pEnvironment);
  // A null environment is kept apart from an empty one. The converted string outlives the lambda,
  // which may run several times.
  LPWSTR env = pEnvironment ? environment.data() : nullptr;
  std::vector<BYTE> wide;
  if (!GetWide([&](LPBYTE b, DWORD cb, LPDWORD n) { return GetPrinterDriverW(hPrinter, env, Level, b, cb, n); },
               &wide))
    return FALSE;
  return PackAnsi(DriverShape(Level), wide.data(), 1, pDriverInfo, cbBuf, pcbNeeded);
}

ZRKV_END_API
