#pragma once

// Work that passes run one call at a time can share: a spread bake's rounds on one worker
// process bake the same scene with the same settings again and again, shard by shard.
#include <memory>

#include "engine/record_groups.h"
#include "scene/scene.h"

namespace vellordin {

// Holds, for the calls handed the same cache (ProjectionOptions::cache), each mesh's
// hierarchy and the scene's hierarchy, built by the first call that needs them, and each
// shard's closest hits of its first bounce pass, which its later bounce passes read instead of
// tracing their rays again (the geometry, not the light, decides them). The caller hands one
// cache only to calls on the same scene (geometry and records) with the same shadowing, samples
// and seed; the cache checks what it cheaply can (mesh and record counts, shadowing, sample
// count) and starts afresh when those differ. Results are the same bits with or without it.
// Not for two calls at once.
class ProjectionCache {
 public:
  ProjectionCache();
  ProjectionCache(ProjectionCache&&) noexcept;
  ProjectionCache& operator=(ProjectionCache&&) noexcept;
  ~ProjectionCache();

  // What the engine keeps here (projection_cache_state.h).
  struct State;
  State& state() { return *state_; }

  // The scene's groups of identical records (GroupRecords), made by the first call that asks
  // and kept for the later ones, for the callers around the passes that need them too (a
  // shard's file lists its groups' records). Made afresh when the record counts differ.
  const RecordGrouping& Grouping(const Scene& scene);

 private:
  std::unique_ptr<State> state_;
  RecordGrouping grouping_;
};

}  // namespace vellordin
