/*
 * Turns three Python calls (a whole bake, one shard of a pass, a merge of shards) into runs of the
 * baker's own tasks. Each call first reads its Python arguments into one BakeRequest, refusing bad
 * ones before a scene is loaded. RunBakerTask then loads or leases the scene without the GIL,
 * issues its warnings, runs the task on another thread with a CallbackBridge between it and
 * Python, and turns the outcome into a return or an exception. The order of reading matters: texel
 * options come before the output format, and the scene path before the up axis.
 */
#include "bake_files.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/compute_task.h"
#include "app/shard_task.h"
#include "background_run.h"
#include "engine/sample_set.h"
#include "output/shard_file.h"
#include "python_errors.h"
#include "scene/input_error.h"
#include "scene/scene.h"
#include "settings.h"
#include "warm_bakes.h"

namespace vellordin::python {
namespace {

// The compute task's host: log lines and progress go to the Python callbacks.
class PythonHost : public ComputeHost {
 public:
  // Keeps a reference to the bridge, so the bridge must outlive the host; RunBakerTask declares
  // them in that order.
  PythonHost(CallbackBridge& bridge, bool fast, bool selfShadow)
      : bridge_(bridge), fast_(fast), selfShadow_(selfShadow) {}

  // The task may report from a thread that does not hold the GIL; the bridge takes it for the
  // length of the callback.
  void SetProgressPosition(int percent) override { bridge_.SetProgressPosition(percent); }
  void SetEtaText(const std::string&) override {}
  // Fixed when the host is made, so the task gets the same answer whenever it asks.
  bool IsFastModeChecked() override { return fast_; }
  bool IsSelfShadowChecked() override { return selfShadow_; }

  // passes counts the direct pass too, so the bounces number one less: with passes = 3, pass 0 is
  // "direct", pass 1 "bounce 1 of 2" and pass 2 "bounce 2 of 2". The phase reaches Python only
  // with the next progress report.
  void SetPass(int pass, int passes) override {
    bridge_.SetPhase(pass == 0
                         ? std::string("direct")
                         : "bounce " + std::to_string(pass) + " of " + std::to_string(passes - 1));
  }

  void AppendLog(const std::string& text) override {
    // Python gets the bare line: "text\r\n" loses both end characters, and a text of line ends
    // alone becomes an empty line that is still logged.
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The outcome carries no reason, so the reason is picked out of the log by this prefix. If the
    // task worded its failure differently, RunBakerTask could only raise a plain "Task failed.". A
    // later failure line replaces an earlier one, and the line is kept whether or not Python gave
    // a log callback.
    if (line.starts_with("Task failed - ")) failure_ = line;
    bridge_.Log(line);
  }

  // The task's "Task failed - ..." line, once it has ended.
  const std::string& failure() const { return failure_; }

