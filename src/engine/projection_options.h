#pragma once

#include <stop_token>

#include "engine/progress.h"

namespace vellordin {

// How a projection runs; every path (the public entry, the reference, the parallel engine)
// takes the same options.
struct ProjectionOptions {
  bool fast = true;                      // true: no occlusion between meshes
  unsigned threads = 0;                  // worker threads; 0 = every hardware thread
  std::stop_token stop;                  // checked between vertices
  const ProgressClock* clock = nullptr;  // null: the steady clock
};

}  // namespace vellordin
