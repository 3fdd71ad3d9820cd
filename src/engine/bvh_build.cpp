// Building the hierarchy: triangles sorted into a binary tree by the surface-area heuristic,
// collapsed into nodes of four, and their test quantities laid out in pairs leaf by leaf.
#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>

#include "engine/bvh.h"
#include "engine/bvh_error_bounds.h"
#include "engine/bvh_nodes.h"
#include "engine/mesh_adjacency.h"
#include "engine/occluder_pair.h"

namespace vellordin {

namespace {

using namespace bvh_bounds;
using namespace bvh_layout;

constexpr int kBinCount = 16;

// True when N.D stays strictly inside the parallel band for every direction with components
// up to kMaxDirectionComponent, so the exact test skips the triangle: the poles of a sphere,
// collapsed quads.
bool AlwaysParallel(const OccluderTriangle& tri) {
  const Vec3& n = tri.plane.n;
  const double reach = std::abs(n.x) + std::abs(n.y) + std::abs(n.z);
  return reach * kMaxDirectionComponent * (1.0 + kParallelSlack) < tri.plane.band;
}

struct Box {
  std::array<double, 3> lower{std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::infinity()};
  std::array<double, 3> upper{-std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};

  void Grow(const Box& other) {
    for (int i = 0; i < 3; ++i) {
      lower[i] = std::min(lower[i], other.lower[i]);
      upper[i] = std::max(upper[i], other.upper[i]);
    }
  }
  void Grow(const std::array<double, 3>& point) {
    for (int i = 0; i < 3; ++i) {
      lower[i] = std::min(lower[i], point[i]);
      upper[i] = std::max(upper[i], point[i]);
    }
  }
  bool Empty() const { return lower[0] > upper[0]; }
  double HalfArea() const {
    if (Empty()) return 0.0;
    const double dx = upper[0] - lower[0];
    const double dy = upper[1] - lower[1];
    const double dz = upper[2] - lower[2];
    return dx * dy + dy * dz + dz * dx;
  }
};

// The binary tree as the builder makes it, flattened depth-first (the first child follows its
// parent); turned into BvhNodes afterwards.
struct BuildNode {
  float lower[3];
  float upper[3];
  std::uint32_t index;  // leaf: first triangle; interior: second child
  std::uint16_t count;  // leaf: number of triangles (> 0); interior: 0
};

struct BuildItem {
  Box box;
  std::array<double, 3> centroid;
  std::uint32_t triangle;
};

// How far outside the triangle the exact test can accept a crossing, or a negative value when
// no useful bound exists (bvh_error_bounds.h derives it).
double AcceptanceMargin(const OccluderTriangle& tri, const Vec3& b, const Vec3& c,
                        double originBound) {
  const OccluderCorner& k = tri.corner;
  const Vec3 checks[] = {k.a, b, c, k.e1, k.e2, tri.plane.n};
  for (const Vec3& v : checks) {
    if (!Finite(v)) return -1.0;
  }
  if (!std::isfinite(tri.plane.nDotA) || !std::isfinite(k.d11) || !std::isfinite(k.d22) ||
      !std::isfinite(k.d12))
    return -1.0;
  if (!(k.q > 0.0)) return -1.0;
  const double longest2 = std::max(k.d11, k.d22);
  const double conditioning = (longest2 * longest2) / k.q;
  if (!(conditioning <= kMaxConditioning)) return -1.0;
  const double magnitude = std::max({MaxAbs(k.a), MaxAbs(b), MaxAbs(c)});
  return bvh_bounds::AcceptanceMargin(conditioning, std::sqrt(longest2), magnitude, originBound);
}

class Builder {
 public:
  Builder(std::vector<BuildItem>& items, std::vector<BuildNode>& nodes)
      : items_(items), nodes_(nodes) {}

