#pragma once

#include <memory>

#include "engine/bvh.h"
#include "engine/sample_set.h"

namespace vellordin {

// The sample set rearranged for the loops: directions by component for the dot products,
// basis rows aligned for the paired additions, and each direction's box-test data.
struct HoistedSamples {
  alignas(64) double x[kSampleCount];
  alignas(64) double y[kSampleCount];
  alignas(64) double z[kSampleCount];
  alignas(64) double basis[kSampleCount][kCoefficientCount];
  OccluderDirection directions[kSampleCount];
  bool unit[kSampleCount];  // unit length to well within kConeSlack
};

std::unique_ptr<HoistedSamples> HoistSamples(const SampleSet& samples);

}  // namespace vellordin
