// The density-sensor text on arbitrary bytes, as the sensor module leaves it in its 512-byte
// buffer: the first input byte chooses whether the buffer is terminated. A text the parser takes
// is then fitted and turned into tables on the colour-data stand-in's density blocks; the tables
// must hold 1,024 bytes that rise from 0 and nothing may be written beside them.
#include "dcs_gamma.h"

#include <temp_root.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr size_t kTextBytes = kDcsDensityTextMax + 1;
constexpr size_t kTableBytes = sizeof(GammaTableBlock);

struct StandIn {
  StandIn() {
    const std::string dir = "C/Windows/System32/spool/drivers/x64/3/";
    std::filesystem::create_directories(root.HostPath(dir));
    std::filesystem::copy_file(ZRKV_COLOUR_DATA_LIBRARY, root.HostPath(dir + "ZRKWCMDT.DLL"),
                               std::filesystem::copy_options::overwrite_existing);
    SetColorDataDllPath("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKWCMDT.DLL");
    held = std::make_unique<ColorDataModule>();
    if (!held->Loaded()) abort();
  }
  zrkv_test::TempSystemRoot root;
  // Held for the whole run: unloading an instrumented module would leave the fuzzer's coverage
  // counters pointing into freed memory.
  std::unique_ptr<ColorDataModule> held;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static StandIn standIn;
  if (size < 1) return 0;
  const bool terminated = data[0] & 1;
  const size_t n = std::min<size_t>(size - 1, kTextBytes);
  // Exactly the buffer's bytes on the heap, so a read past it is caught.
  auto text = std::make_unique<char[]>(kTextBytes);
  memset(text.get(), terminated ? 0 : ',', kTextBytes);
  memcpy(text.get(), data + 1, n);
  if (terminated) text[kTextBytes - 1] = 0;

  auto model = std::make_unique<DcsDensityModel>();
  if (!DcsParseDensityText(*model, text.get())) return 0;
  for (const auto& colorant : model->measured)
    for (double v : colorant)
      if (!(v >= 0 && v <= 2.55)) abort();

  DcsGammaParams params = {};
  params.xResolution = params.yResolution = 600;
  params.mode = 1;
  params.curveSelect = data[0] & 2 ? 1 : 0;
  params.endFlag = data[0] & 4 ? 1 : 0;
  params.adjust[0][1] = int8_t(data[0]) >> 3;
  uint8_t block[kTableBytes + 2];
  block[0] = block[kTableBytes + 1] = 0xa5;
  uint8_t* tables = block + 1;
  auto builder = std::make_unique<DcsGammaBuilder>();
  if (builder->DcsBuildGammaTables(&params, text.get(), tables) != kDcsResultOk) abort();
  for (const DcsColorantFit& f : builder->Model().fit)
    for (double v : f.fitted)
      if (!std::isfinite(v)) abort();
  if (block[0] != 0xa5 || block[kTableBytes + 1] != 0xa5) abort();
  for (int c = 0; c < 4; ++c) {
    const uint8_t* t = tables + 256 * c;
    if (t[0] != 0 || t[1] != 0) abort();
    for (int i = 1; i < 256; ++i)
      if (t[i] < t[i - 1]) abort();
    if (params.endFlag && t[255] != 255) abort();
  }
  return 0;
}
