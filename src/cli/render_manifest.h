#pragma once

#include <string>
#include <string_view>

#include "render/transfer_files.h"
#include "scene/mesh.h"

namespace vellordin {

// The layout of the coefficient files a bake wrote, from its manifest (the "options" object:
// "bands", "precision" and "format"; see output/bake_manifest.h). Throws InputError naming
// the manifest when it cannot be read or does not say.
TransferLayout ReadManifestLayout(const std::string& path);

// The same from the manifest's text; sourcePath names it in errors.
TransferLayout ParseManifestLayout(std::string_view text, const std::string& sourcePath);

// How the bake read its OBJ files ("options"."faces"; quads when the manifest does not say, as
// manifests of bakes before the option do not), so that the records line up with the files.
FaceRule ReadManifestFaces(const std::string& path);

}  // namespace vellordin