 private:
  CallbackBridge& bridge_;
  bool fast_;
  bool selfShadow_;
  // Written while the task runs and read by RunBakerTask only after the task's thread has been
  // joined, so it needs no lock. Empty when no failure line was logged.
  std::string failure_;
};

// A task of the baker as this module runs it: the compute task, a shard, a merge.
using BakerTask = std::function<ComputeOutcome(ComputeHost&, Scene*, const ComputeOptions&)>;

// Loads the scene and runs task over it without the GIL; raises as bake_files documents. Every
// run has its own scene and draws its own sample set from compute.seed: runs on other threads
// go on side by side. A spread bake's steps (warm) take the scene this process kept from the
// step before, and the engine's work on it (warm_bakes.h).
void RunBakerTask(const BakeRequest& request, ComputeOptions& compute, const py::object& progress,
                  const py::object& log, const BakerTask& task, bool warm = false) {
  // Both owners live in the function's own scope, not in the loading block, because the task uses
  // the raw scene pointer until the end of the run. One of the two holds the scene, depending on
  // the branch taken below.
  WarmLease lease;
  std::unique_ptr<Scene> own;
  Scene* scene = nullptr;  // the lease's (which keeps it for the next task) or our own
  {
    // If loading throws, leaving this block takes the GIL back first, so the exception reaches
    // pybind11 with the GIL held as its translation needs.
    const py::gil_scoped_release release;
    // A scene read with its materials is read afresh: the kept scene holds none.
    if (warm && !compute.materials) {
      // What the engine's kept work depends on besides the scene.
      const std::string settings = std::string(request.fast ? "fast" : "shadowed") +
                                   (request.selfShadow ? " self" : "") + " samples " +
                                   std::to_string(compute.samples) + " seed " +
                                   std::to_string(compute.seed);
      // A fast request with self shadowing, 256 samples and seed 7 gives the settings "fast self
      // samples 256 seed 7". Bounces, albedo and threads are not in the string, so steps that
      // differ only there ask with the same one. An option that comes to change the kept work has
      // to be added to it, or work done under other options could be taken for this run's.
      lease = LeaseWarmScene(compute.sceneFile, compute.faces, request.meshBase, settings);
      scene = lease.scene.get();
      // The cache and the fingerprint come from the same lease as the scene, so the task is never
      // given one scene with the kept work of another.
      compute.projectionCache = lease.cache();
      compute.sceneFingerprint = lease.fingerprint();
    } else {
      // Taken by a whole bake, and by a shard or merge with materials. The projection cache and
      // fingerprint in compute stay as the caller left them.
      SceneLoadOptions load;
      load.faces = compute.faces;
      load.meshBase = request.meshBase;
      load.materials = compute.materials;
      load.missingTexturesGrey = compute.missingTexturesGrey;
      own = LoadScene(compute.sceneFile, load);
      scene = own.get();
    }
  }
  // Waits until the GIL is back, since this calls into Python. The loop runs over a leased scene's
  // warnings as well as a fresh one's.
  for (const std::string& warning : scene->warnings) {
    // Nonzero means that the caller's warning filter turned the warning into an exception, which
    // is now set in Python. Throwing error_already_set passes it on and ends the call before the
    // task starts.
    if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
  }
  // Called for its check alone; the result is dropped. It needs the loaded scene, which is why a
  // wrong mesh name is not refused along with the other options.
  MeshAlbedo(*scene, compute);  // a name the scene does not have, before anything runs

  // Made here because its constructor and destructor need the GIL. It also refuses a callback that
  // is not callable, so that error comes after the load but before the task.
  CallbackBridge bridge(progress, log);
  // Has to be set before the task starts: this token is how a False from the progress callback, an
  // exception in a callback or Ctrl+C reaches the engine. Callers pass request.compute as compute,
  // so the change shows through the const request too.
  compute.stop = bridge.token();
  PythonHost host(bridge, request.fast, request.selfShadow);
  ComputeOutcome outcome = ComputeOutcome::kFailed;
  // outcome is written on the work's thread and read here only after that thread is joined. A stop
  // made through the bridge, or an exception thrown by the task, is raised by this call, and the
  // switch below is then not reached.
  RunWithoutGil(bridge, [&] { outcome = task(host, scene, compute); });
  switch (outcome) {
    case ComputeOutcome::kComplete:
      return;
    // Met only when the task reports a cancel that the bridge has no cause for; a declined
    // progress report or an interrupt has already been raised above.
    case ComputeOutcome::kCancelled:
      ThrowCancelled("the bake was stopped");
    case ComputeOutcome::kNoScene:
    case ComputeOutcome::kFailed:
      break;
  }
  // Tested before the general error, so that Python code can tell a bake that does not fit its
  // budget from other failures by the exception's type instead of its text.
  if (IsMemoryBudgetFailure(host.failure())) ThrowMemoryBudget(host.failure());
  throw std::runtime_error(host.failure().empty() ? "Task failed." : host.failure());
}

// missing_textures as the load reads it, kept with the options the tasks load their scene by.
void ReadMissingTextures(ComputeOptions& compute, const std::string& missingTextures) {
  // Only the missing-textures flag is taken from the options read here; the base folder and the
  // faces passed along have no part in what is kept. compute.materials is passed too, so
  // ReadBakeRequest must have run before this.
  compute.missingTexturesGrey =
      ReadLoadOptions(compute.faces, "", compute.materials, missingTextures).missingTexturesGrey;
}

// As the baker's --texels (WxH, or {name: (W, H)}), whose limits it shares, and --uv,
// --dilation and --half, which mean something only with texels (a merge checks half itself:
// RefuseHalfWithoutTexels).
void ReadTexelOptions(ComputeOptions& compute, const py::object& texels, bool half,
                      const py::object& uv, const py::object& dilation, bool merge = false) {
  ReadTexels(texels, uv, compute);
  if (texels.is_none() && !uv.is_none()) throw py::value_error("uv goes with texels");
  // A merge is let through with half=True and no texels, because whether that is an error depends
  // on the shard files. It leaves this function with texelHalf false, and RefuseHalfWithoutTexels
  // decides later.
  if (texels.is_none() && half && !merge) throw py::value_error("half=True goes with texels");
  compute.texelHalf = half && !texels.is_none();
  // As the baker's --dilation N: None, every ring there is.
  if (!dilation.is_none()) {
    if (texels.is_none()) throw py::value_error("dilation goes with texels");
    // Read as a wide signed number so that the range check sees the value as given. Converted
    // straight to 32 unsigned bits, -1 would turn into 4294967295. Both ends, 0 and 16384, are
    // accepted.
    const auto rings = dilation.cast<long long>();
    if (rings < 0 || rings > 16384) throw py::value_error("dilation must be from 0 to 16384");
    compute.texelDilation = static_cast<std::uint32_t>(rings);
  }
}

// As the baker's merge refuses --half for shards baked without texels, which would write no
// texture for it to change. Shards with texels and no texels given are refused by the merge.
void RefuseHalfWithoutTexels(bool half, const py::object& texels,
                             const std::vector<std::string>& files) {
  // Only half=True without texels is in question here. An empty list of files has no header to
  // look at and is left to the merge.
  if (!half || !texels.is_none() || files.empty()) return;
  std::optional<ShardSettings> header;
  try {
    // Reads the first file only, before the scene is loaded. Past this try block the header is
    // always filled in, since the one exception caught here returns and others leave the function.
    header = ReadShardSettings(files.front());
  } catch (const InputError&) {
    return;  // the merge names the file and what is wrong with it
  }
  if (!header->texels)
    throw py::value_error("half=True: the shard file " + files.front() +
                          " was baked without texels; leave half out");
}

// Call it after ReadTexelOptions: the check below reads texelHalf, which would still have its
// default otherwise, and half=True with "npy" would pass. A merge with half=True and no texels
// does pass here, as its texelHalf is false. A path given as None leaves its option untouched.
void SetOutputs(ComputeOptions& compute, const std::string& format, bool float32,
                const py::object& gltf, const py::object& manifest) {
  compute.output.format = ReadFormat(format);
  compute.output.float32 = float32;
  // .npy textures are float32 only, as the baker refuses --half with --format npy.
  if (compute.texelHalf && compute.output.format == CoefficientFormat::kNpy)
    throw py::value_error("half=True goes with OpenEXR texel files; format=\"npy\" writes "
                          "float32 textures");
  if (!gltf.is_none()) compute.gltfPath = ReadPath(gltf);
  if (!manifest.is_none()) compute.manifestPath = ReadPath(manifest);
}

// The whole bake in one process. Unlike a shard or merge it may go without a seed, and it loads a
// scene of its own for each call instead of leasing a kept one.
void BakeFiles(const py::object& scenePath, const std::string& mode, int bounces,
               const py::object& albedo, const py::object& albedoByName, bool materials,
               const std::string& missingTextures, int bands, int samples, const py::object& seed,
               int threads, const py::object& progress, const std::string& faces,
               const std::string& format, bool float32, const py::object& gltf,
               const py::object& manifest, const py::object& log, const py::object& base,
               const py::object& up, const py::object& texels, bool half,
               const py::object& dilation, const py::object& uv, const py::object& memoryBudget) {
  BakeRequest request = ReadBakeRequest(mode, bounces, albedo, albedoByName, materials, bands,
                                        samples, seed, threads);
  request.meshBase = ReadBase(base);
  // A reference into request, not a copy: what is set through it below is also what RunBakerTask
  // sees in the request.
  ComputeOptions& compute = request.compute;
  compute.memoryBudget = ReadMemoryBudget(memoryBudget);
  // uv goes before dilation here, the reverse of this function's own parameters. Both are
  // py::object, so swapping them would still compile.
  ReadTexelOptions(compute, texels, half, uv, dilation);
  ReadMissingTextures(compute, missingTextures);
  compute.faces = ReadFaces(faces);
  SetOutputs(compute, format, float32, gltf, manifest);
  compute.sceneFile = ReadPath(scenePath);
  // Needs sceneFile, set just above, because the default axis depends on the kind of scene file.
  compute.up = ReadUp(up, compute.sceneFile);
  // As the baker: a manifest that records this very bake, with its files as recorded, makes
  // the run write nothing ("Up to date.").
  compute.skipUnchanged = true;
  RunBakerTask(request, compute, progress, log, ComputeThread);
}

// The options of a spread bake's steps, which must all draw the same samples.
BakeRequest SpreadRequest(const py::object& scenePath, const std::string& mode, int bounces,
                          const py::object& albedo, const py::object& albedoByName, bool materials,
                          const std::string& missingTextures, int bands, int samples,
                          const py::object& seed, int threads, const std::string& faces,
                          const py::object& base, const py::object& memoryBudget) {
  // Checked first, before other options are read. A seed chosen separately for each process would
  // give shards whose samples do not belong together.
  if (seed.is_none())
    throw py::value_error("a shard or merge needs a seed: every shard must draw the same samples");
  BakeRequest request = ReadBakeRequest(mode, bounces, albedo, albedoByName, materials, bands,
                                        samples, seed, threads);
  ReadMissingTextures(request.compute, missingTextures);
  request.compute.faces = ReadFaces(faces);
  request.compute.sceneFile = ReadPath(scenePath);
  request.meshBase = ReadBase(base);
  request.compute.memoryBudget = ReadMemoryBudget(memoryBudget);
  return request;
}

// Checks its arguments, fills in the default file names and runs ComputeShard on the scene kept
// for spread steps. The path is returned only once the task has completed; otherwise RunBakerTask
// throws.
std::string BakeShard(const py::object& scenePath, std::uint32_t shard, std::uint32_t shards,
                      int passIndex, const py::object& previous, const py::object& out,
                      const std::string& mode, int bounces, const py::object& albedo,
                      const py::object& albedoByName, bool materials,
                      const std::string& missingTextures, int bands, int samples,
                      const py::object& seed, int threads, const std::string& faces,
                      const py::object& progress, const py::object& log, const py::object& base,
                      const py::object& up, const py::object& texels, bool half,
                      const py::object& dilation, const py::object& uv,
                      const py::object& memoryBudget) {
  BakeRequest request =
      SpreadRequest(scenePath, mode, bounces, albedo, albedoByName, materials, missingTextures,
                    bands, samples, seed, threads, faces, base, memoryBudget);
  ReadTexelOptions(request.compute, texels, half, uv, dilation);
  // The transfer does not depend on the up axis, but a spread bake hands every step the same
  // options: a value the merge would refuse is refused by the first shard already.
  request.compute.up = ReadUp(up, request.compute.sceneFile);
  // Shares count from 0: with shards = 4, shard may be 0 to 3. The test for zero shards keeps the
  // message meaningful, as no shard number would fit. A negative number never gets this far, since
  // pybind11 does not convert it to an unsigned parameter.
  if (shards == 0 || shard >= shards)
    throw py::value_error("shard must be from 0 to shards - 1, not " + std::to_string(shard) +
                          " of " + std::to_string(shards));
  // The direct pass plus one pass for each bounce: with 2 bounces there are 3 passes and
  // pass_index runs from 0 to 2. A fast bake has the direct pass alone, whatever bounces says.
  const int passes = request.fast ? 1 : 1 + request.compute.bounces;
  if (passIndex < 0 || passIndex >= passes)
    throw py::value_error("pass_index must be from 0 to " + std::to_string(passes - 1) +
                          " for this bake, not " + std::to_string(passIndex));
  const std::string& sceneFile = request.compute.sceneFile;
  ShardJob job;
  job.shard = shard;
  job.shards = shards;
  job.pass = passIndex;
  // A bounce starts from the merged result of the pass before it, so pass 2 reads the merge of
  // pass 1. For pass 0 there is nothing to read and a given previous is ignored.
  if (passIndex > 0) {
    job.previousFile =
        previous.is_none() ? MergedPassPath(sceneFile, passIndex - 1) : ReadPath(previous);
  }
  job.outFile = out.is_none() ? ShardFilePath(sceneFile, passIndex, shard, shards) : ReadPath(out);
  // The lambda holds job by reference. That works because RunBakerTask does not return, or throw,
  // before the thread running the lambda has been joined.
  RunBakerTask(request, request.compute, progress, log,
               [&job](ComputeHost& host, Scene* scene, const ComputeOptions& options) {
                 return ComputeShard(host, scene, options, job);
               },
               true);
  return job.outFile;
}

// Reads the same options as BakeShard, through the same SpreadRequest, so that equal arguments
// give equal settings for the merge to compare with the shards'. Output options appear only here,
// as the shards write no final files.
void MergeShardFiles(const py::object& scenePath, const std::vector<py::object>& files,
                     const py::object& passOut, const std::string& mode, int bounces,
                     const py::object& albedo, const py::object& albedoByName, bool materials,
                     const std::string& missingTextures, int bands, int samples,
                     const py::object& seed, int threads, const std::string& faces,
                     const std::string& format, bool float32, const py::object& gltf,
                     const py::object& manifest, const py::object& progress, const py::object& log,
                     const py::object& base, const py::object& up, const py::object& texels,
                     bool half, const py::object& dilation, const py::object& uv,
                     const py::object& memoryBudget) {
  BakeRequest request =
      SpreadRequest(scenePath, mode, bounces, albedo, albedoByName, materials, missingTextures,
                    bands, samples, seed, threads, faces, base, memoryBudget);
  // The last argument marks a merge, which puts off the refusal of half=True without texels until
  // the shard files are known.
  ReadTexelOptions(request.compute, texels, half, uv, dilation, true);
  SetOutputs(request.compute, format, float32, gltf, manifest);
  request.compute.up = ReadUp(up, request.compute.sceneFile);
  std::vector<std::string> paths;
  for (const py::object& file : files) paths.push_back(ReadPath(file));
  // Comes after the paths are read, as it opens the first of them, and before the scene load, so a
  // wrong half=True fails early.
  RefuseHalfWithoutTexels(half, texels, paths);
  // BakeShard builds its default names itself, but here the pass is not among the arguments, so a
  // missing pass_out is handed on to MergeShards as an empty path.
  const std::string mergedPath = passOut.is_none() ? "" : ReadPath(passOut);
  RunBakerTask(request, request.compute, progress, log,
               [&](ComputeHost& host, Scene* scene, const ComputeOptions& options) {
                 return MergeShards(host, scene, options, paths, mergedPath);
               },
               true);
}

}  // namespace

// pybind11 matches each py::arg to a C++ parameter by position, so every list must follow its
// function's signature exactly. The orders differ between functions: BakeFiles takes progress
// before faces, BakeShard faces before progress. A list copied from one to the other would give
// parameters the wrong names and defaults.
void BindBakeFiles(py::module_& module) {
  module.def("bake_files", &BakeFiles, py::arg("scene_path"), py::kw_only(),
             py::arg("mode") = "fast", py::arg("bounces") = 0, py::arg("albedo") = 0.5,
             py::arg("albedo_by_name") = py::none(), py::arg("materials") = false,
             py::arg("missing_textures") = "error", py::arg("bands") = kBandCount,
             py::arg("samples") = kDefaultSamples, py::arg("seed") = py::none(),
             py::arg("threads") = 0, py::arg("progress") = py::none(), py::arg("faces") = "quads",
             py::arg("format") = "shc", py::arg("float32") = false, py::arg("gltf") = py::none(),
             py::arg("manifest") = py::none(), py::arg("log") = py::none(),
             py::arg("base") = py::none(), py::arg("up") = py::none(),
             py::arg("texels") = py::none(), py::arg("half") = false,
             py::arg("dilation") = py::none(), py::arg("uv") = py::none(), py::arg("memory_budget") = py::none(),
             R"(Bakes a scene file to its coefficient files, exactly as vellordin-bake does.

The options are Scene.bake's (materials=True reads the meshes' materials, as load_scene and
vellordin-bake --materials; missing_textures as load_scene's), and vellordin-bake's --faces, --format, --float32, --gltf,
--up ("z" or "y"; None: y for a glTF file, z for a scene file), --texels (texels=(W, H): each
mesh's texel texture beside its coefficient file, .texels.exr or with format="npy"
 .texels.npy; {mesh name: (W, H)}: those meshes only, as --texels NAME=WxH), --half (half=True:
half-float EXR channels), --dilation (dilation=N rings past the baked texels, 0: none; None:
every texel that can be reached), --uv (uv=0 or 1: the set of texture coordinates the texels
lie over; None: the second where a mesh has one, else the first), --memory-budget
(memory_budget: bytes as an int, or a str with K, M, G or T, 1024-based, such as "512M" or
"4G"; None or 0: three quarters of physical memory) and
--manifest (a manifest that records this very bake, its files unchanged, makes the run write
nothing and log "Up to date."). Relative mesh paths resolve against `base`, a folder (default
None: the working directory); the files go beside the meshes.
log(line) gets each line the baker prints ("Computing spherical harmonic coefficients...",
...); progress(percent, phase) as for Scene.bake. Warnings of the load are issued as
UserWarning.

Raises InputError for a scene that cannot be loaded, ValueError for an option the baker
refuses, Cancelled when the progress callback returns False, KeyboardInterrupt on Ctrl+C,
MemoryBudgetError (a RuntimeError) with the baker's "Task failed - the bake needs ... more
than its memory budget of ..." line when the bake would not fit memory_budget, and
RuntimeError with the baker's "Task failed - ..." line when a file is not written. Runs
without the GIL; runs on several threads go side by side, each drawing its own samples from
its seed.)");

  // seed defaults to None although a shard requires it, so leaving it out gives the ValueError of
  // SpreadRequest, which explains why, instead of pybind11's TypeError about mismatched arguments.
  module.def(
      "bake_shard", &BakeShard, py::arg("scene_path"), py::arg("shard"), py::arg("shards"),
      py::kw_only(), py::arg("pass_index") = 0, py::arg("previous") = py::none(),
      py::arg("out") = py::none(), py::arg("mode") = "fast", py::arg("bounces") = 0,
      py::arg("albedo") = 0.5, py::arg("albedo_by_name") = py::none(), py::arg("materials") = false,
      py::arg("missing_textures") = "error", py::arg("bands") = kBandCount,
      py::arg("samples") = kDefaultSamples, py::arg("seed") = py::none(), py::arg("threads") = 0,
      py::arg("faces") = "quads", py::arg("progress") = py::none(), py::arg("log") = py::none(),
      py::arg("base") = py::none(), py::arg("up") = py::none(), py::arg("texels") = py::none(),
      py::arg("half") = false, py::arg("dilation") = py::none(), py::arg("uv") = py::none(), py::arg("memory_budget") = py::none(),
      R"(Computes share `shard` (from 0) of `shards` of one pass and writes it to a shard file.

As vellordin-bake --shard K/N (K = shard + 1): pass_index 0 is the direct pass, b bounce b,
which reads `previous`, the merge of pass b - 1 (default "<scene_path>.pass-<b-1>.merged").
The shard goes to `out` (default "<scene_path>.pass-<P>.shard-<K>-of-<N>"), written
atomically; returns its path. The bake options are bake_files's, and `seed` is required: every
shard of a bake must draw the same samples. `up` changes no coefficient (it is checked here and
used by merge_shards). With texels=(W, H) the shard takes its share of the texels too, laid
out by uv and dilation as bake_files's (half changes nothing a shard computes; merge_shards
writes the textures). memory_budget holds this shard to a budget, as --memory-budget does.
Raises as bake_files does.)");

