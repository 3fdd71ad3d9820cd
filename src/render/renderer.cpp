#include "render/renderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <optional>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "render/narrowing.h"
#include "scene/sh_eval.h"
#include "render/tone_curve.h"
#include "scene/texel_footprint.h"
#include "scene/worker_threads.h"

namespace vellordin {
namespace {

constexpr int kBandRows = 16;                  // rows per band of the picture
constexpr std::size_t kChunkTriangles = 4096;  // triangles per chunk of the first pass

// The light times albedo / pi, in single precision, ready for the records' dot products.
struct RecordLight {
  alignas(16) float channels[3][kCoefficientCount];
};

RecordLight MakeRecordLight(const EnvironmentLight& light, double factor) {
  RecordLight scaled{};
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < kCoefficientCount; ++k) {
      scaled.channels[c][k] = NarrowToFloat(factor * light.channels[c][k]);
    }
  }
  return scaled;
}

// Four partial sums side by side, partial[j] adding transfer[4i + j] light[4i + j] over i, then
// (partial[0] + partial[1]) + (partial[2] + partial[3]): one vector register per channel. The
// plain loop gives the same bits where SSE is missing.
inline void RelightRecord(const float* transfer, const RecordLight& light, float* out) {
#if defined(__SSE2__)
  const __m128 t0 = _mm_loadu_ps(transfer);
  const __m128 t1 = _mm_loadu_ps(transfer + 4);
  const __m128 t2 = _mm_loadu_ps(transfer + 8);
  const __m128 t3 = _mm_loadu_ps(transfer + 12);
  __m128 sums[4];
  for (int c = 0; c < 3; ++c) {
    const float* l = light.channels[c];
    __m128 partial = _mm_mul_ps(t0, _mm_load_ps(l));
    partial = _mm_add_ps(partial, _mm_mul_ps(t1, _mm_load_ps(l + 4)));
    partial = _mm_add_ps(partial, _mm_mul_ps(t2, _mm_load_ps(l + 8)));
    sums[c] = _mm_add_ps(partial, _mm_mul_ps(t3, _mm_load_ps(l + 12)));
  }
  sums[3] = _mm_setzero_ps();
  // Turned so that lane c of row j holds partial j of channel c.
  _MM_TRANSPOSE4_PS(sums[0], sums[1], sums[2], sums[3]);
  const __m128 total = _mm_add_ps(_mm_add_ps(sums[0], sums[1]), _mm_add_ps(sums[2], sums[3]));
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, total);
  out[0] = lanes[0];
  out[1] = lanes[1];
  out[2] = lanes[2];
#else
  for (int c = 0; c < 3; ++c) {
    float partial[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < kCoefficientCount; i += 4) {
      for (int j = 0; j < 4; ++j) partial[j] += transfer[i + j] * light.channels[c][i + j];
    }
    out[c] = (partial[0] + partial[1]) + (partial[2] + partial[3]);
  }
#endif
}

// A coloured record: channel c of the light against channel c of the transfer. Each channel
// takes the same sums as RelightRecord, so a channel equal to a grey record's transfer gives
// that record's value in that channel bit for bit.
inline void RelightChannels(const float* transfer, const RecordLight& light, float* out) {
  for (int c = 0; c < 3; ++c) {
    float all[3];
    RelightRecord(transfer + c * kCoefficientCount, light, all);
    out[c] = all[c];
  }
}

double Dot(const Vec3& a, double x, double y, double z) { return a.x * x + a.y * y + a.z * z; }

// The relit texture at (u, v), blended over the four texels the bounce passes read there
// (BilinearFootprint): coordinates outside [0, 1] repeat, as the bake laid the texels out.
void LookUpTexel(const TexelTransfer& texture, const std::vector<float>& radiance, double u,
                 double v, float* out) {
  const std::optional<TexelFootprint> footprint =
      BilinearFootprint(u, v, texture.width, texture.height);
  if (!footprint) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  const double tx = footprint->across;
  const double ty = footprint->down;
  const double weights[2][2] = {{(1 - tx) * (1 - ty), tx * (1 - ty)}, {(1 - tx) * ty, tx * ty}};
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (int j = 0; j < 2; ++j) {
      for (int i = 0; i < 2; ++i) {
        const std::size_t texel =
            std::size_t{footprint->rows[j]} * texture.width + footprint->columns[i];
        sum += weights[j][i] * radiance[3 * texel + c];
      }
    }
    out[c] = NarrowToFloat(sum);
  }
}

