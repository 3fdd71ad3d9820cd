// Light bounced between surfaces: the formula on a case small enough to follow by hand, what
// an albedo of zero and the passes' sizes must give, and the light gathered in an open box.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/bake_memory.h"
#include "engine/fast_projection.h"
#include "engine/projection_cache.h"
#include "engine/record_groups.h"
#include "engine/reference_projection.h"
#include "engine/sample_set.h"
#include "generated_scenes.h"
#include "scene/memory_budget.h"

namespace vellordin {
namespace {

using testing::AddQuad;
using testing::MakeFloor;
using testing::MakeKnot;
using testing::MakeSphere;
using testing::NullSink;
using testing::SceneOf;

constexpr double kPi = 3.141592653589793;

SampleSet Samples(std::uint32_t seed, int grid = kSampleGrid) {
  JitterGenerator jitter;
  jitter.Seed(seed);
  SampleSet samples;
  BuildSampleSet(samples, jitter, grid);
  return samples;
}

ProjectionOptions Options(bool selfShadow, int bounces, std::vector<BounceAlbedo> albedo = {}) {
  ProjectionOptions options;
  options.fast = false;
  options.selfShadow = selfShadow;
  options.bounces = bounces;
  options.albedo = std::move(albedo);
  return options;
}

// Every record's coefficients and, after a coloured bake, its channels.
bool SameCoefficients(const Scene& a, const Scene& b) {
  for (std::size_t m = 0; m < a.meshes.size(); ++m) {
    const auto& x = a.meshes[m]->vertices;
    const auto& y = b.meshes[m]->vertices;
    for (std::size_t v = 0; v < x.size(); ++v) {
      if (std::memcmp(x[v].coefficients.data(), y[v].coefficients.data(),
                      sizeof(TransferCoefficients)) != 0)
        return false;
    }
    const auto& p = a.meshes[m]->channels;
    const auto& q = b.meshes[m]->channels;
    if (p.size() != q.size() ||
        (!p.empty() && std::memcmp(p.data(), q.data(), p.size() * sizeof(p[0])) != 0))
      return false;
  }
  return true;
}

// A surface whose colour changes across each triangle and from triangle to triangle.
class Patchwork : public SurfaceAlbedo {
 public:
  Rgb At(std::uint32_t triangle, double beta, double gamma) const override {
    return {0.2 + 0.6 * beta, 0.9 - 0.5 * gamma, 0.1 + 0.1 * (triangle % 7)};
  }
  bool Grey() const override { return false; }
};

// The albedo sets the bit-identity tests run with, grey and coloured: each coloured bake has
// three channels a record.
struct AlbedoCase {
  const char* name;
  std::vector<BounceAlbedo> albedo;
  bool coloured;
};

std::vector<AlbedoCase> AlbedoCases() {
  return {{"grey", {0.9, 0.4, 0.7}, false},
          {"constant colours", {Rgb{0.9, 0.2, 0.5}, 0.4, Rgb{0.1, 0.7, 0.3}}, true},
          {"surface colour", {std::make_shared<Patchwork>(), Rgb{0.3, 0.6, 0.9}, 0.7}, true}};
}

Mesh Quad(double half, double z, Vec3 normal) {
  Mesh mesh;
  AddQuad(mesh, {{-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z}}, normal);
  return mesh;
}

// A small quad on the ground under a large one facing it, and three directions: straight up
// (blocked by the large quad, whose centre it hits), straight down (the large quad's only
// light: its corners look past the small quad) and one along the ground. Every term follows
// from the formula: the ground gets (weight^2) (albedo / pi) times the downward basis row.
TEST(BounceTest, OneReceiverUnderOneReflectorFollowsTheFormula) {
  SampleSet samples;
  samples.Resize(kMinSampleGrid);
  samples[0].direction = {0, 0, 1};
  samples[0].basis.fill(1000.0);
  samples[1].direction = {0, 0, -1};
  for (int k = 0; k < kCoefficientCount; ++k) samples[1].basis[k] = 0.5 + k;
  samples[2].direction = {1, 0, 0};
  samples[2].basis.fill(-7.0);
  const double weight = samples.weight();
  for (const bool facing : {true, false}) {
    auto scene = SceneOf({Quad(0.1, 0.0, {0, 0, 1}), Quad(1.0, 1.0, {0, 0, facing ? -1.0 : 1.0})});
    NullSink sink;
    ASSERT_TRUE(ProjectTransferReference(*scene, samples, sink, Options(false, 1, {0.3, 0.8})));
    for (const Vertex& v : scene->meshes[0]->vertices) {
      for (int k = 0; k < kCoefficientCount; ++k) {
        const double expected = facing ? weight * weight * (0.8 / kPi) * (0.5 + k) : 0.0;
        EXPECT_NEAR(v.coefficients[k], expected, 1e-15) << k;
      }
    }
  }
}

// A knot over a floor under a ball, and a dozen balls nested, overlapping and repeated (so
// that exact ties between meshes occur): the engine gives the serial reference's bits at 1, 2
// and 7 threads, with either shadowing.
std::unique_ptr<Scene> KnotOverFloor() {
  return SceneOf({MakeKnot({0, 0, 0.9}, 1.0, 8, 3), MakeFloor(0.0, 2.0, 3),
                  MakeSphere({0.5, 0.5, 2.2}, 0.4, 3, 6)});
}

std::unique_ptr<Scene> ManyBalls() {
  std::vector<Mesh> meshes{MakeFloor(0.0, 2.0, 3), MakeSphere({0.0, 0.0, 1.0}, 0.9, 4, 6),
                           MakeSphere({0.2, 0.1, 1.0}, 0.4, 3, 6)};
  meshes.push_back(meshes[2]);
  for (int i = 0; i < 8; ++i)
    meshes.push_back(MakeSphere({-1.6 + 0.45 * i, 1.2 - 0.3 * i, 0.35}, 0.3, 3, 5));
  return SceneOf(std::move(meshes));
}

// Enough meshes (a floor and 23 pebbles, two of them repeated, some overlapping) that the
// direct pass's any-hit search goes through the scene's hierarchy too.
std::unique_ptr<Scene> Pebbles() {
  std::vector<Mesh> meshes{MakeFloor(0.0, 2.0, 3)};
  for (int i = 0; i < 21; ++i) {
    meshes.push_back(MakeSphere({-1.5 + 0.15 * i, 0.9 * std::sin(0.7 * i), 0.2 + 0.02 * (i % 5)},
                                0.12 + 0.02 * (i % 4), 3, 5));
  }
  meshes.push_back(meshes[3]);
  meshes.push_back(meshes[10]);
  return SceneOf(std::move(meshes));
}

TEST(BounceTest, TheEngineGivesTheReferenceBits) {
  const SampleSet samples = Samples(3, 14);
  NullSink sink;
  for (const auto make : {KnotOverFloor, ManyBalls, Pebbles})
    for (const AlbedoCase& albedo : AlbedoCases())
      for (const bool selfShadow : {false, true}) {
        SCOPED_TRACE(albedo.name);
        const ProjectionOptions options = Options(selfShadow, 2, albedo.albedo);
        auto reference = make();
        ASSERT_TRUE(ProjectTransferReference(*reference, samples, sink, options));
        EXPECT_EQ(reference->meshes[1]->channels.size(),
                  albedo.coloured ? 3 * reference->meshes[1]->vertices.size() : 0u);
        auto direct = make();
        ASSERT_TRUE(ProjectTransferReference(*direct, samples, sink, Options(selfShadow, 0)));
        ASSERT_FALSE(SameCoefficients(*reference, *direct));
        for (const unsigned threads : {1u, 2u, 7u}) {
          auto scene = make();
          ProjectionOptions parallel = options;
          parallel.threads = threads;
          ASSERT_TRUE(ProjectTransferFast(*scene, samples, sink, parallel));
          EXPECT_TRUE(SameCoefficients(*reference, *scene))
              << (selfShadow ? "self-shadowed" : "shadowed") << ", " << threads << " threads";
        }
      }
}

// Under a memory budget too small for the stores that only save time, the bake traces again
// instead (the direct pass's blockers kept as bits or not at all, the hits not kept) and says
// so in the log; the bits stay the reference's. A budget below the records themselves refuses
// the bake with both numbers before anything is computed.
TEST(BounceTest, EveryMemoryPathGivesTheReferenceBits) {
  const SampleSet samples = Samples(11, 14);
  NullSink sink;
  auto make = [] {
    return SceneOf({MakeKnot({0, 0, 0.9}, 1.0, 8, 3), MakeFloor(0.0, 2.0, 3),
                    MakeSphere({0.5, 0.5, 2.2}, 0.4, 3, 6)});
  };
  for (const AlbedoCase& albedo : AlbedoCases())
    for (const bool selfShadow : {false, true}) {
      SCOPED_TRACE(albedo.name);
      ProjectionOptions options = Options(selfShadow, 3, albedo.albedo);
      options.samples = samples.size();
      options.threads = 2;
      auto reference = make();
      ASSERT_TRUE(ProjectTransferReference(*reference, samples, sink, options));
      std::vector<RecordGroup> groups;
      std::vector<std::uint32_t> copies;
      GroupRecords(*reference, groups, copies);
      const BakeMemory memory = PredictBakeMemory(*reference, groups.size(), options, 2);
      ASSERT_GT(memory.blockerMeshes, memory.blockerBits);
      const struct {
        std::uint64_t budget;
        std::vector<std::string> logged;  // the start of each line
      } cases[] = {
          {0, {}},
          {memory.records + memory.blockerMeshes, {"Bounce hits: traced again"}},
          {memory.records + memory.blockerBits,
           {"Blocked samples: kept as bits (", "Bounce hits: traced again"}},
          {memory.records,
           {"Blocked samples: traced again in every bounce pass", "Bounce hits: traced again"}},
      };
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(selfShadow ? "self-shadowed" : "shadowed") + ", budget " +
                     std::to_string(c.budget));
        auto scene = make();
        ProjectionOptions limited = options;
        limited.memoryBudget = c.budget;
        std::vector<std::string> lines;
        limited.onLog = [&lines](const std::string& line) { lines.push_back(line); };
        ASSERT_TRUE(ProjectTransferFast(*scene, samples, sink, limited));
        EXPECT_TRUE(SameCoefficients(*reference, *scene));
        ASSERT_EQ(lines.size(), c.logged.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
          EXPECT_EQ(lines[i].rfind(c.logged[i], 0), 0u) << lines[i];
          EXPECT_NE(lines[i].find("memory budget of " + FormatBytes(c.budget)), std::string::npos)
              << lines[i];
        }
      }
      auto refused = make();
      ProjectionOptions tiny = options;
      tiny.memoryBudget = memory.records - 1;
      try {
        ProjectTransferFast(*refused, samples, sink, tiny);
        ADD_FAILURE() << "a budget below the records was accepted";
      } catch (const MemoryBudgetError& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find(FormatBytes(memory.records)), std::string::npos) << what;
        EXPECT_NE(what.find(FormatBytes(tiny.memoryBudget)), std::string::npos) << what;
      }
    }
}

