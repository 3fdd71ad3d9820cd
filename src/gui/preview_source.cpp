#include "preview_source.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "output/texel_files.h"
#include "render/texel_transfer.h"
#include "render/transfer_files.h"

namespace vellordin {
namespace {

// The texel textures beside the meshes, by mesh: empty for a mesh without one, and for all when
// one cannot be read (the records are drawn then, as without texels). After a bake, the kind of
// file it wrote (a texture of the other kind may be left from an earlier bake); else either.
std::vector<TexelTransfer> TexelsBeside(const Scene& scene, std::optional<bool> npy) {
  std::vector<TexelTransfer> texels;
  try {
    for (const auto& mesh : scene.meshes) {
      std::string path;
      std::error_code error;
      if (!npy) {
        path = TexelFileBeside(*mesh);
      } else if (const std::string written = TexelPathFor(*mesh, *npy);
                 !written.empty() && std::filesystem::is_regular_file(written, error)) {
        path = written;
      }
      texels.push_back(path.empty() ? TexelTransfer{} : ReadTexelFile(path));
    }
  } catch (const std::exception&) {
    texels.clear();
  }
  return texels;
}

std::shared_ptr<const PreviewScene> Drawable(const Scene& scene, bool texels,
                                             std::optional<bool> npy = std::nullopt) {
  auto preview = texels ? std::make_shared<const PreviewScene>(scene, TexelsBeside(scene, npy))
                        : std::make_shared<const PreviewScene>(scene);
  if (preview->triangleCount() == 0) return nullptr;
  return preview;
}

// The .shc layout a bake wrote for the first mesh that has records, told by the file's size.
// Nothing when the size fits no layout.
std::optional<TransferLayout> ShcLayoutBySize(const Scene& scene) {
  for (const auto& mesh : scene.meshes) {
    if (mesh->coefficientPath.empty() || mesh->vertices.empty()) continue;
    std::error_code error;
    const std::uintmax_t size =
        std::filesystem::file_size(TransferPathFor(*mesh, TransferFormat::kShc), error);
    if (error || size % mesh->vertices.size() != 0) return std::nullopt;
    return ShcLayoutOfRecordBytes(size / mesh->vertices.size());
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<const PreviewScene> PreviewOfBake(Scene& scene, const OutputOptions& output,
                                                  bool texels) {
  const int kept = output.coefficients();
  for (const auto& mesh : scene.meshes) {
    for (Vertex& vertex : mesh->vertices) {
      for (int k = 0; k < kCoefficientCount; ++k) {
        double& value = vertex.coefficients[k];
        if (k >= kept) {
          value = 0.0;
        } else if (output.float32) {
          value = static_cast<float>(value);
        }
      }
    }
  }
  return Drawable(scene, texels, output.format == CoefficientFormat::kNpy);
}

std::shared_ptr<const PreviewScene> PreviewOfFiles(Scene& scene, bool texels) {
  try {
    try {
      ReadSceneTransfer(scene, std::nullopt);
    } catch (const std::exception&) {
      // Without a layout, .shc files must hold 16 doubles per record; those of a bake with
      // fewer bands or floats are told by their size.
      const std::optional<TransferLayout> layout = ShcLayoutBySize(scene);
      if (!layout || layout->recordBytes() == TransferLayout{}.recordBytes()) return nullptr;
      ReadSceneTransfer(scene, layout);
    }
  } catch (const std::exception&) {
    return nullptr;
  }
  return Drawable(scene, texels);
}

}  // namespace vellordin
