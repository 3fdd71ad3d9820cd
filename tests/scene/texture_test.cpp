// Base colour textures: what a texture coordinate names, filtered and wrapped, and how 8-bit
// sRGB codes turn into linear reflectance.
#include "scene/texture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vellordin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Red, green on the top row; blue, white below: every code 0 or 255, so every filtered value
// is a plain fraction.
Texture FourColours() {
  return Texture(2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
}

struct SampleCase {
  const char* name;
  double s;
  double t;
  TextureWrap wrapS;
  TextureWrap wrapT;
  Rgb expected;
};

TEST(TextureTest, BilinearLookupGivesTheTexelsTheCoordinateNames) {
  constexpr TextureWrap kRepeat = TextureWrap::kRepeat;
  constexpr TextureWrap kClamp = TextureWrap::kClampToEdge;
  constexpr TextureWrap kMirror = TextureWrap::kMirroredRepeat;
  const SampleCase cases[] = {
      {"top-left centre", 0.25, 0.25, kRepeat, kRepeat, {1, 0, 0}},
      {"top-right centre", 0.75, 0.25, kRepeat, kRepeat, {0, 1, 0}},
      {"bottom-left centre", 0.25, 0.75, kRepeat, kRepeat, {0, 0, 1}},
      {"bottom-right centre", 0.75, 0.75, kRepeat, kRepeat, {1, 1, 1}},
      {"between the top centres", 0.5, 0.25, kRepeat, kRepeat, {0.5, 0.5, 0}},
      {"a quarter of the way from red to green", 0.375, 0.25, kRepeat, kRepeat, {0.75, 0.25, 0}},
      {"the middle of all four", 0.5, 0.5, kRepeat, kRepeat, {0.5, 0.5, 0.5}},
      {"left edge, repeat: half the right column", 0.0, 0.25, kRepeat, kRepeat, {0.5, 0.5, 0}},
      {"left edge, clamp: the left column only", 0.0, 0.25, kClamp, kRepeat, {1, 0, 0}},
      {"past the right, repeat", 1.25, 0.25, kRepeat, kRepeat, {1, 0, 0}},
      {"past the right, clamp", 1.25, 0.25, kClamp, kRepeat, {0, 1, 0}},
      {"far past, repeat", 1000.25, 0.25, kRepeat, kRepeat, {1, 0, 0}},
      {"negative, mirrored", -0.25, 0.25, kMirror, kRepeat, {1, 0, 0}},
      {"past the right, mirrored", 1.25, 0.25, kMirror, kRepeat, {0, 1, 0}},
      {"below, repeat in t", 0.25, 1.25, kRepeat, kRepeat, {1, 0, 0}},
      {"below, clamp in t", 0.25, 1.25, kRepeat, kClamp, {0, 0, 1}},
      {"top edge, clamp in t", 0.25, 0.0, kRepeat, kClamp, {1, 0, 0}},
      {"top edge, repeat in t", 0.25, 0.0, kRepeat, kRepeat, {0.5, 0, 0.5}},
      {"not a number counts as 0", kNaN, 0.25, kClamp, kRepeat, {1, 0, 0}},
  };
  const Texture texture = FourColours();
  for (const SampleCase& c : cases) {
    const Rgb got = texture.Bilinear(c.s, c.t, c.wrapS, c.wrapT);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(got[k], c.expected[k], 1e-12) << c.name << ", channel " << k;
    }
  }
}

TEST(TextureTest, TexelsAreAddressedFromTheTopRow) {
  const Texture texture = FourColours();
  EXPECT_EQ(texture.Texel(0, 0), (Rgb{1, 0, 0}));
  EXPECT_EQ(texture.Texel(1, 0), (Rgb{0, 1, 0}));
  EXPECT_EQ(texture.Texel(0, 1), (Rgb{0, 0, 1}));
  EXPECT_EQ(texture.Texel(1, 1), (Rgb{1, 1, 1}));
  EXPECT_FALSE(texture.grey());
  EXPECT_TRUE(Texture(1, 2, {7, 7, 7, 200, 200, 200}).grey());
}

// Reference values of the IEC 61966-2-1 decoding, worked out apart from the table: codes up to
// 10 lie on the linear segment (c / 255 <= 0.04045), 11 and up on the power curve.
TEST(TextureTest, SrgbCodesDecodeByTheStandardFormula) {
  const std::array<double, 256>& decode = SrgbDecodeTable();
  struct Reference {
    int code;
    double linear;
  };
  const Reference references[] = {{0, 0.0},
                                  {1, 1.0 / 255.0 / 12.92},
                                  {10, 10.0 / 255.0 / 12.92},
                                  {11, 0.003346535763899161},
                                  {64, 0.05126945837404324},
                                  {128, 0.21586050011389926},
                                  {188, 0.5028864580325687},
                                  {255, 1.0}};
  for (const Reference& r : references) {
    EXPECT_NEAR(decode[static_cast<std::size_t>(r.code)], r.linear, 1e-12) << "code " << r.code;
  }
  for (std::size_t c = 1; c < decode.size(); ++c) EXPECT_LT(decode[c - 1], decode[c]) << c;
  // A mid-grey texel filters in linear light: half of 128's value and half of 0's, not 64's.
  const Texture halfGrey(2, 1, {128, 128, 128, 0, 0, 0});
  EXPECT_NEAR(halfGrey.Bilinear(0.5, 0.5, TextureWrap::kClampToEdge, TextureWrap::kClampToEdge)[0],
              0.5 * 0.21586050011389926, 1e-12);
}

}  // namespace
}  // namespace vellordin
