#pragma once

// Every file the program writes is replaced atomically: its contents go to a temporary file of
// this save's own, "<path>.XXXXXX.partial" in the same folder, which is flushed to disk and
// renamed over the target, so that readers see either the old file or the whole new one. A
// failed or interrupted write leaves the old file intact and removes its temporary file; saves
// of one path running at the same time, in one process or several, each leave a whole file,
// the last rename winning. A replaced file keeps its permissions; a new one gets 0666 less the
// umask.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellordin {

struct WriteFailure {
  std::string path;
  std::string reason;  // the system's words, e.g. "Permission denied"
};

// Writes bytes to path atomically. Returns the failure, or nothing on success.
std::optional<WriteFailure> WriteFileAtomically(const std::string& path, std::string_view bytes);

// The same for contents written piece by piece: fill writes them to the open temporary file
// (a file descriptor) and returns 0 or the errno of what failed.
using FileFiller = std::function<int(int fd)>;
std::optional<WriteFailure> WriteFileAtomically(const std::string& path, const FileFiller& fill);

// Writes all size bytes to fd, again after an interrupted or partial write; returns 0 or the
// errno of the failed write. For fillers.
int WriteAll(int fd, const void* data, std::size_t size);

// For a process that must end at once (_exit) while a save may be in progress: removes that
// save's temporary file and makes later saves in this process fail. Async-signal-safe; it
// may wait a few milliseconds for a save that is creating or renaming its file. Only one save
// at a time is covered: of saves running on several threads at once, those that start while
// another is covered leave their temporary files.
void DiscardPendingWrite() noexcept;

}  // namespace vellordin
