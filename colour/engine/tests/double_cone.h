// A gamut boundary of known sections: a double cone on the grey axis from the black (I 0) to the
// white (I 100), widest at I 50 with chroma 50. Ring level L lies at I = 100 - 10 L with its
// records evenly spaced in hue from the given start, so at every multiple of a third of a
// half-turn past the start each ring has a record and the section is the triangle (0, 100),
// (50, 50), (0, 0).
#pragma once

#include "gamut_boundary.h"

#include <cmath>

class DoubleCone : public GamutBoundary {
 public:
  explicit DoubleCone(float hueStart = 0.0f, float widest = 50.0f) {
    white_[0] = 100.0f;
    int n = 0;
    for (int level = 1; level <= 9; ++level) {
      const float i = 100.0f - 10.0f * level;
      const float c = widest * (1.0f - std::fabs(i - 50.0f) / 50.0f);
      const int count = LevelPoints(level);
      for (int k = 0; k < count; ++k) {
        const double h = M_PI * (hueStart + 2.0 * k / count);
        surface_[n][0] = i;
        surface_[n][1] = float(c * std::cos(h));
        surface_[n][2] = float(c * std::sin(h));
        ++n;
      }
    }
    BuildLevels();
  }
  // The largest chroma inside the cone's section at lightness i.
  static float ChromaAt(float i, float widest = 50.0f) { return widest * (1.0f - std::fabs(i - 50.0f) / 50.0f); }
};
