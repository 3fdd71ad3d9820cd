/*
 * Copies the settings that runs share into the engine's options; bounces and albedo keep their
 * defaults for the caller to set.
 */
#include "app/run_projection.h"

#include <string>

#include "app/task_log.h"

namespace vellordin {

ProjectionOptions RunProjection(ComputeHost& host, const ComputeOptions& options, bool fast,
                                bool selfShadow) {
  ProjectionOptions projection;
  projection.fast = fast;
  projection.selfShadow = selfShadow;
  projection.threads = options.threads;
  projection.memoryBudget = options.memoryBudget;
  // Holds host by reference, so host must outlive the returned options and their copies.
  projection.onLog = [&host](const std::string& line) { Log(host, line); };
  projection.stop = options.stop;
  projection.samples = options.samples;
  projection.seed = options.seed;
  projection.bands = options.output.bands;
  return projection;
}

}  // namespace vellordin
