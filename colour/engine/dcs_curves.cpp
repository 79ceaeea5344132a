/*
 * Turns densities into four 256-entry gamma tables by taking each level's wanted density from a
 * target curve and searching a gradation curve for it. The curve set keeps two parallel pairings,
 * targetsA_ with standard_ and targetsB_ with measured_, and SelectCurves switches between them.
 * Load comes first, since it resets the selection, the end flag and the adjustments. Setters just
 * mark splines and tables stale; the work happens when GetTables asks for the result.
 */
#include "dcs_curves.h"

#include <algorithm>
#include <cmath>

// ---- spline ----

DcsSpline::DcsSpline(int32_t n, float* x, float* y, float* y2, float* work)
    : n_(n), x_(x), y_(y), y2_(y2), work_(work) {}

// The end knots are cached for Evaluate and recognised by index, so the count must be right before
// the last knot is set.
void DcsSpline::SetKnot(int32_t k, float x, float y) {
  x_[k] = x;
  y_[k] = y;
  if (k == 1) firstX_ = x, firstY_ = y;
  if (k == n_) lastX_ = x, lastY_ = y;
  dirty_ = 1;
}

void DcsSpline::SetY(int32_t k, float y) { SetKnot(k, x_[k], y); }

// The cached last knot is not refreshed here; the caller must set knot n again afterwards.
void DcsSpline::SetCount(int32_t n) {
  n_ = n;
  dirty_ = 1;
}

// The tridiagonal solve for the second derivatives of a cubic spline (Numerical Recipes §3.3).
void DcsSpline::Setup() {
  const int32_t n = n_;
  float* u = work_;
  if (startSlope_ > 0.99e30f) {
    y2_[1] = u[1] = 0;
  } else {
    y2_[1] = -0.5f;
    u[1] = (3 / (x_[2] - x_[1])) * ((y_[2] - y_[1]) / (x_[2] - x_[1]) - startSlope_);
  }
  // Forward sweep: y2_ temporarily holds the elimination factors and u the right-hand sides. Knot
  // positions must strictly increase, or these divisions meet a zero interval.
  for (int32_t i = 2; i <= n - 1; ++i) {
    const float sig = (x_[i] - x_[i - 1]) / (x_[i + 1] - x_[i - 1]);
    const float p = sig * y2_[i - 1] + 2;
    y2_[i] = (sig - 1) / p;
    u[i] = (y_[i + 1] - y_[i]) / (x_[i + 1] - x_[i]) - (y_[i] - y_[i - 1]) / (x_[i] - x_[i - 1]);
    u[i] = (6 * u[i] / (x_[i + 1] - x_[i - 1]) - sig * u[i - 1]) / p;
  }
  float qn = 0, un = 0;
  if (!(endSlope_ > 0.99e30f)) {
    qn = 0.5f;
    un = (3 / (x_[n] - x_[n - 1])) * (endSlope_ - (y_[n] - y_[n - 1]) / (x_[n] - x_[n - 1]));
  }
  y2_[n] = (un - qn * u[n - 1]) / (qn * y2_[n - 1] + 1);
  // Back substitution turns the factors into second derivatives, from the last knot down.
  for (int32_t k = n - 1; k >= 1; --k) y2_[k] = y2_[k] * y2_[k + 1] + u[k];
  dirty_ = 0;
}

float DcsSpline::Evaluate(float x) {
  if (dirty_) Setup();
  // Outside the knots the curve stays flat at its end value instead of extrapolating the cubic.
  if (x <= firstX_) return firstY_;
  if (x >= lastX_) return lastY_;
  int32_t lo = 1, hi = n_;
  // Bisection keeps x_[lo] <= x < x_[hi] until the two are neighbours.
  while (hi - lo > 1) {
    const int32_t k = (hi + lo) / 2;
    if (x_[k] > x)
      hi = k;
    else
      lo = k;
  }
  const float h = x_[hi] - x_[lo];
  if (h == 0) return 0;
  const float a = (x_[hi] - x) / h, b = (x - x_[lo]) / h;
  return a * y_[lo] + b * y_[hi] + ((a * a * a - a) * y2_[lo] + (b * b * b - b) * y2_[hi]) * (h * h) / 6;
}

