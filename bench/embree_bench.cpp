// A yardstick for the occluded modes: the same scenes baked with Intel Embree 3 by the strongest
// design we know for each, timed exactly as the engine is timed beside it in this file, so the
// two can be run side by side (and interleaved, which this shared machine's noise calls for):
//
//   embree_bench --benchmark_filter='(Embree|Vellordin)/scene:2/threads:2'
//   embree_bench --benchmark_filter='SelfShadowed/scene:1/bounces:2'
//       --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//   embree_bench --benchmark_filter='Texels/' --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true
//   embree_bench --agreement     how far Embree's coefficients (and texels) are from the engine's
//
// Shadowed (Embree, Vellordin; args scene, threads): one Embree scene per mesh holding every
// other mesh, one rtcOccluded1 per upper-hemisphere sample.
// Self-shadowed with bounce passes (EmbreeSelfShadowed, VellordinSelfShadowed; args scene,
// bounces, threads, and for Embree blocked_only): one Embree scene of all meshes, origins from
// the engine's own LocalFrames and SelfShadowOrigin, a tnear from the same local size,
// rtcOccluded1 for the direct pass and rtcIntersect1 for each bounce pass, whose u, v and primID
// weight the previous pass's values at the hit triangle's three records through the engine's
// AddBounceTerm. With blocked_only:1 the bounce passes trace only the rays that the direct pass
// found blocked, as the engine's do; blocked_only:0 traces every upper ray; blocked_only:2 also
// keeps the first bounce pass's hits for the later passes, as the engine does.
// A shadowed texel bake (EmbreeTexels, VellordinTexels; args size, threads): the knot of 70,000
// triangles over its parametric map at size x size texels, the floor per vertex; Embree traces
// the points of the engine's own layout as it traces records in the shadowed design.
// Both designs compute each distinct position and normal of a mesh once and share the records
// out over the threads; building the Embree scenes is timed, as building the hierarchies is.
//
// Embree tests in single precision, so its coefficients differ slightly from the engine's
// (--agreement says by how much); only its speed matters here. Built only when Debian's
// libembree-dev is installed; nothing else in the project uses it.

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_scenes.h"
#include "engine/bounce.h"
#include "engine/fast_projection.h"
#include "engine/occlusion.h"
#include "engine/projection.h"
#include "engine/sample_set.h"
#include "engine/self_shadow.h"
#include "engine/texel_bake.h"
#include "engine/transfer_terms.h"
#include "engine/vector_ops.h"

namespace vellordin {
namespace {

using namespace bench;

// Self-shadowed rays ignore crossings nearer than this share of the origin's own shift
// (s / 1024): a guard against single-precision rounding at the origin that scales with the
// mesh like the shift does, and is far too short to skip a real blocker.
constexpr double kNearShareOfShift = 1.0 / 1024.0;
// Groups handed to a thread at a time.
constexpr std::size_t kGroupsPerGrab = 16;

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

// Calls work(i) for every i below count, grabs of kGroupsPerGrab shared out over the threads.
template <typename Work>
void ShareOut(std::size_t count, unsigned threads, const Work& work) {
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t first; (first = next.fetch_add(kGroupsPerGrab)) < count;) {
      for (std::size_t i = first; i < std::min(first + kGroupsPerGrab, count); ++i) work(i);
    }
  };
  std::vector<std::jthread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back(run);
  run();
}

// The samples as Embree takes them, once per bake.
struct FloatDirection {
  float x, y, z;
};

std::vector<FloatDirection> FloatDirections(const SampleSet& samples) {
  std::vector<FloatDirection> directions;
  for (const Sample& sample : samples) {
    const Vec3& d = sample.direction;
    directions.push_back(
        {static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z)});
  }
  return directions;
}

void SetRay(RTCRay& ray, const Vec3& origin, float tnear, const FloatDirection& d) {
  ray.org_x = static_cast<float>(origin.x);
  ray.org_y = static_cast<float>(origin.y);
  ray.org_z = static_cast<float>(origin.z);
  ray.tnear = tnear;
  ray.dir_x = d.x;
  ray.dir_y = d.y;
  ray.dir_z = d.z;
  ray.time = 0.0f;
  ray.tfar = std::numeric_limits<float>::infinity();
  ray.mask = ~0u;
  ray.id = 0;
  ray.flags = 0;
}

