// What the raster benchmarks share: the wall-clock time of one run of a call and the best of
// several, and the two counters each of them reports: "ratio", the measured speed over the
// in-run baseline's, beside "target", the least ratio it is meant to reach (0: reported only).
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace raster_bench {

inline double Seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
inline double BestSeconds(const std::function<void()>& fn, int runs = 5) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(fn));
  return best;
}
inline void Report(benchmark::State& state, double baseline, double best, double target) {
  state.counters["ratio"] = baseline / best;
  state.counters["target"] = target;
}

}  // namespace raster_bench
