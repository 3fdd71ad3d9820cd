#pragma once

// Where the dialog's preview gets its records: from a bake that has just finished, or from the
// coefficient files of a scene Browse loaded. Either way the preview shows what the files hold,
// as a user's engine would load them.
#include <memory>

#include "output/coefficient_formats.h"
#include "render/preview_scene.h"
#include "scene/current_transfer.h"
#include "scene/scene.h"

namespace vellordin {

// The preview of a scene whose bake with these output options has just written every file.
// The records hold all 16 coefficients in double precision, so first they are cut to what the
// files hold (the first bands^2, rounded to float for single precision), exactly what
// ReadSceneTransfer would read back. Null when the scene has no records to draw. With
// `texels`, each mesh that has a current texel texture (CurrentTransferFiles, by the bake's
// manifest `recorded` when there is one) is drawn from the texture instead, per pixel, as
// vellordin-render --texels draws it.
std::shared_ptr<const PreviewScene> PreviewOfBake(Scene& scene, const OutputOptions& output,
                                                  bool texels = false,
                                                  const RecordedFiles* recorded = nullptr);

// The preview of a scene from the current coefficient files of its meshes, read into its
// records: with the bake's manifest `recorded`, the files and layout it records; without one,
// .npy files by their headers, .shc files of any layout a bake writes (the layout told by the
// size of the first one). Null when a mesh's file is missing or does not fit its records, or
// when there is nothing to draw; the records may then hold part of what was read. With
// `texels`, the current texel textures too, as PreviewOfBake reads them.
std::shared_ptr<const PreviewScene> PreviewOfFiles(Scene& scene, bool texels = false,
                                                   const RecordedFiles* recorded = nullptr);

}  // namespace vellordin