// A mesh's triangles as one Embree geometry: triangle k is records 3k..3k+2, so primID is the
// engine's triangle number. With dropSlivers, the triangles that the self-shadowing test never
// lets block (TriangleBand's slivers) keep their number but collapse to a point Embree cannot
// hit.
RTCGeometry MeshGeometry(RTCDevice device, const Mesh& mesh, bool dropSlivers) {
  const std::uint32_t triangles = mesh.vertexCount() / 3;
  RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0,
                                                               RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                                               3 * std::size_t{triangles}));
  auto* indices = static_cast<std::uint32_t*>(rtcSetNewGeometryBuffer(
      geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(std::uint32_t), triangles));
  for (std::uint32_t k = 0; k < 3 * triangles; ++k) {
    const Vec3& p = mesh.vertices[k].position;
    vertices[3 * k] = static_cast<float>(p.x);
    vertices[3 * k + 1] = static_cast<float>(p.y);
    vertices[3 * k + 2] = static_cast<float>(p.z);
    indices[k] = k;
  }
  if (dropSlivers) {
    for (std::uint32_t t = 0; t < triangles; ++t) {
      const Vec3& a = mesh.vertices[3 * t].position;
      const Vec3 e1 = Sub(mesh.vertices[3 * t + 1].position, a);
      const Vec3 e2 = Sub(mesh.vertices[3 * t + 2].position, a);
      if (TriangleBand(TriangleRule::kSelfShadow, e1, e2) != 0.0) {
        indices[3 * t + 1] = 3 * t;
        indices[3 * t + 2] = 3 * t;
      }
    }
  }
  rtcCommitGeometry(geometry);
  return geometry;
}

// ---- Shadowed: every other mesh blocks ----

// One Embree scene per mesh, holding the triangles of every other mesh.
std::vector<RTCScene> BuildScenes(RTCDevice device, const Scene& scene) {
  std::vector<RTCScene> scenes;
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    RTCScene occluders = rtcNewScene(device);
    for (std::size_t other = 0; other < scene.meshes.size(); ++other) {
      const Mesh& mesh = *scene.meshes[other];
      if (other == m || mesh.vertexCount() < 3) continue;
      RTCGeometry geometry = MeshGeometry(device, mesh, false);
      rtcAttachGeometry(occluders, geometry);
      rtcReleaseGeometry(geometry);
    }
    rtcCommitScene(occluders);
    scenes.push_back(occluders);
  }
  return scenes;
}

// One point's transfer: one rtcOccluded1 per upper-hemisphere sample.
TransferCoefficients ShadowedPoint(const Vertex& v, RTCScene occluders, const SampleSet& samples,
                                   const std::vector<FloatDirection>& directions) {
  const Vec3 o = RayOrigin(v);
  RTCIntersectContext context;
  TransferCoefficients sums{};
  for (int s = 0; s < samples.size(); ++s) {
    const Sample& sample = samples[static_cast<std::size_t>(s)];
    const double h = CosineTerm(sample.direction, v.normal);
    if (!(h > 0.0)) continue;
    RTCRay ray;
    SetRay(ray, o, 0.0f, directions[static_cast<std::size_t>(s)]);
    rtcInitIntersectContext(&context);
    rtcOccluded1(occluders, &context, &ray);
    if (ray.tfar >= 0.0f) {
      for (int k = 0; k < kCoefficientCount; ++k) sums[k] += sample.basis[k] * h;
    }
  }
  for (double& c : sums) c *= samples.weight();
  return sums;
}

void BakeShadowedRecords(Scene& scene, const SampleSet& samples, unsigned threads,
                         const std::vector<RTCScene>& scenes,
                         const std::vector<FloatDirection>& directions) {
  const std::vector<Group> groups = GroupRecords(scene);
  ShareOut(groups.size(), threads, [&](std::size_t g) {
    const Group& group = groups[g];
    Mesh& mesh = *scene.meshes[group.mesh];
    const TransferCoefficients sums =
        ShadowedPoint(mesh.vertices[group.leader], scenes[group.mesh], samples, directions);
    mesh.vertices[group.leader].coefficients = sums;
    for (std::uint32_t c : group.copies) mesh.vertices[c].coefficients = sums;
  });
}

void BakeShadowed(Scene& scene, const SampleSet& samples, unsigned threads, RTCDevice device) {
  const std::vector<RTCScene> scenes = BuildScenes(device, scene);
  BakeShadowedRecords(scene, samples, threads, scenes, FloatDirections(samples));
  for (RTCScene s : scenes) rtcReleaseScene(s);
}

