// Scripts, queued answers, key states and records of the headless USER layer.
#include "user/record.h"
#include "user/user.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

// Holds what tests prepare for the headless USER layer and what the layer reports back to them.
// One process-wide State, guarded by a recursive lock, is shared by both sides: the exported
// functions fill, read and clear it, while the functions in the user namespace consume it and add
// records. Queued scripts and answers are used once, in the order they were queued; scripts set
// for a template or a procedure stay until they are replaced, removed or reset. Messages and calls
// pile up in arrival order until a test clears them or the record limit is reached.
ZRKV_INTERNAL_NAMESPACE {
namespace user {
namespace {

constexpr DWORD kDefaultStepLimit = 1000;
// Records are for tests; a caller that loops forever must not exhaust memory with them.
constexpr size_t kMaxRecords = 100000;

struct State {
  std::recursive_mutex lock;
  std::deque<Script> queued;
  // A null module in the key serves as a wildcard: TakeScript falls back to it when the exact
  // module has no entry.
  std::map<std::pair<HMODULE, UINT>, Script> byTemplate;
  std::map<DLGPROC, Script> byProc;
  std::deque<int> boxAnswers;
  std::deque<UINT> menuChoices;
  // A stored false is not the same as no entry; KeyDown lets it override the sided keys.
  std::map<int, bool> keys;
  std::vector<MSG> messages;
  std::vector<ZRKV_USER_CALL> calls;
  // The innermost running dialog is at the back.
  std::vector<HWND> modal;
  DWORD stepLimit = kDefaultStepLimit;
  DWORD stepLimitHits = 0;
  DWORD failRegistration = 0;  // the n-th class registration from the choice fails
};

// The object is allocated once and never freed, so it can still be used while other static objects
// are being destroyed at exit.
State &S() {
  static State *s = new State;
  return *s;
}

// Cuts the text to fit and always terminates it: with capacity 4, "Button" is stored as "But" and
// a zero. The capacity must be at least 1, since capacity - 1 would wrap at 0.
void CopyInto(WCHAR *out, size_t capacity, std::u16string_view text) {
  size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, out);
  out[n] = 0;
}

// A null name matches every call. Names longer than the Name field were cut when recorded, so the
// full name would not match them.
bool NameIs(const ZRKV_USER_CALL &c, LPCWSTR name) {
  if (!name) return true;
  return lstrcmpW(c.Name, name) == 0;
}

}  // namespace

void RecordMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  // At the limit new messages are dropped and the oldest are kept, so indexes already handed out
  // stay valid. Time and cursor position are recorded as zero.
  if (s.messages.size() < kMaxRecords) s.messages.push_back({hwnd, msg, wParam, lParam, 0, {0, 0}, 0});
}

void RecordCall(std::u16string_view name, HWND hwnd, ULONG_PTR v0, ULONG_PTR v1, ULONG_PTR v2,
                std::u16string_view text, std::u16string_view caption) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  if (s.calls.size() >= kMaxRecords) return;
  ZRKV_USER_CALL c = {};
  CopyInto(c.Name, ARRAYSIZE(c.Name), name);
  c.Window = hwnd;
  CopyInto(c.Text, ARRAYSIZE(c.Text), text);
  CopyInto(c.Caption, ARRAYSIZE(c.Caption), caption);
  c.Values[0] = v0;
  c.Values[1] = v1;
  c.Values[2] = v2;
  s.calls.push_back(c);
}

// Returns a copy, so the script can run after the lock is released and even if it is replaced
// meanwhile. A queued script goes to whichever dialog asks next, without regard to its template or
// procedure. When nothing matches, the result has a null run.
Script TakeScript(HMODULE module, int templateId, DLGPROC proc) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  if (!s.queued.empty()) {
    Script sc = s.queued.front();
    s.queued.pop_front();
    return sc;
  }
  if (templateId >= 0) {
    auto it = s.byTemplate.find({module, UINT(templateId)});
    // A script set for this very module wins over one set for a null module.
    if (it == s.byTemplate.end()) it = s.byTemplate.find({nullptr, UINT(templateId)});
    if (it != s.byTemplate.end()) return it->second;
  }
  if (auto it = s.byProc.find(proc); proc && it != s.byProc.end()) return it->second;
  return {};
}

bool TakeMessageBoxAnswer(int *answer) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  if (s.boxAnswers.empty()) return false;
  *answer = s.boxAnswers.front();
  s.boxAnswers.pop_front();
  return true;
}

bool TakeMenuChoice(UINT *command) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  if (s.menuChoices.empty()) return false;
  *command = s.menuChoices.front();
  s.menuChoices.pop_front();
  return true;
}

// An entry for the exact key decides first; only without one do the plain keys look at their left
// and right forms. With VK_LSHIFT down and nothing stored for VK_SHIFT, VK_SHIFT reads as down;
// once VK_SHIFT is stored as up, it reads as up.
bool KeyDown(int vk) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  auto it = s.keys.find(vk);
  if (it != s.keys.end()) return it->second;
  // The sided keys count for the plain ones and the other way round.
  auto either = [&](int a, int b) {
    auto x = s.keys.find(a), y = s.keys.find(b);
    return (x != s.keys.end() && x->second) || (y != s.keys.end() && y->second);
  };
  if (vk == VK_SHIFT) return either(VK_LSHIFT, VK_RSHIFT);
  if (vk == VK_CONTROL) return either(VK_LCONTROL, VK_RCONTROL);
  if (vk == VK_MENU) return either(VK_LMENU, VK_RMENU);
  return false;
}

