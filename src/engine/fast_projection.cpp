// The parallel projection: groups identical records, builds each mesh's hierarchy when meshes
// shadow one another, and hands records out to the worker pool in runs, one pass after
// another. This file is the order of those stages; each pass lives in its own file:
// direct_pass (the light straight from the samples), bounce_pass (the light the occluders
// reflect, pass by pass) and shard_bounce_pass (one bounce pass alone, for a spread bake).
#include "engine/fast_projection.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/bake_memory.h"
#include "engine/blockers.h"
#include "engine/bounce.h"
#include "engine/bounce_pass.h"
#include "engine/direct_pass.h"
#include "engine/occluders.h"
#include "engine/parallel_progress.h"
#include "engine/projection_cache.h"
#include "engine/projection_cache_state.h"
#include "engine/projection_run.h"
#include "engine/record_groups.h"
#include "engine/sample_table.h"
#include "engine/shard_bounce_pass.h"
#include "scene/memory_budget.h"
#include "scene/worker_threads.h"

namespace vellordin {

namespace {

// The groups this call computes and their records, leaders and copies (every group in a whole
// run, a shard's own otherwise).
struct Share {
  std::uint64_t groups = 0;
  std::uint64_t records = 0;
};

Share CountShare(const std::vector<RecordGroup>& groups, const ProjectionOptions& options) {
  Share share;
  for (std::uint32_t g = 0; g < groups.size(); ++g) {
    if (!InShare(g, options.shard, options.shards)) continue;
    ++share.groups;
    share.records += 1 + (groups[g].copiesEnd - groups[g].copiesBegin);
  }
  return share;
}

// The hierarchies of a shadowed run: the cache's when it holds them for this scene, else built
// into `built`, which then moves to the cache when there is one. A fast run has none.
const Occluders& RunOccluders(const Scene& scene, const std::vector<RecordGroup>& groups,
                              unsigned threads, const ProjectionOptions& options,
                              ProjectionCache::State* cache, Occluders& built) {
  if (options.fast) return built;
  if (cache != nullptr && cache->Fits(scene, options.selfShadow)) return cache->occluders;
  built = BuildOccluders(scene, groups, threads, options.selfShadow, options.surfacePoints);
  if (cache == nullptr) return built;
  *cache = ProjectionCache::State{};
  cache->selfShadow = options.selfShadow;
  cache->recordCounts = RecordCounts(scene);
  cache->occluders = std::move(built);
  cache->hasOccluders = true;
  return cache->occluders;
}

void KeepShare(std::vector<RecordGroup>& groups, const ProjectionOptions& options) {
  if (options.shards <= 1) return;
  std::size_t kept = 0;
  for (std::uint32_t g = 0; g < groups.size(); ++g) {
    if (InShare(g, options.shard, options.shards)) groups[kept++] = groups[g];
  }
  groups.resize(kept);
}

}  // namespace

bool ProjectTransferFast(Scene& scene, const SampleSet& samples, ProgressSink& sink,
                         const ProjectionOptions& options) {
  const unsigned threads = ThreadCount(options.threads);

  std::vector<RecordGroup> groups;
  std::vector<std::uint32_t> copies;
  GroupRecords(scene, groups, copies);

  // The run's memory, counted before anything large is allocated: records that do not fit are
  // refused, stores that do not fit are not kept.
  const Share share = CountShare(groups, options);
  const std::uint64_t budget = EffectiveMemoryBudget(options.memoryBudget);
  const BakeMemory memory = PredictBakeMemory(scene, share.groups, options, threads);
  if (memory.records > budget)
    throw MemoryBudgetError(RecordsExceedBudget(memory.records, share.records, budget));

  const auto table = HoistSamples(samples);
  // A cache's hierarchies are the scene's own meshes'; a bake of surface points (texels) adds
  // meshes of its own, so it builds afresh.
  ProjectionCache::State* cache =
      options.cache != nullptr && options.surfacePoints.empty() ? &options.cache->state() : nullptr;
  Occluders built;
  const Occluders& occluders = RunOccluders(scene, groups, threads, options, cache, built);

  if (options.stop.stop_requested()) return false;

  // A shard keeps its own groups only (after the hierarchies, whose margins then cover every
  // origin of the bake, as in a whole run).
  KeepShare(groups, options);

  const bool wholeBake = options.pass < 0;
  const int bounces = options.fast ? 0 : options.bounces;

  ParallelProgress progress(sink, options.clock ? *options.clock : SteadyProgressClock());
  progress.StartClock(ProgressTotal(share.records, wholeBake ? bounces : 0));

  const ProjectionRun run{scene,   *table,   groups, copies, occluders, options,
                          threads, progress, memory, budget, bounces};

  // One bounce pass alone, from the pass before as the merged shards of that round left it,
  // tracing only what the direct pass found blocked when its masks are given.
  if (options.pass > 0) return ShardBouncePass(run, cache);

  StartChannels(scene, 1);  // a direct pass's records carry no channels yet

  // What blocked each sample of each group in the direct pass: a bounce pass traces only the
  // rays that hit something, and looks first in the mesh that blocked them. A shard's direct
  // pass hands them on as masks, which it fills group by group.
  BlockedMasks* masksOut = options.pass == 0 && bounces > 0 ? options.blockedOut : nullptr;
  BlockerStore blockerStore;
  if (wholeBake && bounces > 0) blockerStore = PlanBlockerStore(run);
  // Each group's blocked samples, the room its kept hits need.
  std::vector<std::uint32_t> blockedCount;
  if (wholeBake && bounces >= 2) blockedCount.resize(groups.size());

  if (!DirectPass(run, masksOut, blockerStore, blockedCount)) return false;

  if (!wholeBake || bounces == 0) return true;
  return BouncePasses(run, blockerStore, blockedCount);
}

}  // namespace vellordin