// ---- A shadowed texel bake ----

// The knot of kModel70k over a size x size texture over its parametric map, the floor per
// vertex, as `vellordin-bake --shadowed --texels model=WxH` bakes it: the vertex records as
// above, then each texel point of the engine's own layout (scene/texel_layout.h: position,
// normal) traced against the other meshes like a record, its texture filled and dilated as
// the engine's (texel_bake.h). Returns the texture's values.
std::vector<float> BakeShadowedTexels(Scene& scene, std::uint32_t size, const SampleSet& samples,
                                      unsigned threads, RTCDevice device) {
  const std::vector<TexelLayout> layouts = LayOutScene(scene, size, 0);
  const std::vector<RTCScene> scenes = BuildScenes(device, scene);
  const std::vector<FloatDirection> directions = FloatDirections(samples);
  BakeShadowedRecords(scene, samples, threads, scenes, directions);
  const TexelLayout& layout = layouts[0];
  std::vector<float> values(std::size_t{size} * size * kCoefficientCount, 0.0f);
  ShareOut(layout.points.size(), threads, [&](std::size_t i) {
    const TexelPoint& point = layout.points[i];
    Vertex v;
    v.position = point.position;
    v.normal = point.normal;
    const TransferCoefficients sums = ShadowedPoint(v, scenes[0], samples, directions);
    for (int k = 0; k < kCoefficientCount; ++k)
      values[std::size_t{point.texel} * kCoefficientCount + k] = static_cast<float>(sums[k]);
  });
  DilateTexels(values, layout.mask, size, size, kCoefficientCount);
  for (RTCScene s : scenes) rtcReleaseScene(s);
  return values;
}


// ---- Self-shadowed, with bounce passes: every mesh blocks ----

// One Embree scene of every mesh, the mesh's index as its geometry ID.
RTCScene BuildSceneOfAll(RTCDevice device, const Scene& scene) {
  RTCScene all = rtcNewScene(device);
  for (std::uint32_t m = 0; m < scene.meshes.size(); ++m) {
    const Mesh& mesh = *scene.meshes[m];
    if (mesh.vertexCount() < 3) continue;
    RTCGeometry geometry = MeshGeometry(device, mesh, true);
    rtcAttachGeometryByID(all, geometry, m);
    rtcReleaseGeometry(geometry);
  }
  rtcCommitScene(all);
  return all;
}

struct RayStart {
  Vec3 origin;
  float tnear;
};

// Each group's origin and tnear, from the engine's local frames (computed one mesh per task,
// as the engine does).
std::vector<RayStart> RayStarts(const Scene& scene, const std::vector<Group>& groups,
                                unsigned threads) {
  std::vector<std::vector<LocalFrame>> frames(scene.meshes.size());
  {
    std::atomic<std::size_t> next{0};
    auto run = [&] {
      for (std::size_t m; (m = next.fetch_add(1)) < frames.size();)
        frames[m] = LocalFrames(*scene.meshes[m]);
    };
    std::vector<std::jthread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(run);
    run();
  }
  std::vector<RayStart> starts;
  starts.reserve(groups.size());
  for (const Group& group : groups) {
    const LocalFrame& frame = frames[group.mesh][group.leader];
    const Vertex& v = scene.meshes[group.mesh]->vertices[group.leader];
    starts.push_back({SelfShadowOrigin(v, frame),
                      static_cast<float>(kNearShareOfShift * kSelfShadowShift * frame.size)});
  }
  return starts;
}

void Store(Scene& scene, const Group& group, const TransferCoefficients& result) {
  Mesh& mesh = *scene.meshes[group.mesh];
  mesh.vertices[group.leader].coefficients = result;
  for (std::uint32_t c : group.copies) mesh.vertices[c].coefficients = result;
}

