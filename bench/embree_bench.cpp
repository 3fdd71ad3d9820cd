// A yardstick for the shadowed mode: the same scenes baked with Intel Embree 3 by the
// strongest design we know for it (one Embree scene per mesh holding every other mesh, one
// rtcOccluded1 per upper-hemisphere sample, each distinct position and normal of a mesh
// computed once, records shared out over the threads), timed exactly as
// fast_projection_bench times the engine, so the two can be run side by side:
//
//   embree_bench --benchmark_filter='Embree/scene:1/threads:2'
//   fast_projection_bench --benchmark_filter='Fast/scene:1/shadowed:1/threads:2'
//
// Embree tests in single precision and leaves crossings at the origin undefined, so its
// coefficients differ slightly from the engine's; only its speed matters here. Built only
// when Debian's libembree-dev is installed; nothing else in the project uses it.

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/projection.h"
#include "engine/sample_set.h"
#include "bench_scenes.h"

namespace vellordin {
namespace {

using namespace bench;


struct Group {
  std::uint32_t mesh;
  std::uint32_t leader;
  std::vector<std::uint32_t> copies;
};

struct KeyHash {
  std::size_t operator()(const std::array<std::uint64_t, 6>& key) const {
    std::uint64_t h = 0;
    for (std::uint64_t b : key) h = (h ^ b) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

std::vector<Group> GroupRecords(const Scene& scene) {
  std::vector<Group> groups;
  for (std::uint32_t m = 0; m < scene.meshes.size(); ++m) {
    const Mesh& mesh = *scene.meshes[m];
    std::unordered_map<std::array<std::uint64_t, 6>, std::size_t, KeyHash> leaderOf;
    for (std::uint32_t r = 0; r < mesh.vertexCount(); ++r) {
      const Vertex& v = mesh.vertices[r];
      const std::array<std::uint64_t, 6> key = {
          std::bit_cast<std::uint64_t>(v.position.x), std::bit_cast<std::uint64_t>(v.position.y),
          std::bit_cast<std::uint64_t>(v.position.z), std::bit_cast<std::uint64_t>(v.normal.x),
          std::bit_cast<std::uint64_t>(v.normal.y),   std::bit_cast<std::uint64_t>(v.normal.z)};
      const auto [it, inserted] = leaderOf.try_emplace(key, groups.size());
      if (inserted) {
        groups.push_back({m, r, {}});
      } else {
        groups[it->second].copies.push_back(r);
      }
    }
  }
  return groups;
}

// One Embree scene per mesh, holding the triangles of every other mesh.
std::vector<RTCScene> BuildScenes(RTCDevice device, const Scene& scene) {
  std::vector<RTCScene> scenes;
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    RTCScene occluders = rtcNewScene(device);
    for (std::size_t other = 0; other < scene.meshes.size(); ++other) {
      const Mesh& mesh = *scene.meshes[other];
      const std::uint32_t triangles = mesh.vertexCount() / 3;
      if (other == m || triangles == 0) continue;
      RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
      auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
          geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float),
          3 * std::size_t{triangles}));
      auto* indices = static_cast<std::uint32_t*>(rtcSetNewGeometryBuffer(
          geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(std::uint32_t),
          triangles));
      for (std::uint32_t k = 0; k < 3 * triangles; ++k) {
        const Vec3& p = mesh.vertices[k].position;
        vertices[3 * k] = static_cast<float>(p.x);
        vertices[3 * k + 1] = static_cast<float>(p.y);
        vertices[3 * k + 2] = static_cast<float>(p.z);
        indices[k] = k;
      }
      rtcCommitGeometry(geometry);
      rtcAttachGeometry(occluders, geometry);
      rtcReleaseGeometry(geometry);
    }
    rtcCommitScene(occluders);
    scenes.push_back(occluders);
  }
  return scenes;
}

void Bake(Scene& scene, const SampleSet& samples, unsigned threads, RTCDevice device) {
  const std::vector<Group> groups = GroupRecords(scene);
  const std::vector<RTCScene> scenes = BuildScenes(device, scene);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    RTCIntersectContext context;
    for (std::size_t first; (first = next.fetch_add(16)) < groups.size();) {
      for (std::size_t g = first; g < std::min(first + 16, groups.size()); ++g) {
        const Group& group = groups[g];
        Mesh& mesh = *scene.meshes[group.mesh];
        const Vertex& v = mesh.vertices[group.leader];
        const Vec3 o{v.position.x + kRayOffset * v.normal.x,
                     v.position.y + kRayOffset * v.normal.y,
                     v.position.z + kRayOffset * v.normal.z};
        TransferCoefficients sums{};
        for (const Sample& sample : samples) {
          const Vec3& d = sample.direction;
          const double h = d.x * v.normal.x + d.y * v.normal.y + d.z * v.normal.z;
          if (!(h > 0.0)) continue;
          RTCRay ray{};
          ray.org_x = static_cast<float>(o.x);
          ray.org_y = static_cast<float>(o.y);
          ray.org_z = static_cast<float>(o.z);
          ray.dir_x = static_cast<float>(d.x);
          ray.dir_y = static_cast<float>(d.y);
          ray.dir_z = static_cast<float>(d.z);
          ray.tnear = 0.0f;
          ray.tfar = std::numeric_limits<float>::infinity();
          ray.mask = ~0u;
          rtcInitIntersectContext(&context);
          rtcOccluded1(scenes[group.mesh], &context, &ray);
          if (ray.tfar >= 0.0f) {
            for (int k = 0; k < kCoefficientCount; ++k) sums[k] += sample.basis[k] * h;
          }
        }
        for (double& c : sums) c *= kSampleWeight;
        mesh.vertices[group.leader].coefficients = sums;
        for (std::uint32_t c : group.copies) mesh.vertices[c].coefficients = sums;
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
  }
  for (RTCScene s : scenes) rtcReleaseScene(s);
}

// Args: scene, threads.
void Embree(benchmark::State& state) {
  Scene& scene = CachedScene(state.range(0));
  const auto threads = static_cast<unsigned>(state.range(1));
  // Embree builds its trees on a pool of its own; give it the same number of threads.
  const std::string config = "threads=" + std::to_string(threads);
  RTCDevice device = rtcNewDevice(config.c_str());
  const std::int64_t records = RecordCount(scene);
  for (auto _ : state) Bake(scene, Samples(), threads, device);
  rtcReleaseDevice(device);
  state.SetItemsProcessed(state.iterations() * records);
  state.counters["records"] = static_cast<double>(records);
}

BENCHMARK(Embree)
    ->ArgNames({"scene", "threads"})
    ->ArgsProduct({{kShadow5k, kShadow60k, kShadow500k, kModel70k, kModel5k}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
}  // namespace vellordin

BENCHMARK_MAIN();
