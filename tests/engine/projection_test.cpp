/*
 * Projects small hand-built scenes and checks the transfer coefficients written to their vertices.
 * Expected values come from closed-form integrals, from a hand-made sample table, or from a second
 * projection that must agree bit for bit. The fixture holds one sample set and one sink, which its
 * Project helper passes to ProjectTransfer with a seed and the fast flag. Tests that need a
 * prepared sample table or a stop request call the reference projection instead, since it takes
 * the samples as given.
 */
#include "engine/projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <stop_token>
#include <vector>

#include "engine/reference_projection.h"
#include "generated_scenes.h"

namespace vellordin {
namespace {

// The first basis function is the constant 1 / sqrt(4 pi), and the cosine integrates to pi over a
// hemisphere, which gives sqrt(pi) / 2, about 0.886.
const double kCoefficient0Open = std::sqrt(std::numbers::pi) / 2;  // an unblocked hemisphere

using testing::AddQuad;

// A horizontal square of the given side centred on (0, 0, z).
std::unique_ptr<Mesh> Square(double side, double z, Vec3 normal = {0, 0, 1}) {
  // The corners run counter-clockwise seen from above whatever normal is passed, so a downward
  // normal changes the facing of the vertices but not the winding.
  const double h = side / 2;
  auto mesh = std::make_unique<Mesh>();
  AddQuad(*mesh, {{-h, -h, z}, {h, -h, z}, {h, h, z}, {-h, h, z}}, normal);
  return mesh;
}

// A unit cube with outward normals: convex, so nothing lies ahead of its outward rays.
std::unique_ptr<Mesh> Cube() {
  auto mesh = std::make_unique<Mesh>();
  AddQuad(*mesh, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, {0, 0, 1});
  AddQuad(*mesh, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {0, 0, -1});
  AddQuad(*mesh, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {0, -1, 0});
  AddQuad(*mesh, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}, {0, 1, 0});
  AddQuad(*mesh, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, {-1, 0, 0});
  AddQuad(*mesh, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}, {1, 0, 0});
  return mesh;
}

// A V-shaped trough along y whose two walls face each other: not convex, so a twin of it
// lies ahead of its rays.
std::unique_ptr<Mesh> Trough() {
  auto mesh = std::make_unique<Mesh>();
  // Each wall's normal points up and towards the opposite wall, so part of its hemisphere looks at
  // that wall.
  AddQuad(*mesh, {{-1, 0, 1}, {0, 0, 0}, {0, 2, 0}, {-1, 2, 1}}, {1, 0, 1});
  AddQuad(*mesh, {{0, 0, 0}, {1, 0, 1}, {1, 2, 1}, {0, 2, 0}}, {-1, 0, 1});
  return mesh;
}

// A scene owns its meshes through unique pointers, so a twin has to be a separate object.
std::unique_ptr<Mesh> Copy(const Mesh& mesh) { return std::make_unique<Mesh>(mesh); }

// Discards the ETA texts but keeps the positions, which pile up over several projections in one
// test because nothing clears them.
class NullSink final : public ProgressSink {
 public:
  void SetProgressPosition(int percent) override { positions.push_back(percent); }
  void SetEtaText(const std::string&) override {}
  std::vector<int> positions;
};

// Asks the projection to stop as soon as the bar first moves.
class StoppingSink final : public ProgressSink {
 public:
  // Keeps a reference, so the stop source must outlive the sink. The stop is requested from the
  // text call, after the position has been counted, so the report in progress is still included.
  explicit StoppingSink(std::stop_source& source) : source_(source) {}
  void SetProgressPosition(int) override { ++reports; }
  void SetEtaText(const std::string&) override { source_.request_stop(); }
  int reports = 0;

 private:
  std::stop_source& source_;
};

