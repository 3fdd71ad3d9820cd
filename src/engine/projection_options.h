#pragma once

#include <stop_token>

#include "engine/progress.h"
#include "engine/sample_set.h"

namespace vellordin {

// How a projection runs; every path (the public entry, the reference, the parallel engine)
// takes the same options.
struct ProjectionOptions {
  bool fast = true;                      // true: no occlusion between meshes
  // With fast off: every mesh blocks, each record's own included, from the origins and with
  // the test of self_shadow.h; otherwise only the other meshes block.
  bool selfShadow = false;
  unsigned threads = 0;                  // worker threads; 0 = every hardware thread
  std::stop_token stop;                  // checked between vertices
  const ProgressClock* clock = nullptr;  // null: the steady clock
  int samples = kDefaultSamples;         // directions per record, k x k
  int bands = kBandCount;                // coefficients past bands^2 may be left at zero
};

}  // namespace vellordin