DWORD StepLimit() {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  return s.stepLimit;
}

// Counts down on each registration and fires once. With 3 chosen, the calls return false, false,
// true, and then false again because 0 means disarmed.
bool TakeClassRegistrationFailure() {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  if (!s.failRegistration) return false;
  return --s.failRegistration == 0;
}

void NoteStepLimitHit() {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  ++s.stepLimitHits;
}

void PushModal(HWND dialog) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  s.modal.push_back(dialog);
}

void PopModal(HWND dialog) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  // Removes the dialog wherever it stands in the stack, so dialogs may end out of order, and one
  // that is not there is ignored.
  std::erase(s.modal, dialog);
}

size_t ModalDepth() {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  return s.modal.size();
}

}  // namespace user
}  // namespace zrkv

using namespace zrkv::user;

ZRKV_BEGIN_API

BOOL ZrkvUserSetTemplateScript(HMODULE module, UINT templateId, ZRKV_DIALOG_SCRIPT script, LPARAM context) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  // A null script removes the entry instead of storing one that does nothing.
  if (script) s.byTemplate[{module, templateId}] = {script, context};
  else s.byTemplate.erase({module, templateId});
  return TRUE;
}

BOOL ZrkvUserSetProcScript(DLGPROC proc, ZRKV_DIALOG_SCRIPT script, LPARAM context) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  if (script) s.byProc[proc] = {script, context};
  else s.byProc.erase(proc);
  return TRUE;
}

BOOL ZrkvUserQueueScript(ZRKV_DIALOG_SCRIPT script, LPARAM context) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  s.queued.push_back({script, context});
  return TRUE;
}

// The modal stack is left alone, because dialogs still running take themselves off it through
// PopModal. The common dialog answers are dropped before this lock is taken.
void ZrkvUserReset(void) {
  ForgetCommonDialogAnswers();
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  s.queued.clear();
  s.byTemplate.clear();
  s.byProc.clear();
  s.boxAnswers.clear();
  s.menuChoices.clear();
  s.keys.clear();
  s.messages.clear();
  s.calls.clear();
  s.stepLimit = kDefaultStepLimit;
  s.stepLimitHits = 0;
  s.failRegistration = 0;
}

void ZrkvUserFailClassRegistration(DWORD n) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  s.failRegistration = n;
}

void ZrkvUserSetStepLimit(DWORD steps) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  // Zero means the default of 1000 steps, not an unlimited run.
  s.stepLimit = steps ? steps : kDefaultStepLimit;
}

DWORD ZrkvUserStepLimitHits(void) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  return s.stepLimitHits;
}

HWND ZrkvUserCurrentDialog(void) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  return s.modal.empty() ? nullptr : s.modal.back();
}

void ZrkvUserSetKeyDown(int vk, BOOL down) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  s.keys[vk] = down != FALSE;
}

void ZrkvUserQueueMessageBoxAnswer(int answer) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  s.boxAnswers.push_back(answer);
}

void ZrkvUserQueueMenuChoice(UINT command) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  s.menuChoices.push_back(command);
}

BOOL ZrkvUserRecordMessages(HWND hwnd, BOOL record) {
  Window *w = Find(hwnd);
  if (!w) return FALSE;
  // The switch lives on the window, not in State, so clearing the records does not turn recording
  // off.
  w->recording = record != FALSE;
  return TRUE;
}

DWORD ZrkvUserRecordedMessageCount(void) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  return DWORD(s.messages.size());
}

BOOL ZrkvUserGetRecordedMessage(DWORD index, MSG *message) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  if (!message || index >= s.messages.size()) return FALSE;
  *message = s.messages[index];
  return TRUE;
}

DWORD ZrkvUserCallCount(LPCWSTR name) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  return DWORD(std::count_if(s.calls.begin(), s.calls.end(), [&](auto &c) { return NameIs(c, name); }));
}

BOOL ZrkvUserGetCall(LPCWSTR name, DWORD index, ZRKV_USER_CALL *call) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  // The index counts matching calls only, since index-- runs only when the name matches. With
  // calls A, B, A, asking for A at index 1 skips the first A and returns the third call. A null
  // call pointer just tests whether such a call exists.
  for (auto &c : s.calls)
    if (NameIs(c, name) && index-- == 0) {
      if (call) *call = c;
      return TRUE;
    }
  return FALSE;
}

void ZrkvUserClearRecords(void) {
  State &s = S();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  s.messages.clear();
  s.calls.clear();
}

// Only the high bit is reported, which makes the result negative for a key that is down; the
// toggle bit is never set. Both functions read the same stored state.
SHORT WINAPI GetKeyState(int vk) { return KeyDown(vk) ? SHORT(0x8000) : 0; }
SHORT WINAPI GetAsyncKeyState(int vk) { return KeyDown(vk) ? SHORT(0x8000) : 0; }

ZRKV_END_API
