// The scene's hierarchy over the meshes' hierarchies against the closest-hit search of the
// reference (ClosestHitInMesh over the meshes in scene order): the same mesh, triangle and
// bits for every ray, however the meshes overlap, tie or are left out.
#include "engine/scene_bvh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/bvh_guesses.h"
#include "engine/occlusion.h"
#include "generated_scenes.h"

namespace vellordin {
namespace {

using testing::MakeFloor;
using testing::MakeSphere;

Mesh Shifted(Mesh mesh, Vec3 by) {
  for (Vertex& v : mesh.vertices) v.position = {v.position.x + by.x, v.position.y + by.y,
                                                v.position.z + by.z};
  return mesh;
}

// A triangle too thin for a rounding margin, tested for every ray, and an ordinary one: a mesh
// with triangles outside its tree.
Mesh Slivers() {
  Mesh mesh;
  for (const Vec3& p : {Vec3{-2.0, 0.3, 0.5}, Vec3{2.0, 0.3, 0.5}, Vec3{0.0, 0.3 + 1e-4, 0.5},
                        Vec3{-1.0, -0.5, 0.2}, Vec3{1.0, -0.5, 0.2}, Vec3{0.2, 0.5, 0.9}}) {
    Vertex v;
    v.position = p;
    v.normal = {0.0, 0.0, 1.0};
    mesh.vertices.push_back(v);
  }
  return mesh;
}

// Nested, overlapping and disjoint spheres over a floor; mesh 5 repeats mesh 2 exactly and
// mesh 7 the floor, so that rays meet exact ties that only scene order settles; mesh 8 has
// triangles outside its tree, and mesh 9 none.
std::vector<Mesh> Meshes() {
  std::vector<Mesh> meshes;
  meshes.push_back(MakeFloor(0.0, 3.0, 6));
  meshes.push_back(MakeSphere({0.0, 0.0, 1.0}, 0.9, 6, 10));
  meshes.push_back(MakeSphere({0.2, 0.1, 1.1}, 0.4, 5, 8));
  for (int i = 0; i < 2; ++i)
    meshes.push_back(MakeSphere({-1.5 + 3.0 * i, 1.2, 0.5}, 0.45, 4, 7));
  meshes.push_back(meshes[2]);
  meshes.push_back(Shifted(MakeSphere({0.0, -1.6, 0.6}, 0.5, 5, 9), {0.1, 0.0, 0.0}));
  meshes.push_back(meshes[0]);
  meshes.push_back(Slivers());
  meshes.push_back(Mesh{});
  for (int i = 0; i < 12; ++i)
    meshes.push_back(MakeSphere({-2.4 + 0.45 * i, -2.2 + 0.1 * i, 0.2 + 0.05 * i}, 0.2, 3, 6));
  return meshes;
}

bool SameHit(const MeshHit& a, const MeshHit& b) {
  return a.mesh == b.mesh && a.triangle == b.triangle &&
         std::memcmp(&a.t, &b.t, sizeof a.t) == 0 && std::memcmp(&a.beta, &b.beta, sizeof a.beta) == 0 &&
         std::memcmp(&a.gamma, &b.gamma, sizeof a.gamma) == 0;
}

// Origins in the open, and on the surfaces (where a ray starts at distance zero); *originBound
// receives the bound the hierarchies are built for, which the last origin lies beyond (the
// exact road).
std::vector<Vec3> Origins(const std::vector<Mesh>& meshes, std::mt19937_64& rng,
                          double* originBound) {
  std::uniform_real_distribution<double> box(-2.5, 2.5);
  std::vector<Vec3> origins;
  for (int i = 0; i < 120; ++i) origins.push_back({box(rng), box(rng), 0.5 * box(rng) + 1.0});
  for (const Mesh& mesh : meshes) {
    for (std::size_t v = 0; v < mesh.vertices.size(); v += 37) origins.push_back(mesh.vertices[v].position);
  }
  *originBound = 0.0;
  for (const Vec3& o : origins)
    *originBound = std::max({*originBound, std::abs(o.x), std::abs(o.y), std::abs(o.z)});
  origins.push_back({9.0, 0.0, 1.0});
  return origins;
}

// Left out: nothing, one mesh (the record's own), or two (and one of a tie's pair).
constexpr std::uint32_t kSkips[][2] = {
    {MeshHit::kNone, MeshHit::kNone}, {1, MeshHit::kNone}, {2, 0}, {MeshHit::kNone, 7}};

TEST(SceneBvhTest, FindsTheClosestHitOfTheMeshesInSceneOrder) {
  const std::vector<Mesh> meshes = Meshes();
  std::mt19937_64 rng(24);
  std::normal_distribution<double> normal;
  double originBound = 0.0;
  const std::vector<Vec3> origins = Origins(meshes, rng, &originBound);
  const auto count = static_cast<std::uint32_t>(meshes.size());
  for (const TriangleRule rule : {TriangleRule::kParallelBand, TriangleRule::kSelfShadow}) {
    std::vector<OccluderBvh> bvhs;
    for (const Mesh& mesh : meshes) bvhs.emplace_back(mesh, originBound, rule);
    ASSERT_FALSE(bvhs[8].AllInTree());
    const SceneBvh scene(bvhs, originBound);
    int hits = 0;
    int ties = 0;
    int mismatches = 0;
    for (const Vec3& origin : origins) {
      for (int r = 0; r < 24; ++r) {
        Vec3 d{normal(rng), normal(rng), normal(rng)};
        const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        d = {d.x / length, d.y / length, d.z / length};
        const OccluderDirection direction = MakeOccluderDirection(d);
        for (const auto& skip : kSkips) {
          MeshHit expected;
          for (std::uint32_t m = 0; m < count; ++m) {
            if (m != skip[0] && m != skip[1])
              ClosestHitInMesh(meshes[m], m, Ray{origin, d}, rule, &expected);
          }
          MeshHit actual;
          scene.Closest(bvhs, origin, direction, skip[0], skip[1], &actual);
          if (!SameHit(expected, actual) && ++mismatches <= 5) {
            ADD_FAILURE() << std::hexfloat << "origin (" << origin.x << ", " << origin.y << ", "
                          << origin.z << ") direction (" << d.x << ", " << d.y << ", " << d.z
                          << "): mesh " << expected.mesh << " triangle " << expected.triangle
                          << " expected, mesh " << actual.mesh << " triangle " << actual.triangle
                          << " found";
          }
          hits += expected.mesh != MeshHit::kNone;
          ties += expected.mesh == 2 || expected.mesh == 0;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
    // Hits, misses and ties settled by scene order must all occur.
    EXPECT_GT(hits, 0);
    EXPECT_LT(hits, static_cast<int>(origins.size() * 24 * 4));
    EXPECT_GT(ties, 0);
  }
}

// The any-hit search of the direct pass: blocked exactly when some mesh not left out blocks
// the ray (RayHitsMesh), and the mesh it names is one of those.
TEST(SceneBvhTest, FindsAnyBlockerExactlyWhenSomeMeshBlocks) {
  const std::vector<Mesh> meshes = Meshes();
  std::mt19937_64 rng(25);
  std::normal_distribution<double> normal;
  double originBound = 0.0;
  const std::vector<Vec3> origins = Origins(meshes, rng, &originBound);
  const auto count = static_cast<std::uint32_t>(meshes.size());
  for (const TriangleRule rule : {TriangleRule::kParallelBand, TriangleRule::kSelfShadow}) {
    std::vector<OccluderBvh> bvhs;
    for (const Mesh& mesh : meshes) bvhs.emplace_back(mesh, originBound, rule);
    const SceneBvh scene(bvhs, originBound);
    int blocked = 0;
    int mismatches = 0;
    int rays = 0;
    for (const Vec3& origin : origins) {
      for (int r = 0; r < 24; ++r) {
        Vec3 d{normal(rng), normal(rng), normal(rng)};
        const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        d = {d.x / length, d.y / length, d.z / length};
        const OccluderDirection direction = MakeOccluderDirection(d);
        for (const auto& skip : kSkips) {
          std::vector<bool> blocks(count);
          bool expected = false;
          for (std::uint32_t m = 0; m < count; ++m) {
            blocks[m] = m != skip[0] && m != skip[1] && RayHitsMesh(meshes[m], Ray{origin, d}, rule);
            expected = expected || blocks[m];
          }
          std::uint32_t mesh = MeshHit::kNone;
          std::uint32_t slot = 0;
          const bool actual =
              scene.Occluded(bvhs, origin, direction, skip[0], skip[1], &mesh, &slot);
          ++rays;
          const bool named = !actual || (mesh < count && blocks[mesh] &&
                                         bvhs[mesh].TriangleBlocks(slot, origin, d));
          if ((actual != expected || !named) && ++mismatches <= 5) {
            ADD_FAILURE() << std::hexfloat << "origin (" << origin.x << ", " << origin.y << ", "
                          << origin.z << ") direction (" << d.x << ", " << d.y << ", " << d.z
                          << "): blocked " << expected << " expected, " << actual
                          << " found (mesh " << mesh << ")";
          }
          blocked += expected;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(blocked, 0);
    EXPECT_LT(blocked, rays);
  }
}

}  // namespace
}  // namespace vellordin