class ProjectionTest : public ::testing::Test {
 protected:
  // Projects over the sample set of the given seed.
  bool Project(Scene& scene, bool fast, std::uint32_t seed = 1) {
    // The seed decides the sample set, so two calls with the same seed can be compared bit for
    // bit; with fast set, shadowing by other meshes is left out.
    ProjectionOptions options;
    options.fast = fast;
    options.seed = seed;
    return ProjectTransfer(scene, *samples_, sink_, options);
  }

  static Scene MakeScene(std::vector<std::unique_ptr<Mesh>> meshes) {
    Scene scene;
    scene.meshes = std::move(meshes);
    return scene;
  }

  // Returns copies, so a result can be kept while a later projection overwrites the vertices.
  static std::vector<TransferCoefficients> Coefficients(const Mesh& mesh) {
    std::vector<TransferCoefficients> result;
    for (const Vertex& vertex : mesh.vertices) result.push_back(vertex.coefficients);
    return result;
  }

  // Stricter than comparing numbers: 0.0 and -0.0 count as different, and identical NaN patterns
  // as equal. The size check comes first so that memcmp cannot read past the shorter vector.
  static bool SameBits(const std::vector<TransferCoefficients>& a,
                       const std::vector<TransferCoefficients>& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(TransferCoefficients)) == 0;
  }

  std::unique_ptr<SampleSet> samples_ = std::make_unique<SampleSet>();
  NullSink sink_;
};

TEST_F(ProjectionTest, FastModeIntegratesTheCosineLobeForAnyNormal) {
  const Vec3 normals[] = {{0, 0, 1}, {0, 0, -1},   {1, 0, 0},       {0, -1, 0},
                          {1, 1, 1}, {-2, 1, 0.3}, {0.1, -0.2, -3}, {5, -4, 0.5}};
  auto mesh = std::make_unique<Mesh>();
  // The eight quads lie on top of each other; only their normals differ, and in fast mode only the
  // normal matters.
  for (const Vec3& normal : normals)
    AddQuad(*mesh, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, normal);
  Scene scene = MakeScene({});
  scene.meshes.push_back(std::move(mesh));
  for (std::uint32_t seed : {1u, 2u, 314159u}) {
    ASSERT_TRUE(Project(scene, true, seed));
    for (const Vertex& vertex : scene.meshes[0]->vertices) {
      EXPECT_NEAR(vertex.coefficients[0], kCoefficient0Open, 0.01) << seed;
      // The basis function here is sqrt(3 / (4 pi)) times z. Against the cosine lobe it integrates
      // to that factor times 2 pi / 3 times normal.z, which is sqrt(pi / 3) * normal.z. This holds
      // for a normal of unit length.
      EXPECT_NEAR(vertex.coefficients[2], std::sqrt(std::numbers::pi / 3) * vertex.normal.z, 0.01)
          << seed;
    }
  }
}

TEST_F(ProjectionTest, AMeshNeverShadowsItself) {
  // The unary plus turns both lambdas into plain function pointers of one type; without it the
  // list would have no common element type. The trough is the telling case, since its walls would
  // darken each other if a mesh were tested against itself.
  for (auto make : {+[] { return Trough(); }, +[] { return Cube(); }}) {
    Scene scene = MakeScene({});
    scene.meshes.push_back(make());
    Project(scene, true);
    const auto fast = Coefficients(*scene.meshes[0]);
    Project(scene, false);
    EXPECT_TRUE(SameBits(Coefficients(*scene.meshes[0]), fast));
  }
}

