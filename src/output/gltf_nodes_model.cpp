#include "output/gltf_nodes_model.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "output/glb_limits.h"
#include "output/gltf_extras.h"
#include "scene/texel_layout.h"

namespace vellordin {
namespace {

// The buffer's bytes are the host's floats and integers as they lie in memory; glTF wants
// them little-endian.
static_assert(std::endian::native == std::endian::little);

constexpr int kLanes = 4;  // coefficients per _SHn attribute

// One written vertex, as floats: position, normal, texture coordinate, then the coefficient
// lanes. The vertex buffer view interleaves exactly these rows, and sharing compares them.
constexpr std::size_t kPositionAt = 0;
constexpr std::size_t kNormalAt = 3;
constexpr std::size_t kTexCoordAt = 6;
constexpr std::size_t kLanesAt = 8;

int ShAttributeCount(int bands) { return (bands * bands + kLanes - 1) / kLanes; }

// A coloured bake's attributes: _SH_R0, _SH_R1, ... for red, then green and blue. A grey bake's
// are _SH0, _SH1, ...
std::string ShAttributeName(int channels, int channel, int attribute) {
  static constexpr const char* kChannelNames[] = {"R", "G", "B"};
  if (channels == 1) return "_SH" + std::to_string(attribute);
  return std::string("_SH_") + kChannelNames[channel] + std::to_string(attribute);
}

// Numbers the rows of one mesh, each distinct row (bit for bit, so 0.0 and -0.0 stay apart)
// stored once, in order of first appearance. The candidate row is appended to rows first and
// dropped again when it is already there, so the set never looks up a row it does not hold.
class RowTable {
 public:
  RowTable(std::vector<float>& rows, std::size_t width)
      : rows_(rows), numbers_(64, RowHash{&rows, width}, RowEqual{&rows, width}), width_(width) {}
  RowTable(const RowTable&) = delete;
  RowTable& operator=(const RowTable&) = delete;

  // Takes the row that was appended last to rows; returns its number.
  std::uint32_t Insert() {
    const auto candidate = static_cast<std::uint32_t>(rows_.size() / width_ - 1);
    const auto [it, inserted] = numbers_.insert(candidate);
    if (!inserted) rows_.resize(rows_.size() - width_);
    return *it;
  }

 private:
  struct RowHash {
    const std::vector<float>* rows;
    std::size_t width;
    std::size_t operator()(std::uint32_t row) const {
      const float* values = rows->data() + row * width;
      std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a over 32-bit words, then mixed
      for (std::size_t i = 0; i < width; ++i) {
        hash = (hash ^ std::bit_cast<std::uint32_t>(values[i])) * 0x100000001b3u;
      }
      hash ^= hash >> 33;
      hash *= 0xff51afd7ed558ccdu;
      hash ^= hash >> 33;
      return static_cast<std::size_t>(hash);
    }
  };
  struct RowEqual {
    const std::vector<float>* rows;
    std::size_t width;
    bool operator()(std::uint32_t a, std::uint32_t b) const {
      return std::memcmp(rows->data() + a * width, rows->data() + b * width,
                         width * sizeof(float)) == 0;
    }
  };

