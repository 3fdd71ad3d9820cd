// The compute task's main road: open the run (or find it up to date), check what it was asked,
// project the transfer of every record, and hand the scene to the save.
#include "app/compute_task.h"

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/run_projection.h"
#include "app/task_log.h"
#include "app/texel_meshes.h"
#include "app/up_to_date.h"
#include "engine/bake_memory.h"
#include "engine/projection.h"
#include "engine/projection_options.h"
#include "output/bake_description.h"
#include "scene/texel_layout.h"

namespace vellordin {
namespace {

constexpr const char* kComputingLine = "Computing spherical harmonic coefficients...";

// The engine's options for one run: the mode read from the host, the sample set drawn from the
// seed, and outside fast mode the bounce passes, each announced to the host as it starts.
ProjectionOptions ProjectionFor(ComputeHost& host, const Scene& scene,
                                const ComputeOptions& options, bool fast, bool selfShadow,
                                const std::vector<double>& albedo) {
  ProjectionOptions projection = RunProjection(host, options, fast, selfShadow);
  if (!fast) {
    projection.bounces = options.bounces;
    projection.albedo = ResolveBounceAlbedo(scene, options, albedo);
    projection.onBounce = [&host](int pass, int passes) {
      host.SetPass(pass, 1 + passes);
      Log(host,
          "Computing bounce " + std::to_string(pass) + " of " + std::to_string(passes) + "...");
    };
  }
  return projection;
}

// Adds the texels' points to the scene (texelMeshes takes them out again however the run ends)
// and projects the transfer of every record. The outcome of a run that ends here, logged; nothing
// when every record was computed and no stop was asked for.
std::optional<ComputeOutcome> Project(ComputeHost& host, Scene& scene,
                                      const ComputeOptions& options,
                                      const std::vector<TexelLayout>& layouts,
                                      ProjectionOptions& projection, TexelMeshes& texelMeshes) {
  bool finished = false;
  try {
    texelMeshes.Add(layouts, projection, options.texelDilation);
    finished = ProjectTransfer(scene, host, projection);
  } catch (const MemoryBudgetError& error) {
    return Fail(host, std::string(error.what()) + ".");
  } catch (const std::bad_alloc&) {
    return Fail(host, "not enough memory to compute the coefficients.");
  } catch (const std::system_error& error) {
    return Fail(host, std::string("the computation could not run: ") + error.what() + ".");
  }
  // A stop that arrives after the last vertex still cancels: the caller asked for no files.
  if (!finished || options.stop.stop_requested()) return Cancel(host);
  return std::nullopt;
}

}  // namespace

ComputeOutcome ComputeThread(ComputeHost& host, Scene* scene, const ComputeOptions& options) {
  host.SetProgressPosition(0);
  host.SetEtaText("ETA: (calculating)");
  if (scene == nullptr) {
    Log(host, "Unable to proceed - scene file not loaded.");
    return ComputeOutcome::kNoScene;
  }

  // A bake that turns out to be up to date says only that: its opening line waits for the check.
  const bool mayBeUpToDate = options.skipUnchanged && !options.manifestPath.empty();
  if (!mayBeUpToDate) Log(host, kComputingLine);
  // Read once per run (in the dialog after the first log line): changing the mode mid-run has
  // no effect.
  const bool fast = host.IsFastModeChecked();
  const bool selfShadow = !fast && host.IsSelfShadowChecked();
  const std::uint32_t seed = options.seed;
  if (mayBeUpToDate) {
    if (UpToDate(*scene, options, fast, selfShadow, seed)) {
      host.SetProgressPosition(100);
      host.SetEtaText("");
      Log(host, "Up to date.");
      return ComputeOutcome::kComplete;
    }
    Log(host, kComputingLine);
  }
  if (options.seedFromClock) {
    Log(host, "Seed " + std::to_string(seed) + " (from the clock); --seed " + std::to_string(seed) +
                  " repeats this bake.");
  }
  if (const std::optional<std::string> clash = OutputClash(*scene, options)) {
    return Fail(host, *clash + ".");
  }
  std::vector<double> albedo;
  if (const std::optional<std::string> problem = SettingsProblem(*scene, options, &albedo)) {
    return Fail(host, *problem);
  }
  ProjectionOptions projection = ProjectionFor(host, *scene, options, fast, selfShadow, albedo);
  // Described before the texels join the scene: it is a description of the scene's own meshes.
  const BakeDescription bake = DescribeBake(*scene, options, fast, selfShadow, seed,
                                            projection.bounces, albedo, projection.albedo);
  const std::vector<TexelLayout> layouts = LayOutSceneTexels(*scene, options);
  for (const TexelLayout& layout : layouts) {
    for (const std::string& warning : layout.warnings) Log(host, "Warning: " + warning);
  }
  host.SetPass(0, 1 + projection.bounces);
  TexelMeshes texelMeshes(*scene);
  if (const std::optional<ComputeOutcome> ended =
          Project(host, *scene, options, layouts, projection, texelMeshes)) {
    return *ended;
  }
  return SaveBake(host, *scene, options, layouts, bake);
}

}  // namespace vellordin
