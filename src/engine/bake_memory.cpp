#include "engine/bake_memory.h"

#include <algorithm>

#include "engine/bounce.h"
#include "engine/record_groups.h"
#include "engine/self_shadow.h"
#include "scene/texel_layout.h"
#include "scene/memory_budget.h"

namespace vellordin {

namespace {

// A hierarchy's arrays and, while it is built, its build's (triangles, items and build nodes):
// about 600 bytes a triangle measured, rounded up for leaves whose last pair is half empty.
constexpr std::uint64_t kHierarchyBytesPerTriangle = 1024;
// A sample's row of the hoisted table (basis, direction, coordinates) and a thread's scratch
// for it (cosines, remembered blockers, the group's blockers).
constexpr std::uint64_t kTableBytesPerSample = 256;
constexpr std::uint64_t kThreadBytesPerSample = 32;
// A std::vector's own fields and the allocator's header of its block, for the masks.
constexpr std::uint64_t kVectorBytes = 24 + 16;
// A texel's share of a pass texture's bookkeeping: its mask and the dilation's (filled, and the
// rings' texel lists).
constexpr std::uint64_t kTextureBytesPerTexel = 16;

// A bounce pass's textures of the meshes baked per texel (texel_lookup.h), built from the pass
// before: every texel's values, `channels` runs of coefficients in doubles, as much again at
// worst for the dilation's ring of new values, and the bookkeeping. Each covers its whole
// width x height, however few of its texels are baked.
std::uint64_t PassTextureBytes(const ProjectionOptions& options, std::uint64_t channels) {
  std::uint64_t bytes = 0;
  for (const auto& points : options.surfacePoints) {
    if (!points || points->width == 0) continue;
    const std::uint64_t texels = std::uint64_t{points->width} * points->height;
    bytes += texels * (2 * channels * sizeof(TransferCoefficients) + kTextureBytesPerTexel);
  }
  return bytes;
}

}  // namespace

BakeMemory PredictBakeMemory(const Scene& scene, std::uint64_t groups,
                             const ProjectionOptions& options, unsigned threads) {
  std::uint64_t sceneRecords = 0;
  for (const auto& mesh : scene.meshes) sceneRecords += mesh->vertices.size();
  const auto samples = static_cast<std::uint64_t>(std::max(options.samples, 0));
  const int bounces = options.fast ? 0 : options.bounces;
  // A coloured bake's passes hold three values a record, and its totals three more.
  const auto channels = static_cast<std::uint64_t>(BounceChannels(options));
  const std::uint64_t passValues = sceneRecords * channels * sizeof(TransferCoefficients);

  BakeMemory memory;
  std::uint64_t& need = memory.records;
  need += sceneRecords * sizeof(Vertex);
  if (channels > 1) need += sceneRecords * channels * sizeof(TransferCoefficients);
  need += sceneRecords * (sizeof(RecordGroup) + sizeof(std::uint32_t));  // groups and copies
  need += samples * kTableBytesPerSample + threads * samples * kThreadBytesPerSample;
  if (!options.fast) {
    need += sceneRecords / 3 * kHierarchyBytesPerTriangle;
    if (options.selfShadow) need += sceneRecords * sizeof(LocalFrame);
  }
  const std::uint64_t maskBytes = (samples + 7) / 8 + kVectorBytes;
  if (options.pass > 0) {
    // The pass before (the caller's and a copy), the pass computed, the pass before's
    // textures, and the masks read.
    need += 3 * passValues + PassTextureBytes(options, channels);
    if (options.blockedIn != nullptr) need += sceneRecords * kVectorBytes + groups * maskBytes;
  } else if (bounces > 0) {
    if (options.pass == 0) {
      if (options.blockedOut != nullptr) need += sceneRecords * kVectorBytes + groups * maskBytes;
    } else {
      // The pass before, its textures and the pass computed, and each group's blocked count for
      // its kept hits.
      need += 2 * passValues + PassTextureBytes(options, channels) + groups * sizeof(std::uint32_t);
      memory.blockerMeshes = groups * samples;
      memory.blockerBits = groups * ((samples + 7) / 8);
    }
  }
  return memory;
}

std::uint64_t KeptHitBytes(std::uint64_t hits, std::uint64_t groups) {
  return hits * kKeptHitBytes + groups * kKeptHitGroupBytes;
}

std::string ExceedsBudget(std::uint64_t store, std::uint64_t total, std::uint64_t budget) {
  return FormatBytes(store) + ", which would bring the bake to " +
         FormatBytes(total) + ", over its memory budget of " + FormatBytes(budget);
}

std::uint64_t TexelTextureBytes(std::uint64_t texels, std::uint64_t channels,
                                std::uint64_t coefficients) {
  // The layout's owner by texel and mask; the texture's floats and mask; the dilation's filled
  // flags and its two lists of ring texels.
  constexpr std::uint64_t kBookkeeping = sizeof(std::uint32_t) + 1 + 1 + 1 + 2 * sizeof(std::uint32_t);
  return texels * (channels * coefficients * sizeof(float) + kBookkeeping);
}

std::uint64_t TexelRecordBytes(std::uint64_t points) {
  return points * (sizeof(TexelPoint) + sizeof(Vertex) + sizeof(LocalFrame) + sizeof(std::uint32_t));
}

std::string TexelsExceedBudget(std::uint64_t bytes, std::uint64_t texels, std::uint64_t budget) {
  return "the texel bake needs " + FormatBytes(bytes) + " of memory for its " +
         std::to_string(texels) + " texels, more than its memory budget of " + FormatBytes(budget);
}

std::string RecordsExceedBudget(std::uint64_t bytes, std::uint64_t records, std::uint64_t budget) {
  return "the bake needs " + FormatBytes(bytes) + " of memory for its " + std::to_string(records) +
         " records, more than its memory budget of " + FormatBytes(budget);
}

}  // namespace vellordin
