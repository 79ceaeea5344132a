// The job-stream decoder on arbitrary bytes: it must report a malformed file, never crash or
// read outside it, and keep its memory within the limits it is given.
#include <cstddef>
#include <cstdint>

#include "job_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrkvjob::DecodeLimits limits;
  limits.maxPlaneWidth = 4096;
  limits.maxPlaneLines = 8192;
  limits.maxPlaneBytes = size_t(4) << 20;
  zrkvjob::DecodedJob job;
  zrkvjob::DecodeError error;
  zrkvjob::DecodeJob({data, size}, &job, &error, limits);
  // The composite reads every plane of every sheet; keep it to small sheets.
  for (const zrkvjob::DecodedSheet& sheet : job.sheets) {
    uint64_t dots = 0;
    for (const zrkvjob::DecodedPlane& p : sheet.planes) dots += uint64_t(p.width) * p.lines;
    if (dots > (1u << 20)) continue;
    uint32_t w = 0, h = 0;
    zrkvjob::ComposePreview(sheet, &w, &h);
  }
  return 0;
}
