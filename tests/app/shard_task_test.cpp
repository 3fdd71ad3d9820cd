// A bake spread over shards and merged must give the single-process bake's files byte for byte,
// and a merge must refuse shards that belong to some other bake.
#include "app/shard_task.h"
#include "output/shard_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/sample_set.h"
#include "generated_scenes.h"
#include "mode_host.h"

namespace vellordin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using testing::ModeHost;

struct Mode {
  const char* name;
  bool fast;
  bool selfShadow;
  int bounces;
  std::uint32_t seed;
  std::optional<Rgb> colour = std::nullopt;  // every mesh's albedo, when set
  bool materials = false;                    // the first mesh reflects its surface's colours
};

// A surface whose colour changes across it and from triangle to triangle, as a texture's does.
class StripedSurface : public SurfaceAlbedo {
 public:
  Rgb At(std::uint32_t triangle, double beta, double gamma) const override {
    return {0.2 + 0.6 * beta, triangle % 2 == 0 ? 0.9 : 0.1, 0.3 + 0.5 * gamma};
  }
  bool Grey() const override { return false; }
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ShardTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vellordin-shards-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Each process of a spread bake loads the scene afresh; so does each step here. records
  // tells scenes apart for the fingerprint test.
  std::unique_ptr<Scene> FreshScene(std::uint32_t records = 400, bool materials = false) {
    auto scene = testing::MakeShadowScene(records);
    if (materials) scene->meshes[0]->albedo = std::make_shared<StripedSurface>();
    for (std::size_t m = 0; m < scene->meshes.size(); ++m)
      scene->meshes[m]->coefficientPath =
          (folder_ / ("mesh" + std::to_string(m) + ".shc")).string();
    return scene;
  }

  ComputeOptions Options(const Mode& mode) {
    ComputeOptions options;
    options.threads = 2;
    options.bounces = mode.bounces;
    options.albedo = 0.7;
    options.albedoColour = mode.colour;
    options.materials = mode.materials;
    options.seed = mode.seed;
    options.sceneFile = (folder_ / "scene").string();
    return options;
  }

  std::vector<std::string> Files(std::size_t meshes) {
    std::vector<std::string> bytes;
    for (std::size_t m = 0; m < meshes; ++m)
      bytes.push_back(ReadAll(folder_ / ("mesh" + std::to_string(m) + ".shc")));
    return bytes;
  }

  std::string Shard(std::uint32_t k, std::uint32_t n, int pass) {
    std::string name = "p";
    for (const std::string& part : {std::to_string(pass), std::string("-"), std::to_string(k),
                                    std::string("-of-"), std::to_string(n)})
      name += part;
    return (folder_ / name).string();
  }

  // Runs every round of a spread bake: for each pass, n shards then a merge. Returns the
  // last merge's outcome; the first failing step's log goes to failure.
  ComputeOutcome SpreadBake(const Mode& mode, std::uint32_t n, std::string* failure) {
    const ComputeOptions options = Options(mode);
    for (int pass = 0; pass <= mode.bounces; ++pass) {
      std::vector<std::string> shards;
      for (std::uint32_t k = 0; k < n; ++k) {
        ModeHost host(mode.fast, mode.selfShadow);
        auto scene = FreshScene(400, mode.materials);
        ShardJob job{k, n, pass, (folder_ / ("merged-" + std::to_string(pass - 1))).string(),
                     Shard(k, n, pass)};
        if (ComputeShard(host, scene.get(), options, job) != ComputeOutcome::kComplete) {
          *failure = host.log;
          return ComputeOutcome::kFailed;
        }
        shards.push_back(job.outFile);
      }
      ModeHost host(mode.fast, mode.selfShadow);
      auto scene = FreshScene(400, mode.materials);
      const ComputeOutcome outcome =
          MergeShards(host, scene.get(), options, shards,
                      (folder_ / ("merged-" + std::to_string(pass))).string());
      if (outcome != ComputeOutcome::kComplete || pass == mode.bounces) {
        *failure = host.log;
        return outcome;
      }
    }
    return ComputeOutcome::kFailed;
  }

  fs::path folder_;
};

