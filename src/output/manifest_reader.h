#pragma once

// Reading a bake manifest back (its layout: output/bake_manifest.h). The one reader of the
// file: the renderer and the dialog's preview take the files it records, their layout and the
// face rule from it, and the up-to-date check reads the whole document through it.
#include <optional>
#include <string>
#include <string_view>

#include "output/coefficient_formats.h"
#include "scene/current_transfer.h"
#include "scene/mesh.h"
#include "scene/up_axis.h"

namespace vellordin {

// What a program that reads a bake's files needs from its manifest.
struct RecordedBake {
  OutputOptions output;               // "options": "bands", "precision", "format"
  FaceRule faces = FaceRule::kQuads;  // "options"."faces"; quads when absent, as in manifests
                                      // of bakes before the option
  std::optional<UpAxis> up;           // "options"."up"; none when absent
  int channels = 1;                   // "options"."channels": 3 for a coloured bake; 1 when absent
  bool materials = false;             // "options"."materials": the bake read surface colours
  // "options"."texels"."uv": the set of texture coordinates a texel bake's textures lie over;
  // none when absent or null (each mesh's second set where it has one, else its first).
  std::optional<int> texelUvSet;
  // What CurrentTransferFiles needs: the layout above, and from "meshes" each mesh's "name",
  // "mesh" and whether its "texels" is a texture rather than null or absent.
  RecordedFiles files;
};

// Parses manifest text; sourcePath names it in errors. Throws InputError (line 0) naming the
// manifest when the text is not JSON or lacks a field above or holds a value no bake writes,
// e.g. "\"options\".\"bands\" is not a whole number from 1 to 4", or
// "\"meshes\"[2].\"name\" is not a string". A manifest without "meshes" records no mesh.
RecordedBake ParseManifest(std::string_view text, const std::string& sourcePath);

// The same from the file at path, read as every input is (regular files only). A file that
// cannot be read is an InputError: "cannot read the bake manifest: <reason>".
RecordedBake ReadManifest(const std::string& path);

}  // namespace vellordin
