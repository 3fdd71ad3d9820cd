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

}  // namespace
}  // namespace vellordin
