// vellordin-bake: bakes the coefficient files of a scene from the command line, running the
// same compute task as the desktop dialog.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "app/compute_task.h"
#include "app/shard_task.h"
#include "cli/bake_options.h"
#include "cli/exit_code.h"
#include "cli/merge_options.h"
#include "cli/signal_watcher.h"
#include "cli/terminal_host.h"
#include "engine/sample_set.h"
#include "scene/input_error.h"
#include "scene/scene.h"
#include "scene/up_axis.h"

namespace vellordin {
namespace {

void PrintProblem(const char* kind, const std::string& text) {
  std::fprintf(stderr, "vellordin-bake: %s: %s\n", kind, text.c_str());
}

int ExitCodeFor(ComputeOutcome outcome, int signal) {
  switch (outcome) {
    case ComputeOutcome::kComplete:
      return kExitSuccess;
    case ComputeOutcome::kCancelled:
      return kExitSignalBase + signal;
    case ComputeOutcome::kNoScene:
    case ComputeOutcome::kFailed:
      break;
  }
  return kExitTaskFailed;
}

ProgressPhase PhaseFor(ComputeOutcome outcome) {
  switch (outcome) {
    case ComputeOutcome::kComplete:
      return ProgressPhase::kDone;
    case ComputeOutcome::kCancelled:
      return ProgressPhase::kCancelled;
    case ComputeOutcome::kNoScene:
    case ComputeOutcome::kFailed:
      break;
  }
  return ProgressPhase::kFailed;
}

int Bake(BakeOptions options) {
  // Before any other thread exists, so that every thread inherits the blocked signals. Until
  // the computation may be cancelled, an interrupt ends the process at once: a load writes
  // nothing, and a large one would otherwise keep the user waiting for work to be thrown away.
  SignalWatcher signals;
  // The files are the product, the log only a report: a reader of the log that goes away
  // (| head) must not kill the bake halfway through its save.
  std::signal(SIGPIPE, SIG_IGN);

  // A merge takes the bake's settings from its first shard file, before the host shows the
  // mode and the passes and before the scene is read by the face rule.
  std::optional<ShardSettings> header;
  std::optional<std::string> headerProblem;
  if (!options.mergeFiles.empty()) {
    try {
      header = ReadShardSettings(options.mergeFiles.front());
      headerProblem = TakeShardSettings(*header, options.mergeFiles.front(), options);
    } catch (const InputError& error) {
      headerProblem = error.what();
    }
  }

  // Before the load, so that the JSON progress lines count the whole bake from its start.
  const bool showBar = !options.quiet && !options.progressJson && isatty(STDERR_FILENO) == 1;
  TerminalHost host(stdout, stderr,
                    {.logLines = !options.quiet,
                     .progressBar = showBar,
                     .fast = !options.shadowed && !options.selfShadow,
                     .selfShadow = options.selfShadow,
                     .progressJson = options.progressJson,
                     .passes = 1 + options.bounces});
  host.ReportPhase(ProgressPhase::kLoad);
  if (headerProblem) {
    PrintProblem("error", *headerProblem);
    host.ReportPhase(ProgressPhase::kFailed);
    return kExitBadInput;
  }

  std::unique_ptr<Scene> scene;
  try {
    SceneLoadOptions load;
    load.faces = options.faces;
    load.materials = options.materials;
    load.missingTexturesGrey = options.missingTexturesGrey;
    scene = LoadScene(options.sceneFile, load);
  } catch (const InputError& error) {
    PrintProblem("error", error.what());
    host.ReportPhase(ProgressPhase::kFailed);
    return kExitBadInput;
  }
  // From here the first interrupt is a stop request: the run ends between vertices with
  // "Task cancelled.", and only a second one ends the process on the spot.
  signals.AllowCancel();
  for (const std::string& warning : scene->warnings) PrintProblem("warning", warning);

  ComputeOptions computeOptions;
  computeOptions.threads = options.threads;
  computeOptions.memoryBudget = options.memoryBudget;
  computeOptions.stop = signals.token();
  computeOptions.output = options.output;
  computeOptions.samples = options.samples;
  computeOptions.sceneFile = options.sceneFile;
  // Without --seed, the clock's (the task logs it, so that the bake can be repeated).
  computeOptions.seed = options.seed ? *options.seed : ClockSeed();
  computeOptions.seedFromClock = !options.seed.has_value();
  computeOptions.gltfPath = options.gltfPath;
  computeOptions.manifestPath = options.manifestPath;
  computeOptions.bounces = options.bounces;
  computeOptions.albedo = options.albedo;
  computeOptions.albedoByName = options.albedoByName;
  computeOptions.albedoColour = options.albedoColour;
  computeOptions.albedoColourByName = options.albedoColourByName;
  computeOptions.materials = options.materials;
  computeOptions.missingTexturesGrey = options.missingTexturesGrey;
  computeOptions.faces = options.faces;
  computeOptions.texelWidth = options.texelWidth;
  computeOptions.texelHeight = options.texelHeight;
  computeOptions.texelsByName = options.texelsByName;
  computeOptions.texelUvSet = options.texelUvSet;
  computeOptions.texelHalf = options.texelHalf;
  computeOptions.texelDilation = options.texelDilation;
  computeOptions.up = options.up.value_or(DefaultUpAxis(options.sceneFile));
  // A bake with a manifest is a build step: run again on the same inputs, it does nothing.
  computeOptions.skipUnchanged = true;
  // A name the scene does not have is a mistake in the command line, found once the scene is in.
  std::vector<double> albedo;
  std::optional<std::string> problem = header ? TakeShardAlbedo(*header, options.mergeFiles.front(),
                                                                options, *scene, computeOptions)
                                              : ResolveAlbedo(*scene, computeOptions, &albedo);
  if (!problem) problem = TexelOptionsProblem(*scene, computeOptions);
  if (problem) {
    PrintProblem("error", *problem);
    host.ReportPhase(ProgressPhase::kFailed);
    return kExitBadInput;
  }
  ComputeOutcome outcome = ComputeOutcome::kFailed;
  std::exception_ptr failure;
  // The task runs on a thread of its own, as in the dialog; this thread only waits for it.
  std::thread task([&] {
    try {
      if (options.shard) {
        ShardJob job;
        job.shard = *options.shard;
        job.shards = options.shards;
        job.pass = options.pass;
        job.previousFile = options.previousFile;
        job.outFile = options.shardOut;
        outcome = ComputeShard(host, scene.get(), computeOptions, job);
      } else if (!options.mergeFiles.empty()) {
        outcome =
            MergeShards(host, scene.get(), computeOptions, options.mergeFiles, options.passOut);
      } else {
        outcome = ComputeThread(host, scene.get(), computeOptions);
      }
    } catch (...) {
      failure = std::current_exception();
    }
  });
  task.join();
  host.Finish();
  host.ReportPhase(failure ? ProgressPhase::kFailed : PhaseFor(outcome));
  if (failure) std::rethrow_exception(failure);
  return ExitCodeFor(outcome, signals.caught());
}

}  // namespace
}  // namespace vellordin

int main(int argc, char** argv) {
  const vellordin::ParsedCommandLine parsed = vellordin::ParseBakeOptions(argc, argv);
  if (!parsed.options) return parsed.exitCode;
  try {
    return vellordin::Bake(*parsed.options);
  } catch (const std::exception& error) {
    vellordin::PrintProblem("error", error.what());
    return vellordin::kExitTaskFailed;
  }
}
