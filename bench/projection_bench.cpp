// Speed of the serial reference path, in vertex records per second, on generated scenes of a
// sphere and a torus over a floor (about 5,000 and 60,000 records).
//
// Fast mode projects the whole scene. Shadowed mode on the reference path costs a full pass
// over every other mesh for each unblocked sample, hours for the larger scene, so it is timed
// on an evenly strided slice of the scene's records while every mesh occludes in full.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/projection.h"
#include "engine/reference_projection.h"
#include "generated_scenes.h"

namespace vellordin {
namespace {

class SilentSink final : public ProgressSink {
 public:
  void SetProgressPosition(int) override {}
  void SetEtaText(const std::string&) override {}
};

const SampleSet& Samples() {
  static const std::unique_ptr<SampleSet> samples = [] {
    auto built = std::make_unique<SampleSet>();
    JitterGenerator jitter;
    jitter.Seed(1);
    BuildSampleSet(*built, jitter);
    return built;
  }();
  return *samples;
}

std::uint32_t RecordCount(const Scene& scene) {
  std::uint32_t total = 0;
  for (const auto& mesh : scene.meshes) total += mesh->vertexCount();
  return total;
}

void BM_BuildSampleSet(benchmark::State& state) {
  auto samples = std::make_unique<SampleSet>();
  JitterGenerator jitter;
  jitter.Seed(1);
  for (auto _ : state) {
    BuildSampleSet(*samples, jitter);
    benchmark::DoNotOptimize(&(*samples)[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSampleCount);
}
BENCHMARK(BM_BuildSampleSet)->Unit(benchmark::kMicrosecond);

// Arguments: approximate record count of the scene.
void BM_ReferenceFast(benchmark::State& state) {
  const auto scene = testing::MakeShadowScene(static_cast<std::uint32_t>(state.range(0)));
  SilentSink sink;
  ProjectionOptions options;
  options.fast = true;
  for (auto _ : state) {
    ProjectTransferReference(*scene, Samples(), sink, options);
  }
  state.counters["records"] = RecordCount(*scene);
  state.SetItemsProcessed(state.iterations() * RecordCount(*scene));
}
BENCHMARK(BM_ReferenceFast)->Arg(5000)->Arg(60000)->Unit(benchmark::kMillisecond);

// Arguments: approximate record count of the scene, records in the timed slice.
void BM_ReferenceShadowedSlice(benchmark::State& state) {
  const auto scene = testing::MakeShadowScene(static_cast<std::uint32_t>(state.range(0)));
  const auto sliceSize = static_cast<std::uint32_t>(state.range(1));
  const std::uint32_t stride = RecordCount(*scene) / sliceSize;

  struct Record {
    const Mesh* mesh;
    Vertex* vertex;
  };
  std::vector<Record> slice;
  std::uint32_t index = 0;
  for (const auto& mesh : scene->meshes) {
    for (Vertex& vertex : mesh->vertices) {
      if (index++ % stride == 0 && slice.size() < sliceSize) slice.push_back({mesh.get(), &vertex});
    }
  }

  for (auto _ : state) {
    for (const Record& record : slice) {
      ProjectVertexReference(*scene, *record.mesh, *record.vertex, Samples(), false);
    }
  }
  state.counters["records"] = RecordCount(*scene);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(slice.size()));
}
BENCHMARK(BM_ReferenceShadowedSlice)
    ->Args({5000, 100})
    ->Args({60000, 20})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellordin

BENCHMARK_MAIN();
