// The curve set of the density-sensor gamma tables: per colorant a gradation curve (the density
// the printer produces at each input level), a target curve (the density wanted) and the user's
// adjustment, all natural cubic splines sampled into 256-entry tables. Entry i of a gamma table
// is the input level whose gradation density comes nearest to the target density of level i.
// The knots and tables are single precision on purpose: the tables depend on it.
#pragma once

#include <cstddef>
#include <cstdint>

// A cubic spline over knots 1..n (arrays indexed 1..n, element 0 unused). Slopes above 0.99e30
// mean a natural end; every spline here is natural at both ends.
class DcsSpline {
 public:
  DcsSpline(int32_t n, float* x, float* y, float* y2, float* work);

  void SetKnot(int32_t k, float x, float y);
  void SetY(int32_t k, float y);
  // Used by the re-sampling spline, whose knot count changes with every rebuild.
  void SetCount(int32_t n);

  float Evaluate(float x);

  int32_t Count() const { return n_; }
  float X(int32_t k) const { return x_[k]; }
  float Y(int32_t k) const { return y_[k]; }
  // The second derivative at knot k, after an evaluation.
  float SecondDerivative(int32_t k) const { return y2_[k]; }

 private:
  void Setup();

  int32_t dirty_ = 1;
  int32_t n_;
  float* x_;
  float* y_;
  float* y2_;
  float startSlope_ = 1e31f;
  float endSlope_ = 1e31f;
  float* work_;
  float firstX_ = 0, lastX_ = 0, firstY_ = 0, lastY_ = 0;
};

// A spline with its arrays inside the object.
template <int32_t N>
struct DcsSplineStore {
  float x[N + 1] = {}, y[N + 1] = {}, y2[N + 1] = {}, work[N + 1] = {};
};

constexpr int kDcsGradationKnots = 16;
extern const uint8_t kDcsGradationLevels[kDcsGradationKnots];

class GradationCurve {
 public:
  GradationCurve();
  GradationCurve(const GradationCurve&) = delete;
  GradationCurve& operator=(const GradationCurve&) = delete;

  void SetDensity(int k, float density);  // knot k, 0..15
  float FirstDensity() const { return spline_.Y(1); }
  float LastDensity() const { return spline_.Y(kDcsGradationKnots); }
  const float* Table();
  // The level 0..255 whose table density is nearest to d; the highest such level on a tie.
  int NearestLevel(float d);

 private:
  DcsSplineStore<kDcsGradationKnots> store_;
  DcsSpline spline_;
  float table_[256];
  uint8_t tableDirty_ = 1;
};

class TargetCurve {
 public:
  TargetCurve();
  TargetCurve(const TargetCurve&) = delete;
  TargetCurve& operator=(const TargetCurve&) = delete;

  // The 20 bytes of one colorant of a target density block.
  void LoadTarget(const uint8_t bytes[20]);
  void SetDensity(int k, float density);  // knot k, 0..15 at level 17k
  float Density(int k) const { return spline_.Y(k + 1); }
  float FirstDensity() const { return Density(0); }
  float LastDensity() const { return Density(15); }
  void SetGradationRange(float gmin, float gmax);
  bool Limit() const { return limit_ != 0; }
  const float* Table();

 private:
  DcsSplineStore<16> store_;
  DcsSpline spline_;
  uint8_t endShaping_ = 1;
  uint8_t startLevel_ = 51;
  uint8_t endLevel_ = 255;
  uint8_t limit_ = 0;
  float gmin_ = 0.1f;
  float gmax_ = 1.5f;
  float table_[256];
  uint8_t tableDirty_ = 1;
  DcsSpline resample_;
};

class AdjustCurve {
 public:
  AdjustCurve();
  AdjustCurve(const AdjustCurve&) = delete;
  AdjustCurve& operator=(const AdjustCurve&) = delete;

  // Stores the values (clamped to -3..3) that differ; true when one changed.
  bool Store(int count, const int32_t values[3]);
  const int32_t* Values() const { return adjust_; }
  void Reset() { adjust_[0] = adjust_[1] = adjust_[2] = 0; }
  // Moves the target's knots by the adjustment, keeping them within its own end densities.
  void Apply(TargetCurve& target);
  // The adjustment spline after the last Apply.
  float Evaluate(float x) { return spline_.Evaluate(x); }

 private:
  DcsSplineStore<5> store_;
  DcsSpline spline_;
  int32_t adjust_[3] = {};
  float maximum_ = 1.5f;
  float minimum_ = 0.08f;
};

constexpr size_t kDcsGradationBlockBytes = 64;
constexpr size_t kDcsTargetBlockBytes = 80;

class DcsCurveSet {
 public:
  DcsCurveSet() = default;
  virtual ~DcsCurveSet() = default;
  DcsCurveSet(const DcsCurveSet&) = delete;
  DcsCurveSet& operator=(const DcsCurveSet&) = delete;

  void Load(const uint8_t target[kDcsTargetBlockBytes], const uint8_t gradation[kDcsGradationBlockBytes],
            const double fitted[4][16]);
  void SelectCurves(int32_t curveSelect);
  void SetEndFlag(int32_t endFlag);
  void Adjust(int32_t count, const int32_t adjust[4][3]);
  void GetTables(uint8_t* const tables[4]);

  TargetCurve& Target(bool measured, int c) { return measured ? targetsB_[c] : targetsA_[c]; }
  GradationCurve& Gradation(bool measured, int c) { return measured ? measured_[c] : standard_[c]; }
  AdjustCurve& Adjustment(int c) { return adjust_[c]; }

 private:
  void LoadTargets(TargetCurve (&set)[4]);
  void MakeTables();

  bool tablesValid_ = false;
  bool endFlag_ = false;
  TargetCurve targetsA_[4];
  TargetCurve targetsB_[4];
  TargetCurve* activeTargets_ = targetsB_;
  GradationCurve standard_[4];
  GradationCurve measured_[4];
  GradationCurve* activeGradation_ = measured_;
  AdjustCurve adjust_[4];
  uint8_t out_[4][256] = {};
  // Our own copy: the library's block need not outlive its instance.
  uint8_t target_[kDcsTargetBlockBytes] = {};
  bool targetLoaded_ = false;
};
