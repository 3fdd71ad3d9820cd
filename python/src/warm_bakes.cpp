#include "warm_bakes.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "output/shard_file.h"
#include "scene/file_identity.h"

namespace vellordin::python {
namespace {

// A copy that shares nothing a bake changes: the meshes' records are copied, the glTF assets
// (read only) shared. Copied into spare, a scene an earlier task of this process baked, when
// there is one: its buffers are reused, where fresh ones would be paged in again for every
// task (a Dask worker returns freed memory to the system at once).
std::unique_ptr<Scene> CopyScene(const Scene& scene, std::unique_ptr<Scene> spare) {
  if (spare == nullptr || spare->meshes.size() != scene.meshes.size()) {
    spare = std::make_unique<Scene>();
    for (const auto& mesh : scene.meshes) spare->meshes.push_back(std::make_unique<Mesh>(*mesh));
  } else {
    for (std::size_t m = 0; m < scene.meshes.size(); ++m) *spare->meshes[m] = *scene.meshes[m];
  }
  spare->names = scene.names;
  spare->warnings = scene.warnings;
  spare->gltfAssets = scene.gltfAssets;
  spare->inputFiles = scene.inputFiles;
  spare->missingFiles = scene.missingFiles;
  return spare;
}

// A spare scene, or null.
std::unique_ptr<Scene> TakeSpare(std::vector<std::unique_ptr<Scene>>& spares) {
  if (spares.empty()) return nullptr;
  std::unique_ptr<Scene> spare = std::move(spares.back());
  spares.pop_back();
  return spare;
}

// A process that keeps a bake's work warm also keeps the memory its tasks free, up to
// kKeptFreeBytes, for the next task: each task's passes, shard files and pass values take tens
// of megabytes, which a Dask worker (its nanny sets MALLOC_TRIM_THRESHOLD_=65536) would
// otherwise hand back to the system at once and page in again, zeroed, for the next task,
// at a cost near a tenth of the tracing itself. Set once, when the first warm scene is read.
constexpr int kKeptFreeBytes = 256 << 20;
constexpr int kLargestHeapBlock = 32 << 20;  // glibc's ceiling for the mmap threshold

void KeepFreedMemory() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    // Blocks up to kLargestHeapBlock come from the heap, not from mappings of their own that
    // free would unmap; free memory at the top of a heap is returned past kKeptFreeBytes.
    mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
  });
#endif
}

// The last scene read, and the engine's caches for it by the settings they were made for.
struct Keeper {
  std::mutex mutex;
  std::string source;  // path, face rule, folder
  std::vector<FileStamp> stamps;
  std::unique_ptr<Scene> scene;
  std::string fingerprint;
  std::map<std::string, std::unique_ptr<ProjectionCache>> caches;  // by fingerprint, settings
  // Scenes that tasks have finished with, one per task that ran at once, to copy into.
  std::vector<std::unique_ptr<Scene>> spares;
};

Keeper& TheKeeper() {
  static Keeper* keeper = new Keeper;  // never destroyed: tasks may still run at exit
  return *keeper;
}

}  // namespace

WarmLease::WarmLease(WarmLease&& other) noexcept
    : scene(std::move(other.scene)),
      key_(std::move(other.key_)),
      fingerprint_(std::move(other.fingerprint_)),
      cache_(std::move(other.cache_)) {}

WarmLease& WarmLease::operator=(WarmLease&& other) noexcept {
  scene = std::move(other.scene);
  key_ = std::move(other.key_);
  fingerprint_ = std::move(other.fingerprint_);
  cache_ = std::move(other.cache_);
  return *this;
}

WarmLease::~WarmLease() {
  if (cache_ == nullptr && scene == nullptr) return;
  Keeper& keeper = TheKeeper();
  const std::lock_guard lock(keeper.mutex);
  // Only while the keeper still holds the scene this cache was made for.
  if (!key_.starts_with(keeper.fingerprint + '\n')) return;
  if (cache_ != nullptr) keeper.caches[key_] = std::move(cache_);
  if (scene != nullptr) keeper.spares.push_back(std::move(scene));
}

WarmLease LeaseWarmScene(const std::string& path, FaceRule faces, const std::string& meshBase,
                         const std::string& settings) {
  const std::string source =
      path + '\n' + std::to_string(static_cast<int>(faces)) + '\n' + meshBase;
  Keeper& keeper = TheKeeper();
  WarmLease lease;
  {
    const std::lock_guard lock(keeper.mutex);
    if (keeper.scene != nullptr && keeper.source == source &&
        SceneInputStamps(*keeper.scene) == keeper.stamps) {
      lease.scene = CopyScene(*keeper.scene, TakeSpare(keeper.spares));
      lease.fingerprint_ = keeper.fingerprint;
      lease.key_ = keeper.fingerprint + '\n' + settings;
      const auto found = keeper.caches.find(lease.key_);
      if (found != keeper.caches.end()) {
        lease.cache_ = std::move(found->second);
        keeper.caches.erase(found);
      } else {
        lease.cache_ = std::make_unique<ProjectionCache>();
      }
      return lease;
    }
  }
  KeepFreedMemory();
  // Read outside the lock, so that tasks of other scenes need not wait for it.
  std::unique_ptr<Scene> scene = LoadScene(path, faces, meshBase);
  std::vector<FileStamp> stamps = SceneInputStamps(*scene);
  std::string fingerprint = SceneFingerprint(*scene);
  lease.scene = CopyScene(*scene, nullptr);
  lease.fingerprint_ = fingerprint;
  lease.key_ = fingerprint + '\n' + settings;
  lease.cache_ = std::make_unique<ProjectionCache>();
  const std::lock_guard lock(keeper.mutex);
  keeper.source = source;
  keeper.stamps = std::move(stamps);
  keeper.scene = std::move(scene);
  if (keeper.fingerprint != fingerprint) {
    keeper.caches.clear();
    keeper.spares.clear();
  }
  keeper.fingerprint = std::move(fingerprint);
  return lease;
}

}  // namespace vellordin::python
