// Gamut surfaces in the engine's IPT working space: the white and black, a grey axis and eleven
// levels of closed rings of surface points ordered by hue, from the white (level 0) through the
// full-saturation ring (level 5) to the black (level 10). The source boundary samples the source
// RGB cube's surface; the printer boundary converts the points the colour-data library gives.
#pragma once

#include "separation.h"
#include "white_stages.h"

#include <cstdint>
#include <memory>

// A grey-axis list: records whose first three floats are a working-space colour (I, P, T).
class AxisPointList {
 public:
  virtual ~AxisPointList() = default;
  virtual bool Resize(int32_t count) = 0;  // true when the records cannot be allocated
  virtual void AxisColour(int32_t k, float ipt[3]) const = 0;
  int32_t count() const { return count_; }

 protected:
  int32_t count_ = 0;
};

template <typename Record>
class AxisPointListOf : public AxisPointList {
 public:
  explicit AxisPointListOf(int32_t count) { Resize(count); }
  bool Resize(int32_t count) override {
    records_.reset(count > 0 ? new (std::nothrow) Record[count]() : nullptr);
    count_ = records_ ? count : 0;
    return count > 0 && !records_;
  }
  void AxisColour(int32_t k, float ipt[3]) const override {
    ipt[0] = records_[k].i;
    ipt[1] = records_[k].p;
    ipt[2] = records_[k].t;
  }
  Record& operator[](int32_t k) { return records_[k]; }
  const Record& operator[](int32_t k) const { return records_[k]; }

 private:
  std::unique_ptr<Record[]> records_;
};

// A surface or axis point of a boundary: its colour, the difference to the next record of its
// ring, its hue in half-turns and, on the middle ring, the (P, T) step to the next record and its
// chroma.
struct BoundaryPoint {
  float i, p, t;
  float dI, dP, dT;
  float hue;
  float step;
  float chroma;
};
static_assert(sizeof(BoundaryPoint) == 9 * sizeof(float), "nine floats a record");

// The crossing of two lines, each through two points; (0, 0) and false when the lines are
// parallel or one has no length.
bool LineIntersection(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, float* x,
                      float* y);

class GamutBoundary {
 public:
  static constexpr int kLevels = 11;
  static constexpr int kMiddle = 5;
  static constexpr int kTotalPoints = 152;
  static constexpr int kAxisPoints = 6;

  GamutBoundary();
  virtual ~GamutBoundary() = default;

  virtual void GetWhite(float out[3]) const;
  virtual void GetBlack(float out[3]) const;
  // The middle ring's point at the hue (half-turns); the index of its segment, or -1 for a hue
  // outside 0..2.
  virtual int CuspAtHue(float hue, float out[3]) const;
  virtual float RingHue(int sextant, int index) const;

  int32_t LevelPoints(int level) const { return levelPoints_[level]; }
  const BoundaryPoint* Level(int level) const { return levels_[level].get(); }
  const AxisPointListOf<BoundaryPoint>& axis() const { return axis_; }
  const float* white() const { return white_; }
  const float* black() const { return black_; }

 protected:
  // Fills the levels from the surface points and the white and black.
  void BuildLevels();

  AxisPointListOf<BoundaryPoint> axis_{kAxisPoints};
  int32_t pointsPerSextant_[kLevels] = {0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0};
  std::unique_ptr<BoundaryPoint[]> levels_[kLevels];
  float white_[3] = {0, 0, 0};
  float black_[3] = {0, 0, 0};
  const int32_t levelCount_ = kLevels;
  const int32_t levelPoints_[kLevels] = {1, 6, 12, 18, 24, 30, 24, 18, 12, 6, 1};
  float surface_[kTotalPoints][3] = {};
};

class SourceGamutBoundary : public GamutBoundary {
 public:
  void SetStages(const SourceRgbStage* source, ReferenceWhiteStage* reference);
  // False without stages.
  bool Build();

 private:
  void Convert(const float rgb[3], float out[3], int apply) const;

  const SourceRgbStage* source_ = nullptr;
  ReferenceWhiteStage* reference_ = nullptr;
};

class PrinterGamutBoundary : public GamutBoundary {
 public:
  void SetStages(const SeparationOutput* output, const OutputWhiteStage* outputWhite,
                 ReferenceWhiteStage* reference);
  // The points from the colour-matching table block; false without stages or block.
  bool Build(const uint8_t* ccmLut);

 private:
  void Convert(const uint8_t* point, float out[3], int apply) const;

  const SeparationOutput* output_ = nullptr;
  const OutputWhiteStage* outputWhite_ = nullptr;
  ReferenceWhiteStage* reference_ = nullptr;
};
