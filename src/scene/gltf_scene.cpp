// The glTF reader: the file's scene, node by node, into records. gltf_file.cpp gets the model
// from tinygltf with what it may open confined, and gltf_accessor.cpp reads the accessors with
// every byte range checked; this file checks the rest that the records are made from: every
// index names a vertex, and the nodes form trees.
#include "scene/gltf_scene.h"

#include <algorithm>
#include <array>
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
#include "scene/input_error.h"
#include "scene/memory_budget.h"
#include "scene/memory_hints.h"
#include "scene/text_file.h"

namespace vellordin {
namespace {

// A normal whose squared length lies this close to 1 is used exactly as the file gives it: a
// float normal that was unit length in double precision misses 1 by about 1e-7, and keeping
// it makes a scene read back from its own glTF export the scene rounded to float, bit for bit.
constexpr double kUnitTolerance = 1e-6;

using Matrix = std::array<double, 16>;  // column-major, as glTF writes it
constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
  throw InputError(path, 0, reason);
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string Named(const char* kind, std::size_t index, const std::string& name) {
  return std::string(kind) + " " + std::to_string(index) + (name.empty() ? "" : " " + Quoted(name));
}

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

// --- Primitives ---

std::string PrimitiveLabel(const tinygltf::Model& model, std::size_t mesh, std::size_t primitive) {
  return Named("mesh", mesh, model.meshes[mesh].name) + ", primitive " + std::to_string(primitive);
}

int AttributeOf(const tinygltf::Primitive& primitive, const char* name) {
  const auto it = primitive.attributes.find(name);
  return it == primitive.attributes.end() ? -1 : it->second;
}

const char* ModeName(int mode) {
  switch (mode) {
    case TINYGLTF_MODE_POINTS:
      return "POINTS";
    case TINYGLTF_MODE_LINE:
      return "LINES";
    case TINYGLTF_MODE_LINE_LOOP:
      return "LINE_LOOP";
    case TINYGLTF_MODE_LINE_STRIP:
      return "LINE_STRIP";
    default:
      return "";
  }
}

bool IsTriangleMode(int mode) {
  return mode == TINYGLTF_MODE_TRIANGLES || mode == TINYGLTF_MODE_TRIANGLE_STRIP ||
         mode == TINYGLTF_MODE_TRIANGLE_FAN;
}

// A triangle primitive's accessors, checked but not read yet, and the records they make.
struct Shape {
  int mode = TINYGLTF_MODE_TRIANGLES;
  GltfElements positions;
  std::optional<GltfElements> indices;  // none: the vertices in order
  std::size_t records = 0;
};

// The shape, or nothing with *skipped set when the primitive has nothing to bake. Nothing is
// read yet, but the counts are checked against the data: the records can be allocated.
std::optional<Shape> ResolveShape(const tinygltf::Model& model, std::size_t meshIndex,
                                  std::size_t primitiveIndex, const std::string& path,
                                  std::string* skipped) {
  const tinygltf::Primitive& primitive = model.meshes[meshIndex].primitives[primitiveIndex];
  const int position = AttributeOf(primitive, "POSITION");
  if (position < 0) {
    *skipped = "it has no POSITION attribute";
    return std::nullopt;
  }
  const std::string label = PrimitiveLabel(model, meshIndex, primitiveIndex);
  const GltfAccessorReader reader(model, path, label);
  Shape shape;
  shape.mode = primitive.mode;
  shape.positions = reader.Resolve(position, "POSITION", TINYGLTF_TYPE_VEC3, &IsGltfAttributeType);
  if (primitive.indices >= 0) {
    shape.indices =
        reader.Resolve(primitive.indices, "index", TINYGLTF_TYPE_SCALAR, &IsGltfIndexType);
    shape.indices->normalized = false;  // indices are whole numbers, whatever the accessor says
  } else if (shape.positions.count > std::numeric_limits<std::uint32_t>::max()) {
    Fail(path, label + " has more vertices than 32-bit numbers can count");
  }
  const std::size_t n = shape.indices ? shape.indices->count : shape.positions.count;
  std::size_t triangles = 0;
  if (shape.mode == TINYGLTF_MODE_TRIANGLES) {
    if (n % 3 != 0) {
      Fail(path, label + " has " + std::to_string(n) + (shape.indices ? " indices" : " vertices") +
                     ", which do not make whole triangles");
    }
    triangles = n / 3;
  } else {
    triangles = n < 3 ? 0 : n - 2;
  }
  if (triangles > std::numeric_limits<std::uint32_t>::max() / 3) {
    Fail(path, label + " has more triangles than 32-bit record numbers can hold");
  }
  shape.records = 3 * triangles;
  if (shape.records == 0) {
    *skipped = "it has no triangles";
    return std::nullopt;
  }
  return shape;
}

// The vertex of each record: corner c of triangle t is record 3t + c. Triangle lists as they
// are; strips and fans by glTF's rule, each triangle keeping the strip's or fan's winding.
std::vector<std::uint32_t> RecordVertices(const Shape& shape, const GltfAccessorReader& reader,
                                          const std::string& label, const std::string& path) {
  const std::size_t vertexCount = shape.positions.count;
  std::vector<std::uint32_t> sequence;
  if (shape.indices) {
    sequence.resize(shape.indices->count);
    reader.ForEach(*shape.indices, "index", [&](std::size_t i, const double* values) {
      const double value = values[0];
      if (!(value < static_cast<double>(vertexCount))) {
        Fail(path, label + ": index " + std::to_string(i) + " is " +
                       std::to_string(static_cast<std::uint64_t>(value)) +
                       ", past its POSITION accessor's " + std::to_string(vertexCount) +
                       " vertices");
      }
      sequence[i] = static_cast<std::uint32_t>(value);
    });
    if (shape.mode == TINYGLTF_MODE_TRIANGLES) return sequence;
  }
  auto vertex = [&](std::size_t k) {
    return shape.indices ? sequence[k] : static_cast<std::uint32_t>(k);
  };
  std::vector<std::uint32_t> corners(shape.records);
  for (std::size_t t = 0; t < shape.records / 3; ++t) {
    std::uint32_t* corner = &corners[3 * t];
    if (shape.mode == TINYGLTF_MODE_TRIANGLES) {
      corner[0] = vertex(3 * t);
      corner[1] = vertex(3 * t + 1);
      corner[2] = vertex(3 * t + 2);
    } else if (shape.mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
      corner[0] = vertex(t);
      corner[1] = vertex(t + 1 + t % 2);
      corner[2] = vertex(t + 2 - t % 2);
    } else {
      corner[0] = vertex(t + 1);
      corner[1] = vertex(t + 2);
      corner[2] = vertex(0);
    }
  }
  return corners;
}

// A primitive's own data, before any node places it.
struct PrimitiveData {
  std::vector<std::uint32_t> corners;  // the vertex of each record
  std::vector<Vec3> positions;         // by vertex
  std::vector<Vec3> normals;           // by vertex; computed when the primitive has none
  bool normalsGiven = false;
  std::vector<std::array<double, 2>> texCoords;  // (u, 1 - v) by vertex; empty when none
  std::vector<std::array<double, 2>> texCoords1;  // TEXCOORD_1 likewise
};

// Smooth normals for a primitive without them: at each vertex the sum of the cross products
// (b - a) x (c - a) of the triangles that use it, which weighs each face by its area.
void SmoothNormals(PrimitiveData& data) {
  data.normals.assign(data.positions.size(), Vec3{});
  for (std::size_t r = 0; r < data.corners.size(); r += 3) {
    const Vec3& a = data.positions[data.corners[r]];
    const Vec3& b = data.positions[data.corners[r + 1]];
    const Vec3& c = data.positions[data.corners[r + 2]];
    const Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z};
    const Vec3 e2{c.x - a.x, c.y - a.y, c.z - a.z};
    const Vec3 face{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                    e1.x * e2.y - e1.y * e2.x};
    for (std::size_t k = 0; k < 3; ++k) {
      Vec3& sum = data.normals[data.corners[r + k]];
      sum = Vec3{sum.x + face.x, sum.y + face.y, sum.z + face.z};
    }
  }
}

// The primitive's positions and the vertex of each record.
void ReadShape(PrimitiveData& data, const Shape& shape, const GltfAccessorReader& reader,
               const std::string& label, const std::string& path) {
  data.positions.resize(shape.positions.count);
  reader.ForEach(shape.positions, "POSITION", [&](std::size_t i, const double* v) {
    data.positions[i] = Vec3{v[0], v[1], v[2]};
  });
  data.corners = RecordVertices(shape, reader, label, path);
}

// The normals (smooth ones when the primitive has none) and texture coordinates.
void ReadAttributes(PrimitiveData& data, const tinygltf::Model& model, std::size_t meshIndex,
                    std::size_t primitiveIndex, const std::string& path) {
  const tinygltf::Primitive& primitive = model.meshes[meshIndex].primitives[primitiveIndex];
  const std::string label = PrimitiveLabel(model, meshIndex, primitiveIndex);
  GltfAccessorReader reader(model, path, label);
  auto sameCount = [&](const GltfElements& elements, const char* what) {
    if (elements.count != data.positions.size()) {
      Fail(path, label + ": its " + what + " accessor has " + std::to_string(elements.count) +
                     " elements and its POSITION accessor " +
                     std::to_string(data.positions.size()) +
                     "; every attribute has one per vertex");
    }
  };
  if (const int normal = AttributeOf(primitive, "NORMAL"); normal >= 0) {
    const GltfElements normals =
        reader.Resolve(normal, "NORMAL", TINYGLTF_TYPE_VEC3, &IsGltfAttributeType);
    sameCount(normals, "NORMAL");
    data.normals.resize(normals.count);
    reader.ForEach(normals, "NORMAL", [&](std::size_t i, const double* v) {
      data.normals[i] = Vec3{v[0], v[1], v[2]};
    });
    data.normalsGiven = true;
  } else {
    SmoothNormals(data);
  }
  for (const auto& [name, into] : {std::pair{"TEXCOORD_0", &data.texCoords},
                                    std::pair{"TEXCOORD_1", &data.texCoords1}}) {
    const int texCoord = AttributeOf(primitive, name);
    if (texCoord < 0) continue;
    const GltfElements texCoords =
        reader.Resolve(texCoord, name, TINYGLTF_TYPE_VEC2, &IsGltfAttributeType);
    sameCount(texCoords, name);
    into->resize(texCoords.count);
    // glTF's v runs down the image, the records' (OBJ's) up.
    reader.ForEach(texCoords, name, [&, into = into](std::size_t i, const double* v) {
      (*into)[i] = {v[0], 1.0 - v[1]};
    });
  }
}

// --- Nodes ---

struct PlacedNode {
  std::uint32_t node = 0;
  Matrix world{};
};

Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix product{};
  for (std::size_t c = 0; c < 4; ++c) {
    for (std::size_t r = 0; r < 4; ++r) {
      product[c * 4 + r] = ((a[r] * b[c * 4] + a[4 + r] * b[c * 4 + 1]) + a[8 + r] * b[c * 4 + 2]) +
                           a[12 + r] * b[c * 4 + 3];
    }
  }
  return product;
}

