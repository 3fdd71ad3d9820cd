#pragma once

// One hierarchy over the whole scene for the closest-hit search of bounced light: a tree of
// four-wide nodes over the meshes' root boxes, whose leaves are the meshes' own hierarchies.
// A ray visits the meshes nearest first and skips every mesh whose box starts beyond the
// nearest crossing found so far, where searching each mesh in turn tested every mesh's root
// box and searched every mesh it met.
#include <cstdint>
#include <vector>

#include "engine/bvh.h"
#include "engine/bvh_nodes.h"
#include "engine/occlusion.h"
#include "scene/vec3.h"

namespace vellordin {

class SceneBvh {
 public:
  SceneBvh();
  // Over bvhs (by mesh), built with originBound, which every one of them was built with.
  SceneBvh(const std::vector<OccluderBvh>& bvhs, double originBound);
  SceneBvh(SceneBvh&&) noexcept;
  SceneBvh& operator=(SceneBvh&&) noexcept;
  ~SceneBvh();

  // OccluderBvh::Closest over every mesh with a triangle except skipA and skipB
  // (MeshHit::kNone skips nothing), with the bvhs the tree was built over: the same *best
  // whatever the order, since MeshHit::Before orders crossings by distance, then scene order,
  // and a box is skipped only when it starts beyond best->t by more than the box tests'
  // rounding can account for (bvh_error_bounds.h).
  void Closest(const std::vector<OccluderBvh>& bvhs, const Vec3& origin,
               const OccluderDirection& direction, std::uint32_t skipA, std::uint32_t skipB,
               MeshHit* best) const;

  // Any hit: whether a triangle of a mesh other than skipA and skipB blocks the ray, exactly
  // OccluderBvh::Occluded over those meshes (in whatever order: blocked or not does not depend
  // on it). On a hit, *mesh and *slot receive the blocker found, which may be any of those
  // that block.
  bool Occluded(const std::vector<OccluderBvh>& bvhs, const Vec3& origin,
                const OccluderDirection& direction, std::uint32_t skipA, std::uint32_t skipB,
                std::uint32_t* mesh, std::uint32_t* slot) const;

  std::size_t NodeCount() const { return nodes_.size(); }
  // The meshes it searches: every mesh with a triangle.
  std::size_t MeshCount() const { return meshes_.size(); }

 private:
  std::vector<BvhNode> nodes_;  // child references: node index, or kLeafFlag | mesh
  std::uint32_t root_ = 0;
  bool hasRoot_ = false;
  std::vector<std::uint32_t> meshes_;  // every mesh with a triangle, in scene order
  // Meshes with triangles outside their tree (or no tree): searched for every ray.
  std::vector<std::uint32_t> always_;
  double originBound_ = 0.0;
  double slack_ = 0.0;
};

}  // namespace vellordin
