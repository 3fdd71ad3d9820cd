// vellordin-bake --shard and --merge as a farm script runs them: the default file names carry
// one round to the next, and a spread bake leaves the files a single bake leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "baker_process.h"

namespace vellordin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::RunBaker;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class BakeShardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vellordin-shard-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    for (const char* name : {"pair.scene", "quad.obj", "plate.obj"})
      fs::copy(fs::path(VELLORDIN_TEST_FIXTURES) / name, folder_ / name);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
};

TEST_F(BakeShardTest, UsageErrorsWriteNothing) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--shard", "1/2"}, "--shard needs --seed"},
      {{"--merge", "a"}, "a: cannot read the shard file"},
      {{"--seed", "1", "--shard", "0/2"}, "must be K/N with 1 <= K <= N <= 1048576, not 0/2"},
      {{"--seed", "1", "--shard", "1/1048577"},
       "must be K/N with 1 <= K <= N <= 1048576, not 1/1048577"},
      {{"--seed", "1", "--shard", "3/2"}, "not 3/2"},
      {{"--seed", "1", "--shard", "1/x"}, "not 1/x"},
      // The merge keeps a slot per shard: N is bounded before anything is allocated by it.
      {{"--seed", "1", "--shard", "7/4294967295"}, "not 7/4294967295"},
      {{"--seed", "1", "--shard", "1/4294967296"}, "must be K/N"},
      {{"--seed", "1", "--shard", "1/2", "--merge", "a"}, "give one of them"},
      {{"--seed", "1", "--pass", "1"}, "--pass goes with --shard"},
      {{"--seed", "1", "--shard-out", "s"}, "--shard-out goes with --shard"},
      {{"--seed", "1", "--pass-out", "p"}, "--pass-out goes with --merge"},
      {{"--seed", "1", "--shadowed", "--shard", "1/2", "--pass", "1"}, "the bake has 0 bounces"},
      {{"--seed", "1", "--shard", "1/2", "--manifest", "m.json"}, "written by the merge"},
      {{"--seed", "1", "--shadowed", "--bounces", "1", "--shard", "1/2", "--previous", "p"},
       "--previous goes with --pass 1 or later"},
  };
  const std::vector<std::string> before = Listing();
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("pair.scene");
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto result = RunBaker(args, folder_);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, HasSubstr(c.message));
    EXPECT_EQ(Listing(), before);
  }
}

