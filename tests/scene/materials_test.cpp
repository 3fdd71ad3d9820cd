// Materials read into each mesh's albedo: glTF base colour factor x texture x COLOR_0, OBJ Kd x
// map_Kd, the files they read, and what happens when a texture is missing.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gltf_builder.h"
#include "scratch_dir.h"
#include "scene/input_error.h"
#include "scene/scene.h"

namespace vellordin {
namespace {

using testing::GltfFile;
using testing::ScratchDir;

// Red, green on the top row; blue, white below (as in texture_test.cpp).
const std::vector<unsigned char> kFourColours = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};

// The callback gets &bytes as its context and appends, so the result is right however many pieces
// stb hands over. rgb must hold width * height * 3 bytes with no padding, since the row stride
// passed is width * 3.
std::string Png(int width, int height, const std::vector<unsigned char>& rgb) {
  std::string bytes;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                   static_cast<std::size_t>(size));
      },
      &bytes, width, height, 3, rgb.data(), width * 3);
  return bytes;
}

// The tolerance is absolute, and a miss is not fatal, so a test goes on to its other points; the
// message ends with the channel index, 0 to 2.
void ExpectRgb(const Rgb& got, const Rgb& expected, const std::string& what) {
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[c], expected[c], 1e-6) << what << " " << c;
}

// Both sides are made canonical before comparing, so a relative path, or one with ".." in it,
// still matches. The weak form also accepts a path that does not exist, which lets callers ask
// about a file that was not written.
bool Lists(const std::vector<std::string>& files, const std::string& path) {
  const auto canonical = std::filesystem::weakly_canonical(path);
  return std::any_of(files.begin(), files.end(), [&](const std::string& file) {
    return std::filesystem::weakly_canonical(file) == canonical;
  });
}

// With grey false a missing texture is an error; with true it is a warning and the texture counts
// as white.
SceneLoadOptions WithMaterials(bool grey = false) {
  SceneLoadOptions options;
  options.materials = true;
  options.missingTexturesGrey = grey;
  return options;
}

// --- glTF ---

// One triangle (0,0,0) (1,0,0) (0,1,0) facing +z.
nlohmann::json Triangle(GltfFile& file) {
  // Callers add texture coordinates, colours and a material to the returned JSON before they hand
  // it to file.Mesh.
  return file.Primitive({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1}, {});
}

// Appends a material and returns its index, which is what a primitive's "material" must hold. All
// share the name "Paint", so the error tests look for the index and the name together, as in
// material 0 "Paint".
int Material(GltfFile& file, const std::vector<double>& factor, int texture = -1) {
  nlohmann::json pbr = {{"baseColorFactor", factor}};
  // 0 is a valid texture index, so "no texture" has to be negative.
  if (texture >= 0) pbr["baseColorTexture"] = {{"index", texture}};
  file.json["materials"].push_back({{"name", "Paint"}, {"pbrMetallicRoughness", pbr}});
  return static_cast<int>(file.json["materials"].size() - 1);
}

// The file name is fixed: a second call with the same dir writes to the same path, and a test can
// load the file again through dir.Path("asset.gltf").
std::unique_ptr<Scene> LoadGltfText(const ScratchDir& dir, const std::string& text,
                                    const SceneLoadOptions& options) {
  return LoadScene(dir.Write("asset.gltf", text), options);
}

// componentType holds glTF's own numbers: 5126 is float, 5121 unsigned byte and 5123 unsigned
// short. The integer encodings are normalized, so their largest value stands for 1.
struct ColourCase {
  const char* name;
  int componentType;
  const char* type;
  bool normalized;
};

