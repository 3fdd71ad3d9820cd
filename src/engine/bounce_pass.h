#pragma once

// The bounce passes on the pool: light reflected once more by the occluders each pass, read
// from the pass before at each sample's closest hit (the terms in bounce.h).
#include <cstdint>
#include <vector>

#include "engine/blockers.h"
#include "engine/kept_hits.h"
#include "engine/projection_options.h"
#include "engine/projection_run.h"

namespace vellordin {

// One bounce pass on the pool: each group's sum over its samples of the light that the closest
// hit reflects from the pass before (bounce.h), stored to its leader and copies, then added to
// every record's coefficients. The same terms in the same order as the reference.
// `previous` becomes this pass. Returns false when a stop was requested.
bool BouncePass(const ProjectionRun& run, const BlockerSource& blockers, PassValues& previous,
                KeptHits& kept);

// A whole bake's bounce passes, 1 to run.bounces, after its direct pass, which left its
// blockers in blockerStore and each group's count of blocked samples in blockedCount (with two
// bounces or more; the room the kept hits need). Both are used up. Returns false when a stop
// was requested.
bool BouncePasses(const ProjectionRun& run, BlockerStore& blockerStore,
                  std::vector<std::uint32_t>& blockedCount);

}  // namespace vellordin
