#include "engine/fast_projection.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/bvh.h"
#include "engine/parallel_progress.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELLORDIN_AVX_DISPATCH 1
#endif

namespace vellordin {

namespace {

constexpr std::uint64_t kNoBlocker = ~std::uint64_t{0};
constexpr std::uint32_t kNoMesh = ~std::uint32_t{0};
// How far below the exact cosine of a mesh's cone a ray may still count as inside it.
constexpr double kConeSlack = 1e-9;
// Groups of records handed to a worker at a time: neighbouring vertices in a row, so that
// each thread's memory of recent blockers stays useful (4 at a time cost a seventh more time
// on two threads), and still small enough for prompt progress, cancellation and an even end.
constexpr std::uint32_t kGroupsPerGrab = 64;
// Steps across edges from a remembered blocker that missed before searching the hierarchy.
constexpr int kWalkSteps = 2;

// The sample set rearranged for the loops: directions by component for the dot products,
// basis rows aligned for the paired additions, and each direction's box-test data.
struct HoistedSamples {
  alignas(64) double x[kSampleCount];
  alignas(64) double y[kSampleCount];
  alignas(64) double z[kSampleCount];
  alignas(64) double basis[kSampleCount][kCoefficientCount];
  OccluderDirection directions[kSampleCount];
  bool unit[kSampleCount];  // unit length to well within kConeSlack
};

std::unique_ptr<HoistedSamples> HoistSamples(const SampleSet& samples) {
  auto table = std::make_unique<HoistedSamples>();
  for (int s = 0; s < kSampleCount; ++s) {
    const Vec3& d = samples[s].direction;
    table->x[s] = d.x;
    table->y[s] = d.y;
    table->z[s] = d.z;
    for (int k = 0; k < kCoefficientCount; ++k) table->basis[s][k] = samples[s].basis[k];
    table->directions[s] = MakeOccluderDirection(d);
    table->unit[s] = std::abs((d.x * d.x + d.y * d.y + d.z * d.z) - 1.0) <= 1e-12;
  }
  return table;
}

// The 16 running sums of one record. Each coefficient gets its own products added in sample
// order; only the 16 independent sums run side by side, two to a register.
class Accumulator {
 public:
#if defined(__SSE2__)
  Accumulator() {
    for (auto& lane : lanes_) lane = _mm_setzero_pd();
  }
  // Resumes sums parked with Save (16-byte aligned).
  explicit Accumulator(const double* parked) {
    for (int i = 0; i < kCoefficientCount / 2; ++i) lanes_[i] = _mm_load_pd(parked + 2 * i);
  }
  void Save(double* parked) const {
    for (int i = 0; i < kCoefficientCount / 2; ++i) _mm_store_pd(parked + 2 * i, lanes_[i]);
  }
  void Add(const double* basis, double h) {
    const __m128d weight = _mm_set1_pd(h);
    for (int i = 0; i < kCoefficientCount / 2; ++i)
      lanes_[i] = _mm_add_pd(lanes_[i], _mm_mul_pd(_mm_load_pd(basis + 2 * i), weight));
  }
  void Finish(TransferCoefficients& out) const {
    const __m128d weight = _mm_set1_pd(kSampleWeight);
    for (int i = 0; i < kCoefficientCount / 2; ++i)
      _mm_storeu_pd(out.data() + 2 * i, _mm_mul_pd(lanes_[i], weight));
  }

 private:
  __m128d lanes_[kCoefficientCount / 2];
#else
  Accumulator() = default;
  explicit Accumulator(const double* parked) {
    for (int k = 0; k < kCoefficientCount; ++k) sums_[k] = parked[k];
  }
  void Save(double* parked) const {
    for (int k = 0; k < kCoefficientCount; ++k) parked[k] = sums_[k];
  }
  void Add(const double* basis, double h) {
    for (int k = 0; k < kCoefficientCount; ++k) sums_[k] += basis[k] * h;
  }
  void Finish(TransferCoefficients& out) const {
    for (int k = 0; k < kCoefficientCount; ++k) out[k] = sums_[k] * kSampleWeight;
  }

