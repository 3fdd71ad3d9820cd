// The compute task as its hosts see it: the calls it makes, in order, and the files it leaves.
#include "app/compute_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/bake_memory.h"
#include "engine/record_groups.h"
#include "engine/sample_set.h"
#include "scene/memory_budget.h"
#include "scene/mesh.h"
#include "scene/scene.h"

namespace vellordin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One quad, the unit square in z = 0 facing up; six vertex records.
constexpr const char* kQuadObj =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "vn 0 0 1\n"
    "f 1/1/1 2/2/1 3/3/1 4/4/1\n";

// Every call the task makes, flattened to text so that a whole run compares as one list.
class RecordingHost : public ComputeHost {
 public:
  void SetProgressPosition(int percent) override {
    calls.push_back("position " + std::to_string(percent));
    if (percent >= stopAtPercent) stop.request_stop();
    if (percent >= failAtPercent) throw std::bad_alloc();
  }
  void SetEtaText(const std::string& text) override { calls.push_back("eta " + text); }
  void AppendLog(const std::string& text) override {
    calls.push_back("log " + text);
    if (text == stopAtLog) stop.request_stop();
  }
  bool IsFastModeChecked() override {
    calls.push_back("fast?");
    return fast;
  }

  std::vector<std::string> Logs() const {
    std::vector<std::string> logs;
    for (const std::string& call : calls) {
      if (call.rfind("log ", 0) == 0) logs.push_back(call.substr(4));
    }
    return logs;
  }

  bool fast = true;
  std::vector<std::string> calls;
  std::stop_source stop;
  int stopAtPercent = 1000;  // never, unless a test says so
  int failAtPercent = 1000;  // as if memory ran out while showing progress
  std::string stopAtLog;
};

class ComputeTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vellordin-task-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A mesh parsed from text whose coefficient file goes to folder_/name.shc.
  std::unique_ptr<Mesh> QuadMesh(const std::string& name) {
    return std::make_unique<Mesh>(ParseMesh(kQuadObj, (folder_ / (name + ".obj")).string()));
  }

  ComputeOutcome Run(RecordingHost& host, Scene* scene, std::uint32_t seed = 1) {
    ComputeOptions options;
    options.seed = seed;
    options.threads = 1;
    options.stop = host.stop.get_token();
    return ComputeThread(host, scene, options);
  }

  fs::path folder_;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ComputeTaskTest, WithoutSceneLogsOneLineAndLeavesTheStartDisplay) {
  RecordingHost host;
  EXPECT_EQ(Run(host, nullptr), ComputeOutcome::kNoScene);
  EXPECT_THAT(host.calls, ElementsAre("position 0", "eta ETA: (calculating)",
                                      "log Unable to proceed - scene file not loaded.\r\n"));
}

TEST_F(ComputeTaskTest, EmptySceneRunsEveryStageAndWritesNothing) {
  RecordingHost host;
  Scene scene;
  EXPECT_EQ(Run(host, &scene), ComputeOutcome::kComplete);
  EXPECT_THAT(host.calls, ElementsAre("position 0", "eta ETA: (calculating)",
                                      "log Computing spherical harmonic coefficients...\r\n",
                                      "fast?", "log Saving results to file(s)...\r\n",
                                      "position 100", "eta ", "log Task complete.\r\n"));
  EXPECT_TRUE(fs::is_empty(folder_));
}

