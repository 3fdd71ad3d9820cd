// The parallel projection: groups identical records, builds each mesh's hierarchy when meshes
// shadow one another, and hands records out to the worker pool in runs. What happens to one
// record lives in the units this one calls: simd_accumulation (fast mode, a batch at a time)
// and occlusion_query (the shadowed test of one ray), both of which keep the reference's bits.
#include "engine/fast_projection.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <vector>

#include "engine/bake_memory.h"
#include "engine/bounce.h"
#include "engine/bvh.h"
#include "engine/occlusion_query.h"
#include "engine/parallel_progress.h"
#include "engine/projection_cache.h"
#include "engine/record_groups.h"
#include "engine/scene_bvh.h"
#include "engine/sample_table.h"
#include "engine/self_shadow.h"
#include "engine/simd_accumulation.h"
#include "engine/transfer_terms.h"
#include "scene/memory_budget.h"
#include "scene/worker_threads.h"

namespace vellordin {

namespace {

// Groups of records handed to a worker at a time in shadowed mode: neighbouring vertices in a
// row, so that each thread's memory of recent blockers stays useful (4 at a time cost a seventh
// more time on two threads), and still small enough for prompt progress, cancellation and an
// even end. Fast mode takes kFastBatch at a time, the batch its accumulation works on.
constexpr std::uint32_t kGroupsPerGrab = 64;
// How many kept hits ahead a replayed pass asks for a hit's memory.
constexpr std::uint32_t kReplayLookahead = 4;

// From this many meshes with triangles on, the direct pass's any-hit search goes through the
// scene's hierarchy instead of trying each mesh behind a cone test per origin: those cones
// cost a pass over every mesh per record and a test per mesh and ray, where the hierarchy's
// boxes cull the far meshes in a few steps. With few meshes the cones cost less than its
// boxes.
constexpr std::size_t kSceneAnyHitMeshes = 16;

// Each mesh's hierarchy and, per mesh, the meshes that may block its rays: every other mesh
// with a triangle, and with self-shadowing the mesh itself too, whose records then start their
// rays from their local frames. Built on the pool, one mesh per task.
struct Occluders {
  bool selfShadow = false;
  std::vector<OccluderBvh> bvhs;
  SceneBvh scene;  // over bvhs, for the closest-hit search of the bounce passes
  // Whether the direct pass's any-hit search goes through `scene` too.
  bool sceneAnyHit = false;
  std::vector<std::vector<std::uint32_t>> of;
  std::vector<std::vector<LocalFrame>> frames;  // by mesh and record, with self-shadowing
  // By mesh: the mesh whose surface its records lie on, itself but for a mesh of surface
  // points (ProjectionOptions::surfacePoints), which blocks nothing and is blocked as if its
  // records were that mesh's own.
  std::vector<std::uint32_t> own;