  std::uint32_t Build(std::uint32_t begin, std::uint32_t end, int depth) {
    assert(depth <= kMaxBuildDepth);
    const auto nodeIndex = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(BuildNode{});
    Box bounds;
    Box centroids;
    for (std::uint32_t i = begin; i < end; ++i) {
      bounds.Grow(items_[i].box);
      centroids.Grow(items_[i].centroid);
    }
    SetBox(nodeIndex, bounds);

    const std::uint32_t count = end - begin;
    int axis = 0;
    for (int i = 1; i < 3; ++i) {
      if (centroids.upper[i] - centroids.lower[i] > centroids.upper[axis] - centroids.lower[axis])
        axis = i;
    }
    const double extent = centroids.upper[axis] - centroids.lower[axis];
    if (count <= kLeafSize || (!(extent > 0.0) && count <= 0xFFFF)) {
      MakeLeaf(nodeIndex, begin, count);
      return nodeIndex;
    }

    std::uint32_t mid = begin + count / 2;
    bool split = false;
    // Bins need a centroid extent whose reciprocal is finite; below that (a subnormal
    // extent) the median split below separates the centroids just as well.
    if (depth < kSahDepthLimit && extent > 0.0 && std::isfinite(kBinCount / extent)) {
      const int bin = BestBin(begin, end, axis, centroids, bounds, count, &split);
      if (!split && count <= kMaxLeafSize) {
        MakeLeaf(nodeIndex, begin, count);
        return nodeIndex;
      }
      if (split) {
        const double lowerEdge = centroids.lower[axis];
        const double scale = kBinCount / extent;
        auto* middle =
            std::partition(items_.data() + begin, items_.data() + end, [&](const BuildItem& item) {
              return BinOf(item.centroid[axis], lowerEdge, scale) <= bin;
            });
        mid = static_cast<std::uint32_t>(middle - items_.data());
        split = mid > begin && mid < end;
      }
    }
    if (!split) {
      mid = begin + count / 2;
      std::nth_element(items_.data() + begin, items_.data() + mid, items_.data() + end,
                       [axis](const BuildItem& l, const BuildItem& r) {
                         return l.centroid[axis] < r.centroid[axis];
                       });
    }
    Build(begin, mid, depth + 1);
    const std::uint32_t right = Build(mid, end, depth + 1);
    nodes_[nodeIndex].index = right;
    nodes_[nodeIndex].count = 0;
    return nodeIndex;
  }

 private:
  // Clamped before the conversion: with a centroid extent that is subnormal, scale is
  // infinite and a centroid on the lower edge gives 0 * inf = NaN, and converting a NaN (or
  // anything beyond int) to int is undefined. NaN goes to the first bin like the lower edge.
  static int BinOf(double centroid, double lowerEdge, double scale) {
    const double position = (centroid - lowerEdge) * scale;
    if (!(position >= 0.0)) return 0;
    if (position >= kBinCount - 1) return kBinCount - 1;
    return static_cast<int>(position);
  }

  // The surface-area-heuristic split between bins; *split is false when keeping the node a
  // leaf is cheaper.
  int BestBin(std::uint32_t begin, std::uint32_t end, int axis, const Box& centroids,
              const Box& bounds, std::uint32_t count, bool* split) const {
    std::array<Box, kBinCount> binBoxes;
    std::array<std::uint32_t, kBinCount> binCounts{};
    const double lowerEdge = centroids.lower[axis];
    const double scale = kBinCount / (centroids.upper[axis] - centroids.lower[axis]);
    for (std::uint32_t i = begin; i < end; ++i) {
      const int bin = BinOf(items_[i].centroid[axis], lowerEdge, scale);
      binBoxes[bin].Grow(items_[i].box);
      ++binCounts[bin];
    }
    std::array<double, kBinCount> rightCost{};
    Box right;
    std::uint32_t rightCount = 0;
    for (int b = kBinCount - 1; b > 0; --b) {
      right.Grow(binBoxes[b]);
      rightCount += binCounts[b];
      rightCost[b] = right.HalfArea() * rightCount;
    }
    Box left;
    std::uint32_t leftCount = 0;
    double bestCost = std::numeric_limits<double>::infinity();
    int bestBin = 0;
    for (int b = 0; b < kBinCount - 1; ++b) {
      left.Grow(binBoxes[b]);
      leftCount += binCounts[b];
      if (leftCount == 0 || leftCount == count) continue;
      const double cost = left.HalfArea() * leftCount + rightCost[b + 1];
      if (cost < bestCost) {
        bestCost = cost;
        bestBin = b;
      }
    }
    // Traversal step weighed as one eighth of a triangle test.
    const double area = bounds.HalfArea();
    const double splitCost = 0.125 + (area > 0.0 ? bestCost / area : 0.0);
    *split = std::isfinite(bestCost) && splitCost < static_cast<double>(count);
    return bestBin;
  }

