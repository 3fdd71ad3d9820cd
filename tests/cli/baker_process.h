#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellordin::testing {

// The vellordin-bake binary run as a child process in a folder of its own, with its standard
// output and standard error captured through pipes (so standard error is never a terminal).
class BakerProcess {
 public:
  struct Result {
    bool exited = false;  // false when a signal ended it
    int exitCode = -1;
    std::string out;
    std::string err;
  };

  BakerProcess(const std::vector<std::string>& args, const std::filesystem::path& workingDir);
  ~BakerProcess();
  BakerProcess(const BakerProcess&) = delete;
  BakerProcess& operator=(const BakerProcess&) = delete;

  // Blocks until a whole line has arrived on standard output; none if it closed first.
  std::optional<std::string> ReadOutLine();
  void Signal(int signal);
  // Stops reading standard output, as a reader that goes away does (| head -1).
  void CloseOut();
  // Reads both streams to their end and waits for the process.
  Result Finish();

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  std::size_t outConsumed_ = 0;
};

// Runs the baker to its end.
BakerProcess::Result RunBaker(const std::vector<std::string>& args,
                              const std::filesystem::path& workingDir);

}  // namespace vellordin::testing
