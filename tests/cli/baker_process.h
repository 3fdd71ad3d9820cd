#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellordin::testing {

// Ways to start the child in a state that pins down when things happen.
struct BakerLaunch {
  // Standard output starts as a full pipe: the child's first log line blocks until the
  // test reads (Finish does). What was put there to fill it is not part of Result::out.
  bool outputFull = false;
  // Signals sent to the child before it runs, blocked so that they are still pending when
  // the baker starts.
  std::vector<int> pendingSignals;
};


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

  BakerProcess(const std::vector<std::string>& args, const std::filesystem::path& workingDir,
               const BakerLaunch& launch = {});
  ~BakerProcess();
  BakerProcess(const BakerProcess&) = delete;
  BakerProcess& operator=(const BakerProcess&) = delete;

  // Blocks until a whole line has arrived on standard output; none if it closed first.
  std::optional<std::string> ReadOutLine();
  // Blocks until a whole line has arrived on standard error; none if it closed first.
  // Standard output is left unread.
  std::optional<std::string> ReadErrLine();
  void Signal(int signal);
  // Blocks until signal is no longer pending in the child, that is until the baker has acted
  // on it.
  void WaitUntilTaken(int signal);
  // Waits up to limit for the child to end, reading neither stream; false if it did not.
  bool WaitForExit(std::chrono::seconds limit);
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
  std::size_t errConsumed_ = 0;
  std::size_t filler_ = 0;
  bool reaped_ = false;
  int status_ = 0;
};

// Runs the baker to its end.
BakerProcess::Result RunBaker(const std::vector<std::string>& args,
                              const std::filesystem::path& workingDir);

}  // namespace vellordin::testing
