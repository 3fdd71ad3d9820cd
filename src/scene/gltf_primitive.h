#pragma once

// A glTF triangle primitive read into its own data (positions, normals, texture coordinates
// and the vertex of each record), every index checked against its vertices, before any node
// places it. Part of the glTF reader (gltf_scene.h).
#include <tiny_gltf.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scene/gltf_accessor.h"
#include "scene/vec3.h"

namespace vellordin::gltf {

// glTF's name of a mode that is not made of triangles ("POINTS", "LINES", ...); "" otherwise.
const char* ModeName(int mode);

bool IsTriangleMode(int mode);

// A triangle primitive's accessors, checked but not read yet, and the records they make.
struct Shape {
  int mode = TINYGLTF_MODE_TRIANGLES;
  GltfElements positions;
  std::optional<GltfElements> indices;  // none: the vertices in order
  std::size_t records = 0;
};

// The shape of primitive `primitiveIndex` of mesh `meshIndex`, or nothing with *skipped set
// (why) when the primitive has nothing to bake. Throws InputError for counts the data cannot
// hold.
std::optional<Shape> ResolveShape(const tinygltf::Model& model, std::size_t meshIndex,
                                  std::size_t primitiveIndex, const std::string& path,
                                  std::string* skipped);

// The vertex of each record (corner c of triangle t is record 3t + c), every index checked
// against the vertices.
std::vector<std::uint32_t> RecordVertices(const Shape& shape, const GltfAccessorReader& reader,
                                          const std::string& label, const std::string& path);

// A primitive's own data, before any node places it.
struct PrimitiveData {
  std::vector<std::uint32_t> corners;  // the vertex of each record
  std::vector<Vec3> positions;         // by vertex
  std::vector<Vec3> normals;           // by vertex; computed when the primitive has none
  bool normalsGiven = false;
  std::vector<std::array<double, 2>> texCoords;   // (u, 1 - v) by vertex; empty when none
  std::vector<std::array<double, 2>> texCoords1;  // TEXCOORD_1 likewise
};

// The primitive's positions and the vertex of each record.
void ReadShape(PrimitiveData& data, const Shape& shape, const GltfAccessorReader& reader,
               const std::string& label, const std::string& path);

// The normals (smooth ones when the primitive has none) and texture coordinates.
void ReadAttributes(PrimitiveData& data, const tinygltf::Model& model, std::size_t meshIndex,
                    std::size_t primitiveIndex, const std::string& path);

}  // namespace vellordin::gltf