Matrix LocalTransform(const tinygltf::Node& node, std::size_t index, const std::string& path) {
  const std::string name = Named("node", index, node.name);
  if (!node.matrix.empty()) {
    if (node.matrix.size() != 16) {
      Fail(path,
           name + " has a matrix of " + std::to_string(node.matrix.size()) + " numbers, not 16");
    }
    Matrix matrix;
    std::copy(node.matrix.begin(), node.matrix.end(), matrix.begin());
    return matrix;
  }
  auto check = [&](const std::vector<double>& values, std::size_t size, const char* what) {
    if (!values.empty() && values.size() != size) {
      Fail(path, name + " has a " + what + " of " + std::to_string(values.size()) +
                     " numbers, not " + std::to_string(size));
    }
  };
  check(node.translation, 3, "translation");
  check(node.rotation, 4, "rotation");
  check(node.scale, 3, "scale");
  double q[4] = {0.0, 0.0, 0.0, 1.0};
  if (!node.rotation.empty()) {
    const double length =
        std::sqrt(((node.rotation[0] * node.rotation[0] + node.rotation[1] * node.rotation[1]) +
                   node.rotation[2] * node.rotation[2]) +
                  node.rotation[3] * node.rotation[3]);
    if (!(length > 0.0) || !std::isfinite(length)) {
      Fail(path, name + " has a rotation quaternion without a length");
    }
    for (std::size_t i = 0; i < 4; ++i)
      q[i] = length == 1.0 ? node.rotation[i] : node.rotation[i] / length;
  }
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double rotation[3][3] = {
      {1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y - z * w), 2.0 * (x * z + y * w)},
      {2.0 * (x * y + z * w), 1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z - x * w)},
      {2.0 * (x * z - y * w), 2.0 * (y * z + x * w), 1.0 - 2.0 * (x * x + y * y)}};
  Matrix matrix = kIdentity;
  for (std::size_t c = 0; c < 3; ++c) {
    const double scale = node.scale.empty() ? 1.0 : node.scale[c];
    for (std::size_t r = 0; r < 3; ++r) matrix[c * 4 + r] = rotation[r][c] * scale;
    if (!node.translation.empty()) matrix[12 + c] = node.translation[c];
  }
  return matrix;
}

