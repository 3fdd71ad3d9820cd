#include "engine/bvh.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellordin {

namespace {

// Unit roundoff of double.
constexpr double kRoundoff = 0x1.0p-53;
// Triangles thinner than this (longest edge^4 / (2 area)^2) get no rounding bound: their
// barycentric coordinates may be off by more than the triangle's size, so they are tested
// for every ray instead of being pruned.
constexpr double kMaxConditioning = 1e9;
// The computed slab interval may be narrower than the exact one by a few roundings; widening
// its far end by this factor keeps the test conservative (3 roundings per bound, doubled for
// both bounds, and doubled again for headroom).
constexpr double kSlabWidening = 1.0 + 4.0 * (3.0 * kRoundoff / (1.0 - 3.0 * kRoundoff));
// Queries whose direction has a larger component (or a NaN) are answered by testing every
// triangle; up to this size, triangles too small to leave the parallel band can be dropped.
constexpr double kMaxDirectionComponent = 2.0;
// How far beyond an edge (in barycentric units) a crossing may lie for the walk from a
// remembered triangle that missed to go on across that edge.
constexpr double kMaxWalkExcess = 2.0;
constexpr std::uint32_t kLeafSize = 4;
constexpr std::uint32_t kMaxLeafSize = 8;
constexpr int kBinCount = 16;
// Beyond this depth the build splits at the median, which ends within 32 more levels.
constexpr int kSahDepthLimit = 64;
constexpr int kStackSize = 256;

double Dot(const Vec3& u, const Vec3& v) { return (u.x * v.x + u.y * v.y) + u.z * v.z; }

bool Finite(const Vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

double MaxAbs(const Vec3& v) {
  return std::max({std::abs(v.x), std::abs(v.y), std::abs(v.z)});
}

// True when N.D stays strictly inside the parallel band for every direction with components
// up to kMaxDirectionComponent, so the exact test skips the triangle: the poles of a sphere,
// collapsed quads. The factor covers the roundings of both sums.
bool AlwaysParallel(const OccluderTriangle& tri) {
  const Vec3& n = tri.plane.n;
  const double reach = std::abs(n.x) + std::abs(n.y) + std::abs(n.z);
  return reach * kMaxDirectionComponent * (1.0 + 1e-12) < kParallelEpsilon;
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
// no useful bound exists. See the class comment; the constants are generous on purpose.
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
  // Barycentric coordinates are off by at most this much (numerator and q each carry a few
  // roundings relative to longest^4, divided by q = (2 area)^2).
  const double baryError = 64.0 * kRoundoff * conditioning + 16.0 * kRoundoff;
  const double magnitude = std::max({MaxAbs(k.a), MaxAbs(b), MaxAbs(c)});
  // Distance of the computed crossing from the plane and from the exact line: a few roundings
  // of coordinates as large as the corners, the origin and the crossing.
  const double placement = 1024.0 * kRoundoff * (2.0 * magnitude + originBound + 1.0);
  return 8.0 * baryError * std::sqrt(longest2) + placement;
}

float RoundDown(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) > v) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}

