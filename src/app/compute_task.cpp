#include "app/compute_task.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <exception>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/task_log.h"
#include "app/texel_meshes.h"
#include "engine/bake_memory.h"
#include "engine/bounce.h"
#include "engine/projection.h"
#include "engine/texel_bake.h"
#include "output/bake_description.h"
#include "output/bake_manifest.h"
#include "output/coefficient_formats.h"
#include "output/gltf_export.h"
#include "output/texel_files.h"
#include "scene/atomic_file.h"
#include "scene/coefficient_file.h"
#include "scene/file_identity.h"
#include "scene/gltf_scene.h"
#include "scene/memory_budget.h"
#include "scene/texel_layout.h"

namespace vellordin {
namespace {

constexpr const char* kComputingLine = "Computing spherical harmonic coefficients...";

std::future<BuiltGltf> StartBuilding(const Scene& scene, const BakeDescription& bake) {
  try {
    return std::async(std::launch::async, [&scene, bake] { return BuildGltf(scene, bake); });
  } catch (const std::system_error&) {
    // No thread to be had: build it here and now instead.
    std::promise<BuiltGltf> built;
    try {
      built.set_value(BuildGltf(scene, bake));
    } catch (...) {
      built.set_exception(std::current_exception());
    }
    return built.get_future();
  }
}

// The built glTF file, or, should building have thrown, a file not built and why: the bake
// goes on to its manifest and its last line either way.
BuiltGltf Finished(std::future<BuiltGltf>& building) {
  BuiltGltf built;
  try {
    built = building.get();
  } catch (const std::bad_alloc&) {
    built.problem = "not enough memory to build the glTF file";
  } catch (const std::exception& error) {
    built.problem = std::string("could not build the glTF file: ") + error.what();
  }
  return built;
}

BakeDescription Describe(const ComputeOptions& options, const char* mode, std::uint32_t seed) {
  BakeDescription bake;
  bake.version = VELLORDIN_VERSION;
  bake.sceneFile = options.sceneFile;
  bake.mode = mode;
  bake.seed = seed;
  bake.seedFromClock = options.seedFromClock;
  bake.samples = options.samples;
  bake.threads = options.threads;
  bake.output = options.output;
  bake.gltfPath = options.gltfPath;
  bake.manifestPath = options.manifestPath;
  bake.faces = options.faces == FaceRule::kAny ? "any" : "quads";
  bake.up = options.up;
  bake.texelWidth = options.texelWidth;
  bake.texelHeight = options.texelHeight;
  bake.texelsByName = options.texelsByName;
  bake.texelUvOption = options.texelUvSet;
  bake.texelHalf = options.texelHalf && options.output.format != CoefficientFormat::kNpy;
  bake.texelRings = options.texelDilation;
  return bake;
}

// Only a bake that asked for something other than the default files names each one: the
// default log stays as it has always been.
bool NamesEachFile(const OutputOptions& output) {
  return output.bands != kBandCount || output.float32 || output.format != CoefficientFormat::kShc;
}

std::string DescribeRecords(const Mesh& mesh, const OutputOptions& output) {
  return std::to_string(mesh.vertices.size()) + " records of " +
         std::to_string(output.coefficients()) + (output.float32 ? " floats" : " doubles");
}

}  // namespace

std::vector<RoledFile> BakeInputs(const Scene& scene, const ComputeOptions& options) {
  std::vector<RoledFile> inputs;
  if (!options.sceneFile.empty()) inputs.push_back({"the scene file", options.sceneFile});
  std::unordered_set<std::string> meshFiles;
  for (const auto& mesh : scene.meshes) {
    if (mesh->coefficientPath.empty() || !meshFiles.insert(mesh->sourcePath).second) continue;
    inputs.push_back({"the mesh file", mesh->sourcePath});
  }
  // The rest of what the load read: a glTF file's buffer files.
  for (const std::string& path : scene.inputFiles) {
    if (path != options.sceneFile && meshFiles.count(path) == 0)
      inputs.push_back({"the input file", path});
  }
  // Not read, but the glTF export refers to them: overwriting one would break the asset.
  for (const auto& asset : scene.gltfAssets) {
    for (const std::string& path : asset->imageFiles) inputs.push_back({"the image file", path});
  }
  return inputs;
}

std::vector<RoledFile> BakeOutputs(const Scene& scene, const ComputeOptions& options) {
  std::vector<RoledFile> outputs;
  if (!options.gltfPath.empty()) {
    outputs.push_back({"glTF file", options.gltfPath});
    const std::string buffer = GltfBufferPathFor(options.gltfPath);
    if (!buffer.empty()) outputs.push_back({"glTF buffer file", buffer});
  }
  if (!options.manifestPath.empty()) outputs.push_back({"bake manifest", options.manifestPath});
  for (const auto& mesh : scene.meshes) {
    if (!mesh->coefficientPath.empty())
      outputs.push_back({kCoefficientFileRole, OutputPathFor(*mesh, options.output)});
  }
  // Each mesh's texture, where it is baked per texel (one without texels in its UVs writes
  // none, but may not stand on an input either).
  const bool npy = options.output.format == CoefficientFormat::kNpy;
  for (const auto& mesh : scene.meshes) {
    if (TexelSizeOf(scene, *mesh, options).first == 0) continue;
    const std::string path = TexelPathFor(*mesh, npy);
    if (!path.empty()) outputs.push_back({kTexelFileRole, path});
  }
  return outputs;
}

std::optional<std::string> OutputClash(const Scene& scene, const ComputeOptions& options) {
  return OutputOverInput(BakeInputs(scene, options), BakeOutputs(scene, options));
}

namespace {

// Whether the manifest of options already records the bake these settings would make, with
// every file as it recorded it: the bake would write the same bytes again. A run that would
// fail before it computes (a clash, a bad sample count, an unknown albedo name) is never up
// to date: it fails and says why, as a first run would.
bool UpToDate(const Scene& scene, const ComputeOptions& options, bool fast, bool selfShadow,
              std::uint32_t seed) {
  std::vector<double> albedo;
  if (OutputClash(scene, options) || SettingsProblem(scene, options, &albedo)) return false;
  std::vector<WrittenOutput> outputs;
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    const Mesh& mesh = *scene.meshes[m];
    if (!mesh.coefficientPath.empty()) outputs.push_back({m, OutputPathFor(mesh, options.output)});
  }
  const int bounces = fast ? 0 : options.bounces;
  BakeDescription bake = DescribeBake(scene, options, fast, selfShadow, seed, bounces, albedo,
                                      ResolveBounceAlbedo(scene, options, albedo));
  // The textures the bake would write: one for each mesh baked per texel that has a texel to
  // bake, whatever lies in the folder. The manifest records only the textures that were
  // written, so one that could not be written (or is gone since) makes the comparison fail,
  // and the bake runs.
  if (bake.TexelBake()) {
    const bool npy = options.output.format == CoefficientFormat::kNpy;
    bake.texelFiles.resize(scene.meshes.size());
    for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
      const Mesh& mesh = *scene.meshes[m];
      const std::optional<BakeDescription::MeshTexels>& texels = bake.meshTexels[m];
      if (texels && LaysOutTexels(mesh, texels->width, texels->height, texels->uvSet))
        bake.texelFiles[m] = TexelPathFor(mesh, npy);
    }
  }
  return ManifestUpToDate(scene, bake, outputs);
}

}  // namespace