// A pixel of a triangle drawn from its mesh's texture: the perspective-correct weights w1, w2
// of its corners 1 and 2 give the texture coordinates, and, for a mesh with materials, the base
// colour at the same point (its texel radiance was relit without the renderer's one albedo).
void ShadeTexelPixel(const PreviewScene& scene, const std::vector<float>& radiance,
                     std::size_t triangle, float w1, float w2, float* out) {
  const std::size_t m = static_cast<std::size_t>(scene.triangleTextures()[triangle]);
  const float* uv = scene.texCoords() + 6 * triangle;
  const double w0 = 1.0 - double{w1} - double{w2};
  const double u = w0 * uv[0] + w1 * double{uv[2]} + w2 * double{uv[4]};
  const double v = w0 * uv[1] + w1 * double{uv[3]} + w2 * double{uv[5]};
  LookUpTexel(scene.textures()[m], radiance, u, v, out);
  if (const SurfaceAlbedo* albedo = scene.textureAlbedo(m)) {
    // Inside the triangle up to rounding; the materials read their corners' weights as given.
    const double beta = std::clamp(double{w1}, 0.0, 1.0);
    const double gamma = std::clamp(double{w2}, 0.0, 1.0 - beta);
    const Rgb colour = albedo->At(
        static_cast<std::uint32_t>(triangle - scene.textureFirstTriangle(m)), beta, gamma);
    for (int c = 0; c < 3; ++c) out[c] *= NarrowToFloat(colour[c]);
  }
}

}  // namespace

void RelightRecords(const PreviewScene& scene, const EnvironmentLight& light, double albedo,
                    std::size_t first, std::size_t last, float* radiance) {
  const RecordLight scaled = MakeRecordLight(light, albedo / std::numbers::pi);
  if (const float* channels = scene.channelTransfer()) {
    for (std::size_t r = first; r < last; ++r, radiance += 3) {
      RelightChannels(channels + r * 3 * kCoefficientCount, scaled, radiance);
    }
    return;
  }
  const float* transfer = scene.transfer();
  for (std::size_t r = first; r < last; ++r, radiance += 3) {
    RelightRecord(transfer + r * kCoefficientCount, scaled, radiance);
  }
}

