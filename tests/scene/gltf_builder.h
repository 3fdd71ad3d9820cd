#pragma once

// Small glTF files for tests, built as JSON with one binary buffer. Tests reach into json to make
// the cases a builder would never write.
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vellordin::testing {

class GltfFile {
 public:
  nlohmann::json json;
  std::string bin;  // buffer 0

  GltfFile() {
    json = {{"asset", {{"version", "2.0"}}},
            {"scene", 0},
            {"scenes", {{{"nodes", nlohmann::json::array()}}}},
            {"nodes", nlohmann::json::array()},
            {"meshes", nlohmann::json::array()},
            {"accessors", nlohmann::json::array()},
            {"bufferViews", nlohmann::json::array()},
            {"buffers", {{{"byteLength", 0}}}}};
  }

  // Appends bytes to buffer 0 (starting at a multiple of 4) as a new bufferView.
  int View(const void* data, std::size_t size, int target = 0, std::size_t stride = 0) {
    while (bin.size() % 4 != 0) bin.push_back('\0');
    nlohmann::json view = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", size}};
    if (target != 0) view["target"] = target;
    if (stride != 0) view["byteStride"] = stride;
    bin.append(static_cast<const char*>(data), size);
    json["buffers"][0]["byteLength"] = bin.size();
    return Push("bufferViews", std::move(view));
  }

  // An accessor over a new view holding values; componentType as glTF numbers it.
  template <typename T>
  int Accessor(const std::vector<T>& values, int componentType, const char* type,
               std::size_t components, bool normalized = false) {
    const bool isIndex = std::string(type) == "SCALAR";
    const int view = View(values.data(), values.size() * sizeof(T), isIndex ? 34963 : 34962);
    nlohmann::json accessor = {{"bufferView", view},
                               {"componentType", componentType},
                               {"count", values.size() / components},
                               {"type", type}};
    if (normalized) accessor["normalized"] = true;
    return Push("accessors", std::move(accessor));
  }

  // POSITION needs its bounds for the validator.
  int Positions(const std::vector<float>& xyz) {
    const int index = Accessor(xyz, 5126, "VEC3", 3);
    std::vector<double> low(3, 1e300), high(3, -1e300);
    for (std::size_t i = 0; i < xyz.size(); ++i) {
      low[i % 3] = std::min(low[i % 3], static_cast<double>(xyz[i]));
      high[i % 3] = std::max(high[i % 3], static_cast<double>(xyz[i]));
    }
    json["accessors"][index]["min"] = low;
    json["accessors"][index]["max"] = high;
    return index;
  }
  int Normals(const std::vector<float>& xyz) { return Accessor(xyz, 5126, "VEC3", 3); }
  int Indices(const std::vector<std::uint16_t>& indices) {
    return Accessor(indices, 5123, "SCALAR", 1);
  }

  // A triangle primitive; normals and indices are left out when empty.
  nlohmann::json Primitive(const std::vector<float>& positions, const std::vector<float>& normals,
                           const std::vector<std::uint16_t>& indices, int mode = 4) {
    nlohmann::json primitive = {{"attributes", {{"POSITION", Positions(positions)}}}};
    if (!normals.empty()) primitive["attributes"]["NORMAL"] = Normals(normals);
    if (!indices.empty()) primitive["indices"] = Indices(indices);
    if (mode != 4) primitive["mode"] = mode;
    return primitive;
  }

  int Mesh(nlohmann::json primitives, const std::string& name = "") {
    nlohmann::json mesh = {{"primitives", std::move(primitives)}};
    if (!name.empty()) mesh["name"] = name;
    return Push("meshes", std::move(mesh));
  }

  // A node, listed in the scene when root.
  int Node(nlohmann::json node, bool root = true) {
    const int index = Push("nodes", std::move(node));
    if (root) json["scenes"][0]["nodes"].push_back(index);
    return index;
  }

  // The file as binary glTF, buffer 0 in the BIN chunk.
  std::string Glb() const {
    nlohmann::json copy = json;
    std::string body = bin;
    while (body.size() % 4 != 0) body.push_back('\0');
    if (body.empty()) copy.erase("buffers");
    std::string text = copy.dump();
    while (text.size() % 4 != 0) text.push_back(' ');
    std::string glb;
    auto put32 = [&glb](std::uint32_t value) {
      glb.append(reinterpret_cast<const char*>(&value), 4);
    };
    const std::size_t total = 12 + 8 + text.size() + (body.empty() ? 0 : 8 + body.size());
    glb += "glTF";
    put32(2);
    put32(static_cast<std::uint32_t>(total));
    put32(static_cast<std::uint32_t>(text.size()));
    put32(0x4E4F534A);
    glb += text;
    if (!body.empty()) {
      put32(static_cast<std::uint32_t>(body.size()));
      put32(0x004E4942);
      glb += body;
    }
    return glb;
  }

  // The file as glTF JSON with buffer 0 behind uri (write bin there yourself), or, without a
  // uri, as a data: URI.
  std::string Gltf(const std::string& uri = "") const {
    nlohmann::json copy = json;
    copy["buffers"][0]["uri"] = uri.empty() ? DataUri("application/octet-stream", bin) : uri;
    return copy.dump();
  }

  static std::string DataUri(const std::string& type, const std::string& bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text = "data:" + type + ";base64,";
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      std::uint32_t chunk = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
      if (i + 1 < bytes.size())
        chunk |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
      if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
      text += kDigits[(chunk >> 18) & 63];
      text += kDigits[(chunk >> 12) & 63];
      text += i + 1 < bytes.size() ? kDigits[(chunk >> 6) & 63] : '=';
      text += i + 2 < bytes.size() ? kDigits[chunk & 63] : '=';
    }
    return text;
  }

 private:
  int Push(const char* array, nlohmann::json value) {
    json[array].push_back(std::move(value));
    return static_cast<int>(json[array].size() - 1);
  }
};

}  // namespace vellordin::testing
