#pragma once

// What the engine keeps in a ProjectionCache (projection_cache.h) from one call to the next:
// the hierarchies, and each shard's hits of its first bounce pass.
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "engine/kept_hits.h"
#include "engine/occluders.h"
#include "engine/projection_cache.h"
#include "scene/scene.h"

namespace vellordin {

// Records by mesh: what a cache's hierarchies must have been built for.
std::vector<std::uint32_t> RecordCounts(const Scene& scene);

struct ProjectionCache::State {
  bool hasOccluders = false;
  bool selfShadow = false;
  std::vector<std::uint32_t> recordCounts;
  Occluders occluders;
  // A shard's hits of its first bounce pass, with the sample count and the number of groups
  // they were traced for.
  struct ShardHits {
    int sampleCount = 0;
    std::size_t groupCount = 0;
    std::uint64_t bytes = 0;  // KeptHitBytes of them
    KeptHits hits;
  };
  std::map<std::pair<std::uint32_t, std::uint32_t>, ShardHits> hits;  // by shard, shards

  bool Fits(const Scene& scene, bool shadowing) const {
    return hasOccluders && selfShadow == shadowing && recordCounts == RecordCounts(scene);
  }
};

}  // namespace vellordin
