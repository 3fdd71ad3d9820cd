#pragma once

// The glTF export of a scene as nodes, one a scene line, each with its mesh's records as one
// triangle primitive (WriteGltf in output/gltf_export.h says what the file holds), and the
// root node that stands a z-up scene upright, which the whole-asset export adds too.
#include <tiny_gltf.h>

#include <optional>
#include <string>

#include "output/bake_description.h"
#include "scene/scene.h"

namespace vellordin {

// Builds into *out the model of scene as nodes, with the bake's extras on every primitive.
// Returns the reason it cannot, or nothing.
std::optional<std::string> BuildNodesModel(const Scene& scene, const BakeDescription& bake,
                                           tinygltf::Model* out);

// glTF's up is +y: one root node per scene, after every other node (node i of the scene's own
// lines or of the asset written back stays node i), turns the scene's roots by -90 degrees about
// +x so that +z points along +y in every viewer. As a matrix of zeros and ones rather than a
// quaternion of sqrt(1/2): a reader then moves every coordinate without rounding, (x, y, z) to
// (x, z, -y), and a file read back bakes exactly like the scene so turned. A scene without
// nodes is left as it is.
void StandUpright(tinygltf::Model& model);

}  // namespace vellordin
