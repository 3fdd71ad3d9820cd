#include "preview_source.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "render/texel_transfer.h"
#include "render/transfer_files.h"
#include "scene/current_transfer.h"

namespace vellordin {
namespace {

// The current texel textures of the meshes (CurrentTransferFiles), by mesh: empty for a mesh
// without one, and for all when one cannot be read (the records are drawn then, as without
// texels).
std::vector<TexelTransfer> CurrentTexels(const Scene& scene, const RecordedFiles* recorded) {
  std::vector<TexelTransfer> texels;
  try {
    for (const auto& mesh : scene.meshes) {
      const std::string path = CurrentTransferFiles(scene, *mesh, recorded).texels;
      texels.push_back(path.empty() ? TexelTransfer{} : ReadTexelFile(path));
    }
  } catch (const std::exception&) {
    texels.clear();
  }
  return texels;
}

std::shared_ptr<const PreviewScene> Drawable(const Scene& scene, bool texels,
                                             const RecordedFiles* recorded) {
  auto preview = texels
                     ? std::make_shared<const PreviewScene>(scene, CurrentTexels(scene, recorded))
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
                                                  bool texels, const RecordedFiles* recorded) {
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
  return Drawable(scene, texels, recorded);
}

std::shared_ptr<const PreviewScene> PreviewOfFiles(Scene& scene, bool texels,
                                                   const RecordedFiles* recorded) {
  try {
    if (recorded != nullptr) {
      ReadSceneTransfer(scene, *recorded);
      return Drawable(scene, texels, recorded);
    }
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
  return Drawable(scene, texels, nullptr);
}

}  // namespace vellordin
