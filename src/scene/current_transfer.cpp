#include "scene/current_transfer.h"

#include <sys/stat.h>

#include "scene/file_identity.h"

namespace vellordin {
namespace {

// The path with its last three characters ("shc") replaced by ending.
std::string Beside(const Mesh& mesh, const char* ending) {
  const std::string& path = mesh.coefficientPath;
  if (path.size() < 3) return {};
  return path.substr(0, path.size() - 3) + ending;
}

bool RegularFile(const std::string& path, struct timespec* modified = nullptr) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (modified != nullptr) *modified = info.st_mtim;
  return true;
}

bool Later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

const RecordedMeshFiles* EntryOf(const Scene& scene, const Mesh& mesh,
                                 const RecordedFiles& recorded) {
  if (mesh.nameIndex >= scene.names.size()) return nullptr;
  const std::string& name = scene.names[mesh.nameIndex];
  for (const RecordedMeshFiles& entry : recorded.meshes) {
    if (entry.name == name && SameFile(entry.mesh, mesh.sourcePath)) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string TransferFilePath(const Mesh& mesh, bool npy) {
  return npy ? Beside(mesh, "npy") : mesh.coefficientPath;
}

std::string TexelFilePath(const Mesh& mesh, bool npy) {
  return Beside(mesh, npy ? "texels.npy" : "texels.exr");
}

TransferFiles CurrentTransferFiles(const Scene& scene, const Mesh& mesh,
                                   const RecordedFiles* recorded) {
  TransferFiles files;
  if (mesh.coefficientPath.empty()) return files;
  if (recorded != nullptr) {
    files.npy = recorded->npy;
    files.coefficients = TransferFilePath(mesh, files.npy);
    const RecordedMeshFiles* entry = EntryOf(scene, mesh, *recorded);
    if (entry != nullptr && entry->texels) files.texels = TexelFilePath(mesh, files.npy);
    return files;
  }
  const std::string shc = TransferFilePath(mesh, false);
  const std::string npy = TransferFilePath(mesh, true);
  struct timespec shcTime {};
  struct timespec npyTime {};
  // A mesh path ending in "npy" has no .npy file of its own: that name is the mesh.
  const bool hasNpy = npy != mesh.sourcePath && RegularFile(npy, &npyTime);
  files.npy = hasNpy && (!RegularFile(shc, &shcTime) || !Later(shcTime, npyTime));
  files.coefficients = files.npy ? npy : shc;
  // A bake writes its textures in the kind of its coefficient files: one of the other kind is
  // an earlier bake's.
  const std::string texels = TexelFilePath(mesh, files.npy);
  if (!texels.empty() && RegularFile(texels)) files.texels = texels;
  return files;
}

}  // namespace vellordin
