#pragma once

// The Khronos glTF validator, an npm package that scripts/setup installs in tests/tools where
// node is present, run on a file; tests skip when it is not there.
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace vellordin::testing {

inline std::filesystem::path GltfToolsFolder() {
#ifdef VELLORDIN_TEST_TOOLS
  return VELLORDIN_TEST_TOOLS;
#else
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "tools";
#endif
}

// node, when it and the validator are installed; otherwise why not, for GTEST_SKIP.
inline std::optional<std::filesystem::path> FindValidator(std::string* whyNot) {
  const char* path = std::getenv("PATH");
  std::string folders = path == nullptr ? "" : path;
  std::size_t start = 0;
  std::optional<std::filesystem::path> node;
  while (!node && start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate =
        std::filesystem::path(folders.substr(start, end - start)) / "node";
    if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0) node = candidate;
    start = end + 1;
  }
  if (!node) {
    *whyNot = "node is not installed; scripts/setup installs the glTF validator where it is";
  } else if (!std::filesystem::is_directory(GltfToolsFolder() / "node_modules" /
                                            "gltf-validator")) {
    *whyNot = "the glTF validator is not installed in " + GltfToolsFolder().string();
    node.reset();
  }
  return node;
}

// The validator's JSON summary of the file's issues, or the error output when it did not run.
inline std::string ValidatorReport(const std::filesystem::path& node, const std::string& file,
                                   bool* ran) {
  auto quoted = [](const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  const std::string command = quoted(node.string()) + " " +
                              quoted((GltfToolsFolder() / "validate_gltf.js").string()) + " " +
                              quoted(file) + " 2>&1";
  std::string report;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *ran = false;
    return "cannot start the validator";
  }
  char chunk[4096];
  std::size_t read;
  while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) report.append(chunk, read);
  *ran = pclose(pipe) == 0;
  return report;
}

// The number after "key": in the report, or -1.
inline long IssueCount(const std::string& report, const std::string& key) {
  const std::size_t at = report.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::strtol(report.c_str() + at + key.size() + 3, nullptr, 10);
}

}  // namespace vellordin::testing
