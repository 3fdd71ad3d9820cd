// Vertex records per second of the fast engine, and of the reference path on a few of the
// same records, on generated scenes: a sphere, a torus and a floor shadowing each other at
// about 5,000, 60,000 and 500,000 records, and a knot of about 70,000 (and one of about 5,000)
// triangles over a floor.
//
//   fast_projection_bench --benchmark_filter=Fast/    the fast engine
//   fast_projection_bench --benchmark_filter=Reference  the reference path (first records only)
//   fast_projection_bench --benchmark_filter=Bands/   fast mode at 1 to 4 bands (target: 3
//                                                     bands at least 1.5 times as fast as 4)
//   fast_projection_bench --benchmark_filter=Bounces/ shadowed with bounces: one pass reads
//                                                     the direct pass's blockers, later ones
//                                                     its kept hits
//   fast_projection_bench --benchmark_filter=ColouredBounces/  two bounces, grey against
//                                                     coloured (target: at most 1.25x)

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <stop_token>
#include <string>

#include "bench_scenes.h"
#include "engine/fast_projection.h"
#include "engine/projection.h"
#include "engine/reference_projection.h"
#include "engine/sample_set.h"

namespace vellordin {
namespace {

using namespace bench;

// Args: scene, shadowed (0/1), threads.
void Fast(benchmark::State& state) {
  Scene& scene = CachedScene(state.range(0));
  NullSink sink;
  ProjectionOptions options;
  options.fast = state.range(1) == 0;
  options.threads = static_cast<unsigned>(state.range(2));
  for (auto _ : state) ProjectTransferFast(scene, Samples(), sink, options);
  state.SetItemsProcessed(state.iterations() * RecordCount(scene));
  state.counters["records"] = static_cast<double>(RecordCount(scene));
}

// Args: scene, bands, threads; fast mode.
void Bands(benchmark::State& state) {
  Scene& scene = CachedScene(state.range(0));
  NullSink sink;
  ProjectionOptions options;
  options.bands = static_cast<int>(state.range(1));
  options.threads = static_cast<unsigned>(state.range(2));
  for (auto _ : state) ProjectTransferFast(scene, Samples(), sink, options);
  state.SetItemsProcessed(state.iterations() * RecordCount(scene));
}

// Args: scene, bounces, threads; shadowed. Items are records of the whole bake, every pass
// counted once per record.
void Bounces(benchmark::State& state) {
  if (const char* why = MissingScene(state.range(0))) {
    state.SkipWithError(why);
    return;
  }
  Scene& scene = CachedScene(state.range(0));
  NullSink sink;
  ProjectionOptions options;
  options.fast = false;
  options.bounces = static_cast<int>(state.range(1));
  options.threads = static_cast<unsigned>(state.range(2));
  for (auto _ : state) ProjectTransferFast(scene, Samples(), sink, options);
  state.SetItemsProcessed(state.iterations() * RecordCount(scene) * (1 + state.range(1)));
}

// A surface colour that varies over each triangle, as a texture's would (its lookup is the
// scene layer's cost; this measures what the three channels add).
class GradientAlbedo : public SurfaceAlbedo {
 public:
  Rgb At(std::uint32_t triangle, double beta, double gamma) const override {
    return {0.3 + 0.5 * beta, 0.6 - 0.2 * gamma, 0.1 + 0.01 * (triangle % 16)};
  }
  bool Grey() const override { return false; }
};

// Args: scene, albedo (0: grey 0.5, 1: a constant colour, 2: a surface colour), threads;
// shadowed, two bounces. Target: a coloured bake at most 1.25 times the grey one's time.
void ColouredBounces(benchmark::State& state) {
  Scene& scene = CachedScene(state.range(0));
  NullSink sink;
  ProjectionOptions options;
  options.fast = false;
  options.bounces = 2;
  options.threads = static_cast<unsigned>(state.range(2));
  const auto surface = std::make_shared<GradientAlbedo>();
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    if (state.range(1) == 1) options.albedo.emplace_back(Rgb{0.8, 0.4, 0.2});
    if (state.range(1) == 2) options.albedo.emplace_back(surface);
  }
  for (auto _ : state) ProjectTransferFast(scene, Samples(), sink, options);
  state.SetItemsProcessed(state.iterations() * RecordCount(scene) * 3);
}

// The reference path is far too slow for whole scenes: this clock asks it to stop after a
// given number of vertices (the estimator reads the clock twice per vertex).
class StoppingClock : public ProgressClock {
 public:
  StoppingClock(std::stop_source& stop, std::int64_t vertices)
      : stop_(stop), readsLeft_(2 * vertices + 1) {}
  std::int64_t Frequency() const override { return SteadyProgressClock().Frequency(); }
  std::int64_t Now() const override {
    if (--readsLeft_ <= 0) stop_.request_stop();
    return SteadyProgressClock().Now();
  }

 private:
  std::stop_source& stop_;
  mutable std::atomic<std::int64_t> readsLeft_;
};

// Args: scene, shadowed (0/1), records to compute (from the start of the first mesh).
void Reference(benchmark::State& state) {
  Scene& scene = CachedScene(state.range(0));
  NullSink sink;
  const std::int64_t records = state.range(2);
  for (auto _ : state) {
    std::stop_source stop;
    StoppingClock clock(stop, records);
    ProjectionOptions options;
    options.fast = state.range(1) == 0;
    options.stop = stop.get_token();
    options.clock = &clock;
    ProjectTransferReference(scene, Samples(), sink, options);
  }
  state.SetItemsProcessed(state.iterations() * records);
}

void FastArguments(benchmark::internal::Benchmark* b) {
  for (std::int64_t scene : kScenes) {
    for (std::int64_t shadowed : {0, 1}) {
      for (std::int64_t threads : {1, 2}) b->Args({scene, shadowed, threads});
    }
  }
}

void ReferenceArguments(benchmark::internal::Benchmark* b) {
  // Shadowed: as many records as take a few seconds (each costs a pass over every other
  // mesh's triangles for each of its ~1,250 upper samples).
  const std::map<std::int64_t, std::int64_t> shadowedRecords = {
      {kShadow5k, 200}, {kShadow60k, 20}, {kShadow500k, 3}, {kModel70k, 100}, {kModel5k, 400}};
  for (std::int64_t scene : kScenes) {
    b->Args({scene, 0, 2000});
    b->Args({scene, 1, shadowedRecords.at(scene)});
  }
}

BENCHMARK(Fast)
    ->ArgNames({"scene", "shadowed", "threads"})
    ->Apply(FastArguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(Bands)
    ->ArgNames({"scene", "bands", "threads"})
    ->ArgsProduct({{kShadow60k, kShadow500k}, {1, 2, 3, 4}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(Bounces)
    ->ArgNames({"scene", "bounces", "threads"})
    ->ArgsProduct({{kShadow5k, kModel5k}, {1, 3}, {1}})
    ->ArgsProduct({{kEngine, kRocks1000}, {1, 2}, {2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(ColouredBounces)
    ->ArgNames({"scene", "albedo", "threads"})
    ->ArgsProduct({{kShadow5k, kModel5k}, {0, 1, 2}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(Reference)
    ->ArgNames({"scene", "shadowed", "records"})
    ->Apply(ReferenceArguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace vellordin

BENCHMARK_MAIN();
