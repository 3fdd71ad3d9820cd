/*
 * Runs one bounce pass for one shard. The direct pass's masks and the previous pass's values are
 * checked before either is used, then BouncePass does the work on a local copy of those values,
 * which becomes the result. Closest hits pass between rounds through the cache, keyed by shard
 * index and shard count: a matching entry is replayed, otherwise the hits are recorded when a
 * later pass can use them and the budget allows.
 */
#include "engine/shard_bounce_pass.h"

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/bake_memory.h"
#include "engine/blockers.h"
#include "engine/bounce.h"
#include "engine/bounce_pass.h"
#include "engine/kept_hits.h"
#include "engine/projection_cache_state.h"

namespace vellordin {

namespace {

// A shard's masks of the direct pass must cover each of its groups.
void CheckMasks(const BlockedMasks& masks, const std::vector<RecordGroup>& groups, int count) {
  // One bit per sample, rounded up to whole bytes: 10 samples need (10 + 7) / 8 = 2.
  const auto bytes = static_cast<std::size_t>((count + 7) / 8);
  for (const RecordGroup& group : groups) {
    // The order matters: each index is checked before the next operand uses it.
    if (group.mesh >= masks.size() || group.leader >= masks[group.mesh].size() ||
        masks[group.mesh][group.leader].size() != bytes)
      throw std::invalid_argument("a bounce pass needs the direct pass's mask of every group");
  }
}

// A bounce pass run alone reads the pass before it, `channels` values a record of every mesh.
void CheckPassValues(const Scene& scene, const PassValues& previous, int channels) {
  bool sized = previous.size() == scene.meshes.size();
  // A wrong mesh count leaves sized false, so the loop never indexes a mesh that isn't there.
  for (std::size_t m = 0; sized && m < previous.size(); ++m)
    sized = previous[m].size() == scene.meshes[m]->vertices.size() * std::size_t(channels);
  if (!sized)
    throw std::invalid_argument("a bounce pass needs the pass before it, " +
                                std::to_string(channels) + " value(s) a record of every mesh");
}

}  // namespace

bool ShardBouncePass(const ProjectionRun& run, ProjectionCache::State* cache) {
  Scene& scene = run.scene;
  const HoistedSamples& table = run.table;
  const std::vector<RecordGroup>& groups = run.groups;
  const ProjectionOptions& options = run.options;
  const int bounces = run.bounces;
  const BakeMemory& memory = run.memory;
  const std::uint64_t budget = run.budget;
  BlockerSource blockers;
  if (options.blockedIn != nullptr) {
    CheckMasks(*options.blockedIn, groups, table.count);
    blockers.masks = options.blockedIn;
  }
  const int channels = BounceChannels(options);
  CheckPassValues(scene, *options.previous, channels);
  bool started = true;
  for (const auto& mesh : scene.meshes)
    started = started && mesh->channels.size() == mesh->vertices.size() * std::size_t(channels);
  if (channels > 1 && !started) StartChannels(scene, channels);
  // A copy, so the caller's *options.previous stays as it was.
  PassValues previous = *options.previous;
  if (options.onBounce) options.onBounce(options.pass, bounces);
  // A shard's later bounce passes read the hits its first one kept in the cache; that one
  // keeps them while they fit the budget.
  KeptHits none;
  KeptHits* kept = &none;
  using ShardHits = ProjectionCache::State::ShardHits;
  const std::pair<std::uint32_t, std::uint32_t> shard{options.shard, options.shards};
  if (cache != nullptr && !options.fast) {
    const auto found = cache->hits.find(shard);
    if (found != cache->hits.end() && found->second.sampleCount == table.count &&
        found->second.groupCount == groups.size()) {
      kept = &found->second.hits;
    } else if (options.pass < bounces && options.blockedIn != nullptr) {
      // Each set mask bit is one hit to keep, so a group with mask bytes 0x05 and 0x01 reserves 3.
      // The last pass skips this, having no later pass to read them.
      std::vector<std::uint32_t> blockedCount(groups.size());
      std::uint64_t hits = 0;
      for (std::size_t g = 0; g < groups.size(); ++g) {
        for (const std::uint8_t bits : (*options.blockedIn)[groups[g].mesh][groups[g].leader])
          blockedCount[g] += static_cast<std::uint32_t>(std::popcount(bits));
        hits += blockedCount[g];
      }
      const std::uint64_t keptBytes = KeptHitBytes(hits, groups.size());
      // Other shards' hits count against the budget too; the ones of shards this process
      // baked before give way first.
      std::uint64_t held = 0;
      for (const auto& [key, other] : cache->hits) held += other.bytes;
      // With a budget of 100, records 40, held 50 and 30 new, 120 is too much, so the cache is
      // emptied; the 70 left then fits and recording goes ahead.
      if (memory.records + held + keptBytes > budget) cache->hits.clear();
      if (memory.records + keptBytes <= budget) {
        none.use = KeptHits::Use::kRecord;
        none.Reserve(blockedCount);
      } else {
        run.Log("Bounce hits: traced again in every bounce pass; keeping them needs " +
                ExceedsBudget(keptBytes, memory.records + keptBytes, budget) + ".");
      }
    }
  }
  // A stopped pass returns here, so its partial hits never reach the cache and *options.result is
  // untouched.
  if (!BouncePass(run, blockers, previous, *kept)) return false;
  if (none.use == KeptHits::Use::kRecord) {
    none.use = KeptHits::Use::kReplay;
    // Braced initializers run left to right, so the byte count is read from none before it is
    // moved away. Recording is only chosen with a cache, so the pointer is not null here.
    cache->hits[shard] = ShardHits{table.count, groups.size(),
                                   KeptHitBytes(none.first.back(), groups.size()), std::move(none)};
  }
  if (options.result != nullptr) *options.result = std::move(previous);
  return true;
}

}  // namespace vellordin
