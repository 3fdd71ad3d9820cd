// The OBJ reader. The text is walked twice: once to count the lines of each kind, so that every
// table and the vertex array are allocated once at their exact size, and once to parse each
// line as the scanf formats "v %lf %lf %lf", "vt %lf %lf", "vn %lf %lf %lf" and
// "f %u/%u/%u %u/%u/%u %u/%u/%u %u/%u/%u" would (numbers after the last one are ignored).
//
// Which faces a face line gives is its rule's: obj_quad_faces (FaceRule::kQuads, the default)
// and obj_polygon_faces (FaceRule::kAny), over the tables of obj_tables.h.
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
#include "scene/obj_polygon_faces.h"
#include "scene/obj_quad_faces.h"
#include "scene/obj_tables.h"
#include "scene/text_file.h"

namespace vellordin {
namespace obj {
namespace {

LineKind KindOf(int element) {
  constexpr LineKind kKinds[3] = {LineKind::kPosition, LineKind::kTexCoord, LineKind::kNormal};
  return kKinds[element];
}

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

}  // namespace

std::string CornerText(std::uint64_t corner) { return "face corner " + std::to_string(corner + 1); }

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

}  // namespace obj

namespace {

using obj::CheckFacesUseCompleteSlots;
using obj::CheckPolygonsUseCompleteSlots;
using obj::Classify;
using obj::CornerSlots;
using obj::CountPolygon;
using obj::Counts;
using obj::Element;
using obj::Element2;
using obj::Element3;
using obj::ExpandFaces;
using obj::ExpandPolygons;
using obj::FaceRecord;
using obj::kElementLines;
using obj::kNormalElement;
using obj::kNoSlot;
using obj::kPositionElement;
using obj::kTexCoordElement;
using obj::LineKind;
using obj::ParseFace;
using obj::ParsePolygon;
using obj::ScanReals;
using obj::Tables;

// The most groups (face lines under kQuads) whose six vertex records each still fit in a
// 32-bit vertexCount.
constexpr std::uint64_t kMaxFaces = std::numeric_limits<std::uint32_t>::max() / 6;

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
      why += ", only " +
             Plural(counts.elements[kPositionElement], "position line", "position lines") +
             " (a point cloud?)";
    }
  }
  mesh.warnings.push_back(path + ": makes no triangle, so it has nothing to bake" +
                          (why.empty() ? "" : ": " + why));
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
  std::string reason =
      std::to_string(records) + " vertex records, which need " + FormatBytes(bytes);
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
