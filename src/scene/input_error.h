#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace vellordin {

// Bad input: a file that cannot be read or holds something the readers cannot use. Carries
// where the problem is so that every front end can show "file:line: reason" without parsing.
// line is 1-based; 0 means the problem concerns the file as a whole.
class InputError : public std::runtime_error {
 public:
  InputError(std::string file, std::size_t line, std::string reason);

  const std::string& file() const { return file_; }
  std::size_t line() const { return line_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string file_;
  std::size_t line_;
  std::string reason_;
};

}  // namespace vellordin
