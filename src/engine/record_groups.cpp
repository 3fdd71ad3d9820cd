#include "engine/record_groups.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

namespace vellordin {

namespace {

struct RecordKey {
  std::uint64_t bits[6];
  bool operator==(const RecordKey& other) const { return std::equal(bits, bits + 6, other.bits); }
};

struct RecordKeyHash {
  std::size_t operator()(const RecordKey& key) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t b : key.bits) {
      h ^= b + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    }
    return static_cast<std::size_t>(h);
  }
};

RecordKey KeyOf(const Vertex& v) {
  return {{std::bit_cast<std::uint64_t>(v.position.x), std::bit_cast<std::uint64_t>(v.position.y),
           std::bit_cast<std::uint64_t>(v.position.z), std::bit_cast<std::uint64_t>(v.normal.x),
           std::bit_cast<std::uint64_t>(v.normal.y), std::bit_cast<std::uint64_t>(v.normal.z)}};
}

}  // namespace

void GroupRecords(const Scene& scene, std::vector<RecordGroup>& groups,
                  std::vector<std::uint32_t>& copies) {
  for (std::uint32_t m = 0; m < scene.meshes.size(); ++m) {
    const Mesh& mesh = *scene.meshes[m];
    const std::uint32_t count = mesh.vertexCount();
    std::unordered_map<RecordKey, std::uint32_t, RecordKeyHash> leaderOf;
    leaderOf.reserve(count / 4 + 1);
    std::vector<std::uint32_t> groupOfLeader;
    const auto firstGroup = static_cast<std::uint32_t>(groups.size());
    std::vector<std::vector<std::uint32_t>> meshCopies;
    for (std::uint32_t r = 0; r < count; ++r) {
      const auto [it, inserted] = leaderOf.try_emplace(
          KeyOf(mesh.vertices[r]), static_cast<std::uint32_t>(meshCopies.size()));
      if (inserted) {
        groups.push_back({m, r, 0, 0});
        meshCopies.emplace_back();
      } else {
        meshCopies[it->second].push_back(r);
      }
    }
    for (std::size_t g = 0; g < meshCopies.size(); ++g) {
      RecordGroup& group = groups[firstGroup + g];
      group.copiesBegin = static_cast<std::uint32_t>(copies.size());
      copies.insert(copies.end(), meshCopies[g].begin(), meshCopies[g].end());
      group.copiesEnd = static_cast<std::uint32_t>(copies.size());
    }
  }
}

}  // namespace vellordin
