#pragma once

// A merge (`vellordin-bake --merge SHARD...`) takes the bake's options from the header of its
// first shard file: the user gives only the shard files and the outputs. An option given anyway
// must agree with the header; the error names the option, the value given and the header's.
// The other shard files are then held to the same settings by the merge itself.
#include <optional>
#include <string>

#include "app/compute_task.h"
#include "cli/bake_options.h"
#include "output/shard_file.h"
#include "scene/scene.h"

namespace vellordin {

// Sets the mode, seed, samples, bands, bounces and face rule of options from the header of
// file, or says which option given disagrees with it. The albedo waits for the scene
// (TakeShardAlbedo).
std::optional<std::string> TakeShardSettings(const ShardSettings& header, const std::string& file,
                                             BakeOptions& options);

// Sets the albedo of compute (every mesh, and by name where a mesh differs) from the header's
// albedo by mesh, or, when the command line gave one, says where it disagrees with the header.
std::optional<std::string> TakeShardAlbedo(const ShardSettings& header, const std::string& file,
                                           const BakeOptions& options, const Scene& scene,
                                           ComputeOptions& compute);

}  // namespace vellordin
