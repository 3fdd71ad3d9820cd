#pragma once

#include <cstdint>
#include <vector>

#include "engine/bvh.h"
#include "engine/bvh_guesses.h"
#include "engine/sample_table.h"
#include "engine/scene_bvh.h"
#include "scene/vec3.h"

namespace vellordin {

// Occlusion for the records of one mesh: the other meshes' hierarchies, with a per-thread
// memory of the last triangle that blocked each sample direction, and of the last one that
// blocked the current origin. Remembered triangles and their neighbours are only ever tried
// with the exact test, so the memory changes no decision. Given the scene's hierarchy, a ray
// that no remembered triangle blocks searches it instead of each mesh in turn: with many
// meshes, the cones of every mesh per origin and the tries of every mesh per ray are the cost.
class OcclusionQuery {
 public:
  // As ownMesh: no mesh is left out (self-shadowing).
  static constexpr std::uint32_t kNoOwnMesh = ~std::uint32_t{0};

  OcclusionQuery(const std::vector<OccluderBvh>& bvhs, const HoistedSamples& samples,
                 const SceneBvh* scene = nullptr)
      : bvhs_(bvhs),
        scene_(scene),
        samples_(samples),
        lastBlocker_(static_cast<std::size_t>(samples.count), kNoBlocker),
        cones_(bvhs.size()) {}

  // The mesh that blocked the last ray Blocked found blocked.
  std::uint32_t LastBlockingMesh() const {
    return static_cast<std::uint32_t>(recordBlocker_ >> 32);
  }

  void SetOccluders(const std::vector<std::uint32_t>* occluders, std::uint32_t ownMesh) {
    occluders_ = occluders;
    ownMesh_ = ownMesh;
  }

  // Seen from the origin, each other mesh lies inside a cone around the direction to its
  // bounding sphere; a ray outside it cannot be blocked by that mesh (without the scene's
  // hierarchy; with it, whose boxes do that culling, no cone is set). Call once per record,
  // before its samples.
  void SetOrigin(const Vec3& origin);

  // Whether a mesh other than the record's own blocks the sample's direction from origin:
  // exactly RayHitsMesh's answer over those meshes. Inline, as it runs once per sample above
  // the horizon.
  bool Blocked(const Vec3& origin, int sample) {
    const OccluderDirection& direction = samples_.directions[sample];
    const bool unitDirection = samples_.unit[sample];
    auto reachable = [&](std::uint32_t mesh) {
      const Cone& cone = cones_[mesh];
      return !cone.active || !unitDirection ||
             (cone.axis.x * direction.d.x + cone.axis.y * direction.d.y +
              cone.axis.z * direction.d.z) >= cone.cosine;
    };
    std::uint64_t& last = lastBlocker_[sample];
    std::uint32_t tested = kNoMesh;
    if (last != kNoBlocker) {
      const auto mesh = static_cast<std::uint32_t>(last >> 32);
      const auto slot = static_cast<std::uint32_t>(last);
      if (mesh != ownMesh_ && reachable(mesh)) {
        // From the remembered triangle, walk across the edges the crossings lie beyond: a
        // blocker that moved with the origin is usually a neighbour or two away, where a
        // search would cost several times as much.
        std::uint32_t found = 0;
        std::uint32_t next = OccluderBvh::kNoTriangle;
        std::uint32_t searchFrom = slot;
        auto hit = [&](std::uint32_t m, std::uint32_t t) {
          last = recordBlocker_ = (std::uint64_t{m} << 32) | t;
          return true;
        };
        if (bvhs_[mesh].PairBlocksOrNext(slot, origin, direction.d, &found, &next))
          return hit(mesh, found);
        for (int step = 0; step < kWalkSteps && next != OccluderBvh::kNoTriangle; ++step) {
          searchFrom = next;
          if (bvhs_[mesh].PairBlocksOrNext(next, origin, direction.d, &found, &next))
            return hit(mesh, found);
        }
        // Then what blocked this origin's previous blocked sample: a neighbouring direction
        // that crosses an occluder nearby, which on coarse meshes is often the same triangle.
        if (recordBlocker_ != kNoBlocker && (recordBlocker_ | 1) != (last | 1)) {
          const auto otherMesh = static_cast<std::uint32_t>(recordBlocker_ >> 32);
          const auto otherSlot = static_cast<std::uint32_t>(recordBlocker_);
          if (otherMesh != ownMesh_ &&
              bvhs_[otherMesh].PairBlocks(otherSlot, origin, direction.d, &found))
            return hit(otherMesh, found);
        }
        if (bvhs_[mesh].OccludedFrom(searchFrom, origin, direction, &found))
          return hit(mesh, found);
        tested = mesh;
      }
    }
    if (scene_ != nullptr) {
      // The same meshes as occluders_: every mesh with a triangle but the record's own.
      std::uint32_t mesh = kNoMesh;
      std::uint32_t slot = 0;
      if (scene_->Occluded(bvhs_, origin, direction, ownMesh_, tested, &mesh, &slot)) {
        last = recordBlocker_ = (std::uint64_t{mesh} << 32) | slot;
        return true;
      }
      last = kNoBlocker;
      return false;
    }
    for (std::uint32_t mesh : *occluders_) {
      std::uint32_t slot = 0;
      if (mesh != tested && reachable(mesh) && bvhs_[mesh].Occluded(origin, direction, &slot)) {
        last = recordBlocker_ = (std::uint64_t{mesh} << 32) | slot;
        return true;
      }
    }
    // Neighbours tend to be open in the same directions: spare them a stale guess.
    last = kNoBlocker;
    return false;
  }

 private:
  static constexpr std::uint64_t kNoBlocker = ~std::uint64_t{0};
  static constexpr std::uint32_t kNoMesh = ~std::uint32_t{0};
  // Steps across edges from a remembered blocker that missed before searching the hierarchy.
  static constexpr int kWalkSteps = 2;

  const std::vector<OccluderBvh>& bvhs_;
  const SceneBvh* scene_;
  const HoistedSamples& samples_;
  std::vector<std::uint64_t> lastBlocker_;    // by sample: the last blocker along it
  std::uint64_t recordBlocker_ = kNoBlocker;  // the last blocker of the current origin
  struct Cone {
    Vec3 axis;
    double cosine = 0.0;
    bool active = false;
  };
  std::vector<Cone> cones_;  // by mesh, for the current origin
  const std::vector<std::uint32_t>* occluders_ = nullptr;
  std::uint32_t ownMesh_ = 0;
};

}  // namespace vellordin
