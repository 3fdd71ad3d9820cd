#include "render/environment_light.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "../scene/scratch_dir.h"
#include "engine/sh_basis.h"
#include "render/light_image.h"
#include "scene/sh_eval.h"
#include "scene/input_error.h"
#include "scene/text_file.h"

namespace vellordin {
namespace {

constexpr double kPi = std::numbers::pi;

Vec3 Normalized(Vec3 v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / length, v.y / length, v.z / length};
}

// Unit directions spread over the sphere, poles and axes included.
std::vector<Vec3> TestDirections() {
  std::vector<Vec3> directions = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}};
  std::mt19937 random(7);
  std::normal_distribution<double> normal;
  for (int i = 0; i < 40; ++i)
    directions.push_back(Normalized({normal(random), normal(random), normal(random)}));
  return directions;
}

EnvironmentLight RandomLight(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  EnvironmentLight light;
  for (ShVector& channel : light.channels) {
    for (double& c : channel) c = value(random);
  }
  return light;
}

TEST(ShEvaluationTest, MatchesTheEngineBasisInEveryDirection) {
  for (const Vec3& d : TestDirections()) {
    const double theta = std::acos(std::clamp(d.z, -1.0, 1.0));
    const double phi = std::atan2(d.y, d.x);
    const ShVector ours = EvaluateSh(d);
    float single[kCoefficientCount];
    EvaluateSh(static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z), single);
    for (int l = 0; l < kBandCount; ++l) {
      for (int m = -l; m <= l; ++m) {
        const double engine = ShBasis(l, m, theta, phi);
        EXPECT_NEAR(ours[ShIndex(l, m)], engine, 1e-12) << l << "," << m;
        EXPECT_NEAR(single[ShIndex(l, m)], engine, 1e-5) << l << "," << m;
      }
    }
  }
}

TEST(RotateLightTest, AWholeTurnGivesTheCoefficientsBack) {
  const EnvironmentLight light = RandomLight(1);
  for (const Vec3& axis : {Vec3{0, 0, 1}, Vec3{1, 2, 3}, Vec3{-1, 0, 0.2}}) {
    const EnvironmentLight turned = RotateLight(light, axis, 2.0 * kPi);
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < kCoefficientCount; ++k) {
        EXPECT_NEAR(turned.channels[c][k], light.channels[c][k], 1e-12) << c << "," << k;
      }
    }
  }
}

// What came from d comes from R d after the turn, for every band at once.
TEST(RotateLightTest, MovesTheRadianceWithTheTurn) {
  const EnvironmentLight light = RandomLight(2);
  struct Turn {
    Vec3 axis;
    double angle;
  };
  for (const Turn& turn : {Turn{{0, 0, 1}, kPi / 2}, Turn{{0, 0, 1}, 0.3}, Turn{{1, 1, 0}, 2.0},
                           Turn{{0.3, -0.5, 0.8}, -1.1}}) {
    const EnvironmentLight turned = RotateLight(light, turn.axis, turn.angle);
    const Vec3 k = Normalized(turn.axis);
    const double c = std::cos(turn.angle);
    const double s = std::sin(turn.angle);
    for (const Vec3& d : TestDirections()) {
      // Rodrigues: R d = d cos + (k x d) sin + k (k . d)(1 - cos).
      const double kd = k.x * d.x + k.y * d.y + k.z * d.z;
      const Vec3 cross{k.y * d.z - k.z * d.y, k.z * d.x - k.x * d.z, k.x * d.y - k.y * d.x};
      const Vec3 moved{d.x * c + cross.x * s + k.x * kd * (1 - c),
                       d.y * c + cross.y * s + k.y * kd * (1 - c),
                       d.z * c + cross.z * s + k.z * kd * (1 - c)};
      const Rgb before = EvaluateLight(light, d);
      const Rgb after = EvaluateLight(turned, moved);
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(after[ch], before[ch], 1e-12);
    }
  }
  // A quarter turn about z brings what came from +x round to +y.
  EnvironmentLight sun;
  AddSun(sun, {1, 0, 0}, {1, 1, 1});
  const EnvironmentLight quarter = RotateLight(sun, {0, 0, 1}, kPi / 2);
  EXPECT_GT(EvaluateLight(quarter, {0, 1, 0})[0], EvaluateLight(quarter, {1, 0, 0})[0]);
  EXPECT_GT(EvaluateLight(quarter, {0, 1, 0})[0], EvaluateLight(quarter, {0, -1, 0})[0]);
}

