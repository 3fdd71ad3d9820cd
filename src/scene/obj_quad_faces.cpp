#include "scene/obj_quad_faces.h"

#include <cstdint>

#include "scene/input_error.h"
#include "scene/obj_numbers.h"

namespace vellordin::obj {
namespace {

[[noreturn]] void ThrowNotATriple(int corner, const std::string& path, std::size_t lineNumber) {
  throw InputError(path, lineNumber,
                   CornerText(corner) +
                       " is not a full position/texture-coordinate/normal triple "
                       "(forms such as 1//1 or 1/1 are not supported)");
}

// The slow road for a face number that is not plain digits within the element count: a sign,
// a very long number, or an error to report. Returns the number or throws.
[[gnu::noinline, gnu::cold]] std::uint64_t ScanUnusualFaceNumber(const char*& p, const char* end,
                                                                 int corner, int element,
                                                                 const Counts& counts,
                                                                 const std::string& path,
                                                                 std::size_t lineNumber) {
  const FaceNumber number = ScanFaceNumber(p, end);
  if (number.status == FaceNumber::kMissing) {
    if (element == 0 && SkipSpace(p, end) == end) {
      const std::string has = corner == 0   ? std::string("no corners")
                              : corner == 1 ? std::string("only 1 corner")
                                            : "only " + std::to_string(corner) + " corners";
      throw InputError(
          path, lineNumber,
          "face has " + has + "; four position/texture-coordinate/normal triples are needed");
    }
    ThrowNotATriple(corner, path, lineNumber);
  }
  if (number.status == FaceNumber::kNegative) {
    throw InputError(path, lineNumber,
                     CornerText(corner) + " has the negative (relative) " + kElementNames[element] +
                         " number -" + std::string(number.digits) +
                         "; only numbers counted from 1 are supported");
  }
  if (number.value == 0) {
    throw InputError(
        path, lineNumber,
        CornerText(corner) + " has " + kElementNames[element] + " number 0; numbers start at 1");
  }
  if (number.value > counts.elements[element]) {
    throw InputError(path, lineNumber,
                     CornerText(corner) + " refers to " + kElementNames[element] + " " +
                         std::string(number.digits) + ", but the file has " +
                         std::to_string(counts.elements[element]) + " " + kElementLines[element]);
  }
  return number.value;
}

}  // namespace

// Parses one face line into its record, checking every number against the element counts.
void ParseFace(const char* p, const char* end, const Counts& counts, FaceRecord& record,
               const std::string& path, std::size_t lineNumber) {
  ++p;  // the 'f'
  for (int corner = 0; corner < 4; ++corner) {
    for (int element = 0; element < 3; ++element) {
      if (element != 0) {
        if (p == end || *p != '/') ThrowNotATriple(corner, path, lineNumber);
        ++p;
      }
      const char* numberStart = p;
      std::uint64_t value;
      // One unsigned comparison rejects both 0 and numbers beyond the count.
      if (!obj::ScanPlainUnsigned(p, end, value) || value - 1 >= counts.elements[element]) {
        p = numberStart;
        value = ScanUnusualFaceNumber(p, end, corner, element, counts, path, lineNumber);
      }
      record[static_cast<std::size_t>(corner * 3 + element)] =
          static_cast<std::uint32_t>(value - 1);
    }
  }
  // Corners after the fourth, and anything else left on the line, are ignored.
}

// A face may refer to a slot whose line comes later, so slots are checked once all are read.
void CheckFacesUseCompleteSlots(std::string_view text, const Counts& counts, const Tables& tables,
                                const std::string& path) {
  for (std::uint64_t face = 0; face < counts.faces; ++face) {
    for (int corner = 0; corner < 4; ++corner) {
      for (int element = 0; element < 3; ++element) {
        const std::uint32_t slot =
            tables.faces[face][static_cast<std::size_t>(corner * 3 + element)];
        if (!tables.complete[element][slot])
          ThrowIncompleteSlot(text, face, corner, element, slot, path);
      }
    }
  }
}

void ExpandFaces(const Counts& counts, const Tables& tables, std::vector<Vertex>& vertices) {
  constexpr int kCornerOrder[6] = {0, 1, 2, 0, 2, 3};
  // Coefficients start at 0.0. Copying a whole prepared record is cheaper than zeroing each
  // one in place and then filling it.
  Vertex vertex;
  for (std::uint64_t face = 0; face < counts.faces; ++face) {
    const FaceRecord& record = tables.faces[face];
    for (int corner : kCornerOrder) {
      const std::uint32_t* numbers = &record[static_cast<std::size_t>(corner * 3)];
      const double* p = tables.positions[numbers[0]].values;
      const double* t = tables.texCoords[numbers[1]].values;
      const double* n = tables.normals[numbers[2]].values;
      vertex.position = Vec3{p[0], p[1], p[2]};
      vertex.texCoord[0] = t[0];
      vertex.texCoord[1] = t[1];
      vertex.normal = Vec3{n[0], n[1], n[2]};
      vertices.push_back(vertex);
    }
  }
}

}  // namespace vellordin::obj
