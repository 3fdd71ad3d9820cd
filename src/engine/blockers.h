#pragma once

// What the direct pass found blocking each sample of each group, handed on to the bounce
// passes: a bounce pass traces only the rays that hit something, and looks first in the mesh
// that blocked them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/projection_options.h"
#include "engine/record_groups.h"

namespace vellordin {

struct ProjectionRun;

// One byte a sample, as the direct pass notes it: the blocking mesh + 1, kNoBlocker (none, or
// not above the horizon) or kSomeMesh (a mesh past what a byte numbers, or one not known).
inline constexpr std::uint8_t kNoBlocker = 0;
inline constexpr std::uint8_t kSomeMesh = 255;

// A group's blockers as bits (sample s in bit s % 8 of byte s / 8: blocked or not), and back
// with the blocking mesh unknown: a bounce pass then searches every occluder for that sample,
// which finds the same closest hit.
inline void PackBits(const std::uint8_t* blockers, int count, std::uint8_t* bits) {
  for (int s = 0; s < count; ++s) {
    if (blockers[s] != kNoBlocker) bits[s / 8] |= std::uint8_t(1u << (s % 8));
  }
}

inline void UnpackBits(const std::uint8_t* bits, int count, std::uint8_t* blockers) {
  for (int s = 0; s < count; ++s)
    blockers[s] = (bits[s / 8] >> (s % 8)) & 1u ? kSomeMesh : kNoBlocker;
}

// The direct pass's blockers of every group of a whole bake, kept for its bounce passes as
// large as the memory budget allows: the blocking mesh of each sample (a byte), blocked or not
// (a bit), or nothing (every bounce pass then traces each sample above the horizon).
struct BlockerStore {
  enum class Form { kNone, kMeshes, kBits } form = Form::kNone;
  std::size_t stride = 0;  // bytes per group
  std::vector<std::uint8_t> bytes;

  std::uint8_t* Of(std::uint32_t g) { return bytes.data() + std::size_t{g} * stride; }
};

// The largest form of the store for the run's groups that fits its memory budget beside the
// records, sized and zeroed; a log line says what gave way.
BlockerStore PlanBlockerStore(const ProjectionRun& run);

// Where a bounce pass finds a group's blockers, one byte a sample as ProjectShadowedRecord
// notes them: the whole bake's store, or a shard's masks by mesh and record. Of() gives none
// (null) when neither holds them.
struct BlockerSource {
  const BlockerStore* store = nullptr;
  const BlockedMasks* masks = nullptr;

  const std::uint8_t* Of(std::uint32_t g, const RecordGroup& group, int count,
                         std::uint8_t* scratch) const {
    if (store != nullptr && store->form == BlockerStore::Form::kMeshes)
      return store->bytes.data() + std::size_t{g} * store->stride;
    const std::uint8_t* bits = nullptr;
    if (store != nullptr && store->form == BlockerStore::Form::kBits)
      bits = store->bytes.data() + std::size_t{g} * store->stride;
    if (masks != nullptr) bits = (*masks)[group.mesh][group.leader].data();
    if (bits == nullptr) return nullptr;
    UnpackBits(bits, count, scratch);
    return scratch;
  }
};

}  // namespace vellordin