// A scene that lists meshes of which none gives a triangle (files missing, point clouds) has
// nothing to bake: the run says so and writes nothing, not even the empty files.
TEST_F(ComputeTaskTest, SceneWhoseMeshesAreAllMissingOrEmptyFailsAndWritesNothing) {
  RecordingHost host;
  Scene scene;
  scene.meshes.push_back(std::make_unique<Mesh>());  // a file that was not found
  scene.meshes.push_back(
      std::make_unique<Mesh>(ParseMesh("v 0 0 0\n", (folder_ / "cloud.obj").string())));
  ComputeOptions options;
  options.threads = 1;
  options.manifestPath = (folder_ / "bake.json").string();
  EXPECT_EQ(ComputeThread(host, &scene, options), ComputeOutcome::kFailed);
  EXPECT_THAT(host.Logs().back(),
              StartsWith("Task failed - no mesh of the scene has a triangle to bake"));
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(ComputeTaskTest, FullRunReportsStagesInOrderAndWritesEveryFile) {
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "shadowed");
    RecordingHost host;
    host.fast = fast;
    Scene scene;
    scene.meshes.push_back(QuadMesh("first"));
    scene.meshes.push_back(QuadMesh("second"));
    EXPECT_EQ(Run(host, &scene), ComputeOutcome::kComplete);

    EXPECT_THAT(host.Logs(), ElementsAre("Computing spherical harmonic coefficients...\r\n",
                                         "Saving results to file(s)...\r\n", "Task complete.\r\n"));
    const std::vector<std::string>& calls = host.calls;
    ASSERT_GE(calls.size(), 8u);
    EXPECT_THAT(std::vector(calls.begin(), calls.begin() + 4),
                ElementsAre("position 0", "eta ETA: (calculating)",
                            "log Computing spherical harmonic coefficients...\r\n", "fast?"));
    EXPECT_THAT(std::vector(calls.end() - 4, calls.end()),
                ElementsAre("log Saving results to file(s)...\r\n", "position 100", "eta ",
                            "log Task complete.\r\n"));
    // Between them only the engine speaks: twelve vertices, so positions 1 to 12, each with
    // its ETA line.
    const std::vector<std::string> engine(calls.begin() + 4, calls.end() - 4);
    ASSERT_EQ(engine.size(), 24u);
    for (std::size_t i = 0; i < engine.size(); i += 2) {
      EXPECT_EQ(engine[i], "position " + std::to_string(i / 2 + 1));
      EXPECT_THAT(engine[i + 1], StartsWith("eta ETA: "));
    }

    for (const auto& mesh : scene.meshes) {
      const std::string bytes = ReadAll(mesh->coefficientPath);
      ASSERT_EQ(bytes.size(), 6u * 128u);
      for (std::size_t v = 0; v < 6; ++v) {
        EXPECT_EQ(std::memcmp(bytes.data() + v * 128, mesh->vertices[v].coefficients.data(), 128),
                  0)
            << "vertex " << v;
      }
    }
  }
}

// A quad one unit above the middle of a larger one hides part of its sky, unless fast.
TEST_F(ComputeTaskTest, FastModeAndSeedReachTheEngine) {
  constexpr const char* kLowObj =
      "v -2 -2 0\nv 2 -2 0\nv 2 2 0\nv -2 2 0\nvt 0 0\nvn 0 0 1\n"
      "f 1/1/1 2/1/1 3/1/1 4/1/1\n";
  constexpr const char* kHighObj =
      "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\nvt 0 0\nvn 0 0 1\n"
      "f 1/1/1 2/1/1 3/1/1 4/1/1\n";
  const auto bake = [&](bool fast, std::uint32_t seed) {
    Scene scene;
    scene.meshes.push_back(
        std::make_unique<Mesh>(ParseMesh(kLowObj, (folder_ / "low.obj").string())));
    scene.meshes.push_back(
        std::make_unique<Mesh>(ParseMesh(kHighObj, (folder_ / "high.obj").string())));
    RecordingHost host;
    host.fast = fast;
    EXPECT_EQ(Run(host, &scene, seed), ComputeOutcome::kComplete);
    return ReadAll(folder_ / "low.shc");
  };
  const std::string fast = bake(true, 5);
  EXPECT_TRUE(bake(true, 5) == fast);
  EXPECT_TRUE(bake(true, 6) != fast);
  EXPECT_TRUE(bake(false, 5) != fast);
}

