#pragma once

// The generated scenes and the sample set that the projection benchmarks share, built once
// per process, and the progress sink they bake with.

#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/progress.h"
#include "engine/sample_set.h"
#include "generated_scenes.h"
#include "scene/scene.h"
#include "scene/texel_layout.h"
#include "scene/vec3.h"

namespace vellordin::bench {

// A sphere, a torus and a floor shadowing each other at about 5,000, 60,000 and 500,000
// records; a knot of about 70,000 and one of about 5,000 triangles over a floor. Scenes as
// artists build them, many meshes each: the engine of Debian's assimp-testmodels (115 meshes
// placed by 82 nodes, 364,488 records), read as glTF from where the package installs it, and a
// field of 1,000 rocks on a floor.
enum SceneKind : std::int64_t {
  kShadow5k,
  kShadow60k,
  kShadow500k,
  kModel70k,
  kModel5k,
  kEngine,
  kRocks1000
};
inline constexpr std::int64_t kScenes[] = {kShadow5k, kShadow60k, kShadow500k, kModel70k,
                                           kModel5k};
inline constexpr std::int64_t kManyMeshScenes[] = {kEngine, kRocks1000};

// Where Debian's assimp-testmodels puts the engine (the folder's name has changed between
// releases); empty when the package is not installed.
inline std::string EnginePath() {
  for (const char* path :
       {"/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
        "/usr/share/assimp/models/glTF2/2CylinderEngine/glTF-Binary/2CylinderEngine.glb"}) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) return path;
  }
  return {};
}

// Why a scene cannot be benchmarked here (a benchmark then skips with it), or null.
inline const char* MissingScene(std::int64_t kind) {
  if (kind == kEngine && EnginePath().empty())
    return "the engine scene needs Debian's assimp-testmodels (2CylinderEngine.glb)";
  return nullptr;
}

// 1,000 rocks, each its own mesh: a coarse sphere squashed and turned by a fixed rule so that
// no two are alike, laid out on a 40 x 25 grid over a floor, close enough to shadow one
// another.
inline std::unique_ptr<Scene> MakeRockField() {
  std::vector<Mesh> meshes;
  meshes.push_back(testing::MakeFloor(0.0, 21.0, 40));
  for (int i = 0; i < 1000; ++i) {
    const int column = i % 40;
    const int row = i / 40;
    // A fixed, well-spread sequence per rock (golden-ratio steps), not a generator's state.
    const double u = std::fmod(0.618033988749895 * (i + 1), 1.0);
    const double v = std::fmod(0.754877666246693 * (i + 1), 1.0);
    const Vec3 centre{-20.0 + column + 0.4 * (u - 0.5), -12.5 + row + 0.4 * (v - 0.5), 0.25};
    Mesh rock = testing::MakeSphere({0.0, 0.0, 0.0}, 0.4 + 0.2 * u, 4, 6);
    const double angle = 6.283185307179586 * v;
    const double c = std::cos(angle), s = std::sin(angle);
    for (Vertex& vertex : rock.vertices) {
      const Vec3 p = vertex.position;
      const Vec3 n = vertex.normal;
      vertex.position = {centre.x + (c * p.x - s * p.y) * (1.0 + 0.3 * v),
                         centre.y + (s * p.x + c * p.y), centre.z + p.z * (0.6 + 0.3 * u)};
      vertex.normal = {c * n.x - s * n.y, s * n.x + c * n.y, n.z};  // turned; the squash ignored
    }
    meshes.push_back(std::move(rock));
  }
  return testing::SceneOf(std::move(meshes));
}

inline Scene& CachedScene(std::int64_t kind) {
  static std::map<std::int64_t, std::unique_ptr<Scene>> scenes;
  auto& scene = scenes[kind];
  if (!scene) {
    switch (kind) {
      case kShadow5k: scene = testing::MakeShadowScene(5000); break;
      case kShadow60k: scene = testing::MakeShadowScene(60000); break;
      case kShadow500k: scene = testing::MakeShadowScene(500000); break;
      case kModel70k: scene = testing::MakeModelOverFloor(70000); break;
      case kEngine: scene = LoadScene(EnginePath()); break;
      case kRocks1000: scene = MakeRockField(); break;
      default: scene = testing::MakeModelOverFloor(5000); break;
    }
  }
  return *scene;
}