float RoundUp(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

class Builder {
 public:
  Builder(std::vector<BuildItem>& items, std::vector<BuildNode>& nodes)
      : items_(items), nodes_(nodes) {}

  std::uint32_t Build(std::uint32_t begin, std::uint32_t end, int depth) {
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
    if (depth < kSahDepthLimit && extent > 0.0) {
      const int bin = BestBin(begin, end, axis, centroids, bounds, count, &split);
      if (!split && count <= kMaxLeafSize) {
        MakeLeaf(nodeIndex, begin, count);
        return nodeIndex;
      }
      if (split) {
        const double lowerEdge = centroids.lower[axis];
        const double scale = kBinCount / extent;
        auto* middle = std::partition(
            items_.data() + begin, items_.data() + end, [&](const BuildItem& item) {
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
  static int BinOf(double centroid, double lowerEdge, double scale) {
    const int bin = static_cast<int>((centroid - lowerEdge) * scale);
    return std::clamp(bin, 0, kBinCount - 1);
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

// Conservative slab test of the half-line t >= 0 against a box.
inline bool BoxHit(const float (&lowerBox)[3], const float (&upperBox)[3], const Vec3& origin,
                   const OccluderDirection& ray) {
  const double o[3] = {origin.x, origin.y, origin.z};
  double tNear = 0.0;
  double tFar = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i) {
    const double lower = lowerBox[i];
    const double upper = upperBox[i];
    const double nearBound = ray.negative[i] ? upper : lower;
    const double farBound = ray.negative[i] ? lower : upper;
    const double t0 = (nearBound - o[i]) * ray.inverse[i];
    const double t1 = (farBound - o[i]) * ray.inverse[i];
    // A NaN (origin on the bound, direction along it) restricts nothing.
    tNear = t0 > tNear ? t0 : tNear;
    tFar = t1 < tFar ? t1 : tFar;
  }
  return tNear <= tFar * kSlabWidening;
}

// Node boxes are tested in single precision, four at a time, against the ray with its origin
// and inverse direction rounded to floats. Rounded so, the ray strays from the exact one by
// at most 2^-24 |o| (the origin) plus 2^-24 |t d| (the direction) per coordinate, and while
// inside the scene |o| and |t d| stay within reach and 2 sqrt(3) reach: below 2^-21 reach in
// all. Boxes grown by twice that are met by the rounded ray wherever the exact one meets the
// unpadded box, and the slab test in floats keeps such a crossing when its far end is widened
// by a few float roundings (each of the four operations on a bound is off by at most 2^-24
// relative; no underflow matters, as the crossing clears the padded faces by at least 2^-21
// reach). Scenes of extreme size (reach outside [1e-15, 1e15]) build no tree at all.
constexpr double kMinReach = 1e-15;
constexpr double kMaxReach = 1e15;
constexpr float kFloatSlabWidening = 1.0f + 0x1.0p-20f;

double PadFor(double reach) { return 0x1.0p-20 * reach; }

class QuadTest {
 public:
  QuadTest(const Vec3& origin, const OccluderDirection& ray) {
    const double o[3] = {origin.x, origin.y, origin.z};
    for (int i = 0; i < 3; ++i) {
      // Offsets in floats from the start of a node: lower[i] at 4i, upper[i] at 12 + 4i.
      near_[i] = ray.negative[i] ? 12 + 4 * i : 4 * i;
      far_[i] = ray.negative[i] ? 4 * i : 12 + 4 * i;
#if defined(__SSE2__)
      origin_[i] = _mm_set1_ps(static_cast<float>(o[i]));
      inverse_[i] = _mm_set1_ps(static_cast<float>(ray.inverse[i]));
#else
      origin_[i] = static_cast<float>(o[i]);
      inverse_[i] = static_cast<float>(ray.inverse[i]);
#endif
    }
  }

  // Bit k set when child k's box is hit; near[k] receives its entry distance.
  int operator()(const BvhNode& node, float (&near)[4]) const {
    const float* base = &node.lower[0][0];
#if defined(__SSE2__)
    __m128 tNear = _mm_setzero_ps();
    __m128 tFar = _mm_set1_ps(std::numeric_limits<float>::infinity());
    for (int i = 0; i < 3; ++i) {
      const __m128 t0 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(base + near_[i]), origin_[i]), inverse_[i]);
      const __m128 t1 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(base + far_[i]), origin_[i]), inverse_[i]);
      // maxps and minps keep the second operand on a NaN (origin on a bound, direction along
      // it), which then restricts nothing.
      tNear = _mm_max_ps(t0, tNear);
      tFar = _mm_min_ps(t1, tFar);
    }
    _mm_storeu_ps(near, tNear);
    const int hits = _mm_movemask_ps(
        _mm_cmple_ps(tNear, _mm_mul_ps(tFar, _mm_set1_ps(kFloatSlabWidening))));
    return hits & ((1 << node.count) - 1);
#else
    int hits = 0;
    for (std::uint32_t k = 0; k < node.count; ++k) {
      float tNear = 0.0f;
      float tFar = std::numeric_limits<float>::infinity();
      for (int i = 0; i < 3; ++i) {
        const float t0 = (base[near_[i] + k] - origin_[i]) * inverse_[i];
        const float t1 = (base[far_[i] + k] - origin_[i]) * inverse_[i];
        tNear = t0 > tNear ? t0 : tNear;
        tFar = t1 < tFar ? t1 : tFar;
      }
      near[k] = tNear;
      hits |= (tNear <= tFar * kFloatSlabWidening) << k;
    }
    return hits;
#endif
  }

 private:
#if defined(__SSE2__)
  __m128 origin_[3];
  __m128 inverse_[3];
#else
  float origin_[3];
  float inverse_[3];
#endif
  int near_[3];
  int far_[3];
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
    const std::uint32_t ref = Collapse(built, children[lane], 4 * k + lane, pad, nodes, leaves, parents);
    nodes[k].child[lane] = ref;
  }
  return k;
}

}  // namespace

OccluderTriangle MakeOccluderTriangle(const Vec3& a, const Vec3& b, const Vec3& c) {
  OccluderTriangle tri;
  OccluderCorner& k = tri.corner;
  k.a = a;
  k.e1 = {b.x - a.x, b.y - a.y, b.z - a.z};
  k.e2 = {c.x - a.x, c.y - a.y, c.z - a.z};
  const Vec3& e1 = k.e1;
  const Vec3& e2 = k.e2;
  tri.plane.n = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                 e1.x * e2.y - e1.y * e2.x};
  tri.plane.nDotA = Dot(tri.plane.n, a);
  k.d11 = Dot(e1, e1);
  k.d22 = Dot(e2, e2);
  k.d12 = Dot(e1, e2);
  k.q = k.d11 * k.d22 - k.d12 * k.d12;
  return tri;
}