TEST_F(ShardTaskTest, SpreadBakesEqualTheWholeBakeByteForByte) {
  const Mode modes[] = {{"fast", true, false, 0, 11},
                        {"shadowed", false, false, 0, 12},
                        {"self-shadowed", false, true, 0, 13},
                        {"shadowed, 1 bounce", false, false, 1, 14},
                        {"self-shadowed, 2 bounces", false, true, 2, 15},
                        {"coloured, 1 bounce", false, false, 1, 16, Rgb{0.9, 0.4, 0.1}},
                        {"coloured, 3 bounces", false, true, 3, 17, Rgb{0.2, 0.8, 0.5}},
                        {"materials, 2 bounces", false, false, 2, 18, std::nullopt, true}};
  for (const Mode& mode : modes) {
    ModeHost host(mode.fast, mode.selfShadow);
    auto scene = FreshScene(400, mode.materials);
    ASSERT_EQ(ComputeThread(host, scene.get(), Options(mode)), ComputeOutcome::kComplete)
        << host.log;
    const std::vector<std::string> whole = Files(scene->meshes.size());
    // A coloured bake writes three channels a record.
    EXPECT_EQ(scene->meshes[0]->channels.empty(), !mode.colour && !mode.materials) << mode.name;
    for (const std::string& bytes : whole) ASSERT_FALSE(bytes.empty());
    for (const std::uint32_t n : {1u, 3u, 7u}) {
      SCOPED_TRACE(std::string(mode.name) + ", " + std::to_string(n) + " shards");
      for (std::size_t m = 0; m < whole.size(); ++m)
        fs::remove(folder_ / ("mesh" + std::to_string(m) + ".shc"));
      std::string log;
      ASSERT_EQ(SpreadBake(mode, n, &log), ComputeOutcome::kComplete) << log;
      const std::vector<std::string> spread = Files(whole.size());
      for (std::size_t m = 0; m < whole.size(); ++m)
        EXPECT_TRUE(spread[m] == whole[m]) << "mesh" << m << ".shc differs";
    }
  }
}

// A shard whose records alone exceed the memory budget fails before computing, naming both
// sizes, and writes no shard file; one with room writes the same shard as without a budget.
TEST_F(ShardTaskTest, TheMemoryBudgetRefusesAShardThatCannotFit) {
  const Mode mode{"shadowed, 1 bounce", false, false, 1, 31};
  for (const std::uint64_t budget : {std::uint64_t{1000}, std::uint64_t{0}}) {
    ModeHost host(mode.fast, mode.selfShadow);
    auto scene = FreshScene();
    ComputeOptions options = Options(mode);
    options.memoryBudget = budget;
    const ShardJob job{0, 2, 0, "", Shard(0, 2, 0)};
    if (budget == 0) {
      EXPECT_EQ(ComputeShard(host, scene.get(), options, job), ComputeOutcome::kComplete)
          << host.log;
      EXPECT_TRUE(fs::exists(job.outFile));
      continue;
    }
    EXPECT_EQ(ComputeShard(host, scene.get(), options, job), ComputeOutcome::kFailed);
    EXPECT_THAT(host.log, HasSubstr("Task failed - the bake needs "));
    EXPECT_THAT(host.log, HasSubstr(" records, more than its memory budget of 1000 bytes.\r\n"));
    EXPECT_FALSE(fs::exists(job.outFile));
  }
}

TEST_F(ShardTaskTest, MergeRefusesShardsOfAnotherBake) {
  const Mode mode{"shadowed", false, false, 0, 21};
  const ComputeOptions options = Options(mode);
  // Shards 1 and 2 of 2 of this bake, and odd ones out.
  auto shard = [&](std::uint32_t k, std::uint32_t n, std::uint32_t seed, int samples,
                   std::uint32_t records, const std::string& path) {
    ModeHost host(false, false);
    auto scene = FreshScene(records);
    ComputeOptions changed = options;
    changed.samples = samples;
    changed.seed = seed;
    ASSERT_EQ(ComputeShard(host, scene.get(), changed, {k, n, 0, "", path}),
              ComputeOutcome::kComplete)
        << host.log;
  };
  const std::string first = Shard(0, 2, 0);
  const std::string second = Shard(1, 2, 0);
  const std::string odd = (folder_ / "odd").string();
  shard(0, 2, 21, kDefaultSamples, 400, first);
  shard(1, 2, 21, kDefaultSamples, 400, second);

  struct Case {
    const char* name;
    std::function<void()> make;  // writes odd
    std::vector<std::string> files;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"another seed",
       [&] { shard(1, 2, 22, kDefaultSamples, 400, odd); },
       {first, odd},
       "was baked with seed 22, this bake uses 21"},
      {"other samples",
       [&] { shard(1, 2, 21, 900, 400, odd); },
       {first, odd},
       "was baked with samples 900, this bake uses 2500"},
      {"other geometry",
       [&] { shard(1, 2, 21, kDefaultSamples, 700, odd); },
       {first, odd},
       "was baked from other geometry"},
      {"a shard count of 3",
       [&] { shard(1, 3, 21, kDefaultSamples, 400, odd); },
       {first, odd},
       "is shard 2 of 3 of the direct pass, but"},
      {"one shard twice", [] {}, {first, first}, "are both shard 1 of 2"},
      {"a missing shard", [] {}, {second}, "shard 1 of 2 of the direct pass is missing"},
      {"a file cut short",
       [&] {
         const std::string bytes = ReadAll(second);
         std::ofstream(odd, std::ios::binary) << bytes.substr(0, bytes.size() - 3);
       },
       {first, odd},
       "records of 136 bytes and 0 masks"},
      {"not a shard file",
       [&] { std::ofstream(odd) << "f 1 2 3 4\n"; },
       {first, odd},
       "is not a shard file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    ModeHost host(false, false);
    auto scene = FreshScene();
    EXPECT_EQ(MergeShards(host, scene.get(), options, c.files, ""), ComputeOutcome::kFailed);
    EXPECT_THAT(host.log, HasSubstr(c.reason));
    EXPECT_FALSE(fs::exists(folder_ / "mesh0.shc"));
  }
}

