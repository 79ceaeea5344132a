/*
 * Loads a DLL, binds its exports by name, calls them with a fixed series of inputs and appends the
 * results to a report as text. The three runs are independent of each other: each loads its own
 * module and frees it again on every path after a successful load. Lines print numbers, text and
 * whether a pointer was set, not addresses, so reports from two builds can be compared. Many odd
 * results appear only in the report; the return value covers loading, binding and a few basic
 * conditions.
 */
#include <windows.h>

#include <icm.h>
#include <winddi.h>
#include <zrkv_colour_cms.h>

#include <printer_status.h>
#include <stage_eval.h>

#include "module_run.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Gives null when the module has no such export, so callers test the result before they call it.
// The cast passes through void (*)(), which GCC accepts as a generic function pointer without a
// warning about unlike function types.
template <typename F>
F Bind(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Formats one line and ends it with a newline. Text beyond 511 characters is cut, since vsnprintf
// keeps to the buffer and leaves room for the zero.
void Line(std::string* report, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  report->append(text);
  report->push_back('\n');
}

// Two digits a byte, high half first and without separators: the bytes 0x3C 0x1D give "3c1d".
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[bytes[i] >> 4]);
    s.push_back(kDigits[bytes[i] & 15]);
  }
  return s;
}

// The byte is mixed in before the multiplication, and the product wraps modulo 2^64, which the
// hash relies on. No bytes at all give the starting value, cbf29ce484222325.
uint64_t Fnv1a(const uint8_t* bytes, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

}  // namespace

bool RunColourModule(const char* modulePath, const std::vector<uint8_t>& printerProfile,
                     std::string* report, std::vector<uint8_t>* block) {
  HMODULE module = LoadLibraryA(modulePath);
  if (!module) {
    Line(report, "colour load failed %lu", static_cast<unsigned long>(GetLastError()));
    return false;
  }
  auto open = Bind<PFN_OpenColorProfile>(module, "OpenColorProfile");
  auto close = Bind<PFN_CloseColorProfile>(module, "CloseColorProfile");
  auto create = Bind<PFN_CreateColorTransform>(module, "CreateColorTransform");
  auto copy = Bind<PFN_CopyColorTransformHToM>(module, "CopyColorTransformHToM");
  auto remove = Bind<PFN_DeleteColorTransform>(module, "DeleteColorTransform");
  // With an export missing, the steps below are skipped and both handles stay null, so the
  // clean-up at the end calls neither remove nor close.
  bool ok = open && close && create && copy && remove;
  HANDLE destination = nullptr;
  HANDLE transform = nullptr;
  if (ok) {
    // The profile is passed in memory by pointer, so printerProfile has to outlive this use. The
    // cast is needed because PROFILE's data pointer is not const.
    PROFILE p = {PROFILE_MEMBUFFER, const_cast<uint8_t*>(printerProfile.data()), DWORD(printerProfile.size())};
    destination = open(&p, 0, 0, 0);
    Line(report, "colour printer profile %s", destination ? "opened" : "refused");
    LOGCOLORSPACEA srgb = {};
    srgb.lcsCSType = 0x73524742;  // 'sRGB': the module's built-in profile
    transform = destination ? create(&srgb, destination, nullptr, 0) : nullptr;
    Line(report, "colour transform %s", transform ? "built" : "refused");
    ok = transform != nullptr;
  }
  if (ok) {
    DWORD size = 0;
    // The first call passes no buffer and learns the size; the second fills the block. Bytes the
    // module leaves unwritten stay 0xEE, so they are the same in each run and do not pass for
    // zeros. The line below is written even when a call failed.
    ok = copy(transform, nullptr, &size) && size > 0;
    block->assign(size, 0xEE);
    ok = ok && copy(transform, block->data(), &size);
    Line(report, "colour block %lu bytes, FNV-1a %016llx", static_cast<unsigned long>(block->size()),
         static_cast<unsigned long long>(Fnv1a(block->data(), block->size())));
  }
  if (ok) {
    // Corners of the cube, greys and a few mixed colours.
    std::vector<uint8_t> pixels;
    // Red takes 6 values (0, 51 to 255), green and blue 4 each (0, 85, 170, 255), which makes 96
    // colours. The 7 greys after them bring the count to 103. A pixel is four bytes, the last one
    // 0 on input.
    for (int r = 0; r < 256; r += 51)
      for (int g = 0; g < 256; g += 85)
        for (int b = 0; b < 256; b += 85) pixels.insert(pixels.end(), {uint8_t(r), uint8_t(g), uint8_t(b), 0});
    for (int v : {1, 17, 64, 127, 128, 200, 254}) pixels.insert(pixels.end(), {uint8_t(v), uint8_t(v), uint8_t(v), 0});
    const int count = int(pixels.size() / 4);
    const auto* b = reinterpret_cast<const ColorTransformBlock*>(block->data());
    // Evaluates the copied block rather than the module's transform handle, so the copy itself is
    // put to use. Source and destination are the same buffer: the lines below print the results,
    // not the input colours.
    const int converted = EvalBlock8(b, pixels.data(), pixels.data(), count);
    Line(report, "colour converted %d of %d pixels", converted, count);
    // Sixteen pixels a line: 103 pixels give 7 lines, the last starting at 96 with the 7 that
    // remain.
    for (int i = 0; i < count; i += 16)
      Line(report, "colour pixels %d: %s", i, Hex(pixels.data() + 4 * i, 4 * size_t(count - i < 16 ? count - i : 16)).c_str());
    ok = converted == count;
  }
  // The transform goes before the profile it was built from, and both before FreeLibrary, because
  // remove and close are functions inside the module.
  if (transform) Line(report, "colour delete %d", remove(transform));
  if (destination) Line(report, "colour close %d", close(destination));
  FreeLibrary(module);
  return ok;
}

