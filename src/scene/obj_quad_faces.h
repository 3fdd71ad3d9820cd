#pragma once

// The OBJ face rule FaceRule::kQuads (mesh.h): every face line is a quad of four
// position/texture-coordinate/normal triples counted from 1, read as the scanf format
// "f %u/%u/%u %u/%u/%u %u/%u/%u %u/%u/%u" would (numbers after the last one are ignored), and
// makes one group of six records.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "scene/mesh.h"
#include "scene/obj_tables.h"

namespace vellordin::obj {

// Parses one face line (from its 'f' to its end) into its record, checking every number
// against the element counts. Throws InputError naming the line.
void ParseFace(const char* p, const char* end, const Counts& counts, FaceRecord& record,
               const std::string& path, std::size_t lineNumber);

// Throws InputError for the first face that refers to an incomplete slot.
void CheckFacesUseCompleteSlots(std::string_view text, const Counts& counts, const Tables& tables,
                                const std::string& path);

// Appends each face's six records, corners 0 1 2 0 2 3.
void ExpandFaces(const Counts& counts, const Tables& tables, std::vector<Vertex>& vertices);

}  // namespace vellordin::obj