// Kept hits beside blockers kept as bits, or beside none: reachable where the hits take less
// room than the blockers' bits, as between two small quads far apart at 40,000 samples (a few
// blocked samples a record, 5,000 bytes of bits a group). The first bounce pass then records
// its hits while tracing from the bits or from every sample above the horizon.
TEST(BounceTest, KeptHitsWithoutTheBlockingMeshesGiveTheReferenceBits) {
  const SampleSet samples = Samples(13, 200);
  NullSink sink;
  auto make = [] { return SceneOf({Quad(0.4, 0.0, {0, 0, 1}), Quad(0.4, 5.0, {0, 0, -1})}); };
  for (const std::vector<BounceAlbedo>& albedo :
       {std::vector<BounceAlbedo>{0.9, 0.6}, std::vector<BounceAlbedo>{Rgb{0.9, 0.5, 0.1}, 0.6}}) {
    ProjectionOptions options = Options(false, 2, albedo);
    options.samples = samples.size();
    options.threads = 2;
    auto reference = make();
    ASSERT_TRUE(ProjectTransferReference(*reference, samples, sink, options));

    // The direct pass's blocked samples, counted from its masks: the room the hits take.
    auto counted = make();
    BlockedMasks masks(2);
    for (std::size_t m = 0; m < 2; ++m) masks[m].resize(counted->meshes[m]->vertices.size());
    ProjectionOptions direct = options;
    direct.pass = 0;
    direct.blockedOut = &masks;
    ASSERT_TRUE(ProjectTransferFast(*counted, samples, sink, direct));
    std::uint64_t blocked = 0;
    for (const auto& mesh : masks) {
      for (const auto& mask : mesh) {
        for (const std::uint8_t byte : mask) blocked += std::popcount(byte);
      }
    }
    std::vector<RecordGroup> groups;
    std::vector<std::uint32_t> copies;
    GroupRecords(*counted, groups, copies);
    const BakeMemory memory = PredictBakeMemory(*counted, groups.size(), options, 2);
    const std::uint64_t hits = KeptHitBytes(blocked, groups.size());
    ASSERT_GT(blocked, 0u);
    ASSERT_LT(hits, memory.blockerBits);

    const struct {
      std::uint64_t budget;
      const char* logged;
    } cases[] = {
        {memory.records + memory.blockerBits + hits, "Blocked samples: kept as bits ("},
        {memory.records + hits, "Blocked samples: traced again in every bounce pass"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.logged);
      auto scene = make();
      ProjectionOptions limited = options;
      limited.memoryBudget = c.budget;
      std::vector<std::string> lines;
      limited.onLog = [&lines](const std::string& line) { lines.push_back(line); };
      ASSERT_TRUE(ProjectTransferFast(*scene, samples, sink, limited));
      EXPECT_TRUE(SameCoefficients(*reference, *scene));
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].rfind(c.logged, 0), 0u) << lines[0];
    }
  }
}

