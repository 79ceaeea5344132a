// Ink coverage of a region of a decoded sheet, and the colour it prints through the colour-data
// library's printer model: what a printed-colour check reads off a page.
#pragma once
#include <cstdint>

#include "job_decoder.h"

namespace zrkvjob {

struct Region {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // dots, [x0, x1) x [y0, y1)
};

struct RegionCoverage {
  double ink[4] = {};  // C, M, Y, K: the share of the region's dots inked (2-bit dots by level)
  double lab[3] = {};  // CIE L*a*b* of those inks on paper
  uint64_t dots = 0;   // dots of the region inside the sheet's planes
};

// The region's coverage on the sheet; a plane the sheet lacks (C, M, Y of a monochrome sheet)
// counts as bare, and the part of the region outside a plane is left out.
RegionCoverage MeasureRegion(const DecodedSheet& sheet, const Region& region);

}  // namespace zrkvjob
