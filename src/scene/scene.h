#pragma once

#include <functional>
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

// Where the scene reader gets each mesh, with LoadMesh's contract. Tests and the fuzzer hand
// in meshes from memory this way.
using MeshLoader =
    std::function<Mesh(const std::string& path, bool* opened, std::string* whyNotOpened)>;

// LoadMesh reading every OBJ file by the given face rule.
MeshLoader ObjFileLoader(FaceRule faces);

// Parses scene-file text: one mesh per line, "mesh path" "name". Blank lines are skipped.
// Meshes are loaded with loadMesh. Throws InputError naming the scene file or the OBJ file,
// the line and the problem; no half scene is ever returned.
std::unique_ptr<Scene> ParseScene(std::string_view text, const std::string& sourcePath,
                                  const MeshLoader& loadMesh = ObjFileLoader(FaceRule::kQuads));

// Reads the scene file at path, and its OBJ files by the given face rule. A file that cannot be
// opened, or a path that names a folder, a device, a FIFO or a socket, throws InputError.
std::unique_ptr<Scene> LoadScene(const std::string& path, FaceRule faces = FaceRule::kQuads);

}  // namespace vellordin
