/*
 * Builds test geometry and scenes in memory. The sphere, torus, floor and knot makers each hand
 * MakeGridMesh a function that turns grid indices into a corner, and it writes six vertices per
 * quad. The scene makers turn a requested size into grid dimensions, then move the finished meshes
 * into a Scene, where each mesh's nameIndex has to match the slot of its name.
 */
#include "generated_scenes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace vellordin::testing {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

struct Corner {
  Vec3 position;
  Vec3 normal;
  double u = 0.0;
  double v = 0.0;
};

// The length must not be zero: the division would give NaN components.
Vec3 Normalized(Vec3 a) {
  const double length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  return {a.x / length, a.y / length, a.z / length};
}

// Builds a mesh over a grid of (rows + 1) x (columns + 1) corners given by cornerAt(i, j);
// quad (i, j) has corners (i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1).
template <typename CornerAt>
Mesh MakeGridMesh(int rows, int columns, CornerAt cornerAt) {
  Mesh mesh;
  // The product is formed in int before the cast, so 6 * rows * columns has to fit an int. The
  // size matches the loops' writes exactly, which keeps next in bounds.
  mesh.vertices.resize(static_cast<std::size_t>(6 * rows * columns));
  std::size_t next = 0;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      // Neighbouring quads ask for their shared corners again, so cornerAt must give the same
      // result for the same indices or the surface would crack.
      const Corner quad[4] = {cornerAt(i, j), cornerAt(i + 1, j), cornerAt(i + 1, j + 1),
                              cornerAt(i, j + 1)};
      for (int c : {0, 1, 2, 0, 2, 3}) {
        Vertex& vertex = mesh.vertices[next++];
        vertex.position = quad[c].position;
        vertex.normal = quad[c].normal;
        vertex.texCoord[0] = quad[c].u;
        vertex.texCoord[1] = quad[c].v;
      }
    }
  }
  return mesh;
}

// Rounds to nearest but never below 1, so 0.4 gives 1; the makers divide by these counts.
int AtLeastOne(double value) { return std::max(1, static_cast<int>(std::lround(value))); }

}  // namespace

void AddQuad(Mesh& mesh, const Vec3 (&corners)[4], Vec3 normal) {
  normal = Normalized(normal);
  for (int corner : {0, 1, 2, 0, 2, 3}) {
    Vertex vertex;
    vertex.position = corners[corner];
    vertex.normal = normal;
    mesh.vertices.push_back(vertex);
  }
}

// Rows run from the +z pole down and columns counter-clockwise about z, which makes the quads wind
// outwards. The last column repeats the first one's place with u = 1 instead of 0, so the texture
// does not run backwards across the seam.
Mesh MakeSphere(Vec3 center, double radius, int rings, int segments) {
  return MakeGridMesh(rings, segments, [&](int i, int j) {
    const double theta = std::numbers::pi * i / rings;
    const double phi = kTwoPi * j / segments;
    const Vec3 n{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
    return Corner{{center.x + radius * n.x, center.y + radius * n.y, center.z + radius * n.z},
                  n,
                  double(j) / segments,
                  double(i) / rings};
  });
}

Mesh MakeTorus(Vec3 center, double majorRadius, double minorRadius, int rings, int segments) {
  return MakeGridMesh(rings, segments, [&](int i, int j) {
    const double u = kTwoPi * i / rings;
    const double v = kTwoPi * j / segments;
    const Vec3 n{std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v)};
    const double ring = majorRadius + minorRadius * std::cos(v);
    return Corner{{center.x + ring * std::cos(u), center.y + ring * std::sin(u),
                   center.z + minorRadius * n.z},
                  n,
                  double(i) / rings,
                  double(j) / segments};
  });
}

Mesh MakeFloor(double height, double halfSize, int cells) {
  // i must drive x and j drive y: swapping them would turn the winding to face -z.
  return MakeGridMesh(cells, cells, [&](int i, int j) {
    const double x = -halfSize + 2.0 * halfSize * i / cells;
    const double y = -halfSize + 2.0 * halfSize * j / cells;
    return Corner{{x, y, height}, {0.0, 0.0, 1.0}, double(i) / cells, double(j) / cells};
  });
}

