// Coloured bounce light: each channel of a coloured bake is the grey bake of that channel's
// albedo, bit for bit, a red wall tints the white floor beside it, and a textured ceiling
// lights the floor under each half in that half's colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/fast_projection.h"
#include "engine/reference_projection.h"
#include "engine/sample_set.h"
#include "generated_scenes.h"
#include "scene/material_albedo.h"
#include "scene/texture.h"

namespace vellordin {
namespace {

using testing::AddQuad;
using testing::MakeFloor;
using testing::MakeKnot;
using testing::MakeSphere;
using testing::NullSink;
using testing::SceneOf;

SampleSet Samples(std::uint32_t seed, int grid) {
  SampleSet samples;
  BuildSampleSet(samples, seed, grid);
  return samples;
}

ProjectionOptions Options(bool selfShadow, int bounces, std::vector<BounceAlbedo> albedo) {
  ProjectionOptions options;
  options.fast = false;
  options.selfShadow = selfShadow;
  options.bounces = bounces;
  options.albedo = std::move(albedo);
  return options;
}

// A colour that changes across each triangle and from triangle to triangle; with `only` set,
// that channel's value in all three (a grey surface).
class Patchwork : public SurfaceAlbedo {
 public:
  explicit Patchwork(int only = -1) : only_(only) {}
  Rgb At(std::uint32_t triangle, double beta, double gamma) const override {
    const Rgb colour{0.2 + 0.6 * beta, 0.9 - 0.5 * gamma, 0.1 + 0.1 * (triangle % 7)};
    if (only_ < 0) return colour;
    return {colour[only_], colour[only_], colour[only_]};
  }
  bool Grey() const override { return only_ >= 0; }

