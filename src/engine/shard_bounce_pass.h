#pragma once

// A bounce pass run alone (ProjectionOptions::pass > 0), as a bake spread over processes runs
// each of its rounds: the pass before comes in whole from the merged shards of the last round,
// and what stays from one round to the next stays in the cache.
#include "engine/projection_cache.h"
#include "engine/projection_run.h"

namespace vellordin {

// Runs bounce pass options.pass over run.groups from *options.previous, adds it to the records'
// coefficients and leaves it in *options.result. With a cache (null: none), the shard's first
// bounce pass keeps its closest hits there while they fit the budget and its later ones read
// them. Returns false when a stop was requested.
bool ShardBouncePass(const ProjectionRun& run, ProjectionCache::State* cache);

}  // namespace vellordin