std::optional<std::string> SettingsProblem(const Scene& scene, const ComputeOptions& options,
                                           std::vector<double>* albedo) {
  // A scene file without lines asks for nothing and gets nothing; one whose every line failed
  // to give a triangle asked for files it cannot have (the load has said why, mesh by mesh).
  const bool anyRecords = std::any_of(scene.meshes.begin(), scene.meshes.end(),
                                      [](const auto& mesh) { return !mesh->vertices.empty(); });
  // A glTF file whose primitives are all skipped leaves an asset and no mesh.
  const bool listsMeshes = !scene.meshes.empty() || !scene.gltfAssets.empty();
  if (listsMeshes && !anyRecords) {
    return "no mesh of the scene has a triangle to bake (each mesh file is missing or makes no "
           "triangle; see the warnings above); nothing was written.";
  }
  if (!IsSampleCount(options.samples)) {
    return "the sample count " + std::to_string(options.samples) +
           " is not k x k for a whole k from 10 to 200.";
  }
  if (std::optional<std::string> problem = ResolveAlbedo(scene, options, albedo))
    return *problem + ".";
  if (std::optional<std::string> problem = TexelOptionsProblem(scene, options))
    return *problem + ".";
  return std::nullopt;
}

// The texture a mesh is baked into: --texels NAME=WxH for its name, else --texels WxH (width 0:
// none).
std::pair<std::uint32_t, std::uint32_t> TexelSizeOf(const Scene& scene, const Mesh& mesh,
                                                    const ComputeOptions& options) {
  std::pair<std::uint32_t, std::uint32_t> size{options.texelWidth, options.texelHeight};
  for (const auto& [name, named] : options.texelsByName) {
    if (mesh.nameIndex < scene.names.size() && scene.names[mesh.nameIndex] == name) size = named;
  }
  return size;
}

