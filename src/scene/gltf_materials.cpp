/*
 * Turns the material of one glTF primitive into an object that holds its base colour: a factor, an
 * optional texture, and texture coordinates and vertex colours laid out per corner. Albedo drives
 * the work: it follows material, texture and image indices through the model, has Image fetch and
 * decode the pixels, and expands the vertex attributes over the corners. Image and Albedo remember
 * their results, so a shared image or a repeated primitive costs one pass. Broken references
 * throw, while an image that cannot be had goes through Missing, which either throws or leaves the
 * texture null with a warning. Decoded textures draw on one byte allowance held for the reader's
 * lifetime.
 */
#include "scene/gltf_materials.h"

#include <cmath>

#include "scene/gltf_accessor.h"
#include "scene/gltf_file.h"
#include "scene/input_error.h"
#include "scene/material_albedo.h"

namespace vellordin {
namespace {

constexpr int kClampToEdge = 33071;
constexpr int kMirroredRepeat = 33648;

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
  throw InputError(path, 0, reason);
}

// Builds the label used in messages, such as image 2 "bark", or plain image 2 when the name is
// empty.
std::string Named(const char* kind, std::size_t index, const std::string& name) {
  return std::string(kind) + " " + std::to_string(index) +
         (name.empty() ? "" : " \"" + name + "\"");
}

// A mode other than the two constants, including an unknown one, becomes repeat rather than an
// error.
TextureWrap WrapOf(int mode) {
  if (mode == kClampToEdge) return TextureWrap::kClampToEdge;
  if (mode == kMirroredRepeat) return TextureWrap::kMirroredRepeat;
  return TextureWrap::kRepeat;
}

bool IsColourComponent(int type) {
  return type == TINYGLTF_COMPONENT_TYPE_FLOAT || type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
         type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
}

bool IsTexCoordComponent(int type) { return IsColourComponent(type); }

// KHR_texture_transform on a texture reference: uv' = translation x rotation x scale x uv, in
// glTF's texture space (v down the image), and perhaps another texture coordinate set.
struct TextureTransform {
  double offset[2] = {0.0, 0.0};
  double rotation = 0.0;
  double scale[2] = {1.0, 1.0};
  int texCoord = -1;  // -1: the texture reference's own

  // Compares exactly with the identity, so that Albedo can pass untransformed coordinates through
  // without any trigonometry. texCoord is left out because it picks a set and moves nothing.
  bool Moves() const {
    return offset[0] != 0.0 || offset[1] != 0.0 || rotation != 0.0 || scale[0] != 1.0 ||
           scale[1] != 1.0;
  }
  // Works in double and narrows only the result. With scale (2, 1), a rotation of a quarter turn
  // and offset (0.5, 0), the point (0.25, 0) has c = 0 and s = 1 and lands at (0.5, -0.5).
  TextureCoord Apply(double u, double v) const {
    const double c = std::cos(rotation);
    const double s = std::sin(rotation);
    return {static_cast<float>(c * scale[0] * u + s * scale[1] * v + offset[0]),
            static_cast<float>(-s * scale[0] * u + c * scale[1] * v + offset[1])};
  }
};

// The transform a texture reference's extensions give, or the identity. user names the
// reference in errors.
TextureTransform TextureTransformOf(const tinygltf::TextureInfo& info, const std::string& path,
                                    const std::string& user) {
  TextureTransform transform;
  const auto it = info.extensions.find("KHR_texture_transform");
  if (it == info.extensions.end()) return transform;
  const tinygltf::Value& value = it->second;
  const std::string where = user + "'s KHR_texture_transform";
  if (!value.IsObject()) Fail(path, where + " is not an object");
  // Refuses infinities and NaN here, so the range test on texCoord and the arithmetic in Apply
  // start from finite values.
  auto number = [&](const tinygltf::Value& v, const char* what) {
    if (!v.IsNumber() || !std::isfinite(v.GetNumberAsDouble())) {
      Fail(path, where + " has a " + what + " that is not a finite number");
    }
    return v.GetNumberAsDouble();
  };
  // An absent key leaves the default in out, so an extension that gives only a scale keeps a zero
  // offset.
  auto pair = [&](const char* key, double* out) {
    if (!value.Has(key)) return;
    const tinygltf::Value& v = value.Get(key);
    if (!v.IsArray() || v.ArrayLen() != 2) Fail(path, where + "'s " + key + " is not two numbers");
    out[0] = number(v.Get(0), key);
    out[1] = number(v.Get(1), key);
  };
  pair("offset", transform.offset);
  pair("scale", transform.scale);
  if (value.Has("rotation")) transform.rotation = number(value.Get("rotation"), "rotation");
  if (value.Has("texCoord")) {
    const double set = number(value.Get("texCoord"), "texCoord");
    // The range and whole-number tests come before the cast, since converting a double that does
    // not fit an int is undefined. Set 0 is a real override, distinct from the -1 default.
    if (set < 0.0 || set > 255.0 || set != std::floor(set)) {
      Fail(path, where + "'s texCoord is not a texture coordinate set");
    }
    transform.texCoord = static_cast<int>(set);
  }
  return transform;
}

// Gives the accessor index, or -1 when the primitive lacks the attribute; callers treat any
// negative result as absent.
int AttributeOf(const tinygltf::Primitive& primitive, const std::string& name) {
  const auto it = primitive.attributes.find(name);
  return it == primitive.attributes.end() ? -1 : it->second;
}

}  // namespace

