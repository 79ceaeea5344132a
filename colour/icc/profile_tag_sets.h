// The in-memory tag sets from which the colour-matching code builds synthesised profiles.
#pragma once

#include "curve_tags.h"
#include "lut_tags.h"
#include "text_tags.h"
#include "xyz_tags.h"

struct MatrixTrcTagSet {
    TTP_DescHolder desc;
    TTP_XYZ rXYZ, gXYZ, bXYZ;
    TTP_CurveHolder rTRC, gTRC, bTRC;
    TTP_XYZ wtpt;
    TTP_Text cprt;
    TTP_ChromaticAdaptation chad;
};

struct OutputLutTagSet {
    TTP_DescHolder desc;
    TTP_LutHolder A2B0, B2A0, gamt, A2B1, B2A1, A2B2, B2A2;
    TTP_XYZ wtpt;
    TTP_Text cprt;
    TTP_ChromaticAdaptation chad;
};
