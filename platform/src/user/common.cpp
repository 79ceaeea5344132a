// The common font and colour dialogs (answered from queues), the shell's ShellExecuteW and the
// input-method call (recorded), the font list of EnumFontFamiliesExW, and the built-in
// "user32.dll" that modules look TrackMouseEvent up in.
#include <commdlg.h>
#include <imm.h>
#include <shellapi.h>
#include <zrkv/module.h>

#include "user/record.h"
#include "user/user.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

// Answers the font and colour dialogs without showing a window. A caller queues answers through
// the ZrkvUser functions first; ChooseFontW and ChooseColorW then take the oldest one, or return
// FALSE like a cancelled dialog when their queue is empty. The queues and the added faces live in
// one process-wide object behind one mutex, which ForgetCommonDialogAnswers empties.
// EnumFontFamiliesExW lists the fixed faces followed by the added ones. A static object registers
// the export table while the program's statics are initialised.
ZRKV_INTERNAL_NAMESPACE {
namespace user {
namespace {

struct Face {
  std::u16string name;
  BYTE charset;
  BYTE pitchAndFamily;
};

// The one lock guards all three containers. A queued font's second value is its size in tenths of
// a point, the unit of iPointSize.
struct Queues {
  std::mutex lock;
  std::deque<std::pair<LOGFONTW, INT>> fonts;
  std::deque<COLORREF> colours;
  std::vector<Face> testFaces;
};

// Allocated once and never deleted, so the queues still work when other statics are being
// destroyed at exit.
Queues &Q() {
  static auto *q = new Queues;
  return *q;
}

// The engine's faces, with the vertical form of the sans face ("@") that font lists of East
// Asian systems show and callers skip.
const Face kEngineFaces[] = {
    {u"DejaVu Sans", ANSI_CHARSET, VARIABLE_PITCH | FF_SWISS},
    {u"DejaVu Sans", EASTEUROPE_CHARSET, VARIABLE_PITCH | FF_SWISS},
    {u"DejaVu Serif", ANSI_CHARSET, VARIABLE_PITCH | FF_ROMAN},
    {u"DejaVu Sans Mono", ANSI_CHARSET, FIXED_PITCH | FF_MODERN},
    {u"@DejaVu Sans", ANSI_CHARSET, VARIABLE_PITCH | FF_SWISS},
};

}  // namespace

void ForgetCommonDialogAnswers() {
  Queues &q = Q();
  std::lock_guard<std::mutex> g(q.lock);
  q.fonts.clear();
  q.colours.clear();
  q.testFaces.clear();
}

}  // namespace user
}  // namespace zrkv

using namespace zrkv::user;

ZRKV_BEGIN_API

void ZrkvUserQueueFontChoice(const LOGFONTW *font, INT pointSize) {
  if (!font) return;
  Queues &q = Q();
  std::lock_guard<std::mutex> g(q.lock);
  // The structure is copied, so the caller's may go away after the call.
  q.fonts.push_back({*font, pointSize});
}

void ZrkvUserQueueColorChoice(COLORREF colour) {
  Queues &q = Q();
  std::lock_guard<std::mutex> g(q.lock);
  q.colours.push_back(colour);
}

void ZrkvUserAddFontFace(LPCWSTR face, BYTE charset, BYTE pitchAndFamily) {
  if (!face) return;
  Queues &q = Q();
  std::lock_guard<std::mutex> g(q.lock);
  // Cut to 31 characters, what lfFaceName holds beside its terminator. A longer name could never
  // equal the one a caller asks EnumFontFamiliesExW for.
  std::u16string name = ToString(face).substr(0, LF_FACESIZE - 1);
  q.testFaces.push_back({name, charset, pitchAndFamily});
}

