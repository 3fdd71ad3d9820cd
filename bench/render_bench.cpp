// The relit preview on a scene of about 750,000 vertex records (a sphere, a torus and a floor,
// fast-mode transfer), and the projection of a 2048 x 1024 .hdr picture onto the basis.
//
//   render_bench --benchmark_filter=Render/   a whole 1024 x 768 picture (target: < 100 ms)
//   render_bench --benchmark_filter=Relight/  the dot products alone (target: < 10 ms)
//   render_bench --benchmark_filter=Hdr       projecting the picture, from memory and from its
//                                             file (target: < 200 ms)

#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_scenes.h"
#include "engine/projection.h"
#include "render/environment_light.h"
#include "render/light_image.h"
#include "render/renderer.h"

namespace vellordin {
namespace {

using bench::NullSink;

const PreviewScene& LargeScene() {
  static const PreviewScene preview = [] {
    std::unique_ptr<Scene> scene = testing::MakeShadowScene(750000);
    NullSink sink;
    ProjectionOptions options;
    options.seed = 1;
    ProjectTransfer(*scene, sink, options);
    return PreviewScene(*scene);
  }();
  return preview;
}

// Args: threads.
void Render(benchmark::State& state) {
  const PreviewScene& scene = LargeScene();
  const EnvironmentLight light = *LightPresetNamed("sun");
  RenderSettings settings;
  settings.threads = static_cast<unsigned>(state.range(0));
  Renderer renderer;
  for (auto _ : state) benchmark::DoNotOptimize(renderer.Render(scene, light, settings));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scene.recordCount()));
  state.counters["records"] = static_cast<double>(scene.recordCount());
}
BENCHMARK(Render)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Args: threads, each taking an equal run of records.
void Relight(benchmark::State& state) {
  const PreviewScene& scene = LargeScene();
  const EnvironmentLight light = *LightPresetNamed("grace-cathedral");
  const auto threads = static_cast<std::size_t>(state.range(0));
  std::vector<float> radiance(3 * scene.recordCount());
  const std::size_t records = scene.recordCount();
  for (auto _ : state) {
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
      helpers.emplace_back([&, t] {
        const std::size_t first = records * t / threads;
        RelightRecords(scene, light, 0.8, first, records * (t + 1) / threads, &radiance[3 * first]);
      });
    }
    RelightRecords(scene, light, 0.8, 0, records / threads, radiance.data());
    for (std::thread& helper : helpers) helper.join();
    benchmark::DoNotOptimize(radiance.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records));
}
BENCHMARK(Relight)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<float> SkyPicture(int width, int height) {
  std::vector<float> pixels(static_cast<std::size_t>(width) * height * 3);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const float sun =
          (r > height / 4 && r < height / 3 && c > width / 2 && c < width / 2 + 40) ? 40.0f : 0.0f;
      float* p = &pixels[(static_cast<std::size_t>(r) * width + c) * 3];
      p[0] = 0.4f + sun;
      p[1] = 0.6f + sun + 0.1f * std::sin(0.01f * static_cast<float>(c));
      p[2] = r < height / 2 ? 1.0f : 0.2f;
    }
  }
  return pixels;
}

void HdrFromMemory(benchmark::State& state) {
  const std::vector<float> pixels = SkyPicture(2048, 1024);
  for (auto _ : state) benchmark::DoNotOptimize(ProjectEquirectangular(pixels.data(), 2048, 1024));
  state.SetItemsProcessed(state.iterations() * 2048 * 1024);
}
BENCHMARK(HdrFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading and decoding the RGBE file as well.
void HdrFromFile(benchmark::State& state) {
  const std::vector<float> pixels = SkyPicture(2048, 1024);
  const std::string path =
      (std::filesystem::temp_directory_path() / "vellordin_render_bench.hdr").string();
  stbi_write_hdr(path.c_str(), 2048, 1024, 3, pixels.data());
  for (auto _ : state) benchmark::DoNotOptimize(LoadHdrLight(path));
  state.SetItemsProcessed(state.iterations() * 2048 * 1024);
  std::filesystem::remove(path);
}
BENCHMARK(HdrFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vellordin

BENCHMARK_MAIN();
