#pragma once

// Which scene axis points up. The transfer never depends on it (coefficients stay in the
// scene's own axes); what does: where a preview's sky and sun are, the axis a light turns
// about, where a default camera stands, and how a glTF export is set upright for viewers
// (glTF's up is +y).
#include <optional>
#include <string_view>

#include "scene/vec3.h"

namespace vellordin {

enum class UpAxis { kZ, kY };

// "z" or "y".
std::string_view UpAxisName(UpAxis up);

// "z" or "y" (lowercase); nothing for anything else.
std::optional<UpAxis> ParseUpAxis(std::string_view text);

// The convention of the scene's file format: y for a glTF file read in place of a scene file
// (glTF's own convention), z for a scene file of OBJ meshes.
UpAxis DefaultUpAxis(std::string_view sceneFile);

// A direction given in a z-up frame, in the scene's: the identity for z up; for y up the turn
// by -90 degrees about +x that takes +z to +y (and +y to -z), keeping +x.
Vec3 FromZUp(UpAxis up, const Vec3& direction);

}  // namespace vellordin
