/*
 * Picks how a whole bake's direct-pass blockers are kept, trying bytes, then bits, then nothing
 * against the memory budget, and allocates the result.
 */
#include "engine/blockers.h"

#include "engine/bake_memory.h"
#include "engine/projection_run.h"
#include "scene/memory_budget.h"

namespace vellordin {

BlockerStore PlanBlockerStore(const ProjectionRun& run) {
  const BakeMemory& memory = run.memory;
  const std::uint64_t budget = run.budget;
  const auto count = static_cast<std::size_t>(run.table.count);
  BlockerStore blockerStore;
  if (memory.records + memory.blockerMeshes <= budget) {
    blockerStore.form = BlockerStore::Form::kMeshes;
    blockerStore.stride = count;
  } else if (memory.records + memory.blockerBits <= budget) {
    blockerStore.form = BlockerStore::Form::kBits;
    // Rounded up so a partial last byte still counts: 100 samples take 107 / 8 = 13 bytes, as
    // blockerBits was predicted.
    blockerStore.stride = (count + 7) / 8;
    run.Log("Blocked samples: kept as bits (" + FormatBytes(memory.blockerBits) +
            "), without their blocking meshes: those need " +
            ExceedsBudget(memory.blockerMeshes, memory.records + memory.blockerMeshes, budget) +
            ".");
  } else {
    run.Log("Blocked samples: traced again in every bounce pass; keeping them needs " +
            ExceedsBudget(memory.blockerBits, memory.records + memory.blockerBits, budget) + ".");
  }
  // The zero fill matters: it reads as kNoBlocker, and PackBits only sets bits. With kNone the
  // stride is 0, so this stays empty.
  blockerStore.bytes.resize(run.groups.size() * blockerStore.stride);
  return blockerStore;
}

}  // namespace vellordin
