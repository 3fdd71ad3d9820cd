#pragma once

// The preview's camera: a pinhole looking at the centre of the scene's bounding box from a
// direction given by azimuth and elevation, measured in z-up axes and turned into the scene's
// (FromZUp): with y up the camera stands at the same place relative to the scene's up. Without a
// distance it moves just far enough back for every corner of the box to fit in the picture, with a
// small margin.
#include "render/preview_scene.h"
#include "scene/up_axis.h"
#include "scene/vec3.h"

namespace vellordin {

struct CameraSettings {
  double azimuthDegrees = 35.0;      // where the camera stands, from +x towards +y
  double elevationDegrees = 25.0;    // above the horizon
  double distance = 0.0;             // from the box's centre; 0 or less: frame the box
  double fieldOfViewDegrees = 40.0;  // across the picture's height
  UpAxis up = UpAxis::kZ;            // the scene's up axis
};

// Where the camera is and how it maps scene points to pixels: pixel (column, row) of the
// point p is (centerX + focal x / w, centerY - focal y / w) with (x, y, w) = the components of
// p - eye along right, up and forward.
struct View {
  Vec3 eye;
  Vec3 right;
  Vec3 up;
  Vec3 forward;
  double focal = 1.0;  // pixels per unit of x / w
  double centerX = 0.0;
  double centerY = 0.0;
  double near = 0.0;  // points with w below this are behind the picture
  double distance = 0.0;
};

View MakeView(const Bounds& bounds, const CameraSettings& camera, int width, int height);

}  // namespace vellordin