// The nodes of the file's scene with their world transforms, in node order: the default scene,
// else the first scene, else (a file without scenes) every node that is no node's child.
std::vector<PlacedNode> SceneNodes(const tinygltf::Model& model, const std::string& path) {
  const std::size_t nodeCount = model.nodes.size();
  std::vector<int> roots;
  std::string listedBy;
  if (model.defaultScene >= 0 || !model.scenes.empty()) {
    const int scene = std::max(model.defaultScene, 0);
    if (static_cast<std::size_t>(scene) >= model.scenes.size()) {
      Fail(path, "has no scene " + std::to_string(scene) + ", which it names as its scene");
    }
    roots = model.scenes[static_cast<std::size_t>(scene)].nodes;
    listedBy = "scene " + std::to_string(scene);
  } else {
    std::vector<bool> isChild(nodeCount, false);
    for (const tinygltf::Node& node : model.nodes) {
      for (const int child : node.children) {
        if (child >= 0 && static_cast<std::size_t>(child) < nodeCount) {
          isChild[static_cast<std::size_t>(child)] = true;
        }
      }
    }
    for (std::size_t n = 0; n < nodeCount; ++n) {
      if (!isChild[n]) roots.push_back(static_cast<int>(n));
    }
  }

  std::vector<PlacedNode> placed;
  std::vector<bool> reached(nodeCount, false);
  constexpr std::size_t kNoParent = std::numeric_limits<std::size_t>::max();
  std::vector<std::pair<int, std::size_t>> pending;  // node, its parent's place in `placed`
  for (auto root = roots.rbegin(); root != roots.rend(); ++root) {
    if (*root < 0 || static_cast<std::size_t>(*root) >= nodeCount) {
      Fail(path, listedBy + " lists node " + std::to_string(*root) + ", which does not exist");
    }
    pending.emplace_back(*root, kNoParent);
  }
  while (!pending.empty()) {
    const auto [index, parent] = pending.back();
    pending.pop_back();
    const auto n = static_cast<std::size_t>(index);
    const tinygltf::Node& node = model.nodes[n];
    if (reached[n]) {
      Fail(path, Named("node", n, node.name) +
                     " is reached twice from the scene; glTF nodes form trees, each node with "
                     "one parent at most and no cycles");
    }
    reached[n] = true;
    const Matrix local = LocalTransform(node, n, path);
    const Matrix world = parent == kNoParent ? local : Multiply(placed[parent].world, local);
    if (!std::all_of(world.begin(), world.end(), [](double v) { return std::isfinite(v); })) {
      Fail(path, Named("node", n, node.name) + " has a world transform that is not finite");
    }
    placed.push_back({static_cast<std::uint32_t>(n), world});
    const std::size_t self = placed.size() - 1;
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
      if (*child < 0 || static_cast<std::size_t>(*child) >= nodeCount) {
        Fail(path, Named("node", n, node.name) + " lists child " + std::to_string(*child) +
                       ", which does not exist");
      }
      pending.emplace_back(*child, self);
    }
  }
  std::sort(placed.begin(), placed.end(),
            [](const PlacedNode& a, const PlacedNode& b) { return a.node < b.node; });
  return placed;
}

