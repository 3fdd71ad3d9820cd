// Why a bake's settings cannot be baked over its scene, checked before anything is computed.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/compute_task.h"
#include "engine/sample_set.h"

namespace vellordin {

std::optional<std::string> SettingsProblem(const Scene& scene, const ComputeOptions& options,
                                           std::vector<double>* albedo) {
  // A scene file without lines asks for nothing and gets nothing; one whose every line failed
  // to give a triangle asked for files it cannot have (the load has said why, mesh by mesh).
  const bool anyRecords = std::any_of(scene.meshes.begin(), scene.meshes.end(),
                                      [](const auto& mesh) { return !mesh->vertices.empty(); });
  // A glTF file whose primitives are all skipped leaves an asset and no mesh.
  const bool listsMeshes = !scene.meshes.empty() || !scene.gltfAssets.empty();
  if (listsMeshes && !anyRecords) {
    return "no mesh of the scene has a triangle to bake (each mesh file is missing or makes no "
           "triangle; see the warnings above); nothing was written.";
  }
  if (!IsSampleCount(options.samples)) {
    return "the sample count " + std::to_string(options.samples) +
           " is not k x k for a whole k from 10 to 200.";
  }
  if (std::optional<std::string> problem = ResolveAlbedo(scene, options, albedo))
    return *problem + ".";
  if (std::optional<std::string> problem = TexelOptionsProblem(scene, options))
    return *problem + ".";
  return std::nullopt;
}

}  // namespace vellordin