TEST_F(ProjectionTest, OnlyWhatLiesAheadOfTheSurfaceShadowsIt) {
  struct Case {
    const char* name;
    double floorZ;
    bool fast;
    double low;
    double high;
  };
  // A unit square at z = 0 facing up, and a square of side 20 one unit below or above it.
  const Case cases[] = {
      {"below, shadowed", -1, false, kCoefficient0Open - 0.01, kCoefficient0Open + 0.01},
      {"above, shadowed", 1, false, 0.0, 0.05},
      {"below, fast", -1, true, kCoefficient0Open - 0.01, kCoefficient0Open + 0.01},
      {"above, fast", 1, true, kCoefficient0Open - 0.01, kCoefficient0Open + 0.01},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<Mesh>> meshes;
    meshes.push_back(Square(1, 0));
    meshes.push_back(Square(20, c.floorZ));
    Scene scene = MakeScene(std::move(meshes));
    ASSERT_TRUE(Project(scene, c.fast));
    // Only the small square is checked. With the large one above, the nearest edge is at least 9.5
    // units to the side at height 1, so at most about 1 / (1 + 9.5 * 9.5) of the open value
    // remains, roughly 0.01 and well under the limit of 0.05.
    for (const Vertex& vertex : scene.meshes[0]->vertices) {
      EXPECT_GE(vertex.coefficients[0], c.low) << c.name;
      EXPECT_LE(vertex.coefficients[0], c.high) << c.name;
    }
  }
}

// The twin stands in exactly the same place, so each wall now sees the opposite wall of another
// mesh. Both copies are checked because each shadows the other.
TEST_F(ProjectionTest, ATwinOfANonConvexMeshShadowsIt) {
  Scene once = MakeScene({});
  once.meshes.push_back(Trough());
  Project(once, false);

  Scene twice = MakeScene({});
  twice.meshes.push_back(Trough());
  twice.meshes.push_back(Trough());
  Project(twice, false);

  for (const auto& copy : twice.meshes) {
    for (std::size_t v = 0; v < copy->vertices.size(); ++v) {
      EXPECT_LT(copy->vertices[v].coefficients[0],
                once.meshes[0]->vertices[v].coefficients[0] - 0.05)
          << v;
    }
  }
}

// The twin's faces touch the very vertices being lit, so equality bit for bit also demands that
// this contact counts as no shadow.
TEST_F(ProjectionTest, ATwinOfAConvexMeshLeavesItUnshadowed) {
  Scene once = MakeScene({});
  once.meshes.push_back(Cube());
  Project(once, false);

  Scene twice = MakeScene({});
  twice.meshes.push_back(Cube());
  twice.meshes.push_back(Copy(*twice.meshes[0]));
  Project(twice, false);

  for (const auto& copy : twice.meshes) {
    EXPECT_TRUE(SameBits(Coefficients(*copy), Coefficients(*once.meshes[0])));
  }
}

TEST_F(ProjectionTest, AnEmptyMeshIsPassedOverAndBlocksNothing) {
  Scene alone = MakeScene({});
  alone.meshes.push_back(Square(1, 0));
  Project(alone, false);

  Scene withEmpty = MakeScene({});
  withEmpty.meshes.push_back(std::make_unique<Mesh>());
  withEmpty.meshes.push_back(Square(1, 0));
  withEmpty.meshes.push_back(std::make_unique<Mesh>());
  Project(withEmpty, false);

  // The square sits at index 1 between the two empty meshes, so passing over an empty mesh must
  // not shift or end the walk through the scene.
  EXPECT_TRUE(SameBits(Coefficients(*withEmpty.meshes[1]), Coefficients(*alone.meshes[0])));
  EXPECT_EQ(sink_.positions.size(), 12u);  // six reports per projection of one quad
}

TEST_F(ProjectionTest, AnEmptySceneBuildsTheSamplesAndReportsNothing) {
  Scene scene = MakeScene({});
  EXPECT_TRUE(Project(scene, false, 1));
  EXPECT_TRUE(sink_.positions.empty());
  // The first basis function is the same in each direction, so this value does not depend on the
  // seed, and finding it shows that the set was filled although there was no vertex to light.
  EXPECT_EQ((*samples_)[0].basis[0], std::sqrt(1.0 / 12.566370614359172));
}