// images_ gets one empty slot per image of the model, so an index checked against model_.images is
// also valid there. readFiles and warnings are written through without a null test and must both
// be given.
GltfMaterialReader::GltfMaterialReader(const tinygltf::Model& model, const std::string& path,
                                       const GltfResourceReader& read,
                                       const MaterialOptions& options, std::uint64_t allowedBytes,
                                       std::vector<std::string>* readFiles,
                                       std::vector<std::string>* warnings)
    : model_(model),
      path_(path),
      read_(read),
      options_(options),
      allowed_(allowedBytes),
      readFiles_(readFiles),
      warnings_(warnings),
      images_(model.images.size()) {}

// Returns only when missingTexturesGrey is set; callers then carry on with a null texture.
void GltfMaterialReader::Missing(const std::string& reason) {
  if (!options_.missingTexturesGrey) Fail(path_, reason);
  warnings_->push_back(path_ + ": " + reason + "; it counts as white");
}

// Tries the buffer view, then a data: URI, then an external file. Indices or ranges that do not
// fit the model throw whatever the options say; other failures return nullopt with the reason in
// *problem, leaving the caller to decide through Missing.
std::optional<std::vector<unsigned char>> GltfMaterialReader::ImageBytes(
    const tinygltf::Image& image, const std::string& what, std::string* problem) {
  if (image.bufferView >= 0) {
    if (static_cast<std::size_t>(image.bufferView) >= model_.bufferViews.size()) {
      Fail(path_, what + " names buffer view " + std::to_string(image.bufferView) +
                      ", which does not exist");
    }
    const tinygltf::BufferView& view = model_.bufferViews[static_cast<std::size_t>(image.bufferView)];
    if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model_.buffers.size()) {
      Fail(path_, what + ": its buffer view names buffer " + std::to_string(view.buffer) +
                      ", which does not exist");
    }
    const std::vector<unsigned char>& data = model_.buffers[static_cast<std::size_t>(view.buffer)].data;
    // Written as a subtraction so that a huge offset plus length cannot wrap round and pass. With
    // 100 bytes of data, offset 90 and length 20, the test is 20 > 10 and fails the view; the
    // offset test must come first to keep the difference from going below zero.
    if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset) {
      Fail(path_, what + ": its buffer view's bytes lie past the end of its buffer");
    }
    const auto begin = data.begin() + static_cast<std::ptrdiff_t>(view.byteOffset);
    return std::vector<unsigned char>(begin, begin + static_cast<std::ptrdiff_t>(view.byteLength));
  }
  if (image.uri.empty()) {
    *problem = "it has neither a URI nor a buffer view";
    return std::nullopt;
  }
  if (image.uri.starts_with("data:")) {
    std::vector<unsigned char> bytes;
    std::string mimeType;
    if (!tinygltf::DecodeDataURI(&bytes, mimeType, image.uri, 0, false)) {
      *problem = "its data: URI is not base64 data of an image type";
      return std::nullopt;
    }
    return bytes;
  }
  std::string decoded;
  // A refused URI is turned into a problem instead of escaping as an exception, so
  // missingTexturesGrey covers it as well.
  try {
    decoded = GltfCheckedUri(image.uri, path_, what);
  } catch (const InputError& error) {
    *problem = error.reason();
    return std::nullopt;
  }
  GltfResource file = read_(decoded);
  if (!file.read) {
    *problem = "\"" + decoded + "\": " + file.path;
    return std::nullopt;
  }
  // Recorded before any decoding, so a file that was read but turns out not to decode is still
  // listed.
  readFiles_->push_back(file.path);
  return std::move(file.bytes);
}