// The publication's own basis (no Condon-Shortley phase) in its own frame, y up, evaluated by
// hand at three of its axes, against the converted light at the same physical directions.
TEST(PublishedProbeTest, ConversionKeepsTheRadianceOfEachDirection) {
  for (const PublishedProbe& probe : PublishedProbes()) {
    const EnvironmentLight light = ConvertPublishedProbe(probe);
    for (int c = 0; c < 3; ++c) {
      auto L = [&](int k) { return probe.coefficients[k][c]; };
      // Their up, (0, 1, 0): Y00, Y1-1 = 0.488603 y, Y20 = 0.315392 (3z^2 - 1) = -0.315392,
      // Y22 = 0.546274 (x^2 - y^2) = -0.546274. It is our +z.
      const double up = 0.282095 * L(0) + 0.488603 * L(1) - 0.315392 * L(6) - 0.546274 * L(8);
      // Their +x: Y11 = 0.488603 x, Y20 = -0.315392, Y22 = +0.546274. It is our +x.
      const double x = 0.282095 * L(0) + 0.488603 * L(3) - 0.315392 * L(6) + 0.546274 * L(8);
      // Their +z, towards the viewer of the probe image: Y10, Y20 = 2 x 0.315392. Our -y.
      const double z = 0.282095 * L(0) + 0.488603 * L(2) + 2 * 0.315392 * L(6);
      EXPECT_NEAR(EvaluateLight(light, {0, 0, 1})[c], up, 1e-5) << probe.name;
      EXPECT_NEAR(EvaluateLight(light, {1, 0, 0})[c], x, 1e-5) << probe.name;
      EXPECT_NEAR(EvaluateLight(light, {0, -1, 0})[c], z, 1e-5) << probe.name;
      for (int k = 9; k < kCoefficientCount; ++k) EXPECT_EQ(light.channels[c][k], 0.0);
    }
  }
}

TEST(LightPresetTest, EveryListedPresetIsThereAndOthersAreNot) {
  for (const LightPreset& preset : LightPresets()) {
    const auto light = LightPresetNamed(preset.name);
    ASSERT_TRUE(light.has_value()) << preset.name;
    // Every preset lights a floor about as the uniform light does (irradiance pi): the
    // probes exactly, the analytic skies roughly.
    const Rgb up = Irradiance(*light, {0, 0, 1});
    const double luminance = 0.2126 * up[0] + 0.7152 * up[1] + 0.0722 * up[2];
    EXPECT_GT(luminance, 0.7 * kPi) << preset.name;
    EXPECT_LT(luminance, 1.5 * kPi) << preset.name;
  }
  // Hand-checked: a white sky over a black ground gives an open surface facing up
  // pi (1/2 + 1/2 from bands 0 and 1), one facing down 0.
  const EnvironmentLight white = SkyOverGround({1, 1, 1}, {0, 0, 0});
  EXPECT_NEAR(Irradiance(white, {0, 0, 1})[0], kPi, 1e-12);
  EXPECT_NEAR(Irradiance(white, {0, 0, -1})[0], 0.0, 1e-12);
  EXPECT_NEAR(Irradiance(UniformLight(), {0.6, 0, 0.8})[1], kPi, 1e-12);
  const EnvironmentLight grace = *LightPresetNamed("grace-cathedral");
  const Rgb graceUp = Irradiance(grace, {0, 0, 1});
  EXPECT_NEAR(0.2126 * graceUp[0] + 0.7152 * graceUp[1] + 0.0722 * graceUp[2], kPi, 1e-12);
  EXPECT_GE(LightPresets().size(), 7u);
  EXPECT_FALSE(LightPresetNamed("Uniform").has_value());
  EXPECT_FALSE(LightPresetNamed("").has_value());
}

// Pixels of a sky-over-ground picture, split at the horizon.
std::vector<float> SkyOverGroundImage(int width, int height, const Rgb& sky, const Rgb& ground) {
  std::vector<float> pixels(static_cast<std::size_t>(width) * height * 3);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      for (int ch = 0; ch < 3; ++ch) {
        pixels[(static_cast<std::size_t>(r) * width + c) * 3 + ch] =
            static_cast<float>(r < height / 2 ? sky[ch] : ground[ch]);
      }
    }
  }
  return pixels;
}