namespace {

// A sampled curve may not fall, nor leave the range of its two ends.
void MakeMonotone(float table[256]) {
  for (int i = 1; i <= 254; ++i) {
    // The comparison uses the already corrected neighbour, so a dip becomes a plateau: 0.50, 0.47,
    // 0.49 turns into 0.50, 0.50, 0.50.
    if (table[i] < table[i - 1]) table[i] = table[i - 1];
    if (table[i] < table[0])
      table[i] = table[0];
    else if (table[i] > table[255])
      table[i] = table[255];
  }
}

float Level(int level) { return float(level) / 255.0f; }

// The scratch arrays of the re-sampling splines: one target table is rebuilt at a time, and the
// callers serialise their requests.
DcsSplineStore<256> g_resampleStore;

}  // namespace

// ---- gradation ----

const uint8_t kDcsGradationLevels[kDcsGradationKnots] = {0,   13,  26,  38,  51,  77,  102, 128,
                                                        153, 178, 191, 204, 217, 229, 242, 255};

GradationCurve::GradationCurve()
    : spline_(kDcsGradationKnots, store_.x, store_.y, store_.y2, store_.work) {
  for (int k = 0; k < kDcsGradationKnots; ++k)
    spline_.SetKnot(k + 1, Level(kDcsGradationLevels[k]), 0.1f + 1.4f * float(k) / 15.0f);
}

void GradationCurve::SetDensity(int k, float density) {
  spline_.SetY(k + 1, density);
  tableDirty_ = 1;
}

const float* GradationCurve::Table() {
  if (tableDirty_) {
    // Multiplying by the reciprocal can round differently from the division in Level, so
    // exchanging the two may change table entries.
    for (int i = 0; i < 256; ++i) table_[i] = spline_.Evaluate(float(i) * (1.0f / 255.0f));
    MakeMonotone(table_);
    tableDirty_ = 0;
  }
  return table_;
}

int GradationCurve::NearestLevel(float d) {
  const float* table = Table();
  int best = 0;
  float bestDistance = std::fabs(d - table[0]);
  for (int i = 1; i < 256; ++i) {
    const float distance = std::fabs(d - table[i]);
    // With <= a later level wins a tie: if levels 40 to 42 all hold the wanted density, 42 is
    // returned.
    if (distance <= bestDistance) best = i, bestDistance = distance;
  }
  return best;
}

// ---- target ----

TargetCurve::TargetCurve()
    : spline_(16, store_.x, store_.y, store_.y2, store_.work),
      resample_(256, g_resampleStore.x, g_resampleStore.y, g_resampleStore.y2, g_resampleStore.work) {
  for (int k = 0; k < 16; ++k) spline_.SetKnot(k + 1, Level(17 * k), 0.1f + 1.4f * float(k) / 15.0f);
}

void TargetCurve::LoadTarget(const uint8_t bytes[20]) {
  // Densities are stored in hundredths, so byte 150 means 1.50.
  for (int k = 0; k < 16; ++k) spline_.SetY(k + 1, float(bytes[k] * 0.01));
  endShaping_ = bytes[16];
  startLevel_ = bytes[17];
  // The end is held at or above the start, so the range copied in Table has at least one level.
  endLevel_ = std::max(bytes[18], bytes[17]);
  limit_ = bytes[19];
  tableDirty_ = 1;
}

void TargetCurve::SetDensity(int k, float density) {
  spline_.SetY(k + 1, density);
  tableDirty_ = 1;
}

void TargetCurve::SetGradationRange(float gmin, float gmax) {
  gmin_ = gmin;
  gmax_ = gmax;
  tableDirty_ = 1;
}

