// zrkvprinter: the printer emulator as a command. Listens on 127.0.0.1 at the given data and
// control ports (0: free ones, printed on the first line) until --seconds pass, --connections
// job connections have ended, or SIGINT/SIGTERM comes; then prints one report line per
// connection: bytes, CRC-32, the job's own bytes and CRC-32, the job decoder's verdict and the
// dialogue lines. It never reads its standard input, so it runs in the background of a script or
// an interactive shell alike. The misbehaviour switches apply to every data connection.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "printer_emulator.h"

namespace {

// A signal handler may portably write little more than a flag of this type. The wait loop in main
// looks at it on every pass, so after SIGINT or SIGTERM the reports are still printed.
volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

const char kUsage[] =
    "usage: zrkvprinter [--data PORT] [--control PORT] [--seconds N] [--connections N]\n"
    "                   [--device-id ID] [--code N] [--save DIR] [--receive-buffer BYTES[K|M]]\n"
    "                   [--read-rate BYTES[K|M] [--read-rate-until FILE]] [--status-every MS]\n"
    "                   [--stall MS [--stall-after BYTES] [--stall-code N] [--stall-reset]]\n"
    "                   [--disconnect-after BYTES] [--reset-after BYTES]\n"
    "                   [--fin-after BYTES [--fin-close MS]] [--fin-at-connect] [--drip MS]\n"
    "                   [--garbage] [--split] [--no-form-feed] [--multi-record] [--silence]\n"
    "                   [--no-pjl-after-job] [--unplug-after BYTES] [--control-busy MS]\n";

// A decimal count with an optional K or M (1024, 1048576); false for anything else.
bool ParseCount(const char* text, uint64_t* out) {
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it, so an old value would make a good number
  // fail. It also accepts "-1" and returns the wrapped value, hence the test for a leading minus;
  // end == text means there was no digit at all.
  errno = 0;
  unsigned long long value = strtoull(text, &end, 10);
  if (errno || end == text || text[0] == '-') return false;
  uint64_t scale = 1;
  if (*end == 'K' || *end == 'k') scale = 1024, ++end;
  else if (*end == 'M' || *end == 'm') scale = 1024 * 1024, ++end;
  // Anything left after the suffix is refused: "64K" gives 64 * 1024 = 65536, "64KB" fails.
  // Dividing the limit instead of multiplying the value keeps the test itself from wrapping, and
  // *out is untouched on failure.
  if (*end || value > UINT64_MAX / scale) return false;
  *out = value * scale;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t data = 0, control = 0, seconds = 0, connections = 0, receiveBuffer = 0;
  std::string save;
  zrkv_emulator::PrinterState state;
  zrkv_emulator::Faults faults;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    // Switches without a value are matched first, so that they do not swallow the argument after
    // them.
    bool* flag = option == "--garbage"        ? &faults.garbage
                 : option == "--split"        ? &faults.split
                 : option == "--no-form-feed" ? &faults.noFormFeed
                 : option == "--multi-record" ? &faults.multiRecord
                 : option == "--silence"      ? &faults.silence
                 : option == "--fin-at-connect"   ? &faults.finAtConnect
                 : option == "--no-pjl-after-job" ? &faults.noPjlAfterJob
                 : option == "--stall-reset"      ? &faults.stallReset
                                              : nullptr;
    if (flag) {
      *flag = true;
      continue;
    }
    // What is not a switch needs a value, so an unknown word in last place also ends here with the
    // usage text.
    if (i + 1 >= argc) {
      fputs(kUsage, stderr);
      return 2;
    }
    const char* value = argv[++i];
    uint64_t n = 0;
    bool ok = true;
    // The text options take their value as it stands and must come before ParseCount. A count that
    // does not parse stops the chain in the empty branch with ok false; otherwise n is ready for
    // the options below. In "ok = test, field = n" the comma comes last, so ok holds the range
    // test and the narrowed store happens either way; a false ok ends the program before the field
    // is used.
    if (option == "--device-id") state.deviceId = value;
    else if (option == "--save") save = value;
    else if (option == "--read-rate-until") faults.rateUntil = value;
    else if (!(ok = ParseCount(value, &n))) {
    } else if (option == "--data") data = n;
    else if (option == "--control") control = n;
    else if (option == "--seconds") seconds = n;
    else if (option == "--connections") connections = n;
    else if (option == "--code") ok = n <= 0xFFFFFFFFu, state.code = uint32_t(n);
    else if (option == "--read-rate") faults.readRate = n;
    else if (option == "--receive-buffer") ok = n <= 0x7FFFFFFF, receiveBuffer = n;
    else if (option == "--status-every") ok = n <= 0xFFFFFFFFu, faults.statusIntervalMs = uint32_t(n);
    else if (option == "--stall") ok = n && n <= 0xFFFFFFFFu, faults.stallMs = uint32_t(n);
    else if (option == "--stall-after") faults.stallAfter = n;
    else if (option == "--stall-code") ok = n <= 0xFFFFFFFFu, faults.stallCode = uint32_t(n);
    else if (option == "--disconnect-after") faults.disconnectAfter = n;
    else if (option == "--reset-after") faults.resetAfter = n;
    else if (option == "--fin-after") faults.finAfter = n;
    else if (option == "--fin-close") ok = n <= 0xFFFFFFFFu, faults.finCloseMs = uint32_t(n);
    else if (option == "--unplug-after") faults.unplugAfter = n;
    else if (option == "--drip") ok = n && n <= 0xFFFFFFFFu, faults.dripMs = uint32_t(n);
    else if (option == "--control-busy") ok = n <= 0xFFFFFFFFu, faults.controlBusyMs = uint32_t(n);
    else ok = false;
    if (!ok) {
      fprintf(stderr, "zrkvprinter: bad %s %s\n%s", option.c_str(), value, kUsage);
      return 2;
    }
  }
  // Start takes 16-bit ports: without this check 65536 would be cut to 0 and quietly ask for a
  // free port.
  if (data > 65535 || control > 65535) {
    fputs(kUsage, stderr);
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Writing to a socket whose peer has gone would otherwise kill the process; with the signal
  // ignored the write fails with an error instead.
  signal(SIGPIPE, SIG_IGN);

  zrkv_emulator::PrinterEmulator printer;
  // State, faults and buffer size are all handed over before Start, so that no connection is taken
  // under the defaults.
  printer.SetState(state);
  printer.SetFaults(faults);
  printer.SetReceiveBuffer(int(receiveBuffer));
  if (!printer.Start(uint16_t(data), uint16_t(control))) {
    fprintf(stderr, "zrkvprinter: cannot listen on 127.0.0.1\n");
    return 1;
  }
  printf("data %u control %u\n", printer.dataPort(), printer.controlPort());
  // Output to a pipe or file is fully buffered; without the flush a script waiting for the port
  // numbers would not see them until the program ends.
  fflush(stdout);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!g_stop) {
    if (seconds && std::chrono::steady_clock::now() >= end) break;
    // With a connection count WaitForClosed does the waiting and its result ends the loop. Without
    // one the comma expression sleeps 100 ms and yields false, leaving the end to the time limit
    // or a signal.
    if (connections ? printer.WaitForClosed(connections, 100)
                    : (std::this_thread::sleep_for(std::chrono::milliseconds(100)), false))
      break;
  }
  printer.Stop();
  int n = 0;
  for (const auto& r : printer.Reports()) {
    ++n;
    uint32_t jobCrc = zrkv_emulator::PrinterEmulator::Crc32(0, r.job.data(), r.job.size());
    printf("connection %d: %llu bytes crc32 %08x job %zu bytes crc32 %08x%s verdict %s dialogue", n,
           static_cast<unsigned long long>(r.bytes), r.checksum, r.job.size(), jobCrc, r.reset ? " reset" : "",
           r.verdict.c_str());
    for (const auto& line : r.dialogue) printf(" [%s]", line.c_str());
    if (!r.trailing.empty()) printf(" after job");
    for (const auto& line : r.trailing) printf(" [%s]", line.c_str());
    printf("\n");
    // The file number is that of the report line, from job-1.bin on, and a file of an earlier run
    // is overwritten. The stream does not create directories, so the one named must exist.
    if (!save.empty()) {
      std::ofstream out(save + "/job-" + std::to_string(n) + ".bin", std::ios::binary | std::ios::trunc);
      out.write(r.job.data(), std::streamsize(r.job.size()));
    }
  }
  fflush(stdout);
  // The exit status tells only that the emulator ran; a bad verdict shows in the report lines
  // alone.
  return 0;
}
