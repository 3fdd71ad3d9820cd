#pragma once

// The OBJ face rule FaceRule::kAny (mesh.h): a face line is a list of corners (p, p/t, p//n or
// p/t/n, signed numbers), read to the end of the line or a '#'. Its record count depends on its
// corner count, so the reader's first pass reads the corners too, with the same scanner as the
// second: the two passes cannot disagree on how many records a line makes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scene/mesh.h"
#include "scene/obj_tables.h"

namespace vellordin::obj {

// Counts one face line's corners and groups (from its 'f' to its end); false for a line the
// parse will reject, which ends the counting of faces.
bool CountPolygon(const char* p, const char* end, std::size_t lineNumber, Counts& counts);

// Parses one face line into its corners' slots; false for a line of fewer than three corners.
// `before` holds the lines of each element kind that come before it. Throws InputError naming
// the line.
bool ParsePolygon(const char* p, const char* end, const Counts& counts,
                  const std::size_t (&before)[3], Tables& tables, std::uint64_t face,
                  std::uint64_t& nextCorner, const std::string& path, std::size_t lineNumber);

// Throws InputError for the first corner that refers to an incomplete slot.
void CheckPolygonsUseCompleteSlots(std::string_view text, const Counts& counts,
                                   const Tables& tables, const std::string& path);

// Appends each face's groups of six records.
void ExpandPolygons(const Counts& counts, const Tables& tables, std::vector<Vertex>& vertices);

}  // namespace vellordin::obj