 private:
  double sums_[kCoefficientCount] = {};
#endif
};

// One unit of work: a record of a mesh and the later records of the same mesh with the same
// position and normal bits, which receive a copy of its coefficients.
struct RecordGroup {
  std::uint32_t mesh;
  std::uint32_t leader;
  std::uint32_t copiesBegin;
  std::uint32_t copiesEnd;
};

struct RecordKey {
  std::uint64_t bits[6];
  bool operator==(const RecordKey& other) const {
    return std::equal(bits, bits + 6, other.bits);
  }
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

std::uint32_t RecordCount(const Mesh& mesh) {
  return std::min<std::uint32_t>(mesh.vertexCount, static_cast<std::uint32_t>(mesh.vertices.size()));
}

Vec3 RayOrigin(const Vertex& v) {
  return {v.position.x + kRayOffset * v.normal.x, v.position.y + kRayOffset * v.normal.y,
          v.position.z + kRayOffset * v.normal.z};
}

// Groups of identical records in record order, and their copies.
void GroupRecords(const Scene& scene, std::vector<RecordGroup>& groups,
                  std::vector<std::uint32_t>& copies) {
  std::vector<std::vector<std::uint32_t>> copiesOf;
  for (std::uint32_t m = 0; m < scene.meshes.size(); ++m) {
    const Mesh& mesh = *scene.meshes[m];
    const std::uint32_t count = RecordCount(mesh);
    std::unordered_map<RecordKey, std::uint32_t, RecordKeyHash> leaderOf;
    leaderOf.reserve(count / 4 + 1);
    std::vector<std::uint32_t> groupOfLeader;
    const auto firstGroup = static_cast<std::uint32_t>(groups.size());
    std::vector<std::vector<std::uint32_t>> meshCopies;
    for (std::uint32_t r = 0; r < count; ++r) {
      const auto [it, inserted] =
          leaderOf.try_emplace(KeyOf(mesh.vertices[r]), static_cast<std::uint32_t>(meshCopies.size()));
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

unsigned ThreadCount(unsigned requested) {
  if (requested != 0) return requested;
  return std::max(1u, std::thread::hardware_concurrency());
}

// Runs work(threadIndex) on `threads` threads, the calling thread being number 0. An exception
// on any of them (memory running out, a progress sink failing) sets `failed`, which the work
// may watch to finish early, and is thrown again here once every thread has ended, instead of
// ending the program from a thread of the pool.
template <typename Work>
void RunOnThreads(unsigned threads, std::atomic<bool>& failed, Work&& work) {
  std::exception_ptr failure;
  std::mutex failureMutex;
  auto guarded = [&](unsigned index) {
    try {
      work(index);
    } catch (...) {
      const std::lock_guard lock(failureMutex);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&guarded, i] { guarded(i); });
    guarded(0u);
  }
  if (failure) std::rethrow_exception(failure);
}

// Occlusion for the records of one mesh: the other meshes' hierarchies, with a per-thread
// memory of the last triangle that blocked each sample direction, and of the last one that
// blocked the current origin. Remembered triangles and their neighbours are only ever tried
// with the exact test, so the memory changes no decision.
class OcclusionQuery {
 public:
  OcclusionQuery(const std::vector<OccluderBvh>& bvhs, const HoistedSamples& samples)
      : bvhs_(bvhs),
        samples_(samples),
        lastBlocker_(kSampleCount, kNoBlocker),
        cones_(bvhs.size()) {}

  void SetOccluders(const std::vector<std::uint32_t>* occluders, std::uint32_t ownMesh) {
    occluders_ = occluders;
    ownMesh_ = ownMesh;
  }

  // Seen from the origin, each other mesh lies inside a cone around the direction to its
  // bounding sphere; a ray outside it cannot be blocked by that mesh. The cone is used only
  // when the origin is well outside the sphere, so that its angle is computed accurately, and
  // it is widened far beyond the roundings involved.
  void SetOrigin(const Vec3& origin) {
    recordBlocker_ = kNoBlocker;
    for (std::uint32_t mesh : *occluders_) {
      Cone& cone = cones_[mesh];
      cone.active = false;
      Vec3 centre;
      double radius = 0.0;
      if (!bvhs_[mesh].BoundingSphere(&centre, &radius) || !bvhs_[mesh].AcceptsOrigin(origin))
        continue;
      const Vec3 v{centre.x - origin.x, centre.y - origin.y, centre.z - origin.z};
      const double distance2 = v.x * v.x + v.y * v.y + v.z * v.z;
      const double ratio = (radius * radius) / distance2;
      if (!(ratio <= 0.98) || !std::isfinite(distance2)) continue;
      const double distance = std::sqrt(distance2);
      cone = {{v.x / distance, v.y / distance, v.z / distance},
              std::sqrt(1.0 - ratio) - kConeSlack, true};
    }
  }

  bool Blocked(const Vec3& origin, int sample) {
    const OccluderDirection& direction = samples_.directions[sample];
    const bool unitDirection = samples_.unit[sample];
    auto reachable = [&](std::uint32_t mesh) {
      const Cone& cone = cones_[mesh];
      return !cone.active || !unitDirection ||
             (cone.axis.x * direction.d.x + cone.axis.y * direction.d.y +
              cone.axis.z * direction.d.z) >= cone.cosine;
    };
    std::uint64_t& last = lastBlocker_[sample];
    std::uint32_t tested = kNoMesh;
    if (last != kNoBlocker) {
      const auto mesh = static_cast<std::uint32_t>(last >> 32);
      const auto slot = static_cast<std::uint32_t>(last);
      if (mesh != ownMesh_ && reachable(mesh)) {
        // From the remembered triangle, walk across the edges the crossings lie beyond: a
        // blocker that moved with the origin is usually a neighbour or two away, where a
        // search would cost several times as much.
        std::uint32_t found = 0;
        std::uint32_t next = OccluderBvh::kNoTriangle;
        std::uint32_t searchFrom = slot;
        auto hit = [&](std::uint32_t m, std::uint32_t t) {
          last = recordBlocker_ = (std::uint64_t{m} << 32) | t;
          return true;
        };
        if (bvhs_[mesh].PairBlocksOrNext(slot, origin, direction.d, &found, &next))
          return hit(mesh, found);
        for (int step = 0; step < kWalkSteps && next != OccluderBvh::kNoTriangle; ++step) {
          searchFrom = next;
          if (bvhs_[mesh].PairBlocksOrNext(next, origin, direction.d, &found, &next))
            return hit(mesh, found);
        }
        // Then what blocked this origin's previous blocked sample: a neighbouring direction
        // that crosses an occluder nearby, which on coarse meshes is often the same triangle.
        if (recordBlocker_ != kNoBlocker && (recordBlocker_ | 1) != (last | 1)) {
          const auto otherMesh = static_cast<std::uint32_t>(recordBlocker_ >> 32);
          const auto otherSlot = static_cast<std::uint32_t>(recordBlocker_);
          if (otherMesh != ownMesh_ &&
              bvhs_[otherMesh].PairBlocks(otherSlot, origin, direction.d, &found))
            return hit(otherMesh, found);
        }
        if (bvhs_[mesh].OccludedFrom(searchFrom, origin, direction, &found))
          return hit(mesh, found);
        tested = mesh;
      }
    }
    for (std::uint32_t mesh : *occluders_) {
      std::uint32_t slot = 0;
      if (mesh != tested && reachable(mesh) && bvhs_[mesh].Occluded(origin, direction, &slot)) {
        last = recordBlocker_ = (std::uint64_t{mesh} << 32) | slot;
        return true;
      }
    }
    // Neighbours tend to be open in the same directions: spare them a stale guess.
    last = kNoBlocker;
    return false;
  }

 private:
  const std::vector<OccluderBvh>& bvhs_;
  const HoistedSamples& samples_;
  std::vector<std::uint64_t> lastBlocker_;  // by sample: the last blocker along it
  std::uint64_t recordBlocker_ = kNoBlocker;  // the last blocker of the current origin
  struct Cone {
    Vec3 axis;
    double cosine = 0.0;
    bool active = false;
  };
  std::vector<Cone> cones_;  // by mesh, for the current origin
  const std::vector<std::uint32_t>* occluders_ = nullptr;
  std::uint32_t ownMesh_ = 0;
};

void ProjectRecord(const HoistedSamples& table, const Vertex& vertex, OcclusionQuery* occlusion,
                   double* heights, TransferCoefficients& out) {
  const double nx = vertex.normal.x;
  const double ny = vertex.normal.y;
  const double nz = vertex.normal.z;
  for (int s = 0; s < kSampleCount; ++s)
    heights[s] = (table.y[s] * ny + table.x[s] * nx) + table.z[s] * nz;

  Accumulator sums;
  if (occlusion == nullptr) {
    for (int s = 0; s < kSampleCount; ++s) {
      if (heights[s] > 0.0) sums.Add(table.basis[s], heights[s]);
    }
  } else {
    const Vec3 origin = RayOrigin(vertex);
    occlusion->SetOrigin(origin);
    for (int s = 0; s < kSampleCount; ++s) {
      if (heights[s] > 0.0 && !occlusion->Blocked(origin, s)) sums.Add(table.basis[s], heights[s]);
    }
  }
  sums.Finish(out);
}

// Fast mode for a batch of records at once. The samples are taken in blocks small enough to
// stay in the first-level cache while every record of the batch goes over them, so the basis
// table comes from memory once per batch instead of once per record, which is what bounds this
// loop. Each record's 16 sums live in registers within a block and are parked between blocks;
// every sum still adds its terms in sample order. On processors with AVX or AVX-512 (chosen at
// run time, so the default build runs on any x86-64) four or eight sums share a register
// instead of two; each lane does the same multiply and add either way (no fused
// multiply-add), so the bits agree.
constexpr int kFastBatch = 32;
constexpr int kSampleBlock = 128;

using ParkedSums = double[kFastBatch][kCoefficientCount];

void AccumulateBlock(const HoistedSamples& table, const Vertex* const* vertices, int count,
                     int blockBegin, int blockEnd, ParkedSums& parked) {
  for (int r = 0; r < count; ++r) {
    const Vec3& n = vertices[r]->normal;
    Accumulator accumulator(parked[r]);
    for (int s = blockBegin; s < blockEnd; ++s) {
      const double h = (table.y[s] * n.y + table.x[s] * n.x) + table.z[s] * n.z;
      if (h > 0.0) accumulator.Add(table.basis[s], h);
    }
    accumulator.Save(parked[r]);
  }
}

#if defined(VELLORDIN_AVX_DISPATCH)
__attribute__((target("avx"))) void AccumulateBlockAvx(const HoistedSamples& table,
                                                      const Vertex* const* vertices, int count,
                                                      int blockBegin, int blockEnd,
                                                      ParkedSums& parked) {
  for (int r = 0; r < count; ++r) {
    const Vec3& n = vertices[r]->normal;
    __m256d sums[kCoefficientCount / 4];
    for (int i = 0; i < kCoefficientCount / 4; ++i) sums[i] = _mm256_load_pd(parked[r] + 4 * i);
    for (int s = blockBegin; s < blockEnd; ++s) {
      const double h = (table.y[s] * n.y + table.x[s] * n.x) + table.z[s] * n.z;
      if (!(h > 0.0)) continue;
      const __m256d weight = _mm256_set1_pd(h);
      for (int i = 0; i < kCoefficientCount / 4; ++i)
        sums[i] =
            _mm256_add_pd(sums[i], _mm256_mul_pd(_mm256_load_pd(table.basis[s] + 4 * i), weight));
    }
    for (int i = 0; i < kCoefficientCount / 4; ++i) _mm256_store_pd(parked[r] + 4 * i, sums[i]);
  }
}

// With AVX-512 the heights are computed eight samples at a time too (each lane with the
// scalar expression's operations in its order, so the same bits), and only groups of eight
// with a sample above the horizon are visited; the 16 sums fill two registers.
// Adds basis times h to the 16 sums when take is all ones; a sum whose lane is not taken
// keeps its value exactly.
__attribute__((target("avx512f"))) inline void AddWeighted(const double* basis, double h,
                                                          __mmask8 take, __m512d& low,
                                                          __m512d& high) {
  const __m512d weight = _mm512_set1_pd(h);
  low = _mm512_mask_add_pd(low, take, low, _mm512_mul_pd(_mm512_load_pd(basis), weight));
  high = _mm512_mask_add_pd(high, take, high, _mm512_mul_pd(_mm512_load_pd(basis + 8), weight));
}

__attribute__((target("avx512f"))) void AccumulateBlockAvx512(const HoistedSamples& table,
                                                            const Vertex* const* vertices,
                                                            int count, int blockBegin,
                                                            int blockEnd, ParkedSums& parked) {
  const int vectorEnd = blockBegin + (blockEnd - blockBegin) / 8 * 8;
  for (int r = 0; r < count; ++r) {
    const Vec3& n = vertices[r]->normal;
    const __m512d nx = _mm512_set1_pd(n.x), ny = _mm512_set1_pd(n.y), nz = _mm512_set1_pd(n.z);
    __m512d low = _mm512_load_pd(parked[r]);
    __m512d high = _mm512_load_pd(parked[r] + 8);
    for (int s = blockBegin; s < vectorEnd; s += 8) {
      const __m512d h = _mm512_add_pd(
          _mm512_add_pd(_mm512_mul_pd(_mm512_load_pd(table.y + s), ny),
                        _mm512_mul_pd(_mm512_load_pd(table.x + s), nx)),
          _mm512_mul_pd(_mm512_load_pd(table.z + s), nz));
      const unsigned above = _mm512_cmp_pd_mask(h, _mm512_setzero_pd(), _CMP_GT_OQ);
      if (above == 0) continue;
      alignas(64) double heights[8];
      _mm512_store_pd(heights, h);
      // All eight in turn, each added or not under a mask: the horizon splits the samples
      // into long runs, so this costs a few idle adds where a loop over the set bits would
      // mispredict its end in nearly every group.
      for (int k = 0; k < 8; ++k) {
        const auto take = static_cast<__mmask8>(-static_cast<int>((above >> k) & 1));
        AddWeighted(table.basis[s + k], heights[k], take, low, high);
      }
    }
    for (int s = vectorEnd; s < blockEnd; ++s) {
      const double h = (table.y[s] * n.y + table.x[s] * n.x) + table.z[s] * n.z;
      if (h > 0.0) AddWeighted(table.basis[s], h, 0xFF, low, high);
    }
    _mm512_store_pd(parked[r], low);
    _mm512_store_pd(parked[r] + 8, high);
  }
}
const int g_widestLanes = __builtin_cpu_supports("avx512f") ? 8
                          : __builtin_cpu_supports("avx")   ? 4
                                                            : 2;
#else
void AccumulateBlockAvx(const HoistedSamples&, const Vertex* const*, int, int, int,
                        ParkedSums&) {}
void AccumulateBlockAvx512(const HoistedSamples&, const Vertex* const*, int, int, int,
                           ParkedSums&) {}
constexpr int g_widestLanes = 2;
#endif

std::atomic<int> g_laneLimit{8};

void ProjectBatchFast(const HoistedSamples& table, const Vertex* const* vertices, int count,
                      TransferCoefficients* results) {
  alignas(64) ParkedSums parked = {};
  const int lanes = std::min(g_widestLanes, g_laneLimit.load(std::memory_order_relaxed));
  for (int blockBegin = 0; blockBegin < kSampleCount; blockBegin += kSampleBlock) {
    const int blockEnd = std::min(blockBegin + kSampleBlock, kSampleCount);
    if (lanes >= 8) {
      AccumulateBlockAvx512(table, vertices, count, blockBegin, blockEnd, parked);
    } else if (lanes >= 4) {
      AccumulateBlockAvx(table, vertices, count, blockBegin, blockEnd, parked);
    } else {
      AccumulateBlock(table, vertices, count, blockBegin, blockEnd, parked);
    }
  }
  for (int r = 0; r < count; ++r) Accumulator(parked[r]).Finish(results[r]);
}

}  // namespace

void LimitVectorLanes(int lanes) { g_laneLimit = lanes; }

bool ProjectTransferFast(Scene& scene, const SampleSet& samples, ProgressSink& sink,
                         const ProjectionOptions& options) {
  const unsigned threads = ThreadCount(options.threads);
  const auto table = HoistSamples(samples);

  std::vector<RecordGroup> groups;
  std::vector<std::uint32_t> copies;
  GroupRecords(scene, groups, copies);

  const auto meshCount = static_cast<std::uint32_t>(scene.meshes.size());
  std::vector<OccluderBvh> bvhs(meshCount);
  std::vector<std::vector<std::uint32_t>> occludersOf(meshCount);
  if (!options.fast) {
    // The boxes' rounding margins must cover every ray origin the projection will use.
    double originBound = 0.0;
    for (const RecordGroup& group : groups) {
      const Vec3 o = RayOrigin(scene.meshes[group.mesh]->vertices[group.leader]);
      originBound = std::max({originBound, std::abs(o.x), std::abs(o.y), std::abs(o.z)});
    }
    std::atomic<std::uint32_t> nextMesh{0};
    std::atomic<bool> failed{false};
    RunOnThreads(std::min(threads, std::max(meshCount, 1u)), failed, [&](unsigned) {
      for (std::uint32_t m; !failed && (m = nextMesh.fetch_add(1)) < meshCount;)
        bvhs[m] = OccluderBvh(*scene.meshes[m], originBound);
    });
    for (std::uint32_t m = 0; m < meshCount; ++m) {
      for (std::uint32_t other = 0; other < meshCount; ++other) {
        if (other != m && bvhs[other].TriangleCount() > 0) occludersOf[m].push_back(other);
      }
    }
  }

  if (options.stop.stop_requested()) return false;

  std::uint32_t totalVertices = 0;
  for (const auto& mesh : scene.meshes) totalVertices += mesh->vertexCount;

  ParallelProgress progress(sink, options.clock ? *options.clock : SteadyProgressClock());
  progress.StartClock(totalVertices);

  std::atomic<std::uint32_t> nextGroup{0};
  std::atomic<bool> stopped{false};
  const auto groupCount = static_cast<std::uint32_t>(groups.size());
  RunOnThreads(threads, stopped, [&](unsigned) {
    std::unique_ptr<OcclusionQuery> occlusion;
    if (!options.fast) occlusion = std::make_unique<OcclusionQuery>(bvhs, *table);
    std::vector<double> heights(kSampleCount);
    TransferCoefficients results[kFastBatch];
    auto store = [&](const RecordGroup& group, const TransferCoefficients& result) {
      Mesh& mesh = *scene.meshes[group.mesh];
      mesh.vertices[group.leader].coefficients = result;
      for (std::uint32_t c = group.copiesBegin; c < group.copiesEnd; ++c)
        mesh.vertices[copies[c]].coefficients = result;
      return 1 + (group.copiesEnd - group.copiesBegin);
    };
    const std::uint32_t grab = options.fast ? kFastBatch : kGroupsPerGrab;
    for (;;) {
      const std::uint32_t first = nextGroup.fetch_add(grab);
      if (first >= groupCount) return;
      const std::uint32_t last = std::min(first + grab, groupCount);
      if (options.stop.stop_requested() || stopped.load(std::memory_order_relaxed)) {
        stopped = true;
        return;
      }
      std::uint32_t finished = 0;
      if (options.fast) {
        const Vertex* batch[kFastBatch];
        const auto count = static_cast<int>(last - first);
        for (int r = 0; r < count; ++r) {
          const RecordGroup& group = groups[first + r];
          batch[r] = &scene.meshes[group.mesh]->vertices[group.leader];
        }
        ProjectBatchFast(*table, batch, count, results);
        for (int r = 0; r < count; ++r) finished += store(groups[first + r], results[r]);
      } else {
        for (std::uint32_t g = first; g < last; ++g) {
          if (g != first && options.stop.stop_requested()) {
            stopped = true;
            return;
          }
          const RecordGroup& group = groups[g];
          occlusion->SetOccluders(&occludersOf[group.mesh], group.mesh);
          ProjectRecord(*table, scene.meshes[group.mesh]->vertices[group.leader],
                        occlusion.get(), heights.data(), results[0]);
          // Reported record by record: a run holds many, and a stop should find each worker
          // with at most one record's work unreported.
          progress.VerticesDone(store(group, results[0]));
        }
        continue;
      }
      progress.VerticesDone(finished);
    }
  });
  return !stopped.load();
}

}  // namespace vellordin
