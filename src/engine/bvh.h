#pragma once

// The acceleration structure of the shadowed projection: a hierarchy over one mesh's triangles
// that answers any-hit queries exactly as RayHitsMesh would. Its node and triangle layouts
// are private (bvh_nodes.h, occluder_pair.h); the cheap tests of a remembered triangle that
// the occlusion query runs in its inner loop are inline in bvh_guesses.h.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/occlusion.h"
#include "scene/mesh.h"
#include "scene/vec3.h"

namespace vellordin {

struct BvhNode;
struct BvhLeaf;
struct OccluderPair;
struct PairCrossing;
class QuadTest;

// A ray direction with what the box test needs, computed once per sample and shared by every
// origin that casts along it.
struct OccluderDirection {
  Vec3 d;
  double inverse[3] = {0.0, 0.0, 0.0};
  std::uint8_t negative[3] = {0, 0, 0};
  // No component beyond what the hierarchy's pruning was sized for (and no NaN).
  bool bounded = false;
};

OccluderDirection MakeOccluderDirection(const Vec3& direction);

// A bounding volume hierarchy (built binary by the surface-area heuristic, then collapsed to
// four children per node) over the triangles of one mesh, answering "does the half-line hit
// any triangle" with the exact per-triangle test, two triangles at a time.
//
// Pruning is conservative (bvh_error_bounds.h derives every margin): every triangle's box is
// enlarged by a bound on how far outside the triangle the exact floating-point test can still
// accept a point, node boxes are padded for being tested in single precision, and the slab
// tests widen their intervals by their own rounding bounds. A triangle that is too thin for
// such a bound, or has non-finite corners, is tested for every ray (as is every triangle of a
// mesh too large or too small for single precision); one whose N.D can never leave the
// parallel band is left out. So the answer equals RayHitsMesh's for every ray; rays with
// origin coordinates beyond originBound, or direction components beyond 2, are answered by
// testing every triangle.
class OccluderBvh {
 public:
  static constexpr std::uint32_t kNoTriangle = 0xFFFFFFFFu;
  // A child reference with this bit set names a leaf; a parent of kNoParent, the root.
  static constexpr std::uint32_t kLeafFlag = 0x80000000u;
  static constexpr std::uint32_t kNoParent = 0xFFFFFFFFu;

  OccluderBvh();
  // band: the parallel band of the exact test (OccluderPlane::band).
  OccluderBvh(const Mesh& mesh, double originBound,
              TriangleRule rule = TriangleRule::kParallelBand);
  OccluderBvh(OccluderBvh&&) noexcept;
  OccluderBvh& operator=(OccluderBvh&&) noexcept;
  ~OccluderBvh();

  // Any hit. On a hit, *blocker (when given) receives the triangle's slot for TriangleBlocks.
  bool Occluded(const Vec3& origin, const OccluderDirection& direction,
                std::uint32_t* blocker = nullptr) const;
  // The same answer as Occluded, searching outwards from the leaf that holds the given slot
  // (a remembered blocker), so that a hit near it is found after a few boxes.
  bool OccludedFrom(std::uint32_t slot, const Vec3& origin, const OccluderDirection& direction,
                    std::uint32_t* blocker) const;

  // Inline in bvh_guesses.h. The exact test of one triangle by slot: a cheap first guess
  // before a traversal.
  inline bool TriangleBlocks(std::uint32_t slot, const Vec3& origin, const Vec3& direction) const;
  // The same for the slot and the one sharing its pair (for the price of one): on a hit,
  // *blocker receives the slot that blocks.
  inline bool PairBlocks(std::uint32_t slot, const Vec3& origin, const Vec3& direction,
                         std::uint32_t* blocker) const;
  // PairBlocks, and when the pair misses, *next receives the triangle to try after it: the
  // edge neighbour beyond whose shared edge the ray crossed the planes, the way a blocker
  // moves from one origin to the next (kNoTriangle when there is none).
  inline bool PairBlocksOrNext(std::uint32_t slot, const Vec3& origin, const Vec3& direction,
                               std::uint32_t* blocker, std::uint32_t* next) const;

  // Closest hit, for bounced light: replaces *best (see MeshHit) when a triangle of this mesh,
  // the scene's mesh meshIndex, is crossed nearer than best->t, or at the same distance with a
  // smaller triangle index while best is of this mesh: exactly what ClosestHitInMesh over the
  // meshes in order finds. Boxes are skipped only when they start well beyond best->t.
  void Closest(const Vec3& origin, const OccluderDirection& direction, std::uint32_t meshIndex,
               MeshHit* best) const;

