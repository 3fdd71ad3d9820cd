/*
 * Turns one glTF primitive into per-vertex arrays and a flat list of record corners. ResolveShape
 * first settles accessors and counts without reading elements, then ReadShape and ReadAttributes
 * fill a PrimitiveData. ReadShape has to run before ReadAttributes, which compares counts with
 * data.positions and computes missing normals from data.corners. Lists, strips and fans all end in
 * one layout, three vertex numbers per triangle. Malformed input throws InputError, while a
 * primitive without positions or triangles is reported through *skipped.
 */
#include "scene/gltf_primitive.h"

#include <limits>
#include <utility>

#include "scene/gltf_names.h"
#include "scene/input_error.h"

namespace vellordin::gltf {
namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
  throw InputError(path, 0, reason);
}

// Gives the accessor's index, or -1 when the primitive lacks the attribute; callers test for a
// negative value.
int AttributeOf(const tinygltf::Primitive& primitive, const char* name) {
  const auto it = primitive.attributes.find(name);
  return it == primitive.attributes.end() ? -1 : it->second;
}

// Smooth normals for a primitive without them: at each vertex the sum of the cross products
// (b - a) x (c - a) of the triangles that use it, which weighs each face by its area.
void SmoothNormals(PrimitiveData& data) {
  // The sums start at zero and are left unscaled here, since Place brings them to unit length. A
  // vertex that no triangle uses keeps the zero vector, which Place turns into +z.
  data.normals.assign(data.positions.size(), Vec3{});
  for (std::size_t r = 0; r < data.corners.size(); r += 3) {
    const Vec3& a = data.positions[data.corners[r]];
    const Vec3& b = data.positions[data.corners[r + 1]];
    const Vec3& c = data.positions[data.corners[r + 2]];
    const Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z};
    const Vec3 e2{c.x - a.x, c.y - a.y, c.z - a.z};
    // The length is twice the triangle's area: a = (0, 0, 0), b = (2, 0, 0), c = (0, 2, 0) gives
    // (0, 0, 4) for an area of 2. A triangle without area adds nothing.
    const Vec3 face{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                    e1.x * e2.y - e1.y * e2.x};
    for (std::size_t k = 0; k < 3; ++k) {
      Vec3& sum = data.normals[data.corners[r + k]];
      sum = Vec3{sum.x + face.x, sum.y + face.y, sum.z + face.z};
    }
  }
}

}  // namespace

const char* ModeName(int mode) {
  switch (mode) {
    case TINYGLTF_MODE_POINTS:
      return "POINTS";
    case TINYGLTF_MODE_LINE:
      return "LINES";
    case TINYGLTF_MODE_LINE_LOOP:
      return "LINE_LOOP";
    case TINYGLTF_MODE_LINE_STRIP:
      return "LINE_STRIP";
    default:
      return "";
  }
}

// To be checked before a shape is resolved: ResolveShape counts any mode but a list like a strip,
// and RecordVertices reads whatever is neither list nor strip as a fan.
bool IsTriangleMode(int mode) {
  return mode == TINYGLTF_MODE_TRIANGLES || mode == TINYGLTF_MODE_TRIANGLE_STRIP ||
         mode == TINYGLTF_MODE_TRIANGLE_FAN;
}

// The shape, or nothing with *skipped set when the primitive has nothing to bake. Nothing is
// read yet, but the counts are checked against the data: the records can be allocated.
std::optional<Shape> ResolveShape(const tinygltf::Model& model, std::size_t meshIndex,
                                  std::size_t primitiveIndex, const std::string& path,
                                  std::string* skipped) {
  const tinygltf::Primitive& primitive = model.meshes[meshIndex].primitives[primitiveIndex];
  const int position = AttributeOf(primitive, "POSITION");
  if (position < 0) {
    *skipped = "it has no POSITION attribute";
    return std::nullopt;
  }
  const std::string label = PrimitiveLabel(model, meshIndex, primitiveIndex);
  const GltfAccessorReader reader(model, path, label);
  Shape shape;
  shape.mode = primitive.mode;
  shape.positions = reader.Resolve(position, "POSITION", TINYGLTF_TYPE_VEC3, &IsGltfAttributeType);
  if (primitive.indices >= 0) {
    shape.indices =
        reader.Resolve(primitive.indices, "index", TINYGLTF_TYPE_SCALAR, &IsGltfIndexType);
    shape.indices->normalized = false;  // indices are whole numbers, whatever the accessor says
  } else if (shape.positions.count > std::numeric_limits<std::uint32_t>::max()) {
    // Without indices a vertex's own number goes into the 32-bit corners, so a larger count would
    // be cut off by RecordVertices' cast.
    Fail(path, label + " has more vertices than 32-bit numbers can count");
  }
  const std::size_t n = shape.indices ? shape.indices->count : shape.positions.count;
  std::size_t triangles = 0;
  if (shape.mode == TINYGLTF_MODE_TRIANGLES) {
    if (n % 3 != 0) {
      Fail(path, label + " has " + std::to_string(n) + (shape.indices ? " indices" : " vertices") +
                     ", which do not make whole triangles");
    }
    triangles = n / 3;
  } else {
    // Each vertex after the second adds a triangle, so 5 vertices make 3. The test for n < 3 keeps
    // the unsigned subtraction from wrapping round.
    triangles = n < 3 ? 0 : n - 2;
  }
  // Dividing the limit avoids overflow in the product: at most 1431655765 triangles pass, which
  // make 4294967295 records.
  if (triangles > std::numeric_limits<std::uint32_t>::max() / 3) {
    Fail(path, label + " has more triangles than 32-bit record numbers can hold");
  }
  shape.records = 3 * triangles;
  if (shape.records == 0) {
    *skipped = "it has no triangles";
    return std::nullopt;
  }
  return shape;
}

