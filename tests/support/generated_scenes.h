#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/progress.h"
#include "scene/scene.h"

namespace vellordin::testing {

// Quad meshes built in memory the way the OBJ reader lays them out: six records per quad,
// corners 0, 1, 2, 0, 2, 3, unit normals pointing outwards, counter-clockwise seen from outside.
// coefficientPath stays empty: these meshes are for the engine, not for the writer.

// Appends one quad as six records, corners 0, 1, 2, 0, 2, 3, all with the given normal
// scaled to unit length.
void AddQuad(Mesh& mesh, const Vec3 (&corners)[4], Vec3 normal);

// Latitude rings x longitude segments; the quads at the poles degenerate to triangles, as they
// do in exported UV spheres.
Mesh MakeSphere(Vec3 center, double radius, int rings, int segments);
// Ring in the x-y plane around center.
Mesh MakeTorus(Vec3 center, double majorRadius, double minorRadius, int rings, int segments);
// Square grid in the plane z = height, facing +z.
Mesh MakeFloor(double height, double halfSize, int cells);
// A (2, 3) torus knot tube: a non-convex model that shadows itself in many directions.
Mesh MakeKnot(Vec3 center, double scale, int lengthSegments, int tubeSegments);

// A scene of the given meshes, named mesh0, mesh1, ... in order.
std::unique_ptr<Scene> SceneOf(std::vector<Mesh> meshes);

// Progress that goes nowhere.
class NullSink : public ProgressSink {
 public:
  void SetProgressPosition(int) override {}
  void SetEtaText(const std::string&) override {}
};

// A sphere and a torus resting just above a floor, each shadowing the others, with about
// `records` vertex records split evenly between the three meshes.
std::unique_ptr<Scene> MakeShadowScene(std::uint32_t records);
// One knot of about `triangles` triangles over a small floor.
std::unique_ptr<Scene> MakeModelOverFloor(std::uint32_t triangles);

}  // namespace vellordin::testing
