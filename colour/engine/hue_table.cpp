#include "hue_table.h"

#include "colour_maths.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

float WrapHueDifference(float d) {
  if (d > 1.0f) return d - 2.0f;
  if (d < -1.0f) return d + 2.0f;
  return d;
}

}  // namespace

HueTable::HueTable() {
  for (int k = 0; k < GamutBoundary::kLevels; ++k) levelList_[k] = k;
}

bool HueTable::BuildSection(float hue) {
  if (!boundary_) return true;
  float white[3], black[3], cusp[3];
  boundary_->GetWhite(white);
  boundary_->GetBlack(black);
  if (boundary_->CuspAtHue(hue, cusp) < 0) return true;

  // The plane through the white, the black and the cusp.
  float a = 0, b = 0, c = 0, d = 0;
  bool solved = false;
  if (white[1] != black[1] || white[2] != black[2]) {
    // I + b P + c T + d = 0 through all three.
    const double p1 = white[1] - black[1], t1 = white[2] - black[2], i1 = white[0] - black[0];
    const double p2 = white[1] - cusp[1], t2 = white[2] - cusp[2], i2 = white[0] - cusp[0];
    const double det = p1 * t2 - t1 * p2;
    if (det != 0.0) {
      a = 1.0f;
      b = float((-i1 * t2 + t1 * i2) / det);
      c = float((-p1 * i2 + i1 * p2) / det);
      d = -(white[0] + b * white[1] + c * white[2]);
      solved = true;
    }
  }
  if (!solved) {
    if (cusp[1] == black[1]) {
      b = -1.0f;
      d = cusp[1];
    } else if (cusp[2] != black[2]) {
      const float dP = cusp[1] - white[1], dT = cusp[2] - white[2];
      const float s = dP != 0.0f ? dT / dP : 0.0f;
      b = s;
      c = -1.0f;
      d = cusp[2] - s * cusp[1];
    } else {
      c = -1.0f;
      d = cusp[2];
    }
  }

  Point3 next[kMaxPoints] = {};
  int n = 0;
  next[n++] = Point3{white[0], white[1], white[2], 0.0f, {}};
  for (int l = 1; l + 1 < levelCount_ && n + 1 < kMaxPoints; ++l) {
    const int level = levelList_[l];
    const BoundaryPoint* ring = boundary_->Level(level);
    const int count = boundary_->LevelPoints(level);
    int j = 0;
    for (int k = 0; k < count; ++k)
      if (WrapHueDifference(ring[k].hue - hue) < 0.0f && WrapHueDifference(ring[k + 1].hue - hue) >= 0.0f) {
        j = k;
        break;
      }
    // A ring with no segment across the plane (all on the grey axis) gives its first record.
    Point3 found{ring[j].i, ring[j].p, ring[j].t, 0.0f, {}};
    for (int m = 0; m < count; ++m) {
      const BoundaryPoint& r = ring[(j + m) % count];
      const float den = a * r.dI + b * r.dP + c * r.dT;
      if (std::fabs(den) < 0.0001f) continue;
      const float t = -(a * r.i + b * r.p + c * r.t + d) / den;
      // The last computed crossing stands in when none counts; kept on its segment.
      const float tc = std::fmin(std::fmax(t, 0.0f), 1.0f);
      found = Point3{r.i + tc * r.dI, r.p + tc * r.dP, r.t + tc * r.dT, 0.0f, {}};
      if (t > -0.0001f && t < 1.0001f && found.p * cusp[1] + found.t * cusp[2] > 0.0f) break;
    }
    found.c = std::sqrt(found.p * found.p + found.t * found.t);
    next[n++] = found;
  }
  next[n++] = Point3{black[0], black[1], black[2], 0.0f, {}};

  for (int k = 0; k < n; ++k) points_[k] = next[k];
  count_ = n;
  plane_[0] = a;
  plane_[1] = b;
  plane_[2] = c;
  plane_[3] = d;
  return false;
}

