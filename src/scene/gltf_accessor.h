#pragma once

// One glTF accessor's elements, checked against its buffer view and buffer to the byte, and read
// as numbers. Part of the glTF reader (gltf_scene.h): tinygltf checks no byte range itself.
#include <tiny_gltf.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vellordin {

inline std::size_t GltfComponentSize(int type) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
      return 4;
    default:
      return 0;
  }
}

// A component as a number: floats as they are, normalized integers mapped to [0, 1] or
// [-1, 1] as glTF defines it, other integers as their value.
inline double GltfComponent(const unsigned char* at, int type, bool normalized) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
      float value;
      std::memcpy(&value, at, sizeof value);
      return value;
    }
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      const auto value = static_cast<std::int8_t>(*at);
      return normalized ? (value < -127 ? -1.0 : value / 127.0) : value;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return normalized ? *at / 255.0 : *at;
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      std::int16_t value;
      std::memcpy(&value, at, sizeof value);
      return normalized ? (value < -32767 ? -1.0 : value / 32767.0) : value;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      std::uint16_t value;
      std::memcpy(&value, at, sizeof value);
      return normalized ? value / 65535.0 : value;
    }
    default: {
      std::uint32_t value;
      std::memcpy(&value, at, sizeof value);
      return normalized ? value / 4294967295.0 : value;
    }
  }
}

inline std::uint32_t GltfIndexAt(const unsigned char* at, int type) {
  if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) return *at;
  if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
  }
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Index accessors hold unsigned 8-, 16- or 32-bit integers.
bool IsGltfIndexType(int componentType);
// Attributes may be floats or (normalized or not) 8- and 16-bit integers, as glTF and its
// quantization extension allow.
bool IsGltfAttributeType(int componentType);

// An accessor's elements where they lie, every byte of them inside its buffer.
struct GltfElements {
  const unsigned char* first = nullptr;
  std::size_t stride = 0;
  std::size_t count = 0;
  int componentType = 0;
  std::size_t components = 0;
  bool normalized = false;
  // Sparse substitutions: sparseCount elements, their indices and their packed values.
  std::size_t sparseCount = 0;
  const unsigned char* sparseIndices = nullptr;
  int sparseIndexType = 0;
  const unsigned char* sparseValues = nullptr;
};

// Reads the accessors of one primitive; `where` (e.g. `mesh 0 "hull", primitive 1`) and path
// name it in errors, which are InputError (line 0).
class GltfAccessorReader {
 public:
  GltfAccessorReader(const tinygltf::Model& model, const std::string& path, std::string where)
      : model_(model), path_(path), where_(std::move(where)) {}

  // The accessor `index` for the attribute or purpose `what` ("POSITION", "index"), of `type`
  // (TINYGLTF_TYPE_...), with a component type componentAllowed takes. It must have a buffer
  // view: one without holds zeros, which gives no geometry, and counts that no data bound
  // would make a small file ask for any amount of memory.
  GltfElements Resolve(int index, const std::string& what, int type,
                       bool (*componentAllowed)(int)) const;

  // Calls take(element, values) for every element in order, then again for each sparse
  // substitution; values holds the element's components as numbers.
  template <typename Take>
  void ForEach(const GltfElements& elements, const std::string& what, Take take) const {
    const std::size_t size = GltfComponentSize(elements.componentType);
    double values[4] = {0.0, 0.0, 0.0, 0.0};
    auto read = [&](const unsigned char* at) {
      for (std::size_t c = 0; c < elements.components; ++c) {
        values[c] = GltfComponent(at + c * size, elements.componentType, elements.normalized);
      }
    };
    for (std::size_t i = 0; i < elements.count; ++i) {
      read(elements.first + i * elements.stride);
      take(i, values);
    }
    const std::size_t elementSize = size * elements.components;
    const std::size_t indexSize = GltfComponentSize(elements.sparseIndexType);
    for (std::size_t s = 0; s < elements.sparseCount; ++s) {
      const std::uint32_t index =
          GltfIndexAt(elements.sparseIndices + s * indexSize, elements.sparseIndexType);
      if (index >= elements.count) SparseIndexPastTheEnd(what, s, index, elements.count);
      read(elements.sparseValues + s * elementSize);
      take(index, values);
    }
  }

 private:
  const tinygltf::BufferView& View(int index, const std::string& name) const;
  const unsigned char* Bytes(int viewIndex, std::uint64_t offset, std::uint64_t size,
                             const std::string& name) const;
  void ResolveSparse(const tinygltf::Accessor& accessor, std::size_t elementSize,
                     const std::string& name, GltfElements& elements) const;
  [[noreturn]] void SparseIndexPastTheEnd(const std::string& what, std::size_t s,
                                          std::uint32_t index, std::size_t count) const;

  const tinygltf::Model& model_;
  const std::string& path_;
  std::string where_;
};

}  // namespace vellordin
