// The bake's predicted memory against what it allocates: every mode, run with the global
// allocator counted, stays within the prediction (the scene's records counted in both), so
// that a bake the budget admits does not grow past it.
#include "engine/bake_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/fast_projection.h"
#include "engine/record_groups.h"
#include "engine/sample_set.h"
#include "engine/texel_bake.h"
#include "generated_scenes.h"

namespace {

// Both counters are constant-initialised, so allocations made by other static initialisers already
// find them ready. Bytes are what malloc_usable_size reports, not the size asked for, so a block
// adds and later subtracts the same amount.
std::atomic<std::int64_t> g_liveBytes{0};
std::atomic<std::int64_t> g_peakBytes{0};

void* Counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  // The result of += is this thread's own new total. Reading g_liveBytes again could include
  // another thread's release and miss a peak.
  const auto live = g_liveBytes += static_cast<std::int64_t>(malloc_usable_size(p));
  // A failed exchange reloads peak, so the loop retries only while live is still higher. With live
  // 120 and peak 100, if another thread stores 150 first, the exchange fails, peak becomes 150 and
  // the loop ends.
  for (std::int64_t peak = g_peakBytes.load(); live > peak;) {
    if (g_peakBytes.compare_exchange_weak(peak, live)) break;
  }
  return p;
}

void Uncounted(void* p) {
  if (p == nullptr) return;
  // The size has to be read before the block is freed.
  g_liveBytes -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}

void* Aligned(std::size_t size, std::align_val_t alignment) {
  void* p = nullptr;
  // posix_memalign requires at least pointer alignment, so smaller requests are raised to it. Its
  // blocks may go to std::free, which lets Uncounted serve the aligned and the plain forms alike.
  if (posix_memalign(&p, std::max(sizeof(void*), static_cast<std::size_t>(alignment)),
                     size == 0 ? 1 : size) != 0)
    p = nullptr;
  return Counted(p);
}

}  // namespace

// malloc(0) may return null, which Counted would take for a failure and throw, so an empty request
// asks for one byte.
void* operator new(std::size_t size) { return Counted(std::malloc(size == 0 ? 1 : size)); }
void* operator new[](std::size_t size) { return Counted(std::malloc(size == 0 ? 1 : size)); }
void* operator new(std::size_t size, std::align_val_t a) { return Aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return Aligned(size, a); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Uncounted(p); }

