#include "engine/self_shadow.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "engine/vector_ops.h"

namespace vellordin {

namespace {

// Below this share of the edges' summed length, the edges around a position balance out and
// what is left of their sum is rounding: no tangential move.
constexpr double kBalancedEdges = 1e-6;

struct PositionKey {
  std::uint64_t bits[3];
  bool operator==(const PositionKey& other) const {
    return bits[0] == other.bits[0] && bits[1] == other.bits[1] && bits[2] == other.bits[2];
  }
};

struct PositionKeyHash {
  std::size_t operator()(const PositionKey& key) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t b : key.bits) h ^= b + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

PositionKey KeyOf(const Vec3& p) {
  return {{std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y),
           std::bit_cast<std::uint64_t>(p.z)}};
}

struct EdgesAt {
  double length = 0.0;  // summed
  std::uint32_t count = 0;
  Vec3 sum;  // of the edge vectors, away from the position
};

}  // namespace

std::vector<LocalFrame> LocalFrames(const Mesh& mesh) {
  const std::uint32_t count = mesh.vertexCount();
  std::unordered_map<PositionKey, EdgesAt, PositionKeyHash> edges;
  edges.reserve(count / 3 + 1);
  // Triangles in record order, corners in order: the sums are added in one fixed order.
  for (std::uint32_t k = 0; k + 2 < count; k += 3) {
    // A triangle with two corners in one place (the second half of a triangle written as the
    // quad a b c c) has no edges of its own: it would count one of its neighbour's twice.
    const PositionKey corners[3] = {KeyOf(mesh.vertices[k].position),
                                    KeyOf(mesh.vertices[k + 1].position),
                                    KeyOf(mesh.vertices[k + 2].position)};
    if (corners[0] == corners[1] || corners[1] == corners[2] || corners[2] == corners[0]) continue;
    for (std::uint32_t i = 0; i < 3; ++i) {
      const Vec3& p = mesh.vertices[k + i].position;
      EdgesAt& at = edges[KeyOf(p)];
      for (std::uint32_t j : {(i + 1) % 3, (i + 2) % 3}) {
        const Vec3 e = Sub(mesh.vertices[k + j].position, p);
        const double length = std::sqrt(Dot(e, e));
        if (!(length > 0.0) || !std::isfinite(length)) continue;
        at.length += length;
        ++at.count;
        at.sum = {at.sum.x + e.x, at.sum.y + e.y, at.sum.z + e.z};
      }
    }
  }
  std::vector<LocalFrame> frames(count);
  for (std::uint32_t r = 0; r < count; ++r) {
    const Vertex& v = mesh.vertices[r];
    const auto found = edges.find(KeyOf(v.position));
    if (found == edges.end() || found->second.count == 0) continue;
    const EdgesAt& at = found->second;
    if (!std::isfinite(at.length) || !std::isfinite(at.sum.x + at.sum.y + at.sum.z)) continue;
    LocalFrame& frame = frames[r];
    frame.size = at.length / at.count;
    const Vec3& d = at.sum;
    const double along = Dot(d, v.normal);
    const Vec3 t{d.x - along * v.normal.x, d.y - along * v.normal.y, d.z - along * v.normal.z};
    const double length = std::sqrt(Dot(t, t));
    if (length > kBalancedEdges * at.length && std::isfinite(length)) {
      frame.tangent = {t.x / length, t.y / length, t.z / length};
    }
  }
  return frames;
}

}  // namespace vellordin
