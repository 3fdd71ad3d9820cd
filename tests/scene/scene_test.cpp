/*
 * Checks how a scene list, with a quoted mesh path and a quoted name on each line, turns into
 * meshes, distinct names, warnings and input files. Most tests write small OBJ files into a
 * scratch folder, build the list as a string and hand it to ParseScene; the LoadScene tests read
 * the list from disk as well. A mesh that is not found costs a warning and leaves an empty mesh in
 * its place, while a malformed line or bad mesh content throws an InputError.
 */
#include "scene/scene.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scene/input_error.h"
#include "scratch_dir.h"

namespace vellordin {
namespace {

// One quad, so each mesh loaded from it has 6 vertices; tests use that count to tell a loaded mesh
// from a missing one.
const char kQuad[] =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1 4/1/1\n";

class SceneTest : public ::testing::Test {
 protected:
  SceneTest() : a_(dir_.Write("a.obj", kQuad)), b_(dir_.Write("b.obj", kQuad)) {}

  // No s.txt exists on disk; the name serves only to label errors and warnings.
  std::unique_ptr<Scene> Parse(const std::string& text) { return ParseScene(text, "s.txt"); }
  std::string Line(const std::string& path, const std::string& name) {
    return "\"" + path + "\" \"" + name + "\"\n";
  }

  // Must stay declared before a_ and b_: members are initialized in declaration order, and both
  // paths come from files written into this folder.
  testing::ScratchDir dir_;
  std::string a_;
  std::string b_;
};

TEST_F(SceneTest, NamesAreDistinctInOrderOfFirstAppearance) {
  // Six lines give four names. Names are compared with case, so "b" and "B" differ, and an empty
  // name is a name like the others: the indices are b 0, a 1, b 0, B 2 and 3 twice for the empty
  // one.
  const auto scene = Parse(Line(a_, "b") + Line(b_, "a") + Line(a_, "b") + Line(a_, "B") +
                           Line(a_, "") + Line(b_, ""));
  EXPECT_EQ(scene->names, (std::vector<std::string>{"b", "a", "B", ""}));
  std::vector<std::uint32_t> indices;
  for (const auto& mesh : scene->meshes) indices.push_back(mesh->nameIndex);
  EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 0, 2, 3, 3}));
  EXPECT_TRUE(scene->warnings.empty());
}

TEST_F(SceneTest, TheSameObjOnTwoLinesGivesTwoMeshes) {
  const auto scene = Parse(Line(a_, "x") + Line(a_, "x"));
  ASSERT_EQ(scene->meshes.size(), 2u);
  // Each line owns its mesh and its vertex storage, even though both lines lead to the same
  // coefficient path.
  EXPECT_NE(scene->meshes[0].get(), scene->meshes[1].get());
  EXPECT_NE(scene->meshes[0]->vertices.data(), scene->meshes[1]->vertices.data());
  EXPECT_EQ(scene->meshes[0]->vertexCount(), 6u);
  EXPECT_EQ(scene->meshes[1]->vertexCount(), 6u);
  EXPECT_EQ(scene->meshes[0]->coefficientPath, dir_.Path("a.shc"));
  EXPECT_EQ(scene->meshes[1]->coefficientPath, dir_.Path("a.shc"));
}

