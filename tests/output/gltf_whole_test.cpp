#include "output/gltf_whole.h"

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/projection.h"
#include "engine/sample_set.h"
#include "gltf_builder.h"
#include "gltf_validator.h"
#include "output/export_frame.h"
#include "output/gltf_export.h"
#include "scene/gltf_scene.h"
#include "scene/scene.h"
#include "scene/sh_eval.h"
#include "scratch_dir.h"

namespace vellordin {
namespace {

using testing::GltfFile;
using testing::ScratchDir;

const char kPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
    "\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xdf"
    "\xc0\x00\x00\x04\x01\x01\x80\xc5\x2a\x18\x5d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
const std::string kPngBytes(kPng, sizeof kPng - 1);  // a 1 x 1 picture

// A unit box, four vertices and a normal per face.
void AddBox(GltfFile& file, nlohmann::json& primitive) {
  std::vector<float> positions, normals;
  std::vector<std::uint16_t> faces;
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      const auto base = static_cast<std::uint16_t>(positions.size() / 3);
      for (const auto& [a, b] :
           {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}, std::pair{0, 1}}) {
        float p[3];
        p[axis] = static_cast<float>(side);
        p[(axis + 1) % 3] = static_cast<float>(a);
        p[(axis + 2) % 3] = static_cast<float>(b);
        positions.insert(positions.end(), {p[0], p[1], p[2]});
        float n[3] = {0, 0, 0};
        n[axis] = side == 1 ? 1.0f : -1.0f;
        normals.insert(normals.end(), {n[0], n[1], n[2]});
      }
      for (const int c : {0, 1, 2, 0, 2, 3}) faces.push_back(static_cast<std::uint16_t>(base + c));
    }
  }
  primitive = file.Primitive(positions, normals, faces);
}

// An asset with most of what glTF holds: a node tree with transforms, a camera, a mesh on two
// nodes with a second primitive of points, a textured floor without normals, images by file
// name, in a buffer view and as a data: URI, a material, extras, and two buffers, one in a file
// beside the asset and one in a data: URI. Returns the .gltf file's path.
std::string WriteRichAsset(const ScratchDir& dir) {
  GltfFile file;
  nlohmann::json floor =
      file.Primitive({-2, -2, 0, 4, -2, 0, 4, 4, 0, -2, 4, 0}, {}, {0, 1, 2, 0, 2, 3});
  floor["attributes"]["TEXCOORD_0"] =
      file.Accessor(std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1}, 5126, "VEC2", 2);
  floor["material"] = 0;
  nlohmann::json box;
  AddBox(file, box);
  box["extras"] = {{"author", "test"}};
  const int picture = file.View(kPngBytes.data(), kPngBytes.size());
  // The points live in the second buffer.
  const std::vector<float> points = {0, 0, 3, 1, 1, 3};
  const std::string pointBytes(reinterpret_cast<const char*>(points.data()), 24);
  file.json["buffers"].push_back(
      {{"byteLength", 24}, {"uri", GltfFile::DataUri("application/octet-stream", pointBytes)}});
  file.json["bufferViews"].push_back({{"buffer", 1}, {"byteLength", 24}, {"target", 34962}});
  file.json["accessors"].push_back({{"bufferView", file.json["bufferViews"].size() - 1},
                                    {"componentType", 5126},
                                    {"count", 2},
                                    {"type", "VEC3"},
                                    {"min", {0, 0, 3}},
                                    {"max", {1, 1, 3}}});
  const nlohmann::json pointsPrimitive = {
      {"attributes", {{"POSITION", file.json["accessors"].size() - 1}}}, {"mode", 0}};

  const int floorMesh = file.Mesh({floor}, "floor");
  const int boxMesh = file.Mesh({box, pointsPrimitive}, "box");
  const int floorNode = file.Node({{"name", "floor"}, {"mesh", floorMesh}}, false);
  const int boxA =
      file.Node({{"name", "boxA"}, {"mesh", boxMesh}, {"translation", {0, 0, 1}}}, false);
  const int boxB = file.Node({{"name", "boxB"},
                              {"mesh", boxMesh},
                              {"translation", {2, 0, 0.5}},
                              {"rotation", {0, 0, std::sqrt(0.5), std::sqrt(0.5)}}},
                             false);
  const int eye = file.Node({{"name", "eye"}, {"camera", 0}, {"translation", {0, -6, 2}}}, false);
  file.Node({{"name", "world"}, {"children", {floorNode, boxA, boxB, eye}}, {"scale", {2, 2, 2}}});
  // No zfar: an infinite projection.
  file.json["cameras"] = {
      {{"type", "perspective"}, {"perspective", {{"yfov", 0.8}, {"znear", 0.1}}}}};
  file.json["extensionsUsed"] = {"KHR_lights_punctual"};
  file.json["extensions"] = {
      {"KHR_lights_punctual", {{"lights", {{{"type", "point"}, {"intensity", 20.0}}}}}}};
  file.json["nodes"][eye]["extensions"] = {{"KHR_lights_punctual", {{"light", 0}}}};
  file.json["images"] = {{{"uri", "wood.png"}},
                         {{"bufferView", picture}, {"mimeType", "image/png"}},
                         {{"uri", GltfFile::DataUri("image/png", kPngBytes)}}};
  file.json["samplers"] = {{{"magFilter", 9729}}};
  file.json["textures"] = {{{"source", 0}, {"sampler", 0}}, {{"source", 1}}, {{"source", 2}}};
  file.json["materials"] = {
      {{"name", "painted"},
       {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}, {"metallicFactor", 0.0}}},
       {"occlusionTexture", {{"index", 1}}},
       {"emissiveTexture", {{"index", 2}}},
       {"emissiveFactor", {1.0, 1.0, 1.0}}}};
  file.json["asset"]["generator"] = "handmade";
  file.json["asset"]["copyright"] = "nobody";
  std::filesystem::create_directories(dir.Path("assets"));
  dir.Write("assets/rich.bin", file.bin);
  dir.Write("assets/wood.png", kPngBytes);
  return dir.Write("assets/rich.gltf", file.Gltf("rich.bin"));
}

