// The built-in print processor's state for one job, shared by its RAW and EMF players.
#pragma once
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

ZRKV_INTERNAL_NAMESPACE {
namespace winprint {

struct Context {
  static constexpr DWORD kSignature = 0x54525057;
  DWORD signature = kSignature;
  bool emf = false;
  std::u16string printer, document;
  DWORD jobId = 0;
  std::vector<BYTE> devmode;  // the job's, checked; empty when it has none
  std::atomic<bool> cancelled{false};
};

// Plays an "NT EMF 1.008" job page by page; false with the last error.
bool PlayEmfJob(Context& c, LPWSTR document);

}  // namespace winprint
}  // namespace zrkv
