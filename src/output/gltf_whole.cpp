// The whole-asset export. The model is the asset as it was read; its buffers are merged into
// one, the binary file's BIN chunk, and each baked primitive gets its transfer in a buffer view
// of its own at the end of that buffer. Nothing else in the model is touched, so every index
// into it (accessors, views, materials, nodes) stays valid.
#include "output/gltf_whole.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <utility>

#include "output/export_frame.h"
#include "scene/file_identity.h"
#include "scene/input_error.h"

namespace vellordin {
namespace {

// The buffer's bytes and the file's header words are the host's, as they lie in memory; glTF
// wants them little-endian.
static_assert(std::endian::native == std::endian::little);

// A binary glTF file states its length, and its chunks', in 32 bits.
constexpr std::uint64_t kGlbLimit = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kLanes = 4;  // coefficients per _SHn attribute

std::string TooLarge() {
  return "the asset and its transfer do not fit in one binary glTF file (4 GiB)";
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// _SH and digits, or _SH_R, _SH_G, _SH_B and digits: the transfer of an earlier bake, grey or
// coloured, which this one replaces.
bool IsTransferAttribute(const std::string& name) {
  const std::string_view text(name);
  if (text.substr(0, 3) != "_SH") return false;
  if (AllDigits(text.substr(3))) return true;
  return text.size() > 5 && text[3] == '_' &&
         (text[4] == 'R' || text[4] == 'G' || text[4] == 'B') && AllDigits(text.substr(5));
}

std::string TransferAttributeName(std::size_t channels, std::size_t channel, std::size_t a) {
  static constexpr const char* kChannelNames[] = {"R", "G", "B"};
  if (channels == 1) return "_SH" + std::to_string(a);
  return std::string("_SH_") + kChannelNames[channel] + std::to_string(a);
}

// Every view starts at a multiple of 4 in the merged buffer, as it did (to the alignment glTF
// asks of accessors, at most 4) in its own: its accessors stay aligned.
void Align(std::vector<unsigned char>& data) { data.resize((data.size() + 3) / 4 * 4, 0); }

std::optional<std::string> MergeBuffers(tinygltf::Model& model) {
  for (const std::string& name : model.extensionsUsed) {
    if (name == "EXT_meshopt_compression" || name == "KHR_meshopt_compression") {
      return "the asset uses " + name + ", whose views name buffers that the export merges";
    }
  }
  std::vector<std::size_t> sizes;
  std::uint64_t total = 0;
  for (const tinygltf::Buffer& buffer : model.buffers) {
    sizes.push_back(buffer.data.size());
    total = (total + 3) / 4 * 4 + buffer.data.size();
  }
  if (total > kGlbLimit) return TooLarge();
  std::vector<std::size_t> starts(model.buffers.size(), 0);
  tinygltf::Buffer merged;
  if (model.buffers.size() == 1) {
    // The usual binary file: its one buffer stays as it is, without a copy.
    merged = std::move(model.buffers[0]);
    merged.uri.clear();
  } else {
    merged.data.reserve(static_cast<std::size_t>(total));
    for (std::size_t b = 0; b < model.buffers.size(); ++b) {
      Align(merged.data);
      starts[b] = merged.data.size();
      std::vector<unsigned char>& data = model.buffers[b].data;
      merged.data.insert(merged.data.end(), data.begin(), data.end());
      std::vector<unsigned char>().swap(data);
    }
  }
  for (std::size_t v = 0; v < model.bufferViews.size(); ++v) {
    tinygltf::BufferView& view = model.bufferViews[v];
    if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= sizes.size()) {
      return "bufferView " + std::to_string(v) + " names buffer " + std::to_string(view.buffer) +
             ", which does not exist";
    }
    const std::size_t size = sizes[static_cast<std::size_t>(view.buffer)];
    if (view.byteLength > size || view.byteOffset > size - view.byteLength) {
      return "bufferView " + std::to_string(v) + " runs past the end of its buffer";
    }
    view.byteOffset += starts[static_cast<std::size_t>(view.buffer)];
    view.buffer = 0;
  }
  model.buffers.clear();
  model.buffers.push_back(std::move(merged));
  return std::nullopt;
}

tinygltf::Value MergedExtras(const tinygltf::Value& own, const tinygltf::Value& bake,
                             const tinygltf::Value::Object* mesh) {
  tinygltf::Value::Object object;
  if (own.IsObject()) object = own.Get<tinygltf::Value::Object>();
  for (const std::string& key : bake.Keys()) object[key] = bake.Get(key);
  if (mesh != nullptr)
    for (const auto& [key, value] : *mesh) object[key] = value;
  return tinygltf::Value(std::move(object));
}

// Adds the transfer of the scene mesh `mesh` to `primitive`, in `frame`'s axes: one row of lanes
// per vertex.
std::optional<std::string> AddTransfer(const Mesh& mesh, const std::vector<std::uint32_t>& vertexOf,
                                       std::size_t vertexCount, int bands, std::size_t channels,
                                       const ExportFrame& frame, const std::string& label,
                                       tinygltf::Model& model, tinygltf::Primitive& primitive) {
  if (vertexOf.size() != mesh.vertices.size()) {
    return label + " has " + std::to_string(vertexOf.size()) + " records in the glTF file but " +
           std::to_string(mesh.vertices.size()) + " in the scene";
  }
  const auto coefficients = static_cast<std::size_t>(bands * bands);
  const std::size_t attributes = (coefficients + kLanes - 1) / kLanes;
  const std::size_t width = kLanes * attributes * channels;
  if (channels > 1 && mesh.channels.size() != channels * mesh.vertices.size()) {
    return label + " has no coloured transfer for its records";
  }
  std::vector<unsigned char>& data = model.buffers[0].data;
  Align(data);
  const std::uint64_t bytes = static_cast<std::uint64_t>(vertexCount) * width * sizeof(float);
  if (bytes > kGlbLimit - data.size()) return TooLarge();

  // Records of one vertex have the same position and normal, and such records get the same
  // coefficients: the first one speaks for them all.
  std::vector<float> lanes(vertexCount * width, 0.0f);
  std::vector<bool> written(vertexCount, false);
  for (std::size_t r = 0; r < vertexOf.size(); ++r) {
    const std::uint32_t v = vertexOf[r];
    if (written[v]) continue;
    written[v] = true;
    for (std::size_t c = 0; c < channels; ++c) {
      const TransferCoefficients transfer = InExportFrame(
          frame, channels == 1 ? mesh.vertices[r].coefficients : mesh.channels[channels * r + c],
          static_cast<int>(coefficients));
      for (std::size_t k = 0; k < coefficients; ++k) {
        const auto value = static_cast<float>(transfer[k]);
        if (!std::isfinite(value)) {
          return label + " has a coefficient that single precision cannot hold";
        }
        lanes[v * width + c * kLanes * attributes + k] = value;
      }
    }
  }

  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = data.size();
  view.byteLength = static_cast<std::size_t>(bytes);
  view.byteStride = width * sizeof(float);
  view.target = TINYGLTF_TARGET_ARRAY_BUFFER;
  const auto* begin = reinterpret_cast<const unsigned char*>(lanes.data());
  data.insert(data.end(), begin, begin + bytes);
  model.bufferViews.push_back(std::move(view));
  const auto viewIndex = static_cast<int>(model.bufferViews.size() - 1);

  for (auto it = primitive.attributes.begin(); it != primitive.attributes.end();) {
    it = IsTransferAttribute(it->first) ? primitive.attributes.erase(it) : std::next(it);
  }
  for (std::size_t c = 0; c < channels; ++c) {
    for (std::size_t a = 0; a < attributes; ++a) {
      tinygltf::Accessor accessor;
      accessor.bufferView = viewIndex;
      accessor.byteOffset = (c * attributes + a) * kLanes * sizeof(float);
      accessor.count = vertexCount;
      accessor.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
      accessor.type = TINYGLTF_TYPE_VEC4;
      model.accessors.push_back(std::move(accessor));
      primitive.attributes[TransferAttributeName(channels, c, a)] =
          static_cast<int>(model.accessors.size() - 1);
    }
  }
  return std::nullopt;
}

// Outside extras, where a bake's own "albedo": null lives, glTF has no null: the library's
// nulls are objects it found nothing to write in (an empty node, scene or material), and
// members it wrote without a value. An infinite perspective camera, which has no zfar, comes
// out with "zfar": 0. Returns whether anything changed.
bool MendJson(nlohmann::json& value) {
  bool changed = false;
  if (value.is_array()) {
    for (nlohmann::json& element : value) {
      if (element.is_null()) {
        element = nlohmann::json::object();
        changed = true;
      } else {
        changed |= MendJson(element);
      }
    }
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      if (it.value().is_null()) {
        it = value.erase(it);
        changed = true;
        continue;
      }
      if (it.key() != "extras") changed |= MendJson(it.value());
      ++it;
    }
    if (const auto zfar = value.find("zfar");
        zfar != value.end() && *zfar == 0 && value.contains("yfov")) {
      value.erase(zfar);
      changed = true;
    }
  }
  return changed;
}

// Whether value holds nothing but nulls (an empty object or array counts): what the library
// drops whole when it reads.
bool OnlyNulls(const nlohmann::json& value) {
  if (value.is_null()) return true;
  if (!value.is_object() && !value.is_array()) return false;
  return std::all_of(value.begin(), value.end(), [](const auto& v) { return OnlyNulls(v); });
}

// Puts back into out the nulls of source, which the library drops when it reads: out is source
// as the library read and wrote it, perhaps with members added (a bake's extras). Returns
// whether anything changed.
bool RestoreNulls(nlohmann::json& out, const nlohmann::json& source) {
  bool changed = false;
  if (source.is_object() && out.is_object()) {
    for (const auto& [key, value] : source.items()) {
      if (const auto it = out.find(key); it != out.end()) {
        changed |= RestoreNulls(*it, value);
      } else if (OnlyNulls(value)) {
        out[key] = value;
        changed = true;
      }
    }
  } else if (source.is_array() && out.is_array()) {
    // The elements that are not null are out's, in order.
    nlohmann::json rebuilt = nlohmann::json::array();
    std::size_t next = 0;
    for (const nlohmann::json& element : source) {
      if (element.is_null() && out.size() < source.size()) {
        rebuilt.push_back(nullptr);
      } else if (next < out.size()) {
        nlohmann::json kept = out[next++];
        RestoreNulls(kept, element);
        rebuilt.push_back(std::move(kept));
      }
    }
    if (next == out.size() && rebuilt != out) {
      out = std::move(rebuilt);
      changed = true;
    }
  }
  return changed;
}

// Walks the export and its source side by side (every object of the source keeps its place in
// the export) and restores the source's nulls inside each "extensions" and "extras".
bool RestoreSourceNulls(nlohmann::json& out, const nlohmann::json& source) {
  bool changed = false;
  if (source.is_object() && out.is_object()) {
    for (const auto& [key, value] : source.items()) {
      const auto it = out.find(key);
      if (key == "extensions" || key == "extras") {
        if (it != out.end()) {
          changed |= RestoreNulls(*it, value);
        } else if (OnlyNulls(value)) {
          out[key] = value;
          changed = true;
        }
      } else if (it != out.end()) {
        changed |= RestoreSourceNulls(*it, value);
      }
    }
  } else if (source.is_array() && out.is_array()) {
    for (std::size_t i = 0; i < std::min(source.size(), out.size()); ++i)
      changed |= RestoreSourceNulls(out[i], source[i]);
  }
  return changed;
}

}  // namespace

