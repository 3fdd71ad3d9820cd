// The coefficient writer. A file is never written in place: the records go to a temporary file
// beside the target, which is flushed to disk and then renamed over the target, so readers see
// either the old file or the complete new one.
//
// Several processes may save the same file at once (two terminals, a build system running jobs
// side by side), so every save gets a temporary file of its own, created exclusively under a
// fresh name. The price is that a process killed outright (SIGKILL, a power cut) leaves its
// temporary file behind: no later save can tell it from another process's save in progress.
// A process that must end at once but still runs code removes its own with
// DiscardPendingWrite.
#include "scene/coefficient_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <vector>

#include "scene/file_descriptor.h"
#include "scene/text_file.h"

namespace vellordin {
namespace {

constexpr std::size_t kRecordsPerWrite = 512;  // 64 KiB per write call

static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);

// "<target>.XXXXXX.partial": the X's become mkostemps' random characters.
constexpr char kTemporarySuffix[] = ".partial";
constexpr char kTemporaryTemplate[] = ".XXXXXX.partial";

// The temporary file of the save in progress, for DiscardPendingWrite, which may run in a
// signal handler or on another thread while the save goes on: the name lives in a fixed buffer
// and an atomic state says who may touch it. The writer holds it kBusy while it changes the
// name or creates, renames or removes the file; kArmed while the file exists and nothing but
// writing is going on, so the file may be removed under it; kClosed once it has been
// discarded, after which no save starts (the process is ending).
enum PendingState : int { kFree, kBusy, kArmed, kClosed };
std::atomic<int> g_pendingState{kFree};
char g_pendingPath[4096];
static_assert(std::atomic<int>::is_always_lock_free, "used from signal handlers");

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

int WriteRecords(int fd, const Mesh& mesh, const RecordLayout& layout) {
  if (!layout.header.empty()) {
    const auto* header = reinterpret_cast<const unsigned char*>(layout.header.data());
    if (const int error = WriteFully(fd, header, layout.header.size())) return error;
  }
  const auto coefficients = static_cast<std::size_t>(layout.coefficients);
  const std::size_t recordBytes = coefficients * (layout.float32 ? sizeof(float) : sizeof(double));
  std::vector<unsigned char> buffer(kRecordsPerWrite * recordBytes);
  std::size_t vertex = 0;
  while (vertex < mesh.vertices.size()) {
    const std::size_t batch = std::min(kRecordsPerWrite, mesh.vertices.size() - vertex);
    unsigned char* out = buffer.data();
    for (std::size_t i = 0; i < batch; ++i) {
      const TransferCoefficients& values = mesh.vertices[vertex + i].coefficients;
      for (std::size_t k = 0; k < coefficients; ++k) {
        if (layout.float32) {
          StoreLittleEndian(static_cast<float>(values[k]), out);
          out += sizeof(float);
        } else {
          StoreLittleEndian(values[k], out);
          out += sizeof(double);
        }
      }
    }
    if (const int error = WriteFully(fd, buffer.data(), batch * recordBytes)) return error;
    vertex += batch;
  }
  return 0;
}

// The process's umask, read without changing it: umask() can only be read by setting it, and
// another thread creating a file in between would get the wrong permissions.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Umask:") {
      unsigned mask = 0;
      if (status >> std::oct >> mask) return static_cast<mode_t>(mask & 0777);
      break;
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  // No /proc (a bare chroot): read it the only other way, by setting it and back. The value
  // set in between is the strictest, so another thread creating a file in that instant gets
  // a file too private, never one too open.
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask & 0777;
}

