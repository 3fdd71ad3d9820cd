#pragma once

// An 8-bit sRGB picture and its PNG file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scene/atomic_file.h"

namespace vellordin {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width x height pixels, rows from the top, R G B each
};

// The picture as PNG file bytes (stb's encoder).
std::string EncodePng(const Image& image);

// Writes the picture as a PNG file, replaced atomically like the coefficient files. Returns
// the failure, or nothing on success.
std::optional<WriteFailure> WritePng(const std::string& path, const Image& image);

}  // namespace vellordin