// The scene of that kind with every record distinct: each triangle shrunk towards its centroid
// by a millionth, so that no two records share a position and the engine's grouping of
// identical records (record_groups.h) has nothing to share, as a texel bake's points never do.
// The generated meshes share every corner among up to six records.
inline Scene& CachedSplitScene(std::int64_t kind) {
  static std::map<std::int64_t, std::unique_ptr<Scene>> scenes;
  auto& split = scenes[kind];
  if (!split) {
    const Scene& scene = CachedScene(kind);
    std::vector<Mesh> meshes;
    for (const auto& mesh : scene.meshes) {
      Mesh copy = *mesh;
      for (std::size_t t = 0; t + 2 < copy.vertices.size(); t += 3) {
        Vec3 centroid{0.0, 0.0, 0.0};
        for (std::size_t i = t; i < t + 3; ++i) {
          centroid = {centroid.x + copy.vertices[i].position.x / 3.0,
                      centroid.y + copy.vertices[i].position.y / 3.0,
                      centroid.z + copy.vertices[i].position.z / 3.0};
        }
        for (std::size_t i = t; i < t + 3; ++i) {
          Vec3& p = copy.vertices[i].position;
          constexpr double kKeep = 1.0 - 1e-6;
          p = {centroid.x + kKeep * (p.x - centroid.x), centroid.y + kKeep * (p.y - centroid.y),
               centroid.z + kKeep * (p.z - centroid.z)};
        }
      }
      meshes.push_back(std::move(copy));
    }
    split = testing::SceneOf(std::move(meshes));
  }
  return *split;
}

// Each mesh of the scene laid out over a size x size texture (the generated meshes carry a
// parametric map over [0, 1]^2: the grid's rows and columns), or, with `onlyMesh`, that mesh
// alone (the others get an empty layout and are baked per vertex only).
inline std::vector<TexelLayout> LayOutScene(const Scene& scene, std::uint32_t size,
                                            std::int64_t onlyMesh = -1) {
  std::vector<TexelLayout> layouts(scene.meshes.size());
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    if (onlyMesh < 0 || static_cast<std::int64_t>(m) == onlyMesh)
      layouts[m] = LayOutTexels(*scene.meshes[m], size, size);
  }
  return layouts;
}

inline std::int64_t TexelCount(const std::vector<TexelLayout>& layouts) {
  std::int64_t count = 0;
  for (const TexelLayout& layout : layouts) count += static_cast<std::int64_t>(layout.points.size());
  return count;
}

// The processor time of the whole process, every thread's, over a benchmark's loop: on a shared
// machine whose other work stretches the wall clock, the time each item costs the processors
// is the steadier measure of two designs. Reported as microseconds of processor time an item.
class ProcessTime {
 public:
  ProcessTime() : start_(std::clock()) {}
  double Seconds() const { return static_cast<double>(std::clock() - start_) / CLOCKS_PER_SEC; }
  double MicrosecondsPer(std::int64_t items) const {
    return items > 0 ? 1e6 * Seconds() / static_cast<double>(items) : 0.0;
  }

 private:
  std::clock_t start_;
};

inline const SampleSet& Samples() {
  static const SampleSet samples = [] {
    SampleSet built;
    JitterGenerator jitter;
    jitter.Seed(20261215u);
    BuildSampleSet(built, jitter);
    return built;
  }();
  return samples;
}

// Progress goes nowhere: a benchmark times the bake, not its reports.
class NullSink : public ProgressSink {
 public:
  void SetProgressPosition(int) override {}
  void SetEtaText(const std::string&) override {}
};

inline std::int64_t RecordCount(const Scene& scene) {
  std::int64_t count = 0;
  for (const auto& mesh : scene.meshes) count += mesh->vertexCount();
  return count;
}

}  // namespace vellordin::bench