TEST_F(BakeShardTest, RoundsByDefaultFileNamesGiveTheSingleBakesFiles) {
  const std::vector<std::string> bake = {"--seed", "5", "--shadowed", "--bounces", "1"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = bake;
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("pair.scene");
    return RunBaker(args, folder_);
  };
  ASSERT_EQ(with({}).exitCode, 0);
  const std::string quad = ReadAll(folder_ / "quad.shc");
  const std::string plate = ReadAll(folder_ / "plate.shc");
  fs::remove(folder_ / "quad.shc");
  fs::remove(folder_ / "plate.shc");

  // The merges are given only the shard files: the bake's options come from their headers.
  auto merge = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "--merge");
    args.push_back("pair.scene");
    return RunBaker(args, folder_);
  };
  for (const char* k : {"1/2", "2/2"}) ASSERT_EQ(with({"--shard", k}).exitCode, 0);
  auto merged = merge({"pair.scene.pass-0.shard-1-of-2", "pair.scene.pass-0.shard-2-of-2"});
  ASSERT_EQ(merged.exitCode, 0) << merged.out;
  EXPECT_THAT(merged.out,
              HasSubstr("the next round is --pass 1 --previous pair.scene.pass-0.merged"));
  EXPECT_FALSE(fs::exists(folder_ / "quad.shc"));
  for (const char* k : {"1/2", "2/2"}) ASSERT_EQ(with({"--shard", k, "--pass", "1"}).exitCode, 0);
  merged = merge({"pair.scene.pass-1.shard-2-of-2", "pair.scene.pass-1.shard-1-of-2"});
  ASSERT_EQ(merged.exitCode, 0) << merged.out;
  EXPECT_TRUE(ReadAll(folder_ / "quad.shc") == quad);
  EXPECT_TRUE(ReadAll(folder_ / "plate.shc") == plate);

  // Options given to a merge anyway must agree with the headers: the error names the option,
  // the value given and the header's, and nothing is written.
  fs::remove(folder_ / "quad.shc");
  fs::remove(folder_ / "plate.shc");
  const std::string shard = "pair.scene.pass-1.shard-1-of-2";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } disagree[] = {
      {{"--seed", "6"}, "--seed 6: the shard file " + shard + " was baked with seed 5"},
      {{"--self-shadow"},
       "--self-shadow: the shard file " + shard + " was baked with mode shadowed (--shadowed)"},
      {{"--bounces", "2"}, "--bounces 2: the shard file " + shard + " was baked with bounces 1"},
      {{"--samples", "100"},
       "--samples 100: the shard file " + shard + " was baked with samples 2500"},
      {{"--bands", "3"}, "--bands 3: the shard file " + shard + " was baked with bands 4"},
      {{"--faces", "any"}, "--faces any: the shard file " + shard + " was baked with faces quads"},
      {{"--albedo", "0.7"},
       "--albedo gives mesh 0 (\"quad\") 0.7: the shard file " + shard +
           " was baked with albedo 0.5 for it"},
  };
  for (const auto& c : disagree) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--merge", shard, "pair.scene.pass-1.shard-2-of-2", "pair.scene"});
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto refused = RunBaker(args, folder_);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_THAT(refused.err, HasSubstr(c.message));
    EXPECT_FALSE(fs::exists(folder_ / "quad.shc"));
  }
  // Options that agree are accepted, as before.
  merged = with({"--albedo", "0.5", "--merge", shard, "pair.scene.pass-1.shard-2-of-2"});
  ASSERT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_TRUE(ReadAll(folder_ / "quad.shc") == quad);
}

// A coloured bake spreads like a grey one: the merges take the colours (and the materials) from
// the shards' headers and give the single bake's three-channel files.
TEST_F(BakeShardTest, ColouredRoundsGiveTheSingleBakesFiles) {
  const std::vector<std::string> bake = {"--seed", "5",        "--shadowed", "--bounces",
                                         "2",      "--albedo", "0.9,0.3,0.2", "--albedo",
                                         "plate=0.1,0.4,0.8", "--materials"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = bake;
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("pair.scene");
    return RunBaker(args, folder_);
  };
  ASSERT_EQ(with({}).exitCode, 0);
  const std::string quad = ReadAll(folder_ / "quad.shc");
  const std::string plate = ReadAll(folder_ / "plate.shc");
  fs::remove(folder_ / "quad.shc");
  fs::remove(folder_ / "plate.shc");
  for (const std::string pass : {"0", "1", "2"}) {
    SCOPED_TRACE("pass " + pass);
    for (const char* k : {"1/2", "2/2"}) {
      std::vector<std::string> args = {"--shard", k, "--pass", pass};
      if (pass != "0") {
        args.insert(args.end(), {"--previous", "pair.scene.pass-" +
                                                   std::to_string(std::stoi(pass) - 1) + ".merged"});
      }
      const auto shard = with(args);
      ASSERT_EQ(shard.exitCode, 0) << shard.out << shard.err;
    }
    const auto merged = RunBaker({"--merge", "pair.scene.pass-" + pass + ".shard-1-of-2",
                                  "pair.scene.pass-" + pass + ".shard-2-of-2", "pair.scene"},
                                 folder_);
    ASSERT_EQ(merged.exitCode, 0) << merged.out << merged.err;
  }
  EXPECT_EQ(ReadAll(folder_ / "quad.shc").size(), quad.size());
  EXPECT_TRUE(ReadAll(folder_ / "quad.shc") == quad);
  EXPECT_TRUE(ReadAll(folder_ / "plate.shc") == plate);
}

