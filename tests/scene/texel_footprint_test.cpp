// The bilinear footprint that the bounce passes and the renderer both read a texel texture by:
// which four texels blend at a point, with what weights, wrapping at the borders.
#include "scene/texel_footprint.h"

#include <cstdint>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

namespace vellordin {
namespace {

struct FootprintCase {
  const char* what;
  double u, v;
  std::uint32_t columns[2];
  std::uint32_t rows[2];
  double across, down;
};

// A 4 x 2 texture: texel (x, y)'s centre is at ((x + 0.5) / 4, 1 - (y + 0.5) / 2).
TEST(TexelFootprint, BlendsTheFourNearestCentresWrappingAtTheBorders) {
  const FootprintCase cases[] = {
      {"on the centre of texel (1, 0)", 0.375, 0.75, {1, 2}, {0, 1}, 0.0, 0.0},
      {"half way between columns 1 and 2", 0.5, 0.75, {1, 2}, {0, 1}, 0.5, 0.0},
      {"a quarter of the way down to row 1", 0.375, 0.625, {1, 2}, {0, 1}, 0.0, 0.25},
      {"the left border blends the last column", 0.0, 0.75, {3, 0}, {0, 1}, 0.5, 0.0},
      {"the right border blends the first column", 1.0, 0.75, {3, 0}, {0, 1}, 0.5, 0.0},
      {"the top border blends the bottom row", 0.375, 1.0, {1, 2}, {1, 0}, 0.0, 0.5},
      {"the bottom border blends the top row", 0.375, 0.0, {1, 2}, {1, 0}, 0.0, 0.5},
      {"two tiles to the right", 2.375, 0.75, {1, 2}, {0, 1}, 0.0, 0.0},
      {"two tiles to the left and one up", -1.625, 1.75, {1, 2}, {0, 1}, 0.0, 0.0},
  };
  for (const FootprintCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto footprint = BilinearFootprint(c.u, c.v, 4, 2);
    ASSERT_TRUE(footprint.has_value());
    EXPECT_EQ(footprint->columns[0], c.columns[0]);
    EXPECT_EQ(footprint->columns[1], c.columns[1]);
    EXPECT_EQ(footprint->rows[0], c.rows[0]);
    EXPECT_EQ(footprint->rows[1], c.rows[1]);
    EXPECT_EQ(footprint->across, c.across);
    EXPECT_EQ(footprint->down, c.down);
  }
}

TEST(TexelFootprint, APointAtNoFiniteTexelPositionHasNoFootprint) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // 1e308 is finite, but 1e308 * 4 texels is not.
  for (const auto& [u, v] : {std::pair{nan, 0.5}, std::pair{0.5, nan}, std::pair{infinity, 0.5},
                             std::pair{0.5, -infinity}, std::pair{1e308, 0.5}}) {
    EXPECT_FALSE(BilinearFootprint(u, v, 4, 2).has_value()) << u << ", " << v;
  }
}

// Far from the first tile, index - floor(index / size) * size can round to the size itself or
// past it; that is the next tile's first texel, not the last one.
TEST(TexelFootprint, AnIndexWhoseWrapRoundsUpToTheSizeIsTheFirstTexel) {
  struct Case {
    double index;
    std::uint32_t size;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {-9007199254740991.0, 5, 0},    // folds to exactly 5
      {-9007199254740989.0, 7, 0},    // folds to exactly 7
      {3.6028797018963932e16, 3, 0},  // folds to 4
      {-1.0, 5, 4},
      {12.0, 5, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrapTexelIndex(c.index, c.size), c.expected) << c.index << " in " << c.size;
  }
}

}  // namespace
}  // namespace vellordin
