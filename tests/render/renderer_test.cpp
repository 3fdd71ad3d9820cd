#include "render/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/projection.h"
#include "generated_scenes.h"
#include "render/narrowing.h"
#include "render/tone_curve.h"

namespace vellordin {
namespace {

constexpr double kPi = std::numbers::pi;

class NullSink final : public ProgressSink {
 public:
  void SetProgressPosition(int) override {}
  void SetEtaText(const std::string&) override {}
};

// Fills the scene's coefficients as a seeded bake would, in fast or shadowed mode.
void Bake(Scene& scene, bool fast) {
  NullSink sink;
  ProjectionOptions options;
  options.fast = fast;
  options.seed = 1;
  ASSERT_TRUE(ProjectTransfer(scene, sink, options));
}

std::unique_ptr<Scene> SphereScene() {
  auto scene = std::make_unique<Scene>();
  scene->meshes.push_back(std::make_unique<Mesh>(testing::MakeSphere({0, 0, 0}, 1.0, 16, 32)));
  return scene;
}

// A floor with a sphere floating above its middle.
std::unique_ptr<Scene> SphereOverFloor() {
  auto scene = std::make_unique<Scene>();
  scene->meshes.push_back(std::make_unique<Mesh>(testing::MakeFloor(0.0, 2.0, 16)));
  scene->meshes.push_back(std::make_unique<Mesh>(testing::MakeSphere({0, 0, 1.0}, 0.5, 12, 24)));
  return scene;
}

std::uint8_t Pixel(const Image& image, int column, int row, int channel) {
  return image.rgb[(static_cast<std::size_t>(row) * image.width + column) * 3 + channel];
}

// The pixel a scene point lands on.
std::pair<int, int> PixelOf(const Vec3& p, const PreviewScene& scene, const RenderSettings& s) {
  const View view = MakeView(scene.bounds(), s.camera, s.width, s.height);
  const Vec3 d{p.x - view.eye.x, p.y - view.eye.y, p.z - view.eye.z};
  const double w = d.x * view.forward.x + d.y * view.forward.y + d.z * view.forward.z;
  const double x = d.x * view.right.x + d.y * view.right.y + d.z * view.right.z;
  const double y = d.x * view.up.x + d.y * view.up.y + d.z * view.up.z;
  return {static_cast<int>(view.centerX + view.focal * x / w),
          static_cast<int>(view.centerY - view.focal * y / w)};
}

// An open surface under radiance 1 from everywhere receives irradiance pi, so every point of
// the sphere has radiance albedo: one flat value, round(255 sRGB(filmic(0.6 albedo))).
TEST(RendererTest, UnshadowedSphereUnderTheUniformSkyIsOneFlatValue) {
  auto scene = SphereScene();
  Bake(*scene, true);
  const PreviewScene preview(*scene);
  RenderSettings settings;
  settings.width = 160;
  settings.height = 120;
  settings.background = false;
  settings.albedo = 0.7;
  const Image image = RenderPreview(preview, UniformLight(), settings);
  const int expected = ToneMapReference(0.7, 0.0);
  ASSERT_NE(expected, kPlainBackground);
  std::map<int, int> counts;
  for (int row = 0; row < image.height; ++row) {
    for (int column = 0; column < image.width; ++column) {
      const int value = Pixel(image, column, row, 0);
      if (value == kPlainBackground) continue;
      EXPECT_NEAR(value, expected, 1) << column << "," << row;
      EXPECT_EQ(Pixel(image, column, row, 1), value);
      EXPECT_EQ(Pixel(image, column, row, 2), value);
      ++counts[value];
    }
  }
  // The framed sphere fills a good part of the picture, nearly all of it at the exact value.
  int covered = 0;
  for (const auto& [value, count] : counts) covered += count;
  EXPECT_GT(covered, 160 * 120 / 8);
  EXPECT_GT(counts[expected], covered * 9 / 10);
}

TEST(RendererTest, AWholeTurnOfTheLightGivesTheSamePicture) {
  auto scene = SphereOverFloor();
  Bake(*scene, true);
  const PreviewScene preview(*scene);
  RenderSettings settings;
  settings.width = 96;
  settings.height = 64;
  const EnvironmentLight light = *LightPresetNamed("campus-sunset");
  const EnvironmentLight turned = RotateLight(light, {0, 0, 1}, 2 * kPi);
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < kCoefficientCount; ++k) {
      EXPECT_NEAR(turned.channels[c][k], light.channels[c][k], 1e-12);
    }
  }
  EXPECT_EQ(RenderPreview(preview, turned, settings).rgb,
            RenderPreview(preview, light, settings).rgb);
}

