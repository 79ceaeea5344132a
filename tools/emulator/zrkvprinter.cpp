// zrkvprinter: the printer emulator as a command. Listens on 127.0.0.1 at the given data and
// control ports (0: free ones, printed on the first line) until stdin closes, --seconds pass or
// --connections job connections have ended, then prints one report line per connection: bytes,
// CRC-32, the job decoder's verdict and the dialogue lines.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "printer_emulator.h"

int main(int argc, char** argv) {
  unsigned data = 0, control = 0, seconds = 0, connections = 0;
  zrkv_emulator::PrinterState state;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--data") data = unsigned(strtoul(argv[i + 1], nullptr, 10));
    else if (option == "--control") control = unsigned(strtoul(argv[i + 1], nullptr, 10));
    else if (option == "--seconds") seconds = unsigned(strtoul(argv[i + 1], nullptr, 10));
    else if (option == "--connections") connections = unsigned(strtoul(argv[i + 1], nullptr, 10));
    else if (option == "--device-id") state.deviceId = argv[i + 1];
    else if (option == "--code") state.code = unsigned(strtoul(argv[i + 1], nullptr, 10));
    else {
      fprintf(stderr,
              "usage: zrkvprinter [--data N] [--control N] [--seconds N] [--connections N] [--device-id ID] "
              "[--code N]\n");
      return 2;
    }
  }
  if (data > 65535 || control > 65535) return 2;
  zrkv_emulator::PrinterEmulator printer;
  printer.SetState(state);
  if (!printer.Start(uint16_t(data), uint16_t(control))) {
    fprintf(stderr, "zrkvprinter: cannot listen on 127.0.0.1\n");
    return 1;
  }
  printf("data %u control %u\n", printer.dataPort(), printer.controlPort());
  fflush(stdout);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (seconds && std::chrono::steady_clock::now() >= end) break;
    if (connections && printer.WaitForClosed(connections, 100)) break;
    pollfd p{0, POLLIN, 0};
    if (!seconds && poll(&p, 1, 100) > 0) {
      char c;
      if (read(0, &c, 1) <= 0) break;
    } else if (seconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  printer.Stop();
  int n = 0;
  for (const auto& r : printer.Reports()) {
    printf("connection %d: %llu bytes crc32 %08x verdict %s dialogue", ++n, static_cast<unsigned long long>(r.bytes),
           r.checksum, r.verdict.c_str());
    for (const auto& line : r.dialogue) printf(" [%s]", line.c_str());
    printf("\n");
  }
  return 0;
}
