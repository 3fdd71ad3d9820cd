// The texel layout: which texels a UV layout covers, its warnings, and dilation that leaves no
// bilinear lookup inside a chart reading an unbaked texel.
#include "scene/texel_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace vellordin {
namespace {

struct Corner {
  double x, y, u, v;
};

// A flat quad (z = 0, normal +z) from corners a b c d, as the records a b c, a c d.
void AddQuad(Mesh& mesh, const Corner (&c)[4]) {
  for (const int i : {0, 1, 2, 0, 2, 3}) {
    Vertex v;
    v.position = {c[i].x, c[i].y, 0.0};
    v.texCoord[0] = c[i].u;
    v.texCoord[1] = c[i].v;
    v.normal = {0, 0, 1};
    mesh.vertices.push_back(v);
  }
}

// A chart over the UV rectangle [u0, u1] x [v0, v1], on a quad of the same shape.
void AddChart(Mesh& mesh, double u0, double v0, double u1, double v1) {
  AddQuad(mesh, {{u0, v0, u0, v0}, {u1, v0, u1, v0}, {u1, v1, u1, v1}, {u0, v1, u0, v1}});
}

std::uint32_t Covered(const TexelLayout& layout) {
  std::uint32_t n = 0;
  for (const std::uint8_t m : layout.mask) n += m;
  return n;
}

TEST(TexelLayout, MaskCountsMatchTheTexelCentresTheChartsCover) {
  struct Case {
    double u0, v0, u1, v1;
    std::uint32_t size;
    std::uint32_t covered;  // centres (x + 0.5) / size inside, by hand
  };
  const Case cases[] = {
      {0.0, 0.0, 1.0, 1.0, 8, 64},
      {0.1, 0.2, 0.6, 0.7, 10, 25},   // centres 0.15 .. 0.55 each way
      // Between centres: each of its two triangles through the texel its centroid falls in.
      {0.3, 0.3, 0.32, 0.31, 16, 2},
  };
  for (const Case& c : cases) {
    Mesh mesh;
    mesh.sourcePath = "chart.obj";
    AddChart(mesh, c.u0, c.v0, c.u1, c.v1);
    const TexelLayout layout = LayOutTexels(mesh, c.size, c.size);
    EXPECT_EQ(Covered(layout), c.covered) << c.u0 << " " << c.v0 << " " << c.size;
    EXPECT_EQ(layout.points.size(), c.covered);
    EXPECT_EQ(layout.overlaps, 0u) << "a shared diagonal is claimed once";
    for (const TexelPoint& p : layout.points) {
      // The quad's position equals its UV: the point lies at the texel's centre.
      const double u = (p.texel % c.size + 0.5) / c.size;
      const double v = 1.0 - (p.texel / c.size + 0.5) / c.size;
      if (c.covered > 2) {
        EXPECT_NEAR(p.position.x, u, 1e-12);
        EXPECT_NEAR(p.position.y, v, 1e-12);
      }
      EXPECT_EQ(p.normal.z, 1.0);
      EXPECT_GT(p.size, 0.0);
    }
  }
}

// The second set (Mesh::texCoord1) is laid out when asked for: here the same quad's first set
// covers the whole texture and its second the left half, a texel's point moving with it.
TEST(TexelLayout, TheSecondSetOfTextureCoordinatesIsLaidOutWhenAskedFor) {
  Mesh mesh;
  AddChart(mesh, 0, 0, 1, 1);
  for (const Vertex& v : mesh.vertices)
    mesh.texCoord1.push_back({v.texCoord[0] / 2, v.texCoord[1]});
  const TexelLayout first = LayOutTexels(mesh, 4, 4);
  const TexelLayout second = LayOutTexels(mesh, 4, 4, 1);
  EXPECT_EQ(first.uvSet, 0);
  EXPECT_EQ(second.uvSet, 1);
  EXPECT_EQ(Covered(first), 16u);
  EXPECT_EQ(Covered(second), 8u);
  // Texel (1, 0): centre u 0.375 of the texture, so x 0.375 in the first set and 0.75 in the
  // second.
  for (const auto& [layout, x] : {std::pair{&first, 0.375}, std::pair{&second, 0.75}}) {
    const auto point = std::find_if(layout->points.begin(), layout->points.end(),
                                    [](const TexelPoint& p) { return p.texel == 1; });
    ASSERT_NE(point, layout->points.end());
    EXPECT_DOUBLE_EQ(point->position.x, x);
  }
}

TEST(TexelLayout, WrapsOutsideTheUnitSquareAndCountsOverlapsWithOneWarningEach) {
  Mesh mesh;
  mesh.sourcePath = "tiles.obj";
  AddChart(mesh, 0.0, 0.0, 0.5, 0.5);
  AddChart(mesh, 1.25, 0.0, 1.75, 0.5);  // wraps to [0.25, 0.75]: half of it on the first
  const TexelLayout layout = LayOutTexels(mesh, 8, 8);
  EXPECT_TRUE(layout.wrapped);
  // Columns 0-3 and 2-5 of rows 4-7: columns 2 and 3 claimed twice.
  EXPECT_EQ(layout.overlaps, 8u);
  EXPECT_EQ(Covered(layout), 16u + 16u - 8u);
  ASSERT_EQ(layout.warnings.size(), 2u);
  for (const std::string& w : layout.warnings) EXPECT_NE(w.find("tiles.obj"), std::string::npos) << w;
}

TEST(TexelLayout, AMeshWithoutTextureCoordinatesBakesNoTexelAndSaysSo) {
  Mesh mesh;
  mesh.sourcePath = "bare.obj";
  AddQuad(mesh, {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}});
  const TexelLayout layout = LayOutTexels(mesh, 4, 4);
  EXPECT_TRUE(layout.points.empty());
  ASSERT_EQ(layout.warnings.size(), 1u);
  EXPECT_NE(layout.warnings[0].find("bare.obj: no triangle has an area"), std::string::npos);
}

