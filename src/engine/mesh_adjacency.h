#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "scene/mesh.h"

namespace vellordin {

// Which triangle lies across each edge: for every slot s with triangleOf[s] != none (the
// triangle of records 3k, 3k + 1, 3k + 2 of the mesh), the slots across its edges AB, BC and CA,
// or none. Two triangles are neighbours when they share both corners of an edge bit for bit.
// An edge met by a third triangle keeps the first two linked and links the third to nothing;
// a triangle whose two corners coincide is not its own neighbour.
std::vector<std::array<std::uint32_t, 3>> FindEdgeNeighbours(
    const Mesh& mesh, const std::vector<std::uint32_t>& triangleOf, std::uint32_t none);

}  // namespace vellordin
