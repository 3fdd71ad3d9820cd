#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scene/mesh.h"

namespace vellordin {

// The meshes that are lit together, in scene-file order, and the distinct names of the file
// in order of first appearance. Meshes are held by unique_ptr so that their addresses, which
// the engine uses to tell meshes apart, never move.
struct Scene {
  std::vector<std::unique_ptr<Mesh>> meshes;
  std::vector<std::string> names;
  // Problems that do not stop the load (a mesh file not found), for front ends to show.
  std::vector<std::string> warnings;
};

// Parses scene-file text: one mesh per line, "mesh path" "name". Blank lines are skipped.
// Meshes are loaded with LoadMesh. Throws InputError naming the scene file or the OBJ file,
// the line and the problem; no half scene is ever returned.
std::unique_ptr<Scene> ParseScene(std::string_view text, const std::string& sourcePath);

// Reads the scene file at path. A file that cannot be opened throws InputError.
std::unique_ptr<Scene> LoadScene(const std::string& path);

}  // namespace vellordin
