#include "engine/bake_memory.h"

#include <algorithm>

#include "engine/bounce.h"
#include "engine/record_groups.h"
#include "engine/self_shadow.h"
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
    // The pass before (the caller's and a copy), the pass computed, and the masks read.
    need += 3 * passValues;
    if (options.blockedIn != nullptr) need += sceneRecords * kVectorBytes + groups * maskBytes;
  } else if (bounces > 0) {
    if (options.pass == 0) {
      if (options.blockedOut != nullptr) need += sceneRecords * kVectorBytes + groups * maskBytes;
    } else {
      // The pass before and the pass computed, and each group's blocked count for its kept hits.
      need += 2 * passValues + groups * sizeof(std::uint32_t);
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

std::string RecordsExceedBudget(std::uint64_t bytes, std::uint64_t records, std::uint64_t budget) {
  return "the bake needs " + FormatBytes(bytes) + " of memory for its " + std::to_string(records) +
         " records, more than its memory budget of " + FormatBytes(budget);
}

}  // namespace vellordin