// Bands of rows are shared out over the threads, and each draws its triangles in scene order.
TEST(RendererTest, PictureIsTheSameForEveryThreadCount) {
  auto scene = SphereOverFloor();
  Bake(*scene, true);
  const PreviewScene preview(*scene);
  RenderSettings settings;
  settings.width = 200;
  settings.height = 150;
  settings.threads = 1;
  Renderer renderer;
  const Image one = renderer.Render(preview, *LightPresetNamed("sun"), settings);
  for (const unsigned threads : {2u, 3u, 8u}) {
    settings.threads = threads;
    EXPECT_EQ(renderer.Render(preview, *LightPresetNamed("sun"), settings).rgb, one.rgb)
        << threads << " threads";
  }
}

TEST(RendererTest, FloorBeneathAnObjectIsDarkerWithShadowedTransfer) {
  auto fast = SphereOverFloor();
  auto shadowed = SphereOverFloor();
  Bake(*fast, true);
  Bake(*shadowed, false);
  EnvironmentLight sunAbove;
  AddSun(sunAbove, {0, 0, 1}, {3, 3, 3});
  RenderSettings settings;
  settings.width = 240;
  settings.height = 180;
  settings.camera.azimuthDegrees = 0;
  settings.camera.elevationDegrees = 30;
  const PreviewScene fastPreview(*fast);
  const PreviewScene shadowedPreview(*shadowed);
  const Image lit = RenderPreview(fastPreview, sunAbove, settings);
  const Image shaded = RenderPreview(shadowedPreview, sunAbove, settings);
  // Right beneath the sphere, and at a corner of the floor far from it.
  const auto [belowX, belowY] = PixelOf({0, 0, 0}, fastPreview, settings);
  const auto [farX, farY] = PixelOf({1.8, 1.8, 0}, fastPreview, settings);
  EXPECT_LT(Pixel(shaded, belowX, belowY, 1) + 20, Pixel(lit, belowX, belowY, 1));
  EXPECT_NEAR(Pixel(shaded, farX, farY, 1), Pixel(lit, farX, farY, 1), 3);
}

// A coloured bake whose red, green and blue transfer are three grey bakes' (fast, shadowed,
// and shadowed at half strength) draws, in channel c, exactly grey bake c's picture in channel
// c: each channel of the light meets its own channel of the transfer and nothing else.
TEST(RendererTest, AColouredBakeRelightsEachChannelWithItsOwnTransfer) {
  std::unique_ptr<Scene> greys[3] = {SphereOverFloor(), SphereOverFloor(), SphereOverFloor()};
  Bake(*greys[0], true);
  Bake(*greys[1], false);
  Bake(*greys[2], false);
  for (const auto& mesh : greys[2]->meshes) {
    for (Vertex& vertex : mesh->vertices) {
      for (double& value : vertex.coefficients) value *= 0.5;
    }
  }
  auto coloured = SphereOverFloor();
  for (std::size_t m = 0; m < coloured->meshes.size(); ++m) {
    Mesh& mesh = *coloured->meshes[m];
    for (std::size_t r = 0; r < mesh.vertices.size(); ++r) {
      for (const auto& grey : greys) mesh.channels.push_back(grey->meshes[m]->vertices[r].coefficients);
    }
  }
  EnvironmentLight light = UniformLight();
  AddSun(light, {0.3, 0.2, 1}, {3, 2, 1});  // every channel different
  RenderSettings settings;
  settings.width = 160;
  settings.height = 120;
  settings.camera.elevationDegrees = 30;
  const PreviewScene colouredPreview(*coloured);
  ASSERT_NE(colouredPreview.channelTransfer(), nullptr);
  const Image picture = RenderPreview(colouredPreview, light, settings);
  std::vector<float> radiance(3 * colouredPreview.recordCount());
  RelightRecords(colouredPreview, light, 0.8, 0, colouredPreview.recordCount(), radiance.data());
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(::testing::Message() << "channel " << c);
    const PreviewScene grey(*greys[c]);
    EXPECT_EQ(grey.channelTransfer(), nullptr);
    const Image greyPicture = RenderPreview(grey, light, settings);
    int differing = 0;
    for (std::size_t p = c; p < picture.rgb.size(); p += 3) {
      differing += picture.rgb[p] != greyPicture.rgb[p];
    }
    EXPECT_EQ(differing, 0);
    std::vector<float> greyRadiance(3 * grey.recordCount());
    RelightRecords(grey, light, 0.8, 0, grey.recordCount(), greyRadiance.data());
    for (std::size_t r = 0; r < grey.recordCount(); ++r) {
      ASSERT_EQ(radiance[3 * r + c], greyRadiance[3 * r + c]) << "record " << r;
    }
  }
  // The channels differ, so the test could tell them apart.
  const Image red = RenderPreview(PreviewScene(*greys[0]), light, settings);
  EXPECT_NE(red.rgb, picture.rgb);
}