// A shard of more shards than a merge reads is refused before anything is computed, rather
// than written for a merge that would refuse it.
TEST_F(ShardTaskTest, NoShardOfMoreShardsThanAMergeReads) {
  const Mode mode{"fast", true, false, 0, 31};
  const ComputeOptions options = Options(mode);
  ModeHost host(true, false);
  auto scene = FreshScene();
  const std::uint32_t shards = kMaxShards + 1;
  EXPECT_EQ(ComputeShard(host, scene.get(), options, {0, shards, 0, "", Shard(0, shards, 0)}),
            ComputeOutcome::kFailed);
  EXPECT_THAT(host.log, HasSubstr("a bake is spread over at most " + std::to_string(kMaxShards) +
                                  " shards, not " + std::to_string(shards)));
  EXPECT_FALSE(fs::exists(Shard(0, shards, 0)));
}

// A shard file or a merged pass file may not land on a file the load read (nor a merge's on a
// shard it reads): the step fails before it computes and leaves the file as it was.
TEST_F(ShardTaskTest, OutputsThatWouldOverwriteAnInputFailBeforeTheyCompute) {
  const Mode mode{"fast", true, false, 0, 3};
  const std::string input = (folder_ / "mesh.bin").string();
  std::ofstream(input) << "read by the load";
  const auto sceneReading = [&] {
    auto scene = FreshScene();
    scene->inputFiles.push_back(input);
    return scene;
  };
  std::string failure;
  {
    ModeHost host(mode.fast, mode.selfShadow);
    auto scene = sceneReading();
    const ShardJob job{0, 2, 0, "", (folder_ / "sub/../mesh.bin").string()};
    EXPECT_EQ(ComputeShard(host, scene.get(), Options(mode), job), ComputeOutcome::kFailed);
    EXPECT_THAT(host.log, HasSubstr("shard file " + job.outFile + " would overwrite"));
    EXPECT_THAT(host.log, ::testing::Not(HasSubstr("Wrote")));
  }
  // With a bounce to come, a merge of the direct pass writes a pass file.
  Mode bouncing = mode;
  bouncing.fast = false;
  bouncing.bounces = 1;
  const std::string shard = Shard(0, 1, 0);
  {
    ModeHost host(bouncing.fast, bouncing.selfShadow);
    auto scene = FreshScene();
    ASSERT_EQ(ComputeShard(host, scene.get(), Options(bouncing), {0, 1, 0, "", shard}),
              ComputeOutcome::kComplete);
  }
  const std::string shardBytes = ReadAll(shard);
  for (const std::string& out : {input, shard}) {
    SCOPED_TRACE(out);
    ModeHost host(bouncing.fast, bouncing.selfShadow);
    auto scene = sceneReading();
    EXPECT_EQ(MergeShards(host, scene.get(), Options(bouncing), {shard}, out),
              ComputeOutcome::kFailed);
    EXPECT_THAT(host.log, HasSubstr("merged pass file " + out + " would overwrite"));
  }
  EXPECT_EQ(ReadAll(shard), shardBytes);
  EXPECT_EQ(ReadAll(input), "read by the load");
}

TEST_F(ShardTaskTest, ABounceShardNeedsTheMergeOfThePassBefore) {
  const Mode mode{"shadowed, 2 bounces", false, false, 2, 31};
  const ComputeOptions options = Options(mode);
  ModeHost host(false, false);
  auto scene = FreshScene();
  ASSERT_EQ(ComputeShard(host, scene.get(), options, {0, 1, 0, "", Shard(0, 1, 0)}),
            ComputeOutcome::kComplete);
  // A shard where a merged pass belongs, and then a missing file.
  for (const auto& [previous, reason] :
       {std::pair{Shard(0, 1, 0), "is a shard, not a merged pass"},
        std::pair{(folder_ / "nothing").string(),
                  "cannot read the shard file: No such file or directory"}}) {
    ModeHost next(false, false);
    auto fresh = FreshScene();
    EXPECT_EQ(ComputeShard(next, fresh.get(), options, {0, 1, 1, previous, Shard(0, 1, 1)}),
              ComputeOutcome::kFailed);
    EXPECT_THAT(next.log, HasSubstr(reason));
    EXPECT_FALSE(fs::exists(Shard(0, 1, 1)));
  }
}

}  // namespace
}  // namespace vellordin