  // Only scene_path and files may be given by position. The defaults shared with bake_shard have
  // the same values, so an option left out of both calls means the same in both; a change to one
  // has to be made in the other.
  module.def("merge_shards", &MergeShardFiles, py::arg("scene_path"), py::arg("files"),
             py::kw_only(), py::arg("pass_out") = py::none(), py::arg("mode") = "fast",
             py::arg("bounces") = 0, py::arg("albedo") = 0.5,
             py::arg("albedo_by_name") = py::none(), py::arg("materials") = false,
             py::arg("missing_textures") = "error", py::arg("bands") = kBandCount,
             py::arg("samples") = kDefaultSamples, py::arg("seed") = py::none(),
             py::arg("threads") = 0, py::arg("faces") = "quads", py::arg("format") = "shc",
             py::arg("float32") = false, py::arg("gltf") = py::none(),
             py::arg("manifest") = py::none(), py::arg("progress") = py::none(),
             py::arg("log") = py::none(), py::arg("base") = py::none(), py::arg("up") = py::none(),
             py::arg("texels") = py::none(), py::arg("half") = false,
             py::arg("dilation") = py::none(), py::arg("uv") = py::none(), py::arg("memory_budget") = py::none(),
             R"(Assembles the shard files of one pass, as vellordin-bake --merge.

After the last pass it writes the bake's files (format, float32, gltf, manifest, and with
texels=(W, H) the textures, half as for bake_files; half=True for shards baked without texels
is a ValueError, as the baker's), byte-identical to a bake in one process with the same seed; before it, the merged
pass to `pass_out` (default "<scene_path>.pass-<P>.merged") for the next round. The bake
options must be the shards' own: files of another bake, seed, scene or version, a missing or
repeated shard are refused with RuntimeError naming what differs, and nothing is written.)");
}

}  // namespace vellordin::python
