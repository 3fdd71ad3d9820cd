// Paths that do not name a regular file. Reading them could block (a FIFO waits for a
// writer), never end (/dev/zero) or make no sense (a folder). A mesh path of that kind is
// treated like a mesh file that cannot be opened: the mesh keeps its place without vertices
// and the scene gets a warning that says why. A scene path of that kind is an error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "scene/input_error.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "scratch_dir.h"

namespace vellordin {
namespace {

struct SpecialPath {
  const char* label;
  std::string (*make)(const testing::ScratchDir& dir);  // creates it, returns its path
  const char* meshWhy;                                  // LoadMesh's reason
  const char* sceneReason;                              // LoadScene's error reason
};

std::ostream& operator<<(std::ostream& out, const SpecialPath& p) { return out << p.label; }

const SpecialPath kSpecialPaths[] = {
    {"Missing", [](const testing::ScratchDir& d) { return d.Path("missing.obj"); },
     "mesh file not found", "cannot open the scene file: No such file or directory"},
    {"UnderAFile",
     [](const testing::ScratchDir& d) {
       d.Write("plain.obj", "");
       return d.Path("plain.obj/inner.obj");
     },
     "mesh file not found", "cannot open the scene file: Not a directory"},
    {"Folder",
     [](const testing::ScratchDir& d) {
       std::filesystem::create_directory(d.Path("folder.obj"));
       return d.Path("folder.obj");
     },
     "mesh path is a folder", "cannot open the scene file: is a folder"},
    {"Fifo",
     [](const testing::ScratchDir& d) {
       const std::string path = d.Path("fifo.obj");
       if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
       return path;
     },
     "mesh path is not a regular file (a device, FIFO or socket)",
     "cannot open the scene file: is not a regular file (a device, FIFO or socket)"},
    {"EndlessDevice", [](const testing::ScratchDir&) { return std::string("/dev/zero"); },
     "mesh path is not a regular file (a device, FIFO or socket)",
     "cannot open the scene file: is not a regular file (a device, FIFO or socket)"},
    {"LinkToADevice",
     [](const testing::ScratchDir& d) {
       std::filesystem::create_symlink("/dev/zero", d.Path("link.obj"));
       return d.Path("link.obj");
     },
     "mesh path is not a regular file (a device, FIFO or socket)",
     "cannot open the scene file: is not a regular file (a device, FIFO or socket)"},
};

class SpecialFiles : public ::testing::TestWithParam<SpecialPath> {
 protected:
  testing::ScratchDir dir_;
};

TEST_P(SpecialFiles, AreMeshFilesThatCannotBeOpened) {
  const std::string path = GetParam().make(dir_);
  bool opened = true;
  std::string why;
  const Mesh mesh = LoadMesh(path, &opened, &why);
  EXPECT_FALSE(opened);
  EXPECT_EQ(why, GetParam().meshWhy);
  EXPECT_TRUE(mesh.vertices.empty());
  EXPECT_TRUE(mesh.coefficientPath.empty());
}

TEST_P(SpecialFiles, KeepTheirPlaceInASceneWithAWarningSayingWhy) {
  const std::string path = GetParam().make(dir_);
  const std::string quad = dir_.Write(
      "quad.obj", "v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1 1/1/1\n");
  const auto scene = ParseScene("\"" + path + "\" \"odd\"\n\"" + quad + "\" \"quad\"\n", "s.txt");
  ASSERT_EQ(scene->meshes.size(), 2u);
  EXPECT_TRUE(scene->meshes[0]->vertices.empty());
  EXPECT_EQ(scene->meshes[1]->vertexCount(), 6u);
  ASSERT_EQ(scene->warnings.size(), 1u);
  EXPECT_TRUE(scene->warnings[0].starts_with("s.txt:1: " + std::string(GetParam().meshWhy) +
                                             ": \"" + path + "\""))
      << scene->warnings[0];
}

TEST_P(SpecialFiles, AreSceneFilesThatCannotBeOpened) {
  const std::string path = GetParam().make(dir_);
  try {
    LoadScene(path);
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(e.file(), path);
    EXPECT_EQ(e.line(), 0u);
    EXPECT_EQ(e.reason(), GetParam().sceneReason);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, SpecialFiles, ::testing::ValuesIn(kSpecialPaths),
                         [](const auto& param) { return std::string(param.param.label); });

// The scene reader takes its meshes from the loader it is given, so that callers (and the
// fuzzer) can supply meshes without files.
TEST(ParseScene, TakesMeshesFromTheGivenLoader) {
  std::vector<std::string> asked;
  const MeshLoader fromMemory = [&](const std::string& path, bool* opened, std::string* why) {
    asked.push_back(path);
    *opened = path != "gone.obj";
    if (!*opened) {
      *why = "mesh file not found";
      return Mesh{};
    }
    return ParseMesh("v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1 1/1/1\n", path);
  };
  const auto scene =
      ParseScene("\"a.obj\" \"a\"\n\"gone.obj\" \"b\"\n\"a.obj\" \"a\"\n", "s.txt", fromMemory);
  EXPECT_EQ(asked, (std::vector<std::string>{"a.obj", "gone.obj", "a.obj"}));
  ASSERT_EQ(scene->meshes.size(), 3u);
  EXPECT_EQ(scene->meshes[2]->vertexCount(), 6u);
  EXPECT_EQ(scene->meshes[2]->coefficientPath, "a.shc");
  ASSERT_EQ(scene->warnings.size(), 1u);
  EXPECT_TRUE(scene->warnings[0].starts_with("s.txt:2: mesh file not found: \"gone.obj\""));
}

}  // namespace
}  // namespace vellordin
