// The built-in print processor's player for enhanced-metafile spool files.
#include "spooler/winprint.h"

ZRKV_INTERNAL_NAMESPACE {
namespace winprint {

bool PlayEmfJob(Context&, LPWSTR) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

}  // namespace winprint
}  // namespace zrkv
