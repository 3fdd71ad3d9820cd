/*
 * Turns laid-out texels into ordinary vertex records that the projection can bake, then turns the
 * finished records back into textures. AddTexelMeshes appends a point mesh for each non-empty
 * layout behind the scene's own meshes, and TakeTexelTextures finds them again purely by position,
 * counting back from the end. Between the two calls the scene must therefore keep its mesh order
 * and gain nothing at the end, and both calls need the same layouts.
 */
#include "engine/texel_bake.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/bake_memory.h"
#include "engine/bounce.h"
#include "scene/memory_budget.h"

namespace vellordin {

std::size_t AddTexelMeshes(Scene& scene, const std::vector<TexelLayout>& layouts,
                           ProjectionOptions& options, std::uint32_t rings) {
  const std::size_t meshCount = scene.meshes.size();
  // The points become records only if the bake, records and textures, fits its budget: a
  // layout that covers more texels than the caller checked for is refused before it grows.
  std::uint64_t bytes = 0;
  std::uint64_t texels = 0;
  std::uint64_t pointCount = 0;
  for (const auto& mesh : scene.meshes) bytes += mesh->vertices.size() * sizeof(Vertex);
  for (std::size_t m = 0; m < meshCount && m < layouts.size(); ++m) {
    // Widened before multiplying: 65536 x 65536 texels would wrap to 0 in 32 bits.
    texels += std::uint64_t{layouts[m].width} * layouts[m].height;
    pointCount += layouts[m].points.size();
  }
  const auto coefficients = static_cast<std::uint64_t>(options.bands) * options.bands;
  bytes += TexelTextureBytes(texels, static_cast<std::uint64_t>(BounceChannels(options)), coefficients) +
           TexelRecordBytes(pointCount);
  const std::uint64_t budget = EffectiveMemoryBudget(options.memoryBudget);
  // Thrown before the scene or the options change, so a caller that catches it still has both as
  // they were.
  if (bytes > budget) throw MemoryBudgetError(TexelsExceedBudget(bytes, texels, budget));
  // One slot per existing mesh, so that each entry pushed below lands at the index of its point
  // mesh in scene.meshes.
  options.surfacePoints.resize(meshCount);
  // Missing albedo counts as 0.5: make the list whole before the points' copies follow it.
  if (!options.albedo.empty()) options.albedo.resize(meshCount);
  std::size_t added = 0;
  for (std::size_t m = 0; m < meshCount && m < layouts.size(); ++m) {
    const TexelLayout& layout = layouts[m];
    if (layout.points.empty()) continue;
    auto points = std::make_unique<Mesh>();
    const Mesh& surface = *scene.meshes[m];
    points->nameIndex = surface.nameIndex;
    points->sourcePath = surface.sourcePath;
    points->albedo = surface.albedo;
    // Rounds up to a multiple of three: 4 points give (4 + 2) / 3 * 3 = 6 records, while 3 points
    // stay 3.
    const std::size_t count = (layout.points.size() + 2) / 3 * 3;
    points->vertices.resize(count);
    SurfacePoints described;
    described.surface = static_cast<std::uint32_t>(m);
    described.frames.resize(count);
    described.width = layout.width;
    described.height = layout.height;
    described.uvSet = layout.uvSet;
    described.dilationRings = rings;
    described.texels.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      // With 4 points, records 4 and 5 both read point 3. The skip of empty layouts above keeps
      // size() - 1 from wrapping.
      const TexelPoint& point = layout.points[std::min(i, layout.points.size() - 1)];
      points->vertices[i].position = point.position;
      points->vertices[i].normal = point.normal;
      described.frames[i] = {point.size, point.inward};
      described.texels[i] = point.texel;
    }
    scene.meshes.push_back(std::move(points));
    options.surfacePoints.push_back(std::move(described));
    if (!options.albedo.empty()) options.albedo.push_back(options.albedo[m]);
    ++added;
  }
  return added;
}

std::vector<TexelTexture> TakeTexelTextures(Scene& scene, const std::vector<TexelLayout>& layouts,
                                            int coefficients, std::uint32_t rings) {
  std::vector<TexelTexture> textures(layouts.size());
  // Steps back once per non-empty layout: with 5 meshes and 2 such layouts, the first point mesh
  // is at index 3.
  std::size_t next = scene.meshes.size();
  for (const TexelLayout& layout : layouts) {
    if (!layout.points.empty()) --next;
  }
  const std::size_t first = next;
  for (std::size_t m = 0; m < layouts.size(); ++m) {
    const TexelLayout& layout = layouts[m];
    if (layout.points.empty()) continue;
    const Mesh& points = *scene.meshes[next++];
    TexelTexture& texture = textures[m];
    texture.width = layout.width;
    texture.height = layout.height;
    texture.coefficients = coefficients;
    texture.channels = points.channels.empty() ? 1 : 3;
    texture.mask = layout.mask;
    const std::size_t perTexel = static_cast<std::size_t>(texture.channels) * coefficients;
    texture.values.assign(std::size_t{layout.width} * layout.height * perTexel, 0.0f);
    // Runs over the layout's points rather than the mesh's records, which leaves the padding
    // records out.
    for (std::size_t i = 0; i < layout.points.size(); ++i) {
      // With 3 channels of 9 coefficients perTexel is 27, so texel 10 starts at 270 and its third
      // channel at 288.
      float* out = texture.values.data() + layout.points[i].texel * perTexel;
      for (int c = 0; c < texture.channels; ++c) {
        const TransferCoefficients& from = points.channels.empty()
                                               ? points.vertices[i].coefficients
                                               : points.channels[3 * i + c];
        for (int k = 0; k < coefficients; ++k)
          out[c * coefficients + k] = static_cast<float>(from[k]);
      }
    }
    DilateTexels(texture.values, texture.mask, texture.width, texture.height,
                 static_cast<std::uint32_t>(perTexel), rings);
  }
  // Must come after the loop, which still reads the records of the meshes dropped here.
  scene.meshes.resize(first);
  return textures;
}

}  // namespace vellordin
