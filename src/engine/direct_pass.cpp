// What happens to one record lives in the units this one calls: simd_accumulation (fast mode,
// a batch at a time) and occlusion_query (the shadowed test of one ray), both of which keep the
// reference's bits. The record's own loop stays in this file, beside the worker loop that calls
// it for every group.
#include "engine/direct_pass.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "engine/occlusion_query.h"
#include "engine/simd_accumulation.h"
#include "engine/transfer_terms.h"
#include "scene/worker_threads.h"

namespace vellordin {

namespace {

// One record with occlusion: the reference's sum over the samples above the horizon that no
// occluder blocks. Returns how many samples something blocked.
// With `blockers`, also notes for each sample which mesh blocked it (kNoBlocker: none, or not
// above the horizon; kSomeMesh: a mesh past what a byte numbers, or one not known), for the
// bounce passes.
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

}  // namespace

bool DirectPass(const ProjectionRun& run, BlockedMasks* masksOut, BlockerStore& blockerStore,
                std::vector<std::uint32_t>& blockedCount) {
  Scene& scene = run.scene;
  const HoistedSamples& table = run.table;
  const std::vector<RecordGroup>& groups = run.groups;
  const std::vector<std::uint32_t>& copies = run.copies;
  const Occluders& occluders = run.occluders;
  const ProjectionOptions& options = run.options;
  const unsigned threads = run.threads;
  ParallelProgress& progress = run.progress;

  // Each group's coefficients go to its leader and its copies; returns how many records that
  // finished.
  auto store = [&](const RecordGroup& group, const TransferCoefficients& result) {
    Mesh& mesh = *scene.meshes[group.mesh];
    mesh.vertices[group.leader].coefficients = result;
    for (std::uint32_t c = group.copiesBegin; c < group.copiesEnd; ++c)
      mesh.vertices[copies[c]].coefficients = result;
    return 1 + (group.copiesEnd - group.copiesBegin);
  };

  const auto count = static_cast<std::size_t>(table.count);
  if (masksOut != nullptr) {
    for (const RecordGroup& group : groups)
      (*masksOut)[group.mesh][group.leader].assign((count + 7) / 8, 0);
  }

  std::atomic<std::uint32_t> nextGroup{0};
  std::atomic<bool> stopped{false};
  const auto groupCount = static_cast<std::uint32_t>(groups.size());
  RunOnThreads(threads, stopped, [&](unsigned) {
    std::unique_ptr<OcclusionQuery> occlusion;
    if (!options.fast)
      occlusion = std::make_unique<OcclusionQuery>(
          occluders.bvhs, table, occluders.sceneAnyHit ? &occluders.scene : nullptr);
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
        ProjectBatchFast(table, batch, batchCount, results, options.bands * options.bands);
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
        occlusion->SetOccluders(&occluders.of[group.mesh], options.selfShadow
                                                               ? OcclusionQuery::kNoOwnMesh
                                                               : occluders.own[group.mesh]);
        const Vertex& leader = scene.meshes[group.mesh]->vertices[group.leader];
        std::uint8_t* blockers = packs ? scratch.data()
                                 : blockerStore.form == BlockerStore::Form::kMeshes
                                     ? blockerStore.Of(g)
                                     : nullptr;
        const int blocked = ProjectShadowedRecord(
            table, leader, occluders.OriginOf(group.mesh, leader, group.leader), *occlusion,
            heights.data(), results[0], blockers);
        if (!blockedCount.empty()) blockedCount[g] = static_cast<std::uint32_t>(blocked);
        if (masksOut != nullptr)
          PackBits(blockers, table.count, (*masksOut)[group.mesh][group.leader].data());
        if (blockerStore.form == BlockerStore::Form::kBits)
          PackBits(blockers, table.count, blockerStore.Of(g));
        // Reported record by record: a run holds many, and a stop should find each worker
        // with at most one record's work unreported.
        progress.VerticesDone(store(group, results[0]));
      }
    }
  });
  return !stopped.load();
}

}  // namespace vellordin
