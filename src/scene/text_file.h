#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellordin {

// A file's whole content as bytes (OBJ text, glTF binary, shard records alike), read once so
// that a reader can make several passes over it.
struct FileBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;

  std::string_view View() const { return {data.get(), size}; }
};

// What a path names. Only regular files are read: a FIFO would block the reader, a device
// such as /dev/zero would never end, and a folder has no text.
enum class FileKind : unsigned char { kRegular, kFolder, kOther };

struct FileReadResult {
  bool opened = false;  // false: the file could not be opened or is not a regular file
  int error = 0;        // errno of the failed open or read; 0 on success or for kind != kRegular
  FileKind kind = FileKind::kRegular;
  FileBytes bytes;
};

// Reads the regular file at path (used as written) into memory. Anything else is not opened
// at all. A file too large for memory gives opened with error ENOMEM.
FileReadResult ReadWholeFile(const std::string& path);

// The same for a file already open (O_NONBLOCK, so that opening a FIFO did not wait): read
// only when it is a regular file. The descriptor stays the caller's.
FileReadResult ReadOpenedFile(int fd);

// Why a file was not opened, in the system's words or ours, e.g. "No such file or directory",
// "is a folder", "is not a regular file (a device, FIFO or socket)".
std::string NotOpenedReason(const FileReadResult& result);

// The encoding whose byte order mark text starts with, when it is one the readers do not take:
// "UTF-16 (little-endian)", "UTF-16 (big-endian)", "UTF-32 (little-endian)" or
// "UTF-32 (big-endian)". UTF-8's mark, and text without a mark, give nothing.
std::optional<std::string> ForeignByteOrderMark(std::string_view text);

// The system's words for an errno value, e.g. "No such file or directory".
std::string SystemErrorText(int error);

// Walks text line by line. A line ends at LF; a CR right before the LF belongs to the line
// end, so CR LF files read like LF files. The last line needs no line end. Lines have no
// length limit.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text)
      : next_(text.data()), end_(text.data() + text.size()) {}

  // Moves to the next line; false at the end of the text.
  bool Next() {
    if (next_ == end_) return false;
    begin_ = next_;
    const void* lf = std::memchr(next_, '\n', static_cast<std::size_t>(end_ - next_));
    if (lf == nullptr) {
      lineEnd_ = end_;
      next_ = end_;
    } else {
      lineEnd_ = static_cast<const char*>(lf);
      next_ = lineEnd_ + 1;
    }
    if (lineEnd_ != begin_ && lineEnd_[-1] == '\r') --lineEnd_;
    ++number_;
    return true;
  }

  const char* begin() const { return begin_; }
  const char* end() const { return lineEnd_; }
  std::string_view line() const { return {begin_, static_cast<std::size_t>(lineEnd_ - begin_)}; }
  std::size_t number() const { return number_; }  // 1-based

 private:
  const char* next_;
  const char* end_;
  const char* begin_ = nullptr;
  const char* lineEnd_ = nullptr;
  std::size_t number_ = 0;
};

}  // namespace vellordin
