// The atomic file writer. A file is never written in place: the contents go to a temporary file
// beside the target, which is flushed to disk and then renamed over the target, so readers see
// either the old file or the complete new one.
//
// Several processes may save the same file at once (two terminals, a build system running jobs
// side by side), so every save gets a temporary file of its own, created exclusively under a
// fresh name. The price is that a process killed outright (SIGKILL, a power cut) leaves its
// temporary file behind: no later save can tell it from another process's save in progress.
// A process that must end at once but still runs code removes its own with
// DiscardPendingWrite.
#include "scene/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>

#include "scene/file_descriptor.h"
#include "scene/text_file.h"

namespace vellordin {
namespace {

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

int WriteAll(int fd, const void* bytes, std::size_t size) {
  const auto* data = static_cast<const unsigned char*>(bytes);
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

std::optional<WriteFailure> WriteFileAtomically(const std::string& path, const FileFiller& fill) {
  if (path.empty()) return WriteFailure{path, "no file name was given"};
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

std::optional<WriteFailure> WriteFileAtomically(const std::string& path, std::string_view bytes) {
  return WriteFileAtomically(path,
                             [&](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); });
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