void OccluderPair::Set(int lane, const OccluderTriangle& tri) {
  const OccluderPlane& p = tri.plane;
  const OccluderCorner& c = tri.corner;
  nx[lane] = p.n.x, ny[lane] = p.n.y, nz[lane] = p.n.z, nDotA[lane] = p.nDotA;
  ax[lane] = c.a.x, ay[lane] = c.a.y, az[lane] = c.a.z;
  e1x[lane] = c.e1.x, e1y[lane] = c.e1.y, e1z[lane] = c.e1.z;
  e2x[lane] = c.e2.x, e2y[lane] = c.e2.y, e2z[lane] = c.e2.z;
  d11[lane] = c.d11, d22[lane] = c.d22, d12[lane] = c.d12, q[lane] = c.q;
}

OccluderTriangle OccluderPair::Get(int lane) const {
  OccluderTriangle tri;
  tri.plane.n = {nx[lane], ny[lane], nz[lane]};
  tri.plane.nDotA = nDotA[lane];
  tri.corner.a = {ax[lane], ay[lane], az[lane]};
  tri.corner.e1 = {e1x[lane], e1y[lane], e1z[lane]};
  tri.corner.e2 = {e2x[lane], e2y[lane], e2z[lane]};
  tri.corner.d11 = d11[lane];
  tri.corner.d22 = d22[lane];
  tri.corner.d12 = d12[lane];
  tri.corner.q = q[lane];
  return tri;
}

OccluderDirection MakeOccluderDirection(const Vec3& direction) {
  OccluderDirection ray;
  ray.d = direction;
  const double d[3] = {direction.x, direction.y, direction.z};
  for (int i = 0; i < 3; ++i) {
    ray.inverse[i] = 1.0 / d[i];
    ray.negative[i] = std::signbit(d[i]) ? 1 : 0;
  }
  ray.bounded = MaxAbs(direction) <= kMaxDirectionComponent;
  return ray;
}

OccluderBvh::OccluderBvh(const Mesh& mesh, double originBound) : originBound_(originBound) {
  const std::uint32_t recordCount =
      std::min<std::uint32_t>(mesh.vertexCount, static_cast<std::uint32_t>(mesh.vertices.size()));
  const std::uint32_t triangleCount = recordCount / 3;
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
    tris.push_back(MakeOccluderTriangle(a, b, c));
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
  triangleOf.resize(unprunedBegin_, kNoTriangle);
  LinkNeighbours(mesh, triangleOf);
}