// With `blocked` (a byte per group and sample), also notes which upper samples were blocked.
void DirectPass(Scene& scene, const SampleSet& samples, const std::vector<Group>& groups,
                const std::vector<RayStart>& starts, const std::vector<FloatDirection>& directions,
                RTCScene all, unsigned threads, std::uint8_t* blocked) {
  const auto sampleCount = static_cast<std::size_t>(samples.size());
  ShareOut(groups.size(), threads, [&](std::size_t g) {
    const Group& group = groups[g];
    const Vertex& v = scene.meshes[group.mesh]->vertices[group.leader];
    RTCIntersectContext context;
    TransferCoefficients sums{};
    for (int s = 0; s < samples.size(); ++s) {
      const Sample& sample = samples[static_cast<std::size_t>(s)];
      const double h = CosineTerm(sample.direction, v.normal);
      if (!(h > 0.0)) continue;
      RTCRay ray;
      SetRay(ray, starts[g].origin, starts[g].tnear, directions[static_cast<std::size_t>(s)]);
      rtcInitIntersectContext(&context);
      rtcOccluded1(all, &context, &ray);
      if (ray.tfar >= 0.0f) {
        for (int k = 0; k < kCoefficientCount; ++k) sums[k] += sample.basis[k] * h;
      } else if (blocked != nullptr) {
        blocked[g * sampleCount + static_cast<std::size_t>(s)] = 1;
      }
    }
    for (double& c : sums) c *= samples.weight();
    Store(scene, group, sums);
  });
}

// One bounce pass: the closest hit of each upper sample, its term from the previous pass
// (bounce.h: back-facing hits add nothing), then the pass added to every record. With
// `blocked`, only the samples the direct pass found blocked are traced: the others hit nothing.
// With `kept`: the first pass (replay false) keeps each group's hits, and the later ones
// (replay true) read them instead of tracing, as the engine does.
struct KeptHit {
  float u;
  float v;
  unsigned geomID;
  unsigned primID;
  int sample;
};
using KeptHits = std::vector<std::vector<KeptHit>>;

void BouncePass(Scene& scene, const SampleSet& samples, const std::vector<Group>& groups,
                const std::vector<RayStart>& starts, const std::vector<FloatDirection>& directions,
                RTCScene all, unsigned threads, const std::uint8_t* blocked, PassValues& previous,
                KeptHits* kept, bool replay) {
  const auto sampleCount = static_cast<std::size_t>(samples.size());
  const BounceReflectance reflectance = Reflectances(ProjectionOptions{}, scene.meshes.size());
  PassValues next = previous;
  ShareOut(groups.size(), threads, [&](std::size_t g) {
    const Group& group = groups[g];
    const Vertex& v = scene.meshes[group.mesh]->vertices[group.leader];
    RTCIntersectContext context;
    double sums[kCoefficientCount] = {};
    if (replay) {
      for (const KeptHit& k : (*kept)[g]) {
        const Sample& sample = samples[static_cast<std::size_t>(k.sample)];
        MeshHit hit;
        hit.mesh = k.geomID;
        hit.triangle = k.primID;
        hit.beta = k.u;
        hit.gamma = k.v;
        AddBounceTerm(scene, previous, reflectance, sample.direction,
                      CosineTerm(sample.direction, v.normal), hit, sums);
      }
    }
    for (int s = 0; s < (replay ? 0 : samples.size()); ++s) {
      if (blocked != nullptr && blocked[g * sampleCount + static_cast<std::size_t>(s)] == 0)
        continue;
      const Sample& sample = samples[static_cast<std::size_t>(s)];
      const double h = CosineTerm(sample.direction, v.normal);
      if (!(h > 0.0)) continue;
      RTCRayHit query;
      SetRay(query.ray, starts[g].origin, starts[g].tnear, directions[static_cast<std::size_t>(s)]);
      query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
      query.hit.primID = RTC_INVALID_GEOMETRY_ID;
      query.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
      rtcInitIntersectContext(&context);
      rtcIntersect1(all, &context, &query);
      if (query.hit.geomID == RTC_INVALID_GEOMETRY_ID) continue;
      MeshHit hit;
      hit.mesh = query.hit.geomID;
      hit.triangle = query.hit.primID;
      hit.t = query.ray.tfar;
      hit.beta = query.hit.u;
      hit.gamma = query.hit.v;
      AddBounceTerm(scene, previous, reflectance, sample.direction, h, hit, sums);
      if (kept != nullptr)
        (*kept)[g].push_back({query.hit.u, query.hit.v, query.hit.geomID, query.hit.primID, s});
    }
    TransferCoefficients& out = next[group.mesh][group.leader];
    for (int k = 0; k < kCoefficientCount; ++k) out[k] = sums[k] * samples.weight();
    for (std::uint32_t c : group.copies) next[group.mesh][c] = out;
  });
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    std::vector<Vertex>& vertices = scene.meshes[m]->vertices;
    for (std::size_t r = 0; r < vertices.size(); ++r) {
      for (int k = 0; k < kCoefficientCount; ++k) vertices[r].coefficients[k] += next[m][r][k];
    }
  }
  previous = std::move(next);
}

