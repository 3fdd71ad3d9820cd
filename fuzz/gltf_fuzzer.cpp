// Feeds arbitrary bytes to the glTF reader as one glTF file, binary or JSON by its magic. Buffer
// files come from memory, never from the file system: the URI "self.bin" names the input itself,
// every other one is missing. The reader must return well-formed meshes or throw an InputError
// that names the file; anything else (a crash, a sanitizer report, another exception, a hang)
// is a finding. A file that reads is then written back whole with a transfer and read again: the
// export moves the asset's buffers and adds to them, and the records must come back bit for bit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "output/bake_description.h"
#include "output/gltf_export.h"
#include "output/gltf_whole.h"
#include "scene/gltf_scene.h"
#include "scene/input_error.h"
#include "scene/scene.h"

namespace {

constexpr const char* kPath = "fuzz/asset.glb";
// Larger scenes are read but not exported again: the round trip costs more than it finds.
constexpr std::size_t kRoundTripRecords = 20000;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool SameBits(const void* a, const void* b, std::size_t size) {
  return std::memcmp(a, b, size) == 0;
}

vellordin::GltfMeshes Read(std::string_view bytes, const std::uint8_t* self, std::size_t selfSize) {
  return vellordin::ParseGltf(bytes, kPath, [&](const std::string& uri) {
    vellordin::GltfResource resource;
    if (uri == "self.bin" && self != nullptr) {
      resource.read = true;
      resource.bytes.assign(self, self + selfSize);
      resource.path = "fuzz/self.bin";
    } else {
      resource.path = "not found";
    }
    return resource;
  });
}

// Well-formed: whole triangles, finite positions, unit normals, and for each record the vertex
// the export will use.
std::size_t CheckMeshes(const vellordin::GltfMeshes& read) {
  Check(read.asset != nullptr);
  Check(read.names.size() == read.meshes.size());
  std::size_t records = 0;
  for (const vellordin::Mesh& mesh : read.meshes) {
    Check(mesh.gltf.has_value());
    Check(mesh.vertexCount() == mesh.vertices.size());
    Check(!mesh.vertices.empty() && mesh.vertices.size() % 3 == 0);
    Check(mesh.sourcePath == kPath);
    Check(mesh.coefficientPath ==
          vellordin::GltfCoefficientPath(kPath, mesh.gltf->node, mesh.gltf->primitive));
    for (const vellordin::Vertex& v : mesh.vertices) {
      Check(std::isfinite(v.position.x) && std::isfinite(v.position.y) &&
            std::isfinite(v.position.z));
      const double squared =
          v.normal.x * v.normal.x + v.normal.y * v.normal.y + v.normal.z * v.normal.z;
      Check(std::abs(squared - 1.0) <= 1e-5);
    }
    const tinygltf::Model& model = *read.asset->model;
    const int gltfMesh = model.nodes.at(mesh.gltf->node).mesh;
    Check(gltfMesh >= 0);
    const auto vertexOf = vellordin::GltfRecordVertices(model, static_cast<std::size_t>(gltfMesh),
                                                        mesh.gltf->primitive, kPath);
    Check(vertexOf.size() == mesh.vertices.size());
    records += mesh.vertices.size();
  }
  return records;
}

bool LibraryReadsItsOwnCopy(const tinygltf::Model& model) {
  tinygltf::TinyGLTF writer;
  writer.SetImageWriter([](const std::string*, const std::string*, const tinygltf::Image*, bool,
                           std::string*, void*) { return false; },
                        nullptr);
  std::ostringstream stream(std::ios::binary);
  if (!writer.WriteGltfSceneToStream(&model, stream, false, true)) return false;
  std::string bytes = std::move(stream).str();
  if (vellordin::MendSerialized(&bytes)) return false;
  try {
    Read(bytes, nullptr, 0);
  } catch (const vellordin::InputError&) {
    return false;
  }
  return true;
}

void RoundTrip(vellordin::GltfMeshes& read) {
  vellordin::Scene scene;
  for (std::size_t m = 0; m < read.meshes.size(); ++m) {
    auto mesh = std::make_unique<vellordin::Mesh>(read.meshes[m]);
    for (vellordin::Vertex& v : mesh->vertices) v.coefficients[0] = v.position.x;
    mesh->nameIndex = static_cast<std::uint32_t>(scene.names.size());
    scene.names.push_back(read.names[m]);
    scene.meshes.push_back(std::move(mesh));
  }
  scene.gltfAssets.push_back(read.asset);
  vellordin::BakeDescription bake;
  bake.version = "fuzz";
  bake.mode = "fast";
  // A glTF scene's own axes are y up: its export is then the asset's nodes as they were, with
  // no root node to stand it upright, and reads back record for record.
  bake.up = vellordin::UpAxis::kY;
  const vellordin::BuiltGltf built = vellordin::BuildGltf(scene, bake);
  // An asset the bake reads but the export cannot write (a view the bake never uses that names
  // no buffer, a coefficient past float's range) is refused with a reason, not written.
  if (built.problem) {
    Check(!built.problem->empty());
    return;
  }
  vellordin::GltfMeshes again;
  try {
    again = Read(built.bytes, nullptr, 0);
  } catch (const vellordin::InputError& error) {
    // The library accepts some values that glTF does not (a camera's yfov of 0) and then drops
    // them when it writes, so that it cannot read its own file. That is the asset's fault, not
    // the export's, when the library's own copy of the untouched model fails the same way.
    if (!LibraryReadsItsOwnCopy(*read.asset->model)) return;
    std::fprintf(stderr, "the export does not read back: %s\n", error.what());
    std::abort();
  }
  Check(again.meshes.size() == read.meshes.size());
  for (std::size_t m = 0; m < read.meshes.size(); ++m) {
    const auto& a = read.meshes[m].vertices;
    const auto& b = again.meshes[m].vertices;
    Check(a.size() == b.size());
    for (std::size_t r = 0; r < a.size(); ++r) {
      Check(SameBits(&a[r].position, &b[r].position, sizeof a[r].position));
      Check(SameBits(&a[r].normal, &b[r].normal, sizeof a[r].normal));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The fuzzer's buffer is exactly the input, so reading past its end is caught.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vellordin::GltfMeshes read;
  try {
    read = Read(bytes, data, size);
  } catch (const vellordin::InputError& error) {
    Check(error.file() == kPath);
    Check(error.line() == 0);
    Check(!error.reason().empty());
    return 0;
  }
  if (CheckMeshes(read) <= kRoundTripRecords) RoundTrip(read);
  return 0;
}
