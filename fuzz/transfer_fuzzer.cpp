// Feeds arbitrary bytes to the renderer's reader of coefficient files (.shc and .npy). The
// first byte is the mesh's record count, the second chooses the format and the layout (as a
// manifest gives it, or none, as without one); the rest is the file. The reader must fill
// every record with the file's values and zeros past them, or throw an InputError that names
// the file; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "render/transfer_files.h"
#include "scene/input_error.h"
#include "scene/mesh.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t records = data[0];
  const unsigned choice = data[1];
  const std::string_view file(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto format = (choice & 1) != 0 ? vellordin::TransferFormat::kNpy
                                        : vellordin::TransferFormat::kShc;
  // 0: no layout; 1 to 8: bands 1 to 4, each in doubles and in floats.
  const unsigned which = (choice >> 1) % 9;
  std::optional<vellordin::TransferLayout> layout;
  if (which != 0) {
    layout = vellordin::TransferLayout{static_cast<int>((which + 1) / 2), which % 2 == 0, format};
  }
  vellordin::Mesh mesh;
  mesh.sourcePath = "fuzz.obj";
  mesh.vertices.resize(records);
  for (vellordin::Vertex& vertex : mesh.vertices) vertex.coefficients.fill(-1.0);
  try {
    vellordin::ParseTransferFile(mesh, file, "fuzz.shc", format, layout);
    if (layout) {
      for (const vellordin::Vertex& vertex : mesh.vertices) {
        for (int k = layout->coefficients(); k < vellordin::kCoefficientCount; ++k) {
          Check(vertex.coefficients[k] == 0.0);
        }
      }
    }
  } catch (const vellordin::InputError& error) {
    Check(error.file() == "fuzz.shc");
    Check(!error.reason().empty());
  }
  return 0;
}
