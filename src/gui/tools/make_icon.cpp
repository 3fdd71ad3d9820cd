// Draws the application icon: a sphere lit through its own baked transfer coefficients.
// Every pixel of the sphere becomes a vertex with the sphere's normal there; the engine
// projects the transfer of each, and the light of a small sky (a warm key light, a cool
// fill, a dark ground) is projected onto the same basis. A pixel's colour is the dot
// product of the two, as a viewer of the baked files would shade it.
//
// Usage: vellordin_make_icon OUTPUT.png
#include <QColor>
#include <QImage>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include "engine/projection.h"
#include "engine/sample_set.h"
#include "scene/scene.h"

namespace {

using vellordin::kCoefficientCount;
using vellordin::Vec3;

constexpr int kSize = 256;
constexpr double kRadius = 104.0;
constexpr double kCenterX = 128.0;
constexpr double kCenterY = 124.0;
constexpr double kPi = 3.14159265358979323846;

using Rgb = std::array<double, 3>;

class SilentSink : public vellordin::ProgressSink {
 public:
  void SetProgressPosition(int) override {}
  void SetEtaText(const std::string&) override {}
};

Vec3 Normalized(Vec3 v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / length, v.y / length, v.z / length};
}

double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The sky, seen from the sphere: view space, x right, y up, z towards the viewer.
Rgb SkyRadiance(Vec3 direction) {
  const Vec3 key = Normalized({-0.55, 0.65, 0.55});
  const Vec3 fill = Normalized({0.8, -0.1, 0.4});
  const double keyLobe = std::pow(std::max(0.0, Dot(direction, key)), 24.0);
  const double fillLobe = std::pow(std::max(0.0, Dot(direction, fill)), 6.0);
  const double up = std::max(0.0, direction.y);
  const double down = std::max(0.0, -direction.y);
  return {
      60.0 * keyLobe + 0.6 * fillLobe + 0.05 * up + 0.02 * down,
      44.0 * keyLobe + 1.6 * fillLobe + 0.07 * up + 0.015 * down,
      22.0 * keyLobe + 4.2 * fillLobe + 0.12 * up + 0.01 * down,
  };
}

double ToDisplay(double linear) {
  const double mapped = 1.0 - std::exp(-0.45 * linear);  // soft highlights
  return std::clamp(std::pow(mapped, 1.0 / 2.2) * 255.0, 0.0, 255.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  // One vertex per pixel whose centre lies on the sphere's disc.
  auto scene = std::make_unique<vellordin::Scene>();
  auto mesh = std::make_unique<vellordin::Mesh>();
  std::vector<int> pixelOfVertex;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double dx = (x + 0.5 - kCenterX) / kRadius;
      const double dy = (kCenterY - (y + 0.5)) / kRadius;
      const double r2 = dx * dx + dy * dy;
      if (r2 >= 1.0) continue;
      vellordin::Vertex vertex;
      vertex.normal = {dx, dy, std::sqrt(1.0 - r2)};
      vertex.position = vertex.normal;
      mesh->vertices.push_back(vertex);
      pixelOfVertex.push_back(y * kSize + x);
    }
  }
  while (mesh->vertices.size() % 6 != 0) mesh->vertices.push_back(mesh->vertices.back());
  scene->meshes.push_back(std::move(mesh));
  scene->names.push_back("sphere");

  SilentSink sink;
  vellordin::ProjectionOptions options;
  options.fast = true;
  options.seed = 1;  // the same picture on every run
  vellordin::SampleSet samples;
  vellordin::ProjectTransfer(*scene, samples, sink, options);

  // The sky's coefficients on the same samples.
  std::array<Rgb, kCoefficientCount> light{};
  for (const vellordin::Sample& sample : samples) {
    const Rgb radiance = SkyRadiance(sample.direction);
    for (int i = 0; i < kCoefficientCount; ++i) {
      for (int c = 0; c < 3; ++c) {
        light[i][c] += radiance[c] * sample.basis[i] * samples.weight();
      }
    }
  }

  QImage image(kSize, kSize, QImage::Format_RGB888);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // A dark backdrop, a little lighter towards the top.
      const double shade = 0.10 + 0.10 * (1.0 - y / double(kSize));
      image.setPixelColor(x, y,
                          QColor::fromRgbF(float(shade * 0.55), float(shade * 0.6), float(shade)));
    }
  }
  const auto& vertices = scene->meshes.front()->vertices;
  for (std::size_t v = 0; v < pixelOfVertex.size(); ++v) {
    const int x = pixelOfVertex[v] % kSize;
    const int y = pixelOfVertex[v] / kSize;
    Rgb color{};
    for (int i = 0; i < kCoefficientCount; ++i) {
      for (int c = 0; c < 3; ++c) color[c] += vertices[v].coefficients[i] * light[i][c];
    }
    // Albedo over pi; the disc's rim blends into the backdrop by the pixel's coverage.
    const double dx = x + 0.5 - kCenterX;
    const double dy = y + 0.5 - kCenterY;
    const double coverage = std::clamp(kRadius - std::sqrt(dx * dx + dy * dy) + 0.5, 0.0, 1.0);
    const QColor back = image.pixelColor(x, y);
    const double albedo[3] = {0.85, 0.80, 0.75};
    const double rgb[3] = {ToDisplay(color[0] * albedo[0] / kPi),
                           ToDisplay(color[1] * albedo[1] / kPi),
                           ToDisplay(color[2] * albedo[2] / kPi)};
    const int backRgb[3] = {back.red(), back.green(), back.blue()};
    int out[3];
    for (int c = 0; c < 3; ++c) {
      out[c] = int(std::lround(coverage * rgb[c] + (1.0 - coverage) * backRgb[c]));
    }
    image.setPixelColor(x, y, QColor(out[0], out[1], out[2]));
  }
  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