void ExpectSameLight(const EnvironmentLight& a, const EnvironmentLight& b, double tolerance) {
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < kCoefficientCount; ++k) {
      EXPECT_NEAR(a.channels[c][k], b.channels[c][k], tolerance) << c << "," << k;
    }
  }
}

// The closed form against the image projection, which integrates each pixel's patch: two
// independent routes to the same coefficients.
TEST(SkyModelTest, ClosedFormEqualsTheProjectedPicture) {
  const Rgb sky = {1.0, 0.75, 0.5};  // values a float holds exactly
  const Rgb ground = {0.25, 0.5, 0.0};
  const std::vector<float> pixels = SkyOverGroundImage(64, 32, sky, ground);
  ExpectSameLight(SkyOverGround(sky, ground), ProjectEquirectangular(pixels.data(), 64, 32), 1e-12);
  // Hand-checked: a white sky over a black ground has (0,0) = sqrt(pi), (1,0) = sqrt(3 pi)/2.
  const EnvironmentLight white = SkyOverGround({1, 1, 1}, {0, 0, 0});
  EXPECT_NEAR(white.channels[1][0], std::sqrt(kPi), 1e-15);
  EXPECT_NEAR(white.channels[1][2], std::sqrt(3 * kPi) / 2, 1e-15);
}

TEST(SunTest, ShinesFromItsDirection) {
  EnvironmentLight light;
  const Vec3 toSun = Normalized({1, -1, 2});
  AddSun(light, toSun, {2, 2, 2});
  const double there = EvaluateLight(light, toSun)[0];
  for (const Vec3& d : TestDirections()) {
    EXPECT_LE(EvaluateLight(light, d)[0], there + 1e-12);
    // The window keeps the ringing to a few percent of the peak (unwindowed: a fifth).
    EXPECT_GT(EvaluateLight(light, d)[0], -0.05 * there);
  }
}

class HdrLightTest : public ::testing::Test {
 protected:
  std::string WriteHdr(const std::string& name, int width, int height,
                       const std::vector<float>& rgb) {
    const std::string path = dir_.Path(name);
    EXPECT_NE(stbi_write_hdr(path.c_str(), width, height, 3, rgb.data()), 0);
    return path;
  }
  testing::ScratchDir dir_;
};

TEST_F(HdrLightTest, ConstantPictureIsTheUniformLight) {
  const std::vector<float> pixels(static_cast<std::size_t>(32) * 16 * 3, 1.0f);
  ExpectSameLight(LoadHdrLight(WriteHdr("constant.hdr", 32, 16, pixels)), UniformLight(), 1e-12);
}

// A bright patch in the middle of the picture lies along +x, a quarter of the width to the
// left along +y, at the top along +z: the picture is read unmirrored from inside.
TEST_F(HdrLightTest, PictureDirectionsFollowTheDocumentedMapping) {
  struct Case {
    int column;
    int row;
    Vec3 direction;
  };
  constexpr int kWidth = 64;
  constexpr int kHeight = 32;
  for (const Case& test :
       {Case{32, 16, {1, 0, 0}}, Case{16, 16, {0, 1, 0}}, Case{48, 16, {0, -1, 0}},
        Case{0, 16, {-1, 0, 0}}, Case{10, 0, {0, 0, 1}}}) {
    std::vector<float> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3, 0.0f);
    for (int r = std::max(0, test.row - 2); r < std::min(kHeight, test.row + 2); ++r) {
      for (int c = test.column - 2; c < test.column + 2; ++c) {
        const int wrapped = (c + kWidth) % kWidth;
        for (int ch = 0; ch < 3; ++ch)
          pixels[(static_cast<std::size_t>(r) * kWidth + wrapped) * 3 + ch] = 50.0f;
      }
    }
    const EnvironmentLight light = LoadHdrLight(WriteHdr("patch.hdr", kWidth, kHeight, pixels));
    const double toward = EvaluateLight(light, test.direction)[0];
    for (const Vec3& d : TestDirections()) {
      const double cosine =
          d.x * test.direction.x + d.y * test.direction.y + d.z * test.direction.z;
      if (cosine < 0.9) {
        EXPECT_GT(toward, EvaluateLight(light, d)[0]) << test.column << "," << test.row;
      }
    }
  }
}

