// Building the glTF file of a bake: the scene's one glTF asset written back whole, or the scene
// as nodes, then serialized by the library and mended where it writes glTF wrong.
#include "output/gltf_export.h"

// tinygltf comes from Debian as a shared library: this file includes its declarations only
// and never compiles its implementation.
#include <tiny_gltf.h>

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/glb_limits.h"
#include "output/gltf_extras.h"
#include "output/gltf_nodes_model.h"
#include "output/gltf_whole.h"

namespace vellordin {
namespace {

// One warning for every primitive whose transfer stays in the scene's axes.
std::string SceneAxesWarning(const std::vector<std::string>& labels) {
  std::string text = "the world transform of ";
  const std::size_t named = std::min<std::size_t>(labels.size(), 3);
  for (std::size_t i = 0; i < named; ++i) text += (i == 0 ? "" : "; ") + labels[i];
  if (labels.size() > named) text += " and " + std::to_string(labels.size() - named) + " more";
  return text +
         " scales unevenly or shears, so its transfer is written in the scene's axes (its "
         "extras' \"frame\" says so): it stays right only while those nodes stay as they are";
}

// Images are never written out as files or re-encoded: the library then keeps an image's URI as
// written (a file name or a data: URI), and an embedded image stays in its buffer view.
bool RefuseImage(const std::string*, const std::string*, const tinygltf::Image*, bool, std::string*,
                 void*) {
  return false;
}

std::optional<std::string> BuildAndSerialize(const Scene& scene, const BakeDescription& bake,
                                             std::string& bytes,
                                             std::vector<std::string>& warnings) {
  if (bake.output.bands < 1 || bake.output.bands > kBandCount) {
    return "the band count " + std::to_string(bake.output.bands) + " is not between 1 and " +
           std::to_string(kBandCount);
  }
  if (bake.channels != 1 && bake.channels != 3) {
    return "the channel count " + std::to_string(bake.channels) + " is neither 1 nor 3";
  }
  if (!IsUtf8(bake.version) || !IsUtf8(bake.mode)) {
    return "the program version or the mode is not UTF-8 text";
  }
  tinygltf::Model model;
  const GltfAsset* asset = WholeAssetOf(scene);
  if (asset != nullptr) {
    // The asset keeps its primitives' own attributes: the texels' UV set is the one they were
    // baked over.
    std::vector<tinygltf::Value::Object> meshExtras;
    for (std::size_t m = 0; m < scene.meshes.size(); ++m)
      meshExtras.push_back(MeshExtras(bake, m, -1));
    std::vector<std::string> sceneAxes;
    if (std::optional<std::string> problem =
            BuildWholeModel(*asset, scene, bake.output.bands, bake.channels, BakeExtras(bake),
                            meshExtras, &model, &sceneAxes)) {
      return problem;
    }
    if (!sceneAxes.empty()) warnings.push_back(SceneAxesWarning(sceneAxes));
    // An asset baked as z-up (--up z: made by a z-up program that left its axes alone)
    // stands upright in viewers like any other z-up export.
    if (bake.up == UpAxis::kZ) StandUpright(model);
  } else if (std::optional<std::string> problem = BuildNodesModel(scene, bake, &model)) {
    return problem;
  }

  tinygltf::TinyGLTF writer;
  writer.SetImageWriter(&RefuseImage, nullptr);
  std::ostringstream stream(std::ios::binary);
  try {
    if (!writer.WriteGltfSceneToStream(&model, stream, /*prettyPrint=*/false,
                                       /*writeBinary=*/true)) {
      return std::string("the glTF library could not serialize the scene");
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    return std::string("the glTF library could not serialize the scene: ") + error.what();
  }
  if (!stream) return std::string("the glTF library could not serialize the scene");
  bytes = std::move(stream).str();
  if (std::optional<std::string> problem =
          MendSerialized(&bytes, asset != nullptr ? std::string_view(asset->json) : ""))
    return problem;
  // The library writes the lengths in 32 bits without checking them.
  if (bytes.size() > kGlbLimit) return TooLarge();
  return std::nullopt;
}

}  // namespace

BuiltGltf BuildGltf(const Scene& scene, const BakeDescription& bake) {
  BuiltGltf built;
  try {
    for (const auto& asset : scene.gltfAssets) {
      if (!asset) continue;
      built.inputs.insert(built.inputs.end(), asset->readFiles.begin(), asset->readFiles.end());
    }
    built.problem = BuildAndSerialize(scene, bake, built.bytes, built.warnings);
  } catch (const std::bad_alloc&) {
    built.problem = "not enough memory to build the glTF file";
  } catch (const std::exception& error) {
    // Whatever else the library or the model throws is a file not built, with its reason, so
    // that the bake still ends with its log and its manifest.
    built.problem = std::string("could not build the glTF file: ") + error.what();
  }
  if (built.problem) built.bytes.clear();
  return built;
}

std::optional<WriteFailure> WriteGltf(const Scene& scene, const BakeDescription& bake,
                                      const std::string& path) {
  return WriteGltf(BuildGltf(scene, bake), path);
}

}  // namespace vellordin
