// What the readers say about input they can read but that gives less than it seems to: face
// lines that make no triangle, meshes without a single triangle, and text in an encoding the
// readers do not take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/input_error.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "scratch_dir.h"

namespace vellordin {
namespace {

const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// Under --faces any a face line of fewer than three corners makes no group, as n - 2 = 0 says,
// and the file gets one warning with the count and the first such line.
TEST(ShortFaces, MakeNoGroupAndOneWarningPerFile) {
  const Mesh mesh = ParseMesh(kTriangle + "f 1 2\nf 2 3 1\nf 3\nf # just a comment\nf 1 2\n",
                              "dir/edges.obj", FaceRule::kAny);
  EXPECT_EQ(mesh.vertexCount(), 12u);
  ASSERT_EQ(mesh.warnings.size(), 1u);
  EXPECT_EQ(mesh.warnings[0],
            "dir/edges.obj:5: 4 face lines have fewer than three corners and make no triangle; "
            "they are skipped");
}

TEST(ShortFaces, AreStillCheckedForBadNumbersAndKeepTheDefaultRulesError) {
  EXPECT_THROW(ParseMesh(kTriangle + "f 1 9\n", "m.obj", FaceRule::kAny), InputError);
  EXPECT_THROW(ParseMesh(kTriangle + "f 1 2x\n", "m.obj", FaceRule::kAny), InputError);
  try {
    ParseMesh("v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 1/1/1\n", "m.obj");
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(e.line(), 4u);
    EXPECT_NE(e.reason().find("only 2 corners"), std::string::npos) << e.reason();
  }
}

struct EmptyCase {
  const char* name;
  std::string text;
  FaceRule faces;
  const char* why;  // the part of the warning that says why
};
void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }

class EmptyMeshes : public ::testing::TestWithParam<EmptyCase> {};

// A file that gives no triangle bakes nothing: the reader says so, and why when it can tell.
TEST_P(EmptyMeshes, WarnNamingTheFileAndWhy) {
  const EmptyCase& c = GetParam();
  const Mesh mesh = ParseMesh(c.text, "dir/m.obj", c.faces);
  EXPECT_EQ(mesh.vertexCount(), 0u);
  ASSERT_FALSE(mesh.warnings.empty());
  const std::string& last = mesh.warnings.back();
  EXPECT_TRUE(last.starts_with("dir/m.obj: makes no triangle")) << last;
  EXPECT_NE(last.find(c.why), std::string::npos) << last;
}

// UTF-16 without a byte order mark: every character of "v 1 2 3" is followed by a NUL byte.
std::string Utf16(const std::string& ascii) {
  std::string wide;
  for (const char c : ascii) wide.append({c, '\0'});
  return wide;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyMeshes,
    ::testing::Values(
        EmptyCase{"Nothing", "", FaceRule::kQuads, "it has no face lines"},
        EmptyCase{"OnlyComments", "# nothing\n\n", FaceRule::kQuads, "it has no face lines"},
        EmptyCase{"PointCloud", "v 0 0 0\nv 1 0 0\nv 0 1 0\n", FaceRule::kAny,
                  "it has no face lines, only 3 position lines (a point cloud?)"},
        EmptyCase{"OnlyShortFaces", "v 0 0 0\nv 1 0 0\nf 1 2\n", FaceRule::kAny,
                  "every face line has fewer than three corners"},
        EmptyCase{"Utf16WithoutAMark", Utf16("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"),
                  FaceRule::kAny, "it holds NUL bytes: UTF-16 or UTF-32 text?"}),
    [](const auto& c) { return std::string(c.param.name); });

// Byte order marks of the encodings the readers do not take are errors that name them.
TEST(ByteOrderMarks, OfUtf16AndUtf32AreErrorsInMeshAndSceneFiles) {
  const struct {
    std::string mark;
    const char* name;
  } marks[] = {{std::string("\xFF\xFE", 2), "UTF-16 (little-endian)"},
               {std::string("\xFE\xFF", 2), "UTF-16 (big-endian)"},
               {std::string("\xFF\xFE\0\0", 4), "UTF-32 (little-endian)"},
               {std::string("\0\0\xFE\xFF", 4), "UTF-32 (big-endian)"}};
  testing::ScratchDir dir;
  for (const auto& m : marks) {
    SCOPED_TRACE(m.name);
    const std::string expected = std::string("starts with the byte order mark of ") + m.name;
    try {
      ParseMesh(m.mark + Utf16(kTriangle), "m.obj", FaceRule::kAny);
      FAIL() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(e.file(), "m.obj");
      EXPECT_EQ(e.line(), 0u);
      EXPECT_NE(e.reason().find(expected), std::string::npos) << e.reason();
    }
    const std::string scene = dir.Write("s.scene", m.mark + Utf16("\"m.obj\" \"m\"\n"));
    try {
      LoadScene(scene);
      FAIL() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(e.file(), scene);
      EXPECT_NE(e.reason().find(expected), std::string::npos) << e.reason();
    }
  }
  // UTF-8's own mark is read past, as before.
  EXPECT_EQ(ParseMesh("\xEF\xBB\xBF" + kTriangle, "m.obj", FaceRule::kAny).vertexCount(), 6u);
}

// The reader's warnings reach the scene's, where every front end shows them; a mesh file that
// was read and gives no triangle is named there too.
TEST(SceneWarnings, CarryEachMeshFilesWarnings) {
  testing::ScratchDir dir;
  const std::string edges = dir.Write("edges.obj", kTriangle + "f 1 2\n");
  const std::string cloud = dir.Write("cloud.obj", "v 0 0 0\n");
  const std::string scene = dir.Write(
      "s.scene", Joined({"\"" + edges + "\" \"e\"", "\"" + cloud + "\" \"c\""}));
  const auto loaded = LoadScene(scene, FaceRule::kAny);
  ASSERT_EQ(loaded->warnings.size(), 2u);
  EXPECT_TRUE(loaded->warnings[0].starts_with(edges + ":5: 1 face line has fewer than three"))
      << loaded->warnings[0];
  EXPECT_TRUE(loaded->warnings[1].starts_with(cloud + ": makes no triangle")) << loaded->warnings[1];
  for (const auto& mesh : loaded->meshes) EXPECT_TRUE(mesh->warnings.empty());
}

}  // namespace
}  // namespace vellordin
