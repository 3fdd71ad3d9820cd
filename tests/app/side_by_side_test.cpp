// A bake shares nothing with another but the process: each draws its sample set from the seed
// its settings carry, so bakes started side by side on threads of one process write, each,
// the bytes they write alone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/compute_task.h"
#include "app/shard_task.h"
#include "generated_scenes.h"
#include "mode_host.h"

namespace vellordin {
namespace {

namespace fs = std::filesystem;

using testing::ModeHost;

// One bake of the generated scene; shards = 0 for a whole bake, else shard 1 of that many.
struct Bake {
  const char* name;
  bool fast;
  bool selfShadow;
  int bounces;
  int samples;
  std::uint32_t seed;
  std::uint32_t shards;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs bake with its files in folder and returns their bytes, the log on failure.
std::vector<std::string> RunBake(const Bake& bake, const fs::path& folder) {
  fs::create_directories(folder);
  auto scene = testing::MakeShadowScene(300);
  for (std::size_t m = 0; m < scene->meshes.size(); ++m)
    scene->meshes[m]->coefficientPath = (folder / ("mesh" + std::to_string(m) + ".shc")).string();
  ComputeOptions options;
  options.threads = 2;
  options.seed = bake.seed;
  options.samples = bake.samples;
  options.bounces = bake.bounces;
  options.sceneFile = (folder / "scene").string();
  ModeHost host(bake.fast, bake.selfShadow);
  std::vector<std::string> bytes;
  if (bake.shards == 0) {
    if (ComputeThread(host, scene.get(), options) != ComputeOutcome::kComplete) return {host.log};
    for (const auto& mesh : scene->meshes) bytes.push_back(ReadAll(mesh->coefficientPath));
  } else {
    const ShardJob job{0, bake.shards, 0, "", (folder / "shard").string()};
    if (ComputeShard(host, scene.get(), options, job) != ComputeOutcome::kComplete)
      return {host.log};
    bytes.push_back(ReadAll(job.outFile));
  }
  return bytes;
}

class SideBySideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vellordin-side-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_F(SideBySideTest, BakesOnThreadsOfOneProcessEachWriteTheirSerialBytes) {
  const Bake bakes[] = {{"shadowed, 1 bounce, 30 x 30", false, false, 1, 900, 41, 0},
                        {"self-shadowed", false, true, 0, 2500, 42, 0},
                        {"fast", true, false, 0, 400, 43, 0},
                        {"a shard of a shadowed bake", false, false, 0, 900, 44, 2}};
  const std::size_t count = std::size(bakes);
  std::vector<std::vector<std::string>> serial;
  for (std::size_t b = 0; b < count; ++b) {
    serial.push_back(RunBake(bakes[b], folder_ / ("serial-" + std::to_string(b))));
    ASSERT_GT(serial.back().size(), 0u);
    ASSERT_GT(serial.back()[0].size(), 1000u) << bakes[b].name << ": " << serial.back()[0];
  }
  // A few rounds, so that the bakes meet at different points of each other's run.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::vector<std::string>> together(count);
    {
      std::vector<std::jthread> threads;
      for (std::size_t b = 0; b < count; ++b) {
        threads.emplace_back([&, b] {
          together[b] = RunBake(
              bakes[b], folder_ / ("round-" + std::to_string(round) + "-" + std::to_string(b)));
        });
      }
    }
    for (std::size_t b = 0; b < count; ++b)
      EXPECT_TRUE(together[b] == serial[b]) << bakes[b].name << " differs in round " << round;
  }
}

}  // namespace
}  // namespace vellordin
