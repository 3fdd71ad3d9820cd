// The OBJ reader. The text is walked twice: once to count the lines of each kind, so that every
// table and the vertex array are allocated once at their exact size, and once to parse each
// line as the scanf formats "v %lf %lf %lf", "vt %lf %lf", "vn %lf %lf %lf" and
// "f %u/%u/%u %u/%u/%u %u/%u/%u %u/%u/%u" would (numbers after the last one are ignored).
//
// Under FaceRule::kAny a face line is a list of corners instead (p, p/t, p//n or p/t/n, signed
// numbers), read to the end of the line or a '#'. Its record count depends on its corner count,
// so the first pass reads the corners too, with the same scanner as the second: the two passes
// cannot disagree on how many records a line makes.
#include "scene/mesh.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "scene/coefficient_file.h"
#include "scene/input_error.h"
#include "scene/memory_budget.h"
#include "scene/memory_hints.h"
#include "scene/obj_materials.h"
#include "scene/obj_numbers.h"
#include "scene/text_file.h"

namespace vellordin {
namespace {

using obj::FaceNumber;
using obj::ScanFaceNumber;
using obj::ScanReals;
using obj::SkipSpace;

enum class LineKind : unsigned char { kIgnored, kPosition, kTexCoord, kNormal, kFace };

// Element kinds that a face corner refers to, in the order of its numbers.
enum ElementKind : int { kPositionElement = 0, kTexCoordElement = 1, kNormalElement = 2 };

constexpr const char* kElementNames[3] = {"position", "texture coordinate", "normal"};
constexpr const char* kElementLines[3] = {"position lines", "texture-coordinate lines",
                                          "normal lines"};
constexpr const char* kNumbersNeeded[3] = {"three numbers", "a number", "three numbers"};

// The kind is decided by the first one or two characters alone.
inline LineKind Classify(const char* begin, const char* end) {
  if (begin == end) return LineKind::kIgnored;
  if (*begin == 'v') {
    if (end - begin >= 2) {
      if (begin[1] == 't') return LineKind::kTexCoord;
      if (begin[1] == 'n') return LineKind::kNormal;
    }
    return LineKind::kPosition;
  }
  if (*begin == 'f') return LineKind::kFace;
  return LineKind::kIgnored;
}

using FaceRecord = std::array<std::uint32_t, 12>;  // 0-based numbers, corner by corner
using CornerSlots = std::array<std::uint32_t, 3>;  // kAny: one corner's 0-based numbers

// kAny: the slot of a texture coordinate or normal that a corner does not give. Element counts
// are kept below it.
constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();

// The most groups (face lines under kQuads) whose six vertex records each still fit in a
// 32-bit vertexCount.
constexpr std::uint64_t kMaxFaces = std::numeric_limits<std::uint32_t>::max() / 6;

struct Counts {
  std::size_t elements[3] = {0, 0, 0};
  std::uint64_t faces = 0;    // face lines to keep
  std::uint64_t groups = 0;   // groups of six vertex records: one per face line under kQuads
  std::uint64_t corners = 0;  // kAny: the corners of the face lines kept
  std::size_t firstExcessFaceLine = 0;  // the line of group kMaxFaces + 1, if there is one
  std::uint64_t shortFaces = 0;         // kAny: face lines of fewer than three corners
  std::size_t firstShortFaceLine = 0;
};

template <std::size_t kSize>
struct Element {
  double values[kSize];
};
using Element3 = Element<3>;
using Element2 = Element<2>;

struct Tables {
  std::unique_ptr<Element3[]> positions;
  std::unique_ptr<Element2[]> texCoords;  // u, v
  std::unique_ptr<Element3[]> normals;
  // One flag per slot: did its line hold all the numbers its kind needs?
  std::unique_ptr<bool[]> complete[3];
  std::unique_ptr<FaceRecord[]> faces;            // kQuads
  std::unique_ptr<CornerSlots[]> corners;         // kAny: every face's corners, in file order
  std::unique_ptr<std::uint32_t[]> cornerCounts;  // kAny: corners per face line
  bool anyIncomplete = false;
};

// The 1-based number of the line on which the line kind's (index+1)-th line stands. Only used
// to word errors, so it walks the text again rather than keeping line numbers for every face.
std::size_t LineOf(std::string_view text, LineKind kind, std::uint64_t index) {
  LineCursor cursor(text);
  std::uint64_t seen = 0;
  while (cursor.Next()) {
    if (Classify(cursor.begin(), cursor.end()) == kind && seen++ == index) return cursor.number();
  }
  return 0;
}

LineKind KindOf(int element) {
  constexpr LineKind kKinds[3] = {LineKind::kPosition, LineKind::kTexCoord, LineKind::kNormal};
  return kKinds[element];
}

std::string_view SkipBom(std::string_view text, const std::string& path) {
  if (const std::optional<std::string> encoding = ForeignByteOrderMark(text)) {
    throw InputError(path, 0,
                     "starts with the byte order mark of " + *encoding +
                         "; OBJ files are read as ASCII or UTF-8 text");
  }
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What the reader noticed in a file it read whole: face lines that make no triangle, and a file
// that makes none at all, with why when the counts tell.
void AddWarnings(Mesh& mesh, std::string_view text, const Counts& counts, const std::string& path) {
  if (counts.shortFaces != 0) {
    mesh.warnings.push_back(
        path + ":" + std::to_string(counts.firstShortFaceLine) + ": " +
        (counts.shortFaces == 1
             ? std::string("1 face line has fewer than three corners and makes no triangle; it is "
                           "skipped")
             : std::to_string(counts.shortFaces) +
                   " face lines have fewer than three corners and make no triangle; they are "
                   "skipped"));
  }
  if (!mesh.vertices.empty()) return;
  std::string why;
  if (text.find('\0') != std::string_view::npos) {
    why = "it holds NUL bytes: UTF-16 or UTF-32 text? OBJ files are read as ASCII or UTF-8";
  } else if (counts.faces == 0 && counts.shortFaces != 0) {
    why = "every face line has fewer than three corners";
  } else if (counts.faces == 0) {
    why = "it has no face lines";
    if (counts.elements[kPositionElement] != 0) {
      why += ", only " + Plural(counts.elements[kPositionElement], "position line", "position lines") +
             " (a point cloud?)";
    }
  }
  mesh.warnings.push_back(path + ": makes no triangle, so it has nothing to bake" +
                          (why.empty() ? "" : ": " + why));
}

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

// Stops at the first face line too many for 32-bit vertex counts (kMaxFaces groups), so that a
// file of billions of faces is turned away after reading only as far as that line.
Counts CountLines(std::string_view text, FaceRule rule) {
  Counts counts;
  bool countingFaces = true;
  LineCursor cursor(text);
  while (cursor.Next()) {
    switch (Classify(cursor.begin(), cursor.end())) {
      case LineKind::kPosition:
        ++counts.elements[kPositionElement];
        break;
      case LineKind::kTexCoord:
        ++counts.elements[kTexCoordElement];
        break;
      case LineKind::kNormal:
        ++counts.elements[kNormalElement];
        break;
      case LineKind::kFace:
        if (rule == FaceRule::kQuads) {
          ++counts.faces;
          ++counts.groups;
        } else if (countingFaces) {
          countingFaces = CountPolygon(cursor.begin(), cursor.end(), cursor.number(), counts);
        }
        if (counts.groups > kMaxFaces) {
          counts.firstExcessFaceLine = cursor.number();
          return counts;
        }
        break;
      case LineKind::kIgnored:
        break;
    }
  }
  return counts;
}

std::string CornerText(std::uint64_t corner) { return "face corner " + std::to_string(corner + 1); }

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

// Scans a position, texture-coordinate or normal line into its slot; numbers the line lacks
// stay 0. Returns whether the line held the numbers its kind needs.
template <std::size_t kSize>
inline bool ScanElement(const char* p, const char* end, int needed, Element<kSize>& slot) {
  for (double& value : slot.values) value = 0.0;
  return ScanReals(p, end, slot.values, static_cast<int>(kSize)) >= needed;
}

void ParseLines(std::string_view text, const Counts& counts, Tables& tables,
                const std::string& path, FaceRule rule) {
  std::size_t next[3] = {0, 0, 0};
  std::size_t nextFace = 0;
  std::uint64_t nextCorner = 0;
  LineCursor cursor(text);
  while (cursor.Next()) {
    const char* begin = cursor.begin();
    const char* end = cursor.end();
    int element;
    bool complete;
    switch (Classify(begin, end)) {
      case LineKind::kPosition:
        element = kPositionElement;
        complete = ScanElement(begin + 1, end, 3, tables.positions[next[element]]);
        break;
      case LineKind::kTexCoord:
        element = kTexCoordElement;
        // "vt u" is complete: v is 0.
        complete = ScanElement(begin + 2, end, 1, tables.texCoords[next[element]]);
        break;
      case LineKind::kNormal:
        element = kNormalElement;
        complete = ScanElement(begin + 2, end, 3, tables.normals[next[element]]);
        break;
      case LineKind::kFace:
        if (rule == FaceRule::kQuads) {
          ParseFace(begin, end, counts, tables.faces[nextFace++], path, cursor.number());
        } else {
          if (ParsePolygon(begin, end, counts, next, tables, nextFace, nextCorner, path,
                           cursor.number())) {
            ++nextFace;
          }
        }
        continue;
      default:
        continue;
    }
    tables.complete[element][next[element]++] = complete;
    if (!complete) tables.anyIncomplete = true;
  }
  assert(rule == FaceRule::kQuads || nextCorner == counts.corners);
}

[[noreturn]] void ThrowIncompleteSlot(std::string_view text, std::uint64_t face,
                                      std::uint64_t corner, int element, std::uint32_t slot,
                                      const std::string& path) {
  const std::size_t slotLine = LineOf(text, KindOf(element), slot);
  std::string reason = CornerText(corner) + " refers to " + kElementNames[element] + " " +
                       std::to_string(slot + 1) + " on line " + std::to_string(slotLine) +
                       ", which does not hold " + kNumbersNeeded[element];
  if (element == kPositionElement) reason += " (a line beginning vp also takes a position slot)";
  throw InputError(path, LineOf(text, LineKind::kFace, face), reason);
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

// Makes every normal unit length. Done once per normal line rather than once per vertex: each
// vertex would divide the same three numbers by the same length, so the bits are the same.
void NormalizeNormals(Element3* normals, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    double* n = normals[i].values;
    const double length = std::sqrt((n[0] * n[0] + n[1] * n[1]) + n[2] * n[2]);
    n[0] = n[0] / length;
    n[1] = n[1] / length;
    n[2] = n[2] / length;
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

void CheckMeshPath(const std::string& path) {
  if (const auto problem = MeshPathProblem(path))
    throw InputError(path, 0, "mesh path " + *problem);
}

// The parse proper, once the counts are known to fit. May throw std::bad_alloc.
Mesh ParseCounted(std::string_view text, const Counts& counts, std::uint32_t vertexCount,
                  const std::string& sourcePath, FaceRule rule) {
  Mesh mesh;
  Tables tables;
  tables.positions = std::make_unique_for_overwrite<Element3[]>(counts.elements[0]);
  tables.texCoords = std::make_unique_for_overwrite<Element2[]>(counts.elements[1]);
  tables.normals = std::make_unique_for_overwrite<Element3[]>(counts.elements[2]);
  for (int element = 0; element < 3; ++element) {
    tables.complete[element] = std::make_unique_for_overwrite<bool[]>(counts.elements[element]);
  }
  if (rule == FaceRule::kQuads) {
    tables.faces = std::make_unique_for_overwrite<FaceRecord[]>(counts.faces);
  } else {
    tables.corners = std::make_unique_for_overwrite<CornerSlots[]>(counts.corners);
    tables.cornerCounts = std::make_unique_for_overwrite<std::uint32_t[]>(counts.faces);
  }
  mesh.vertices.reserve(vertexCount);
  AdviseHugePages(mesh.vertices.data(), mesh.vertices.capacity() * sizeof(Vertex));
  {
    // The kernel zeroes the vertex array's pages on another core while this one parses. A
    // parse error stops it early, so a bad file of millions of faces is reported at once.
    PagePrefault prefault(mesh.vertices.data(), mesh.vertices.capacity() * sizeof(Vertex));
    ParseLines(text, counts, tables, sourcePath, rule);
    if (tables.anyIncomplete) {
      if (rule == FaceRule::kQuads) {
        CheckFacesUseCompleteSlots(text, counts, tables, sourcePath);
      } else {
        CheckPolygonsUseCompleteSlots(text, counts, tables, sourcePath);
      }
    }
    NormalizeNormals(tables.normals.get(), counts.elements[kNormalElement]);
  }
  if (rule == FaceRule::kQuads) {
    ExpandFaces(counts, tables, mesh.vertices);
  } else {
    ExpandPolygons(counts, tables, mesh.vertices);
  }

  mesh.coefficientPath = CoefficientPathFor(sourcePath);
  mesh.sourcePath = sourcePath;
  return mesh;
}

}  // namespace

std::optional<std::string> RecordsOverBudget(const RecordBudget& budget, std::uint64_t records) {
  const std::uint64_t limit = EffectiveMemoryBudget(budget.budget);
  const std::uint64_t left = budget.used < limit ? limit - budget.used : 0;
  if (records <= left / sizeof(Vertex)) return std::nullopt;
  // Saturated: a count of records times their size may not fit in 64 bits.
  const std::uint64_t bytes = records > std::numeric_limits<std::uint64_t>::max() / sizeof(Vertex)
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : records * sizeof(Vertex);
  std::string reason = std::to_string(records) + " vertex records, which need " + FormatBytes(bytes);
  if (budget.used != 0) {
    reason += " (with the " + FormatBytes(budget.used) + " of the scene's files read before it,";
    return reason + " more than the memory budget of " + FormatBytes(limit) + ")";
  }
  return reason + ", more than the memory budget of " + FormatBytes(limit);
}

std::optional<std::uint32_t> VertexCountForFaces(std::uint64_t faceCount) {
  if (faceCount > kMaxFaces) return std::nullopt;
  return static_cast<std::uint32_t>(faceCount * 6);
}

Mesh ParseMesh(std::string_view text, const std::string& sourcePath, FaceRule faces,
               const RecordBudget& budget) {
  CheckMeshPath(sourcePath);
  text = SkipBom(text, sourcePath);

  // Counting allocates nothing, so a file whose records would not fit is turned away before
  // any table exists.
  const Counts counts = CountLines(text, faces);
  const std::optional<std::uint32_t> vertexCount = VertexCountForFaces(counts.groups);
  if (!vertexCount) {
    throw InputError(sourcePath, counts.firstExcessFaceLine,
                     faces == FaceRule::kQuads
                         ? "too many face lines (more than " + std::to_string(kMaxFaces) +
                               "): six vertex records per face would not fit in 32 bits"
                         : "too many faces: the face lines up to this one take more than " +
                               std::to_string(kMaxFaces) +
                               " groups of six vertex records, which would not fit in 32 bits");
  }
  if (const std::optional<std::string> over = RecordsOverBudget(budget, *vertexCount)) {
    throw InputError(sourcePath, 0, "its faces make " + *over);
  }
  if (faces == FaceRule::kAny) {
    for (int element = 0; element < 3; ++element) {
      if (counts.elements[element] >= kNoSlot) {
        throw InputError(sourcePath, 0,
                         "more than " + std::to_string(kNoSlot - 1) + " " + kElementLines[element] +
                             "; face numbers are limited to 32 bits");
      }
    }
  }
  try {
    Mesh mesh = ParseCounted(text, counts, *vertexCount, sourcePath, faces);
    AddWarnings(mesh, text, counts, sourcePath);
    return mesh;
  } catch (const std::bad_alloc&) {
    // Everything the parse had allocated is released by now, so the message can be built.
    throw InputError(sourcePath, 0,
                     "not enough memory for " + std::to_string(*vertexCount) + " vertex records (" +
                         std::to_string(counts.faces) + " face lines)");
  }
}

std::uint32_t ObjLineGroups(std::string_view line, FaceRule faces) {
  const char* begin = line.data();
  const char* end = begin + line.size();
  if (Classify(begin, end) != LineKind::kFace) return 0;
  if (faces == FaceRule::kQuads) return 1;
  Counts counts;
  CountPolygon(begin, end, 0, counts);
  return static_cast<std::uint32_t>(counts.groups);
}

Mesh LoadMesh(const std::string& path, bool* opened, std::string* whyNotOpened, FaceRule faces,
              const RecordBudget& budget, const MaterialOptions* materials) {
  FileReadResult file = ReadWholeFile(path);
  if (opened != nullptr) *opened = file.opened;
  if (whyNotOpened != nullptr) whyNotOpened->clear();
  if (!file.opened) {
    if (whyNotOpened != nullptr) {
      if (file.kind != FileKind::kRegular) {
        *whyNotOpened = "mesh path " + NotOpenedReason(file);
      } else if (file.error == ENOENT || file.error == ENOTDIR) {
        *whyNotOpened = "mesh file not found";
      } else {
        *whyNotOpened = "mesh file cannot be opened (" + NotOpenedReason(file) + ")";
      }
    }
    return Mesh{};
  }
  if (file.error == ENOMEM) {
    throw InputError(path, 0, "not enough memory to read the mesh file");
  }
  if (file.error != 0) {
    throw InputError(path, 0, "cannot read the mesh file: " + SystemErrorText(file.error));
  }
  Mesh mesh = ParseMesh(file.bytes.View(), path, faces, budget);
  if (materials != nullptr) {
    const RecordBudget left{budget.budget, budget.used + mesh.vertices.size() * sizeof(Vertex)};
    ReadObjMaterials(SkipBom(file.bytes.View(), path), path, faces, *materials, left, mesh);
  }
  return mesh;
}

}  // namespace vellordin
