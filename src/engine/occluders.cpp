#include "engine/occluders.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "scene/worker_threads.h"

namespace vellordin {

namespace {

// From this many meshes with triangles on, the direct pass's any-hit search goes through the
// scene's hierarchy instead of trying each mesh behind a cone test per origin: those cones
// cost a pass over every mesh per record and a test per mesh and ray, where the hierarchy's
// boxes cull the far meshes in a few steps. With few meshes the cones cost less than its
// boxes.
constexpr std::size_t kSceneAnyHitMeshes = 16;

}  // namespace

Occluders BuildOccluders(const Scene& scene, const std::vector<RecordGroup>& groups,
                         unsigned threads, bool selfShadow,
                         const std::vector<std::optional<SurfacePoints>>& points) {
  const auto meshCount = static_cast<std::uint32_t>(scene.meshes.size());
  Occluders occluders;
  occluders.selfShadow = selfShadow;
  occluders.bvhs.resize(meshCount);
  occluders.of.resize(meshCount);
  const auto pointsOf = [&](std::uint32_t m) -> const SurfacePoints* {
    return m < points.size() && points[m] ? &*points[m] : nullptr;
  };
  for (std::uint32_t m = 0; m < meshCount; ++m)
    occluders.own.push_back(pointsOf(m) != nullptr ? pointsOf(m)->surface : m);
  const unsigned builders = std::min(threads, std::max(meshCount, 1u));
  std::atomic<bool> failed{false};
  if (selfShadow) {
    occluders.frames.resize(meshCount);
    std::atomic<std::uint32_t> nextMesh{0};
    RunOnThreads(builders, failed, [&](unsigned) {
      for (std::uint32_t m; !failed && (m = nextMesh.fetch_add(1)) < meshCount;)
        occluders.frames[m] =
            pointsOf(m) != nullptr ? pointsOf(m)->frames : LocalFrames(*scene.meshes[m]);
    });
  }
  // The boxes' rounding margins must cover every ray origin the projection will use.
  double originBound = 0.0;
  for (const RecordGroup& group : groups) {
    const Vec3 o = occluders.OriginOf(group.mesh, scene.meshes[group.mesh]->vertices[group.leader],
                                      group.leader);
    originBound = std::max({originBound, std::abs(o.x), std::abs(o.y), std::abs(o.z)});
  }
  const TriangleRule rule = selfShadow ? TriangleRule::kSelfShadow : TriangleRule::kParallelBand;
  std::atomic<std::uint32_t> nextMesh{0};
  RunOnThreads(builders, failed, [&](unsigned) {
    for (std::uint32_t m; !failed && (m = nextMesh.fetch_add(1)) < meshCount;)
      if (pointsOf(m) == nullptr)
        occluders.bvhs[m] = OccluderBvh(*scene.meshes[m], originBound, rule);
  });
  occluders.scene = SceneBvh(occluders.bvhs, originBound);
  occluders.sceneAnyHit = occluders.scene.MeshCount() >= kSceneAnyHitMeshes;
  for (std::uint32_t m = 0; m < meshCount; ++m) {
    for (std::uint32_t other = 0; other < meshCount; ++other) {
      if ((other != occluders.own[m] || selfShadow) && occluders.bvhs[other].TriangleCount() > 0)
        occluders.of[m].push_back(other);
    }
  }
  return occluders;
}

}  // namespace vellordin
