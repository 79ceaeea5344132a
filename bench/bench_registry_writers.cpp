// Registry writes while several processes write at once: 4 writer processes set 16 KiB values for
// 10 s, alone or with 2 reader processes that query the key every millisecond (as status
// displays poll). Each writer times every RegSetValueExA; the counters are the writes done, the
// writes that took over 1 s, the slowest write and the largest the write-ahead log grew.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <winreg.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWriters = 4;
constexpr int kReaders = 2;
constexpr auto kRunTime = std::chrono::seconds(10);
// The live data stays bounded: 4 writers x 64 names x 16384 bytes is at most 4 MiB, however many
// writes are done.
constexpr size_t kValueSize = 16384;
// Each writer cycles through its own names, so that the key stays a fixed size.
constexpr int kNamesPerWriter = 64;

// Crosses the pipe as raw bytes, so it must hold plain values and no pointers. Its 32 bytes are
// below PIPE_BUF, so records from writers that finish together do not interleave.
struct WriterFigures {
  int64_t writes = 0;
  int64_t overOneSecond = 0;
  int64_t failed = 0;
  double slowestMs = 0;
};

// Runs in a child process. If the key can't be opened, it returns at once with failed = 1 and no
// writes.
WriterFigures Write(int writer, Clock::time_point end) {
  WriterFigures figures;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    figures.failed = 1;
    return figures;
  }
  std::string data(kValueSize, char('a' + writer));
  for (int i = 0; Clock::now() < end; ++i) {
    std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i % kNamesPerWriter);
    // A name comes round again after 64 writes, so its first byte differs from the one it
    // replaces: w0_0 gets 0, then 64, then 128.
    data[0] = char(i);
    auto start = Clock::now();
    LONG rc = RegSetValueExA(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                             DWORD(data.size()));
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // A failed write still counts in writes and in the timings.
    if (rc != ERROR_SUCCESS) ++figures.failed;
    ++figures.writes;
    if (ms > 1000) ++figures.overOneSecond;
    figures.slowestMs = std::max(figures.slowestMs, ms);
  }
  RegCloseKey(key);
  return figures;
}

void Read(Clock::time_point end) {
  HKEY key = nullptr;
  while (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Bench", 0, KEY_READ, &key) != ERROR_SUCCESS) usleep(1000);
  std::vector<BYTE> buffer(kValueSize);
  while (Clock::now() < end) {
    DWORD size = DWORD(buffer.size());
    // The result is ignored, since writer 0 may not have set this value yet. The call overwrites
    // size, hence its reset in each round.
    RegQueryValueExA(key, "w0_0", nullptr, nullptr, buffer.data(), &size);
    usleep(1000);
  }
  RegCloseKey(key);
}

// A missing file counts as 0, which leaves the watcher's maximum unchanged.
off_t FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

void BM_RegistryWriters(benchmark::State& state) {
  const int readers = state.range(0) ? kReaders : 0;
  for (auto _ : state) {
    zrkv_test::TempSystemRoot root;
    HKEY key = nullptr;
    // Created before the fork, so that the readers' open loop, which has no deadline, finds the
    // key.
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegCloseKey(key);
    Clock::time_point end = Clock::now() + kRunTime;

    int results[2];
    if (pipe(results) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters + readers; ++w) {
      pid_t pid = fork();
      if (pid == 0) {
        close(results[0]);
        if (w < kWriters) {
          WriterFigures figures = Write(w, end);
          // _exit skips destructors and exit handlers, so the child leaves the parent's root and
          // inherited stdio buffers alone.
          _exit(write(results[1], &figures, sizeof figures) == sizeof figures ? 0 : 1);
        }
        Read(end);
        _exit(0);
      }
      children.push_back(pid);
    }
    // With this end still open here, the read below could never see end of file if a writer died
    // without reporting.
    close(results[1]);

    off_t largestLog = 0;
    std::atomic<bool> watching{true};
    // Started after the forks, so no child is forked while it runs. largestLog needs no lock: it
    // is read only after the join.
    std::thread watcher([&] {
      while (watching) {
        largestLog = std::max(largestLog, FileSize(root.HostPath("registry.db-wal")));
        usleep(2000);
      }
    });
    WriterFigures total;
    for (int w = 0; w < kWriters; ++w) {
      WriterFigures figures;
      // Blocks until a writer finishes; records come in order of finishing, which the totals don't
      // depend on.
      if (read(results[0], &figures, sizeof figures) != sizeof figures) break;
      total.writes += figures.writes;
      total.overOneSecond += figures.overOneSecond;
      total.failed += figures.failed;
      total.slowestMs = std::max(total.slowestMs, figures.slowestMs);
    }
    close(results[0]);
    for (pid_t pid : children) {
      int status = 0;
      waitpid(pid, &status, 0);
    }
    watching = false;
    watcher.join();

    state.counters["writes"] = double(total.writes);
    state.counters["over_1s"] = double(total.overOneSecond);
    state.counters["failed"] = double(total.failed);
    state.counters["slowest_ms"] = total.slowestMs;
    state.counters["log_max_MB"] = double(largestLog) / (1 << 20);
  }
}

// Real time is used because the work happens in the children, not on this thread's CPU clock.
BENCHMARK(BM_RegistryWriters)->ArgName("readers")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
