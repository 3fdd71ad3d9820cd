// The writing of a built glTF file: as it was built (.glb), or as JSON with its buffer in a .bin
// file beside it (.gltf), each replaced atomically.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "output/gltf_export.h"
#include "output/gltf_whole.h"

namespace vellordin {
namespace {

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

}  // namespace vellordin