TEST(TexelLayout, AfterDilationNoBilinearLookupInsideAChartReadsAnUnbakedTexel) {
  struct Case {
    std::uint32_t rings;
  };
  Mesh mesh;
  mesh.sourcePath = "charts.obj";
  AddChart(mesh, 0.05, 0.05, 0.45, 0.3);
  AddChart(mesh, 0.55, 0.4, 0.95, 0.9);
  const std::uint32_t size = 32;
  const TexelLayout layout = LayOutTexels(mesh, size, size);
  for (const std::uint32_t rings : {1u, kEveryRing}) {
    // Baked texels hold 1, the rest 0 until dilation fills them with means of ones.
    std::vector<float> values(layout.mask.begin(), layout.mask.end());
    DilateTexels(values, layout.mask, size, size, 1, rings);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double charts[2][4] = {{0.05, 0.05, 0.45, 0.3}, {0.55, 0.4, 0.95, 0.9}};
    for (int i = 0; i < 2000; ++i) {
      const double* c = charts[i % 2];
      const double u = c[0] + (c[2] - c[0]) * unit(random);
      const double v = c[1] + (c[3] - c[1]) * unit(random);
      // The four texels a bilinear lookup at (u, v) reads, wrapping.
      const double x = u * size - 0.5;
      const double y = (1.0 - v) * size - 0.5;
      for (const int dy : {0, 1}) {
        for (const int dx : {0, 1}) {
          const auto tx = static_cast<std::uint32_t>((static_cast<int>(std::floor(x)) + dx + size) % size);
          const auto ty = static_cast<std::uint32_t>((static_cast<int>(std::floor(y)) + dy + size) % size);
          ASSERT_EQ(values[ty * size + tx], 1.0f)
              << "rings " << rings << " at u " << u << " v " << v << " texel " << tx << ", " << ty;
        }
      }
    }
    if (rings == kEveryRing) {
      for (const float value : values) ASSERT_EQ(value, 1.0f) << "every texel is reached";
    }
  }
}

TEST(TexelLayout, DilationFillsATexelKRingsAwayExactlyWhenKIsAtMostTheRings) {
  // Two baked texels holding 1, one near a corner so that the rings wrap across both borders;
  // a texel's ring is its distance in the larger of x and y (wrapping) from the nearer one.
  const std::uint32_t width = 16;
  const std::uint32_t height = 12;
  const std::uint32_t baked[2][2] = {{1, 1}, {9, 6}};
  std::vector<std::uint8_t> mask(std::size_t{width} * height, 0);
  for (const auto& b : baked) mask[b[1] * width + b[0]] = 1;
  const auto wrapped = [](std::uint32_t a, std::uint32_t b, std::uint32_t size) {
    const std::uint32_t d = a > b ? a - b : b - a;
    return std::min(d, size - d);
  };
  for (const std::uint32_t rings : {0u, 1u, 2u, 3u, 5u, kEveryRing}) {
    std::vector<float> values(mask.begin(), mask.end());
    DilateTexels(values, mask, width, height, 1, rings);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t ring = kEveryRing;
        for (const auto& b : baked)
          ring = std::min(ring, std::max(wrapped(x, b[0], width), wrapped(y, b[1], height)));
        ASSERT_EQ(values[y * width + x], ring <= rings ? 1.0f : 0.0f)
            << "rings " << rings << ", texel " << x << ", " << y << " is " << ring << " away";
      }
    }
  }
}

}  // namespace
}  // namespace vellordin