// A floor baked per texel (by name) and a wall with a flap baked per vertex: each sees the
// other, so each bounce reads the floor's texture and the wall's records.
constexpr const char* kFloorObj =
    "v 0 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 0\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
    "f 1/1/1 2/2/1 3/3/1 4/4/1\n";
constexpr const char* kWallObj =
    "v 0 0 0\nv 0 2 0\nv 0 2 2\nv 0 0 2\n"
    "v 0.5 0.5 1\nv 1.5 0.5 1\nv 1.5 1.5 1\nv 0.5 1.5 1\n"
    "vt 0 0\nvn 1 0 0\nvn 0 0 -1\n"
    "f 1/1/1 2/1/1 3/1/1 4/1/1\n"
    "f 5/1/2 8/1/2 7/1/2 6/1/2\n";

class TexelShardTest : public BakeShardTest {
 protected:
  void SetUp() override {
    BakeShardTest::SetUp();
    Write("corner.scene", "\"floor.obj\" \"floor\"\n\"wall.obj\" \"wall\"\n");
    Write("floor.obj", kFloorObj);
    Write("wall.obj", kWallObj);
  }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  // Every round of a bake of `bake` spread over three shards, then each merge; the last merge
  // adds `last`. Stops at the first step that fails.
  ::testing::AssertionResult Spread(const std::vector<std::string>& bake, int bounces,
                                    const std::vector<std::string>& last) {
    for (int pass = 0; pass <= bounces; ++pass) {
      const std::string prefix = "corner.scene.pass-" + std::to_string(pass);
      for (const char* k : {"1/3", "2/3", "3/3"}) {
        std::vector<std::string> args = bake;
        args.insert(args.end(), {"--shard", k, "--pass", std::to_string(pass), "corner.scene"});
        const auto shard = RunBaker(args, folder_);
        if (shard.exitCode != 0) return ::testing::AssertionFailure() << shard.out << shard.err;
      }
      std::vector<std::string> merge = {"--merge", prefix + ".shard-1-of-3",
                                        prefix + ".shard-3-of-3", prefix + ".shard-2-of-3"};
      if (pass == bounces) merge.insert(merge.end(), last.begin(), last.end());
      merge.push_back("corner.scene");
      const auto merged = RunBaker(merge, folder_);
      if (merged.exitCode != 0) return ::testing::AssertionFailure() << merged.out << merged.err;
    }
    return ::testing::AssertionSuccess();
  }
};

// The merge of a spread texel bake writes what the bake in one process writes, byte for byte:
// coefficient files, textures and manifest, in every mode with bounces, grey and coloured.
TEST_F(TexelShardTest, SpreadTexelBakesGiveTheSingleBakesFiles) {
  const std::vector<std::string> outputs = {"floor.shc", "wall.shc", "floor.texels.exr"};
  const struct {
    std::vector<std::string> bake;
    int bounces;
    bool sameManifest;  // a coloured merge spells the albedo options by name
  } cases[] = {
      {{}, 0, true},
      {{"--self-shadow"}, 0, true},
      {{"--shadowed"}, 2, true},
      {{"--self-shadow"}, 2, true},
      {{"--shadowed", "--albedo", "0.9,0.3,0.2"}, 2, false},
      {{"--self-shadow", "--albedo", "0.9,0.3,0.2", "--albedo", "floor=0.2,0.4,0.8"}, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bake) + " bounces " + std::to_string(c.bounces));
    std::vector<std::string> bake = {"--seed", "3", "--samples", "100", "--bounces",
                                     std::to_string(c.bounces), "--texels", "floor=8x8"};
    bake.insert(bake.end(), c.bake.begin(), c.bake.end());
    std::vector<std::string> single = bake;
    single.insert(single.end(), {"--manifest", "m.json", "corner.scene"});
    ASSERT_EQ(RunBaker(single, folder_).exitCode, 0);
    std::vector<std::string> expected;
    for (const std::string& name : outputs) {
      expected.push_back(ReadAll(folder_ / name));
      fs::remove(folder_ / name);
    }
    const std::string manifest = ReadAll(folder_ / "m.json");
    fs::remove(folder_ / "m.json");
    ASSERT_TRUE(Spread(bake, c.bounces, {"--manifest", "m.json"}));
    for (std::size_t i = 0; i < outputs.size(); ++i)
      EXPECT_TRUE(ReadAll(folder_ / outputs[i]) == expected[i]) << outputs[i];
    const std::string merged = ReadAll(folder_ / "m.json");
    if (c.sameManifest) {
      EXPECT_EQ(merged, manifest);
    } else {
      // The files' part of it, from the meshes on.
      EXPECT_EQ(merged.substr(merged.find("\"meshes\"")),
                manifest.substr(manifest.find("\"meshes\"")));
    }
  }
}