BOOL WINAPI ChooseFontW(LPCHOOSEFONTW cf) {
  if (!cf || cf->lStructSize != sizeof(CHOOSEFONTW) || !cf->lpLogFont) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Recorded before the queue is looked at, so a cancelled call shows up too, while one with bad
  // arguments does not. The face name is read only under CF_INITTOLOGFONTSTRUCT; without that flag
  // the structure is pure output and may be uninitialised.
  RecordCall(u"ChooseFontW", cf->hwndOwner, cf->Flags, ULONG_PTR(cf->nSizeMin), ULONG_PTR(cf->nSizeMax),
             (cf->Flags & CF_INITTOLOGFONTSTRUCT) ? ToString(cf->lpLogFont->lfFaceName) : std::u16string(),
             cf->hDC ? u"hDC" : u"");
  std::pair<LOGFONTW, INT> answer;
  {
    Queues &q = Q();
    std::lock_guard<std::mutex> g(q.lock);
    // Cancelled: the caller's structures stay as they were.
    if (q.fonts.empty()) return FALSE;
    answer = q.fonts.front();
    q.fonts.pop_front();
  }
  // The limits are whole points and the size is tenths, hence the factor 10: with limits 8 to 10,
  // a queued 120 becomes 100. Reversed limits are ignored, because std::clamp needs its low bound
  // not above its high one.
  INT size = answer.second;
  // The dialog offers only sizes inside the limits it was given.
  if ((cf->Flags & CF_LIMITSIZE) && cf->nSizeMax >= cf->nSizeMin)
    size = std::clamp(size, cf->nSizeMin * 10, cf->nSizeMax * 10);
  *cf->lpLogFont = answer.first;
  // A queued font may fill the whole array, so the terminator is forced.
  cf->lpLogFont->lfFaceName[LF_FACESIZE - 1] = 0;
  // A negative height means character height, here at 96 dots per inch with 720 tenths of a point
  // to the inch: size 120 gives -16.
  cf->lpLogFont->lfHeight = -MulDiv(size, 96, 720);
  cf->iPointSize = size;
  cf->nFontType = WORD(SCREEN_FONTTYPE | (answer.first.lfWeight >= FW_BOLD ? BOLD_FONTTYPE : REGULAR_FONTTYPE) |
                       (answer.first.lfItalic ? ITALIC_FONTTYPE : 0));
  return TRUE;
}

BOOL WINAPI ChooseColorW(LPCHOOSECOLORW cc) {
  // Windows refuses a dialog without the 16 custom colours to show.
  if (!cc || cc->lStructSize != sizeof(CHOOSECOLORW) || !cc->lpCustColors) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RecordCall(u"ChooseColorW", cc->hwndOwner, cc->Flags, cc->rgbResult, 16);
  Queues &q = Q();
  std::lock_guard<std::mutex> g(q.lock);
  if (q.colours.empty()) return FALSE;
  // The top byte is dropped so that a plain RGB value comes back: 0x02112233 becomes 0x00112233.
  cc->rgbResult = q.colours.front() & 0x00FFFFFF;
  q.colours.pop_front();
  return TRUE;
}

DWORD WINAPI CommDlgExtendedError(void) { return 0; }

HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                               INT show) {
  (void)directory;
  RecordCall(u"ShellExecuteW", hwnd, ULONG_PTR(show), 0, 0, file ? ToString(file) : std::u16string(),
             operation ? ToString(operation) : std::u16string());
  (void)parameters;
  // Nothing is started. Callers of ShellExecuteW take a value above 32 as success.
  return reinterpret_cast<HINSTANCE>(ULONG_PTR(42));
}

HIMC WINAPI ImmAssociateContext(HWND hwnd, HIMC context) {
  RecordCall(u"ImmAssociateContext", hwnd, reinterpret_cast<ULONG_PTR>(context));
  return nullptr;
}

