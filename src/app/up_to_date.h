#pragma once

#include <cstdint>

#include "app/compute_task.h"
#include "scene/scene.h"

namespace vellordin {

// Whether the manifest of options already records the bake these settings would make, with
// every file as it recorded it: the bake would write the same bytes again. A run that would
// fail before it computes (a clash, a bad sample count, an unknown albedo name) is never up
// to date: it fails and says why, as a first run would.
bool UpToDate(const Scene& scene, const ComputeOptions& options, bool fast, bool selfShadow,
              std::uint32_t seed);

}  // namespace vellordin
