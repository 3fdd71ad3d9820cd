// Texels baked as records: their values against the fast-mode value of their normal, a shadow
// edge that vertex records miss, scale invariance, and the layout's coverage and dilation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/bounce.h"
#include "engine/fast_projection.h"
#include "engine/projection.h"
#include "engine/reference_projection.h"
#include "engine/sample_set.h"
#include "engine/texel_bake.h"
#include "generated_scenes.h"
#include "scene/texel_layout.h"

namespace vellordin {
namespace {

using testing::NullSink;

struct Corner {
  Vec3 p;
  double u, v;
};

// A quad a b c d (counter-clockwise seen from +normal) as the six records a b c, a c d.
void AddQuad(Mesh& mesh, const Corner (&c)[4], const Vec3& normal) {
  for (const int i : {0, 1, 2, 0, 2, 3}) {
    Vertex v;
    v.position = c[i].p;
    v.texCoord[0] = c[i].u;
    v.texCoord[1] = c[i].v;
    v.normal = normal;
    mesh.vertices.push_back(v);
  }
}

// The unit floor quad z = 0 over [0, 1]^2 with UVs equal to x, y.
std::unique_ptr<Mesh> Floor(double scale = 1.0) {
  auto mesh = std::make_unique<Mesh>();
  mesh->sourcePath = "floor.obj";
  AddQuad(*mesh,
          {{{0, 0, 0}, 0, 0}, {{scale, 0, 0}, 1, 0}, {{scale, scale, 0}, 1, 1}, {{0, scale, 0}, 0, 1}},
          {0, 0, 1});
  return mesh;
}

// A strip over the middle of the floor, x in [0.4, 0.6], low above it (above the shadowed
// mode's ray offset, kRayOffset), facing down.
std::unique_ptr<Mesh> Strip(double scale = 1.0) {
  auto mesh = std::make_unique<Mesh>();
  mesh->sourcePath = "strip.obj";
  const double h = 0.05 * scale;
  AddQuad(*mesh,
          {{{0.4 * scale, -0.5 * scale, h}, 0, 0},
           {{0.4 * scale, 1.5 * scale, h}, 0, 1},
           {{0.6 * scale, 1.5 * scale, h}, 1, 1},
           {{0.6 * scale, -0.5 * scale, h}, 1, 0}},
          {0, 0, -1});
  return mesh;
}

enum class Mode { kFast, kShadowed, kSelfShadowed };

ProjectionOptions OptionsFor(Mode mode) {
  ProjectionOptions options;
  options.fast = mode == Mode::kFast;
  options.selfShadow = mode == Mode::kSelfShadowed;
  options.samples = 400;
  options.seed = 7;
  options.threads = 2;
  return options;
}

// Bakes the scene's vertices and its first mesh's texels; returns the first mesh's texture.
TexelTexture BakeTexels(Scene& scene, Mode mode, std::uint32_t size) {
  std::vector<TexelLayout> layouts(scene.meshes.size());
  layouts[0] = LayOutTexels(*scene.meshes[0], size, size);
  ProjectionOptions options = OptionsFor(mode);
  AddTexelMeshes(scene, layouts, options);
  NullSink sink;
  EXPECT_TRUE(ProjectTransfer(scene, sink, options));
  return TakeTexelTextures(scene, layouts, kCoefficientCount)[0];
}

TEST(TexelBake, UnoccludedTexelsEqualTheFastValueOfTheirNormalInEveryMode) {
  Scene one;
  one.meshes.push_back(std::make_unique<Mesh>());
  AddQuad(*one.meshes[0], {{{0, 0, 0}, 0, 0}, {{1, 0, 0}, 1, 0}, {{1, 1, 0}, 1, 1}, {{0, 1, 0}, 0, 1}},
          {0, 0, 1});
  NullSink sink;
  ASSERT_TRUE(ProjectTransfer(one, sink, OptionsFor(Mode::kFast)));
  const TransferCoefficients fast = one.meshes[0]->vertices[0].coefficients;
  for (const Mode mode : {Mode::kFast, Mode::kShadowed, Mode::kSelfShadowed}) {
    Scene scene;
    scene.meshes.push_back(Floor());
    const TexelTexture texture = BakeTexels(scene, mode, 8);
    ASSERT_EQ(scene.meshes.size(), 1u) << "the texel meshes are taken back out";
    for (std::size_t t = 0; t < texture.mask.size(); ++t) {
      ASSERT_EQ(texture.mask[t], 1) << "texel " << t;
      for (int k = 0; k < kCoefficientCount; ++k) {
        ASSERT_EQ(texture.values[t * kCoefficientCount + k], static_cast<float>(fast[k]))
            << "mode " << static_cast<int>(mode) << " texel " << t << " coefficient " << k;
      }
    }
  }
}

TEST(TexelBake, AShadowEdgeAcrossAQuadStepsInTheTexelsWhereItsVerticesShowNothing) {
  for (const Mode mode : {Mode::kShadowed, Mode::kSelfShadowed}) {
    Scene scene;
    scene.meshes.push_back(Floor());
    scene.meshes.push_back(Strip());
    const std::uint32_t size = 20;
    const TexelTexture texture = BakeTexels(scene, mode, size);
    Scene open;
    open.meshes.push_back(Floor());
    NullSink sink;
    ASSERT_TRUE(ProjectTransfer(open, sink, OptionsFor(Mode::kFast)));
    const double unoccluded = open.meshes[0]->vertices[0].coefficients[0];
    // Every corner of the quad sees (nearly) the open sky: a vertex bake has no shadow.
    for (const Vertex& v : scene.meshes[0]->vertices)
      EXPECT_GT(v.coefficients[0], 0.95 * unoccluded) << "mode " << static_cast<int>(mode);
    // Along a row, texels under the strip (centres x in (0.4, 0.6)) are dark, those at the
    // edges of the quad lit.
    const std::uint32_t row = size / 2;
    for (std::uint32_t x = 0; x < size; ++x) {
      const double centre = (x + 0.5) / size;
      const float dc = texture.values[(row * size + x) * kCoefficientCount];
      if (centre > 0.4 && centre < 0.6) {
        EXPECT_LT(dc, 0.5 * unoccluded) << "texel " << x;
      } else if (centre < 0.2 || centre > 0.8) {
        EXPECT_GT(dc, 0.9 * unoccluded) << "texel " << x;
      }
    }
  }
}

// The floor cut into n x n quads whose corners lie on the centres of an n x n texture, minus
// the outer half texel: the per-vertex bake of this copy samples where the texels do.
std::unique_ptr<Mesh> TessellatedFloor(int n) {
  auto mesh = std::make_unique<Mesh>();
  mesh->sourcePath = "fine.obj";
  auto at = [n](int i) { return (i + 0.5) / n; };
  for (int j = 0; j + 1 < n; ++j) {
    for (int i = 0; i + 1 < n; ++i) {
      AddQuad(*mesh,
              {{{at(i), at(j), 0}, at(i), at(j)},
               {{at(i + 1), at(j), 0}, at(i + 1), at(j)},
               {{at(i + 1), at(j + 1), 0}, at(i + 1), at(j + 1)},
               {{at(i), at(j + 1), 0}, at(i), at(j + 1)}},
              {0, 0, 1});
    }
  }
  return mesh;
}

TEST(TexelBake, MatchesAPerVertexBakeOfAFinelyTessellatedCopy) {
  const int n = 12;
  for (const Mode mode : {Mode::kShadowed, Mode::kSelfShadowed}) {
    Scene coarse;
    coarse.meshes.push_back(Floor());
    coarse.meshes.push_back(Strip());
    const TexelTexture texture = BakeTexels(coarse, mode, n);
    Scene fine;
    fine.meshes.push_back(TessellatedFloor(n));
    fine.meshes.push_back(Strip());
    NullSink sink;
    ASSERT_TRUE(ProjectTransfer(fine, sink, OptionsFor(mode)));
    for (const Vertex& v : fine.meshes[0]->vertices) {
      const auto x = static_cast<std::uint32_t>(v.position.x * n);
      const auto y = static_cast<std::uint32_t>((1.0 - v.position.y) * n);
      const float* texel = &texture.values[(y * n + x) * kCoefficientCount];
      // The same point and normal: the same samples; only the rays' start (the local size of a
      // grid vertex against a texel's) differs, by a fraction of the sampling error.
      for (int k = 0; k < kCoefficientCount; ++k)
        ASSERT_NEAR(texel[k], v.coefficients[k], 0.01)
            << "mode " << static_cast<int>(mode) << " texel " << x << ", " << y << " k " << k;
    }
  }
}

// A floor of two unit-by-half quads meeting along x = 0.5, each its own chart of a 32 x 32
// texture at 16 texels a unit, mirrored so that the seam is the first (left) column of both:
// column 2 of the left chart and column 16 of the right one, texel centres on rows 1 to 17.
// Both seam columns lie on texel centres, so texel (2, r) and texel (16, r) sit at the same 3D
// point (0.5, y_r, 0) with the same normal; only the triangle each belongs to differs (and with
// it, with self-shadowing, the direction its rays start moved in).
constexpr std::uint32_t kSeamSize = 32;
constexpr std::uint32_t kSeamColumns[2] = {2, 16};

std::unique_ptr<Mesh> SeamedFloor() {
  auto mesh = std::make_unique<Mesh>();
  mesh->sourcePath = "seamed.obj";
  const auto u = [](double column) { return column / kSeamSize; };
  const auto v = [](double y) { return 1.0 - (1.5 + (1.0 - y) * 16.0) / kSeamSize; };
  const double l = u(kSeamColumns[0] + 0.5);   // the left chart's seam; x = 0 lies 8 texels right
  const double r = u(kSeamColumns[1] + 0.5);   // the right chart's seam; x = 1 lies 8 texels right
  AddQuad(*mesh,
          {{{0, 0, 0}, l + 0.25, v(0)},
           {{0.5, 0, 0}, l, v(0)},
           {{0.5, 1, 0}, l, v(1)},
           {{0, 1, 0}, l + 0.25, v(1)}},
          {0, 0, 1});
  AddQuad(*mesh,
          {{{0.5, 0, 0}, r, v(0)},
           {{1, 0, 0}, r + 0.25, v(0)},
           {{1, 1, 0}, r + 0.25, v(1)},
           {{0.5, 1, 0}, r, v(1)}},
          {0, 0, 1});
  return mesh;
}

// A square lid low over the middle of the seam, facing down: the seam runs from open sky into
// its shadow and out again, so the values along it vary.
std::unique_ptr<Mesh> Lid() {
  auto mesh = std::make_unique<Mesh>();
  mesh->sourcePath = "lid.obj";
  AddQuad(*mesh,
          {{{0.35, 0.35, 0.1}, 0, 0},
           {{0.35, 0.65, 0.1}, 0, 1},
           {{0.65, 0.65, 0.1}, 1, 1},
           {{0.65, 0.35, 0.1}, 1, 0}},
          {0, 0, -1});
  return mesh;
}

TEST(TexelBake, TheTwoSidesOfAUvSeamAgreeWithinTheSamplingError) {
  // Both sides draw the same N = 400 directions from the same point: they differ only where a
  // ray's start moves it past an occluder's edge. Each such ray changes a coefficient by its
  // weight, 4 pi / N times |Y_lm| times the cosine (below 0.75 for the first four bands), about
  // 0.024; the bound allows two such rays, against a coefficient 0 that changes by more than
  // ten along the seam.
  const int samples = 400;
  const double ray = 4.0 * std::numbers::pi / samples * 0.75;
  for (const Mode mode : {Mode::kShadowed, Mode::kSelfShadowed}) {
    SCOPED_TRACE(mode == Mode::kShadowed ? "shadowed" : "self-shadowed");
    Scene scene;
    scene.meshes.push_back(SeamedFloor());
    scene.meshes.push_back(Lid());
    ProjectionOptions options = OptionsFor(mode);
    ASSERT_EQ(options.samples, samples);
    const TexelTexture texture = BakeTexels(scene, mode, kSeamSize);
    int compared = 0;
    float lowest = 1e9f;
    float highest = -1e9f;
    for (std::uint32_t row = 1; row <= 17; ++row) {
      const std::uint32_t left = row * kSeamSize + kSeamColumns[0];
      const std::uint32_t right = row * kSeamSize + kSeamColumns[1];
      if (texture.mask[left] != 1 || texture.mask[right] != 1) continue;
      ++compared;
      for (int k = 0; k < kCoefficientCount; ++k) {
        ASSERT_NEAR(texture.values[left * kCoefficientCount + k],
                    texture.values[right * kCoefficientCount + k], 2.0 * ray)
            << "row " << row << " coefficient " << k;
      }
      lowest = std::min(lowest, texture.values[left * kCoefficientCount]);
      highest = std::max(highest, texture.values[left * kCoefficientCount]);
    }
    EXPECT_GE(compared, 15) << "the seam's texel centres are baked on both sides";
    EXPECT_GT(highest - lowest, 10.0 * ray) << "the lid's shadow crosses the seam";
  }
}

TEST(TexelBake, BouncesReachTheTexelsInThreeChannelsWithAColouredAlbedo) {
  Scene scene;
  scene.meshes.push_back(Floor());
  scene.meshes.push_back(Strip());
  std::vector<TexelLayout> layouts(2);
  layouts[0] = LayOutTexels(*scene.meshes[0], 10, 10);
  ProjectionOptions options = OptionsFor(Mode::kShadowed);
  options.bounces = 1;
  options.albedo = {BounceAlbedo(Rgb{0.9, 0.5, 0.1}), BounceAlbedo(Rgb{0.9, 0.5, 0.1})};
  AddTexelMeshes(scene, layouts, options);
  NullSink sink;
  ASSERT_TRUE(ProjectTransfer(scene, sink, options));
  const TexelTexture texture = TakeTexelTextures(scene, layouts, kCoefficientCount)[0];
  ASSERT_EQ(texture.channels, 3);
  // Under the strip, light bounced off the floor beside it and back off the strip's underside
  // arrives: red (0.9 twice) above blue (0.1 twice).
  const std::size_t texel = 5 * 10 + 4;  // centre x 0.45, under the strip
  const float* value = &texture.values[texel * 3 * kCoefficientCount];
  EXPECT_GT(value[0], value[2 * kCoefficientCount]);
}

TEST(TexelBake, TexturesAreTheSameBitsAtOneTwoAndSevenThreads) {
  std::vector<float> first;
  for (const unsigned threads : {1u, 2u, 7u}) {
    Scene scene;
    scene.meshes.push_back(Floor());
    scene.meshes.push_back(Strip());
    std::vector<TexelLayout> layouts(2);
    layouts[0] = LayOutTexels(*scene.meshes[0], 16, 16);
    layouts[1] = LayOutTexels(*scene.meshes[1], 8, 8);
    ProjectionOptions options = OptionsFor(Mode::kSelfShadowed);
    options.threads = threads;
    options.bounces = 2;
    AddTexelMeshes(scene, layouts, options);
    NullSink sink;
    ASSERT_TRUE(ProjectTransfer(scene, sink, options));
    const std::vector<TexelTexture> textures = TakeTexelTextures(scene, layouts, kCoefficientCount);
    std::vector<float> all = textures[0].values;
    all.insert(all.end(), textures[1].values.begin(), textures[1].values.end());
    if (first.empty()) first = all;
    ASSERT_EQ(all.size(), first.size());
    EXPECT_EQ(std::memcmp(all.data(), first.data(), all.size() * sizeof(float)), 0)
        << threads << " threads";
  }
}

// Every record of the scene (vertices and texel points) and, after a coloured bake, its
// channels, as bytes.
std::vector<unsigned char> RecordBytes(const Scene& scene) {
  std::vector<unsigned char> bytes;
  const auto append = [&](const void* data, std::size_t size) {
    const auto* from = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), from, from + size);
  };
  for (const auto& mesh : scene.meshes) {
    for (const Vertex& v : mesh->vertices) append(v.coefficients.data(), sizeof(v.coefficients));
    append(mesh->channels.data(), mesh->channels.size() * sizeof(TransferCoefficients));
  }
  return bytes;
}