namespace vellordin {
namespace {

using testing::MakeFloor;
using testing::MakeKnot;
using testing::MakeSphere;
using testing::NullSink;
using testing::SceneOf;

// The order matters: the texel case takes the floor as mesh 1 and passes one layout for each of
// the three meshes.
std::unique_ptr<Scene> MakeScene() {
  return SceneOf({MakeKnot({0, 0, 0.9}, 1.0, 16, 4), MakeFloor(0.0, 2.0, 8),
                  MakeSphere({0.5, 0.5, 2.2}, 0.4, 6, 12)});
}

TEST(BakeMemoryTest, EveryModeStaysWithinItsPrediction) {
  JitterGenerator jitter;
  jitter.Seed(3);
  SampleSet samples;
  BuildSampleSet(samples, jitter, 20);
  constexpr unsigned kThreads = 2;
  struct Case {
    const char* name;
    bool fast;
    bool selfShadow;
    int bounces;
    int pass;
    std::uint32_t shards;
    bool texels = false;  // the floor also baked per texel, its chart in a corner of the texture
  };
  const Case cases[] = {
      {"fast", true, false, 0, -1, 1},
      {"shadowed", false, false, 0, -1, 1},
      {"self-shadowed", false, true, 0, -1, 1},
      {"shadowed, 1 bounce", false, false, 1, -1, 1},
      {"self-shadowed, 3 bounces", false, true, 3, -1, 1},
      {"direct pass of a shard, with masks out", false, false, 2, 0, 2},
      {"bounce pass of a shard, with masks in", false, false, 2, 1, 2},
      // Each bounce pass builds the previous pass's textures, far more texels than records.
      {"shadowed texels, 2 bounces", false, false, 2, -1, 1, true},
      {"bounce pass of a shard of texels", false, true, 2, 1, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scene = MakeScene();
    ProjectionOptions options;
    options.fast = c.fast;
    options.selfShadow = c.selfShadow;
    options.bounces = c.bounces;
    options.samples = samples.size();
    options.threads = kThreads;
    options.pass = c.pass;
    options.shards = c.shards;
    if (c.texels) {
      Mesh& floor = *scene->meshes[1];
      for (Vertex& v : floor.vertices) {
        // A coordinate of 1 becomes 0.0625, which is 16 of the texture's 256 texels.
        v.texCoord[0] /= 16.0;
        v.texCoord[1] /= 16.0;
      }
      const std::vector<TexelLayout> layouts = {TexelLayout{}, LayOutTexels(floor, 256, 256),
                                                TexelLayout{}};
      AddTexelMeshes(*scene, layouts, options);
    }
    std::vector<RecordGroup> groups;
    std::vector<std::uint32_t> copies;
    GroupRecords(*scene, groups, copies);
    std::uint64_t shareGroups = 0;
    // InShare adds 1 for each group that shard 0 computes, so a sharded case is predicted for its
    // own share and not for the whole scene.
    for (std::uint32_t g = 0; g < groups.size(); ++g) shareGroups += InShare(g, 0, c.shards);

    // Masks and previous values are allocated before the measurement starts, so they do not count
    // as memory the bake used.
    BlockedMasks masks(scene->meshes.size());
    PassValues previous(scene->meshes.size());
    PassValues result;
    std::uint64_t vertexBytes = 0;
    for (std::size_t m = 0; m < scene->meshes.size(); ++m) {
      const std::size_t records = scene->meshes[m]->vertices.size();
      masks[m].resize(records);
      previous[m].resize(records);
      vertexBytes += records * sizeof(Vertex);
    }
    if (c.pass == 0) options.blockedOut = &masks;
    if (c.pass > 0) {
      // The direct pass's masks, as the round before hands them on.
      ProjectionOptions direct = options;
      // Working on a copy leaves options set to the bounce pass that is measured below.
      direct.pass = 0;
      direct.blockedOut = &masks;
      direct.blockedIn = nullptr;
      NullSink sink;
      ASSERT_TRUE(ProjectTransferFast(*scene, samples, sink, direct));
      options.blockedIn = &masks;
      // The entries of previous stay as resize left them, since this test checks memory and not
      // coefficients.
      options.previous = &previous;
      options.result = &result;
    }
    const BakeMemory memory = PredictBakeMemory(*scene, shareGroups, options, kThreads);
    // Whatever the hits turn out to be, at most one per sample of every group.
    const std::uint64_t predicted =
        memory.records + memory.blockerMeshes +
        (c.bounces >= 2 && c.pass < 0 ? KeptHitBytes(shareGroups * samples.size(), shareGroups)
                                      : 0);

    NullSink sink;
    const std::int64_t before = g_liveBytes.load();
    // Restarting the peak at the current level drops what the scene and the direct pass reached
    // earlier. If 10 MB are live here and the bake peaks at 14 MB, used is 4 MB.
    g_peakBytes = before;
    ASSERT_TRUE(ProjectTransferFast(*scene, samples, sink, options));
    const auto used = static_cast<std::uint64_t>(g_peakBytes.load() - before);
    // The records were allocated before the measurement but are part of the prediction, so their
    // bytes are added back to used.
    EXPECT_LE(used + vertexBytes, predicted)
        << "used " << used << " bytes besides the records' " << vertexBytes;
    // Without this, an allocator that counted nothing would pass the upper bound unnoticed.
    EXPECT_GT(used, 0u);
  }
}

}  // namespace
}  // namespace vellordin
