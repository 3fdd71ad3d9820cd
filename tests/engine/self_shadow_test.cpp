// Self-shadowing: no false shadows on convex meshes, the same files at any scale, and the
// shadows of concave geometry where geometry puts them, creases included.
#include "engine/self_shadow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/fast_projection.h"
#include "engine/sample_set.h"
#include "generated_scenes.h"

namespace vellordin {
namespace {

using testing::AddQuad;
using testing::MakeFloor;
using testing::MakeKnot;
using testing::MakeSphere;
using testing::NullSink;
using testing::SceneOf;

constexpr double kPi = 3.141592653589793;

const SampleSet& Samples(int grid = kSampleGrid) {
  static std::map<int, SampleSet> sets;
  SampleSet& samples = sets[grid];
  if (samples.size() == 0) {
    JitterGenerator jitter;
    jitter.Seed(11);
    BuildSampleSet(samples, jitter, grid);
  }
  return samples;
}

enum class Mode { kFast, kShadowed, kSelfShadowed };

void Project(Scene& scene, Mode mode, int grid = kSampleGrid) {
  NullSink sink;
  ProjectionOptions options;
  options.fast = mode == Mode::kFast;
  options.selfShadow = mode == Mode::kSelfShadowed;
  ASSERT_TRUE(ProjectTransferFast(scene, Samples(grid), sink, options));
}

bool SameCoefficients(const Scene& a, const Scene& b) {
  for (std::size_t m = 0; m < a.meshes.size(); ++m) {
    const auto& x = a.meshes[m]->vertices;
    const auto& y = b.meshes[m]->vertices;
    for (std::size_t v = 0; v < x.size(); ++v) {
      if (std::memcmp(x[v].coefficients.data(), y[v].coefficients.data(),
                      sizeof(TransferCoefficients)) != 0)
        return false;
    }
  }
  return true;
}

// The record of the mesh at position p whose normal is n; fails when there is none.
const Vertex& RecordAt(const Mesh& mesh, Vec3 p, Vec3 n) {
  for (const Vertex& v : mesh.vertices) {
    if (v.position.x == p.x && v.position.y == p.y && v.position.z == p.z && v.normal.x == n.x &&
        v.normal.y == n.y && v.normal.z == n.z)
      return v;
  }
  ADD_FAILURE() << "no record at (" << p.x << ", " << p.y << ", " << p.z << ")";
  return mesh.vertices.front();
}

// A grid of quads in the plane through corner spanned by u and v (cells x cells), facing
// `normal`.
void AddGrid(Mesh& mesh, Vec3 corner, Vec3 u, Vec3 v, int cells, Vec3 normal) {
  for (int j = 0; j < cells; ++j) {
    for (int i = 0; i < cells; ++i) {
      auto at = [&](int a, int b) {
        const double s = static_cast<double>(a) / cells, t = static_cast<double>(b) / cells;
        return Vec3{corner.x + s * u.x + t * v.x, corner.y + s * u.y + t * v.y,
                    corner.z + s * u.z + t * v.z};
      };
      const Vec3 corners[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
      AddQuad(mesh, corners, normal);
    }
  }
}

// A box open at the top, floor [-1, 1]^2 at z = 0, walls of the given height, all faces
// pointing inwards; the floor's grid has a vertex at its centre.
Mesh OpenBox(double height) {
  Mesh box;
  AddGrid(box, {-1, -1, 0}, {2, 0, 0}, {0, 2, 0}, 4, {0, 0, 1});
  AddGrid(box, {-1, -1, 0}, {0, 2, 0}, {0, 0, height}, 4, {1, 0, 0});
  AddGrid(box, {1, 1, 0}, {0, -2, 0}, {0, 0, height}, 4, {-1, 0, 0});
  AddGrid(box, {1, -1, 0}, {-2, 0, 0}, {0, 0, height}, 4, {0, 1, 0});
  AddGrid(box, {-1, 1, 0}, {2, 0, 0}, {0, 0, height}, 4, {0, -1, 0});
  return box;
}

TEST(SelfShadowTest, ConvexSmoothMeshesGetTheFastModeBits) {
  for (const auto& make : std::vector<std::function<std::unique_ptr<Scene>()>>{
           [] {
             return SceneOf({MakeSphere({0.3, -0.2, 1.0}, 0.8, 12, 24)});
           },
           [] {
             return SceneOf({MakeSphere({100, 0, 0}, 0.01, 5, 7)});
           },
           [] {
             return SceneOf({MakeSphere({0, 0, 0}, 3.0, 40, 80)});
           }}) {
    auto fast = make();
    auto self = make();
    Project(*fast, Mode::kFast);
    Project(*self, Mode::kSelfShadowed);
    EXPECT_TRUE(SameCoefficients(*fast, *self));
  }
}

TEST(SelfShadowTest, ScalingTheSceneByAPowerOfTwoChangesNoBit) {
  auto make = [](double scale) {
    auto scene = SceneOf({MakeKnot({0, 0, 0.9}, 1.0, 24, 6), MakeFloor(0.0, 2.5, 8), OpenBox(0.7)});
    for (auto& mesh : scene->meshes) {
      for (Vertex& v : mesh->vertices) {
        v.position = {v.position.x * scale, v.position.y * scale, v.position.z * scale};
      }
    }
    return scene;
  };
  auto original = make(1.0);
  Project(*original, Mode::kSelfShadowed);
  for (const double scale : {1024.0, 1.0 / 1024.0}) {
    auto scaled = make(scale);
    Project(*scaled, Mode::kSelfShadowed);
    EXPECT_TRUE(SameCoefficients(*original, *scaled)) << scale;
  }
  // The knot does shadow itself: the test is not passing on unshadowed records.
  auto fast = make(1.0);
  Project(*fast, Mode::kFast);
  EXPECT_FALSE(SameCoefficients(*original, *fast));
}

// The centre of the floor of an open box sees the sky only through the opening: coefficient 0
// is the unshadowed one times the cosine-weighted fraction of the hemisphere that the square
// opening fills (the form factor of a parallel square centred above the point). On the finest
// grid, so that a small opening is sampled finely enough for the 1% to be the policy's.
TEST(SelfShadowTest, TheFloorOfAnOpenBoxSeesTheSkyThroughItsOpeningOnly) {
  for (const double height : {0.5, 1.0, 2.0}) {
    auto self = SceneOf({OpenBox(height)});
    auto fast = SceneOf({OpenBox(height)});
    Project(*self, Mode::kSelfShadowed, kMaxSampleGrid);
    Project(*fast, Mode::kFast, kMaxSampleGrid);
    const double a = 1.0 / height;  // half the opening's side over its height
    const double root = std::sqrt(1.0 + a * a);
    const double corner = (1.0 / (2.0 * kPi)) * 2.0 * (a / root) * std::atan(a / root);
    const double fraction = 4.0 * corner;
    const double open = RecordAt(*fast->meshes[0], {0, 0, 0}, {0, 0, 1}).coefficients[0];
    const double seen = RecordAt(*self->meshes[0], {0, 0, 0}, {0, 0, 1}).coefficients[0];
    EXPECT_NEAR(seen / open, fraction, 0.01 * fraction)
        << "height " << height << ": " << seen / open << " vs " << fraction;
  }
}

// A floor vertex on the line where a wall rises from the floor sees half the sky: an origin
// moved off along the normal alone would lie in the wall's plane and see through it.
TEST(SelfShadowTest, NoLightLeaksThroughACreaseInOneMeshOrTwo) {
  auto floor = [] {
    Mesh mesh;
    AddGrid(mesh, {0, -2, 0}, {2, 0, 0}, {0, 4, 0}, 4, {0, 0, 1});
    return mesh;
  };
  auto wall = [] {
    Mesh mesh;
    AddGrid(mesh, {0, 2, 0}, {0, -4, 0}, {0, 0, 4}, 4, {1, 0, 0});
    return mesh;
  };
  Mesh both = floor();
  Mesh wallPart = wall();
  both.vertices.insert(both.vertices.end(), wallPart.vertices.begin(), wallPart.vertices.end());
  auto oneMesh = SceneOf({both});
  auto twoMeshes = SceneOf({floor(), wall()});
  auto open = SceneOf({floor()});
  Project(*oneMesh, Mode::kSelfShadowed);
  Project(*twoMeshes, Mode::kSelfShadowed);
  Project(*open, Mode::kFast);
  const double unshadowed = RecordAt(*open->meshes[0], {0, 0, 0}, {0, 0, 1}).coefficients[0];
  for (const auto* scene : {oneMesh.get(), twoMeshes.get()}) {
    const double seen = RecordAt(*scene->meshes[0], {0, 0, 0}, {0, 0, 1}).coefficients[0];
    EXPECT_NEAR(seen / unshadowed, 0.5, 0.025) << (scene == oneMesh.get() ? "one mesh" : "two");
  }
}

TEST(SelfShadowTest, LocalFramesFollowTheEdgesThatMeetAtAPosition) {
  Mesh mesh;
  AddGrid(mesh, {0, -2, 0}, {2, 0, 0}, {0, 4, 0}, 2, {0, 0, 1});  // cells 1 x 2
  const std::vector<LocalFrame> frames = LocalFrames(mesh);
  for (std::size_t r = 0; r < mesh.vertices.size(); ++r) {
    const Vertex& v = mesh.vertices[r];
    if (v.position.x != 0.0 || v.position.y != 0.0) continue;
    // On the grid's edge at x = 0, cells 1 x 2: three triangles meet there, with edges of
    // lengths 2 and 1, 1 and sqrt(5), sqrt(5) and 2, leaning towards +x.
    EXPECT_DOUBLE_EQ(frames[r].size, (6.0 + 2.0 * std::sqrt(5.0)) / 6.0);
    EXPECT_GT(frames[r].tangent.x, 0.5);
    EXPECT_EQ(frames[r].tangent.z, 0.0);
    const Vec3 o = SelfShadowOrigin(v, frames[r]);
    EXPECT_GT(o.x, 0.0);
    EXPECT_EQ(o.z, frames[r].size / 1024.0);
  }
}

}  // namespace
}  // namespace vellordin
