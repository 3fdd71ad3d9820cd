#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/progress.h"
#include "engine/sample_set.h"
#include "engine/self_shadow.h"
#include "scene/coefficients.h"
#include "scene/surface_albedo.h"
#include "scene/texel_layout.h"

namespace vellordin {

class ProjectionCache;

// The most bounce passes a bake may ask for (every front end refuses more): each pass adds
// light already scaled by the albedo once more, so past a few it changes little.
inline constexpr int kMaxBounces = 8;

// The values of one pass, by mesh and record.
using PassValues = std::vector<std::vector<TransferCoefficients>>;

// Which samples of each record something blocked in the direct pass, by mesh and record: a bit
// per sample (sample s in bit s % 8 of byte s / 8), for the leaders of groups of identical
// records (record_groups.h) and empty for the others.
using BlockedMasks = std::vector<std::vector<std::vector<std::uint8_t>>>;

// What one mesh reflects in the bounce passes: a constant linear RGB (a grey one from a single
// number, as `--albedo A` gives it), or, when `surface` is set, its surface's colour at each hit.
struct BounceAlbedo {
  BounceAlbedo(double grey = 0.5) : rgb{grey, grey, grey} {}  // NOLINT: a number is a grey
  BounceAlbedo(const Rgb& colour) : rgb(colour) {}            // NOLINT
  template <typename Surface>
  requires std::derived_from<Surface, SurfaceAlbedo> BounceAlbedo(std::shared_ptr<Surface> from)
      : surface(std::move(from)) {}  // NOLINT

  Rgb rgb{};  // unused when surface is set
  std::shared_ptr<const SurfaceAlbedo> surface;

  bool Grey() const { return surface ? surface->Grey() : rgb[0] == rgb[1] && rgb[1] == rgb[2]; }
};

// A mesh whose records are points on another mesh's surface rather than its corners: the
// texels of a texture bake (scene/texel_layout.h), one record each (grouped in threes only to
// keep records in triangles). Such a mesh blocks no ray; its records are blocked as the
// surface mesh's own records are (by every other mesh, and with self-shadowing by the surface
// mesh too, from the given frames).
struct SurfacePoints {
  std::uint32_t surface = 0;        // the mesh they lie on
  std::vector<LocalFrame> frames;  // by record: where self-shadowed rays start
  // The texture they fill, width x height texels, and the texel of each record (y * width + x).
  // Bounce passes read the previous pass at a hit on the surface mesh from this texture, by
  // bilinear lookup at the hit's texture coordinates (texel_lookup.h). Width 0: no texture.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int uvSet = 0;  // the surface mesh's set of texture coordinates (TexCoordOf, scene/mesh.h)
  std::vector<std::uint32_t> texels;
  // The rings of dilation that texture gets, as the written one does (DilateTexels).
  std::uint32_t dilationRings = kEveryRing;
};

// How a projection runs; every path (the public entry, the reference, the parallel engine)
// takes the same options.
struct ProjectionOptions {
  bool fast = true;  // true: no occlusion between meshes
  // With fast off: every mesh blocks, each record's own included, from the origins and with
  // the test of self_shadow.h; otherwise only the other meshes block.
  bool selfShadow = false;
  unsigned threads = 0;                  // worker threads; 0 = every hardware thread
  std::stop_token stop;                  // checked between vertices
  const ProgressClock* clock = nullptr;  // null: the steady clock
  int samples = kDefaultSamples;         // directions per record, k x k
  std::uint32_t seed = 0;                // of the jitter the run draws its sample set with
  int bands = kBandCount;                // coefficients past bands^2 may be left at zero
  // Interreflection, with fast off: passes of light bounced off the occluders, each added to
  // the coefficients; albedo by mesh (missing ones count as 0.5). When some mesh's albedo is
  // not grey the passes carry three channels (BounceChannels, bounce.h).
  int bounces = 0;
  std::vector<BounceAlbedo> albedo;
  // By mesh: set for a mesh of surface points; the parallel engine and the serial reference
  // both read it.
  std::vector<std::optional<SurfacePoints>> surfacePoints;
  // Told when each bounce pass starts (pass 1 to bounces), on the calling thread.
  std::function<void(int pass, int passes)> onBounce;
  // The bytes the run may plan for (0: EffectiveMemoryBudget's default, a share of physical
  // memory). A store that only saves time (the direct pass's blockers, the bounce passes' kept
  // hits) that would not fit gives way to tracing again, with the same bits; a run whose
  // records alone would not fit throws MemoryBudgetError (bake_memory.h) before computing.
  std::uint64_t memoryBudget = 0;
  // Told, on the calling thread, a line (without line end) for the log when the budget made
  // the run trace again instead of keeping a store.
  std::function<void(const std::string& line)> onLog;

  // A share of one pass, for a bake spread over processes. Only the groups of identical records
  // that InShare gives to shard `shard` (0-based) of `shards` are computed; the other records
  // are left as they are. With `pass` -1 the run is the whole bake; with 0 it is the direct pass
  // alone; with b from 1 to bounces it is bounce b alone, from `previous` (pass b - 1 of every
  // record), adding the pass to each computed record's coefficients (their sum up to pass b - 1
  // on entry) and storing it, by itself, in `result`.
  // With three channels, `previous` and `result` hold three values a record (record r's channel c
  // at 3r + c) and the records' sums so far are each mesh's Mesh::channels.
  std::uint32_t shard = 0;
  std::uint32_t shards = 1;
  int pass = -1;
  const PassValues* previous = nullptr;
  PassValues* result = nullptr;
  // The direct pass's blocked samples, so that a bounce pass run alone traces only those, as a
  // whole bake does: with bounces, the direct pass alone fills blockedOut (sized by mesh and
  // record) for its groups, and a bounce pass alone reads blockedIn, which must hold them for
  // its groups.
  BlockedMasks* blockedOut = nullptr;
  const BlockedMasks* blockedIn = nullptr;
  // Work kept from one call to the next on the same scene and settings (projection_cache.h):
  // the hierarchies, and a shard's hits of its first bounce pass for its later ones. Null:
  // everything is built for this call alone.
  ProjectionCache* cache = nullptr;
};

}  // namespace vellordin