// A picture's header says how much memory its pixels take; a few bytes of header may ask for
// gigabytes. That is checked before anything is decoded, against a fixed bound on the pixel
// count and against the memory budget, and the error gives both numbers.
TEST_F(HdrLightTest, APictureLargerThanTheBoundOrTheBudgetIsRefusedBeforeDecoding) {
  struct Case {
    int width;
    int height;
    std::uint64_t budget;
    std::string reason;
  };
  const Case cases[] = {
      {8192, 4096, std::uint64_t{64} << 20,
       "the light image of 8192 x 4096 pixels needs 386 MiB to read; the memory budget is "
       "64 MiB"},
      {16000, 12000, 0,
       "the light image has 16000 x 12000 pixels (192000000); a light image may have at most "
       "134217728"},
  };
  for (const Case& test : cases) {
    // Only the header: the decoder would make up the missing pixels.
    const std::string path = dir_.Write(
        "huge.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(test.height) +
                        " +X " + std::to_string(test.width) + "\n");
    try {
      LoadHdrLight(path, test.budget);
      ADD_FAILURE() << test.width << " x " << test.height << " was read";
    } catch (const InputError& error) {
      EXPECT_EQ(error.file(), path);
      EXPECT_EQ(error.reason(), test.reason);
    }
  }
}

// The decoder takes a run of length 0, or runs cut short by the end of the file, as a run
// that never ends: such a picture is refused before it is decoded.
TEST_F(HdrLightTest, RunLengthDataThatWouldNeverEndIsRefused) {
  const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n";
  const std::string scanline = std::string("\x02\x02\x00\x08", 4);
  const std::string channel = std::string("\x88\x01", 2);  // a run of 8 ones
  const std::string whole = scanline + channel + channel + channel + channel;
  struct Case {
    std::string data;
    std::string reason;  // empty: it is read
  };
  const Case cases[] = {
      {whole + whole, ""},
      {whole + scanline + std::string("\x00", 1),
       "cannot decode the light image: has a run of length 0 in scanline 2"},
      {whole + scanline + channel + std::string("\x04\x01\x02", 3),
       "cannot decode the light image: its run-length data is cut short in scanline 2"},
      {whole + scanline,
       "cannot decode the light image: its run-length data is cut short in scanline 2"},
  };
  // The decoder's header reader takes a line that starts with a NUL for the empty line that
  // ends the header, and keeps at most 1023 bytes of a line: the walk must find the runs where
  // the decoder does.
  const std::string headers[] = {
      header,
      "#?RADIANCE\n# made by hand\nFORMAT=32-bit_rle_rgbe\n" + std::string("\0\0MAT\n", 6) +
          "-Y 2 +X 8\n",
      "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n# " + std::string(2000, 'x') + "\n\n-Y 2 +X 8\n",
  };
  for (const std::string& head : headers) {
    for (const Case& test : cases) {
      const std::string path = dir_.Write("runs.hdr", head + test.data);
      try {
        LoadHdrLight(path);
        EXPECT_EQ(test.reason, "") << "read";
      } catch (const InputError& error) {
        EXPECT_EQ(error.reason(), test.reason) << head.size();
      }
    }
  }
}

TEST_F(HdrLightTest, UnreadablePicturesAreErrorsNamingTheFile) {
  const std::string notHdr = dir_.Write("picture.hdr", "P3\n1 1\n255\n0 0 0\n");
  const std::string png = dir_.Path("png.hdr");
  const unsigned char grey[3] = {128, 128, 128};
  ASSERT_NE(stbi_write_png(png.c_str(), 1, 1, 3, grey, 3), 0);
  // /proc/self/mem opens as a regular file but fails the first read (EIO): a read error, not
  // an empty picture.
  for (const std::string& path :
       {dir_.Path("missing.hdr"), notHdr, png, dir_.root(), std::string("/proc/self/mem")}) {
    try {
      LoadHdrLight(path);
      ADD_FAILURE() << path << " was read";
    } catch (const InputError& error) {
      EXPECT_EQ(error.file(), path);
      EXPECT_FALSE(error.reason().empty());
      if (path == "/proc/self/mem") {
        EXPECT_EQ(error.reason(), "cannot read the light image: " + SystemErrorText(EIO));
      }
    }
  }
}

}  // namespace
}  // namespace vellordin