  std::vector<float>& rows_;
  std::unordered_set<std::uint32_t, RowHash, RowEqual> numbers_;
  std::size_t width_;
};

// A direction of unit length, or nothing for a zero or non-finite one. Scaling by the largest
// component first keeps the squares from overflowing or vanishing.
std::optional<Vec3> Normalized(const Vec3& v) {
  if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return std::nullopt;
  const double scale = std::max({std::abs(v.x), std::abs(v.y), std::abs(v.z)});
  if (!(scale > 0.0)) return std::nullopt;
  const Vec3 s{v.x / scale, v.y / scale, v.z / scale};
  const double length = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
  return Vec3{s.x / length, s.y / length, s.z / length};
}

// glTF requires unit normals. The mesh reader makes every normal unit length, and such a
// normal goes out as it is, only rounded to float. Any other (a scene built in memory) is
// scaled to unit length; one with no direction (zero, or not finite) takes its triangle's
// face normal, and +Z where the triangle has none either.
Vec3 WrittenNormal(const Vertex* triangle, std::size_t corner) {
  const Vec3& n = triangle[corner].normal;
  const double lengthSquared = n.x * n.x + n.y * n.y + n.z * n.z;
  if (std::abs(lengthSquared - 1.0) <= 1e-9) return n;
  if (const std::optional<Vec3> unit = Normalized(n)) return *unit;
  const Vec3& a = triangle[0].position;
  const Vec3& b = triangle[1].position;
  const Vec3& c = triangle[2].position;
  const Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z};
  const Vec3 e2{c.x - a.x, c.y - a.y, c.z - a.z};
  const Vec3 face{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
  if (const std::optional<Vec3> unit = Normalized(face)) return *unit;
  return Vec3{0.0, 0.0, 1.0};
}

bool AllFinite(const float* values, std::size_t count) {
  return std::all_of(values, values + count, [](float v) { return std::isfinite(v); });
}

// An error in one mesh of the scene, worded to name it.
std::string InMesh(std::size_t index, const std::string& name, const std::string& what) {
  return "mesh " + std::to_string(index + 1) + " (\"" + name + "\") " + what;
}

class GltfBuilder {
 public:
  explicit GltfBuilder(const BakeDescription& bake)
      : bands_(bake.output.bands),
        channels_(bake.channels),
        shAttributes_(ShAttributeCount(bands_)),
        width_(kLanesAt + static_cast<std::size_t>(kLanes * shAttributes_ * channels_)),
        extras_(BakeExtras(bake)),
        bake_(bake),
        up_(bake.up) {
    model_.asset.version = "2.0";
    model_.asset.generator = "Vellordin " + bake.version;
    model_.scenes.emplace_back();
    model_.defaultScene = 0;
    model_.buffers.emplace_back();
  }

  // Adds the mesh as one node (and, when it has records, one glTF mesh). Returns the reason
  // it cannot be written, or nothing.
  std::optional<std::string> Add(const Mesh& mesh, std::size_t index, const std::string& name) {
    tinygltf::Node node;
    node.name = name;
    if (!mesh.vertices.empty()) {
      if (std::optional<std::string> problem = AddPrimitive(mesh, index, name)) return problem;
      node.mesh = static_cast<int>(model_.meshes.size() - 1);
    }
    model_.scenes[0].nodes.push_back(static_cast<int>(model_.nodes.size()));
    model_.nodes.push_back(std::move(node));
    return std::nullopt;
  }

  // Without any records the buffer would be empty, which glTF does not allow.
  tinygltf::Model& Finish() {
    if (model_.buffers[0].data.empty()) model_.buffers.clear();
    if (up_ == UpAxis::kZ) StandUpright(model_);
    return model_;
  }

