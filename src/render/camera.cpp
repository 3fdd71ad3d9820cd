/*
 * Turns the camera's angles, field of view and distance into an eye point, three perpendicular
 * unit axes and a focal length in pixels. The axes and the tangents of the half angles come first,
 * because the automatic distance is measured with them.
 */
#include "render/camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellordin {
namespace {

double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

constexpr double kMargin = 1.06;  // the framed box's extent, enlarged by this much

}  // namespace

View MakeView(const Bounds& bounds, const CameraSettings& camera, int width, int height) {
  constexpr double kDegree = std::numbers::pi / 180.0;
  const double azimuth = camera.azimuthDegrees * kDegree;
  const double elevation = std::clamp(camera.elevationDegrees, -89.9, 89.9) * kDegree;
  const Vec3 toCamera =
      FromZUp(camera.up, {std::cos(elevation) * std::cos(azimuth),
                          std::cos(elevation) * std::sin(azimuth), std::sin(elevation)});
  View view;
  view.forward = {-toCamera.x, -toCamera.y, -toCamera.z};
  // Taken from the azimuth alone, this is already horizontal, of unit length and perpendicular to
  // forward. Azimuth and elevation 0 with z up give forward (-1, 0, 0), right (0, 1, 0) and up (0,
  // 0, 1).
  view.right = FromZUp(camera.up, {-std::sin(azimuth), std::cos(azimuth), 0.0});
  // up = right x forward
  view.up = {view.right.y * view.forward.z - view.right.z * view.forward.y,
             view.right.z * view.forward.x - view.right.x * view.forward.z,
             view.right.x * view.forward.y - view.right.y * view.forward.x};
  // The clamp keeps the half angle between 0.5 and 85 degrees, so its tangent is positive and
  // finite for the divisions below.
  const double fov = std::clamp(camera.fieldOfViewDegrees, 1.0, 170.0) * kDegree;
  const double tanHalfHeight = std::tan(0.5 * fov);
  const double tanHalfWidth = tanHalfHeight * width / height;
  view.focal = 0.5 * height / tanHalfHeight;
  view.centerX = 0.5 * width;
  view.centerY = 0.5 * height;

  // Empty bounds are framed as a cube of side 2 around the origin.
  Vec3 center{0.0, 0.0, 0.0};
  Vec3 half{1.0, 1.0, 1.0};
  if (!bounds.empty) {
    center = {0.5 * (bounds.min.x + bounds.max.x), 0.5 * (bounds.min.y + bounds.max.y),
              0.5 * (bounds.min.z + bounds.max.z)};
    half = {0.5 * (bounds.max.x - bounds.min.x), 0.5 * (bounds.max.y - bounds.min.y),
            0.5 * (bounds.max.z - bounds.min.z)};
  }
  // The floor keeps the distance and the near limit above zero when the box is a single point.
  const double radius = std::max(std::sqrt(Dot(half, half)), 1e-9);
  double distance = camera.distance;
  // Written as a negation so that a NaN distance frames the box too.
  if (!(distance > 0.0)) {
    // Far enough back that every corner lies inside the picture: for a corner at (x, y, z)
    // from the centre along right, up and forward, |x| <= tanHalfWidth (distance + z), and the
    // same for y.
    distance = 0.0;
    for (int corner = 0; corner < 8; ++corner) {
      const Vec3 q{(corner & 1) ? half.x : -half.x, (corner & 2) ? half.y : -half.y,
                   (corner & 4) ? half.z : -half.z};
      const double x = std::abs(Dot(q, view.right)) * kMargin;
      const double y = std::abs(Dot(q, view.up)) * kMargin;
      const double z = Dot(q, view.forward);
      // The last term keeps each corner at least 0.05 radius in front of the eye. For a cube of
      // half size 1 seen face on at 90 degrees in a square picture, the near corners have z = -1
      // and ask for 1.06 + 1 = 2.06.
      distance =
          std::max({distance, x / tanHalfWidth - z, y / tanHalfHeight - z, 0.05 * radius - z});
    }
  }
  view.distance = distance;
  view.eye = {center.x + distance * toCamera.x, center.y + distance * toCamera.y,
              center.z + distance * toCamera.z};
  view.near = 1e-4 * std::max(distance, radius);
  return view;
}

}  // namespace vellordin