tinygltf::Model ParseOutput(const std::string& bytes) {
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader([](tinygltf::Image*, const int, std::string*, std::string*, int, int,
                           const unsigned char*, int, void*) { return true; },
                        nullptr);
  tinygltf::Model model;
  std::string error, warning;
  EXPECT_TRUE(loader.LoadBinaryFromMemory(&model, &error, &warning,
                                          reinterpret_cast<const unsigned char*>(bytes.data()),
                                          static_cast<unsigned>(bytes.size())))
      << error;
  return model;
}

// The accessor's elements as numbers, whatever the view's stride (float components only).
std::vector<float> Floats(const tinygltf::Model& model, int index) {
  const tinygltf::Accessor& accessor = model.accessors.at(static_cast<std::size_t>(index));
  const tinygltf::BufferView& view =
      model.bufferViews.at(static_cast<std::size_t>(accessor.bufferView));
  const auto components = static_cast<std::size_t>(
      tinygltf::GetNumComponentsInType(static_cast<unsigned>(accessor.type)));
  const auto stride = static_cast<std::size_t>(accessor.ByteStride(view));
  const unsigned char* data = model.buffers.at(static_cast<std::size_t>(view.buffer)).data.data() +
                              view.byteOffset + accessor.byteOffset;
  std::vector<float> values(accessor.count * components);
  for (std::size_t e = 0; e < accessor.count; ++e) {
    std::memcpy(&values[e * components], data + e * stride, components * sizeof(float));
  }
  return values;
}

nlohmann::json OutputJson(const std::string& glb) {
  std::uint32_t length = 0;
  std::memcpy(&length, glb.data() + 12, 4);
  return nlohmann::json::parse(glb.substr(20, length));
}

BakeDescription Description(int bands) {
  BakeDescription bake;
  bake.version = "test";
  bake.mode = "shadowed";
  bake.seed = 5;
  bake.output.bands = bands;
  bake.up = UpAxis::kY;  // glTF's own, the baker's default for a glTF scene
  return bake;
}

// Coefficient k of a record of vertex v of scene mesh m: the same for every record of a vertex,
// as a bake makes it, and different for every mesh, vertex and k.
double Numbered(std::size_t m, std::uint32_t v, std::size_t k) {
  return 1000.0 * static_cast<double>(m) + static_cast<double>(v) + static_cast<double>(k) / 16.0;
}

// What the export writes for vertex v of scene mesh m numbered so, with a bake of `bands`:
// the numbers turned into the node's axes (export_frame.h; its own test checks the turn).
double WrittenNumber(const Scene& scene, std::size_t m, std::uint32_t v, std::size_t k, int bands,
                     double offset = 0.0) {
  TransferCoefficients numbers{};
  for (std::size_t q = 0; q < kCoefficientCount; ++q) numbers[q] = Numbered(m, v, q) + offset;
  return InExportFrame(ExportFrameFor(scene.meshes[m]->gltf->world), numbers, bands * bands)[k];
}