std::shared_ptr<const Texture> GltfMaterialReader::Image(int index, const std::string& user) {
  if (index < 0 || static_cast<std::size_t>(index) >= model_.images.size()) {
    Fail(path_, user + " names image " + std::to_string(index) + ", which does not exist");
  }
  // The slot has three states: empty means not tried yet, a null pointer means tried and missing,
  // and otherwise it holds the texture. A missing image is therefore read and warned about once,
  // under the name of its first user.
  std::optional<std::shared_ptr<const Texture>>& slot = images_[static_cast<std::size_t>(index)];
  if (slot) return *slot;
  const tinygltf::Image& image = model_.images[static_cast<std::size_t>(index)];
  // A data: URI is kept out of the label because it would put the whole encoded image into the
  // message.
  const std::string what = Named("image", static_cast<std::size_t>(index), image.name) +
                           (image.uri.empty() || image.uri.starts_with("data:")
                                ? std::string()
                                : " (\"" + image.uri + "\")");
  std::string problem;
  std::shared_ptr<const Texture> texture;
  if (const std::optional<std::vector<unsigned char>> bytes = ImageBytes(image, what, &problem)) {
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    bool overBudget = false;
    if (std::optional<Texture> decoded = DecodeTexture(view, allowed_, &problem, &overBudget)) {
      // The allowance shrinks with each texture kept: from 100 bytes, a 64-byte texture leaves 36
      // for the next. This relies on DecodeTexture returning nothing larger than the limit it was
      // passed.
      allowed_ -= decoded->bytes();
      texture = std::make_shared<const Texture>(std::move(*decoded));
    } else if (overBudget) {
      // Running out of allowance throws even when missingTexturesGrey is set, unlike an image that
      // merely fails to decode.
      Fail(path_, user + ", " + what + ": " + problem);
    } else {
      Missing(user + ", " + what + ", cannot be decoded: " + problem);
    }
  } else {
    Missing(user + ", " + what + ", cannot be read: " + problem);
  }
  slot = texture;
  return texture;
}

