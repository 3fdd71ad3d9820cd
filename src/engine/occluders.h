#pragma once

// What blocks the rays of a shadowed projection: each mesh's hierarchy, the scene's hierarchy
// over them, which meshes may block each mesh's records, and where those records' rays start.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/bvh.h"
#include "engine/projection_options.h"
#include "engine/record_groups.h"
#include "engine/scene_bvh.h"
#include "engine/self_shadow.h"
#include "engine/transfer_terms.h"
#include "scene/scene.h"

namespace vellordin {

// Each mesh's hierarchy and, per mesh, the meshes that may block its rays: every other mesh
// with a triangle, and with self-shadowing the mesh itself too, whose records then start their
// rays from their local frames. Built on the pool, one mesh per task.
struct Occluders {
  bool selfShadow = false;
  std::vector<OccluderBvh> bvhs;
  SceneBvh scene;  // over bvhs, for the closest-hit search of the bounce passes
  // Whether the direct pass's any-hit search goes through `scene` too.
  bool sceneAnyHit = false;
  std::vector<std::vector<std::uint32_t>> of;
  std::vector<std::vector<LocalFrame>> frames;  // by mesh and record, with self-shadowing
  // By mesh: the mesh whose surface its records lie on, itself but for a mesh of surface
  // points (ProjectionOptions::surfacePoints), which blocks nothing and is blocked as if its
  // records were that mesh's own.
  std::vector<std::uint32_t> own;

  Vec3 OriginOf(std::uint32_t mesh, const Vertex& vertex, std::uint32_t record) const {
    return selfShadow ? SelfShadowOrigin(vertex, frames[mesh][record]) : RayOrigin(vertex);
  }
};

// The occluders of scene for the records of `groups` (their origins set the boxes' rounding
// margins), built on `threads` threads; `points` by mesh as ProjectionOptions::surfacePoints.
Occluders BuildOccluders(const Scene& scene, const std::vector<RecordGroup>& groups,
                         unsigned threads, bool selfShadow,
                         const std::vector<std::optional<SurfacePoints>>& points);

}  // namespace vellordin
