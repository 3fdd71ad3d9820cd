#pragma once

// Base colour textures: 8-bit sRGB images as the materials name them, decoded once and then
// sampled, bilinearly in linear light, at every bounce hit. Immutable after construction, so
// any number of threads may sample one at a time.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scene/surface_albedo.h"

namespace vellordin {

// The linear value of each 8-bit sRGB code: c / 255 / 12.92 up to 0.04045, else
// ((c / 255 + 0.055) / 1.055)^2.4 (IEC 61966-2-1).
const std::array<double, 256>& SrgbDecodeTable();

// How a texture coordinate outside [0, 1] finds its texel, as glTF's samplers name them.
enum class TextureWrap : unsigned char { kRepeat, kClampToEdge, kMirroredRepeat };

class Texture {
 public:
  // rgb holds width * height texels of three bytes, row by row from the image's top row.
  Texture(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgb);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // True when every texel has the same code in its three channels.
  bool grey() const { return grey_; }
  std::size_t bytes() const { return rgb_.size(); }

  // The linear colour of texel (x, y), x from the left, y from the top row.
  Rgb Texel(std::uint32_t x, std::uint32_t y) const;

  // The bilinear filter at (s, t): s runs left to right and t top to bottom over [0, 1] (glTF's
  // u and v), texel centres at ((x + 0.5) / width, (y + 0.5) / height). The four texels are
  // decoded to linear light first, then weighted. A coordinate that is not finite counts as 0.
  Rgb Bilinear(double s, double t, TextureWrap wrapS, TextureWrap wrapT) const;

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<std::uint8_t> rgb_;
  bool grey_ = true;
};

// What a texture's decoding takes: its texels as kept (3 bytes each) and the decoder's own copy.
std::uint64_t TextureBytesToDecode(std::uint64_t width, std::uint64_t height);

// Decodes a PNG or JPEG image (any channel count and bit depth the decoder reads; alpha dropped,
// grey spread to three channels, 16-bit rounded to 8). The size comes from the header first: an
// image that would take more than `allowedBytes` to decode is refused with both numbers before
// any texel is allocated. Returns the texture, or nothing with *problem set to why (the
// decoder's reason, or the size against the budget when *overBudget is set).
std::optional<Texture> DecodeTexture(std::string_view bytes, std::uint64_t allowedBytes,
                                     std::string* problem, bool* overBudget);

}  // namespace vellordin
