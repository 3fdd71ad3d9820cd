/*
 * Decodes text byte by byte to tell whether it is strict UTF-8, and words the failure for a scene
 * past the size limit, which the export's checks return as it is.
 */
#include "output/glb_limits.h"

#include <cstddef>

namespace vellordin {

bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t point = 0;
    char32_t smallest = 0;  // anything below it is an overlong form
    // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin overlong forms, so
    // none of them may lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      point = lead & 0x1Fu;
      smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      point = lead & 0x0Fu;
      smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      point = lead & 0x07u;
      smallest = 0x10000;
    } else {
      return false;
    }
    // Since i < size here, the subtraction cannot wrap; a sequence cut off by the end of the text
    // is refused before its missing bytes are read.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      point = (point << 6) | (next & 0x3Fu);
    }
    // UTF-16 surrogates and code points past U+10FFFF are not UTF-8 either.
    if (point < smallest || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string TooLarge() {
  return "the scene's vertices and indices do not fit in one binary glTF file (4 GiB)";
}

}  // namespace vellordin
