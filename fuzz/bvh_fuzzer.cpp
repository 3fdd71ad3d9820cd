// Feeds small meshes and rays decoded from arbitrary bytes to the hierarchy, built with the
// parallel band of meshes that shadow each other or with the self-shadowing rule. Every answer
// it gives must equal the brute-force test's: any hit from the root, the search outwards from a
// remembered triangle, the walk across edges (which may only report triangles that block), and
// the closest hit with its distance and weights, bit for bit. Coordinates come from a pool of
// shared corners, so that edges are shared and walks have somewhere to go, mixed with values at the
// edges of the double range (subnormal, huge, infinite, NaN) that the builder's arithmetic must
// survive.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "engine/bvh.h"
#include "engine/bvh_guesses.h"
#include "engine/occlusion.h"

namespace {

using vellordin::Mesh;
using vellordin::OccluderBvh;
using vellordin::Ray;
using vellordin::Vec3;
using vellordin::Vertex;

void Check(bool condition) {
  if (!condition) std::abort();
}

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr double kSpecial[] = {0.0,
                               -0.0,
                               std::numeric_limits<double>::denorm_min(),
                               -std::numeric_limits<double>::denorm_min(),
                               2.5e-308,
                               1e-300,
                               1e-15,
                               1e15,
                               1e300,
                               -1e300,
                               std::numeric_limits<double>::max(),
                               -std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               1.0 + 0x1.0p-52};
constexpr double kScales[] = {1.0, 1e-3, 1e3, 1e-12, 1e12, 1e-300, 1e300, 0x1.0p-1060};

double Coordinate(Bytes& in, double scale) {
  const std::uint8_t mode = in.Next();
  const std::uint8_t value = in.Next();
  if (mode < 224) return (static_cast<int>(value) - 128) / 16.0 * scale;
  return kSpecial[value % std::size(kSpecial)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const double scale = kScales[in.Next() % std::size(kScales)];
  const int triangleCount = 1 + in.Next() % 24;
  Vec3 pool[16];
  for (Vec3& p : pool) p = {Coordinate(in, scale), Coordinate(in, scale), Coordinate(in, scale)};

  Mesh mesh;
  mesh.vertices.resize(3 * static_cast<std::size_t>(triangleCount));
  for (Vertex& v : mesh.vertices) v.position = pool[in.Next() % 16];

  std::vector<Ray> rays;
  double originBound = 0.0;
  while (!in.empty() && rays.size() < 64) {
    const Vec3& base = pool[in.Next() % 16];
    Ray ray;
    ray.origin = {base.x + Coordinate(in, scale), base.y + Coordinate(in, scale),
                  base.z + Coordinate(in, scale)};
    ray.direction = {(static_cast<int>(in.Next()) - 128) / 64.0,
                     (static_cast<int>(in.Next()) - 128) / 64.0,
                     (static_cast<int>(in.Next()) - 128) / 64.0};
    originBound = std::max(
        {originBound, std::abs(ray.origin.x), std::abs(ray.origin.y), std::abs(ray.origin.z)});
    rays.push_back(ray);
  }
  // Sometimes a bound smaller than the origins: those rays take the exact slow road.
  if (in.Next() % 4 == 0) originBound *= 0.5;
  if (!std::isfinite(originBound)) originBound = std::numeric_limits<double>::max();

  const vellordin::TriangleRule rule = in.Next() % 2 == 0 ? vellordin::TriangleRule::kParallelBand
                                                          : vellordin::TriangleRule::kSelfShadow;
  const OccluderBvh bvh(mesh, originBound, rule);
  for (std::size_t i = 0; i < rays.size(); ++i) {
    const Ray& ray = rays[i];
    const vellordin::OccluderDirection direction = vellordin::MakeOccluderDirection(ray.direction);
    const bool expected = vellordin::RayHitsMesh(mesh, ray, rule);
    vellordin::MeshHit nearest;
    vellordin::ClosestHitInMesh(mesh, 0, ray, rule, &nearest);
    vellordin::MeshHit found;
    bvh.Closest(ray.origin, direction, 0, &found);
    Check(found.triangle == nearest.triangle &&
          (nearest.mesh == vellordin::MeshHit::kNone) == !expected);
    if (expected) {
      Check(found.t == nearest.t && found.beta == nearest.beta && found.gamma == nearest.gamma);
    }
    std::uint32_t slot = OccluderBvh::kNoTriangle;
    Check(bvh.Occluded(ray.origin, direction, &slot) == expected);
    if (expected) Check(bvh.TriangleBlocks(slot, ray.origin, ray.direction));
    if (bvh.TriangleCount() == 0) continue;
    const auto guess = static_cast<std::uint32_t>((i * 7919u) % bvh.TriangleCount());
    Check(bvh.OccludedFrom(guess, ray.origin, direction, &slot) == expected);
    std::uint32_t next = guess;
    for (int step = 0; step < 3 && next != OccluderBvh::kNoTriangle; ++step) {
      if (bvh.PairBlocksOrNext(next, ray.origin, ray.direction, &slot, &next)) {
        Check(expected && bvh.TriangleBlocks(slot, ray.origin, ray.direction));
        break;
      }
    }
  }
  return 0;
}
