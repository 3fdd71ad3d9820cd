#include "output/gltf_export.h"

// tinygltf comes from Debian as a shared library: this file includes its declarations only
// and never compiles its implementation.
#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "output/export_frame.h"
#include "output/gltf_whole.h"
#include "output/texel_files.h"

namespace vellordin {
namespace {

// The buffer's bytes are the host's floats and integers as they lie in memory; glTF wants
// them little-endian.
static_assert(std::endian::native == std::endian::little);

// A binary glTF file states its whole length, and each chunk's, in 32 bits.
constexpr std::uint64_t kGlbLimit = std::numeric_limits<std::uint32_t>::max();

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

// JSON, and so glTF, holds UTF-8 text only; the scene file's names are whatever bytes it had.
bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t point = 0;
    char32_t smallest = 0;  // anything below it is an overlong form
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      point = lead & 0x1Fu;
      smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      point = lead & 0x0Fu;
      smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      point = lead & 0x07u;
      smallest = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      point = (point << 6) | (next & 0x3Fu);
    }
    // UTF-16 surrogates and code points past U+10FFFF are not UTF-8 either.
    if (point < smallest || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string TooLarge() {
  return "the scene's vertices and indices do not fit in one binary glTF file (4 GiB)";
}

// The bake's parameters, on every primitive so that a mesh taken out of the file still says
// what its _SHn attributes hold.
tinygltf::Value BakeExtras(const BakeDescription& bake) {
  const int bands = bake.output.bands;
  tinygltf::Value::Object extras;
  extras["basis"] = tinygltf::Value(std::string("real spherical harmonics"));
  if (bake.channels > 1) {
    extras["order"] = tinygltf::Value(std::string(
        "coefficient k = l*(l+1)+m: band l = 0, 1, ... in turn, m from -l to l within a band; "
        "coefficient k of the red, green and blue transfer is component k%4 of attribute "
        "_SH_R<k/4>, _SH_G<k/4> and _SH_B<k/4>, components past the last coefficient are 0"));
  } else {
    extras["order"] = tinygltf::Value(std::string(
        "coefficient k = l*(l+1)+m: band l = 0, 1, ... in turn, m from -l to l within a band; "
        "coefficient k is component k%4 of attribute _SH<k/4>, components past the last "
        "coefficient are 0"));
  }
  extras["bands"] = tinygltf::Value(bands);
  extras["coefficients"] = tinygltf::Value(bands * bands);
  extras["samples"] = tinygltf::Value(bake.samples);
  extras["mode"] = tinygltf::Value(bake.mode);
  // tinygltf's numbers are int or double: a seed past INT_MAX goes out as a double, which
  // holds every 32-bit value exactly (JSON readers see the same number either way).
  extras["seed"] = bake.seed <= static_cast<std::uint32_t>(INT_MAX)
                       ? tinygltf::Value(static_cast<int>(bake.seed))
                       : tinygltf::Value(static_cast<double>(bake.seed));
  // tinygltf drops a null value from an object, but writes an empty array as JSON null, and
  // null is what tells a reader that the mode used no albedo (the key stays present).
  extras["albedo"] =
      bake.albedo ? tinygltf::Value(*bake.albedo) : tinygltf::Value(tinygltf::Value::Array{});
  extras["bounces"] = tinygltf::Value(bake.bounces);
  // A node's transform turns the mesh but not the transfer: a renderer turns the light into
  // the mesh's own axes (by the inverse of the node's world rotation) before the dot product.
  extras["frame"] = tinygltf::Value(
      std::string("the mesh's own axes, before any node transform: turn the light into them"));
  extras["up"] = tinygltf::Value(std::string(UpAxisName(bake.up)));
  // Only a coloured bake says how many channels it holds: a grey file stays as it was.
  if (bake.channels > 1) extras["channels"] = tinygltf::Value(bake.channels);
  return tinygltf::Value(std::move(extras));
}

// What mesh `index` reflected into the bounces, as its primitive's extras say it: a number for
// a grey bake, [r, g, b] or "materials" where the bake was asked for colours or materials.
std::optional<tinygltf::Value> MeshAlbedoExtra(const BakeDescription& bake, std::size_t index) {
  if (index < bake.meshAlbedoSource.size()) {
    const BakeDescription::MeshAlbedoSource& source = bake.meshAlbedoSource[index];
    if (source.materials) return tinygltf::Value(std::string("materials"));
    return tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(source.rgb[0]),
                                                  tinygltf::Value(source.rgb[1]),
                                                  tinygltf::Value(source.rgb[2])});
  }
  if (index < bake.meshAlbedo.size()) return tinygltf::Value(bake.meshAlbedo[index]);
  return std::nullopt;
}

