#include "scene/text_file.h"

#include "scene/memory_hints.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace vellordin {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads until the end of the file into buffer[0, capacity), growing it when a file turns out
// longer than its size said (pipes, files that grow while read). Returns 0 or an errno.
int ReadAll(int fd, FileText& text, std::size_t capacity) {
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) {
      const std::size_t grown = capacity < 65536 ? 65536 : capacity * 2;
      auto bigger = std::make_unique_for_overwrite<char[]>(grown);
      if (size != 0) std::memcpy(bigger.get(), text.data.get(), size);
      text.data = std::move(bigger);
      capacity = grown;
    }
    const ssize_t got = ::read(fd, text.data.get() + size, capacity - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  text.size = size;
  return 0;
}

}  // namespace

FileReadResult ReadWholeFile(const std::string& path) {
  FileReadResult result;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    result.error = errno;
    return result;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    result.error = errno;
    return result;
  }
  if (S_ISDIR(info.st_mode)) {
    result.error = EISDIR;
    return result;
  }
  result.opened = true;
  // One byte more than the size, so that a regular file is read with one allocation and the
  // end of the file is seen without growing.
  const std::size_t expected = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : 0;
  if (expected != 0) {
    result.text.data = std::make_unique_for_overwrite<char[]>(expected);
    AdviseHugePages(result.text.data.get(), expected);
  }
  result.error = ReadAll(fd.get(), result.text, expected);
  return result;
}

std::string SystemErrorText(int error) { return std::generic_category().message(error); }

}  // namespace vellordin
