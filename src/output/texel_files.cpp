/*
 * Encodes one mesh's texel image as OpenEXR or .npy. Both writers build the whole file in memory
 * and only then hand the bytes to WriteFileAtomically, so an encoding error leaves the path
 * untouched. They rely on one layout of the values: texel after texel along the rows, and within a
 * texel all coefficients of one colour channel before those of the next.
 */
#include "output/texel_files.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfStdIO.h>

#include "scene/current_transfer.h"

namespace vellordin {

namespace {

// Spaces pad the dictionary so that the data after its newline starts at a multiple of 64 bytes.
// For the shape "4, 8, 16" the dictionary has 63 characters: 10 + 63 + 1 = 74, so 54 spaces are
// added and the header takes 128 bytes.
std::string NpyShapeHeader(const std::string& shape) {
  std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + shape + "), }";
  constexpr std::size_t kPrefix = 10;  // magic, version, header length
  const std::size_t unpadded = kPrefix + dict.size() + 1;
  dict.append((64 - unpadded % 64) % 64, ' ');
  dict += '\n';
  // The explicit length keeps the literal's final zero byte, at which a C string would end.
  std::string header("\x93NUMPY\x01\x00", 8);
  header += static_cast<char>(dict.size() & 0xFF);
  header += static_cast<char>((dict.size() >> 8) & 0xFF);
  return header + dict;
}

}  // namespace

std::string TexelPathFor(const Mesh& mesh, bool npy) { return TexelFilePath(mesh, npy); }

std::string TexelChannelName(int k, int c, int channels) {
  // Band l starts at index l * l, so l is the largest integer whose square is at most k: k = 5
  // gives l = 2 and m = 5 - 6 = -1.
  int l = 0;
  while ((l + 1) * (l + 1) <= k) ++l;
  const int m = k - l * (l + 1);
  const std::string name = "L" + std::to_string(l) + "M" + std::to_string(m);
  if (channels == 1) return name;
  static const char* const kColours[] = {"R.", "G.", "B."};
  return kColours[c] + name;
}

std::optional<WriteFailure> WriteTexelExr(const std::string& path, const TexelImage& image,
                                          bool half) {
  const std::size_t texels = std::size_t{image.width} * image.height;
  const int perTexel = image.channels * image.coefficients;
  // The library writes a channel from a buffer of its own type: half floats are rounded here,
  // once each, from the floats.
  std::vector<float> mask(texels);
  for (std::size_t i = 0; i < texels; ++i) mask[i] = (*image.mask)[i] != 0 ? 1.0f : 0.0f;
  std::vector<Imath::half> halfValues;
  std::vector<Imath::half> halfMask;
  if (half) {
    halfValues.assign(image.values->begin(), image.values->end());
    halfMask.assign(mask.begin(), mask.end());
  }
  std::string bytes;
  try {
    const Imf::PixelType stored = half ? Imf::HALF : Imf::FLOAT;
    const std::size_t size = half ? sizeof(Imath::half) : sizeof(float);
    Imf::Header header(static_cast<int>(image.width), static_cast<int>(image.height));
    header.compression() = Imf::ZIP_COMPRESSION;
    Imf::FrameBuffer frame;
    char* const base = half ? reinterpret_cast<char*>(halfValues.data())
                            : const_cast<char*>(reinterpret_cast<const char*>(image.values->data()));
    for (int c = 0; c < image.channels; ++c) {
      for (int k = 0; k < image.coefficients; ++k) {
        const std::string name = TexelChannelName(k, c, image.channels);
        header.channels().insert(name, Imf::Channel(stored));
        // Each channel is a strided view of the one interleaved buffer. With floats, 3 channels
        // and 16 coefficients, coefficient 2 of G starts at byte 4 * (16 + 2) = 72 and recurs
        // every 192 bytes along a row.
        frame.insert(name, Imf::Slice(stored, base + size * (c * image.coefficients + k),
                                      size * perTexel, size * perTexel * image.width));
      }
    }
    header.channels().insert("mask", Imf::Channel(stored));
    char* const maskBase =
        half ? reinterpret_cast<char*>(halfMask.data()) : reinterpret_cast<char*>(mask.data());
    frame.insert("mask", Imf::Slice(stored, maskBase, size, size * image.width));
    Imf::StdOSStream stream;
    {
      // The inner scope destroys the file before the stream is read, because the destructor is
      // what completes the table of line offsets.
      Imf::OutputFile file(stream, header);
      file.setFrameBuffer(frame);
      file.writePixels(static_cast<int>(image.height));
    }
    bytes = stream.str();
  } catch (const std::exception& error) {
    return WriteFailure{path, std::string("OpenEXR: ") + error.what()};
  }
  return WriteFileAtomically(path, bytes);
}

// A value too large for a half rounds to infinity and makes the result infinite; a NaN is passed
// over, since it never compares greater. No values give 0.
double HalfRoundingError(const std::vector<float>& values) {
  double worst = 0.0;
  for (const float v : values)
    worst = std::max(worst, std::abs(static_cast<double>(static_cast<float>(Imath::half(v))) - v));
  return worst;
}

std::optional<WriteFailure> WriteTexelNpy(const std::string& path, const TexelImage& image) {
  static_assert(std::endian::native == std::endian::little, "the .npy data is little-endian");
  std::string shape = std::to_string(image.height) + ", " + std::to_string(image.width) + ", ";
  if (image.channels > 1) shape += std::to_string(image.channels) + ", ";
  shape += std::to_string(image.coefficients);
  std::string bytes = NpyShapeHeader(shape);
  const std::size_t header = bytes.size();
  // The shape comes from the image's fields but the size from values, so values must hold exactly
  // height x width x channels x coefficients floats.
  bytes.resize(header + image.values->size() * sizeof(float));
  std::memcpy(bytes.data() + header, image.values->data(), image.values->size() * sizeof(float));
  return WriteFileAtomically(path, bytes);
}

}  // namespace vellordin