void NumberTheRecords(Scene& scene) {
  const GltfAsset& asset = *scene.gltfAssets.at(0);
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    Mesh& mesh = *scene.meshes[m];
    const int gltfMesh = asset.model->nodes[mesh.gltf->node].mesh;
    const std::vector<std::uint32_t> vertexOf = GltfRecordVertices(
        *asset.model, static_cast<std::size_t>(gltfMesh), mesh.gltf->primitive, asset.path);
    for (std::size_t r = 0; r < mesh.vertices.size(); ++r) {
      for (std::size_t k = 0; k < kCoefficientCount; ++k) {
        mesh.vertices[r].coefficients[k] = Numbered(m, vertexOf[r], k);
      }
    }
  }
}

TEST(WholeGltfExport, KeepsTheAssetAndGivesEveryBakedPrimitiveItsTransferPerVertex) {
  ScratchDir dir;
  const std::string path = WriteRichAsset(dir);
  std::unique_ptr<Scene> scene = LoadScene(path);
  ASSERT_EQ(scene->meshes.size(), 3u);  // floor, box on boxA, box on boxB; points skipped
  ASSERT_EQ(WholeAssetOf(*scene), scene->gltfAssets[0].get());
  NumberTheRecords(*scene);
  const BuiltGltf built = BuildGltf(*scene, Description(3));
  ASSERT_EQ(built.problem, std::nullopt) << *built.problem;
  const tinygltf::Model& in = *scene->gltfAssets[0]->model;
  const tinygltf::Model out = ParseOutput(built.bytes);

  // Kept: everything but the box's second node, which shows a copy of the box mesh.
  EXPECT_EQ(out.asset.generator, "handmade");
  EXPECT_EQ(out.asset.copyright, "nobody");
  EXPECT_EQ(out.scenes, in.scenes);
  EXPECT_EQ(out.materials, in.materials);
  EXPECT_EQ(out.textures, in.textures);
  EXPECT_EQ(out.samplers, in.samplers);
  EXPECT_EQ(out.cameras, in.cameras);
  ASSERT_EQ(out.nodes.size(), in.nodes.size());
  for (std::size_t n = 0; n < in.nodes.size(); ++n) {
    tinygltf::Node expected = in.nodes[n];
    if (expected.name == "boxB") expected.mesh = 2;
    EXPECT_EQ(out.nodes[n], expected) << "node " << n;
  }
  ASSERT_EQ(out.meshes.size(), 3u);
  EXPECT_EQ(out.meshes[2].name, "box");
  ASSERT_EQ(out.images.size(), 3u);
  EXPECT_EQ(out.images[0].uri, "wood.png");
  // The library decodes a data: URI and forgets it; the file's own JSON still has it.
  const nlohmann::json written = OutputJson(built.bytes);
  EXPECT_EQ(written["images"][2]["uri"], in.images[2].uri);
  EXPECT_FALSE(written["cameras"][0]["perspective"].contains("zfar"));
  EXPECT_EQ(out.lights, in.lights);
  const tinygltf::BufferView& picture =
      out.bufferViews.at(static_cast<std::size_t>(out.images[1].bufferView));
  EXPECT_EQ(out.images[1].mimeType, "image/png");
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(out.buffers[0].data.data() + picture.byteOffset),
                  picture.byteLength),
      kPngBytes);
  EXPECT_EQ(out.buffers.size(), 1u);

  // The baked primitives: the scene's meshes in order, floor 0, box 0, the copy's box 0.
  const std::pair<std::size_t, std::size_t> baked[3] = {{0, 0}, {1, 0}, {2, 0}};
  for (std::size_t m = 0; m < 3; ++m) {
    SCOPED_TRACE(::testing::Message() << "scene mesh " << m);
    const tinygltf::Primitive& primitive = out.meshes[baked[m].first].primitives[baked[m].second];
    const tinygltf::Primitive& original = in.meshes[m == 0 ? 0 : 1].primitives[0];
    // The original attributes, over the same values.
    for (const auto& [name, accessor] : original.attributes) {
      ASSERT_EQ(primitive.attributes.at(name), accessor) << name;
      EXPECT_EQ(Floats(out, accessor), Floats(in, accessor)) << name;
    }
    EXPECT_EQ(primitive.indices, original.indices);
    EXPECT_EQ(primitive.material, original.material);
    EXPECT_EQ(primitive.attributes.size(), original.attributes.size() + 3);
    EXPECT_EQ(primitive.attributes.count("_SH3"), 0u);
    const std::size_t vertices =
        in.accessors[static_cast<std::size_t>(original.attributes.at("POSITION"))].count;
    for (std::size_t a = 0; a < 3; ++a) {
      const std::vector<float> lanes =
          Floats(out, primitive.attributes.at("_SH" + std::to_string(a)));
      ASSERT_EQ(lanes.size(), 4 * vertices);
      for (std::uint32_t v = 0; v < vertices; ++v) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
          const std::size_t k = 4 * a + lane;
          const float expected = k < 9 ? static_cast<float>(WrittenNumber(*scene, m, v, k, 3)) : 0.0f;
          EXPECT_EQ(lanes[4 * v + lane], expected) << "vertex " << v << ", coefficient " << k;
        }
      }
    }
    const tinygltf::Value& extras = primitive.extras;
    EXPECT_EQ(extras.Get("bands").GetNumberAsInt(), 3);
    EXPECT_EQ(extras.Get("mode").Get<std::string>(), "shadowed");
    if (m > 0) {
      EXPECT_EQ(extras.Get("author").Get<std::string>(), "test");
    }
  }
  // The points are as they were.
  EXPECT_EQ(out.meshes[1].primitives[1], in.meshes[1].primitives[1]);
  EXPECT_EQ(out.meshes[2].primitives[1], in.meshes[1].primitives[1]);
  EXPECT_EQ(Floats(out, in.meshes[1].primitives[1].attributes.at("POSITION")),
            (std::vector<float>{0, 0, 3, 1, 1, 3}));

  // Read back, the file gives the same records.
  const std::string again = dir.Path("assets/again.glb");
  ASSERT_EQ(WriteGltf(built, again), std::nullopt);
  std::unique_ptr<Scene> reread = LoadScene(again);
  ASSERT_EQ(reread->meshes.size(), 3u);
  for (std::size_t m = 0; m < 3; ++m) {
    const std::vector<Vertex>& a = scene->meshes[m]->vertices;
    const std::vector<Vertex>& b = reread->meshes[m]->vertices;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t r = 0; r < a.size(); ++r) {
      EXPECT_EQ(std::memcmp(&a[r].position, &b[r].position, sizeof(Vec3)), 0) << m << " " << r;
      EXPECT_EQ(std::memcmp(&a[r].normal, &b[r].normal, sizeof(Vec3)), 0) << m << " " << r;
    }
  }

  std::string whyNot;
  const std::optional<std::filesystem::path> node = testing::FindValidator(&whyNot);
  if (!node) GTEST_SKIP() << whyNot;
  bool ran = false;
  const std::string report = testing::ValidatorReport(*node, again, &ran);
  ASSERT_TRUE(ran) << report;
  // The validator runner gives the validator no way to open wood.png beside the file: that is
  // its one error. The warning is the data: URI image, which the export keeps as written.
  std::vector<std::string> errors, warnings;
  const nlohmann::json issues = nlohmann::json::parse(report);
  for (const nlohmann::json& message : issues["messages"]) {
    if (message["severity"] == 0 && message["code"] != "IO_ERROR") {
      errors.push_back(message["code"]);
    }
    if (message["severity"] == 1) warnings.push_back(message["code"]);
  }
  EXPECT_EQ(errors, std::vector<std::string>{}) << report;
  EXPECT_EQ(warnings, std::vector<std::string>{"DATA_URI_GLB"}) << report;
}

