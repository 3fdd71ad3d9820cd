// vellordin-bake as scripts use it: exit status, standard output and error, files written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "baker_process.h"
#include "gltf_builder.h"
#include "output/coefficient_formats.h"

namespace vellordin {
namespace {

namespace fs = std::filesystem;
using testing::BakerLaunch;
using testing::BakerProcess;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::RunBaker;

constexpr const char* kGoodLog =
    "Computing spherical harmonic coefficients...\n"
    "Saving results to file(s)...\n"
    "Task complete.\n";
// Without --seed the seed the clock gave is logged, so that the bake can be repeated.
constexpr const char* kGoodLogWithClockSeed =
    "Computing spherical harmonic coefficients...\n"
    "Seed ([0-9]+) \\(from the clock\\); --seed \\1 repeats this bake\\.\n"
    "Saving results to file\\(s\\)\\.\\.\\.\n"
    "Task complete\\.\n";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A size x size grid of quads over [0, extent]^2 in the plane z = height, facing +z.
std::string GridObj(int size, double extent, double height) {
  std::string obj;
  for (int j = 0; j <= size; ++j) {
    for (int i = 0; i <= size; ++i) {
      for (const double coordinate : {extent * i / size, extent * j / size, height}) {
        obj += obj.empty() || obj.back() == '\n' ? "v " : " ";
        obj += std::to_string(coordinate);
      }
      obj += "\n";
    }
  }
  obj += "vt 0 0\nvn 0 0 1\n";
  for (int j = 0; j < size; ++j) {
    for (int i = 0; i < size; ++i) {
      const int a = j * (size + 1) + i + 1;
      const int corners[4] = {a, a + 1, a + size + 2, a + size + 1};
      obj += "f";
      for (const int c : corners) {
        obj += ' ';
        obj += std::to_string(c);
        obj += "/1/1";
      }
      obj += "\n";
    }
  }
  return obj;
}

// Each test works in a fresh folder holding copies of the fixtures; the baker runs there.
class BakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vellordin-bake-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    for (const auto& entry : fs::directory_iterator(VELLORDIN_TEST_FIXTURES)) {
      fs::copy(entry.path(), folder_ / entry.path().filename());
    }
  }
  void TearDown() override { fs::remove_all(folder_); }

  BakerProcess::Result Bake(const std::vector<std::string>& args) {
    return RunBaker(args, folder_);
  }

  // Every coefficient file in the folder, by name.
  std::map<std::string, std::string> CoefficientFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      if (entry.path().extension() == ".shc" && entry.is_regular_file()) {
        files[fs::relative(entry.path(), folder_).string()] = ReadAll(entry.path());
      }
    }
    return files;
  }

  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::string> CoefficientFileNames() const {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : CoefficientFiles()) names.push_back(name);
    return names;
  }

  fs::path folder_;
};

TEST_F(BakeTest, GoodRunLogsThreeLinesAndWritesOneFilePerMesh) {
  const auto result = Bake({"--seed", "1", "pair.scene"});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, kGoodLog);
  EXPECT_THAT(result.err, IsEmpty());  // not a terminal: no progress bar
  EXPECT_EQ(fs::file_size(folder_ / "quad.shc"), 768u);
  EXPECT_EQ(fs::file_size(folder_ / "plate.shc"), 4u * 768u);
  EXPECT_THAT(CoefficientFileNames(), ::testing::ElementsAre("plate.shc", "quad.shc"));
}

TEST_F(BakeTest, QuietPrintsNothingButStillBakes) {
  const auto result = Bake({"--quiet", "--seed", "1", "pair.scene"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.out, IsEmpty());
  EXPECT_THAT(result.err, IsEmpty());
  EXPECT_EQ(fs::file_size(folder_ / "plate.shc"), 4u * 768u);
}

TEST_F(BakeTest, LogReaderGoingAwayDoesNotStopTheBake) {
  BakerProcess baker({"--seed", "1", "pair.scene"}, folder_);
  baker.CloseOut();
  const auto result = baker.Finish();
  EXPECT_TRUE(result.exited) << "killed by SIGPIPE";
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(fs::file_size(folder_ / "plate.shc"), 4u * 768u);
}

TEST_F(BakeTest, SameSeedGivesByteIdenticalFilesAtAnyThreadCount) {
  ASSERT_EQ(Bake({"--seed", "7", "--threads", "1", "pair.scene"}).exitCode, 0);
  const auto first = CoefficientFiles();
  for (const char* threads : {"1", "2", "0"}) {
    SCOPED_TRACE(threads);
    ASSERT_EQ(Bake({"--seed", "7", "--threads", threads, "pair.scene"}).exitCode, 0);
    EXPECT_TRUE(CoefficientFiles() == first);
  }
  ASSERT_EQ(Bake({"--seed", "8", "pair.scene"}).exitCode, 0);
  EXPECT_FALSE(CoefficientFiles() == first);
}

// Two terminals, or a build system running jobs side by side, baking one scene at once: each
// coefficient file must end up wholly one run's result, and no temporary file may remain.
TEST_F(BakeTest, TwoBakesOfOneSceneAtOnceLeaveWholeFiles) {
  // Megabytes per file, so that the two saves overlap for many write calls.
  WriteText(folder_ / "big.obj", GridObj(80, 10.0, 0.0));
  WriteText(folder_ / "twice.scene", "\"big.obj\" \"big\"\n\"quad.obj\" \"quad\"\n");
  const std::vector<std::string> seeds{"1", "2"};
  std::vector<std::map<std::string, std::string>> references;
  for (const std::string& seed : seeds) {
    ASSERT_EQ(Bake({"--quiet", "--seed", seed, "twice.scene"}).exitCode, 0);
    references.push_back(CoefficientFiles());
  }
  ASSERT_TRUE(references[0].at("big.shc") != references[1].at("big.shc"));
  const std::vector<std::string> listing = Listing();

  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    BakerProcess first({"--quiet", "--threads", "1", "--seed", seeds[0], "twice.scene"}, folder_);
    BakerProcess second({"--quiet", "--threads", "1", "--seed", seeds[1], "twice.scene"}, folder_);
    const auto firstResult = first.Finish();
    const auto secondResult = second.Finish();
    EXPECT_EQ(firstResult.exitCode, 0) << firstResult.out << firstResult.err;
    EXPECT_EQ(secondResult.exitCode, 0) << secondResult.out << secondResult.err;
    for (const auto& [name, bytes] : CoefficientFiles()) {
      EXPECT_TRUE(bytes == references[0].at(name) || bytes == references[1].at(name))
          << name << " is neither run's result (" << bytes.size() << " bytes)";
    }
    EXPECT_EQ(Listing(), listing);
  }
}

