#pragma once

// The direct pass on the pool: each group's light from the samples above its horizon, in
// shadowed mode from those no occluder blocks, stored to the group's leader and copies.
#include <cstdint>
#include <vector>

#include "engine/blockers.h"
#include "engine/projection_options.h"
#include "engine/projection_run.h"

namespace vellordin {

// Runs the pass over run.groups. In shadowed mode it also notes what blocked each sample: into
// masksOut (when given, by mesh and record, sized here for each group), into blockerStore in
// its form, and each group's count of blocked samples into blockedCount (when not empty).
// Returns false when a stop was requested.
bool DirectPass(const ProjectionRun& run, BlockedMasks* masksOut, BlockerStore& blockerStore,
                std::vector<std::uint32_t>& blockedCount);

}  // namespace vellordin
