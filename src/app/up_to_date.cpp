#include "app/up_to_date.h"

#include <optional>
#include <vector>

#include "output/bake_description.h"
#include "output/bake_manifest.h"
#include "output/coefficient_formats.h"
#include "output/texel_files.h"
#include "scene/texel_layout.h"

namespace vellordin {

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

}  // namespace vellordin
