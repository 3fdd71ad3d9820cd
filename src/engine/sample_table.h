#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "engine/bvh.h"
#include "engine/sample_set.h"

namespace vellordin {

// An array of implicit-lifetime values (numbers, arrays of them, aggregates) on a 64-byte
// boundary, for aligned vector loads; it starts zero-filled.
template <typename T>
class AlignedArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  AlignedArray() = default;
  explicit AlignedArray(std::size_t size)
      : data_(static_cast<T*>(
            ::operator new (sizeof(T) * (size == 0 ? 1 : size), std::align_val_t{64}))) {
    std::memset(static_cast<void*>(data_.get()), 0, sizeof(T) * size);
  }
  T& operator[](std::size_t i) { return data_.get()[i]; }
  const T& operator[](std::size_t i) const { return data_.get()[i]; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }

 private:
  struct Free {
    void operator()(T* p) const { ::operator delete (p, std::align_val_t{64}); }
  };
  std::unique_ptr<T, Free> data_;
};

using BasisRow = double[kCoefficientCount];

// The sample set rearranged for the loops: directions by component for the dot products,
// basis rows aligned for the paired additions, and each direction's box-test data.
struct HoistedSamples {
  int count = 0;
  double weight = 0.0;  // the solid angle per sample, 4 pi / count
  AlignedArray<double> x, y, z;
  AlignedArray<BasisRow> basis;
  AlignedArray<OccluderDirection> directions;
  AlignedArray<bool> unit;  // unit length to well within kConeSlack
};

std::unique_ptr<HoistedSamples> HoistSamples(const SampleSet& samples);

}  // namespace vellordin
