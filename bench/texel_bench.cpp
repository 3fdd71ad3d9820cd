// Texels per second of a texel bake against records per second of a per-vertex bake of the
// same scene and mode, in fast, shadowed and self-shadowed modes.
//
//   texel_bench --benchmark_filter='/scene:4/mode:1/' --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true
//
// Texels (args scene, mode, size, threads): every mesh of the scene laid out over a size x size
// texture and baked as the baker does it: the layout, the texel meshes added to the scene, the
// projection, the textures taken back and dilated. Items are the texels baked; the scene's own
// vertex records are baked alongside (as the baker bakes them) and their time counts against
// the texels.
// SplitRecords (args scene, mode, threads): a per-vertex bake of the same scene with every
// record distinct (CachedSplitScene), so that the engine's grouping of identical records
// shares nothing, as texels share nothing. Items are records.
// Target: Texels at least 0.8 times SplitRecords' items per second. Both also report
// cpu_us_per_item, the processor time of every thread an item costs (ProcessTime), which the
// other work of a shared machine disturbs less than the wall clock.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_scenes.h"
#include "engine/fast_projection.h"
#include "engine/projection.h"
#include "engine/texel_bake.h"

namespace vellordin {
namespace {

using namespace bench;

enum Mode : std::int64_t { kFast, kShadowed, kSelfShadowed };

ProjectionOptions OptionsFor(std::int64_t mode, std::int64_t threads) {
  ProjectionOptions options;
  options.fast = mode == kFast;
  options.selfShadow = mode == kSelfShadowed;
  options.threads = static_cast<unsigned>(threads);
  return options;
}

// Args: scene, mode, size, threads.
void Texels(benchmark::State& state) {
  Scene& scene = CachedScene(state.range(0));
  const auto size = static_cast<std::uint32_t>(state.range(2));
  NullSink sink;
  std::int64_t texels = 0;
  const ProcessTime time;
  for (auto _ : state) {
    const std::vector<TexelLayout> layouts = LayOutScene(scene, size);
    ProjectionOptions options = OptionsFor(state.range(1), state.range(3));
    AddTexelMeshes(scene, layouts, options);
    ProjectTransferFast(scene, Samples(), sink, options);
    benchmark::DoNotOptimize(TakeTexelTextures(scene, layouts, kCoefficientCount));
    texels = TexelCount(layouts);
  }
  state.SetItemsProcessed(state.iterations() * texels);
  state.counters["texels"] = static_cast<double>(texels);
  state.counters["cpu_us_per_item"] = time.MicrosecondsPer(state.iterations() * texels);
}

// Args: scene, mode, threads.
void SplitRecords(benchmark::State& state) {
  Scene& scene = CachedSplitScene(state.range(0));
  NullSink sink;
  const ProjectionOptions options = OptionsFor(state.range(1), state.range(2));
  const ProcessTime time;
  for (auto _ : state) ProjectTransferFast(scene, Samples(), sink, options);
  state.SetItemsProcessed(state.iterations() * RecordCount(scene));
  state.counters["records"] = static_cast<double>(RecordCount(scene));
  state.counters["cpu_us_per_item"] = time.MicrosecondsPer(state.iterations() * RecordCount(scene));
}

void Timed(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}

// The knot of 5,000 triangles over a floor (24,576 records; 128 x 128 texels a mesh, 32,768),
// and the sphere, torus and floor of 60,528 records (49,152 texels).
BENCHMARK(Texels)
    ->ArgNames({"scene", "mode", "size", "threads"})
    ->ArgsProduct({{kModel5k, kShadow60k}, {kFast, kShadowed, kSelfShadowed}, {128}, {2}})
    ->Apply(Timed);
BENCHMARK(SplitRecords)
    ->ArgNames({"scene", "mode", "threads"})
    ->ArgsProduct({{kModel5k, kShadow60k}, {kFast, kShadowed, kSelfShadowed}, {2}})
    ->Apply(Timed);

}  // namespace
}  // namespace vellordin

BENCHMARK_MAIN();