// A flat quad from (-1, -1) to (1, 1) at z = 0 whose texture coordinates run over [0, 1]
// (u = (x + 1) / 2, v = (y + 1) / 2), every record holding `transfer`.
std::unique_ptr<Scene> TexturedQuad(const TransferCoefficients& transfer) {
  auto mesh = std::make_unique<Mesh>();
  const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const int c : {0, 1, 2, 0, 2, 3}) {
    Vertex vertex;
    vertex.position = {corners[c][0], corners[c][1], 0.0};
    vertex.normal = {0, 0, 1};
    vertex.texCoord[0] = (corners[c][0] + 1) / 2;
    vertex.texCoord[1] = (corners[c][1] + 1) / 2;
    vertex.coefficients = transfer;
    mesh->vertices.push_back(vertex);
  }
  auto scene = std::make_unique<Scene>();
  scene->meshes.push_back(std::move(mesh));
  return scene;
}

// A 16 x 16 texture of the transfer times shade(u, v) at each texel's centre.
TexelTransfer ShadedTexture(const TransferCoefficients& transfer, int channels,
                            double (*shade)(double u, double v)) {
  TexelTransfer texture;
  texture.width = texture.height = 16;
  texture.channels = channels;
  for (std::uint32_t y = 0; y < texture.height; ++y) {
    for (std::uint32_t x = 0; x < texture.width; ++x) {
      const double factor = shade((x + 0.5) / texture.width, 1.0 - (y + 0.5) / texture.height);
      for (int c = 0; c < channels; ++c) {
        for (const double value : transfer) texture.values.push_back(NarrowToFloat(factor * value));
      }
    }
  }
  return texture;
}

RenderSettings QuadSettings() {
  RenderSettings settings;
  settings.width = 160;
  settings.height = 120;
  settings.background = false;
  settings.camera.elevationDegrees = 60;
  return settings;
}

// Where both are smooth (a texture of one value, grey or in three channels), the texel picture
// is the per-vertex picture, to the rounding of the bilinear weights.
TEST(RendererTest, ASmoothTexelTextureDrawsLikeItsRecords) {
  TransferCoefficients transfer{};
  transfer[0] = 2.0;
  transfer[2] = 1.0;  // brighter towards +z, where the sun is
  EnvironmentLight light = UniformLight();
  AddSun(light, {0.3, 0.2, 1}, {3, 2, 1});
  const auto scene = TexturedQuad(transfer);
  const Image records = RenderPreview(PreviewScene(*scene), light, QuadSettings());
  for (const int channels : {1, 3}) {
    SCOPED_TRACE(::testing::Message() << channels << " channel(s)");
    std::vector<TexelTransfer> textures;
    textures.push_back(ShadedTexture(transfer, channels, [](double, double) { return 1.0; }));
    const PreviewScene texels(*scene, std::move(textures));
    ASSERT_NE(texels.triangleTextures(), nullptr);
    const Image picture = RenderPreview(texels, light, QuadSettings());
    int covered = 0;
    for (std::size_t p = 0; p < picture.rgb.size(); ++p) {
      EXPECT_NEAR(picture.rgb[p], records.rgb[p], 1) << "byte " << p;
      covered += picture.rgb[p] != kPlainBackground;
    }
    EXPECT_GT(covered, 160 * 120 / 4);
  }
}

