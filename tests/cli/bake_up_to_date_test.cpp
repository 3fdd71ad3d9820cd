// vellordin-bake --manifest as a build step: run again on the same inputs it writes nothing and
// says "Up to date."; a change to anything the bake reads or is asked for, or to a file it
// wrote, bakes again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "bake_folder.h"
#include "gltf_builder.h"

namespace vellordin {
namespace {

namespace fs = std::filesystem;
using testing::BakeFolderTest;
using ::testing::HasSubstr;

// Shadowed, so that every mesh matters to every file, with a glTF file beside the coefficient
// files.
const std::vector<std::string> kBake = {"--shadowed", "--seed",     "5",         "--samples",
                                        "400",        "--manifest", "bake.json", "--gltf",
                                        "scene.glb",  "pair.scene"};

constexpr const char* kBakedLog =
    "Computing spherical harmonic coefficients...\n"
    "Saving results to file(s)...\n"
    "Wrote glTF file scene.glb.\n"
    "Wrote bake manifest bake.json.\n"
    "Task complete.\n";

// kBake with option set to value, in its place or added.
std::vector<std::string> With(const std::string& option, const std::string& value) {
  std::vector<std::string> args = kBake;
  const auto found = std::find(args.begin(), args.end(), option);
  if (found == args.end()) {
    args.insert(args.begin(), {option, value});
  } else {
    *(found + 1) = value;
  }
  return args;
}

class UpToDateBakeTest : public BakeFolderTest {
 protected:
  struct FileState {
    std::string bytes;
    fs::file_time_type modified;
    bool operator==(const FileState&) const = default;
  };

  std::map<std::string, FileState> Snapshot() const {
    std::map<std::string, FileState> files;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      files[name] = {Read(name), fs::last_write_time(entry.path())};
    }
    return files;
  }

  // Dates every file back a day, so that any file written again shows by its time alone.
  void AgeEveryFile() const {
    for (const auto& entry : fs::directory_iterator(folder_)) {
      fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) - std::chrono::hours(24));
    }
  }

  void EditManifest(const std::function<void(nlohmann::ordered_json&)>& edit) const {
    auto manifest = nlohmann::ordered_json::parse(Read("bake.json"));
    edit(manifest);
    Write("bake.json", manifest.dump(2));
  }
};

TEST_F(UpToDateBakeTest, ARepeatedBakeWritesNothing) {
  const auto first = Bake(kBake);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(first.out, kBakedLog);
  AgeEveryFile();
  const auto before = Snapshot();
  // Another thread count changes no byte of the files either.
  for (const char* progress : {"--progress=bar", "--progress=json", "--threads=1"}) {
    SCOPED_TRACE(progress);
    std::vector<std::string> args = kBake;
    args.insert(args.begin(), progress);
    const auto again = Bake(args);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, "Up to date.\n");
    EXPECT_TRUE(Snapshot() == before) << "a file was written or touched";
    if (std::string_view(progress) == "--progress=json") {
      // Loaded, then done: no phase of the bake ran.
      const std::string newline = "\n";
      const std::size_t end = again.err.find(newline);
      ASSERT_NE(end, std::string::npos) << again.err;
      const auto load = nlohmann::json::parse(again.err.substr(0, end));
      const auto done = nlohmann::json::parse(again.err.substr(end + 1));
      EXPECT_EQ(load["phase"], "load");
      EXPECT_EQ(done["phase"], "done");
      EXPECT_EQ(done["percent"], 100);
    } else {
      EXPECT_EQ(again.err, "");
    }
  }
}

