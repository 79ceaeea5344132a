// GetPrivateProfileStringW on a model file of about 300 keys: served from the parsed-file cache
// against a fresh parse for every read (the cache flushed before each call).
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "temp_root.h"

namespace {

constexpr const char16_t* kFile = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\MODEL.INI";
constexpr int kSections = 20;
constexpr int kKeysPerSection = 15;

std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct ModelFile {
  zrkv_test::TempSystemRoot root;
  std::vector<std::u16string> sections, keys;

  ModelFile() {
    std::string text = "; model capabilities and user defaults\r\n";
    for (int s = 0; s < kSections; ++s) {
      text += "[SECTION" + std::to_string(s) + "]\r\n";
      for (int k = 0; k < kKeysPerSection; ++k)
        text += "UDKey" + std::to_string(s) + "_" + std::to_string(k) +
                "=1,2,3,4,0x1A,\"TRAY.12345AMPD_ + STK.UD\" ; note\r\n";
      text += "\r\n";
    }
    const std::string relative = "C/Windows/System32/spool/drivers/x64/3/MODEL.INI";
    root.WriteFile(relative, text);
    for (int s = 0; s < kSections; ++s)
      for (int k = 0; k < kKeysPerSection; ++k) {
        sections.push_back(Ascii("section" + std::to_string(s)));
        keys.push_back(Ascii("udkey" + std::to_string(s) + "_" + std::to_string(k)));
      }
  }
};

void BM_ProfileStringCached(benchmark::State& state) {
  ModelFile model;
  WCHAR buf[520];
  // A file changed within the last two seconds is compared byte for byte on every read, since
  // its time stamps cannot yet tell two versions apart; measure the steady state after that.
  GetPrivateProfileStringW(model.sections[0].c_str(), model.keys[0].c_str(), u"", buf, 520, kFile);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  size_t i = 0;
  for (auto _ : state) {
    size_t n = i++ % model.keys.size();
    benchmark::DoNotOptimize(GetPrivateProfileStringW(model.sections[n].c_str(),
                                                      model.keys[n].c_str(), u"", buf, 520, kFile));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ProfileStringCached);

void BM_ProfileStringReparsed(benchmark::State& state) {
  ModelFile model;
  WCHAR buf[520];
  size_t i = 0;
  for (auto _ : state) {
    size_t n = i++ % model.keys.size();
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, kFile);  // flushes the cache
    benchmark::DoNotOptimize(GetPrivateProfileStringW(model.sections[n].c_str(),
                                                      model.keys[n].c_str(), u"", buf, 520, kFile));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ProfileStringReparsed);

}  // namespace
