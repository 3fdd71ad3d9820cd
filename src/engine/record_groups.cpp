#include "engine/record_groups.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace vellordin {

namespace {

// A record's identity: its position and normal bits.
struct RecordKey {
  std::uint64_t bits[6];
  bool operator==(const RecordKey& other) const { return std::equal(bits, bits + 6, other.bits); }
};

RecordKey KeyOf(const Vertex& v) {
  return {{std::bit_cast<std::uint64_t>(v.position.x), std::bit_cast<std::uint64_t>(v.position.y),
           std::bit_cast<std::uint64_t>(v.position.z), std::bit_cast<std::uint64_t>(v.normal.x),
           std::bit_cast<std::uint64_t>(v.normal.y), std::bit_cast<std::uint64_t>(v.normal.z)}};
}

std::uint64_t HashOf(const RecordKey& key) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  for (const std::uint64_t b : key.bits) {
    h = (h ^ b) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  return h;
}

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// Every run of a spread bake groups the scene's records again (a shard twice), so this is an
// open-addressed table of group numbers over flat arrays: a node per distinct record and a
// list per group, as a map of vectors would make, cost more than the search.
void GroupRecords(const Scene& scene, std::vector<RecordGroup>& groups,
                  std::vector<std::uint32_t>& copies) {
  std::vector<std::uint32_t> slots;    // the groups of this mesh, by their keys' hashes
  std::vector<std::uint32_t> groupOf;  // by record: its group among this mesh's
  for (std::uint32_t m = 0; m < scene.meshes.size(); ++m) {
    const Mesh& mesh = *scene.meshes[m];
    const std::uint32_t count = mesh.vertexCount();
    std::size_t size = 16;
    while (size < 2 * std::size_t(count)) size *= 2;
    slots.assign(size, kNone);
    groupOf.resize(count);
    const auto firstGroup = static_cast<std::uint32_t>(groups.size());
    // First each group's leader and, in copiesEnd, its count of copies.
    for (std::uint32_t r = 0; r < count; ++r) {
      const RecordKey key = KeyOf(mesh.vertices[r]);
      std::size_t slot = HashOf(key) & (size - 1);
      while (slots[slot] != kNone &&
             !(KeyOf(mesh.vertices[groups[firstGroup + slots[slot]].leader]) == key))
        slot = (slot + 1) & (size - 1);
      if (slots[slot] == kNone) {
        slots[slot] = static_cast<std::uint32_t>(groups.size()) - firstGroup;
        groups.push_back({m, r, 0, 0});
      } else {
        ++groups[firstGroup + slots[slot]].copiesEnd;
      }
      groupOf[r] = slots[slot];
    }
    // Then each group's copies, in record order, after those of the groups before it.
    auto next = static_cast<std::uint32_t>(copies.size());
    for (std::size_t g = firstGroup; g < groups.size(); ++g) {
      const std::uint32_t copiesOfGroup = groups[g].copiesEnd;
      groups[g].copiesBegin = next;
      groups[g].copiesEnd = next;
      next += copiesOfGroup;
    }
    copies.resize(next);
    for (std::uint32_t r = 0; r < count; ++r) {
      RecordGroup& group = groups[firstGroup + groupOf[r]];
      if (group.leader != r) copies[group.copiesEnd++] = r;
    }
  }
}

}  // namespace vellordin
