#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scene/mesh.h"

namespace vellordin {

struct GltfAsset;   // scene/gltf_scene.h
struct GltfMeshes;  // scene/gltf_scene.h

// The meshes that are lit together, in scene-file order, and the distinct names of the file
// in order of first appearance. Meshes are held by unique_ptr so that their addresses, which
// the engine uses to tell meshes apart, never move.
struct Scene {
  std::vector<std::unique_ptr<Mesh>> meshes;
  std::vector<std::string> names;
  // Problems that do not stop the load (a mesh file not found), for front ends to show.
  std::vector<std::string> warnings;
  // Each glTF file the meshes were read from, as read, for the export that writes it back whole.
  std::vector<std::shared_ptr<const GltfAsset>> gltfAssets;
  // Every file the load read, once each, in the order first read: the scene file (when read
  // from disk), each OBJ file, each glTF file and each of its buffer files, and with materials
  // each material library and texture file. What a bake depends on, and what no output may
  // overwrite.
  std::vector<std::string> inputFiles;
  // Every mesh or glTF file the scene lists that the load could not open (not found, a
  // folder), once each: the scene read again once one appears is another scene.
  std::vector<std::string> missingFiles;
};

// Where the scene reader gets each mesh, with LoadMesh's contract. Tests and the fuzzer hand
// in meshes from memory this way.
using MeshLoader =
    std::function<Mesh(const std::string& path, bool* opened, std::string* whyNotOpened)>;

// LoadMesh reading every OBJ file by the given face rule.
MeshLoader ObjFileLoader(FaceRule faces);

// Where the scene reader gets the meshes of a line that names a glTF file (IsGltfPath), with
// LoadGltf's contract (scene/gltf_scene.h).
using GltfLoader =
    std::function<GltfMeshes(const std::string& path, bool* opened, std::string* whyNotOpened)>;

// Parses scene-file text: one mesh per line, "mesh path" "name". Blank lines are skipped.
// OBJ files are read by the default face rule; a line naming a .gltf or .glb file gives one
// mesh per triangle primitive of that file (LoadGltf). Throws InputError naming the scene file
// or the mesh file, the line and the problem; no half scene is ever returned.
std::unique_ptr<Scene> ParseScene(std::string_view text, const std::string& sourcePath);
// The same with every line's mesh from loadMesh, glTF paths included: a caller that serves
// meshes from memory (tests, fuzzers) decides what each path is.
std::unique_ptr<Scene> ParseScene(std::string_view text, const std::string& sourcePath,
                                  const MeshLoader& loadMesh);
// The same with OBJ meshes from loadMesh and the meshes of glTF paths from loadGltf.
std::unique_ptr<Scene> ParseScene(std::string_view text, const std::string& sourcePath,
                                  const MeshLoader& loadMesh, const GltfLoader& loadGltf);

struct SceneLoadOptions {
  FaceRule faces = FaceRule::kQuads;  // how OBJ files are read
  // Bytes the vertex records of the whole scene may take (0: EffectiveMemoryBudget's default).
  // Each file's records are counted before they are made; a file that would take the scene
  // past the budget is an InputError that gives both.
  std::uint64_t memoryBudget = 0;
  // Where relative mesh paths resolve (empty: the working directory). A caller that runs beside
  // others in one process names its folder here rather than changing the process's.
  std::string meshBase = {};
  // Read each mesh's materials (OBJ mtllib/usemtl, glTF materials, vertex colours, base colour
  // textures) into Mesh::albedo. Off by default: a default bake never reads them.
  bool materials = false;
  // With materials: a texture that is missing or cannot be read is a warning and the surface
  // takes its other factors (grey texture), rather than an InputError.
  bool missingTexturesGrey = false;
};

// Reads the scene file at path, and its OBJ files by the given face rule. A path that ends in
// .gltf or .glb (any case) is read as a glTF file in place of a scene file: one mesh per
// triangle primitive (docs/gltf.md). A file that cannot be opened, or a path that names a
// folder, a device, a FIFO or a socket, throws InputError.
std::unique_ptr<Scene> LoadScene(const std::string& path, const SceneLoadOptions& options);
// The same with the default memory budget.
std::unique_ptr<Scene> LoadScene(const std::string& path, FaceRule faces = FaceRule::kQuads,
                                 const std::string& meshBase = {});

}  // namespace vellordin