TEST_F(BakeTest, ShadowedDiffersFromFastWhereMeshesShadowEachOther) {
  ASSERT_EQ(Bake({"--seed", "3", "pair.scene"}).exitCode, 0);
  const auto fast = CoefficientFiles();
  const auto result = Bake({"--seed", "3", "--shadowed", "pair.scene"});
  ASSERT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, kGoodLog);
  const auto shadowed = CoefficientFiles();
  ASSERT_EQ(shadowed.size(), 2u);
  // The quad hangs over the plate's middle vertex and hides part of its sky.
  EXPECT_TRUE(shadowed.at("plate.shc") != fast.at("plate.shc"));
  EXPECT_EQ(shadowed.at("plate.shc").size(), fast.at("plate.shc").size());
}

TEST_F(BakeTest, SceneWithoutMeshesCompletesAndWritesNothing) {
  const auto result = Bake({"empty.scene"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(std::regex_match(result.out, std::regex(kGoodLogWithClockSeed))) << result.out;
  EXPECT_THAT(CoefficientFileNames(), IsEmpty());
}

// Lines none of which gives a triangle are a failed bake, not a complete one: the warnings say
// which file is missing or empty, the last line why nothing was written.
TEST_F(BakeTest, SceneWhoseMeshesAreAllMissingOrEmptyFails) {
  WriteText(folder_ / "cloud.obj", "v 0 0 0\nv 1 0 0\n");
  WriteText(folder_ / "nothing.scene", "\"absent.obj\" \"ghost\"\n\"cloud.obj\" \"cloud\"\n");
  const auto result = Bake({"--seed", "1", "nothing.scene"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, HasSubstr("Task failed - no mesh of the scene has a triangle to bake"));
  EXPECT_THAT(result.out, Not(HasSubstr("Task complete.")));
  EXPECT_THAT(result.err, HasSubstr("absent.obj"));
  EXPECT_THAT(result.err, HasSubstr("cloud.obj: makes no triangle"));
  EXPECT_THAT(CoefficientFileNames(), IsEmpty());
}

TEST_F(BakeTest, MissingObjIsAWarningAndIsSkipped) {
  for (const char* quiet : {"", "--quiet"}) {
    SCOPED_TRACE(quiet);
    fs::remove(folder_ / "quad.shc");
    std::vector<std::string> args{"missing.scene"};
    if (*quiet != '\0') args.insert(args.begin(), quiet);
    const auto result = Bake(args);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(*quiet != '\0' ? result.out.empty()
                               : std::regex_match(result.out, std::regex(kGoodLogWithClockSeed)))
        << result.out;
    EXPECT_THAT(result.err, HasSubstr("warning"));
    EXPECT_THAT(result.err, HasSubstr("absent.obj"));
    EXPECT_EQ(fs::file_size(folder_ / "quad.shc"), 768u);
    EXPECT_FALSE(fs::exists(folder_ / "absent.shc"));
  }
}

TEST_F(BakeTest, BadSceneOrObjExitsWithTwoNamingFileAndLine) {
  struct Case {
    const char* what;
    std::string scene;                         // written to bad.scene
    std::map<std::string, std::string> files;  // further files to write
    std::string where;                         // expected in the message
  };
  const std::string header = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n";
  const Case cases[] = {
      {"scene line with two quotes", "\"quad.obj\" \"quad\"\n\"plate.obj\"\n", {}, "bad.scene:2"},
      {"scene line without quotes", "quad.obj quad\n", {}, "bad.scene:1"},
      {"mesh path shorter than three characters", "\"ab\" \"x\"\n", {}, "bad.scene:1"},
      {"triangle face",
       "\"bad.obj\" \"bad\"\n",
       {{"bad.obj", header + "f 1/1/1 2/1/1 3/1/1\n"}},
       "bad.obj:7"},
      {"face corner without texture number",
       "\"bad.obj\" \"bad\"\n",
       {{"bad.obj", header + "f 1//1 2//1 3//1 4//1\n"}},
       "bad.obj:7"},
      {"face number zero",
       "\"bad.obj\" \"bad\"\n",
       {{"bad.obj", header + "f 0/1/1 1/1/1 2/1/1 3/1/1\n"}},
       "bad.obj:7"},
      {"face number past the positions",
       "\"bad.obj\" \"bad\"\n",
       {{"bad.obj", header + "f 1/1/1 2/1/1 3/1/1 9/1/1\n"}},
       "bad.obj:7"},
      {"negative face number",
       "\"bad.obj\" \"bad\"\n",
       {{"bad.obj", header + "f -1/1/1 1/1/1 2/1/1 3/1/1\n"}},
       "bad.obj:7"},
      {"bad OBJ listed after a good one",
       "\"quad.obj\" \"q\"\n\"bad.obj\" \"bad\"\n",
       {{"bad.obj", "v 0 0 0\nf 1/1/1 1/1/1 1/1/1\n"}},
       "bad.obj:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(folder_ / "bad.scene", c.scene);
    for (const auto& [name, text] : c.files) WriteText(folder_ / name, text);
    const auto result = Bake({"--seed", "1", "bad.scene"});
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, HasSubstr(c.where));
    EXPECT_THAT(result.out, IsEmpty());
    EXPECT_THAT(CoefficientFileNames(), IsEmpty());
  }
}

TEST_F(BakeTest, SceneFileThatCannotBeReadExitsWithTwo) {
  const auto result = Bake({"nowhere.scene"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_THAT(result.err, HasSubstr("nowhere.scene"));
  EXPECT_THAT(result.out, IsEmpty());
}

TEST_F(BakeTest, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"pair.scene", "empty.scene"},
      {"--frobnicate", "pair.scene"},
      {"--seed", "-1", "pair.scene"},
      {"--seed", "4294967296", "pair.scene"},
      {"--seed", "seven", "pair.scene"},
      {"--threads", "many", "pair.scene"},
      {"--seed"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto result = Bake(args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, ::testing::Not(IsEmpty()));
    EXPECT_THAT(CoefficientFileNames(), IsEmpty());
  }
}

// The new output options: a value out of range is a usage error that names the option.
TEST_F(BakeTest, BadOutputOptionsAreUsageErrorsNamingTheOption) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bands", "0"},
      {"--bands", "5"},
      {"--bands", "three"},
      {"--format", "obj"},
      {"--format", "1"},
      {"--float32=maybe"},
      {"--samples", "2501"},
      {"--samples", "81"},
      {"--samples", "40401"},
      {"--samples", "-2500"},
      {"--samples", "many"},
      {"--gltf", ""},
      {"--bounces", "9"},
      {"--bounces", "-1"},
      {"--bounces", "1"},
      {"--shadowed", "--albedo", "1.5"},
      {"--shadowed", "--albedo", "=0.5"},
      {"--shadowed", "--albedo", "plate=x"},
      {"--shadowed", "--albedo", "0.8"},
      {"--self-shadow", "--bounces", "0", "--albedo", "plate=0.8"},
      {"--albedo", "0.8"},
      {"--shadowed", "--bounces", "1", "--albedo", "0.5,0.5"},
      {"--shadowed", "--bounces", "1", "--albedo", "1,0,1.5"},
      {"--shadowed", "--bounces", "1", "--albedo", "plate=1,,0"},
      {"--shadowed", "--bounces", "1", "--albedo", "0,0,0,0"},
      {"--shadowed", "--seed", "1", "--materials"},
      {"--shadowed", "--bounces", "1", "--missing-textures", "grey"},
      {"--shadowed", "--bounces", "1", "--materials", "--missing-textures", "black"},
      {"--manifest", ""},
      {"--threads", "1025"},
      {"--threads", "4294967295"},
      {"--memory-budget", "lots"},
      {"--memory-budget", "4X"},
      {"--memory-budget", "-1G"},
      {"--memory-budget", "1.5G"},
      {"--memory-budget", "16777216T"},
      {"--memory-budget", "99999999999999999999"},
      {"--texels", "32"},
      {"--texels", "0x4"},
      {"--texels", "16385x1"},
      {"--texels", "8x8x8"},
      {"--texels", "=8x8"},
      {"--texels", "plate=8"},
      {"--texels", "8x8", "--uv", "2"},
      {"--uv", "0"},
      {"--half"},
      {"--dilation", "0"},
      {"--texels", "8x8", "--dilation", "-1"},
      {"--texels", "8x8", "--dilation", "16385"},
      {"--texels", "8x8", "--format", "npy", "--half"},
  };
  for (auto args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // The option at fault is the last one given.
    const std::string last = args.size() > 1 && args[args.size() - 2].starts_with("--")
                                 ? args[args.size() - 2]
                                 : args.back();
    const std::string option = last.substr(0, last.find('='));
    args.push_back("pair.scene");
    const auto result = Bake(args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, HasSubstr(option));
    EXPECT_THAT(Listing(), ::testing::Not(::testing::Contains(::testing::EndsWith(".npy"))));
    EXPECT_THAT(CoefficientFileNames(), IsEmpty());
  }
}

// A three-band single-precision .npy bake holds, after its header, the first nine values of
// each record of the default bake with the same seed, each rounded once to float.
TEST_F(BakeTest, NpyFormatWritesTheTruncatedRecordsBesideTheMesh) {
  ASSERT_EQ(Bake({"--quiet", "--shadowed", "--seed", "7", "pair.scene"}).exitCode, 0);
  const std::string doubles = ReadAll(folder_ / "plate.shc");
  fs::remove(folder_ / "plate.shc");
  fs::remove(folder_ / "quad.shc");
  const auto result = Bake({"--quiet", "--shadowed", "--seed", "7", "--bands", "3", "--float32",
                            "--format", "npy", "pair.scene"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(CoefficientFileNames(), IsEmpty());
  const std::string npy = ReadAll(folder_ / "plate.npy");
  const std::size_t records = doubles.size() / 128;
  const std::string header = NpyHeader(records, 9, true);
  ASSERT_EQ(npy.size(), header.size() + records * 9 * 4);
  EXPECT_EQ(npy.substr(0, header.size()), header);
  for (std::size_t r = 0; r < records; ++r) {
    for (std::size_t k = 0; k < 9; ++k) {
      double value = 0.0;
      float written = 0.0f;
      std::memcpy(&value, doubles.data() + r * 128 + k * 8, 8);
      std::memcpy(&written, npy.data() + header.size() + (r * 9 + k) * 4, 4);
      ASSERT_EQ(written, static_cast<float>(value)) << "record " << r << ", value " << k;
    }
  }
  EXPECT_TRUE(fs::exists(folder_ / "quad.npy"));
}

// Texels come beside the coefficient files, which stay byte for byte those of the bake without.
TEST_F(BakeTest, TexelsAreWrittenBesideTheUnchangedCoefficientFiles) {
  ASSERT_EQ(Bake({"--quiet", "--shadowed", "--seed", "7", "pair.scene"}).exitCode, 0);
  const auto without = CoefficientFiles();
  const auto result =
      Bake({"--shadowed", "--seed", "7", "--texels", "8x4", "--format", "npy", "pair.scene"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  for (const std::string mesh : {"plate", "quad"}) {
    const std::string npy = ReadAll(folder_ / (mesh + ".texels.npy"));
    EXPECT_THAT(npy, HasSubstr("'shape': (4, 8, 16)")) << mesh;
    EXPECT_THAT(result.out, HasSubstr("Wrote " + mesh + ".texels.npy (8x4 texels, ")) << mesh;
  }
  ASSERT_EQ(Bake({"--quiet", "--shadowed", "--seed", "7", "--texels", "8x4", "pair.scene"}).exitCode,
            0);
  EXPECT_EQ(CoefficientFiles(), without);
  EXPECT_TRUE(fs::exists(folder_ / "plate.texels.exr"));
}

// --dilation N fills N rings past the baked texels; 0 leaves every unbaked texel at zero and is
// recorded as a chosen number, so that it is not taken for the default's every ring.
TEST_F(BakeTest, DilationZeroLeavesUnbakedTexelsAtZeroAndTheManifestSaysSo) {
  const auto texels = [&](const char* mesh) {
    const std::string npy = ReadAll(folder_ / (std::string(mesh) + ".texels.npy"));
    const std::size_t start = npy.find('\n') + 1;
    std::vector<float> values((npy.size() - start) / 4);
    std::memcpy(values.data(), npy.data() + start, values.size() * 4);
    return values;
  };
  // A quad over the left half of its UV square, above the plate.
  std::ofstream(folder_ / "corner.obj") << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 0.5 0\n"
                                           "vt 0.5 1\nvt 0 1\nvn 0 0 1\nf 1/1/1 2/2/1 3/3/1 4/4/1\n";
  std::ofstream(folder_ / "corner.scene") << "\"plate.obj\" \"plate\"\n\"corner.obj\" \"corner\"\n";
  const std::vector<std::string> args = {"--shadowed", "--seed", "7", "--texels", "8x4",
                                         "--format", "npy", "corner.scene"};
  ASSERT_EQ(Bake(args).exitCode, 0);
  const std::vector<float> every = texels("corner");
  std::vector<std::string> none = args;
  none.insert(none.begin(), {"--dilation", "0", "--manifest", "bake.json"});
  const auto result = Bake(none);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::smatch baked;
  ASSERT_TRUE(std::regex_search(result.out, baked,
                                std::regex("Wrote corner.texels.npy \\(8x4 texels, ([0-9]+) baked")))
      << result.out;
  const std::vector<float> zeroRings = texels("corner");
  ASSERT_EQ(zeroRings.size(), every.size());
  // Per texel (16 coefficients): either as the default bake (baked) or all zeros (unbaked).
  int kept = 0;
  for (std::size_t t = 0; t < every.size() / 16; ++t) {
    const bool zero = std::all_of(zeroRings.begin() + t * 16, zeroRings.begin() + t * 16 + 16,
                                  [](float v) { return v == 0.0f; });
    if (zero) continue;
    ++kept;
    for (std::size_t k = 0; k < 16; ++k) ASSERT_EQ(zeroRings[t * 16 + k], every[t * 16 + k]) << t;
  }
  EXPECT_EQ(kept, std::stoi(baked[1].str()));
  EXPECT_EQ(kept, 16) << "the left half of the texels is baked";
  const std::string manifest = ReadAll(folder_ / "bake.json");
  EXPECT_THAT(manifest, HasSubstr("\"dilation\": 0"));
  EXPECT_THAT(manifest, ::testing::Not(HasSubstr("dilationRings")));
  EXPECT_THAT(manifest, HasSubstr("--dilation 0"));
}

// --texels NAME=WxH bakes the meshes of that name per texel and the others per vertex only;
// a plain WxH gives the others' size. A name the scene does not have is refused before any file
// is written.
TEST_F(BakeTest, NamedTexelsBakeThoseMeshesPerTexelAndTheOthersPerVertex) {
  struct Case {
    std::vector<std::string> texels;
    const char* plateShape;  // empty: no texture
    const char* quadShape;
  } const cases[] = {
      {{"--texels", "plate=8x4"}, "(4, 8, 16)", ""},
      {{"--texels", "4x4", "--texels", "quad=8x2"}, "(4, 4, 16)", "(2, 8, 16)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.texels));
    for (const char* mesh : {"plate", "quad"})
      fs::remove(folder_ / (std::string(mesh) + ".texels.npy"));
    std::vector<std::string> args{"--shadowed", "--bounces", "1", "--seed", "7", "--format", "npy"};
    args.insert(args.end(), c.texels.begin(), c.texels.end());
    args.push_back("pair.scene");
    const auto result = Bake(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::pair<const char*, const char*> expected[] = {{"plate", c.plateShape},
                                                            {"quad", c.quadShape}};
    for (const auto& [mesh, shape] : expected) {
      const fs::path path = folder_ / (std::string(mesh) + ".texels.npy");
      ASSERT_EQ(fs::exists(path), *shape != '\0') << mesh;
      if (*shape != '\0')
        EXPECT_THAT(ReadAll(path), HasSubstr(std::string("'shape': ") + shape)) << mesh;
    }
  }
  for (const char* mesh : {"plate", "quad"}) fs::remove(folder_ / (std::string(mesh) + ".npy"));
  const auto result = Bake({"--texels", "crate=8x8", "pair.scene"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_THAT(result.err, HasSubstr("--texels names \"crate\", which is not a mesh of the scene"));
  EXPECT_THAT(CoefficientFileNames(), IsEmpty());
  // An OBJ mesh has one set of texture coordinates (vt): the second is an error naming it.
  const auto second = Bake({"--texels", "quad=8x8", "--uv", "1", "pair.scene"});
  EXPECT_EQ(second.exitCode, 2);
  EXPECT_THAT(second.err, HasSubstr("--uv 1: mesh \"quad\" (quad.obj) has no second set of texture "
                                    "coordinates (an OBJ file has only vt)"));
  EXPECT_THAT(CoefficientFileNames(), IsEmpty());
}

// Texel bakes that cannot be done are refused before anything is laid out, allocated or
// written, naming what is wrong: texture coordinates no layout can cover (a triangle there
// would be stepped over for ever), textures past the memory budget (once refused only by the
// kernel, or by std::bad_alloc half-way), and a texture that would overwrite an input.
TEST_F(BakeTest, TexelBakesThatCannotBeDoneAreRefusedBeforeAnything) {
  const auto quad = [](const std::string& uvs) {
    return "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n" + uvs +
           "vn 0 0 1\nf 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n";
  };
  WriteText(folder_ / "nan.obj", quad("vt nan 0\nvt 1 0\nvt 1 1\nvt 0 1\n"));
  WriteText(folder_ / "inf.obj", quad("vt 0 0\nvt 1 0\nvt 1 -inf\nvt 0 1\n"));
  WriteText(folder_ / "huge.obj", quad("vt 0 0\nvt 1e30 0\nvt 1e30 1e30\nvt 0 1e30\n"));
  WriteText(folder_ / "wide.obj", quad("vt 0 0\nvt 1e9 0\nvt 1e9 1\nvt 0 1\n"));
  for (const char* name : {"nan", "inf", "huge", "wide"})
    WriteText(folder_ / (std::string(name) + ".scene"),
              "\"" + std::string(name) + ".obj\" \"" + name + "\"\n");
  // The scene file itself has the name the plate's texture would take.
  fs::copy(folder_ / "pair.scene", folder_ / "plate.texels.exr");
  const std::string scene = ReadAll(folder_ / "pair.scene");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--faces", "any", "--texels", "8x8", "nan.scene"}, 2,
       "--texels: nan.obj: triangle 1 has a texture coordinate that is not a finite number "
       "(nan, 0)"},
      {{"--faces", "any", "--texels", "8x8", "inf.scene"}, 2,
       "inf.obj: triangle 1 has a texture coordinate that is not a finite number (1, -inf)"},
      {{"--faces", "any", "--texels", "8x8", "huge.scene"}, 2,
       "huge.obj: triangle 1 spans 1e+30 x 1e+30 tiles of texture coordinates, more than "},
      {{"--faces", "any", "--texels", "16384x4", "wide.scene"}, 2,
       "wide.obj: triangle 1 spans 1e+09 x 1 tiles of texture coordinates"},
      {{"--texels", "16384x16384", "--memory-budget", "1G", "pair.scene"}, 2,
       "--texels: the texel bake needs 40 GiB of memory for its 536870912 texels, more than its "
       "memory budget of 1.0 GiB"},
      {{"--texels", "plate=4096x4096", "--memory-budget", "256M", "pair.scene"}, 2,
       "the texel bake needs 1.2 GiB of memory for its 16777216 texels, more than its memory "
       "budget of 256 MiB"},
      {{"--texels", "8x8", "plate.texels.exr"}, 1,
       "texel file plate.texels.exr would overwrite the scene file plate.texels.exr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = Bake(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_THAT(result.err + result.out, HasSubstr(c.error));
    EXPECT_THAT(CoefficientFileNames(), IsEmpty());
    EXPECT_THAT(Listing(), ::testing::Not(::testing::Contains(::testing::HasSubstr(".texels.npy"))));
    EXPECT_EQ(ReadAll(folder_ / "plate.texels.exr"), scene);
  }
}

// --samples 2500 is the default set bit for bit; another grid gives other coefficients.
TEST_F(BakeTest, SampleCountOfTheDefaultGridChangesNothing) {
  ASSERT_EQ(Bake({"--quiet", "--shadowed", "--seed", "9", "pair.scene"}).exitCode, 0);
  const auto byDefault = CoefficientFiles();
  ASSERT_EQ(
      Bake({"--quiet", "--shadowed", "--seed", "9", "--samples", "2500", "pair.scene"}).exitCode,
      0);
  EXPECT_EQ(CoefficientFiles(), byDefault);
  ASSERT_EQ(
      Bake({"--quiet", "--shadowed", "--seed", "9", "--samples", "900", "pair.scene"}).exitCode, 0);
  const auto coarser = CoefficientFiles();
  ASSERT_EQ(coarser.size(), byDefault.size());
  EXPECT_EQ(coarser.at("plate.shc").size(), byDefault.at("plate.shc").size());
  EXPECT_NE(coarser.at("plate.shc"), byDefault.at("plate.shc"));
}

// A bake seeded from the clock can be repeated from its manifest: same seed, same files.
TEST_F(BakeTest, TheManifestsSeedRepeatsABakeSeededFromTheClock) {
  const auto first =
      Bake({"--shadowed", "--samples", "400", "--manifest", "bake.json", "pair.scene"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("Wrote bake manifest bake.json."));
  const auto files = CoefficientFiles();
  const std::string manifest = ReadAll(folder_ / "bake.json");
  std::smatch seed;
  ASSERT_TRUE(std::regex_search(manifest, seed, std::regex("\"seed\": ([0-9]+)"))) << manifest;
  EXPECT_THAT(first.out, HasSubstr("Seed " + seed[1].str() + " (from the clock)"));
  EXPECT_THAT(manifest, HasSubstr("\"seedFromClock\": true"));
  EXPECT_THAT(manifest, HasSubstr("\"samples\": 400"));

  for (const auto& [name, bytes] : files) fs::remove(folder_ / name);
  const auto again =
      Bake({"--quiet", "--shadowed", "--samples", "400", "--seed", seed[1].str(), "pair.scene"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(CoefficientFiles(), files);
}

// The glTF file and the manifest may not land on what the bake reads or on its own files; the
// run fails before it computes, and nothing is touched.
TEST_F(BakeTest, ExtraFilesThatWouldOverwriteAnotherFileFailTheRun) {
  ASSERT_EQ(Bake({"--quiet", "--seed", "2", "pair.scene"}).exitCode, 0);
  const auto before = CoefficientFiles();
  const std::string scene = ReadAll(folder_ / "pair.scene");
  const std::string plate = ReadAll(folder_ / "plate.obj");
  const std::vector<std::vector<std::string>> cases = {
      {"--manifest", "pair.scene"},
      {"--gltf", "./plate.obj"},
      {"--manifest", "plate.shc"},
      {"--format", "npy", "--gltf", "sub/../plate.npy"},
      {"--gltf", "same.json", "--manifest", "same.json"},
  };
  fs::create_directory(folder_ / "sub");
  for (auto args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    args.insert(args.begin(), {"--seed", "3"});
    args.push_back("pair.scene");
    const auto result = Bake(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, ::testing::AnyOf(HasSubstr("would overwrite"), HasSubstr("both")));
    EXPECT_EQ(CoefficientFiles(), before);
    EXPECT_EQ(ReadAll(folder_ / "pair.scene"), scene);
    EXPECT_EQ(ReadAll(folder_ / "plate.obj"), plate);
    EXPECT_FALSE(fs::exists(folder_ / "same.json"));
    EXPECT_FALSE(fs::exists(folder_ / "plate.npy"));
  }
}

// A glTF scene reads its buffer files too: no output may land on one, and the run is refused
// before it computes.
TEST_F(BakeTest, OutputsThatWouldOverwriteAGltfBufferFailBeforeTheBake) {
  vellordin::testing::GltfFile file;
  const int mesh = file.Mesh({file.Primitive({0, 0, 0, 1, 0, 0, 1, 1, 0}, {}, {})});
  file.Node({{"mesh", mesh}});
  // The asset also names a texture, which the load does not read but the export refers to.
  std::string json = file.Gltf("ship.bin");
  ASSERT_EQ(json.front(), '{');
  json.insert(1, R"("images": [{"uri": "hull%20paint.png"}], )");
  WriteText(folder_ / "ship.gltf", json);
  WriteText(folder_ / "ship.bin", file.bin);
  WriteText(folder_ / "hull paint.png", "a picture");
  const std::vector<std::vector<std::string>> cases = {
      {"--manifest", "ship.bin"},      {"--gltf", "ship.bin"},
      {"--gltf", "./sub/../ship.bin"}, {"--manifest", "ship.gltf"},
      {"--gltf", "hull paint.png"},    {"--manifest", "hull paint.png"},
      // A .gltf export writes its buffer beside it: ship.GLTF's would go over the input's.
      {"--gltf", "ship.GLTF"}};
  fs::create_directory(folder_ / "sub");
  for (auto args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    args.insert(args.begin(), {"--seed", "3"});
    args.push_back("ship.gltf");
    const auto result = Bake(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, HasSubstr("would overwrite"));
    EXPECT_THAT(result.out, Not(HasSubstr("Saving results")));
    EXPECT_EQ(ReadAll(folder_ / "ship.bin"), file.bin);
    EXPECT_EQ(ReadAll(folder_ / "hull paint.png"), "a picture");
    EXPECT_FALSE(fs::exists(folder_ / "ship.0.0.shc"));
  }
}

// --memory-budget: a budget that the records alone exceed fails the run before anything is
// computed, naming both sizes; a large one changes no byte.
TEST_F(BakeTest, MemoryBudgetRefusesWhatCannotFitAndChangesNoByteOtherwise) {
  const std::vector<std::string> bake = {"--quiet", "--shadowed", "--seed", "4", "--bounces", "2"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = bake;
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("pair.scene");
    return Bake(args);
  };
  ASSERT_EQ(with({}).exitCode, 0);
  const auto expected = CoefficientFiles();
  ASSERT_EQ(with({"--memory-budget", "4G"}).exitCode, 0);
  EXPECT_TRUE(CoefficientFiles() == expected);
  const struct {
    const char* value;
    const char* shown;
  } cases[] = {{"1000", "1000 bytes"}, {"1K", "1.0 KiB"}, {"2kib", "2.0 KiB"}, {"64KB", "64 KiB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    fs::remove(folder_ / "plate.shc");
    const auto result = Bake({"--shadowed", "--memory-budget", c.value, "pair.scene"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, HasSubstr("\nTask failed - the bake needs "));
    EXPECT_THAT(result.out,
                HasSubstr(" records, more than its memory budget of " + std::string(c.shown) + "."));
    EXPECT_FALSE(fs::exists(folder_ / "plate.shc"));
  }
}

// Light bounced between the meshes: each pass is logged, adds to the files, and an albedo of
// zero adds nothing at all. A name the scene does not have is bad input.
TEST_F(BakeTest, BouncesAddReflectedLightPassByPass) {
  // The plate under a lid that faces it.
  std::ofstream(folder_ / "lid.obj") << "v 0 0 0\nv 0 1 0\nv 1 1 0\nv 1 0 0\nvt 0 0\nvn 0 0 -1\n"
                                        "f 1/1/1 2/1/1 3/1/1 4/1/1\n";
  std::ofstream(folder_ / "lid.scene") << "\"plate.obj\" \"plate\"\n\"lid.obj\" \"lid\"\n";
  ASSERT_EQ(Bake({"--quiet", "--shadowed", "--seed", "4", "lid.scene"}).exitCode, 0);
  const auto direct = CoefficientFiles();
  const auto bounced = Bake({"--shadowed", "--seed", "4", "--bounces", "2", "--albedo", "0.7",
                             "--albedo", "lid=0.9", "lid.scene"});
  ASSERT_EQ(bounced.exitCode, 0) << bounced.err;
  EXPECT_THAT(bounced.out, HasSubstr("\nComputing bounce 1 of 2...\nComputing bounce 2 of 2...\n"));
  EXPECT_TRUE(CoefficientFiles().at("plate.shc") != direct.at("plate.shc"));
  ASSERT_EQ(
      Bake({"--quiet", "--shadowed", "--seed", "4", "--bounces", "3", "--albedo", "0", "lid.scene"})
          .exitCode,
      0);
  EXPECT_TRUE(CoefficientFiles() == direct);
  const auto unknown = Bake({"--shadowed", "--bounces", "1", "--albedo", "crate=0.5", "lid.scene"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_THAT(unknown.err, HasSubstr("\"crate\""));
  EXPECT_TRUE(CoefficientFiles() == direct);
}

// A colour albedo makes three channels a record; a grey one written as a colour bakes as its
// number, and a name's last albedo wins whichever kind it is.
TEST_F(BakeTest, AColourAlbedoWritesThreeChannelsAndAGreyOneOne) {
  std::ofstream(folder_ / "lid.obj") << "v 0 0 0\nv 0 1 0\nv 1 1 0\nv 1 0 0\nvt 0 0\nvn 0 0 -1\n"
                                        "f 1/1/1 2/1/1 3/1/1 4/1/1\n";
  std::ofstream(folder_ / "lid.scene") << "\"plate.obj\" \"plate\"\n\"lid.obj\" \"lid\"\n";
  auto bake = [&](std::vector<std::string> albedo) {
    std::vector<std::string> args = {"--quiet", "--shadowed", "--seed", "4", "--bounces", "1"};
    args.insert(args.end(), albedo.begin(), albedo.end());
    args.push_back("lid.scene");
    const auto result = Bake(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return CoefficientFiles();
  };
  const auto grey = bake({"--albedo", "0.7"});
  EXPECT_EQ(bake({"--albedo", "0.7,0.7,0.7"}), grey);
  EXPECT_EQ(bake({"--albedo", "lid=0.1,0.2,0.3", "--albedo", "lid=0.7", "--albedo", "0.7"}), grey);
  const auto coloured = bake({"--albedo", "lid=0.7,0.2,0.1"});
  EXPECT_EQ(coloured.at("plate.shc").size(), 3 * grey.at("plate.shc").size());
  EXPECT_EQ(coloured.at("lid.shc").size(), 3 * grey.at("lid.shc").size());
  const auto sharded = Bake({"--shadowed", "--seed", "4", "--bounces", "1", "--albedo",
                             "0.7,0.2,0.1", "--shard", "1/2", "lid.scene"});
  // Spread over processes too (bake_shard_test.cpp checks the merged files).
  EXPECT_EQ(sharded.exitCode, 0) << sharded.err;
  EXPECT_TRUE(fs::exists(folder_ / "lid.scene.pass-0.shard-1-of-2"));
}

// An albedo scales only bounced light: without bounces it is refused, saying why, rather than
// ignored.
TEST_F(BakeTest, AnAlbedoWithoutBouncesIsAUsageErrorThatSaysWhy) {
  const auto result = Bake({"--shadowed", "--seed", "4", "--albedo", "0.7", "pair.scene"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_THAT(result.err, HasSubstr("--albedo: only bounced light is reflected with an albedo"));
  EXPECT_THAT(result.err, HasSubstr("add --bounces N"));
  EXPECT_THAT(CoefficientFileNames(), IsEmpty());
}

TEST_F(BakeTest, HelpAndVersion) {
  const auto help = Bake({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--shadowed", "--seed", "--threads", "--quiet", "SCENE_FILE"}) {
    EXPECT_THAT(help.out, HasSubstr(option));
  }
  const auto version = Bake({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "vellordin-bake " VELLORDIN_VERSION "\n");
}

TEST_F(BakeTest, UnwritableCoefficientFileFailsTheRunButWritesTheOthers) {
  // A folder where the file should go: no one can write there, root included.
  fs::create_directory(folder_ / "plate.shc");
  const auto result = Bake({"--seed", "1", "pair.scene"});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, HasSubstr("Saving results to file(s)...\n"
                                    "Unable to write coefficient file plate.shc - "));
  EXPECT_THAT(result.out,
              ::testing::EndsWith("\nTask failed - 1 coefficient file(s) not written.\n"));
  EXPECT_THAT(result.out, ::testing::Not(HasSubstr("Task complete.")));
  EXPECT_EQ(fs::file_size(folder_ / "quad.shc"), 768u);
  EXPECT_TRUE(fs::is_directory(folder_ / "plate.shc"));
}

// --faces any: a plate of triangles without texture coordinates or normals bakes to the records
// of the same plate's quads, a triangle a b c giving those of the quad a b c c. Quad files bake
// as with the default rule, which still refuses the triangles.
TEST_F(BakeTest, FacesAnyBakesTrianglesAsTheRecordsOfTheirQuads) {
  WriteText(folder_ / "triangles.scene",
            "\"quad.obj\" \"quad\"\n\"plate_triangles.obj\" \"plate\"\n");
  const auto refused = Bake({"--seed", "3", "--shadowed", "triangles.scene"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_THAT(refused.err, HasSubstr("plate_triangles.obj:12: "));
  const auto misspelt = Bake({"--faces", "triangles", "triangles.scene"});
  EXPECT_EQ(misspelt.exitCode, 2);
  EXPECT_THAT(misspelt.err, HasSubstr("--faces"));

  ASSERT_EQ(Bake({"--quiet", "--seed", "3", "--shadowed", "pair.scene"}).exitCode, 0);
  const auto quads = CoefficientFiles();
  ASSERT_EQ(Bake({"--quiet", "--seed", "3", "--shadowed", "--faces", "any", "pair.scene"}).exitCode,
            0);
  EXPECT_EQ(CoefficientFiles(), quads);

  const auto result = Bake({"--seed", "3", "--shadowed", "--faces", "any", "triangles.scene"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, kGoodLog);
  const std::string plate = quads.at("plate.shc");
  const std::string triangles = ReadAll(folder_ / "plate_triangles.shc");
  ASSERT_EQ(triangles.size(), 2 * plate.size());
  // Quad f's records are its corners a b c a c d; its triangles a b c and a c d give the
  // records a b c a c c and a c d a d d.
  constexpr std::size_t kRecord = 128;
  constexpr std::size_t kQuadCorner[12] = {0, 1, 2, 0, 2, 2, 0, 2, 5, 0, 5, 5};
  for (std::size_t face = 0; face < 4; ++face) {
    for (std::size_t r = 0; r < 12; ++r) {
      EXPECT_EQ(triangles.substr((12 * face + r) * kRecord, kRecord),
                plate.substr((6 * face + kQuadCorner[r]) * kRecord, kRecord))
          << "face " << face << ", record " << r;
    }
  }
}

// The signal tests pin down where the baker is when a signal arrives instead of racing it:
// its standard output starts full, so the task blocks on its first log line before it
// projects a single vertex; the warning about the scene's missing mesh, printed once the run
// may be cancelled, says that it got that far; and a signal that is no longer pending has
// been acted on.
class BakeSignalTest : public BakeTest {
 protected:
  void SetUp() override {
    BakeTest::SetUp();
    WriteText(folder_ / "quad.shc", "earlier run");
    listing_ = Listing();
  }

  // Starts a bake of missing.scene that is ready to be cancelled and blocked before its
  // computation.
  std::unique_ptr<BakerProcess> StartBlocked() {
    auto baker = std::make_unique<BakerProcess>(
        std::vector<std::string>{"--seed", "1", "missing.scene"}, folder_, BakerLaunch{true, {}});
    const auto warning = baker->ReadErrLine();
    EXPECT_THAT(warning.value_or(""), HasSubstr("absent.obj"));
    return baker;
  }

  // No coefficient file written, none half-written: the folder holds what it held.
  void ExpectFolderUntouched() {
    EXPECT_EQ(ReadAll(folder_ / "quad.shc"), "earlier run");
    EXPECT_EQ(Listing(), listing_);
  }

  std::vector<std::string> listing_;
};

// Whether a test can see that the baker has acted on a signal (its pending set, in /proc).
bool CanSeePendingSignals() { return std::filesystem::exists("/proc/self/status"); }

struct SignalCase {
  int signal;
  int exitCode;
};
constexpr SignalCase kSignals[] = {{SIGINT, 130}, {SIGTERM, 143}};

TEST_F(BakeSignalTest, FirstSignalDuringTheComputationCancelsItBetweenVertices) {
  if (!CanSeePendingSignals()) GTEST_SKIP() << "needs /proc to see when a signal has been taken";
  for (const SignalCase c : kSignals) {
    SCOPED_TRACE(c.signal);
    auto baker = StartBlocked();
    baker->Signal(c.signal);
    baker->WaitUntilTaken(c.signal);
    const auto result = baker->Finish();
    EXPECT_TRUE(result.exited) << "ended by the signal instead of cancelling";
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out,
              "Computing spherical harmonic coefficients...\n"
              "Task cancelled.\n");
    ExpectFolderUntouched();
  }
}

// The first signal has asked the task to stop, but the task is stuck (here on its log); the
// second ends the process without waiting for it.
TEST_F(BakeSignalTest, SecondSignalEndsTheRunAtOnce) {
  if (!CanSeePendingSignals()) GTEST_SKIP() << "needs /proc to see when a signal has been taken";
  for (const SignalCase second : kSignals) {
    SCOPED_TRACE(second.signal);
    auto baker = StartBlocked();
    baker->Signal(SIGINT);
    baker->WaitUntilTaken(SIGINT);
    baker->Signal(second.signal);
    // Only reached by a baker that ignores the second signal: the bound is for the report.
    ASSERT_TRUE(baker->WaitForExit(std::chrono::seconds(30))) << "the second signal was ignored";
    const auto result = baker->Finish();
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, second.exitCode);
    EXPECT_EQ(result.out, "") << "the task went on after the second signal";
    ExpectFolderUntouched();
  }
}

// A signal that is already there when the baker starts arrives during the load, as Ctrl-C
// while a large scene is read: the baker ends at once, without finishing the load (which
// would print the warning about the missing mesh) and without writing anything.
TEST_F(BakeSignalTest, SignalDuringTheLoadEndsTheRunWithoutFinishingIt) {
  for (const SignalCase c : kSignals) {
    SCOPED_TRACE(c.signal);
    BakerProcess baker({"--seed", "1", "missing.scene"}, folder_, BakerLaunch{false, {c.signal}});
    const auto result = baker.Finish();
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    ExpectFolderUntouched();
  }
}

}  // namespace
}  // namespace vellordin
