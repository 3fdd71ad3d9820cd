/*
 * Keeps a scene's record grouping between calls, remade when the vertex counts by mesh change,
 * beside the engine's state.
 */
#include "engine/projection_cache.h"

#include "engine/projection_cache_state.h"

namespace vellordin {

std::vector<std::uint32_t> RecordCounts(const Scene& scene) {
  std::vector<std::uint32_t> counts;
  for (const auto& mesh : scene.meshes) counts.push_back(mesh->vertexCount());
  return counts;
}

// Defined here because unique_ptr needs State complete to delete it; a moved-from cache has a null
// state_.
ProjectionCache::ProjectionCache() : state_(std::make_unique<State>()) {}
ProjectionCache::ProjectionCache(ProjectionCache&&) noexcept = default;
ProjectionCache& ProjectionCache::operator=(ProjectionCache&&) noexcept = default;
ProjectionCache::~ProjectionCache() = default;

const RecordGrouping& ProjectionCache::Grouping(const Scene& scene) {
  std::vector<std::uint32_t> counts;
  counts.reserve(scene.meshes.size());
  for (const auto& mesh : scene.meshes) counts.push_back(mesh->vertexCount());
  // Counts of a scene with meshes never match the empty ones of a grouping not made yet.
  if (counts != grouping_.recordCounts) {
    // GroupRecords appends, so the old groups must go first. Storing the counts last means that a
    // throw midway leaves them empty, and the next call regroups.
    grouping_ = RecordGrouping{};
    GroupRecords(scene, grouping_.groups, grouping_.copies);
    grouping_.recordCounts = std::move(counts);
  }
  return grouping_;
}

}  // namespace vellordin
