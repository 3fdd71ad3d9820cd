/*
 * Matches triangles in one sweep over the slots, with a hash map from each edge to the first
 * triangle side that showed it. A second side with the same edge links the two slots both ways and
 * closes the entry. The links are slot numbers, not the mesh's triangle numbers.
 */
#include "engine/mesh_adjacency.h"

#include <algorithm>
#include <bit>
#include <unordered_map>
#include <utility>

namespace vellordin {

std::vector<std::array<std::uint32_t, 3>> FindEdgeNeighbours(
    const Mesh& mesh, const std::vector<std::uint32_t>& triangleOf, std::uint32_t none) {
  // An edge by its corners' bits, in a fixed order, so both triangles sharing it agree.
  struct EdgeKey {
    std::array<std::uint64_t, 6> bits;
    bool operator==(const EdgeKey&) const = default;
  };
  struct EdgeHash {
    std::size_t operator()(const EdgeKey& key) const {
      std::uint64_t h = 0xCBF29CE484222325ull;
      for (std::uint64_t b : key.bits) h = (h ^ b) * 0x100000001B3ull;
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
  };
  auto bitsOf = [](const Vec3& v) {
    return std::array<std::uint64_t, 3>{std::bit_cast<std::uint64_t>(v.x),
                                        std::bit_cast<std::uint64_t>(v.y),
                                        std::bit_cast<std::uint64_t>(v.z)};
  };
  std::vector<std::array<std::uint32_t, 3>> across(triangleOf.size(), {none, none, none});
  // Edge -> 3 * slot + edge of the first triangle seen with it; none once taken.
  std::unordered_map<EdgeKey, std::uint32_t, EdgeHash> firstWith;
  firstWith.reserve(2 * triangleOf.size());
  for (std::uint32_t slot = 0; slot < triangleOf.size(); ++slot) {
    if (triangleOf[slot] == none) continue;
    const Vertex* corners = &mesh.vertices[3 * static_cast<std::size_t>(triangleOf[slot])];
    for (std::uint32_t e = 0; e < 3; ++e) {
      auto p = bitsOf(corners[e].position);
      auto q = bitsOf(corners[(e + 1) % 3].position);
      // Neighbours may run along their common edge in opposite directions; sorting the ends gives
      // both the same key.
      if (q < p) std::swap(p, q);
      EdgeKey key;
      std::copy(p.begin(), p.end(), key.bits.begin());
      std::copy(q.begin(), q.end(), key.bits.begin() + 3);
      // Slot 5, edge 2 is stored as 17; 17 / 3 and 17 % 3 give them back.
      const auto [it, inserted] = firstWith.try_emplace(key, 3 * slot + e);
      if (inserted) continue;
      const std::uint32_t other = it->second;
      if (other != none && other / 3 != slot) {
        across[other / 3][other % 3] = slot;
        across[slot][e] = other / 3;
      }
      // Closed even when one slot met the edge twice, as with corners A, A, B: AB and BA use up
      // the entry, so a later triangle on that edge starts no new link.
      it->second = none;
    }
  }
  return across;
}

}  // namespace vellordin
