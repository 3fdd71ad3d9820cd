#include "scene/obj_polygon_faces.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "scene/input_error.h"
#include "scene/obj_numbers.h"

namespace vellordin::obj {
namespace {

// One corner as a kAny face line writes it; kMissing where it gives no such number.
struct WrittenCorner {
  FaceNumber numbers[3];
};

enum class CornerScan : unsigned char { kCorner, kEnd, kMalformed };

// A corner holds no white space, so its numbers start right where they stand.
inline FaceNumber ScanCornerNumber(const char*& p, const char* end) {
  if (p == end || obj::IsSpace(*p)) return FaceNumber{};
  return ScanFaceNumber(p, end);
}

// The next corner of a kAny face line: white space, then p, p/t, p//n or p/t/n, ended by white
// space, a '#' or the end of the line. kEnd at the end of the line or at a '#'.
inline CornerScan ScanCorner(const char*& p, const char* end, WrittenCorner& corner) {
  p = SkipSpace(p, end);
  if (p == end || *p == '#') return CornerScan::kEnd;
  corner.numbers[kTexCoordElement] = FaceNumber{};
  corner.numbers[kNormalElement] = FaceNumber{};
  corner.numbers[kPositionElement] = ScanCornerNumber(p, end);
  if (corner.numbers[kPositionElement].status == FaceNumber::kMissing) {
    return CornerScan::kMalformed;
  }
  if (p != end && *p == '/') {
    ++p;
    const bool noTexCoord = p != end && *p == '/';
    if (!noTexCoord) {
      corner.numbers[kTexCoordElement] = ScanCornerNumber(p, end);
      if (corner.numbers[kTexCoordElement].status == FaceNumber::kMissing) {
        return CornerScan::kMalformed;
      }
    }
    if (noTexCoord || (p != end && *p == '/')) {
      ++p;
      corner.numbers[kNormalElement] = ScanCornerNumber(p, end);
      if (corner.numbers[kNormalElement].status == FaceNumber::kMissing) {
        return CornerScan::kMalformed;
      }
    }
  }
  const bool ended = p == end || obj::IsSpace(*p) || *p == '#';
  return ended ? CornerScan::kCorner : CornerScan::kMalformed;
}

[[noreturn]] void ThrowMalformedCorner(std::uint64_t corner, const std::string& path,
                                       std::size_t lineNumber) {
  throw InputError(path, lineNumber,
                   CornerText(corner) +
                       " is not of the form p, p/t, p//n or p/t/n (whole numbers, no white "
                       "space inside a corner, white space between corners)");
}

// Why a kAny corner's number cannot be used.
[[gnu::noinline, gnu::cold, noreturn]] void ThrowUnusableNumber(
    const FaceNumber& number, int element, std::uint64_t corner, const Counts& counts,
    const std::size_t (&before)[3], const std::string& path, std::size_t lineNumber) {
  const std::string digits(number.digits);
  const std::string where = CornerText(corner);
  if (number.status == FaceNumber::kPositive) {
    if (number.value == 0) {
      throw InputError(path, lineNumber,
                       where + " has " + kElementNames[element] + " number 0; numbers start at 1");
    }
    throw InputError(path, lineNumber,
                     where + " refers to " + kElementNames[element] + " " + digits +
                         ", but the file has " + std::to_string(counts.elements[element]) + " " +
                         kElementLines[element]);
  }
  if (number.value == 0) {
    throw InputError(path, lineNumber,
                     where + " has the relative " + kElementNames[element] + " number -" + digits +
                         "; relative numbers start at -1");
  }
  throw InputError(path, lineNumber,
                   where + " has the relative " + kElementNames[element] + " number -" + digits +
                       ", but " + std::to_string(before[element]) + " " + kElementLines[element] +
                       " come before this line");
}

// A kAny corner's number as a 0-based slot: counted from 1, or backwards from the lines of its
// kind that come before the face line (-1 is the last of them). kNoSlot when not given.
inline std::uint32_t ResolveNumber(const FaceNumber& number, int element, std::uint64_t corner,
                                   const Counts& counts, const std::size_t (&before)[3],
                                   const std::string& path, std::size_t lineNumber) {
  // value - 1 wraps for 0, so one unsigned comparison rejects 0 and numbers out of range.
  switch (number.status) {
    case FaceNumber::kMissing:
      return kNoSlot;
    case FaceNumber::kPositive:
      if (number.value - 1 < counts.elements[element]) {
        return static_cast<std::uint32_t>(number.value - 1);
      }
      break;
    case FaceNumber::kNegative:
      if (number.value - 1 < before[element]) {
        return static_cast<std::uint32_t>(before[element] - number.value);
      }
      break;
  }
  ThrowUnusableNumber(number, element, corner, counts, before, path, lineNumber);
}

// The normal of a face whose corner gives none: the direction of the polygon's vector area, the
// sum of its fan triangles' cross products (Newell's normal; for a triangle, (b - a) x (c - a)).
// Differences from the first corner keep the precision of faces far from the origin. Scaled by
// its largest component first, so that neither tiny nor huge faces lose it to underflow or
// overflow of the squares. A face with no such direction (no area, or coordinates beyond what
// the sum can hold) gets +z rather than NaN: its records cover no surface a renderer can show.
Vec3 FaceNormal(const Element3* positions, const CornerSlots* corners, std::uint32_t n) {
  const double* a = positions[corners[0][kPositionElement]].values;
  double sum[3] = {0.0, 0.0, 0.0};
  for (std::uint32_t i = 1; i + 1 < n; ++i) {
    const double* b = positions[corners[i][kPositionElement]].values;
    const double* c = positions[corners[i + 1][kPositionElement]].values;
    const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    sum[0] += e1[1] * e2[2] - e1[2] * e2[1];
    sum[1] += e1[2] * e2[0] - e1[0] * e2[2];
    sum[2] += e1[0] * e2[1] - e1[1] * e2[0];
  }
  const double largest = std::max({std::abs(sum[0]), std::abs(sum[1]), std::abs(sum[2])});
  const bool finite = std::isfinite(sum[0]) && std::isfinite(sum[1]) && std::isfinite(sum[2]);
  if (!finite || largest == 0.0) return Vec3{0.0, 0.0, 1.0};
  const double x = sum[0] / largest;
  const double y = sum[1] / largest;
  const double z = sum[2] / largest;
  const double length = std::sqrt((x * x + y * y) + z * z);
  return Vec3{x / length, y / length, z / length};
}

}  // namespace

// Counts one kAny face line's corners and groups. A line of fewer than three corners makes no
// group (n - 2 = 0, as for larger polygons): exporters write such lines for loose edges. A line
// the parse will reject (a malformed corner) is not counted and ends the counting of faces: the
// parse never gets past it, and a file of millions of such lines then allocates nothing for them.
bool CountPolygon(const char* p, const char* end, std::size_t lineNumber, Counts& counts) {
  ++p;  // the 'f'
  WrittenCorner corner;
  std::uint64_t n = 0;
  CornerScan scan;
  while ((scan = ScanCorner(p, end, corner)) == CornerScan::kCorner) ++n;
  if (scan == CornerScan::kMalformed) return false;
  if (n < 3) {
    if (counts.shortFaces++ == 0) counts.firstShortFaceLine = lineNumber;
    return true;
  }
  ++counts.faces;
  counts.corners += n;
  counts.groups += n <= 4 ? 1 : n - 2;
  return true;
}

// Parses one kAny face line into its corners' slots; false for a line of fewer than three
// corners, which keeps none (its numbers are still checked). The first pass counted the corners
// of every line that this one keeps; a line it left out (the one that ends the parse) keeps none.
bool ParsePolygon(const char* p, const char* end, const Counts& counts,
                  const std::size_t (&before)[3], Tables& tables, std::uint64_t face,
                  std::uint64_t& nextCorner, const std::string& path, std::size_t lineNumber) {
  ++p;  // the 'f'
  WrittenCorner written;
  std::uint64_t n = 0;
  const std::uint64_t firstCorner = nextCorner;
  for (CornerScan scan; (scan = ScanCorner(p, end, written)) != CornerScan::kEnd; ++n) {
    if (scan == CornerScan::kMalformed) ThrowMalformedCorner(n, path, lineNumber);
    CornerSlots slots;
    for (int element = 0; element < 3; ++element) {
      slots[static_cast<std::size_t>(element)] =
          ResolveNumber(written.numbers[element], element, n, counts, before, path, lineNumber);
    }
    if (nextCorner < counts.corners) tables.corners[nextCorner] = slots;
    ++nextCorner;
  }
  if (n < 3) {
    nextCorner = firstCorner;  // the next kept line takes these slots
    return false;
  }
  assert(face < counts.faces);
  tables.cornerCounts[face] = static_cast<std::uint32_t>(n);
  return true;
}

void CheckPolygonsUseCompleteSlots(std::string_view text, const Counts& counts,
                                   const Tables& tables, const std::string& path) {
  const CornerSlots* corners = tables.corners.get();
  for (std::uint64_t face = 0; face < counts.faces; ++face) {
    const std::uint32_t n = tables.cornerCounts[face];
    for (std::uint32_t corner = 0; corner < n; ++corner) {
      for (int element = 0; element < 3; ++element) {
        const std::uint32_t slot = corners[corner][static_cast<std::size_t>(element)];
        if (slot != kNoSlot && !tables.complete[element][slot]) {
          ThrowIncompleteSlot(text, face, corner, element, slot, path);
        }
      }
    }
    corners += n;
  }
}

// Three or four corners give the one group of the quad a b c c or a b c d; more are a fan from
// corner 0, each triangle 0 i i+1 a group of its own written as the quad 0 i i+1 i+1, so that
// every group holds one triangle or one quad, as renderers that index records by group expect.
void ExpandPolygons(const Counts& counts, const Tables& tables, std::vector<Vertex>& vertices) {
  constexpr int kCornerOrder[6] = {0, 1, 2, 0, 2, 3};
  Vertex vertex;
  const CornerSlots* corners = tables.corners.get();
  for (std::uint64_t face = 0; face < counts.faces; ++face) {
    const std::uint32_t n = tables.cornerCounts[face];
    bool lacksNormal = false;
    for (std::uint32_t i = 0; i < n; ++i) lacksNormal |= corners[i][kNormalElement] == kNoSlot;
    const Vec3 faceNormal = lacksNormal ? FaceNormal(tables.positions.get(), corners, n) : Vec3{};
    const std::uint32_t groups = n <= 4 ? 1 : n - 2;
    for (std::uint32_t g = 0; g < groups; ++g) {
      const std::uint32_t quad[4] = {0, g + 1, g + 2, n <= 4 ? n - 1 : g + 2};
      for (int k : kCornerOrder) {
        const CornerSlots& slots = corners[quad[k]];
        const double* p = tables.positions[slots[kPositionElement]].values;
        vertex.position = Vec3{p[0], p[1], p[2]};
        if (slots[kTexCoordElement] == kNoSlot) {
          vertex.texCoord[0] = 0.0;
          vertex.texCoord[1] = 0.0;
        } else {
          const double* t = tables.texCoords[slots[kTexCoordElement]].values;
          vertex.texCoord[0] = t[0];
          vertex.texCoord[1] = t[1];
        }
        if (slots[kNormalElement] == kNoSlot) {
          vertex.normal = faceNormal;
        } else {
          const double* m = tables.normals[slots[kNormalElement]].values;
          vertex.normal = Vec3{m[0], m[1], m[2]};
        }
        vertices.push_back(vertex);
      }
    }
    corners += n;
  }
}

}  // namespace vellordin::obj
