#pragma once

// Texels baked as records: each laid-out texel (scene/texel_layout.h) becomes one record of a
// mesh of surface points added to the scene for the projection, so that every mode, the
// grouping, the threads and their exactness are the engine's own. The points block nothing and
// are blocked as the records of the mesh they lie on; bounce passes read the previous pass at a
// hit from the hit triangle's vertex records.
#include <cstddef>
#include <vector>

#include "engine/projection_options.h"
#include "scene/scene.h"
#include "scene/texel_layout.h"

namespace vellordin {

// One mesh's texture: `channels` (1, or 3 after a coloured bake: red, green, blue) times
// `coefficients` floats a texel, row-major from the top row, channel before coefficient.
struct TexelTexture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 1;
  int coefficients = 0;
  std::vector<float> values;
  std::vector<std::uint8_t> mask;  // 1 where baked, 0 where filled by dilation or empty
};

// Appends one mesh of surface points for each layout with points (layouts by mesh, one for
// every mesh of the scene) and sets options.surfacePoints for them. Returns the number of
// meshes appended. The point for texel i is record i; a mesh's record count is padded to a
// whole triangle by repeating its last point. `rings` is the dilation the textures get
// (DilateTexels), which the bounce passes' lookups of them get too. Throws MemoryBudgetError
// (bake_memory.h), adding nothing, when the scene's records, the points' records and the
// textures would not fit options.memoryBudget.
std::size_t AddTexelMeshes(Scene& scene, const std::vector<TexelLayout>& layouts,
                           ProjectionOptions& options, std::uint32_t rings = kEveryRing);

// After the projection: takes the appended meshes back out of the scene and turns their
// records into textures, by mesh (empty for a mesh without points), each dilated by at most
// `rings` rings (0: none, kEveryRing: every texel that can be reached; DilateTexels).
std::vector<TexelTexture> TakeTexelTextures(Scene& scene, const std::vector<TexelLayout>& layouts,
                                            int coefficients, std::uint32_t rings = kEveryRing);

}  // namespace vellordin
