/*
 * Averages the dot values of a region in planes 0 to 3 of a decoded sheet and turns the averages
 * into a colour through the printer model.
 */
#include "coverage.h"

#include <zrkv_printer_model.h>

#include <algorithm>

namespace zrkvjob {

RegionCoverage MeasureRegion(const DecodedSheet& sheet, const Region& region) {
  RegionCoverage out;
  uint64_t dots = 0;
  for (const DecodedPlane& p : sheet.planes) {
    if (p.index > 3) continue;
    const uint32_t x1 = std::min(region.x1, p.width), y1 = std::min(region.y1, p.lines);
    if (region.x0 >= x1 || region.y0 >= y1) continue;
    const uint32_t full = p.bitsPerDot == 2 ? 3 : 1;
    const uint64_t sum = p.Sum(region.x0, region.y0, x1, y1);
    const uint64_t n = uint64_t(x1 - region.x0) * (y1 - region.y0);
    // A full 2-bit dot counts 3, so 100 dots with a sum of 150 give 150 / 300 = 0.5.
    out.ink[p.index] = double(sum) / double(n * full);
    dots = std::max(dots, n);
  }
  out.dots = dots;
  zrkv_printer_model::InkLab(out.ink, out.lab);
  return out;
}

}  // namespace zrkvjob
