#include "engine/bounce_pass.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "engine/bake_memory.h"
#include "engine/bounce.h"
#include "engine/transfer_terms.h"
#include "scene/worker_threads.h"

namespace vellordin {

namespace {

// How many kept hits ahead a replayed pass asks for a hit's memory.
constexpr std::uint32_t kReplayLookahead = 4;

}  // namespace

bool BouncePass(const ProjectionRun& run, const BlockerSource& blockers, PassValues& previous,
                KeptHits& kept) {
  Scene& scene = run.scene;
  const HoistedSamples& table = run.table;
  const std::vector<RecordGroup>& groups = run.groups;
  const std::vector<std::uint32_t>& copies = run.copies;
  const Occluders& occluders = run.occluders;
  const ProjectionOptions& options = run.options;
  const unsigned threads = run.threads;
  ParallelProgress& progress = run.progress;
  const BounceReflectance reflectance = Reflectances(options, scene.meshes.size());
  const int channels = reflectance.channels;
  PassValues next = NextPass(scene, previous, channels);
  const std::vector<PassTexture> textures = PassTextures(scene, options, previous);
  std::atomic<std::uint32_t> nextGroup{0};
  std::atomic<bool> stopped{false};
  const auto groupCount = static_cast<std::uint32_t>(groups.size());
  RunOnThreads(threads, stopped, [&](unsigned) {
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(table.count));
    for (;;) {
      const std::uint32_t first = nextGroup.fetch_add(kGroupsPerGrab);
      if (first >= groupCount) return;
      const std::uint32_t last = std::min(first + kGroupsPerGrab, groupCount);
      for (std::uint32_t g = first; g < last; ++g) {
        if (options.stop.stop_requested() || stopped.load(std::memory_order_relaxed)) {
          stopped = true;
          return;
        }
        const RecordGroup& group = groups[g];
        const Vertex& leader = scene.meshes[group.mesh]->vertices[group.leader];
        const Vec3 origin = occluders.OriginOf(group.mesh, leader, group.leader);
        double sums[kMaxChannels * kCoefficientCount] = {};
        if (kept.use == KeptHits::Use::kReplay) {
          const KeptHit* hits = kept.hits.get() + kept.first[g];
          const std::uint32_t count = kept.count[g];
          for (std::uint32_t i = 0; i < count; ++i) {
            if (i + kReplayLookahead < count) {
              const KeptHit& ahead = hits[i + kReplayLookahead];
              MeshHit upcoming;
              upcoming.mesh = ahead.mesh;
              upcoming.triangle = ahead.triangle;
              PrefetchBounceTerm(scene, previous, upcoming, channels);
            }
            const KeptHit& hit = hits[i];
            const int s = static_cast<int>(hit.sample);
            const double h = CosineTerm(table.x[s], table.y[s], table.z[s], leader.normal);
            MeshHit best;
            best.mesh = hit.mesh;
            best.triangle = hit.triangle;
            best.beta = hit.beta;
            best.gamma = hit.gamma;
            AddBounceTerm(scene, previous, reflectance, table.directions[s].d, h, best, sums,
                          &textures);
          }
        }
        // Without the direct pass's blockers (not kept for want of memory), a pass traces
        // every ray above the horizon.
        const int traced = kept.use == KeptHits::Use::kReplay ? 0 : table.count;
        const std::uint8_t* blockedBy =
            traced == 0 ? nullptr : blockers.Of(g, group, table.count, scratch.data());
        KeptHit* keptHits = nullptr;
        std::uint32_t keptRoom = 0;
        std::uint32_t keptCount = 0;
        if (kept.use == KeptHits::Use::kRecord) {
          keptHits = kept.hits.get() + kept.first[g];
          keptRoom = static_cast<std::uint32_t>(kept.first[g + 1] - kept.first[g]);
        }
        struct PendingTerm {
          MeshHit hit;
          double h = 0.0;
          int sample = -1;
        } pending;
        auto addPending = [&] {
          if (pending.sample < 0) return;
          AddBounceTerm(scene, previous, reflectance, table.directions[pending.sample].d, pending.h,
                        pending.hit, sums, &textures);
          pending.sample = -1;
        };
        for (int s = 0; s < traced; ++s) {
          // A ray that met nothing in the direct pass has no closest hit either.
          if (blockedBy != nullptr && blockedBy[s] == kNoBlocker) continue;
          const double h = CosineTerm(table.x[s], table.y[s], table.z[s], leader.normal);
          if (blockedBy == nullptr && !(h > 0.0)) continue;
          MeshHit best;
          // The direct pass's blocker first, so that its distance prunes the other meshes'
          // searches; the result does not depend on the order (MeshHit::Before).
          const std::uint32_t firstMesh = blockedBy == nullptr || blockedBy[s] == kSomeMesh
                                              ? MeshHit::kNone
                                              : blockedBy[s] - 1u;
          if (firstMesh != MeshHit::kNone)
            occluders.bvhs[firstMesh].Closest(origin, table.directions[s], firstMesh, &best);
          occluders.scene.Closest(occluders.bvhs, origin, table.directions[s], firstMesh,
                                  occluders.selfShadow ? MeshHit::kNone : occluders.own[group.mesh],
                                  &best);
          if (best.mesh == MeshHit::kNone) continue;
          // Each term is added once the next hit is found, in sample order still, so that its
          // memory arrives during that search.
          PrefetchBounceTerm(scene, previous, best, channels);
          addPending();
          pending = {best, h, s};
          if (keptHits != nullptr) {
            // The direct pass's test and this search agree on every ray (occlusion.h), so a
            // group never has more hits than blocked samples; the check keeps a broken
            // invariant from writing past the group's room.
            if (keptCount == keptRoom)
              throw std::logic_error("a bounce pass found more hits than blocked samples");
            keptHits[keptCount++] = {best.beta, best.gamma, best.mesh, best.triangle,
                                     static_cast<std::uint32_t>(s)};
          }
        }
        addPending();
        if (keptHits != nullptr) kept.count[g] = keptCount;
        StorePass(sums, table.weight, channels, next[group.mesh], group.leader);
        for (std::uint32_t c = group.copiesBegin; c < group.copiesEnd; ++c)
          CopyPass(next[group.mesh], channels, group.leader, copies[c]);
        progress.VerticesDone(1 + (group.copiesEnd - group.copiesBegin));
      }
    }
  });
  if (stopped.load()) return false;
  AddPass(scene, next, channels);
  previous = std::move(next);
  return true;
}

