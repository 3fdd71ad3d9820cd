/*
 * Reads from a bake's manifest how its coefficient files are laid out and by which face rule its
 * meshes were read. ReadManifestLayout loads the file and hands the text to ParseManifestLayout,
 * which throws on a missing or unknown entry. ReadManifestFaces looks into the same "options"
 * object but falls back to quads, and throws only when the file cannot be read. The functions
 * share no state, and each read loads the file anew.
 */
#include "cli/render_manifest.h"

#include <nlohmann/json.hpp>

#include "scene/input_error.h"
#include "scene/text_file.h"

namespace vellordin {

TransferLayout ParseManifestLayout(std::string_view text, const std::string& sourcePath) {
  // With exceptions turned off, broken text gives a discarded value, which becomes an InputError
  // naming the manifest.
  const nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
  if (manifest.is_discarded()) throw InputError(sourcePath, 0, "is not JSON");
  const auto options = manifest.find("options");
  if (!manifest.is_object() || options == manifest.end() || !options->is_object()) {
    throw InputError(sourcePath, 0, "has no \"options\" object: is it a bake manifest?");
  }
  const auto field = [&](const char* name) -> const nlohmann::json& {
    const auto found = options->find(name);
    if (found == options->end()) {
      throw InputError(sourcePath, 0, std::string("has no \"options\".\"") + name + "\"");
    }
    return *found;
  };
  TransferLayout layout;
  const nlohmann::json& bands = field("bands");
  // The type is tested before get<int>, so a string or a fraction never reaches the conversion. 4
  // passes, but 4.0 is a floating-point number to the library and is refused.
  if (!bands.is_number_integer() || bands.get<int>() < 1 || bands.get<int>() > kBandCount) {
    throw InputError(sourcePath, 0, "\"options\".\"bands\" is not a whole number from 1 to 4");
  }
  layout.bands = bands.get<int>();
  const nlohmann::json& precision = field("precision");
  // A value that is not a string equals neither name and so ends in the throw. "float64" changes
  // nothing, as it is what the layout starts with.
  if (precision == "float32") {
    layout.float32 = true;
  } else if (precision != "float64") {
    throw InputError(sourcePath, 0, "\"options\".\"precision\" is not \"float64\" or \"float32\"");
  }
  const nlohmann::json& format = field("format");
  if (format == "npy") {
    layout.format = TransferFormat::kNpy;
  } else if (format != "shc") {
    throw InputError(sourcePath, 0, "\"options\".\"format\" is not \"shc\" or \"npy\"");
  }
  return layout;
}

FaceRule ReadManifestFaces(const std::string& path) {
  const FileReadResult file = ReadWholeFile(path);
  if (!file.opened || file.error != 0) {
    throw InputError(path, 0, "cannot read the bake manifest: " + NotOpenedReason(file));
  }
  // Broken text gives a discarded value, which is not an object, so it ends at quads without an
  // error.
  const nlohmann::json manifest = nlohmann::json::parse(file.text.View(), nullptr, false);
  if (manifest.is_object()) {
    const auto options = manifest.find("options");
    if (options != manifest.end() && options->is_object()) {
      const auto faces = options->find("faces");
      if (faces != options->end() && *faces == "any") return FaceRule::kAny;
    }
  }
  return FaceRule::kQuads;
}

TransferLayout ReadManifestLayout(const std::string& path) {
  const FileReadResult file = ReadWholeFile(path);
  if (!file.opened || file.error != 0) {
    throw InputError(path, 0, "cannot read the bake manifest: " + NotOpenedReason(file));
  }
  return ParseManifestLayout(file.text.View(), path);
}

}  // namespace vellordin