// blockedOnly: the bounce passes trace only the rays the direct pass found blocked, as the
// engine's do; otherwise every upper ray, the design as first proposed. keepHits: the passes
// after the first read the first one's hits, as the engine's do.
void BakeSelfShadowed(Scene& scene, const SampleSet& samples, int bounces, bool blockedOnly,
                      bool keepHits, unsigned threads, RTCDevice device) {
  const std::vector<Group> groups = GroupRecords(scene);
  const std::vector<RayStart> starts = RayStarts(scene, groups, threads);
  RTCScene all = BuildSceneOfAll(device, scene);
  const std::vector<FloatDirection> directions = FloatDirections(samples);
  std::vector<std::uint8_t> blocked;
  if (bounces > 0 && blockedOnly)
    blocked.resize(groups.size() * static_cast<std::size_t>(samples.size()));
  std::uint8_t* noted = blocked.empty() ? nullptr : blocked.data();
  DirectPass(scene, samples, groups, starts, directions, all, threads, noted);
  if (bounces > 0) {
    PassValues previous = CurrentValues(scene);
    KeptHits kept(keepHits ? groups.size() : 0);
    for (int pass = 1; pass <= bounces; ++pass) {
      BouncePass(scene, samples, groups, starts, directions, all, threads, noted, previous,
                 keepHits ? &kept : nullptr, keepHits && pass > 1);
    }
  }
  rtcReleaseScene(all);
}

// ---- The two engines, timed alike ----

// Embree builds its trees on a pool of its own; give it the same number of threads.
RTCDevice NewDevice(unsigned threads) {
  const std::string config = "threads=" + std::to_string(threads);
  return rtcNewDevice(config.c_str());
}

class NullSink : public ProgressSink {
 public:
  void SetProgressPosition(int) override {}
  void SetEtaText(const std::string&) override {}
};

void BakeVellordin(Scene& scene, bool selfShadow, int bounces, unsigned threads) {
  NullSink sink;
  ProjectionOptions options;
  options.fast = false;
  options.selfShadow = selfShadow;
  options.bounces = bounces;
  options.threads = threads;
  ProjectTransferFast(scene, Samples(), sink, options);
}

std::vector<float> BakeVellordinTexels(Scene& scene, std::uint32_t size, unsigned threads) {
  NullSink sink;
  const std::vector<TexelLayout> layouts = LayOutScene(scene, size, 0);
  ProjectionOptions options;
  options.fast = false;
  options.threads = threads;
  AddTexelMeshes(scene, layouts, options);
  ProjectTransferFast(scene, Samples(), sink, options);
  return TakeTexelTextures(scene, layouts, kCoefficientCount)[0].values;
}

void CountRecords(benchmark::State& state, const Scene& scene) {
  const std::int64_t records = RecordCount(scene);
  state.SetItemsProcessed(state.iterations() * records);
  state.counters["records"] = static_cast<double>(records);
}

// A scene that cannot be built here skips its benchmarks with the reason.
bool Skipped(benchmark::State& state) {
  const char* why = MissingScene(state.range(0));
  if (why != nullptr) state.SkipWithError(why);
  return why != nullptr;
}

// Args: scene, threads.
void Embree(benchmark::State& state) {
  if (Skipped(state)) return;
  Scene& scene = CachedScene(state.range(0));
  const auto threads = static_cast<unsigned>(state.range(1));
  RTCDevice device = NewDevice(threads);
  for (auto _ : state) BakeShadowed(scene, Samples(), threads, device);
  rtcReleaseDevice(device);
  CountRecords(state, scene);
}

// Args: scene, threads.
void Vellordin(benchmark::State& state) {
  if (Skipped(state)) return;
  Scene& scene = CachedScene(state.range(0));
  const auto threads = static_cast<unsigned>(state.range(1));
  for (auto _ : state) BakeVellordin(scene, false, 0, threads);
  CountRecords(state, scene);
}

