#pragma once

// A mesh's texel texture of transfer read back for drawing (docs/texels.md): the OpenEXR file
// or .npy array vellordin-bake --texels writes beside the coefficient file. The renderer looks
// it up per pixel at the surface's texture coordinates, so a shadow falling inside a large
// triangle shows as the bake saw it. Which texture of a mesh is current, if any, is
// CurrentTransferFiles's to say (scene/current_transfer.h).
#include <cstdint>
#include <string>
#include <vector>

#include "scene/mesh.h"

namespace vellordin {

struct TexelTransfer {
  std::uint32_t width = 0;  // 0: the mesh has no texture and is drawn from its records
  std::uint32_t height = 0;
  int channels = 1;  // 3: a coloured bake, red, green and blue transfer one after another
  // channels x 16 floats a texel (coefficients past the file's B^2 are 0), rows from the top.
  std::vector<float> values;

  bool empty() const { return width == 0 || height == 0; }
};

// Reads an OpenEXR texture (channels L<l>M<m>, or R./G./B. prefixed ones; the mask is not
// needed: dilated texels hold values too) or a .npy array of float32, shape (H, W, B^2) or
// (H, W, 3, B^2), chosen by the path's ending. Throws InputError naming the file and what is
// wrong with it.
TexelTransfer ReadTexelFile(const std::string& path);

}  // namespace vellordin
