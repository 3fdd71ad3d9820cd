#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "scene/atomic_file.h"
#include "scene/mesh.h"

namespace vellordin {

// The mesh path with its last three characters replaced by "shc" ("floor.obj" ->
// "floor.shc"). The path must have at least three characters; the scene reader rejects
// shorter ones before this is called.
std::string CoefficientPathFor(std::string_view meshPath);

// Why a mesh path cannot be used, or nothing when it can: it must have at least three
// characters (for CoefficientPathFor), no NUL character (the system cannot open it), and must
// not itself end in "shc" (its coefficient file would overwrite it). The reason reads on from
// the path, e.g. "is shorter than three characters, so it has no coefficient file path".
std::optional<std::string> MeshPathProblem(std::string_view meshPath);

// Writes the mesh's coefficients to its coefficientPath: 16 little-endian doubles per vertex,
// in vertex order, no header. The file is replaced atomically (WriteFileAtomically). Returns
// the failure, or nothing on success. A mesh without a coefficientPath is a failure too;
// callers skip such meshes.
std::optional<WriteFailure> WriteCoefficients(const Mesh& mesh);

// How a coefficient file lays out its records: a header, then for every vertex record in order
// its first `coefficients` values (1 to 16, in ShIndex order) as little-endian doubles, or as
// little-endian floats each rounded once from its double. The default is the layout above.
// A mesh with channels (a coloured bake, Mesh::channels) writes each record's channels one
// after another, red, green, blue, each with its `coefficients` values (channel-major within
// a record); other meshes write Vertex::coefficients, one channel.
struct RecordLayout {
  std::string header;
  int coefficients = kCoefficientCount;
  bool float32 = false;
};

// The channels a mesh's records carry: 3 after a coloured bake, else 1.
std::size_t ChannelCount(const Mesh& mesh);

// WriteCoefficients with another layout and path, replaced just as atomically.
std::optional<WriteFailure> WriteCoefficients(const Mesh& mesh, const std::string& path,
                                              const RecordLayout& layout);

}  // namespace vellordin
