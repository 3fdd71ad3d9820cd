#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "scene/mesh.h"

namespace vellordin {

// The mesh path with its last three characters replaced by "shc" ("floor.obj" ->
// "floor.shc"). The path must have at least three characters; the scene reader rejects
// shorter ones before this is called.
std::string CoefficientPathFor(std::string_view meshPath);

struct WriteFailure {
  std::string path;
  std::string reason;  // the system's words, e.g. "Permission denied"
};

// Writes the mesh's coefficients to its coefficientPath: 16 little-endian doubles per vertex,
// in vertex order, no header. The file is replaced atomically (a temporary file in the same
// folder, renamed over the target), so a failed or interrupted write leaves the old file
// intact. Returns the failure, or nothing on success. A mesh without a coefficientPath is a
// failure too; callers skip such meshes.
std::optional<WriteFailure> WriteCoefficients(const Mesh& mesh);

}  // namespace vellordin
