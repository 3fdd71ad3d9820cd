/*
 * Turns an accessor index into a pointer, stride and count whose whole byte range has been
 * checked. Resolve checks the accessor's type and layout, works out the bytes its elements span
 * and has Bytes check them against the view and buffer; ResolveSparse does the same for the index
 * and value arrays of a sparse accessor. The sparse indices themselves are checked later, as
 * ForEach reads them. A failed check throws InputError, so no partly checked GltfElements is
 * returned. The pointers lead into the model's buffers, which must outlive them unchanged.
 */
#include "scene/gltf_accessor.h"

#include <limits>

#include "scene/input_error.h"

namespace vellordin {
namespace {

// Never returns, so the code after a failed check can rely on the condition without an else
// branch.
[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
  throw InputError(path, 0, reason);
}

const char* TypeName(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR:
      return "SCALAR";
    case TINYGLTF_TYPE_VEC2:
      return "VEC2";
    case TINYGLTF_TYPE_VEC3:
      return "VEC3";
    case TINYGLTF_TYPE_VEC4:
      return "VEC4";
    default:
      return "a matrix or unknown type";
  }
}

}  // namespace

bool IsGltfIndexType(int type) {
  return type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
         type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
         type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
}

bool IsGltfAttributeType(int type) {
  return type == TINYGLTF_COMPONENT_TYPE_FLOAT || type == TINYGLTF_COMPONENT_TYPE_BYTE ||
         type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE || type == TINYGLTF_COMPONENT_TYPE_SHORT ||
         type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
}

GltfElements GltfAccessorReader::Resolve(int index, const std::string& what, int type,
                                         bool (*componentAllowed)(int)) const {
  if (index < 0 || static_cast<std::size_t>(index) >= model_.accessors.size()) {
    Fail(path_,
         where_ + ": its " + what + " accessor " + std::to_string(index) + " does not exist");
  }
  const tinygltf::Accessor& accessor = model_.accessors[static_cast<std::size_t>(index)];
  const std::string name = where_ + ": the " + what + " accessor " + std::to_string(index);
  if (accessor.type != type) {
    Fail(path_, name + " is " + TypeName(accessor.type) + ", not " + TypeName(type));
  }
  // This also keeps elementSize above zero: the two predicates in this file accept only types
  // whose size GltfComponentSize knows. Another predicate must do the same, or the division by the
  // stride below could be by zero.
  if (!componentAllowed(accessor.componentType)) {
    Fail(path_, name + " has component type " + std::to_string(accessor.componentType) +
                    ", which " + what + " may not have");
  }
  if (accessor.bufferView < 0) {
    Fail(path_, name + " has no bufferView; the reader takes only accessors backed by data");
  }
  GltfElements elements;
  elements.count = accessor.count;
  elements.componentType = accessor.componentType;
  // ForEach reads an element into an array of four doubles, so type must not have more than four
  // components; a 3x3 matrix, with nine, would not fit.
  elements.components =
      static_cast<std::size_t>(tinygltf::GetNumComponentsInType(static_cast<unsigned>(type)));
  elements.normalized = accessor.normalized;
  const std::size_t elementSize = GltfComponentSize(accessor.componentType) * elements.components;
  const tinygltf::BufferView& view = View(accessor.bufferView, name);
  // A byteStride of 0 means tightly packed elements: a VEC3 of floats then has a stride of 3 * 4 =
  // 12 bytes.
  elements.stride = view.byteStride != 0 ? view.byteStride : elementSize;
  if (elements.stride < elementSize) {
    Fail(path_, name + ": its bufferView's byteStride " + std::to_string(view.byteStride) +
                    " is less than one element, " + std::to_string(elementSize) + " bytes");
  }
  // An empty accessor needs no bytes, and count - 1 would wrap around for it; Bytes still checks
  // its view and offset.
  std::uint64_t span = 0;
  if (elements.count != 0) {
    // Holding back elementSize from the maximum means that neither the product nor the sum below
    // can overflow.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - elementSize;
    if (elements.count - 1 > limit / elements.stride) {
      Fail(path_, name + " has more elements than any buffer holds");
    }
    // The last element needs only its own bytes, not a full stride: three 12-byte elements at
    // stride 16 span 2 * 16 + 12 = 44 bytes, not 48.
    span = (elements.count - 1) * elements.stride + elementSize;
  }
  elements.first = Bytes(accessor.bufferView, accessor.byteOffset, span, name);
  if (accessor.sparse.isSparse) ResolveSparse(accessor, elementSize, name, elements);
  return elements;
}

