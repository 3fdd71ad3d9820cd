/*
 * Encodes a picture to PNG bytes in memory and only then passes the finished bytes to the atomic
 * writer, so a picture that yields no bytes never reaches the file.
 */
#include "render/image.h"

#include <stb/stb_image_write.h>

namespace vellordin {
namespace {

void Append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<std::size_t>(size));
}

}  // namespace

std::string EncodePng(const Image& image) {
  std::string bytes;
  if (image.width <= 0 || image.height <= 0) return bytes;
  stbi_write_png_to_func(Append, &bytes, image.width, image.height, 3, image.rgb.data(),
                         3 * image.width);
  return bytes;
}

std::optional<WriteFailure> WritePng(const std::string& path, const Image& image) {
  const std::string bytes = EncodePng(image);
  // A width or height of 0 or less arrives here as empty bytes.
  if (bytes.empty()) return WriteFailure{path, "the picture could not be encoded as PNG"};
  return WriteFileAtomically(path, bytes);
}

}  // namespace vellordin
