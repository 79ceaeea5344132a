#include "grid_lut.h"

#include <cmath>
#include <cstdlib>
#include <utility>

bool GridLutBase::Init(int maxInputs, int maxOutputs, const uint32_t* maxNodes) {
  Release();
  if (maxInputs < 1 || maxInputs > kMaxInputs || maxOutputs < 1 || maxOutputs > 255 || !maxNodes) return true;
  int64_t capacity = maxOutputs;
  for (int i = 0; i < maxInputs; ++i) {
    if (maxNodes[i] < 2) return true;
    capacity *= maxNodes[i];
    if (capacity > INT32_MAX) return true;
  }
  maxNodes_.assign(maxNodes, maxNodes + maxInputs);
  maxNodes_.push_back(uint32_t(maxOutputs));
  maxInputs_ = uint8_t(maxInputs);
  maxOutputs_ = uint8_t(maxOutputs);
  capacity_ = int32_t(capacity);
  return false;
}

void GridLutBase::Release() {
  maxInputs_ = maxOutputs_ = 0;
  capacity_ = -1;
  maxNodes_.clear();
  data_ = nullptr;
  inputs_ = outputs_ = 0;
  sampleCount_ = 0;
}

bool GridLutBase::SetGrid(const uint8_t* samples, size_t sampleBytes, int inputs, int outputs,
                          const uint32_t* nodes) {
  if (capacity_ < 0 || !samples || !nodes || inputs < 1 || inputs > maxInputs_ || outputs < 1 ||
      outputs > maxOutputs_)
    return true;
  for (int i = 0; i < inputs; ++i)
    if (nodes[i] < 2 || nodes[i] > maxNodes_[i]) return true;
  uint32_t stride[kMaxInputs + 1];
  stride[inputs] = 1;
  int64_t next = outputs;
  for (int i = inputs - 1; i >= 0; --i) {
    stride[i] = uint32_t(next);
    next *= nodes[i];
  }
  // Within the capacity, so the product fits.
  if (uint64_t(next) > sampleBytes) return true;
  data_ = samples;
  inputs_ = uint8_t(inputs);
  outputs_ = uint8_t(outputs);
  for (int i = 0; i < inputs; ++i) nodes_[i] = nodes[i];
  nodes_[inputs] = uint32_t(outputs);
  for (int i = 0; i <= inputs; ++i) stride_[i] = stride[i];
  sampleCount_ = int32_t(next);
  return false;
}

const uint8_t* GridLutBase::CellBase(const uint32_t* index) const {
  return CellOffset(data_, index);
}

const uint8_t* GridLutBase::CellOffset(const uint8_t* base, const uint32_t* steps) const {
  size_t offset = 0;
  for (int i = 0; i < inputs_; ++i) offset += size_t(stride_[i]) * steps[i];
  return base + offset;
}

bool GridLutAxes::Init(int maxInputs, int maxOutputs, const uint32_t* maxNodes) {
  if (GridLutBase::Init(maxInputs, maxOutputs, maxNodes)) return true;
  positions_.assign(size_t(maxInputs) + 1, {});
  for (int i = 0; i <= maxInputs; ++i) positions_[i].assign(maxNodes_[i], 0.0f);
  return false;
}

void GridLutAxes::Release() {
  GridLutBase::Release();
  positions_.clear();
}

bool GridLutAxes::SetAxis(const float* positions, int axis) {
  if (positions_.empty() || !positions || axis < 0 || axis >= inputs_) return true;
  const uint32_t count = nodes_[axis];
  // The cell search bisects, which needs strictly ascending, finite positions.
  for (uint32_t i = 0; i < count; ++i)
    if (!std::isfinite(positions[i]) || (i > 0 && !(positions[i] > positions[i - 1]))) return true;
  for (uint32_t i = 0; i < count; ++i) positions_[axis][i] = positions[i];
  return false;
}

