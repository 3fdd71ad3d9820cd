// Prints every light preset as JSON for the browser viewer (viewer/presets.json): name,
// description and the 16 coefficients per channel, in z-up axes as LightPresetNamed gives them.
// The test render.viewer_presets checks that the file holds exactly this output, so the page
// and vellordin-render never disagree on a preset. Regenerate:
//   build/release/tests/render/light_presets_json > viewer/presets.json
// With a .hdr file, prints the renderer's light of that picture instead, {"r": [...], "g": ...,
// "b": ...}, which the viewer's own projection (viewer/hdr_light.js) is tested against.
#include <cstdio>
#include <string>

#include "render/environment_light.h"
#include "render/light_image.h"
#include "scene/input_error.h"

namespace {

void PrintChannels(const vellordin::EnvironmentLight& light, const char* indent) {
  const char* channels[3] = {"r", "g", "b"};
  for (int c = 0; c < 3; ++c) {
    std::printf("%s\"%s\": [", indent, channels[c]);
    for (int k = 0; k < vellordin::kCoefficientCount; ++k) {
      std::printf("%s%.17g", k == 0 ? "" : ", ", light.channels[c][k]);
    }
    std::printf("]%s\n", c < 2 ? "," : "}");
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vellordin;
  if (argc == 2) {
    try {
      const EnvironmentLight light = LoadHdrLight(argv[1]);
      std::printf("{\n");
      PrintChannels(light, "  ");
    } catch (const InputError& error) {
      std::fprintf(stderr, "%s\n", error.what());
      return 1;
    }
    return 0;
  }
  std::printf("{\n  \"axes\": \"z up; coefficient k = l*(l+1)+m, Condon-Shortley phase\",\n");
  std::printf("  \"presets\": [\n");
  const std::vector<LightPreset> presets = LightPresets();
  for (std::size_t p = 0; p < presets.size(); ++p) {
    const EnvironmentLight light = *LightPresetNamed(presets[p].name);
    std::string description;
    for (const char c : presets[p].description) {
      if (c == '"' || c == '\\') description += '\\';
      description += c;
    }
    std::printf("    {\"name\": \"%.*s\", \"description\": \"%s\",\n",
                static_cast<int>(presets[p].name.size()), presets[p].name.data(),
                description.c_str());
    PrintChannels(light, "     ");
    if (p + 1 < presets.size()) std::printf("    ,\n");
  }
  std::printf("  ]\n}\n");
  return 0;
}