void OccluderBvh::LinkNeighbours(const Mesh& mesh,
                                 const std::vector<std::uint32_t>& triangleOf) {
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
  // Edge -> 3 * slot + edge of the first triangle seen with it; kNoTriangle once taken.
  std::unordered_map<EdgeKey, std::uint32_t, EdgeHash> firstWith;
  firstWith.reserve(2 * triangleOf.size());
  for (std::uint32_t slot = 0; slot < triangleOf.size(); ++slot) {
    if (triangleOf[slot] == kNoTriangle) continue;
    const Vertex* corners = &mesh.vertices[3 * static_cast<std::size_t>(triangleOf[slot])];
    for (std::uint32_t e = 0; e < 3; ++e) {
      auto p = bitsOf(corners[e].position);
      auto q = bitsOf(corners[(e + 1) % 3].position);
      if (q < p) std::swap(p, q);
      EdgeKey key;
      std::copy(p.begin(), p.end(), key.bits.begin());
      std::copy(q.begin(), q.end(), key.bits.begin() + 3);
      const auto [it, inserted] = firstWith.try_emplace(key, 3 * slot + e);
      if (inserted) continue;
      // A third triangle on an edge links to nothing; a triangle does not link to itself.
      const std::uint32_t other = it->second;
      if (other != kNoTriangle && other / 3 != slot) {
        pairs_[other / 6].across[other / 3 % 2][other % 3] = slot;
        pairs_[slot / 2].across[slot % 2][e] = other / 3;
      }
      it->second = kNoTriangle;
    }
  }
}

std::uint32_t OccluderBvh::NextAfterMiss(std::uint32_t slot, const PairCrossing& crossing) const {
  std::uint32_t from = slot;
  // At most twice: when the way out of the first triangle leads into the other half of its
  // pair, which missed too, go on from where the ray crossed that one's plane.
  for (int step = 0; step < 2; ++step) {
    const std::uint32_t lane = from & 1;
    if (!((crossing.ahead >> lane) & 1)) return kNoTriangle;
    const double beta = crossing.scaledBeta[lane];
    const double gamma = crossing.scaledGamma[lane];
    const double q = pairs_[from / 2].q[lane];
    // The edge the crossing lies farthest beyond: AB (gamma < 0), BC (beta + gamma > 1) or CA.
    std::uint32_t edge = 0;
    double beyond = -gamma;
    if (beta + gamma - q > beyond) edge = 1, beyond = beta + gamma - q;
    if (-beta > beyond) edge = 2, beyond = -beta;
    // Farther out than a neighbour or so of this size can reach: leave it to the search.
    if (beyond > kMaxWalkExcess * q) return kNoTriangle;
    const std::uint32_t across = pairs_[from / 2].across[from % 2][edge];
    if (across == kNoTriangle || across / 2 != slot / 2) return across;
    from = across;
  }
  return kNoTriangle;
}

bool OccluderBvh::TestSlots(std::uint32_t begin, std::uint32_t end, const Vec3& origin,
                            const Vec3& direction, std::uint32_t* blocker) const {
  for (std::uint32_t pair = begin / 2; pair < end / 2; ++pair) {
    const int hits = OccluderPairBlocks(pairs_[pair], origin, direction);
    if (hits != 0) {
      if (blocker) *blocker = 2 * pair + ((hits & 1) ^ 1);
      return true;
    }
  }
  return false;
}

bool OccluderBvh::TestEveryTriangle(const Vec3& origin, const Vec3& direction,
                                    std::uint32_t* blocker) const {
  return TestSlots(0, static_cast<std::uint32_t>(2 * pairs_.size()), origin, direction, blocker);
}

bool OccluderBvh::RootBoxHit(const Vec3& origin, const OccluderDirection& direction) const {
  return !leaves_.empty() && BoxHit(rootLower_, rootUpper_, origin, direction);
}

bool OccluderBvh::Occluded(const Vec3& origin, const OccluderDirection& direction,
                           std::uint32_t* blocker) const {
  // The boxes' margins were sized for origins within originBound, and the dropped triangles
  // for directions within kMaxDirectionComponent; anything else (NaN included) takes the slow,
  // exact road.
  if (!(MaxAbs(origin) <= originBound_) || !direction.bounded)
    return TestEveryTriangle(origin, direction.d, blocker);
  if (RootBoxHit(origin, direction) && Search(root_, origin, direction, blocker)) return true;
  return TestUnpruned(origin, direction.d, blocker);
}