  void SetBox(std::uint32_t nodeIndex, const Box& box) {
    for (int i = 0; i < 3; ++i) {
      nodes_[nodeIndex].lower[i] = RoundDown(box.lower[i]);
      nodes_[nodeIndex].upper[i] = RoundUp(box.upper[i]);
    }
  }

  void MakeLeaf(std::uint32_t nodeIndex, std::uint32_t begin, std::uint32_t count) {
    nodes_[nodeIndex].index = begin;
    nodes_[nodeIndex].count = static_cast<std::uint16_t>(count);
  }

  std::vector<BuildItem>& items_;
  std::vector<BuildNode>& nodes_;
};

float HalfArea(const BuildNode& node) {
  const float dx = node.upper[0] - node.lower[0];
  const float dy = node.upper[1] - node.lower[1];
  const float dz = node.upper[2] - node.lower[2];
  return dx * dy + dy * dz + dz * dx;
}

// Turns the builder's binary tree into nodes of up to four children (each node takes the
// children of its largest inner children until it has four); returns the child reference of
// built node i.
std::uint32_t Collapse(const std::vector<BuildNode>& built, std::uint32_t i, std::uint32_t parent,
                       double pad, std::vector<BvhNode>& nodes, std::vector<BvhLeaf>& leaves,
                       std::vector<std::uint32_t>& parents) {
  const BuildNode& b = built[i];
  if (b.count != 0) {
    leaves.push_back({b.index, b.count, parent});
    return OccluderBvh::kLeafFlag | static_cast<std::uint32_t>(leaves.size() - 1);
  }
  std::uint32_t children[4] = {i + 1, b.index, 0, 0};
  std::uint32_t count = 2;
  while (count < 4) {
    int widest = -1;
    for (std::uint32_t k = 0; k < count; ++k) {
      const BuildNode& c = built[children[k]];
      if (c.count == 0 && (widest < 0 || HalfArea(c) > HalfArea(built[children[widest]])))
        widest = static_cast<int>(k);
    }
    if (widest < 0) break;
    const std::uint32_t opened = children[widest];
    children[widest] = opened + 1;
    children[count++] = built[opened].index;
  }
  const auto k = static_cast<std::uint32_t>(nodes.size());
  nodes.push_back(BvhNode{});
  parents.push_back(parent);
  BvhNode& node = nodes[k];
  node.count = count;
  for (std::uint32_t lane = 0; lane < 4; ++lane) {
    for (int a = 0; a < 3; ++a) {
      if (lane < count) {
        node.lower[a][lane] = RoundDown(built[children[lane]].lower[a] - pad);
        node.upper[a][lane] = RoundUp(built[children[lane]].upper[a] + pad);
      } else {
        node.lower[a][lane] = std::numeric_limits<float>::infinity();
        node.upper[a][lane] = -std::numeric_limits<float>::infinity();
      }
    }
  }
  for (std::uint32_t lane = 0; lane < count; ++lane) {
    const std::uint32_t ref =
        Collapse(built, children[lane], 4 * k + lane, pad, nodes, leaves, parents);
    nodes[k].child[lane] = ref;
  }
  return k;
}

}  // namespace

OccluderBvh::OccluderBvh() = default;
OccluderBvh::OccluderBvh(OccluderBvh&&) noexcept = default;
OccluderBvh& OccluderBvh::operator=(OccluderBvh&&) noexcept = default;
OccluderBvh::~OccluderBvh() = default;

OccluderBvh::OccluderBvh(const Mesh& mesh, double originBound, TriangleRule rule)
    : originBound_(originBound) {
  const std::uint32_t triangleCount = mesh.vertexCount() / 3;
  std::vector<OccluderTriangle> tris;
  tris.reserve(triangleCount);
  std::vector<BuildItem> items;
  items.reserve(triangleCount);
  std::vector<std::uint32_t> unpruned;
  std::vector<std::uint32_t> parallel;
  for (std::uint32_t k = 0; k < triangleCount; ++k) {
    const Vec3& a = mesh.vertices[3 * k].position;
    const Vec3& b = mesh.vertices[3 * k + 1].position;
    const Vec3& c = mesh.vertices[3 * k + 2].position;
    tris.push_back(MakeOccluderTriangle(a, b, c, rule));
    if (AlwaysParallel(tris.back())) {
      parallel.push_back(k);
      continue;
    }
    const double margin = AcceptanceMargin(tris.back(), b, c, originBound);
    if (!(margin >= 0.0) || !std::isfinite(margin)) {
      unpruned.push_back(k);
      continue;
    }
    BuildItem item;
    item.triangle = k;
    for (const Vec3& p : {a, b, c}) item.box.Grow(std::array<double, 3>{p.x, p.y, p.z});
    for (int i = 0; i < 3; ++i) {
      item.centroid[i] = 0.5 * (item.box.lower[i] + item.box.upper[i]);
      item.box.lower[i] -= margin;
      item.box.upper[i] += margin;
    }
    items.push_back(item);
  }

  // The single-precision node tests need coordinates of a sane size (see PadFor).
  double reach = originBound;
  for (const BuildItem& item : items) {
    for (int a = 0; a < 3; ++a)
      reach = std::max({reach, std::abs(item.box.lower[a]), std::abs(item.box.upper[a])});
  }
  if (!items.empty() && !(reach >= kMinReach && reach <= kMaxReach)) {
    for (const BuildItem& item : items) unpruned.push_back(item.triangle);
    items.clear();
  }
  if (!items.empty()) {
    std::vector<BuildNode> built;
    built.reserve(2 * items.size());
    Builder(items, built).Build(0, static_cast<std::uint32_t>(items.size()), 0);
    std::copy(built[0].lower, built[0].lower + 3, rootLower_);
    std::copy(built[0].upper, built[0].upper + 3, rootUpper_);
    nodes_.reserve(built.size() / 4 + 1);
    leaves_.reserve(built.size() / 2 + 1);
    parent_.reserve(built.size() / 4 + 1);
    root_ = Collapse(built, 0, kNoParent, PadFor(reach), nodes_, leaves_, parent_);
  }
  triangleCount_ = tris.size();
  pairs_.reserve(tris.size() / 2 + leaves_.size() + 2);
  std::uint32_t slots = 0;
  std::vector<std::uint32_t> triangleOf;  // by slot
  triangleOf.reserve(2 * pairs_.capacity());
  auto put = [&](std::uint32_t k) {
    triangleOf.resize(slots + 1, kNoTriangle);
    triangleOf[slots] = k;
    if (slots % 2 == 0) {
      OccluderPair empty{};
      std::fill(&empty.across[0][0], &empty.across[0][0] + 6, kNoTriangle);
      empty.leaf = empty.leafParent = kNoTriangle;
      pairs_.push_back(empty);
    }
    pairs_.back().Set(static_cast<int>(slots % 2), tris[k]);
    ++slots;
  };
  auto endRun = [&] { slots += slots % 2; };
  for (BvhLeaf& leaf : leaves_) {
    const std::uint32_t firstItem = leaf.first;
    leaf.first = slots;
    for (std::uint32_t k = 0; k < leaf.count; ++k) put(items[firstItem + k].triangle);
    endRun();
    leaf.count = slots - leaf.first;
  }
  unprunedBegin_ = slots;
  for (std::uint32_t k : unpruned) put(k);
  endRun();
  unprunedEnd_ = slots;
  for (std::uint32_t k : parallel) put(k);
  for (std::uint32_t leaf = 0; leaf < leaves_.size(); ++leaf) {
    for (std::uint32_t k = 0; k < leaves_[leaf].count; k += 2) {
      OccluderPair& pair = pairs_[(leaves_[leaf].first + k) / 2];
      pair.leaf = leaf;
      pair.leafParent = leaves_[leaf].parent;
    }
  }
  triangleOf.resize(2 * pairs_.size(), kNoTriangle);
  triangleOfSlot_ = triangleOf;
  reach_ = reach;
  closestSlack_ = std::ldexp(reach, -20);
  // Walks go from leaf to leaf, so only triangles in leaves get neighbours.
  triangleOf.resize(unprunedBegin_, kNoTriangle);
  const auto across = FindEdgeNeighbours(mesh, triangleOf, kNoTriangle);
  for (std::uint32_t slot = 0; slot < across.size(); ++slot) {
    for (int e = 0; e < 3; ++e) pairs_[slot / 2].across[slot % 2][e] = across[slot][e];
  }
}

std::size_t OccluderBvh::NodeCount() const { return nodes_.size(); }

std::size_t OccluderBvh::MemoryBytes() const {
  return nodes_.capacity() * sizeof(BvhNode) + leaves_.capacity() * sizeof(BvhLeaf) +
         pairs_.capacity() * sizeof(OccluderPair) + parent_.capacity() * sizeof(std::uint32_t);
}

}  // namespace vellordin
