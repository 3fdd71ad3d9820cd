#include "preview_source.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "render/transfer_files.h"

namespace vellordin {
namespace {

std::shared_ptr<const PreviewScene> Drawable(const Scene& scene) {
  auto preview = std::make_shared<const PreviewScene>(scene);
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

std::shared_ptr<const PreviewScene> PreviewOfBake(Scene& scene, const OutputOptions& output) {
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
  return Drawable(scene);
}

std::shared_ptr<const PreviewScene> PreviewOfFiles(Scene& scene) {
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
  return Drawable(scene);
}

}  // namespace vellordin
