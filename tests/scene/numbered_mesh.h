#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scene/mesh.h"

namespace vellordin::testing {

// A mesh of faceCount faces whose coefficients are seed + 16 * vertex + k: every value in a
// written file tells which record and slot it came from.
inline Mesh MeshWithFaces(std::uint32_t faceCount, const std::string& path, double seed = 0.0) {
  Mesh mesh;
  mesh.vertices.resize(faceCount * 6u);
  mesh.coefficientPath = path;
  for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
    for (int k = 0; k < kCoefficientCount; ++k) {
      mesh.vertices[v].coefficients[k] = seed + static_cast<double>(16 * v + k);
    }
  }
  return mesh;
}

}  // namespace vellordin::testing