// A shadow edge across the quad's middle, along u and then along v: the texel picture is dark
// on the shadowed side and lit on the other, where the records (all four corners lit) draw one
// value on both sides. The sides are sampled a quarter of the quad from the edge.
TEST(RendererTest, AShadowEdgeInsideATriangleShowsOnlyInTheTexelPicture) {
  TransferCoefficients transfer{};
  transfer[0] = 2.0;
  struct Case {
    const char* name;
    double (*shade)(double, double);
    Vec3 shadowed;
    Vec3 lit;
  };
  const Case cases[] = {
      {"shadow where u < 0.5", [](double u, double) { return u < 0.5 ? 0.1 : 1.0; },
       {-0.5, 0, 0}, {0.5, 0, 0}},
      {"shadow where v > 0.5", [](double, double v) { return v > 0.5 ? 0.1 : 1.0; },
       {0, 0.5, 0}, {0, -0.5, 0}},
  };
  const auto scene = TexturedQuad(transfer);
  const PreviewScene records(*scene);
  const Image flat = RenderPreview(records, UniformLight(), QuadSettings());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TexelTransfer> textures;
    textures.push_back(ShadedTexture(transfer, 1, c.shade));
    const PreviewScene texels(*scene, std::move(textures));
    const Image picture = RenderPreview(texels, UniformLight(), QuadSettings());
    const auto [sx, sy] = PixelOf(c.shadowed, records, QuadSettings());
    const auto [lx, ly] = PixelOf(c.lit, records, QuadSettings());
    EXPECT_EQ(Pixel(flat, sx, sy, 0), Pixel(flat, lx, ly, 0));
    EXPECT_EQ(Pixel(picture, lx, ly, 0), Pixel(flat, lx, ly, 0));
    EXPECT_LT(Pixel(picture, sx, sy, 0) + 40, Pixel(picture, lx, ly, 0));
  }
}

// A surface colour that is the same everywhere, as a material's factor alone gives it.
class FlatAlbedo final : public SurfaceAlbedo {
 public:
  explicit FlatAlbedo(Rgb colour) : colour_(colour) {}
  Rgb At(std::uint32_t, double, double) const override { return colour_; }
  bool Grey() const override { return colour_[0] == colour_[1] && colour_[0] == colour_[2]; }

 private:
  Rgb colour_;
};

// Under the uniform sky every point of the open sphere has radiance equal to its albedo, so
// each channel shows its own base colour; a grey base colour draws the very picture the
// renderer's one albedo of that value draws.
TEST(RendererTest, SurfacesWithMaterialsShowTheirOwnBaseColour) {
  RenderSettings settings;
  settings.width = 160;
  settings.height = 120;
  settings.background = false;
  settings.albedo = 0.5;
  auto scene = SphereScene();
  Bake(*scene, true);
  const Image plain = RenderPreview(PreviewScene(*scene), UniformLight(), settings);

  scene->meshes[0]->albedo = std::make_shared<FlatAlbedo>(Rgb{0.5, 0.5, 0.5});
  settings.albedo = 0.9;  // ignored where a mesh has its own
  EXPECT_EQ(RenderPreview(PreviewScene(*scene), UniformLight(), settings).rgb, plain.rgb);

  scene->meshes[0]->albedo = std::make_shared<FlatAlbedo>(Rgb{0.7, 0.2, 0.0});
  const Image coloured = RenderPreview(PreviewScene(*scene), UniformLight(), settings);
  const int expected[3] = {ToneMapReference(0.7, 0.0), ToneMapReference(0.2, 0.0),
                           ToneMapReference(0.0, 0.0)};
  const int column = coloured.width / 2;
  const int row = coloured.height / 2;
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(Pixel(coloured, column, row, c), expected[c], 1) << "channel " << c;
  }
}

