// Feeds arbitrary bytes to the OBJ reader, under both face rules. Each must either return a
// well-formed mesh or throw an InputError that points into the text; anything else (a crash, a
// sanitizer report, another exception, a hang) is a finding. A file that both rules read into
// the same number of records is a quad file read alike, so the records must be the same bits.
// The reader's own number scanner, which takes shortcuts for speed, is also held against strtod
// in the C locale on every v, vt and vn line.
#include <locale.h>
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "scene/input_error.h"
#include "scene/mesh.h"
#include "scene/obj_numbers.h"

namespace {

std::size_t CountLines(std::string_view text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines + (text.empty() || text.back() == '\n' ? 0 : 1);
}

void Check(bool condition) {
  if (!condition) std::abort();
}

bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Scans the numbers of one line as "%lf" would, with obj::ScanReal and with strtod, and
// demands the same numbers and the same stopping points. Hexadecimal reals, which strtod
// takes and the OBJ reader deliberately does not, end the comparison.
void CompareNumbers(std::string_view line) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string copy(line);  // strtod needs the terminating NUL
  const char* p = line.data();
  const char* end = line.data() + line.size();
  const char* q = copy.c_str();
  for (int i = 0; i < 4; ++i) {
    char* qEnd = nullptr;
    const double expected = strtod_l(q, &qEnd, cLocale);
    const std::string_view taken(q, static_cast<std::size_t>(qEnd - q));
    if (taken.find_first_of("xX") != std::string_view::npos) return;
    if (qEnd - copy.c_str() > static_cast<std::ptrdiff_t>(line.size())) return;  // past a NUL
    double value = 0.0;
    const bool scanned = vellordin::obj::ScanReal(p, end, value);
    Check(scanned == (qEnd != q));
    if (!scanned) return;
    Check(p - line.data() == qEnd - copy.c_str());
    Check(SameDouble(value, expected));
    q = qEnd;
  }
}

void CompareNumbersOnElementLines(std::string_view text) {
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    const std::string_view line = text.substr(0, lf);
    if (line.size() >= 1 && line[0] == 'v') {
      const bool twoLetters = line.size() >= 2 && (line[1] == 't' || line[1] == 'n');
      CompareNumbers(line.substr(twoLetters ? 2 : 1));
    }
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
}

// The mesh, or nothing after an InputError that names the file and a line of the text.
std::optional<vellordin::Mesh> Read(std::string_view text, vellordin::FaceRule faces) {
  try {
    vellordin::Mesh mesh = vellordin::ParseMesh(text, "fuzz.obj", faces);
    Check(mesh.vertexCount() == mesh.vertices.size());
    Check(mesh.vertexCount() % 6 == 0);
    Check(mesh.coefficientPath == "fuzz.shc");
    for (const vellordin::Vertex& vertex : mesh.vertices) {
      for (double coefficient : vertex.coefficients) Check(coefficient == 0.0);
    }
    return mesh;
  } catch (const vellordin::InputError& error) {
    Check(error.file() == "fuzz.obj");
    // Content errors name a line of the text; only whole-file problems use line 0.
    Check(error.line() <= CountLines(text));
    Check(!error.reason().empty());
    return std::nullopt;
  }
}

bool SameRecord(const vellordin::Vertex& a, const vellordin::Vertex& b) {
  auto sameBits = [](const auto& x, const auto& y) {
    static_assert(sizeof(x) == sizeof(y));
    return std::memcmp(&x, &y, sizeof(x)) == 0;
  };
  return sameBits(a.position, b.position) && sameBits(a.texCoord, b.texCoord) &&
         sameBits(a.normal, b.normal);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The fuzzer's buffer is exactly the input, so reading past its end is caught.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CompareNumbersOnElementLines(text);
  const std::optional<vellordin::Mesh> quads = Read(text, vellordin::FaceRule::kQuads);
  const std::optional<vellordin::Mesh> any = Read(text, vellordin::FaceRule::kAny);
  // Every face line the quad rule reads has four corners or more, each of which the any rule
  // reads alike, and makes one group under the quad rule, at least one under the other: equal
  // counts mean four corners on every line.
  if (quads && any && quads->vertices.size() == any->vertices.size()) {
    for (std::size_t i = 0; i < quads->vertices.size(); ++i) {
      Check(SameRecord(quads->vertices[i], any->vertices[i]));
    }
  }
  return 0;
}
