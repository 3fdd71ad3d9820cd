// ManifestUpToDate: whether the manifest on disk records exactly the bake that would be
// written now, compared through what WriteManifest writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "numbered_mesh.h"
#include "output/bake_manifest.h"
#include "output/coefficient_formats.h"
#include "scratch_dir.h"

namespace vellordin {
namespace {

using testing::MeshWithFaces;
using testing::ReadBytes;
using testing::ScratchDir;

// Two meshes of one OBJ file each with their outputs, a glTF file, and the manifest of them.
struct RecordedBake {
  // The order of the steps matters: the sources, the coefficient files and the glTF file are on
  // disk before WriteManifest runs, because the manifest records what those files hold. The checks
  // are EXPECT because gtest's ASSERT macros return from the function, which a constructor does
  // not allow.
  RecordedBake() {
    scene.names = {"floor", "crate"};
    for (std::uint32_t m = 0; m < 2; ++m) {
      const std::string name = scene.names[m];
      Mesh mesh = MeshWithFaces(m + 1, dir.Path(name + ".shc"), m);
      mesh.sourcePath = dir.Write(name + ".obj", "obj of " + name);
      mesh.nameIndex = m;
      scene.meshes.push_back(std::make_unique<Mesh>(std::move(mesh)));
      EXPECT_EQ(WriteOutput(*scene.meshes[m], OutputOptions{}), std::nullopt);
      // WriteOutput is given no path, so the path listed here has to be the one the mesh was made
      // with above. The index m ties the output to its mesh.
      outputs.push_back({m, dir.Path(name + ".shc")});
    }
    bake.version = "1.2.3";
    bake.sceneFile = "example.scene";
    bake.mode = "self-shadowed";
    bake.seed = 7;
    bake.bounces = 1;
    bake.albedo = 0.5;
    // One albedo per mesh, in the order of scene.meshes.
    bake.meshAlbedo = {0.5, 0.25};
    bake.gltfPath = dir.Write("scene.glb", "glb");
    bake.manifestPath = dir.Path("bake.json");
    EXPECT_EQ(WriteManifest(scene, bake, outputs), std::nullopt);
  }

  // Compares the members and the files as they are at the time of the call, so a test changes
  // either one after construction and asks again.
  bool UpToDate() const { return ManifestUpToDate(scene, bake, outputs); }

  // Rewrites the manifest on disk and leaves the members alone. ordered_json keeps the keys in the
  // order of the file, where plain json would sort them, so an edit that does nothing gives back
  // the same fields in the same order.
  void EditManifest(const std::function<void(nlohmann::ordered_json&)>& edit) const {
    auto manifest = nlohmann::ordered_json::parse(ReadBytes(bake.manifestPath));
    edit(manifest);
    dir.Write("bake.json", manifest.dump(2));
  }

