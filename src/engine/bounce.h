#pragma once

// Light bounced between surfaces: the arithmetic of one bounce term, shared by the serial
// reference and the parallel engine so that both give the same bits.
//
// Pass b of every record r sums, over the samples d above its horizon whose closest hit
// (among the occluders of the direct pass, with its origins and test) lies on triangle t of
// mesh M at weights (w0, w1, w2), the term
//   (h * (albedo(M) * kInversePi)) * ((w0 T_{b-1}(r0) + w1 T_{b-1}(r1)) + w2 T_{b-1}(r2)),
// in sample order, and scales the sum by the sample weight. The albedo is multiplied by the
// double nearest 1/pi rather than divided by pi: the two differ in the last bit for some
// albedos (0.3), and docs/modes.md gives the formula in this form. A hit whose interpolated normal
// does not face the ray's origin blocks but adds nothing.
//
// Channels. When every mesh reflects a grey (the same value in red, green and blue), a pass
// carries one value a record, T_b(r), and the totals are Vertex::coefficients. Otherwise it
// carries three, T_b,c(r) for c = red, green, blue, each the same sum with albedo_c(M) at the
// hit (a constant, or the mesh's SurfaceAlbedo at the hit's weights) and T_{b-1,c} at its
// corners; the direct pass T0 is every channel's pass 0. The hits are found once and each adds
// to the three sums, so channel c is bit for bit the grey bake with albedo_c everywhere.
// In memory: a pass's PassValues hold `channels` values a record (record r's channel c at
// channels * r + c), except the direct pass, held once a record as the first bounce pass
// reads it, and a coloured bake's totals T0 + T1,c + ... are Mesh::channels (same
// layout), with Vertex::coefficients left holding T0.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/occlusion.h"
#include "engine/projection_options.h"
#include "engine/texel_lookup.h"
#include "engine/vector_ops.h"
#include "scene/coefficients.h"
#include "scene/scene.h"