bool OccluderBvh::OccludedFrom(std::uint32_t slot, const Vec3& origin,
                               const OccluderDirection& direction,
                               std::uint32_t* blocker) const {
  if (slot / 2 >= pairs_.size() || pairs_[slot / 2].leaf == kNoTriangle ||
      !(MaxAbs(origin) <= originBound_) || !direction.bounded)
    return Occluded(origin, direction, blocker);
  if (!RootBoxHit(origin, direction)) return TestUnpruned(origin, direction.d, blocker);
  const std::uint32_t leaf = pairs_[slot / 2].leaf;
  std::uint32_t up = pairs_[slot / 2].leafParent;
  if (up == kNoParent) return Search(root_, origin, direction, blocker) ||
                              TestUnpruned(origin, direction.d, blocker);
  // Every leaf lies either in the remembered one or in exactly one sibling subtree of its
  // path to the root, so searching the leaf, then the siblings from the nearest up, covers
  // the whole tree.
  const QuadTest test(origin, direction);
  float near[4];
  int hits = test(nodes_[up >> 2], near);
  if ((hits >> (up & 3)) & 1 && Search(kLeafFlag | leaf, origin, direction, blocker)) return true;
  for (;;) {
    const std::uint32_t node = up >> 2;
    for (int others = hits & ~(1 << (up & 3)); others != 0;) {
      int lane = std::countr_zero(static_cast<unsigned>(others));
      for (int k = lane + 1; k < 4; ++k) {
        if ((others >> k) & 1 && near[k] < near[lane]) lane = k;
      }
      others &= ~(1 << lane);
      if (Search(nodes_[node].child[lane], origin, direction, blocker)) return true;
    }
    up = parent_[node];
    if (up == kNoParent) break;
    hits = test(nodes_[up >> 2], near);
  }
  return TestUnpruned(origin, direction.d, blocker);
}

bool OccluderBvh::BoundingSphere(Vec3* centre, double* radius) const {
  if (leaves_.empty() || unprunedEnd_ > unprunedBegin_) return false;
  const double lx = rootLower_[0], ly = rootLower_[1], lz = rootLower_[2];
  const double ux = rootUpper_[0], uy = rootUpper_[1], uz = rootUpper_[2];
  *centre = {0.5 * (lx + ux), 0.5 * (ly + uy), 0.5 * (lz + uz)};
  const double dx = ux - lx, dy = uy - ly, dz = uz - lz;
  // Generous for the roundings of the centre and the length.
  *radius = 0.5 * std::sqrt(dx * dx + dy * dy + dz * dz) * (1.0 + 1e-9) +
            1e-12 * (MaxAbs(*centre) + 1.0);
  return std::isfinite(*radius);
}

bool OccluderBvh::AcceptsOrigin(const Vec3& origin) const {
  return MaxAbs(origin) <= originBound_;
}

bool OccluderBvh::TestUnpruned(const Vec3& origin, const Vec3& direction,
                               std::uint32_t* blocker) const {
  return TestSlots(unprunedBegin_, unprunedEnd_, origin, direction, blocker);
}

bool OccluderBvh::Search(std::uint32_t ref, const Vec3& origin,
                         const OccluderDirection& direction, std::uint32_t* blocker) const {
  const QuadTest test(origin, direction);
  std::uint32_t stack[kStackSize];
  int top = 0;
  std::uint32_t current = ref;
  for (;;) {
    if (current & kLeafFlag) {
      const BvhLeaf& leaf = leaves_[current & ~kLeafFlag];
      if (TestSlots(leaf.first, leaf.first + leaf.count, origin, direction.d, blocker))
        return true;
    } else {
      const BvhNode& node = nodes_[current];
      float near[4];
      const int hits = test(node, near);
      if (hits != 0) {
        // Nearest first; the others wait on the stack, farthest deepest.
        int lanes[4];
        int count = 0;
        for (int lane = 0; lane < 4; ++lane) {
          if (!((hits >> lane) & 1)) continue;
          int at = count++;
          for (; at > 0 && near[lanes[at - 1]] > near[lane]; --at) lanes[at] = lanes[at - 1];
          lanes[at] = lane;
        }
        for (int k = count - 1; k > 0; --k) stack[top++] = node.child[lanes[k]];
        current = node.child[lanes[0]];
        continue;
      }
    }
    if (top == 0) return false;
    current = stack[--top];
  }
}

std::size_t OccluderBvh::MemoryBytes() const {
  return nodes_.capacity() * sizeof(BvhNode) + leaves_.capacity() * sizeof(BvhLeaf) +
         pairs_.capacity() * sizeof(OccluderPair) +
         parent_.capacity() * sizeof(std::uint32_t);
}

}  // namespace vellordin