  ScratchDir dir;
  Scene scene;
  BakeDescription bake;
  std::vector<WrittenOutput> outputs;
};

// glTF JSON keeps its data in the buffer file beside it: the manifest records that file too,
// and a changed buffer is a changed bake.
TEST(ManifestUpToDate, TheBufferBesideGltfJsonIsPartOfTheBake) {
  RecordedBake recorded;
  // The constructor recorded scene.glb, so the manifest has to be written again for this path.
  // Nothing in the bake names scene.bin: it is found through the glTF file, and must exist before
  // WriteManifest.
  recorded.bake.gltfPath = recorded.dir.Write("scene.gltf", "{}");
  recorded.dir.Write("scene.bin", "data");
  ASSERT_EQ(WriteManifest(recorded.scene, recorded.bake, recorded.outputs), std::nullopt);
  const auto manifest = nlohmann::json::parse(ReadBytes(recorded.bake.manifestPath));
  EXPECT_EQ(manifest["gltf"]["buffer"]["path"], recorded.dir.Path("scene.bin"));
  EXPECT_EQ(manifest["gltf"]["buffer"]["bytes"], 4);
  EXPECT_TRUE(recorded.UpToDate());
  // Still four bytes with one letter changed, so comparing sizes alone would not notice it.
  recorded.dir.Write("scene.bin", "datA");
  EXPECT_FALSE(recorded.UpToDate());
}

TEST(ManifestUpToDate, HoldsOnlyWhileEverythingRecordedIsTheSame) {
  struct Case {
    const char* what;
    std::function<void(RecordedBake&)> change;
    bool upToDate;
  };
  // The changes touch the description in memory, the recorded files or the manifest itself. A seed
  // from the clock still compares equal because its value stays 7, while the text "7" in the
  // manifest does not equal the number 7. With no glTF file asked for, scene.glb is still on disk,
  // but the manifest has an entry the new bake would not write.
  const Case cases[] = {
      {"nothing", [](RecordedBake&) {}, true},
      {"a manifest written again", [](RecordedBake& b) { b.EditManifest([](auto&) {}); }, true},
      {"the same seed, from the clock", [](RecordedBake& b) { b.bake.seedFromClock = true; }, true},
      {"another seed", [](RecordedBake& b) { b.bake.seed = 8; }, false},
      {"another version", [](RecordedBake& b) { b.bake.version = "1.2.4"; }, false},
      {"another mode", [](RecordedBake& b) { b.bake.mode = "shadowed"; }, false},
      {"another albedo of one mesh", [](RecordedBake& b) { b.bake.meshAlbedo[1] = 0.3; }, false},
      {"a renamed mesh", [](RecordedBake& b) { b.scene.names[1] = "box"; }, false},
      {"one output fewer", [](RecordedBake& b) { b.outputs.pop_back(); }, false},
      {"no glTF file asked for", [](RecordedBake& b) { b.bake.gltfPath.clear(); }, false},
      {"a mesh file edited", [](RecordedBake& b) { b.dir.Write("crate.obj", "obj of crate!"); },
       false},
      {"an output edited", [](RecordedBake& b) { b.dir.Write("floor.shc", "x"); }, false},
      {"an output gone", [](RecordedBake& b) { std::filesystem::remove(b.dir.Path("floor.shc")); },
       false},
      {"the glTF file edited", [](RecordedBake& b) { b.dir.Write("scene.glb", "glb2"); }, false},
      {"no manifest", [](RecordedBake& b) { std::filesystem::remove(b.bake.manifestPath); }, false},
      {"a manifest that is a folder",
       [](RecordedBake& b) {
         // A folder cannot be created under this name while the file is there.
         std::filesystem::remove(b.bake.manifestPath);
         std::filesystem::create_directory(b.bake.manifestPath);
       },
       false},
      {"an empty manifest", [](RecordedBake& b) { b.dir.Write("bake.json", ""); }, false},
      {"a manifest that is not JSON", [](RecordedBake& b) { b.dir.Write("bake.json", "{,}"); },
       false},
      {"a manifest that is a number", [](RecordedBake& b) { b.dir.Write("bake.json", "7"); },
       false},
      {"a manifest without options",
       [](RecordedBake& b) { b.EditManifest([](auto& m) { m.erase("options"); }); }, false},
      {"a manifest without a seed",
       [](RecordedBake& b) { b.EditManifest([](auto& m) { m["options"].erase("seed"); }); }, false},
      {"a manifest without a mesh's hash",
       [](RecordedBake& b) { b.EditManifest([](auto& m) { m["meshes"][0].erase("meshSha256"); }); },
       false},
      {"a manifest with a field more",
       [](RecordedBake& b) { b.EditManifest([](auto& m) { m["note"] = "hand-made"; }); }, false},
      {"a manifest whose seed is text",
       [](RecordedBake& b) { b.EditManifest([](auto& m) { m["options"]["seed"] = "7"; }); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own files and manifest, so no change carries over into the next one.
    RecordedBake recorded;
    c.change(recorded);
    EXPECT_EQ(recorded.UpToDate(), c.upToDate);
  }
}

// A texel bake's textures are outputs like the coefficient files, recorded by mesh; their size,
// UV set and precision are options.
TEST(ManifestUpToDate, TexelTexturesAreRecordedAndCompared) {
  // Sets the texel fields and writes the manifest again, since the constructor wrote one without
  // them. Entry m of texelFiles belongs to mesh m. A failed ASSERT here leaves only the lambda,
  // not the test that called it.
  const auto texelBake = [](RecordedBake& b) {
    b.bake.texelWidth = 8;
    b.bake.texelHeight = 4;
    b.bake.texelFiles = {b.dir.Write("floor.texels.exr", "exr of floor"), ""};
    ASSERT_EQ(WriteManifest(b.scene, b.bake, b.outputs), std::nullopt);
  };
  {
    RecordedBake recorded;
    texelBake(recorded);
    const auto manifest = nlohmann::json::parse(ReadBytes(recorded.bake.manifestPath));
    // Compared as parsed JSON, so key order and spacing do not matter. Fields the lambda left
    // alone show their defaults, such as a null uv.
    EXPECT_EQ(manifest["options"]["texels"],
              nlohmann::json::parse(
                  R"({"size": [8, 4], "byName": {}, "uv": null, "dilationRings": 0,
                      "precision": "float32"})"));
    const auto& floor = manifest["meshes"][0]["texels"];
    EXPECT_EQ(floor["output"], recorded.dir.Path("floor.texels.exr"));
    EXPECT_EQ(floor["size"], nlohmann::json::array({8, 4}));
    // The length of "exr of floor".
    EXPECT_EQ(floor["bytes"], 12);
    // A SHA-256 digest is 32 bytes, which is 64 hex digits.
    EXPECT_EQ(floor["sha256"].get<std::string>().size(), 64U);
    // In a texel bake, a mesh without a texture keeps the key with a null value; in a bake without
    // texels the key is absent.
    EXPECT_TRUE(manifest["meshes"][1]["texels"].is_null());
    // The spaces on both sides make sure the option and its value stand as whole words in the
    // command.
    EXPECT_NE(manifest["repeat"].get<std::string>().find(" --texels 8x4 "), std::string::npos);
  }
  struct Case {
    const char* what;
    std::function<void(RecordedBake&)> change;
    bool upToDate;
  };
  // Several cases leave the texture file untouched, so the options must be compared in their own
  // right: half floats, for example, changes only a flag while the recorded bytes stay the same.
  const Case cases[] = {
      {"nothing", [](RecordedBake&) {}, true},
      {"a texture edited", [](RecordedBake& b) { b.dir.Write("floor.texels.exr", "exr!"); },
       false},
      {"a texture gone",
       [](RecordedBake& b) { std::filesystem::remove(b.dir.Path("floor.texels.exr")); }, false},
      {"a texture not written", [](RecordedBake& b) { b.bake.texelFiles[0].clear(); }, false},
      {"a texture more",
       [](RecordedBake& b) { b.bake.texelFiles[1] = b.dir.Write("crate.texels.exr", "exr"); },
       false},
      {"another size", [](RecordedBake& b) { b.bake.texelHeight = 8; }, false},
      {"another UV set",
       [](RecordedBake& b) { b.bake.meshTexels = {BakeDescription::MeshTexels{8, 4, 1}, {}}; },
       false},
      {"another --uv", [](RecordedBake& b) { b.bake.texelUvOption = 0; }, false},
      {"sized by name",
       [](RecordedBake& b) {
         // The floor still comes out at 8 x 4; only the way its size was asked for differs, and
         // that is enough to make the bake another one.
         b.bake.texelWidth = 0;
         b.bake.texelsByName = {{"floor", {8, 4}}};
       },
       false},
      {"other dilation", [](RecordedBake& b) { b.bake.texelRings = 2; }, false},
      {"half floats", [](RecordedBake& b) { b.bake.texelHalf = true; }, false},
      {"no texels", [](RecordedBake& b) { b.bake.texelWidth = 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedBake recorded;
    // Must come before the change, or the change would be recorded in the manifest and compare
    // equal.
    texelBake(recorded);
    c.change(recorded);
    EXPECT_EQ(recorded.UpToDate(), c.upToDate);
  }
  // A bake without texels records none: its manifest reads as it always did.
  RecordedBake plain;
  const auto manifest = nlohmann::json::parse(ReadBytes(plain.bake.manifestPath));
  EXPECT_FALSE(manifest["options"].contains("texels"));
  EXPECT_FALSE(manifest["meshes"][0].contains("texels"));
}

// Paths that are not UTF-8 are written with replacement characters; the comparison reads the
// would-be manifest the same way, so such a bake is still up to date.
TEST(ManifestUpToDate, PathsThatAreNotUtf8StillCompare) {
  ScratchDir dir;
  Scene scene;
  // A lone 0xC3 starts a two-byte sequence that never ends, and 0xFF and 0xFE below occur nowhere
  // in UTF-8. Between them they cover a mesh name, file paths and the scene file.
  scene.names = {"n\xC3"};
  Mesh mesh = MeshWithFaces(1, dir.Path("m\xFF.shc"));
  mesh.sourcePath = dir.Write("m\xFF.obj", "abc");
  scene.meshes.push_back(std::make_unique<Mesh>(std::move(mesh)));
  ASSERT_EQ(WriteOutput(*scene.meshes[0], OutputOptions{}), std::nullopt);
  BakeDescription bake;
  bake.sceneFile = "s\xFE.scene";
  bake.mode = "fast";
  bake.manifestPath = dir.Path("bake.json");
  const std::vector<WrittenOutput> outputs{{0, dir.Path("m\xFF.shc")}};
  // By default nlohmann's dump throws on invalid UTF-8, so success here also shows that such
  // strings do not stop the write.
  ASSERT_EQ(WriteManifest(scene, bake, outputs), std::nullopt);
  EXPECT_TRUE(ManifestUpToDate(scene, bake, outputs));
  // The replacement characters must not hide a real change: the file is still read through its raw
  // path, and its new content of the same length is noticed.
  dir.Write("m\xFF.obj", "abd");
  EXPECT_FALSE(ManifestUpToDate(scene, bake, outputs));
}

}  // namespace
}  // namespace vellordin
