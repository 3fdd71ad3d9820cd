#include "output/gltf_extras.h"

#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "output/export_frame.h"
#include "output/texel_files.h"
#include "scene/up_axis.h"

namespace vellordin {
namespace {

// What mesh `index` reflected into the bounces, as its primitive's extras say it: a number for
// a grey bake, [r, g, b] or "materials" where the bake was asked for colours or materials.
std::optional<tinygltf::Value> MeshAlbedoExtra(const BakeDescription& bake, std::size_t index) {
  if (index < bake.meshAlbedoSource.size()) {
    const BakeDescription::MeshAlbedoSource& source = bake.meshAlbedoSource[index];
    if (source.materials) return tinygltf::Value(std::string("materials"));
    return tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(source.rgb[0]),
                                                  tinygltf::Value(source.rgb[1]),
                                                  tinygltf::Value(source.rgb[2])});
  }
  if (index < bake.meshAlbedo.size()) return tinygltf::Value(bake.meshAlbedo[index]);
  return std::nullopt;
}

// Where a texture file lies as the glTF file refers to it: relative to the glTF file's folder,
// with forward slashes, as glTF's URIs are.
std::string TexelReference(const std::string& file, const std::string& gltfPath) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path from = fs::absolute(fs::path(gltfPath), error).parent_path();
  const fs::path to = fs::absolute(fs::path(file), error);
  fs::path relative = to.lexically_relative(from);
  if (relative.empty()) relative = to;
  return relative.generic_string();
}

// Core glTF has no float textures: a mesh's texel texture is a file beside the asset, which
// its primitive's extras describe for a viewer that reads it (docs/gltf.md).
std::optional<tinygltf::Value> TexelExtra(const BakeDescription& bake, std::size_t index, int uv) {
  if (!bake.TexelBake() || index >= bake.texelFiles.size() || bake.texelFiles[index].empty() ||
      !bake.TexelsOf(index))
    return std::nullopt;
  const BakeDescription::MeshTexels baked = *bake.TexelsOf(index);
  if (uv < 0) uv = baked.uvSet;
  const std::string& file = bake.texelFiles[index];
  const bool npy = file.size() >= 4 && file.compare(file.size() - 4, 4, ".npy") == 0;
  const int coefficients = bake.output.coefficients();
  tinygltf::Value::Array channels;
  for (int c = 0; c < bake.channels; ++c)
    for (int k = 0; k < coefficients; ++k)
      channels.emplace_back(TexelChannelName(k, c, bake.channels));
  tinygltf::Value::Object texels;
  texels["file"] = tinygltf::Value(TexelReference(file, bake.gltfPath));
  texels["format"] = tinygltf::Value(std::string(npy ? "npy" : "exr"));
  texels["size"] =
      tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(static_cast<int>(baked.width)),
                                             tinygltf::Value(static_cast<int>(baked.height))});
  texels["uv"] = tinygltf::Value(uv);
  texels["channels"] = tinygltf::Value(std::move(channels));
  // The .npy array holds no mask.
  texels["mask"] =
      npy ? tinygltf::Value(tinygltf::Value::Array{}) : tinygltf::Value(std::string("mask"));
  texels["precision"] = tinygltf::Value(std::string(bake.texelHalf ? "float16" : "float32"));
  texels["frame"] = tinygltf::Value(TexelFrameExtra());
  return tinygltf::Value(std::move(texels));
}

}  // namespace

tinygltf::Value BakeExtras(const BakeDescription& bake) {
  const int bands = bake.output.bands;
  tinygltf::Value::Object extras;
  extras["basis"] = tinygltf::Value(std::string("real spherical harmonics"));
  if (bake.channels > 1) {
    extras["order"] = tinygltf::Value(std::string(
        "coefficient k = l*(l+1)+m: band l = 0, 1, ... in turn, m from -l to l within a band; "
        "coefficient k of the red, green and blue transfer is component k%4 of attribute "
        "_SH_R<k/4>, _SH_G<k/4> and _SH_B<k/4>, components past the last coefficient are 0"));
  } else {
    extras["order"] = tinygltf::Value(std::string(
        "coefficient k = l*(l+1)+m: band l = 0, 1, ... in turn, m from -l to l within a band; "
        "coefficient k is component k%4 of attribute _SH<k/4>, components past the last "
        "coefficient are 0"));
  }
  extras["bands"] = tinygltf::Value(bands);
  extras["coefficients"] = tinygltf::Value(bands * bands);
  extras["samples"] = tinygltf::Value(bake.samples);
  extras["mode"] = tinygltf::Value(bake.mode);
  // tinygltf's numbers are int or double: a seed past INT_MAX goes out as a double, which
  // holds every 32-bit value exactly (JSON readers see the same number either way).
  extras["seed"] = bake.seed <= static_cast<std::uint32_t>(INT_MAX)
                       ? tinygltf::Value(static_cast<int>(bake.seed))
                       : tinygltf::Value(static_cast<double>(bake.seed));
  // tinygltf drops a null value from an object, but writes an empty array as JSON null, and
  // null is what tells a reader that the mode used no albedo (the key stays present).
  extras["albedo"] =
      bake.albedo ? tinygltf::Value(*bake.albedo) : tinygltf::Value(tinygltf::Value::Array{});
  extras["bounces"] = tinygltf::Value(bake.bounces);
  // A node's transform turns the mesh but not the transfer: a renderer turns the light into
  // the mesh's own axes (by the inverse of the node's world rotation) before the dot product.
  extras["frame"] = tinygltf::Value(
      std::string("the mesh's own axes, before any node transform: turn the light into them"));
  extras["up"] = tinygltf::Value(std::string(UpAxisName(bake.up)));
  // Only a coloured bake says how many channels it holds: a grey file stays as it was.
  if (bake.channels > 1) extras["channels"] = tinygltf::Value(bake.channels);
  return tinygltf::Value(std::move(extras));
}

tinygltf::Value::Object MeshExtras(const BakeDescription& bake, std::size_t index, int uv) {
  tinygltf::Value::Object own;
  if (std::optional<tinygltf::Value> albedo = MeshAlbedoExtra(bake, index))
    own["albedo"] = std::move(*albedo);
  if (std::optional<tinygltf::Value> texels = TexelExtra(bake, index, uv))
    own["texels"] = std::move(*texels);
  return own;
}

}  // namespace vellordin