class NullSink final : public ProgressSink {
 public:
  void SetProgressPosition(int) override {}
  void SetEtaText(const std::string&) override {}
};

// The export writes one value per glTF vertex, from the first record of the vertex. That loses
// nothing: records of one vertex share position and normal, and the bake gives such records the
// same coefficients in every mode.
// An asset baked as z-up stands upright in viewers like the export of any z-up scene: its scene
// gets one root node after all of its own, which turns +z to +y; nothing else changes.
TEST(WholeGltfExport, BakedZUpItsSceneGetsARootThatTurnsZToY) {
  ScratchDir dir;
  std::unique_ptr<Scene> scene = LoadScene(WriteRichAsset(dir));
  NumberTheRecords(*scene);
  BakeDescription bake = Description(3);
  bake.up = UpAxis::kZ;
  const BuiltGltf built = BuildGltf(*scene, bake);
  ASSERT_EQ(built.problem, std::nullopt) << *built.problem;
  const tinygltf::Model& in = *scene->gltfAssets[0]->model;
  const tinygltf::Model out = ParseOutput(built.bytes);

  ASSERT_EQ(out.nodes.size(), in.nodes.size() + 1);
  for (std::size_t n = 0; n < in.nodes.size(); ++n) {
    tinygltf::Node expected = in.nodes[n];
    if (expected.name == "boxB") expected.mesh = 2;
    EXPECT_EQ(out.nodes[n], expected) << "node " << n;
  }
  const tinygltf::Node& root = out.nodes.back();
  EXPECT_EQ(root.name, "z up");
  EXPECT_EQ(root.matrix, (std::vector<double>{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}));
  ASSERT_EQ(out.scenes.size(), in.scenes.size());
  EXPECT_EQ(root.children, in.scenes[0].nodes);
  EXPECT_EQ(out.scenes[0].nodes, std::vector<int>{static_cast<int>(in.nodes.size())});
  EXPECT_EQ(OutputJson(built.bytes)["meshes"][0]["primitives"][0]["extras"]["up"], "z");
}