TEST_F(ProjectionTest, ReportsEveryVertexOfASmallScene) {
  Scene scene = MakeScene({});
  scene.meshes.push_back(Square(1, 0));
  Project(scene, true);
  // Six vertices are fewer than 100, so each one is a step and the bar ends at 6.
  EXPECT_EQ(sink_.positions, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(ProjectionTest, EarlierCoefficientsAreReplacedNotAddedTo) {
  Scene scene = MakeScene({});
  scene.meshes.push_back(Square(1, 0));
  // The large starting value would swamp the result if the projection added to what it found.
  for (Vertex& vertex : scene.meshes[0]->vertices) vertex.coefficients.fill(1e6);
  Project(scene, true, 8);
  const auto first = Coefficients(*scene.meshes[0]);
  Project(scene, true, 8);
  EXPECT_TRUE(SameBits(Coefficients(*scene.meshes[0]), first));
  EXPECT_NEAR(first[0][0], kCoefficient0Open, 0.01);
}

TEST_F(ProjectionTest, SumsBasisTimesCosineOverTheSamplesAboveTheSurface) {
  // A hand-made sample table: one sample straight up, one in the tangent plane, one below;
  // the rest are zero directions, which count as tangent.
  SampleSet& samples = *samples_;
  // Clearing and resizing gives a full table of zero samples, of which only the first four are
  // then filled in.
  samples = SampleSet{};
  samples.Resize(kSampleGrid);
  samples[0].direction = Vec3{0, 0, 1};
  samples[0].basis.fill(1.0);
  samples[1].direction = Vec3{1, 0, 0};
  // This sample and the next carry 1000 so that counting either by mistake would be obvious. Their
  // cosines against the normal (0, 0, 1) are 0 and -0.8, and only a positive cosine contributes.
  samples[1].basis.fill(1000.0);
  samples[2].direction = Vec3{0, 0.6, -0.8};
  samples[2].basis.fill(1000.0);
  samples[3].direction = Vec3{0, 0.6, 0.8};
  for (std::size_t k = 0; k < kCoefficientCount; ++k) samples[3].basis[k] = static_cast<double>(k);

  Scene scene = MakeScene({});
  scene.meshes.push_back(Square(1, 0));
  // Any comparison with NaN is false, so no cosine passes as positive, and the coefficients must
  // come out as 0 rather than NaN.
  Vertex& nanVertex = scene.meshes[0]->vertices[5];
  nanVertex.normal = Vec3{std::numeric_limits<double>::quiet_NaN(), 0, 1};
  // ProjectTransfer would redraw the table from its seed, hence the reference path. With a single
  // mesh there is nothing to cast a shadow, whatever the default of the fast flag.
  ASSERT_TRUE(ProjectTransferReference(scene, samples, sink_, ProjectionOptions{}));

  const Vertex& vertex = scene.meshes[0]->vertices[0];
  for (std::size_t k = 0; k < kCoefficientCount; ++k) {
    // Two samples contribute: 1 * 1.0 from straight up and k * 0.8 from the tilted one. For k = 2
    // that is 2.6 times the sample weight.
    EXPECT_EQ(vertex.coefficients[k], (1.0 + static_cast<double>(k) * 0.8) * kSampleWeight) << k;
    EXPECT_EQ(nanVertex.coefficients[k], 0.0) << k;
  }
}

TEST_F(ProjectionTest, StopsBetweenVerticesWhenAsked) {
  Scene scene = MakeScene({});
  scene.meshes.push_back(Square(1, 0));
  scene.meshes.push_back(Square(1, 1, {0, 0, -1}));
  for (const auto& mesh : scene.meshes) {
    // Marks vertices that have not been reached; a value still at -7 was not written.
    for (Vertex& vertex : mesh->vertices) vertex.coefficients.fill(-7.0);
  }

  std::stop_source source;
  StoppingSink sink(source);
  ProjectionOptions options;
  options.fast = false;
  options.stop = source.get_token();
  JitterGenerator jitter;
  jitter.Seed(3);
  // The reference projection does not draw samples itself, so the set has to be built first.
  BuildSampleSet(*samples_, jitter);
  EXPECT_FALSE(ProjectTransferReference(scene, *samples_, sink, options));
  // The reference path finishes the vertex it is on and goes no further.
  EXPECT_EQ(sink.reports, 1);
  EXPECT_NE(scene.meshes[0]->vertices[0].coefficients[0], -7.0);
  EXPECT_EQ(scene.meshes[0]->vertices[1].coefficients[0], -7.0);

  // Asked before it starts, it touches no vertex.
  EXPECT_FALSE(ProjectTransferReference(scene, *samples_, sink, options));
  EXPECT_EQ(sink.reports, 1);
  EXPECT_EQ(scene.meshes[0]->vertices[1].coefficients[0], -7.0);
}

TEST_F(ProjectionTest, TheSameSeedGivesTheSameBits) {
  // Two troughs in the same place and a floor make shadowing take part, so the comparison covers
  // more than the open integral.
  auto build = [] {
    std::vector<std::unique_ptr<Mesh>> meshes;
    meshes.push_back(Trough());
    meshes.push_back(Cube());
    meshes.push_back(Square(6, -0.5));
    meshes.push_back(Trough());
    return MakeScene(std::move(meshes));
  };
  Scene first = build();
  Scene second = build();
  Project(first, false, 2024);
  Project(second, false, 2024);
  for (std::size_t m = 0; m < first.meshes.size(); ++m) {
    EXPECT_TRUE(SameBits(Coefficients(*first.meshes[m]), Coefficients(*second.meshes[m]))) << m;
  }
  // A different seed has to change the bits, which shows that the equality above is not met by
  // results that ignore the samples.
  Scene third = build();
  Project(third, false, 2025);
  EXPECT_FALSE(SameBits(Coefficients(*first.meshes[0]), Coefficients(*third.meshes[0])));
}

TEST_F(ProjectionTest, TheSeedOfTheOptionsDrawsTheSampleSet) {
  Scene scene = MakeScene({});
  scene.meshes.push_back(Square(1, 0));
  ProjectionOptions options;
  options.seed = 11;
  // This overload takes no sample set and draws its own from the seed. It runs with the default
  // fast flag while Project below passes true; the two can still agree because a lone mesh has
  // nothing to shadow it.
  ASSERT_TRUE(ProjectTransfer(scene, sink_, options));
  const auto ownSet = Coefficients(*scene.meshes[0]);
  Project(scene, true, 11);
  EXPECT_TRUE(SameBits(Coefficients(*scene.meshes[0]), ownSet));
  auto drawn = std::make_unique<SampleSet>();
  BuildSampleSet(*drawn, 11);
  // Compares the raw samples as one block, which relies on their being contiguous and on both sets
  // having the same size.
  EXPECT_EQ(std::memcmp(&(*drawn)[0], &(*samples_)[0],
                        sizeof(Sample) * static_cast<std::size_t>(drawn->size())),
            0);
}

TEST_F(ProjectionTest, OneVertexAloneMatchesTheWholeProjection) {
  std::vector<std::unique_ptr<Mesh>> meshes;
  meshes.push_back(Trough());
  meshes.push_back(Square(4, -0.2));
  meshes.push_back(Trough());
  Scene scene = MakeScene(std::move(meshes));
  for (bool fast : {true, false}) {
    Project(scene, fast, 5);
    for (const auto& mesh : scene.meshes) {
      for (std::size_t v = 0; v < mesh->vertices.size(); ++v) {
        Vertex alone = mesh->vertices[v];
        // Overwrites the copied result, so a call that left the coefficients untouched or added to
        // them would fail the comparison.
        alone.coefficients.fill(3.0);
        // The scene's own mesh object is passed, not a copy: the two troughs have equal contents,
        // and only the other one may shadow this vertex.
        ProjectVertexReference(scene, *mesh, alone, *samples_, fast);
        EXPECT_EQ(std::memcmp(&alone.coefficients, &mesh->vertices[v].coefficients,
                              sizeof(TransferCoefficients)),
                  0)
            << fast << " " << v;
      }
    }
  }
}

}  // namespace
}  // namespace vellordin
