// Feeds arbitrary bytes to the bake manifest reader as the manifest's text. It must return a
// layout a bake could have written or throw an InputError that names the manifest; anything
// else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "output/manifest_reader.h"
#include "scene/input_error.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const vellordin::RecordedBake bake = vellordin::ParseManifest(text, "fuzz.json");
    Check(bake.output.bands >= 1 && bake.output.bands <= vellordin::kBandCount);
  } catch (const vellordin::InputError& error) {
    Check(error.file() == "fuzz.json");
    Check(!error.reason().empty());
  }
  return 0;
}
