// Reading a bake manifest back: what a bake wrote reads as that bake's layout and face rule,
// and anything else is an error naming the manifest and what is wrong.
#include "output/manifest_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "../scene/scratch_dir.h"
#include "scene/input_error.h"
#include "scene/text_file.h"

namespace vellordin {
namespace {

// Feeds small hand-written JSON texts to ParseManifest and compares the RecordedBake it returns,
// or the InputError it throws, with expected values. Manifest and WithMeshes wrap the fragment a
// test varies in the fixed rest of a manifest, so a table row holds little but what differs. Those
// texts stay in memory and "bake.json" is only the name errors should carry; the last test alone
// goes through ReadManifest and real paths. The tests share no state and can run in any order.
std::string Manifest(const std::string& options) {
  return R"({"generator": "Vellordin", "options": {)" + options + "}}";
}

// A manifest of a .npy bake with these "meshes".
std::string WithMeshes(const std::string& meshes) {
  // These options are complete and valid, so an error from this text comes from the mesh list.
  // There is no "generator" key here and the text still parses, so the reader does not insist on
  // one.
  return R"({"options": {"bands": 2, "precision": "float32", "format": "npy"}, "meshes": )" +
         meshes + "}";
}

// Which meshes got a texture, for CurrentTransferFiles: a texture's entry, or null (a mesh
// without one) and absent (a bake without texels) alike.
TEST(ManifestReaderTest, ReadsEachMeshAndWhetherItGotATexture) {
  const RecordedBake bake = ParseManifest(
      WithMeshes(R"([{"name": "floor", "mesh": "floor.obj", "texels": {"output": "f"}},
                     {"name": "lid", "mesh": "lid.obj", "texels": null},
                     {"name": "box", "mesh": "box.obj"}])"),
      "bake.json");
  EXPECT_TRUE(bake.files.npy);
  EXPECT_EQ(bake.files.bands, 2);
  EXPECT_TRUE(bake.files.float32);
  // Fatal on purpose: the loop below indexes three entries and would run past the end of a shorter
  // list.
  ASSERT_EQ(bake.files.meshes.size(), 3u);
  const char* names[] = {"floor", "lid", "box"};
  for (std::size_t m = 0; m < 3; ++m) {
    EXPECT_EQ(bake.files.meshes[m].name, names[m]);
    EXPECT_EQ(bake.files.meshes[m].mesh, std::string(names[m]) + ".obj");
    // True only for "floor", whose "texels" is an object; the null of "lid" and the missing key of
    // "box" both read as false.
    EXPECT_EQ(bake.files.meshes[m].texels, m == 0) << names[m];
  }
  // A manifest with no "meshes" key at all gives an empty list, not an error.
  EXPECT_TRUE(ParseManifest(Manifest(R"("bands": 4, "precision": "float64", "format": "shc")"),
                            "bake.json")
                  .files.meshes.empty());
}

TEST(ManifestReaderTest, ReadsTheLayoutAndTheFaceRule) {
  struct Case {
    std::string options;
    OutputOptions output;
    FaceRule faces;
  };
  // The first row's {} stands for a default OutputOptions, so it passes only while those defaults
  // match its text: 4 bands, float64, shc. It also leaves out "faces", which must then read as
  // kQuads.
  const Case cases[] = {
      {R"("bands": 4, "precision": "float64", "format": "shc")", {}, FaceRule::kQuads},
      {R"("bands": 2, "precision": "float32", "format": "npy", "faces": "any")",
       {2, true, CoefficientFormat::kNpy},
       FaceRule::kAny},
      {R"("bands": 1, "precision": "float64", "format": "shc", "faces": "quads")",
       {1, false, CoefficientFormat::kShc},
       FaceRule::kQuads},
  };
  for (const Case& test : cases) {
    const RecordedBake bake = ParseManifest(Manifest(test.options), "bake.json");
    EXPECT_EQ(bake.output.bands, test.output.bands) << test.options;
    EXPECT_EQ(bake.output.float32, test.output.float32) << test.options;
    EXPECT_EQ(bake.output.format, test.output.format) << test.options;
    EXPECT_EQ(bake.faces, test.faces) << test.options;
    // No row names "channels" or "materials", so these two lines check what their absence means:
    // one channel and no materials.
    EXPECT_EQ(bake.channels, 1) << test.options;
    EXPECT_FALSE(bake.materials) << test.options;
  }
  // A coloured bake's manifest, read from materials.
  const RecordedBake coloured = ParseManifest(
      Manifest(R"("bands": 3, "precision": "float64", "format": "shc", "channels": 3, )"
               R"("materials": true)"),
      "bake.json");
  EXPECT_EQ(coloured.channels, 3);
  EXPECT_TRUE(coloured.materials);
  // The set a texel bake's textures lie over, which vellordin-render takes as its --uv.
  const std::string base = R"("bands": 4, "precision": "float64", "format": "shc")";
  // No "texels" object and a null "uv" both give nullopt, so a caller cannot tell the two apart.
  EXPECT_EQ(ParseManifest(Manifest(base), "bake.json").texelUvSet, std::nullopt);
  EXPECT_EQ(ParseManifest(Manifest(base + R"(, "texels": {"uv": null})"), "bake.json").texelUvSet,
            std::nullopt);
  EXPECT_EQ(ParseManifest(Manifest(base + R"(, "texels": {"uv": 1})"), "bake.json").texelUvSet, 1);
}

TEST(ManifestReaderTest, WhatNoBakeWritesIsAnErrorNamingTheManifest) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // Each options row breaks a single value, so the expected reason does not depend on the order of
  // the reader's checks. 4294967298 is 2^32 + 2: cut to 32 bits it would become a valid 2, so the
  // range must be checked before narrowing. 2.0 is refused although its value is whole, because it
  // is written as a floating-point number. Mesh indexes in the reasons count from 0, so the 7
  // after a good entry is "meshes"[1].
  const Case cases[] = {
      {"{", "is not JSON"},
      {"[1, 2]", "has no \"options\" object: is it a bake manifest?"},
      {R"({"options": 3})", "has no \"options\" object: is it a bake manifest?"},
      {Manifest(R"("precision": "float64", "format": "shc")"), "has no \"options\".\"bands\""},
      {Manifest(R"("bands": 5, "precision": "float64", "format": "shc")"),
       "\"options\".\"bands\" is not a whole number from 1 to 4"},
      {Manifest(R"("bands": 4294967298, "precision": "float64", "format": "shc")"),
       "\"options\".\"bands\" is not a whole number from 1 to 4"},
      {Manifest(R"("bands": 2.0, "precision": "float64", "format": "shc")"),
       "\"options\".\"bands\" is not a whole number from 1 to 4"},
      {Manifest(R"("bands": 2, "precision": "half", "format": "shc")"),
       "\"options\".\"precision\" is not \"float64\" or \"float32\""},
      {Manifest(R"("bands": 2, "precision": "float32", "format": "exr")"),
       "\"options\".\"format\" is not \"shc\" or \"npy\""},
      {Manifest(R"("bands": 2, "precision": "float32", "format": "npy", "channels": 2)"),
       "\"options\".\"channels\" is not 1 or 3"},
      {Manifest(R"("bands": 2, "precision": "float32", "format": "npy", "channels": "3")"),
       "\"options\".\"channels\" is not 1 or 3"},
      {Manifest(R"("bands": 2, "precision": "float32", "format": "npy", "materials": 1)"),
       "\"options\".\"materials\" is not true or false"},
      {Manifest(R"("bands": 2, "precision": "float32", "format": "npy", "texels": {"uv": 2})"),
       "\"options\".\"texels\".\"uv\" is not 0, 1 or null"},
      {WithMeshes(R"({"name": "a", "mesh": "a.obj"})"), "\"meshes\" is not an array"},
      {WithMeshes(R"([{"name": "a", "mesh": "a.obj"}, 7])"), "\"meshes\"[1] is not an object"},
      {WithMeshes(R"([{"mesh": "a.obj"}])"), "\"meshes\"[0].\"name\" is not a string"},
      {WithMeshes(R"([{"name": "a", "mesh": null}])"), "\"meshes\"[0].\"mesh\" is not a string"},
      {WithMeshes(R"([{"name": "a", "mesh": "a.obj", "texels": "a.texels.exr"}])"),
       "\"meshes\"[0].\"texels\" is not an object or null"},
  };
  for (const Case& test : cases) {
    try {
      ParseManifest(test.text, "bake.json");
      // Reached only when nothing was thrown. The failure is non-fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << test.text << " was read";
    } catch (const InputError& error) {
      EXPECT_EQ(error.file(), "bake.json");
      // The whole reason is compared, so rewording a message in the reader means changing its row
      // here too.
      EXPECT_EQ(error.reason(), test.reason) << test.text;
    }
  }
}

