#pragma once

// An OBJ file's materials as a SurfaceAlbedo (docs/materials.md): the material libraries its
// mtllib lines name, the material each face takes from the usemtl line before it, and of each
// material its Kd times its map_Kd texture. Libraries and textures resolve against the OBJ
// file's folder and must stay in it (as glTF buffers do in theirs).
#include <string>
#include <string_view>

#include "scene/mesh.h"

namespace vellordin {

// Reads the materials that objText (the OBJ file at objPath, which the reader has just made
// mesh from, by the same face rule) names, and sets mesh.albedo; leaves it null when the file
// names no material library. Adds each file read to mesh.materialFiles and what it notices to
// mesh.warnings. A library or texture that is missing, refused or unreadable throws InputError
// naming it (and the material), unless options.missingTexturesGrey makes it a warning. A
// texture whose decoding would take more than what the budget leaves is always an InputError.
void ReadObjMaterials(std::string_view objText, const std::string& objPath, FaceRule faces,
                      const MaterialOptions& options, const RecordBudget& budget, Mesh& mesh);

}  // namespace vellordin
