// When two paths are one file, for the check that no output lands on an input or on another
// output.
#include "scene/file_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scratch_dir.h"

namespace vellordin {
namespace {

TEST(FileIdentity, TwoSpellingsLinksAndHardLinksAreOneFile) {
  testing::ScratchDir dir;
  const std::string file = dir.Write("a.bin", "x");
  std::filesystem::create_directory(dir.Path("sub"));
  std::filesystem::create_symlink("a.bin", dir.Path("link.bin"));
  std::filesystem::create_hard_link(file, dir.Path("hard.bin"));
  for (const std::string& other :
       {dir.Path("sub/../a.bin"), dir.Path("./a.bin"), dir.Path("link.bin"), dir.Path("hard.bin")}) {
    EXPECT_TRUE(SameFile(file, other)) << other;
  }
  // Files that do not exist yet are one file when their paths resolve alike.
  EXPECT_TRUE(SameFile(dir.Path("new.bin"), dir.Path("sub/../new.bin")));
  EXPECT_FALSE(SameFile(dir.Path("new.bin"), file));
  EXPECT_FALSE(SameFile(dir.Path("new.bin"), dir.Path("sub/new.bin")));
}

TEST(FileIdentity, OutputsMayNotLandOnInputsNorOnEachOther) {
  testing::ScratchDir dir;
  const std::string scene = dir.Write("s.scene", "");
  const std::string mesh = dir.Write("m.obj", "");
  const std::vector<RoledFile> inputs = {{"the scene file", scene}, {"the mesh file", mesh}};
  EXPECT_EQ(OutputOverInput(inputs, {{"glTF file", dir.Path("sub/../m.obj")}}),
            "glTF file " + dir.Path("sub/../m.obj") + " would overwrite the mesh file " + mesh);
  EXPECT_EQ(OutputOverInput(inputs, {{"glTF file", dir.Path("x")}, {"bake manifest", dir.Path("x")}}),
            "the glTF file and the bake manifest are both " + dir.Path("x"));
  // A mesh file listed twice gives one coefficient file twice.
  EXPECT_EQ(OutputOverInput(inputs, {{kCoefficientFileRole, dir.Path("m.shc")},
                                     {kCoefficientFileRole, dir.Path("m.shc")}}),
            std::nullopt);
  EXPECT_NE(OutputOverInput(inputs, {{kCoefficientFileRole, dir.Path("m.shc")},
                                     {"bake manifest", dir.Path("m.shc")}}),
            std::nullopt);
}

// A scene is as it was read while every file it read, and every file it looked for and did not
// find, is as it was: one that appears since makes it another scene.
TEST(FileIdentity, SceneStampsChangeWhenAMissingMeshAppears) {
  testing::ScratchDir dir;
  const char kQuad[] =
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1 4/1/1\n";
  dir.Write("a.obj", kQuad);
  // Built step by step: GCC 12 warns falsely (-Wrestrict) on a chain of + here.
  std::string lines = "\"a.obj\" \"a\"\n";
  lines += "\"b.obj\" \"b\"\n";
  const std::string scenePath = dir.Write("s.scene", lines);
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir.root());
  const std::unique_ptr<Scene> scene = LoadScene(scenePath);
  EXPECT_EQ(scene->missingFiles, std::vector<std::string>{"b.obj"});
  const std::vector<FileStamp> stamps = SceneInputStamps(*scene);
  const bool same = SceneInputStamps(*scene) == stamps;
  dir.Write("b.obj", kQuad);
  const bool appeared = SceneInputStamps(*scene) != stamps;
  std::filesystem::current_path(old);
  EXPECT_TRUE(same);
  EXPECT_TRUE(appeared);
}

}  // namespace
}  // namespace vellordin