// A mesh drawn from its texel texture takes its materials' base colour as it does drawn from
// its records: under the uniform sky each channel shows its own base colour, not the renderer's
// one albedo.
TEST(RendererTest, ATexelTextureIsDrawnInItsMaterialsColour) {
  TransferCoefficients transfer{};
  transfer[0] = std::sqrt(kPi) / 2;  // an open surface: irradiance pi under radiance 1
  auto scene = TexturedQuad(transfer);
  scene->meshes[0]->albedo = std::make_shared<FlatAlbedo>(Rgb{0.7, 0.2, 0.0});
  RenderSettings settings = QuadSettings();
  settings.albedo = 0.9;  // ignored where a mesh has its own
  const Image records = RenderPreview(PreviewScene(*scene), UniformLight(), settings);
  std::vector<TexelTransfer> textures;
  textures.push_back(ShadedTexture(transfer, 1, [](double, double) { return 1.0; }));
  const Image texels =
      RenderPreview(PreviewScene(*scene, std::move(textures)), UniformLight(), settings);
  const int expected[3] = {ToneMapReference(0.7, 0.0), ToneMapReference(0.2, 0.0),
                           ToneMapReference(0.0, 0.0)};
  const auto [column, row] = PixelOf({0.1, 0.2, 0.0}, PreviewScene(*scene), settings);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(Pixel(texels, column, row, c), expected[c], 1) << "channel " << c;
  }
  for (std::size_t p = 0; p < texels.rgb.size(); ++p) {
    ASSERT_NEAR(texels.rgb[p], records.rgb[p], 1) << "byte " << p;
  }
}

// The texture lies over the set of texture coordinates the baker laid it over: by default the
// second set where the mesh has one. Here the second set mirrors u, so a shadow on the left of
// the texture falls on the right of the quad.
TEST(RendererTest, ATexelTextureIsLookedUpOverItsUvSet) {
  TransferCoefficients transfer{};
  transfer[0] = 2.0;
  auto scene = TexturedQuad(transfer);
  Mesh& mesh = *scene->meshes[0];
  for (const Vertex& vertex : mesh.vertices) {
    mesh.texCoord1.push_back({1.0 - vertex.texCoord[0], vertex.texCoord[1]});
  }
  const PreviewScene records(*scene);
  const auto left = PixelOf({-0.5, 0, 0}, records, QuadSettings());
  const auto right = PixelOf({0.5, 0, 0}, records, QuadSettings());
  const struct {
    int uvSet;
    bool shadowOnTheLeft;
  } cases[] = {{-1, false}, {0, true}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "uv set " << c.uvSet);
    std::vector<TexelTransfer> textures;
    textures.push_back(
        ShadedTexture(transfer, 1, [](double u, double) { return u < 0.5 ? 0.1 : 1.0; }));
    const Image picture = RenderPreview(PreviewScene(*scene, std::move(textures), c.uvSet),
                                        UniformLight(), QuadSettings());
    const int leftRed = Pixel(picture, left.first, left.second, 0);
    const int rightRed = Pixel(picture, right.first, right.second, 0);
    EXPECT_LT((c.shadowOnTheLeft ? leftRed : rightRed) + 40,
              c.shadowOnTheLeft ? rightRed : leftRed);
  }
}

TEST(ToneMapperTest, MatchesTheStraightforwardCurve) {
  for (const double stops : {-2.0, 0.0, 1.5}) {
    const ToneMapper tone(stops);
    for (double radiance = 0.0; radiance < 40.0; radiance = radiance * 1.01 + 1e-4) {
      EXPECT_EQ(tone(static_cast<float>(radiance)),
                ToneMapReference(static_cast<float>(radiance), stops))
          << radiance;
    }
    EXPECT_EQ(tone(-1.0f), 0);
    EXPECT_EQ(tone(1e30f), 255);
  }
}

}  // namespace
}  // namespace vellordin
