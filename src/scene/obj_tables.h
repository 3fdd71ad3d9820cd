#pragma once

// What the OBJ reader (mesh.cpp) and its two face rules share: the kinds of line, the counts of
// the first pass over the text, the tables the second pass fills, and the wording of errors
// about a face's corners. Private to the reader.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace vellordin::obj {

enum class LineKind : unsigned char { kIgnored, kPosition, kTexCoord, kNormal, kFace };

// Element kinds that a face corner refers to, in the order of its numbers.
enum ElementKind : int { kPositionElement = 0, kTexCoordElement = 1, kNormalElement = 2 };

inline constexpr const char* kElementNames[3] = {"position", "texture coordinate", "normal"};
inline constexpr const char* kElementLines[3] = {"position lines", "texture-coordinate lines",
                                                 "normal lines"};
inline constexpr const char* kNumbersNeeded[3] = {"three numbers", "a number", "three numbers"};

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
inline constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();

struct Counts {
  std::size_t elements[3] = {0, 0, 0};
  std::uint64_t faces = 0;    // face lines to keep
  std::uint64_t groups = 0;   // groups of six vertex records: one per face line under kQuads
  std::uint64_t corners = 0;  // kAny: the corners of the face lines kept
  std::size_t firstExcessFaceLine = 0;  // the line of group kMaxFaces + 1 (mesh.cpp), if any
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

// "face corner <corner + 1>", as errors name a corner.
std::string CornerText(std::uint64_t corner);

// Reports a corner that refers to a slot whose line lacks the numbers its kind needs.
[[noreturn]] void ThrowIncompleteSlot(std::string_view text, std::uint64_t face,
                                      std::uint64_t corner, int element, std::uint32_t slot,
                                      const std::string& path);

}  // namespace vellordin::obj
