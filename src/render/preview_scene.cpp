#include "render/preview_scene.h"

#include <algorithm>

#include "render/narrowing.h"

namespace vellordin {

PreviewScene::PreviewScene(const Scene& scene) {
  std::size_t records = 0;
  for (const auto& mesh : scene.meshes) records += mesh->vertices.size();
  positions_.reserve(3 * records);
  transfer_.reserve(kCoefficientCount * records);
  for (const auto& mesh : scene.meshes) {
    for (const Vertex& vertex : mesh->vertices) {
      const Vec3& p = vertex.position;
      positions_.insert(positions_.end(),
                        {NarrowToFloat(p.x), NarrowToFloat(p.y), NarrowToFloat(p.z)});
      for (const double value : vertex.coefficients) transfer_.push_back(NarrowToFloat(value));
      if (bounds_.empty) {
        bounds_ = {p, p, false};
      } else {
        bounds_.min = {std::min(bounds_.min.x, p.x), std::min(bounds_.min.y, p.y),
                       std::min(bounds_.min.z, p.z)};
        bounds_.max = {std::max(bounds_.max.x, p.x), std::max(bounds_.max.y, p.y),
                       std::max(bounds_.max.z, p.z)};
      }
    }
  }
}

}  // namespace vellordin