Mesh MakeKnot(Vec3 center, double scale, int lengthSegments, int tubeSegments) {
  constexpr double kP = 2.0, kQ = 3.0, kTube = 0.18;
  const auto curve = [&](double t) {
    const double r = 1.0 + 0.45 * std::cos(kQ * t);
    return Vec3{r * std::cos(kP * t), r * std::sin(kP * t), 0.45 * std::sin(kQ * t)};
  };
  return MakeGridMesh(lengthSegments, tubeSegments, [&](int i, int j) {
    const double t = kTwoPi * i / lengthSegments;
    const double h = 1e-4;
    const Vec3 c = curve(t);
    const Vec3 ahead = curve(t + h);
    const Vec3 tangent = Normalized({ahead.x - c.x, ahead.y - c.y, ahead.z - c.z});
    // A frame around the tangent: any vector not parallel to it gives the first axis.
    const Vec3 up = std::abs(tangent.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
    // Cross product of tangent and up. On this curve |tangent.z| peaks near 0.78, so up stays the
    // same all the way round; a change of up between neighbouring rings would twist the tube.
    const Vec3 side =
        Normalized({tangent.y * up.z - tangent.z * up.y, tangent.z * up.x - tangent.x * up.z,
                    tangent.x * up.y - tangent.y * up.x});
    // Already unit length, being the cross product of two perpendicular unit vectors.
    const Vec3 lift{side.y * tangent.z - side.z * tangent.y,
                    side.z * tangent.x - side.x * tangent.z,
                    side.x * tangent.y - side.y * tangent.x};
    const double a = kTwoPi * j / tubeSegments;
    const Vec3 n{std::cos(a) * side.x + std::sin(a) * lift.x,
                 std::cos(a) * side.y + std::sin(a) * lift.y,
                 std::cos(a) * side.z + std::sin(a) * lift.z};
    return Corner{{center.x + scale * (c.x + kTube * n.x), center.y + scale * (c.y + kTube * n.y),
                   center.z + scale * (c.z + kTube * n.z)},
                  n,
                  double(i) / lengthSegments,
                  double(j) / tubeSegments};
  });
}

std::unique_ptr<Scene> MakeShadowScene(std::uint32_t records) {
  // 18 is three meshes times six records per quad. For 3600 records each mesh gets 200 quads:
  // sphere 10 x 20, torus 20 x 10, floor 14 x 14 after rounding, 3576 records in all.
  const double quadsPerMesh = std::max(1.0, records / 18.0);
  const int sphereRings = AtLeastOne(std::sqrt(quadsPerMesh / 2.0));
  const int torusRings = AtLeastOne(std::sqrt(quadsPerMesh * 2.0));
  const int floorCells = AtLeastOne(std::sqrt(quadsPerMesh));

  auto scene = std::make_unique<Scene>();
  auto add = [&](Mesh mesh, const char* name) {
    // Read before the name is appended, so it is the index the name is about to take.
    mesh.nameIndex = static_cast<std::uint32_t>(scene->names.size());
    scene->names.emplace_back(name);
    scene->meshes.push_back(std::make_unique<Mesh>(std::move(mesh)));
  };
  add(MakeSphere({-1.0, 0.0, 0.85}, 0.8, sphereRings, 2 * sphereRings), "sphere");
  add(MakeTorus({0.9, 0.2, 0.3}, 0.7, 0.25, torusRings, AtLeastOne(quadsPerMesh / torusRings)),
      "torus");
  add(MakeFloor(0.0, 3.0, floorCells), "floor");
  return scene;
}

std::unique_ptr<Scene> MakeModelOverFloor(std::uint32_t triangles) {
  const double quads = std::max(1.0, triangles / 2.0);
  // Aims for about 14 times as many segments along the knot as around it: 5600 triangles are 2800
  // quads, giving tube 14 and length 200. The floor's 3200 triangles come on top.
  const int tube = AtLeastOne(std::sqrt(quads / 14.0));
  const int length = AtLeastOne(quads / tube);

  auto scene = std::make_unique<Scene>();
  scene->names = {"model", "floor"};
  auto model = std::make_unique<Mesh>(MakeKnot({0.0, 0.0, 1.0}, 1.0, length, tube));
  auto floor = std::make_unique<Mesh>(MakeFloor(0.0, 3.0, 40));
  floor->nameIndex = 1;
  scene->meshes.push_back(std::move(model));
  scene->meshes.push_back(std::move(floor));
  return scene;
}

// Overwrites whatever nameIndex the meshes came with; an empty list gives a scene without meshes.
std::unique_ptr<Scene> SceneOf(std::vector<Mesh> meshes) {
  auto scene = std::make_unique<Scene>();
  for (Mesh& mesh : meshes) {
    mesh.nameIndex = static_cast<std::uint32_t>(scene->names.size());
    scene->names.push_back("mesh" + std::to_string(scene->names.size()));
    scene->meshes.push_back(std::make_unique<Mesh>(std::move(mesh)));
  }
  return scene;
}

}  // namespace vellordin::testing
