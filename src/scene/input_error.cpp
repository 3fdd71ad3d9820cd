/*
 * Builds the text that what() returns, "file:line: reason" or "file: reason" when the line is 0,
 * and keeps the three parts for callers that want them separately.
 */
#include "scene/input_error.h"

#include <utility>

namespace vellordin {
namespace {

std::string Describe(const std::string& file, std::size_t line, const std::string& reason) {
  if (line == 0) return file + ": " + reason;
  return file + ":" + std::to_string(line) + ": " + reason;
}

}  // namespace

InputError::InputError(std::string file, std::size_t line, std::string reason)
    : std::runtime_error(Describe(file, line, reason)),
      file_(std::move(file)),
      line_(line),
      reason_(std::move(reason)) {}

}  // namespace vellordin
