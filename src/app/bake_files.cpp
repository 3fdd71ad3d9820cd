// What a bake reads and what it writes, by role, and the one check that the second never
// stands on the first.
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/compute_task.h"
#include "output/coefficient_formats.h"
#include "output/gltf_export.h"
#include "output/texel_files.h"
#include "scene/file_identity.h"
#include "scene/gltf_scene.h"

namespace vellordin {

std::vector<RoledFile> BakeInputs(const Scene& scene, const ComputeOptions& options) {
  std::vector<RoledFile> inputs;
  if (!options.sceneFile.empty()) inputs.push_back({"the scene file", options.sceneFile});
  std::unordered_set<std::string> meshFiles;
  for (const auto& mesh : scene.meshes) {
    if (mesh->coefficientPath.empty() || !meshFiles.insert(mesh->sourcePath).second) continue;
    inputs.push_back({"the mesh file", mesh->sourcePath});
  }
  // The rest of what the load read: a glTF file's buffer files.
  for (const std::string& path : scene.inputFiles) {
    if (path != options.sceneFile && meshFiles.count(path) == 0)
      inputs.push_back({"the input file", path});
  }
  // Not read, but the glTF export refers to them: overwriting one would break the asset.
  for (const auto& asset : scene.gltfAssets) {
    for (const std::string& path : asset->imageFiles) inputs.push_back({"the image file", path});
  }
  return inputs;
}

std::vector<RoledFile> BakeOutputs(const Scene& scene, const ComputeOptions& options) {
  std::vector<RoledFile> outputs;
  if (!options.gltfPath.empty()) {
    outputs.push_back({"glTF file", options.gltfPath});
    const std::string buffer = GltfBufferPathFor(options.gltfPath);
    if (!buffer.empty()) outputs.push_back({"glTF buffer file", buffer});
  }
  if (!options.manifestPath.empty()) outputs.push_back({"bake manifest", options.manifestPath});
  for (const auto& mesh : scene.meshes) {
    if (!mesh->coefficientPath.empty())
      outputs.push_back({kCoefficientFileRole, OutputPathFor(*mesh, options.output)});
  }
  // Each mesh's texture, where it is baked per texel (one without texels in its UVs writes
  // none, but may not stand on an input either).
  const bool npy = options.output.format == CoefficientFormat::kNpy;
  for (const auto& mesh : scene.meshes) {
    if (TexelSizeOf(scene, *mesh, options).first == 0) continue;
    const std::string path = TexelPathFor(*mesh, npy);
    if (!path.empty()) outputs.push_back({kTexelFileRole, path});
  }
  return outputs;
}

std::optional<std::string> OutputClash(const Scene& scene, const ComputeOptions& options) {
  return OutputOverInput(BakeInputs(scene, options), BakeOutputs(scene, options));
}

}  // namespace vellordin
