// The OBJ reader under FaceRule::kAny: triangles and polygons, relative numbers, corners without
// a texture coordinate or a normal, and the record groups they become.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scene/input_error.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "scratch_dir.h"

namespace vellordin {
namespace {

// Seven positions on the parabola y = x^2 (a convex polygon in this order, facing +z) whose x is
// their number; texture coordinate i is (i / 10, 1); normal 1 faces +z, normal 2 +x.
const std::string kSeven =
    "v 1 1 0\nv 2 4 0\nv 3 9 0\nv 4 16 0\nv 5 25 0\nv 6 36 0\nv 7 49 0\n"
    "vt 0.1 1\nvt 0.2 1\nvt 0.3 1\nvt 0.4 1\nvt 0.5 1\nvt 0.6 1\nvt 0.7 1\n"
    "vn 0 0 1\nvn 1 0 0\n";

// "f 1/1/1 2/2/1 ...": each corner with its own texture coordinate.
std::string Face(std::initializer_list<int> corners) {
  std::string line = "f";
  for (int c : corners) {
    const std::string number = std::to_string(c);
    line.append(" ").append(number).append("/").append(number).append("/1");
  }
  return line + "\n";
}

std::vector<double> PositionNumbers(const Mesh& mesh) {
  std::vector<double> xs;
  for (const Vertex& v : mesh.vertices) xs.push_back(v.position.x);
  return xs;
}

bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool SameBits(const Vec3& a, const Vec3& b) {
  return SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.z, b.z);
}

// Every record bit for bit: position, texture coordinate, normal and (zero) coefficients.
::testing::AssertionResult SameRecords(const Mesh& actual, const Mesh& expected) {
  if (actual.vertices.size() != expected.vertices.size()) {
    return ::testing::AssertionFailure()
           << actual.vertices.size() << " records, expected " << expected.vertices.size();
  }
  for (std::size_t i = 0; i < actual.vertices.size(); ++i) {
    const Vertex& a = actual.vertices[i];
    const Vertex& e = expected.vertices[i];
    bool same = SameBits(a.position, e.position) && SameBits(a.normal, e.normal) &&
                SameBits(a.texCoord[0], e.texCoord[0]) && SameBits(a.texCoord[1], e.texCoord[1]);
    for (int k = 0; k < kCoefficientCount; ++k) same = same && a.coefficients[k] == 0.0;
    if (!same) return ::testing::AssertionFailure() << "record " << i << " differs";
  }
  return ::testing::AssertionSuccess();
}

struct LayoutCase {
  const char* name;
  std::string anyFaces;   // face lines read with kAny
  std::string quadFaces;  // the same records as quads, read with the default rule
  std::vector<double> positions;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class AnyFaceLayout : public ::testing::TestWithParam<LayoutCase> {};

// A face line of three or four corners is one group of six records, the quad a b c c or a b c d;
// one of n > 4 corners is its fan from corner 1, n - 2 groups, the k-th the quad 1 k+1 k+2 k+2.
TEST_P(AnyFaceLayout, GivesTheGroupsOfItsQuadForm) {
  const LayoutCase& c = GetParam();
  const Mesh any = ParseMesh(kSeven + c.anyFaces, "any.obj", FaceRule::kAny);
  EXPECT_EQ(PositionNumbers(any), c.positions);
  EXPECT_TRUE(SameRecords(any, ParseMesh(kSeven + c.quadFaces, "quads.obj")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnyFaceLayout,
    ::testing::Values(
        LayoutCase{"Quad", Face({1, 2, 3, 4}), Face({1, 2, 3, 4}), {1, 2, 3, 1, 3, 4}},
        LayoutCase{"Triangle", Face({1, 2, 3}), Face({1, 2, 3, 3}), {1, 2, 3, 1, 3, 3}},
        LayoutCase{"Pentagon",
                   Face({1, 2, 3, 4, 5}),
                   Face({1, 2, 3, 3}) + Face({1, 3, 4, 4}) + Face({1, 4, 5, 5}),
                   {1, 2, 3, 1, 3, 3, 1, 3, 4, 1, 4, 4, 1, 4, 5, 1, 5, 5}},
        LayoutCase{
            "Hexagon",
            Face({1, 2, 3, 4, 5, 6}),
            Face({1, 2, 3, 3}) + Face({1, 3, 4, 4}) + Face({1, 4, 5, 5}) + Face({1, 5, 6, 6}),
            {1, 2, 3, 1, 3, 3, 1, 3, 4, 1, 4, 4, 1, 4, 5, 1, 5, 5, 1, 5, 6, 1, 6, 6}},
        LayoutCase{"GroupsInFaceLineOrder",
                   Face({2, 3, 4}) + Face({1, 2, 3, 4, 5}) + Face({4, 3, 2, 1}),
                   Face({2, 3, 4, 4}) + Face({1, 2, 3, 3}) + Face({1, 3, 4, 4}) +
                       Face({1, 4, 5, 5}) + Face({4, 3, 2, 1}),
                   {2, 3, 4, 2, 4, 4, 1, 2, 3, 1, 3, 3, 1, 3, 4,
                    1, 4, 4, 1, 4, 5, 1, 5, 5, 4, 3, 2, 4, 2, 1}},
        LayoutCase{"CommentEndsTheCorners",
                   "f 1/1/1 2/2/1 3/3/1 # 4/4/1\nf 4/4/1 5/5/1 6/6/1#7/7/1\n",
                   Face({1, 2, 3, 3}) + Face({4, 5, 6, 6}),
                   {1, 2, 3, 1, 3, 3, 4, 5, 6, 4, 6, 6}},
        LayoutCase{"WhiteSpaceSignsAndLeadingZeros",
                   "f\t+1/+1/1  02/2/01\t3/3/1 \r\n",
                   Face({1, 2, 3, 3}),
                   {1, 2, 3, 1, 3, 3}}),
    [](const auto& c) { return std::string(c.param.name); });

// A quad file the default rule reads gives the same records under kAny.
TEST(AnyFaces, ReadsQuadFilesAsTheDefaultRuleDoes) {
  const std::string text = "f 4/4/2 3/3/1 2/2/1 1/1/1\n" + kSeven + Face({1, 2, 3, 4}) +
                           "g group\n# f 1 2\nf 5/5/1 6/6/2 7/7/1 1/1/1\n";
  EXPECT_TRUE(SameRecords(ParseMesh(text, "any.obj", FaceRule::kAny), ParseMesh(text, "q.obj")));
}

// -1 is the last line of its kind before the face line, wherever the file goes on.
TEST(AnyFaces, RelativeNumbersEqualTheirAbsoluteForms) {
  struct Case {
    const char* name;
    std::string relative;
    std::string absolute;
  };
  const Case cases[] = {
      {"AfterAllElements", kSeven + "f -7/-7/-2 -6/-6/-2 -5/-5/-2 -4/-4/-1\n",
       kSeven + "f 1/1/1 2/2/1 3/3/1 4/4/2\n"},
      {"InterleavedWithElements",
       "v 1 0 0\nv 2 0 0\nv 3 0 0\nvt 0 0\nvn 0 0 1\nf -3/-1/-1 -2/-1/-1 -1/-1/-1\n"
       "v 4 0 0\nvt 0.5 0\nv 5 0 0\nf -1/-1/1 -3/-2/1 -2/-1/1 -5/1/-1\n",
       "v 1 0 0\nv 2 0 0\nv 3 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n"
       "v 4 0 0\nvt 0.5 0\nv 5 0 0\nf 5/2/1 3/1/1 4/2/1 1/1/1\n"},
      {"BesideForwardNumbers",
       "v 1 0 0\nf -1/1/1 2/1/1 3/1/1\nv 2 0 0\nv 3 0 0\nvt 0 0\nvn 0 0 1\n",
       "v 1 0 0\nf 1/1/1 2/1/1 3/1/1\nv 2 0 0\nv 3 0 0\nvt 0 0\nvn 0 0 1\n"},
      {"PositionsOnly", kSeven + "f -3 -2 -1\nf -7 -6//-1 -5/-2\n",
       kSeven + "f 5 6 7\nf 1 2//2 3/6\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(SameRecords(ParseMesh(c.relative, "r.obj", FaceRule::kAny),
                            ParseMesh(c.absolute, "a.obj", FaceRule::kAny)));
  }
}

// A corner without a texture coordinate gets (0, 0); one without a normal gets its face's.
TEST(AnyFaces, CornersWithoutTexCoordOrNormal) {
  const Mesh mesh = ParseMesh("v 0 0 0\nv 1 0 0\nv 0 1 1\nvt 0.5 0.25\nvn 0 0 2\nf 1 2/1 3//1\n",
                              "m.obj", FaceRule::kAny);
  ASSERT_EQ(mesh.vertices.size(), 6u);
  const double h = 1.0 / std::sqrt(2.0);
  const Vec3 faceNormal{0.0, -h, h};  // (b - a) x (c - a), unit length
  const Vec3 given{0.0, 0.0, 1.0};
  const Vec3 normals[6] = {faceNormal, faceNormal, given, faceNormal, given, given};
  const double us[6] = {0.0, 0.5, 0.0, 0.0, 0.0, 0.0};
  const double vs[6] = {0.0, 0.25, 0.0, 0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < 6; ++i) {
    const Vertex& v = mesh.vertices[i];
    EXPECT_NEAR(v.normal.x, normals[i].x, 1e-15) << i;
    EXPECT_NEAR(v.normal.y, normals[i].y, 1e-15) << i;
    EXPECT_NEAR(v.normal.z, normals[i].z, 1e-15) << i;
    EXPECT_EQ(v.texCoord[0], us[i]) << i;
    EXPECT_EQ(v.texCoord[1], vs[i]) << i;
  }
}

// The face normal is the polygon's (Newell's), the same for every record of the face, not each
// fan triangle's own; faces at the ends of the double range keep their direction; a face without
// a direction gets +z, never NaN.
TEST(AnyFaces, FaceNormalOfPolygonsAndDegenerateFaces) {
  struct Case {
    const char* name;
    std::string positions;  // three or four positions, used in order by one face
    Vec3 normal;
  };
  const double r2 = 1.0 / std::sqrt(2.0);
  const double r6 = 1.0 / std::sqrt(6.0);
  const Case cases[] = {
      {"NonPlanarQuad", "v 0 0 0\nv 1 0 0\nv 1 1 1\nv 0 1 0\n", {-r6, -r6, 2 * r6}},
      {"ClockwiseTriangle", "v 0 0 0\nv 0 1 0\nv 1 0 0\n", {0, 0, -1}},
      {"TinyTriangle", "v 0 0 0\nv 1e-160 0 0\nv 0 1e-160 1e-160\n", {0, -r2, r2}},
      {"HugeTriangle", "v 0 0 0\nv 1e150 0 0\nv 0 1e150 1e150\n", {0, -r2, r2}},
      {"FarFromTheOrigin", "v 1e9 1e9 5\nv 1000000001 1e9 5\nv 1e9 1000000001 5\n", {0, 0, 1}},
      {"Collinear", "v 0 0 0\nv 1 1 1\nv 2 2 2\n", {0, 0, 1}},
      {"RepeatedCorner", "v 0 0 0\nv 1 0 0\nv 1 0 0\n", {0, 0, 1}},
      {"OverflowingCrossProduct", "v 0 0 0\nv 1e300 0 0\nv 0 1e300 0\n", {0, 0, 1}},
      {"InfinitePosition", "v 0 0 0\nv inf 0 0\nv 0 1 0\n", {0, 0, 1}},
      {"NaNPosition", "v 0 0 0\nv nan 0 0\nv 0 1 0\n", {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool quad = std::count(c.positions.begin(), c.positions.end(), '\n') == 4;
    const Mesh mesh =
        ParseMesh(c.positions + (quad ? "f 1 2 3 4\n" : "f 1 2 3\n"), "m.obj", FaceRule::kAny);
    ASSERT_EQ(mesh.vertices.size(), 6u);
    for (const Vertex& v : mesh.vertices) {
      EXPECT_TRUE(SameBits(v.normal, mesh.vertices[0].normal));
      EXPECT_NEAR(v.normal.x, c.normal.x, 1e-15);
      EXPECT_NEAR(v.normal.y, c.normal.y, 1e-15);
      EXPECT_NEAR(v.normal.z, c.normal.z, 1e-15);
    }
  }
}

struct AnyErrorCase {
  const char* name;
  std::string text;
  std::size_t line;
  const char* reason;  // a part of the reason
};
void PrintTo(const AnyErrorCase& c, std::ostream* os) { *os << c.name; }

class AnyFaceErrors : public ::testing::TestWithParam<AnyErrorCase> {};

TEST_P(AnyFaceErrors, NameTheFileTheLineAndTheProblem) {
  const AnyErrorCase& c = GetParam();
  try {
    ParseMesh(c.text, "dir/bad.obj", FaceRule::kAny);
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(e.file(), "dir/bad.obj");
    EXPECT_EQ(e.line(), c.line);
    EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
  }
}

// kSeven takes lines 1 to 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnyFaceErrors,
    ::testing::Values(
        AnyErrorCase{"SlashWithoutNumber", kSeven + "f 1 2/ 3\n", 17,
                     "face corner 2 is not of the form p, p/t, p//n or p/t/n"},
        AnyErrorCase{"FourNumbers", kSeven + "f 1 2 3/3/1/1\n", 17, "face corner 3 is not"},
        AnyErrorCase{"SpaceInsideACorner", kSeven + "f 1/ 1/1 2 3\n", 17, "face corner 1 is not"},
        AnyErrorCase{"TextAfterACorner", kSeven + "f 1 2 3x\n", 17, "face corner 3 is not"},
        AnyErrorCase{"NotANumber", kSeven + "f 1 2 3 four\n", 17, "face corner 4 is not"},
        AnyErrorCase{"GluedCorners", kSeven + "f 1 2-3 4\n", 17, "face corner 2 is not"},
        AnyErrorCase{"Zero", kSeven + "f 1 2/0 3\n", 17,
                     "face corner 2 has texture coordinate number 0; numbers start at 1"},
        AnyErrorCase{"MinusZero", kSeven + "f 1 2 -0\n", 17,
                     "face corner 3 has the relative position number -0; relative numbers start "
                     "at -1"},
        AnyErrorCase{"PositiveBeyondCount", kSeven + "f 1 2 3//3\n", 17,
                     "face corner 3 refers to normal 3, but the file has 2 normal lines"},
        // The positions after the face line do not count for it.
        AnyErrorCase{"RelativeBeforeTheFirstLine", "v 0 0 0\nv 1 0 0\nf -1 -2 -3\nv 2 0 0\n", 3,
                     "face corner 3 has the relative position number -3, but 2 position lines "
                     "come before this line"},
        AnyErrorCase{"RelativeBeyond32Bits", kSeven + "f 1 2/-99999999999 3\n", 17,
                     "relative texture coordinate number -99999999999, but 7 "
                     "texture-coordinate lines come before"},
        AnyErrorCase{"RelativeToAnIncompleteNormal", "v 0 0 0\nvn 0 1\nf 1//-1 1 1\n", 3,
                     "face corner 1 refers to normal 1 on line 2, which does not hold three"},
        AnyErrorCase{"RelativeToAVpLine", "v 0 0 0\nvp 1 2\nf 1 -1 1\n", 3,
                     "face corner 2 refers to position 2 on line 2, which does not hold three "
                     "numbers (a line beginning vp"},
        AnyErrorCase{"ForwardToAnIncompleteTexCoord", "f 1 1/1 1\nv 0 0 0\nvt\n", 1,
                     "refers to texture coordinate 1 on line 3, which does not hold a number"},
        AnyErrorCase{"FirstBadLineAfterGoodOnes",
                     kSeven + Face({1, 2, 3}) + "f 1 2 3 4 5 6\nf 1 2 x\nf 1 2 3\n", 19,
                     "face corner 3 is not"}),
    [](const auto& c) { return std::string(c.param.name); });

// The default rule is not touched by the new one: triangles, missing numbers and relative
// numbers stay errors with their line.
TEST(AnyFaces, TheDefaultRuleStillRejectsWhatOnlyTheAnyRuleReads) {
  const char* faces[] = {"f 1/1/1 2/2/1 3/3/1\n", "f 1//1 2//1 3//1 4//1\n", "f 1 2 3 4\n",
                         "f -1/1/1 1/1/1 2/1/1 3/1/1\n"};
  for (const char* face : faces) {
    SCOPED_TRACE(face);
    EXPECT_EQ(ParseMesh(kSeven + face, "m.obj", FaceRule::kAny).vertices.size(), 6u);
    try {
      ParseMesh(kSeven + face, "m.obj");
      FAIL() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(e.line(), 17u);
    }
  }
}

// Random meshes of polygons written with relative and absolute numbers, corners with and without
// a texture coordinate, element lines between the faces; each must give the records of the same
// faces written out as quads with every number, read by the default rule.
TEST(AnyFaces, RandomPolygonMeshesGiveTheRecordsOfTheirQuadForm) {
  std::mt19937 random(20240611);
  auto below = [&](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::string any;
    // The quad form starts with a texture coordinate for the corners without one, so its
    // texture-coordinate numbers are one more than the other text's.
    std::string quads = "vt 0 0\n";
    int positions = 0;
    int texCoords = 0;
    int normals = 0;
    auto addElements = [&] {
      for (int i = 3 + below(6); i > 0; --i) {
        std::ostringstream line;
        switch (below(3)) {
          case 0:
            line << "v " << below(100) << ' ' << below(100) << ' ' << below(100) << '\n';
            ++positions;
            break;
          case 1:
            line << "vt 0." << below(100) << " 0." << below(100) << '\n';
            ++texCoords;
            break;
          default:
            line << "vn " << below(9) + 1 << " 1 -" << below(9) << '\n';
            ++normals;
            break;
        }
        any += line.str();
        quads += line.str();
      }
    };
    struct Corner {
      int p, t, n;  // 1-based; t = 0: none
    };
    // An absolute or a relative number for the element `value` of the `count` so far.
    auto number = [&](int value, int count) {
      return std::to_string(below(2) != 0 ? value : value - count - 1);
    };
    for (int face = 0; face < 12; ++face) {
      while (positions == 0 || normals == 0) addElements();
      std::vector<Corner> corners;
      std::string line = "f";
      for (int i = 3 + below(7); i > 0; --i) {
        const Corner c{1 + below(positions),
                       texCoords != 0 && below(3) != 0 ? 1 + below(texCoords) : 0,
                       1 + below(normals)};
        corners.push_back(c);
        line.append(" ").append(number(c.p, positions)).append("/");
        if (c.t != 0) line.append(number(c.t, texCoords));
        line.append("/").append(number(c.n, normals));
      }
      any += line + (below(4) == 0 ? " # comment\n" : "\n");
      const std::size_t n = corners.size();
      for (std::size_t g = 0; g < (n <= 4 ? 1 : n - 2); ++g) {
        const std::size_t quad[4] = {0, g + 1, g + 2, n <= 4 ? n - 1 : g + 2};
        quads += "f";
        for (std::size_t k : quad) {
          quads.append(" ").append(std::to_string(corners[k].p)).append("/");
          quads.append(std::to_string(corners[k].t + 1)).append("/");
          quads.append(std::to_string(corners[k].n));
        }
        quads += "\n";
      }
      if (below(2) != 0) addElements();
    }
    EXPECT_TRUE(
        SameRecords(ParseMesh(any, "any.obj", FaceRule::kAny), ParseMesh(quads, "quads.obj")));
  }
}

TEST(AnyFaces, LoadSceneReadsEveryMeshByTheGivenRule) {
  testing::ScratchDir dir;
  const std::string mesh = dir.Write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const std::string scene = dir.Write("s.scene", "\"" + mesh + "\" \"tri\"\n");
  const auto loaded = LoadScene(scene, FaceRule::kAny);
  ASSERT_EQ(loaded->meshes.size(), 1u);
  EXPECT_EQ(loaded->meshes[0]->vertexCount(), 6u);
  EXPECT_EQ(loaded->meshes[0]->vertices[0].normal.z, 1.0);
  try {
    LoadScene(scene);
    FAIL() << "the default rule read a triangle";
  } catch (const InputError& e) {
    EXPECT_EQ(e.file(), mesh);
    EXPECT_EQ(e.line(), 4u);
  }
}

}  // namespace
}  // namespace vellordin
