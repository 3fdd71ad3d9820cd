#pragma once

// The manifest file as a JSON document, for the readers in this folder.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vellordin {

// Keys stay in the order they are written: the manifest is read by people too.
using ManifestJson = nlohmann::ordered_json;

// The JSON text of the file at path, or why it could not be read ("is a folder", the system's
// words for a read error).
struct ManifestFile {
  std::string text;
  std::optional<std::string> problem;
};
ManifestFile ReadManifestText(const std::string& path);

// The manifest at path parsed, or nothing when it cannot be read or is not a JSON object.
std::optional<ManifestJson> ReadManifestDocument(const std::string& path);

}  // namespace vellordin
