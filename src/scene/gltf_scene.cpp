// The glTF reader: the file's scene, node by node, into records. gltf_file.cpp gets the model
// from tinygltf with what it may open confined, and gltf_accessor.cpp reads the accessors with
// every byte range checked; gltf_primitive.cpp reads each primitive, checking that every index
// names a vertex, and gltf_nodes.cpp places it, checking that the nodes form trees. This file
// makes the records and counts them against the budget first.
#include "scene/gltf_scene.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "scene/gltf_accessor.h"
#include "scene/gltf_file.h"
#include "scene/gltf_materials.h"
#include "scene/gltf_names.h"
#include "scene/gltf_nodes.h"
#include "scene/gltf_primitive.h"
#include "scene/input_error.h"
#include "scene/memory_budget.h"
#include "scene/memory_hints.h"
#include "scene/text_file.h"

namespace vellordin {
namespace {

using gltf::IsTriangleMode;
using gltf::kIdentity;
using gltf::ModeName;
using gltf::Named;
using gltf::Place;
using gltf::PlacedNode;
using gltf::PrimitiveData;
using gltf::PrimitiveLabel;
using gltf::ReadAttributes;
using gltf::ReadShape;
using gltf::RecordVertices;
using gltf::ResolveShape;
using gltf::SceneNodes;
using gltf::Shape;

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
  throw InputError(path, 0, reason);
}

// The length of the extension with its dot, or 0 when the path has neither one, so a caller can
// both test for glTF and cut the extension off. Only the path's characters are lowered before
// comparing, so the suffixes passed in must be lower case: "SHIP.GLB" matches ".glb" and gives 4.
std::size_t GltfExtensionLength(std::string_view path) {
  auto endsWith = [path](std::string_view suffix) {
    if (path.size() < suffix.size()) return false;
    const std::string_view tail = path.substr(path.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
    }
    return true;
  };
  if (endsWith(".gltf")) return 5;
  if (endsWith(".glb")) return 4;
  return 0;
}

// Takes the whole array in one allocation, so that FillRecords can append without moving it and
// the prefault in ReadMeshes has a fixed range to work on. Running out of memory here becomes an
// InputError that names the primitive and the count.
void ReserveRecords(Mesh& mesh, std::size_t records, const std::string& label,
                    const std::string& path) {
  try {
    mesh.vertices.reserve(records);
  } catch (const std::bad_alloc&) {
    Fail(path, label + ": not enough memory for " + std::to_string(records) + " vertex records");
  }
  // The advice has to come before the pages are first touched, by the prefault or by FillRecords,
  // to affect how they are faulted in.
  AdviseHugePages(mesh.vertices.data(), mesh.vertices.capacity() * sizeof(Vertex));
}

// Expands the indexed vertices into one record per corner, in the order of data.corners: corners 0
// 1 2 2 1 3 make six records, with vertices 1 and 2 copied twice. It runs after Place, so the
// positions and normals it copies are already placed by the node's transform.
void FillRecords(Mesh& mesh, const PrimitiveData& data, bool moved, const std::string& label,
                 const std::string& path) {
  // Coefficients start at 0.0: each record copies a prepared one and overwrites the rest.
  Vertex vertex;
  for (const std::uint32_t v : data.corners) {
    vertex.position = data.positions[v];
    // Checked after the transform because finite file values can still overflow when they are
    // multiplied by a node's matrix. The flag moved only chooses the wording, so that the reader
    // of the message knows the value may not appear in the file itself.
    if (!std::isfinite(vertex.position.x) || !std::isfinite(vertex.position.y) ||
        !std::isfinite(vertex.position.z)) {
      Fail(path, label + ": vertex " + std::to_string(v) + " has a position that is not finite" +
                     (moved ? " in world space" : ""));
    }
    vertex.normal = data.normals[v];
    if (!data.texCoords.empty()) {
      vertex.texCoord[0] = data.texCoords[v][0];
      vertex.texCoord[1] = data.texCoords[v][1];
    }
    mesh.vertices.push_back(vertex);
    // The second set is kept beside the records and not in them: mesh.texCoord1 is either empty or
    // has exactly one entry per record, in the same order.
    if (!data.texCoords1.empty()) mesh.texCoord1.push_back(data.texCoords1[v]);
  }
}

// The records the scene's nodes place, counted from the accessors before any is made: a small
// file may place one large mesh many times. Saturates rather than wraps.
std::uint64_t PlacedRecords(const tinygltf::Model& model, const std::vector<PlacedNode>& nodes,
                            const std::string& path) {
  // One slot per mesh, so a mesh placed by many nodes has its shapes resolved once here. An empty
  // slot means not counted yet, while 0 means counted and found to make no records.
  std::vector<std::optional<std::uint64_t>> byMesh(model.meshes.size());
  std::uint64_t total = 0;
  for (const PlacedNode& placed : nodes) {
    const int meshIndex = model.nodes[placed.node].mesh;
    // A mesh that does not exist is the reading's to report, in node order.
    if (meshIndex < 0 || static_cast<std::size_t>(meshIndex) >= model.meshes.size()) continue;
    std::optional<std::uint64_t>& records = byMesh[static_cast<std::size_t>(meshIndex)];
    if (!records) {
      records = 0;
      const auto m = static_cast<std::size_t>(meshIndex);
      for (std::size_t p = 0; p < model.meshes[m].primitives.size(); ++p) {
        if (!IsTriangleMode(model.meshes[m].primitives[p].mode)) continue;
        // The reason for skipping is dropped here; ReadMeshes resolves the shape again and puts
        // the reason in its warning.
        std::string skipped;
        if (const std::optional<Shape> shape = ResolveShape(model, m, p, path, &skipped))
          *records += shape->records;
      }
    }
    // Compares with the room left instead of adding first, since the unsigned sum would wrap to a
    // small number and pass the budget. With 10 left below the maximum, a mesh of 20 records sets
    // the total to the maximum, and later meshes leave it there.
    total = *records > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + *records;
  }
  return total;
}

// With materials, each primitive's albedo is read too (gltf_materials.h): its image files are
// appended to *readFiles, and its textures may take what the budget leaves after the records.
GltfMeshes ReadMeshes(const tinygltf::Model& model, const std::string& path,
                      const RecordBudget& budget, const GltfResourceReader& readResource,
                      const MaterialOptions* materials, std::vector<std::string>* readFiles) {
  GltfMeshes result;
  const std::vector<PlacedNode> nodes = SceneNodes(model, path);
  // The whole scene is counted and refused here, before the loop below reserves memory for its
  // first mesh.
  const std::uint64_t placedRecords = PlacedRecords(model, nodes, path);
  if (const std::optional<std::string> over = RecordsOverBudget(budget, placedRecords)) {
    Fail(path, "its scene places " + *over);
  }
  std::optional<GltfMaterialReader> materialReader;
  if (materials != nullptr) {
    // Within the budget, so the records' bytes neither overflow nor exceed what is left.
    const std::uint64_t limit = EffectiveMemoryBudget(budget.budget);
    const std::uint64_t taken = budget.used + placedRecords * sizeof(Vertex);
    // What the records leave of the limit goes to the textures: with a 4 GiB limit, 1 GiB used and
    // 1 GiB of records, 2 GiB remain. The comparison gives 0 when nothing is left, where a plain
    // unsigned subtraction would wrap to a huge allowance.
    materialReader.emplace(model, path, readResource, *materials, taken < limit ? limit - taken : 0,
                           readFiles, &result.warnings);
  }
  for (const PlacedNode& placed : nodes) {
    const tinygltf::Node& node = model.nodes[placed.node];
    // A negative index means the node has no mesh, which is normal for a node that only groups or
    // moves others, so it gives no warning.
    if (node.mesh < 0) continue;
    const std::string nodeName = Named("node", placed.node, node.name);
    if (static_cast<std::size_t>(node.mesh) >= model.meshes.size()) {
      Fail(path, nodeName + " names mesh " + std::to_string(node.mesh) + ", which does not exist");
    }
    const auto meshIndex = static_cast<std::size_t>(node.mesh);
    const std::size_t primitives = model.meshes[meshIndex].primitives.size();
    for (std::size_t p = 0; p < primitives; ++p) {
      const int mode = model.meshes[meshIndex].primitives[p].mode;
      const std::string label = PrimitiveLabel(model, meshIndex, p);
      std::string skipped;
      std::optional<Shape> shape;
      // A mode outside the range glTF defines makes the file invalid and ends the load. A defined
      // mode that does not make triangles only costs this primitive, which is skipped with a
      // warning.
      if (mode < TINYGLTF_MODE_POINTS || mode > TINYGLTF_MODE_TRIANGLE_FAN) {
        Fail(path, label + " has mode " + std::to_string(mode) + ", which glTF does not define");
      } else if (!IsTriangleMode(mode)) {
        skipped = std::string("its mode is ") + ModeName(mode) + ", not triangles";
      } else {
        shape = ResolveShape(model, meshIndex, p, path, &skipped);
      }
      if (!shape) {
        result.warnings.push_back(path + ": " + label + " (in " + nodeName +
                                  ") is skipped: " + skipped);
        // Skipping does not renumber: p stays the index in the glTF mesh, so when primitive 0 is
        // skipped, primitive 1 still gets the name and coefficient path ending in 1.
        continue;
      }
      const std::string where = label + " (in " + nodeName + ")";
      Mesh mesh;
      ReserveRecords(mesh, shape->records, where, path);
      // Read afresh for each placement, because Place changes the data to suit one node's
      // transform and the next node with the same mesh needs the original values.
      PrimitiveData data;
      {
        // The kernel zeroes the records' pages on the other cores while this one reads and
        // places the vertices, two helpers at a time, since there is less to read here than in
        // an OBJ file's text; an error stops them early.
        const std::size_t half = mesh.vertices.capacity() / 2;
        // The helpers work on reserved memory that holds no records yet, so nothing may be
        // appended until the closing brace has joined them. Since mesh is declared outside the
        // block, an exception also joins them before the array is freed. PagePrefault starts no
        // thread for a range under 64 MiB, so smaller meshes go without.
        PagePrefault first(mesh.vertices.data(), half * sizeof(Vertex));
        PagePrefault second(mesh.vertices.data() + half,
                            (mesh.vertices.capacity() - half) * sizeof(Vertex));
        ReadShape(data, *shape, GltfAccessorReader(model, path, label), label, path);
        ReadAttributes(data, model, meshIndex, p, path);
        Place(data, placed.world);
      }
      FillRecords(mesh, data, placed.world != kIdentity, where, path);
      // The corners are passed so that the albedo can follow the records, which FillRecords made
      // in that same order.
      if (materialReader) mesh.albedo = materialReader->Albedo(meshIndex, p, data.corners);
      mesh.sourcePath = path;
      mesh.coefficientPath = GltfCoefficientPath(path, placed.node, static_cast<std::uint32_t>(p));
      mesh.gltf = Mesh::GltfOrigin{placed.node, static_cast<std::uint32_t>(p), placed.world};
      result.meshes.push_back(std::move(mesh));
      // Pushed together with the mesh, so names[i] belongs to meshes[i]. A node without a name
      // falls back to its index, as in "node3/0".
      result.names.push_back(
          (node.name.empty() ? "node" + std::to_string(placed.node) : node.name) + "/" +
          std::to_string(p));
    }
  }
  if (result.meshes.empty()) {
    result.warnings.push_back(path + ": makes no triangle, so it has nothing to bake: " +
                              (result.warnings.empty() ? "no node of its scene places a mesh"
                                                       : "every primitive it places is skipped"));
  }
  return result;
}

// The path shared by ParseGltf and LoadGltf. The bytes may be gone once doneWithBytes has run, so
// whatever needs them comes before that call. ReadMeshes still appends image files to the asset's
// list, so the asset is handed over last, when it becomes const to its users.
GltfMeshes Parse(std::string_view bytes, const std::string& sourcePath,
                 const GltfResourceReader& readResource, const RecordBudget& budget,
                 const MaterialOptions* materials, const std::function<void()>& doneWithBytes) {
  auto asset = std::make_shared<GltfAsset>();
  asset->path = sourcePath;
  asset->readFiles.push_back(sourcePath);
  auto model = std::make_shared<tinygltf::Model>(
      ParseGltfModel(bytes, sourcePath, readResource, &asset->readFiles, &asset->json));
  asset->model = model;
  asset->imageFiles = GltfImageFiles(*model, sourcePath);
  if (doneWithBytes) doneWithBytes();
  GltfMeshes meshes =
      ReadMeshes(*model, sourcePath, budget, readResource, materials, &asset->readFiles);
  meshes.asset = std::move(asset);
  return meshes;
}

}  // namespace

