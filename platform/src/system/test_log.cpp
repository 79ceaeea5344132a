// The process-wide call logs of test modules.
#include <zrkv/test_log.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Guards the map and the texts in it; both calls hold it throughout, so an append cannot fall
// between a read's copy and its clear.
std::mutex g_lock;

std::map<std::string, std::string>& Logs() {
  static auto* logs = new std::map<std::string, std::string>;  // outlives static destructors
  return *logs;
}

}  // namespace

void ZrkvTestLogAppend(const char* log, const char* text) {
  if (!log || !text) return;
  std::lock_guard<std::mutex> hold(g_lock);
  Logs()[log] += text;
}

SIZE_T ZrkvTestLogRead(const char* log, char* buffer, SIZE_T cb, BOOL clear) {
  if (!log) return 0;
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = Logs().find(log);
  if (it == Logs().end()) {
    if (buffer && cb) buffer[0] = '\0';
    return 0;
  }
  std::string& text = it->second;
  SIZE_T n = text.size();
  // The text is copied only whole: 5 bytes need cb of at least 6. A log is cleared only after such
  // a copy, so asking for the length loses nothing.
  if (buffer && cb > n) {
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    if (clear) text.clear();
  }
  return n;
}
