#pragma once

// What every run of this layer (a whole bake, a shard, a merge's pass) tells the engine alike:
// the mode, the user's threads, memory budget, samples, seed and bands, the stop request, and a
// log that goes to the host. Each run adds its own bounces and albedo.
#include "app/compute_task.h"
#include "engine/projection_options.h"

namespace vellordin {

ProjectionOptions RunProjection(ComputeHost& host, const ComputeOptions& options, bool fast,
                                bool selfShadow);

}  // namespace vellordin