// A transfer that is the basis at the record's normal turns with the normal: written in the
// node's own axes it is the basis at the file's NORMAL, so every frame a node may give is told
// from every other by one comparison. Where the node scales unevenly the transfer stays as baked,
// in the scene's axes, and the extras and a warning say so.
TEST(WholeGltfExport, WritesTheTransferInEachNodesOwnAxesWhereItsTransformAllows) {
  const double h = std::sqrt(0.5);
  struct Case {
    const char* name;
    std::vector<nlohmann::json> chain;  // root first; the last node places the box
    bool meshAxes;
    bool kept = false;  // the values as baked, bit for bit: the axes do not turn
  };
  const Case cases[] = {
      {"moved only", {{{"translation", {1, 2, 3}}}}, true, true},
      {"scaled evenly only", {{{"scale", {2, 2, 2}}, {"translation", {0, 1, 0}}}}, true, true},
      {"turned", {{{"rotation", {h, 0, 0, h}}}}, true},
      {"turned and scaled evenly", {{{"rotation", {0.5, 0.5, 0.5, 0.5}}, {"scale", {3, 3, 3}}}}, true},
      {"mirrored", {{{"rotation", {0, h, 0, h}}, {"scale", {-1, 1, 1}}}}, true},
      {"a matrix", {{{"matrix", {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 1, 1, 1}}}}, true},
      {"nested", {{{"rotation", {h, 0, 0, h}}}, {{"rotation", {0, 0, h, h}}, {"scale", {2, 2, 2}}}}, true},
      {"scaled unevenly", {{{"rotation", {0, 0, h, h}}, {"scale", {1, 2, 1}}}}, false},
      {"sheared by its parent", {{{"scale", {1, 3, 1}}}, {{"rotation", {0, 0, 0.6, 0.8}}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    GltfFile file;
    nlohmann::json box;
    AddBox(file, box);
    const int mesh = file.Mesh({box}, "box");
    int child = -1;
    for (std::size_t n = c.chain.size(); n-- > 0;) {
      nlohmann::json node = c.chain[n];
      if (child < 0) node["mesh"] = mesh; else node["children"] = {child};
      child = file.Node(node, n == 0);
    }
    std::unique_ptr<Scene> scene = LoadScene(dir.Write("box.gltf", file.Gltf()));
    ASSERT_EQ(scene->meshes.size(), 1u);
    Mesh& baked = *scene->meshes[0];
    for (Vertex& record : baked.vertices) {
      const ShVector basis = EvaluateSh(record.normal);
      std::copy(basis.begin(), basis.end(), record.coefficients.begin());
    }
    const BuiltGltf built = BuildGltf(*scene, Description(4));
    ASSERT_EQ(built.problem, std::nullopt) << *built.problem;
    const tinygltf::Model out = ParseOutput(built.bytes);
    const tinygltf::Primitive& primitive = out.meshes.at(0).primitives.at(0);
    const std::vector<float> normals = Floats(out, primitive.attributes.at("NORMAL"));
    std::vector<std::vector<float>> lanes;
    for (int a = 0; a < 4; ++a)
      lanes.push_back(Floats(out, primitive.attributes.at("_SH" + std::to_string(a))));
    const std::vector<std::uint32_t> vertexOf =
        GltfRecordVertices(*scene->gltfAssets[0]->model, 0, 0, scene->gltfAssets[0]->path);
    for (std::size_t r = 0; r < baked.vertices.size(); ++r) {
      const std::uint32_t v = vertexOf[r];
      const Vec3 local{normals[3 * v], normals[3 * v + 1], normals[3 * v + 2]};
      const ShVector expected = EvaluateSh(c.meshAxes ? local : baked.vertices[r].normal);
      for (int k = 0; k < kCoefficientCount; ++k) {
        const float written = lanes[k / 4][4 * v + k % 4];
        ASSERT_NEAR(written, expected[k], 2e-6) << "vertex " << v << ", " << k;
        if (c.kept) {
          ASSERT_EQ(written, static_cast<float>(baked.vertices[r].coefficients[k])) << v << ", " << k;
        }
      }
    }
    const std::string frame = OutputJson(built.bytes)["meshes"][0]["primitives"][0]["extras"]["frame"];
    EXPECT_EQ(frame.rfind(c.meshAxes ? "the mesh's own axes" : "the scene's axes", 0), 0u) << frame;
    ASSERT_EQ(built.warnings.size(), c.meshAxes ? 0u : 1u);
    if (!c.meshAxes) {
      EXPECT_NE(built.warnings[0].find("mesh 0, primitive 0"), std::string::npos) << built.warnings[0];
    }
  }
}

TEST(WholeGltfExport, RecordsOfOneVertexGetTheSameCoefficientsInEveryMode) {
  ScratchDir dir;
  std::unique_ptr<Scene> scene = LoadScene(WriteRichAsset(dir));
  const GltfAsset& asset = *scene->gltfAssets[0];
  struct Mode {
    const char* what;
    bool fast;
    bool selfShadow;
  };
  for (const Mode mode : {Mode{"fast", true, false}, Mode{"shadowed", false, false},
                          Mode{"self-shadowed", false, true}}) {
    SCOPED_TRACE(mode.what);
    ProjectionOptions options;
    options.fast = mode.fast;
    options.selfShadow = mode.selfShadow;
    options.samples = 400;
    options.seed = 3;
    NullSink sink;
    ASSERT_TRUE(ProjectTransfer(*scene, sink, options));
    for (const auto& mesh : scene->meshes) {
      const std::vector<std::uint32_t> vertexOf = GltfRecordVertices(
          *asset.model, static_cast<std::size_t>(asset.model->nodes[mesh->gltf->node].mesh),
          mesh->gltf->primitive, asset.path);
      std::map<std::uint32_t, std::size_t> first;
      for (std::size_t r = 0; r < vertexOf.size(); ++r) {
        const std::size_t f = first.try_emplace(vertexOf[r], r).first->second;
        EXPECT_EQ(mesh->vertices[r].coefficients, mesh->vertices[f].coefficients) << "record " << r;
      }
    }
  }
}

TEST(WholeGltfExport, ReplacesAnEarlierTransferAndNeverOverwritesItsInput) {
  ScratchDir dir;
  const std::string path = WriteRichAsset(dir);
  std::unique_ptr<Scene> scene = LoadScene(path);
  const std::string first = dir.Path("first.glb");
  ASSERT_EQ(WriteGltf(*scene, Description(4), first), std::nullopt);
  std::unique_ptr<Scene> baked = LoadScene(first);
  const BuiltGltf built = BuildGltf(*baked, Description(1));
  ASSERT_EQ(built.problem, std::nullopt);
  const tinygltf::Model out = ParseOutput(built.bytes);
  for (const tinygltf::Primitive& primitive :
       {out.meshes[0].primitives[0], out.meshes[1].primitives[0]}) {
    EXPECT_EQ(primitive.attributes.count("_SH0"), 1u);
    EXPECT_EQ(primitive.attributes.count("_SH1"), 0u);
  }

  for (const char* input : {"assets/rich.gltf", "assets/rich.bin", "assets/../assets/rich.bin"}) {
    SCOPED_TRACE(input);
    const std::optional<WriteFailure> failure = WriteGltf(*scene, Description(4), dir.Path(input));
    ASSERT_NE(failure, std::nullopt);
    EXPECT_NE(failure->reason.find("would overwrite"), std::string::npos) << failure->reason;
  }
  EXPECT_EQ(testing::ReadBytes(dir.Path("assets/rich.bin")).size(),
            scene->gltfAssets[0]->model->buffers[0].data.size());
}

// A coloured bake of the asset: each channel per vertex in its own attributes, extras that say
// so, a file the validator accepts; a grey bake of that file replaces all three runs.
TEST(WholeGltfExport, AColouredBakeWritesEachChannelPerVertexAndAGreyOneReplacesThem) {
  ScratchDir dir;
  const std::string path = WriteRichAsset(dir);
  std::unique_ptr<Scene> scene = LoadScene(path);
  NumberTheRecords(*scene);
  constexpr double kOffsets[3] = {0.25, 0.5, 0.75};
  for (const auto& mesh : scene->meshes) {
    for (const Vertex& vertex : mesh->vertices) {
      for (const double offset : kOffsets) {
        TransferCoefficients channel = vertex.coefficients;
        for (double& value : channel) value += offset;
        mesh->channels.push_back(channel);
      }
    }
  }
  BakeDescription bake = Description(2);
  bake.bounces = 2;
  bake.channels = 3;
  bake.meshAlbedoSource = {{{0.9, 0.1, 0.1}, false}, {{}, true}, {{0.5, 0.5, 0.5}, false}};
  const std::string coloured = dir.Path("coloured.glb");
  ASSERT_EQ(WriteGltf(*scene, bake, coloured), std::nullopt);
  const tinygltf::Model out = ParseOutput(testing::ReadBytes(coloured));
  const GltfAsset& asset = *scene->gltfAssets.at(0);
  for (std::size_t m = 0; m < scene->meshes.size(); ++m) {
    const Mesh& mesh = *scene->meshes[m];
    const int gltfMesh = out.nodes.at(mesh.gltf->node).mesh;
    const tinygltf::Primitive& primitive =
        out.meshes.at(static_cast<std::size_t>(gltfMesh)).primitives.at(mesh.gltf->primitive);
    EXPECT_EQ(primitive.attributes.count("_SH0"), 0u);
    const std::vector<std::uint32_t> vertexOf = GltfRecordVertices(
        *asset.model, static_cast<std::size_t>(asset.model->nodes[mesh.gltf->node].mesh),
        mesh.gltf->primitive, asset.path);
    for (int c = 0; c < 3; ++c) {
      const std::string name = std::string("_SH_") + "RGB"[c] + "0";
      ASSERT_EQ(primitive.attributes.count(name), 1u) << name;
      EXPECT_EQ(primitive.attributes.count(std::string("_SH_") + "RGB"[c] + "1"), 0u);
      const std::vector<float> lanes = Floats(out, primitive.attributes.at(name));
      for (std::size_t r = 0; r < mesh.vertices.size(); ++r) {
        for (std::size_t k = 0; k < 4; ++k) {
          EXPECT_EQ(lanes[4 * vertexOf[r] + k],
                    static_cast<float>(WrittenNumber(*scene, m, vertexOf[r], k, 2, kOffsets[c])))
              << "mesh " << m << " record " << r << " " << name;
        }
      }
    }
  }
  const nlohmann::json json = OutputJson(testing::ReadBytes(coloured));
  const nlohmann::json& firstExtras =
      json["meshes"][out.nodes.at(scene->meshes[0]->gltf->node).mesh]["primitives"]
          [scene->meshes[0]->gltf->primitive]["extras"];
  EXPECT_EQ(firstExtras["channels"], 3);
  EXPECT_EQ(firstExtras["albedo"], nlohmann::json({0.9, 0.1, 0.1}));

  // Baked again, grey: no channel attribute is left.
  std::unique_ptr<Scene> baked = LoadScene(coloured);
  const BuiltGltf grey = BuildGltf(*baked, Description(1));
  ASSERT_EQ(grey.problem, std::nullopt);
  for (const tinygltf::Mesh& mesh : ParseOutput(grey.bytes).meshes) {
    for (const tinygltf::Primitive& primitive : mesh.primitives) {
      for (const auto& [name, accessor] : primitive.attributes) {
        EXPECT_EQ(name.rfind("_SH_", 0), std::string::npos) << name;
      }
    }
  }

  std::string whyNot;
  const std::optional<std::filesystem::path> node = testing::FindValidator(&whyNot);
  if (!node) GTEST_SKIP() << whyNot;
  bool ran = false;
  const std::string report = testing::ValidatorReport(*node, coloured, &ran);
  ASSERT_TRUE(ran) << report;
  std::vector<std::string> errors;
  // Held by name: a range over a member of a temporary would outlive the temporary.
  const nlohmann::json parsed = nlohmann::json::parse(report);
  for (const nlohmann::json& message : parsed["messages"]) {
    if (message["severity"] == 0 && message["code"] != "IO_ERROR") errors.push_back(message["code"]);
  }
  EXPECT_EQ(errors, std::vector<std::string>{}) << report;
}

// A scene of glTF and OBJ files is written as any scene is: a node per mesh, in world space.
TEST(WholeGltfExport, IsOnlyForASceneOfOneGltfFile) {
  ScratchDir dir;
  const std::string gltf = WriteRichAsset(dir);
  const std::string obj = dir.Write("a.obj",
                                    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n"
                                    "f 1/1/1 2/1/1 3/1/1 4/1/1\n");
  auto line = [](const std::string& file, const char* name) {
    return "\"" + file + "\" \"" + name + "\"\n";
  };
  EXPECT_NE(WholeAssetOf(*ParseScene(line(gltf, "rich"), "s.txt")), nullptr);
  for (const std::string& text :
       {line(gltf, "rich") + line(obj, "a"), line(gltf, "one") + line(gltf, "two")}) {
    const std::unique_ptr<Scene> scene = ParseScene(text, "s.txt");
    EXPECT_EQ(WholeAssetOf(*scene), nullptr);
    BakeDescription bake = Description(4);
    bake.up = UpAxis::kZ;  // a scene file's default
    const BuiltGltf built = BuildGltf(*scene, bake);
    ASSERT_EQ(built.problem, std::nullopt);
    const tinygltf::Model out = ParseOutput(built.bytes);
    // A node per mesh, and the root that stands the z-up scene upright.
    EXPECT_EQ(out.nodes.size(), scene->meshes.size() + 1);
    EXPECT_TRUE(out.materials.empty());
  }
}

// tinygltf writes an object it finds nothing to write in as null (here, a node of an empty name
// whose OBJ file was missing), which glTF does not allow; a file without such things is left
// byte for byte as the library wrote it.
TEST(WholeGltfExport, MendsTheNullsTheLibraryWritesAndNothingElse) {
  auto sceneOf = [](const std::string& name) {
    auto scene = std::make_unique<Scene>();
    scene->names = {name};
    scene->meshes.push_back(std::make_unique<Mesh>());
    return scene;
  };
  const BuiltGltf unnamed = BuildGltf(*sceneOf(""), Description(4));
  ASSERT_EQ(unnamed.problem, std::nullopt);
  EXPECT_EQ(OutputJson(unnamed.bytes)["nodes"][0], nlohmann::json::object());

  const BuiltGltf named = BuildGltf(*sceneOf("lost"), Description(4));
  ASSERT_EQ(named.problem, std::nullopt);
  std::string mended = named.bytes;
  ASSERT_EQ(MendSerialized(&mended), std::nullopt);
  EXPECT_EQ(mended, named.bytes);
}

// Nulls the source asset wrote, in extensions as in extras, are its data: the export keeps them
// where they were, while the library's own nulls are still mended.
TEST(WholeGltfExport, KeepsTheSourcesNullsInExtensionsAndExtras) {
  ScratchDir dir;
  GltfFile file;
  const int mesh = file.Mesh({file.Primitive({0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1},
                                             {})});
  const nlohmann::json withNulls = {{"value", nullptr}, {"list", {1, nullptr}}, {"kept", 2}};
  file.Node({{"mesh", mesh}, {"extensions", {{"EXT_vendor", withNulls}}}, {"extras", withNulls}});
  file.json["extensionsUsed"] = {"EXT_vendor"};
  file.json["extensions"] = {{"EXT_vendor", withNulls}};
  auto scene = LoadScene(dir.Write("nulls.glb", file.Glb()));
  const BuiltGltf built = BuildGltf(*scene, Description(3));
  ASSERT_EQ(built.problem, std::nullopt) << *built.problem;
  const nlohmann::json out = OutputJson(built.bytes);
  EXPECT_EQ(out["extensions"]["EXT_vendor"], withNulls) << out.dump();
  EXPECT_EQ(out["nodes"][0]["extensions"]["EXT_vendor"], withNulls) << out.dump();
  EXPECT_EQ(out["nodes"][0]["extras"], withNulls) << out.dump();
}

}  // namespace
}  // namespace vellordin
