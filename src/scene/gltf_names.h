#pragma once

// How the glTF reader's messages name what they are about: node 3 "hull", mesh 0 "ship",
// primitive 1. One wording for every part of the reader. Private to the reader.
#include <tiny_gltf.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vellordin::gltf {

inline std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

inline std::string Named(const char* kind, std::size_t index, const std::string& name) {
  return std::string(kind) + " " + std::to_string(index) + (name.empty() ? "" : " " + Quoted(name));
}

inline std::string PrimitiveLabel(const tinygltf::Model& model, std::size_t mesh,
                                  std::size_t primitive) {
  return Named("mesh", mesh, model.meshes[mesh].name) + ", primitive " + std::to_string(primitive);
}

}  // namespace vellordin::gltf