// --- Records ---

Vec3 TransformPoint(const Matrix& m, const Vec3& p) {
  return Vec3{((m[0] * p.x + m[4] * p.y) + m[8] * p.z) + m[12],
              ((m[1] * p.x + m[5] * p.y) + m[9] * p.z) + m[13],
              ((m[2] * p.x + m[6] * p.y) + m[10] * p.z) + m[14]};
}

// Normals go through the inverse transpose of the upper 3 x 3 part, A^-T = cof(A) / det(A):
// the cofactor matrix turned by the sign of the determinant, so that a mirroring node turns
// them with its faces, and a flattening one (det 0) still gives the flattened plane's normal.
std::array<double, 9> NormalMatrix(const Matrix& m) {
  auto a = [&m](std::size_t r, std::size_t c) { return m[c * 4 + r]; };
  std::array<double, 9> cof = {
      a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1), a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2),
      a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0), a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2),
      a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0), a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1),
      a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1), a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2),
      a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)};  // row-major: cof[r * 3 + c]
  const double det = (a(0, 0) * cof[0] + a(0, 1) * cof[1]) + a(0, 2) * cof[2];
  if (det < 0.0) {
    for (double& value : cof) value = -value;
  }
  return cof;
}

Vec3 TransformNormal(const std::array<double, 9>& n, const Vec3& v) {
  return Vec3{(n[0] * v.x + n[1] * v.y) + n[2] * v.z, (n[3] * v.x + n[4] * v.y) + n[5] * v.z,
              (n[6] * v.x + n[7] * v.y) + n[8] * v.z};
}

