// Feeds arbitrary bytes to the scene reader. The input is the scene text, then, after each NUL
// byte, the text of one OBJ file. Meshes come from those texts in memory, never from the file
// system: a fuzzed path such as /dev/zero or a FIFO must not reach the disk. A path is mapped
// to an OBJ text by its bytes, and some paths to "not found", so both roads are taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scene/input_error.h"
#include "scene/mesh.h"
#include "scene/scene.h"

namespace {

// Each part in a buffer of its own, exactly sized, so that reading past a part is caught.
struct Part {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::string_view View() const { return {data.get(), size}; }
};

std::vector<Part> SplitAtNul(const char* data, std::size_t size) {
  std::vector<Part> parts;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i != size && data[i] != '\0') continue;
    Part part;
    part.size = i - begin;
    part.data = std::make_unique<char[]>(part.size);
    if (part.size != 0) std::memcpy(part.data.get(), data + begin, part.size);
    parts.push_back(std::move(part));
    begin = i + 1;
  }
  return parts;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<Part> parts = SplitAtNul(reinterpret_cast<const char*>(data), size);
  std::size_t notOpened = 0;
  std::size_t meshWarnings = 0;  // e.g. a mesh that makes no triangle
  const vellordin::MeshLoader fromMemory = [&](const std::string& path, bool* opened,
                                               std::string* whyNotOpened) {
    unsigned sum = 0;
    for (char c : path) sum += static_cast<unsigned char>(c);
    const std::size_t choice = sum % parts.size();  // 0: no such file
    *opened = choice != 0;
    if (choice == 0) {
      ++notOpened;
      *whyNotOpened = "mesh file not found";
      return vellordin::Mesh{};
    }
    vellordin::Mesh mesh = vellordin::ParseMesh(parts[choice].View(), path);
    meshWarnings += mesh.warnings.size();
    return mesh;
  };
  try {
    const auto scene = vellordin::ParseScene(parts[0].View(), "fuzz.txt", fromMemory);
    // Every mesh file not found and every warning of a mesh read reaches the scene, once.
    Check(scene->warnings.size() == notOpened + meshWarnings);
    for (std::size_t i = 0; i < scene->names.size(); ++i) {
      for (std::size_t j = i + 1; j < scene->names.size(); ++j) {
        Check(scene->names[i] != scene->names[j]);
      }
    }
    for (const auto& mesh : scene->meshes) {
      Check(mesh != nullptr);
      Check(mesh->nameIndex < scene->names.size());
      Check(mesh->vertexCount() == mesh->vertices.size());
    }
  } catch (const vellordin::InputError& error) {
    Check(!error.file().empty());
    Check(!error.reason().empty());
  }
  return 0;
}
