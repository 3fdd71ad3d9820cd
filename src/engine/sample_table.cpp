#include "engine/sample_table.h"

#include <cmath>

namespace vellordin {

std::unique_ptr<HoistedSamples> HoistSamples(const SampleSet& samples) {
  auto table = std::make_unique<HoistedSamples>();
  for (int s = 0; s < kSampleCount; ++s) {
    const Vec3& d = samples[s].direction;
    table->x[s] = d.x;
    table->y[s] = d.y;
    table->z[s] = d.z;
    for (int k = 0; k < kCoefficientCount; ++k) table->basis[s][k] = samples[s].basis[k];
    table->directions[s] = MakeOccluderDirection(d);
    table->unit[s] = std::abs((d.x * d.x + d.y * d.y + d.z * d.z) - 1.0) <= 1e-12;
  }
  return table;
}

}  // namespace vellordin
