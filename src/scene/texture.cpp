/*
 * Decodes image files into 8-bit RGB texels and samples them as linear colour. Decoding reads the
 * size from the header, checks it against the memory budget, and only then decodes the pixels and
 * moves them into a Texture. Sampling turns each coordinate into two neighbouring texels and a
 * weight, then blends the four decoded texels. The 256-entry decode table is built on first use
 * and shared by all textures, so sampling needs no pow per texel.
 */
#include "scene/texture.h"

#include <stb/stb_image.h>

#include <cassert>
#include <cmath>
#include <limits>
#include <memory>

#include "scene/memory_budget.h"

namespace vellordin {
namespace {

std::array<double, 256> MakeSrgbDecodeTable() {
  std::array<double, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    const double v = static_cast<double>(c) / 255.0;
    table[c] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  }
  return table;
}

// The coordinate folded into one period of the wrap first, so that a coordinate far outside
// [0, 1] keeps its fraction's precision and the texel index never overflows: then x lies in
// [-0.5, 2 * size) and its two texels are one step apart.
struct Taps {
  std::uint32_t first;
  std::uint32_t second;
  double weight;  // of the second
};

// C++ gives a negative remainder for a negative index, so a period is added and the remainder
// taken again. With size 4, index -1 becomes 3 under repeat; under mirroring, whose period is 8,
// it becomes 7 and then 8 - 1 - 7 = 0, so the edge texel appears twice in a row.
std::uint32_t WrapIndex(std::int64_t i, std::int64_t size, TextureWrap wrap) {
  switch (wrap) {
    case TextureWrap::kRepeat:
      return static_cast<std::uint32_t>(((i % size) + size) % size);
    case TextureWrap::kClampToEdge:
      return static_cast<std::uint32_t>(i < 0 ? 0 : (i >= size ? size - 1 : i));
    case TextureWrap::kMirroredRepeat: {
      const std::int64_t m = ((i % (2 * size)) + 2 * size) % (2 * size);
      return static_cast<std::uint32_t>(m < size ? m : 2 * size - 1 - m);
    }
  }
  return 0;
}

Taps TapsOf(double s, std::uint32_t size, TextureWrap wrap) {
  // A NaN would pass through each of the folds below, and converting it to an integer is undefined
  // behaviour.
  if (!std::isfinite(s)) s = 0.0;
  switch (wrap) {
    case TextureWrap::kRepeat:
      s -= std::floor(s);
      break;
    case TextureWrap::kClampToEdge:
      s = s < 0.0 ? 0.0 : (s > 1.0 ? 1.0 : s);
      break;
    case TextureWrap::kMirroredRepeat:
      s -= 2.0 * std::floor(s * 0.5);
      break;
  }
  // Texel centres lie at half steps, hence the - 0.5. With size 4, s = 0.5 gives x = 1.5, texels 1
  // and 2 at equal weight; s = 0 gives x = -0.5, texels -1 and 0, which repeat turns into 3 and 0.
  const double x = s * size - 0.5;
  const double floorX = std::floor(x);
  const auto i = static_cast<std::int64_t>(floorX);
  const auto n = static_cast<std::int64_t>(size);
  return Taps{WrapIndex(i, n, wrap), WrapIndex(i + 1, n, wrap), x - floorX};
}

}  // namespace

const std::array<double, 256>& SrgbDecodeTable() {
  // A local static is initialised once, even when several threads arrive here together.
  static const std::array<double, 256> table = MakeSrgbDecodeTable();
  return table;
}

Texture::Texture(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgb)
    : width_(width), height_(height), rgb_(std::move(rgb)) {
  assert(width > 0 && height > 0 && rgb_.size() == std::size_t{3} * width * height);
  // Ends at the first texel whose channels differ.
  for (std::size_t i = 0; i < rgb_.size() && grey_; i += 3) {
    grey_ = rgb_[i] == rgb_[i + 1] && rgb_[i] == rgb_[i + 2];
  }
}

Rgb Texture::Texel(std::uint32_t x, std::uint32_t y) const {
  const std::array<double, 256>& decode = SrgbDecodeTable();
  const std::uint8_t* texel = &rgb_[3 * (std::size_t{y} * width_ + x)];
  return Rgb{decode[texel[0]], decode[texel[1]], decode[texel[2]]};
}

Rgb Texture::Bilinear(double s, double t, TextureWrap wrapS, TextureWrap wrapT) const {
  const Taps x = TapsOf(s, width_, wrapS);
  const Taps y = TapsOf(t, height_, wrapT);
  const std::array<double, 256>& decode = SrgbDecodeTable();
  const std::uint8_t* rows[2] = {&rgb_[3 * std::size_t{y.first} * width_],
                                 &rgb_[3 * std::size_t{y.second} * width_]};
  const std::size_t columns[2] = {3 * std::size_t{x.first}, 3 * std::size_t{x.second}};
  // Ordered to match the loop, where k / 2 picks the row and k % 2 the column; the four weights
  // sum to 1, so a uniform area keeps its colour.
  const double weights[4] = {(1.0 - x.weight) * (1.0 - y.weight), x.weight * (1.0 - y.weight),
                             (1.0 - x.weight) * y.weight, x.weight * y.weight};
  Rgb sum{0.0, 0.0, 0.0};
  for (std::size_t k = 0; k < 4; ++k) {
    const std::uint8_t* texel = rows[k / 2] + columns[k % 2];
    sum[0] += weights[k] * decode[texel[0]];
    sum[1] += weights[k] * decode[texel[1]];
    sum[2] += weights[k] * decode[texel[2]];
  }
  return sum;
}

std::uint64_t TextureBytesToDecode(std::uint64_t width, std::uint64_t height) {
  // The decoder's buffer (up to 4 channels of 16 bits while it converts) and the kept texels.
  return width * height * (8 + 3);
}

std::optional<Texture> DecodeTexture(std::string_view bytes, std::uint64_t allowedBytes,
                                     std::string* problem, bool* overBudget) {
  *overBudget = false;
  // The decoder takes its length as an int, so a larger size would not survive the cast below.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    *problem = "the image file is larger than the decoder reads (2 GiB)";
    return std::nullopt;
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(data, length, &width, &height, &channels) == 0 || width <= 0 ||
      height <= 0) {
    *problem = std::string("it is not an image the decoder reads (PNG or JPEG): ") +
               stbi_failure_reason();
    return std::nullopt;
  }
  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(height);
  const std::uint64_t need = TextureBytesToDecode(w, h);
  if (need > allowedBytes) {
    *overBudget = true;
    *problem = "the image of " + std::to_string(w) + " x " + std::to_string(h) +
               " texels needs " + FormatBytes(need) + " to decode; the memory budget leaves " +
               FormatBytes(allowedBytes);
    return std::nullopt;
  }
  // The final 3 asks for RGB output whatever the file holds. The deleter returns the buffer to the
  // decoder's own free function on each way out, including a failed allocation of the vector
  // below.
  const std::unique_ptr<stbi_uc, void (*)(void*)> texels(
      stbi_load_from_memory(data, length, &width, &height, &channels, 3), &stbi_image_free);
  if (texels == nullptr) {
    *problem = std::string("the image does not decode: ") + stbi_failure_reason();
    return std::nullopt;
  }
  std::vector<std::uint8_t> rgb(texels.get(), texels.get() + 3 * w * h);
  return Texture(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                 std::move(rgb));
}

}  // namespace vellordin
