/*
 * Names and parses the up axis, picks its default from the file path and turns z-up directions.
 */
#include "scene/up_axis.h"

#include "scene/gltf_scene.h"

namespace vellordin {

std::string_view UpAxisName(UpAxis up) { return up == UpAxis::kY ? "y" : "z"; }

std::optional<UpAxis> ParseUpAxis(std::string_view text) {
  if (text == "z") return UpAxis::kZ;
  if (text == "y") return UpAxis::kY;
  return std::nullopt;
}

UpAxis DefaultUpAxis(std::string_view sceneFile) {
  return IsGltfPath(sceneFile) ? UpAxis::kY : UpAxis::kZ;
}

Vec3 FromZUp(UpAxis up, const Vec3& direction) {
  if (up == UpAxis::kZ) return direction;
  // For example, (1, 2, 3) becomes (1, 3, -2), with its length unchanged.
  return {direction.x, direction.z, -direction.y};
}

}  // namespace vellordin
