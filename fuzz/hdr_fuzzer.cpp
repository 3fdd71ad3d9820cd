// Feeds arbitrary bytes to the .hdr light reader as one image. It must project a light or
// throw an InputError that names the file; anything else is a finding. The memory budget is
// small, as a user's would be for a huge image: a header that asks for more is refused before
// the decoder allocates it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "render/light_image.h"
#include "scene/input_error.h"

namespace {

constexpr std::uint64_t kBudget = std::uint64_t{16} << 20;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  try {
    vellordin::LightFromHdrBytes(image, "fuzz.hdr", kBudget);
  } catch (const vellordin::InputError& error) {
    Check(error.file() == "fuzz.hdr");
    Check(!error.reason().empty());
  }
  return 0;
}