 private:
  std::optional<std::string> AddPrimitive(const Mesh& mesh, std::size_t index,
                                          const std::string& name) {
    const std::size_t records = mesh.vertices.size();
    if (records % 3 != 0) {
      return InMesh(
          index, name,
          "has " + std::to_string(records) + " vertex records, which do not make whole triangles");
    }
    if (records > std::numeric_limits<std::uint32_t>::max()) {
      return InMesh(index, name, "has more vertex records than 32-bit indices can number");
    }
    // Each record needs at least a 16-bit index, wherever its vertex is shared.
    if (2 * static_cast<std::uint64_t>(records) > kGlbLimit - model_.buffers[0].data.size()) {
      return TooLarge();
    }

    std::vector<float> rows;
    std::vector<std::uint32_t> indices(records);
    if (std::optional<std::string> problem = SharedRows(mesh, index, name, rows, indices)) {
      return problem;
    }
    const std::size_t vertices = rows.size() / width_;
    // 65535 is the primitive-restart value, which glTF forbids as an index.
    const bool shortIndices = vertices <= 65535;
    const std::uint64_t vertexBytes = static_cast<std::uint64_t>(rows.size()) * sizeof(float);
    const std::uint64_t indexBytes = static_cast<std::uint64_t>(records) * (shortIndices ? 2 : 4);
    const std::uint64_t padding = (4 - indexBytes % 4) % 4;
    if (vertexBytes + indexBytes + padding > kGlbLimit - model_.buffers[0].data.size()) {
      return TooLarge();
    }

    const int vertexView = AppendView(rows.data(), static_cast<std::size_t>(vertexBytes),
                                      width_ * sizeof(float), TINYGLTF_TARGET_ARRAY_BUFFER);
    tinygltf::Primitive primitive;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    primitive.attributes["POSITION"] = AddAccessor(
        vertexView, kPositionAt, vertices, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
    SetPositionBounds(model_.accessors.back(), rows);
    primitive.attributes["NORMAL"] = AddAccessor(vertexView, kNormalAt, vertices,
                                                 TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
    primitive.attributes["TEXCOORD_0"] = AddAccessor(
        vertexView, kTexCoordAt, vertices, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2);
    for (int c = 0; c < channels_; ++c) {
      for (int a = 0; a < shAttributes_; ++a) {
        primitive.attributes[ShAttributeName(channels_, c, a)] = AddAccessor(
            vertexView, kLanesAt + static_cast<std::size_t>(kLanes * (shAttributes_ * c + a)),
            vertices, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4);
      }
    }
    rows = std::vector<float>();  // they are in the buffer now

    int indexView;
    if (shortIndices) {
      const std::vector<std::uint16_t> narrow(indices.begin(), indices.end());
      indexView = AppendView(narrow.data(), static_cast<std::size_t>(indexBytes), 0,
                             TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    } else {
      indexView = AppendView(indices.data(), static_cast<std::size_t>(indexBytes), 0,
                             TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    }
    model_.buffers[0].data.resize(model_.buffers[0].data.size() + padding, 0);
    primitive.indices = AddAccessor(indexView, 0, records,
                                    shortIndices ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT
                                                 : TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                                    TINYGLTF_TYPE_SCALAR);
    primitive.extras = extras_;
    // With bounces each mesh says its own albedo; with texels, its texture (over TEXCOORD_0,
    // which holds the UVs the texels were baked over, whichever set of the mesh that was).
    if (tinygltf::Value::Object mine = MeshExtras(bake_, index, 0); !mine.empty()) {
      tinygltf::Value::Object own = extras_.Get<tinygltf::Value::Object>();
      for (auto& [key, value] : mine) own[key] = std::move(value);
      primitive.extras = tinygltf::Value(std::move(own));
    }

    tinygltf::Mesh gltfMesh;
    gltfMesh.name = name;
    gltfMesh.primitives.push_back(std::move(primitive));
    model_.meshes.push_back(std::move(gltfMesh));
    return std::nullopt;
  }

  // The mesh's rows, each distinct one once, and for every record the number of its row.
  std::optional<std::string> SharedRows(const Mesh& mesh, std::size_t index,
                                        const std::string& name, std::vector<float>& rows,
                                        std::vector<std::uint32_t>& indices) const {
    RowTable table(rows, width_);
    const int coefficients = bands_ * bands_;
    const std::size_t channels = static_cast<std::size_t>(channels_);
    if (channels > 1 && mesh.channels.size() != channels * mesh.vertices.size()) {
      return InMesh(index, name, "has no coloured transfer for its records");
    }
    // A mesh baked per texel over its second set writes that set, which its texture lies over.
    const std::optional<BakeDescription::MeshTexels> texels = bake_.TexelsOf(index);
    const bool second =
        texels && texels->uvSet == 1 && mesh.texCoord1.size() == mesh.vertices.size();
    const int texelUvSet = second ? 1 : 0;
    for (std::size_t r = 0; r < mesh.vertices.size(); ++r) {
      const Vertex& vertex = mesh.vertices[r];
      const std::size_t at = rows.size();
      rows.resize(at + width_, 0.0f);
      float* row = rows.data() + at;
      row[kPositionAt + 0] = static_cast<float>(vertex.position.x);
      row[kPositionAt + 1] = static_cast<float>(vertex.position.y);
      row[kPositionAt + 2] = static_cast<float>(vertex.position.z);
      const Vec3 normal = WrittenNormal(&mesh.vertices[r - r % 3], r % 3);
      row[kNormalAt + 0] = static_cast<float>(normal.x);
      row[kNormalAt + 1] = static_cast<float>(normal.y);
      row[kNormalAt + 2] = static_cast<float>(normal.z);
      // glTF's v runs down the image, OBJ's up.
      const double* uv = TexCoordOf(mesh, texelUvSet, r);
      row[kTexCoordAt + 0] = static_cast<float>(uv[0]);
      row[kTexCoordAt + 1] = static_cast<float>(1.0 - uv[1]);
      // Each coefficient rounded once from its double; the lanes after the last stay 0.
      for (std::size_t c = 0; c < channels; ++c) {
        const TransferCoefficients& transfer =
            channels == 1 ? vertex.coefficients : mesh.channels[channels * r + c];
        float* lanes = row + kLanesAt + c * static_cast<std::size_t>(kLanes * shAttributes_);
        for (int k = 0; k < coefficients; ++k) {
          lanes[k] = static_cast<float>(transfer[static_cast<std::size_t>(k)]);
        }
      }
      // A double past float's range converts to infinity (IEEE 754), so the written values
      // themselves tell whether the file can hold the record.
      if (!AllFinite(row + kPositionAt, 3)) {
        return InMesh(index, name, "has a position that single precision cannot hold");
      }
      if (!AllFinite(row + kTexCoordAt, 2)) {
        return InMesh(index, name, "has a texture coordinate that single precision cannot hold");
      }
      if (!AllFinite(row + kLanesAt, width_ - kLanesAt)) {
        return InMesh(index, name,
                      "has a coefficient that is not finite or that single precision cannot "
                      "hold");
      }
      indices[r] = table.Insert();
    }
    return std::nullopt;
  }

  // Every view starts at a multiple of 4, as float data requires: rows are whole floats, and
  // index data is padded after it is appended.
  int AppendView(const void* bytes, std::size_t size, std::size_t stride, int target) {
    std::vector<unsigned char>& data = model_.buffers[0].data;
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = data.size();
    view.byteLength = size;
    view.byteStride = stride;
    view.target = target;
    const auto* begin = static_cast<const unsigned char*>(bytes);
    data.insert(data.end(), begin, begin + size);
    model_.bufferViews.push_back(std::move(view));
    return static_cast<int>(model_.bufferViews.size() - 1);
  }

  int AddAccessor(int view, std::size_t firstFloat, std::size_t count, int componentType,
                  int type) {
    tinygltf::Accessor accessor;
    accessor.bufferView = view;
    accessor.byteOffset = firstFloat * sizeof(float);
    accessor.count = count;
    accessor.componentType = componentType;
    accessor.type = type;
    model_.accessors.push_back(std::move(accessor));
    return static_cast<int>(model_.accessors.size() - 1);
  }

  // Readers size their bounds from POSITION's min and max, so they must be the written floats
  // exactly (a float converts to double exactly, and JSON keeps every double).
  void SetPositionBounds(tinygltf::Accessor& accessor, const std::vector<float>& rows) const {
    std::array<float, 3> low{rows[kPositionAt], rows[kPositionAt + 1], rows[kPositionAt + 2]};
    std::array<float, 3> high = low;
    for (std::size_t at = 0; at < rows.size(); at += width_) {
      for (std::size_t c = 0; c < 3; ++c) {
        low[c] = std::min(low[c], rows[at + kPositionAt + c]);
        high[c] = std::max(high[c], rows[at + kPositionAt + c]);
      }
    }
    accessor.minValues.assign(low.begin(), low.end());
    accessor.maxValues.assign(high.begin(), high.end());
  }

  int bands_;
  int channels_;  // 1, or 3 for a coloured bake: each a run of shAttributes_ lanes of 4
  int shAttributes_;
  std::size_t width_;
  tinygltf::Value extras_;
  const BakeDescription& bake_;
  UpAxis up_;
  tinygltf::Model model_;
};

}  // namespace

void StandUpright(tinygltf::Model& model) {
  for (tinygltf::Scene& scene : model.scenes) {
    if (scene.nodes.empty()) continue;
    tinygltf::Node root;
    root.name = "z up";
    root.matrix = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};  // column-major
    root.children = scene.nodes;
    scene.nodes = {static_cast<int>(model.nodes.size())};
    model.nodes.push_back(std::move(root));
  }
}

std::optional<std::string> BuildNodesModel(const Scene& scene, const BakeDescription& bake,
                                           tinygltf::Model* out) {
  GltfBuilder builder(bake);
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    const Mesh& mesh = *scene.meshes[m];
    if (mesh.nameIndex >= scene.names.size()) {
      return "mesh " + std::to_string(m + 1) + " has no entry in the scene's names";
    }
    const std::string& name = scene.names[mesh.nameIndex];
    if (!IsUtf8(name)) {
      return InMesh(m, name, "has a name that is not UTF-8 text, which glTF requires");
    }
    if (std::optional<std::string> problem = builder.Add(mesh, m, name)) return problem;
  }
  *out = std::move(builder.Finish());
  return std::nullopt;
}

}  // namespace vellordin