// A spread bake's rounds in one process: each pass as `shards` calls on fresh copies of the
// scene, each shard's records gathered into the sums and the pass values the next round
// starts from, as the shard files and their merge carry them. Returns the final sums.
PassValues SpreadRounds(std::unique_ptr<Scene> (*make)(), const SampleSet& samples,
                        ProjectionOptions options, std::uint32_t shards, ProjectionCache* cache) {
  NullSink sink;
  auto shape = make();
  std::vector<RecordGroup> groups;
  std::vector<std::uint32_t> copies;
  GroupRecords(*shape, groups, copies);
  PassValues sums(shape->meshes.size());
  BlockedMasks masks(shape->meshes.size());
  for (std::size_t m = 0; m < shape->meshes.size(); ++m) {
    sums[m].resize(shape->meshes[m]->vertices.size());
    masks[m].resize(shape->meshes[m]->vertices.size());
  }
  PassValues previous = sums;
  for (int pass = 0; pass <= options.bounces; ++pass) {
    PassValues next = sums;
    for (std::uint32_t shard = 0; shard < shards; ++shard) {
      auto scene = make();
      for (std::size_t m = 0; m < sums.size(); ++m) {
        for (std::size_t v = 0; v < sums[m].size(); ++v)
          scene->meshes[m]->vertices[v].coefficients = sums[m][v];
      }
      ProjectionOptions round = options;
      round.pass = pass;
      round.shard = shard;
      round.shards = shards;
      round.cache = cache;
      PassValues result;
      if (pass == 0) {
        round.blockedOut = &masks;
      } else {
        round.blockedIn = &masks;
        round.previous = &previous;
        round.result = &result;
      }
      EXPECT_TRUE(ProjectTransferFast(*scene, samples, sink, round));
      for (std::uint32_t g = 0; g < groups.size(); ++g) {
        if (!InShare(g, shard, shards)) continue;
        const std::uint32_t m = groups[g].mesh;
        std::vector<std::uint32_t> records{groups[g].leader};
        for (std::uint32_t c = groups[g].copiesBegin; c < groups[g].copiesEnd; ++c)
          records.push_back(copies[c]);
        for (const std::uint32_t v : records) {
          const TransferCoefficients& sum = scene->meshes[m]->vertices[v].coefficients;
          next[m][v] = pass == 0 ? sum : result[m][v];
          sums[m][v] = sum;
        }
      }
    }
    previous = std::move(next);
  }
  return sums;
}

