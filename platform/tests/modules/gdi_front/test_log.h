// The shared call log of the test graphics DLL and interface DLL: entries separated by ';' in
// the platform's test log "gdi", which outlives either module.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <zrkv/test_log.h>

inline void TestLog(const char *format, ...) {
  char entry[256];
  va_list args;
  va_start(args, format);
  vsnprintf(entry, sizeof entry, format, args);
  va_end(args);
  std::string text = entry;
  text += ';';
  ZrkvTestLogAppend("gdi", text.c_str());
}

// A word of the configuration in ZRKV_GDI_TEST_CONFIG ("banding bandheight=64 fail=bitblt").
inline bool TestConfigHas(const char *word) {
  const char *c = getenv("ZRKV_GDI_TEST_CONFIG");
  if (!c) return false;
  std::string config = std::string(" ") + c + " ", w = std::string(" ") + word + " ";
  return config.find(w) != std::string::npos;
}

inline long TestConfigValue(const char *key, long fallback) {
  const char *c = getenv("ZRKV_GDI_TEST_CONFIG");
  if (!c) return fallback;
  std::string config = std::string(" ") + c, k = std::string(" ") + key + "=";
  size_t at = config.find(k);
  return at == std::string::npos ? fallback : strtol(config.c_str() + at + k.size(), nullptr, 0);
}
