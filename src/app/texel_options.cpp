// Which meshes a bake bakes per texel, at what size and over which texture coordinates, whether
// those options can be baked over the scene, and the layout of each mesh's texels.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/compute_task.h"
#include "engine/bake_memory.h"
#include "scene/memory_budget.h"
#include "scene/texel_layout.h"

namespace vellordin {

// The texture a mesh is baked into: --texels NAME=WxH for its name, else --texels WxH (width 0:
// none).
std::pair<std::uint32_t, std::uint32_t> TexelSizeOf(const Scene& scene, const Mesh& mesh,
                                                    const ComputeOptions& options) {
  std::pair<std::uint32_t, std::uint32_t> size{options.texelWidth, options.texelHeight};
  for (const auto& [name, named] : options.texelsByName) {
    if (mesh.nameIndex < scene.names.size() && scene.names[mesh.nameIndex] == name) size = named;
  }
  return size;
}

// --uv N, or the second set where the mesh has one.
int TexelUvSetOf(const Mesh& mesh, const ComputeOptions& options) {
  if (options.texelUvSet >= 0) return options.texelUvSet;
  return mesh.texCoord1.empty() ? 0 : 1;
}

std::optional<std::string> TexelOptionsProblem(const Scene& scene, const ComputeOptions& options) {
  for (const auto& named : options.texelsByName) {
    const std::string& name = named.first;  // a plain reference: clang 14 captures no bindings
    const bool found = std::any_of(scene.meshes.begin(), scene.meshes.end(), [&](const auto& m) {
      return m->nameIndex < scene.names.size() && scene.names[m->nameIndex] == name;
    });
    if (!found) return "--texels names \"" + name + "\", which is not a mesh of the scene";
  }
  for (const auto& mesh : scene.meshes) {
    if (options.texelUvSet == 1 && TexelSizeOf(scene, *mesh, options).first > 0 &&
        !mesh->vertices.empty() && mesh->texCoord1.empty()) {
      const std::string name =
          mesh->nameIndex < scene.names.size() ? scene.names[mesh->nameIndex] : std::string{};
      return "--uv 1: mesh \"" + name + "\" (" + mesh->sourcePath +
             ") has no second set of texture coordinates" +
             (mesh->gltf ? " (its glTF primitive has no TEXCOORD_1)"
                         : " (an OBJ file has only vt)");
    }
  }
  // Texture coordinates no layout can cover, and textures that cannot fit the memory budget,
  // are refused before anything is laid out or allocated.
  std::uint64_t texels = 0;
  std::uint64_t bytes = 0;
  for (const auto& mesh : scene.meshes) {
    bytes += mesh->vertices.size() * sizeof(Vertex);
    const auto size = TexelSizeOf(scene, *mesh, options);
    if (size.first == 0) continue;
    if (auto problem = TexelUvProblem(*mesh, size.first, size.second, TexelUvSetOf(*mesh, options)))
      return "--texels: " + *problem;
    texels += std::uint64_t{size.first} * size.second;
  }
  const bool coloured =
      options.bounces > 0 &&
      (options.albedoColour || !options.albedoColourByName.empty() || options.materials);
  bytes += TexelTextureBytes(texels, coloured ? 3 : 1,
                             static_cast<std::uint64_t>(options.output.coefficients()));
  const std::uint64_t budget = EffectiveMemoryBudget(options.memoryBudget);
  if (texels > 0 && bytes > budget) return "--texels: " + TexelsExceedBudget(bytes, texels, budget);
  return std::nullopt;
}

std::vector<TexelLayout> LayOutSceneTexels(const Scene& scene, const ComputeOptions& options) {
  std::vector<TexelLayout> layouts;
  if (options.texelWidth == 0 && options.texelsByName.empty()) return layouts;
  for (const auto& mesh : scene.meshes) {
    const auto size = TexelSizeOf(scene, *mesh, options);
    layouts.push_back(size.first == 0 ? TexelLayout{}
                                      : LayOutTexels(*mesh, size.first, size.second,
                                                     TexelUvSetOf(*mesh, options)));
  }
  return layouts;
}

}  // namespace vellordin
