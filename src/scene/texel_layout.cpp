#include "scene/texel_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vellordin {

namespace {

constexpr std::uint32_t kNoTriangle = std::numeric_limits<std::uint32_t>::max();

struct Point2 {
  double x = 0.0;
  double y = 0.0;
};

// Twice the signed area of (a, b, p), in texel units: positive when p lies to the left of a->b.
double EdgeFunction(const Point2& a, const Point2& b, const Point2& p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// The same for a directed edge, computed from its two ends in one fixed order whichever way it
// runs, so that the two triangles sharing it get values of opposite sign bit for bit and a
// centre near it is never inside both through rounding.
double SharedEdgeFunction(const Point2& a, const Point2& b, const Point2& p) {
  const bool ordered = a.x < b.x || (a.x == b.x && a.y < b.y);
  return ordered ? EdgeFunction(a, b, p) : -EdgeFunction(b, a, p);
}

// Triangle t's corners in texel units (row 0 at the top), and twice its signed area there; a
// triangle for which that is zero or not finite lays out no texel.
double TexelCorners(const Mesh& mesh, int uvSet, std::uint32_t t, std::uint32_t width,
                    std::uint32_t height, Point2 corners[3]) {
  for (int i = 0; i < 3; ++i) {
    const double* uv = TexCoordOf(mesh, uvSet, 3 * t + i);
    corners[i] = {uv[0] * width, (1.0 - uv[1]) * height};
  }
  return EdgeFunction(corners[0], corners[1], corners[2]);
}

bool HasArea(double area2) { return std::abs(area2) > 0.0 && std::isfinite(area2); }

// A centre exactly on an edge belongs to one side only, so that two triangles sharing the edge
// do not both claim it: for counter-clockwise triangles, the edge's owner is the one whose edge
// points down, or right along a horizontal edge (the rasteriser's top-left rule).
bool OwnsEdge(const Point2& a, const Point2& b) {
  return b.y < a.y || (b.y == a.y && b.x > a.x);
}

Vec3 Weighted(double w0, const Vec3& a, double w1, const Vec3& b, double w2, const Vec3& c) {
  return {(w0 * a.x + w1 * b.x) + w2 * c.x, (w0 * a.y + w1 * b.y) + w2 * c.y,
          (w0 * a.z + w1 * b.z) + w2 * c.z};
}

Vec3 Minus(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(const Vec3& a, const Vec3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
double Length(const Vec3& a) { return std::sqrt(Dot(a, a)); }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// What a triangle's texels share.
struct TriangleFrame {
  const Vertex* corner[3];
  Point2 uv[3];        // in texel units, counter-clockwise, shifted into the first tile
  double uvArea2 = 0;  // twice the UV area, in texels, positive
  double size = 0;     // min(footprint, mean edge)
  Vec3 centroid;
  Vec3 faceNormal;  // unit length, or zero for a triangle without area
};

TexelPoint PointAt(const TriangleFrame& f, std::uint32_t triangle, std::uint32_t texel,
                   double w0, double w1, double w2) {
  TexelPoint point;
  point.texel = texel;
  point.triangle = triangle;
  point.size = f.size;
  point.position = Weighted(w0, f.corner[0]->position, w1, f.corner[1]->position, w2,
                            f.corner[2]->position);
  Vec3 n = Weighted(w0, f.corner[0]->normal, w1, f.corner[1]->normal, w2, f.corner[2]->normal);
  const double nLength = Length(n);
  n = nLength > 0.0 ? Vec3{n.x / nLength, n.y / nLength, n.z / nLength} : f.faceNormal;
  point.normal = n;
  Vec3 in = Minus(f.centroid, point.position);
  const double along = Dot(in, n);
  in = {in.x - along * n.x, in.y - along * n.y, in.z - along * n.z};
  const double inLength = Length(in);
  // Below a millionth of the local size the texel sits on the centroid: no move.
  if (inLength > f.size * 1e-6) point.inward = {in.x / inLength, in.y / inLength, in.z / inLength};
  return point;
}

// The texel centres inside a box of texel units, counted as the layout's loops step over them.
double CentresInBox(double minX, double maxX, double minY, double maxY) {
  return (std::floor(maxX - 0.5) - std::ceil(minX - 0.5) + 1.0) *
         (std::floor(maxY - 0.5) - std::ceil(minY - 0.5) + 1.0);
}

std::uint32_t Wrap(std::int64_t i, std::uint32_t n) {
  const std::int64_t m = i % static_cast<std::int64_t>(n);
  return static_cast<std::uint32_t>(m < 0 ? m + n : m);
}

}  // namespace

TexelLayout LayOutTexels(const Mesh& mesh, std::uint32_t width, std::uint32_t height, int uvSet) {
  TexelLayout layout;
  layout.uvSet = uvSet;
  layout.width = width;
  layout.height = height;
  const std::size_t texelCount = std::size_t{width} * height;
  layout.mask.assign(texelCount, 0);
  if (texelCount == 0) return layout;
  // By texel, its triangle; the points follow in the order they are claimed (each texel once)
  // and are put in texel order at the end, so the layout holds five bytes a texel besides them.
  std::vector<std::uint32_t> owner(texelCount, kNoTriangle);
  std::uint32_t firstLoser = kNoTriangle;
  std::vector<std::uint32_t> uncovered;  // triangles with UV area that claimed no centre
  std::vector<TriangleFrame> frames(mesh.vertexCount() / 3);

  for (std::uint32_t t = 0; t < mesh.vertexCount() / 3; ++t) {
    TriangleFrame& f = frames[t];
    for (int i = 0; i < 3; ++i) {
      const double* uv = TexCoordOf(mesh, uvSet, 3 * t + i);
      f.corner[i] = &mesh.vertices[3 * t + i];
      if (uv[0] < 0.0 || uv[0] > 1.0 || uv[1] < 0.0 || uv[1] > 1.0) layout.wrapped = true;
    }
    double area2 = TexelCorners(mesh, uvSet, t, width, height, f.uv);
    if (!HasArea(area2)) continue;
    if (area2 < 0.0) {
      std::swap(f.corner[1], f.corner[2]);
      std::swap(f.uv[1], f.uv[2]);
      area2 = -area2;
    }
    f.uvArea2 = area2;
    // Shift the triangle by whole tiles so that its first corner lies in the first one.
    const double shiftX = std::floor(f.uv[0].x / width) * width;
    const double shiftY = std::floor(f.uv[0].y / height) * height;
    for (Point2& p : f.uv) p = {p.x - shiftX, p.y - shiftY};

    const Vec3& a = f.corner[0]->position;
    const Vec3& b = f.corner[1]->position;
    const Vec3& c = f.corner[2]->position;
    const Vec3 cross = Cross(Minus(b, a), Minus(c, a));
    const double worldArea2 = Length(cross);
    f.faceNormal = worldArea2 > 0.0
                       ? Vec3{cross.x / worldArea2, cross.y / worldArea2, cross.z / worldArea2}
                       : Vec3{};
    const double meanEdge = (Length(Minus(b, a)) + Length(Minus(c, b)) + Length(Minus(a, c))) / 3.0;
    const double footprint = std::sqrt(worldArea2 / area2);
    f.size = std::min(meanEdge, footprint);
    f.centroid = Weighted(1.0 / 3.0, a, 1.0 / 3.0, b, 1.0 / 3.0, c);

    const double minX = std::min({f.uv[0].x, f.uv[1].x, f.uv[2].x});
    const double maxX = std::max({f.uv[0].x, f.uv[1].x, f.uv[2].x});
    const double minY = std::min({f.uv[0].y, f.uv[1].y, f.uv[2].y});
    const double maxY = std::max({f.uv[0].y, f.uv[1].y, f.uv[2].y});
    // Broken coordinates (1e30) would be stepped over for ever; TexelUvProblem names them.
    if (!(CentresInBox(minX, maxX, minY, maxY) <= MaxTexelCentres(width, height))) continue;
    bool claimed = false;
    for (auto y = static_cast<std::int64_t>(std::ceil(minY - 0.5));
         static_cast<double>(y) + 0.5 <= maxY; ++y) {
      for (auto x = static_cast<std::int64_t>(std::ceil(minX - 0.5));
           static_cast<double>(x) + 0.5 <= maxX; ++x) {
        const Point2 p{static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5};
        const double e0 = SharedEdgeFunction(f.uv[1], f.uv[2], p);
        const double e1 = SharedEdgeFunction(f.uv[2], f.uv[0], p);
        const double e2 = SharedEdgeFunction(f.uv[0], f.uv[1], p);
        if (e0 < 0.0 || e1 < 0.0 || e2 < 0.0) continue;
        if ((e0 == 0.0 && !OwnsEdge(f.uv[1], f.uv[2])) ||
            (e1 == 0.0 && !OwnsEdge(f.uv[2], f.uv[0])) ||
            (e2 == 0.0 && !OwnsEdge(f.uv[0], f.uv[1])))
          continue;
        const std::uint32_t texel = Wrap(y, height) * width + Wrap(x, width);
        claimed = true;
        if (owner[texel] == t) continue;  // a triangle wider than the texture meets itself
        if (owner[texel] != kNoTriangle) {
          if (layout.mask[texel] == 1) ++layout.overlaps;
          layout.mask[texel] = 2;  // counted once
          if (firstLoser == kNoTriangle) firstLoser = t;
          continue;
        }
        owner[texel] = t;
        layout.mask[texel] = 1;
        layout.points.push_back(PointAt(f, t, texel, e0 / area2, e1 / area2, e2 / area2));
      }
    }
    if (!claimed) uncovered.push_back(t);
  }
  // Triangles between centres, through the texel their UV centroid falls in.
  for (const std::uint32_t t : uncovered) {
    const TriangleFrame& f = frames[t];
    ++layout.smallTriangles;
    const double cx = (f.uv[0].x + f.uv[1].x + f.uv[2].x) / 3.0;
    const double cy = (f.uv[0].y + f.uv[1].y + f.uv[2].y) / 3.0;
    const std::uint32_t texel = Wrap(static_cast<std::int64_t>(std::floor(cy)), height) * width +
                                Wrap(static_cast<std::int64_t>(std::floor(cx)), width);
    if (owner[texel] != kNoTriangle) continue;
    owner[texel] = t;
    layout.mask[texel] = 1;
    layout.points.push_back(PointAt(f, t, texel, 1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0));
  }
  for (std::uint8_t& covered : layout.mask) covered = covered != 0 ? 1 : 0;
  std::sort(layout.points.begin(), layout.points.end(),
            [](const TexelPoint& a, const TexelPoint& b) { return a.texel < b.texel; });
  const std::string& name = mesh.sourcePath;
  if (layout.points.empty() && mesh.vertexCount() >= 3)
    layout.warnings.push_back(name + ": no triangle has an area in texture coordinates; no texel "
                              "is baked");
  if (layout.wrapped)
    layout.warnings.push_back(name + ": texture coordinates outside [0, 1] wrap around the " +
                              std::to_string(width) + "x" + std::to_string(height) + " texels");
  if (layout.overlaps > 0)
    layout.warnings.push_back(name + ": " + std::to_string(layout.overlaps) +
                              " texels claimed by more than one triangle (overlapping UV "
                              "charts; the first lost at triangle " +
                              std::to_string(firstLoser + 1) + ")");
  return layout;
}

bool LaysOutTexels(const Mesh& mesh, std::uint32_t width, std::uint32_t height, int uvSet) {
  if (std::uint64_t{width} * height == 0) return false;
  Point2 corners[3];
  for (std::uint32_t t = 0; t < mesh.vertexCount() / 3; ++t) {
    if (HasArea(TexelCorners(mesh, uvSet, t, width, height, corners))) return true;
  }
  return false;
}

double MaxTexelCentres(std::uint32_t width, std::uint32_t height) {
  return std::max(16.0 * width * height, 67108864.0);
}

std::optional<std::string> TexelUvProblem(const Mesh& mesh, std::uint32_t width,
                                          std::uint32_t height, int uvSet) {
  auto number = [](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return std::string(text);
  };
  for (std::uint32_t t = 0; t < mesh.vertexCount() / 3; ++t) {
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double* uv = TexCoordOf(mesh, uvSet, 3 * t + i);
      if (!std::isfinite(uv[0]) || !std::isfinite(uv[1]))
        return mesh.sourcePath + ": triangle " + std::to_string(t + 1) +
               " has a texture coordinate that is not a finite number (" + number(uv[0]) + ", " +
               number(uv[1]) + ")";
      const double x = uv[0] * width;
      const double y = (1.0 - uv[1]) * height;
      minX = i == 0 ? x : std::min(minX, x);
      maxX = i == 0 ? x : std::max(maxX, x);
      minY = i == 0 ? y : std::min(minY, y);
      maxY = i == 0 ? y : std::max(maxY, y);
    }
    // As the layout covers it: shifted so that the first corner lies in the first tile, which
    // keeps the box's size but not, for huge coordinates, every bit of it.
    if (!(CentresInBox(minX, maxX, minY, maxY) <= MaxTexelCentres(width, height)))
      return mesh.sourcePath + ": triangle " + std::to_string(t + 1) + " spans " +
             number((maxX - minX) / width) + " x " + number((maxY - minY) / height) +
             " tiles of texture coordinates, more than " +
             number(MaxTexelCentres(width, height)) + " texel centres of a " +
             std::to_string(width) + "x" + std::to_string(height) +
             " texture (texture coordinates that large are broken)";
  }
  return std::nullopt;
}

namespace {

template <typename Value>
void Dilate(std::vector<Value>& values, const std::vector<std::uint8_t>& mask, std::uint32_t width,
            std::uint32_t height, std::uint32_t channels, std::uint32_t rings) {
  const std::size_t count = std::size_t{width} * height;
  std::vector<std::uint8_t> filled(mask.begin(), mask.end());
  std::vector<std::uint32_t> frontier;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (filled[i] != 0) frontier.push_back(i);
  }
  std::vector<double> sum(channels);
  for (std::uint32_t ring = 0; ring < rings && !frontier.empty(); ++ring) {
    // The texels of this ring: unfilled neighbours of the last ring, each once, in texel order
    // so that the means are added in one fixed order.
    std::vector<std::uint32_t> next;
    for (const std::uint32_t i : frontier) {
      const std::int64_t x = i % width;
      const std::int64_t y = i / width;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const std::uint32_t j = Wrap(y + dy, height) * width + Wrap(x + dx, width);
          if (filled[j] == 0) {
            filled[j] = 2;  // claimed for this ring; its value follows
            next.push_back(j);
          }
        }
      }
    }
    std::sort(next.begin(), next.end());
    std::vector<Value> ringValues(next.size() * channels);
    for (std::size_t k = 0; k < next.size(); ++k) {
      const std::int64_t x = next[k] % width;
      const std::int64_t y = next[k] / width;
      std::fill(sum.begin(), sum.end(), 0.0);
      int n = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const std::uint32_t j = Wrap(y + dy, height) * width + Wrap(x + dx, width);
          if (filled[j] != 1) continue;
          for (std::uint32_t c = 0; c < channels; ++c) sum[c] += values[std::size_t{j} * channels + c];
          ++n;
        }
      }
      for (std::uint32_t c = 0; c < channels; ++c)
        ringValues[k * channels + c] = static_cast<Value>(sum[c] / n);
    }
    for (std::size_t k = 0; k < next.size(); ++k) {
      std::copy_n(ringValues.begin() + static_cast<std::ptrdiff_t>(k * channels), channels,
                  values.begin() + static_cast<std::ptrdiff_t>(std::size_t{next[k]} * channels));
      filled[next[k]] = 1;
    }
    frontier = std::move(next);
  }
}

}  // namespace

void DilateTexels(std::vector<float>& values, const std::vector<std::uint8_t>& mask,
                  std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                  std::uint32_t rings) {
  Dilate(values, mask, width, height, channels, rings);
}

void DilateTexels(std::vector<double>& values, const std::vector<std::uint8_t>& mask,
                  std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                  std::uint32_t rings) {
  Dilate(values, mask, width, height, channels, rings);
}

}  // namespace vellordin
