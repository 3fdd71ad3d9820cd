#include "engine/bvh.h"
#include "engine/bvh_guesses.h"
#include "engine/occluder_triangle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/occlusion.h"

namespace vellordin {
namespace {

struct Triangle {
  Vec3 a, b, c;
};

Mesh MeshOf(const std::vector<Triangle>& triangles) {
  Mesh mesh;
  for (const Triangle& t : triangles) {
    for (const Vec3& p : {t.a, t.b, t.c}) {
      Vertex v;
      v.position = p;
      v.normal = {0.0, 0.0, 1.0};
      mesh.vertices.push_back(v);
    }
  }
  return mesh;
}

// A square grid of cells x cells quads in the plane z = height, split like the OBJ reader
// splits quads (corners 0, 1, 2 and 0, 2, 3), so neighbouring triangles share edges and
// corners exactly.
std::vector<Triangle> Grid(int cells, double size, double height) {
  std::vector<Triangle> triangles;
  auto corner = [&](int i, int j) {
    return Vec3{-size + 2.0 * size * i / cells, -size + 2.0 * size * j / cells, height};
  };
  for (int i = 0; i < cells; ++i) {
    for (int j = 0; j < cells; ++j) {
      const Vec3 p0 = corner(i, j), p1 = corner(i + 1, j), p2 = corner(i + 1, j + 1),
                 p3 = corner(i, j + 1);
      triangles.push_back({p0, p1, p2});
      triangles.push_back({p0, p2, p3});
    }
  }
  return triangles;
}

Vec3 Normalized(Vec3 v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / length, v.y / length, v.z / length};
}

Vec3 RandomDirection(std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  return Normalized({normal(rng), normal(rng), normal(rng)});
}

// Compares the hierarchy with the brute-force test for every ray and reports the first
// disagreements with enough digits to replay them.
void ExpectSameAnswers(const Mesh& mesh, const std::vector<Ray>& rays, double originBound) {
  const OccluderBvh bvh(mesh, originBound);
  int disagreements = 0;
  int hits = 0;
  for (std::size_t i = 0; i < rays.size(); ++i) {
    const Ray& ray = rays[i];
    const bool expected = RayHitsMesh(mesh, ray);
    hits += expected ? 1 : 0;
    std::uint32_t slot = OccluderBvh::kNoTriangle;
    const bool actual = bvh.Occluded(ray.origin, MakeOccluderDirection(ray.direction), &slot);
    if (actual != expected && ++disagreements <= 5) {
      ADD_FAILURE() << std::hexfloat << "origin (" << ray.origin.x << ", " << ray.origin.y
                    << ", " << ray.origin.z << ") direction (" << ray.direction.x << ", "
                    << ray.direction.y << ", " << ray.direction.z << "): brute force "
                    << expected << ", hierarchy " << actual;
    }
    if (actual) {
      EXPECT_TRUE(bvh.TriangleBlocks(slot, ray.origin, ray.direction));
    }
    // A blocked half-line passes through the bounding sphere.
    Vec3 centre;
    double radius = 0.0;
    if (expected && bvh.AcceptsOrigin(ray.origin) && bvh.BoundingSphere(&centre, &radius)) {
      const Vec3& o = ray.origin;
      const Vec3& d = ray.direction;
      const Vec3 v{centre.x - o.x, centre.y - o.y, centre.z - o.z};
      const double along = std::max(0.0, (v.x * d.x + v.y * d.y + v.z * d.z) /
                                             (d.x * d.x + d.y * d.y + d.z * d.z));
      const Vec3 gap{v.x - along * d.x, v.y - along * d.y, v.z - along * d.z};
      EXPECT_LE(std::sqrt(gap.x * gap.x + gap.y * gap.y + gap.z * gap.z), radius);
    }
    // Starting the search from any remembered triangle changes nothing either.
    const auto guess = static_cast<std::uint32_t>((i * 7919u) % (bvh.TriangleCount() + 1));
    if (bvh.OccludedFrom(guess, ray.origin, MakeOccluderDirection(ray.direction), &slot) !=
            expected &&
        ++disagreements <= 5) {
      ADD_FAILURE() << "search from slot " << guess << " disagrees";
    }
    // Walking from it across edges reports nothing but triangles that block.
    std::uint32_t next = bvh.TriangleCount() > 0
                             ? static_cast<std::uint32_t>(guess % bvh.TriangleCount())
                             : OccluderBvh::kNoTriangle;
    for (int step = 0; step < 3 && next != OccluderBvh::kNoTriangle; ++step) {
      if (bvh.PairBlocksOrNext(next, ray.origin, ray.direction, &slot, &next)) {
        EXPECT_TRUE(expected && bvh.TriangleBlocks(slot, ray.origin, ray.direction));
        break;
      }
    }
  }
  EXPECT_EQ(disagreements, 0) << "of " << rays.size() << " rays";
  // Both answers must occur, or the comparison proves little.
  EXPECT_GT(hits, 0);
  EXPECT_LT(hits, static_cast<int>(rays.size()));
}

TEST(OccluderBvhTest, EmptyMeshBlocksNothing) {
  const OccluderBvh bvh(Mesh{}, 10.0);
  EXPECT_FALSE(bvh.Occluded({0, 0, 0}, MakeOccluderDirection({0, 0, 1})));
  EXPECT_EQ(bvh.TriangleCount(), 0u);
}

TEST(OccluderBvhTest, TriangleTestMatchesWorkedCases) {
  // The triangle (0,0,0), (1,0,0), (0,1,0) under the half-line rule, in both windings.
  struct Case {
    Vec3 origin, direction;
    bool hit;
  };
  const Case cases[] = {
      {{0.25, 0.25, 1}, {0, 0, -1}, true},  {{0.25, 0.25, 1}, {0, 0, 1}, false},
      {{0.7, 0.1, -5}, {0, 0, 1}, true},    {{0.5, 0.5, 1}, {0, 0, -1}, true},
      {{0, 0, 1}, {0, 0, -1}, true},        {{0.6, 0.6, 1}, {0, 0, -1}, false},
      {{0.25, 0.25, 0}, {1, 0, 0}, false},  {{0.25, 0.25, 0}, {0, 0, 1}, true},
      {{0.25, 0.25, 0}, {0, 0, -1}, true},
  };
  const OccluderTriangle forward = MakeOccluderTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  const OccluderTriangle backward = MakeOccluderTriangle({0, 0, 0}, {0, 1, 0}, {1, 0, 0});
  for (const Case& c : cases) {
    EXPECT_EQ(OccluderTriangleBlocks(forward, c.origin, c.direction), c.hit)
        << c.origin.x << " " << c.origin.y << " " << c.origin.z << " dir z " << c.direction.z;
    EXPECT_EQ(OccluderTriangleBlocks(backward, c.origin, c.direction), c.hit);
    const Mesh mesh = MeshOf({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
    EXPECT_EQ(RayHitsMesh(mesh, {c.origin, c.direction}), c.hit);
  }
}

TEST(OccluderBvhTest, RandomSoupMatchesBruteForce) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> coordinate(-5.0, 5.0);
  std::uniform_real_distribution<double> offset(-0.6, 0.6);
  std::vector<Triangle> triangles;
  for (int i = 0; i < 600; ++i) {
    const Vec3 centre{coordinate(rng), coordinate(rng), coordinate(rng)};
    auto corner = [&] {
      return Vec3{centre.x + offset(rng), centre.y + offset(rng), centre.z + offset(rng)};
    };
    triangles.push_back({corner(), corner(), corner()});
  }
  std::vector<Ray> rays;
  for (int i = 0; i < 20000; ++i) {
    rays.push_back({{coordinate(rng), coordinate(rng), coordinate(rng)}, RandomDirection(rng)});
  }
  ExpectSameAnswers(MeshOf(triangles), rays, 6.0);
}

TEST(OccluderBvhTest, RaysThroughSharedEdgesAndCornersMatchBruteForce) {
  const std::vector<Triangle> grid = Grid(16, 2.0, 0.5);
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Ray> rays;
  // Aim at every corner, every edge midpoint and the shared diagonal of each quad, from random
  // points on both sides, so crossings land exactly on (or one rounding off) shared features.
  for (const Triangle& t : grid) {
    const Vec3 targets[] = {t.a,
                            t.b,
                            {0.5 * (t.a.x + t.b.x), 0.5 * (t.a.y + t.b.y), t.a.z},
                            {0.5 * (t.a.x + t.c.x), 0.5 * (t.a.y + t.c.y), t.a.z},
                            {0.25 * t.a.x + 0.75 * t.c.x, 0.25 * t.a.y + 0.75 * t.c.y, t.a.z}};
    for (const Vec3& target : targets) {
      const Vec3 from{target.x + 2.0 * (unit(rng) - 0.5), target.y + 2.0 * (unit(rng) - 0.5),
                      target.z + (unit(rng) < 0.5 ? -1.0 : 1.0) * (0.01 + unit(rng))};
      const Vec3 d = Normalized({target.x - from.x, target.y - from.y, target.z - from.z});
      rays.push_back({from, d});
      rays.push_back({from, {-d.x, -d.y, -d.z}});
      // Straight down and up through the feature as well.
      rays.push_back({{target.x, target.y, target.z + 1.0}, {0, 0, -1}});
      rays.push_back({{target.x, target.y, target.z - 1.0}, {0, 0, 1}});
    }
  }
  ExpectSameAnswers(MeshOf(grid), rays, 3.0);
}

TEST(OccluderBvhTest, FeaturesFarFromZeroMatchBruteForce) {
  // Far from zero a float holds a coordinate only to within a fraction of the features'
  // spacing, so boxes tested in single precision must be padded for it: rays through corners
  // and edges of a tilted grid, from near and from far, at two distances from zero.
  const Vec3 shifts[] = {{1234.5678, -987.6543, 321.0987}, {-3.3e5, 1.7e5, 2.9e5}};
  for (const Vec3& shift : shifts) {
    std::vector<Triangle> grid = Grid(8, 1.0, 0.0);
    auto place = [&](Vec3& p) {
      const double c = std::cos(0.3), s = std::sin(0.3);
      p = {p.x + shift.x, c * p.y - s * p.z + shift.y, s * p.y + c * p.z + shift.z};
    };
    for (Triangle& t : grid) {
      place(t.a);
      place(t.b);
      place(t.c);
    }
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<Ray> rays;
    double bound = 0.0;
    for (const Triangle& t : grid) {
      const Vec3 targets[] = {t.a, t.b, t.c,
                              {0.5 * (t.a.x + t.b.x), 0.5 * (t.a.y + t.b.y),
                               0.5 * (t.a.z + t.b.z)}};
      for (const Vec3& target : targets) {
        const double reach = unit(rng) < 0.0 ? 1e-3 : 1.0;
        const Vec3 from{target.x + reach * unit(rng), target.y + reach * unit(rng),
                        target.z + reach * unit(rng)};
        const Vec3 d = Normalized({target.x - from.x, target.y - from.y, target.z - from.z});
        const Vec3 farAway{target.x - 500.0 * d.x, target.y - 500.0 * d.y,
                           target.z - 500.0 * d.z};
        rays.push_back({from, d});
        rays.push_back({from, {-d.x, -d.y, -d.z}});
        rays.push_back({farAway, d});
        for (const Vec3& o : {from, farAway}) {
          bound = std::max({bound, std::abs(o.x), std::abs(o.y), std::abs(o.z)});
        }
      }
    }
    ExpectSameAnswers(MeshOf(grid), rays, bound);
  }
}

TEST(OccluderBvhTest, OriginsOnTheSurfaceBlockAtZeroDistance) {
  // Rays that start exactly on a triangle (t = 0): on corners, on edges, inside, and one
  // rounding beside the plane, in directions on both sides and along the plane.
  const std::vector<Triangle> grid = Grid(8, 1.0, -0.25);
  std::mt19937_64 rng(5);
  std::vector<Ray> rays;
  for (const Triangle& t : grid) {
    const double z = t.a.z;
    const Vec3 starts[] = {t.a,
                           {0.5 * (t.a.x + t.b.x), 0.5 * (t.a.y + t.b.y), z},
                           {(t.a.x + t.b.x + t.c.x) / 3.0, (t.a.y + t.b.y + t.c.y) / 3.0, z},
                           {t.b.x, t.b.y, std::nextafter(z, 1.0)},
                           {t.c.x, t.c.y, std::nextafter(z, -1.0)}};
    for (const Vec3& start : starts) {
      for (int i = 0; i < 4; ++i) rays.push_back({start, RandomDirection(rng)});
      rays.push_back({start, {1, 0, 0}});
    }
  }
  ExpectSameAnswers(MeshOf(grid), rays, 2.0);
}

TEST(OccluderBvhTest, GrazingRaysAtTheParallelBandMatchBruteForce) {
  // For the grid's triangles N = (0, 0, 2 area), so den = N.z * d.z. Directions whose den
  // sits on, just inside and just outside the band edges probe the strict comparisons.
  const std::vector<Triangle> grid = Grid(10, 1.0, 0.0);
  const double nz = 2.0 * 0.5 * (0.2 * 0.2);  // |e1 x e2| of a cell's triangle
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<Ray> rays;
  for (int i = 0; i < 4000; ++i) {
    double dz = kParallelEpsilon / nz;
    switch (i % 5) {
      case 1: dz = std::nextafter(dz, 0.0); break;
      case 2: dz = std::nextafter(dz, 1.0); break;
      case 3: dz = -dz; break;
      case 4: dz = dz * (1.0 + 1e-9 * unit(rng)); break;
      default: break;
    }
    const double angle = 3.14159 * unit(rng);
    const double flat = std::sqrt(1.0 - dz * dz);
    const Vec3 d{flat * std::cos(angle), flat * std::sin(angle), dz};
    // Start a little below or above the plane so the crossing lands inside the grid.
    const double reach = 0.9 * unit(rng);
    const Vec3 o{0.5 * unit(rng) - reach * d.x, 0.5 * unit(rng) - reach * d.y, -reach * d.z};
    rays.push_back({o, d});
  }
  ExpectSameAnswers(MeshOf(grid), rays, 2.0);
}

// Triangles in planes x = spacing * k whose centroids differ only in x, by amounts the
// builder's bins cannot tell apart: a subnormal spacing makes the bin scale infinite, a tiny
// normal one makes it overflow, and coordinates near the double range make the extent itself
// overflow. The build must stay well-defined (run under UBSan) and the answers exact.
TEST(OccluderBvhTest, CentroidsTooCloseForTheBinsStillBuildAnExactTree) {
  struct Case {
    const char* name;
    double first;
    double spacing;
  };
  const Case cases[] = {
      {"subnormal spacing", 0.0, std::numeric_limits<double>::denorm_min()},
      {"spacing below 16 / DBL_MAX", 0.0, 2.5e-308},
      {"spacing 1e-300", 0.0, 1e-300},
      {"near the double range", -1.7e308, 1.7e307},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Triangle> triangles;
    for (int k = 0; k < 12; ++k) {
      const double x = c.first + c.spacing * (k % 6);
      triangles.push_back({{x, 0, 0}, {x, 1, 0}, {x, 0, 1}});
    }
    const Mesh mesh = MeshOf(triangles);
    std::vector<Ray> rays;
    for (double y = -0.25; y <= 1.25; y += 0.125) {
      for (double z = -0.25; z <= 1.25; z += 0.25) {
        rays.push_back({{c.first - 1.0, y, z}, {1, 0, 0}});
        rays.push_back({{c.first - 1.0, y, z}, Normalized({1, 0.01, -0.02})});
      }
    }
    ExpectSameAnswers(mesh, rays, std::abs(c.first) + 1.0);
  }
}

TEST(OccluderBvhTest, DegenerateAndThinTrianglesMatchBruteForce) {
  std::vector<Triangle> triangles = Grid(4, 1.0, 0.0);
  // Coincident corners, collinear corners, a triangle below the band's size, long slivers
  // whose barycentric coordinates lose most of their digits, and a non-finite corner.
  triangles.push_back({{0.1, 0.1, 0.5}, {0.1, 0.1, 0.5}, {0.1, 0.1, 0.5}});
  triangles.push_back({{-1, -1, 0.3}, {0, 0, 0.3}, {1, 1, 0.3}});
  triangles.push_back({{0.2, 0.2, 0.7}, {0.205, 0.2, 0.7}, {0.2, 0.205, 0.7}});
  triangles.push_back({{-50, 0, 0.2}, {50, 0, 0.2}, {50, 1e-6, 0.2}});
  triangles.push_back({{-50, 0.3, 0.4}, {50, 0.3, 0.4}, {0, 0.3 + 2e-12, 0.4}});
  triangles.push_back({{-1e3, -0.5, 0.6}, {1e3, -0.5, 0.6 + 1e-13}, {0, -0.5 + 1e-10, 0.6}});
  triangles.push_back({{0, 0, std::numeric_limits<double>::infinity()}, {1, 0, 0}, {0, 1, 0}});
  triangles.push_back({{0, 0, std::numeric_limits<double>::quiet_NaN()}, {1, 0, 0}, {0, 1, 0}});
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<Ray> rays;
  for (int i = 0; i < 20000; ++i) {
    const Vec3 o{60.0 * unit(rng), 1.2 * unit(rng), 0.45 + 0.5 * unit(rng)};
    Vec3 d = RandomDirection(rng);
    if (i % 2 == 0) d = Normalized({0.001 * d.x, 0.05 * d.y, d.z});  // mostly across the planes
    rays.push_back({o, d});
  }
  const Mesh mesh = MeshOf(triangles);
  ExpectSameAnswers(mesh, rays, 61.0);
  EXPECT_GE(OccluderBvh(mesh, 61.0).UnprunedCount(), 3u);
}

TEST(OccluderBvhTest, OriginsBeyondTheBoundAreStillExact) {
  const Mesh mesh = MeshOf(Grid(6, 1.0, 0.0));
  const OccluderBvh bvh(mesh, 0.5);  // bound smaller than the rays' origins
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 2000; ++i) {
    const Ray ray{{3.0 * unit(rng), 3.0 * unit(rng), 3.0 * unit(rng)}, RandomDirection(rng)};
    EXPECT_EQ(bvh.Occluded(ray.origin, MakeOccluderDirection(ray.direction)),
              RayHitsMesh(mesh, ray));
  }
}

TEST(OccluderBvhTest, BoxStandingOnAFloorMatchesBruteForce) {
  // The box's bottom corners lie exactly on the floor; rays leave them and points of the
  // bottom edges, lifted along the side normals as the projection lifts them.
  std::vector<Triangle> floor = Grid(12, 3.0, 0.0);
  std::mt19937_64 rng(19);
  std::vector<Ray> rays;
  const double s = 0.5;
  const Vec3 bottoms[] = {{-s, -s, 0}, {s, -s, 0}, {s, s, 0}, {-s, s, 0}, {0, -s, 0}, {s, 0, 0}};
  const Vec3 normals[] = {{-1, 0, 0}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  for (const Vec3& p : bottoms) {
    for (const Vec3& n : normals) {
      const Vec3 origin{p.x + 0.02 * n.x, p.y + 0.02 * n.y, p.z + 0.02 * n.z};
      for (int i = 0; i < 200; ++i) {
        Vec3 d = RandomDirection(rng);
        if (d.x * n.x + d.y * n.y + d.z * n.z <= 0.0) d = {-d.x, -d.y, -d.z};
        rays.push_back({origin, d});
      }
    }
  }
  const Mesh mesh = MeshOf(floor);
  ExpectSameAnswers(mesh, rays, 3.5);
  // Upward rays from a side origin on the floor cross it at t = 0 and must be blocked.
  const OccluderBvh bvh(mesh, 3.5);
  EXPECT_TRUE(bvh.Occluded({-s - 0.02, 0.1, 0.0}, MakeOccluderDirection(Normalized({0.1, 0.2, 1}))));
}

TEST(OccluderBvhTest, WalksFromAMissedTriangleToTheOneAcrossTheEdge) {
  // A ray straight down through each cell of a grid, after one through the cell beside it
  // (or the one diagonally beside it, two edges away): the walk from the earlier blocker
  // reaches the new one without a search.
  constexpr int kCells = 8;
  const Mesh mesh = MeshOf(Grid(kCells, 1.0, 0.0));
  const OccluderBvh bvh(mesh, 2.0);
  const OccluderDirection down = MakeOccluderDirection({0.0, 0.0, -1.0});
  auto above = [](int i, int j) {
    // Off both diagonals of the cell, so one triangle blocks.
    return Vec3{-1.0 + (i + 0.3) * 2.0 / kCells, -1.0 + (j + 0.6) * 2.0 / kCells, 1.0};
  };
  for (int i = 1; i < kCells; ++i) {
    for (int j = 1; j < kCells; ++j) {
      for (const auto& [di, dj] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
        std::uint32_t before = 0;
        std::uint32_t expected = 0;
        ASSERT_TRUE(bvh.Occluded(above(i - di, j - dj), down, &before));
        ASSERT_TRUE(bvh.Occluded(above(i, j), down, &expected));
        std::uint32_t next = before;
        std::uint32_t found = OccluderBvh::kNoTriangle;
        for (int step = 0; step < 3; ++step) {
          if (bvh.PairBlocksOrNext(next, above(i, j), down.d, &found, &next)) break;
          ASSERT_NE(next, OccluderBvh::kNoTriangle) << "cell " << i << ", " << j;
        }
        EXPECT_EQ(found, expected) << "cell " << i << ", " << j;
      }
    }
  }
}

TEST(OccluderBvhTest, AddsNoMoreThanTheTrianglesTakeAgain) {
  const Mesh mesh = MeshOf(Grid(50, 1.0, 0.0));
  const OccluderBvh bvh(mesh, 2.0);
  EXPECT_LE(bvh.MemoryBytes(), mesh.vertices.size() * sizeof(Vertex));
  EXPECT_EQ(bvh.TriangleCount(), mesh.vertices.size() / 3);
  EXPECT_EQ(bvh.UnprunedCount(), 0u);
}

}  // namespace
}  // namespace vellordin