// Unit length: as it is when it already is (to kUnitTolerance), else scaled, by its largest
// component first so that the squares neither overflow nor vanish. A normal without a direction
// (zero, not finite) gets +z, as faces without area do in the OBJ reader.
Vec3 UnitNormal(const Vec3& n, bool keepNearUnit) {
  if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) return Vec3{0, 0, 1};
  const double squared = (n.x * n.x + n.y * n.y) + n.z * n.z;
  if (keepNearUnit && std::abs(squared - 1.0) <= kUnitTolerance) return n;
  const double largest = std::max({std::abs(n.x), std::abs(n.y), std::abs(n.z)});
  if (!(largest > 0.0)) return Vec3{0, 0, 1};
  const Vec3 s{n.x / largest, n.y / largest, n.z / largest};
  const double length = std::sqrt((s.x * s.x + s.y * s.y) + s.z * s.z);
  return Vec3{s.x / length, s.y / length, s.z / length};
}

// Into world space, normals of unit length.
void Place(PrimitiveData& data, const Matrix& world) {
  if (world != kIdentity) {
    for (Vec3& p : data.positions) p = TransformPoint(world, p);
    const std::array<double, 9> normalMatrix = NormalMatrix(world);
    for (Vec3& n : data.normals) n = TransformNormal(normalMatrix, n);
  }
  for (Vec3& n : data.normals) n = UnitNormal(n, data.normalsGiven);
}

void ReserveRecords(Mesh& mesh, std::size_t records, const std::string& label,
                    const std::string& path) {
  try {
    mesh.vertices.reserve(records);
  } catch (const std::bad_alloc&) {
    Fail(path, label + ": not enough memory for " + std::to_string(records) + " vertex records");
  }
  AdviseHugePages(mesh.vertices.data(), mesh.vertices.capacity() * sizeof(Vertex));
}

