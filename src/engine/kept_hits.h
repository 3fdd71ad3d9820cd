#pragma once

// The closest hits of the first bounce pass, kept for the later ones of the same bake: the
// geometry does not change between passes, only the values it reflects, so a later pass reads
// each group's hits in sample order instead of tracing its rays again. Kept only while they fit
// the memory budget; past it every pass traces. One array for all groups: a group's hits start
// at first[g], with room for its direct pass's blocked samples (a closest hit exists only
// where the direct pass found a ray blocked), and count[g] of them are in use.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/bake_memory.h"

namespace vellordin {

struct KeptHit {
  double beta;
  double gamma;
  std::uint32_t mesh;
  std::uint32_t triangle;
  std::uint32_t sample;
};
static_assert(sizeof(KeptHit) == kKeptHitBytes);

struct KeptHits {
  enum class Use { kNone, kRecord, kReplay } use = Use::kNone;
  std::vector<std::uint64_t> first;  // by group, and the end of the last one
  std::vector<std::uint32_t> count;  // by group
  std::unique_ptr<KeptHit[]> hits;

  // Room for blocked[g] hits of each group g.
  void Reserve(const std::vector<std::uint32_t>& blocked) {
    first.resize(blocked.size() + 1);
    count.assign(blocked.size(), 0);
    std::uint64_t total = 0;
    for (std::size_t g = 0; g < blocked.size(); ++g) {
      first[g] = total;
      total += blocked[g];
    }
    first[blocked.size()] = total;
    hits.reset(new KeptHit[total == 0 ? 1 : total]);
  }
};

}  // namespace vellordin