// Where a texture file lies as the glTF file refers to it: relative to the glTF file's folder,
// with forward slashes, as glTF's URIs are.
std::string TexelReference(const std::string& file, const std::string& gltfPath) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path from = fs::absolute(fs::path(gltfPath), error).parent_path();
  const fs::path to = fs::absolute(fs::path(file), error);
  fs::path relative = to.lexically_relative(from);
  if (relative.empty()) relative = to;
  return relative.generic_string();
}

// Core glTF has no float textures: a mesh's texel texture is a file beside the asset, which
// its primitive's extras describe for a viewer that reads it (docs/gltf.md).
std::optional<tinygltf::Value> TexelExtra(const BakeDescription& bake, std::size_t index,
                                          int uv) {
  if (!bake.TexelBake() || index >= bake.texelFiles.size() || bake.texelFiles[index].empty() ||
      !bake.TexelsOf(index))
    return std::nullopt;
  const BakeDescription::MeshTexels baked = *bake.TexelsOf(index);
  if (uv < 0) uv = baked.uvSet;
  const std::string& file = bake.texelFiles[index];
  const bool npy = file.size() >= 4 && file.compare(file.size() - 4, 4, ".npy") == 0;
  const int coefficients = bake.output.coefficients();
  tinygltf::Value::Array channels;
  for (int c = 0; c < bake.channels; ++c)
    for (int k = 0; k < coefficients; ++k)
      channels.emplace_back(TexelChannelName(k, c, bake.channels));
  tinygltf::Value::Object texels;
  texels["file"] = tinygltf::Value(TexelReference(file, bake.gltfPath));
  texels["format"] = tinygltf::Value(std::string(npy ? "npy" : "exr"));
  texels["size"] = tinygltf::Value(tinygltf::Value::Array{
      tinygltf::Value(static_cast<int>(baked.width)),
      tinygltf::Value(static_cast<int>(baked.height))});
  texels["uv"] = tinygltf::Value(uv);
  texels["channels"] = tinygltf::Value(std::move(channels));
  // The .npy array holds no mask.
  texels["mask"] = npy ? tinygltf::Value(tinygltf::Value::Array{})
                       : tinygltf::Value(std::string("mask"));
  texels["precision"] = tinygltf::Value(std::string(bake.texelHalf ? "float16" : "float32"));
  texels["frame"] = tinygltf::Value(TexelFrameExtra());
  return tinygltf::Value(std::move(texels));
}

// What mesh `index` adds to the bake's extras on its primitive: its "albedo" and "texels" (over
// TEXCOORD_<uv> of the primitive written; uv -1: the set the texels were laid out over).
tinygltf::Value::Object MeshExtras(const BakeDescription& bake, std::size_t index, int uv) {
  tinygltf::Value::Object own;
  if (std::optional<tinygltf::Value> albedo = MeshAlbedoExtra(bake, index))
    own["albedo"] = std::move(*albedo);
  if (std::optional<tinygltf::Value> texels = TexelExtra(bake, index, uv))
    own["texels"] = std::move(*texels);
  return own;
}

// An error in one mesh of the scene, worded to name it.
std::string InMesh(std::size_t index, const std::string& name, const std::string& what) {
  return "mesh " + std::to_string(index + 1) + " (\"" + name + "\") " + what;
}

// glTF's up is +y: one root node per scene, after every other node (node i of the scene's own
// lines or of the asset written back stays node i), turns the scene's roots by -90 degrees about
// +x so that +z points along +y in every viewer. As a matrix of zeros and ones rather than a
// quaternion of sqrt(1/2): a reader then moves every coordinate without rounding, (x, y, z) to
// (x, z, -y), and a file read back bakes exactly like the scene so turned. A scene without
// nodes is left as it is.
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
    const bool second = texels && texels->uvSet == 1 && mesh.texCoord1.size() == mesh.vertices.size();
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

