// The end of a bake whose coefficients are in the scene: the texel textures, then the
// coefficient files while the glTF file is built beside them, the glTF file, and last the
// manifest, each failure logged, ending with the run's last line.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/compute_task.h"
#include "app/gltf_build.h"
#include "app/task_log.h"
#include "engine/texel_bake.h"
#include "output/bake_manifest.h"
#include "output/coefficient_formats.h"
#include "output/gltf_export.h"
#include "output/texel_files.h"
#include "scene/atomic_file.h"

namespace vellordin {
namespace {

// Only a bake that asked for something other than the default files names each one: the
// default log stays as it has always been.
bool NamesEachFile(const OutputOptions& output) {
  return output.bands != kBandCount || output.float32 || output.format != CoefficientFormat::kShc;
}

std::string DescribeRecords(const Mesh& mesh, const OutputOptions& output) {
  return std::to_string(mesh.vertices.size()) + " records of " +
         std::to_string(output.coefficients()) + (output.float32 ? " floats" : " doubles");
}

// A small positive number for the log, in the shortest form that reads back as itself.
std::string ShortNumber(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace

std::size_t SaveTexelTextures(ComputeHost& host, const Scene& scene, const ComputeOptions& options,
                              const std::vector<TexelTexture>& textures,
                              std::vector<std::string>& written) {
  written.assign(scene.meshes.size(), std::string());
  const bool npy = options.output.format == CoefficientFormat::kNpy;
  std::size_t failures = 0;
  for (std::size_t m = 0; m < textures.size() && m < scene.meshes.size(); ++m) {
    const TexelTexture& texture = textures[m];
    const std::string path = TexelPathFor(*scene.meshes[m], npy);
    if (texture.width == 0 || path.empty()) continue;
    const TexelImage image{texture.width,        texture.height,  texture.channels,
                           texture.coefficients, &texture.values, &texture.mask};
    const std::optional<WriteFailure> failure =
        npy ? WriteTexelNpy(path, image) : WriteTexelExr(path, image, options.texelHalf);
    if (failure) {
      Log(host, "Unable to write texel file " + failure->path + " - " + failure->reason);
      ++failures;
      continue;
    }
    written[m] = path;
    std::size_t baked = 0;
    for (const std::uint8_t covered : texture.mask) baked += covered;
    Log(host, "Wrote " + path + " (" + std::to_string(texture.width) + "x" +
                  std::to_string(texture.height) + " texels, " + std::to_string(baked) + " baked" +
                  (options.texelHalf && !npy ? ", half floats off by at most " +
                                                   ShortNumber(HalfRoundingError(texture.values))
                                             : std::string()) +
                  ").");
  }
  return failures;
}

namespace {

// Writes every output that options ask for after the texel textures, logs each failure, and
// ends with "Task complete." or "Task failed - ...". earlierFailures: texel files that could
// not be written (and were logged), counted in the end.
ComputeOutcome SaveOutputs(ComputeHost& host, const Scene& scene, const ComputeOptions& options,
                           const BakeDescription& bake, std::size_t earlierFailures) {
  // The glTF file is built on a thread of its own while this one writes the coefficient files:
  // the one is arithmetic, the other mostly waits for the disk.
  std::future<BuiltGltf> gltf;
  if (!options.gltfPath.empty()) gltf = StartBuildingGltf(scene, bake);
  std::size_t failures = 0;                     // coefficient files
  std::size_t otherFailures = earlierFailures;  // the glTF file, the manifest, texel files
  bool manifestMissing = false;                 // not written, and not required
  std::vector<WrittenOutput> written;
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    const Mesh& mesh = *scene.meshes[m];
    // Its OBJ file was not found; the scene load has already warned about it.
    if (mesh.coefficientPath.empty()) continue;
    // Files written before the stop stay written (each one is whole, being replaced
    // atomically); nothing is written after it.
    if (options.stop.stop_requested()) return Cancel(host);
    if (const std::optional<WriteFailure> failure = WriteOutput(mesh, options.output)) {
      Log(host, "Unable to write coefficient file " + failure->path + " - " + failure->reason);
      ++failures;
      continue;
    }
    written.push_back({m, OutputPathFor(mesh, options.output)});
    if (NamesEachFile(options.output)) {
      Log(host,
          "Wrote " + written.back().path + " (" + DescribeRecords(mesh, options.output) + ").");
    }
  }

  bool gltfWritten = false;
  std::optional<WriteFailure> gltfFailure;
  if (gltf.valid() && !options.stop.stop_requested()) {
    const BuiltGltf built = FinishBuildingGltf(gltf);
    for (const std::string& warning : built.warnings)
      Log(host, "Warning: glTF file " + options.gltfPath + ": " + warning);
    gltfFailure = WriteGltf(built, options.gltfPath);
    if (const std::optional<WriteFailure>& failure = gltfFailure) {
      Log(host, "Unable to write glTF file " + failure->path + " - " + failure->reason);
      ++otherFailures;
    } else {
      gltfWritten = true;
      Log(host, "Wrote glTF file " + options.gltfPath + ".");
    }
  }
  // Last, so that it describes the files as they are on disk. A glTF file that was not written
  // is left out of it: whatever is at its path belongs to another bake.
  if (!options.manifestPath.empty() && !options.stop.stop_requested()) {
    if (const std::optional<WriteFailure> failure =
            WriteManifest(scene, bake, written, gltfWritten)) {
      Log(host, "Unable to write bake manifest " + failure->path + " - " + failure->reason);
      if (options.manifestRequired) {
        ++otherFailures;
      } else {
        manifestMissing = true;
      }
    } else if (!options.gltfPath.empty() && !gltfWritten) {
      Log(host, "Wrote bake manifest " + options.manifestPath +
                    " (without the glTF file, which was not written).");
    } else {
      Log(host, "Wrote bake manifest " + options.manifestPath + ".");
    }
  }
  if (options.stop.stop_requested()) return Cancel(host);

  host.SetProgressPosition(100);
  host.SetEtaText("");
  if (failures + otherFailures == 1 && gltfFailure) {
    // The one file missing is the glTF file: the last line says which and why.
    return Fail(host,
                "glTF file " + gltfFailure->path + " not written: " + gltfFailure->reason + ".");
  }
  if (failures + otherFailures != 0) {
    const std::string what = otherFailures == 0 ? " coefficient file(s)" : " file(s)";
    Log(host, "Task failed - " + std::to_string(failures + otherFailures) + what + " not written.");
    return ComputeOutcome::kFailed;
  }
  if (manifestMissing) {
    Log(host,
        "Every coefficient file was written; only the bake manifest, a record of this run, "
        "was not.");
  }
  Log(host, "Task complete.");
  return ComputeOutcome::kComplete;
}

}  // namespace

ComputeOutcome SaveBake(ComputeHost& host, Scene& scene, const ComputeOptions& options,
                        const std::vector<TexelLayout>& layouts, BakeDescription bake) {
  std::vector<TexelTexture> textures;
  if (!layouts.empty())
    textures =
        TakeTexelTextures(scene, layouts, options.output.coefficients(), options.texelDilation);
  host.SetSaving();
  Log(host, "Saving results to file(s)...");
  std::size_t texelFailures = 0;
  if (!textures.empty()) {
    std::vector<std::string> texelFiles;
    texelFailures = SaveTexelTextures(host, scene, options, textures, texelFiles);
    bake.texelFiles = std::move(texelFiles);
  }
  return SaveOutputs(host, scene, options, bake, texelFailures);
}

}  // namespace vellordin