// Args: scene, bounces, threads, blocked_only (1: bounce passes trace only the rays the direct
// pass found blocked; 2: and the later passes read the first one's hits).
void EmbreeSelfShadowed(benchmark::State& state) {
  if (Skipped(state)) return;
  Scene& scene = CachedScene(state.range(0));
  const auto bounces = static_cast<int>(state.range(1));
  const auto threads = static_cast<unsigned>(state.range(2));
  const bool blockedOnly = state.range(3) != 0;
  const bool keepHits = state.range(3) == 2;
  RTCDevice device = NewDevice(threads);
  for (auto _ : state)
    BakeSelfShadowed(scene, Samples(), bounces, blockedOnly, keepHits, threads, device);
  rtcReleaseDevice(device);
  CountRecords(state, scene);
}

// Args: scene, bounces, threads.
void VellordinSelfShadowed(benchmark::State& state) {
  if (Skipped(state)) return;
  Scene& scene = CachedScene(state.range(0));
  const auto bounces = static_cast<int>(state.range(1));
  const auto threads = static_cast<unsigned>(state.range(2));
  for (auto _ : state) BakeVellordin(scene, true, bounces, threads);
  CountRecords(state, scene);
}

void Timed(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}

// The generated scenes on one and two threads; the many-mesh ones on two.
void ShadowedArguments(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{kShadow5k, kShadow60k, kShadow500k, kModel70k, kModel5k}, {1, 2}});
  for (std::int64_t scene : kManyMeshScenes) b->Args({scene, 2});
}

BENCHMARK(Embree)->ArgNames({"scene", "threads"})->Apply(ShadowedArguments)->Apply(Timed);
BENCHMARK(Vellordin)->ArgNames({"scene", "threads"})->Apply(ShadowedArguments)->Apply(Timed);
void EmbreeSelfShadowedArguments(benchmark::internal::Benchmark* b) {
  for (std::int64_t scene : {kShadow60k, kModel70k}) {
    for (std::int64_t threads : {1, 2}) {
      b->Args({scene, 0, threads, 0});
      b->Args({scene, 2, threads, 0});
      b->Args({scene, 2, threads, 1});
      b->Args({scene, 2, threads, 2});
    }
  }
  for (std::int64_t scene : kManyMeshScenes) {
    b->Args({scene, 0, 2, 0});
    b->Args({scene, 2, 2, 2});
  }
  b->Args({kShadow500k, 0, 2, 0});
}

void VellordinSelfShadowedArguments(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{kShadow60k, kModel70k}, {0, 2}, {1, 2}});
  for (std::int64_t scene : kManyMeshScenes) b->ArgsProduct({{scene}, {0, 2}, {2}});
  b->Args({kShadow500k, 0, 2});
}

// The texels of a shadowed texel bake of the knot of 70,000 triangles over a floor: items are
// texels (the vertex records, baked alongside by both, count against them), and cpu_us_per_item
// the processor time of every thread a texel costs. Args: size, threads.
void CountTexels(benchmark::State& state, std::uint32_t size, const ProcessTime& time) {
  const double seconds = time.Seconds();  // before the layout below
  const std::int64_t texels = TexelCount(LayOutScene(CachedScene(kModel70k), size, 0));
  state.counters["cpu_us_per_item"] =
      1e6 * seconds / static_cast<double>(state.iterations() * texels);
  state.SetItemsProcessed(state.iterations() * texels);
  state.counters["texels"] = static_cast<double>(texels);
}

void EmbreeTexels(benchmark::State& state) {
  Scene& scene = CachedScene(kModel70k);
  const auto size = static_cast<std::uint32_t>(state.range(0));
  const auto threads = static_cast<unsigned>(state.range(1));
  RTCDevice device = NewDevice(threads);
  const ProcessTime time;
  for (auto _ : state)
    benchmark::DoNotOptimize(BakeShadowedTexels(scene, size, Samples(), threads, device));
  CountTexels(state, size, time);
  rtcReleaseDevice(device);
}

void VellordinTexels(benchmark::State& state) {
  Scene& scene = CachedScene(kModel70k);
  const auto size = static_cast<std::uint32_t>(state.range(0));
  const auto threads = static_cast<unsigned>(state.range(1));
  const ProcessTime time;
  for (auto _ : state) benchmark::DoNotOptimize(BakeVellordinTexels(scene, size, threads));
  CountTexels(state, size, time);
}