// A budget that the records alone exceed fails the task before anything is computed, with both
// numbers; one with room for the records only makes the bounce passes trace again, says so,
// and writes the bytes of a bake without a budget.
TEST_F(ComputeTaskTest, TheMemoryBudgetRefusesOrTracesAgainWithTheSameBytes) {
  constexpr const char* kLowObj =
      "v -2 -2 0\nv 2 -2 0\nv 2 2 0\nv -2 2 0\nvt 0 0\nvn 0 0 1\n"
      "f 1/1/1 2/1/1 3/1/1 4/1/1\n";
  constexpr const char* kHighObj =
      "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\nvt 0 0\nvn 0 0 -1\n"
      "f 1/1/1 2/1/1 3/1/1 4/1/1\n";
  const auto scene = [&] {
    Scene made;
    made.meshes.push_back(
        std::make_unique<Mesh>(ParseMesh(kLowObj, (folder_ / "low.obj").string())));
    made.meshes.push_back(
        std::make_unique<Mesh>(ParseMesh(kHighObj, (folder_ / "high.obj").string())));
    return made;
  };
  const auto bake = [&](std::uint64_t budget, RecordingHost& host) {
    fs::remove(folder_ / "low.shc");
    Scene baked = scene();
    host.fast = false;
    ComputeOptions options;
    options.seed = 5;
    options.threads = 1;
    options.bounces = 2;
    options.memoryBudget = budget;
    options.stop = host.stop.get_token();
    EXPECT_EQ(ComputeThread(host, &baked, options),
              budget == 1000 ? ComputeOutcome::kFailed : ComputeOutcome::kComplete);
    return fs::exists(folder_ / "low.shc") ? ReadAll(folder_ / "low.shc") : "";
  };
  const Scene predicted = scene();
  std::vector<RecordGroup> groups;
  std::vector<std::uint32_t> copies;
  GroupRecords(predicted, groups, copies);
  ProjectionOptions projection;
  projection.fast = false;
  projection.bounces = 2;
  const std::uint64_t records =
      PredictBakeMemory(predicted, groups.size(), projection, 1).records;

  RecordingHost unlimited;
  const std::string expected = bake(0, unlimited);
  ASSERT_EQ(expected.size(), 768u);
  for (const std::string& log : unlimited.Logs()) EXPECT_THAT(log, ::testing::Not(HasSubstr("budget")));

  RecordingHost tight;
  EXPECT_TRUE(bake(records, tight) == expected);
  const std::string budget = "memory budget of " + FormatBytes(records);
  EXPECT_THAT(tight.Logs(),
              ::testing::Contains(::testing::AllOf(
                  StartsWith("Blocked samples: traced again in every bounce pass"),
                  HasSubstr(budget), ::testing::EndsWith(".\r\n"))));

  RecordingHost refused;
  EXPECT_EQ(bake(1000, refused), "");
  EXPECT_THAT(refused.Logs(),
              ElementsAre("Computing spherical harmonic coefficients...\r\n",
                          "Task failed - the bake needs " + FormatBytes(records) +
                              " of memory for its 12 records, more than its memory budget of "
                              "1000 bytes.\r\n"));
}

TEST_F(ComputeTaskTest, MeshWithoutCoefficientPathIsSkippedAtSave) {
  RecordingHost host;
  Scene scene;
  scene.meshes.push_back(std::make_unique<Mesh>());  // its OBJ file was not found
  scene.meshes.push_back(QuadMesh("found"));
  EXPECT_EQ(Run(host, &scene), ComputeOutcome::kComplete);
  EXPECT_EQ(host.Logs().back(), "Task complete.\r\n");
  EXPECT_EQ(fs::file_size(folder_ / "found.shc"), 768u);
}

TEST_F(ComputeTaskTest, WriteFailureIsLoggedPerFileAndFailsTheTask) {
  // Folders that are really regular files and a target that is a folder: no write can
  // succeed there, whoever runs the test.
  std::ofstream(folder_ / "plain").put('x');
  fs::create_directory(folder_ / "taken.shc");
  RecordingHost host;
  Scene scene;
  scene.meshes.push_back(QuadMesh("plain/inside"));
  scene.meshes.push_back(QuadMesh("good"));
  scene.meshes.push_back(QuadMesh("taken"));

  EXPECT_EQ(Run(host, &scene), ComputeOutcome::kFailed);

  const std::vector<std::string> logs = host.Logs();
  ASSERT_EQ(logs.size(), 5u);
  EXPECT_EQ(logs[1], "Saving results to file(s)...\r\n");
  for (const auto& [line, path] : {std::pair{logs[2], scene.meshes[0]->coefficientPath},
                                   std::pair{logs[3], scene.meshes[2]->coefficientPath}}) {
    EXPECT_THAT(line, StartsWith("Unable to write coefficient file " + path + " - "));
    EXPECT_GT(line.size(), ("Unable to write coefficient file " + path + " - \r\n").size());
    EXPECT_THAT(line, ::testing::EndsWith("\r\n"));
  }
  EXPECT_EQ(logs[4], "Task failed - 2 coefficient file(s) not written.\r\n");
  EXPECT_THAT(std::vector(host.calls.end() - 3, host.calls.end() - 1),
              ElementsAre("position 100", "eta "));
  EXPECT_EQ(fs::file_size(folder_ / "good.shc"), 768u);
  EXPECT_TRUE(fs::is_directory(folder_ / "taken.shc"));
}