bool SameValues(const Scene& scene, const PassValues& values) {
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    for (std::size_t v = 0; v < values[m].size(); ++v) {
      if (std::memcmp(scene.meshes[m]->vertices[v].coefficients.data(), values[m][v].data(),
                      sizeof(TransferCoefficients)) != 0)
        return false;
    }
  }
  return true;
}

// Rounds that share one cache (the hierarchies, each shard's hits of its first bounce) give
// the reference's bits: in the first bake, which records the hits, in a second, which finds
// everything kept, and after a scene of another shape, which builds everything again.
TEST(BounceTest, SpreadRoundsSharingACacheGiveTheReferenceBits) {
  const SampleSet samples = Samples(7, 14);
  NullSink sink;
  for (const bool selfShadow : {false, true}) {
    SCOPED_TRACE(selfShadow ? "self-shadowed" : "shadowed");
    ProjectionOptions options = Options(selfShadow, 3, {0.9, 0.4, 0.7});
    options.samples = samples.size();
    options.threads = 2;
    ProjectionCache cache;
    for (const auto make : {ManyBalls, ManyBalls, KnotOverFloor, KnotOverFloor}) {
      auto reference = make();
      ASSERT_TRUE(ProjectTransferReference(*reference, samples, sink, options));
      EXPECT_TRUE(SameValues(*reference, SpreadRounds(make, samples, options, 3, &cache)));
    }
  }
}

