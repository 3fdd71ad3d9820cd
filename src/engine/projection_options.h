#pragma once

#include <functional>
#include <stop_token>
#include <vector>

#include "engine/progress.h"
#include "engine/sample_set.h"

namespace vellordin {

// How a projection runs; every path (the public entry, the reference, the parallel engine)
// takes the same options.
struct ProjectionOptions {
  bool fast = true;  // true: no occlusion between meshes
  // With fast off: every mesh blocks, each record's own included, from the origins and with
  // the test of self_shadow.h; otherwise only the other meshes block.
  bool selfShadow = false;
  unsigned threads = 0;                  // worker threads; 0 = every hardware thread
  std::stop_token stop;                  // checked between vertices
  const ProgressClock* clock = nullptr;  // null: the steady clock
  int samples = kDefaultSamples;         // directions per record, k x k
  int bands = kBandCount;                // coefficients past bands^2 may be left at zero
  // Interreflection, with fast off: passes of light bounced off the occluders, each added to
  // the coefficients; albedo by mesh (missing ones count as 0.5).
  int bounces = 0;
  std::vector<double> albedo;
  // Told when each bounce pass starts (pass 1 to bounces), on the calling thread.
  std::function<void(int pass, int passes)> onBounce;
};

}  // namespace vellordin