bool IsGltfPath(std::string_view path) { return GltfExtensionLength(path) != 0; }

std::string GltfCoefficientPath(std::string_view gltfPath, std::uint32_t node,
                                std::uint32_t primitive) {
  // A path without a glTF extension has length 0 to remove and is kept whole, so "models/ship"
  // gives "models/ship.3.0.shc".
  const std::string_view stem = gltfPath.substr(0, gltfPath.size() - GltfExtensionLength(gltfPath));
  return std::string(stem) + "." + std::to_string(node) + "." + std::to_string(primitive) + ".shc";
}

GltfMeshes ParseGltf(std::string_view bytes, const std::string& sourcePath,
                     const GltfResourceReader& readResource, const RecordBudget& budget,
                     const MaterialOptions* materials) {
  // The caller owns these bytes, so there is nothing to release early.
  return Parse(bytes, sourcePath, readResource, budget, materials, nullptr);
}

GltfMeshes LoadGltf(const std::string& path, bool* opened, std::string* whyNotOpened,
                    const RecordBudget& budget, const MaterialOptions* materials) {
  FileReadResult file = ReadWholeFile(path);
  // Both outputs are set before anything below can throw, so after an InputError *opened is still
  // true and the caller can tell bad content from a file that did not open.
  if (opened != nullptr) *opened = file.opened;
  if (whyNotOpened != nullptr) whyNotOpened->clear();
  if (!file.opened) {
    if (whyNotOpened != nullptr) {
      // The kind is tested before the error number, so that a path that is not a regular file is
      // described as such and not as missing.
      if (file.kind != FileKind::kRegular) {
        *whyNotOpened = "glTF path " + NotOpenedReason(file);
      } else if (file.error == ENOENT || file.error == ENOTDIR) {
        *whyNotOpened = "glTF file not found";
      } else {
        *whyNotOpened = "glTF file cannot be opened (" + NotOpenedReason(file) + ")";
      }
    }
    return GltfMeshes{};
  }
  // From here the file did open, so a failed read throws instead of coming back as a reason.
  if (file.error == ENOMEM) throw InputError(path, 0, "not enough memory to read the glTF file");
  if (file.error != 0) {
    throw InputError(path, 0, "cannot read the glTF file: " + SystemErrorText(file.error));
  }
  try {
    // The file's bytes go as soon as the library has copied what it keeps.
    return Parse(file.bytes.View(), path, GltfFolderReader(path), budget, materials,
                 [&file] { file.bytes = FileBytes{}; });
  } catch (const std::bad_alloc&) {
    throw InputError(path, 0, "not enough memory to read the glTF file");
  }
}

// Goes through the same ResolveShape as ReadMeshes, so entry i is the vertex behind record i of
// that mesh. Where ReadMeshes skips a primitive with a warning this throws, since such a primitive
// has no records to map.
std::vector<std::uint32_t> GltfRecordVertices(const tinygltf::Model& model, std::size_t mesh,
                                              std::size_t primitive,
                                              const std::string& sourcePath) {
  if (mesh >= model.meshes.size() || primitive >= model.meshes[mesh].primitives.size()) {
    Fail(sourcePath,
         "has no mesh " + std::to_string(mesh) + " with a primitive " + std::to_string(primitive));
  }
  const std::string label = PrimitiveLabel(model, mesh, primitive);
  if (!IsTriangleMode(model.meshes[mesh].primitives[primitive].mode)) {
    Fail(sourcePath, label + " is not made of triangles");
  }
  std::string skipped;
  const std::optional<Shape> shape = ResolveShape(model, mesh, primitive, sourcePath, &skipped);
  if (!shape) Fail(sourcePath, label + " has no records: " + skipped);
  return RecordVertices(*shape, GltfAccessorReader(model, sourcePath, label), label, sourcePath);
}

}  // namespace vellordin