// The permissions the finished file gets. A file that replaces another keeps the permissions
// its owner gave the old one, as if it had been rewritten in place; a new file gets those of
// any file this process creates.
mode_t FinalMode(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 0777;
  return 0666 & ~CurrentUmask();
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A rename is only durable once the folder that holds the name is on disk too.
void SyncFolder(const std::string& path) {
  const FileDescriptor fd(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return;
  // The file is already in place; a folder that cannot be flushed (some file systems refuse)
  // does not make the save a failure.
  ::fsync(fd.get());
}

// One save's temporary file. When the pending slot is free it holds the name, so that
// DiscardPendingWrite can find the file; saves on other threads at the same time get a name
// of their own and are not discardable.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!created_) {
      Release();
      return;
    }
    if (!Hold()) return;  // discarded: the file is gone
    ::unlink(path());
    Release();
  }

  // Creates the file, empty, readable and writable by its owner only; returns 0 or an errno.
  int Create(const std::string& target) {
    int expected = kFree;
    tracked_ = g_pendingState.compare_exchange_strong(expected, kBusy);
    if (!tracked_ && expected == kClosed) return ECANCELED;
    const std::string name = target + kTemporaryTemplate;
    // A name too long for the slot is too long for the system as well; mkostemps says so.
    if (name.size() >= sizeof g_pendingPath) Release();
    if (!tracked_) local_.assign(name.size() + 1, '\0');
    char* buffer = tracked_ ? g_pendingPath : local_.data();
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    fd_ = ::mkostemps(buffer, sizeof kTemporarySuffix - 1, O_CLOEXEC);
    if (fd_ < 0) return errno;
    created_ = true;
    Arm();
    return 0;
  }

  int fd() const { return fd_; }

  // Gives the file its final permissions, flushes it to disk, closes it and renames it over
  // target; returns 0 or an errno. On failure the destructor removes the file.
  int Commit(const std::string& target, mode_t mode) {
    int error = 0;
    if (::fchmod(fd_, mode) != 0) error = errno;
    if (error == 0 && ::fsync(fd_) != 0) error = errno;
    if (::close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    if (error != 0) return error;
    if (!Hold()) {
      created_ = false;  // discarded, the process is ending: nothing left to remove
      return ECANCELED;
    }
    if (::rename(path(), target.c_str()) != 0) {
      error = errno;
      Arm();
      return error;
    }
    created_ = false;
    Release();
    return 0;
  }

 private:
  const char* path() const { return tracked_ ? g_pendingPath : local_.data(); }

  // kArmed -> kBusy before touching the name; false when the file has been discarded.
  bool Hold() {
    if (!tracked_) return true;
    int expected = kArmed;
    return g_pendingState.compare_exchange_strong(expected, kBusy);
  }
  void Arm() {
    if (tracked_) g_pendingState.store(kArmed);
  }
  void Release() {
    if (tracked_) g_pendingState.store(kFree);
    tracked_ = false;
  }

  bool tracked_ = false;
  bool created_ = false;
  int fd_ = -1;
  std::string local_;
};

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
  return WriteCoefficients(mesh, mesh.coefficientPath, RecordLayout{});
}

namespace {

// The one way every file of a bake is saved: `fill` writes the contents to the temporary file
// and returns 0 or an errno.
template <typename Fill>
std::optional<WriteFailure> ReplaceAtomically(const std::string& path, Fill fill) {
  const mode_t mode = FinalMode(path);
  int error = 0;
  {
    TemporaryFile temporary;
    error = temporary.Create(path);
    if (error == 0) error = fill(temporary.fd());
    if (error == 0) error = temporary.Commit(path, mode);
  }
  if (error != 0) return WriteFailure{path, SystemErrorText(error)};
  SyncFolder(path);
  return std::nullopt;
}

}  // namespace

std::optional<WriteFailure> WriteCoefficients(const Mesh& mesh, const std::string& path,
                                              const RecordLayout& layout) {
  assert(layout.coefficients >= 1 && layout.coefficients <= kCoefficientCount);
  if (path.empty()) {
    return WriteFailure{path, "the mesh has no coefficient file (its OBJ file was not read)"};
  }
  return ReplaceAtomically(path, [&](int fd) { return WriteRecords(fd, mesh, layout); });
}

std::optional<WriteFailure> WriteFileAtomically(const std::string& path, std::string_view bytes) {
  if (path.empty()) return WriteFailure{path, "no file name was given"};
  return ReplaceAtomically(path, [&](int fd) {
    return WriteFully(fd, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  });
}

void DiscardPendingWrite() noexcept {
  // A save holds the slot busy only for a system call or two; waiting for it is bounded all
  // the same, in case this runs in a signal handler on the saving thread itself.
  const timespec pause{0, 1'000'000};
  for (int waited = 0; waited < 100; ++waited) {
    int state = g_pendingState.load();
    if (state == kClosed) return;
    if (state == kBusy) {
      ::nanosleep(&pause, nullptr);
      continue;
    }
    if (g_pendingState.compare_exchange_strong(state, kClosed)) {
      if (state == kArmed) ::unlink(g_pendingPath);
      return;
    }
  }
}

}  // namespace vellordin