// Each change bakes again; the bake then leaves its files and manifest consistent, so a third
// run is up to date. Changes that do not touch what the bake computes give the same files.
TEST_F(UpToDateBakeTest, AnyChangeBakesAgain) {
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> args;
    bool sameFiles;
  };
  const auto nothing = [] {};
  const Case cases[] = {
      {"a mesh file's content", [this] { Write("quad.obj", Read("quad.obj") + "# edited\n"); },
       kBake, true},
      {"another --samples", nothing, With("--samples", "900"), false},
      {"another --seed", nothing, With("--seed", "6"), false},
      {"another --faces, for the same records", nothing, With("--faces", "any"), true},
      {"an edited coefficient file",
       [this] {
         std::string bytes = Read("plate.shc");
         bytes[100] = static_cast<char>(bytes[100] ^ 1);
         Write("plate.shc", bytes);
       },
       kBake, true},
      {"a missing coefficient file", [this] { fs::remove(folder_ / "quad.shc"); }, kBake, true},
      {"an edited glTF file", [this] { Write("scene.glb", Read("scene.glb") + "x"); }, kBake, true},
      {"a manifest cut short",
       [this] {
         const std::string text = Read("bake.json");
         Write("bake.json", text.substr(0, text.size() / 2));
       },
       kBake, true},
      {"a manifest without its version",
       [this] { EditManifest([](nlohmann::ordered_json& m) { m.erase("version"); }); }, kBake,
       true},
      {"a manifest of another version",
       [this] { EditManifest([](nlohmann::ordered_json& m) { m["version"] = "0.9.0"; }); }, kBake,
       true},
      {"a manifest that is not an object", [this] { Write("bake.json", "[]"); }, kBake, true},
  };
  ASSERT_EQ(Bake(kBake).exitCode, 0);
  const std::string plate = Read("plate.shc");
  const std::string quad = Read("quad.shc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Bake(kBake).exitCode, 0);
    c.change();
    const auto result = Bake(c.args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, kBakedLog);
    if (c.sameFiles) {
      EXPECT_TRUE(Read("plate.shc") == plate);
      EXPECT_TRUE(Read("quad.shc") == quad);
    } else {
      EXPECT_FALSE(Read("plate.shc") == plate);
    }
    EXPECT_EQ(Bake(c.args).out, "Up to date.\n");
  }
}

// A texel bake is compared like any other: its textures are outputs with their hashes in the
// manifest, and their size and precision are options.
TEST_F(UpToDateBakeTest, TexelBakesAreComparedByTheirTextures) {
  std::vector<std::string> texels = kBake;
  texels.insert(texels.begin(), {"--texels", "8x4"});
  std::vector<std::string> half = texels;
  half.insert(half.begin(), "--half");
  std::vector<std::string> larger = kBake;
  larger.insert(larger.begin(), {"--texels", "8x8"});
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> args;
    bool upToDate;
  };
  const auto nothing = [] {};
  const Case cases[] = {
      {"nothing", nothing, texels, true},
      {"an edited texture",
       [this] { Write("quad.texels.exr", Read("quad.texels.exr") + "x"); }, texels, false},
      {"a missing texture", [this] { fs::remove(folder_ / "plate.texels.exr"); }, texels, false},
      {"another size", nothing, larger, false},
      {"half floats", nothing, half, false},
      {"no texels", nothing, kBake, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto first = Bake(texels);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    c.change();
    const auto result = Bake(c.args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out == "Up to date.\n", c.upToDate) << result.out;
    EXPECT_EQ(Bake(c.args).out, "Up to date.\n");
  }
  ASSERT_EQ(Bake(texels).exitCode, 0);
  const auto manifest = nlohmann::json::parse(Read("bake.json"));
  EXPECT_EQ(manifest["options"]["texels"]["size"], nlohmann::json::array({8, 4}));
  EXPECT_THAT(manifest["repeat"].get<std::string>(), HasSubstr(" --texels 8x4 "));
}

