// The geometry both players share: a scene's frame fitted into a printable area.
#pragma once
#include <algorithm>
#include <cmath>
#include <string>

#include "scenes.h"

namespace zrkv_scenes {

// Design units to the target's units: one scale for both directions, the frame at the area's
// top left. `flipY` counts the target's y upwards from the area's bottom (PostScript).
class Fit {
 public:
  Fit(const Scene& scene, double left, double top, double width, double height, bool flipY = false)
      : left_(left), top_(top), height_(height), flip_(flipY) {
    scale_ = std::min(width / scene.width, height / scene.height);
  }
  double Scale() const { return scale_; }
  int X(int u) const { return int(std::lround(XF(u))); }
  int Y(int v) const { return int(std::lround(YF(v))); }
  double XF(int u) const { return left_ + u * scale_; }
  double YF(int v) const { return flip_ ? top_ + height_ - v * scale_ : top_ + v * scale_; }
  // A length: at least one unit of the target, so that no stroke or glyph vanishes.
  int Size(int units) const { return std::max(1, int(std::lround(units * scale_))); }
  double SizeF(int units) const { return units * scale_; }

 private:
  double left_, top_, height_, scale_ = 1;
  bool flip_;
};

inline std::string PageLabel(int page, int pages) {
  return "Page " + std::to_string(page + 1) + " of " + std::to_string(pages);
}

}  // namespace zrkv_scenes