 private:
  int only_;
};

// White everywhere, but not saying so: the bake carries three channels.
class UnmarkedWhite : public SurfaceAlbedo {
 public:
  Rgb At(std::uint32_t, double, double) const override { return {1.0, 1.0, 1.0}; }
  bool Grey() const override { return false; }
};

std::unique_ptr<Scene> KnotFloorBall() {
  return SceneOf({MakeKnot({0, 0, 0.9}, 1.0, 8, 3), MakeFloor(0.0, 2.0, 3),
                  MakeSphere({0.5, 0.5, 2.2}, 0.4, 3, 6)});
}

// Channel c of every record of `coloured` holds the bits of `grey`'s coefficients.
void ExpectChannel(const Scene& coloured, int c, const Scene& grey) {
  for (std::size_t m = 0; m < grey.meshes.size(); ++m) {
    const Mesh& g = *grey.meshes[m];
    const Mesh& k = *coloured.meshes[m];
    ASSERT_TRUE(g.channels.empty());
    ASSERT_EQ(k.channels.size(), 3 * g.vertices.size());
    for (std::size_t v = 0; v < g.vertices.size(); ++v) {
      ASSERT_EQ(std::memcmp(k.channels[3 * v + c].data(), g.vertices[v].coefficients.data(),
                            sizeof(TransferCoefficients)),
                0)
          << "mesh " << m << ", record " << v << ", channel " << c;
    }
  }
}

// Channel c of a bake with albedo (a0, a1, a2) is the grey bake with albedo a_c, for constant
// colours and for surfaces asked at each hit, in the reference and in the engine.
TEST(ColourBounceTest, EachChannelIsTheGreyBakeOfItsAlbedo) {
  const SampleSet samples = Samples(21, 12);
  NullSink sink;
  const Rgb wall{0.9, 0.3, 0.05};
  const Rgb ball{0.2, 0.8, 0.6};
  for (const bool selfShadow : {false, true}) {
    SCOPED_TRACE(selfShadow ? "self-shadowed" : "shadowed");
    const ProjectionOptions coloured =
        Options(selfShadow, 2, {wall, std::make_shared<Patchwork>(), ball});
    auto reference = KnotFloorBall();
    ASSERT_TRUE(ProjectTransferReference(*reference, samples, sink, coloured));
    auto engine = KnotFloorBall();
    ProjectionOptions parallel = coloured;
    parallel.threads = 2;
    ASSERT_TRUE(ProjectTransferFast(*engine, samples, sink, parallel));
    for (int c = 0; c < 3; ++c) {
      auto grey = KnotFloorBall();
      ASSERT_TRUE(ProjectTransferReference(
          *grey, samples, sink,
          Options(selfShadow, 2, {wall[c], std::make_shared<Patchwork>(c), ball[c]})));
      ExpectChannel(*reference, c, *grey);
      ExpectChannel(*engine, c, *grey);
    }
  }
}

// White (1, 1, 1) in three channels is three copies of the grey bake with albedo 1; the
// records' own coefficients keep the direct pass, which the channels share.
TEST(ColourBounceTest, WhiteGivesThreeCopiesOfTheGreyBake) {
  const SampleSet samples = Samples(22, 12);
  NullSink sink;
  auto white = std::make_shared<UnmarkedWhite>();
  auto coloured = KnotFloorBall();
  ASSERT_TRUE(
      ProjectTransferFast(*coloured, samples, sink, Options(false, 2, {white, white, white})));
  auto grey = KnotFloorBall();
  ASSERT_TRUE(ProjectTransferFast(*grey, samples, sink, Options(false, 2, {1.0, 1.0, 1.0})));
  auto direct = KnotFloorBall();
  ASSERT_TRUE(ProjectTransferFast(*direct, samples, sink, Options(false, 0, {})));
  for (int c = 0; c < 3; ++c) ExpectChannel(*coloured, c, *grey);
  for (std::size_t m = 0; m < direct->meshes.size(); ++m) {
    for (std::size_t v = 0; v < direct->meshes[m]->vertices.size(); ++v)
      EXPECT_EQ(coloured->meshes[m]->vertices[v].coefficients,
                direct->meshes[m]->vertices[v].coefficients);
  }
}

// A white floor beside a red wall: the floor's bounce light is redder than it is green or blue
// near the wall, and less so with distance from it. Green and blue, reflected alike, agree bit
// for bit.
TEST(ColourBounceTest, ARedWallTintsTheFloorBesideIt) {
  const SampleSet samples = Samples(23, 30);
  NullSink sink;
  Mesh wall;
  AddQuad(wall, {{-2.05, -2.0, 0.0}, {-2.05, 2.0, 0.0}, {-2.05, 2.0, 2.0}, {-2.05, -2.0, 2.0}},
          {1, 0, 0});
  auto scene = SceneOf({MakeFloor(0.0, 2.0, 8), std::move(wall)});
  ASSERT_TRUE(ProjectTransferFast(*scene, samples, sink,
                                  Options(false, 1, {Rgb{1, 1, 1}, Rgb{0.9, 0.1, 0.1}})));
  const Mesh& floor = *scene->meshes[0];
  // The mean excess of red over green in coefficient 0, in four strips across the floor by
  // distance from the wall.
  double excess[4] = {};
  int counts[4] = {};
  for (std::size_t v = 0; v < floor.vertices.size(); ++v) {
    const TransferCoefficients& red = floor.channels[3 * v];
    const TransferCoefficients& green = floor.channels[3 * v + 1];
    const TransferCoefficients& blue = floor.channels[3 * v + 2];
    EXPECT_EQ(green, blue);
    const double x = floor.vertices[v].position.x;
    const int strip = std::min(3, static_cast<int>((x + 2.0) / 1.0));
    if (strip == 0) {
      EXPECT_GT(red[0], green[0]) << "x " << x;
    }
    excess[strip] += red[0] - green[0];
    ++counts[strip];
  }
  for (int s = 0; s < 4; ++s) excess[s] /= counts[s];
  EXPECT_GT(excess[0], 0.0);
  for (int s = 1; s < 4; ++s) EXPECT_LT(excess[s], excess[s - 1]) << "strip " << s;
}

// A ceiling over a white floor, textured red on its left half and blue on its right (a 2 x 1
// texture: pure red where s < 1/4, pure blue where s > 3/4, blended between). Each floor record
// sees mostly the ceiling straight above it, so under the red end the bounce light is red
// rather than blue and under the blue end the other way round; nothing in either texel is
// green, so green bounce light is the direct light alone.
TEST(ColourBounceTest, ATexturedCeilingLightsTheFloorUnderEachHalfInItsColour) {
  const SampleSet samples = Samples(29, 30);
  NullSink sink;
  Mesh ceiling;
  AddQuad(ceiling, {{-2.0, -2.0, 0.5}, {-2.0, 2.0, 0.5}, {2.0, 2.0, 0.5}, {2.0, -2.0, 0.5}},
          {0, 0, -1});
  std::vector<TextureCoord> texCoords;
  for (const Vertex& v : ceiling.vertices)
    texCoords.push_back({static_cast<float>((v.position.x + 2.0) / 4.0), 0.5f});
  SurfaceMaterial material;
  material.texture =
      std::make_shared<Texture>(2, 1, std::vector<std::uint8_t>{255, 0, 0, 0, 0, 255});
  material.wrapS = material.wrapT = TextureWrap::kClampToEdge;
  auto albedo = std::make_shared<MaterialAlbedo>(std::vector<SurfaceMaterial>{material},
                                                 std::vector<std::uint32_t>{}, texCoords,
                                                 std::vector<VertexColour>{});
  ASSERT_FALSE(albedo->Grey());
  EXPECT_EQ(albedo->At(0, 0.0, 0.0), (Rgb{1.0, 0.0, 0.0}));  // the corner at x = -2
  auto scene = SceneOf({MakeFloor(0.0, 2.0, 8), std::move(ceiling)});
  ASSERT_TRUE(ProjectTransferFast(*scene, samples, sink, Options(false, 1, {1.0, albedo})));
  const Mesh& floor = *scene->meshes[0];
  int redEnd = 0;
  int blueEnd = 0;
  for (std::size_t v = 0; v < floor.vertices.size(); ++v) {
    const TransferCoefficients& red = floor.channels[3 * v];
    const TransferCoefficients& green = floor.channels[3 * v + 1];
    const TransferCoefficients& blue = floor.channels[3 * v + 2];
    EXPECT_EQ(green, floor.vertices[v].coefficients) << "record " << v;
    const double x = floor.vertices[v].position.x;
    if (x < -1.0) {
      EXPECT_GT(red[0], blue[0]) << "x " << x;
      ++redEnd;
    } else if (x > 1.0) {
      EXPECT_GT(blue[0], red[0]) << "x " << x;
      ++blueEnd;
    }
  }
  EXPECT_GT(redEnd, 0);
  EXPECT_GT(blueEnd, 0);
}

}  // namespace
}  // namespace vellordin