TEST(ManifestReaderTest, AFileThatCannotBeReadSaysWhy) {
  const testing::ScratchDir dir;
  struct Case {
    std::string path;
    std::string reason;
  };
  // Three ways to fail: a folder, which has its own wording instead of a system error; a path that
  // cannot be opened; and, on Linux, a file that opens but whose first read fails with EIO, as
  // address 0 of the process is not mapped. SystemErrorText builds the expected endings because
  // the system's wording can vary.
  const Case cases[] = {
      {dir.root(), "cannot read the bake manifest: is a folder"},
      {dir.Path("missing.json"), "cannot read the bake manifest: " + SystemErrorText(ENOENT)},
      {"/proc/self/mem", "cannot read the bake manifest: " + SystemErrorText(EIO)},
  };
  for (const Case& test : cases) {
    try {
      ReadManifest(test.path);
      ADD_FAILURE() << test.path << " was read";
    } catch (const InputError& error) {
      EXPECT_EQ(error.file(), test.path);
      EXPECT_EQ(error.reason(), test.reason);
    }
  }
  const std::string written =
      dir.Write("bake.json", Manifest(R"("bands": 3, "precision": "float32", "format": "npy")"));
  // Shows that a readable file gets through to the parser. 3 differs from the default of 4 bands,
  // so an untouched default could not pass.
  EXPECT_EQ(ReadManifest(written).output.bands, 3);
}

}  // namespace
}  // namespace vellordin