void FillRecords(Mesh& mesh, const PrimitiveData& data, bool moved, const std::string& label,
                 const std::string& path) {
  // Coefficients start at 0.0: each record copies a prepared one and overwrites the rest.
  Vertex vertex;
  for (const std::uint32_t v : data.corners) {
    vertex.position = data.positions[v];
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
    if (!data.texCoords1.empty()) mesh.texCoord1.push_back(data.texCoords1[v]);
  }
}

// The records the scene's nodes place, counted from the accessors before any is made: a small
// file may place one large mesh many times. Saturates rather than wraps.
std::uint64_t PlacedRecords(const tinygltf::Model& model, const std::vector<PlacedNode>& nodes,
                            const std::string& path) {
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
        std::string skipped;
        if (const std::optional<Shape> shape = ResolveShape(model, m, p, path, &skipped))
          *records += shape->records;
      }
    }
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
  const std::uint64_t placedRecords = PlacedRecords(model, nodes, path);
  if (const std::optional<std::string> over = RecordsOverBudget(budget, placedRecords)) {
    Fail(path, "its scene places " + *over);
  }
  std::optional<GltfMaterialReader> materialReader;
  if (materials != nullptr) {
    // Within the budget, so the records' bytes neither overflow nor exceed what is left.
    const std::uint64_t limit = EffectiveMemoryBudget(budget.budget);
    const std::uint64_t taken = budget.used + placedRecords * sizeof(Vertex);
    materialReader.emplace(model, path, readResource, *materials,
                           taken < limit ? limit - taken : 0, readFiles, &result.warnings);
  }
  for (const PlacedNode& placed : nodes) {
    const tinygltf::Node& node = model.nodes[placed.node];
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
        continue;
      }
      const std::string where = label + " (in " + nodeName + ")";
      Mesh mesh;
      ReserveRecords(mesh, shape->records, where, path);
      PrimitiveData data;
      {
        // The kernel zeroes the records' pages on the other cores while this one reads and
        // places the vertices, two helpers at a time, since there is less to read here than in
        // an OBJ file's text; an error stops them early.
        const std::size_t half = mesh.vertices.capacity() / 2;
        PagePrefault first(mesh.vertices.data(), half * sizeof(Vertex));
        PagePrefault second(mesh.vertices.data() + half,
                            (mesh.vertices.capacity() - half) * sizeof(Vertex));
        ReadShape(data, *shape, GltfAccessorReader(model, path, label), label, path);
        ReadAttributes(data, model, meshIndex, p, path);
        Place(data, placed.world);
      }
      FillRecords(mesh, data, placed.world != kIdentity, where, path);
      if (materialReader) mesh.albedo = materialReader->Albedo(meshIndex, p, data.corners);
      mesh.sourcePath = path;
      mesh.coefficientPath = GltfCoefficientPath(path, placed.node, static_cast<std::uint32_t>(p));
      mesh.gltf = Mesh::GltfOrigin{placed.node, static_cast<std::uint32_t>(p), placed.world};
      result.meshes.push_back(std::move(mesh));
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
  const std::string_view stem = gltfPath.substr(0, gltfPath.size() - GltfExtensionLength(gltfPath));
  return std::string(stem) + "." + std::to_string(node) + "." + std::to_string(primitive) + ".shc";
}

GltfMeshes ParseGltf(std::string_view bytes, const std::string& sourcePath,
                     const GltfResourceReader& readResource, const RecordBudget& budget,
                     const MaterialOptions* materials) {
  return Parse(bytes, sourcePath, readResource, budget, materials, nullptr);
}

GltfMeshes LoadGltf(const std::string& path, bool* opened, std::string* whyNotOpened,
                    const RecordBudget& budget, const MaterialOptions* materials) {
  FileReadResult file = ReadWholeFile(path);
  if (opened != nullptr) *opened = file.opened;
  if (whyNotOpened != nullptr) whyNotOpened->clear();
  if (!file.opened) {
    if (whyNotOpened != nullptr) {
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