bool BouncePasses(const ProjectionRun& run, BlockerStore& blockerStore,
                  std::vector<std::uint32_t>& blockedCount) {
  Scene& scene = run.scene;
  const int bounces = run.bounces;
  const BakeMemory& memory = run.memory;
  const std::uint64_t budget = run.budget;
  const ProjectionOptions& options = run.options;
  const int channels = BounceChannels(options);
  StartChannels(scene, channels);
  PassValues previous = CurrentValues(scene);
  // Keeping the hits pays from the second bounce on; their number is at most the direct pass's
  // blocked samples.
  KeptHits kept;
  if (bounces >= 2) {
    std::uint64_t hits = 0;
    for (const std::uint32_t blocked : blockedCount) hits += blocked;
    const std::uint64_t keptBytes = KeptHitBytes(hits, run.groups.size());
    const std::uint64_t total = memory.records + blockerStore.bytes.size() + keptBytes;
    if (total <= budget) {
      kept.use = KeptHits::Use::kRecord;
      kept.Reserve(blockedCount);
    } else {
      run.Log("Bounce hits: traced again in every bounce pass; keeping them needs " +
              ExceedsBudget(keptBytes, total, budget) + ".");
    }
    std::vector<std::uint32_t>().swap(blockedCount);
  }
  BlockerSource blockers;
  blockers.store = &blockerStore;
  for (int pass = 1; pass <= bounces; ++pass) {
    if (options.onBounce) options.onBounce(pass, bounces);
    if (!BouncePass(run, blockers, previous, kept)) return false;
    if (kept.use == KeptHits::Use::kRecord) {
      kept.use = KeptHits::Use::kReplay;
      blockerStore = BlockerStore();  // the kept hits replace them
    }
  }
  return true;
}

}  // namespace vellordin
