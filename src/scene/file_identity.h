#pragma once

// When two paths name the same file, however they spell it: the rule every check that an output
// would overwrite an input, or another output, goes by.
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scene/scene.h"

namespace vellordin {

struct FileIdentity {
  // The absolute path with ".", ".." and symbolic links resolved as far as it exists (the rest
  // as written, normalised): two spellings of a file that does not exist yet share it.
  std::string resolved;
  // The device and inode of a file that exists: a hard link shares them.
  std::optional<std::pair<dev_t, ino_t>> inode;
};

FileIdentity IdentifyFile(const std::string& path);

// The same resolved path, or the same device and inode.
bool SameFile(const FileIdentity& a, const FileIdentity& b);
bool SameFile(const std::string& a, const std::string& b);

// What tells a file that changed from one that did not, short of reading it: whether it is
// there, its size and its modification time.
struct FileStamp {
  std::string path;
  bool exists = false;
  long long size = 0;
  long long modifiedSeconds = 0;
  long long modifiedNanoseconds = 0;

  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path);

// The stamps of everything a scene's load depends on: each file it read (Scene::inputFiles) and
// each file it looked for and did not find (Scene::missingFiles). A scene whose stamps are the
// same when taken again would load as it did; one that differs must be read again, a file that
// has since appeared included.
std::vector<FileStamp> SceneInputStamps(const Scene& scene);

// A file with a role, for messages: inputs "the scene file", "the mesh file", outputs
// "glTF file", kCoefficientFileRole, and so on.
struct RoledFile {
  std::string role;
  std::string path;
};

inline constexpr const char* kCoefficientFileRole = "coefficient file";
inline constexpr const char* kTexelFileRole = "texel file";

// Why outputs cannot be written: "<output role> <path> would overwrite <input role> <path>" for
// the first output that is one of the inputs, else "the <role> and the <role> are both <path>"
// for two outputs that are one file (two coefficient files may be, and two texel files: a mesh
// file listed twice gives the same records twice). Nothing when none clash. Each path is resolved once.
std::optional<std::string> OutputOverInput(const std::vector<RoledFile>& inputs,
                                           const std::vector<RoledFile>& outputs);

}  // namespace vellordin
