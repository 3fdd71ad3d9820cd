#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scene/coefficients.h"
#include "scene/surface_albedo.h"
#include "scene/vec3.h"

namespace vellordin {

// One triangle corner. Records are stored flat and unindexed, in groups of six: a quad's
// corners 0, 1, 2, 0, 2, 3, so both triangles keep the quad's winding and every three
// consecutive records form one triangle. A triangle is the quad a b c c, a larger polygon a fan
// of such groups (FaceRule::kAny).
struct Vertex {
  Vec3 position;
  double texCoord[2] = {0.0, 0.0};  // u, v
  Vec3 normal;                      // unit length after load
  TransferCoefficients coefficients{};
};

// A mesh is told apart from every other by identity, never by content: two meshes read from
// the same file are still two meshes (and shadow each other).
struct Mesh {
  std::vector<Vertex> vertices;  // allocated once at its final size, six per group
  std::uint32_t nameIndex = 0;   // set by the scene reader
  std::string coefficientPath;   // empty when the OBJ file could not be opened
  std::string sourcePath;        // the mesh path as the scene file gives it
  // Set for a glTF primitive's records: its node and its place among the primitives of the
  // node's mesh, in the glTF file sourcePath (docs/gltf.md). Unset for OBJ meshes.
  struct GltfOrigin {
    std::uint32_t node = 0;
    std::uint32_t primitive = 0;
    // The node's world transform (column-major, as glTF writes it) that placed the records:
    // the export writes the transfer back in the node's own axes through it.
    std::array<double, 16> world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  };
  std::optional<GltfOrigin> gltf;
  // The surface's colour from its materials, set only when the load was asked to read them
  // (SceneLoadOptions::materials); null otherwise, and then the bake's albedo options apply.
  std::shared_ptr<const SurfaceAlbedo> albedo;
  // A coloured bake's transfer (bounce light of a non-grey albedo): three channels a record,
  // red, green, blue, record r's channel c at 3r + c. Each Vertex::coefficients then holds the
  // direct pass, which the three channels share. Empty after a grey bake, whose transfer is
  // Vertex::coefficients alone.
  std::vector<TransferCoefficients> channels;
  // A second set of texture coordinates by record (u, v up, as Vertex::texCoord): a glTF
  // primitive's TEXCOORD_1, the usual lightmap set, for texel bakes. Empty when there is none
  // (every OBJ mesh); kept beside the records so that a mesh without it pays nothing.
  std::vector<std::array<double, 2>> texCoord1;
  // What the reader noticed without stopping (face lines that make no triangle, a file that
  // makes none at all), each naming the file. The scene reader moves them to Scene::warnings.
  std::vector<std::string> warnings;
  // The material libraries and textures read for albedo, in the order read. The scene reader
  // moves them to Scene::inputFiles.
  std::vector<std::string> materialFiles;

  // The readers never make more records than 32 bits can number (see VertexCountForFaces).
  std::uint32_t vertexCount() const { return static_cast<std::uint32_t>(vertices.size()); }
};

// Which faces the OBJ reader takes.
//   kQuads: quads whose corners all carry a position, a texture coordinate and a normal, each
//     counted from 1; one group of six records per face line. The default, and the original
//     reader, byte for byte.
//   kAny: also triangles and polygons of more than four corners, relative (negative) numbers,
//     and corners without a texture coordinate (0, 0) or a normal (the face's own). A face line
//     of three or four corners is one group (a triangle a b c as the quad a b c c); one of
//     n > 4 corners is its fan of n - 2 triangles from corner 1, a group each
//     (docs/formats.md, "Any polygon").
enum class FaceRule : unsigned char { kQuads, kAny };

// Six vertex records per group (under kQuads, per face line), or nothing when that many would
// not fit in vertexCount's 32 bits (more than 715,827,882 groups). The readers reject such files
// before allocating.
std::optional<std::uint32_t> VertexCountForFaces(std::uint64_t faceCount);

// What a load may allocate for vertex records (sizeof(Vertex) each): the budget (0: the default,
// EffectiveMemoryBudget) less what the scene's files read before this one already hold. The
// readers count a file's records before they allocate any.
struct RecordBudget {
  std::uint64_t budget = 0;
  std::uint64_t used = 0;  // bytes
};

// How the readers read materials into Mesh::albedo (docs/materials.md), when asked to.
struct MaterialOptions {
  // A texture (or an OBJ material library) that is missing or cannot be read or decoded is a
  // warning, and the surface takes its other factors (the texture counts as white), rather
  // than an InputError.
  bool missingTexturesGrey = false;
};

// Why `records` more records do not fit the budget, or nothing when they fit: "<records> vertex
// records, which need <bytes>, more than the memory budget of <budget>".
std::optional<std::string> RecordsOverBudget(const RecordBudget& budget, std::uint64_t records);

// Parses OBJ text (two passes over it, every table allocated once at its exact size).
// Texture coordinates (u, v) of record r in set `set`: 0 Vertex::texCoord, 1 Mesh::texCoord1
// (which must then be there).
inline const double* TexCoordOf(const Mesh& mesh, int set, std::size_t r) {
  return set == 1 ? mesh.texCoord1[r].data() : mesh.vertices[r].texCoord;
}

// sourcePath names the file in error messages and gives the coefficient path.
// Throws InputError (file, line, reason) for anything it cannot use; never returns half a mesh.
Mesh ParseMesh(std::string_view text, const std::string& sourcePath,
               FaceRule faces = FaceRule::kQuads, const RecordBudget& budget = {});

// Reads the OBJ file at path (used as written; relative paths resolve against the working
// directory). A file that cannot be opened is not an error: the mesh comes back without
// vertices and with an empty coefficientPath, *opened (when given) is set to false and
// *whyNotOpened (when given) to the reason, e.g. "mesh file not found". A path that names a
// folder, a device, a FIFO or a socket counts as a file that cannot be opened: reading it
// could block or never end. Bad content, and a file too large for memory, throw InputError.
// With materials (not null) it also reads the file's materials (mtllib, usemtl) into albedo
// (ReadObjMaterials, scene/obj_materials.h); the textures count against the budget too.
Mesh LoadMesh(const std::string& path, bool* opened = nullptr, std::string* whyNotOpened = nullptr,
              FaceRule faces = FaceRule::kQuads, const RecordBudget& budget = {},
              const MaterialOptions* materials = nullptr);

// The groups of six records that one line of an OBJ file makes under the rule, for a file the
// reader accepted: 1 for a face line under kQuads; under kAny 1 for three or four corners, n - 2
// for n > 4, 0 for fewer than three; 0 for any other line.
std::uint32_t ObjLineGroups(std::string_view line, FaceRule faces);

}  // namespace vellordin