namespace vellordin {

inline constexpr double kInversePi = 1.0 / 3.141592653589793;
inline constexpr int kMaxChannels = 3;

// 3 when some mesh of the bake reflects a colour other than grey into a bounce pass, else 1.
inline int BounceChannels(const ProjectionOptions& options) {
  if (options.fast || options.bounces <= 0) return 1;
  const bool grey = std::all_of(options.albedo.begin(), options.albedo.end(),
                                [](const BounceAlbedo& albedo) { return albedo.Grey(); });
  return grey ? 1 : kMaxChannels;
}

// What each mesh reflects, times kInversePi, and the channels the passes carry.
struct BounceReflectance {
  struct Entry {
    Rgb constant{};                          // albedo_c * kInversePi, without a surface
    const SurfaceAlbedo* surface = nullptr;  // asked at each hit instead, when set
  };
  int channels = 1;
  std::vector<Entry> meshes;
};

// The options' albedo by mesh, 0.5 where it names none.
inline BounceReflectance Reflectances(const ProjectionOptions& options, std::size_t meshes) {
  BounceReflectance reflectance;
  reflectance.channels = BounceChannels(options);
  reflectance.meshes.resize(meshes);
  for (std::size_t m = 0; m < meshes; ++m) {
    const BounceAlbedo albedo = m < options.albedo.size() ? options.albedo[m] : BounceAlbedo();
    for (int c = 0; c < kMaxChannels; ++c)
      reflectance.meshes[m].constant[c] = albedo.rgb[c] * kInversePi;
    reflectance.meshes[m].surface = albedo.surface.get();
  }
  return reflectance;
}

// Adds the term of one hit to sums: reflectance.channels runs of kCoefficientCount, one a
// channel. A hit on a mesh baked per texel (a texture in `textures`, by mesh) reads the pass
// from that texture at the hit's texture coordinates, w0 uv(r0) + w1 uv(r1) + w2 uv(r2), in
// place of the interpolated vertex records.
inline void AddBounceTerm(const Scene& scene, const PassValues& previous,
                          const BounceReflectance& reflectance, const Vec3& direction, double h,
                          const MeshHit& hit, double* sums,
                          const std::vector<PassTexture>* textures = nullptr) {
  const Mesh& mesh = *scene.meshes[hit.mesh];
  const std::size_t r0 = 3 * std::size_t{hit.triangle};
  const double w1 = hit.beta;
  const double w2 = hit.gamma;
  const double w0 = (1.0 - w1) - w2;
  const Vec3& n0 = mesh.vertices[r0].normal;
  const Vec3& n1 = mesh.vertices[r0 + 1].normal;
  const Vec3& n2 = mesh.vertices[r0 + 2].normal;
  const Vec3 normal{(w0 * n0.x + w1 * n1.x) + w2 * n2.x, (w0 * n0.y + w1 * n1.y) + w2 * n2.y,
                    (w0 * n0.z + w1 * n1.z) + w2 * n2.z};
  if (!(Dot(normal, direction) < 0.0)) return;  // seen from behind (or not a number)
  const BounceReflectance::Entry& own = reflectance.meshes[hit.mesh];
  Rgb albedo = own.constant;
  if (own.surface != nullptr) {
    const Rgb at = own.surface->At(hit.triangle, w1, w2);
    for (int c = 0; c < kMaxChannels; ++c) albedo[c] = at[c] * kInversePi;
  }
  const auto channels = static_cast<std::size_t>(reflectance.channels);
  if (textures != nullptr && hit.mesh < textures->size() && (*textures)[hit.mesh].width > 0) {
    const PassTexture& texture = (*textures)[hit.mesh];
    const double* a = TexCoordOf(mesh, texture.uvSet, r0);
    const double* b = TexCoordOf(mesh, texture.uvSet, r0 + 1);
    const double* c = TexCoordOf(mesh, texture.uvSet, r0 + 2);
    const double u = (w0 * a[0] + w1 * b[0]) + w2 * c[0];
    const double v = (w0 * a[1] + w1 * b[1]) + w2 * c[1];
    TransferCoefficients light;
    for (std::size_t ch = 0; ch < channels; ++ch) {
      // The direct pass is one channel, standing for every channel.
      if (ch == 0 || texture.channels > 1)
        SampleTexture(texture, u, v, texture.channels > 1 ? static_cast<int>(ch) : 0, light);
      const double scale = h * albedo[ch];
      double* out = sums + ch * kCoefficientCount;
      for (int k = 0; k < kCoefficientCount; ++k) out[k] = out[k] + scale * light[k];
    }
    return;
  }
  const std::vector<TransferCoefficients>& values = previous[hit.mesh];
  if (channels > 1 && values.size() == mesh.vertices.size()) {
    // The direct pass, the same in every channel, held once: each channel's term is its scale
    // times the one interpolation, the very expression of the grey bake.
    const TransferCoefficients& t0 = values[r0];
    const TransferCoefficients& t1 = values[r0 + 1];
    const TransferCoefficients& t2 = values[r0 + 2];
    double scale[kMaxChannels];
    for (std::size_t c = 0; c < channels; ++c) scale[c] = h * albedo[c];
    for (int k = 0; k < kCoefficientCount; ++k) {
      const double light = (w0 * t0[k] + w1 * t1[k]) + w2 * t2[k];
      for (std::size_t c = 0; c < channels; ++c)
        sums[c * kCoefficientCount + k] = sums[c * kCoefficientCount + k] + scale[c] * light;
    }
    return;
  }
  for (std::size_t c = 0; c < channels; ++c) {
    const double scale = h * albedo[c];
    const TransferCoefficients& t0 = values[channels * r0 + c];
    const TransferCoefficients& t1 = values[channels * (r0 + 1) + c];
    const TransferCoefficients& t2 = values[channels * (r0 + 2) + c];
    double* out = sums + c * kCoefficientCount;
    for (int k = 0; k < kCoefficientCount; ++k)
      out[k] = out[k] + scale * ((w0 * t0[k] + w1 * t1[k]) + w2 * t2[k]);
  }
}

// Asks for the memory AddBounceTerm reads for a hit on a mesh baked per vertex: the corners'
// normals and the previous pass's values, which in a large scene lie far apart and far from
// the last hit's. A pass that asks for them a hit ahead fetches them while it searches the
// next sample, where waiting for them would cost more than the term's arithmetic.
inline void PrefetchBounceTerm(const Scene& scene, const PassValues& previous, const MeshHit& hit,
                               int channels) {
  const Mesh& mesh = *scene.meshes[hit.mesh];
  const std::size_t r0 = 3 * std::size_t{hit.triangle};
  if (r0 + 3 > mesh.vertices.size()) return;
  for (std::size_t k = 0; k < 3; ++k) __builtin_prefetch(&mesh.vertices[r0 + k].normal);
  const std::vector<TransferCoefficients>& values = previous[hit.mesh];
  const std::size_t perRecord =
      values.size() == mesh.vertices.size() ? 1 : static_cast<std::size_t>(channels);
  if (values.size() < perRecord * (r0 + 3)) return;
  const auto* first = reinterpret_cast<const char*>(values.data() + perRecord * r0);
  const std::size_t bytes = 3 * perRecord * sizeof(TransferCoefficients);
  for (std::size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(first + offset);
}

// A record's pass from its sums, each scaled by the sample weight, into `pass` (one mesh's).
inline void StorePass(const double* sums, double weight, int channels,
                      std::vector<TransferCoefficients>& pass, std::uint32_t record) {
  for (int c = 0; c < channels; ++c) {
    TransferCoefficients& out = pass[std::size_t(channels) * record + c];
    for (int k = 0; k < kCoefficientCount; ++k) out[k] = sums[c * kCoefficientCount + k] * weight;
  }
}

// Record `from`'s values of a pass given to record `to` as well (identical records).
inline void CopyPass(std::vector<TransferCoefficients>& pass, int channels, std::uint32_t from,
                     std::uint32_t to) {
  for (int c = 0; c < channels; ++c)
    pass[std::size_t(channels) * to + c] = pass[std::size_t(channels) * from + c];
}

// Before the first bounce pass of a coloured bake: every channel's total starts at the record's
// direct pass. A grey bake keeps no channels.
inline void StartChannels(Scene& scene, int channels) {
  for (const auto& mesh : scene.meshes) {
    mesh->channels.clear();
    if (channels == 1) continue;
    mesh->channels.reserve(mesh->vertices.size() * std::size_t(channels));
    for (const Vertex& v : mesh->vertices)
      mesh->channels.insert(mesh->channels.end(), channels, v.coefficients);
  }
}

// Adds a pass to the records' totals.
inline void AddPass(Scene& scene, const PassValues& pass, int channels) {
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    Mesh& mesh = *scene.meshes[m];
    for (std::size_t i = 0; i < pass[m].size(); ++i) {
      TransferCoefficients& total =
          channels == 1 ? mesh.vertices[i].coefficients : mesh.channels[i];
      for (int k = 0; k < kCoefficientCount; ++k) total[k] = total[k] + pass[m][i][k];
    }
  }
}

// The progress bar's units: every record once per pass, the direct one included.
inline std::uint64_t ProgressTotal(std::uint64_t records, int bounces) {
  return records * static_cast<std::uint64_t>(1 + bounces);
}

// The values a pass fills in, sized for `channels` a record, starting as a copy of the pass
// before (whose direct pass may hold one value a record for every channel).
inline PassValues NextPass(const Scene& scene, const PassValues& previous, int channels) {
  PassValues next = previous;
  for (std::size_t m = 0; m < next.size(); ++m) {
    if (next[m].size() == scene.meshes[m]->vertices.size() * std::size_t(channels)) continue;
    next[m].clear();
    next[m].reserve(previous[m].size() * std::size_t(channels));
    for (const TransferCoefficients& value : previous[m])
      next[m].insert(next[m].end(), channels, value);
  }
  return next;
}

// The direct pass of every record, by mesh, in each of `channels` (one value a record may
// stand for every channel, AddBounceTerm reads either): the pass that starts the bounces.
inline PassValues CurrentValues(const Scene& scene, int channels = 1) {
  PassValues values(scene.meshes.size());
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    values[m].reserve(scene.meshes[m]->vertices.size() * std::size_t(channels));
    for (const Vertex& v : scene.meshes[m]->vertices)
      values[m].insert(values[m].end(), channels, v.coefficients);
  }
  return values;
}

}  // namespace vellordin
