/*
 * Feeds OBJ text to ParseMesh, and files on disk to LoadMesh, and compares the vertices, the
 * coefficient path or the InputError that comes back with expected values. The inputs mostly use x
 * as a label for the position, so the order of the x values in the vertex array shows how face
 * numbers were resolved and how a quad was split. Parameterized suites hold the layout, number and
 * error cases as tables of text and expectation, each run by one short test body. The remaining
 * tests cover rounding, normals, vertex-count limits, the process locale, unreadable files and
 * running out of memory; the last of these works in a child process.
 */
#include "scene/mesh.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <fstream>
#include <limits>
#include <locale>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "scene/input_error.h"
#include "scratch_dir.h"

namespace vellordin {
namespace {

// What a number too large for a double has to become: 1e400 reads as kInf and -1e400 as -kInf.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Four positions whose x is their 1-based number, so a vertex shows which line it came from.
const std::string kFourOfEach =
    "v 1 0 0\nv 2 0 0\nv 3 0 0\nv 4 0 0\n"
    "vt 0.1 0\nvt 0.2 0\nvt 0.3 0\nvt 0.4 0\n"
    "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n";

// Reduces a mesh to the x of its vertices in array order. With kFourOfEach as input the result
// reads as the list of position numbers used, so {1, 2, 3, 1, 3, 4} means corners 0, 1, 2 and then
// 0, 2, 3.
std::vector<double> PositionNumbers(const Mesh& mesh) {
  std::vector<double> xs;
  for (const Vertex& v : mesh.vertices) xs.push_back(v.position.x);
  return xs;
}

TEST(ParseMesh, ExpandsAQuadToCorners012023) {
  const Mesh mesh = ParseMesh(kFourOfEach + "f 1/1/1 2/2/2 3/3/3 4/4/4\n", "quad.obj");
  // The size checks are ASSERTs because the loop below indexes six vertices; going on with fewer
  // would read past the end of the array.
  ASSERT_EQ(mesh.vertexCount(), 6u);
  ASSERT_EQ(mesh.vertices.size(), 6u);
  EXPECT_EQ(PositionNumbers(mesh), (std::vector<double>{1, 2, 3, 1, 3, 4}));
  // The texture coordinates have to follow the same corner order as the positions. The comparison
  // is exact, so the parser must give the same double for "0.1" as the compiler gives for 0.1.
  const double us[6] = {0.1, 0.2, 0.3, 0.1, 0.3, 0.4};
  for (std::size_t i = 0; i < 6; ++i) {
    const Vertex& v = mesh.vertices[i];
    EXPECT_EQ(v.texCoord[0], us[i]);
    EXPECT_EQ(v.texCoord[1], 0.0);
    EXPECT_EQ(v.normal.z, 1.0);
    // Parsing leaves the coefficients at zero; OBJ text carries no values for them.
    for (double c : v.coefficients) EXPECT_EQ(c, 0.0);
  }
  EXPECT_EQ(mesh.coefficientPath, "quad.shc");
  EXPECT_EQ(mesh.nameIndex, 0u);
}

struct LayoutCase {
  const char* name;
  std::string text;
  // There are six entries for each face, so a text with two faces lists twelve and a text without
  // faces lists none.
  std::vector<double> positions;  // x of the six vertices: the position number used
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it the
// struct would be dumped as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class MeshLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MeshLayout, PicksTheRightPositions) {
  const Mesh mesh = ParseMesh(GetParam().text, "m.obj");
  EXPECT_EQ(PositionNumbers(mesh), GetParam().positions);
}

// The # and 1022 dashes make 1023 characters, which is what one fgets call takes into a 1024-byte
// buffer beside its terminating NUL. A reader working in such pieces would start its next piece
// exactly at "v 9 9 9" and count an extra position.
const std::string kLongComment = "#" + std::string(1022, '-') + "v 9 9 9" + std::string(1200, '-');

// The expected lists follow from two rules: numbers are resolved against the whole text, and a vp
// line uses up a position number. In VpTakesAPositionSlot the slots are x=1, vp, x=3, x=4, so the
// face 1, 3, 4, 3 gives 1, 3, 4 and 1, 4, 3. In IncompleteSlotsNobodyUses the vp line comes first,
// so numbers 2 to 5 give x from 1 to 4, and the incomplete lines do no harm because no face refers
// to them. The case names become test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeshLayout,
    ::testing::Values(
        LayoutCase{"FifthCornerIgnored", kFourOfEach + "f 1/1/1 2/2/2 3/3/3 4/4/4 1/1/1 2/2/2\n",
                   {1, 2, 3, 1, 3, 4}},
        LayoutCase{"FaceBeforeItsPositions",
                   "f 4/1/1 3/1/1 2/1/1 1/1/1\n" + kFourOfEach, {4, 3, 2, 4, 2, 1}},
        LayoutCase{"VpTakesAPositionSlot",
                   "v 1 0 0\nvp 0.5 0.5\nv 3 0 0\nv 4 0 0\nvt 0 0\nvn 0 0 1\n"
                   "f 1/1/1 3/1/1 4/1/1 3/1/1\n",
                   {1, 3, 4, 1, 4, 3}},
        LayoutCase{"TwoFacesInFileOrder",
                   kFourOfEach + "f 1/1/1 2/2/2 3/3/3 4/4/4\nf 4/1/1 3/1/1 2/1/1 1/1/1\n",
                   {1, 2, 3, 1, 3, 4, 4, 3, 2, 4, 2, 1}},
        LayoutCase{"IgnoredLines",
                   kFourOfEach + " v 9 0 0\n\tv 9 0 0\nV 9 0 0\nF 1/1/1 1/1/1 1/1/1 1/1/1\n"
                                 "# v 9 0 0\ng group\no object\nusemtl m\ns 1\n\n"
                                 "f 1/1/1 2/2/2 3/3/3 4/4/4\n",
                   {1, 2, 3, 1, 3, 4}},
        LayoutCase{"CrLfLineEnds",
                   "v 1 0 0\r\nv 2 0 0\r\nv 3 0 0\r\nv 4 0 0\r\nvt 0 0\r\nvn 0 0 1\r\n"
                   "f 1/1/1 2/1/1 3/1/1 4/1/1\r\n",
                   {1, 2, 3, 1, 3, 4}},
        LayoutCase{"NoLineEndAtTheEnd", kFourOfEach + "f 1/1/1 2/2/2 3/3/3 4/4/4",
                   {1, 2, 3, 1, 3, 4}},
        LayoutCase{"ByteOrderMarkBeforeTheFirstLine",
                   "\xEF\xBB\xBF" + kFourOfEach + "f 1/1/1 2/2/2 3/3/3 4/4/4\n", {1, 2, 3, 1, 3, 4}},
        LayoutCase{"LeadingZeros",
                   kFourOfEach + "f 0001/01/1 000000000000000000000002/2/2 3/3/3 4/4/4\n",
                   {1, 2, 3, 1, 3, 4}},
        LayoutCase{"WhiteSpaceAndSigns",
                   kFourOfEach + "f\t+1/ 1/1   2/2/+2\t3/3/3 \t4/4/4 \n", {1, 2, 3, 1, 3, 4}},
        // Read through a 1024-byte buffer, the tail of this comment would become a position.
        LayoutCase{"LongCommentLineStaysAComment",
                   "v 1 0 0\n" + kLongComment + "\nv 2 0 0\nv 3 0 0\nv 4 0 0\nvt 0 0\nvn 0 0 1\n"
                   "f 1/1/1 2/1/1 3/1/1 4/1/1\n",
                   {1, 2, 3, 1, 3, 4}},
        LayoutCase{"LongFaceLine",
                   kFourOfEach + "f 1/1/1" + std::string(3000, ' ') + "2/2/2 3/3/3 4/4/4\n",
                   {1, 2, 3, 1, 3, 4}},
        LayoutCase{"IncompleteSlotsNobodyUses",
                   "vp 1 2\n" + kFourOfEach + "vn 0 1\nvt\nf 2/1/1 3/1/1 4/1/1 5/1/1\n",
                   {1, 2, 3, 1, 3, 4}},
        LayoutCase{"NoFaces", kFourOfEach, {}}),
    [](const auto& c) { return std::string(c.param.name); });

struct NumberCase {
  const char* name;
  std::string line;  // a position line, or a texture-coordinate line
  // A texture-coordinate case fills and checks the first two entries only.
  double expected[3];
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class MeshNumbers : public ::testing::TestWithParam<NumberCase> {};

// The line under test is element 1 of its kind; the face uses it in every corner.
TEST_P(MeshNumbers, ReadLikeScanfInTheCLocale) {
  const NumberCase& c = GetParam();
  const bool isTexCoord = c.line.starts_with("vt");
  // The kind that is not under test gets a plain zero line, so that every part of the triple 1/1/1
  // has an element to refer to.
  const std::string text = c.line + "\n" + (isTexCoord ? "v 0 0 0\n" : "vt 0 0\n") +
                           "vn 0 0 1\nf 1/1/1 1/1/1 1/1/1 1/1/1\n";
  const Mesh mesh = ParseMesh(text, "n.obj");
  ASSERT_EQ(mesh.vertices.size(), 6u);
  // One vertex is enough, since all four corners name the same elements.
  const Vertex& v = mesh.vertices[0];
  if (isTexCoord) {
    EXPECT_EQ(v.texCoord[0], c.expected[0]);
    EXPECT_EQ(v.texCoord[1], c.expected[1]);
  } else {
    EXPECT_EQ(v.position.x, c.expected[0]);
    EXPECT_EQ(v.position.y, c.expected[1]);
    EXPECT_EQ(v.position.z, c.expected[2]);
  }
}

// OutOfRangeLikeStrtod needs care if the number reader changes: std::from_chars reports 1e400 as
// out of range and leaves the value untouched, whereas strtod gives infinity, and zero for 1e-400.
// A texture coordinate with a single number gets 0 as its second, and surplus numbers on a line
// are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeshNumbers,
    ::testing::Values(
        NumberCase{"Plain", "v 1.5 -2.25 3", {1.5, -2.25, 3}},
        NumberCase{"PlusSignAndExponents", "v +1.5 1e2 -2.5E-1", {1.5, 100, -0.25}},
        NumberCase{"NoDigitBeforeOrAfterThePoint", "v .5 5. -.5", {0.5, 5, -0.5}},
        NumberCase{"TabsAndNoSpaceAfterV", "v\t1\t2  3", {1, 2, 3}},
        NumberCase{"SecondCharacterIsADigit", "v1 2 3", {1, 2, 3}},
        NumberCase{"ExtraNumbersIgnored", "v 1 2 3 4 5", {1, 2, 3}},
        NumberCase{"OutOfRangeLikeStrtod", "v 1e400 -1e400 1e-400", {kInf, -kInf, 0}},
        NumberCase{"CrBeforeLf", "v 1 2 3\r", {1, 2, 3}},
        NumberCase{"TexCoordWithOneNumber", "vt 0.25", {0.25, 0}},
        NumberCase{"TexCoordWithThreeNumbers", "vt 0.25 0.5 0.75", {0.25, 0.5}}),
    [](const auto& c) { return std::string(c.param.name); });

// Short decimals take a fast path; it must give the very double that std::from_chars gives.
TEST(ParseMesh, ReadsDecimalsToTheNearestDouble) {
  // The fixed seed gives the same 3000 numbers on each run, so a failure can be repeated.
  std::mt19937_64 random(20261215);
  std::string text = "vt 0 0\nvn 0 0 1\n";
  std::vector<std::string> numbers;
  constexpr int kCount = 3000;
  for (int i = 0; i < kCount; ++i) {
    std::string number = random() % 2 ? "-" : "";
    // Up to 9 digits before the point and up to 23 after it give as many as 32 digits, far more
    // than a double can hold exactly, so the set reaches well beyond short decimals.
    const int intDigits = static_cast<int>(random() % 10);
    const int fractionDigits = static_cast<int>(random() % 24);
    for (int d = 0; d < intDigits; ++d) number += static_cast<char>('0' + random() % 10);
    // With no digit before the point, a point and at least one digit after it are forced, so the
    // text is never empty, a lone sign or a lone point. With 5 digits and no fraction, the number
    // is written without a point.
    if (fractionDigits != 0 || intDigits == 0) number += '.';
    for (int d = 0; d < std::max(fractionDigits, intDigits == 0 ? 1 : 0); ++d) {
      number += static_cast<char>('0' + random() % 10);
    }
    numbers.push_back(number);
    // Face i names position i + 1 in its first corner, because OBJ numbers start at 1, and
    // position 1 in the other three.
    text += "v " + number + " 0 0\nf " + std::to_string(i + 1) + "/1/1 1/1/1 1/1/1 1/1/1\n";
  }
  const Mesh mesh = ParseMesh(text, "decimals.obj");
  for (int i = 0; i < kCount; ++i) {
    const std::string& number = numbers[static_cast<std::size_t>(i)];
    double expected = 0;
    // std::from_chars accepts a leading minus but no leading plus, which is why the generator
    // writes no plus signs.
    std::from_chars(number.data(), number.data() + number.size(), expected);
    // Each face yields six vertices and starts with its first corner, so vertex 6 * i holds the
    // number written for face i.
    EXPECT_EQ(mesh.vertices[static_cast<std::size_t>(i) * 6].position.x, expected) << number;
  }
}

// The corners use normals 1, 2, 1, 3, so the six vertices get 1, 2, 1, 1, 1, 3. The normal (3, 0,
// 4) has length 5, and 3 / 5 is the same double as the literal 0.6. Multiplying by a rounded 1 / 5
// would give 0.6000000000000001 and fail the exact comparison.
TEST(ParseMesh, NormalizesEveryNormalWithThreeDivisions) {
  const std::string text =
      "v 0 0 0\nvt 0 0\nvn 0 0 2\nvn 3 0 4\nvn 0 0 0\n"
      "f 1/1/1 1/1/2 1/1/1 1/1/3\n";
  const Mesh mesh = ParseMesh(text, "n.obj");
  const Vec3 expected[5] = {{0, 0, 1}, {0.6, 0, 0.8}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(mesh.vertices[i].normal.x, expected[i].x) << i;
    EXPECT_EQ(mesh.vertices[i].normal.y, expected[i].y) << i;
    EXPECT_EQ(mesh.vertices[i].normal.z, expected[i].z) << i;
  }
  // A zero normal is not guarded against: 0/0.
  EXPECT_TRUE(std::isnan(mesh.vertices[5].normal.x));
}

struct ErrorCase {
  const char* name;
  std::string text;
  std::size_t line;
  const char* reason;  // a part of the reason
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class MeshErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(MeshErrors, NameTheFileTheLineAndTheProblem) {
  const ErrorCase& c = GetParam();
  try {
    ParseMesh(c.text, "dir/bad.obj");
    // Reached only when ParseMesh returns normally. The exception is caught by hand, not with
    // EXPECT_THROW, so that its file, line and reason can be checked one by one.
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(e.file(), "dir/bad.obj");
    EXPECT_EQ(e.line(), c.line);
    EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
    EXPECT_TRUE(std::string(e.what()).starts_with("dir/bad.obj:" + std::to_string(c.line) + ": "))
        << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeshErrors,
    ::testing::Values(
        ErrorCase{"Triangle", kFourOfEach + "f 1/1/1 2/2/2 3/3/3\n", 13, "only 3 corners"},
        ErrorCase{"EmptyFace", kFourOfEach + "f\n", 13, "no corners"},
        ErrorCase{"NoTexCoordNumber", kFourOfEach + "f 1//1 2//2 3//3 4//4\n", 13,
                  "face corner 1 is not a full position/texture-coordinate/normal triple"},
        ErrorCase{"NoNormalNumber", kFourOfEach + "f 1/1/1 2/2/2 3/3 4/4/4\n", 13,
                  "face corner 3 is not a full"},
        ErrorCase{"PositionOnly", kFourOfEach + "f 1 2 3 4\n", 13, "face corner 1 is not a full"},
        ErrorCase{"Garbage", kFourOfEach + "f 1/1/1 2/2/2 3/3/3 4/4/x\n", 13,
                  "face corner 4 is not a full"},
        ErrorCase{"Zero", kFourOfEach + "f 1/1/1 2/0/2 3/3/3 4/4/4\n", 13,
                  "face corner 2 has texture coordinate number 0"},
        ErrorCase{"Negative", kFourOfEach + "f 1/1/1 2/2/2 -1/3/3 4/4/4\n", 13,
                  "negative (relative) position number -1"},
        ErrorCase{"PositionBeyondCount", kFourOfEach + "f 1/1/1 2/2/2 3/3/3 5/4/4\n", 13,
                  "face corner 4 refers to position 5, but the file has 4 position lines"},
        ErrorCase{"TexCoordBeyondCount", kFourOfEach + "f 1/9/1 2/2/2 3/3/3 4/4/4\n", 13,
                  "refers to texture coordinate 9, but the file has 4 texture-coordinate lines"},
        ErrorCase{"NormalBeyond32Bits", kFourOfEach + "f 1/1/99999999999 2/2/2 3/3/3 4/4/4\n", 13,
                  "refers to normal 99999999999, but the file has 4 normal lines"},
        ErrorCase{"SecondFaceLineCrLf",
                  "v 1 0 0\r\nvt 0 0\r\nvn 0 0 1\r\nf 1/1/1 1/1/1 1/1/1 1/1/1\r\n"
                  "f 1/1/1 1/1/1 1/1/1 2/1/1\r\n",
                  5, "refers to position 2, but the file has 1 position lines"},
        ErrorCase{"FaceUsesTheVpSlot",
                  "v 1 0 0\nvp 0.5 0.5\nv 3 0 0\nv 4 0 0\nvt 0 0\nvn 0 0 1\n"
                  "f 1/1/1 2/1/1 3/1/1 4/1/1\n",
                  7, "face corner 2 refers to position 2 on line 2, which does not hold three numbers"},
        ErrorCase{"FaceUsesANormalWithTwoNumbers",
                  "f 1/1/1 1/1/1 1/1/2 1/1/1\nv 1 0 0\nvt 0 0\nvn 0 0 1\nvn 0 1\n", 1,
                  "face corner 3 refers to normal 2 on line 5, which does not hold three numbers"},
        ErrorCase{"FaceUsesAnEmptyTexCoord", "v 1 0 0\nvt\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1 1/1/1\n",
                  4, "refers to texture coordinate 1 on line 2, which does not hold a number"},
        ErrorCase{"PositionWithAComma", "v 1,5 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1 1/1/1\n",
                  4, "refers to position 1 on line 1"},
        ErrorCase{"PlusMinus", "v +-1 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1 1/1/1\n", 4,
                  "refers to position 1 on line 1"},
        ErrorCase{"ErrorAfterALongLine",
                  kLongComment + "\n" + kFourOfEach + "f 1/1/1 2/2/2 3/3/3\n", 14, "only 3 corners"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(ParseMesh, RejectsMeshPathsWithoutACoefficientPath) {
  for (const char* path : {"ab", "", "mesh.shc", "shc"}) {
    try {
      ParseMesh(kFourOfEach, path);
      FAIL() << path;
    } catch (const InputError& e) {
      EXPECT_EQ(e.file(), path);
      EXPECT_EQ(e.line(), 0u);
    }
  }
}

// The limit lies between 715827882 faces, whose 4294967292 vertices still fit below 2^32, and one
// face more, which needs 4294967298. The last case catches a count cut to 32 bits before the
// check: 2^40 would turn into 0 and look valid.
TEST(VertexCountForFaces, FitsInThirtyTwoBitsOrNothing) {
  struct Case {
    std::uint64_t faces;
    std::optional<std::uint32_t> vertices;
  };
  const Case cases[] = {{0, 0u},
                        {1, 6u},
                        {715827882, 4294967292u},
                        {715827883, std::nullopt},
                        {std::uint64_t{1} << 40, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(VertexCountForFaces(c.faces), c.vertices) << c.faces;
}

// The desktop program runs under the user's locale; a German one writes 1,5 for 1.5.
TEST(ParseMesh, ReadsPointDecimalsUnderAGermanLocale) {
  // Systems spell the name of this locale differently, so the first one that setlocale accepts is
  // used.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE"};
  const char* chosen = nullptr;
  for (const char* name : names) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      chosen = name;
      break;
    }
  }
  if (chosen == nullptr) GTEST_SKIP() << "no German locale on this machine";
  // The C++ global locale is switched too, so the test covers stream-based reading as well as the
  // C functions. A reader that followed the locale would stop at the point and take 1.5 for 1.
  const std::locale previous = std::locale::global(std::locale(chosen));
  const Mesh mesh =
      ParseMesh("v 1.5 2.25 -0.5\nvt 0.75 1e-1\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1 1/1/1\n", "de.obj");
  // Locales belong to the whole process, so both are set back for the tests that run after this
  // one.
  std::locale::global(previous);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(mesh.vertices[0].position.x, 1.5);
  EXPECT_EQ(mesh.vertices[0].position.y, 2.25);
  EXPECT_EQ(mesh.vertices[0].position.z, -0.5);
  EXPECT_EQ(mesh.vertices[0].texCoord[0], 0.75);
  EXPECT_EQ(mesh.vertices[0].texCoord[1], 0.1);
}

TEST(LoadMesh, ReadsAFileAndDerivesItsCoefficientPath) {
  const std::string path = std::string(VELLORDIN_TEST_FIXTURES) + "/quad.obj";
  // Starts at the opposite of the expected value, so the check shows that LoadMesh wrote it.
  bool opened = false;
  const Mesh mesh = LoadMesh(path, &opened);
  EXPECT_TRUE(opened);
  EXPECT_EQ(mesh.vertexCount(), 6u);
  EXPECT_EQ(mesh.coefficientPath, std::string(VELLORDIN_TEST_FIXTURES) + "/quad.shc");
}

TEST(LoadMesh, AFileThatCannotBeOpenedGivesAnEmptyMesh) {
  testing::ScratchDir dir;
  // The folder is the less obvious case: on Linux a folder can be opened for reading and fails
  // only at the first read, yet it must count as not opened.
  for (const std::string& path : {dir.Path("missing.obj"), dir.root()}) {
    bool opened = true;
    const Mesh mesh = LoadMesh(path, &opened);
    EXPECT_FALSE(opened) << path;
    EXPECT_EQ(mesh.vertexCount(), 0u);
    EXPECT_TRUE(mesh.vertices.empty());
    EXPECT_TRUE(mesh.coefficientPath.empty());
  }
}

TEST(LoadMesh, ContentErrorsNameTheFile) {
  testing::ScratchDir dir;
  const std::string path = dir.Write("bad.obj", "v 0 0 0\nf 1/1/1\n");
  try {
    LoadMesh(path);
    FAIL();
  } catch (const InputError& e) {
    EXPECT_EQ(e.file(), path);
    EXPECT_EQ(e.line(), 2u);
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELLORDIN_SANITIZED 1
#endif

// Under an address-space limit the vertex array cannot be had; the reader says so instead of
// letting std::bad_alloc escape. Runs in a child process so the limit stays there; skipped
// with the reason where the limit cannot be set.
TEST(ParseMeshDeathTest, RunningOutOfMemoryIsAnInputError) {
#ifdef VELLORDIN_SANITIZED
  GTEST_SKIP() << "sanitizers reserve address space of their own";
#else
  // 100000 faces make 600000 vertices of 192 bytes each, far above the 48 MiB limit set below. The
  // text takes about 2.6 MB and is built before the limit applies.
  std::string text = "v 0 0 0\nvt 0 0\nvn 0 0 1\n";
  for (int i = 0; i < 100000; ++i) text += "f 1/1/1 1/1/1 1/1/1 1/1/1\n";  // 115 MB of vertices
  const testing::ChildOutcome outcome =
      testing::RunInChild([&](const std::function<void(std::string)>& report) {
        // An empty string means the limit is in force; otherwise it holds the reason, which is
        // reported together with the exit code for a failed set-up.
        if (const std::string why = testing::LimitAddressSpace(48u << 20); !why.empty()) {
          return report(why), testing::kChildCannotSetUp;
        }
        try {
          ParseMesh(text, "big.obj");
          report("no error");
        } catch (const InputError& e) {
          // The child sends its verdict back as a string, and the parent compares it with "named"
          // after the child has ended.
          const bool named = e.file() == "big.obj" &&
                             e.reason().find("not enough memory for 600000 vertex records") !=
                                 std::string::npos;
          report(named ? "named" : std::string("another error: ") + e.what());
        } catch (const std::exception& e) {
          // An escaping std::bad_alloc would end up here and be reported by its own text, which
          // fails the comparison in the parent.
          report(std::string("not an InputError: ") + e.what());
        }
        return 0;
      });
  testing::ExpectChildReport(outcome, "named");
#endif
}

}  // namespace
}  // namespace vellordin