void GridLutAxes::LocateCell(const float* input, uint32_t* cell, double* fraction) const {
  for (int i = 0; i < inputs_; ++i) {
    const float x = input[i];
    const float* p = positions_[i].data();
    const uint32_t c = nodes_[i];
    uint32_t k;
    // A NaN input lands in cell 0 (its fraction stays NaN and evaluates to 0); the bisection
    // then only runs where p[1] <= x < p[c - 2], which needs four nodes or more.
    if (!(x >= p[1])) {
      k = 0;
    } else if (x >= p[c - 2]) {
      k = c - 2;
    } else {
      uint32_t lo = 1, hi = c - 2;
      while (hi - lo > 1) {
        const uint32_t mid = (lo + hi) / 2;
        if (x > p[mid])
          lo = mid;
        else
          hi = mid;
      }
      k = lo;
    }
    const double w = double(p[k + 1]) - p[k];
    const double d = double(x) - p[k];
    cell[i] = k;
    fraction[i] = std::fabs(w) - std::fabs(d) < 0.00001 ? 1.0 : d / w;
  }
}

bool GridLut::Sum(const float* input) const {
  // Both corner choices are for three inputs.
  if (!data_ || inputs_ != 3) return false;
  LocateCell(input, cell_, fraction_);
  for (int i = 0; i < inputs_; ++i) complement_[i] = 1.0 - fraction_[i];
  ComputeWeights(cell_, fraction_, weight_, corner_);
  for (int o = 0; o < outputs_; ++o) {
    double s = 0;
    for (int j = 0; j < corners_; ++j) s += corner_[j][o] * weight_[j];
    sum_[o] = s;
  }
  return true;
}

bool GridLut::EvaluateBytes(const float* input, uint8_t* out) const {
  if (!Sum(input)) return false;
  for (int o = 0; o < outputs_; ++o) {
    const double s = sum_[o];
    out[o] = s >= 255 ? 255 : !(s > 0) ? 0 : uint8_t(s + 0.5);  // NaN gives 0
  }
  return true;
}

bool GridLut::EvaluateFloats(const float* input, float* out) const {
  if (!Sum(input)) return false;
  for (int o = 0; o < outputs_; ++o) {
    const double s = sum_[o];
    out[o] = s >= 255 ? 255.0f : !(s > 0) ? 0.0f : float(s);
  }
  return true;
}

bool GridLut::EvaluateDoubles(const float* input, double* out) const {
  if (!Sum(input)) return false;
  for (int o = 0; o < outputs_; ++o) out[o] = sum_[o];
  return true;
}

void TrilinearGridLut::ComputeWeights(const uint32_t* cell, const double* f, double* weights,
                                      const uint8_t** corners) const {
  // Steps along axes 0, 1, 2 of each corner, in the order the weights are summed.
  static constexpr uint32_t kSteps[8][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0},
                                            {1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}};
  const uint8_t* base = CellBase(cell);
  for (int j = 0; j < 8; ++j) {
    corners[j] = CellOffset(base, kSteps[j]);
    double w = 1.0;
    for (int a = 0; a < 3; ++a) w *= kSteps[j][a] ? f[a] : 1.0 - f[a];
    weights[j] = w;
  }
}

void TetrahedralGridLut::ComputeWeights(const uint32_t* cell, const double* f, double* weights,
                                        const uint8_t** corners) const {
  int order[3] = {0, 1, 2};
  for (int i = 1; i < 3; ++i)
    for (int j = i; j > 0 && f[order[j]] > f[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
  uint32_t steps[3] = {0, 0, 0};
  const uint8_t* base = CellBase(cell);
  corners[0] = base;
  for (int j = 0; j < 3; ++j) {
    steps[order[j]] = 1;
    corners[j + 1] = CellOffset(base, steps);
  }
  weights[0] = 1.0 - f[order[0]];
  weights[1] = f[order[0]] - f[order[1]];
  weights[2] = f[order[1]] - f[order[2]];
  weights[3] = f[order[2]];
}
