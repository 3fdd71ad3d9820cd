/*
 * Turns the JSON manifest of a bake into a RecordedBake. ReadManifestText fetches the text, then
 * ParseManifest checks the options one after another and hands the document to ParseMeshes for the
 * list of meshes. A failure on this path is thrown as an InputError with the manifest's path, so a
 * caller gets a filled RecordedBake or none at all. ReadManifestDocument starts from the same text
 * but answers a failure with nothing, and leaves the members of the document unchecked.
 */
#include "output/manifest_reader.h"

#include "output/manifest_document.h"
#include "scene/input_error.h"
#include "scene/text_file.h"

namespace vellordin {
namespace {

// Each entry of "meshes": what the files of that mesh are (CurrentTransferFiles).
std::vector<RecordedMeshFiles> ParseMeshes(const ManifestJson& manifest,
                                           const std::string& sourcePath) {
  // A missing "meshes" gives an empty list, while one of another type is an error. Entries keep
  // the order of the array, and the first bad entry ends the whole parse.
  std::vector<RecordedMeshFiles> meshes;
  const auto found = manifest.find("meshes");
  if (found == manifest.end()) return meshes;
  if (!found->is_array()) throw InputError(sourcePath, 0, "\"meshes\" is not an array");
  for (std::size_t i = 0; i < found->size(); ++i) {
    const ManifestJson& entry = (*found)[i];
    const std::string where = "\"meshes\"[" + std::to_string(i) + "]";
    if (!entry.is_object()) throw InputError(sourcePath, 0, where + " is not an object");
    // Fetches a required string of this entry. The error names the place, as in
    // "meshes"[2]."name", because where carries the index.
    const auto text = [&](const char* key) {
      const auto value = entry.find(key);
      if (value == entry.end() || !value->is_string()) {
        throw InputError(sourcePath, 0, where + ".\"" + key + "\" is not a string");
      }
      return value->get<std::string>();
    };
    RecordedMeshFiles mesh{text("name"), text("mesh"), false};
    // Absent and null both leave mesh.texels false. The contents of a "texels" object are not
    // looked at; that it is there is enough.
    const auto texels = entry.find("texels");
    if (texels != entry.end() && !texels->is_null()) {
      if (!texels->is_object()) {
        throw InputError(sourcePath, 0, where + ".\"texels\" is not an object or null");
      }
      mesh.texels = true;
    }
    meshes.push_back(std::move(mesh));
  }
  return meshes;
}

}  // namespace

// A file that opened but failed during the read is reported like one that never opened, so text is
// filled only when problem is empty.
ManifestFile ReadManifestText(const std::string& path) {
  FileReadResult file = ReadWholeFile(path);
  ManifestFile result;
  if (!file.opened || file.error != 0) {
    result.problem = NotOpenedReason(file);
    return result;
  }
  result.text.assign(file.bytes.View());
  return result;
}

std::optional<ManifestJson> ReadManifestDocument(const std::string& path) {
  const ManifestFile file = ReadManifestText(path);
  if (file.problem) return std::nullopt;
  // With exceptions off, broken JSON comes back as a discarded value, which the next line turns
  // into nothing.
  ManifestJson document = ManifestJson::parse(file.text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  return document;
}

RecordedBake ParseManifest(std::string_view text, const std::string& sourcePath) {
  const ManifestJson manifest = ManifestJson::parse(text, nullptr, false);
  if (manifest.is_discarded()) throw InputError(sourcePath, 0, "is not JSON");
  const auto options = manifest.is_object() ? manifest.find("options") : manifest.end();
  // The order of these tests matters: options may be dereferenced only once it is known not to be
  // end().
  if (!manifest.is_object() || options == manifest.end() || !options->is_object()) {
    throw InputError(sourcePath, 0, "has no \"options\" object: is it a bake manifest?");
  }
  // Looks up an option that must be present. The reference it returns points into manifest, which
  // lives until the end of ParseManifest.
  const auto field = [&](const char* name) -> const ManifestJson& {
    const auto found = options->find(name);
    if (found == options->end()) {
      throw InputError(sourcePath, 0, std::string("has no \"options\".\"") + name + "\"");
    }
    return *found;
  };
  RecordedBake bake;
  const ManifestJson& bands = field("bands");
  // The integer test comes first, so 2.0 and "2" are refused before get is called.
  if (!bands.is_number_integer() || bands.get<std::int64_t>() < 1 ||
      bands.get<std::int64_t>() > kBandCount) {
    throw InputError(sourcePath, 0, "\"options\".\"bands\" is not a whole number from 1 to 4");
  }
  bake.output.bands = bands.get<int>();
  const ManifestJson& precision = field("precision");
  // Only "float32" changes the setting; "float64" leaves output as it was made, and other values
  // are refused. "format" below works the same way.
  if (precision == "float32") {
    bake.output.float32 = true;
  } else if (precision != "float64") {
    throw InputError(sourcePath, 0, "\"options\".\"precision\" is not \"float64\" or \"float32\"");
  }
  const ManifestJson& format = field("format");
  if (format == "npy") {
    bake.output.format = CoefficientFormat::kNpy;
  } else if (format != "shc") {
    throw InputError(sourcePath, 0, "\"options\".\"format\" is not \"shc\" or \"npy\"");
  }
  const auto faces = options->find("faces");
  // Unlike the options around it, a value other than "any" is no error here and keeps the default
  // rule.
  if (faces != options->end() && *faces == "any") bake.faces = FaceRule::kAny;
  const auto up = options->find("up");
  if (up != options->end()) {
    // A value that is not a string becomes an empty option, so it meets the same error as an
    // unknown axis name. Without the key, bake.up stays empty and nothing is thrown.
    bake.up = up->is_string() ? ParseUpAxis(up->get<std::string>()) : std::nullopt;
    if (!bake.up) throw InputError(sourcePath, 0, "\"options\".\"up\" is not \"z\" or \"y\"");
  }
  const auto texels = options->find("texels");
  if (texels != options->end() && texels->is_object()) {
    const auto uv = texels->find("uv");
    if (uv != texels->end() && !uv->is_null()) {
      if (*uv != 0 && *uv != 1)
        throw InputError(sourcePath, 0, "\"options\".\"texels\".\"uv\" is not 0, 1 or null");
      bake.texelUvSet = uv->get<int>();
    }
  }
  const auto channels = options->find("channels");
  if (channels != options->end()) {
    if (*channels != 1 && *channels != 3) {
      throw InputError(sourcePath, 0, "\"options\".\"channels\" is not 1 or 3");
    }
    bake.channels = channels->get<int>();
  }
  const auto materials = options->find("materials");
  if (materials != options->end()) {
    if (!materials->is_boolean()) {
      throw InputError(sourcePath, 0, "\"options\".\"materials\" is not true or false");
    }
    bake.materials = materials->get<bool>();
  }
  // Built last, since it repeats the bands, precision, format and channels settled above.
  bake.files = RecordedFiles{bake.output.bands, bake.output.float32,
                             bake.output.format == CoefficientFormat::kNpy, bake.channels,
                             ParseMeshes(manifest, sourcePath)};
  return bake;
}

RecordedBake ReadManifest(const std::string& path) {
  const ManifestFile file = ReadManifestText(path);
  if (file.problem) throw InputError(path, 0, "cannot read the bake manifest: " + *file.problem);
  return ParseManifest(file.text, path);
}

}  // namespace vellordin
