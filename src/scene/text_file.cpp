#include "scene/text_file.h"

#include "scene/file_descriptor.h"
#include "scene/memory_hints.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>
#include <vector>

namespace vellordin {
namespace {

// Reads until the end of the file into buffer[0, capacity), growing it when a file turns out
// longer than its size said (files that grow while read, /proc files that say 0). Returns 0 or an errno.
int ReadAll(int fd, FileBytes& text, std::size_t capacity) {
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

FileKind KindOf(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return FileKind::kRegular;
  if (S_ISDIR(info.st_mode)) return FileKind::kFolder;
  return FileKind::kOther;
}

}  // namespace

FileReadResult ReadWholeFile(const std::string& path) {
  FileReadResult result;
  // Looked at before opening, since merely opening some devices has effects (a terminal, a
  // tape), and again after, on what was really opened. O_NONBLOCK keeps the open itself from
  // waiting for a FIFO's writer should the path change in between.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && KindOf(info) != FileKind::kRegular) {
    result.kind = KindOf(info);
    return result;
  }
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    result.error = errno;
    return result;
  }
  return ReadOpenedFile(fd.get());
}

FileReadResult ReadOpenedFile(int fd) {
  FileReadResult result;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result.error = errno;
    return result;
  }
  result.kind = KindOf(info);
  if (result.kind != FileKind::kRegular) return result;
  result.opened = true;
  try {
    // One byte more than the size, so that the file is read with one allocation and its end
    // is seen without growing.
    const std::size_t expected = static_cast<std::size_t>(info.st_size) + 1;
    result.bytes.data = std::make_unique_for_overwrite<char[]>(expected);
    AdviseHugePages(result.bytes.data.get(), expected);
    result.error = ReadAll(fd, result.bytes, expected);
  } catch (const std::bad_alloc&) {
    result.bytes = FileBytes{};
    result.error = ENOMEM;
  }
  return result;
}

std::string NotOpenedReason(const FileReadResult& result) {
  switch (result.kind) {
    case FileKind::kFolder: return "is a folder";
    case FileKind::kOther: return "is not a regular file (a device, FIFO or socket)";
    case FileKind::kRegular: break;
  }
  return SystemErrorText(result.error);
}

std::optional<std::string> ForeignByteOrderMark(std::string_view text) {
  // UTF-32's little-endian mark begins with UTF-16's: the longer marks are looked at first.
  if (text.starts_with(std::string_view("\xFF\xFE\0\0", 4))) return "UTF-32 (little-endian)";
  if (text.starts_with(std::string_view("\0\0\xFE\xFF", 4))) return "UTF-32 (big-endian)";
  if (text.starts_with("\xFF\xFE")) return "UTF-16 (little-endian)";
  if (text.starts_with("\xFE\xFF")) return "UTF-16 (big-endian)";
  return std::nullopt;
}

std::string SystemErrorText(int error) { return std::generic_category().message(error); }

}  // namespace vellordin