TEST(GltfMaterialsTest, VertexColoursAndBaseColourFactorMultiply) {
  // Colours (1, 0, 0.2), (0, 1, 0.2), (0.2, 0.2, 1), in each encoding COLOR_0 may use.
  const ColourCase cases[] = {{"float VEC3", 5126, "VEC3", false},
                              {"float VEC4", 5126, "VEC4", false},
                              {"normalized unsigned byte VEC4", 5121, "VEC4", true},
                              {"normalized unsigned short VEC3", 5123, "VEC3", true}};
  // The fourth number is alpha and is written only for VEC4, because the loops below stop at
  // components.
  const double colours[3][4] = {{1, 0, 0.2, 1}, {0, 1, 0.2, 1}, {0.2, 0.2, 1, 1}};
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t components = std::string(c.type) == "VEC4" ? 4 : 3;
    GltfFile file;
    nlohmann::json primitive = Triangle(file);
    int accessor = -1;
    if (c.componentType == 5126) {
      std::vector<float> values;
      for (const auto& v : colours)
        for (std::size_t k = 0; k < components; ++k) values.push_back(static_cast<float>(v[k]));
      accessor = file.Accessor(values, c.componentType, c.type, components, c.normalized);
    } else if (c.componentType == 5121) {
      // Adding 0.5 makes the truncating cast round. 0.2 * 255 is 51, a whole number, so the
      // encoding loses nothing and the 1e-6 tolerance holds for bytes too.
      std::vector<std::uint8_t> values;
      for (const auto& v : colours)
        for (std::size_t k = 0; k < components; ++k)
          values.push_back(static_cast<std::uint8_t>(v[k] * 255.0 + 0.5));
      accessor = file.Accessor(values, c.componentType, c.type, components, c.normalized);
    } else {
      // Here 0.2 * 65535 is 13107, again a whole number, so the same expected values serve this
      // encoding.
      std::vector<std::uint16_t> values;
      for (const auto& v : colours)
        for (std::size_t k = 0; k < components; ++k)
          values.push_back(static_cast<std::uint16_t>(v[k] * 65535.0 + 0.5));
      accessor = file.Accessor(values, c.componentType, c.type, components, c.normalized);
    }
    primitive["attributes"]["COLOR_0"] = accessor;
    // The alpha of 0.3 differs from 1 on purpose of the check: none of the expected colours below
    // contains it, so alpha must not scale the RGB result.
    primitive["material"] = Material(file, {0.5, 0.25, 1.0, 0.3});
    file.Node({{"mesh", file.Mesh({primitive})}});
    ScratchDir dir;
    const auto scene = LoadGltfText(dir, file.Gltf(), WithMaterials());
    ASSERT_EQ(scene->meshes.size(), 1u);
    const auto& albedo = scene->meshes[0]->albedo;
    ASSERT_NE(albedo, nullptr);
    EXPECT_FALSE(albedo->Grey());
    // At takes a triangle index and the weights of corners 1 and 2; corner 0 has the rest, here 1
    // - 0 - 0 = 1. The value is colour times factor per channel: (1 * 0.5, 0 * 0.25, 0.2 * 1).
    ExpectRgb(albedo->At(0, 0, 0), {0.5, 0, 0.2}, "corner 0");
    // Weight 1 on corner 2 gives (0.2 * 0.5, 0.2 * 0.25, 1 * 1).
    ExpectRgb(albedo->At(0, 0, 1), {0.1, 0.05, 1}, "corner 2");
    // Weights (0.5, 0.25, 0.25): colour (0.55, 0.3, 0.4), times the factor.
    ExpectRgb(albedo->At(0, 0.25, 0.25), {0.275, 0.075, 0.4}, "inside");
  }
}

// The two primitives of one glTF mesh come out as two scene meshes in the order given, so index 0
// is the grey factor and index 1 the primitive without a material. With materials on, the latter
// still has an albedo, plain white.
TEST(GltfMaterialsTest, GreyFactorsAndNoMaterialAreGrey) {
  GltfFile file;
  nlohmann::json grey = Triangle(file);
  grey["material"] = Material(file, {0.5, 0.5, 0.5, 1});
  nlohmann::json bare = Triangle(file);
  file.Node({{"mesh", file.Mesh({grey, bare})}});
  ScratchDir dir;
  const auto scene = LoadGltfText(dir, file.Gltf(), WithMaterials());
  ASSERT_EQ(scene->meshes.size(), 2u);
  EXPECT_TRUE(scene->meshes[0]->albedo->Grey());
  ExpectRgb(scene->meshes[0]->albedo->At(0, 0.3, 0.3), {0.5, 0.5, 0.5}, "grey factor");
  EXPECT_TRUE(scene->meshes[1]->albedo->Grey());
  ExpectRgb(scene->meshes[1]->albedo->At(0, 0.3, 0.3), {1, 1, 1}, "no material");
  // Without the option nothing of it is read.
  const auto plain = LoadScene(dir.Path("asset.gltf"), SceneLoadOptions{});
  // A null albedo means materials were not asked for, which differs from the white albedo of a
  // mesh that has no material.
  EXPECT_EQ(plain->meshes[0]->albedo, nullptr);
}

