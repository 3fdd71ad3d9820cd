#pragma once

// Which of the files beside a mesh hold its transfer now. A folder keeps whatever earlier bakes
// left in it (a .shc file beside a later .npy file, a texture for a mesh the last bake gave
// none), so "the file beside the mesh" is not an answer. This is the one rule every reader of a
// bake's files goes by: the renderer, the dialog's preview, and whatever draws them next.
//
// With the bake's manifest, the files are the ones it records: its format, and for each mesh
// its texture or none. Without one, the coefficient file is the .npy file when there is one and
// no .shc file written after it, else the .shc file; the texture is the one of the same kind
// (.texels.npy beside .npy records, .texels.exr beside .shc records), when there is one. Without
// a manifest, a texture that an earlier bake of the same kind left cannot be told from one the
// last bake wrote.
#include <string>
#include <vector>

#include "scene/coefficients.h"
#include "scene/scene.h"

namespace vellordin {

// Where a bake writes a mesh's coefficient file: its coefficientPath, with "npy" in place of
// "shc" for the .npy format; empty when the mesh has no coefficient path (its file was not read).
std::string TransferFilePath(const Mesh& mesh, bool npy);

// Where a bake writes a mesh's texel texture: its coefficientPath with "texels.exr" (or
// "texels.npy" with the .npy format) in place of "shc"; empty without a coefficient path.
std::string TexelFilePath(const Mesh& mesh, bool npy);

// What a bake manifest records of the files it wrote (output/manifest_reader.h reads it): the
// layout of every coefficient file, and per mesh written, whether it got a texture.
struct RecordedMeshFiles {
  std::string name;     // the mesh's name in the scene
  std::string mesh;     // its source path, as the bake read it
  bool texels = false;  // a texture was written for it
};
struct RecordedFiles {
  int bands = kBandCount;
  bool float32 = false;
  bool npy = false;
  int channels = 1;  // 3: a coloured bake's records
  std::vector<RecordedMeshFiles> meshes;
};

struct TransferFiles {
  std::string coefficients;  // empty: the mesh has no coefficient path
  bool npy = false;          // coefficients is a .npy file
  std::string texels;        // the current texture; empty: none, draw the records
};

// The current transfer files of one of scene's meshes, by the rule above; `recorded` is the
// bake's manifest, or null without one. A mesh the manifest does not list (matched by name and
// by mesh file, however spelt) has no texture.
TransferFiles CurrentTransferFiles(const Scene& scene, const Mesh& mesh,
                                   const RecordedFiles* recorded);

}  // namespace vellordin
