#pragma once

// glTF 2.0 files as scenes (docs/gltf.md). Every triangle primitive of every mesh node
// of the file's scene becomes one Mesh: record 3t + c is corner c of the primitive's triangle t,
// in world space (the node's world transform applied to positions and normals). tinygltf, from
// Debian as a shared library, parses the file; this reader confines what the library may open
// (gltf_file.h) and checks every index and byte range itself (gltf_accessor.h). Those two are
// the reader's own; this header keeps tinygltf out of its users' includes: only code that reads
// the model (the whole-asset export) includes <tiny_gltf.h> itself.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scene/gltf_resource.h"
#include "scene/mesh.h"

namespace tinygltf {
class Model;
}  // namespace tinygltf

namespace vellordin {

// Whether the path ends in ".gltf" or ".glb", in any case: the readers take such a file as glTF.
bool IsGltfPath(std::string_view path);

// The coefficient file of primitive `primitive` of node `node`'s mesh: the glTF path without its
// extension, then ".<node>.<primitive>.shc" ("models/ship.glb", 3, 0 -> "models/ship.3.0.shc").
std::string GltfCoefficientPath(std::string_view gltfPath, std::uint32_t node,
                                std::uint32_t primitive);

// A glTF file as read, kept for the export that writes it back with the transfer. The model's
// buffers hold their data (external files and data: URIs included); no image is decoded or read
// from its file, and an image given as a data: URI keeps that URI.
struct GltfAsset {
  std::string path;  // as given
  std::shared_ptr<const tinygltf::Model> model;  // never null in an asset the reader returns
  // The glTF file, each external buffer file read, and each image file read for materials.
  std::vector<std::string> readFiles;
  std::vector<std::string> imageFiles;  // external images it names, not read (GltfImageFiles)
  // The file's JSON as written when it holds a null (else empty): the library drops nulls when
  // it reads, and the export puts back those in extensions and extras from it.
  std::string json;
};

// The meshes of one glTF file, in node order and then primitive order.
struct GltfMeshes {
  std::vector<Mesh> meshes;                // each with gltf set and sourcePath the file
  std::vector<std::string> names;          // by mesh: "<node name>/<primitive>"
  std::vector<std::string> warnings;       // skipped primitives, each naming the file
  std::shared_ptr<const GltfAsset> asset;  // null when the file was not opened
};

// Reads glTF content: a binary glTF file (told by its magic, whatever the extension) or glTF
// JSON. sourcePath names the file in errors and gives the coefficient paths; external buffers
// come from readResource. Throws InputError (line 0) naming the file and, for a fault in a mesh,
// the mesh and the primitive: content that does not parse, an index or a byte range out of
// range, a URI that is refused or cannot be read, a node tree with a cycle, and so on.
// The records the file's scene places are counted before any is made: more than the budget
// allows is an InputError that gives both.
// With materials (not null), each mesh's albedo is read from its primitive's material and
// vertex colours (docs/materials.md); the image files read join the asset's readFiles, and a
// missing or unreadable image throws InputError naming the image and the material (a warning
// with missingTexturesGrey).
GltfMeshes ParseGltf(std::string_view bytes, const std::string& sourcePath,
                     const GltfResourceReader& readResource, const RecordBudget& budget = {},
                     const MaterialOptions* materials = nullptr);

// Reads the glTF file at path (used as written) and its buffers from its folder. A file that
// cannot be opened is not an error, as for LoadMesh: *opened (when given) is set to false and
// *whyNotOpened (when given) to the reason, and no meshes come back. Bad content throws.
GltfMeshes LoadGltf(const std::string& path, bool* opened = nullptr,
                    std::string* whyNotOpened = nullptr, const RecordBudget& budget = {},
                    const MaterialOptions* materials = nullptr);

// The vertex (index into the primitive's attributes) of each of the primitive's records, in
// record order: what the reader made the records from, for the export that writes per-vertex
// values back. Throws InputError as ParseGltf does.
std::vector<std::uint32_t> GltfRecordVertices(const tinygltf::Model& model, std::size_t mesh,
                                              std::size_t primitive, const std::string& sourcePath);

}  // namespace vellordin