TEST(BounceTest, AnAlbedoOfZeroGivesTheDirectBits) {
  const SampleSet samples = Samples(5);
  NullSink sink;
  for (const bool selfShadow : {false, true}) {
    auto make = [] { return SceneOf({MakeKnot({0, 0, 0.9}, 1.0, 16, 4), MakeFloor(0.0, 2.5, 6)}); };
    auto direct = make();
    auto bounced = make();
    ASSERT_TRUE(ProjectTransferFast(*direct, samples, sink, Options(selfShadow, 0)));
    ASSERT_TRUE(ProjectTransferFast(*bounced, samples, sink, Options(selfShadow, 3, {0.0, 0.0})));
    EXPECT_TRUE(SameCoefficients(*direct, *bounced));
  }
}

// Pass b is the difference of the bakes with b and b - 1 bounces. Its largest coefficient 0 is
// at most albedo^b times the direct pass's largest (a little more for the sampling error of the
// cosine sum), and in a box open at the top the floor's centre gains less with every pass.
TEST(BounceTest, PassesShrinkByTheAlbedo) {
  const SampleSet samples = Samples(9);
  NullSink sink;
  auto box = [] {
    Mesh mesh;
    const double h = 1.0;
    AddQuad(mesh, {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {0, 0, 1});
    AddQuad(mesh, {{-1, -1, 0}, {-1, 1, 0}, {-1, 1, h}, {-1, -1, h}}, {1, 0, 0});
    AddQuad(mesh, {{1, 1, 0}, {1, -1, 0}, {1, -1, h}, {1, 1, h}}, {-1, 0, 0});
    AddQuad(mesh, {{1, -1, 0}, {-1, -1, 0}, {-1, -1, h}, {1, -1, h}}, {0, 1, 0});
    AddQuad(mesh, {{-1, 1, 0}, {1, 1, 0}, {1, 1, h}, {-1, 1, h}}, {0, -1, 0});
    // The floor's centre as a record of its own: a tiny quad there, part of the floor.
    AddQuad(mesh, {{-1e-3, -1e-3, 0}, {1e-3, -1e-3, 0}, {1e-3, 1e-3, 0}, {-1e-3, 1e-3, 0}},
            {0, 0, 1});
    return SceneOf({std::move(mesh)});
  };
  constexpr double kAlbedo = 0.6;
  std::vector<std::unique_ptr<Scene>> bakes;
  for (int bounces = 0; bounces <= 3; ++bounces) {
    bakes.push_back(box());
    ASSERT_TRUE(
        ProjectTransferFast(*bakes.back(), samples, sink, Options(true, bounces, {kAlbedo})));
  }
  auto passMax = [&](int b) {
    double largest = 0.0;
    const auto& now = bakes[b]->meshes[0]->vertices;
    for (std::size_t v = 0; v < now.size(); ++v) {
      const double before = b == 0 ? 0.0 : bakes[b - 1]->meshes[0]->vertices[v].coefficients[0];
      largest = std::max(largest, now[v].coefficients[0] - before);
    }
    return largest;
  };
  const double direct = passMax(0);
  for (int b = 1; b <= 3; ++b) {
    EXPECT_GT(passMax(b), 0.0) << b;
    EXPECT_LE(passMax(b), std::pow(kAlbedo, b) * direct * 1.02) << b;
  }
  const std::size_t centre = bakes[0]->meshes[0]->vertices.size() - 1;
  double gain[4];
  for (int b = 0; b <= 3; ++b) gain[b] = bakes[b]->meshes[0]->vertices[centre].coefficients[0];
  for (int b = 1; b <= 3; ++b) EXPECT_GT(gain[b], gain[b - 1]) << b;
  EXPECT_LT(gain[3] - gain[2], gain[2] - gain[1]);
  EXPECT_LT(gain[2] - gain[1], gain[1] - gain[0]);
}

}  // namespace
}  // namespace vellordin