// One warning for every primitive whose transfer stays in the scene's axes.
std::string SceneAxesWarning(const std::vector<std::string>& labels) {
  std::string text = "the world transform of ";
  const std::size_t named = std::min<std::size_t>(labels.size(), 3);
  for (std::size_t i = 0; i < named; ++i) text += (i == 0 ? "" : "; ") + labels[i];
  if (labels.size() > named) text += " and " + std::to_string(labels.size() - named) + " more";
  return text +
         " scales unevenly or shears, so its transfer is written in the scene's axes (its "
         "extras' \"frame\" says so): it stays right only while those nodes stay as they are";
}

// Images are never written out as files or re-encoded: the library then keeps an image's URI as
// written (a file name or a data: URI), and an embedded image stays in its buffer view.
bool RefuseImage(const std::string*, const std::string*, const tinygltf::Image*, bool, std::string*,
                 void*) {
  return false;
}

std::optional<std::string> BuildAndSerialize(const Scene& scene, const BakeDescription& bake,
                                             std::string& bytes,
                                             std::vector<std::string>& warnings) {
  if (bake.output.bands < 1 || bake.output.bands > kBandCount) {
    return "the band count " + std::to_string(bake.output.bands) + " is not between 1 and " +
           std::to_string(kBandCount);
  }
  if (bake.channels != 1 && bake.channels != 3) {
    return "the channel count " + std::to_string(bake.channels) + " is neither 1 nor 3";
  }
  if (!IsUtf8(bake.version) || !IsUtf8(bake.mode)) {
    return "the program version or the mode is not UTF-8 text";
  }
  GltfBuilder builder(bake);
  tinygltf::Model whole;
  const tinygltf::Model* model = nullptr;
  const GltfAsset* asset = WholeAssetOf(scene);
  if (asset != nullptr) {
    // The asset keeps its primitives' own attributes: the texels' UV set is the one they were
    // baked over.
    std::vector<tinygltf::Value::Object> meshExtras;
    for (std::size_t m = 0; m < scene.meshes.size(); ++m)
      meshExtras.push_back(MeshExtras(bake, m, -1));
    std::vector<std::string> sceneAxes;
    if (std::optional<std::string> problem =
            BuildWholeModel(*asset, scene, bake.output.bands, bake.channels, BakeExtras(bake),
                            meshExtras, &whole, &sceneAxes)) {
      return problem;
    }
    if (!sceneAxes.empty()) warnings.push_back(SceneAxesWarning(sceneAxes));
    // An asset baked as z-up (--up z: made by a z-up program that left its axes alone)
    // stands upright in viewers like any other z-up export.
    if (bake.up == UpAxis::kZ) StandUpright(whole);
    model = &whole;
  } else {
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
    model = &builder.Finish();
  }

  tinygltf::TinyGLTF writer;
  writer.SetImageWriter(&RefuseImage, nullptr);
  std::ostringstream stream(std::ios::binary);
  try {
    if (!writer.WriteGltfSceneToStream(model, stream, /*prettyPrint=*/false,
                                       /*writeBinary=*/true)) {
      return std::string("the glTF library could not serialize the scene");
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    return std::string("the glTF library could not serialize the scene: ") + error.what();
  }
  if (!stream) return std::string("the glTF library could not serialize the scene");
  bytes = std::move(stream).str();
  if (std::optional<std::string> problem =
          MendSerialized(&bytes, asset != nullptr ? std::string_view(asset->json) : ""))
    return problem;
  // The library writes the lengths in 32 bits without checking them.
  if (bytes.size() > kGlbLimit) return TooLarge();
  return std::nullopt;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file name as a relative URI: every byte but the unreserved characters and the few others
// a path segment may hold is percent-encoded (a space as %20).
std::string UriOfFileName(std::string_view name) {
  constexpr std::string_view kKept = "-._~!$&'()*+,;=@";
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string uri;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || kKept.find(c) != std::string_view::npos) {
      uri += c;
    } else {
      uri += '%';
      uri += kDigits[byte >> 4];
      uri += kDigits[byte & 0xF];
    }
  }
  return uri;
}

