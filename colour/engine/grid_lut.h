// Regular grids of 8-bit samples with per-axis node positions, evaluated by weighting the corners
// of the cell that holds an input. The sample data belong to the caller (a block of the
// colour-data library) and must outlive the evaluations; nothing is allocated after Init.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class GridLutBase {
 public:
  static constexpr int kMaxInputs = 8;

  virtual ~GridLutBase() = default;
  // Release, then room for the given maxima (maxNodes has maxInputs entries). True on failure.
  virtual bool Init(int maxInputs, int maxOutputs, const uint32_t* maxNodes);
  virtual void Release();
  virtual void LocateCell(const float* input, uint32_t* cell, double* fraction) const = 0;

  // The current grid: sampleBytes is the room behind samples, which must hold the whole grid.
  // True on failure (not initialised, counts beyond the maxima, fewer than 2 nodes on an axis,
  // or a grid larger than the samples); nothing is changed then.
  bool SetGrid(const uint8_t* samples, size_t sampleBytes, int inputs, int outputs, const uint32_t* nodes);
  const uint8_t* CellBase(const uint32_t* index) const;
  const uint8_t* CellOffset(const uint8_t* base, const uint32_t* steps) const;

  int32_t capacity() const { return capacity_; }
  int inputs() const { return inputs_; }
  int outputs() const { return outputs_; }

 protected:
  uint8_t maxInputs_ = 0, maxOutputs_ = 0;
  int32_t capacity_ = -1;
  std::vector<uint32_t> maxNodes_;  // maxInputs + 1 entries, the last the maximum outputs
  const uint8_t* data_ = nullptr;
  uint8_t inputs_ = 0, outputs_ = 0;
  uint32_t nodes_[kMaxInputs + 1] = {};
  int32_t sampleCount_ = 0;
  uint32_t stride_[kMaxInputs + 1] = {};
  // Work arrays of one evaluation.
  mutable uint32_t cell_[kMaxInputs] = {};
  mutable double fraction_[kMaxInputs] = {};
  mutable double complement_[kMaxInputs] = {};
};

class GridLutAxes : public GridLutBase {
 public:
  bool Init(int maxInputs, int maxOutputs, const uint32_t* maxNodes) override;
  void Release() override;
  // Bisection over the axis's node positions; an input at or beyond a cell's upper node (within
  // 0.00001) gets the fraction 1.
  void LocateCell(const float* input, uint32_t* cell, double* fraction) const override;

  // Copies the axis's node count of positions. True on failure (no node arrays, an axis beyond
  // the current inputs, positions that are not finite or do not strictly ascend).
  bool SetAxis(const float* positions, int axis);

 protected:
  std::vector<std::vector<float>> positions_;  // maxInputs + 1 arrays
};

class GridLut : public GridLutAxes {
 public:
  explicit GridLut(int corners) : corners_(corners) {}

  // Each false when no grid is set. Bytes: 0..255 with rounding; floats: 0..255; doubles as
  // summed.
  bool EvaluateBytes(const float* input, uint8_t* out) const;
  bool EvaluateFloats(const float* input, float* out) const;
  bool EvaluateDoubles(const float* input, double* out) const;
  virtual void ComputeWeights(const uint32_t* cell, const double* fraction, double* weights,
                              const uint8_t** corners) const = 0;

 protected:
  bool Sum(const float* input) const;

  const int corners_;
  mutable const uint8_t* corner_[8] = {};
  mutable double weight_[8] = {};
  mutable double sum_[256] = {};
};

// Three inputs, eight corners.
class TrilinearGridLut : public GridLut {
 public:
  TrilinearGridLut() : GridLut(8) {}
  void ComputeWeights(const uint32_t* cell, const double* fraction, double* weights,
                      const uint8_t** corners) const override;
};

// Three inputs, four corners of the simplex the fractions order.
class TetrahedralGridLut : public GridLut {
 public:
  TetrahedralGridLut() : GridLut(4) {}
  void ComputeWeights(const uint32_t* cell, const double* fraction, double* weights,
                      const uint8_t** corners) const override;
};