namespace {

// Draws one triangle into rows [rowBegin, rowEnd) of the buffers with the half-space test:
// a pixel centre is inside when it lies on the inner side of all three edges. Each row's span
// comes straight from the three edge equations, so thin triangles cost no wasted pixels.
template <typename Vertex>
void DrawTriangle(const Vertex& a, const Vertex& b, const Vertex& c, int rowBegin, int rowEnd,
                  int width, std::int32_t tag, float* depth, float* color, std::int32_t* tags) {
  const Vertex* v[3] = {&a, &b, &c};
  double area =
      (double{b.x} - a.x) * (double{c.y} - a.y) - (double{c.x} - a.x) * (double{b.y} - a.y);
  if (!(std::abs(area) > 0.0)) return;  // degenerate, or not a number
  if (area < 0.0) {
    std::swap(v[1], v[2]);
    area = -area;
  }
  // Edge i lies opposite vertex i: E_i(p) = A_i p.x + B_i p.y + C_i, area at vertex i.
  double edgeA[3];
  double edgeB[3];
  double edgeC[3];
  for (int i = 0; i < 3; ++i) {
    const Vertex& from = *v[(i + 1) % 3];
    const Vertex& to = *v[(i + 2) % 3];
    edgeA[i] = -(double{to.y} - from.y);
    edgeB[i] = double{to.x} - from.x;
    edgeC[i] = -(edgeA[i] * from.x + edgeB[i] * from.y);
  }
  // Each attribute is the plane sum_i E_i(p) attribute_i / area.
  double planeX[4];
  double planeY[4];
  double plane0[4];
  for (int k = 0; k < 4; ++k) {
    double values[3];
    for (int i = 0; i < 3; ++i) {
      const Vertex& vertex = *v[i];
      values[i] = k == 0 ? vertex.invW : k == 1 ? vertex.r : k == 2 ? vertex.g : vertex.b;
    }
    planeX[k] = (edgeA[0] * values[0] + edgeA[1] * values[1] + edgeA[2] * values[2]) / area;
    planeY[k] = (edgeB[0] * values[0] + edgeB[1] * values[1] + edgeB[2] * values[2]) / area;
    plane0[k] = (edgeC[0] * values[0] + edgeC[1] * values[1] + edgeC[2] * values[2]) / area;
  }
  const double minX = std::min({a.x, b.x, c.x});
  const double maxX = std::max({a.x, b.x, c.x});
  const double minY = std::min({a.y, b.y, c.y});
  const double maxY = std::max({a.y, b.y, c.y});
  const int firstRow = ClampedIndex(std::ceil(minY - 0.5), rowBegin, rowEnd);
  const int lastRow = ClampedIndex(std::floor(maxY - 0.5), rowBegin - 1, rowEnd - 1);
  const int firstColumn = ClampedIndex(std::ceil(minX - 0.5), 0, width);
  const int lastColumn = ClampedIndex(std::floor(maxX - 0.5), -1, width - 1);
  for (int row = firstRow; row <= lastRow; ++row) {
    const double py = row + 0.5;
    int begin = firstColumn;
    int end = lastColumn;
    bool empty = false;
    for (int i = 0; i < 3; ++i) {
      const double rest = edgeB[i] * py + edgeC[i];
      if (edgeA[i] > 0.0) {
        begin = std::max(begin, ClampedIndex(std::ceil(-rest / edgeA[i] - 0.5), 0, width));
      } else if (edgeA[i] < 0.0) {
        end = std::min(end, ClampedIndex(std::floor(-rest / edgeA[i] - 0.5), -1, width - 1));
      } else if (rest < 0.0) {
        empty = true;
      }
    }
    if (empty || begin > end) continue;
    const double px = begin + 0.5;
    float invW = NarrowToFloat(planeX[0] * px + planeY[0] * py + plane0[0]);
    float r = NarrowToFloat(planeX[1] * px + planeY[1] * py + plane0[1]);
    float g = NarrowToFloat(planeX[2] * px + planeY[2] * py + plane0[2]);
    float bl = NarrowToFloat(planeX[3] * px + planeY[3] * py + plane0[3]);
    const float stepW = NarrowToFloat(planeX[0]);
    const float stepR = NarrowToFloat(planeX[1]);
    const float stepG = NarrowToFloat(planeX[2]);
    const float stepB = NarrowToFloat(planeX[3]);
    float* depthRow = depth + static_cast<std::size_t>(row) * width;
    float* colorRow = color + static_cast<std::size_t>(row) * width * 3;
    for (int column = begin; column <= end; ++column) {
      if (invW > depthRow[column]) {
        depthRow[column] = invW;
        const float distance = 1.0f / invW;
        colorRow[3 * column] = r * distance;
        colorRow[3 * column + 1] = g * distance;
        colorRow[3 * column + 2] = bl * distance;
        tags[static_cast<std::size_t>(row) * width + column] = tag;
      }
      invW += stepW;
      r += stepR;
      g += stepG;
      bl += stepB;
    }
  }
}

}  // namespace