// Returns false only when the module does not load or lacks one of the four exports. A reply the
// parser refuses is just another line in the report.
bool RunStatusParser(const char* modulePath, std::string* report) {
  HMODULE module = LoadLibraryA(modulePath);
  if (!module) {
    Line(report, "status load failed %lu", static_cast<unsigned long>(GetLastError()));
    return false;
  }
  using KindFn = DWORD(WINAPI*)(const BYTE*, DWORD);
  using ParseFn = BOOL(WINAPI*)(INT*, const BYTE*, DWORD, PrinterStatusRecord**, DWORD*, DWORD*);
  using FreeFn = BOOL(WINAPI*)(PrinterStatusRecord*);
  using PaperFn = DWORD(WINAPI*)(LPCSTR, DWORD);
  auto kindOf = Bind<KindFn>(module, "GetPrinterResponseDataKind");
  auto parse = Bind<ParseFn>(module, "GetStatusCodeFromReadData");
  auto release = Bind<FreeFn>(module, "StatusBufferFree");
  auto paperOut = Bind<PaperFn>(module, "PJL_CheckPaperOutString");
  if (!kindOf || !parse || !release || !paperOut) {
    Line(report, "status exports missing");
    FreeLibrary(module);
    return false;
  }
  const std::string ff = "\f";
  // Replies with zero bytes need the explicit length, as a string built from the literal alone
  // would end at the first zero. Literals are split after some escapes, as in "\x0C" "C", because
  // the letter would otherwise be read as another hex digit. The second reply holds three parts,
  // each ended by a form feed.
  const std::string replies[] = {
      "@PJL INFO STATUS\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=TRUE\r\n" + ff,
      "@PJL USTATUS DEVICE\r\nCODE=40021\r\nDISPLAY=\"CLOSE COVER\"\r\nONLINE=FALSE\r\n" + ff +
          "@PJL USTATUS TIMED\r\nCODE=30016\r\n" + ff + "@PJL INFO ZORSTATUS\r\nCODE=35078\r\n" + ff,
      "@PJL USTATUS DEVICE\r\nCODE=10001\r\nONLINE=TRUE\r\n30010\r\n 99999\r\n42202 \r\n" + ff,
      "@PJL INFO STATUS\r\nCODE 0 = 10001  \r\nDISPLAY = x\"A \"\"B\" \r\nONLINE=\tTRUE\r\n" + ff,
      "@PJL USTATUS ZORDEVICE\r\nCODE=41213\r\nCODE2=10023\r\nDISPLAY=\"LOAD A4\"\r\n" + ff,
      "@PJL INFO STATUS\r\nCODE=100011\r\n" + ff,
      "@PJL INFO STATUS\r\nCODE=10001\r\nDISPLAY=\"READY\r\n" + ff,
      std::string("\x3C\x1D\x13\x03\x44\x12\x34", 7),
      std::string("\x3C\x1D\x11\x0C" "C\x00\x01" "A\xAB\xCD" "C\x00\x02" "A\x11\x11", 16),
      std::string("xy\x3C\x1D\x13\x03\x44\x00\x07" "z" "\x3C\x1D\x22\x01\x00" "\x3C\x1D\x13\x03\x44\x10\x00", 22),
      std::string("\x3C\x1D\x11\xFF" "A\x00\x01", 7),
      "",
      "garbage without a header",
  };
  int n = 0;
  for (const std::string& reply : replies) {
    const auto* data = reinterpret_cast<const BYTE*>(reply.data());
    const DWORD length = DWORD(reply.size());
    // Reset for each reply, so that a parse that writes nothing reports zeros and not the results
    // of the reply before.
    INT kind = 0;
    PrinterStatusRecord* list = nullptr;
    DWORD records = 0, pages = 0;
    const BOOL parsed = parse(&kind, data, length, &list, &records, &pages);
    Line(report, "status reply %d: detected %lu parsed %d kind %d records %lu pages %lu", n,
         static_cast<unsigned long>(kindOf(data, length)), parsed, kind,
         static_cast<unsigned long>(records), static_cast<unsigned long>(pages));
    // The list is walked only after a successful parse. The displays are printed by their length,
    // so they need no terminating zero, and a null display prints as empty.
    for (const PrinterStatusRecord* r = parsed ? list : nullptr; r; r = r->Next) {
      Line(report, "status reply %d record: code %lu online %lu kind %lu display \"%.*s\"", n,
           static_cast<unsigned long>(r->Code), static_cast<unsigned long>(r->Online),
           static_cast<unsigned long>(r->Kind), r->Display ? int(r->DisplayLength) : 0,
           r->Display ? r->Display : "");
      for (const PrinterStatusSubCode* s = r->SubCodes; s; s = s->Next)
        Line(report, "status reply %d sub-code: index %lu code %lu display \"%.*s\"", n,
             static_cast<unsigned long>(s->Index), static_cast<unsigned long>(s->Code),
             s->Display ? int(s->DisplayLength) : 0, s->Display ? s->Display : "");
    }
    // The list goes back through the module's own export, after the last use of its records and
    // their sub-codes.
    if (parsed) release(list);
    ++n;
  }
  // The length leaves out the terminating zero, so the last text is passed with length 0.
  for (const char* text : {"PAPER OUT", "LOAD TRAY 1 A4", "READY", "TRAY 2 EMPTY", ""})
    Line(report, "status paper-out \"%s\": %lu", text,
         static_cast<unsigned long>(paperOut(text, DWORD(strlen(text)))));
  FreeLibrary(module);
  return true;
}