// Up to date means every texture asked for was written and is as recorded, whatever else lies
// in the folder: a texture that could not be written (its name is too long for the file system,
// the coefficient file's is not) fails every run, and a texture left beside a mesh that has no
// area in texture coordinates, so gets none, is no reason to bake again.
TEST_F(UpToDateBakeTest, OnlyTexturesWrittenCountAndOnlyThoseAskedFor) {
  const std::string longName(230, 'q');
  Write(longName + ".obj", Read("quad.obj"));
  Write("long.scene", "\"" + longName + ".obj\" \"long\"\n");
  // One texture coordinate for every corner: no triangle has an area to lay texels over.
  Write("flat.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n"
                    "f 1/1/1 2/1/1 3/1/1 4/1/1\n");
  Write("flat.scene", "\"quad.obj\" \"quad\"\n\"flat.obj\" \"flat\"\n");
  const struct {
    const char* what;
    std::string scene;
    std::function<void()> between;
    int exitCode;
    bool upToDate;
  } cases[] = {
      {"a texture that cannot be written", "long.scene", [] {}, 1, false},
      {"a texture left beside a mesh without UV area", "flat.scene",
       [this] { Write("flat.texels.exr", Read("quad.texels.exr")); }, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> args = {"--seed", "5",         "--texels", "8x4",
                                           "--manifest", "bake.json", c.scene};
    const auto first = Bake(args);
    EXPECT_EQ(first.exitCode, c.exitCode) << first.out << first.err;
    c.between();
    for (int run = 0; run < 2; ++run) {
      const auto again = Bake(args);
      EXPECT_EQ(again.exitCode, c.exitCode) << again.out << again.err;
      EXPECT_EQ(again.out == "Up to date.\n", c.upToDate) << again.out;
    }
  }
}

// The manifest records what each mesh was baked with per texel (size, UV set, dilation) and the
// options that bound them: a texel bake by name or over a second UV set is up to date when run
// again alike, and bakes again when any of it differs.
TEST_F(UpToDateBakeTest, TexelBakesByNameOrOverASecondSetAreSkippedOnlyWhenAlike) {
  // A quad in z = 0 facing up, with a lightmap set (TEXCOORD_1) beside its first set.
  vellordin::testing::GltfFile file;
  const int positions = file.Positions({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
  const int normals = file.Normals({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});
  const int first = file.Accessor(std::vector<float>{0, 1, 1, 1, 1, 0, 0, 0}, 5126, "VEC2", 2);
  const int second = file.Accessor(std::vector<float>{0, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0}, 5126,
                                   "VEC2", 2);
  const int indices = file.Indices({0, 1, 2, 0, 2, 3});
  file.Node({{"mesh", file.Mesh({{{"attributes", {{"POSITION", positions},
                                                  {"NORMAL", normals},
                                                  {"TEXCOORD_0", first},
                                                  {"TEXCOORD_1", second}}},
                                  {"indices", indices}}})}});
  Write("lit.glb", file.Glb());

  const std::vector<std::string> pair = {"--seed", "5", "--manifest", "bake.json", "pair.scene"};
  const std::vector<std::string> lit = {"--seed", "5", "--manifest", "lit.json", "--gltf",
                                        "lit.out.gltf", "lit.glb"};
  auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
    base.insert(base.begin(), more.begin(), more.end());
    return base;
  };
  const struct {
    std::vector<std::string> base;
    std::vector<std::string> first;
    std::vector<std::string> second;
    bool upToDate;
  } cases[] = {
      {pair, {"--texels", "quad=8x4"}, {"--texels", "quad=8x4"}, true},
      {pair, {"--texels", "quad=8x4"}, {"--texels", "quad=8x8"}, false},
      {pair, {"--texels", "quad=8x4"}, {"--texels", "plate=8x4"}, false},
      {pair, {"--texels", "quad=8x4"}, {"--texels", "8x4"}, false},
      {pair, {"--texels", "quad=8x4"}, {"--texels", "quad=8x4", "--half"}, false},
      {pair, {"--texels", "8x4", "--texels", "plate=4x4"}, {"--texels", "8x4", "--texels",
       "plate=4x4"}, true},
      {pair, {"--texels", "8x4", "--uv", "0"}, {"--texels", "8x4", "--uv", "0"}, true},
      {lit, {"--texels", "4x4"}, {"--texels", "4x4"}, true},
      {lit, {"--texels", "4x4", "--uv", "1"}, {"--texels", "4x4", "--uv", "1"}, true},
      {lit, {"--texels", "4x4"}, {"--texels", "4x4", "--uv", "0"}, false},
      {lit, {"--texels", "4x4", "--uv", "0"}, {"--texels", "4x4", "--uv", "1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.first) + " then " +
                 ::testing::PrintToString(c.second));
    const auto baked = Bake(with(c.base, c.first));
    ASSERT_EQ(baked.exitCode, 0) << baked.err;
    const auto again = Bake(with(c.base, c.second));
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out == "Up to date.\n", c.upToDate) << again.out;
    EXPECT_EQ(Bake(with(c.base, c.second)).out, "Up to date.\n");
  }

  // Each mesh's entry, and the glTF export's extras, name the set its texels lie over.
  ASSERT_EQ(Bake(with(lit, {"--texels", "4x4"})).exitCode, 0);
  const auto manifest = nlohmann::json::parse(Read("lit.json"));
  EXPECT_EQ(manifest["meshes"][0]["texels"]["uv"], 1);
  EXPECT_EQ(manifest["meshes"][0]["texels"]["size"], nlohmann::json::array({4, 4}));
  EXPECT_TRUE(manifest["options"]["texels"]["uv"].is_null());
  const auto gltf = nlohmann::json::parse(Read("lit.out.gltf"));
  EXPECT_EQ(gltf["meshes"][0]["primitives"][0]["extras"]["texels"]["uv"], 1);
  ASSERT_EQ(Bake(with(pair, {"--texels", "quad=8x4", "--texels", "plate=2x2"})).exitCode, 0);
  const auto named = nlohmann::json::parse(Read("bake.json"));
  EXPECT_THAT(named["repeat"].get<std::string>(),
              HasSubstr(" --texels quad=8x4 --texels plate=2x2 "));
  EXPECT_EQ(named["meshes"][0]["texels"]["size"], nlohmann::json::array({8, 4}));
  EXPECT_EQ(named["meshes"][1]["texels"]["size"], nlohmann::json::array({2, 2}));
}

// A glTF file's buffers are inputs as much as the file itself: an exporter that writes the
// geometry again changes the .bin alone.
TEST_F(UpToDateBakeTest, AnEditedGltfBufferFileBakesAgain) {
  // Normals have no bounds in the JSON: a file of other normals differs in its buffer alone.
  const auto ship = [this](float y, float z) {
    vellordin::testing::GltfFile file;
    const int mesh = file.Mesh({file.Primitive({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0},
                                               {0, y, z, 0, y, z, 0, y, z, 0, y, z},
                                               {0, 1, 2, 0, 2, 3})});
    file.Node({{"mesh", mesh}});
    Write("ship.gltf", file.Gltf("ship.bin"));
    Write("ship.bin", file.bin);
  };
  ship(0.0f, 1.0f);
  const std::vector<std::string> args = {"--seed", "5", "--manifest", "ship.json", "ship.gltf"};
  const auto first = Bake(args);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(Bake(args).out, "Up to date.\n");
  const std::string before = Read("ship.0.0.shc");
  ship(0.6f, 0.8f);
  const auto again = Bake(args);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out, "Up to date.\n");
  EXPECT_FALSE(Read("ship.0.0.shc") == before);
  EXPECT_EQ(Bake(args).out, "Up to date.\n");
}

// A bake from the materials' colours reads their textures: the manifest lists each one among
// its inputs, and a texture painted over bakes again, in other colours.
TEST_F(UpToDateBakeTest, AnEditedTextureBakesAgain) {
  const auto paint = [this](unsigned char red, unsigned char blue) {
    std::vector<unsigned char> texels(2 * 2 * 3, 0);
    for (std::size_t t = 0; t < 4; ++t) {
      texels[3 * t] = red;
      texels[3 * t + 2] = blue;
    }
    std::string png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
          static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                     static_cast<std::size_t>(size));
        },
        &png, 2, 2, 3, texels.data(), 2 * 3);
    Write("wall.png", png);
  };
  paint(255, 0);
  Write("wall.mtl", "newmtl paint\nKd 1 1 1\nmap_Kd wall.png\n");
  // A floor at z = 0 and a wall beside it that faces it, its texture over it; one mesh, so
  // self-shadowed for the wall to reflect onto the floor.
  Write("room.obj",
        "mtllib wall.mtl\n"
        "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
        "v 1 -1 0\nv 1 1 0\nv 1 1 2\nv 1 -1 2\n"
        "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
        "vn 0 0 1\nvn -1 0 0\n"
        "f 1/1/1 2/2/1 3/3/1 4/4/1\n"
        "usemtl paint\n"
        "f 5/1/2 8/2/2 7/3/2 6/4/2\n");
  Write("room.scene", "\"room.obj\" \"room\"\n");
  const std::vector<std::string> args = {"--self-shadow", "--bounces", "1", "--materials",
                                         "--seed",     "5",         "--samples", "400",
                                         "--manifest", "room.json", "room.scene"};
  const auto first = Bake(args);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const auto manifest = nlohmann::json::parse(Read("room.json"));
  bool listed = false;
  for (const auto& input : manifest.at("inputs"))
    listed = listed || input.at("path").get<std::string>().ends_with("wall.png");
  EXPECT_TRUE(listed) << manifest.at("inputs").dump();
  ASSERT_EQ(Bake(args).out, "Up to date.\n");
  const std::string before = Read("room.shc");
  paint(0, 255);
  const auto again = Bake(args);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out, "Up to date.\n");
  EXPECT_FALSE(Read("room.shc") == before);
  EXPECT_EQ(Bake(args).out, "Up to date.\n");
}

// Whether the seed came from the clock is not part of the bake: its logged seed repeats it,
// and that repeat has nothing to do.
TEST_F(UpToDateBakeTest, TheLoggedSeedOfAClockSeededBakeIsUpToDate) {
  const auto first = Bake({"--manifest", "bake.json", "pair.scene"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  std::smatch seed;
  ASSERT_TRUE(std::regex_search(first.out, seed, std::regex("--seed ([0-9]+) repeats")))
      << first.out;
  const auto again = Bake({"--seed", seed[1].str(), "--manifest", "bake.json", "pair.scene"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, "Up to date.\n");
  EXPECT_THAT(Read("bake.json"), HasSubstr("\"seedFromClock\": true"));
}

}  // namespace
}  // namespace vellordin