// The floor and the strip over it, both baked per texel; the engine at 1, 2 and 7 threads gives
// the serial reference's bits, with the occluders' shadows and two bounces, grey and coloured.
TEST(TexelBake, TheEngineGivesTheReferenceBitsAtOneTwoAndSevenThreads) {
  JitterGenerator jitter;
  jitter.Seed(7);
  SampleSet samples;
  BuildSampleSet(samples, jitter, 12);
  // Which meshes are baked per texel: both, or one of them with the other per vertex (its
  // bounce light then read from the vertex records).
  struct Kind {
    const char* name;
    bool floor, strip;
  };
  const auto make = [](const Kind& kind, std::vector<TexelLayout>& layouts,
                       ProjectionOptions& options) {
    Scene scene;
    scene.meshes.push_back(Floor());
    scene.meshes.push_back(Strip());
    layouts.assign(2, TexelLayout{});
    if (kind.floor) layouts[0] = LayOutTexels(*scene.meshes[0], 16, 16);
    if (kind.strip) layouts[1] = LayOutTexels(*scene.meshes[1], 8, 8);
    AddTexelMeshes(scene, layouts, options);
    return scene;
  };
  for (const Kind& kind : {Kind{"both per texel", true, true}, Kind{"floor per texel", true, false},
                           Kind{"strip per texel", false, true}})
    for (const Mode mode : {Mode::kShadowed, Mode::kSelfShadowed})
      for (const bool coloured : {false, true}) {
        SCOPED_TRACE(kind.name);
        SCOPED_TRACE(mode == Mode::kShadowed ? "shadowed" : "self-shadowed");
        SCOPED_TRACE(coloured ? "coloured" : "grey");
        ProjectionOptions options = OptionsFor(mode);
        options.bounces = 2;
        if (coloured) options.albedo = {BounceAlbedo(Rgb{0.9, 0.5, 0.1}), BounceAlbedo(0.7)};
        std::vector<TexelLayout> layouts;
        ProjectionOptions referenceOptions = options;
        Scene reference = make(kind, layouts, referenceOptions);
        NullSink sink;
        ASSERT_TRUE(ProjectTransferReference(reference, samples, sink, referenceOptions));
        const std::vector<unsigned char> expected = RecordBytes(reference);
        const std::vector<TexelTexture> textures =
            TakeTexelTextures(reference, layouts, kCoefficientCount);
        ASSERT_EQ(textures[kind.floor ? 0 : 1].channels, coloured ? 3 : 1);
        for (const unsigned threads : {1u, 2u, 7u}) {
          ProjectionOptions parallel = options;
          parallel.threads = threads;
          Scene scene = make(kind, layouts, parallel);
          ASSERT_TRUE(ProjectTransferFast(scene, samples, sink, parallel));
          EXPECT_TRUE(RecordBytes(scene) == expected) << threads << " threads";
        }
      }
}