Image Renderer::Render(const PreviewScene& scene, const EnvironmentLight& light,
                       const RenderSettings& settings) {
  const int width = std::max(1, settings.width);
  const int height = std::max(1, settings.height);
  const View view = MakeView(scene.bounds(), settings.camera, width, height);
  const RecordLight recordLight = MakeRecordLight(light, settings.albedo / std::numbers::pi);
  // Records with a base colour of their own take the light without the one albedo, then theirs.
  const float* baseColours = scene.baseColours();
  const float* channelTransfer = scene.channelTransfer();
  const RecordLight unitLight = MakeRecordLight(light, 1.0 / std::numbers::pi);
  const RecordLight backgroundLight = MakeRecordLight(WindowedLight(light), 1.0);
  const ToneMapper tone(settings.exposureStops);
  const unsigned threads = ThreadCount(settings.threads);

  const std::size_t triangles = scene.triangleCount();
  const std::size_t chunks = (triangles + kChunkTriangles - 1) / kChunkTriangles;
  const int bands = (height + kBandRows - 1) / kBandRows;
  // Every texel relit once, as a record is.
  const std::vector<TexelTransfer>& textures = scene.textures();
  const std::int32_t* triangleTextures = scene.triangleTextures();
  texelRadiance_.resize(textures.size());
  for (std::size_t m = 0; m < textures.size(); ++m) {
    const TexelTransfer& texture = textures[m];
    const std::size_t texels = std::size_t{texture.width} * texture.height;
    texelRadiance_[m].resize(3 * texels);
    // A mesh with materials takes its base colour per pixel, after the lookup, as a record with
    // one takes it per corner.
    const RecordLight& texelLight = scene.textureAlbedo(m) != nullptr ? unitLight : recordLight;
    std::atomic<std::size_t> nextRow{0};
    RunOnThreads(threads, [&](unsigned) {
      for (std::size_t row; (row = nextRow.fetch_add(1)) < texture.height;) {
        for (std::size_t t = row * texture.width; t < (row + 1) * texture.width; ++t) {
          float* out = &texelRadiance_[m][3 * t];
          if (texture.channels == 3) {
            RelightChannels(&texture.values[t * 3 * kCoefficientCount], texelLight, out);
          } else {
            RelightRecord(&texture.values[t * kCoefficientCount], texelLight, out);
          }
        }
      }
    });
  }
  vertices_.resize(3 * triangles);
  if (bins_.size() < chunks * bands) bins_.resize(chunks * bands);
  for (auto& bin : bins_) bin.clear();
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  depth_.resize(pixels);
  color_.resize(3 * pixels);
  tags_.resize(pixels);
  Image image;
  image.width = width;
  image.height = height;
  image.rgb.resize(3 * pixels);

  // First pass, over chunks of triangles: light and project every record, and put each
  // triangle that can be seen in the bins of the bands it touches.
  std::atomic<std::size_t> nextChunk{0};
  RunOnThreads(threads, [&](unsigned) {
    for (std::size_t chunk; (chunk = nextChunk.fetch_add(1)) < chunks;) {
      const std::size_t first = chunk * kChunkTriangles;
      const std::size_t last = std::min(triangles, first + kChunkTriangles);
      for (std::size_t t = first; t < last; ++t) {
        bool visible = true;
        for (std::size_t corner = 3 * t; corner < 3 * t + 3; ++corner) {
          const float* p = scene.positions() + 3 * corner;
          const double dx = p[0] - view.eye.x;
          const double dy = p[1] - view.eye.y;
          const double dz = p[2] - view.eye.z;
          const double w = Dot(view.forward, dx, dy, dz);
          ScreenVertex& out = vertices_[corner];
          if (!(w >= view.near)) {
            visible = false;
            out = {};
            continue;
          }
          const double invW = 1.0 / w;
          out.x = NarrowToFloat(view.centerX + view.focal * Dot(view.right, dx, dy, dz) * invW);
          out.y = NarrowToFloat(view.centerY - view.focal * Dot(view.up, dx, dy, dz) * invW);
          out.invW = NarrowToFloat(invW);
          if (triangleTextures != nullptr && triangleTextures[t] >= 0) {
            // The weights of corners 1 and 2, from which the pixel finds its texture
            // coordinates and its materials' colour.
            out.r = corner == 3 * t + 1 ? out.invW : 0.0f;
            out.g = corner == 3 * t + 2 ? out.invW : 0.0f;
            out.b = 0.0f;
            continue;
          }
          float radiance[3];
          const float* base = baseColours == nullptr ? nullptr : baseColours + 3 * corner;
          const bool ownColour = base != nullptr && base[0] >= 0.0f;
          const RecordLight& lightHere = ownColour ? unitLight : recordLight;
          if (channelTransfer != nullptr) {
            RelightChannels(channelTransfer + corner * 3 * kCoefficientCount, lightHere, radiance);
          } else {
            RelightRecord(scene.transfer() + corner * kCoefficientCount, lightHere, radiance);
          }
          if (ownColour) {
            for (int c = 0; c < 3; ++c) radiance[c] *= base[c];
          }
          out.r = radiance[0] * out.invW;
          out.g = radiance[1] * out.invW;
          out.b = radiance[2] * out.invW;
        }
        if (!visible) continue;
        const ScreenVertex* v = &vertices_[3 * t];
        const double minX = std::min({v[0].x, v[1].x, v[2].x});
        const double maxX = std::max({v[0].x, v[1].x, v[2].x});
        const double minY = std::min({v[0].y, v[1].y, v[2].y});
        const double maxY = std::max({v[0].y, v[1].y, v[2].y});
        // Pixel centres the box holds; none, or not a number, and the triangle is skipped.
        if (!(maxX >= 0.5 && minX <= width - 0.5 && maxY >= 0.5 && minY <= height - 0.5)) {
          continue;
        }
        const int firstRow = ClampedIndex(std::ceil(minY - 0.5), 0, height);
        const int lastRow = ClampedIndex(std::floor(maxY - 0.5), -1, height - 1);
        if (firstRow > lastRow) continue;
        for (int band = firstRow / kBandRows; band <= lastRow / kBandRows; ++band) {
          bins_[chunk * bands + band].push_back(static_cast<std::uint32_t>(t));
        }
      }
    }
  });

  // Second pass, over bands of rows: draw the band's triangles chunk by chunk (scene order),
  // then turn its pixels into 8-bit values.
  std::atomic<int> nextBand{0};
  RunOnThreads(threads, [&](unsigned) {
    float basis[kCoefficientCount];
    for (int band; (band = nextBand.fetch_add(1)) < bands;) {
      const int rowBegin = band * kBandRows;
      const int rowEnd = std::min(height, rowBegin + kBandRows);
      std::fill(depth_.begin() + static_cast<std::ptrdiff_t>(rowBegin) * width,
                depth_.begin() + static_cast<std::ptrdiff_t>(rowEnd) * width, 0.0f);
      for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        for (const std::uint32_t t : bins_[chunk * bands + band]) {
          const ScreenVertex* v = &vertices_[3 * std::size_t{t}];
          const std::int32_t tag = triangleTextures == nullptr || triangleTextures[t] < 0
                                       ? -1
                                       : static_cast<std::int32_t>(t);
          DrawTriangle(v[0], v[1], v[2], rowBegin, rowEnd, width, tag, depth_.data(),
                       color_.data(), tags_.data());
        }
      }
      for (int row = rowBegin; row < rowEnd; ++row) {
        const std::size_t rowStart = static_cast<std::size_t>(row) * width;
        for (int column = 0; column < width; ++column) {
          const std::size_t pixel = rowStart + column;
          std::uint8_t* out = &image.rgb[3 * pixel];
          if (depth_[pixel] > 0.0f && tags_[pixel] >= 0) {
            const auto triangle = static_cast<std::size_t>(tags_[pixel]);
            float radiance[3];
            ShadeTexelPixel(scene, texelRadiance_[triangleTextures[triangle]], triangle,
                            color_[3 * pixel], color_[3 * pixel + 1], radiance);
            for (int c = 0; c < 3; ++c) out[c] = tone(radiance[c]);
          } else if (depth_[pixel] > 0.0f) {
            for (int c = 0; c < 3; ++c) out[c] = tone(color_[3 * pixel + c]);
          } else if (settings.background) {
            // The light as seen along this pixel's ray.
            const double sx = (column + 0.5 - view.centerX) / view.focal;
            const double sy = (view.centerY - (row + 0.5)) / view.focal;
            double x = view.forward.x + sx * view.right.x + sy * view.up.x;
            double y = view.forward.y + sx * view.right.y + sy * view.up.y;
            double z = view.forward.z + sx * view.right.z + sy * view.up.z;
            const double length = std::sqrt(x * x + y * y + z * z);
            x /= length;
            y /= length;
            z /= length;
            EvaluateSh(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), basis);
            float radiance[3];
            RelightRecord(basis, backgroundLight, radiance);
            for (int c = 0; c < 3; ++c) out[c] = tone(radiance[c]);
          } else {
            out[0] = out[1] = out[2] = kPlainBackground;
          }
        }
      }
    }
  });
  return image;
}

Image RenderPreview(const PreviewScene& scene, const EnvironmentLight& light,
                    const RenderSettings& settings) {
  Renderer renderer;
  return renderer.Render(scene, light, settings);
}

}  // namespace vellordin
