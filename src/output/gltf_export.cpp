#include "output/gltf_export.h"

namespace vellordin {

std::optional<WriteFailure> WriteGltf(const Scene&, const BakeDescription&,
                                      const std::string& path) {
  return WriteFailure{path, "glTF export is not built yet"};
}

}  // namespace vellordin
