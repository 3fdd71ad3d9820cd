#pragma once

// A mesh's texel texture on disk (docs/texels.md): an OpenEXR file of one channel per
// coefficient (and per colour channel), plus the coverage mask, or a .npy array.
#include <optional>
#include <string>
#include <vector>

#include "scene/atomic_file.h"
#include "scene/mesh.h"

namespace vellordin {

// What TexelTexture (engine/texel_bake.h) holds, as the writers read it: `channels` x
// `coefficients` floats a texel, row-major from the top row.
struct TexelImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 1;
  int coefficients = 0;
  const std::vector<float>* values = nullptr;
  const std::vector<std::uint8_t>* mask = nullptr;
};

// Where a mesh's texture goes: its coefficientPath with "texels.exr" (or "texels.npy") in place
// of its last three characters ("shc"); empty when the mesh has no coefficient path.
std::string TexelPathFor(const Mesh& mesh, bool npy);

// The EXR channel of coefficient k (ShIndex order) of colour channel c of `channels`:
// "L<l>M<m>" for one channel ("L1M-1"), "R.L<l>M<m>", "G...", "B..." for three.
std::string TexelChannelName(int k, int c, int channels);

// Writes the image as an OpenEXR file (scanlines, ZIP compression), 32-bit float channels, or
// half floats with `half`, plus the channel "mask" (1 where baked, 0 where dilated or empty).
// Atomic like the coefficient files.
std::optional<WriteFailure> WriteTexelExr(const std::string& path, const TexelImage& image,
                                          bool half);

// The largest absolute change that rounding the values to half floats makes (the error --half
// adds), for the log.
double HalfRoundingError(const std::vector<float>& values);

// Writes the image as a .npy array of float32, shape (H, W, B^2), or (H, W, 3, B^2) with three
// channels. The mask is not in it.
std::optional<WriteFailure> WriteTexelNpy(const std::string& path, const TexelImage& image);

}  // namespace vellordin
