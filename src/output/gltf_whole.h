#pragma once

// The glTF export of a scene read from one glTF file: that file's asset written back whole, with
// the transfer on every baked primitive (docs/gltf.md). gltf_export.cpp chooses it and
// serializes the model.
#include <tiny_gltf.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scene/gltf_scene.h"
#include "scene/scene.h"

namespace vellordin {

// The asset to write back: the scene's one glTF file, when every mesh of the scene is one of
// its primitives (a glTF file in place of a scene file, or a scene file of that one line).
// Null otherwise (OBJ meshes, several files, a missing file): then each mesh is a node of its own.
const GltfAsset* WholeAssetOf(const Scene& scene);

// Builds into *out the asset with every baked primitive carrying _SH0, _SH1, ... (VEC4, float32,
// one element per vertex of the primitive: coefficient k of the first record that uses the
// vertex, rounded once, at lane k % 4 of _SH<k/4>; lanes past the last coefficient and vertices
// no record uses are 0) and `extras` merged into its own extras object (a primitive whose
// extras are not an object gets `extras`), with the members of meshExtras[m] (a mesh's own
// "albedo", its "texels") added for scene mesh m when given. With 3 channels (a coloured bake, Mesh::channels) the attributes are _SH_R0, _SH_R1, ...,
// _SH_G0, ..., _SH_B0, ... instead, laid out alike. Everything else is kept: materials, textures, images (URIs as written, embedded ones
// embedded), cameras, skins, animations, the node tree and other primitives. All buffers become
// the one buffer of the binary file, each view moved with its buffer. A glTF mesh used by
// several baked nodes is copied for each node after the first (lowest node index), since each
// node's placement gives its vertices other transfer. Each primitive's transfer is written in
// its node's own axes where the node's world matrix allows, else in the scene's axes with its
// extras' "frame" saying so and its label ("mesh 2, primitive 0 (in node 5)") added to
// *sceneAxes when given (ExportFrameFor, output/export_frame.h). Returns the reason it cannot,
// or nothing.
std::optional<std::string> BuildWholeModel(
    const GltfAsset& asset, const Scene& scene, int bands, int channels,
    const tinygltf::Value& extras, const std::vector<tinygltf::Value::Object>& meshExtras,
    tinygltf::Model* out, std::vector<std::string>* sceneAxes = nullptr);

// Mends what tinygltf 2.7 writes wrong, in a serialized binary file: an object with nothing to
// write (a node with no property set, an empty scene) comes out as null, and an infinite
// perspective camera (no zfar) with "zfar": 0; glTF allows neither. The file is left as it is
// when there is nothing to mend. With the JSON of the asset the file was built from, the nulls
// that asset wrote inside "extensions" and "extras", which the library drops when it reads,
// are put back where they stood. Returns the reason it cannot be mended, or nothing.
std::optional<std::string> MendSerialized(std::string* glb, std::string_view sourceJson = {});

// Why path may not receive the export: it is one of the files a glTF scene was read from.
std::optional<std::string> OverwritesInput(const std::vector<std::string>& inputs,
                                           const std::string& path);

}  // namespace vellordin
