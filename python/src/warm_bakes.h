#pragma once

// What a worker process keeps between the tasks of a spread bake: the loaded scene and the
// engine's work on it (hierarchies, a shard's kept hits), so that the rounds after the first
// neither read the files nor build the hierarchies again. Kept in the process: a worker that
// restarts starts cold and rebuilds them.
#include <memory>
#include <string>

#include "engine/projection_cache.h"
#include "scene/scene.h"

namespace vellordin::python {

// A scene to bake from, and the engine's cache for this bake's settings (null when another
// task of this process holds it). Returned to the keeper when it goes out of scope.
class WarmLease {
 public:
  WarmLease() = default;
  WarmLease(WarmLease&&) noexcept;
  WarmLease& operator=(WarmLease&&) noexcept;  // into a lease that holds nothing
  ~WarmLease();

  // The task's own copy, free to change; left here, it is kept to copy the next task's into.
  std::unique_ptr<Scene> scene;
  ProjectionCache* cache() const { return cache_.get(); }
  // The scene's SceneFingerprint, computed once when the kept scene was read.
  const std::string& fingerprint() const { return fingerprint_; }

 private:
  friend WarmLease LeaseWarmScene(const std::string&, FaceRule, const std::string&,
                                  const std::string&);
  std::string key_;
  std::string fingerprint_;
  std::unique_ptr<ProjectionCache> cache_;
};

// The scene at path as LoadScene(path, faces, meshBase) reads it: a copy of the one this
// process read last when that was the same path, face rule and folder and none of the files
// it read has changed since and none it did not find has appeared (SceneInputStamps), else read
// afresh (and kept instead).
// settings names what the engine's kept work depends on besides the scene (mode, samples,
// seed). Call without the GIL; throws as LoadScene does.
WarmLease LeaseWarmScene(const std::string& path, FaceRule faces, const std::string& meshBase,
                         const std::string& settings);

}  // namespace vellordin::python
