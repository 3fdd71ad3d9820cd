#pragma once

// glTF materials as a SurfaceAlbedo (docs/materials.md): of each triangle primitive, its
// material's pbrMetallicRoughness.baseColorFactor (red, green, blue) times its
// baseColorTexture, sampled at the texture's TEXCOORD_n by its sampler's wrap modes, times the
// primitive's COLOR_0. Private to the glTF reader (gltf_scene.cpp): it includes tinygltf.
#include <tiny_gltf.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scene/gltf_resource.h"
#include "scene/mesh.h"
#include "scene/texture.h"

namespace vellordin {

// What one glTF file's materials read shares between its primitives: each image is read and
// decoded once, and a mesh placed by several nodes gets one albedo.
class GltfMaterialReader {
 public:
  // allowedBytes: what the textures may take in all. Each image file read is appended to
  // *readFiles, each warning (with missingTexturesGrey) to *warnings.
  GltfMaterialReader(const tinygltf::Model& model, const std::string& path,
                     const GltfResourceReader& read, const MaterialOptions& options,
                     std::uint64_t allowedBytes, std::vector<std::string>* readFiles,
                     std::vector<std::string>* warnings);

  // The albedo of primitive `primitive` of mesh `mesh`, whose record r is made from vertex
  // corners[r]. Throws InputError naming the file, the material and (for a texture) the image.
  std::shared_ptr<const SurfaceAlbedo> Albedo(std::size_t mesh, std::size_t primitive,
                                              const std::vector<std::uint32_t>& corners);

 private:
  std::shared_ptr<const Texture> Image(int image, const std::string& what);
  std::optional<std::vector<unsigned char>> ImageBytes(const tinygltf::Image& image,
                                                       const std::string& what,
                                                       std::string* problem);
  void Missing(const std::string& reason);

  const tinygltf::Model& model_;
  const std::string& path_;
  const GltfResourceReader& read_;
  MaterialOptions options_;
  std::uint64_t allowed_;
  std::vector<std::string>* readFiles_;
  std::vector<std::string>* warnings_;
  std::vector<std::optional<std::shared_ptr<const Texture>>> images_;  // by image; set once read
  std::map<std::pair<std::size_t, std::size_t>, std::shared_ptr<const SurfaceAlbedo>> albedos_;
};

}  // namespace vellordin
