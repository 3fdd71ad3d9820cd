// The coefficient writer: records in the chosen layout, written a batch at a time into the
// atomic file writer's temporary file (scene/atomic_file.h).
#include "scene/coefficient_file.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace vellordin {
namespace {

// That size holds for the default layout, 512 x 16 x 8 = 65536 bytes; three channels triple it,
// and floats or fewer bands shrink it.
constexpr std::size_t kRecordsPerWrite = 512;  // 64 KiB per write call

// The writer copies a double's bits out unchanged, so the host's own format becomes the file's.
static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);

// Stores value's eight bytes least significant first, whatever the host's byte order.
inline void StoreLittleEndian(double value, unsigned char* out) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &bits, sizeof bits);
  } else {
    for (int i = 0; i < 8; ++i) {
      out[i] = static_cast<unsigned char>(bits & 0xFF);
      bits >>= 8;
    }
  }
}

// The same for a float's four bytes.
inline void StoreLittleEndian(float value, unsigned char* out) {
  std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &bits, sizeof bits);
  } else {
    for (int i = 0; i < 4; ++i) {
      out[i] = static_cast<unsigned char>(bits & 0xFF);
      bits >>= 8;
    }
  }
}

// Writes the header, if there is one, then the records in vertex order, and returns the first
// errno met. A nonzero result makes WriteFileAtomically give up the save and leave the target
// alone.
int WriteRecords(int fd, const Mesh& mesh, const RecordLayout& layout) {
  if (!layout.header.empty()) {
    if (const int error = WriteAll(fd, layout.header.data(), layout.header.size())) return error;
  }
  const auto coefficients = static_cast<std::size_t>(layout.coefficients);
  const std::size_t channels = ChannelCount(mesh);
  const bool coloured = channels > 1;
  const std::size_t recordBytes =
      channels * coefficients * (layout.float32 ? sizeof(float) : sizeof(double));
  // Sized for a full batch and reused. 1300 vertices go out as 512, 512 and 276, and the last
  // write takes only the bytes filled.
  std::vector<unsigned char> buffer(kRecordsPerWrite * recordBytes);
  std::size_t vertex = 0;
  while (vertex < mesh.vertices.size()) {
    const std::size_t batch = std::min(kRecordsPerWrite, mesh.vertices.size() - vertex);
    unsigned char* out = buffer.data();
    for (std::size_t i = 0; i < batch; ++i) {
      for (std::size_t c = 0; c < channels; ++c) {
        // Channels are stored vertex by vertex, so channel 1 of vertex 2 in a coloured mesh is
        // entry 3 x 2 + 1 = 7. StoreRecords in render/transfer_files.cpp relies on the same order.
        const TransferCoefficients& values =
            coloured ? mesh.channels[channels * (vertex + i) + c] : mesh.vertices[vertex + i].coefficients;
        for (std::size_t k = 0; k < coefficients; ++k) {
          if (layout.float32) {
            // The cast rounds to single precision and also selects the four-byte overload.
            StoreLittleEndian(static_cast<float>(values[k]), out);
            out += sizeof(float);
          } else {
            StoreLittleEndian(values[k], out);
            out += sizeof(double);
          }
        }
      }
    }
    if (const int error = WriteAll(fd, buffer.data(), batch * recordBytes)) return error;
    vertex += batch;
  }
  return 0;
}

}  // namespace

std::size_t ChannelCount(const Mesh& mesh) {
  // A mesh without vertices counts as one channel, which avoids dividing by zero.
  return mesh.channels.empty() || mesh.vertices.empty() ? 1
                                                        : mesh.channels.size() / mesh.vertices.size();
}

std::string CoefficientPathFor(std::string_view meshPath) {
  assert(meshPath.size() >= 3);
  // Repeats the assertion's test for builds with NDEBUG, where substr would otherwise get a length
  // that has wrapped round.
  if (meshPath.size() < 3) return {};
  std::string path(meshPath.substr(0, meshPath.size() - 3));
  path += "shc";
  return path;
}

// The length is tested first because CoefficientPathFor, called further down, asserts it.
std::optional<std::string> MeshPathProblem(std::string_view meshPath) {
  if (meshPath.size() < 3) {
    return "is shorter than three characters, so it has no coefficient file path";
  }
  // System calls take the path as a C string, which would end at the NUL and name another file.
  if (meshPath.find('\0') != std::string_view::npos) return "contains a NUL character";
  if (CoefficientPathFor(meshPath) == meshPath) {
    return "ends in \"shc\": its coefficient file would overwrite the mesh file";
  }
  return std::nullopt;
}

std::optional<WriteFailure> WriteCoefficients(const Mesh& mesh) {
  return WriteCoefficients(mesh, mesh.coefficientPath, RecordLayout{});
}

std::optional<WriteFailure> WriteCoefficients(const Mesh& mesh, const std::string& path,
                                              const RecordLayout& layout) {
  assert(layout.coefficients >= 1 && layout.coefficients <= kCoefficientCount);
  if (path.empty()) {
    return WriteFailure{path, "the mesh has no coefficient file (its OBJ file was not read)"};
  }
  // Capturing by reference is sound because the filler runs before WriteFileAtomically returns.
  return WriteFileAtomically(path, [&](int fd) { return WriteRecords(fd, mesh, layout); });
}

}  // namespace vellordin