int HueTable::FindCrossingForward(SectionPoint* out, SectionPoint a, SectionPoint b, int start, int count) const {
  if (count > count_) count = count_;
  for (int k = start < 0 ? 0 : start; k <= count - 2; ++k) {
    const float ck = points_[k].c, ik = points_[k].i;
    const float dC = points_[k + 1].c - ck, dI = points_[k + 1].i - ik;
    const float dx = b.c - a.c, dy = b.i - a.i;
    const float m = dC * dy - dI * dx;
    if (m == 0.0f) continue;
    float o = (dy * (a.c - ck) - dx * (a.i - ik)) / m;
    if (!(o >= 0.0f && o < 1.0001f)) continue;
    if (o < 0.0001f) o = 0.0f;
    if (o > 0.9999f) o = 1.0f;
    *out = {ck + dC * o, ik + dI * o};
    return k;
  }
  return -1;
}

int HueTable::FindCrossingBackward(SectionPoint* out, SectionPoint a, SectionPoint b, int start,
                                   int count) const {
  if (count > count_) count = count_;
  if (start > count - 2) start = count - 2;
  for (int k = start; k >= 0; --k) {
    const int found = FindCrossingForward(out, a, b, k, k + 2);
    if (found == k) return k;
  }
  return -1;
}

int HueTable::InsideSection(SectionPoint p) const {
  int edges = 0, total = 0;
  for (int k = 0; k < count_; ++k) {
    const Point3& s = points_[k];
    const Point3& e = points_[(k + 1) % count_];
    const float dC = e.c - s.c, dI = e.i - s.i;
    if (dC == 0.0f && dI == 0.0f) continue;
    ++edges;
    const float lo = std::fmin(s.c, e.c), hi = std::fmax(s.c, e.c);
    if (!(p.c > lo && p.c < hi)) {
      if (p.c == s.c || p.c == e.c) return 0;
      continue;
    }
    const float lhs = dI * (p.c - s.c), rhs = dC * (p.i - s.i);
    total += lhs > rhs ? 1 : lhs < rhs ? -1 : 0;
  }
  if (edges < 3) return -1;
  return total == 0 ? 1 : 0;
}

int HueTable::ClipToSection(SectionPoint* p) const {
  const int inside = InsideSection(*p);
  if (inside != 1) return inside;
  float best = INFINITY;
  SectionPoint nearest = *p;
  for (int k = 0; k < count_; ++k) {
    const Point3& s = points_[k];
    const Point3& e = points_[(k + 1) % count_];
    const float dC = e.c - s.c, dI = e.i - s.i;
    const float len2 = dC * dC + dI * dI;
    float u = len2 > 0.0f ? ((p->c - s.c) * dC + (p->i - s.i) * dI) / len2 : 0.0f;
    u = std::fmin(std::fmax(u, 0.0f), 1.0f);
    const SectionPoint q{s.c + u * dC, s.i + u * dI};
    const float dist = (q.c - p->c) * (q.c - p->c) + (q.i - p->i) * (q.i - p->i);
    if (dist < best) {
      best = dist;
      nearest = q;
    }
  }
  *p = nearest;
  return 1;
}

float HueTable::ClipTowardAnchor(SectionPoint* p) const {
  if (count_ < 2) return -1.0f;
  const float white = points_[0].i, black = points_[count_ - 1].i;
  if (p->c < 0.0001f) {
    p->i = std::fmin(std::fmax(p->i, black), white);
    return -2.0f;
  }
  const int anchor = anchor_ < count_ ? anchor_ : count_ / 2;
  const float s = std::fmin(std::fmax(points_[anchor].i, black + 0.2f * (white - black)),
                            black + 0.8f * (white - black));
  SectionPoint crossing;
  if (FindCrossingForward(&crossing, *p, {0.0f, s}, 0, count_) < 0) return -1.0f;
  if (crossing.c > p->c + 0.0001f) return -1.0f;
  const float ratio = crossing.c / p->c;
  *p = crossing;
  return ratio;
}

