/*
 * Rearranges a sample set into component, basis and box-test arrays that share one index, so entry
 * s of each describes sample s; the caller owns the result.
 */
#include "engine/sample_table.h"

#include <cmath>

namespace vellordin {

std::unique_ptr<HoistedSamples> HoistSamples(const SampleSet& samples) {
  auto table = std::make_unique<HoistedSamples>();
  const int count = samples.size();
  const auto size = static_cast<std::size_t>(count);
  table->count = count;
  table->weight = samples.weight();
  table->x = AlignedArray<double>(size);
  table->y = AlignedArray<double>(size);
  table->z = AlignedArray<double>(size);
  table->basis = AlignedArray<BasisRow>(size);
  table->directions = AlignedArray<OccluderDirection>(size);
  table->unit = AlignedArray<bool>(size);
  for (std::size_t s = 0; s < size; ++s) {
    const Vec3& d = samples[s].direction;
    table->x[s] = d.x;
    table->y[s] = d.y;
    table->z[s] = d.z;
    for (int k = 0; k < kCoefficientCount; ++k) table->basis[s][k] = samples[s].basis[k];
    table->directions[s] = MakeOccluderDirection(d);
    // The squared length is tested, so 1e-12 here lets the length itself differ from 1 by about
    // 5e-13.
    table->unit[s] = std::abs((d.x * d.x + d.y * d.y + d.z * d.z) - 1.0) <= 1e-12;
  }
  return table;
}

}  // namespace vellordin
