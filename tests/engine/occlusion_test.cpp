#include "engine/occlusion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vellordin {
namespace {

Mesh TriangleMesh(const std::vector<Vec3>& corners) {
  Mesh mesh;
  for (const Vec3& corner : corners) {
    Vertex vertex;
    vertex.position = corner;
    vertex.normal = Vec3{0, 0, 1};
    mesh.vertices.push_back(vertex);
  }
  return mesh;
}

const Vec3 kA{0, 0, 0};
const Vec3 kB{1, 0, 0};
const Vec3 kC{0, 1, 0};

struct RayCase {
  const char* name;
  Ray ray;
  bool hit;
};

// The unit right triangle A, B, C in the plane z = 0; each case is tried with both windings.
const RayCase kUnitTriangleCases[] = {
    {"inside, crossing ahead (t = 1)", {{0.25, 0.25, 1}, {0, 0, -1}}, true},
    {"inside, crossing behind (t = -1)", {{0.25, 0.25, 1}, {0, 0, 1}}, false},
    {"far above, crossing behind", {{0.7, 0.1, 5}, {0, 0, 1}}, false},
    {"far above, crossing ahead", {{0.7, 0.1, 5}, {0, 0, -1}}, true},
    {"from below, crossing ahead", {{0.7, 0.1, -5}, {0, 0, 1}}, true},
    {"on edge BC", {{0.5, 0.5, 1}, {0, 0, -1}}, true},
    {"on edge AB", {{0.5, 0, 1}, {0, 0, -1}}, true},
    {"at corner A", {{0, 0, 1}, {0, 0, -1}}, true},
    {"at corner C", {{0, 1, 1}, {0, 0, -1}}, true},
    {"beyond edge BC", {{0.6, 0.6, 1}, {0, 0, -1}}, false},
    {"beside edge CA", {{-0.01, 0.5, 1}, {0, 0, -1}}, false},
    {"origin on the triangle (t = 0)", {{0.25, 0.25, 0}, {0, 0, 1}}, true},
    {"parallel through the triangle", {{0.25, 0.25, 0}, {1, 0, 0}}, false},
    {"oblique, crossing ahead", {{-0.7, 0.25, 1}, {0.6, 0, -0.8}}, true},
    {"oblique, crossing behind", {{-0.7, 0.25, 1}, {-0.6, 0, 0.8}}, false},
    {"NaN origin", {{std::numeric_limits<double>::quiet_NaN(), 0.25, 1}, {0, 0, -1}}, false},
    {"NaN direction", {{0.25, 0.25, 1}, {0, 0, std::numeric_limits<double>::quiet_NaN()}}, false},
};

TEST(RayHitsMeshTest, UnitTriangleCasesWithEitherWinding) {
  const Mesh abc = TriangleMesh({kA, kB, kC});
  const Mesh acb = TriangleMesh({kA, kC, kB});
  for (const RayCase& c : kUnitTriangleCases) {
    EXPECT_EQ(RayHitsMesh(abc, c.ray), c.hit) << c.name << " (A, B, C)";
    EXPECT_EQ(RayHitsMesh(acb, c.ray), c.hit) << c.name << " (A, C, B)";
  }
}

TEST(RayHitsMeshTest, ParallelBandIsOnTheUnnormalisedNormal) {
  // Legs of 0.005: |N| is a quarter of the band, so even a perpendicular ray misses.
  const Mesh tiny = TriangleMesh({{0, 0, 0}, {0.005, 0, 0}, {0, 0.005, 0}});
  EXPECT_FALSE(RayHitsMesh(tiny, Ray{{0.001, 0.001, 1}, {0, 0, -1}}));
  // Legs of 0.02: |N| is four times the band, and the same ray hits.
  const Mesh small = TriangleMesh({{0, 0, 0}, {0.02, 0, 0}, {0, 0.02, 0}});
  EXPECT_TRUE(RayHitsMesh(small, Ray{{0.001, 0.001, 1}, {0, 0, -1}}));
}

TEST(RayHitsMeshTest, DenominatorOnTheBandEdgeStillCounts) {
  // N = (0, 0, 0.0001): a straight ray gives den = -kParallelEpsilon exactly, which goes on;
  // a slightly tilted one falls inside the band and is skipped.
  const Mesh sliver = TriangleMesh({{0, 0, 0}, {0.0001, 0, 0}, {0, 1, 0}});
  EXPECT_TRUE(RayHitsMesh(sliver, Ray{{0.00001, 0.25, 1}, {0, 0, -1}}));
  const double tilt = 0.001;
  const double down = -std::sqrt(1 - tilt * tilt);
  EXPECT_FALSE(RayHitsMesh(sliver, Ray{{0.00001, 0.25, 1}, {0, tilt, down}}));
}

TEST(RayHitsMeshTest, ReportsAHitOnAnyTriangle) {
  // The first triangle is missed, the second hit.
  const Mesh mesh = TriangleMesh({{5, 5, 0}, {6, 5, 0}, {5, 6, 0}, kA, kB, kC});
  EXPECT_TRUE(RayHitsMesh(mesh, Ray{{0.25, 0.25, 1}, {0, 0, -1}}));
  EXPECT_FALSE(RayHitsMesh(mesh, Ray{{3, 3, 1}, {0, 0, -1}}));
}

TEST(RayHitsMeshTest, EmptyMeshAndTrailingPartialTriangleNeverHit) {
  EXPECT_FALSE(RayHitsMesh(Mesh{}, Ray{{0.25, 0.25, 1}, {0, 0, -1}}));
  Mesh partial = TriangleMesh({kA, kB, kC, {5, 5, 0}, {6, 5, 0}});
  EXPECT_FALSE(RayHitsMesh(partial, Ray{{5.1, 5.1, 1}, {0, 0, -1}}));
}

TEST(RayHitsMeshTest, DegenerateTrianglesAreSkipped) {
  const Mesh collinear = TriangleMesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  const Mesh point = TriangleMesh({{1, 1, 0}, {1, 1, 0}, {1, 1, 0}});
  for (const Mesh* mesh : {&collinear, &point}) {
    EXPECT_FALSE(RayHitsMesh(*mesh, Ray{{1, 0, 1}, {0, 0, -1}}));
    EXPECT_FALSE(RayHitsMesh(*mesh, Ray{{1, 1, 1}, {0, 0, -1}}));
  }
}

}  // namespace
}  // namespace vellordin
