#pragma once

// The generated scenes and the sample set that the projection benchmarks share, built once
// per process.

#include <cstdint>
#include <map>
#include <memory>

#include "engine/sample_set.h"
#include "generated_scenes.h"
#include "scene/scene.h"

namespace vellordin::bench {

// A sphere, a torus and a floor shadowing each other at about 5,000, 60,000 and 500,000
// records; a knot of about 70,000 and one of about 5,000 triangles over a floor.
enum SceneKind : std::int64_t { kShadow5k, kShadow60k, kShadow500k, kModel70k, kModel5k };
inline constexpr std::int64_t kScenes[] = {kShadow5k, kShadow60k, kShadow500k, kModel70k,
                                           kModel5k};

inline Scene& CachedScene(std::int64_t kind) {
  static std::map<std::int64_t, std::unique_ptr<Scene>> scenes;
  auto& scene = scenes[kind];
  if (!scene) {
    switch (kind) {
      case kShadow5k: scene = testing::MakeShadowScene(5000); break;
      case kShadow60k: scene = testing::MakeShadowScene(60000); break;
      case kShadow500k: scene = testing::MakeShadowScene(500000); break;
      case kModel70k: scene = testing::MakeModelOverFloor(70000); break;
      default: scene = testing::MakeModelOverFloor(5000); break;
    }
  }
  return *scene;
}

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

inline std::int64_t RecordCount(const Scene& scene) {
  std::int64_t count = 0;
  for (const auto& mesh : scene.meshes) count += mesh->vertexCount();
  return count;
}

}  // namespace vellordin::bench
