// The scene's hierarchy over the meshes' hierarchies: built by the surface-area heuristic over
// the meshes' padded root boxes (few enough to sweep every split), collapsed into nodes of
// four, and searched nearest box first.
#include "engine/scene_bvh.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numeric>

#include "engine/bvh_error_bounds.h"
#include "engine/bvh_quad_test.h"

namespace vellordin {

namespace {

using namespace bvh_bounds;
using namespace bvh_layout;

// Splits by the surface-area heuristic down to this depth, then at the median, so that no
// path is longer than the traversal stack allows (kMaxBuildDepth).
constexpr int kSceneSahDepth = kSahDepthLimit - 16;

struct MeshBox {
  double lower[3];
  double upper[3];
  std::uint32_t mesh;

  double Centre(int axis) const { return 0.5 * (lower[axis] + upper[axis]); }
};

struct Bounds {
  double lower[3] = {std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::infinity()};
  double upper[3] = {-std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()};

  void Grow(const double (&l)[3], const double (&u)[3]) {
    for (int i = 0; i < 3; ++i) {
      lower[i] = std::min(lower[i], l[i]);
      upper[i] = std::max(upper[i], u[i]);
    }
  }
  double HalfArea() const {
    const double dx = upper[0] - lower[0];
    const double dy = upper[1] - lower[1];
    const double dz = upper[2] - lower[2];
    return dx * dy + dy * dz + dz * dx;
  }
};

// The binary tree: a leaf holds one mesh; an inner node, its two children.
struct BinaryNode {
  Bounds box;
  std::uint32_t mesh = 0;
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  bool leaf = false;
};

std::uint32_t BuildBinary(std::vector<MeshBox>& items, std::uint32_t begin, std::uint32_t end,
                          int depth, std::vector<BinaryNode>& nodes) {
  const auto index = static_cast<std::uint32_t>(nodes.size());
  nodes.emplace_back();
  Bounds box;
  Bounds centres;
  for (std::uint32_t i = begin; i < end; ++i) {
    box.Grow(items[i].lower, items[i].upper);
    const double c[3] = {items[i].Centre(0), items[i].Centre(1), items[i].Centre(2)};
    centres.Grow(c, c);
  }
  nodes[index].box = box;
  if (end - begin == 1) {
    nodes[index].leaf = true;
    nodes[index].mesh = items[begin].mesh;
    return index;
  }
  int axis = 0;
  for (int i = 1; i < 3; ++i) {
    if (centres.upper[i] - centres.lower[i] > centres.upper[axis] - centres.lower[axis]) axis = i;
  }
  auto* first = items.data() + begin;
  auto* last = items.data() + end;
  std::sort(first, last, [axis](const MeshBox& l, const MeshBox& r) {
    const double cl = l.Centre(axis), cr = r.Centre(axis);
    return cl != cr ? cl < cr : l.mesh < r.mesh;
  });
  std::uint32_t mid = begin + (end - begin) / 2;
  if (depth < kSceneSahDepth) {
    // Every split position of the sorted run, weighed by the surface-area heuristic.
    const std::uint32_t count = end - begin;
    std::vector<double> rightCost(count);
    Bounds right;
    for (std::uint32_t k = count; k-- > 1;) {
      right.Grow(items[begin + k].lower, items[begin + k].upper);
      rightCost[k] = right.HalfArea() * (count - k);
    }
    Bounds left;
    double bestCost = std::numeric_limits<double>::infinity();
    for (std::uint32_t k = 1; k < count; ++k) {
      left.Grow(items[begin + k - 1].lower, items[begin + k - 1].upper);
      const double cost = left.HalfArea() * k + rightCost[k];
      if (cost < bestCost) {
        bestCost = cost;
        mid = begin + k;
      }
    }
  }
  const std::uint32_t l = BuildBinary(items, begin, mid, depth + 1, nodes);
  const std::uint32_t r = BuildBinary(items, mid, end, depth + 1, nodes);
  nodes[index].left = l;
  nodes[index].right = r;
  return index;
}

// Four-wide nodes from the binary tree (each takes the children of its largest inner
// children until it has four); returns the child reference of binary node i.
std::uint32_t Collapse(const std::vector<BinaryNode>& binary, std::uint32_t i,
                       std::vector<BvhNode>& nodes) {
  if (binary[i].leaf) return OccluderBvh::kLeafFlag | binary[i].mesh;
  std::uint32_t children[4] = {binary[i].left, binary[i].right, 0, 0};
  std::uint32_t count = 2;
  while (count < 4) {
    int widest = -1;
    for (std::uint32_t k = 0; k < count; ++k) {
      const BinaryNode& c = binary[children[k]];
      if (!c.leaf &&
          (widest < 0 || c.box.HalfArea() > binary[children[widest]].box.HalfArea()))
        widest = static_cast<int>(k);
    }
    if (widest < 0) break;
    const std::uint32_t opened = children[widest];
    children[widest] = binary[opened].left;
    children[count++] = binary[opened].right;
  }
  const auto k = static_cast<std::uint32_t>(nodes.size());
  nodes.push_back(BvhNode{});
  nodes[k].count = count;
  for (std::uint32_t lane = 0; lane < 4; ++lane) {
    for (int a = 0; a < 3; ++a) {
      // The leaves' boxes are padded already, and a union of floats is exact.
      nodes[k].lower[a][lane] =
          lane < count ? RoundDown(binary[children[lane]].box.lower[a])
                       : std::numeric_limits<float>::infinity();
      nodes[k].upper[a][lane] =
          lane < count ? RoundUp(binary[children[lane]].box.upper[a])
                       : -std::numeric_limits<float>::infinity();
    }
  }
  for (std::uint32_t lane = 0; lane < count; ++lane) {
    const std::uint32_t ref = Collapse(binary, children[lane], nodes);
    nodes[k].child[lane] = ref;
  }
  return k;
}

}  // namespace

SceneBvh::SceneBvh() = default;
SceneBvh::SceneBvh(SceneBvh&&) noexcept = default;
SceneBvh& SceneBvh::operator=(SceneBvh&&) noexcept = default;
SceneBvh::~SceneBvh() = default;

SceneBvh::SceneBvh(const std::vector<OccluderBvh>& bvhs, double originBound)
    : originBound_(originBound) {
  // Every coordinate the node tests see: the origins and each mesh's boxes, margins included.
  double reach = originBound;
  std::vector<std::uint32_t> inTree;
  for (std::uint32_t m = 0; m < bvhs.size(); ++m) {
    if (bvhs[m].TriangleCount() == 0) continue;
    meshes_.push_back(m);
    if (bvhs[m].AllInTree()) {
      inTree.push_back(m);
      reach = std::max(reach, bvhs[m].Reach());
    } else {
      always_.push_back(m);
    }
  }
  // Each mesh's tree exists only for a reach in range, so the largest is in range too.
  assert(inTree.empty() || (reach >= kMinReach && reach <= kMaxReach));
  slack_ = std::ldexp(reach, -20);
  if (inTree.empty()) return;
  // Each mesh's root box, padded as its own nodes' boxes are but for the scene's reach: the
  // float ray then meets it wherever the exact one meets a triangle of the mesh.
  const double pad = PadFor(reach);
  std::vector<MeshBox> items;
  items.reserve(inTree.size());
  for (const std::uint32_t m : inTree) {
    float lower[3];
    float upper[3];
    bvhs[m].RootBox(lower, upper);
    MeshBox item{};
    item.mesh = m;
    for (int a = 0; a < 3; ++a) {
      item.lower[a] = RoundDown(lower[a] - pad);
      item.upper[a] = RoundUp(upper[a] + pad);
    }
    items.push_back(item);
  }
  std::vector<BinaryNode> binary;
  binary.reserve(2 * items.size());
  BuildBinary(items, 0, static_cast<std::uint32_t>(items.size()), 0, binary);
  nodes_.reserve(items.size());
  root_ = Collapse(binary, 0, nodes_);
  hasRoot_ = true;
}

void SceneBvh::Closest(const std::vector<OccluderBvh>& bvhs, const Vec3& origin,
                       const OccluderDirection& direction, std::uint32_t skipA,
                       std::uint32_t skipB, MeshHit* best) const {
  auto search = [&](std::uint32_t m) {
    if (m != skipA && m != skipB) bvhs[m].Closest(origin, direction, m, best);
  };
  // The boxes were padded for origins within originBound and bounded directions only.
  if (!(MaxAbs(origin) <= originBound_) || !direction.bounded) {
    for (const std::uint32_t m : meshes_) search(m);
    return;
  }
  for (const std::uint32_t m : always_) search(m);
  if (!hasRoot_) return;
  const QuadTest test(origin, direction);
  WalkNearestFirst(nodes_, root_, test, RoundUp(best->t + slack_),
                   [&](std::uint32_t m, float limit) {
                     if (m == skipA || m == skipB) return limit;
                     bvhs[m].ClosestInTree(test, origin, direction, m, best);
                     return RoundUp(best->t + slack_);
                   });
}

bool SceneBvh::Occluded(const std::vector<OccluderBvh>& bvhs, const Vec3& origin,
                        const OccluderDirection& direction, std::uint32_t skipA,
                        std::uint32_t skipB, std::uint32_t* mesh, std::uint32_t* slot) const {
  auto found = [&](std::uint32_t m) {
    *mesh = m;
    return true;
  };
  // Out of the boxes' bounds, each mesh's own search takes its exact road.
  if (!(MaxAbs(origin) <= originBound_) || !direction.bounded) {
    for (const std::uint32_t m : meshes_) {
      if (m != skipA && m != skipB && bvhs[m].Occluded(origin, direction, slot)) return found(m);
    }
    return false;
  }
  for (const std::uint32_t m : always_) {
    if (m != skipA && m != skipB && bvhs[m].Occluded(origin, direction, slot)) return found(m);
  }
  if (!hasRoot_) return false;
  const QuadTest test(origin, direction);
  // Nearest box first: a near mesh is the likeliest to block, and the first hit ends the search.
  std::uint32_t stack[kTraversalStackSize];
  int top = 0;
  std::uint32_t current = root_;
  for (;;) {
    if (current & OccluderBvh::kLeafFlag) {
      const std::uint32_t m = current & ~OccluderBvh::kLeafFlag;
      if (m != skipA && m != skipB && bvhs[m].OccludedInTree(test, origin, direction, slot))
        return found(m);
    } else {
      const BvhNode& node = nodes_[current];
      float near[4];
      const int hits = test(node, near);
      if (hits != 0) {
        int lanes[4];
        int count = 0;
        for (int lane = 0; lane < 4; ++lane) {
          if (!((hits >> lane) & 1)) continue;
          int at = count++;
          for (; at > 0 && near[lanes[at - 1]] > near[lane]; --at) lanes[at] = lanes[at - 1];
          lanes[at] = lane;
        }
        assert(top + count - 1 <= kTraversalStackSize);
        for (int k = count - 1; k > 0; --k) stack[top++] = node.child[lanes[k]];
        current = node.child[lanes[0]];
        continue;
      }
    }
    if (top == 0) return false;
    current = stack[--top];
  }
}

}  // namespace vellordin