float HueTable::BoundaryChromaAt(float c, float i) const {
  int start = 0;
  SectionPoint crossing;
  while (start <= count_ - 2) {
    const int k = FindCrossingForward(&crossing, {c, i}, {-1.0f, i}, start, count_);
    if (k < 0) break;
    if (crossing.c > c && crossing.c >= 0.0f) c = crossing.c;
    start = k + 1;
  }
  return c > 0.0f ? c : 0.0f;
}

float HueTable::ChromaRatioAt(const float ipt[3]) const {
  if (count_ < 2) return -1.0f;
  const float i = ipt[0];
  if (!(i > points_[count_ - 1].i && i <= points_[0].i)) return -1.0f;
  float sectionC = points_[count_ - 1].c;
  for (int k = 0; k + 1 < count_; ++k) {
    const float i0 = points_[k].i, i1 = points_[k + 1].i;
    if (!(i <= i0 && i >= i1)) continue;
    const float w = std::fabs(i0 - i1) <= 0.0001f ? 1.0f : (i0 - i) / (i0 - i1);
    sectionC = points_[k].c + w * (points_[k + 1].c - points_[k].c);
    break;
  }
  if (sectionC * sectionC < 1e-7f) return 1.0f;
  const float c2 = ipt[1] * ipt[1] + ipt[2] * ipt[2];
  return std::sqrt(c2 / (sectionC * sectionC));
}

int HueTable::CuspOfSection(float* cuspLength, float* totalLength) const {
  int cusp = 0;
  float best = count_ > 0 ? points_[0].c : 0.0f;
  float length = 0.0f;
  *cuspLength = 0.0f;
  for (int k = 1; k < count_; ++k) {
    const float dC = points_[k].c - points_[k - 1].c, dI = points_[k].i - points_[k - 1].i;
    length += std::sqrt(dC * dC + dI * dI);
    if (points_[k].c > best) {
      best = points_[k].c;
      cusp = k;
      *cuspLength = length;
    }
  }
  *totalLength = length;
  return cusp;
}

SectionPoint HueTable::PointAtArcLength(float x) const {
  if (count_ < 2) return count_ ? SectionPoint{points_[0].c, points_[0].i} : SectionPoint{0, 0};
  float before = 0.0f;
  int k = 0;
  float segment = 0.0f;
  for (k = 0; k + 1 < count_; ++k) {
    const float dC = points_[k + 1].c - points_[k].c, dI = points_[k + 1].i - points_[k].i;
    segment = std::sqrt(dC * dC + dI * dI);
    if (before + segment > x - 0.001f || k + 2 == count_) break;
    before += segment;
  }
  float u = segment > 0.0f ? (x - before) / segment : 0.0f;
  u = std::fmin(std::fmax(u, 0.0f), 1.0f);
  return {points_[k].c + u * (points_[k + 1].c - points_[k].c), points_[k].i + u * (points_[k + 1].i - points_[k].i)};
}

float HueTable::ClipColour(float ipt[3], int flag) {
  SectionPoint p{std::sqrt(ipt[1] * ipt[1] + ipt[2] * ipt[2]), ipt[0]};
  float h = p.c != 0.0f ? HueAngle(ipt[1], ipt[2]) : 0.0f;
  if (h < 0.0f) h = 0.0f;
  BuildSection(h);
  if (flag == 0) {
    const int result = ClipToSection(&p);
    ipt[0] = p.i;
    ipt[1] = float(std::cos(kPi * h) * p.c);
    ipt[2] = float(std::sin(kPi * h) * p.c);
    return float(result);
  }
  const float r = ClipTowardAnchor(&p);
  if (r >= 0.0f) {
    ipt[1] *= r;
    ipt[2] *= r;
  } else if (r == -2.0f) {
    ipt[0] = p.i;
  }
  return r;
}