// Where the PNG bytes live. Only kFile makes the loader open another file, so only there may
// tex.png appear among the scene's input files.
enum class ImageSource { kFile, kBufferView, kDataUri };

struct TextureCase {
  const char* name;
  ImageSource source;
  int wrapS;              // glTF's number; 0: no sampler
  float u0;               // of corner 0; v 0.25
  Rgb expectedAtCorner0;  // before the factor
};

// The triangle's corners sit at texel centres: corner 1 on green, corner 2 on blue. Corner 0's
// u moves it around the left edge, where the wrap mode decides.
TEST(GltfMaterialsTest, BaseColourTextureIsSampledAtItsTexCoordByItsSampler) {
  // In a 2 x 2 image the texel centres lie at 0.25 and 0.75. At u = 0 with repeat, the sample is
  // halfway between red and the green that wraps round, so (0.5, 0.5, 0). Clamp finds only red
  // there, and mirroring turns -0.25 into 0.25, red's centre.
  const TextureCase cases[] = {
      {"file, centre", ImageSource::kFile, 0, 0.25f, {1, 0, 0}},
      {"buffer view, centre", ImageSource::kBufferView, 0, 0.25f, {1, 0, 0}},
      {"data: URI, centre", ImageSource::kDataUri, 0, 0.25f, {1, 0, 0}},
      {"left edge, default repeat", ImageSource::kFile, 0, 0.0f, {0.5, 0.5, 0}},
      {"left edge, clamp", ImageSource::kFile, 33071, 0.0f, {1, 0, 0}},
      {"mirrored", ImageSource::kFile, 33648, -0.25f, {1, 0, 0}},
  };
  const std::string png = Png(2, 2, kFourColours);
  for (const TextureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // A new file per case keeps the hard-coded index 0 of image, sampler and texture right, since
    // each case adds at most one of each.
    GltfFile file;
    nlohmann::json primitive = Triangle(file);
    // TEXCOORD_1, to show the texture's texCoord set is the one used.
    const std::vector<float> zeros(6, 0.0f);
    // Every corner of set 0 is at (0, 0), so a reader that used it would give all three corners
    // one colour and fail at corners 1 and 2.
    primitive["attributes"]["TEXCOORD_0"] = file.Accessor(zeros, 5126, "VEC2", 2);
    primitive["attributes"]["TEXCOORD_1"] =
        file.Accessor(std::vector<float>{c.u0, 0.25f, 0.75f, 0.25f, 0.25f, 0.75f}, 5126, "VEC2", 2);
    nlohmann::json image;
    if (c.source == ImageSource::kFile) {
      dir.Write("tex.png", png);
      image = {{"uri", "tex.png"}};
    } else if (c.source == ImageSource::kBufferView) {
      // An image in a buffer view has no file name to go by, so glTF wants its mimeType stated.
      image = {{"bufferView", file.View(png.data(), png.size())}, {"mimeType", "image/png"}};
    } else {
      image = {{"uri", GltfFile::DataUri("image/png", png)}};
    }
    file.json["images"].push_back(image);
    nlohmann::json texture = {{"source", 0}};
    // Without a sampler the texture has to fall back to glTF's default, which is repeat on both
    // axes.
    if (c.wrapS != 0) {
      file.json["samplers"].push_back({{"wrapS", c.wrapS}});
      texture["sampler"] = 0;
    }
    file.json["textures"].push_back(texture);
    const int material = Material(file, {1, 0.5, 1, 1}, 0);
    // Material writes only the texture's index, so the coordinate set is added afterwards through
    // the index it returned.
    file.json["materials"][material]["pbrMetallicRoughness"]["baseColorTexture"]["texCoord"] = 1;
    primitive["material"] = material;
    file.Node({{"mesh", file.Mesh({primitive})}});
    // The buffer view case is stored as binary glTF, so that container is covered as well; the
    // other two are stored as JSON text.
    const std::string path = c.source == ImageSource::kBufferView
                                 ? dir.Write("asset.glb", file.Glb())
                                 : dir.Write("asset.gltf", file.Gltf());
    const auto scene = LoadScene(path, WithMaterials());
    const auto& albedo = scene->meshes.at(0)->albedo;
    ASSERT_NE(albedo, nullptr);
    EXPECT_FALSE(albedo->Grey());
    const Rgb& e = c.expectedAtCorner0;
    // The factor (1, 0.5, 1) halves green only: the repeat case expects (0.5, 0.25, 0) here, not
    // (0.5, 0.5, 0).
    ExpectRgb(albedo->At(0, 0, 0), {e[0], e[1] * 0.5, e[2]}, "corner 0");
    ExpectRgb(albedo->At(0, 1, 0), {0, 0.5, 0}, "corner 1 (green)");
    ExpectRgb(albedo->At(0, 0, 1), {0, 0, 1}, "corner 2 (blue)");
    // The comparison works both ways: the image file must be listed when it was read, and must not
    // be when the bytes came from the asset itself.
    EXPECT_EQ(Lists(scene->inputFiles, dir.Path("tex.png")), c.source == ImageSource::kFile);
  }
}