const GltfAsset* WholeAssetOf(const Scene& scene) {
  if (scene.gltfAssets.size() != 1 || !scene.gltfAssets[0]) return nullptr;
  for (const auto& mesh : scene.meshes) {
    if (!mesh->gltf || mesh->sourcePath != scene.gltfAssets[0]->path) return nullptr;
  }
  return scene.gltfAssets[0].get();
}

std::optional<std::string> BuildWholeModel(
    const GltfAsset& asset, const Scene& scene, int bands, int channels,
    const tinygltf::Value& extras, const std::vector<tinygltf::Value::Object>& meshExtras,
    tinygltf::Model* out, std::vector<std::string>* sceneAxes) {
  const tinygltf::Model& source = *asset.model;
  *out = source;
  if (std::optional<std::string> problem = MergeBuffers(*out)) return problem;

  std::unordered_map<int, std::uint32_t> keeper;  // glTF mesh -> the node that keeps it
  std::unordered_map<std::uint32_t, int> meshOf;  // baked node -> the glTF mesh it now shows
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    const Mesh& mesh = *scene.meshes[m];
    const std::uint32_t node = mesh.gltf->node;
    const std::uint32_t p = mesh.gltf->primitive;
    const int original = node < source.nodes.size() ? source.nodes[node].mesh : -1;
    if (original < 0 || static_cast<std::size_t>(original) >= source.meshes.size() ||
        p >= source.meshes[static_cast<std::size_t>(original)].primitives.size()) {
      return "scene mesh " + std::to_string(m + 1) + " names no primitive of the glTF file";
    }
    int target = original;
    if (const auto it = meshOf.find(node); it != meshOf.end()) {
      target = it->second;
    } else {
      if (!keeper.try_emplace(original, node).second) {
        out->meshes.push_back(source.meshes[static_cast<std::size_t>(original)]);
        target = static_cast<int>(out->meshes.size() - 1);
        out->nodes[node].mesh = target;
      }
      meshOf.emplace(node, target);
    }

    const std::string label = "mesh " + std::to_string(original) + ", primitive " +
                              std::to_string(p) + " (in node " + std::to_string(node) + ")";
    std::vector<std::uint32_t> vertexOf;
    try {
      vertexOf = GltfRecordVertices(source, static_cast<std::size_t>(original), p, asset.path);
    } catch (const InputError& error) {
      return error.reason();
    }
    tinygltf::Primitive& primitive = out->meshes[static_cast<std::size_t>(target)].primitives[p];
    const std::size_t vertexCount =
        source.accessors[static_cast<std::size_t>(primitive.attributes.at("POSITION"))].count;
    const ExportFrame frame = ExportFrameFor(mesh.gltf->world);
    if (std::optional<std::string> problem =
            AddTransfer(mesh, vertexOf, vertexCount, bands, static_cast<std::size_t>(channels),
                        frame, label, *out, primitive)) {
      return problem;
    }
    primitive.extras =
        MergedExtras(primitive.extras, extras, m < meshExtras.size() ? &meshExtras[m] : nullptr);
    if (frame.axes == ExportFrame::Axes::kScene) {
      tinygltf::Value::Object merged = primitive.extras.Get<tinygltf::Value::Object>();
      merged["frame"] = tinygltf::Value(FrameExtra(frame.axes));
      primitive.extras = tinygltf::Value(std::move(merged));
      if (sceneAxes != nullptr) sceneAxes->push_back(label);
    }
  }
  // glTF allows no empty buffer: an asset without any data has none.
  if (out->buffers[0].data.empty() && out->bufferViews.empty()) out->buffers.clear();
  return std::nullopt;
}

