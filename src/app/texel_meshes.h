#pragma once

// Texels join a run's scene as meshes of surface points after the scene's own
// (engine/texel_bake.h), for a whole bake, a shard and a merge alike. The scene is handed back
// with its own meshes only however the run ends: a failure, a cancellation or an exception
// leaves no points behind for the next run over the same scene (the dialog keeps its scene).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/projection_options.h"
#include "scene/scene.h"
#include "scene/texel_layout.h"

namespace vellordin {

class TexelMeshes {
 public:
  // Remembers the scene's own meshes; adds nothing yet.
  explicit TexelMeshes(Scene& scene);
  // Drops every mesh added after the scene's own (none when TakeTexelTextures took them).
  ~TexelMeshes();
  TexelMeshes(const TexelMeshes&) = delete;
  TexelMeshes& operator=(const TexelMeshes&) = delete;

  // Adds the layouts' points (layouts by scene mesh; empty: none) and describes them in
  // `projection`, as AddTexelMeshes does, which throws MemoryBudgetError when they do not fit.
  void Add(const std::vector<TexelLayout>& layouts, ProjectionOptions& projection,
           std::uint32_t rings);

 private:
  Scene& scene_;
  std::size_t ownMeshes_;
};

}  // namespace vellordin
