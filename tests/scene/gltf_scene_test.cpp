#include "scene/gltf_scene.h"

#include <gtest/gtest.h>
#include <tiny_gltf.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/projection.h"
#include "engine/sample_set.h"
#include "generated_scenes.h"
#include "gltf_builder.h"
#include "output/gltf_export.h"
#include "scene/input_error.h"
#include "scene/memory_budget.h"
#include "scene/scene.h"
#include "scratch_dir.h"

namespace vellordin {
namespace {

using testing::GltfFile;
using testing::ScratchDir;

// Five vertices whose x is their number, all facing +z.
const std::vector<float> kNumbered = {0, 0, 0, 1, 0, 0, 2, 1, 0, 3, 0, 0, 4, 1, 0};
const std::vector<float> kUp = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};

// A quad of two triangles, four vertices, named "quad"; the base of the error cases.
GltfFile QuadFile() {
  GltfFile file;
  const int mesh =
      file.Mesh({file.Primitive({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0},
                                {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 1, 2, 0, 2, 3})},
                "quad");
  file.Node({{"mesh", mesh}});
  return file;
}

GltfMeshes Load(const std::string& path) {
  bool opened = false;
  GltfMeshes meshes = LoadGltf(path, &opened);
  EXPECT_TRUE(opened) << path;
  return meshes;
}

std::vector<double> Xs(const Mesh& mesh) {
  std::vector<double> xs;
  for (const Vertex& v : mesh.vertices) xs.push_back(v.position.x);
  return xs;
}

bool SameBits(const Vec3& a, const Vec3& b) {
  return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
         std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y) &&
         std::bit_cast<std::uint64_t>(a.z) == std::bit_cast<std::uint64_t>(b.z);
}

void ExpectNear(const Vec3& actual, const Vec3& expected, double tolerance = 1e-12) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

class NullSink final : public ProgressSink {
 public:
  void SetProgressPosition(int) override {}
  void SetEtaText(const std::string&) override {}
};

void Bake(Scene& scene) {
  ProjectionOptions options;
  options.fast = false;
  options.samples = 400;
  options.seed = 7;
  NullSink sink;
  ASSERT_TRUE(ProjectTransfer(scene, sink, options));
}

