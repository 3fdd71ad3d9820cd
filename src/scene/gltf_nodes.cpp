#include "scene/gltf_nodes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "scene/gltf_names.h"
#include "scene/input_error.h"

namespace vellordin::gltf {
namespace {

// A normal whose squared length lies this close to 1 is used exactly as the file gives it: a
// float normal that was unit length in double precision misses 1 by about 1e-7, and keeping
// it makes a scene read back from its own glTF export the scene rounded to float, bit for bit.
constexpr double kUnitTolerance = 1e-6;

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
  throw InputError(path, 0, reason);
}

Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix product{};
  for (std::size_t c = 0; c < 4; ++c) {
    for (std::size_t r = 0; r < 4; ++r) {
      product[c * 4 + r] = ((a[r] * b[c * 4] + a[4 + r] * b[c * 4 + 1]) + a[8 + r] * b[c * 4 + 2]) +
                           a[12 + r] * b[c * 4 + 3];
    }
  }
  return product;
}

Matrix LocalTransform(const tinygltf::Node& node, std::size_t index, const std::string& path) {
  const std::string name = Named("node", index, node.name);
  if (!node.matrix.empty()) {
    if (node.matrix.size() != 16) {
      Fail(path,
           name + " has a matrix of " + std::to_string(node.matrix.size()) + " numbers, not 16");
    }
    Matrix matrix;
    std::copy(node.matrix.begin(), node.matrix.end(), matrix.begin());
    return matrix;
  }
  auto check = [&](const std::vector<double>& values, std::size_t size, const char* what) {
    if (!values.empty() && values.size() != size) {
      Fail(path, name + " has a " + what + " of " + std::to_string(values.size()) +
                     " numbers, not " + std::to_string(size));
    }
  };
  check(node.translation, 3, "translation");
  check(node.rotation, 4, "rotation");
  check(node.scale, 3, "scale");
  double q[4] = {0.0, 0.0, 0.0, 1.0};
  if (!node.rotation.empty()) {
    const double length =
        std::sqrt(((node.rotation[0] * node.rotation[0] + node.rotation[1] * node.rotation[1]) +
                   node.rotation[2] * node.rotation[2]) +
                  node.rotation[3] * node.rotation[3]);
    if (!(length > 0.0) || !std::isfinite(length)) {
      Fail(path, name + " has a rotation quaternion without a length");
    }
    for (std::size_t i = 0; i < 4; ++i)
      q[i] = length == 1.0 ? node.rotation[i] : node.rotation[i] / length;
  }
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double rotation[3][3] = {
      {1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y - z * w), 2.0 * (x * z + y * w)},
      {2.0 * (x * y + z * w), 1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z - x * w)},
      {2.0 * (x * z - y * w), 2.0 * (y * z + x * w), 1.0 - 2.0 * (x * x + y * y)}};
  Matrix matrix = kIdentity;
  for (std::size_t c = 0; c < 3; ++c) {
    const double scale = node.scale.empty() ? 1.0 : node.scale[c];
    for (std::size_t r = 0; r < 3; ++r) matrix[c * 4 + r] = rotation[r][c] * scale;
    if (!node.translation.empty()) matrix[12 + c] = node.translation[c];
  }
  return matrix;
}

Vec3 TransformPoint(const Matrix& m, const Vec3& p) {
  return Vec3{((m[0] * p.x + m[4] * p.y) + m[8] * p.z) + m[12],
              ((m[1] * p.x + m[5] * p.y) + m[9] * p.z) + m[13],
              ((m[2] * p.x + m[6] * p.y) + m[10] * p.z) + m[14]};
}

// Normals go through the inverse transpose of the upper 3 x 3 part, A^-T = cof(A) / det(A):
// the cofactor matrix turned by the sign of the determinant, so that a mirroring node turns
// them with its faces, and a flattening one (det 0) still gives the flattened plane's normal.
std::array<double, 9> NormalMatrix(const Matrix& m) {
  auto a = [&m](std::size_t r, std::size_t c) { return m[c * 4 + r]; };
  std::array<double, 9> cof = {
      a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1), a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2),
      a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0), a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2),
      a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0), a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1),
      a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1), a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2),
      a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)};  // row-major: cof[r * 3 + c]
  const double det = (a(0, 0) * cof[0] + a(0, 1) * cof[1]) + a(0, 2) * cof[2];
  if (det < 0.0) {
    for (double& value : cof) value = -value;
  }
  return cof;
}

Vec3 TransformNormal(const std::array<double, 9>& n, const Vec3& v) {
  return Vec3{(n[0] * v.x + n[1] * v.y) + n[2] * v.z, (n[3] * v.x + n[4] * v.y) + n[5] * v.z,
              (n[6] * v.x + n[7] * v.y) + n[8] * v.z};
}

