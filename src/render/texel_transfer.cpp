/*
 * Loads a texture of transfer coefficients from disk, either a NumPy array or an OpenEXR image,
 * chosen by the file name's ending. Both readers return the same layout: rows of texels, each
 * texel one or three channels, each channel a full run of kCoefficientCount floats. Coefficients
 * the file lacks stay zero, so code that relights the texels can use one fixed stride whatever the
 * file held. Size and layout are checked before the values are allocated, and files that fail
 * these checks are reported as InputError with the path.
 */
#include "render/texel_transfer.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

#include "scene/coefficients.h"
#include "scene/input_error.h"

namespace vellordin {
namespace {

// The largest side --texels accepts.
constexpr std::int64_t kMaxTexelSide = 16384;

// The length test comes first because the subtraction is unsigned and would wrap for a text
// shorter than the ending.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The coefficient index (ShIndex order, l^2 + l + m) a channel named L<l>M<m> holds, or -1.
int CoefficientOfName(const std::string& name) {
  int l = 0;
  int m = 0;
  char tail = 0;
  // The extra %c catches trailing text: "L1M0x" converts three items and is refused, while "L2M-1"
  // converts two and gives 4 + 2 - 1 = 5.
  if (std::sscanf(name.c_str(), "L%dM%d%c", &l, &m, &tail) != 2) return -1;
  if (l < 0 || m < -l || m > l) return -1;
  const int k = l * l + l + m;
  return k < kCoefficientCount ? k : -1;
}

// Channels are matched by name, not by their order in the file, and the library writes each one
// straight into its interleaved place in values.
TexelTransfer ReadExr(const std::string& path) {
  TexelTransfer texture;
  try {
    Imf::InputFile file(path.c_str());
    const Imath::Box2i window = file.header().dataWindow();
    // In 64 bits: a header may claim any window, and is checked before anything is allocated
    // by it. The baker writes at most kMaxTexelSide texels a side.
    const std::int64_t wide = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t high = std::int64_t{window.max.y} - window.min.y + 1;
    if (wide <= 0 || high <= 0) throw InputError(path, 0, "holds no texels");
    if (wide > kMaxTexelSide || high > kMaxTexelSide) {
      throw InputError(path, 0,
                       "is " + std::to_string(wide) + " x " + std::to_string(high) +
                           " texels, more than the " + std::to_string(kMaxTexelSide) +
                           " a side of a texel texture");
    }
    const int width = static_cast<int>(wide);
    const int height = static_cast<int>(high);
    texture.width = static_cast<std::uint32_t>(width);
    texture.height = static_cast<std::uint32_t>(height);
    const Imf::ChannelList& list = file.header().channels();
    // R.L0M0 alone decides between coloured and grey; in a coloured file, channels without an R.,
    // G. or B. prefix are then skipped.
    texture.channels = list.findChannel("R.L0M0") != nullptr ? 3 : 1;
    if (texture.channels == 1 && list.findChannel("L0M0") == nullptr) {
      throw InputError(path, 0, "has no channel L0M0 or R.L0M0: not a texel texture of transfer");
    }
    const std::size_t perTexel = static_cast<std::size_t>(texture.channels) * kCoefficientCount;
    texture.values.assign(perTexel * width * height, 0.0f);
    Imf::FrameBuffer frame;
    static const char* const kPrefixes[] = {"R.", "G.", "B."};
    const std::size_t size = sizeof(float);
    // The slices' origin is the data window's corner, as the library addresses pixels.
    char* const origin = reinterpret_cast<char*>(texture.values.data()) -
                         size * perTexel * (window.min.x + std::ptrdiff_t{window.min.y} * width);
    for (auto it = list.begin(); it != list.end(); ++it) {
      std::string name = it.name();
      int c = 0;
      if (texture.channels == 3) {
        for (c = 0; c < 3 && name.rfind(kPrefixes[c], 0) != 0; ++c) {
        }
        if (c == 3) continue;
        name = name.substr(2);
      }
      const int k = CoefficientOfName(name);
      if (k < 0) continue;  // the mask, or a band past the fourth
      // Strides are in bytes: perTexel floats to the next texel, width times that to the next row.
      // G.L1M0 has c = 1 and k = 2, so it fills float kCoefficientCount + 2 of each texel.
      frame.insert(it.name(), Imf::Slice(Imf::FLOAT, origin + size * (c * kCoefficientCount + k),
                                         size * perTexel, size * perTexel * width));
    }
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
  } catch (const InputError&) {
    // Passed on unchanged, so the messages above don't gain the OpenEXR wording of the handler
    // below.
    throw;
  } catch (const std::exception& error) {
    throw InputError(path, 0, std::string("cannot be read as OpenEXR: ") + error.what());
  }
  return texture;
}

// A .npy array of little-endian float32, shape (H, W, B^2) or (H, W, 3, B^2), as the baker
// writes it.
TexelTransfer ReadNpy(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(path, 0, "cannot be opened");
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) {
    throw InputError(path, 0, "is not a NumPy .npy file");
  }
  // The header length is two bytes, low byte first. The casts to unsigned char keep a byte above
  // 127 from being sign-extended.
  const std::size_t length = static_cast<unsigned char>(bytes[8]) |
                             (static_cast<std::size_t>(static_cast<unsigned char>(bytes[9])) << 8);
  if (bytes[6] != 1 || bytes.size() < 10 + length) {
    throw InputError(path, 0, "is not a version 1 .npy file the baker writes");
  }
  const std::string header = bytes.substr(10, length);
  // A plain text match, so the quotes and spacing must be exactly these.
  if (header.find("'<f4'") == std::string::npos || header.find("'fortran_order': False") ==
                                                        std::string::npos) {
    throw InputError(path, 0, "the .npy array is not float32 in row order");
  }
  const std::size_t open = header.find("'shape': (");
  if (open == std::string::npos) throw InputError(path, 0, "the .npy header has no shape");
  std::vector<long long> shape;
  std::istringstream numbers(header.substr(open + 10));
  // "256, 512, 16)" yields three numbers: the bracket after 16 is read as the separator and ends
  // the loop. A trailing comma ends it too, when no number follows.
  for (long long value; numbers >> value;) {
    shape.push_back(value);
    char comma = 0;
    if (!(numbers >> comma) || comma != ',') break;
  }
  if (shape.size() != 3 && shape.size() != 4) {
    throw InputError(path, 0, "the .npy shape is not (H, W, B^2) or (H, W, 3, B^2)");
  }
  TexelTransfer texture;
  texture.channels = shape.size() == 4 ? 3 : 1;
  const long long coefficients = shape.back();
  if ((shape.size() == 4 && shape[2] != 3) || shape[0] <= 0 || shape[1] <= 0 ||
      !(coefficients == 1 || coefficients == 4 || coefficients == 9 || coefficients == 16)) {
    throw InputError(path, 0, "the .npy shape is not (H, W, B^2) or (H, W, 3, B^2)");
  }
  texture.height = static_cast<std::uint32_t>(shape[0]);
  texture.width = static_cast<std::uint32_t>(shape[1]);
  // One row here is one channel of one texel, not a line of the picture.
  const std::size_t rows = std::size_t{texture.width} * texture.height * texture.channels;
  const std::size_t data = 10 + length;
  // The length check above keeps this subtraction from wrapping. A 2 x 3 texture with three
  // channels and 9 coefficients has 18 rows and needs exactly 648 bytes.
  if (bytes.size() - data != rows * coefficients * sizeof(float)) {
    throw InputError(path, 0, "holds " + std::to_string(bytes.size() - data) +
                                  " bytes of values; its shape needs " +
                                  std::to_string(rows * coefficients * sizeof(float)));
  }
  texture.values.assign(rows * kCoefficientCount, 0.0f);
  // Widens each row to the full stride: with 9 coefficients, row 2 starts at float 18 of the file
  // but at 2 * kCoefficientCount in values, and the rest of its run stays zero.
  for (std::size_t r = 0; r < rows; ++r) {
    std::memcpy(&texture.values[r * kCoefficientCount],
                bytes.data() + data + r * coefficients * sizeof(float), coefficients * sizeof(float));
  }
  return texture;
}

}  // namespace

// The ending is compared case-sensitively, and every name without it goes to the OpenEXR reader.
TexelTransfer ReadTexelFile(const std::string& path) {
  return EndsWith(path, ".npy") ? ReadNpy(path) : ReadExr(path);
}

}  // namespace vellordin
