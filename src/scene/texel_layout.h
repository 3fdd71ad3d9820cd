#pragma once

// Where a mesh's texels lie on its surface: for a W x H texture over the mesh's texture
// coordinates (a chosen set: TexCoordOf), each texel centre is claimed by the triangle
// whose UV footprint covers it, and becomes a point with a position, a normal and a local size,
// which the engine bakes like a vertex record (docs/texels.md).
//
// Texel (x, y) is row y from the top: its centre is at u = (x + 0.5) / W, v = 1 - (y + 0.5) / H,
// as an image is stored (OBJ's v, and glTF's v read as 1 - v, point up).
//
// Everything a texel holds is computed from the UVs (which corners weigh how much) and then
// from the positions by products, sums and square roots only, so scaling a mesh by a power of
// two scales each position and size by it exactly and changes no other bit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scene/mesh.h"
#include "scene/vec3.h"

namespace vellordin {

// One covered texel, as a point on the surface.
struct TexelPoint {
  std::uint32_t texel = 0;     // y * width + x
  std::uint32_t triangle = 0;  // its triangle: records 3t, 3t + 1, 3t + 2
  Vec3 position;               // the corners' positions weighted by the texel centre's UV
  Vec3 normal;                 // the corners' normals weighted likewise, to unit length
  // The local size of the self-intersection rule (self_shadow.h): the smaller of the texel's
  // world-space footprint (the square root of the surface area one texel covers on its
  // triangle) and the mean length of its triangle's edges.
  double size = 0.0;
  // The direction from the texel towards its triangle's centroid, in the triangle's plane, to
  // unit length (zero at the centroid): rays start moved into the texel's own face.
  Vec3 inward;
};

struct TexelLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int uvSet = 0;                   // the set of texture coordinates laid out (TexCoordOf)
  std::vector<TexelPoint> points;  // the covered texels, in texel order
  std::vector<std::uint8_t> mask;  // by texel: 1 when a point bakes it, 0 when not
  std::uint32_t overlaps = 0;        // texels that more than one triangle claimed
  std::uint32_t smallTriangles = 0;  // triangles that cover no texel centre
  bool wrapped = false;              // some UV lay outside [0, 1]
  std::vector<std::string> warnings;  // each naming the mesh (its source path)
};

// Lays out the mesh's texels. Texture coordinates outside [0, 1] wrap (the repeating sampler of
// glTF's default): one warning for the mesh. A texel centre that two triangles cover goes to
// the first in record order; such texels are counted and warned about once, naming the first
// triangle that lost one. A triangle that covers no texel centre (smaller than a texel, or a
// sliver between centres) is baked through its nearest texel, the one its UV centroid falls
// in, when no other triangle covers that texel: its point is then its centroid. Triangles
// without UV area (the second half of a triangle stored as the quad a b c c) cover nothing; a
// mesh none of whose triangles has UV area (no texture coordinates) is warned about.
// `uvSet` picks the texture coordinates (TexCoordOf): 0 the first set, 1 Mesh::texCoord1.
TexelLayout LayOutTexels(const Mesh& mesh, std::uint32_t width, std::uint32_t height,
                         int uvSet = 0);

// Whether LayOutTexels bakes any texel of the mesh, told without laying them out: some triangle
// has an area in texture coordinates (a bake refuses first the coordinates TexelUvProblem
// names). A mesh of which none is baked gets no texture.
bool LaysOutTexels(const Mesh& mesh, std::uint32_t width, std::uint32_t height, int uvSet = 0);

// As many rings of dilation as it takes to fill every texel that can be reached: what bilinear
// filtering at every mip level of the texture needs.
inline constexpr std::uint32_t kEveryRing = 0xFFFFFFFFu;

// Why a mesh's texture coordinates (set `uvSet`) cannot be laid out over width x height texels,
// naming its file and the first such triangle (counted from 1): a coordinate that is not a
// finite number, or a triangle so large in texture coordinates that its footprint holds more
// texel centres than MaxTexelCentres (UVs of 1e9 or 1e30 are broken data, and would take
// forever to cover). Nothing when every triangle can be laid out. LayOutTexels skips such
// triangles; a bake refuses the mesh first.
std::optional<std::string> TexelUvProblem(const Mesh& mesh, std::uint32_t width,
                                          std::uint32_t height, int uvSet = 0);

// The most texel centres one triangle's UV bounding box may hold: sixteen whole textures, or
// 2^26 for small textures (UVs that repeat a small texture many times are cheap to cover).
double MaxTexelCentres(std::uint32_t width, std::uint32_t height);

// Fills uncovered texels of a texture of `channels` floats a texel from the covered ones, ring
// by ring, for at most `rings` rings (0: none): a texel next to (of its eight neighbours,
// wrapping at the borders like the UVs) a texel filled in the ring before takes the mean of
// those neighbours, so a texel k rings from the nearest baked one is filled when k <= rings.
// Texels with no values stay as they are (zero).
void DilateTexels(std::vector<float>& values, const std::vector<std::uint8_t>& mask,
                  std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                  std::uint32_t rings = kEveryRing);
// The same in doubles, for the bounce passes' textures (engine/texel_lookup.h).
void DilateTexels(std::vector<double>& values, const std::vector<std::uint8_t>& mask,
                  std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                  std::uint32_t rings = kEveryRing);

}  // namespace vellordin