// A manifest that cannot be written (its path is taken by a folder, which refuses it whoever
// runs the test) fails the baker's run; the dialog's run, whose manifest only records it,
// completes with every coefficient file written and says what is missing and why.
TEST_F(ComputeTaskTest, AManifestThatCannotBeWrittenFailsOnlyARunThatRequiresIt) {
  const fs::path manifest = folder_ / "scene.bake.json";
  fs::create_directory(manifest);
  const struct {
    bool required;
    ComputeOutcome outcome;
    std::vector<std::string> lastLines;
  } cases[] = {
      {true, ComputeOutcome::kFailed, {"Task failed - 1 file(s) not written.\r\n"}},
      {false,
       ComputeOutcome::kComplete,
       {"Every coefficient file was written; only the bake manifest, a record of this run, was "
        "not.\r\n",
        "Task complete.\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.required ? "required" : "a record");
    fs::remove(folder_ / "good.shc");
    RecordingHost host;
    Scene scene;
    scene.meshes.push_back(QuadMesh("good"));
    ComputeOptions options;
    options.threads = 1;
    options.manifestPath = manifest.string();
    options.manifestRequired = c.required;
    EXPECT_EQ(ComputeThread(host, &scene, options), c.outcome);
    const std::vector<std::string> logs = host.Logs();
    ASSERT_GE(logs.size(), 1 + c.lastLines.size());
    const std::size_t first = logs.size() - c.lastLines.size();
    EXPECT_THAT(logs[first - 1],
                StartsWith("Unable to write bake manifest " + manifest.string() + " - "));
    EXPECT_GT(logs[first - 1].size(),
              ("Unable to write bake manifest " + manifest.string() + " - \r\n").size());
    EXPECT_EQ(std::vector(logs.begin() + static_cast<std::ptrdiff_t>(first), logs.end()),
              c.lastLines);
    EXPECT_EQ(fs::file_size(folder_ / "good.shc"), 768u);
  }
}

// A glTF file that cannot be built (here: a mesh name glTF cannot hold) fails the task with
// the reason, and the manifest still records the coefficient files that were written and no
// glTF file: not the stale one an earlier bake left at that path.
TEST_F(ComputeTaskTest, AGltfFileNotBuiltLeavesAManifestOfWhatWasWritten) {
  std::ofstream(folder_ / "part.obj") << kQuadObj;
  const std::string glb = (folder_ / "out.glb").string();
  const std::string manifest = (folder_ / "bake.json").string();
  std::ofstream(glb) << "an earlier bake's file";
  RecordingHost host;
  Scene scene;
  scene.meshes.push_back(QuadMesh("part"));
  scene.names.push_back("not UTF-8 \xFF");
  ComputeOptions options;
  options.threads = 1;
  options.stop = host.stop.get_token();
  options.gltfPath = glb;
  options.manifestPath = manifest;

  EXPECT_EQ(ComputeThread(host, &scene, options), ComputeOutcome::kFailed);

  const std::vector<std::string> logs = host.Logs();
  EXPECT_THAT(logs, ::testing::Contains(StartsWith("Unable to write glTF file " + glb + " - ")));
  EXPECT_THAT(logs, ::testing::Contains("Wrote bake manifest " + manifest +
                                        " (without the glTF file, which was not written).\r\n"));
  EXPECT_THAT(logs.back(), StartsWith("Task failed - glTF file " + glb + " not written: mesh 1"));
  EXPECT_THAT(logs.back(), HasSubstr("not UTF-8"));
  const std::string text = ReadAll(manifest);
  EXPECT_THAT(text, HasSubstr("\"gltf\": null")) << text;
  EXPECT_THAT(text, HasSubstr("\"output\": \"" + (folder_ / "part.shc").string() + "\""));
  EXPECT_EQ(ReadAll(glb), "an earlier bake's file");
}

TEST_F(ComputeTaskTest, RunningOutOfMemoryFailsTheTaskAndWritesNothing) {
  // The failure is thrown on whichever of the engine's threads reports progress; it must reach
  // the task as a failed run, not end the program.
  for (unsigned threads : {1u, 2u, 7u}) {
    SCOPED_TRACE(threads);
    RecordingHost host;
    host.failAtPercent = 3;
    Scene scene;
    scene.meshes.push_back(QuadMesh("first"));
    scene.meshes.push_back(QuadMesh("second"));

    ComputeOptions options;
    options.threads = threads;
    options.stop = host.stop.get_token();
    EXPECT_EQ(ComputeThread(host, &scene, options), ComputeOutcome::kFailed);

    EXPECT_THAT(host.Logs(),
                ElementsAre("Computing spherical harmonic coefficients...\r\n",
                            "Task failed - not enough memory to compute the coefficients.\r\n"));
    EXPECT_EQ(host.calls[host.calls.size() - 2], "eta ");
    EXPECT_TRUE(fs::is_empty(folder_));
  }
}

TEST_F(ComputeTaskTest, CancelledRunWritesNoFileAndKeepsTheBar) {
  struct Case {
    const char* what;
    int stopAtPercent;
    std::string stopAtLog;
    std::string lastPosition;  // empty: wherever the engine noticed the stop
  };
  const Case cases[] = {
      {"before the first vertex", 1000, "Computing spherical harmonic coefficients...\r\n",
       "position 0"},
      {"between vertices", 3, "", ""},
      {"before the save", 1000, "Saving results to file(s)...\r\n", "position 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(folder_ / "first.shc") << "old";
    fs::remove(folder_ / "second.shc");
    RecordingHost host;
    host.stopAtPercent = c.stopAtPercent;
    host.stopAtLog = c.stopAtLog;
    Scene scene;
    scene.meshes.push_back(QuadMesh("first"));
    scene.meshes.push_back(QuadMesh("second"));

    EXPECT_EQ(Run(host, &scene), ComputeOutcome::kCancelled);

    EXPECT_EQ(host.Logs().back(), "Task cancelled.\r\n");
    EXPECT_THAT(host.Logs(), ::testing::Not(::testing::Contains(HasSubstr("complete"))));
    EXPECT_EQ(host.calls[host.calls.size() - 2], "eta ");
    std::string lastPosition;
    for (const std::string& call : host.calls) {
      if (call.rfind("position ", 0) == 0) lastPosition = call;
    }
    if (!c.lastPosition.empty()) {
      EXPECT_EQ(lastPosition, c.lastPosition);
    }
    EXPECT_NE(lastPosition, "position 100");
    EXPECT_EQ(ReadAll(folder_ / "first.shc"), "old");
    EXPECT_FALSE(fs::exists(folder_ / "second.shc"));
  }
}

// The dialog keeps its scene between runs: a texel bake that ends early hands it back without
// the texels' surface points, and the next run bakes it as a fresh scene would.
TEST_F(ComputeTaskTest, ATexelBakeThatEndsEarlyLeavesTheSceneAsItWas) {
  struct Case {
    const char* what;
    int stopAtPercent;
    int failAtPercent;
    ComputeOutcome outcome;
  };
  const Case cases[] = {
      {"cancelled between records", 3, 1000, ComputeOutcome::kCancelled},
      {"out of memory between records", 1000, 3, ComputeOutcome::kFailed},
  };
  const auto texelBake = [](RecordingHost& host, Scene& scene) {
    ComputeOptions options;
    options.seed = 1;
    options.threads = 1;
    options.samples = 100;
    options.texelWidth = 4;
    options.texelHeight = 4;
    options.stop = host.stop.get_token();
    return ComputeThread(host, &scene, options);
  };
  std::string fresh;
  {
    RecordingHost host;
    Scene scene;
    scene.meshes.push_back(QuadMesh("quad"));
    ASSERT_EQ(texelBake(host, scene), ComputeOutcome::kComplete);
    fresh = ReadAll(folder_ / "quad.texels.exr");
    ASSERT_FALSE(fresh.empty());
    fs::remove(folder_ / "quad.texels.exr");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    scene.meshes.push_back(QuadMesh("quad"));
    RecordingHost ending;
    ending.stopAtPercent = c.stopAtPercent;
    ending.failAtPercent = c.failAtPercent;
    EXPECT_EQ(texelBake(ending, scene), c.outcome);
    EXPECT_EQ(scene.meshes.size(), 1u);
    EXPECT_FALSE(fs::exists(folder_ / "quad.texels.exr"));

    RecordingHost again;
    EXPECT_EQ(texelBake(again, scene), ComputeOutcome::kComplete);
    EXPECT_EQ(scene.meshes.size(), 1u);
    EXPECT_EQ(ReadAll(folder_ / "quad.texels.exr"), fresh);
    fs::remove(folder_ / "quad.texels.exr");
  }
}

}  // namespace
}  // namespace vellordin
