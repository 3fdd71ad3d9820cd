// What the compute task tells hosts that report to other programs (the pass, the save, the
// counts behind each report), and when a bake with a manifest has nothing to do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/compute_task.h"
#include "engine/sample_set.h"
#include "scene/mesh.h"
#include "scene/scene.h"

namespace vellordin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A floor quad facing up and, one unit above it, a lid facing down: light bounces between.
constexpr const char* kFloorObj =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1 4/1/1\n";
constexpr const char* kLidObj =
    "v 0 0 1\nv 0 1 1\nv 1 1 1\nv 1 0 1\nvt 0 0\nvn 0 0 -1\nf 1/1/1 2/1/1 3/1/1 4/1/1\n";

// Every call, flattened to text; the counts behind each report kept apart as numbers.
class RecordingHost : public ComputeHost {
 public:
  void SetProgressPosition(int percent) override {
    calls.push_back("position " + std::to_string(percent));
  }
  void SetEtaText(const std::string& text) override { calls.push_back("eta " + text); }
  void SetProgressCounts(std::uint64_t done, std::uint64_t total, double /*elapsedSeconds*/,
                         int /*etaSeconds*/) override {
    calls.push_back("counts");
    counts.push_back({done, total});
  }
  void AppendLog(const std::string& text) override { calls.push_back("log " + text); }
  bool IsFastModeChecked() override {
    calls.push_back("fast?");
    return fast;
  }
  void SetPass(int pass, int passes) override {
    calls.push_back("pass " + std::to_string(pass) + " of " + std::to_string(passes));
  }
  void SetSaving() override { calls.push_back("saving"); }

  // The calls other than the engine's reports.
  std::vector<std::string> TaskCalls() const {
    std::vector<std::string> task;
    bool report = false;
    for (const std::string& call : calls) {
      if (call == "counts") {
        report = true;  // the position and ETA that follow belong to the report
      } else if (report && call.rfind("eta ", 0) == 0) {
        report = false;
      } else if (!report) {
        task.push_back(call);
      }
    }
    return task;
  }

  bool fast = true;
  std::vector<std::string> calls;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> counts;
};

class ComputeTaskHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vellordin-task-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The floor and the lid, their OBJ files written to the folder.
  Scene FloorAndLid() {
    Scene scene;
    scene.names = {"floor", "lid"};
    for (const auto& [name, text] : {std::pair{"floor", kFloorObj}, std::pair{"lid", kLidObj}}) {
      const std::string path = (folder_ / (std::string(name) + ".obj")).string();
      std::ofstream(path) << text;
      scene.meshes.push_back(std::make_unique<Mesh>(ParseMesh(text, path)));
      scene.meshes.back()->nameIndex = static_cast<std::uint32_t>(scene.meshes.size() - 1);
    }
    return scene;
  }

  ComputeOutcome Run(RecordingHost& host, Scene& scene, ComputeOptions options) {
    options.seed = 3;
    return ComputeThread(host, &scene, options);
  }

  fs::path folder_;
};

TEST_F(ComputeTaskHooksTest, PassesAndTheSaveAreAnnouncedAndCountsComeWithEachReport) {
  RecordingHost host;
  host.fast = false;
  Scene scene = FloorAndLid();
  ComputeOptions options;
  options.threads = 2;
  options.bounces = 2;
  ASSERT_EQ(Run(host, scene, options), ComputeOutcome::kComplete);

  EXPECT_THAT(host.TaskCalls(),
              ElementsAre("position 0", "eta ETA: (calculating)",
                          "log Computing spherical harmonic coefficients...\r\n", "fast?",
                          "pass 0 of 3", "pass 1 of 3", "log Computing bounce 1 of 2...\r\n",
                          "pass 2 of 3", "log Computing bounce 2 of 2...\r\n", "saving",
                          "log Saving results to file(s)...\r\n", "position 100", "eta ",
                          "log Task complete.\r\n"));
  // Each report is counts, position, ETA; the counts only grow, every pass as one bar.
  ASSERT_FALSE(host.counts.empty());
  for (std::size_t i = 0; i < host.calls.size(); ++i) {
    if (host.calls[i] == "counts") {
      ASSERT_LT(i + 2, host.calls.size());
      EXPECT_EQ(host.calls[i + 1].rfind("position ", 0), 0u);
      EXPECT_EQ(host.calls[i + 2].rfind("eta ETA: ", 0), 0u);
    }
  }
  for (std::size_t i = 1; i < host.counts.size(); ++i) {
    EXPECT_GE(host.counts[i].first, host.counts[i - 1].first);
  }
  EXPECT_EQ(host.counts.back(), std::pair(36u, 36u));  // 12 records, three passes
}

// The baker asks to skip a bake its manifest already records; the dialog, which writes a
// manifest on every run, does not, and bakes again.
TEST_F(ComputeTaskHooksTest, OnlyASkippingHostIsToldUpToDate) {
  Scene scene = FloorAndLid();
  ComputeOptions options;
  options.threads = 1;
  options.manifestPath = (folder_ / "bake.json").string();
  {
    RecordingHost first;
    ASSERT_EQ(Run(first, scene, options), ComputeOutcome::kComplete);
  }
  const fs::path floor = folder_ / "floor.shc";
  const auto written = fs::last_write_time(floor) - std::chrono::hours(1);
  fs::last_write_time(floor, written);

  struct Case {
    const char* what;
    bool skipUnchanged;
    bool withManifest;
    bool skipped;
  };
  const Case cases[] = {
      {"the baker", true, true, true},
      {"the dialog", false, true, false},
      {"the baker without a manifest", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHost host;
    ComputeOptions run = options;
    run.skipUnchanged = c.skipUnchanged;
    if (!c.withManifest) run.manifestPath.clear();
    ASSERT_EQ(Run(host, scene, run), ComputeOutcome::kComplete);
    if (c.skipped) {
      EXPECT_THAT(host.calls, ElementsAre("position 0", "eta ETA: (calculating)", "fast?",
                                          "position 100", "eta ", "log Up to date.\r\n"));
      EXPECT_EQ(fs::last_write_time(floor), written);
    } else {
      EXPECT_EQ(host.calls.back(), "log Task complete.\r\n");
      EXPECT_NE(fs::last_write_time(floor), written);
      fs::last_write_time(floor, written);
    }
  }
}

}  // namespace
}  // namespace vellordin