// Unit length: as it is when it already is (to kUnitTolerance), else scaled, by its largest
// component first so that the squares neither overflow nor vanish. A normal without a direction
// (zero, not finite) gets +z, as faces without area do in the OBJ reader.
Vec3 UnitNormal(const Vec3& n, bool keepNearUnit) {
  if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) return Vec3{0, 0, 1};
  const double squared = (n.x * n.x + n.y * n.y) + n.z * n.z;
  if (keepNearUnit && std::abs(squared - 1.0) <= kUnitTolerance) return n;
  const double largest = std::max({std::abs(n.x), std::abs(n.y), std::abs(n.z)});
  if (!(largest > 0.0)) return Vec3{0, 0, 1};
  const Vec3 s{n.x / largest, n.y / largest, n.z / largest};
  const double length = std::sqrt((s.x * s.x + s.y * s.y) + s.z * s.z);
  return Vec3{s.x / length, s.y / length, s.z / length};
}

}  // namespace

// The nodes of the file's scene with their world transforms, in node order: the default scene,
// else the first scene, else (a file without scenes) every node that is no node's child.
std::vector<PlacedNode> SceneNodes(const tinygltf::Model& model, const std::string& path) {
  const std::size_t nodeCount = model.nodes.size();
  std::vector<int> roots;
  std::string listedBy;
  if (model.defaultScene >= 0 || !model.scenes.empty()) {
    const int scene = std::max(model.defaultScene, 0);
    if (static_cast<std::size_t>(scene) >= model.scenes.size()) {
      Fail(path, "has no scene " + std::to_string(scene) + ", which it names as its scene");
    }
    roots = model.scenes[static_cast<std::size_t>(scene)].nodes;
    listedBy = "scene " + std::to_string(scene);
  } else {
    std::vector<bool> isChild(nodeCount, false);
    for (const tinygltf::Node& node : model.nodes) {
      for (const int child : node.children) {
        if (child >= 0 && static_cast<std::size_t>(child) < nodeCount) {
          isChild[static_cast<std::size_t>(child)] = true;
        }
      }
    }
    for (std::size_t n = 0; n < nodeCount; ++n) {
      if (!isChild[n]) roots.push_back(static_cast<int>(n));
    }
  }

  std::vector<PlacedNode> placed;
  std::vector<bool> reached(nodeCount, false);
  constexpr std::size_t kNoParent = std::numeric_limits<std::size_t>::max();
  std::vector<std::pair<int, std::size_t>> pending;  // node, its parent's place in `placed`
  for (auto root = roots.rbegin(); root != roots.rend(); ++root) {
    if (*root < 0 || static_cast<std::size_t>(*root) >= nodeCount) {
      Fail(path, listedBy + " lists node " + std::to_string(*root) + ", which does not exist");
    }
    pending.emplace_back(*root, kNoParent);
  }
  while (!pending.empty()) {
    const auto [index, parent] = pending.back();
    pending.pop_back();
    const auto n = static_cast<std::size_t>(index);
    const tinygltf::Node& node = model.nodes[n];
    if (reached[n]) {
      Fail(path, Named("node", n, node.name) +
                     " is reached twice from the scene; glTF nodes form trees, each node with "
                     "one parent at most and no cycles");
    }
    reached[n] = true;
    const Matrix local = LocalTransform(node, n, path);
    const Matrix world = parent == kNoParent ? local : Multiply(placed[parent].world, local);
    if (!std::all_of(world.begin(), world.end(), [](double v) { return std::isfinite(v); })) {
      Fail(path, Named("node", n, node.name) + " has a world transform that is not finite");
    }
    placed.push_back({static_cast<std::uint32_t>(n), world});
    const std::size_t self = placed.size() - 1;
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
      if (*child < 0 || static_cast<std::size_t>(*child) >= nodeCount) {
        Fail(path, Named("node", n, node.name) + " lists child " + std::to_string(*child) +
                       ", which does not exist");
      }
      pending.emplace_back(*child, self);
    }
  }
  std::sort(placed.begin(), placed.end(),
            [](const PlacedNode& a, const PlacedNode& b) { return a.node < b.node; });
  return placed;
}

// Into world space, normals of unit length.
void Place(PrimitiveData& data, const Matrix& world) {
  if (world != kIdentity) {
    for (Vec3& p : data.positions) p = TransformPoint(world, p);
    const std::array<double, 9> normalMatrix = NormalMatrix(world);
    for (Vec3& n : data.normals) n = TransformNormal(normalMatrix, n);
  }
  for (Vec3& n : data.normals) n = UnitNormal(n, data.normalsGiven);
}

}  // namespace vellordin::gltf
