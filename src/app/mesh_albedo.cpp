// What each mesh reflects into the bounce passes: a number per mesh from --albedo, and, for a
// coloured bake, a colour or the mesh's own surface colour.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/compute_task.h"
#include "engine/projection_options.h"

namespace vellordin {

std::optional<std::string> ResolveAlbedo(const Scene& scene, const ComputeOptions& options,
                                         std::vector<double>* albedo) {
  // Every mesh starts at the common albedo, and the names below overwrite it. After an error
  // return the vector may be only partly updated.
  albedo->assign(scene.meshes.size(), options.albedo);
  for (const auto& [name, value] : options.albedoByName) {
    bool found = false;
    // The loop goes on after a match, since several meshes may share a name. Entries apply in list
    // order: "crate" at 0.2 and then at 0.7 leaves 0.7.
    for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
      const std::uint32_t index = scene.meshes[m]->nameIndex;
      if (index < scene.names.size() && scene.names[index] == name) {
        (*albedo)[m] = value;
        found = true;
      }
    }
    if (!found) return "--albedo names \"" + name + "\", which is not a mesh of the scene";
  }
  // Colour names are only checked here; ResolveBounceAlbedo applies their values.
  for (const auto& entry : options.albedoColourByName) {
    const bool found = std::any_of(scene.meshes.begin(), scene.meshes.end(), [&](const auto& m) {
      return m->nameIndex < scene.names.size() && scene.names[m->nameIndex] == entry.first;
    });
    if (!found) return "--albedo names \"" + entry.first + "\", which is not a mesh of the scene";
  }
  return std::nullopt;
}

std::vector<BounceAlbedo> ResolveBounceAlbedo(const Scene& scene, const ComputeOptions& options,
                                              const std::vector<double>& grey) {
  std::vector<BounceAlbedo> albedo;
  albedo.reserve(scene.meshes.size());
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    const Mesh& mesh = *scene.meshes[m];
    // A name index past the end of the scene's names means a mesh without a name, which no list
    // can match.
    const std::string* name =
        mesh.nameIndex < scene.names.size() ? &scene.names[mesh.nameIndex] : nullptr;
    auto named = [&](const auto& list) {
      return name != nullptr && std::any_of(list.begin(), list.end(), [&](const auto& entry) {
               return entry.first == *name;
             });
    };
    // The order of these branches is the precedence, so a name beats the mesh's material, and a
    // material beats the common colour.
    if (named(options.albedoColourByName)) {
      Rgb rgb{};
      for (const auto& [n, value] : options.albedoColourByName)
        if (n == *name) rgb = value;  // the last one given wins
      albedo.emplace_back(rgb);
    } else if (named(options.albedoByName)) {
      // ResolveAlbedo has already put the named value in grey, which must have one entry per mesh.
      albedo.emplace_back(grey[m]);
    } else if (options.materials && mesh.albedo) {
      albedo.emplace_back(mesh.albedo);
    } else if (options.albedoColour) {
      albedo.emplace_back(*options.albedoColour);
    } else {
      albedo.emplace_back(grey[m]);
    }
  }
  return albedo;
}

}  // namespace vellordin