TEST(GltfScene, RecordsAreTheTrianglesCornersInOrder) {
  struct Case {
    const char* what;
    int mode;
    std::vector<std::uint16_t> indices;  // none: the vertices in order
    std::vector<double> vertices;        // of the records
  };
  const Case cases[] = {
      {"indexed list", 4, {0, 1, 2, 2, 1, 3}, {0, 1, 2, 2, 1, 3}},
      {"list without indices", 4, {}, {0, 1, 2, 3, 4, 0}},
      // glTF's strip rule keeps every triangle's winding: (0 1 2), (1 3 2), (2 3 4).
      {"strip", 5, {0, 1, 2, 3, 4}, {0, 1, 2, 1, 3, 2, 2, 3, 4}},
      {"fan", 6, {0, 1, 2, 3}, {1, 2, 0, 2, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    GltfFile file;
    std::vector<float> positions = kNumbered;
    std::vector<float> normals = kUp;
    if (c.indices.empty()) {  // six vertices, the sixth at x = 0 again
      positions.insert(positions.end(), {0, 2, 0});
      normals.insert(normals.end(), {0, 0, 1});
    }
    file.Node({{"mesh", file.Mesh({file.Primitive(positions, normals, c.indices, c.mode)})}});
    const GltfMeshes read = Load(dir.Write("m.glb", file.Glb()));
    ASSERT_EQ(read.meshes.size(), 1u);
    EXPECT_EQ(Xs(read.meshes[0]), c.vertices);
    EXPECT_EQ(GltfRecordVertices(*read.asset->model, 0, 0, "m.glb").size(), c.vertices.size());
    EXPECT_TRUE(read.warnings.empty());
  }
}

// Nodes in index order, primitives in order; a mesh on two nodes is two meshes; points, lines
// and primitives without triangles are skipped with a warning each; nodes outside the scene
// are not read.
TEST(GltfScene, EveryTrianglePrimitiveOfEveryMeshNodeIsAMeshNamedByNodeAndPrimitive) {
  ScratchDir dir;
  GltfFile file;
  const int shared = file.Mesh(
      {file.Primitive(kNumbered, kUp, {0, 1, 2}), file.Primitive(kNumbered, kUp, {0, 1, 2, 3}, 1),
       file.Primitive(kNumbered, kUp, {0, 1}, 5), file.Primitive(kNumbered, kUp, {2, 3, 4})},
      "shared");
  const int child = file.Node({{"mesh", shared}}, /*root=*/false);
  file.Node({{"name", "parent"}, {"children", {child}}});
  file.Node({{"name", "Copy"}, {"mesh", shared}});
  file.Node({{"name", "outside the scene"}, {"mesh", shared}}, /*root=*/false);
  const std::string path = dir.Write("ship.glb", file.Glb());
  const GltfMeshes read = Load(path);

  ASSERT_EQ(read.meshes.size(), 4u);
  EXPECT_EQ(read.names, (std::vector<std::string>{"node0/0", "node0/3", "Copy/0", "Copy/3"}));
  const std::uint32_t origins[4][2] = {{0, 0}, {0, 3}, {2, 0}, {2, 3}};
  for (std::size_t m = 0; m < 4; ++m) {
    const Mesh& mesh = read.meshes[m];
    ASSERT_TRUE(mesh.gltf.has_value());
    EXPECT_EQ(mesh.gltf->node, origins[m][0]);
    EXPECT_EQ(mesh.gltf->primitive, origins[m][1]);
    EXPECT_EQ(mesh.sourcePath, path);
    EXPECT_EQ(mesh.coefficientPath, dir.Path("ship." + std::to_string(origins[m][0]) + "." +
                                             std::to_string(origins[m][1]) + ".shc"));
    EXPECT_EQ(mesh.vertexCount(), 3u);
  }
  ASSERT_EQ(read.warnings.size(), 4u);  // primitives 1 and 2, on each of the two nodes
  EXPECT_EQ(read.warnings[0],
            path +
                ": mesh 0 \"shared\", primitive 1 (in node 0) is skipped: its mode is LINES, "
                "not triangles");
  EXPECT_EQ(read.warnings[1], path +
                                  ": mesh 0 \"shared\", primitive 2 (in node 0) is skipped: "
                                  "it has no triangles");
  EXPECT_EQ(read.asset->path, path);
  EXPECT_EQ(read.asset->readFiles, std::vector<std::string>{path});
}

TEST(GltfScene, TheNodesWorldTransformPlacesPositionsAndTurnsNormals) {
  using Json = nlohmann::json;
  const double h = std::sqrt(0.5);
  struct Case {
    const char* what;
    Json parent;  // null: the node is a root
    Json node;
    Vec3 normal;  // given, at every vertex
    Vec3 worldCorner[3];
    Vec3 worldNormal;
  };
  const Case cases[] = {
      {"translation",
       nullptr,
       {{"translation", {1, 2, 3}}},
       {0, 0, 1},
       {{2, 2, 3}, {1, 3, 3}, {1, 2, 4}},
       {0, 0, 1}},
      {"quarter turn about z as a matrix",
       nullptr,
       {{"matrix", {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}},
       {1, 0, 0},
       {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
       {0, 1, 0}},
      {"quarter turn about x as a quaternion",
       nullptr,
       {{"rotation", {h, 0, 0, h}}},
       {0, 1, 0},
       {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
       {0, 0, 1}},
      // Normals go through the inverse transpose: stretching x tilts them towards y.
      {"stretch",
       nullptr,
       {{"scale", {2, 1, 1}}},
       {h, h, 0},
       {{2, 0, 0}, {0, 1, 0}, {0, 0, 1}},
       {1 / std::sqrt(5.0), 2 / std::sqrt(5.0), 0}},
      {"mirror",
       nullptr,
       {{"scale", {-1, 1, 1}}},
       {1, 0, 0},
       {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
       {-1, 0, 0}},
      {"parent and child",
       {{"translation", {0, 0, 5}}},
       {{"matrix", {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}},
       {1, 0, 0},
       {{0, 1, 5}, {-1, 0, 5}, {0, 0, 6}},
       {0, 1, 0}},
      {"flattened: a normal with no direction left is +z",
       nullptr,
       {{"scale", {1, 1, 0}}},
       {1, 0, 0},
       {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}},
       {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    GltfFile file;
    const auto n = static_cast<float>(c.normal.x), m = static_cast<float>(c.normal.y),
               k = static_cast<float>(c.normal.z);
    Json node = c.node;
    node["mesh"] =
        file.Mesh({file.Primitive({1, 0, 0, 0, 1, 0, 0, 0, 1}, {n, m, k, n, m, k, n, m, k}, {})});
    if (c.parent.is_null()) {
      file.Node(node);
    } else {
      const int child = file.Node(node, false);
      Json parent = c.parent;
      parent["children"] = {child};
      file.Node(parent);
    }
    const GltfMeshes read = Load(dir.Write("m.glb", file.Glb()));
    ASSERT_EQ(read.meshes.size(), 1u);
    for (std::size_t r = 0; r < 3; ++r) {
      SCOPED_TRACE(::testing::Message() << "record " << r);
      ExpectNear(read.meshes[0].vertices[r].position, c.worldCorner[r]);
      ExpectNear(read.meshes[0].vertices[r].normal, c.worldNormal);
    }
  }
}

TEST(GltfScene, MissingNormalsAreSmoothAndGivenUnitNormalsAreKeptAsWritten) {
  ScratchDir dir;
  GltfFile file;
  // Two triangles meeting at an edge: one flat, face normal (0, 0, 1) times twice its area, the
  // other rising, (-1, -1, 1) the same way.
  const nlohmann::json tent =
      file.Primitive({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1}, {}, {0, 1, 2, 1, 3, 2});
  // Given normals: a float one that is unit length only to float's precision, one that is too
  // long, and one without a direction.
  const nlohmann::json given =
      file.Primitive({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0.6f, 0.8f, 0, 0, 0, 2, 0, 0, 0}, {});
  file.Node({{"mesh", file.Mesh({tent, given})}});
  const GltfMeshes read = Load(dir.Write("m.glb", file.Glb()));
  ASSERT_EQ(read.meshes.size(), 2u);

  const std::vector<Vertex>& smooth = read.meshes[0].vertices;
  const double s6 = std::sqrt(6.0), s3 = std::sqrt(3.0);
  ExpectNear(smooth[0].normal, {0, 0, 1}, 1e-15);                   // vertex 0: the flat face only
  ExpectNear(smooth[1].normal, {-1 / s6, -1 / s6, 2 / s6}, 1e-15);  // vertices 1, 2: both
  ExpectNear(smooth[2].normal, {-1 / s6, -1 / s6, 2 / s6}, 1e-15);
  ExpectNear(smooth[4].normal, {-1 / s3, -1 / s3, 1 / s3}, 1e-15);  // vertex 3: the rising one

  const std::vector<Vertex>& kept = read.meshes[1].vertices;
  EXPECT_TRUE(SameBits(kept[0].normal, {static_cast<double>(0.6f), static_cast<double>(0.8f), 0}));
  EXPECT_TRUE(SameBits(kept[1].normal, {0, 0, 1}));
  EXPECT_TRUE(SameBits(kept[2].normal, {0, 0, 1}));
}

// 8- and 16-bit components, normalized or not, as glTF and its quantization extension allow,
// and a sparse accessor that replaces one position.
TEST(GltfScene, ReadsIntegerComponentsAndSparseAccessors) {
  ScratchDir dir;
  GltfFile file;
  const int positions =
      file.Accessor(std::vector<std::int16_t>{0, 0, 0, 0, 32767, 0, -32767, 0, 0, 0}, 5122, "VEC3",
                    3, /*normalized=*/true);
  // Three elements of three shorts each, padded to 20 bytes: the accessor reads 18 of them.
  file.json["accessors"][positions]["count"] = 3;
  const int normals = file.Accessor(std::vector<std::int8_t>{0, 0, 127, 0, 0, -128, 0, 127, 0, 0},
                                    5120, "VEC3", 3, true);
  file.json["accessors"][normals]["count"] = 3;
  const int texCoords = file.Accessor(std::vector<std::uint8_t>{255, 0, 0, 255, 51, 102, 0, 0},
                                      5121, "VEC2", 2, true);
  file.json["accessors"][texCoords]["count"] = 3;
  const int indices = file.Accessor(std::vector<std::uint8_t>{0, 1, 2, 0}, 5121, "SCALAR", 1);
  file.json["accessors"][indices]["count"] = 3;
  // Vertex 0 moves to (0, 0, 1) by a sparse substitution over float positions.
  const int floats = file.Positions({9, 9, 9, 0, 1, 0, -1, 0, 0});
  const std::vector<std::uint16_t> sparseIndex = {0, 0};
  const std::vector<float> sparseValue = {0, 0, 1};
  file.json["accessors"][floats]["sparse"] = {
      {"count", 1},
      {"indices", {{"bufferView", file.View(sparseIndex.data(), 2)}, {"componentType", 5123}}},
      {"values", {{"bufferView", file.View(sparseValue.data(), 12)}}}};
  file.Node(
      {{"mesh",
        file.Mesh({{{"attributes",
                     {{"POSITION", positions}, {"NORMAL", normals}, {"TEXCOORD_0", texCoords}}},
                    {"indices", indices}},
                   {{"attributes", {{"POSITION", floats}, {"NORMAL", normals}}}}})}});
  const GltfMeshes read = Load(dir.Write("m.glb", file.Glb()));
  ASSERT_EQ(read.meshes.size(), 2u);
  const std::vector<Vertex>& q = read.meshes[0].vertices;
  EXPECT_TRUE(SameBits(q[1].position, {0, 1, 0}));
  EXPECT_TRUE(SameBits(q[2].position, {-1, 0, 0}));  // -32767 / 32767
  EXPECT_TRUE(SameBits(q[0].normal, {0, 0, 1}));
  EXPECT_TRUE(SameBits(q[1].normal, {0, 0, -1}));  // -128 clamps to -1
  EXPECT_EQ(q[0].texCoord[0], 1.0);
  EXPECT_EQ(q[0].texCoord[1], 1.0);  // v = 0 in glTF is the top: 1 - 0
  EXPECT_EQ(q[2].texCoord[0], 0.2);
  EXPECT_EQ(q[2].texCoord[1], 0.6);
  EXPECT_TRUE(SameBits(read.meshes[1].vertices[0].position, {0, 0, 1}));
  EXPECT_TRUE(SameBits(read.meshes[1].vertices[1].position, {0, 1, 0}));
}

// TEXCOORD_1, the usual lightmap set, is kept beside the records (v read as 1 - v, as the first
// set); a primitive without it leaves the side array empty.
TEST(GltfScene, KeepsTheSecondSetOfTextureCoordinatesWhereAPrimitiveHasOne) {
  ScratchDir dir;
  GltfFile file;
  const int positions = file.Positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
  const int first = file.Accessor(std::vector<float>{0, 0, 1, 0, 0, 1}, 5126, "VEC2", 2);
  const int second =
      file.Accessor(std::vector<float>{0.5f, 0.25f, 0.75f, 0.25f, 0.5f, 0.5f}, 5126, "VEC2", 2);
  file.Node(
      {{"mesh",
        file.Mesh({{{"attributes",
                     {{"POSITION", positions}, {"TEXCOORD_0", first}, {"TEXCOORD_1", second}}}},
                   {{"attributes", {{"POSITION", positions}, {"TEXCOORD_0", first}}}}})}});
  const GltfMeshes read = Load(dir.Write("m.glb", file.Glb()));
  ASSERT_EQ(read.meshes.size(), 2u);
  const Mesh& lit = read.meshes[0];
  ASSERT_EQ(lit.texCoord1.size(), lit.vertices.size());
  const double expected[3][2] = {{0.5, 0.75}, {0.75, 0.75}, {0.5, 0.5}};
  for (std::size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(lit.texCoord1[r][0], expected[r][0]) << r;
    EXPECT_EQ(lit.texCoord1[r][1], expected[r][1]) << r;
  }
  EXPECT_EQ(lit.vertices[1].texCoord[0], 1.0);  // the first set as before
  EXPECT_TRUE(read.meshes[1].texCoord1.empty());
}

// Every fault gives an InputError naming the file, and the mesh and primitive where there is
// one; none crashes.
TEST(GltfScene, MalformedFilesAreErrorsThatNameTheFileAndThePrimitive) {
  using Json = nlohmann::json;
  constexpr const char* kPrimitive = "mesh 0 \"quad\", primitive 0";
  struct Case {
    const char* what;
    std::function<void(GltfFile&)> change;
    const char* reasonHolds;
    bool namesPrimitive = false;
  };
  auto setIndex = [](GltfFile& f, std::size_t i, std::uint16_t value) {
    const std::size_t at = f.json["bufferViews"][2]["byteOffset"].get<std::size_t>() + 2 * i;
    std::memcpy(&f.bin[at], &value, 2);
  };
  const Case cases[] = {
      {"index past the vertices", [&](GltfFile& f) { setIndex(f, 5, 4); },
       "index 5 is 4, past its POSITION accessor's 4 vertices", true},
      {"view past its buffer", [](GltfFile& f) { f.json["bufferViews"][0]["byteLength"] = 4000; },
       "runs past the", true},
      {"accessor past its view", [](GltfFile& f) { f.json["accessors"][0]["count"] = 5; },
       "needs 60 bytes from byte 0 of its bufferView 0, which holds 48", true},
      {"attributes of different counts", [](GltfFile& f) { f.json["accessors"][1]["count"] = 3; },
       "one per vertex", true},
      {"indices that are not whole triangles",
       [](GltfFile& f) { f.json["accessors"][2]["count"] = 5; }, "whole triangles", true},
      {"accessor without data", [](GltfFile& f) { f.json["accessors"][1].erase("bufferView"); },
       "has no bufferView", true},
      {"position of the wrong type", [](GltfFile& f) { f.json["accessors"][0]["type"] = "VEC2"; },
       "is VEC2, not VEC3", true},
      {"undefined mode", [](GltfFile& f) { f.json["meshes"][0]["primitives"][0]["mode"] = 9; },
       "mode 9", true},
      {"accessor that does not exist",
       [](GltfFile& f) { f.json["meshes"][0]["primitives"][0]["indices"] = 7; }, "accessor", false},
      {"cycle of nodes",
       [](GltfFile& f) {
         f.json["nodes"].push_back({{"children", {0}}});
         f.json["nodes"][0]["children"] = {1};
       },
       "reached twice"},
      {"child that does not exist", [](GltfFile& f) { f.json["nodes"][0]["children"] = {7}; },
       "lists child 7"},
      {"matrix of 15 numbers",
       [](GltfFile& f) { f.json["nodes"][0]["matrix"] = std::vector<double>(15, 0.0); }, "not 16"},
      {"mesh that does not exist", [](GltfFile& f) { f.json["nodes"][0]["mesh"] = 5; },
       "names mesh 5"},
      {"scene that does not exist", [](GltfFile& f) { f.json["scene"] = 3; }, "no scene 3"},
      {"compressed geometry",
       [](GltfFile& f) {
         f.json["extensionsUsed"] = {"KHR_draco_mesh_compression"};
         f.json["extensionsRequired"] = {"KHR_draco_mesh_compression"};
       },
       "KHR_draco_mesh_compression"},
      {"another version", [](GltfFile& f) { f.json["asset"]["version"] = "1.0"; }, "version"},
      {"JSON nested without end",
       [](GltfFile& f) {
         Json deep = Json::array();
         for (int i = 0; i < 300; ++i) deep = Json::array({deep});
         f.json["extras"] = deep;
       },
       "deeper than 256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    GltfFile file = QuadFile();
    c.change(file);
    const std::string path = dir.Write("m.glb", file.Glb());
    try {
      LoadGltf(path);
      ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
      EXPECT_EQ(error.file(), path);
      EXPECT_EQ(error.line(), 0u);
      EXPECT_NE(error.reason().find(c.reasonHolds), std::string::npos) << error.reason();
      if (c.namesPrimitive) {
        EXPECT_EQ(error.reason().rfind(kPrimitive, 0), 0u) << error.reason();
      }
    }
  }
}

TEST(GltfScene, BytesThatAreNotGltfAreErrors) {
  const std::string glb = QuadFile().Glb();
  std::string longerBin = glb;
  longerBin[glb.size() - QuadFile().bin.size() - 8] += 4;  // the BIN chunk's length
  struct Case {
    const char* what;
    std::string bytes;
    const char* reasonHolds;
  };
  const Case cases[] = {
      {"JSON cut short", "{\"asset\": {\"version\": \"2.0\"", "does not parse"},
      {"JSON that is not an object", "[1, 2, 3]", "not an object"},
      {"binary file cut short", glb.substr(0, glb.size() - 4), "says it is"},
      {"header alone", glb.substr(0, 12), "too short"},
      {"BIN chunk longer than the file", longerBin, "past the end"},
      {"nothing", "", "does not parse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.Write("m.glb", c.bytes);
    try {
      LoadGltf(path);
      ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
      EXPECT_EQ(error.file(), path);
      EXPECT_NE(error.reason().find(c.reasonHolds), std::string::npos) << error.reason();
    }
  }
}

// External buffers come from the glTF file's folder or below it, and from nowhere else: not by
// "..", an absolute path, a scheme, percent-encoding or a symbolic link.
TEST(GltfScene, BufferFilesAreReadOnlyFromTheGltfFilesFolder) {
  struct Case {
    const char* what;
    const char* uri;
    const char* reasonHolds;  // null: read
  };
  const Case cases[] = {
      {"beside the file", "quad.bin", nullptr},
      {"in a folder below, percent-encoded", "sub%20folder/quad.bin", nullptr},
      {"through a link that stays inside", "inside-link.bin", nullptr},
      {"through a linked folder that stays inside", "inside-folder/quad.bin", nullptr},
      {"up and out", "../outside.bin", "leads out of the folder"},
      {"up and out, encoded", "%2E%2E/outside.bin", "leads out of the folder"},
      {"absolute", "/etc/hostname", "is an absolute path"},
      {"absolute, encoded", "%2Fetc%2Fhostname", "is an absolute path"},
      {"with a scheme", "http://example.com/quad.bin", "has a scheme"},
      {"file scheme", "file:quad.bin", "has a scheme"},
      {"through a link that leads out", "outside-link.bin", "outside the glTF file's folder"},
      {"through a linked folder that leads out", "outside-folder/outside.bin",
       "outside the glTF file's folder"},
      {"through a link to an absolute path", "absolute-link.bin",
       "a symbolic link to an absolute path"},
      {"through a loop of links", "loop.bin", "too many symbolic links"},
      {"not there", "missing.bin", "buffer 0 (\"missing.bin\") cannot be read"},
      {"of the wrong size", "short.bin",
       "buffer 0 (\"short.bin\") holds 107 bytes, but its byteLength is 108"},
  };
  ScratchDir dir;
  GltfFile file = QuadFile();
  const std::string folder = dir.Path("assets");
  std::filesystem::create_directories(folder + "/sub folder");
  dir.Write("outside.bin", file.bin);  // there, and of the right size: only the rule keeps it out
  dir.Write("assets/quad.bin", file.bin);
  dir.Write("assets/sub folder/quad.bin", file.bin);
  dir.Write("assets/short.bin", file.bin.substr(1));
  std::filesystem::create_symlink("../outside.bin", folder + "/outside-link.bin");
  std::filesystem::create_symlink("sub folder/quad.bin", folder + "/inside-link.bin");
  std::filesystem::create_symlink("sub folder", folder + "/inside-folder");
  std::filesystem::create_symlink("sub folder/..", folder + "/outside-folder-step");
  std::filesystem::create_symlink("outside-folder-step/..", folder + "/outside-folder");
  // Absolute, even to a file inside: the reader never resolves a path by name.
  std::filesystem::create_symlink(folder + "/quad.bin", folder + "/absolute-link.bin");
  std::filesystem::create_symlink("loop.bin", folder + "/loop.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Write("assets/quad.gltf", file.Gltf(c.uri));
    if (c.reasonHolds == nullptr) {
      const GltfMeshes read = Load(path);
      ASSERT_EQ(read.meshes.size(), 1u);
      EXPECT_EQ(read.meshes[0].vertexCount(), 6u);
      ASSERT_EQ(read.asset->readFiles.size(), 2u);
      continue;
    }
    try {
      LoadGltf(path);
      ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
      EXPECT_EQ(error.file(), path);
      EXPECT_NE(error.reason().find(c.reasonHolds), std::string::npos) << error.reason();
    }
  }
  // And from a data: URI.
  EXPECT_EQ(Load(dir.Write("assets/embedded.gltf", file.Gltf())).meshes.size(), 1u);
}

// The reader asks for each buffer and for nothing else: images are not read at all, and an
// image given as a data: URI keeps it for the export.
TEST(GltfScene, ImagesAreNeverRead) {
  GltfFile file = QuadFile();
  const std::string dataUri = GltfFile::DataUri("image/png", "not really a picture");
  file.json["images"] = {{{"uri", "texture.png"}}, {{"uri", dataUri}}};
  file.json["textures"] = {{{"source", 0}}, {{"source", 1}}};
  const std::string text = file.Gltf("quad.bin");
  std::vector<std::string> asked;
  const GltfMeshes read = ParseGltf(text, "folder/quad.gltf", [&](const std::string& uri) {
    asked.push_back(uri);
    GltfResource resource;
    resource.read = uri == "quad.bin";
    resource.bytes.assign(file.bin.begin(), file.bin.end());
    resource.path = "folder/" + uri;
    return resource;
  });
  EXPECT_EQ(asked, std::vector<std::string>{"quad.bin"});
  ASSERT_EQ(read.asset->model->images.size(), 2u);
  EXPECT_EQ(read.asset->model->images[0].uri, "texture.png");
  EXPECT_EQ(read.asset->model->images[1].uri, dataUri);
  EXPECT_TRUE(read.asset->model->images[1].image.empty());  // not decoded
  EXPECT_EQ(read.asset->readFiles,
            (std::vector<std::string>{"folder/quad.gltf", "folder/quad.bin"}));
}

TEST(GltfScene, LoadSceneTakesAGltfFileInPlaceOfASceneFile) {
  ScratchDir dir;
  GltfFile file = QuadFile();
  file.json["nodes"][0]["name"] = "floor";
  const std::string path = dir.Write("level.GLB", file.Glb());
  const auto scene = LoadScene(path);
  ASSERT_EQ(scene->meshes.size(), 1u);
  EXPECT_EQ(scene->names, std::vector<std::string>{"floor/0"});
  EXPECT_EQ(scene->meshes[0]->coefficientPath, dir.Path("level.0.0.shc"));
  ASSERT_EQ(scene->gltfAssets.size(), 1u);
  EXPECT_EQ(scene->gltfAssets[0]->path, path);
  try {
    LoadScene(dir.Path("missing.gltf"));
    ADD_FAILURE() << "no error";
  } catch (const InputError& error) {
    EXPECT_NE(error.reason().find("cannot open the glTF file"), std::string::npos);
  }
}

// A small file may place one large mesh many times: the records are counted before any is
// made, and a scene over the memory budget is refused with both numbers. The budget holds for
// the whole scene: a file that fits alone may not fit after the ones before it.
TEST(GltfScene, ScenesOverTheMemoryBudgetAreRefusedBeforeTheirRecordsAreMade) {
  ScratchDir dir;
  GltfFile file = QuadFile();  // six records
  for (int n = 1; n < 1000; ++n) file.Node({{"mesh", 0}});
  const std::string glb = dir.Write("many.glb", file.Glb());
  const std::uint64_t needed = 6000 * sizeof(Vertex);
  EXPECT_EQ(LoadScene(glb, SceneLoadOptions{.memoryBudget = needed})->meshes.size(), 1000u);
  try {
    LoadScene(glb, SceneLoadOptions{.memoryBudget = needed - 1});
    ADD_FAILURE() << "no error";
  } catch (const InputError& error) {
    EXPECT_EQ(error.file(), glb);
    EXPECT_NE(error.reason().find("its scene places 6000 vertex records, which need " +
                                  FormatBytes(needed) + ", more than the memory budget of " +
                                  FormatBytes(needed - 1)),
              std::string::npos)
        << error.reason();
  }

  const std::string obj = dir.Write("a.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvn 0 0 1\n"
                                             "f 1/1/1 2/1/1 3/1/1 3/1/1\n");
  const std::string scene =
      dir.Write("s.scene", "\"" + glb + "\" \"many\"\n\"" + obj + "\" \"a\"\n");
  const std::uint64_t both = needed + 6 * sizeof(Vertex);
  EXPECT_EQ(LoadScene(scene, SceneLoadOptions{.memoryBudget = both})->meshes.size(), 1001u);
  try {
    LoadScene(scene, SceneLoadOptions{.memoryBudget = both - 1});
    ADD_FAILURE() << "no error";
  } catch (const InputError& error) {
    EXPECT_EQ(error.file(), obj);
    EXPECT_NE(error.reason().find("its faces make 6 vertex records, which need " +
                                  FormatBytes(6 * sizeof(Vertex)) + " (with the " +
                                  FormatBytes(needed) +
                                  " of the scene's files read before it, more than the memory "
                                  "budget of " +
                                  FormatBytes(both - 1) + ")"),
              std::string::npos)
        << error.reason();
  }
}

// A file whose primitives make no triangle bakes nothing: a warning says so, and a bake of it
// fails rather than completing with no file.
TEST(GltfScene, AFileWithoutATriangleSaysSo) {
  ScratchDir dir;
  GltfFile file;
  const int mesh = file.Mesh({file.Primitive({0, 0, 0, 1, 0, 0, 1, 1, 0}, {}, {}, 0)});
  file.Node({{"mesh", mesh}});
  const std::string path = dir.Write("points.glb", file.Glb());
  const GltfMeshes read = Load(path);
  EXPECT_TRUE(read.meshes.empty());
  ASSERT_EQ(read.warnings.size(), 2u);
  EXPECT_EQ(read.warnings[1], path +
                                  ": makes no triangle, so it has nothing to bake: every primitive "
                                  "it places is skipped");
  GltfFile empty;
  const std::string nothing = dir.Write("nothing.glb", empty.Glb());
  EXPECT_EQ(Load(nothing).warnings,
            std::vector<std::string>{nothing +
                                     ": makes no triangle, so it has nothing to bake: no node of "
                                     "its scene places a mesh"});
}

TEST(GltfScene, SceneFileLinesMayNameGltfFiles) {
  ScratchDir dir;
  GltfFile file = QuadFile();
  file.json["nodes"][0]["name"] = "hull";
  const std::string glb = dir.Write("ship.glb", file.Glb());
  const std::string obj = dir.Write("a.obj",
                                    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n"
                                    "f 1/1/1 2/1/1 3/1/1 4/1/1\n");
  auto line = [](const std::string& path, const std::string& name) {
    return "\"" + path + "\" \"" + name + "\"\n";
  };
  const auto scene = ParseScene(
      line(glb, "ship") + line(obj, "a") + line(glb, "") + line(dir.Path("gone.gltf"), "gone"),
      "s.txt");
  ASSERT_EQ(scene->meshes.size(), 4u);
  EXPECT_EQ(scene->names, (std::vector<std::string>{"ship/hull/0", "a", "hull/0", "gone"}));
  EXPECT_EQ(scene->meshes[0]->coefficientPath, dir.Path("ship.0.0.shc"));
  EXPECT_FALSE(scene->meshes[1]->gltf.has_value());
  EXPECT_TRUE(scene->meshes[3]->vertices.empty());
  EXPECT_TRUE(scene->meshes[3]->coefficientPath.empty());
  EXPECT_EQ(scene->gltfAssets.size(), 2u);
  ASSERT_EQ(scene->warnings.size(), 1u);
  EXPECT_NE(scene->warnings[0].find("s.txt:4: glTF file not found"), std::string::npos)
      << scene->warnings[0];

  // A mesh loader of the caller's own gets every line, glTF paths too: it serves them.
  std::vector<std::string> asked;
  const auto fromMemory = [&](const std::string& path, bool* opened, std::string*) {
    asked.push_back(path);
    *opened = true;
    return Mesh{};
  };
  EXPECT_EQ(ParseScene(line(glb, "ship") + line(obj, "a"), "s.txt", fromMemory)->meshes.size(), 2u);
  EXPECT_EQ(asked, (std::vector<std::string>{glb, obj}));

  file.json["accessors"][0]["count"] = 9;
  dir.Write("ship.glb", file.Glb());
  try {
    ParseScene(line(obj, "a") + line(glb, "ship"), "s.txt");
    ADD_FAILURE() << "no error";
  } catch (const InputError& error) {
    EXPECT_EQ(error.file(), glb);
    EXPECT_NE(error.reason().find("(listed on line 2 of s.txt)"), std::string::npos);
  }
}

// The export writes positions and normals as floats, under a root node that stands the z-up
// scene upright; read back, they are those floats exactly, turned from z up to y up, in the same
// record order. So a scene exported and read back bakes to exactly the coefficients of the
// scene with its positions and normals rounded to float and so turned: the glTF road loses
// nothing but that rounding.
TEST(GltfRoundTrip, AnExportedSceneBakesLikeTheSceneRoundedToFloat) {
  ScratchDir dir;
  std::unique_ptr<Scene> original = testing::MakeShadowScene(2400);
  BakeDescription bake;
  bake.version = "test";
  bake.mode = "fast";
  const std::string path = dir.Path("shadow.glb");
  ASSERT_EQ(WriteGltf(*original, bake, path), std::nullopt);

  std::unique_ptr<Scene> read = LoadScene(path);
  ASSERT_EQ(read->meshes.size(), original->meshes.size());
  EXPECT_EQ(read->names, (std::vector<std::string>{"sphere/0", "torus/0", "floor/0"}));
  // Each value through a volatile float: GCC 12 at -O2 drops a double -> float -> double round
  // trip of neighbouring members when it vectorizes the three of them.
  auto rounded = [](const Vec3& v) {
    volatile float x = static_cast<float>(v.x), y = static_cast<float>(v.y),
                   z = static_cast<float>(v.z);
    // +z up to +y up; the sums with zero make the zeros positive, as the reader's do.
    return Vec3{x + 0.0, z + 0.0, 0.0 - y};
  };

  for (std::size_t m = 0; m < original->meshes.size(); ++m) {
    SCOPED_TRACE(::testing::Message() << "mesh " << m);
    std::vector<Vertex>& records = original->meshes[m]->vertices;
    ASSERT_EQ(read->meshes[m]->vertices.size(), records.size());
    for (std::size_t r = 0; r < records.size(); ++r) {
      records[r].position = rounded(records[r].position);
      records[r].normal = rounded(records[r].normal);
      ASSERT_TRUE(SameBits(read->meshes[m]->vertices[r].position, records[r].position)) << r;
      // The reader turns normals by the node's cofactors, whose zeros may carry either sign:
      // equal values, and the read ones baked.
      const Vec3& normal = read->meshes[m]->vertices[r].normal;
      ASSERT_TRUE(normal.x == records[r].normal.x && normal.y == records[r].normal.y &&
                  normal.z == records[r].normal.z)
          << r;
      records[r].normal = normal;
    }
  }
  Bake(*original);
  Bake(*read);
  for (std::size_t m = 0; m < original->meshes.size(); ++m) {
    for (std::size_t r = 0; r < original->meshes[m]->vertices.size(); ++r) {
      ASSERT_EQ(std::memcmp(original->meshes[m]->vertices[r].coefficients.data(),
                            read->meshes[m]->vertices[r].coefficients.data(),
                            sizeof(TransferCoefficients)),
                0)
          << "mesh " << m << ", record " << r;
    }
  }
}

// A box placed twice by its nodes over a floor, once turned a quarter about z and moved, once
// only moved: the records are the box's placed exactly where the transforms put it (the turn
// is exact in these numbers), and the floor is in shadow under each copy.
TEST(GltfScene, PlacedCopiesShadowTheFloorWhereTheirNodesPutThem) {
  ScratchDir dir;
  GltfFile file;
  // The floor: 16 x 16 cells of 0.5 over [-4, 4]^2, facing up.
  std::vector<float> floor;
  std::vector<float> up;
  std::vector<std::uint16_t> cells;
  for (int j = 0; j <= 16; ++j) {
    for (int i = 0; i <= 16; ++i) {
      floor.insert(floor.end(), {-4.0f + 0.5f * static_cast<float>(i),
                                 -4.0f + 0.5f * static_cast<float>(j), 0.0f});
      up.insert(up.end(), {0, 0, 1});
    }
  }
  for (int j = 0; j < 16; ++j) {
    for (int i = 0; i < 16; ++i) {
      const auto a = static_cast<std::uint16_t>(j * 17 + i);
      cells.insert(cells.end(),
                   {a, static_cast<std::uint16_t>(a + 1), static_cast<std::uint16_t>(a + 18), a,
                    static_cast<std::uint16_t>(a + 18), static_cast<std::uint16_t>(a + 17)});
    }
  }
  // The unit box [0, 1]^3, four vertices and a normal per face.
  std::vector<float> box;
  std::vector<float> faceNormals;
  std::vector<std::uint16_t> faces;
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      const auto base = static_cast<std::uint16_t>(box.size() / 3);
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      for (const auto& [a, b] :
           {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}, std::pair{0, 1}}) {
        float p[3];
        p[axis] = static_cast<float>(side);
        p[u] = static_cast<float>(a);
        p[v] = static_cast<float>(b);
        box.insert(box.end(), {p[0], p[1], p[2]});
        float n[3] = {0, 0, 0};
        n[axis] = side == 1 ? 1.0f : -1.0f;
        faceNormals.insert(faceNormals.end(), {n[0], n[1], n[2]});
      }
      faces.insert(
          faces.end(),
          {base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2), base,
           static_cast<std::uint16_t>(base + 2), static_cast<std::uint16_t>(base + 3)});
    }
  }
  file.Node({{"name", "floor"}, {"mesh", file.Mesh({file.Primitive(floor, up, cells)})}});
  const int boxMesh = file.Mesh({file.Primitive(box, faceNormals, faces)});
  file.Node({{"name", "turned"},
             {"mesh", boxMesh},
             {"matrix", {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 2, -1, 0.25, 1}}});
  file.Node({{"name", "moved"}, {"mesh", boxMesh}, {"translation", {-3, -3, 0.25}}});
  std::unique_ptr<Scene> scene = LoadScene(dir.Write("boxes.glb", file.Glb()));
  ASSERT_EQ(scene->meshes.size(), 3u);

  const Mesh& turned = *scene->meshes[1];
  const Mesh& moved = *scene->meshes[2];
  for (std::size_t r = 0; r < faces.size(); ++r) {
    const float* p = &box[3 * faces[r]];
    const float* n = &faceNormals[3 * faces[r]];
    // A quarter turn about z takes (x, y, z) to (-y, x, z).
    EXPECT_TRUE(SameBits(turned.vertices[r].position, {2.0 - p[1], -1.0 + p[0], 0.25 + p[2]}));
    EXPECT_EQ(turned.vertices[r].normal.x, -n[1]);  // == also takes -0 for +0
    EXPECT_EQ(turned.vertices[r].normal.y, n[0]);
    EXPECT_EQ(turned.vertices[r].normal.z, n[2]);
    EXPECT_TRUE(SameBits(moved.vertices[r].position, {-3.0 + p[0], -3.0 + p[1], 0.25 + p[2]}));
  }

  Bake(*scene);
  // Coefficient 0 of the floor's records at a point: under a box, in the open, far away.
  auto shade = [&](double x, double y) {
    for (const Vertex& v : scene->meshes[0]->vertices) {
      if (v.position.x == x && v.position.y == y) return v.coefficients[0];
    }
    ADD_FAILURE() << "no floor vertex at " << x << ", " << y;
    return 0.0;
  };
  const double open = shade(3.5, 3.5);
  EXPECT_GT(open, 0.8);                      // sqrt(pi) / 2 = 0.886 with nothing above
  EXPECT_LT(shade(1.5, -0.5), 0.5 * open);   // under the turned box
  EXPECT_LT(shade(-2.5, -2.5), 0.5 * open);  // under the moved one
}

}  // namespace
}  // namespace vellordin