// A bounce ray that hits a mesh baked per texel reads the previous pass from its texture at
// the hit's UV, bilinearly: a unit quad facing down with UVs equal to x, y, a 2 x 2 texture
// whose texel i holds 10 i + k in coefficient k, and vertex records holding 1000 (never read).
// The hit at weights (w1, w2) of triangle a b c lies at uv (w1 + w2, w2).
TEST(TexelBake, ABounceReadsTheHitMeshsTextureBilinearlyAtTheHitsUv) {
  Scene scene;
  auto quad = std::make_unique<Mesh>();
  AddQuad(*quad, {{{0, 0, 1}, 0, 0}, {{1, 0, 1}, 1, 0}, {{1, 1, 1}, 1, 1}, {{0, 1, 1}, 0, 1}},
          {0, 0, -1});
  scene.meshes.push_back(std::move(quad));
  std::vector<TexelLayout> layouts(1);
  layouts[0] = LayOutTexels(*scene.meshes[0], 2, 2);
  ASSERT_EQ(layouts[0].points.size(), 4u);
  ProjectionOptions options = OptionsFor(Mode::kShadowed);
  AddTexelMeshes(scene, layouts, options);
  PassValues previous(2);
  previous[0].resize(6);
  for (TransferCoefficients& record : previous[0]) record.fill(1000.0);
  previous[1].resize(6);
  for (std::size_t r = 0; r < 6; ++r) {
    const std::uint32_t texel = layouts[0].points[std::min<std::size_t>(r, 3)].texel;
    for (int k = 0; k < kCoefficientCount; ++k) previous[1][r][k] = 10.0 * texel + k;
  }
  const std::vector<PassTexture> textures = PassTextures(scene, options, previous);
  const BounceReflectance reflectance = Reflectances(options, scene.meshes.size());
  // Texel centres at u 0.25, 0.75 and v 0.75 (row 0), 0.25 (row 1); past u 0.75 the lookup
  // wraps to column 0.
  struct Case {
    double w1, w2;  // uv (w1 + w2, w2)
    double light;   // the lookup's coefficient 0, by hand
  } const cases[] = {
      // uv (0.6, 0.3): a = 0.7, b = 0.9: 0.1 (0.3 * 0 + 0.7 * 10) + 0.9 (0.3 * 20 + 0.7 * 30).
      {0.3, 0.3, 25.0},
      // uv (0.95, 0.3): columns 1 and 0, a = 0.4: 0.1 (0.6 * 10) + 0.9 (0.6 * 30 + 0.4 * 20).
      {0.65, 0.3, 24.0},
      // uv (0.75, 0.25): the centre of texel 3.
      {0.5, 0.25, 30.0},
  };
  for (const Case& c : cases) {
    MeshHit hit;
    hit.mesh = 0;
    hit.triangle = 0;
    hit.beta = c.w1;
    hit.gamma = c.w2;
    double sums[kMaxChannels * kCoefficientCount] = {};
    AddBounceTerm(scene, previous, reflectance, {0, 0, 1}, 1.0, hit, sums, &textures);
    for (int k = 0; k < kCoefficientCount; ++k)
      EXPECT_NEAR(sums[k], 0.5 * kInversePi * (c.light + k), 1e-12) << c.w1 << " " << k;
  }
}

// Shadowed mode starts its rays kRayOffset scene units above the surface, for vertices as for
// texels; self-shadowing follows the local size.
TEST(TexelBake, ScalingTheSceneByAPowerOfTwoChangesNoBitOfTheTextures) {
  for (const Mode mode : {Mode::kFast, Mode::kSelfShadowed}) {
    std::vector<float> values[2];
    for (int i = 0; i < 2; ++i) {
      const double scale = i == 0 ? 1.0 : 1024.0;
      Scene scene;
      scene.meshes.push_back(Floor(scale));
      scene.meshes.push_back(Strip(scale));
      values[i] = BakeTexels(scene, mode, 16).values;
    }
    ASSERT_EQ(values[0].size(), values[1].size());
    EXPECT_EQ(std::memcmp(values[0].data(), values[1].data(), values[0].size() * sizeof(float)), 0)
        << "mode " << static_cast<int>(mode);
  }
}

}  // namespace
}  // namespace vellordin