const float* TargetCurve::Table() {
  if (!tableDirty_) return table_;
  for (int i = 0; i < 256; ++i) table_[i] = spline_.Evaluate(Level(i));
  if (endShaping_ == 0) {
    const float f = FirstDensity(), r = LastDensity() - f;
    // Stretches the target's own range linearly onto the gradation range: with f 0.10, r 1.40 and
    // a range of 0.08 to 1.60, 0.80 becomes 0.84. A nearly flat target is left unscaled to avoid
    // dividing by almost zero.
    if (r >= 0.0001f)
      for (float& v : table_) v = gmin_ + (v - f) / r * (gmax_ - gmin_);
  } else {
    // A target that ends above what the printer reaches would flatten the top of the table; its
    // upper part is then drawn from level 204 to the gradation maximum instead.
    int e = endLevel_;
    if (LastDensity() > gmax_ && e > 204) e = 204;
    // Lowering e to 204 can put it below the start level, so the start follows it down.
    const int s = std::min<int>(startLevel_, e);
    // One knot per kept level, plus an anchor at each end the range does not reach: 51 to 204
    // gives 1 + 154 + 1 = 156. The count stays within 2 to 256, which fits the shared store.
    const int n = (s > 0) + (e - s + 1) + (e < 255);
    resample_.SetCount(n);
    int k = 1;
    if (s > 0) resample_.SetKnot(k++, 0.0f, gmin_);
    for (int level = s; level <= e; ++level) resample_.SetKnot(k++, Level(level), table_[level]);
    if (e < 255) resample_.SetKnot(k++, 1.0f, gmax_);
    // The knots hold copies of the kept levels, so the table can be overwritten while it is
    // re-sampled.
    for (int i = 0; i < 256; ++i) table_[i] = resample_.Evaluate(Level(i));
  }
  MakeMonotone(table_);
  tableDirty_ = 0;
  return table_;
}

// ---- adjustment ----

namespace {
constexpr uint8_t kAdjustLevels[5] = {0, 51, 128, 204, 255};
}

AdjustCurve::AdjustCurve() : spline_(5, store_.x, store_.y, store_.y2, store_.work) {
  for (int k = 0; k < 5; ++k) spline_.SetKnot(k + 1, Level(kAdjustLevels[k]), 0.0f);
}

bool AdjustCurve::Store(int count, const int32_t values[3]) {
  bool changed = false;
  for (int k = 0; k < count; ++k) {
    const int32_t v = std::clamp<int32_t>(values[k], -3, 3);
    // Entries from count onward keep their earlier values.
    if (v != adjust_[k]) adjust_[k] = v, changed = true;
  }
  return changed;
}

void AdjustCurve::Apply(TargetCurve& target) {
  // The end densities are read before any knot moves. The shift is added to the current knots, so
  // the target must be freshly loaded or adjustments would pile up.
  const float lo = target.FirstDensity(), hi = target.LastDensity();
  maximum_ = hi;
  minimum_ = lo;
  spline_.SetY(1, 0.0f);
  spline_.SetY(5, 0.0f);
  for (int k = 0; k < 3; ++k) {
    const float x = Level(kAdjustLevels[k + 1]);
    // The shift grows with level and with the target's last density: step 3 at level 204 with hi
    // 1.5 gives 3 * 0.862 * 0.0375, about 0.097.
    spline_.SetY(k + 2, float(adjust_[k]) * std::pow(x, 2.0f / 3.0f) * (0.025f * hi));
  }
  for (int k = 0; k < 16; ++k) {
    const float d = target.Density(k) + spline_.Evaluate(Level(17 * k));
    target.SetDensity(k, std::min(maximum_, std::max(minimum_, d)));
  }
}

// ---- curve set ----

void DcsCurveSet::LoadTargets(TargetCurve (&set)[4]) {
  for (int c = 0; c < 4; ++c) set[c].LoadTarget(target_ + 20 * c);
}

