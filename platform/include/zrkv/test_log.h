// A process-wide call log for test modules: a module appends what it is called with, the test
// reads the log back. It outlives the modules that write it, and unlike the environment it may
// be written on one thread while others run (setenv beside another thread's getenv is a race).
#pragma once
#include <windows.h>

ZRKV_BEGIN_API

// Appends text to the named log.
void ZrkvTestLogAppend(const char* log, const char* text);
// The named log's length in bytes, without a NUL. When buffer holds more than that (cb > the
// length), the log is copied there NUL-terminated and, with clear TRUE, emptied; otherwise
// nothing is copied or emptied.
SIZE_T ZrkvTestLogRead(const char* log, char* buffer, SIZE_T cb, BOOL clear);

ZRKV_END_API

#ifdef __cplusplus
#include <string>
// The named log as a string; emptied when clear is true.
inline std::string ZrkvTestLog(const char* log, bool clear) {
  std::string text(ZrkvTestLogRead(log, nullptr, 0, FALSE) + 64, '\0');
  for (;;) {
    SIZE_T n = ZrkvTestLogRead(log, text.data(), text.size(), clear ? TRUE : FALSE);
    if (n < text.size()) {
      text.resize(n);
      return text;
    }
    text.assign(n + 64, '\0');  // grew since it was measured
  }
}
#endif