// The result is cached by mesh and primitive alone, so repeated calls for one pair must bring the
// same corners. Both indices, and the POSITION accessor if there is one, must already be known to
// exist, and each corner must be below the vertex count, because they are used here without a
// check.
std::shared_ptr<const SurfaceAlbedo> GltfMaterialReader::Albedo(
    std::size_t meshIndex, std::size_t primitiveIndex, const std::vector<std::uint32_t>& corners) {
  const auto key = std::make_pair(meshIndex, primitiveIndex);
  if (const auto it = albedos_.find(key); it != albedos_.end()) return it->second;
  const tinygltf::Mesh& mesh = model_.meshes[meshIndex];
  const tinygltf::Primitive& primitive = mesh.primitives[primitiveIndex];
  const std::string label =
      Named("mesh", meshIndex, mesh.name) + ", primitive " + std::to_string(primitiveIndex);
  const GltfAccessorReader reader(model_, path_, label);
  std::size_t vertexCount = 0;
  if (const int position = AttributeOf(primitive, "POSITION"); position >= 0) {
    vertexCount = model_.accessors[static_cast<std::size_t>(position)].count;
  }
  // Resolves an accessor for a per-vertex attribute. Colours may be VEC3 or VEC4, and any other
  // colour type is asked for as VEC3; texture coordinates are asked for as VEC2.
  auto resolveVertexAttribute = [&](int accessor, const std::string& name, bool allowVec4) {
    if (accessor < 0 || static_cast<std::size_t>(accessor) >= model_.accessors.size()) {
      Fail(path_, label + ": its " + name + " accessor " + std::to_string(accessor) +
                      " does not exist");
    }
    const int type = model_.accessors[static_cast<std::size_t>(accessor)].type;
    const int wanted = allowVec4 ? (type == TINYGLTF_TYPE_VEC4 ? TINYGLTF_TYPE_VEC4
                                                               : TINYGLTF_TYPE_VEC3)
                                 : TINYGLTF_TYPE_VEC2;
    GltfElements elements = reader.Resolve(
        accessor, name, wanted, allowVec4 ? &IsColourComponent : &IsTexCoordComponent);
    // The equal count is what keeps the writes to byVertex[i] below inside their vectors, which
    // are sized by vertexCount. With 24 positions and 20 colours the primitive is refused.
    if (elements.count != vertexCount) {
      Fail(path_, label + ": its " + name + " accessor has " + std::to_string(elements.count) +
                      " elements and its POSITION accessor " + std::to_string(vertexCount) +
                      "; every attribute has one per vertex");
    }
    return elements;
  };

  SurfaceMaterial material;
  // Stays -1 unless a texture was actually obtained, and then no coordinates are read at all.
  int texCoordSet = -1;
  TextureTransform transform;
  if (primitive.material >= 0) {
    if (static_cast<std::size_t>(primitive.material) >= model_.materials.size()) {
      Fail(path_, label + " names material " + std::to_string(primitive.material) +
                      ", which does not exist");
    }
    const auto m = static_cast<std::size_t>(primitive.material);
    const tinygltf::Material& source = model_.materials[m];
    const std::string materialName = Named("material", m, source.name);
    const std::vector<double>& factor = source.pbrMetallicRoughness.baseColorFactor;
    if (factor.size() != 4) {
      Fail(path_, materialName + " has a baseColorFactor of " + std::to_string(factor.size()) +
                      " numbers, not 4");
    }
    // The fourth number, alpha, is required by the size test but not used.
    material.factor = {factor[0], factor[1], factor[2]};
    const tinygltf::TextureInfo& info = source.pbrMetallicRoughness.baseColorTexture;
    if (info.index >= 0) {
      if (static_cast<std::size_t>(info.index) >= model_.textures.size()) {
        Fail(path_, materialName + "'s base colour texture is texture " +
                        std::to_string(info.index) + ", which does not exist");
      }
      const tinygltf::Texture& texture = model_.textures[static_cast<std::size_t>(info.index)];
      const std::string user = materialName + "'s base colour texture (" +
                               Named("texture", static_cast<std::size_t>(info.index), texture.name) +
                               ")";
      if (texture.source < 0) {
        Missing(user + " has no image the reader can decode (an extension's image?)");
      } else {
        material.texture = Image(texture.source, user);
      }
      if (texture.sampler >= 0) {
        if (static_cast<std::size_t>(texture.sampler) >= model_.samplers.size()) {
          Fail(path_, user + " names sampler " + std::to_string(texture.sampler) +
                          ", which does not exist");
        }
        const tinygltf::Sampler& sampler = model_.samplers[static_cast<std::size_t>(texture.sampler)];
        material.wrapS = WrapOf(sampler.wrapS);
        material.wrapT = WrapOf(sampler.wrapT);
      }
      // Parsed even when the image is missing, so a malformed extension is reported either way.
      transform = TextureTransformOf(info, path_, user);
      // The extension's set wins over the reference's own: with info.texCoord 0 and a transform
      // naming 1, TEXCOORD_1 is read.
      if (material.texture != nullptr)
        texCoordSet = transform.texCoord >= 0 ? transform.texCoord : info.texCoord;
    }
  }

  std::vector<TextureCoord> texCoords;
  if (texCoordSet >= 0) {
    const std::string name = "TEXCOORD_" + std::to_string(texCoordSet);
    const int accessor = AttributeOf(primitive, name);
    // Starts at (0, 0), which is what every vertex keeps when the set is absent; the transform is
    // not applied in that case.
    std::vector<TextureCoord> byVertex(vertexCount, TextureCoord{0.0f, 0.0f});
    if (accessor < 0) {
      warnings_->push_back(path_ + ": " + label + " has no " + name +
                           " for its base colour texture, which it then shows at (0, 0)");
    } else {
      const GltfElements elements = resolveVertexAttribute(accessor, name, false);
      const bool moves = transform.Moves();
      reader.ForEach(elements, name, [&](std::size_t i, const double* v) {
        byVertex[i] = moves ? transform.Apply(v[0], v[1])
                            : TextureCoord{static_cast<float>(v[0]), static_cast<float>(v[1])};
      });
    }
    texCoords.reserve(corners.size());
    // Spreads vertex values over corners: corners 0, 1, 2, 2, 1, 3 on four vertices give six
    // coordinates, in corner order.
    for (const std::uint32_t v : corners) texCoords.push_back(byVertex[v]);
  }
  std::vector<VertexColour> colours;
  // Vertex colours are read whether or not the primitive has a material or a texture.
  if (const int accessor = AttributeOf(primitive, "COLOR_0"); accessor >= 0) {
    const GltfElements elements = resolveVertexAttribute(accessor, "COLOR_0", true);
    std::vector<VertexColour> byVertex(vertexCount);
    reader.ForEach(elements, "COLOR_0", [&](std::size_t i, const double* v) {
      // Takes three components even from a VEC4, so vertex alpha is dropped.
      byVertex[i] = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
    });
    colours.reserve(corners.size());
    for (const std::uint32_t v : corners) colours.push_back(byVertex[v]);
  }
  std::vector<SurfaceMaterial> materials{std::move(material)};
  // texCoords and colours are each either empty or exactly as long as corners.
  auto albedo = std::make_shared<const MaterialAlbedo>(std::move(materials),
                                                       std::vector<std::uint32_t>{},
                                                       std::move(texCoords), std::move(colours));
  // Stored last, so a primitive that throws on the way leaves no entry behind. The cache and the
  // caller share ownership of the object.
  albedos_.emplace(key, albedo);
  return albedo;
}

}  // namespace vellordin
