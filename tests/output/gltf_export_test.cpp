#include "output/gltf_export.h"

#include <gtest/gtest.h>
#include <tiny_gltf.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "numbered_mesh.h"
#include "scratch_dir.h"

namespace vellordin {
namespace {

using testing::MeshWithFaces;
using testing::ScratchDir;

constexpr int kCornerOrder[6] = {0, 1, 2, 0, 2, 3};  // the reader's records of one quad

// A unit quad at height z whose four corners differ in every attribute and whose records of
// one corner are equal in all of them. Coefficients are not exact in float, so rounding shows.
Mesh QuadMesh(double z = 0.0, double seed = 0.1) {
  constexpr double kCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  Mesh mesh;
  for (const int corner : kCornerOrder) {
    Vertex vertex;
    vertex.position = {kCorners[corner][0], kCorners[corner][1], z};
    vertex.texCoord[0] = 0.3 * kCorners[corner][0];
    vertex.texCoord[1] = 0.7 * kCorners[corner][1] + 0.1;
    vertex.normal = {0.0, 0.6, 0.8};
    for (int k = 0; k < kCoefficientCount; ++k) {
      vertex.coefficients[static_cast<std::size_t>(k)] = seed + corner * 16 + k / 3.0;
    }
    mesh.vertices.push_back(vertex);
  }
  mesh.coefficientPath = "quad.shc";
  return mesh;
}

// Scene lines as (mesh, name); the names table holds each name once, as the reader builds it.
// MeshWithFaces with unit normals: every record differs from every other in its
// coefficients, which name its record and slot.
Mesh NumberedMesh(std::uint32_t faces) {
  Mesh mesh = MeshWithFaces(faces, "m.shc", 0.1);
  for (Vertex& vertex : mesh.vertices) vertex.normal = {0.0, 0.0, 1.0};
  return mesh;
}

Scene SceneOf(std::vector<std::pair<Mesh, std::string>> lines) {
  Scene scene;
  for (auto& [mesh, name] : lines) {
    std::uint32_t index = 0;
    while (index < scene.names.size() && scene.names[index] != name) ++index;
    if (index == scene.names.size()) scene.names.push_back(name);
    mesh.nameIndex = index;
    scene.meshes.push_back(std::make_unique<Mesh>(std::move(mesh)));
  }
  return scene;
}

BakeDescription Bake(int bands = kBandCount) {
  BakeDescription bake;
  bake.version = "1.2.3";
  bake.mode = "shadowed";
  bake.seed = 42;
  bake.samples = 400;
  bake.output.bands = bands;
  return bake;
}

tinygltf::Model Load(const std::string& path) {
  tinygltf::TinyGLTF loader;
  loader.SetStoreOriginalJSONForExtrasAndExtensions(true);
  tinygltf::Model model;
  std::string error;
  std::string warning;
  EXPECT_TRUE(loader.LoadBinaryFromFile(&model, &error, &warning, path)) << error;
  EXPECT_EQ(warning, "");
  return model;
}

// Writes the scene and reads it back.
tinygltf::Model RoundTrip(const Scene& scene, const BakeDescription& bake, const ScratchDir& dir) {
  const std::string path = dir.Path("scene.glb");
  const std::optional<WriteFailure> failure = WriteGltf(scene, bake, path);
  EXPECT_EQ(failure, std::nullopt) << failure->reason;
  return Load(path);
}

// The accessor's elements as floats, component after component, whatever the view's stride.
std::vector<float> Floats(const tinygltf::Model& model, int accessorIndex) {
  const tinygltf::Accessor& accessor = model.accessors.at(static_cast<std::size_t>(accessorIndex));
  EXPECT_EQ(accessor.componentType, TINYGLTF_COMPONENT_TYPE_FLOAT);
  const tinygltf::BufferView& view =
      model.bufferViews.at(static_cast<std::size_t>(accessor.bufferView));
  const std::vector<unsigned char>& data =
      model.buffers.at(static_cast<std::size_t>(view.buffer)).data;
  const auto components = static_cast<std::size_t>(
      tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(accessor.type)));
  const auto stride = static_cast<std::size_t>(accessor.ByteStride(view));
  std::vector<float> values(accessor.count * components);
  for (std::size_t e = 0; e < accessor.count; ++e) {
    std::memcpy(&values[e * components], &data[view.byteOffset + accessor.byteOffset + e * stride],
                components * sizeof(float));
  }
  return values;
}

std::vector<std::uint32_t> Indices(const tinygltf::Model& model, int accessorIndex) {
  const tinygltf::Accessor& accessor = model.accessors.at(static_cast<std::size_t>(accessorIndex));
  const tinygltf::BufferView& view =
      model.bufferViews.at(static_cast<std::size_t>(accessor.bufferView));
  const unsigned char* data = model.buffers.at(static_cast<std::size_t>(view.buffer)).data.data() +
                              view.byteOffset + accessor.byteOffset;
  std::vector<std::uint32_t> indices(accessor.count);
  for (std::size_t i = 0; i < accessor.count; ++i) {
    if (accessor.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
      std::uint16_t index;
      std::memcpy(&index, data + 2 * i, 2);
      indices[i] = index;
    } else {
      EXPECT_EQ(accessor.componentType, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
      std::memcpy(&indices[i], data + 4 * i, 4);
    }
  }
  return indices;
}

// The attribute's accessor in the mesh's one primitive, or -1.
int Attribute(const tinygltf::Model& model, int mesh, const std::string& name) {
  const tinygltf::Primitive& primitive =
      model.meshes.at(static_cast<std::size_t>(mesh)).primitives.at(0);
  const auto it = primitive.attributes.find(name);
  return it == primitive.attributes.end() ? -1 : it->second;
}

// Every record of the mesh, followed through the index buffer, reads back as its values
// rounded to float: position, normal, (u, 1 - v) and coefficient k at lane k % 4 of _SH<k/4>,
// with zeros in the lanes after the last coefficient.
void ExpectRecordsReadBack(const tinygltf::Model& model, int meshIndex, const Mesh& mesh,
                           int bands) {
  const tinygltf::Primitive& primitive =
      model.meshes.at(static_cast<std::size_t>(meshIndex)).primitives.at(0);
  EXPECT_EQ(primitive.mode, TINYGLTF_MODE_TRIANGLES);
  const std::vector<std::uint32_t> indices = Indices(model, primitive.indices);
  ASSERT_EQ(indices.size(), mesh.vertices.size());
  const std::vector<float> positions = Floats(model, Attribute(model, meshIndex, "POSITION"));
  const std::vector<float> normals = Floats(model, Attribute(model, meshIndex, "NORMAL"));
  const std::vector<float> texCoords = Floats(model, Attribute(model, meshIndex, "TEXCOORD_0"));
  const int attributes = (bands * bands + 3) / 4;
  std::vector<std::vector<float>> lanes;
  for (int a = 0; a < attributes; ++a) {
    const int accessor = Attribute(model, meshIndex, "_SH" + std::to_string(a));
    ASSERT_GE(accessor, 0) << "_SH" << a;
    EXPECT_EQ(model.accessors[static_cast<std::size_t>(accessor)].type, TINYGLTF_TYPE_VEC4);
    lanes.push_back(Floats(model, accessor));
  }
  EXPECT_EQ(Attribute(model, meshIndex, "_SH" + std::to_string(attributes)), -1);
  for (std::size_t r = 0; r < mesh.vertices.size(); ++r) {
    SCOPED_TRACE(::testing::Message() << "record " << r);
    const Vertex& vertex = mesh.vertices[r];
    const std::size_t v = indices[r];
    ASSERT_LT(v, positions.size() / 3);
    EXPECT_EQ(positions[3 * v + 0], static_cast<float>(vertex.position.x));
    EXPECT_EQ(positions[3 * v + 1], static_cast<float>(vertex.position.y));
    EXPECT_EQ(positions[3 * v + 2], static_cast<float>(vertex.position.z));
    EXPECT_EQ(normals[3 * v + 0], static_cast<float>(vertex.normal.x));
    EXPECT_EQ(normals[3 * v + 1], static_cast<float>(vertex.normal.y));
    EXPECT_EQ(normals[3 * v + 2], static_cast<float>(vertex.normal.z));
    EXPECT_EQ(texCoords[2 * v + 0], static_cast<float>(vertex.texCoord[0]));
    EXPECT_EQ(texCoords[2 * v + 1], static_cast<float>(1.0 - vertex.texCoord[1]));
    for (int k = 0; k < 4 * attributes; ++k) {
      const float expected =
          k < bands * bands ? static_cast<float>(vertex.coefficients[static_cast<std::size_t>(k)])
                            : 0.0f;
      EXPECT_EQ(lanes[static_cast<std::size_t>(k / 4)][4 * v + static_cast<std::size_t>(k % 4)],
                expected)
          << "coefficient " << k;
    }
  }
}

std::size_t VertexCount(const tinygltf::Model& model, int mesh) {
  return model.accessors.at(static_cast<std::size_t>(Attribute(model, mesh, "POSITION"))).count;
}

nlohmann::json Extras(const tinygltf::Model& model, int mesh) {
  return nlohmann::json::parse(
      model.meshes.at(static_cast<std::size_t>(mesh)).primitives.at(0).extras_json_string);
}

TEST(GltfExport, OneNodePerSceneLineNamedByTheNamesTableAndAMeshWhereThereAreRecords) {
  ScratchDir dir;
  Mesh missing;  // its OBJ file was not read
  missing.sourcePath = "missing.obj";
  const Scene scene = SceneOf({{QuadMesh(0.0), "floor"},
                               {std::move(missing), "lost"},
                               {QuadMesh(1.0), "floor"},
                               {QuadMesh(2.0), "roof"}});
  const tinygltf::Model model = RoundTrip(scene, Bake(), dir);
  EXPECT_EQ(model.asset.version, "2.0");
  EXPECT_EQ(model.asset.generator, "Vellordin 1.2.3");
  ASSERT_EQ(model.scenes.size(), 1u);
  EXPECT_EQ(model.defaultScene, 0);
  // A z-up scene has one root after the lines' nodes (see SceneStandsUprightInGltfAxes).
  EXPECT_EQ(model.scenes[0].nodes, (std::vector<int>{4}));
  ASSERT_EQ(model.nodes.size(), 5u);
  EXPECT_EQ(model.nodes[4].children, (std::vector<int>{0, 1, 2, 3}));
  const char* const names[4] = {"floor", "lost", "floor", "roof"};
  const int meshes[4] = {0, -1, 1, 2};
  for (std::size_t n = 0; n < 4; ++n) {
    EXPECT_EQ(model.nodes[n].name, names[n]) << "node " << n;
    EXPECT_EQ(model.nodes[n].mesh, meshes[n]) << "node " << n;
  }
  ASSERT_EQ(model.meshes.size(), 3u);
  EXPECT_EQ(model.meshes[0].name, "floor");
  EXPECT_EQ(model.meshes[1].name, "floor");
  EXPECT_EQ(model.meshes[2].name, "roof");
  for (int m = 0; m < 3; ++m) {
    SCOPED_TRACE(::testing::Message() << "mesh " << m);
    ExpectRecordsReadBack(model, m, *scene.meshes[m == 0 ? 0 : m + 1], kBandCount);
  }
  // Each mesh's POSITION bounds are its own.
  const tinygltf::Accessor& roof =
      model.accessors[static_cast<std::size_t>(Attribute(model, 2, "POSITION"))];
  EXPECT_EQ(roof.minValues, (std::vector<double>{0.0, 0.0, 2.0}));
  EXPECT_EQ(roof.maxValues, (std::vector<double>{1.0, 1.0, 2.0}));
}

// A quad's six records are four vertices; a record that differs from its corner's other
// record in any value that is written gets a vertex of its own, and one that differs only in
// a coefficient past the written bands does not.
TEST(GltfExport, RecordsShareAVertexExactlyWhenEveryWrittenValueIsEqual) {
  struct Case {
    const char* what;
    int bands;
    void (*change)(Vertex&);
    std::size_t vertices;
  };
  const Case cases[] = {
      {"nothing", 4, [](Vertex&) {}, 4},
      {"position", 4, [](Vertex& v) { v.position.x += 1e-3; }, 5},
      {"position below float's precision", 4,
       [](Vertex& v) { v.position.x = std::nextafter(v.position.x, 1.0); }, 4},
      {"normal", 4,
       [](Vertex& v) {
         v.normal = {0.0, 0.8, 0.6};
       },
       5},
      {"u", 4, [](Vertex& v) { v.texCoord[0] = 0.5; }, 5},
      {"v", 4, [](Vertex& v) { v.texCoord[1] = 0.5; }, 5},
      {"first coefficient", 1, [](Vertex& v) { v.coefficients[0] += 1.0; }, 5},
      {"last written coefficient", 3, [](Vertex& v) { v.coefficients[8] += 1.0; }, 5},
      {"coefficient not written", 3, [](Vertex& v) { v.coefficients[9] += 1.0; }, 4},
      {"coefficient below float's precision", 4,
       [](Vertex& v) { v.coefficients[15] = std::nextafter(v.coefficients[15], 1e9); }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    Mesh quad = QuadMesh();
    c.change(quad.vertices[3]);  // the second record of corner 0
    const Scene scene = SceneOf({{std::move(quad), "quad"}});
    const tinygltf::Model model = RoundTrip(scene, Bake(c.bands), dir);
    EXPECT_EQ(VertexCount(model, 0), c.vertices);
    ExpectRecordsReadBack(model, 0, *scene.meshes[0], c.bands);
  }
  // The unchanged quad's triangles, in the reader's corner order and winding.
  ScratchDir dir;
  const tinygltf::Model model = RoundTrip(SceneOf({{QuadMesh(), "quad"}}), Bake(), dir);
  EXPECT_EQ(Indices(model, model.meshes[0].primitives[0].indices),
            (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
}

TEST(GltfExport, CoefficientsFillFourLanesPerAttributeForEveryBandCount) {
  struct Case {
    int bands;
    int attributes;
  };
  for (const Case c : {Case{1, 1}, Case{2, 1}, Case{3, 3}, Case{4, 4}}) {
    SCOPED_TRACE(::testing::Message() << "bands " << c.bands);
    ScratchDir dir;
    const Scene scene = SceneOf({{NumberedMesh(2), "m"}});  // nothing shared
    const tinygltf::Model model = RoundTrip(scene, Bake(c.bands), dir);
    EXPECT_EQ(VertexCount(model, 0), 12u);
    EXPECT_EQ(model.meshes[0].primitives[0].attributes.size(),
              3u + static_cast<std::size_t>(c.attributes));
    ExpectRecordsReadBack(model, 0, *scene.meshes[0], c.bands);
    const nlohmann::json extras = Extras(model, 0);
    EXPECT_EQ(extras["bands"], c.bands);
    EXPECT_EQ(extras["coefficients"], c.bands * c.bands);
  }
}

// A coloured bake: each record's three channels, red = the direct coefficients + 0.25, green
// + 0.5, blue + 0.75, so that every lane tells its channel apart.
Mesh Coloured(Mesh mesh) {
  for (const Vertex& vertex : mesh.vertices) {
    for (const double offset : {0.25, 0.5, 0.75}) {
      TransferCoefficients channel = vertex.coefficients;
      for (double& value : channel) value += offset;
      mesh.channels.push_back(channel);
    }
  }
  return mesh;
}

BakeDescription ColouredBake(int bands, std::vector<BakeDescription::MeshAlbedoSource> sources) {
  BakeDescription bake = Bake(bands);
  bake.bounces = 2;
  bake.channels = 3;
  bake.meshAlbedo = std::vector<double>(sources.size(), 0.5);
  bake.meshAlbedoSource = std::move(sources);
  return bake;
}

TEST(GltfExport, AColouredBakeWritesEachChannelInItsOwnAttributes) {
  for (const int bands : {1, 3, 4}) {
    SCOPED_TRACE(::testing::Message() << "bands " << bands);
    ScratchDir dir;
    const Scene scene = SceneOf({{Coloured(NumberedMesh(2)), "wall"}, {Coloured(QuadMesh()), "quad"}});
    const tinygltf::Model model =
        RoundTrip(scene, ColouredBake(bands, {{{0.9, 0.1, 0.1}, false}, {{}, true}}), dir);
    const int attributes = (bands * bands + 3) / 4;
    for (int m = 0; m < 2; ++m) {
      const Mesh& mesh = *scene.meshes[static_cast<std::size_t>(m)];
      const tinygltf::Primitive& primitive = model.meshes[static_cast<std::size_t>(m)].primitives[0];
      EXPECT_EQ(primitive.attributes.size(), 3u + 3u * static_cast<std::size_t>(attributes));
      EXPECT_EQ(Attribute(model, m, "_SH0"), -1);
      const std::vector<std::uint32_t> indices = Indices(model, primitive.indices);
      for (int c = 0; c < 3; ++c) {
        for (int a = 0; a < attributes; ++a) {
          const std::string name = std::string("_SH_") + "RGB"[c] + std::to_string(a);
          ASSERT_NE(Attribute(model, m, name), -1) << name;
          const std::vector<float> lanes = Floats(model, Attribute(model, m, name));
          for (std::size_t r = 0; r < mesh.vertices.size(); ++r) {
            for (int lane = 0; lane < 4; ++lane) {
              const int k = 4 * a + lane;
              const float expected =
                  k < bands * bands ? static_cast<float>(mesh.channels[3 * r + c][k]) : 0.0f;
              EXPECT_EQ(lanes[4 * indices[r] + lane], expected) << name << " record " << r;
            }
          }
        }
      }
    }
    const nlohmann::json wall = Extras(model, 0);
    EXPECT_EQ(wall["channels"], 3);
    EXPECT_EQ(wall["albedo"], nlohmann::json({0.9, 0.1, 0.1}));
    EXPECT_NE(wall["order"].get<std::string>().find("_SH_G<k/4>"), std::string::npos);
    EXPECT_EQ(Extras(model, 1)["albedo"], "materials");
  }
  // A grey bake says nothing of channels.
  ScratchDir dir;
  const tinygltf::Model grey = RoundTrip(SceneOf({{QuadMesh(), "quad"}}), Bake(), dir);
  EXPECT_FALSE(Extras(grey, 0).contains("channels"));
  // A coloured bake of a mesh without its channels is a failure, not a file of zeros.
  EXPECT_NE(WriteGltf(SceneOf({{QuadMesh(), "quad"}}), ColouredBake(4, {{{0.5, 0.5, 0.5}, false}}),
                      dir.Path("bad.glb")),
            std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("bad.glb")));
}

// 65535 is the largest vertex count with 16-bit indices (the value 65535 itself is reserved).
TEST(GltfExport, IndicesAreSixteenBitsUpTo65535VerticesAndThirtyTwoBeyond) {
  for (const std::size_t vertices : {std::size_t{65535}, std::size_t{65536}}) {
    SCOPED_TRACE(::testing::Message() << vertices << " vertices");
    ScratchDir dir;
    Mesh mesh = NumberedMesh(65535 / 6 + 1);  // 65538 distinct records
    // The last triangle repeats records 0 and 1, and record 2 too for 65535 vertices.
    const std::size_t last = mesh.vertices.size() - 3;
    mesh.vertices[last] = mesh.vertices[0];
    mesh.vertices[last + 1] = mesh.vertices[1];
    if (vertices == 65535) mesh.vertices[last + 2] = mesh.vertices[2];
    const Scene scene = SceneOf({{std::move(mesh), "m"}});
    const tinygltf::Model model = RoundTrip(scene, Bake(), dir);
    EXPECT_EQ(VertexCount(model, 0), vertices);
    EXPECT_EQ(model.accessors[static_cast<std::size_t>(model.meshes[0].primitives[0].indices)]
                  .componentType,
              vertices == 65535 ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT
                                : TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
    ExpectRecordsReadBack(model, 0, *scene.meshes[0], kBandCount);
  }
}

TEST(GltfExport, ExtrasOfEveryPrimitiveDescribeTheBake) {
  ScratchDir dir;
  const Scene scene = SceneOf({{QuadMesh(0.0), "a"}, {QuadMesh(1.0), "b"}});
  BakeDescription bake = Bake(3);
  tinygltf::Model model = RoundTrip(scene, bake, dir);
  for (int m = 0; m < 2; ++m) {
    const nlohmann::json extras = Extras(model, m);
    EXPECT_EQ(extras["basis"], "real spherical harmonics");
    EXPECT_NE(extras["order"].get<std::string>().find("l*(l+1)+m"), std::string::npos);
    EXPECT_EQ(extras["bands"], 3);
    EXPECT_EQ(extras["coefficients"], 9);
    EXPECT_EQ(extras["samples"], 400);
    EXPECT_EQ(extras["mode"], "shadowed");
    EXPECT_EQ(extras["seed"], 42);
    ASSERT_TRUE(extras.contains("albedo"));
    EXPECT_TRUE(extras["albedo"].is_null());
    EXPECT_EQ(extras["up"], "z");
    EXPECT_NE(extras["frame"].get<std::string>().find("before any node transform"),
              std::string::npos);
  }
  // A seed past int's range still reads as the same number; an albedo is a number.
  bake.seed = 4000000000u;
  bake.albedo = 0.35;
  bake.mode = "fast";
  model = RoundTrip(scene, bake, dir);
  const nlohmann::json extras = Extras(model, 0);
  EXPECT_EQ(extras["seed"].get<double>(), 4000000000.0);
  EXPECT_EQ(extras["albedo"].get<double>(), 0.35);
  EXPECT_EQ(extras["mode"], "fast");
}

// A texel bake's textures are files beside the asset (glTF has no float textures): each
// primitive's extras name its own, relative to the glTF file, with what a viewer needs to read
// it; a mesh without a texture says nothing of texels.
TEST(GltfExport, ATexelBakeNamesEachMeshsTextureInItsExtras) {
  ScratchDir dir;
  const Scene scene = SceneOf({{QuadMesh(0.0), "a"}, {QuadMesh(1.0), "b"}});
  BakeDescription bake = Bake(2);
  bake.gltfPath = dir.Path("scene.glb");
  bake.texelWidth = 16;
  bake.texelHeight = 8;
  bake.texelFiles = {dir.Path("a.texels.exr"), ""};
  tinygltf::Model model = RoundTrip(scene, bake, dir);
  nlohmann::json texels = Extras(model, 0)["texels"];
  // Textures are read with the scene, so they stay in its axes whatever the node.
  EXPECT_EQ(texels["frame"].get<std::string>().rfind("the scene's axes", 0), 0u) << texels;
  texels.erase("frame");
  EXPECT_EQ(texels, nlohmann::json::parse(R"({
      "file": "a.texels.exr", "format": "exr", "size": [16, 8], "uv": 0,
      "channels": ["L0M0", "L1M-1", "L1M0", "L1M1"], "mask": "mask", "precision": "float32"})"));
  EXPECT_FALSE(Extras(model, 1).contains("texels"));
  // Half floats, .npy arrays (which hold no mask) and textures in another folder.
  bake.texelHalf = true;
  bake.texelFiles = {dir.Path("a.texels.npy"), dir.Path("textures/b.texels.npy")};
  model = RoundTrip(scene, bake, dir);
  const nlohmann::json b = Extras(model, 1)["texels"];
  EXPECT_EQ(b["file"], "textures/b.texels.npy");
  EXPECT_EQ(b["format"], "npy");
  EXPECT_TRUE(b["mask"].is_null());
  EXPECT_EQ(b["precision"], "float16");
  // Without texels no primitive mentions them.
  model = RoundTrip(scene, Bake(2), dir);
  EXPECT_FALSE(Extras(model, 0).contains("texels"));
}

// A mesh baked per texel over its second set: its extras give its own size, and the export's
// TEXCOORD_0 holds that set, which the texels lie over; a mesh baked over its first set keeps it.
TEST(GltfExport, ATexelBakeOverTheSecondSetWritesThatSet) {
  ScratchDir dir;
  Mesh lit = QuadMesh(0.0);
  for (const Vertex& v : lit.vertices) lit.texCoord1.push_back({0.5 + v.texCoord[0], 0.25});
  const Scene scene = SceneOf({{std::move(lit), "a"}, {QuadMesh(1.0), "b"}});
  BakeDescription bake = Bake(2);
  bake.gltfPath = dir.Path("scene.glb");
  bake.texelsByName = {{"a", {16, 8}}, {"b", {4, 4}}};
  bake.meshTexels = {BakeDescription::MeshTexels{16, 8, 1}, BakeDescription::MeshTexels{4, 4, 0}};
  bake.texelFiles = {dir.Path("a.texels.exr"), dir.Path("b.texels.exr")};
  const tinygltf::Model model = RoundTrip(scene, bake, dir);
  EXPECT_EQ(Extras(model, 0)["texels"]["uv"], 0);
  EXPECT_EQ(Extras(model, 0)["texels"]["size"], nlohmann::json::array({16, 8}));
  EXPECT_EQ(Extras(model, 1)["texels"]["size"], nlohmann::json::array({4, 4}));
  for (int m = 0; m < 2; ++m) {
    SCOPED_TRACE(m);
    const Mesh& mesh = *scene.meshes[static_cast<std::size_t>(m)];
    const tinygltf::Primitive& primitive = model.meshes.at(std::size_t(m)).primitives.at(0);
    const std::vector<std::uint32_t> indices = Indices(model, primitive.indices);
    const std::vector<float> uv = Floats(model, Attribute(model, m, "TEXCOORD_0"));
    for (std::size_t r = 0; r < mesh.vertices.size(); ++r) {
      const double* expected = TexCoordOf(mesh, m == 0 ? 1 : 0, r);
      EXPECT_EQ(uv[2 * indices[r]], static_cast<float>(expected[0])) << r;
      EXPECT_EQ(uv[2 * indices[r] + 1], static_cast<float>(1.0 - expected[1])) << r;
    }
  }
}

// The direction v turned by the node's rotation (a unit quaternion x, y, z, w; the identity when
// the node has none).
std::array<double, 3> Turned(const tinygltf::Node& node, const std::array<double, 3>& v) {
  if (node.rotation.empty()) return v;
  const double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2],
               w = node.rotation[3];
  // v + 2 w (q x v) + 2 q x (q x v), q = (x, y, z)
  const std::array<double, 3> c = {y * v[2] - z * v[1], z * v[0] - x * v[2], x * v[1] - y * v[0]};
  const std::array<double, 3> cc = {y * c[2] - z * c[1], z * c[0] - x * c[2], x * c[1] - y * c[0]};
  return {v[0] + 2 * (w * c[0] + cc[0]), v[1] + 2 * (w * c[1] + cc[1]),
          v[2] + 2 * (w * c[2] + cc[2])};
}

// glTF's up is +y. A z-up scene's floor (normal +z) must face +y in world space once its
// node's parents have turned it, with nothing else about the node changed; a y-up scene is
// written as it is, one root node per line.
TEST(GltfExport, SceneStandsUprightInGltfAxes) {
  const struct {
    UpAxis up;
    std::array<double, 3> floorNormal;  // in world space
  } cases[] = {{UpAxis::kZ, {0.0, 1.0, 0.0}}, {UpAxis::kY, {0.0, 0.0, 1.0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "up " << UpAxisName(c.up));
    ScratchDir dir;
    Mesh floor = QuadMesh(0.0);
    for (Vertex& vertex : floor.vertices) vertex.normal = {0.0, 0.0, 1.0};
    BakeDescription bake = Bake();
    bake.up = c.up;
    const tinygltf::Model model = RoundTrip(SceneOf({{std::move(floor), "floor"}}), bake, dir);
    EXPECT_EQ(Extras(model, 0)["up"], UpAxisName(c.up));
    ASSERT_EQ(model.scenes[0].nodes.size(), 1u);
    // Walk from the scene's root down to the floor's node, turning its normal on the way up.
    std::vector<int> path = {model.scenes[0].nodes[0]};
    while (model.nodes[static_cast<std::size_t>(path.back())].mesh < 0) {
      ASSERT_EQ(model.nodes[static_cast<std::size_t>(path.back())].children.size(), 1u);
      path.push_back(model.nodes[static_cast<std::size_t>(path.back())].children[0]);
    }
    EXPECT_EQ(path.back(), 0);  // node 0 is still scene line 0
    std::array<double, 3> normal = {0.0, 0.0, 1.0};
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      const tinygltf::Node& node = model.nodes[static_cast<std::size_t>(*it)];
      EXPECT_TRUE(node.translation.empty() && node.scale.empty());
      if (node.matrix.empty()) {
        normal = Turned(node, normal);
        continue;
      }
      // A turn written as a matrix: its columns are the turned axes, and it moves nothing.
      ASSERT_EQ(node.matrix.size(), 16u);
      for (int i = 12; i < 15; ++i) EXPECT_EQ(node.matrix[static_cast<std::size_t>(i)], 0.0);
      const std::array<double, 3> v = normal;
      for (std::size_t r = 0; r < 3; ++r)
        normal[r] = node.matrix[r] * v[0] + node.matrix[4 + r] * v[1] + node.matrix[8 + r] * v[2];
    }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(normal[i], c.floorNormal[i], 1e-12) << i;
  }
}

// A normal that is not unit length cannot go into the file as it is: the validator and
// renderers rely on unit normals.
TEST(GltfExport, NormalsThatAreNotUnitLengthAreReplacedByUnitOnes) {
  struct Case {
    const char* what;
    Vec3 normal;
    Vec3 expected;
    bool degenerateTriangle = false;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The quad is turned to face -Y, so that the face normal is not the last resort, +Z.
  const Case cases[] = {
      {"too long", {0.0, 3.0, 4.0}, {0.0, 0.6, 0.8}},
      {"so short its square vanishes", {0.0, 3e-300, 4e-300}, {0.0, 0.6, 0.8}},
      {"zero: the face normal", {0.0, 0.0, 0.0}, {0.0, -1.0, 0.0}},
      {"not a number: the face normal", {1.0, nan, 0.0}, {0.0, -1.0, 0.0}},
      {"infinite: the face normal", {0.0, inf, 0.0}, {0.0, -1.0, 0.0}},
      {"zero on a degenerate triangle: +Z", {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    Mesh quad = QuadMesh();
    for (Vertex& v : quad.vertices) {
      v.position = c.degenerateTriangle ? Vec3{} : Vec3{v.position.x, 0.0, v.position.y};
      v.normal = c.normal;
    }
    const Scene scene = SceneOf({{std::move(quad), "quad"}});
    const tinygltf::Model model = RoundTrip(scene, Bake(), dir);
    const std::vector<float> normals = Floats(model, Attribute(model, 0, "NORMAL"));
    ASSERT_FALSE(normals.empty());
    for (std::size_t v = 0; v < normals.size() / 3; ++v) {
      EXPECT_EQ(normals[3 * v + 0], static_cast<float>(c.expected.x)) << "vertex " << v;
      EXPECT_EQ(normals[3 * v + 1], static_cast<float>(c.expected.y)) << "vertex " << v;
      EXPECT_EQ(normals[3 * v + 2], static_cast<float>(c.expected.z)) << "vertex " << v;
    }
  }
}

TEST(GltfExport, ValuesAFileCannotHoldAreFailuresAndNothingIsWritten) {
  struct Case {
    const char* what;
    void (*change)(Scene&, BakeDescription&);
    const char* reasonHolds;
  };
  const Case cases[] = {
      {"position past float",
       [](Scene& s, BakeDescription&) { s.meshes[0]->vertices[4].position.y = 1e39; }, "position"},
      {"texture coordinate past float",
       [](Scene& s, BakeDescription&) { s.meshes[0]->vertices[0].texCoord[1] = -1e300; },
       "texture coordinate"},
      {"coefficient not a number",
       [](Scene& s, BakeDescription&) {
         s.meshes[0]->vertices[2].coefficients[3] = std::numeric_limits<double>::quiet_NaN();
       },
       "coefficient"},
      {"name not UTF-8", [](Scene& s, BakeDescription&) { s.names[0] = "caf\xe9"; }, "UTF-8"},
      {"name with an overlong form", [](Scene& s, BakeDescription&) { s.names[0] = "\xc0\xaf"; },
       "UTF-8"},
      {"no name", [](Scene& s, BakeDescription&) { s.meshes[0]->nameIndex = 7; }, "names"},
      {"half a triangle", [](Scene& s, BakeDescription&) { s.meshes[0]->vertices.pop_back(); },
       "whole triangles"},
      {"no bands", [](Scene&, BakeDescription& b) { b.output.bands = 0; }, "band"},
      {"five bands", [](Scene&, BakeDescription& b) { b.output.bands = 5; }, "band"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    Scene scene = SceneOf({{QuadMesh(), "quad"}});
    BakeDescription bake = Bake();
    c.change(scene, bake);
    const std::string path = dir.Path("scene.glb");
    const std::optional<WriteFailure> failure = WriteGltf(scene, bake, path);
    ASSERT_NE(failure, std::nullopt);
    EXPECT_EQ(failure->path, path);
    EXPECT_NE(failure->reason.find(c.reasonHolds), std::string::npos) << failure->reason;
    EXPECT_TRUE(std::filesystem::is_empty(dir.root()));
  }
  // The save's own failure reaches the caller.
  ScratchDir dir;
  const std::string path = dir.Path("no such folder/scene.glb");
  const std::optional<WriteFailure> failure =
      WriteGltf(SceneOf({{QuadMesh(), "quad"}}), Bake(), path);
  ASSERT_NE(failure, std::nullopt);
  EXPECT_EQ(failure->path, path);
  EXPECT_FALSE(failure->reason.empty());
}

// Without records there is no buffer at all: glTF allows no empty one.
TEST(GltfExport, ASceneWithoutRecordsIsNodesOnly) {
  ScratchDir dir;
  const tinygltf::Model model = RoundTrip(SceneOf({{Mesh{}, "lost"}}), Bake(), dir);
  ASSERT_EQ(model.nodes.size(), 2u);  // and the root that stands the z-up scene upright
  EXPECT_EQ(model.nodes[0].name, "lost");
  EXPECT_EQ(model.nodes[0].mesh, -1);
  EXPECT_TRUE(model.meshes.empty());
  EXPECT_TRUE(model.buffers.empty());
  EXPECT_EQ(Load(dir.Path("scene.glb")).nodes.size(), 2u);
}

// --- The Khronos glTF validator, an npm package installed by scripts/setup ---

std::filesystem::path ToolsFolder() {
#ifdef VELLORDIN_TEST_TOOLS
  return VELLORDIN_TEST_TOOLS;
#else
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "tools";
#endif
}

std::optional<std::filesystem::path> FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string folders = path;
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate =
        std::filesystem::path(folders.substr(start, end - start)) / program;
    if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0 &&
        std::filesystem::is_regular_file(candidate)) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The number after "key": in the validator's JSON summary, or -1.
long Count(const std::string& summary, const std::string& key) {
  const std::size_t at = summary.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::strtol(summary.c_str() + at + key.size() + 3, nullptr, 10);
}

// The JSON chunk of a .glb file, parsed, and its BIN chunk as written.
std::pair<nlohmann::ordered_json, std::string> GlbChunks(const std::string& glb) {
  std::uint32_t jsonLength = 0;
  std::memcpy(&jsonLength, glb.data() + 12, 4);
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(glb.substr(20, jsonLength));
  std::string bin;
  if (glb.size() > 20 + jsonLength) bin = glb.substr(20 + jsonLength + 8);
  return {std::move(json), std::move(bin)};
}

// A path ending in .gltf gets glTF JSON and its buffer beside it, named after it; the JSON is
// the binary file's with the buffer's URI added, the buffer its BIN chunk to the declared
// length. Any other path gets the binary file, as before.
TEST(GltfExport, AGltfPathGetsJsonWithItsBufferBeside) {
  struct Case {
    const char* name;
    const char* buffer;  // the side file; nullptr: none
    const char* uri;
  };
  const Case cases[] = {
      {"scene.gltf", "scene.bin", "scene.bin"},
      {"My Scene.GLTF", "My Scene.bin", "My%20Scene.bin"},
      {"scene.gltf.glb", nullptr, nullptr},
  };
  const Scene scene = SceneOf({{QuadMesh(0.0), "floor"}, {QuadMesh(1.0), "roof"}});
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ScratchDir dir;
    ASSERT_EQ(WriteGltf(scene, Bake(), dir.Path("binary.glb")), std::nullopt);
    const auto [glbJson, glbBin] = GlbChunks(testing::ReadBytes(dir.Path("binary.glb")));
    const std::string path = dir.Path(test.name);
    ASSERT_EQ(WriteGltf(scene, Bake(), path), std::nullopt);
    const std::string written = testing::ReadBytes(path);
    if (test.buffer == nullptr) {
      EXPECT_EQ(written, testing::ReadBytes(dir.Path("binary.glb")));
      EXPECT_EQ(GltfBufferPathFor(path), "");
      continue;
    }
    EXPECT_EQ(GltfBufferPathFor(path), dir.Path(test.buffer));
    nlohmann::ordered_json expected = glbJson;
    expected["buffers"][0]["uri"] = test.uri;
    EXPECT_EQ(nlohmann::ordered_json::parse(written), expected);
    const std::size_t length = glbJson["buffers"][0]["byteLength"].get<std::size_t>();
    EXPECT_EQ(testing::ReadBytes(dir.Path(test.buffer)), glbBin.substr(0, length));
    // And the library reads it back as the same model.
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string error;
    std::string warning;
    ASSERT_TRUE(loader.LoadASCIIFromFile(&model, &error, &warning, path)) << error;
    ASSERT_EQ(model.buffers.size(), 1u);
    EXPECT_EQ(model.buffers[0].data.size(), length);
  }
}

// The buffer beside a .gltf file is an output like the others: it may not overwrite a file the
// scene was read from, and then nothing is written.
TEST(GltfExport, TheBufferBesideMayNotOverwriteAnInput) {
  ScratchDir dir;
  const Scene scene = SceneOf({{QuadMesh(0.0), "floor"}});
  BuiltGltf built = BuildGltf(scene, Bake());
  ASSERT_EQ(built.problem, std::nullopt);
  built.inputs.push_back(dir.Write("ship.bin", "the input's buffer"));
  const std::optional<WriteFailure> failure = WriteGltf(built, dir.Path("ship.gltf"));
  ASSERT_NE(failure, std::nullopt);
  EXPECT_EQ(failure->reason, "its buffer " + dir.Path("ship.bin") + ": it would overwrite " +
                                dir.Path("ship.bin") + ", which the scene was read from");
  EXPECT_EQ(testing::ReadBytes(dir.Path("ship.bin")), "the input's buffer");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("ship.gltf")));
}

// Runs the validator on the file; sets *summary to its JSON issues summary.
void Validate(const std::filesystem::path& node, const std::string& file, std::string* summary) {
  const std::string command = ShellQuoted(node.string()) + " " +
                              ShellQuoted((ToolsFolder() / "validate_gltf.js").string()) + " " +
                              ShellQuoted(file) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char chunk[4096];
  std::size_t read;
  while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) summary->append(chunk, read);
  ASSERT_EQ(pclose(pipe), 0) << *summary;
}

// Every kind of content the writer makes: shared and unshared vertices, zero lanes, 16- and
// 32-bit indices, a replaced normal, a node without a mesh. The validator checks what a
// reader would trip over: unit normals, POSITION bounds, index ranges, alignment, layout.
TEST(GltfExport, TheKhronosValidatorFindsNoErrorsOrWarnings) {
  const std::optional<std::filesystem::path> node = FindOnPath("node");
  if (!node)
    GTEST_SKIP() << "node is not installed; scripts/setup installs the glTF validator where it is";
  if (!std::filesystem::is_directory(ToolsFolder() / "node_modules" / "gltf-validator")) {
    GTEST_SKIP() << "the glTF validator is not installed in " << ToolsFolder().string()
                 << "; scripts/setup installs it";
  }
  Mesh large = MeshWithFaces(11000, "large.shc", 0.1);  // 66000 vertices: 32-bit indices
  for (std::size_t r = 0; r < large.vertices.size(); ++r) {
    const double x = static_cast<double>(r / 6);
    const double corner[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    large.vertices[r].position = {x + corner[r % 6][0], corner[r % 6][1], 0.0};
    large.vertices[r].texCoord[0] = corner[r % 6][0];
    large.vertices[r].texCoord[1] = corner[r % 6][1];
    // The normals stay zero: the face normal replaces them.
  }
  for (const int bands : {1, 3, 4}) {
    SCOPED_TRACE(::testing::Message() << "bands " << bands);
    ScratchDir dir;
    Scene scene = SceneOf({{QuadMesh(0.0), "floor"},
                           {Mesh{}, "lost"},
                           {QuadMesh(1.0), "roof"},
                           {Mesh(large), "large"}});
    const std::string path = dir.Path("scene.glb");
    ASSERT_EQ(WriteGltf(scene, Bake(bands), path), std::nullopt);
    std::string summary;
    Validate(*node, path, &summary);
    EXPECT_EQ(Count(summary, "numErrors"), 0) << summary;
    EXPECT_EQ(Count(summary, "numWarnings"), 0) << summary;
  }
  // A coloured bake's three runs of attributes.
  {
    ScratchDir dir;
    const std::string path = dir.Path("coloured.glb");
    ASSERT_EQ(WriteGltf(SceneOf({{Coloured(QuadMesh(0.0)), "floor"}, {Coloured(Mesh(large)), "large"}}),
                        ColouredBake(3, {{{1.0, 0.2, 0.2}, false}, {{}, true}}), path),
              std::nullopt);
    std::string summary;
    Validate(*node, path, &summary);
    EXPECT_EQ(Count(summary, "numErrors"), 0) << summary;
    EXPECT_EQ(Count(summary, "numWarnings"), 0) << summary;
  }
  // The same content as glTF JSON with its buffer beside it.
  {
    ScratchDir dir;
    const std::string path = dir.Path("scene.gltf");
    ASSERT_EQ(WriteGltf(SceneOf({{QuadMesh(0.0), "floor"}, {Mesh(large), "large"}}), Bake(), path),
              std::nullopt);
    std::string summary;
    Validate(*node, path, &summary);
    EXPECT_EQ(Count(summary, "numErrors"), 0) << summary;
    EXPECT_EQ(Count(summary, "numWarnings"), 0) << summary;
  }
  // A texel bake's extras.
  {
    ScratchDir dir;
    const std::string path = dir.Path("texels.glb");
    BakeDescription bake = Bake();
    bake.gltfPath = path;
    bake.texelWidth = 64;
    bake.texelHeight = 64;
    bake.texelFiles = {dir.Path("floor.texels.exr"), dir.Path("large.texels.exr")};
    ASSERT_EQ(WriteGltf(SceneOf({{QuadMesh(0.0), "floor"}, {Mesh(large), "large"}}), bake, path),
              std::nullopt);
    std::string summary;
    Validate(*node, path, &summary);
    EXPECT_EQ(Count(summary, "numErrors"), 0) << summary;
    EXPECT_EQ(Count(summary, "numWarnings"), 0) << summary;
  }
  // And a file without a buffer.
  ScratchDir dir;
  ASSERT_EQ(WriteGltf(SceneOf({{Mesh{}, "lost"}}), Bake(), dir.Path("empty.glb")), std::nullopt);
  std::string summary;
  Validate(*node, dir.Path("empty.glb"), &summary);
  EXPECT_EQ(Count(summary, "numErrors"), 0) << summary;
  EXPECT_EQ(Count(summary, "numWarnings"), 0) << summary;
}

}  // namespace
}  // namespace vellordin
