#include "output/coefficient_formats.h"

#include <cassert>

#include "scene/current_transfer.h"

namespace vellordin {

std::string OutputPathFor(const Mesh& mesh, const OutputOptions& options) {
  return TransferFilePath(mesh, options.format == CoefficientFormat::kNpy);
}

std::string NpyHeader(std::uint64_t records, int coefficients, bool float32, int channels) {
  const std::string channelAxis = channels > 1 ? std::to_string(channels) + ", " : "";
  std::string dict = std::string("{'descr': '") + (float32 ? "<f4" : "<f8") +
                     "', 'fortran_order': False, 'shape': (" + std::to_string(records) + ", " +
                     channelAxis + std::to_string(coefficients) + "), }";
  // Magic (6 bytes), version (2) and the header's length (2), then the dictionary, padded with
  // spaces and ended by a newline.
  constexpr std::size_t kPrefix = 10;
  const std::size_t unpadded = kPrefix + dict.size() + 1;
  dict.append((64 - unpadded % 64) % 64, ' ');
  dict += '\n';
  const std::size_t length = dict.size();
  std::string header("\x93NUMPY\x01\x00", 8);
  header += static_cast<char>(length & 0xFF);
  header += static_cast<char>((length >> 8) & 0xFF);
  return header + dict;
}

std::optional<WriteFailure> WriteOutput(const Mesh& mesh, const OutputOptions& options) {
  assert(options.bands >= 1 && options.bands <= kBandCount);
  const std::string path = OutputPathFor(mesh, options);
  // A mesh path ending in "npy" would give its own path; one ending in "shc" the scene reader
  // has already refused.
  if (!path.empty() && path == mesh.sourcePath) {
    return WriteFailure{path, "the coefficient file would overwrite the mesh file"};
  }
  RecordLayout layout;
  layout.coefficients = options.coefficients();
  layout.float32 = options.float32;
  if (options.format == CoefficientFormat::kNpy) {
    layout.header = NpyHeader(mesh.vertices.size(), layout.coefficients, options.float32,
                              static_cast<int>(ChannelCount(mesh)));
  }
  return WriteCoefficients(mesh, path, layout);
}

}  // namespace vellordin
