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

// Why a mesh path cannot be used, or nothing when it can: it must have at least three
// characters (for CoefficientPathFor), no NUL character (the system cannot open it), and must
// not itself end in "shc" (its coefficient file would overwrite it). The reason reads on from
// the path, e.g. "is shorter than three characters, so it has no coefficient file path".
std::optional<std::string> MeshPathProblem(std::string_view meshPath);

struct WriteFailure {
  std::string path;
  std::string reason;  // the system's words, e.g. "Permission denied"
};

// Writes the mesh's coefficients to its coefficientPath: 16 little-endian doubles per vertex,
// in vertex order, no header. The file is replaced atomically: the records go to a temporary
// file of this save's own, "<coefficientPath>.XXXXXX.partial" in the same folder, which is
// flushed to disk and renamed over the target. A failed or interrupted write leaves the old
// file intact and removes its temporary file; saves of one path running at the same time,
// in one process or several, each leave a whole file, the last rename winning. A replaced
// file keeps its permissions; a new one gets 0666 less the umask. Returns the failure, or
// nothing on success. A mesh without a coefficientPath is a failure too; callers skip such
// meshes.
std::optional<WriteFailure> WriteCoefficients(const Mesh& mesh);

// How a coefficient file lays out its records: a header, then for every vertex record in order
// its first `coefficients` values (1 to 16, in ShIndex order) as little-endian doubles, or as
// little-endian floats each rounded once from its double. The default is the layout above.
struct RecordLayout {
  std::string header;
  int coefficients = kCoefficientCount;
  bool float32 = false;
};

// WriteCoefficients with another layout and path, replaced just as atomically.
std::optional<WriteFailure> WriteCoefficients(const Mesh& mesh, const std::string& path,
                                              const RecordLayout& layout);

// Any other file of a bake (a glTF file, a manifest), saved exactly as atomically.
std::optional<WriteFailure> WriteFileAtomically(const std::string& path, std::string_view bytes);

// For a process that must end at once (_exit) while a save may be in progress: removes that
// save's temporary file and makes later saves in this process fail. Async-signal-safe; it
// may wait a few milliseconds for a save that is creating or renaming its file. Only one save
// at a time is covered: of saves running on several threads at once, those that start while
// another is covered leave their temporary files.
void DiscardPendingWrite() noexcept;

}  // namespace vellordin