// A merge takes the texel options from its shards (--half is its own: the textures' precision);
// shards baked with other texel options, or options given that disagree, are refused, naming
// the file and both options, and nothing is written.
TEST_F(TexelShardTest, MergesOfOtherTexelOptionsAreRefused) {
  const std::vector<std::string> bake = {"--seed", "3", "--samples", "100", "--shadowed"};
  auto shard = [&](const char* k, std::vector<std::string> texels) {
    std::vector<std::string> args = bake;
    args.insert(args.end(), texels.begin(), texels.end());
    args.insert(args.end(), {"--shard", k, "corner.scene"});
    return RunBaker(args, folder_).exitCode;
  };
  auto merge = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"--merge", "corner.scene.pass-0.shard-1-of-2",
                                     "corner.scene.pass-0.shard-2-of-2"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("corner.scene");
    return RunBaker(args, folder_);
  };
  const std::string first = "the shard file corner.scene.pass-0.shard-1-of-2";
  const std::string second = "the shard file corner.scene.pass-0.shard-2-of-2";
  const struct {
    std::vector<std::string> secondShard;
    std::vector<std::string> mergeArgs;
    std::string message;
  } cases[] = {
      {{"--texels", "floor=8x4"}, {},
       second + " was baked with texel options --texels floor=8x4, this bake uses --texels "
                "floor=8x8"},
      {{"--texels", "8x8"}, {},
       second + " was baked with texel options --texels 8x8, this bake uses --texels floor=8x8"},
      {{}, {}, second + " was baked without texels, this bake uses --texels floor=8x8"},
      {{"--texels", "floor=8x8"}, {"--texels", "floor=4x4"},
       "--texels floor=4x4: " + first + " was baked with --texels floor=8x8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.secondShard));
    ASSERT_EQ(shard("1/2", {"--texels", "floor=8x8"}), 0);
    ASSERT_EQ(shard("2/2", c.secondShard), 0);
    const auto refused = merge(c.mergeArgs);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_THAT(refused.out + refused.err, HasSubstr(c.message));
    EXPECT_FALSE(fs::exists(folder_ / "floor.shc"));
    EXPECT_FALSE(fs::exists(folder_ / "floor.texels.exr"));
  }
  // Shards alike merge, with the texture in half floats when the merge asks for them.
  ASSERT_EQ(shard("2/2", {"--texels", "floor=8x8"}), 0);
  const auto merged = merge({"--half"});
  ASSERT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_THAT(merged.out, HasSubstr("Wrote floor.texels.exr (8x8 texels, 64 baked, half floats"));
  // A merge of shards without texels takes no --half.
  ASSERT_EQ(shard("1/2", {}), 0);
  ASSERT_EQ(shard("2/2", {}), 0);
  EXPECT_THAT(merge({"--half"}).err, HasSubstr("was baked without texels; leave --half out"));
}

}  // namespace
}  // namespace vellordin