void DcsCurveSet::Load(const uint8_t target[kDcsTargetBlockBytes], const uint8_t gradation[kDcsGradationBlockBytes],
                       const double fitted[4][16]) {
  std::copy(target, target + kDcsTargetBlockBytes, target_);
  targetLoaded_ = true;
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 16; ++k) {
      standard_[c].SetDensity(k, float(gradation[16 * c + k] * 0.01));
      measured_[c].SetDensity(k, float(fitted[c][k]));
    }
  LoadTargets(targetsA_);
  LoadTargets(targetsB_);
  for (int c = 0; c < 4; ++c) {
    targetsA_[c].SetGradationRange(standard_[c].FirstDensity(), standard_[c].LastDensity());
    targetsB_[c].SetGradationRange(measured_[c].FirstDensity(), measured_[c].LastDensity());
    // The targets were just reloaded unadjusted; if old values stayed stored, Adjust would see the
    // same request as no change and skip it.
    adjust_[c].Reset();
  }
  activeTargets_ = targetsB_;
  activeGradation_ = measured_;
  endFlag_ = false;
  tablesValid_ = false;
}

void DcsCurveSet::SelectCurves(int32_t curveSelect) {
  // Zero picks the standard pairing, any other value the measured one.
  activeTargets_ = curveSelect == 0 ? targetsA_ : targetsB_;
  activeGradation_ = curveSelect == 0 ? standard_ : measured_;
  tablesValid_ = false;
}

void DcsCurveSet::SetEndFlag(int32_t endFlag) {
  // Values other than 0 and 1 leave the flag as it was.
  if (endFlag == 1) endFlag_ = true;
  if (endFlag == 0) endFlag_ = false;
  tablesValid_ = false;
}

void DcsCurveSet::Adjust(int32_t count, const int32_t adjust[4][3]) {
  if (!targetLoaded_) return;
  count = std::clamp<int32_t>(count, 0, 3);
  bool changed = false;
  // The |= form runs Store for every colorant; a short-circuiting || would skip those after the
  // first change.
  for (int c = 0; c < 4; ++c) changed |= adjust_[c].Store(count, adjust[c]);
  if (!changed) return;
  TargetCurve(*sets[2])[4] = {&targetsA_, &targetsB_};
  GradationCurve* paired[2] = {standard_, measured_};
  for (int s = 0; s < 2; ++s) {
    // Reloading from the kept block removes the previous adjustment. Both sets are redone, so a
    // later SelectCurves finds either one adjusted.
    LoadTargets(*sets[s]);
    for (int c = 0; c < 4; ++c) {
      adjust_[c].Apply((*sets[s])[c]);
      (*sets[s])[c].SetGradationRange(paired[s][c].FirstDensity(), paired[s][c].LastDensity());
    }
  }
  tablesValid_ = false;
}

void DcsCurveSet::MakeTables() {
  for (int c = 0; c < 4; ++c) {
    TargetCurve& target = activeTargets_[c];
    GradationCurve& gradation = activeGradation_[c];
    const float* wanted = target.Table();
    for (int i = 0; i < 256; ++i) out_[c][i] = uint8_t(gradation.NearestLevel(wanted[i]));
    if (target.Limit()) {
      // The cap is the level that yields the target's last density; if that is 230, larger entries
      // become 230.
      const uint8_t cap = uint8_t(gradation.NearestLevel(target.LastDensity()));
      for (uint8_t& v : out_[c]) v = std::min(v, cap);
    }
    out_[c][0] = out_[c][1] = 0;
    // Applied after the cap, so the end flag overrides the limit at level 255.
    if (endFlag_) out_[c][255] = 255;
  }
  tablesValid_ = true;
}

// Each destination must have room for 256 bytes.
void DcsCurveSet::GetTables(uint8_t* const tables[4]) {
  if (!tablesValid_) MakeTables();
  for (int c = 0; c < 4; ++c) std::copy(out_[c], out_[c] + 256, tables[c]);
}
