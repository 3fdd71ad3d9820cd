#include "app/compute_task.h"

#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "engine/projection.h"
#include "engine/sample_set.h"
#include "scene/coefficient_file.h"

namespace vellordin {
namespace {

// Every log line of the task ends in CR LF; hosts turn that into their own line end.
constexpr const char* kLineEnd = "\r\n";

void Log(ComputeHost& host, const std::string& line) { host.AppendLog(line + kLineEnd); }

// A cancelled run leaves the bar where the projection left it: only the ETA line is cleared.
ComputeOutcome Cancel(ComputeHost& host) {
  host.SetEtaText("");
  Log(host, "Task cancelled.");
  return ComputeOutcome::kCancelled;
}

// The projection could not run to its end (memory, threads): like a cancelled run, the bar
// stays where it was and no file is written.
ComputeOutcome Fail(ComputeHost& host, const std::string& reason) {
  host.SetEtaText("");
  Log(host, "Task failed - " + reason);
  return ComputeOutcome::kFailed;
}

}  // namespace

ComputeOutcome ComputeThread(ComputeHost& host, Scene* scene, const ComputeOptions& options) {
  host.SetProgressPosition(0);
  host.SetEtaText("ETA: (calculating)");
  if (scene == nullptr) {
    Log(host, "Unable to proceed - scene file not loaded.");
    return ComputeOutcome::kNoScene;
  }

  Log(host, "Computing spherical harmonic coefficients...");
  // Read once per run, after the first log line: changing the mode mid-run has no effect.
  const bool fast = host.IsFastModeChecked();
  const ProjectionOptions projection{fast, options.threads, options.stop};
  bool finished = false;
  try {
    finished = ProjectTransfer(*scene, g_sampleSet, g_jitterGenerator, host, projection);
  } catch (const std::bad_alloc&) {
    return Fail(host, "not enough memory to compute the coefficients.");
  } catch (const std::system_error& error) {
    return Fail(host, std::string("the computation could not run: ") + error.what() + ".");
  }
  // A stop that arrives after the last vertex still cancels: the caller asked for no files.
  if (!finished || options.stop.stop_requested()) return Cancel(host);

  Log(host, "Saving results to file(s)...");
  std::size_t failures = 0;
  for (const auto& mesh : scene->meshes) {
    // Its OBJ file was not found; the scene load has already warned about it.
    if (mesh->coefficientPath.empty()) continue;
    // Files written before the stop stay written (each one is whole, being replaced
    // atomically); nothing is written after it.
    if (options.stop.stop_requested()) return Cancel(host);
    if (const std::optional<WriteFailure> failure = WriteCoefficients(*mesh)) {
      Log(host, "Unable to write coefficient file " + failure->path + " - " + failure->reason);
      ++failures;
    }
  }

  host.SetProgressPosition(100);
  host.SetEtaText("");
  if (failures != 0) {
    Log(host, "Task failed - " + std::to_string(failures) + " coefficient file(s) not written.");
    return ComputeOutcome::kFailed;
  }
  Log(host, "Task complete.");
  return ComputeOutcome::kComplete;
}

}  // namespace vellordin
