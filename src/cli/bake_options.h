#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vellordin {

struct BakeOptions {
  bool shadowed = false;               // occlusion between meshes; fast mode otherwise
  std::optional<std::uint32_t> seed;   // none: seed the jitter from the clock
  unsigned threads = 0;                // 0 = every hardware thread
  bool quiet = false;                  // no log lines and no progress bar
  std::string sceneFile;
};

struct ParsedCommandLine {
  std::optional<BakeOptions> options;  // none: the program ends with exitCode
  int exitCode = 0;
};

// Parses the command line. --help and --version print to standard output and end with 0;
// a usage error is explained on standard error and ends with kExitBadInput.
ParsedCommandLine ParseBakeOptions(int argc, const char* const* argv);

}  // namespace vellordin