bool RunGraphicsEntries(const char* modulePath, std::string* report) {
  HMODULE module = LoadLibraryA(modulePath);
  if (!module) {
    Line(report, "graphics load failed %lu", static_cast<unsigned long>(GetLastError()));
    return false;
  }
  using QueryFn = BOOL(APIENTRY*)(DWORD, PVOID, DWORD, PDWORD);
  using EnableFn = BOOL(APIENTRY*)(ULONG, ULONG, DRVENABLEDATA*);
  using DisableFn = void(APIENTRY*)();
  auto query = Bind<QueryFn>(module, "DrvQueryDriverInfo");
  auto enable = Bind<EnableFn>(module, "DrvEnableDriver");
  auto disable = Bind<DisableFn>(module, "DrvDisableDriver");
  if (!query || !enable || !disable) {
    Line(report, "graphics exports missing");
    FreeLibrary(module);
    return false;
  }
  // The user-mode query with no buffer, one too short, one that fits, and a mode it does not know.
  struct Query {
    DWORD mode;
    // False passes a null pointer, and the report then shows the buffer as 0.
    bool buffer;
    DWORD size;
  };
  for (const Query& q : {Query{DRVQUERY_USERMODE, false, 0}, Query{DRVQUERY_USERMODE, true, 3},
                         Query{DRVQUERY_USERMODE, true, 4}, Query{2, true, 4}}) {
    // Marker values show what the query wrote: left alone, they print as a5a5a5a5 and 119.
    DWORD value = 0xA5A5A5A5, needed = 0x77;
    const BOOL result = query(q.mode, q.buffer ? &value : nullptr, q.size, &needed);
    Line(report, "graphics query mode %lu buffer %lu: result %d value %08lx needed %lu",
         static_cast<unsigned long>(q.mode), static_cast<unsigned long>(q.buffer ? q.size : 0), result,
         static_cast<unsigned long>(value), static_cast<unsigned long>(needed));
  }
  // Engine versions below, at and above the one the driver was written for; a record too short.
  struct Enable {
    ULONG version, size;
  };
  bool ok = true;
  constexpr ULONG kRecord = sizeof(DRVENABLEDATA);
  for (const Enable& e : {Enable{0x1FFFF, kRecord}, Enable{DDI_DRIVER_VERSION_NT4, kRecord - 1},
                          Enable{DDI_DRIVER_VERSION_NT4, kRecord}, Enable{0x30000, kRecord}}) {
    // Markers again, so that a refused call can be reported as having left the record untouched or
    // changed.
    DRVENABLEDATA data = {0xAAAA, 0xBBBB, nullptr};
    const BOOL result = enable(e.version, e.size, &data);
    // A refusal leaves ok as it is: whether it was expected for this version and size is seen by
    // comparing reports.
    if (!result) {
      const bool untouched = data.iDriverVersion == 0xAAAA && data.c == 0xBBBB && !data.pdrvfn;
      Line(report, "graphics enable engine %05lx size %lu: result %d, record %s", static_cast<unsigned long>(e.version),
           static_cast<unsigned long>(e.size), result, untouched ? "untouched" : "changed");
      continue;
    }
    Line(report, "graphics enable engine %05lx size %lu: result %d driver %05lx hooks %lu",
         static_cast<unsigned long>(e.version), static_cast<unsigned long>(e.size), result,
         static_cast<unsigned long>(data.iDriverVersion), static_cast<unsigned long>(data.c));
    // Checked before the loop reads data.c entries. A null table or a count over 256 fails the
    // run, but the remaining versions are still tried.
    if (!data.pdrvfn || data.c > 256) {
      Line(report, "graphics enable gave no hook table");
      ok = false;
      continue;
    }
    std::string indices;
    ULONG functions = 0;
    // Indices are listed in table order, so a reordered table shows up as a difference. Entries
    // without a function are listed but not counted.
    for (ULONG i = 0; i < data.c; ++i) {
      indices += (i ? " " : "") + std::to_string(data.pdrvfn[i].iFunc);
      if (data.pdrvfn[i].pfn) ++functions;
    }
    Line(report, "graphics hooks %s (%lu with a function)", indices.c_str(), static_cast<unsigned long>(functions));
  }
  // Called once, after all the enable calls and while the module is still loaded.
  disable();
  Line(report, "graphics disabled");
  FreeLibrary(module);
  return ok;
}
