// Making and destroying a window with many children: both should grow with the number of
// children, not with its square.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <zrkv/user.h>

namespace {

// For a child window the menu argument carries its id, so the children get the ids 1 to children.
HWND MakeTree(int children) {
  HWND top = CreateWindowExW(0, u"Static", u"top", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                             nullptr, nullptr);
  for (int i = 0; i < children; ++i)
    CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 10, 10, top, reinterpret_cast<HMENU>(INT_PTR(i + 1)),
                    nullptr, nullptr);
  return top;
}

void BM_CreateChildren(benchmark::State& state) {
  ZrkvUserReset();
  for (auto _ : state) {
    HWND top = MakeTree(int(state.range(0)));
    state.PauseTiming();
    // Destroying the top window takes its children with it. It is done off the clock, so only
    // creation is timed.
    DestroyWindow(top);
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}
// The complexity fit shows the growth: from 512 to 32768 children is 64 times as many, which costs
// about 64 times the time if linear but 4096 times if quadratic.
BENCHMARK(BM_CreateChildren)->RangeMultiplier(4)->Range(512, 32768)->Unit(benchmark::kMillisecond)->Complexity();

void BM_DestroyChildren(benchmark::State& state) {
  ZrkvUserReset();
  for (auto _ : state) {
    state.PauseTiming();
    // The tree is built off the clock, so only its destruction is timed.
    HWND top = MakeTree(int(state.range(0)));
    state.ResumeTiming();
    DestroyWindow(top);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DestroyChildren)->RangeMultiplier(4)->Range(512, 32768)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
