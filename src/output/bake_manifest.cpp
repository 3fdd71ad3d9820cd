#include "output/bake_manifest.h"

namespace vellordin {

std::optional<WriteFailure> WriteManifest(const Scene&, const BakeDescription& bake,
                                          const std::vector<WrittenOutput>&) {
  return WriteFailure{bake.manifestPath, "manifests are not built yet"};
}

}  // namespace vellordin