  // A sphere around the root box (margins included) for culling whole meshes per origin:
  // for an origin that AcceptsOrigin, a ray can only be found blocked if the exact half-line
  // from it meets this sphere. False when there is nothing to offer (no tree, or triangles
  // that are tested for every ray).
  bool BoundingSphere(Vec3* centre, double* radius) const;
  bool AcceptsOrigin(const Vec3& origin) const;

  // For the scene's hierarchy over the meshes (scene_bvh.h). A mesh whose triangles all lie
  // in its tree can be found through its root box alone; the others are searched for every
  // ray.
  bool AllInTree() const { return !leaves_.empty() && unprunedEnd_ == unprunedBegin_; }
  // The root box as built (unpadded, rounded outwards to floats) and the coordinate size its
  // margins and slack were derived for (bvh_error_bounds.h).
  void RootBox(float (&lower)[3], float (&upper)[3]) const;
  double Reach() const { return reach_; }
  // Closest below the root, for a ray whose origin AcceptsOrigin and whose direction is
  // bounded, that the caller found to meet the root box: Closest without its root test.
  void ClosestInTree(const QuadTest& test, const Vec3& origin, const OccluderDirection& direction,
                     std::uint32_t meshIndex, MeshHit* best) const;

  // Occluded below the root, on the same terms as ClosestInTree: the any-hit search of the
  // scene's hierarchy once it has found the ray to meet this mesh's padded root box.
  bool OccludedInTree(const QuadTest& test, const Vec3& origin, const OccluderDirection& direction,
                      std::uint32_t* blocker) const;

  std::size_t TriangleCount() const { return triangleCount_; }
  std::size_t NodeCount() const;
  std::size_t UnprunedCount() const { return unprunedEnd_ - unprunedBegin_; }
  std::size_t MemoryBytes() const;

 private:
  // Any hit under the child reference ref, whose box the ray is known to meet.
  bool Search(std::uint32_t ref, const Vec3& origin, const OccluderDirection& direction,
              std::uint32_t* blocker) const;
  bool SearchWith(const QuadTest& test, std::uint32_t ref, const Vec3& origin,
                  const OccluderDirection& direction, std::uint32_t* blocker) const;
  bool RootBoxHit(const Vec3& origin, const OccluderDirection& direction) const;
  // Any hit among the slots [begin, end), both even.
  bool TestSlots(std::uint32_t begin, std::uint32_t end, const Vec3& origin, const Vec3& direction,
                 std::uint32_t* blocker) const;
  bool TestUnpruned(const Vec3& origin, const Vec3& direction, std::uint32_t* blocker) const;
  bool TestEveryTriangle(const Vec3& origin, const Vec3& direction, std::uint32_t* blocker) const;
  // The slot across the edge beyond which a pair that missed was crossed, or kNoTriangle.
  std::uint32_t NextAfterMiss(std::uint32_t slot, const PairCrossing& crossing) const;

  std::vector<BvhNode> nodes_;
  std::vector<BvhLeaf> leaves_;
  std::uint32_t root_ = 0;  // child reference of the root; meaningless without leaves
  float rootLower_[3] = {0.0f, 0.0f, 0.0f};
  float rootUpper_[3] = {0.0f, 0.0f, 0.0f};
  // Triangles by slot, two to a pair: leaf by leaf, then the ones tested for every ray
  // [unprunedBegin_, unprunedEnd_), then the ones too small ever to leave the parallel band
  // (tested only on the slow road). Each run starts on a new pair; the lanes left over are
  // empty.
  std::vector<OccluderPair> pairs_;
  std::size_t triangleCount_ = 0;
  std::uint32_t unprunedBegin_ = 0;
  std::uint32_t unprunedEnd_ = 0;
  std::vector<std::uint32_t> parent_;  // per node: its parent * 4 + lane (the root: kNoParent)
  std::vector<std::uint32_t> triangleOfSlot_;  // the mesh's triangle index, or kNoTriangle
  double originBound_ = 0.0;
  // Added to a distance before a box is skipped for starting beyond it: far more than the
  // single-precision box tests can be off by at this scene's scale.
  double closestSlack_ = 0.0;
  double reach_ = 0.0;

  void ClosestInSlots(std::uint32_t begin, std::uint32_t end, const Vec3& origin,
                      const Vec3& direction, std::uint32_t meshIndex, MeshHit* best) const;
};

}  // namespace vellordin
