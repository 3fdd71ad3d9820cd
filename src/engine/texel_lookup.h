#pragma once

// The previous pass of a mesh baked per texel, as the texture a renderer would sample: a bounce
// ray that hits such a mesh reads the light it reflects by bilinear lookup at the hit's texture
// coordinates, rather than from the hit triangle's vertex records (docs/texels.md).
#include <cstdint>
#include <vector>

#include "engine/projection_options.h"
#include "scene/coefficients.h"
#include "scene/scene.h"

namespace vellordin {

// One mesh's pass as a texture: `channels` runs of kCoefficientCount doubles a texel, row-major
// from the top row, filled past the baked texels by dilation as the written texture is
// (DilateTexels, SurfacePoints::dilationRings). Empty (width 0) for a mesh baked per vertex.
struct PassTexture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 1;
  int uvSet = 0;  // the mesh's texture coordinates it covers (TexCoordOf)
  std::vector<double> values;
};

// By mesh of the scene: the texture of each mesh that a mesh of surface points
// (options.surfacePoints) covers, from those points' values in `previous` (one or `channels`
// values a record, as PassValues hold them); empty when no mesh is baked per texel.
std::vector<PassTexture> PassTextures(const Scene& scene, const ProjectionOptions& options,
                                      const PassValues& previous);

// Channel c of the texture at texture coordinates (u, v) (v up, as Vertex::texCoord), filtered
// bilinearly between the four nearest texel centres, wrapping at the borders (glTF's default
// repeating sampler), as BilinearFootprint lays the four out:
// out[k] = (1 - b) ((1 - a) T00 + a T10) + b ((1 - a) T01 + a T11). Zero where (u, v) gives no
// finite texel position.
void SampleTexture(const PassTexture& texture, double u, double v, int channel,
                   TransferCoefficients& out);

}  // namespace vellordin
