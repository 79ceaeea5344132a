// The layer's records and scripts (zrkv/user.h), as the rest of the USER layer reaches them.
#pragma once
#include <windows.h>
#include <zrkv/user.h>

#include <string_view>

ZRKV_INTERNAL_NAMESPACE {
namespace user {

void RecordMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void RecordCall(std::u16string_view name, HWND hwnd, ULONG_PTR v0 = 0, ULONG_PTR v1 = 0,
                ULONG_PTR v2 = 0, std::u16string_view text = {}, std::u16string_view caption = {});

struct Script {
  ZRKV_DIALOG_SCRIPT run = nullptr;
  LPARAM context = 0;
};
// The script for a dialog about to run (queued, then by template, then by procedure); the
// queued one is taken off its queue.
Script TakeScript(HMODULE module, int templateId, DLGPROC proc);

// The answers queued by tests; false when none is left.
bool TakeMessageBoxAnswer(int *answer);
bool TakeMenuChoice(UINT *command);
bool KeyDown(int virtualKey);

DWORD StepLimit();
// Forgets the font and colour answers and the test faces (ZrkvUserReset).
void ForgetCommonDialogAnswers();
void NoteStepLimitHit();
// True when the class registration now asked for is the one a test chose to fail.
bool TakeClassRegistrationFailure();

// The stack of running modal dialogs.
void PushModal(HWND dialog);
void PopModal(HWND dialog);
size_t ModalDepth();

}  // namespace user
}  // namespace zrkv