BENCHMARK(EmbreeTexels)->ArgNames({"size", "threads"})->Args({1024, 2})->Args({256, 2})->Apply(Timed);
BENCHMARK(VellordinTexels)->ArgNames({"size", "threads"})->Args({1024, 2})->Args({256, 2})->Apply(Timed);

BENCHMARK(EmbreeSelfShadowed)
    ->ArgNames({"scene", "bounces", "threads", "blocked_only"})
    ->Apply(EmbreeSelfShadowedArguments)
    ->Apply(Timed);
BENCHMARK(VellordinSelfShadowed)
    ->ArgNames({"scene", "bounces", "threads"})
    ->Apply(VellordinSelfShadowedArguments)
    ->Apply(Timed);

// ---- --agreement ----

// Coefficient 0 of every record.
std::vector<double> FirstCoefficients(const Scene& scene) {
  std::vector<double> values;
  for (const auto& mesh : scene.meshes) {
    for (const Vertex& v : mesh->vertices) values.push_back(v.coefficients[0]);
  }
  return values;
}

// Bakes each case with both engines on two threads and prints how far Embree's coefficient 0
// lies from the engine's: the engine's mean (so the bounces' share shows), the mean absolute
// difference over the mean absolute value, and how many records differ by more than 1% of the
// scene's largest value.
int PrintAgreement() {
  struct Case {
    const char* name;
    std::int64_t scene;
    bool selfShadow;
    int bounces;
  };
  const Case cases[] = {
      {"shadowed, sphere + torus + floor 60k", kShadow60k, false, 0},
      {"shadowed, knot 70k over a floor", kModel70k, false, 0},
      {"self-shadowed, sphere + torus + floor 60k", kShadow60k, true, 0},
      {"self-shadowed, knot 70k over a floor", kModel70k, true, 0},
      {"self-shadowed + 2 bounces, sphere + torus + floor 60k", kShadow60k, true, 2},
      {"self-shadowed + 2 bounces, knot 70k over a floor", kModel70k, true, 2},
  };
  constexpr unsigned kThreads = 2;
  RTCDevice device = NewDevice(kThreads);
  for (const Case& c : cases) {
    Scene& scene = CachedScene(c.scene);
    BakeVellordin(scene, c.selfShadow, c.bounces, kThreads);
    const std::vector<double> ours = FirstCoefficients(scene);
    if (c.selfShadow) {
      BakeSelfShadowed(scene, Samples(), c.bounces, true, true, kThreads, device);
    } else {
      BakeShadowed(scene, Samples(), kThreads, device);
    }
    const std::vector<double> theirs = FirstCoefficients(scene);
    double difference = 0.0;
    double magnitude = 0.0;
    double largest = 0.0;
    for (double o : ours) largest = std::max(largest, std::abs(o));
    std::size_t far = 0;
    for (std::size_t r = 0; r < ours.size(); ++r) {
      const double d = std::abs(theirs[r] - ours[r]);
      difference += d;
      magnitude += std::abs(ours[r]);
      if (d > 0.01 * largest) ++far;
    }
    std::printf(
        "%-53s mean c0 %.5f, mean |diff| / mean |c0| %.2e, off by > 1%% of max: %zu of %zu\n",
        c.name, magnitude / static_cast<double>(ours.size()), difference / magnitude, far,
        ours.size());
  }
  {
    // The texels of a shadowed texel bake of the knot, coefficient 0 of every texel.
    Scene& scene = CachedScene(kModel70k);
    const std::vector<float> ours = BakeVellordinTexels(scene, 256, kThreads);
    const std::vector<float> theirs = BakeShadowedTexels(scene, 256, Samples(), kThreads, device);
    double difference = 0.0;
    double magnitude = 0.0;
    std::size_t texels = 0;
    for (std::size_t i = 0; i < ours.size(); i += kCoefficientCount, ++texels) {
      difference += std::abs(static_cast<double>(theirs[i]) - ours[i]);
      magnitude += std::abs(static_cast<double>(ours[i]));
    }
    std::printf("%-53s mean c0 %.5f, mean |diff| / mean |c0| %.2e over %zu texels\n",
                "shadowed texels 256x256, knot 70k over a floor",
                magnitude / static_cast<double>(texels), difference / magnitude, texels);
  }
  rtcReleaseDevice(device);
  return 0;
}

}  // namespace
}  // namespace vellordin

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--agreement") return vellordin::PrintAgreement();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