// --uv N, or the second set where the mesh has one.
int TexelUvSetOf(const Mesh& mesh, const ComputeOptions& options) {
  if (options.texelUvSet >= 0) return options.texelUvSet;
  return mesh.texCoord1.empty() ? 0 : 1;
}

namespace {

// What each mesh is baked with per texel, for the manifest and the glTF export: its size and
// the set of texture coordinates its texels lie over; nothing for a mesh baked per vertex only.
std::vector<std::optional<BakeDescription::MeshTexels>> MeshTexelsOf(
    const Scene& scene, const ComputeOptions& options) {
  std::vector<std::optional<BakeDescription::MeshTexels>> meshes;
  for (const auto& mesh : scene.meshes) {
    const auto size = TexelSizeOf(scene, *mesh, options);
    if (size.first == 0) {
      meshes.emplace_back();
    } else {
      meshes.push_back(
          BakeDescription::MeshTexels{size.first, size.second, TexelUvSetOf(*mesh, options)});
    }
  }
  return meshes;
}

}  // namespace

std::optional<std::string> TexelOptionsProblem(const Scene& scene, const ComputeOptions& options) {
  for (const auto& named : options.texelsByName) {
    const std::string& name = named.first;  // a plain reference: clang 14 captures no bindings
    const bool found = std::any_of(scene.meshes.begin(), scene.meshes.end(), [&](const auto& m) {
      return m->nameIndex < scene.names.size() && scene.names[m->nameIndex] == name;
    });
    if (!found) return "--texels names \"" + name + "\", which is not a mesh of the scene";
  }
  for (const auto& mesh : scene.meshes) {
    if (options.texelUvSet == 1 && TexelSizeOf(scene, *mesh, options).first > 0 &&
        !mesh->vertices.empty() && mesh->texCoord1.empty()) {
      const std::string name =
          mesh->nameIndex < scene.names.size() ? scene.names[mesh->nameIndex] : std::string{};
      return "--uv 1: mesh \"" + name + "\" (" + mesh->sourcePath +
             ") has no second set of texture coordinates" +
             (mesh->gltf ? " (its glTF primitive has no TEXCOORD_1)"
                         : " (an OBJ file has only vt)");
    }
  }
  // Texture coordinates no layout can cover, and textures that cannot fit the memory budget,
  // are refused before anything is laid out or allocated.
  std::uint64_t texels = 0;
  std::uint64_t bytes = 0;
  for (const auto& mesh : scene.meshes) {
    bytes += mesh->vertices.size() * sizeof(Vertex);
    const auto size = TexelSizeOf(scene, *mesh, options);
    if (size.first == 0) continue;
    if (auto problem = TexelUvProblem(*mesh, size.first, size.second, TexelUvSetOf(*mesh, options)))
      return "--texels: " + *problem;
    texels += std::uint64_t{size.first} * size.second;
  }
  const bool coloured =
      options.bounces > 0 &&
      (options.albedoColour || !options.albedoColourByName.empty() || options.materials);
  bytes += TexelTextureBytes(texels, coloured ? 3 : 1,
                             static_cast<std::uint64_t>(options.output.coefficients()));
  const std::uint64_t budget = EffectiveMemoryBudget(options.memoryBudget);
  if (texels > 0 && bytes > budget) return "--texels: " + TexelsExceedBudget(bytes, texels, budget);
  return std::nullopt;
}