  Vec3 OriginOf(std::uint32_t mesh, const Vertex& vertex, std::uint32_t record) const {
    return selfShadow ? SelfShadowOrigin(vertex, frames[mesh][record]) : RayOrigin(vertex);
  }
};

Occluders BuildOccluders(const Scene& scene, const std::vector<RecordGroup>& groups,
                         unsigned threads, bool selfShadow,
                         const std::vector<std::optional<SurfacePoints>>& points) {
  const auto meshCount = static_cast<std::uint32_t>(scene.meshes.size());
  Occluders occluders;
  occluders.selfShadow = selfShadow;
  occluders.bvhs.resize(meshCount);
  occluders.of.resize(meshCount);
  const auto pointsOf = [&](std::uint32_t m) -> const SurfacePoints* {
    return m < points.size() && points[m] ? &*points[m] : nullptr;
  };
  for (std::uint32_t m = 0; m < meshCount; ++m)
    occluders.own.push_back(pointsOf(m) != nullptr ? pointsOf(m)->surface : m);
  const unsigned builders = std::min(threads, std::max(meshCount, 1u));
  std::atomic<bool> failed{false};
  if (selfShadow) {
    occluders.frames.resize(meshCount);
    std::atomic<std::uint32_t> nextMesh{0};
    RunOnThreads(builders, failed, [&](unsigned) {
      for (std::uint32_t m; !failed && (m = nextMesh.fetch_add(1)) < meshCount;)
        occluders.frames[m] =
            pointsOf(m) != nullptr ? pointsOf(m)->frames : LocalFrames(*scene.meshes[m]);
    });
  }
  // The boxes' rounding margins must cover every ray origin the projection will use.
  double originBound = 0.0;
  for (const RecordGroup& group : groups) {
    const Vec3 o = occluders.OriginOf(group.mesh, scene.meshes[group.mesh]->vertices[group.leader],
                                      group.leader);
    originBound = std::max({originBound, std::abs(o.x), std::abs(o.y), std::abs(o.z)});
  }
  const TriangleRule rule = selfShadow ? TriangleRule::kSelfShadow : TriangleRule::kParallelBand;
  std::atomic<std::uint32_t> nextMesh{0};
  RunOnThreads(builders, failed, [&](unsigned) {
    for (std::uint32_t m; !failed && (m = nextMesh.fetch_add(1)) < meshCount;)
      if (pointsOf(m) == nullptr) occluders.bvhs[m] = OccluderBvh(*scene.meshes[m], originBound, rule);
  });
  occluders.scene = SceneBvh(occluders.bvhs, originBound);
  occluders.sceneAnyHit = occluders.scene.MeshCount() >= kSceneAnyHitMeshes;
  for (std::uint32_t m = 0; m < meshCount; ++m) {
    for (std::uint32_t other = 0; other < meshCount; ++other) {
      if ((other != occluders.own[m] || selfShadow) && occluders.bvhs[other].TriangleCount() > 0)
        occluders.of[m].push_back(other);
    }
  }
  return occluders;
}

// One record with occlusion: the reference's sum over the samples above the horizon that no
// occluder blocks. Returns how many samples something blocked.
// With `blockers`, also notes for each sample which mesh blocked it (kNoBlocker: none, or not
// above the horizon; kSomeMesh: a mesh past what a byte numbers, or one not known), for the
// bounce passes.
constexpr std::uint8_t kNoBlocker = 0;
constexpr std::uint8_t kSomeMesh = 255;

int ProjectShadowedRecord(const HoistedSamples& table, const Vertex& vertex, const Vec3& origin,
                          OcclusionQuery& occlusion, double* heights, TransferCoefficients& out,
                          std::uint8_t* blockers) {
  for (int s = 0; s < table.count; ++s)
    heights[s] = CosineTerm(table.x[s], table.y[s], table.z[s], vertex.normal);
  Accumulator sums;
  occlusion.SetOrigin(origin);
  int blocked = 0;
  for (int s = 0; s < table.count; ++s) {
    std::uint8_t blocker = kNoBlocker;
    if (heights[s] > 0.0) {
      if (!occlusion.Blocked(origin, s)) {
        sums.Add(table.basis[s], heights[s]);
      } else {
        const std::uint32_t mesh = occlusion.LastBlockingMesh();
        blocker = mesh < kSomeMesh - 1 ? static_cast<std::uint8_t>(mesh + 1) : kSomeMesh;
        ++blocked;
      }
    }
    if (blockers != nullptr) blockers[s] = blocker;
  }
  sums.Finish(table.weight, out);
  return blocked;
}

// A group's blockers as bits (sample s in bit s % 8 of byte s / 8: blocked or not), and back
// with the blocking mesh unknown: a bounce pass then searches every occluder for that sample,
// which finds the same closest hit.
void PackBits(const std::uint8_t* blockers, int count, std::uint8_t* bits) {
  for (int s = 0; s < count; ++s) {
    if (blockers[s] != kNoBlocker) bits[s / 8] |= std::uint8_t(1u << (s % 8));
  }
}

void UnpackBits(const std::uint8_t* bits, int count, std::uint8_t* blockers) {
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

// The closest hits of the first bounce pass, kept for the later ones of the same bake: the
// geometry does not change between passes, only the values it reflects, so a later pass reads
// each group's hits in sample order instead of tracing its rays again. Kept only while they fit
// the memory budget; past it every pass traces. One array for all groups: a group's hits start
// at first[g], with room for its direct pass's blocked samples (a closest hit exists only
// where the direct pass found a ray blocked), and count[g] of them are in use.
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

// One bounce pass on the pool: each group's sum over its samples of the light that the closest
// hit reflects from the pass before (bounce.h), stored to its leader and copies, then added to
// every record's coefficients. The same terms in the same order as the reference.
bool BouncePass(Scene& scene, const HoistedSamples& table, const std::vector<RecordGroup>& groups,
                const std::vector<std::uint32_t>& copies, const Occluders& occluders,
                const BlockerSource& blockers, const ProjectionOptions& options,
                unsigned threads, ParallelProgress& progress, PassValues& previous,
                KeptHits& kept) {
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
          AddBounceTerm(scene, previous, reflectance, table.directions[pending.sample].d,
                        pending.h, pending.hit, sums, &textures);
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

// A shard's masks of the direct pass must cover each of its groups.
void CheckMasks(const BlockedMasks& masks, const std::vector<RecordGroup>& groups, int count) {
  const auto bytes = static_cast<std::size_t>((count + 7) / 8);
  for (const RecordGroup& group : groups) {
    if (group.mesh >= masks.size() || group.leader >= masks[group.mesh].size() ||
        masks[group.mesh][group.leader].size() != bytes)
      throw std::invalid_argument("a bounce pass needs the direct pass's mask of every group");
  }
}

// A bounce pass run alone reads the pass before it, `channels` values a record of every mesh.
void CheckPassValues(const Scene& scene, const PassValues& previous, int channels) {
  bool sized = previous.size() == scene.meshes.size();
  for (std::size_t m = 0; sized && m < previous.size(); ++m)
    sized = previous[m].size() == scene.meshes[m]->vertices.size() * std::size_t(channels);
  if (!sized)
    throw std::invalid_argument("a bounce pass needs the pass before it, " +
                                std::to_string(channels) + " value(s) a record of every mesh");
}

// Records by mesh: what a cache's hierarchies must have been built for.
std::vector<std::uint32_t> RecordCounts(const Scene& scene) {
  std::vector<std::uint32_t> counts;
  for (const auto& mesh : scene.meshes) counts.push_back(mesh->vertexCount());
  return counts;
}

}  // namespace

struct ProjectionCache::State {
  bool hasOccluders = false;
  bool selfShadow = false;
  std::vector<std::uint32_t> recordCounts;
  Occluders occluders;
  // A shard's hits of its first bounce pass, with the sample count and the number of groups
  // they were traced for.
  struct ShardHits {
    int sampleCount = 0;
    std::size_t groupCount = 0;
    std::uint64_t bytes = 0;  // KeptHitBytes of them
    KeptHits hits;
  };
  std::map<std::pair<std::uint32_t, std::uint32_t>, ShardHits> hits;  // by shard, shards

  bool Fits(const Scene& scene, bool shadowing) const {
    return hasOccluders && selfShadow == shadowing && recordCounts == RecordCounts(scene);
  }
};

ProjectionCache::ProjectionCache() : state_(std::make_unique<State>()) {}
ProjectionCache::ProjectionCache(ProjectionCache&&) noexcept = default;
ProjectionCache& ProjectionCache::operator=(ProjectionCache&&) noexcept = default;
ProjectionCache::~ProjectionCache() = default;

bool ProjectTransferFast(Scene& scene, const SampleSet& samples, ProgressSink& sink,
                         const ProjectionOptions& options) {
  const unsigned threads = ThreadCount(options.threads);

  std::vector<RecordGroup> groups;
  std::vector<std::uint32_t> copies;
  GroupRecords(scene, groups, copies);

  // The run's memory, counted before anything large is allocated: records that do not fit are
  // refused, stores that do not fit are not kept.
  std::uint64_t shareGroups = 0;
  std::uint64_t records = 0;
  for (std::uint32_t g = 0; g < groups.size(); ++g) {
    if (!InShare(g, options.shard, options.shards)) continue;
    ++shareGroups;
    records += 1 + (groups[g].copiesEnd - groups[g].copiesBegin);
  }
  const std::uint64_t budget = EffectiveMemoryBudget(options.memoryBudget);
  const BakeMemory memory = PredictBakeMemory(scene, shareGroups, options, threads);
  if (memory.records > budget)
    throw MemoryBudgetError(RecordsExceedBudget(memory.records, records, budget));
  auto log = [&](const std::string& line) {
    if (options.onLog) options.onLog(line);
  };

  const auto table = HoistSamples(samples);
  // A cache's hierarchies are the scene's own meshes'; a bake of surface points (texels) adds
  // meshes of its own, so it builds afresh.
  ProjectionCache::State* cache =
      options.cache != nullptr && options.surfacePoints.empty() ? &options.cache->state() : nullptr;
  Occluders built;
  const Occluders* occluderSet = &built;
  if (!options.fast) {
    if (cache != nullptr && cache->Fits(scene, options.selfShadow)) {
      occluderSet = &cache->occluders;
    } else {
      built = BuildOccluders(scene, groups, threads, options.selfShadow, options.surfacePoints);
      if (cache != nullptr) {
        *cache = ProjectionCache::State{};
        cache->selfShadow = options.selfShadow;
        cache->recordCounts = RecordCounts(scene);
        cache->occluders = std::move(built);
        cache->hasOccluders = true;
        occluderSet = &cache->occluders;
      }
    }
  }
  const Occluders& occluders = *occluderSet;

  if (options.stop.stop_requested()) return false;

  // A shard keeps its own groups only (after the hierarchies, whose margins then cover every
  // origin of the bake, as in a whole run).
  if (options.shards > 1) {
    std::size_t kept = 0;
    for (std::uint32_t g = 0; g < groups.size(); ++g) {
      if (InShare(g, options.shard, options.shards)) groups[kept++] = groups[g];
    }
    groups.resize(kept);
  }

  const bool wholeBake = options.pass < 0;
  const int bounces = options.fast ? 0 : options.bounces;

  ParallelProgress progress(sink, options.clock ? *options.clock : SteadyProgressClock());
  progress.StartClock(ProgressTotal(records, wholeBake ? bounces : 0));

  if (options.pass > 0) {
    // One bounce pass alone, from the pass before as the merged shards of that round left it,
    // tracing only what the direct pass found blocked when its masks are given.
    BlockerSource blockers;
    if (options.blockedIn != nullptr) {
      CheckMasks(*options.blockedIn, groups, table->count);
      blockers.masks = options.blockedIn;
    }
    const int channels = BounceChannels(options);
    CheckPassValues(scene, *options.previous, channels);
    bool started = true;
    for (const auto& mesh : scene.meshes)
      started = started && mesh->channels.size() == mesh->vertices.size() * std::size_t(channels);
    if (channels > 1 && !started) StartChannels(scene, channels);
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
      if (found != cache->hits.end() && found->second.sampleCount == table->count &&
          found->second.groupCount == groups.size()) {
        kept = &found->second.hits;
      } else if (options.pass < bounces && options.blockedIn != nullptr) {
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
        if (memory.records + held + keptBytes > budget) cache->hits.clear();
        if (memory.records + keptBytes <= budget) {
          none.use = KeptHits::Use::kRecord;
          none.Reserve(blockedCount);
        } else {
          log("Bounce hits: traced again in every bounce pass; keeping them needs " +
              ExceedsBudget(keptBytes, memory.records + keptBytes, budget) + ".");
        }
      }
    }
    if (!BouncePass(scene, *table, groups, copies, occluders, blockers, options, threads, progress,
                    previous, *kept))
      return false;
    if (none.use == KeptHits::Use::kRecord) {
      none.use = KeptHits::Use::kReplay;
      cache->hits[shard] = ShardHits{table->count, groups.size(),
                                     KeptHitBytes(none.first.back(), groups.size()),
                                     std::move(none)};
    }
    if (options.result != nullptr) *options.result = std::move(previous);
    return true;
  }

  StartChannels(scene, 1);  // a direct pass's records carry no channels yet

  // Each group's coefficients go to its leader and its copies; returns how many records that
  // finished.
  auto store = [&](const RecordGroup& group, const TransferCoefficients& result) {
    Mesh& mesh = *scene.meshes[group.mesh];
    mesh.vertices[group.leader].coefficients = result;
    for (std::uint32_t c = group.copiesBegin; c < group.copiesEnd; ++c)
      mesh.vertices[copies[c]].coefficients = result;
    return 1 + (group.copiesEnd - group.copiesBegin);
  };

  // What blocked each sample of each group in the direct pass: a bounce pass traces only the
  // rays that hit something, and looks first in the mesh that blocked them. A shard's direct
  // pass hands them on as masks, which it fills group by group.
  const auto count = static_cast<std::size_t>(table->count);
  BlockedMasks* masksOut = options.pass == 0 && bounces > 0 ? options.blockedOut : nullptr;
  if (masksOut != nullptr) {
    for (const RecordGroup& group : groups)
      (*masksOut)[group.mesh][group.leader].assign((count + 7) / 8, 0);
  }
  BlockerStore blockerStore;
  if (wholeBake && bounces > 0) {
    if (memory.records + memory.blockerMeshes <= budget) {
      blockerStore.form = BlockerStore::Form::kMeshes;
      blockerStore.stride = count;
    } else if (memory.records + memory.blockerBits <= budget) {
      blockerStore.form = BlockerStore::Form::kBits;
      blockerStore.stride = (count + 7) / 8;
      log("Blocked samples: kept as bits (" + FormatBytes(memory.blockerBits) +
          "), without their blocking meshes: those need " +
          ExceedsBudget(memory.blockerMeshes, memory.records + memory.blockerMeshes, budget) +
          ".");
    } else {
      log("Blocked samples: traced again in every bounce pass; keeping them needs " +
          ExceedsBudget(memory.blockerBits, memory.records + memory.blockerBits, budget) + ".");
    }
    blockerStore.bytes.resize(groups.size() * blockerStore.stride);
  }
  // Each group's blocked samples, the room its kept hits need.
  std::vector<std::uint32_t> blockedCount;
  if (wholeBake && bounces >= 2) blockedCount.resize(groups.size());

  std::atomic<std::uint32_t> nextGroup{0};
  std::atomic<bool> stopped{false};
  const auto groupCount = static_cast<std::uint32_t>(groups.size());
  RunOnThreads(threads, stopped, [&](unsigned) {
    std::unique_ptr<OcclusionQuery> occlusion;
    if (!options.fast) occlusion = std::make_unique<OcclusionQuery>(
          occluders.bvhs, *table, occluders.sceneAnyHit ? &occluders.scene : nullptr);
    std::vector<double> heights(count);
    // A group's blockers on their way into bits.
    std::vector<std::uint8_t> scratch;
    const bool packs = masksOut != nullptr || blockerStore.form == BlockerStore::Form::kBits;
    if (packs) scratch.resize(count);
    TransferCoefficients results[kFastBatch];
    const std::uint32_t grab = options.fast ? kFastBatch : kGroupsPerGrab;
    for (;;) {
      const std::uint32_t first = nextGroup.fetch_add(grab);
      if (first >= groupCount) return;
      const std::uint32_t last = std::min(first + grab, groupCount);
      if (options.stop.stop_requested() || stopped.load(std::memory_order_relaxed)) {
        stopped = true;
        return;
      }
      if (options.fast) {
        const Vertex* batch[kFastBatch];
        const auto batchCount = static_cast<int>(last - first);
        for (int r = 0; r < batchCount; ++r) {
          const RecordGroup& group = groups[first + r];
          batch[r] = &scene.meshes[group.mesh]->vertices[group.leader];
        }
        ProjectBatchFast(*table, batch, batchCount, results, options.bands * options.bands);
        std::uint32_t finished = 0;
        for (int r = 0; r < batchCount; ++r) finished += store(groups[first + r], results[r]);
        progress.VerticesDone(finished);
        continue;
      }
      for (std::uint32_t g = first; g < last; ++g) {
        if (g != first && options.stop.stop_requested()) {
          stopped = true;
          return;
        }
        const RecordGroup& group = groups[g];
        occlusion->SetOccluders(&occluders.of[group.mesh],
                                options.selfShadow ? OcclusionQuery::kNoOwnMesh
                                                   : occluders.own[group.mesh]);
        const Vertex& leader = scene.meshes[group.mesh]->vertices[group.leader];
        std::uint8_t* blockers = packs ? scratch.data()
                                 : blockerStore.form == BlockerStore::Form::kMeshes
                                     ? blockerStore.Of(g)
                                     : nullptr;
        const int blocked = ProjectShadowedRecord(
            *table, leader, occluders.OriginOf(group.mesh, leader, group.leader), *occlusion,
            heights.data(), results[0], blockers);
        if (!blockedCount.empty()) blockedCount[g] = static_cast<std::uint32_t>(blocked);
        if (masksOut != nullptr)
          PackBits(blockers, table->count, (*masksOut)[group.mesh][group.leader].data());
        if (blockerStore.form == BlockerStore::Form::kBits)
          PackBits(blockers, table->count, blockerStore.Of(g));
        // Reported record by record: a run holds many, and a stop should find each worker
        // with at most one record's work unreported.
        progress.VerticesDone(store(group, results[0]));
      }
    }
  });
  if (stopped.load()) return false;

  if (!wholeBake || bounces == 0) return true;
  const int channels = BounceChannels(options);
  StartChannels(scene, channels);
  PassValues previous = CurrentValues(scene);
  // Keeping the hits pays from the second bounce on; their number is at most the direct pass's
  // blocked samples.
  KeptHits kept;
  if (bounces >= 2) {
    std::uint64_t hits = 0;
    for (const std::uint32_t blocked : blockedCount) hits += blocked;
    const std::uint64_t keptBytes = KeptHitBytes(hits, groups.size());
    const std::uint64_t total = memory.records + blockerStore.bytes.size() + keptBytes;
    if (total <= budget) {
      kept.use = KeptHits::Use::kRecord;
      kept.Reserve(blockedCount);
    } else {
      log("Bounce hits: traced again in every bounce pass; keeping them needs " +
          ExceedsBudget(keptBytes, total, budget) + ".");
    }
    std::vector<std::uint32_t>().swap(blockedCount);
  }
  BlockerSource blockers;
  blockers.store = &blockerStore;
  for (int pass = 1; pass <= bounces; ++pass) {
    if (options.onBounce) options.onBounce(pass, bounces);
    if (!BouncePass(scene, *table, groups, copies, occluders, blockers, options, threads, progress,
                    previous, kept))
      return false;
    if (kept.use == KeptHits::Use::kRecord) {
      kept.use = KeptHits::Use::kReplay;
      blockerStore = BlockerStore();  // the kept hits replace them
    }
  }
  return true;
}

}  // namespace vellordin