// The JSON and the buffer of a binary glTF file as this writer makes it: the JSON chunk with
// the buffer's URI added, and the BIN chunk to the buffer's declared length (the chunk is
// padded to four bytes). A file without a buffer gives an empty buffer.
std::optional<std::string> SplitGlb(const std::string& glb, const std::string& uri,
                                    std::string* json, std::string* buffer) {
  std::uint32_t jsonLength = 0;
  if (glb.size() < 20) return std::string("the glTF file built is too short to be one");
  std::memcpy(&jsonLength, glb.data() + 12, 4);
  if (jsonLength > glb.size() - 20) return std::string("the glTF file built is broken");
  nlohmann::ordered_json document = nlohmann::ordered_json::parse(
      glb.begin() + 20, glb.begin() + 20 + jsonLength, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    return std::string("the glTF file built holds JSON that does not parse");
  }
  buffer->clear();
  const auto buffers = document.find("buffers");
  if (buffers != document.end() && buffers->is_array() && !buffers->empty()) {
    const std::uint64_t length = (*buffers)[0].value("byteLength", std::uint64_t{0});
    const std::size_t binStart = 20 + static_cast<std::size_t>(jsonLength) + 8;
    if (binStart > glb.size() || length > glb.size() - binStart) {
      return std::string("the glTF file built has a buffer shorter than it says");
    }
    buffer->assign(glb, binStart, static_cast<std::size_t>(length));
    (*buffers)[0]["uri"] = uri;
  }
  *json = document.dump() + "\n";
  return std::nullopt;
}

}  // namespace

BuiltGltf BuildGltf(const Scene& scene, const BakeDescription& bake) {
  BuiltGltf built;
  try {
    for (const auto& asset : scene.gltfAssets) {
      if (!asset) continue;
      built.inputs.insert(built.inputs.end(), asset->readFiles.begin(), asset->readFiles.end());
    }
    built.problem = BuildAndSerialize(scene, bake, built.bytes, built.warnings);
  } catch (const std::bad_alloc&) {
    built.problem = "not enough memory to build the glTF file";
  } catch (const std::exception& error) {
    // Whatever else the library or the model throws is a file not built, with its reason, so
    // that the bake still ends with its log and its manifest.
    built.problem = std::string("could not build the glTF file: ") + error.what();
  }
  if (built.problem) built.bytes.clear();
  return built;
}

std::string GltfBufferPathFor(const std::string& gltfPath) {
  constexpr std::string_view kEnding = ".gltf";
  if (gltfPath.size() < kEnding.size()) return {};
  const std::string_view ending =
      std::string_view(gltfPath).substr(gltfPath.size() - kEnding.size());
  for (std::size_t i = 0; i < kEnding.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(ending[i])) != kEnding[i]) return {};
  }
  return gltfPath.substr(0, gltfPath.size() - kEnding.size()) + ".bin";
}

std::optional<WriteFailure> WriteGltf(const BuiltGltf& built, const std::string& path) {
  if (built.problem) return WriteFailure{path, *built.problem};
  if (std::optional<std::string> clash = OverwritesInput(built.inputs, path)) {
    return WriteFailure{path, *clash};
  }
  const std::string bufferPath = GltfBufferPathFor(path);
  if (bufferPath.empty()) return WriteFileAtomically(path, built.bytes);
  if (std::optional<std::string> clash = OverwritesInput(built.inputs, bufferPath)) {
    return WriteFailure{path, "its buffer " + bufferPath + ": " + *clash};
  }
  std::string json;
  std::string buffer;
  if (std::optional<std::string> problem =
          SplitGlb(built.bytes, UriOfFileName(FileNameOf(bufferPath)), &json, &buffer)) {
    return WriteFailure{path, *problem};
  }
  if (!buffer.empty()) {
    if (std::optional<WriteFailure> failure = WriteFileAtomically(bufferPath, buffer)) {
      return failure;
    }
  }
  return WriteFileAtomically(path, json);
}

std::optional<WriteFailure> WriteGltf(const Scene& scene, const BakeDescription& bake,
                                      const std::string& path) {
  return WriteGltf(BuildGltf(scene, bake), path);
}

}  // namespace vellordin