std::optional<std::string> MendSerialized(std::string* glb, std::string_view sourceJson) {
  // The library's layout: a 12-byte header, the JSON chunk's length and type, its text padded
  // with spaces, then the BIN chunk, which is copied as it is.
  std::uint32_t jsonLength = 0;
  if (glb->size() < 20) return std::string("the glTF library wrote a file too short to be one");
  std::memcpy(&jsonLength, glb->data() + 12, 4);
  if (jsonLength > glb->size() - 20) return std::string("the glTF library wrote a broken file");
  nlohmann::json json = nlohmann::json::parse(glb->begin() + 20, glb->begin() + 20 + jsonLength,
                                              nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::string("the glTF library wrote JSON that does not parse");
  bool changed = MendJson(json);
  if (!sourceJson.empty()) {
    const nlohmann::json source = nlohmann::json::parse(sourceJson, nullptr, false);
    if (!source.is_discarded()) changed |= RestoreSourceNulls(json, source);
  }
  if (!changed) return std::nullopt;
  std::string text = json.dump();
  text.append((4 - text.size() % 4) % 4, ' ');
  const std::string rest = glb->substr(20 + jsonLength);
  const std::uint64_t total = 20 + static_cast<std::uint64_t>(text.size()) + rest.size();
  if (total > kGlbLimit) return TooLarge();
  std::string mended;
  mended.reserve(static_cast<std::size_t>(total));
  auto put32 = [&mended](std::uint64_t value) {
    const auto word = static_cast<std::uint32_t>(value);
    mended.append(reinterpret_cast<const char*>(&word), 4);
  };
  mended.append(glb->data(), 8);  // magic and version
  put32(total);
  put32(text.size());
  put32(0x4E4F534A);  // "JSON"
  mended += text;
  mended += rest;
  *glb = std::move(mended);
  return std::nullopt;
}

std::optional<std::string> OverwritesInput(const std::vector<std::string>& inputs,
                                           const std::string& path) {
  const FileIdentity target = IdentifyFile(path);
  for (const std::string& input : inputs) {
    if (input == path || SameFile(IdentifyFile(input), target)) {
      return "it would overwrite " + input + ", which the scene was read from";
    }
  }
  return std::nullopt;
}

}  // namespace vellordin