// The vertex of each record: corner c of triangle t is record 3t + c. Triangle lists as they
// are; strips and fans by glTF's rule, each triangle keeping the strip's or fan's winding.
std::vector<std::uint32_t> RecordVertices(const Shape& shape, const GltfAccessorReader& reader,
                                          const std::string& label, const std::string& path) {
  const std::size_t vertexCount = shape.positions.count;
  std::vector<std::uint32_t> sequence;
  if (shape.indices) {
    sequence.resize(shape.indices->count);
    reader.ForEach(*shape.indices, "index", [&](std::size_t i, const double* values) {
      const double value = values[0];
      // Compared as doubles before the cast below, so that no out-of-range index reaches the
      // corners, which SmoothNormals uses as subscripts unchecked.
      if (!(value < static_cast<double>(vertexCount))) {
        Fail(path, label + ": index " + std::to_string(i) + " is " +
                       std::to_string(static_cast<std::uint64_t>(value)) +
                       ", past its POSITION accessor's " + std::to_string(vertexCount) +
                       " vertices");
      }
      sequence[i] = static_cast<std::uint32_t>(value);
    });
    // An indexed list already holds one vertex per record, as ResolveShape made sure that its
    // count is a multiple of 3.
    if (shape.mode == TINYGLTF_MODE_TRIANGLES) return sequence;
  }
  auto vertex = [&](std::size_t k) {
    return shape.indices ? sequence[k] : static_cast<std::uint32_t>(k);
  };
  std::vector<std::uint32_t> corners(shape.records);
  for (std::size_t t = 0; t < shape.records / 3; ++t) {
    std::uint32_t* corner = &corners[3 * t];
    // Only lists without indices get here, and their corners simply count up.
    if (shape.mode == TINYGLTF_MODE_TRIANGLES) {
      corner[0] = vertex(3 * t);
      corner[1] = vertex(3 * t + 1);
      corner[2] = vertex(3 * t + 2);
    } else if (shape.mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
      // Odd triangles swap their last two corners, because a strip's winding alternates: vertices
      // 0 to 4 give (0, 1, 2), (1, 3, 2), (2, 3, 4).
      corner[0] = vertex(t);
      corner[1] = vertex(t + 1 + t % 2);
      corner[2] = vertex(t + 2 - t % 2);
    } else {
      // Every triangle shares vertex 0, put last: vertices 0 to 3 give (1, 2, 0) and (2, 3, 0),
      // the same winding as (0, 1, 2) and (0, 2, 3).
      corner[0] = vertex(t + 1);
      corner[1] = vertex(t + 2);
      corner[2] = vertex(0);
    }
  }
  return corners;
}

// The primitive's positions and the vertex of each record.
void ReadShape(PrimitiveData& data, const Shape& shape, const GltfAccessorReader& reader,
               const std::string& label, const std::string& path) {
  // Sized beforehand because the callback stores by index.
  data.positions.resize(shape.positions.count);
  reader.ForEach(shape.positions, "POSITION", [&](std::size_t i, const double* v) {
    data.positions[i] = Vec3{v[0], v[1], v[2]};
  });
  data.corners = RecordVertices(shape, reader, label, path);
}

// The normals (smooth ones when the primitive has none) and texture coordinates.
void ReadAttributes(PrimitiveData& data, const tinygltf::Model& model, std::size_t meshIndex,
                    std::size_t primitiveIndex, const std::string& path) {
  const tinygltf::Primitive& primitive = model.meshes[meshIndex].primitives[primitiveIndex];
  const std::string label = PrimitiveLabel(model, meshIndex, primitiveIndex);
  GltfAccessorReader reader(model, path, label);
  // Normals and texture coordinates are looked up by the same vertex numbers as positions, so a
  // shorter array would be read past its end.
  auto sameCount = [&](const GltfElements& elements, const char* what) {
    if (elements.count != data.positions.size()) {
      Fail(path, label + ": its " + what + " accessor has " + std::to_string(elements.count) +
                     " elements and its POSITION accessor " +
                     std::to_string(data.positions.size()) +
                     "; every attribute has one per vertex");
    }
  };
  if (const int normal = AttributeOf(primitive, "NORMAL"); normal >= 0) {
    const GltfElements normals =
        reader.Resolve(normal, "NORMAL", TINYGLTF_TYPE_VEC3, &IsGltfAttributeType);
    sameCount(normals, "NORMAL");
    data.normals.resize(normals.count);
    reader.ForEach(normals, "NORMAL", [&](std::size_t i, const double* v) {
      data.normals[i] = Vec3{v[0], v[1], v[2]};
    });
    // Lets Place keep file normals that are already near unit length bit for bit; computed ones
    // are always rescaled.
    data.normalsGiven = true;
  } else {
    SmoothNormals(data);
  }
  // The two sets are independent: a missing one leaves its vector empty and the other is still
  // read.
  for (const auto& [name, into] :
       {std::pair{"TEXCOORD_0", &data.texCoords}, std::pair{"TEXCOORD_1", &data.texCoords1}}) {
    const int texCoord = AttributeOf(primitive, name);
    if (texCoord < 0) continue;
    const GltfElements texCoords =
        reader.Resolve(texCoord, name, TINYGLTF_TYPE_VEC2, &IsGltfAttributeType);
    sameCount(texCoords, name);
    into->resize(texCoords.count);
    // glTF's v runs down the image, the records' (OBJ's) up.
    reader.ForEach(texCoords, name, [&, into = into](std::size_t i, const double* v) {
      (*into)[i] = {v[0], 1.0 - v[1]};
    });
  }
}

}  // namespace vellordin::gltf
