// The coefficient writer. A file is never written in place: the records go to a temporary file
// beside the target, which is flushed to disk and then renamed over the target, so readers see
// either the old file or the complete new one. The temporary file's name is derived from the
// target, so a leftover from a killed process is replaced by the next save of the same mesh.
#include "scene/coefficient_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "scene/text_file.h"

namespace vellordin {
namespace {

constexpr std::size_t kRecordBytes = sizeof(double) * kCoefficientCount;
constexpr std::size_t kRecordsPerWrite = 512;  // 64 KiB per write call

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

// Returns 0 or the errno of the failed write.
int WriteFully(int fd, const unsigned char* data, std::size_t size) {
  while (size != 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

int WriteRecords(int fd, const Mesh& mesh) {
  std::vector<unsigned char> buffer(kRecordsPerWrite * kRecordBytes);
  std::size_t vertex = 0;
  while (vertex < mesh.vertices.size()) {
    const std::size_t batch = std::min(kRecordsPerWrite, mesh.vertices.size() - vertex);
    unsigned char* out = buffer.data();
    for (std::size_t i = 0; i < batch; ++i) {
      for (double coefficient : mesh.vertices[vertex + i].coefficients) {
        StoreLittleEndian(coefficient, out);
        out += sizeof(double);
      }
    }
    if (const int error = WriteFully(fd, buffer.data(), batch * kRecordBytes)) return error;
    vertex += batch;
  }
  return 0;
}

// Writes the whole file at temporaryPath; returns 0 or an errno. The file is closed on return.
int WriteTemporaryFile(const std::string& temporaryPath, const Mesh& mesh) {
  // A leftover of an interrupted save is removed first; O_EXCL then refuses to follow a link
  // that someone placed under the temporary name.
  if (::unlink(temporaryPath.c_str()) != 0 && errno != ENOENT) return errno;
  const int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int error = WriteRecords(fd, mesh);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

std::string CoefficientPathFor(std::string_view meshPath) {
  assert(meshPath.size() >= 3);
  if (meshPath.size() < 3) return {};
  std::string path(meshPath.substr(0, meshPath.size() - 3));
  path += "shc";
  return path;
}

std::optional<std::string> MeshPathProblem(std::string_view meshPath) {
  if (meshPath.size() < 3) {
    return "is shorter than three characters, so it has no coefficient file path";
  }
  if (meshPath.find('\0') != std::string_view::npos) return "contains a NUL character";
  if (CoefficientPathFor(meshPath) == meshPath) {
    return "ends in \"shc\": its coefficient file would overwrite the mesh file";
  }
  return std::nullopt;
}

std::optional<WriteFailure> WriteCoefficients(const Mesh& mesh) {
  const std::string& path = mesh.coefficientPath;
  if (path.empty()) {
    return WriteFailure{path, "the mesh has no coefficient file (its OBJ file was not read)"};
  }
  const std::string temporaryPath = path + ".partial";
  int error = WriteTemporaryFile(temporaryPath, mesh);
  if (error == 0 && std::rename(temporaryPath.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporaryPath.c_str());
    return WriteFailure{path, SystemErrorText(error)};
  }
  return std::nullopt;
}

}  // namespace vellordin