std::optional<std::string> ResolveAlbedo(const Scene& scene, const ComputeOptions& options,
                                         std::vector<double>* albedo) {
  albedo->assign(scene.meshes.size(), options.albedo);
  for (const auto& [name, value] : options.albedoByName) {
    bool found = false;
    for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
      const std::uint32_t index = scene.meshes[m]->nameIndex;
      if (index < scene.names.size() && scene.names[index] == name) {
        (*albedo)[m] = value;
        found = true;
      }
    }
    if (!found) return "--albedo names \"" + name + "\", which is not a mesh of the scene";
  }
  for (const auto& entry : options.albedoColourByName) {
    const bool found = std::any_of(scene.meshes.begin(), scene.meshes.end(), [&](const auto& m) {
      return m->nameIndex < scene.names.size() && scene.names[m->nameIndex] == entry.first;
    });
    if (!found) return "--albedo names \"" + entry.first + "\", which is not a mesh of the scene";
  }
  return std::nullopt;
}

std::vector<BounceAlbedo> ResolveBounceAlbedo(const Scene& scene, const ComputeOptions& options,
                                              const std::vector<double>& grey) {
  std::vector<BounceAlbedo> albedo;
  albedo.reserve(scene.meshes.size());
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    const Mesh& mesh = *scene.meshes[m];
    const std::string* name = mesh.nameIndex < scene.names.size() ? &scene.names[mesh.nameIndex]
                                                                  : nullptr;
    auto named = [&](const auto& list) {
      return name != nullptr && std::any_of(list.begin(), list.end(),
                                            [&](const auto& entry) { return entry.first == *name; });
    };
    if (named(options.albedoColourByName)) {
      Rgb rgb{};
      for (const auto& [n, value] : options.albedoColourByName)
        if (n == *name) rgb = value;  // the last one given wins
      albedo.emplace_back(rgb);
    } else if (named(options.albedoByName)) {
      albedo.emplace_back(grey[m]);
    } else if (options.materials && mesh.albedo) {
      albedo.emplace_back(mesh.albedo);
    } else if (options.albedoColour) {
      albedo.emplace_back(*options.albedoColour);
    } else {
      albedo.emplace_back(grey[m]);
    }
  }
  return albedo;
}

namespace {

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
    const TexelImage image{texture.width,        texture.height, texture.channels,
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
                  std::to_string(texture.height) + " texels, " + std::to_string(baked) +
                  " baked" +
                  (options.texelHalf && !npy
                       ? ", half floats off by at most " +
                             ShortNumber(HalfRoundingError(texture.values))
                       : std::string()) +
                  ").");
  }
  return failures;
}