int WINAPI EnumFontFamiliesExW(HDC hdc, LPLOGFONTW wanted, FONTENUMPROCW proc, LPARAM param, DWORD flags) {
  (void)hdc;
  (void)flags;
  if (!wanted || !proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A copy, so the callback runs without the lock and may itself add a face. Such a face appears
  // in the next enumeration, not in this one.
  std::vector<Face> faces(std::begin(kEngineFaces), std::end(kEngineFaces));
  {
    Queues &q = Q();
    std::lock_guard<std::mutex> g(q.lock);
    faces.insert(faces.end(), q.testFaces.begin(), q.testFaces.end());
  }
  std::u16string face = ToString(wanted->lfFaceName);
  // The result when no face matches and the callback is never called.
  int last = 1;
  for (const Face &f : faces) {
    if (wanted->lfCharSet != DEFAULT_CHARSET && f.charset != wanted->lfCharSet) continue;
    // An empty name matches every face. "dejavu sans" with DEFAULT_CHARSET gives two calls, one
    // for each character set of that face; the "@" form has to be asked for by its full name.
    if (!face.empty() && lstrcmpiW(face.c_str(), f.name.c_str()) != 0) continue;
    ENUMLOGFONTEXW elf = {};
    elf.elfLogFont.lfHeight = -16;
    elf.elfLogFont.lfWeight = FW_NORMAL;
    elf.elfLogFont.lfCharSet = f.charset;
    elf.elfLogFont.lfPitchAndFamily = f.pitchAndFamily;
    elf.elfLogFont.lfOutPrecision = OUT_STROKE_PRECIS;
    elf.elfLogFont.lfQuality = DRAFT_QUALITY;
    lstrcpynW(elf.elfLogFont.lfFaceName, f.name.c_str(), LF_FACESIZE);
    lstrcpynW(elf.elfFullName, f.name.c_str(), 64);
    lstrcpynW(elf.elfStyle, u"Regular", 32);
    lstrcpynW(elf.elfScript, f.charset == EASTEUROPE_CHARSET ? u"Central European" : u"Western", 32);
    // The measurements are the same for all faces; the character set and pitch follow the face.
    // The pitch byte of the fixed face goes from 0x31 to 0x36, that of a variable FF_SWISS face
    // from 0x22 to 0x27.
    NEWTEXTMETRICEXW tm = {};
    tm.ntmTm.tmHeight = 16;
    tm.ntmTm.tmAscent = 13;
    tm.ntmTm.tmDescent = 3;
    tm.ntmTm.tmAveCharWidth = 7;
    tm.ntmTm.tmMaxCharWidth = 16;
    tm.ntmTm.tmWeight = FW_NORMAL;
    tm.ntmTm.tmLastChar = 0xFFFC;
    tm.ntmTm.tmDefaultChar = 0x1F;
    tm.ntmTm.tmBreakChar = u' ';
    // TMPF_FIXED_PITCH is set for variable pitch: GDI's bit has that sense.
    tm.ntmTm.tmPitchAndFamily = BYTE((f.pitchAndFamily & 0xF0) | ((f.pitchAndFamily & 3) == FIXED_PITCH ? 0 : 1) | 0x06);
    tm.ntmTm.tmCharSet = f.charset;
    tm.ntmTm.ntmSizeEM = 2048;
    tm.ntmTm.ntmCellHeight = 2384;
    tm.ntmTm.ntmAvgWidth = 1038;
    // Both structures are locals that are gone after the call, so the callback has to copy what it
    // keeps. Its zero ends the list and becomes the return value.
    last = proc(&elf.elfLogFont, reinterpret_cast<const TEXTMETRICW *>(&tm), TRUETYPE_FONTTYPE, param);
    if (!last) break;
  }
  return last;
}

ZRKV_END_API

namespace {

// "user32.dll" by name: modules that bind TrackMouseEvent at run time find it here.
const ZRKV_BUILTIN_EXPORT kUser32Exports[] = {
    {"TrackMouseEvent", reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&TrackMouseEvent))},
    {"GetKeyState", reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&GetKeyState))},
};

struct RegisterUser32 {
  RegisterUser32() { ZrkvRegisterBuiltinModule(u"USER32.DLL", kUser32Exports, ARRAYSIZE(kUser32Exports)); }
} g_registerUser32;

}  // namespace