const tinygltf::BufferView& GltfAccessorReader::View(int index, const std::string& name) const {
  if (index < 0 || static_cast<std::size_t>(index) >= model_.bufferViews.size()) {
    Fail(path_, name + " names bufferView " + std::to_string(index) + ", which does not exist");
  }
  return model_.bufferViews[static_cast<std::size_t>(index)];
}

// Bytes [offset, offset + size) of a buffer view, checked to lie in the view, and the view in
// its buffer.
const unsigned char* GltfAccessorReader::Bytes(int viewIndex, std::uint64_t offset,
                                               std::uint64_t size, const std::string& name) const {
  // For the sparse arrays this is the first check of the view index; the accessor's own view has
  // already passed it in Resolve.
  const tinygltf::BufferView& view = View(viewIndex, name);
  const std::string viewName = "bufferView " + std::to_string(viewIndex);
  if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model_.buffers.size()) {
    Fail(path_, name + ": its " + viewName + " names buffer " + std::to_string(view.buffer) +
                    ", which does not exist");
  }
  const std::vector<unsigned char>& data =
      model_.buffers[static_cast<std::size_t>(view.buffer)].data;
  // Subtracting instead of adding keeps huge lengths from wrapping, and the first test keeps the
  // subtraction from going below zero. In a buffer of 100 bytes, a view of 40 may start at byte 60
  // at the latest.
  if (view.byteLength > data.size() || view.byteOffset > data.size() - view.byteLength) {
    Fail(path_, name + ": its " + viewName + " (" + std::to_string(view.byteLength) +
                    " bytes from byte " + std::to_string(view.byteOffset) + ") runs past the " +
                    std::to_string(data.size()) + " bytes of buffer " +
                    std::to_string(view.buffer));
  }
  // The same form of test inside the view: 44 bytes in a view of 48 may start at offset 4 at the
  // latest.
  if (size > view.byteLength || offset > view.byteLength - size) {
    Fail(path_, name + " needs " + std::to_string(size) + " bytes from byte " +
                    std::to_string(offset) + " of its " + viewName + ", which holds " +
                    std::to_string(view.byteLength));
  }
  return data.data() + view.byteOffset + offset;
}

// Fills only the sparse fields and leaves the base elements as they are. ForEach therefore passes
// a substituted element twice, first with its base value, and its callback must let the later one
// win.
void GltfAccessorReader::ResolveSparse(const tinygltf::Accessor& accessor, std::size_t elementSize,
                                       const std::string& name, GltfElements& elements) const {
  const auto& sparse = accessor.sparse;
  if (sparse.count < 1 || static_cast<std::size_t>(sparse.count) > accessor.count) {
    Fail(path_, name + " has a sparse count of " + std::to_string(sparse.count) +
                    ", not 1 to its " + std::to_string(accessor.count) + " elements");
  }
  // Must come before the size is computed: GltfComponentSize gives 0 for an unknown type, and a
  // range of 0 bytes would pass the check in Bytes without covering the indices.
  if (!IsGltfIndexType(sparse.indices.componentType)) {
    Fail(path_, name + " has sparse indices of component type " +
                    std::to_string(sparse.indices.componentType));
  }
  // Tested before the casts below, which would turn -1 into a huge offset.
  if (sparse.indices.byteOffset < 0 || sparse.values.byteOffset < 0) {
    Fail(path_, name + " has a negative sparse byteOffset");
  }
  elements.sparseCount = static_cast<std::size_t>(sparse.count);
  elements.sparseIndexType = sparse.indices.componentType;
  elements.sparseIndices =
      Bytes(sparse.indices.bufferView, static_cast<std::uint64_t>(sparse.indices.byteOffset),
            elements.sparseCount * GltfComponentSize(sparse.indices.componentType),
            name + "'s sparse indices");
  // Sparse values are packed, so their size comes from elementSize and not from the base stride:
  // three VEC3 floats take 3 * 12 = 36 bytes.
  elements.sparseValues =
      Bytes(sparse.values.bufferView, static_cast<std::uint64_t>(sparse.values.byteOffset),
            elements.sparseCount * elementSize, name + "'s sparse values");
}

// ForEach is a template in the header and cannot reach Fail, which is local to this file, so it
// reports through this method. Here s is the position in the sparse list and index the element it
// names.
void GltfAccessorReader::SparseIndexPastTheEnd(const std::string& what, std::size_t s,
                                               std::uint32_t index, std::size_t count) const {
  Fail(path_, where_ + ": sparse index " + std::to_string(s) + " of the " + what + " accessor is " +
                  std::to_string(index) + ", past its " + std::to_string(count) + " elements");
}

}  // namespace vellordin
