// The string functions the drivers call most: wsprintfW against the C library's snprintf for
// the same text, lstrcmpiW against strcasecmp, and the ANSI conversions.
#include <windows.h>
#include <zrkv/locale.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <strings.h>

namespace {

void BM_WsprintfW(benchmark::State& state) {
  WCHAR buffer[1024];
  for (auto _ : state) {
    // The wide %s takes a wide argument and %hs a narrow one. 0x258 under %04X comes out as 0258,
    // so the text has 37 characters and n is 37.
    int n = wsprintfW(buffer, u"@PJL SET %s=%d RESOLUTION=%04X %hs", u"COPIES", 12, 0x258, "ON");
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_WsprintfW);

void BM_Snprintf(benchmark::State& state) {
  char buffer[1024];
  for (auto _ : state) {
    // Gives the same text as the wide call, character for character, so the two timings can be
    // compared.
    int n = snprintf(buffer, sizeof(buffer), "@PJL SET %s=%d RESOLUTION=%04X %s", "COPIES", 12, 0x258, "ON");
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_Snprintf);

void BM_LstrcmpiW(benchmark::State& state) {
  // The strings differ only in case, so no early mismatch ends the comparison.
  const WCHAR* a = u"ZRKV Colour Page Printer 5400 PS";
  const WCHAR* b = u"zrkv colour page printer 5400 ps";
  for (auto _ : state) benchmark::DoNotOptimize(lstrcmpiW(a, b));
}
BENCHMARK(BM_LstrcmpiW);

void BM_LstrcmpiWNonAscii(benchmark::State& state) {
  // Accented Latin and Cyrillic letters need case folding beyond ASCII.
  const WCHAR* a = u"\u00C9tiquettes \u00C0 D\u00C9COUPER \u0416\u0423\u0420";
  const WCHAR* b = u"\u00E9tiquettes \u00E0 d\u00E9couper \u0436\u0443\u0440";
  for (auto _ : state) benchmark::DoNotOptimize(lstrcmpiW(a, b));
}
BENCHMARK(BM_LstrcmpiWNonAscii);

void BM_Strcasecmp(benchmark::State& state) {
  const char* a = "ZRKV Colour Page Printer 5400 PS";
  const char* b = "zrkv colour page printer 5400 ps";
  for (auto _ : state) benchmark::DoNotOptimize(strcasecmp(a, b));
}
BENCHMARK(BM_Strcasecmp);

void BM_MultiByteToWideChar(benchmark::State& state) {
  ZrkvSetAnsiCodePage(UINT(state.range(0)));
  // In code page 932 the second byte of a pair may lie in the ASCII range, such as 0x7B, so bytes
  // cannot be converted one by one. The other text has one byte per character: 21, plus the
  // terminator that length -1 includes, give 22.
  const char* text = state.range(0) == 932 ? "\x93\xFA\x96\x7B\x8C\xEA \x83\x76\x83\x8A\x83\x93\x83\x5E" : "Caf\xE9 \x80 Printer Driver";
  WCHAR buffer[64];
  for (auto _ : state) benchmark::DoNotOptimize(MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, 64));
  ZrkvResetLocale();
}
BENCHMARK(BM_MultiByteToWideChar)->Arg(1252)->Arg(932);

}  // namespace
