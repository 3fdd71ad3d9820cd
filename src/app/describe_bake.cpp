// What a bake's manifest and glTF extras record of it (DescribeBake): the options as given, the
// mode and seed the run used, and what each mesh was baked with.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/compute_task.h"
#include "engine/bounce.h"
#include "engine/projection_options.h"
#include "output/bake_description.h"

namespace vellordin {
namespace {

// Fills the part of the description that every bake has, straight from the options, with the mode
// and seed the caller passes in. The fields for bounces, channels and each mesh are left for the
// two DescribeBake overloads to set.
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
  // Half floats apply to OpenEXR only: SaveTexelTextures hands texelHalf to WriteTexelExr and not
  // to WriteTexelNpy, so a .npy bake is recorded without them even when the option is set.
  bake.texelHalf = options.texelHalf && options.output.format != CoefficientFormat::kNpy;
  bake.texelRings = options.texelDilation;
  return bake;
}

// What each mesh is baked with per texel, for the manifest and the glTF export: its size and
// the set of texture coordinates its texels lie over; nothing for a mesh baked per vertex only.
std::vector<std::optional<BakeDescription::MeshTexels>> MeshTexelsOf(
    const Scene& scene, const ComputeOptions& options) {
  std::vector<std::optional<BakeDescription::MeshTexels>> meshes;
  for (const auto& mesh : scene.meshes) {
    const auto size = TexelSizeOf(scene, *mesh, options);
    if (size.first == 0) {
      // An empty entry holds the mesh's place, so that entry m stays that of scene mesh m. With
      // the second of three meshes at width 0, the list is size, nothing, size.
      meshes.emplace_back();
    } else {
      meshes.push_back(
          BakeDescription::MeshTexels{size.first, size.second, TexelUvSetOf(*mesh, options)});
    }
  }
  return meshes;
}

}  // namespace

BakeDescription DescribeBake(const Scene& scene, const ComputeOptions& options, bool fast,
                             bool selfShadow, std::uint32_t seed, int bounces,
                             const std::vector<double>& albedo) {
  // Fast mode is tested first: with fast and selfShadow both true the mode is "fast".
  BakeDescription bake = Describe(options,
                                  fast         ? "fast"
                                  : selfShadow ? "self-shadowed"
                                               : "shadowed",
                                  seed);
  // Without bounces no albedo is recorded, even if the options give one. With them, both the
  // options as given and the value resolved for each mesh are kept.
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
  // A bake with no bounces, or with plain number albedos and no materials, is described exactly as
  // the other overload does it.
  if (bounces == 0 || !(coloured || options.materials)) return bake;
  // Filled only to ask BounceChannels for the channel count; nothing is projected with it.
  ProjectionOptions projection;
  projection.fast = fast;
  projection.bounces = bounces;
  projection.albedo = bounceAlbedo;
  bake.channels = BounceChannels(projection);
  bake.albedoColour = options.albedoColour;
  bake.albedoColourByName = options.albedoColourByName;
  bake.materials = options.materials;
  bake.missingTexturesGrey = options.materials && options.missingTexturesGrey;
  // A mesh that reflects its own surface colour is recorded as a default Rgb and true, any other
  // as its rgb and false, in the order of the scene's meshes.
  for (const BounceAlbedo& mesh : bounceAlbedo)
    bake.meshAlbedoSource.push_back({mesh.surface ? Rgb{} : mesh.rgb, mesh.surface != nullptr});
  return bake;
}

}  // namespace vellordin
