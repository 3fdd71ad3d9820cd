#pragma once

// The glTF file of a bake, built away from the thread that saves the bake's other files, with
// whatever goes wrong while building turned into a file not built rather than a failed run.
#include <future>

#include "output/bake_description.h"
#include "output/gltf_export.h"
#include "scene/scene.h"

namespace vellordin {

// Starts building the glTF file of scene and bake on a thread of its own, or, when no thread
// is to be had, builds it here and now. scene must outlive the build.
std::future<BuiltGltf> StartBuildingGltf(const Scene& scene, const BakeDescription& bake);

// The built glTF file, or, should building have thrown, a file not built and why: the bake
// goes on to its manifest and its last line either way.
BuiltGltf FinishBuildingGltf(std::future<BuiltGltf>& building);

}  // namespace vellordin