TEST(GltfMaterialsTest, TextureTransformMovesTheCoordinatesOrIsRefused) {
  // Every corner at (0.25, 0.25) of TEXCOORD_0, the red texel's centre, and (0.75, 0.75) of
  // TEXCOORD_1, the white one's; the transform moves them to another texel's centre.
  struct Case {
    const char* name;
    nlohmann::json transform;
    Rgb expected;  // or, with an error, nothing to compare
    const char* error;
  };
  // Offset is added and scale multiplied: 0.25 + 0.5 and 0.25 * 3 both give u = 0.75, the green
  // texel. A texCoord inside the transform takes the place of the texture's own set, so that case
  // reads TEXCOORD_1 and gets white.
  const Case cases[] = {
      {"none", nlohmann::json::object(), {1, 0, 0}, nullptr},
      {"offset in u", {{"offset", {0.5, 0.0}}}, {0, 1, 0}, nullptr},
      {"offset in v (down the image)", {{"offset", {0.0, 0.5}}}, {0, 0, 1}, nullptr},
      {"scale", {{"scale", {3.0, 1.0}}}, {0, 1, 0}, nullptr},
      // (0.25, 0.25) turned by a quarter: (0.25, -0.25), which repeats to (0.25, 0.75).
      {"rotation", {{"rotation", 1.5707963267948966}}, {0, 0, 1}, nullptr},
      {"texCoord", {{"texCoord", 1}}, {1, 1, 1}, nullptr},
      {"offset not numbers", {{"offset", {"a", 0}}}, {}, "offset that is not a finite number"},
      {"scale of one number", {{"scale", {2.0}}}, {}, "scale is not two numbers"},
      {"texCoord negative", {{"texCoord", -1}}, {}, "texCoord is not a texture coordinate set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    GltfFile file;
    nlohmann::json primitive = Triangle(file);
    primitive["attributes"]["TEXCOORD_0"] =
        file.Accessor(std::vector<float>(6, 0.25f), 5126, "VEC2", 2);
    primitive["attributes"]["TEXCOORD_1"] =
        file.Accessor(std::vector<float>(6, 0.75f), 5126, "VEC2", 2);
    file.json["images"].push_back({{"uri", GltfFile::DataUri("image/png", Png(2, 2, kFourColours))}});
    file.json["textures"].push_back({{"source", 0}});
    const int material = Material(file, {1, 1, 1, 1}, 0);
    // The "none" case writes no extension at all, so it is the baseline that shows where the
    // coordinates lie before any transform.
    if (!c.transform.empty()) {
      file.json["materials"][material]["pbrMetallicRoughness"]["baseColorTexture"]["extensions"] =
          {{"KHR_texture_transform", c.transform}};
      file.json["extensionsUsed"] = {"KHR_texture_transform"};
    }
    primitive["material"] = material;
    file.Node({{"mesh", file.Mesh({primitive})}});
    const std::string path = dir.Write("asset.gltf", file.Gltf());
    // A non-null error picks the refusal path, where expected is not looked at.
    if (c.error != nullptr) {
      try {
        LoadScene(path, WithMaterials());
        // ADD_FAILURE records the failure and goes on, whereas FAIL would return from the test and
        // leave the remaining cases unrun.
        ADD_FAILURE() << "no error";
      } catch (const InputError& error) {
        EXPECT_EQ(error.file(), path);
        EXPECT_NE(error.reason().find("material 0 \"Paint\"'s base colour texture"),
                  std::string::npos)
            << error.reason();
        EXPECT_NE(error.reason().find(c.error), std::string::npos) << error.reason();
      }
      continue;
    }
    const auto scene = LoadScene(path, WithMaterials());
    const auto& albedo = scene->meshes.at(0)->albedo;
    ASSERT_NE(albedo, nullptr);
    // All corners share one coordinate, so each must show the same texel, whatever the transform.
    ExpectRgb(albedo->At(0, 0, 0), c.expected, "corner 0");
    ExpectRgb(albedo->At(0, 1, 0), c.expected, "corner 1");
  }
}

// One asset is loaded twice, first strictly and then with the grey option, so the two outcomes
// differ by that option alone.
TEST(GltfMaterialsTest, MissingImageNamesImageAndMaterialOrWarnsWhenGrey) {
  GltfFile file;
  nlohmann::json primitive = Triangle(file);
  primitive["attributes"]["TEXCOORD_0"] = file.Accessor(std::vector<float>(6, 0.5f), 5126, "VEC2", 2);
  file.json["images"].push_back({{"uri", "missing.png"}});
  file.json["textures"].push_back({{"source", 0}});
  primitive["material"] = Material(file, {0.25, 0.5, 1, 1}, 0);
  file.Node({{"mesh", file.Mesh({primitive})}});
  ScratchDir dir;
  const std::string path = dir.Write("asset.gltf", file.Gltf());
  try {
    LoadScene(path, WithMaterials());
    ADD_FAILURE() << "no error";
  } catch (const InputError& error) {
    // The error belongs to the glTF file that refers to the image; the image's own name is in the
    // reason.
    EXPECT_EQ(error.file(), path);
    EXPECT_NE(error.reason().find("image 0"), std::string::npos) << error.reason();
    EXPECT_NE(error.reason().find("missing.png"), std::string::npos) << error.reason();
    EXPECT_NE(error.reason().find("material 0 \"Paint\""), std::string::npos) << error.reason();
  }
  const auto scene = LoadScene(path, WithMaterials(true));
  ASSERT_EQ(scene->warnings.size(), 1u);
  EXPECT_NE(scene->warnings[0].find("missing.png"), std::string::npos) << scene->warnings[0];
  EXPECT_NE(scene->warnings[0].find("material 0"), std::string::npos) << scene->warnings[0];
  // The texture counts as white; the factor still applies.
  ExpectRgb(scene->meshes[0]->albedo->At(0, 0.2, 0.2), {0.25, 0.5, 1}, "grey-missing");
}

TEST(GltfMaterialsTest, ImageLargerThanTheBudgetIsRefusedWithBothNumbers) {
  GltfFile file;
  nlohmann::json primitive = Triangle(file);
  primitive["attributes"]["TEXCOORD_0"] = file.Accessor(std::vector<float>(6, 0.5f), 5126, "VEC2", 2);
  file.json["images"].push_back({{"uri", "big.png"}});
  file.json["textures"].push_back({{"source", 0}});
  primitive["material"] = Material(file, {1, 1, 1, 1}, 0);
  file.Node({{"mesh", file.Mesh({primitive})}});
  ScratchDir dir;
  // The pixels come to 64 * 64 * 3 = 12288 bytes once decoded, but one flat colour compresses to
  // far less, so the file on disk is much smaller than what it expands to.
  dir.Write("big.png", Png(64, 64, std::vector<unsigned char>(64 * 64 * 3, 9)));
  SceneLoadOptions options = WithMaterials(true);  // too large is no missing texture
  options.memoryBudget = 4096;
  try {
    LoadScene(dir.Write("asset.gltf", file.Gltf()), options);
    ADD_FAILURE() << "no error";
  } catch (const InputError& error) {
    EXPECT_NE(error.reason().find("64 x 64"), std::string::npos) << error.reason();
    EXPECT_NE(error.reason().find("44 KiB"), std::string::npos) << error.reason();
    EXPECT_NE(error.reason().find("memory budget"), std::string::npos) << error.reason();
  }
}

// --- OBJ ---

// Two quads side by side, one per face line: the first takes material "red", the second "tex"
// with its corners at the centres of the texture's red, green, white and blue texels.
constexpr const char* kObj =
    "mtllib materials.mtl\n"
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
    "vt 0.25 0.75\nvt 0.75 0.75\nvt 0.75 0.25\nvt 0.25 0.25\n"
    "vn 0 0 1\n"
    "usemtl red\n"
    "f 1/1/1 2/1/1 3/1/1 4/1/1\n"
    "usemtl tex\n"
    "f 2/1/1 5/2/1 6/3/1 3/4/1\n";

// A folder with a scene file, its OBJ and, when wanted, the material library and texture. The
// scene names the mesh by a relative path, which works because Load sets meshBase to the folder.
// dir is open to the tests so that they can build the paths they expect in inputFiles.
struct ObjScene {
  ScratchDir dir;
  std::string scenePath;

  ObjScene(const std::string& obj, const std::string& mtl, bool texture = true) {
    dir.Write("mesh.obj", obj);
    // An empty mtl means no library file is written, while the OBJ's mtllib line still asks for
    // one.
    if (!mtl.empty()) dir.Write("materials.mtl", mtl);
    if (texture) dir.Write("t.png", Png(2, 2, kFourColours));
    scenePath = dir.Write("scene.txt", "\"mesh.obj\" \"m\"\n");
  }
  // options is taken by value, so setting meshBase leaves the caller's copy alone, and one
  // ObjScene can be loaded several times with different options.
  std::unique_ptr<Scene> Load(SceneLoadOptions options) const {
    options.meshBase = dir.root();
    return LoadScene(scenePath, options);
  }
};

TEST(ObjMaterialsTest, KdTimesMapKdPerFace) {
  // The indented lines under "tex" must be read like any others. Its Kd of (0.5, 1, 1) halves only
  // red, so the red and white texels show the product while green and blue stay as they are.
  const ObjScene files(kObj,
                       "newmtl red\nKd 1 0 0\n\n"
                       "newmtl tex\n  Kd 0.5 1 1\n  map_Kd t.png\n");
  const auto scene = files.Load(WithMaterials());
  const auto& albedo = scene->meshes.at(0)->albedo;
  ASSERT_NE(albedo, nullptr);
  EXPECT_FALSE(albedo->Grey());
  ExpectRgb(albedo->At(0, 0.2, 0.3), {1, 0, 0}, "first quad, first triangle");
  ExpectRgb(albedo->At(1, 0.2, 0.3), {1, 0, 0}, "first quad, second triangle");
  // Triangle 2 is corners 0 1 2 of the second quad, triangle 3 corners 0 2 3.
  ExpectRgb(albedo->At(2, 0, 0), {0.5, 0, 0}, "red texel");
  ExpectRgb(albedo->At(2, 1, 0), {0, 1, 0}, "green texel");
  ExpectRgb(albedo->At(2, 0, 1), {0.5, 1, 1}, "white texel");
  // Quad corner 3 uses the fourth vt, (0.25, 0.25). OBJ's v runs upwards, so this is the bottom
  // left texel, blue.
  ExpectRgb(albedo->At(3, 0, 1), {0, 0, 1}, "blue texel");
  EXPECT_TRUE(Lists(scene->inputFiles, files.dir.Path("materials.mtl")));
  EXPECT_TRUE(Lists(scene->inputFiles, files.dir.Path("t.png")));

  const auto plain = files.Load(SceneLoadOptions{});
  // The same files without the option: neither the library nor the texture may be opened, as the
  // count of input files below confirms.
  EXPECT_EQ(plain->meshes.at(0)->albedo, nullptr);
  EXPECT_EQ(plain->inputFiles.size(), 2u);  // the scene file and the OBJ file
}

TEST(ObjMaterialsTest, MapKdOffsetAndClampAreHonoured) {
  // -o 0.5 moves u from the red texel's centre to the green one's; -clamp on holds the edge.
  const ObjScene files(kObj, "newmtl tex\nmap_Kd -o 0.5 0 -clamp on t.png\n");
  const auto scene = files.Load(WithMaterials());
  const auto& albedo = scene->meshes.at(0)->albedo;
  // This library defines no "red", the material the first quad asks for, so that quad comes out
  // white and the load still succeeds.
  ExpectRgb(albedo->At(0, 0, 0), {1, 1, 1}, "a face before the material's usemtl: white");
  ExpectRgb(albedo->At(2, 0, 0), {0, 1, 0}, "red moved to green");
  // 0.75 + 0.5 = 1.25 lies past the right edge. Repeat would wrap it to 0.25, which is red, so
  // green shows that -clamp was applied.
  ExpectRgb(albedo->At(2, 1, 0), {0, 1, 0}, "green pushed past the edge, clamped");
}

// skipped is compared only when expected is null; the refused lines carry 0 there.
struct MapKdOptionsCase {
  const char* line;      // the map_Kd line of material "tex"
  const char* expected;  // in the error; null: reads t.png, with a warning per skipped option
  int skipped;
};

TEST(ObjMaterialsTest, MapKdOptionsTakeValuesOfTheirKindOrAreRefused) {
  // An option takes a word only if it is of the right kind: "-imfchan t.png" is refused and does
  // not swallow the file name, while "-imfchan r" uses up its only word and leaves no file. -clamp
  // is honoured, so the second line has one skipped option, not two; the third has eight, and -t
  // uses three numbers.
  const MapKdOptionsCase cases[] = {
      {"map_Kd -imfchan r t.png", nullptr, 1},
      {"map_Kd -imfchan l -clamp off t.png", nullptr, 1},
      {"map_Kd -blendu on -blendv off -cc on -bm 0.5 -boost 2 -mm 0 1 -t 0.1 0.2 0.3 "
       "-texres 512 t.png",
       nullptr, 8},
      {"map_Kd -imfchan t.png", "option \"-imfchan\" lacks its value (r, g, b, m, l or z)", 0},
      {"map_Kd -imfchan red t.png", "option \"-imfchan\" lacks its value", 0},
      {"map_Kd -clamp t.png", "option \"-clamp\" lacks its value (on or off)", 0},
      {"map_Kd -clamp 1 t.png", "option \"-clamp\" lacks its value (on or off)", 0},
      {"map_Kd -s on t.png", "option \"-s\" lacks its value (a number)", 0},
      {"map_Kd -mm 0.5 t.png", "option \"-mm\" lacks its value (two numbers)", 0},
      {"map_Kd -type sphere t.png", "option \"-type\", which the reader does not know", 0},
      {"map_Kd -imfchan r", "map_Kd names no file", 0},
  };
  for (const MapKdOptionsCase& c : cases) {
    SCOPED_TRACE(c.line);
    const ObjScene files(kObj, std::string("newmtl tex\n") + c.line + "\n");
    if (c.expected == nullptr) {
      std::unique_ptr<Scene> scene;
      // The load should succeed here, so an error is turned into a failure of this one case and
      // the loop moves on.
      try {
        scene = files.Load(WithMaterials());
      } catch (const InputError& error) {
        ADD_FAILURE() << error.what();
        continue;
      }
      const auto skipped = [](const std::string& w) {
        return w.find("materials.mtl:2: material \"tex\": map_Kd's option") != std::string::npos &&
               w.ends_with(" is ignored");
      };
      EXPECT_EQ(std::count_if(scene->warnings.begin(), scene->warnings.end(), skipped), c.skipped);
      // With no Kd in the material the texel comes through unscaled, which shows that the ignored
      // options changed nothing and that the file name after them was found.
      ExpectRgb(scene->meshes.at(0)->albedo->At(2, 0, 0), {1, 0, 0}, "red texel");
      continue;
    }
    try {
      files.Load(WithMaterials());
      ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
      EXPECT_NE(error.reason().find(c.expected), std::string::npos) << error.reason();
      // Unlike the missing image of a glTF file, a bad option is placed in the library itself, at
      // the map_Kd line.
      EXPECT_TRUE(error.file().ends_with("materials.mtl")) << error.file();
      EXPECT_EQ(error.line(), 2u);
    }
  }
}

// With grey set, expected is looked for in the warnings and the load must succeed; otherwise it is
// looked for in the error's reason.
struct MissingCase {
  const char* name;
  std::string mtl;         // empty: no library file
  bool texture;            // t.png written
  bool grey;
  std::string obj;         // empty: kObj
  std::string expected;    // in the error or the warning
};

TEST(ObjMaterialsTest, FilesThatCannotBeReadAreNamed) {
  const std::string textured = "newmtl tex\nKd 0.5 0.5 0.5\nmap_Kd t.png\n";
  // substr(21) drops kObj's first line, since "mtllib materials.mtl" and its line break are 21
  // characters, so another mtllib line can take its place. The last case points map_Kd at the
  // library itself, a file that exists and can be read but is no image.
  const MissingCase cases[] = {
      {"no library", "", true, false, "", "material library \"materials.mtl\" cannot be read"},
      {"no library, grey", "", true, true, "", "material library \"materials.mtl\""},
      {"no texture", textured, false, false, "", "material \"tex\": map_Kd texture \"t.png\""},
      {"no texture, grey", textured, false, true, "", "map_Kd texture \"t.png\""},
      {"library outside the folder", textured, true, false,
       "mtllib ../materials.mtl\n" + std::string(kObj).substr(21), "outside the OBJ file's folder"},
      {"absolute library path", textured, true, false, "mtllib /etc/hostname\n",
       "absolute path"},
      {"texture that does not decode", "newmtl tex\nmap_Kd materials.mtl\n", true, false, "",
       "cannot be decoded"},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ObjScene files(c.obj.empty() ? kObj : c.obj, c.mtl, c.texture);
    if (c.grey) {
      const auto scene = files.Load(WithMaterials(true));
      // Some warning must hold the text; its place in the list and the number of others are left
      // open.
      const bool warned = std::any_of(
          scene->warnings.begin(), scene->warnings.end(),
          [&](const std::string& w) { return w.find(c.expected) != std::string::npos; });
      EXPECT_TRUE(warned) << (scene->warnings.empty() ? "no warning" : scene->warnings[0]);
      ASSERT_NE(scene->meshes.at(0)->albedo, nullptr);
      // Without a library there is no Kd either, so the result is white. With the library but no
      // texture, Kd still applies: 0.5 * 1 = 0.5 in each channel.
      ExpectRgb(scene->meshes[0]->albedo->At(2, 0, 0), c.mtl.empty() ? Rgb{1, 1, 1} : Rgb{0.5, 0.5, 0.5},
                "the texture counts as white");
      continue;
    }
    try {
      files.Load(WithMaterials());
      ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
      EXPECT_NE(error.reason().find(c.expected), std::string::npos) << error.reason();
    }
  }
}

}  // namespace
}  // namespace vellordin