TEST_F(SceneTest, IgnoresTextOutsideTheQuotesAndBlankLines) {
  // The first pair of quotes holds the path and the second the name. The third pair around "text"
  // is ignored, and the two fields may touch, as they do in the b_ line.
  const std::string text = "\n  \t\r\nmesh: \"" + a_ + "\"\t \t\"first\" trailing \"text\"\r\n" +
                           "\r\n\"" + b_ + "\"\"second\"\n   \n\n";
  const auto scene = Parse(text);
  ASSERT_EQ(scene->meshes.size(), 2u);
  EXPECT_EQ(scene->names, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(scene->meshes[1]->coefficientPath, dir_.Path("b.shc"));
}

TEST_F(SceneTest, AnEmptyFileGivesAnEmptyScene) {
  for (const char* text : {"", "\n", " \r\n\t\n"}) {
    const auto scene = Parse(text);
    EXPECT_TRUE(scene->meshes.empty());
    EXPECT_TRUE(scene->names.empty());
  }
}

TEST_F(SceneTest, AMissingObjKeepsItsPlaceAndGivesAWarning) {
  // The missing mesh stands between two good ones, so the test shows that later meshes keep the
  // index their line gives them and that the missing one still registers its name.
  const auto scene = Parse(Line(a_, "a") + Line("no/such/mesh.obj", "gone") + Line(b_, "b"));
  ASSERT_EQ(scene->meshes.size(), 3u);
  EXPECT_EQ(scene->names, (std::vector<std::string>{"a", "gone", "b"}));
  const Mesh& missing = *scene->meshes[1];
  EXPECT_EQ(missing.vertexCount(), 0u);
  EXPECT_TRUE(missing.vertices.empty());
  EXPECT_TRUE(missing.coefficientPath.empty());
  EXPECT_EQ(missing.nameIndex, 1u);
  EXPECT_EQ(scene->meshes[2]->vertexCount(), 6u);

  ASSERT_EQ(scene->warnings.size(), 1u);
  const std::string& warning = scene->warnings[0];
  EXPECT_TRUE(warning.starts_with("s.txt:2: mesh file not found: \"no/such/mesh.obj\"")) << warning;
  EXPECT_NE(warning.find("relative paths resolve against the working directory"),
            std::string::npos);
  EXPECT_NE(warning.find(std::filesystem::current_path().string()), std::string::npos);
}

TEST_F(SceneTest, RelativeMeshPathsResolveAgainstTheWorkingDirectory) {
  // The working directory belongs to the whole process, so it is put back before the checks. The
  // coefficient path stays relative, as the mesh path was.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.root());
  const auto scene = ParseScene(Line("a.obj", "a"), dir_.Path("scene.txt"));
  std::filesystem::current_path(previous);
  EXPECT_EQ(scene->meshes[0]->vertexCount(), 6u);
  EXPECT_EQ(scene->meshes[0]->coefficientPath, "a.shc");
}

// With a base folder the working directory plays no part: relative paths join the base,
// absolute ones stay, and a missing mesh's warning names the base.
TEST_F(SceneTest, RelativeMeshPathsResolveAgainstTheGivenBase) {
  // If the two folders were the same, a.obj would be found without the base and the test would
  // prove nothing.
  ASSERT_NE(std::filesystem::current_path(), std::filesystem::path(dir_.root()));
  const std::string base = dir_.root();
  // The three lines are a relative path that joins the base, an absolute one that is kept as
  // written, and a relative one without a file behind it.
  const std::string path =
      dir_.Write("based.txt", Line("a.obj", "a") + Line(b_, "b") + Line("missing.obj", "m"));
  const auto scene = LoadScene(path, FaceRule::kQuads, base);
  ASSERT_EQ(scene->meshes.size(), 3u);
  EXPECT_EQ(scene->meshes[0]->vertexCount(), 6u);
  EXPECT_EQ(scene->meshes[0]->coefficientPath, (std::filesystem::path(base) / "a.shc").string());
  EXPECT_EQ(scene->meshes[1]->vertexCount(), 6u);
  EXPECT_EQ(scene->meshes[1]->sourcePath, b_);
  EXPECT_EQ(scene->meshes[2]->vertexCount(), 0u);
  ASSERT_EQ(scene->warnings.size(), 1u);
  EXPECT_NE(
      scene->warnings[0].find("\"missing.obj\" (relative paths resolve against " + base + ")"),
      std::string::npos)
      << scene->warnings[0];
}

// A line longer than any fixed buffer must keep its whole path.
TEST_F(SceneTest, ReadsLongPathsWhole) {
  std::string folder = dir_.root();
  for (int i = 0; i < 5; ++i) {
    // Each folder name has 220 characters, below the usual limit of 255 for one name, so the
    // length has to come from nesting. create_directory makes one level at a time, hence the call
    // inside the loop. Five levels add 5 * 221 = 1105 characters to the root.
    folder += "/" + std::string(220, static_cast<char>('a' + i));
    std::filesystem::create_directory(folder);
  }
  const std::string path = folder + "/long.obj";
  // Guards the premise of the test: the path must be longer than a 1024-byte buffer.
  ASSERT_GT(path.size(), 1100u);
  std::filesystem::copy_file(a_, path);
  const auto scene = Parse(Line(path, std::string(1500, 'n')));
  ASSERT_EQ(scene->meshes.size(), 1u);
  EXPECT_EQ(scene->meshes[0]->vertexCount(), 6u);
  EXPECT_EQ(scene->meshes[0]->coefficientPath, folder + "/long.shc");
  EXPECT_EQ(scene->names[0].size(), 1500u);
}

struct SceneErrorCase {
  const char* name;
  std::string line;  // placed on line 3, after a good line and a blank one
  const char* reason;
};
void PrintTo(const SceneErrorCase& c, std::ostream* os) { *os << c.name; }

// SceneTest supplies the files and helpers, and WithParamInterface adds the parameter without
// bringing in a second Test base.
class SceneErrors : public SceneTest, public ::testing::WithParamInterface<SceneErrorCase> {};

TEST_P(SceneErrors, NameTheSceneFileAndLine) {
  const SceneErrorCase& c = GetParam();
  try {
    Parse(Line(a_, "good") + "\n" + c.line + "\n" + Line(b_, "after"));
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(e.file(), "s.txt");
    EXPECT_EQ(e.line(), 3u);
    EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
    EXPECT_TRUE(std::string(e.what()).starts_with("s.txt:3: ")) << e.what();
  }
}

// The path "shc" passes the length check with its three characters but is its own coefficient
// file. PathWithNul gives its length of 13 explicitly, because a string built from the bare
// literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, SceneErrors,
    ::testing::Values(
        SceneErrorCase{"NoQuotes", "a.obj name", "four double quotes), found 0 double quotes"},
        SceneErrorCase{"ThreeQuotes", "\"a.obj\" \"name", "found 3 double quotes"},
        SceneErrorCase{"EmptyPath", "\"\" \"name\"", "shorter than three characters"},
        SceneErrorCase{"TwoCharacterPath", "\"ab\" \"name\"", "mesh path \"ab\" is shorter"},
        SceneErrorCase{"PathEndingInShc", "\"mesh.shc\" \"name\"",
                       "its coefficient file would overwrite the mesh file"},
        SceneErrorCase{"PathShc", "\"shc\" \"name\"", "would overwrite"},
        SceneErrorCase{"PathWithNul", std::string("\"a\0b.obj\" \"n\"", 13), "NUL"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(SceneTest, BadObjContentNamesTheObjFileAndLine) {
  const std::string bad = dir_.Write("bad.obj", "v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 1/1/1\n");
  try {
    Parse(Line(a_, "a") + Line(bad, "bad"));
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(e.file(), bad);
    EXPECT_EQ(e.line(), 4u);
    EXPECT_NE(e.reason().find("mesh listed on line 2 of s.txt"), std::string::npos) << e.reason();
  }
}

TEST(LoadScene, ReadsTheFileAndReportsOneThatCannotBeOpened) {
  testing::ScratchDir dir;
  const std::string mesh = dir.Write("m.obj", kQuad);
  const std::string path = dir.Write("scene.txt", "\"" + mesh + "\" \"m\"\n");
  EXPECT_EQ(LoadScene(path)->meshes.size(), 1u);

  const std::string missing = dir.Path("missing.txt");
  try {
    LoadScene(missing);
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(e.file(), missing);
    EXPECT_NE(e.reason().find("No such file or directory"), std::string::npos) << e.reason();
  }
}

// What a bake depends on: the scene file and each mesh file read, once each, in the order read;
// a file that was not found was not read.
TEST(LoadScene, ListsEveryFileItReadOnce) {
  testing::ScratchDir dir;
  const std::string a = dir.Write("a.obj", kQuad);
  const std::string b = dir.Write("b.obj", kQuad);
  const std::string path = dir.Write(
      "scene.txt", "\"" + b + "\" \"b\"\n\"" + dir.Path("gone.obj") + "\" \"g\"\n\"" + a +
                       "\" \"a\"\n\"" + b + "\" \"b2\"\n");
  EXPECT_EQ(LoadScene(path)->inputFiles, (std::vector<std::string>{path, b, a}));
}

}  // namespace
}  // namespace vellordin
