// Feeds arbitrary bytes to the OBJ reader. It must either return a well-formed mesh or throw
// an InputError that points into the text; anything else (a crash, a sanitizer report, another
// exception, a hang) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scene/input_error.h"
#include "scene/mesh.h"

namespace {

std::size_t CountLines(std::string_view text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines + (text.empty() || text.back() == '\n' ? 0 : 1);
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The fuzzer's buffer is exactly the input, so reading past its end is caught.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const vellordin::Mesh mesh = vellordin::ParseMesh(text, "fuzz.obj");
    Check(mesh.vertexCount == mesh.vertices.size());
    Check(mesh.vertexCount % 6 == 0);
    Check(mesh.coefficientPath == "fuzz.shc");
    for (const vellordin::Vertex& vertex : mesh.vertices) {
      for (double coefficient : vertex.coefficients) Check(coefficient == 0.0);
    }
  } catch (const vellordin::InputError& error) {
    Check(error.file() == "fuzz.obj");
    // Content errors name a line of the text; only whole-file problems use line 0.
    Check(error.line() <= CountLines(text));
    Check(!error.reason().empty());
  }
  return 0;
}