std::vector<TexelLayout> LayOutSceneTexels(const Scene& scene, const ComputeOptions& options) {
  std::vector<TexelLayout> layouts;
  if (options.texelWidth == 0 && options.texelsByName.empty()) return layouts;
  for (const auto& mesh : scene.meshes) {
    const auto size = TexelSizeOf(scene, *mesh, options);
    layouts.push_back(size.first == 0 ? TexelLayout{}
                                      : LayOutTexels(*mesh, size.first, size.second,
                                                     TexelUvSetOf(*mesh, options)));
  }
  return layouts;
}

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
  ProjectionOptions projection;
  projection.fast = fast;
  projection.selfShadow = selfShadow;
  projection.threads = options.threads;
  projection.memoryBudget = options.memoryBudget;
  projection.onLog = [&host](const std::string& line) { Log(host, line); };
  projection.stop = options.stop;
  projection.samples = options.samples;
  projection.seed = seed;
  projection.bands = options.output.bands;
  if (!fast) {
    projection.bounces = options.bounces;
    projection.albedo = ResolveBounceAlbedo(*scene, options, albedo);
    projection.onBounce = [&host](int pass, int passes) {
      host.SetPass(pass, 1 + passes);
      Log(host,
          "Computing bounce " + std::to_string(pass) + " of " + std::to_string(passes) + "...");
    };
  }
  // Described before the texels join the scene: it is a description of the scene's own meshes.
  const BakeDescription bake = DescribeBake(*scene, options, fast, selfShadow, seed,
                                            projection.bounces, albedo, projection.albedo);
  const std::vector<TexelLayout> layouts = LayOutSceneTexels(*scene, options);
  for (const TexelLayout& layout : layouts) {
    for (const std::string& warning : layout.warnings) Log(host, "Warning: " + warning);
  }
  host.SetPass(0, 1 + projection.bounces);
  TexelMeshes texelMeshes(*scene);
  bool finished = false;
  try {
    texelMeshes.Add(layouts, projection, options.texelDilation);
    finished = ProjectTransfer(*scene, host, projection);
  } catch (const MemoryBudgetError& error) {
    return Fail(host, std::string(error.what()) + ".");
  } catch (const std::bad_alloc&) {
    return Fail(host, "not enough memory to compute the coefficients.");
  } catch (const std::system_error& error) {
    return Fail(host, std::string("the computation could not run: ") + error.what() + ".");
  }
  // A stop that arrives after the last vertex still cancels: the caller asked for no files.
  if (!finished || options.stop.stop_requested()) return Cancel(host);
  return SaveBake(host, *scene, options, layouts, bake);
}

BakeDescription DescribeBake(const Scene& scene, const ComputeOptions& options, bool fast,
                             bool selfShadow, std::uint32_t seed, int bounces,
                             const std::vector<double>& albedo) {
  BakeDescription bake = Describe(options,
                                  fast         ? "fast"
                                  : selfShadow ? "self-shadowed"
                                               : "shadowed",
                                  seed);
  if (bounces > 0) {
    bake.bounces = bounces;
    bake.albedo = options.albedo;
    bake.albedoByName = options.albedoByName;
    bake.meshAlbedo = albedo;
  }
  if (bake.TexelBake()) bake.meshTexels = MeshTexelsOf(scene, options);
  return bake;
}

BakeDescription DescribeBake(const Scene& scene, const ComputeOptions& options, bool fast,
                             bool selfShadow, std::uint32_t seed, int bounces,
                             const std::vector<double>& albedo,
                             const std::vector<BounceAlbedo>& bounceAlbedo) {
  BakeDescription bake = DescribeBake(scene, options, fast, selfShadow, seed, bounces, albedo);
  const bool coloured = options.albedoColour || !options.albedoColourByName.empty();
  if (bounces == 0 || !(coloured || options.materials)) return bake;
  ProjectionOptions projection;
  projection.fast = fast;
  projection.bounces = bounces;
  projection.albedo = bounceAlbedo;
  bake.channels = BounceChannels(projection);
  bake.albedoColour = options.albedoColour;
  bake.albedoColourByName = options.albedoColourByName;
  bake.materials = options.materials;
  bake.missingTexturesGrey = options.materials && options.missingTexturesGrey;
  for (const BounceAlbedo& mesh : bounceAlbedo)
    bake.meshAlbedoSource.push_back({mesh.surface ? Rgb{} : mesh.rgb, mesh.surface != nullptr});
  return bake;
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
  if (!options.gltfPath.empty()) gltf = StartBuilding(scene, bake);
  std::size_t failures = 0;       // coefficient files
  std::size_t otherFailures = earlierFailures;  // the glTF file, the manifest, texel files
  bool manifestMissing = false;   // not written, and not required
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
    const BuiltGltf built = Finished(gltf);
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
    return Fail(host, "glTF file " + gltfFailure->path + " not written: " + gltfFailure->reason +
                          ".");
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
